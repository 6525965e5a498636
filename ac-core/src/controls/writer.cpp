/*
 * Writes a Controls record into an existing INI document, updating the sections the model covers
 * and keeping the others. apply_controls first builds a new controller numbering, moves the JOY of
 * uncovered sections over to it and replaces CONTROLLERS; the covered sections then look their
 * devices up in the finished numbering. Stored values are compared through the reader's own
 * helpers, so both sides agree on what a text means. write_controls adds the backup, the read and
 * the write around this.
 */
#include "ac/core/controls/writer.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "ac/core/backups.hpp"
#include "ac/core/controls/reader.hpp"
#include "file_values.hpp"

namespace ac::core::controls {

namespace {

// The controller numbers of the file being written.
class Numbering {
public:
    explicit Numbering(std::vector<DeviceRef> list) : list_(std::move(list)) {}
    // The number of `ref`, appending it when it is not in the list yet.
    std::size_t add(const DeviceRef& ref) {
        if (auto i = find_device(list_, ref))
            return *i;
        list_.push_back(ref);
        return list_.size() - 1;
    }
    // Only looks up, and gives -1 for a device that was not added, so each bound device must go
    // through add first.
    std::int64_t number(const DeviceRef& ref) const {
        auto i = find_device(list_, ref);
        return i ? static_cast<std::int64_t>(*i) : -1;
    }
    const std::vector<DeviceRef>& list() const { return list_; }

private:
    std::vector<DeviceRef> list_;
};

// Puts each hex digit in front of the last, from the lowest up: 65 yields 1, then 4, and so
// "0x41". The loop runs at least once, which makes 0 "0x0" instead of a bare prefix.
std::string key_text(std::uint32_t code) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    return "0x" + digits;
}

double percent(std::uint32_t v) {
    return static_cast<double>(std::min<std::uint32_t>(v, 100)) / 100.0;
}

} // namespace

void apply_controls(IniDocument& doc, const Controls& given, const std::vector<DeviceRef>& connected) {
    // reconcile_handbrake may drop a binding, so it works on a copy and the caller's record stays
    // as it is.
    Controls c = given;
    reconcile_handbrake(c);
    // Must be taken before CONTROLLERS is replaced below: the old JOY numbers mean nothing without
    // the old list.
    const auto old_listed = listed_controllers(doc);

    // Controllers: the connected ones, then every bound one not among them.
    Numbering num(connected);
    for (const Pedal& p : c.pedals)
        if (p.binding)
            num.add(p.binding->device);
    if (c.steer.binding)
        num.add(c.steer.binding->device);
    for (const Button& b : c.buttons)
        if (b.binding)
            num.add(b.binding->device);
    if (c.shifter.device)
        num.add(*c.shifter.device);

    // Sections the model does not cover keep their bindings on the same controller: their JOY is
    // resolved against the old numbering and rewritten to the new one.
    std::set<std::string, std::less<>> modelled{"STEER", "SHIFTER", "CONTROLLERS"};
    for (const Pedal& p : c.pedals)
        modelled.insert(p.id);
    for (const Button& b : c.buttons)
        modelled.insert(b.id);
    // Collected first and applied after the loop, so that doc is not changed while it is being
    // walked.
    std::vector<std::pair<std::string, std::size_t>> renumbered;
    for (const auto& [name, section] : doc) {
        if (modelled.contains(name))
            continue;
        auto joy = ini_get_int(section, "JOY");
        if (!joy || *joy < 0)
            continue;
        if (auto dev = resolve_device(section, old_listed, connected))
            renumbered.emplace_back(name, num.add(*dev));
    }
    for (const auto& [name, n] : renumbered)
        ini_set_int(ini_section_mut(doc, name), "JOY", static_cast<std::int64_t>(n));

    // Built from nothing instead of edited, so no entry with a number that has gone out of use
    // stays behind.
    IniSection controllers;
    for (std::size_t n = 0; n < num.list().size(); ++n) {
        const DeviceRef& d = num.list()[n];
        const std::string idx = std::to_string(n);
        ini_set_string(controllers, "CON" + idx, d.name);
        if (d.instance_guid)
            ini_set_string(controllers, "__IGUID" + idx, *d.instance_guid);
        ini_set_string(controllers, "PGUID" + idx, d.product_guid ? *d.product_guid : std::string("0"));
    }
    ini_insert_section(doc, "CONTROLLERS", std::move(controllers));

    // A tuning value the player left alone keeps the file's own text for it (a shipped preset's
    // LOCK=-365, a calibrated MAX=-0.609399557488365); only a changed value is written anew, in the
    // writer's form. "Left alone" means the text reads back as the value being written. A lock or
    // scale held in an override key is not what the game uses: it is always written out.
    {
        IniSection& s = ini_section_mut(doc, "STEER");
        const auto& b = c.steer.binding;
        ini_set_int(s, "JOY", b ? num.number(b->device) : -1);
        ini_set_int(s, "AXLE", b ? static_cast<std::int64_t>(b->axis) : -1);
        // Uses the limits of stored_lock, so that like is compared with like: a lock of 20 is
        // compared as 40, the lowest value a file can read back as.
        const std::uint32_t lock = std::clamp<std::uint32_t>(c.steer.lock, 40, 9000);
        // A missing or unreadable LOCK reads as none, which differs from any number, so it is
        // written as well.
        if (s.contains("__CM_ORIGINAL_LOCK") || detail::stored_lock(s) != lock) {
            ini_set_int(s, "LOCK", lock);
            // stored_lock prefers this key, so if it stayed it would hide the LOCK just written.
            ini_remove_key(s, "__CM_ORIGINAL_LOCK");
        }
        const std::uint32_t scale = std::min<std::uint32_t>(c.steer.scale, 100);
        if (s.contains("__CM_ORIGINAL_SCALE") ||
            detail::stored_scale(s) != std::pair{scale, c.steer.invert}) {
            ini_set_float(s, "SCALE", c.steer.invert ? -percent(scale) : percent(scale));
            ini_remove_key(s, "__CM_ORIGINAL_SCALE");
        }
        // Compares the value before clamping: a gamma outside 0.2 to 20 that the file already
        // holds stays, while a new one is brought into the range.
        if (detail::stored_gamma(s, "STEER_GAMMA") != c.steer.gamma)
            ini_set_float(s, "STEER_GAMMA", std::clamp(c.steer.gamma, 0.2, 20.0));
        if (detail::stored_percent(s, "STEER_FILTER") != std::min<std::uint32_t>(c.steer.filter, 100))
            ini_set_float(s, "STEER_FILTER", percent(c.steer.filter));
        if (detail::stored_percent(s, "SPEED_SENSITIVITY") !=
            std::min<std::uint32_t>(c.steer.speed_sensitivity, 100))
            ini_set_float(s, "SPEED_SENSITIVITY", percent(c.steer.speed_sensitivity));
    }

    // Buttons have to be written before pedals. An unbound handbrake button sets JOY to -1 in the
    // section it shares with the pedal, and a bound pedal then puts its number back.
    for (const Button& b : c.buttons) {
        // An action with nothing bound does not get a section of its own if the file has none.
        if (!ini_section(doc, b.id) && !b.binding && !b.key)
            continue;
        IniSection& s = ini_section_mut(doc, b.id);
        // A cleared key becomes KEY=-1, which reads as no key; a section that had no KEY does not
        // gain one.
        if (b.key)
            ini_set_string(s, "KEY", key_text(*b.key));
        else if (s.contains("KEY"))
            ini_set_int(s, "KEY", -1);
        ini_set_int(s, "JOY", b.binding ? num.number(b.binding->device) : -1);
        if (b.binding && b.binding->pov) {
            ini_set_int(s, "BUTTON", -1);
            ini_set_int(s, "__CM_POV", b.binding->pov->first);
            ini_set_int(s, "__CM_POV_DIR", b.binding->pov->second);
        } else {
            ini_set_int(s, "BUTTON", b.binding ? b.binding->button : -1);
            // The reader looks at __CM_POV before BUTTON, so a hat key left here would win over
            // the new button.
            ini_remove_key(s, "__CM_POV");
            ini_remove_key(s, "__CM_POV_DIR");
        }
    }

    for (const Pedal& p : c.pedals) {
        IniSection& s = ini_section_mut(doc, p.id);
        const std::uint32_t f = std::min<std::uint32_t>(p.from, 100);
        const std::uint32_t t = std::min<std::uint32_t>(p.to, 100);
        // The handbrake's JOY also serves its button: an unbound pedal leaves it alone.
        if (p.binding || p.id != "HANDBRAKE")
            ini_set_int(s, "JOY", p.binding ? num.number(p.binding->device) : -1);
        ini_set_int(s, "AXLE", p.binding ? static_cast<std::int64_t>(p.binding->axis) : -1);
        if (detail::stored_travel(s) != detail::Travel{p.invert, f, t}) {
            double lo = f * 0.02 - 1;
            // A `to` below `from` is raised to `from`, since MIN above MAX would read back as an
            // inverted axis. From 25 to 100 gives MIN=-0.5 and MAX=1; inverted, the signs flip to
            // 0.5 and -1, which travel_of turns back into 25 to 100 with invert set.
            double hi = std::max(f, t) * 0.02 - 1;
            if (p.invert) {
                lo = -lo;
                hi = -hi;
            }
            ini_set_float(s, "MIN", lo);
            ini_set_float(s, "MAX", hi);
        }
        if (detail::stored_gamma(s, "GAMMA") != p.gamma)
            ini_set_float(s, "GAMMA", std::clamp(p.gamma, 0.2, 20.0));
    }

    {
        IniSection& s = ini_section_mut(doc, "SHIFTER");
        ini_set_flag(s, "ACTIVE", c.shifter.active);
        ini_set_int(s, "JOY", c.shifter.device ? num.number(*c.shifter.device) : -1);
        static constexpr std::array<std::string_view, 8> kGears{"GEAR_1", "GEAR_2", "GEAR_3", "GEAR_4",
                                                                "GEAR_5", "GEAR_6", "GEAR_7", "GEAR_R"};
        for (std::size_t i = 0; i < kGears.size(); ++i)
            ini_set_int(s, kGears[i], c.shifter.gears[i]);
    }

    ini_remove_section(doc, "__LAUNCHER_MG");
    // Set on each write, whether or not a value differs. A PRESET_NAME in the same section is left
    // in place, so the file still tells which preset it started from.
    ini_set_flag(ini_section_mut(doc, "__LAUNCHER_VIZIDO"), "PRESET_CHANGED", true);
}

// A file that cannot be read is an error here, where read_controls would use defaults: writing
// defaults over it would lose the sections that the model does not cover.
std::expected<void, CoreError> write_controls(const EditPaths& paths, const Controls& controls,
                                              const std::vector<DeviceRef>& connected) {
    const auto path = controls_ini_path(paths.docs);
    if (auto b = backup_file_once(paths.backups, path, "doc_controls.ini"); !b)
        return std::unexpected(b.error());
    auto doc = read_ini(path);
    if (!doc)
        return std::unexpected(doc.error());
    apply_controls(*doc, controls, connected);
    return write_ini(*doc, path);
}

} // namespace ac::core::controls
