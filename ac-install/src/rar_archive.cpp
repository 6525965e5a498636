/*
 * Drives a RAR archive in two layers: headers are scanned up front, data is decoded on demand.
 * RarArchive::open scans every volume it can find and joins split entries into one item list;
 * read_header walks that list and process handles the item last given. Only an extraction that
 * needs packed data starts libarchive, which advance_data moves to the same item and compares with
 * the scanned header. So next_ counts items handed out, consumed_ counts libarchive's headers, and
 * the two must refer to the same entries in the same order.
 */
#include "rar_archive.hpp"
#include "fs_helpers.hpp"

#include <archive_entry.h>
#include <zlib.h>

#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install::detail {

// Some codes mean different things by step: 12 is a damaged archive header while opening, a
// damaged file header while listing and a CRC error while processing.
std::string rar_status_text(int status, RarStep step) {
    switch (status) {
    case 10: return "Archive end";
    case 11: return "Not enough memory";
    case 12:
        return step == RarStep::Open ? "Archive header damaged"
               : step == RarStep::Header ? "File header damaged"
                                         : "File CRC error";
    case 13: return "Not a RAR archive";
    case 14: return step == RarStep::Open ? "Unknown encryption" : "Unknown archive format";
    case 15: return step == RarStep::Process ? "Could not open next volume" : "Could not open archive";
    case 16: return "Could not create file";
    case 17: return "Could not close file";
    case 18: return "Read error";
    case 19: return "Write error";
    case 20: return "Archive comment was truncated to fit to buffer";
    case 21: return "Unknown error";
    case 22: return "Password for encrypted archive not specified";
    case 23: return "Cannot open file source for reference record";
    case 24: return "Wrong password was specified";
    case kRarSolid4: return "solid RAR 4 archives are not supported";
    case kRarLaterVolume: return "this is a later volume of a multi-volume archive: add its first volume instead";
    case kRarMismatch: return "the archive's entries could not be matched with its data";
    case kRarOldCompression: return "RAR 1.x and 2.x compression is not supported";
    case kRarCancelled: return "Cancelled.";
    default: return "RAR status " + std::to_string(status);
    }
}

std::optional<fs::path> next_volume_name(const fs::path& current, bool new_numbering) {
    const std::string file = text_of(current.filename());
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string stem = file.substr(0, dot), ext = file.substr(dot + 1);
    // When the stem holds no digits, control falls through to the old scheme below.
    if (new_numbering) {
        // The last run of digits before the extension counts up, keeping its width.
        std::size_t end = stem.size();
        while (end > 0 && !std::isdigit(static_cast<unsigned char>(stem[end - 1]))) --end;
        std::size_t begin = end;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(stem[begin - 1]))) --begin;
        if (begin != end) {
            std::string digits = stem.substr(begin, end - begin);
            int i = int(digits.size()) - 1;
            // Adds one with carry from the right: "part09" becomes "part10". If every digit was 9,
            // i ends at -1 and a leading 1 is added, so "part99" becomes "part100".
            for (; i >= 0; --i) {
                if (digits[std::size_t(i)] == '9') digits[std::size_t(i)] = '0';
                else {
                    ++digits[std::size_t(i)];
                    break;
                }
            }
            if (i < 0) digits.insert(digits.begin(), '1');
            return current.parent_path() / (stem.substr(0, begin) + digits + stem.substr(end) + "." + ext);
        }
    }
    // The old scheme: name.rar, name.r00, name.r01, ... name.r99, name.s00, ...
    if (ext.size() != 3) return std::nullopt;
    std::string lower = ext;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only the comparison uses the lower-case copy; the new name keeps the case of the first
    // letter, so "x.RAR" leads to "x.R00".
    if (lower == "rar") {
        ext = (ext[0] == 'R' ? "R" : "r") + std::string("00");
    } else if (std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))) {
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        char letter = ext[0];
        // After 99 the letter moves on: "r99" gives n = 100, which becomes "s00".
        if (n == 100) {
            n = 0;
            ++letter;
        }
        ext = std::string(1, letter) + char('0' + n / 10) + char('0' + n % 10);
    } else {
        return std::nullopt;
    }
    return current.parent_path() / (stem + "." + ext);
}

namespace {
// Reads the headers of one volume. The flag tells a file that could not be opened or measured from
// one whose headers are bad; the latter is reported in the volume's status.
RarVolume scan(const fs::path& path, bool* opened) {
    auto file = vyre::platform::File::open_read(path);
    auto size = file ? file->size() : std::unexpected(file.error());
    *opened = file && size;
    if (!*opened) return {};
    return read_rar_volume(FileSource(*file, *size));
}

bool exists_file(const fs::path& p) {
    auto info = vyre::platform::path_info(p, true);
    return info && info->kind == vyre::platform::PathKind::file;
}
} // namespace

// Builds the item list from the first volume and those that follow. Damage before the first entry
// is returned at once; damage found later keeps the entries read so far and is held back for
// read_header to give after the last one.
int RarArchive::open(const fs::path& first) {
    bool opened = false;
    RarVolume v = scan(first, &opened);
    if (!opened) return 15;
    // This test comes first, as the fields tested next may not have been filled in when the
    // headers failed.
    if (v.status && v.failed_at_open) return v.status;
    if (v.format == 4 && v.solid) return kRarSolid4;
    if (!v.first_volume) return kRarLaterVolume;
    format_ = v.format;
    const bool new_numbering = v.format == 5 || v.new_numbering;
    fs::path current = first;
    volumes_.push_back(first);
    for (int guard = 0;; ++guard) {
        for (auto& f : v.files) {
            // A file split over volumes has a header in each of them. The later header is folded
            // into the item already listed, so a file over three volumes is one item with two
            // later volumes.
            if ((f.flags & kRarContinuedFromPrevious) && !items_.empty() &&
                (items_.back().header.flags & kRarContinuedInNext)) {
                // The open end is taken from the newest part: the flag stays set while further
                // parts follow and is cleared by the last one, which is what the test for
                // continuing reads below.
                items_.back().header.flags &= ~kRarContinuedInNext;
                items_.back().header.flags |= f.flags & kRarContinuedInNext;
                // The last part's header carries the CRC of the whole file.
                items_.back().header.has_crc = f.has_crc;
                items_.back().header.crc = f.crc;
                items_.back().later_volumes.push_back(text_of(current));
                continue;
            }
            items_.push_back({std::move(f), {}, {}});
        }
        if (v.status) {
            trailing_status_ = v.status;
            break;
        }
        const bool continues = !items_.empty() && (items_.back().header.flags & kRarContinuedInNext);
        // Another volume is looked for when the end record announces one or the last entry is
        // still open. The guard bounds the walk along the names.
        if (!v.volume || (!v.more_volumes && !continues) || guard > 10000) break;
        auto next = next_volume_name(current, new_numbering);
        if (!next) break;
        if (!exists_file(*next)) {
            // The missing name is kept only for an entry that needs it; process reports it when
            // that entry's turn comes, so the earlier ones can still be extracted.
            if (continues) items_.back().missing_volume = text_of(*next);
            break;
        }
        current = *next;
        v = scan(current, &opened);
        if (!opened) {
            if (continues) items_.back().missing_volume = text_of(current);
            break;
        }
        // A volume that yields no entries is not added to volumes_, because that list is what
        // libarchive later reads.
        if (v.status && v.failed_at_open && v.files.empty()) {
            trailing_status_ = v.status;
            break;
        }
        volumes_.push_back(current);
    }
    return kRarOk;
}

int RarArchive::read_header(RarFileHeader& out) {
    // The end is reported only after all items; a failure kept from open takes the place of the
    // plain end code.
    if (next_ >= items_.size()) return trailing_status_ ? trailing_status_ : kRarEndArchive;
    out = items_[next_].header;
    // From here on the current entry is items_[next_ - 1], which is the one process and
    // advance_data use.
    ++next_;
    return kRarOk;
}

// Announces the volumes the entry runs into, in order, and stops when the callback answers -1. For
// a missing volume the callback is told, but its answer changes nothing: the item list was fixed
// in open, so the result is 15 either way.
int RarArchive::notify_volumes(const Item& item) {
    for (const auto& v : item.later_volumes)
        if (callback_ && callback_(RarVolumeEvent::Notify, v) == -1) return 15;
    if (!item.missing_volume.empty()) {
        if (callback_) (void)callback_(RarVolumeEvent::Ask, item.missing_volume);
        return 15;
    }
    return kRarOk;
}

namespace {
// Cut-off data is told from other damage by libarchive's message text and becomes a read error;
// everything else counts as bad data.
int status_for(const std::string& text) {
    if (text.find("Truncated") != std::string::npos || text.find("truncated") != std::string::npos) return kRarERead;
    return kRarBadData;
}
} // namespace

// Brings libarchive to the current entry, starting it on first use, and checks that both readers
// mean the same one.
int RarArchive::advance_data() {
    if (!data_) {
        data_.emplace();
        archive* a = data_->a;
        // Only the decoder for the scanned format is enabled, so libarchive cannot take the data
        // for another kind of archive.
        if (format_ == 5) archive_read_support_format_rar5(a);
        else archive_read_support_format_rar(a);
        data_volumes_.emplace(volumes_);
        if (data_volumes_->open(a) != ARCHIVE_OK) return kRarBadArchive;
    }
    // Skipped and copied entries do not move libarchive, so several headers may be due: after
    // three skips from the start, extracting the fourth entry reads four. Reaching the end early
    // means the scan listed more than libarchive sees.
    while (consumed_ < next_) {
        int r = archive_read_next_header(data_->a, &data_entry_);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return r == ARCHIVE_EOF ? kRarMismatch : status_for(data_->error());
        ++consumed_;
    }
    const RarFileHeader& h = items_[next_ - 1].header;
    const bool dir = archive_entry_filetype(data_entry_) == AE_IFDIR;
    if (dir != ((h.flags & kRarDirectory) != 0)) return kRarMismatch;
    // Sizes are compared only for plain files with a size set, as links and redirected entries
    // need not carry the size of their content.
    if (archive_entry_filetype(data_entry_) == AE_IFREG && h.redirect == RarRedirect::None &&
        archive_entry_size_is_set(data_entry_) && archive_entry_hardlink(data_entry_) == nullptr &&
        std::uint64_t(archive_entry_size(data_entry_)) != h.unpacked_size)
        return kRarMismatch;
    return kRarOk;
}

// Must follow a successful read_header. Volume changes are reported even for a skipped entry, so
// skipping one with a missing volume also gives 15.
int RarArchive::process(bool extract, const fs::path& target, const fs::path* copy_from) {
    if (next_ == 0 || next_ > items_.size()) return kRarEndArchive;
    const Item& item = items_[next_ - 1];
    if (int st = notify_volumes(item)) return st;
    if (!extract) return kRarOk; // libarchive passes over the data when it moves on
    const RarFileHeader& h = item.header;
    // Stored data (method 0x30) needs no decompression and passes whatever its version; a copy
    // does not use the archive's data at all.
    if (format_ == 4 && h.version < 29 && h.method != 0x30 && !copy_from) return kRarOldCompression;
    // Done before the target is created, so an entry that cannot be matched leaves no empty file.
    if (!copy_from)
        if (int st = advance_data()) return st;

    auto out = vyre::platform::File::create(target);
    if (!out) {
        last_error_ = out.error();
        return kRarECreate;
    }
    if (copy_from) {
        auto in = vyre::platform::File::open_read(*copy_from);
        if (!in) return 23;
        std::vector<char> buf(128 * 1024);
        std::uint64_t at = 0;
        for (;;) {
            auto n = in->read_at(at, buf.data(), buf.size());
            if (!n) return kRarERead;
            if (*n == 0) break;
            if (auto ec = out->write_at(at, buf.data(), *n)) {
                last_error_ = ec;
                return kRarEWrite;
            }
            at += *n;
        }
        return out->close() ? 17 : kRarOk;
    }
    const auto type = archive_entry_filetype(data_entry_);
    std::string link_text;
    if (h.redirect == RarRedirect::UnixSymlink || h.redirect == RarRedirect::WindowsSymlink ||
        h.redirect == RarRedirect::Junction) {
        link_text = h.redirect_target;
    } else if (type == AE_IFLNK) {
        link_text = entry_symlink(data_entry_);
    }
    // A link with an empty target still ends here, with an empty file; it must not reach the data
    // loop below.
    if (!link_text.empty() || type == AE_IFLNK) {
        // A link is never made: the file holds the link's target text.
        if (auto ec = out->write_at(0, link_text.data(), link_text.size())) {
            last_error_ = ec;
            return kRarEWrite;
        }
        return out->close() ? 17 : kRarOk;
    }
    // The reader does not check every entry's CRC (stored RAR 4 files), so it is checked here, and
    // so is the length: data that runs past the declared size, or ends short of it, is damaged.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t expected_at = 0;
    bool in_order = true;
    for (;;) {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) return kRarCancelled;
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(data_->a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return status_for(data_->error());
        // The sum is tested for wrapping before the size test is trusted: an offset near the top
        // of the range plus the block size could come out small. Both tests stand before the
        // write, so nothing is written past the declared size.
        const std::uint64_t end = std::uint64_t(offset) + size;
        if (end < std::uint64_t(offset) || end > h.unpacked_size) return kRarBadData;
        if (auto ec = out->write_at(std::uint64_t(offset), block, size)) {
            last_error_ = ec;
            return kRarEWrite;
        }
        // The running checksum is right only if each block starts where the last one ended. Blocks
        // at 0 and 100 with 100 bytes each are in order; a gap or a step back sends the check to
        // the written file.
        if (std::uint64_t(offset) != expected_at) in_order = false;
        if (size) crc = ::crc32_z(crc, static_cast<const Bytef*>(block), size); // a null block would reset it
        expected_at = end;
    }
    if (expected_at != h.unpacked_size) return kRarBadData;
    if (h.has_crc && !in_order) {
        // Pieces that came out of order: the checksum is taken from what was written.
        crc = ::crc32(0L, Z_NULL, 0);
        std::vector<char> buf(128 * 1024);
        auto back = vyre::platform::File::open_read(target);
        if (!back) return kRarERead;
        for (std::uint64_t at = 0; at < h.unpacked_size;) {
            auto n = back->read_at(at, buf.data(), buf.size());
            // Zero bytes before the declared size would keep the loop going for ever, so it counts
            // as a read error.
            if (!n || *n == 0) return kRarERead;
            crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), *n);
            at += *n;
        }
    }
    // uLong may be 64 bits wide, so the value is narrowed to the 32 bits the header holds.
    if (h.has_crc && std::uint32_t(crc) != h.crc) return kRarBadData;
    // Set after the last write, which would change the time again. A failure here does not fail
    // the extraction.
    if (archive_entry_mtime_is_set(data_entry_))
        (void)out->set_times(std::nullopt, vyre::platform::FileTime{static_cast<std::int64_t>(archive_entry_mtime(data_entry_)),
                                                                    static_cast<std::uint32_t>(archive_entry_mtime_nsec(data_entry_))});
    return out->close() ? 17 : kRarOk;
}

// Stops at UINT64_MAX instead of wrapping, and further sizes leave it there. The sizes are the
// headers' claims, which are compared with real data only during extraction.
std::uint64_t RarArchive::declared_total() const {
    std::uint64_t total = 0;
    for (const auto& item : items_)
        if (!(item.header.flags & kRarDirectory)) total = total + item.header.unpacked_size < total ? UINT64_MAX : total + item.header.unpacked_size;
    return total;
}

void RarArchive::close() {
    // The handle must go before the volumes, because freeing it calls on_close with a pointer to
    // one of them. The members are declared in the order that gives the destructor the same
    // sequence.
    data_.reset();
    data_volumes_.reset();
    data_entry_ = nullptr;
    items_.clear();
    volumes_.clear();
}

} // namespace ac::install::detail
