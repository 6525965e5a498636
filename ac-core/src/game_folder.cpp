#include "game_folder.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "ac/core/game_file.hpp"
#include "ac/core/json.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/text.hpp"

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

bool path_is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

GameFolder::GameFolder(const fs::path& path)
    : path_(path.native()), name_(path.filename().native()), own_(Folder::open(path)) {}

GameFolder::GameFolder(Name path, Name name, const Folder* base, Name rel)
    : path_(std::move(path)), name_(std::move(name)), base_(base), rel_(std::move(rel)) {}

GameFolder::Name GameFolder::joined(const Name& name) const {
    Name out;
    out.reserve(path_.size() + 1 + name.size());
    out += path_;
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

std::optional<GameFolder::Found> GameFolder::resolve(const Name& name) const {
    Name rel;
    const Folder* at = through(name, rel);
    if (!at) return std::nullopt;
    // The exact spelling first, as find_game_file asks for it (the entry itself, links not
    // followed); only a missing name needs the listing.
    auto kind = at->kind_of(rel, /*follow=*/false);
    if (kind) return Found{name, true, *kind};
    if (kind.error() != std::errc::no_such_file_or_directory) return std::nullopt;
    const std::vector<Entry>* all = entries();
    if (!all) return std::nullopt;
    for (const Entry& e : *all)
        if (ascii_iequal(e.name, name)) return Found{e.name, true, e.kind};
    return Found{name, false, Folder::Kind::unknown};
}

bool GameFolder::found_is_file(const Found& f) const {
    if (!f.exists || f.kind == Folder::Kind::folder) return false;
    if (f.kind == Folder::Kind::file || f.kind == Folder::Kind::other) return true; // a pipe or device is no folder
    Name rel;
    const Folder* at = through(f.name, rel);
    if (!at) return false;
    const auto kind = at->kind_of(rel, /*follow=*/true);
    return kind && *kind != Folder::Kind::folder;
}

bool GameFolder::found_is_folder(const Found& f) const {
    if (!f.exists) return false;
    if (f.kind == Folder::Kind::folder) return true;
    if (f.kind == Folder::Kind::file || f.kind == Folder::Kind::other) return false;
    Name rel;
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
    return GameFolder(joined(found->name), found->name, at, std::move(rel));
}

GameFolder GameFolder::child(const Name& name) const {
    Name rel;
    const Folder* at = through(name, rel);
    if (!at) return GameFolder(fs::path(joined(name)));
    return GameFolder(joined(name), name, at, std::move(rel));
}

std::vector<GameFolder::Name> GameFolder::subdir_names() const {
    std::vector<Name> out;
    const std::vector<Entry>* all = entries();
    if (!all) {
        for (const fs::path& p : list_subdirs(path_)) out.push_back(p.filename().native());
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
    if (!all) return dir_is_empty(path_);
    return all->empty();
}

std::expected<json, CoreError> GameFolder::read_json(const Name& name) const {
    Name rel;
    const Folder* at = through(name, rel);
    if (!at) return read_json_lenient(find_game_file(joined(name)));
    bool missing = false;
    auto bytes = at->read_file(rel, max_description_bytes, &missing);
    Name spelled = name;
    if (!bytes && missing) {
        // Not there as spelled: find_game_file's pick, which may be spelled in another case.
        const auto found = resolve(name);
        if (!found) return read_json_lenient(find_game_file(joined(name)));
        if (found->exists && found->name != name) {
            spelled = found->name;
            at = through(spelled, rel);
            bytes = at->read_file(rel, max_description_bytes);
        }
    }
    if (!bytes) return std::unexpected(CoreError::io(fs::path(joined(spelled)), bytes.error()));
    auto value = parse_description(decode_text(*bytes));
    if (!value) return std::unexpected(CoreError::json(fs::path(joined(spelled)), std::move(value.error())));
    return std::move(*value);
}

GameFolder::Name GameFolder::spelled(const char* ascii) { return Name(ascii, ascii + std::char_traits<char>::length(ascii)); }

std::string name_text(const GameFolder::Name& name) { return to_valid_utf8(vyre::platform::name_utf8(name)); }

bool name_is_text(const GameFolder::Name& name) { return is_valid_utf8(vyre::platform::name_utf8(name)); }

} // namespace ac::core::detail
