/*
 * Rules for telling controllers apart and for keeping the handbrake pedal and button on one of
 * them. Devices match by instance GUID, and by name when either side has none.
 */
#include "ac/core/controls/model.hpp"

namespace ac::core::controls {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::size_t> find_device(const std::vector<DeviceRef>& list, const DeviceRef& ref) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DeviceRef& e = list[i];
        const bool same = ref.instance_guid && e.instance_guid
                              ? equal_ignoring_ascii_case(*ref.instance_guid, *e.instance_guid)
                              : e.name == ref.name;
        if (same)
            return i;
    }
    return std::nullopt;
}

// The pedal wins: a button bound to another device loses its binding, because pedal and button
// share one HANDBRAKE section with a single JOY number. An unbound pedal leaves the button as it
// is.
void reconcile_handbrake(Controls& controls) {
    const Pedal* pedal = nullptr;
    for (const Pedal& p : controls.pedals)
        if (p.id == "HANDBRAKE") {
            pedal = &p;
            break;
        }
    if (pedal == nullptr || !pedal->binding)
        return;
    for (Button& b : controls.buttons) {
        if (b.id != "HANDBRAKE")
            continue;
        if (b.binding && !(b.binding->device == pedal->binding->device))
            b.binding.reset();
        return;
    }
}

} // namespace ac::core::controls
