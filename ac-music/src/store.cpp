/*
 * Keeps a music client's id, token and user in one JSON file, and turns a refresh token into
 * sealed hex text and back. The setters change client.stored under mu, release it, then call
 * save_music_credentials, which copies the state under mu and writes it out under save_mu. The
 * lock order is save_mu, then mu, so code that holds mu must not save.
 */
#include <sodium.h>

#include <ac/core/json.hpp>
#include <ac/core/text.hpp>
#include <vyre/platform/fs.hpp>
#include <vyre/platform/paths.hpp>

#include "ac/music/client.hpp"

namespace ac::music {

namespace {

bool is_text_or_null(const Json& v) { return v.is_string() || v.is_null(); }

// Missing and null both come back as nullopt. Any other type makes get throw, so callers check the
// value before they ask.
std::optional<std::string> text_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// Forgets the login: the refresh token, the user and the access token; the client id stays.
void forget_login_locked(MusicClient& c) {
    // The caller holds c.mu, so no reader sees the token gone but the user still there.
    c.stored.token.reset();
    c.stored.user.reset();
    c.access_token.reset();
    ++c.generation;
}

} // namespace

std::filesystem::path music_credentials_file(const MusicClient& client) { return client.data_dir / "spotify.json"; }

// One wrongly typed field refuses the whole text, while an absent or null field just stays unset:
// {} gives an empty Stored, {"client_id":7} gives nullopt.
std::optional<Stored> parse_stored(std::string_view text) {
    auto parsed = ac::core::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& v = *parsed;
    Stored s;
    for (const char* key : {"client_id", "token"})
        if (auto it = v.find(key); it != v.end() && !is_text_or_null(*it)) return std::nullopt;
    s.client_id = text_of(v, "client_id");
    s.token = text_of(v, "token");
    if (auto it = v.find("user"); it != v.end() && !it->is_null()) {
        const Json& u = *it;
        if (!u.is_object()) return std::nullopt;
        auto id = u.find("id");
        auto name = u.find("name");
        if (id == u.end() || !id->is_string() || name == u.end() || !name->is_string()) return std::nullopt;
        auto image = u.find("image");
        if (image != u.end() && !is_text_or_null(*image)) return std::nullopt;
        s.user = SpotifyUser{id->get<std::string>(), name->get<std::string>(), text_of(u, "image")};
    }
    return s;
}

// ordered_json keeps the order of insertion, so the keys keep their places in the file. Unset
// values are written as null, which parse_stored reads back as unset.
std::string serialize_stored(const Stored& s) {
    using OJ = nlohmann::ordered_json;
    OJ j = OJ::object();
    j["client_id"] = s.client_id ? OJ(*s.client_id) : OJ(nullptr);
    j["token"] = s.token ? OJ(*s.token) : OJ(nullptr);
    if (s.user) {
        OJ u = OJ::object();
        u["id"] = s.user->id;
        u["name"] = s.user->name;
        u["image"] = s.user->image ? OJ(*s.user->image) : OJ(nullptr);
        j["user"] = std::move(u);
    } else {
        j["user"] = nullptr;
    }
    return ac::core::dump_json(j, ac::core::JsonStyle::Pretty);
}

std::shared_ptr<MusicClient> load_music_client(const std::filesystem::path& data_dir) {
    auto c = std::make_shared<MusicClient>(data_dir);
    const auto file = music_credentials_file(*c);
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
    // the read.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return c;
    auto text = vyre::platform::read_file(file);
    std::optional<Stored> stored;
    if (text) stored = parse_stored(*text);
    if (stored) c->stored = std::move(*stored);
    else c->file_unloaded = true; // keep what is there until the next save sets it aside
    return c;
}

void save_music_credentials(MusicClient& c) {
    // Held across copy and write, so a second save copies its state after the first has written;
    // otherwise an older copy could land last.
    std::lock_guard save(c.save_mu);
    Stored copy;
    bool set_aside = false;
    {
        std::lock_guard lock(c.mu);
        copy = c.stored;
        set_aside = std::exchange(c.file_unloaded, false);
    }
    const auto file = music_credentials_file(c);
    // Has to come before the write, which would replace the file that could not be loaded.
    if (set_aside) (void)vyre::platform::set_aside_damaged(file);
    (void)vyre::platform::write_file_atomic(file, serialize_stored(copy), 0600);
}

// Sealing and opening both build their key here, so they agree on name and path.
vyre::platform::UserKey music_user_key() {
    auto base = vyre::platform::local_app_data_dir().value_or(std::filesystem::path("."));
    return {"music", base / "com.vyre.ridiradaduvode" / "music.key"};
}

std::expected<std::string, std::string> protect_refresh_token(std::string_view plain) {
    auto sealed = vyre::platform::protect_for_user(plain, music_user_key());
    if (!sealed) return std::unexpected(sealed.error());
    // sodium_bin2hex also writes a closing NUL: 3 bytes need 7 characters, and pop_back leaves the
    // 6 digits.
    std::string hex(sealed->size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size());
    hex.pop_back();
    return hex;
}

// Empty or odd-length text, a character that is no hex digit, a failed unsealing and a result that
// is not UTF-8 all give nullopt, so the caller cannot tell them apart.
std::optional<std::string> unprotect_refresh_token(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto nib = [](char ch) -> int {
            if (ch >= '0' && ch <= '9') return ch - '0';
            if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
            if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
            return -1;
        };
        int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    auto plain = vyre::platform::unprotect_for_user(bytes, music_user_key());
    if (!plain || !ac::core::is_valid_utf8(*plain)) return std::nullopt;
    return plain;
}

std::expected<void, MusicError> music_set_client_id(MusicClient& c, std::string_view entered) {
    std::string id(ac::core::trim_ws(entered));
    bool ok = id.size() == 32;
    for (char ch : id)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) ok = false;
    if (!ok) return std::unexpected(MusicError::of(MusicError::Kind::InvalidClientId));
    {
        std::lock_guard lock(c.mu);
        // The same id again keeps the login and writes nothing. A new id drops the login, since a
        // refresh token belongs to the client id it was issued to.
        if (c.stored.client_id == id) return {};
        c.stored.client_id = id;
        forget_login_locked(c);
    }
    save_music_credentials(c);
    return {};
}

std::optional<std::string> music_client_id(const MusicClient& c) {
    std::lock_guard lock(c.mu);
    return c.stored.client_id;
}

// Tells whether a token is stored; no request is made, so one the service has since revoked still
// counts.
bool music_is_connected(const MusicClient& c) {
    std::lock_guard lock(c.mu);
    return c.stored.token.has_value();
}

std::optional<SpotifyUser> music_user(const MusicClient& c) {
    std::lock_guard lock(c.mu);
    return c.stored.user;
}

void music_logout(MusicClient& c) {
    {
        std::lock_guard lock(c.mu);
        forget_login_locked(c);
    }
    save_music_credentials(c);
}

} // namespace ac::music
