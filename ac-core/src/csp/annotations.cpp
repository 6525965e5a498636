/*
 * Turns an option's annotation text into a label, help, a control kind and a visibility rule. The
 * text is split at semicolons: the first part is the label with an optional note in parentheses,
 * the second describes the control and the rest may hold the rule. csp_control_kind tries the
 * control forms in a fixed order, from the strictest to plain text, and a form that does not fit
 * gives none or text instead of an error. Options marked as hidden give no annotation at all.
 */
#include "ac/core/csp/annotations.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <vector>

#include "ac/core/text.hpp"

namespace ac::core {

namespace {

// Lower-case letters do not count, which is how values such as READABLE are told from ordinary
// words.
bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_key_text(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_key_char(c)) return false;
    return true;
}

// Leaves bytes outside A to Z alone, so UTF-8 text keeps its length and its byte offsets.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Decodes one UTF-8 sequence at `i` (the text is valid UTF-8 or treated byte-wise); returns its
// code point and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE2 is 11100010 in binary and starts a
    // sequence of three. A stray continuation byte matches none of the patterns and counts as one.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so the loop below does
    // not read past it.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // On a broken sequence only the first byte is used up. The index still moves by at least
        // one, so callers' loops end.
        if ((b & 0xC0) != 0x80) {
            len = 1;
            cp = b0;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Includes spaces beyond ASCII such as the no-break space 0xA0, so a number and a unit joined by
// one still split into two words.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmed(std::string_view s) { return std::string(trim_ws(s)); }

// Maximal runs of characters that are not white space.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size()) {
        // next_code_point moves i past the character, so its start has to be kept for the word's
        // bounds.
        std::size_t at = i;
        char32_t cp = next_code_point(s, i);
        if (is_white_space(cp)) {
            if (in_word) out.push_back(s.substr(start, at - start));
            in_word = false;
        } else if (!in_word) {
            start = at;
            in_word = true;
        }
    }
    if (in_word) out.push_back(s.substr(start));
    return out;
}

// An optional '-', digits and at most one '.', with at least one digit.
std::optional<double> read_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    bool digit = false, dot = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digit = true;
        } else if (s[i] == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy. The
    // scan above has already ruled out the exponents, hex and words that strtod would also accept.
    return std::strtod(std::string(s).c_str(), nullptr);
}

// A decimal number, or one followed by "k" for thousands.
std::optional<double> read_number(std::string_view text) {
    // "1.5k" gives 1500. Only a small k counts, but range texts arrive already lowered, so "1.5K"
    // works there too.
    std::string t = trimmed(text);
    if (!t.empty() && t.back() == 'k') {
        auto v = read_decimal(std::string_view(t).substr(0, t.size() - 1));
        if (!v) return std::nullopt;
        return *v * 1000.0;
    }
    return read_decimal(t);
}

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'k'; }

// Measures the run of characters that may occur in a number without checking their order;
// read_number refuses a run such as "1-2" afterwards.
std::size_t number_prefix(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_number_char(s[n])) ++n;
    return n;
}

// A range, or a text when its numbers do not read.
SettingKind range_kind(std::string_view T, std::string_view L) {
    // L is T in lower case, and the caller has checked that it starts with "from ", the five
    // characters skipped here.
    std::string_view R = L.substr(5);
    std::string_view from_part = R, to_part;
    if (auto to = R.find(" to "); to != std::string_view::npos) {
        from_part = R.substr(0, to);
        to_part = R.substr(to + 4);
    }
    auto from_words = words(from_part);
    std::string_view first = from_words.empty() ? std::string_view() : from_words.front();
    const std::size_t min_len = number_prefix(first);
    // The unit is either attached to the lower bound, as in "0%", or made up of the words after
    // it, as in "10 m to 50 m". Only the part before " to " is searched for it.
    std::string unit_text(first.substr(min_len));
    if (unit_text.empty()) {
        for (std::size_t k = 1; k < from_words.size(); ++k) {
            if (k > 1) unit_text += ' ';
            unit_text += from_words[k];
        }
    }
    auto min = read_number(first.substr(0, min_len));
    // Without a " to " this part is empty, the upper bound does not read and the control becomes
    // plain text.
    auto max = read_number(to_part.substr(0, number_prefix(to_part)));
    if (!min || !max) return TextKind{};

    RangeKind range;
    // Bounds given in reverse are put in order: "from 10 to 0" is 0 to 10.
    range.min = std::min(*min, *max);
    range.max = std::max(*min, *max);
    std::string unit = trimmed(unit_text);
    range.percent = contains(to_part, "perc") || unit == "%";
    if (unit == "%") unit.clear();
    // The unit was cut from the lowered text, so its spelling is taken back from T: "From 0 N to
    // 50 N" first gives "n" and then finds "N". The search goes word by word, so a unit of several
    // words stays in lower case.
    if (!unit.empty()) {
        for (auto w : words(T)) {
            if (ascii_iequal(w, unit)) {
                unit = std::string(w);
                break;
            }
        }
    }
    range.unit = std::move(unit);
    // In "from 0 to 100, round to 5" the step is 5. The text is cut at a second "round to" and at
    // a comma; a step that still does not read is left empty, and the range stays valid.
    if (auto r = to_part.find("round to"); r != std::string_view::npos) {
        std::string_view step = to_part.substr(r + 8);
        if (auto next = step.find("round to"); next != std::string_view::npos) step = step.substr(0, next);
        if (auto comma = step.find(','); comma != std::string_view::npos) step = step.substr(0, comma);
        range.step = read_number(step);
    }
    return range;
}

// Curly quotes take three bytes in UTF-8, so len tells the caller how far to move. It is set only
// when the result is true, and i must lie inside s.
bool is_quote_at(std::string_view s, std::size_t i, std::size_t& len) {
    if (s[i] == '"') {
        len = 1;
        return true;
    }
    if (s.substr(i, 3) == "\xE2\x80\x9C" || s.substr(i, 3) == "\xE2\x80\x9D") {
        len = 3;
        return true;
    }
    return false;
}

// Splits at commas outside quotes, then reads each item as "label is VALUE", "VALUE for label" or
// a bare key. One item in any other form, or fewer than two options, means that the text is not a
// choice list.
std::optional<ChoiceKind> comma_choices(std::string_view T) {
    std::vector<std::string> items;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < T.size();) {
        std::size_t len = 0;
        if (is_quote_at(T, i, len)) {
            quoted = !quoted;
            current.append(T.substr(i, len));
            i += len;
        } else if (T[i] == ',' && !quoted) {
            items.push_back(std::move(current));
            current.clear();
            ++i;
        } else {
            current += T[i++];
        }
    }
    items.push_back(std::move(current));
    // "..., READABLE for Readable or CUSTOM": the last item holds two choices joined by "or".
    if (std::string& last = items.back(); items.size() >= 2 && !quoted) {
        if (auto at = last.rfind(" or "); at != std::string::npos) {
            // In "LOW for Low, HIGH for High or CUSTOM" the last item splits into "HIGH for High"
            // and "CUSTOM". The tail must be a bare key, so a label that merely contains "or", as
            // in "High or better", stays whole.
            std::string tail = trimmed(std::string_view(last).substr(at + 4));
            std::string_view head = trim_ws(std::string_view(last).substr(0, at));
            // An odd number of quotes before the "or" means that it stands inside a quoted label,
            // where it must not split.
            std::size_t quotes = 0;
            for (std::size_t i = 0, len = 0; i < head.size(); i += len ? len : 1) {
                len = 0;
                if (is_quote_at(head, i, len)) ++quotes;
            }
            if (is_key_text(tail) && !head.empty() && quotes % 2 == 0) {
                last = std::string(head);
                items.push_back(std::move(tail));
            }
        }
    }

    ChoiceKind choice;
    for (const auto& raw : items) {
        std::string_view item = trim_ws(raw);
        while (item.starts_with("or ")) item.remove_prefix(3);
        item = trim_ws(item);
        // Separators and the empty item after a trailing comma are not options, and they do not
        // spoil the list.
        if (item.empty() || item == "__separator__") continue;
        if (contains(item, " is ")) {
            // The test above has found " is ", so split_is has a value here. The order is swapped
            // because options hold the value first and the label second.
            auto [before, after] = *split_is(item);
            choice.options.emplace_back(unquote(after), unquote(before));
        } else if (auto f = item.find(" for "); f != std::string_view::npos) {
            choice.options.emplace_back(unquote(item.substr(0, f)), unquote(item.substr(f + 5)));
        } else if (is_key_text(item)) {
            choice.options.emplace_back(std::string(item), humanize_key(item));
        } else {
            return std::nullopt;
        }
    }
    if (choice.options.size() < 2) return std::nullopt;
    // A value with a space in it suggests a sentence that happens to contain " is " or " for ", so
    // the whole text is refused as a list.
    for (const auto& [value, label] : choice.options)
        if (value.empty() || contains(value, " ")) return std::nullopt;
    return choice;
}

// Handles bare keys such as "LOW or MEDIUM or HIGH", which come out labelled Low, Medium and High.
// comma_choices refuses that text because, without a comma, it is a single item that is not a key.
std::optional<ChoiceKind> or_choices(std::string_view T) {
    if (!contains(T, " or ")) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < T.size();) {
        if (T.substr(i, 4) == " or ") {
            joined += ", ";
            i += 4;
        } else {
            joined += T[i++];
        }
    }
    // One character outside the key set, the space and the comma turns the list down, so "yes or
    // no" is not a choice.
    for (char c : joined)
        if (!is_key_char(c) && c != ' ' && c != ',') return std::nullopt;
    ChoiceKind choice;
    std::size_t start = 0;
    // The last piece ends at the size of the text, which moves start one past it and ends the
    // loop.
    while (start <= joined.size()) {
        auto comma = joined.find(',', start);
        if (comma == std::string::npos) comma = joined.size();
        std::string piece = trimmed(std::string_view(joined).substr(start, comma - start));
        if (!piece.empty()) choice.options.emplace_back(piece, humanize_key(piece));
        start = comma + 1;
    }
    if (choice.options.size() < 2) return std::nullopt;
    return choice;
}

// Splits at ';' outside parentheses; each part trimmed.
std::vector<std::string> annotation_parts(std::string_view annotation) {
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (char c : annotation) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // An unmatched ")" must not take the depth below zero, or later semicolons would no
            // longer split.
            if (depth > 0) --depth;
        } else if (c == ';' && depth == 0) {
            parts.push_back(trimmed(current));
            current.clear();
            continue;
        }
        current += c;
    }
    // Pushed even when empty, so there is at least one part and read_option_annotation can take
    // parts[0] without a test.
    parts.push_back(trimmed(current));
    return parts;
}

} // namespace

// Matches the whole word in any case: "Hidden" counts, but "unhidden" and "hidden_mode" do not,
// since digits and underscores belong to a word.
bool mentions_hidden(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto is_word = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        };
        if (!is_word(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && is_word(text[i])) ++i;
        if (ascii_iequal(text.substr(start, i - start), "hidden")) return true;
    }
    return false;
}

// "TEXTURE_SIZE2" becomes "Texture size": trailing digits go, underscores turn into spaces and
// only the first letter is raised. A key made up of digits alone gives an empty text.
std::string humanize_key(std::string_view key) {
    while (!key.empty() && key.back() >= '0' && key.back() <= '9') key.remove_suffix(1);
    std::string spaced(key);
    for (char& c : spaced)
        if (c == '_') c = ' ';
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(spaced);
    text.toLower(icu::Locale::getRoot());
    if (text.isEmpty()) return {};
    // The first character may take two UTF-16 units, and its upper-case form may differ in length,
    // so it is replaced as a range and not as one unit.
    const int32_t first_len = U16_LENGTH(text.char32At(0));
    icu::UnicodeString first(text, 0, first_len);
    first.toUpper(icu::Locale::getRoot());
    text.replace(0, first_len, first);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// "Scale (in percent)" gives "Scale" and "In percent". The note starts at the first " (" and must
// run to the end of the text; otherwise the whole text is the label.
std::pair<std::string, std::optional<std::string>> split_label_note(std::string_view text) {
    auto open = text.find(" (");
    if (open == std::string_view::npos || text.empty() || text.back() != ')') return {std::string(text), std::nullopt};
    std::string label = trimmed(text.substr(0, open));
    std::string note = trimmed(text.substr(open + 2, text.size() - 1 - (open + 2)));
    if (!note.empty() && note[0] >= 'a' && note[0] <= 'z') note[0] = static_cast<char>(note[0] - 'a' + 'A');
    return {std::move(label), std::move(note)};
}

// Strips straight and curly quotes from each end separately, so they need not pair up, and quotes
// inside the text stay. The last trim removes spaces that stood inside the quotes.
std::string unquote(std::string_view text) {
    std::string_view s = trim_ws(text);
    for (;;) {
        if (s.starts_with("\"")) s.remove_prefix(1);
        else if (s.starts_with("\xE2\x80\x9C") || s.starts_with("\xE2\x80\x9D")) s.remove_prefix(3);
        else break;
    }
    for (;;) {
        if (s.ends_with("\"")) s.remove_suffix(1);
        else if (s.ends_with("\xE2\x80\x9C") || s.ends_with("\xE2\x80\x9D")) s.remove_suffix(3);
        else break;
    }
    return trimmed(s);
}

// Splits at the last " is ", so a label may contain the word: "What is shown is ALL" gives "What
// is shown" and "ALL".
std::optional<std::pair<std::string, std::string>> split_is(std::string_view text) {
    auto at = text.rfind(" is ");
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + 4))};
}

// The order of the tests matters. "1 or 0" would also pass as a list of two keys, so the switch is
// tested first, and ranges come before the comma split because a rounding step can follow a comma.
SettingKind csp_control_kind(std::string_view control, std::string_view default_value) {
    const std::string T = trimmed(control);
    const std::string L = ascii_lower(T);
    if (L == "1 or 0" || L == "0 or 1") return BoolKind{};
    if (L.starts_with("from ")) return range_kind(T, L);
    if (L.starts_with("look for ")) {
        std::string_view rest = std::string_view(L).substr(9);
        // Pattern and folder are cut from the lowered text, so both come out in lower case.
        // Without an " in " the text goes on to the later forms.
        if (auto in = rest.find(" in "); in != std::string_view::npos) {
            ScriptKind script{trimmed(rest.substr(0, in)), trimmed(rest.substr(in + 4))};
            for (char& c : script.dir)
                if (c == '\\') c = '/';
            return script;
        }
    }
    if (auto choice = comma_choices(T)) return *choice;
    if (auto choice = or_choices(T)) return *choice;
    // With no control text the default is the only hint: 0 or 1 makes a switch, anything else
    // plain text.
    if (trim_ws(control).empty() && (default_value == "0" || default_value == "1")) return BoolKind{};
    return TextKind{};
}

// "only with MODE=2" gives MODE and 2, while "only with MODE" gives MODE without a value.
// Conditions joined by "and" or "or" give none, since the result holds a single key.
std::optional<CspVisibility> csp_visibility_rule(std::string_view text) {
    std::string_view s = trim_ws(text);
    std::string_view R;
    if (s.starts_with("only with ")) R = s.substr(10);
    else if (s.starts_with("visible with ")) R = s.substr(13);
    else return std::nullopt;
    if (contains(R, " and ") || contains(R, " or ")) return std::nullopt;
    R = trim_ws(R);
    if (auto at = R.find_first_of("=:"); at != std::string_view::npos)
        return CspVisibility{trimmed(R.substr(0, at)), trimmed(R.substr(at + 1))};
    if (is_key_text(R)) return CspVisibility{std::string(R), std::nullopt};
    return std::nullopt;
}

std::optional<OptionAnnotation> read_option_annotation(std::string_view key, std::string_view default_value,
                                                       std::string_view annotation) {
    const auto parts = annotation_parts(annotation);
    const std::string& label_part = parts[0];
    const std::string control = parts.size() > 1 ? parts[1] : std::string();
    std::string rest;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (i > 2) rest += "; ";
        rest += parts[i];
    }
    // The label is not checked, so it may use the word "hidden" without dropping the option.
    if (mentions_hidden(control) || mentions_hidden(rest)) return std::nullopt;

    OptionAnnotation out;
    if (label_part.empty()) {
        out.label = humanize_key(key);
    } else if (label_part.front() == '(' && label_part.back() == ')') {
        out.label = humanize_key(key);
        // split_label_note looks for a space before the parenthesis; the "x " supplies it, and the
        // label "x" that results is thrown away.
        out.help = split_label_note("x " + label_part).second;
    } else {
        std::tie(out.label, out.help) = split_label_note(label_part);
    }
    out.kind = csp_control_kind(control, default_value);
    out.visible_with = csp_visibility_rule(rest);
    // An annotation with only two parts can have its rule in the place of the control text.
    if (!out.visible_with) out.visible_with = csp_visibility_rule(control);
    return out;
}

} // namespace ac::core
