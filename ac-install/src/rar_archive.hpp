#pragma once
// A RAR archive read the way the UnRAR library is driven: open, read the next header, skip or
// extract the current entry, close, with UnRAR's status codes and a callback for volume changes.
// Our header reader gives the entries and what the decoder does not tell; libarchive decodes data.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ac/install/rar_headers.hpp"
#include "output.hpp"

namespace ac::install::detail {

// UnRAR's status codes, and ours beyond them for what this reader refuses.
enum RarStatus : int {
    kRarOk = 0,
    kRarEndArchive = 10,
    kRarBadData = 12,
    kRarBadArchive = 13,
    kRarEOpen = 15,
    kRarECreate = 16,
    kRarERead = 18,
    kRarEWrite = 19,
    kRarMissingPassword = 22,
    kRarSolid4 = 101,
    kRarLaterVolume = 102,
    kRarMismatch = 103,
    kRarOldCompression = 104,
    kRarCancelled = 105,
};

enum class RarStep { Open, Header, Process };
std::string rar_status_text(int status, RarStep step);

enum class RarVolumeEvent { Ask, Notify };
// Told of each next volume: Notify when it was found, Ask when it was not; -1 stops.
using RarCallback = std::function<int(RarVolumeEvent, const std::string& volume_name)>;

// The volume after `current` ("x.part2.rar" -> "x.part3.rar", "x.rar" -> "x.r00").
std::optional<std::filesystem::path> next_volume_name(const std::filesystem::path& current, bool new_numbering);

class RarArchive {
public:
    int open(const std::filesystem::path& first_volume);
    void set_callback(RarCallback cb) { callback_ = std::move(cb); }
    // 0 with the next entry, 10 at the end, or a failure.
    int read_header(RarFileHeader& out);
    // Skips the current entry, or writes it to `target` (never through a link). `copy_from`, when
    // given, supplies the content instead of the archive (a hard link or file copy entry).
    int process(bool extract, const std::filesystem::path& target, const std::filesystem::path* copy_from = nullptr);
    void close();
    // Stops an extraction between two pieces of data when set.
    void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
    // The unpacked sizes of every file the archive lists, added up.
    std::uint64_t declared_total() const;
    // The system's error of the last failed create or write.
    const std::error_code& last_error() const { return last_error_; }

private:
    struct Item {
        RarFileHeader header;
        std::vector<std::string> later_volumes; // the volumes it continues into
        std::string missing_volume;             // the next volume it needs, when not found
    };
    int advance_data(); // moves libarchive to the current entry
    int notify_volumes(const Item& item);

    int format_ = 0;
    std::vector<std::filesystem::path> volumes_;
    std::vector<Item> items_;
    int trailing_status_ = 0; // a header failure after the last item
    std::size_t next_ = 0;    // the item read_header gives next
    std::size_t consumed_ = 0; // items libarchive has been moved past or onto
    RarCallback callback_;
    std::optional<ArchiveVolumes> data_volumes_;
    std::optional<ArchiveHandle> data_;
    archive_entry* data_entry_ = nullptr;
    const std::atomic<bool>* cancel_ = nullptr;
    std::error_code last_error_;
};

} // namespace ac::install::detail
