/*
 * Plays the part of a controller system from a JSON script, so that devices and their input can be
 * made up. The script callback is run and its text parsed afresh at each enumeration, open,
 * acquire and read, so a change in the script shows at the next call. A device keeps only its
 * instance_guid and the capabilities taken at open, and looks itself up each time; once its entry
 * leaves the script, acquiring and reading fail.
 */
#include "vyre/platform/controllers.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

namespace {

using Json = nlohmann::json;
using Script = std::function<std::optional<std::string>()>;

// Parsing is told not to throw: bad text gives a discarded value, which is no object and so
// becomes an empty one, like missing text.
Json load(const Script& script) {
    auto text = script();
    if (!text)
        return Json::object();
    Json j = Json::parse(*text, nullptr, false);
    return j.is_object() ? j : Json::object();
}

template <class T> T field(const Json& o, const char* key, T fallback) {
    auto it = o.find(key);
    if (it == o.end())
        return fallback;
    // A value of the wrong type counts as absent. One bad element spoils a whole list: [1, "x"]
    // read as integers gives the fallback, not [1].
    try {
        return it->get<T>();
    } catch (const Json::exception&) {
        return fallback;
    }
}

// Returns copies, so callers may pass a script that is itself a temporary.
std::vector<Json> devices(const Json& script) {
    std::vector<Json> out;
    auto it = script.find("devices");
    if (it == script.end() || !it->is_array())
        return out;
    for (const Json& d : *it)
        if (d.is_object())
            out.push_back(d);
    return out;
}

// The first entry wins when two share an instance_guid.
std::optional<Json> find_device(const Script& script, const std::string& guid) {
    for (Json& d : devices(load(script)))
        if (field<std::string>(d, "instance_guid", "") == guid)
            return d;
    return std::nullopt;
}

class ScriptedDevice final : public ControllerDevice {
public:
    ScriptedDevice(Script script, std::string guid, ControllerCaps caps)
        : script_(std::move(script)), guid_(std::move(guid)), caps_(caps) {}

    ControllerCaps caps() override { return caps_; }

    bool acquire() override {
        auto d = find_device(script_, guid_);
        return d && !field<bool>(*d, "read_fails", false);
    }
    void unacquire() override {}

    bool read(ControllerState& out) override {
        auto d = find_device(script_, guid_);
        if (!d || field<bool>(*d, "read_fails", false))
            return false;
        // Cleared first, so whatever the script leaves out reads as the default and not as the
        // previous state. A failed read leaves `out` untouched.
        out = ControllerState{};
        const Json state = field<Json>(*d, "state", Json::object());
        const auto axes = field<std::vector<std::int64_t>>(state, "axes", {});
        for (std::size_t i = 0; i < axes.size() && i < out.axes.size(); ++i)
            out.axes[i] = static_cast<std::int32_t>(axes[i]);
        const auto povs = field<std::vector<std::int64_t>>(state, "povs", {});
        for (std::size_t i = 0; i < povs.size() && i < out.povs.size(); ++i)
            out.povs[i] = static_cast<std::uint32_t>(povs[i]);
        // Buttons are listed by index, not by state: [0, 3] presses the first and fourth. Indexes
        // outside the array are skipped.
        for (std::int64_t b : field<std::vector<std::int64_t>>(state, "buttons", {}))
            if (b >= 0 && b < static_cast<std::int64_t>(out.buttons.size()))
                out.buttons[static_cast<std::size_t>(b)] = 0x80;
        return true;
    }

private:
    Script script_;
    std::string guid_;
    ControllerCaps caps_;
};

class ScriptedBackend final : public ControllerBackend {
public:
    explicit ScriptedBackend(Script script) : script_(std::move(script)) {}

    std::vector<ControllerInstance> enumerate() override {
        std::vector<ControllerInstance> out;
        for (const Json& d : devices(load(script_)))
            out.push_back({field<std::string>(d, "instance_guid", ""),
                           field<std::string>(d, "product_guid", ""), field<std::string>(d, "name", ""),
                           field<std::string>(d, "product_name", "")});
        return out;
    }

    std::unique_ptr<ControllerDevice> open(const ControllerInstance& instance) override {
        auto d = find_device(script_, instance.instance_guid);
        if (!d || field<bool>(*d, "create_fails", false))
            return nullptr;
        // Here "axes" holds a flag per axis and "buttons" a count, while under "state" they hold
        // values and pressed indexes.
        ControllerCaps caps;
        const auto axes = field<std::vector<bool>>(*d, "axes", {});
        for (std::size_t i = 0; i < axes.size() && i < caps.axes.size(); ++i)
            caps.axes[i] = axes[i];
        caps.buttons = field<std::uint32_t>(*d, "buttons", 0);
        caps.povs = field<std::uint32_t>(*d, "povs", 0);
        return std::make_unique<ScriptedDevice>(script_, instance.instance_guid, caps);
    }

private:
    Script script_;
};

} // namespace

ControllerBackendFactory scripted_controllers(Script script) {
    // The script is copied into each backend, so the factory can be called again.
    return [script = std::move(script)]() -> ControllerBackendResult {
        const Json j = load(script);
        if (auto it = j.find("open_error"); it != j.end() && it->is_string())
            return std::unexpected(it->get<std::string>());
        return std::make_unique<ScriptedBackend>(script);
    };
}

ControllerBackendFactory scripted_controllers_file(std::filesystem::path file) {
    return scripted_controllers([file = std::move(file)]() -> std::optional<std::string> {
        auto text = read_file(file, std::size_t{1} << 20);
        // An unreadable file acts as an empty script: no devices and no open error.
        if (!text)
            return std::nullopt;
        return *text;
    });
}

} // namespace vyre::platform
