/*
 * Checks the small text rules behind extraction: which entry names are accepted and where they
 * land, how a source's type is read from its suffix, how errors are worded and how progress gets
 * its display name. One table runs each entry name through both zip_safe_name and
 * entry_destination, because the two rules differ on purpose-built cases. Apart from that the
 * tests share no state, and the paths in them are compared, never opened.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "ac/install/extract.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/os_errors.hpp"

namespace fs = std::filesystem;
using namespace ac::install;

namespace {

// A null pointer means refused, which differs from an empty result: zip_safe_name accepts "a/.."
// as "", while entry_destination refuses it. The name is a std::string because one case holds a
// NUL in the middle.
struct NameCase {
    std::string name;
    const char* zip_safe;   // the zip reader's safe name, or null for none
    const char* mapped;     // entry_destination of the raw name below "/dest", relative, or null
};

// zip_safe_name resolves "a/../b.txt" to "b.txt" but refuses device names, trailing dots or
// spaces, control characters and a leading slash. entry_destination refuses "..", drive colons and
// NUL, drops a leading slash and lets the others through.
TEST(EntryNames, SafeNameRuleAndEntryDestinationTogether) {
    const std::string u255(255, 'a'), u256(256, 'a');
    // 128 two-unit characters (U+1F600) make 256 UTF-16 units out of 128 code points.
    std::string emoji128;
    // The length limit of zip_safe_name is 255 UTF-16 units per name, not bytes or characters: 128
    // characters would fit, 256 units do not.
    for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";
    // Near misses mark the edges of the device names: COM0 and CONSOLE are ordinary, while COM
    // with a superscript one and "CON .txt" are reserved. The pointers taken from u255, u256 and
    // emoji128 stay valid because those strings outlive the table.
    const std::vector<NameCase> cases = {
        {"plain.txt", "plain.txt", "plain.txt"},
        {"..\\evil.txt", nullptr, nullptr},
        {"../evil.txt", nullptr, nullptr},
        {"/abs.txt", nullptr, "abs.txt"},
        {"C:/x.txt", nullptr, nullptr},
        {"C:x.txt", nullptr, nullptr},
        {"a/CON", nullptr, "a/CON"},
        {"a/con.txt", nullptr, "a/con.txt"},
        {"a/../b.txt", "b.txt", nullptr},
        {"a/..", "", nullptr},
        {"dir/./sub//file.txt", "dir/sub/file.txt", "dir/sub/file.txt"},
        {"dir\\sub\\file.txt", "dir/sub/file.txt", "dir/sub/file.txt"},
        {"./", "", nullptr},
        {"/", nullptr, nullptr},
        {"a:b.txt", nullptr, nullptr},
        {std::string("a\0b.txt", 7), nullptr, nullptr},
        {"NUL.txt", nullptr, "NUL.txt"},
        {"nul", nullptr, "nul"},
        {"COM\xC2\xB9", nullptr, "COM\xC2\xB9"},
        {"COM1.log", nullptr, "COM1.log"},
        {"COM0", "COM0", "COM0"},
        {"LPT9", nullptr, "LPT9"},
        {"CONIN$", nullptr, "CONIN$"},
        {"clock$.x", nullptr, "clock$.x"},
        {"CON .txt", nullptr, "CON .txt"},
        {"CONSOLE", "CONSOLE", "CONSOLE"},
        {"trailing.", nullptr, "trailing."},
        {"trailing ", nullptr, "trailing "},
        {"what?.txt", nullptr, "what?.txt"},
        {"tab\there", nullptr, "tab\there"},
        {"del\x7F", nullptr, "del\x7F"},
        {u255, u255.c_str(), u255.c_str()},
        {u256, nullptr, u256.c_str()},
        {emoji128, nullptr, emoji128.c_str()},
        {"d/\xC3\xBC.txt", "d/\xC3\xBC.txt", "d/\xC3\xBC.txt"},
    };
    const fs::path dest = "/dest";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto safe = zip_safe_name(c.name);
        if (c.zip_safe) {
            ASSERT_TRUE(safe.has_value());
            EXPECT_EQ(*safe, c.zip_safe);
        } else {
            // The value is read only when the check fails, and then there is one.
            EXPECT_FALSE(safe.has_value()) << *safe;
        }
        auto mapped = entry_destination(dest, c.name);
        if (c.mapped) {
            ASSERT_TRUE(mapped.has_value());
            EXPECT_EQ(*mapped, dest / vyre::platform::utf8_path(c.mapped));
        } else {
            EXPECT_FALSE(mapped.has_value()) << *mapped;
        }
    }
}

TEST(EntryNames, DestinationHoldingDotDotMapsNothing) {
    // Refused although the path would resolve to /stage/1: ".." in the destination is not worked
    // out. A "." is kept as it stands.
    EXPECT_FALSE(entry_destination("/stage/job/../1", "a.txt"));
    EXPECT_FALSE(entry_destination("stage/..", "dir/a.txt"));
    EXPECT_EQ(entry_destination("/stage/./1", "a.txt"), fs::path("/stage/./1/a.txt"));
    EXPECT_EQ(entry_destination("/stage/1/", "a.txt"), fs::path("/stage/1/a.txt"));
}

TEST(SourceExtension, LowerCasedLastSuffix) {
    // A leading dot starts a name, not a suffix, and a dot in a parent folder does not count.
    // "car.tar.gz" gives "gz", so it is not taken for a tar.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"car.ZIP", "zip"}, {"car.7Z", "7z"}, {"/x/car.Rar", "rar"}, {"car.tar.gz", "gz"},
        {"car.", ""},       {".zip", ""},     {"..", ""},            {"car", ""},
        {"dir.zip/car", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(source_extension(in), want) << in;
}

TEST(InstallErrorText, EachKind) {
    EXPECT_EQ(fmt_install_error(InstallError::password("/m/a.zip")),
              "/m/a.zip: password-protected archives are not supported");
    EXPECT_EQ(fmt_install_error(InstallError::unsupported("/m/a.tar.gz")),
              "/m/a.tar.gz: unsupported file type (use .zip, .7z, .rar or a folder)");
    EXPECT_EQ(fmt_install_error(InstallError::message("/m/a.rar", "Not a RAR archive")), "/m/a.rar: Not a RAR archive");
    // An errno value has the text of the system's own error it stands for.
    EXPECT_EQ(fmt_install_error(InstallError::io_errno("/m/x", EACCES)),
              "/m/x: " + vyre::testing::os_errors::text(vyre::testing::os_errors::access_denied));
    EXPECT_TRUE(mentions_password("wrong password given"));
    // The match is case-sensitive, so a text with just a capital "Password" does not count.
    EXPECT_FALSE(mentions_password("Password"));
}

TEST(ReportProgress, PutsTheDisplayNameIn) {
    std::vector<ModProgress> seen;
    auto fn = report_progress("car.zip", [&](const ModProgress& p) { seen.push_back(p); });
    // The name sent in is replaced; phase and counts pass through unchanged.
    fn({"extract", "whatever", 3, 9});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (ModProgress{"extract", "car.zip", 3, 9}));
}

} // namespace
