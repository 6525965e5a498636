/*
 * Table tests for reading the text behind an option line: its control, label, help, visibility
 * rule and the hidden mark. describe() flattens a SettingKind into one line, so a whole expected
 * control fits in a string column. ControlKinds hands only the control part to csp_control_kind,
 * WholeAnnotations runs key, default and full annotation through read_option_annotation, and
 * TextHelpers checks the string helpers alone. The cases read no files and share no state, so
 * their order does not matter.
 */
#include "ac/core/csp/annotations.hpp"

#include <gtest/gtest.h>

using namespace ac::core;

namespace {

// A compact text form of a kind, for tables.
std::string describe(const SettingKind& kind) {
    // std::visit needs an overload for each alternative of the variant, so a kind added to
    // SettingKind must get a text here before the tests compile.
    struct V {
        std::string operator()(const BoolKind&) const { return "bool"; }
        std::string operator()(const TextKind&) const { return "text"; }
        std::string operator()(const ScriptKind& s) const { return "script " + s.file + " in " + s.dir; }
        std::string operator()(const ChoiceKind& c) const {
            std::string out = "choice";
            // Brackets keep an empty label visible: the control "1 or 0 or 2" has no labels and
            // prints as "choice [1|] [0|] [2|]".
            for (const auto& [v, l] : c.options) out += " [" + v + "|" + l + "]";
            return out;
        }
        std::string operator()(const RangeKind& r) const {
            // %g drops trailing zeros, so 5000.0 prints as 5000 and 0.05 stays 0.05. It keeps six
            // significant digits, so a bound with more would be rounded in the wanted text.
            auto n = [](double d) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%g", d);
                return std::string(buf);
            };
            std::string out = "range " + n(r.min) + ".." + n(r.max);
            // The optional parts come in a fixed order, step, unit, percent, and the wanted
            // strings have to follow it.
            if (r.step) out += " step " + n(*r.step);
            if (!r.unit.empty()) out += " unit " + r.unit;
            if (r.percent) out += " percent";
            return out;
        }
    };
    return std::visit(V{}, kind);
}

} // namespace

TEST(CspAnnotation, ControlKinds) {
    struct Case {
        // Bounds may come reversed or with a k for thousands: "from 10 to 0" gives 0..10 and "5k"
        // gives 5000. A second rounding part is ignored, so "round to 0.1, round to 2" keeps the
        // step 0.1. Bare words count as choices only in capitals: "FXAA or SMAA" is a choice,
        // "fast or slow" falls back to text.
        const char* control;
        // The default decides when the control text is empty: "1" or "0" makes a switch, while "2"
        // or an empty default makes a text field.
        const char* default_value;
        const char* want;
    } cases[] = {
        {"0 or 1", "1", "bool"},
        {"0 OR 1", "0", "bool"},
        {"1 or 0", "0", "bool"},
        {"1 or 0 or 2", "0", "choice [1|] [0|] [2|]"},
        {"from 0 to 100%", "5", "range 0..100"},
        {"from 0% to 100%", "5", "range 0..100 percent"},
        {"from 0 to 1 perc", "5", "range 0..1 percent"},
        {"from 10 Hz to 100 Hz", "5", "range 10..100 unit Hz"},
        {"from 10hz to 100", "5", "range 10..100 unit hz"},
        {"from 0 ms to 5k", "5", "range 0..5000 unit ms"},
        {"from 10 to 0", "5", "range 0..10"},
        {"from a to b", "5", "text"},
        {"from 0", "5", "text"},
        {"from 0 to 100, round to 5", "5", "range 0..100 step 5"},
        {"from 0 to 1 round to 0.05)", "5", "range 0..1"},
        {"from -0.5 to .5, round to 0.1, round to 2", "0", "range -0.5..0.5 step 0.1"},
        {"from 1k to 2.5k meters", "0", "range 1000..2500"},
        {"FROM 0 Km TO 10 km", "0", "range 0..10 unit Km"},
        {"from 0 to 10 km", "0", "range 0..10"}, // the unit comes from the from-part only
        {"look for manifest.ini in Content\\Weather", "", "script manifest.ini in content/weather"},
        {"look for manifest.ini", "", "text"},
        {"LOW, MEDIUM, HIGH", "LOW", "choice [LOW|Low] [MEDIUM|Medium] [HIGH|High]"},
        {"low, high", "0", "text"},
        {"\"Off\" is 0, \"Dim light\" is 1, or \"Bright\" is 2", "0", "choice [0|Off] [1|Dim light] [2|Bright]"},
        {"\u201cOff\u201d is 0, \u201cOn\u201d is 1", "0", "choice [0|Off] [1|On]"},
        {"\"It is big, really\" is 1, \"Small\" is 2", "1", "choice [1|It is big, really] [2|Small]"},
        {"0 for Off, 1 for On, __separator__, 2 for Auto", "1", "choice [0|Off] [1|On] [2|Auto]"},
        {"0 for Off", "0", "text"},
        {"x is 1 2, y is 3", "0", "text"},
        {"FXAA or SMAA or NONE_2", "FXAA", "choice [FXAA|Fxaa] [SMAA|Smaa] [NONE_2|None ]"},
        {"fast or slow", "fast", "text"},
        // Real descriptions join the last two choices with "or".
        {"ORIGINAL, ORDERED, SEPARATED for \"Separated by month\", READABLE for Readable or CUSTOM", "ORIGINAL",
         "choice [ORIGINAL|Original] [ORDERED|Ordered] [SEPARATED|Separated by month] [READABLE|Readable] "
         "[CUSTOM|Custom]"},
        {"0 for Off, 1 for \"Dim or BRIGHT\"", "0", "choice [0|Off] [1|Dim or BRIGHT]"},
        {"0 for Off, 1 for On or 2", "0", "choice [0|Off] [1|On] [2|]"},
        {"", "1", "bool"},
        {"", "0", "bool"},
        {"", "2", "text"},
        {"", "", "text"},
        {"only with ENABLED", "1", "text"},
    };
    // The control text is printed with a failure to name the row, and EXPECT lets the remaining
    // rows run.
    for (const auto& c : cases) EXPECT_EQ(describe(csp_control_kind(c.control, c.default_value)), c.want) << c.control;
}

TEST(CspAnnotation, WholeAnnotations) {
    struct Case {
        const char* key;
        const char* default_value;
        // Parts are separated by semicolons, with the label first. An empty label falls back to
        // the key, so "; 0 or 1" on LIGHT_RANGE_2 reads "Light range ". A semicolon inside
        // parentheses does not split: "from 0 to 2 (x; y)" is still one control and the rule after
        // it is found.
        const char* annotation;
        bool hidden;
        // The defaults from here on let the hidden rows stop after four columns, since nothing
        // else is compared for them.
        const char* label = "";
        // No note and an empty note differ: "Glow" gives nullopt, "Glow ()" gives an empty string.
        // The note must end the label, so "Glow (x) y" stays whole.
        std::optional<std::string> help = std::nullopt;
        const char* kind = "";
        const char* visible_key = ""; // empty: no rule
        // Both "MODE = 2" and "MODE: FAST" fill this, while a bare ENABLED leaves it unset. A rule
        // is dropped if it names two keys, is not written in the exact case, or stands beside a
        // second rule.
        std::optional<std::string> visible_equals = std::nullopt;
    } cases[] = {
        {"LIGHT_RANGE_2", "1", "; 0 or 1", false, "Light range ", std::nullopt, "bool", "", std::nullopt},
        {"GLOW", "1", "Glow (adds bloom)", false, "Glow", "Adds bloom", "bool", "", std::nullopt},
        {"GLOW_DISTANCE", "5", "(in metres)", false, "Glow distance", "In metres", "text", "", std::nullopt},
        {"GLOW", "1", "Glow (x) y", false, "Glow (x) y", std::nullopt, "bool", "", std::nullopt},
        {"GLOW", "1", "Glow ()", false, "Glow", "", "bool", "", std::nullopt},
        {"GLOW", "1", "Glow (éclat)", false, "Glow", "éclat", "bool", "", std::nullopt},
        {"B", "1", "Brightness; from 0 to 2 (x; y); only with ENABLED", false, "Brightness", std::nullopt,
         "range 0..2", "ENABLED", std::nullopt},
        {"M", "1", "Mode; visible with MODE = 2", false, "Mode", std::nullopt, "text", "MODE", "2"},
        {"M", "1", "Mode; 0 or 1; only with MODE: FAST", false, "Mode", std::nullopt, "bool", "MODE", "FAST"},
        {"M", "1", "Mode; 0 or 1; only with A and B", false, "Mode", std::nullopt, "bool", "", std::nullopt},
        {"M", "1", "Mode; 0 or 1; Only with ENABLED", false, "Mode", std::nullopt, "bool", "", std::nullopt},
        {"M", "1", "Mode; 0 or 1; only with Enabled", false, "Mode", std::nullopt, "bool", "", std::nullopt},
        {"M", "1", "Mode; 0 or 1; only with ENABLED; visible with OTHER", false, "Mode", std::nullopt, "bool", "",
         std::nullopt},
        {"M", "1", "Label; 0 or 1; hidden", true},
        {"M", "1", "Label; hidden", true},
        {"M", "1", "Label; 0 or 1; (HIDDEN)", true},
        {"M", "1", "Hidden gem; 0 or 1", false, "Hidden gem", std::nullopt, "bool", "", std::nullopt},
        {"M", "1", "Label; 0 or 1; hidden_value unhidden", false, "Label", std::nullopt, "bool", "", std::nullopt},
        {"STRASSE", "1", "", false, "Strasse", std::nullopt, "bool", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Several checks share one row, so the trace tells which annotation failed.
        SCOPED_TRACE(c.annotation);
        auto a = read_option_annotation(c.key, c.default_value, c.annotation);
        if (c.hidden) {
            // A hidden option comes back as no annotation at all, so there is nothing further to
            // read in this row.
            EXPECT_FALSE(a);
            continue;
        }
        // ASSERT leaves the test here, because the lines below dereference the optional.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->label, c.label);
        EXPECT_EQ(a->help, c.help);
        EXPECT_EQ(describe(a->kind), c.kind);
        // Tests the first character: an empty string starts with its terminator, which means that
        // no rule is expected.
        if (*c.visible_key) {
            ASSERT_TRUE(a->visible_with);
            EXPECT_EQ(a->visible_with->key, c.visible_key);
            EXPECT_EQ(a->visible_with->equals, c.visible_equals);
        } else {
            EXPECT_FALSE(a->visible_with);
        }
    }
}

TEST(CspAnnotation, TextHelpers) {
    // Keys lose their digits, underscores become spaces and only the first letter stays large,
    // beyond ASCII too. The sharp s literal is split in two because E and C are hex digits and
    // would otherwise join the \x9F escape.
    struct Case {
        const char* in;
        const char* out;
    } humanize[] = {
        {"SHADOWS_RESOLUTION", "Shadows resolution"}, {"LIGHT_2", "Light "}, {"123", ""},
        {"\xC3\x9F" "ECOND", "SSecond"}, // the sharp s upper-cases to two letters
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\xa9"},
        {"", ""},
    };
    for (const auto& c : humanize) EXPECT_EQ(humanize_key(c.in), c.out) << c.in;

    // Nested straight and curly quotes come off layer by layer, along with the spaces around them.
    EXPECT_EQ(unquote("  \"\u201cquoted\u201d\"  "), "quoted");
    EXPECT_EQ(unquote("\" a \""), "a");
    // The last " is " splits, so a label may contain the word itself.
    EXPECT_EQ(split_is("a is b is c"), (std::pair<std::string, std::string>{"a is b", "c"}));
    // The letters "is" inside a word do not split.
    EXPECT_FALSE(split_is("this"));
    // The note loses its parentheses and gets a capital first letter.
    EXPECT_EQ(split_label_note("Basic settings (advanced users)"),
              (std::pair<std::string, std::optional<std::string>>{"Basic settings", "Advanced users"}));
    // Without a space before the parenthesis it belongs to the label and is no note.
    EXPECT_EQ(split_label_note("Basic(x)").second, std::nullopt);
    // The word counts in either case but only as a whole word; an underscore or a letter next to
    // it makes it part of a longer one.
    EXPECT_TRUE(mentions_hidden("(hidden)"));
    EXPECT_TRUE(mentions_hidden("Hidden option"));
    EXPECT_FALSE(mentions_hidden("hidden_value"));
    EXPECT_FALSE(mentions_hidden("unhidden"));
}
