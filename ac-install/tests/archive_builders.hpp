#pragma once
// Archives made byte by byte in the tests: zip (stored, deflate, zstd, or any method id with raw
// bytes) and stored RAR 4, plus helpers to run bsdtar and 7zz and to look at a result.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ac/install/error.hpp"

namespace testarc {

struct ZipItem {
    std::string name;     // raw bytes as stored
    std::string data;     // uncompressed
    std::uint16_t method = 0; // 0 stored, 8 deflate, 93 zstd; others store `raw` as is
    std::string raw{};    // the stored bytes for other methods
    std::uint16_t flags = 0x0800;
    bool bad_crc = false;
    std::uint32_t unix_mode = 0; // e.g. 0120777 for a symlink entry
};

struct ZipOptions {
    bool zip64 = false;
    std::string prefix; // bytes in front (a self-extractor stub)
};

std::string make_zip(const std::vector<ZipItem>& items, const ZipOptions& opt = {});

struct RarItem {
    std::string name;          // raw name bytes
    std::string data;
    std::uint16_t flags = 0;   // file header flags (0x04 encrypted, 0xE0 directory, 0x200 unicode)
    std::uint8_t version = 29; // version needed to unpack
    std::uint8_t method = 0x30;
    std::uint8_t host_os = 2;  // Windows
    std::uint32_t attributes = 0x20;
    bool bad_crc = false;
    std::int64_t declared_size = -1; // the unpacked size the header gives (-1: the data's length)
};

// A RAR 4 archive with stored entries; `main_flags` of the archive header (0x08 solid).
std::string make_rar4(const std::vector<RarItem>& items, std::uint16_t main_flags = 0);

struct Rar5Item {
    std::string name;
    std::string data;
    bool directory = false;
    bool encrypted = false;  // an encryption record (the data is then nonsense)
    int redirect = 0;        // 1 Unix symlink, 4 hard link, 5 file copy
    std::string redirect_target{};
};

// A RAR 5 archive with stored entries.
std::string make_rar5(const std::vector<Rar5Item>& items);

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// Sets a file's last-write time, in Unix seconds.
void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds);
// Its last-write time in Unix seconds, and what it is (the same after a rename, new for a copy).
std::int64_t mtime_of(const std::filesystem::path& p);
std::uint64_t file_id(const std::filesystem::path& p);

// The shared archive fixtures (libarchive's test archives), or an empty path when not found.
std::filesystem::path fixture(const std::string& name);

// Runs a command line through the shell; its exit code.
int run(const std::string& command);
bool have_tool(const char* name);
std::string sh_quote(const std::string& s);

// Every path below `root`, relative, sorted, folders with a trailing '/'; fails the test when a
// link, device or FIFO is found.
std::vector<std::string> tree(const std::filesystem::path& root);
// Whether a test can look into the Trash: Linux's is a folder of the test's own
// ($XDG_DATA_HOME/Trash); Windows' Recycle Bin is the shell's, shared with every other program, so
// there a test sees only that the item left its place.
#ifdef _WIN32
inline constexpr bool kOwnTrash = false;
#else
inline constexpr bool kOwnTrash = true;
#endif
inline constexpr const char* kNoOwnTrash =
    "the Recycle Bin is the shell's, shared with every program: a test can neither look into it nor make it refuse";

// A path as UTF-8 text with '/' between its parts, as archives name them.
std::string slash_text(const std::filesystem::path& p);

// Collects progress reports.
struct Reports {
    std::vector<ac::install::ModProgress> seen;
    ac::install::ProgressFn fn() {
        return [this](const ac::install::ModProgress& p) { seen.push_back(p); };
    }
    // "done/total" pairs.
    std::vector<std::string> pairs() const;
};

} // namespace testarc
