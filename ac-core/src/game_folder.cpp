#include "game_folder.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "ac/core/game_file.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::core::detail {

namespace fs = std::filesystem;
using vyre::platform::Folder;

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

GameFolder::GameFolder(fs::path path) : path_(std::move(path)), folder_(Folder::open(path_)) {}

GameFolder::GameFolder(fs::path path, Folder folder) : path_(std::move(path)), folder_(std::move(folder)) {}

const std::vector<GameFolder::Entry>* GameFolder::entries() const {
    if (!listed_) {
        listed_ = true;
        if (folder_.is_open()) entries_ = folder_.list();
    }
    return entries_ ? &*entries_ : nullptr;
}

const GameFolder::Entry* GameFolder::lookup(const Name& name) const {
    const std::vector<Entry>* all = entries();
    if (!all) return nullptr;
    for (const Entry& e : *all)
        if (e.name == name) return &e;
    for (const Entry& e : *all)
        if (ascii_iequal(e.name, name)) return &e;
    return nullptr;
}

bool GameFolder::entry_is_file(const Entry& e) const {
    switch (e.kind) {
    case Folder::Kind::file: return true;
    case Folder::Kind::folder: return false;
    case Folder::Kind::other: return true; // a pipe or device is there and is no folder
    default: {
        const auto kind = folder_.kind_of(e.name, /*follow=*/true);
        return kind && *kind != Folder::Kind::folder;
    }
    }
}

bool GameFolder::entry_is_folder(const Entry& e) const {
    switch (e.kind) {
    case Folder::Kind::file:
    case Folder::Kind::other: return false;
    case Folder::Kind::folder: return true;
    default: {
        const auto kind = folder_.kind_of(e.name, /*follow=*/true);
        return kind && *kind == Folder::Kind::folder;
    }
    }
}

fs::path GameFolder::find(const Name& name) const {
    if (!entries()) return find_game_file(path_ / name);
    const Entry* e = lookup(name);
    return path_ / (e ? e->name : name);
}

std::optional<fs::path> GameFolder::file(const Name& name) const {
    if (!entries()) {
        fs::path p = find_game_file(path_ / name);
        if (!is_file(p)) return std::nullopt;
        return p;
    }
    const Entry* e = lookup(name);
    if (!e || !entry_is_file(*e)) return std::nullopt;
    return path_ / e->name;
}

bool GameFolder::has_file(const Name& name) const {
    if (!entries()) return is_file(find_game_file(path_ / name));
    const Entry* e = lookup(name);
    return e && entry_is_file(*e);
}

bool GameFolder::has_folder(const Name& name) const {
    if (!entries()) return path_is_folder(find_game_file(path_ / name));
    const Entry* e = lookup(name);
    return e && entry_is_folder(*e);
}

GameFolder GameFolder::sub(const Name& name) const {
    if (!entries()) return GameFolder(find_game_file(path_ / name));
    const Entry* e = lookup(name);
    // Nothing by that name: the path as spelled, which answers by path (as find_game_file does
    // below a component it could not find).
    if (!e) return GameFolder(path_ / name, Folder());
    return GameFolder(path_ / e->name, folder_.open_sub(e->name));
}

GameFolder GameFolder::child(const Name& name) const {
    if (!entries_) return GameFolder(path_ / name);
    return GameFolder(path_ / name, folder_.open_sub(name));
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
            const auto asked = folder_.kind_of(e.name, /*follow=*/false);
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
    if (!entries()) return read_json_lenient(find_game_file(path_ / name));
    const Entry* e = lookup(name);
    const Name& spelled = e ? e->name : name;
    // Not in the listing: the answer of opening it, without asking again.
    auto bytes = e ? folder_.read_file(spelled, max_description_bytes)
                   : std::expected<std::string, std::string>(std::unexpected(
                         vyre::platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory))));
    if (!bytes) return std::unexpected(CoreError::io(path_ / spelled, bytes.error()));
    auto value = parse_description(decode_text(*bytes));
    if (!value) return std::unexpected(CoreError::json(path_ / spelled, std::move(value.error())));
    return std::move(*value);
}

} // namespace ac::core::detail
