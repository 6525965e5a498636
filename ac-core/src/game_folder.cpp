#include "game_folder.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "ac/core/game_file.hpp"
#include "ac/core/json.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::core::detail {

namespace fs = std::filesystem;

namespace {

bool ascii_iequal(const GameFolder::Name& a, const GameFolder::Name& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<decltype(x)>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<decltype(y)>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The relative name of the one question this thread is asking: a name below an open ancestor is
// mostly too long for a string's inline space, and a scan asks tens of thousands of them.
GameFolder::Name& scratch_name() {
    thread_local GameFolder::Name buf;
    return buf;
}

bool path_is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

GameFolder::GameFolder(const fs::path& path)
    : path_(path.native()), name_(path.filename().native()), own_(Folder::open(path)) {}

GameFolder::GameFolder(const GameFolder* parent, Name name, const Folder* base, Name rel)
    : name_(std::move(name)), parent_(parent), base_(base), rel_(std::move(rel)) {}

// A folder's path is made from its parent's only when a path is wanted (pictures, problems): a
// scan makes tens of thousands of folders and asks few of them for theirs.
std::size_t GameFolder::path_size() const {
    if (!parent_) return path_.size();
    return parent_->path_size() + 1 + name_.size();
}

void GameFolder::append_path(Name& out) const {
    if (!parent_) {
        out += path_;
        return;
    }
    parent_->append_path(out);
    out += fs::path::preferred_separator;
    out += name_;
}

GameFolder::Name GameFolder::full_path() const {
    Name out;
    out.reserve(path_size());
    append_path(out);
    return out;
}

GameFolder::Name GameFolder::joined(const Name& name) const {
    Name out;
    out.reserve(path_size() + 1 + name.size());
    append_path(out);
    out += fs::path::preferred_separator;
    out += name;
    return out;
}

const vyre::platform::Folder* GameFolder::through(const Name& name, Name& rel) const {
    if (own_.is_open()) {
        rel = name;
        return &own_;
    }
    if (!base_) return nullptr;
    rel.reserve(rel_.size() + 1 + name.size());
    rel = rel_;
    rel += fs::path::preferred_separator;
    rel += name;
    return base_;
}

const std::vector<GameFolder::Entry>* GameFolder::entries() const {
    if (!listed_) {
        listed_ = true;
        if (!own_.is_open() && base_) own_ = base_->open_sub(rel_);
        if (own_.is_open()) entries_ = own_.list();
    }
    return entries_ ? &*entries_ : nullptr;
}

GameFolder::Found GameFolder::from_listing(const Name& name) const {
    // The exact spelling when it is there, else the first entry that matches in another case.
    const Entry* other = nullptr;
    for (const Entry& e : *entries_) {
        if (e.name == name) return Found{name, true, e.kind};
        if (!other && ascii_iequal(e.name, name)) other = &e;
    }
    if (other) return Found{other->name, true, other->kind};
    return Found{name, false, Folder::Kind::unknown};
}

std::optional<GameFolder::Found> GameFolder::resolve(const Name& name) const {
    if (listed_ && entries_) return from_listing(name);
    Name& rel = scratch_name();
    const Folder* at = through(name, rel);
    if (!at) return std::nullopt;
    // The exact spelling first, as find_game_file asks for it (the entry itself, links not
    // followed); only a missing name needs the listing.
    auto kind = at->kind_of(rel, /*follow=*/false);
    if (kind) return Found{name, true, *kind};
    if (kind.error() != std::errc::no_such_file_or_directory) return std::nullopt;
    return resolve_missing(name);
}

std::optional<GameFolder::Found> GameFolder::resolve_missing(const Name& name) const {
    if (!entries()) return std::nullopt;
    return from_listing(name);
}

bool GameFolder::found_is_file(const Found& f) const {
    if (!f.exists || f.kind == Folder::Kind::folder) return false;
    if (f.kind == Folder::Kind::file || f.kind == Folder::Kind::other) return true; // a pipe or device is no folder
    Name& rel = scratch_name();
    const Folder* at = through(f.name, rel);
    if (!at) return false;
    const auto kind = at->kind_of(rel, /*follow=*/true);
    return kind && *kind != Folder::Kind::folder;
}

bool GameFolder::found_is_folder(const Found& f) const {
    if (!f.exists) return false;
    if (f.kind == Folder::Kind::folder) return true;
    if (f.kind == Folder::Kind::file || f.kind == Folder::Kind::other) return false;
    Name& rel = scratch_name();
    const Folder* at = through(f.name, rel);
    if (!at) return false;
    const auto kind = at->kind_of(rel, /*follow=*/true);
    return kind && *kind == Folder::Kind::folder;
}

fs::path GameFolder::find(const Name& name) const {
    const auto found = resolve(name);
    if (!found) return find_game_file(joined(name));
    return fs::path(joined(found->name));
}

std::optional<fs::path> GameFolder::file(const Name& name) const {
    const auto found = resolve(name);
    if (!found) {
        fs::path p = find_game_file(joined(name));
        if (!is_file(p)) return std::nullopt;
        return p;
    }
    if (!found_is_file(*found)) return std::nullopt;
    return fs::path(joined(found->name));
}

std::optional<std::string> GameFolder::file_text(const Name& name) const {
    const auto found = resolve(name);
    if (!found) {
        auto p = file(name);
        if (!p) return std::nullopt;
        return vyre::platform::name_utf8(std::move(*p).native());
    }
    if (!found_is_file(*found)) return std::nullopt;
    return vyre::platform::name_utf8(joined(found->name));
}

bool GameFolder::has_file(const Name& name) const {
    const auto found = resolve(name);
    if (!found) return is_file(find_game_file(joined(name)));
    return found_is_file(*found);
}

bool GameFolder::has_folder(const Name& name) const {
    const auto found = resolve(name);
    if (!found) return path_is_folder(find_game_file(joined(name)));
    return found_is_folder(*found);
}

GameFolder GameFolder::sub(const Name& name) const {
    const auto found = resolve(name);
    if (!found) return GameFolder(find_game_file(joined(name)));
    // Missing, or not a folder: its questions fail through the descriptor and go by path, as
    // find_game_file goes on below a component it could not find.
    Name rel;
    const Folder* at = through(found->name, rel);
    return GameFolder(this, found->name, at, std::move(rel));
}

GameFolder GameFolder::child(const Name& name) const {
    Name rel;
    const Folder* at = through(name, rel);
    if (!at) return GameFolder(fs::path(joined(name)));
    return GameFolder(this, name, at, std::move(rel));
}

std::vector<GameFolder::Name> GameFolder::subdir_names() const {
    std::vector<Name> out;
    const std::vector<Entry>* all = entries();
    if (!all) {
        for (const fs::path& p : list_subdirs(full_path())) out.push_back(p.filename().native());
        return out;
    }
    for (const Entry& e : *all) {
        Folder::Kind kind = e.kind;
        // The listing does not always know: ask for the entry itself (a link is passed over).
        if (kind == Folder::Kind::unknown) {
            const auto asked = own_.kind_of(e.name, /*follow=*/false);
            if (!asked) continue;
            kind = *asked;
        }
        if (kind == Folder::Kind::folder) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool GameFolder::empty() const {
    const std::vector<Entry>* all = entries();
    if (!all) return dir_is_empty(full_path());
    return all->empty();
}

bool GameFolder::listable() const { return entries() != nullptr; }

namespace {

// The bytes of the description being read on this thread, and its text when it had to be decoded:
// kept from one description to the next, so reading thousands of them allocates nothing new.
struct TextBuffers {
    std::string bytes;
    std::string decoded;
};
TextBuffers& text_buffers() {
    thread_local TextBuffers buffers;
    return buffers;
}

// The text of the bytes in the buffers (a view of them when they are UTF-8 already).
std::string_view decoded_text(TextBuffers& b) {
    const std::string_view bytes = b.bytes;
    if (!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
        is_valid_utf8(bytes))
        return bytes;
    b.decoded = decode_text(bytes);
    return b.decoded;
}

} // namespace

std::optional<std::string_view> GameFolder::read_text(const Name& name, ReadFrom& from, CoreError* error,
                                                      bool* waited) const {
    TextBuffers& buffers = text_buffers();
    // The text of an unusually large file is not kept for the next one.
    constexpr std::size_t kKeep = 1u << 20;
    if (buffers.bytes.capacity() > kKeep) std::string().swap(buffers.bytes);
    if (buffers.decoded.capacity() > kKeep) std::string().swap(buffers.decoded);
    // A description is read in one go; the path it came from is only made for a complaint.
    auto by_path = [&]() -> std::optional<std::string_view> {
        from.path = find_game_file(joined(name));
        from.by_path = true;
        auto bytes = vyre::platform::read_file(from.path, max_description_bytes);
        if (!bytes) {
            if (error) *error = CoreError::io(from.path, bytes.error());
            return std::nullopt;
        }
        buffers.bytes = std::move(*bytes);
        return decoded_text(buffers);
    };
    Name& rel = scratch_name();
    const Folder* at = through(name, rel);
    if (!at) return by_path();
    bool missing = false;
    auto read = at->read_file_into(rel, max_description_bytes, buffers.bytes, &missing, waited);
    from.spelled = name;
    if (!read && missing) {
        // Not there as spelled: find_game_file's pick, which may be spelled in another case.
        const auto found = resolve_missing(name);
        if (!found) return by_path();
        if (found->exists && found->name != name) {
            from.spelled = found->name;
            at = through(from.spelled, rel);
            read = at->read_file_into(rel, max_description_bytes, buffers.bytes);
        }
    }
    if (!read) {
        if (error) *error = CoreError::io(read_path(from), read.error());
        return std::nullopt;
    }
    return decoded_text(buffers);
}

void GameFolder::prefetch(const Name& name) const {
    Name& rel = scratch_name();
    if (const Folder* at = through(name, rel)) at->prefetch(rel);
}

fs::path GameFolder::read_path(const ReadFrom& from) const {
    return from.by_path ? from.path : fs::path(joined(from.spelled));
}

std::expected<json, CoreError> GameFolder::read_json(const Name& name) const {
    ReadFrom from;
    CoreError error;
    auto text = read_text(name, from, &error, nullptr);
    if (!text) return std::unexpected(std::move(error));
    auto value = parse_description(*text);
    if (!value) return std::unexpected(CoreError::json(read_path(from), std::move(value.error())));
    return std::move(*value);
}

GameFolder::Name GameFolder::spelled(const char* ascii) { return Name(ascii, ascii + std::char_traits<char>::length(ascii)); }

std::string name_text(const GameFolder::Name& name) { return to_valid_utf8(vyre::platform::name_utf8(name)); }

bool name_is_text(const GameFolder::Name& name) { return is_valid_utf8(vyre::platform::name_utf8(name)); }

bool GameFolder::read_description(const Name& name, const DescriptionSchema& schema, Description& out,
                                  CoreError* error, bool* waited) const {
    ReadFrom from;
    auto text = read_text(name, from, error, waited);
    if (!text) return false;
    auto parsed = parse_description_members(*text, schema, out);
    if (!parsed) {
        if (error) *error = CoreError::json(read_path(from), std::move(parsed.error()));
        return false;
    }
    return true;
}

} // namespace ac::core::detail
