// The controls file from any bytes: the model read from it keeps its ranges, the collision report
// is well formed, writing the model back is stable after one pass, and every binding of a section
// outside the model stays on the controller it named.
#include "ac/core/controls/conflicts.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/controls/writer.hpp"
#include "ac/core/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

using namespace ac::core;
using namespace ac::core::controls;

namespace {

// Never returns: the abort makes libFuzzer record the input as a crash. Callers rely on this, as
// they dereference a missing section or an empty result right after the call would have stopped
// them.
void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Runs on the model read from the raw input and again on the one read back from the written text,
// so both reading and writing must keep the limits.
void check_ranges(const Controls& c) {
    const Steer& s = c.steer;
    if (s.lock < 40 || s.lock > 9000 || s.scale > 100 || s.filter > 100 || s.speed_sensitivity > 100 ||
        !std::isfinite(s.gamma))
        fail("steering out of range");
    if (s.binding && s.binding->axis > 7)
        fail("steering axis out of range");
    if (c.pedals.size() != 4 || c.buttons.size() != 40)
        fail("wrong number of pedals or buttons");
    // With to capped at 100 and from not above to, from is bounded by 100 as well.
    for (const Pedal& p : c.pedals)
        if (p.from > p.to || p.to > 100 || !std::isfinite(p.gamma) || (p.binding && p.binding->axis > 7))
            fail("pedal out of range");
    for (const Button& b : c.buttons) {
        if (b.key && (*b.key < 1 || *b.key > 254))
            fail("key out of range");
        // A binding is either a POV direction or a button, never both: with a POV the button must
        // be -1 and the direction 0 to 3.
        if (b.binding && b.binding->pov && (b.binding->button != -1 || b.binding->pov->second > 3))
            fail("POV binding malformed");
        if (b.binding && !b.binding->pov && b.binding->button < 0)
            fail("button binding malformed");
    }
}

bool clean_names(const IniDocument& doc) {
    const IniSection* s = ini_section(doc, "CONTROLLERS");
    if (s == nullptr)
        return true;
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character.
    for (const auto& [k, v] : *s)
        for (char ch : v)
            if (ch == '[' || ch == ']' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const IniDocument doc =
        parse_ini(decode_text(std::string_view(reinterpret_cast<const char*>(data), size)));

    for (const auto& c : binding_conflicts(doc)) {
        if (c.actions.size() < 2 || c.labels.size() != c.actions.size())
            fail("malformed collision");
        // The set drops duplicates, so a smaller size than the list means an action was listed
        // twice.
        std::set<std::string> ids(c.actions.begin(), c.actions.end());
        if (ids.size() != c.actions.size())
            fail("an action repeated in a collision");
    }

    // Connected: nothing, and the first two listed controllers as if attached.
    std::vector<DeviceRef> attached;
    for (const auto& l : listed_controllers(doc)) {
        if (attached.size() == 2)
            break;
        attached.push_back(DeviceRef{l.name, l.instance_guid.value_or("{X" + std::to_string(l.index) + "}"),
                                     l.product_guid.value_or("{P}")});
    }
    for (const auto& connected : {std::vector<DeviceRef>{}, attached}) {
        const Controls model = controls_from_ini(doc, connected);
        check_ranges(model);

        IniDocument once = doc;
        apply_controls(once, model, connected);
        auto text1 = render_ini(once);
        if (!text1)
            continue; // a name the file cannot hold is refused before writing
        const IniDocument read1 = parse_ini(*text1);
        const Controls m1 = controls_from_ini(read1, connected);
        check_ranges(m1);

        IniDocument twice = read1;
        apply_controls(twice, m1, connected);
        auto text2 = render_ini(twice);
        if (!text2)
            fail("a written file cannot be written again");
        // The comparison is with m1, not model, because the first write may still normalise
        // values; only from the second pass on must nothing change.
        if (!(controls_from_ini(parse_ini(*text2), connected) == m1))
            fail("writing again changed the model");

        // Sections outside the model keep their controller.
        if (!clean_names(doc))
            continue;
        // The earlier launcher's marker section is removed on purpose.
        std::set<std::string, std::less<>> modelled{"STEER", "SHIFTER", "CONTROLLERS", "__LAUNCHER_MG"};
        for (auto id : kPedalIds)
            modelled.insert(std::string(id));
        for (auto id : action_ids())
            modelled.insert(std::string(id));
        // Each document's sections are resolved against its own controller list, since writing may
        // change the list and the indices that refer to it.
        const auto old_listed = listed_controllers(doc);
        const auto new_listed = listed_controllers(read1);
        for (const auto& [name, section] : doc) {
            if (modelled.contains(name))
                continue;
            // A section that names no resolvable controller has nothing to preserve.
            auto before = resolve_device(section, old_listed, connected);
            if (!before)
                continue;
            const IniSection* now = ini_section(read1, name);
            if (now == nullptr)
                fail("a section outside the model was lost");
            auto after = resolve_device(*now, new_listed, connected);
            // The earlier device is the only candidate, so a match means the rewritten section
            // still leads to it.
            if (!after || !find_device({*before}, *after))
                fail("a binding moved to another controller");
        }
    }
    return 0;
}
