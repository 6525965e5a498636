/*
 * Checks, mostly through tables, how a shared link becomes a direct download address and how a
 * download gets its file name. Google Drive and Dropbox links are rewritten, while others must
 * come back unchanged. A name is taken from the Content-Disposition value if it holds one,
 * otherwise from the link, and is then cleaned and shortened. Archive types are told from leading
 * bytes or from a name's ending.
 */
#include "ac/online/content_links.hpp"

#include <gtest/gtest.h>

namespace {

using ac::online::direct_download_url;
using ac::online::download_file_name;

TEST(DirectDownloadUrl, Table) {
    const std::string drive = "https://drive.usercontent.google.com/download?id=";
    struct Case {
        const char* link;
        std::string expected;
    };
    // A Drive id ends at the next "/" or "&", and in "id=AAid=BB" at the second "id=", giving AA.
    // For Dropbox each "dl=0" turns into "dl=1", even inside another parameter's value. Without
    // one, "dl=1" is appended after "?" or, if a query exists, after "&", and a link that already
    // has it stays as it is.
    const Case cases[] = {
        {"https://drive.google.com/file/d/1AbC-x_9/view?usp=sharing", drive + "1AbC-x_9&export=download&confirm=t"},
        {"https://drive.google.com/file/d/ID", drive + "ID&export=download&confirm=t"},
        // Nothing after "/d/": unchanged, the id= form is not tried.
        {"https://drive.google.com/file/d/", "https://drive.google.com/file/d/"},
        {"https://drive.google.com/d/?id=X", "https://drive.google.com/d/?id=X"},
        {"https://drive.google.com/open?id=ID&x=y", drive + "ID&export=download&confirm=t"},
        {"https://drive.google.com/uc?id=AAid=BB", drive + "AA&export=download&confirm=t"},
        {"https://drive.google.com/open?id=", "https://drive.google.com/open?id="},
        {"https://drive.google.com/", "https://drive.google.com/"},
        {"https://www.dropbox.com/s/abc/car.zip?dl=0", "https://www.dropbox.com/s/abc/car.zip?dl=1"},
        {"https://www.dropbox.com/s/abc/car.zip?dl=0&x=dl=0", "https://www.dropbox.com/s/abc/car.zip?dl=1&x=dl=1"},
        {"https://www.dropbox.com/s/abc/car.zip", "https://www.dropbox.com/s/abc/car.zip?dl=1"},
        {"https://www.dropbox.com/s/abc/car.zip?rlkey=k", "https://www.dropbox.com/s/abc/car.zip?rlkey=k&dl=1"},
        {"https://www.dropbox.com/s/abc/car.zip?dl=1", "https://www.dropbox.com/s/abc/car.zip?dl=1"},
        // Case-sensitive host tests.
        {"https://WWW.DROPBOX.COM/s/a.zip", "https://WWW.DROPBOX.COM/s/a.zip"},
        {"http://example.org/files/car.zip?x=1", "http://example.org/files/car.zip?x=1"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(direct_download_url(c.link), c.expected) << c.link;
}

TEST(DownloadFileName, Table) {
    struct Case {
        // nullopt stands for an answer without the header, so the name has to come from the link.
        std::optional<std::string> disposition;
        std::string link;
        std::string expected;
    };
    // "%20" becomes a space in a link but stays in a header name, and "%2F" stays so that no
    // separator appears. A "?" ends a link's path, so "a:b?.zip" gives "ab", whereas in a header
    // it is merely dropped, giving "ab.zip". Names left empty, blank or made of dots alone become
    // "download.zip". The limit is 100 bytes: with ".zip" the stem gets 96, and 95 letters plus a
    // two-byte character would need 97, so that character goes whole.
    const Case cases[] = {
        {"attachment; filename=\"my car.zip\"", "http://h/x", "my car.zip"},
        {"attachment; filename*=UTF-8''a%20b.zip", "http://h/x", "a%20b.zip"},
        {"attachment;filename=plain.7z;size=3", "http://h/x", "plain.7z"},
        {"attachment; filename*=UTF-8''first.zip; filename=second.zip", "http://h/x", "first.zip"},
        // "filename" must be followed by "=" straight away; other parts give nothing.
        {"attachment; filename =x.zip", "http://h/from-link.rar", "from-link.rar"},
        {"inline", "http://h/dir/car.zip?dl=1#top", "car.zip"},
        {"attachment; FILENAME=up.zip", "http://h/low.zip", "low.zip"},
        {std::nullopt, "http://h/dir/", "download.zip"},
        {std::nullopt, "http://h/a:b?.zip", "ab"},
        {"attachment; filename=\"a:b?.zip\"", "http://h/x", "ab.zip"},
        {std::nullopt, "http://h/my%20car%20pack.zip", "my car pack.zip"},
        {std::nullopt, "http://h/a%2Fb.zip", "a%2Fb.zip"},
        {"attachment; filename=\"..\"", "http://h/x", "download.zip"},
        {"attachment; filename=.", "http://h/x", "download.zip"},
        {std::nullopt, "http://h/..", "download.zip"},
        {"attachment; filename=\"   \"", "http://h/x", "download.zip"},
        {"attachment; filename=\"\"", "http://h/x", "download.zip"},
        {"attachment; filename=\"..\\\\..\\\\evil.zip\"", "http://h/x", "....evil.zip"},
        {"attachment; filename=\"<a|b>*.zip\"", "http://h/x", "ab.zip"},
        {std::nullopt, "", "download.zip"},
        {"attachment; filename=\" lead.zip\"", "http://h/x", " lead.zip"},
        // Long names lose the end of their stem and keep their ending, never half a character.
        {"attachment; filename=" + std::string(1000, 'a') + ".zip", "http://h/x", std::string(96, 'a') + ".zip"},
        {"attachment; filename=" + std::string(95, 'a') + "\xC3\xA9\xC3\xA9.zip", "http://h/x",
         std::string(95, 'a') + ".zip"},
        {std::nullopt, "http://h/" + std::string(300, 'b'), std::string(100, 'b')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(download_file_name(c.disposition, c.link), c.expected)
            << (c.disposition ? *c.disposition : "(none)") << " " << c.link;
}

TEST(DownloadFileName, ArchiveSignatures) {
    using ac::online::archive_ending;
    // The explicit lengths matter for signatures with zero bytes: made from the bare literal, the
    // 7z view would stop after 6 bytes.
    EXPECT_EQ(archive_ending(std::string_view("PK\x03\x04rest", 8)), ".zip");
    EXPECT_EQ(archive_ending(std::string_view("7z\xBC\xAF\x27\x1C\0\x04", 8)), ".7z");
    EXPECT_EQ(archive_ending(std::string_view("Rar!\x1A\x07\x01\x00", 8)), ".rar");
    EXPECT_EQ(archive_ending("<html>"), "");
    // Two bytes are too few for the zip signature, so no ending is guessed.
    EXPECT_EQ(archive_ending("PK"), "");
    EXPECT_TRUE(ac::online::has_archive_ending("Car.ZIP"));
    EXPECT_TRUE(ac::online::has_archive_ending("a.7z"));
    // The dot is part of the ending, so a bare "zip" does not count, while letter case is ignored.
    EXPECT_FALSE(ac::online::has_archive_ending("zip"));
    EXPECT_FALSE(ac::online::has_archive_ending("download"));
}

} // namespace
