/*
 * Keeps the open game controllers of a ControllerSet in step with what its backend reports and
 * copies their descriptions out as plain values. open_controllers takes a copy of the shared
 * factory, builds a backend from it and runs the first enumerate_controllers; later calls to that
 * function refresh the same set. Matching is by instance GUID, so a device that stays attached
 * keeps its entry. Closing or destroying the set releases the devices before the backend. The
 * factory is the only state shared between threads; a set has no lock.
 */
#include "ac/input/controllers.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace ac::input {

namespace vp = vyre::platform;

namespace {

// Guards the factory alone. Hold it for every use of the reference that factory_slot returns.
std::mutex factory_mutex;

// A function-local static is built on first use, so a factory can be installed even during static
// initialization.
vp::ControllerBackendFactory& factory_slot() {
    static vp::ControllerBackendFactory factory;
    return factory;
}

// Returns a copy, so the factory itself runs after the lock is released and a slow backend start
// does not block set_controller_backend.
vp::ControllerBackendFactory current_factory() {
    std::lock_guard lock(factory_mutex);
    return factory_slot();
}

// Used while no backend is installed: nothing attached.
class NoControllers final : public vp::ControllerBackend {
public:
    std::vector<vp::ControllerInstance> enumerate() override { return {}; }
    std::unique_ptr<vp::ControllerDevice> open(const vp::ControllerInstance&) override { return nullptr; }
};

} // namespace

// A set that was moved from or already closed has no entries and no backend, so this then does
// nothing.
ControllerSet::~ControllerSet() {
    close_controllers(*this);
}

// Sets that are already open keep the backend they have. An empty factory makes later opens use
// NoControllers.
void set_controller_backend(vp::ControllerBackendFactory factory) {
    std::lock_guard lock(factory_mutex);
    factory_slot() = std::move(factory);
}

bool is_gamepad_name(std::string_view name) {
    // The length test comes first, so back() is never called on an empty name. The prefix alone
    // has 12 characters but ends in '(', so it is refused.
    return name.size() >= 12 && name.starts_with("Controller (") && name.back() == ')';
}

std::string guid_text(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                      const std::array<std::uint8_t, 8>& d) {
    // The text is 36 characters plus the terminator, so it fits whatever the values.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3,
                  d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    return buf;
}

std::expected<ControllerSet, std::string> open_controllers() {
    auto factory = current_factory();
    ControllerSet set;
    if (factory) {
        auto backend = factory();
        if (!backend)
            return std::unexpected(backend.error());
        set.backend = std::move(*backend);
    }
    // Reached with no factory installed, or with one that succeeded but gave a null backend.
    if (!set.backend)
        set.backend = std::make_unique<NoControllers>();
    enumerate_controllers(set);
    return set;
}

void enumerate_controllers(ControllerSet& set) {
    if (!set.backend)
        return;
    const auto instances = set.backend->enumerate();
    // From here on, old holds the entries not yet matched; what is left after the loop is gone.
    std::vector<ControllerEntry> old = std::move(set.controllers);
    set.controllers.clear();
    for (std::size_t n = 0; n < instances.size(); ++n) {
        const vp::ControllerInstance& inst = instances[n];
        auto kept = std::find_if(old.begin(), old.end(), [&](const ControllerEntry& e) {
            return e.info.instance_guid == inst.instance_guid;
        });
        if (kept != old.end()) {
            // Only the index is updated; the names, capabilities and acquired flag stay as they
            // were at opening.
            kept->info.index = static_cast<std::uint32_t>(n);
            set.controllers.push_back(std::move(*kept));
            // Erasing the matched entry lets it serve one instance only and keeps it out of the
            // release loop below.
            old.erase(kept);
            continue;
        }
        auto device = set.backend->open(inst);
        // The failed device leaves a gap in the indexes, and the next refresh tries to open it
        // again.
        if (!device)
            continue;
        const vp::ControllerCaps caps = device->caps();
        ControllerEntry entry;
        entry.info.index = static_cast<std::uint32_t>(n);
        entry.info.name = inst.name;
        entry.info.product_name = inst.product_name;
        entry.info.instance_guid = inst.instance_guid;
        entry.info.product_guid = inst.product_guid;
        entry.info.axes = caps.axes;
        entry.info.buttons = std::min<std::uint32_t>(caps.buttons, 128);
        entry.info.povs = std::min<std::uint32_t>(caps.povs, 4);
        entry.info.is_gamepad = is_gamepad_name(inst.name);
        // Must precede the move of device below. A failed acquire is only recorded; the entry is
        // still listed.
        entry.acquired = device->acquire();
        entry.device = std::move(device);
        set.controllers.push_back(std::move(entry));
    }
    for (ControllerEntry& gone : old)
        if (gone.device)
            gone.device->unacquire();
    old.clear();
}

std::vector<DeviceInfo> list_device_infos(const ControllerSet& set) {
    std::vector<DeviceInfo> out;
    out.reserve(set.controllers.size());
    for (const ControllerEntry& e : set.controllers)
        out.push_back(e.info);
    return out;
}

void close_controllers(ControllerSet& set) {
    for (ControllerEntry& e : set.controllers)
        if (e.device)
            e.device->unacquire();
    // Devices are destroyed while their backend still exists, hence this order. With the backend
    // reset, a later enumerate_controllers returns at once.
    set.controllers.clear();
    set.backend.reset();
}

std::vector<DeviceInfo> connected_device_list() {
    auto set = open_controllers();
    if (!set)
        return {};
    // The copies are made before set goes out of scope and releases the devices.
    return list_device_infos(*set);
}

std::string serialize_device_infos(const std::vector<DeviceInfo>& list) {
    return to_json(list).dump();
}

} // namespace ac::input
