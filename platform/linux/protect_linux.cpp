/*
 * Seals small data for the current user with libsodium's secretbox, under a random key kept in the
 * Secret Service or, failing that, in a key file. protect_for_user creates a key where none
 * exists; unprotect_for_user only looks keys up and tries both places, because the one used when
 * sealing is not recorded in the data. The service is pinged under a time limit before each use.
 * Losing the key makes everything sealed with it unreadable, so the code takes care over when a
 * key is created or replaced.
 */
#include "vyre/platform/protect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"

namespace vyre::platform {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
static_assert(crypto_secretbox_KEYBYTES == 32);

constexpr auto kSecretServiceWait = std::chrono::seconds(2);

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already started, so only negative values are failures.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::string to_hex(const unsigned char* p, std::size_t n) {
    // sodium_bin2hex also writes a terminating null: 32 key bytes need 65 characters, and pop_back
    // leaves 64.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), p, n);
    out.pop_back();
    return out;
}

std::optional<Key> key_from_hex(const char* hex) {
    if (!hex) return std::nullopt;
    Key k{};
    std::size_t len = 0;
    // Valid but short text decodes without an error, "abcd" to 2 bytes, so the length is checked
    // as well. Stray characters make the decoding itself fail.
    if (sodium_hex2bin(k.data(), k.size(), hex, std::strlen(hex), nullptr, &len, nullptr) != 0 || len != k.size())
        return std::nullopt;
    return k;
}

// ---- The Secret Service -------------------------------------------------------------------------

const SecretSchema* key_schema() {
    // The "key" attribute carries the UserKey's name, which keeps differently named keys apart in
    // the same schema.
    static const SecretSchema schema = {
        "com.vyre.ridiradaduvode.UserKey",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Cancels `c` when `limit` passes before done() is called.
class Deadline {
public:
    Deadline(GCancellable* c, std::chrono::milliseconds limit)
        : thread_([this, c, limit] {
              std::unique_lock lock(mu_);
              // The predicate makes the wait ignore spurious wake-ups and return at once if done()
              // ran before the thread got here.
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(c);
          }) {}
    ~Deadline() { done(); }
    // Can be called more than once. After it returns the thread has ended and no longer touches
    // the cancellable.
    void done() {
        {
            // The lock must be released before the join, because the waiting thread needs the
            // mutex to leave wait_for.
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    // Declared last so that the mutex, condition variable and flag exist before the thread starts
    // using them.
    std::thread thread_;
};

// True when a session bus is named in the environment and a Secret Service on it answers in time.
// The bus is never started for this (no autolaunch without DBUS_SESSION_BUS_ADDRESS).
bool secret_service_answers() {
    auto addr = env_var("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || addr->empty()) return false;
    GCancellable* cancel = g_cancellable_new();
    bool ok = false;
    {
        // The inner block ends the Deadline, and with it the thread, before the cancellable is
        // released below.
        Deadline deadline(cancel, kSecretServiceWait);
        auto started = std::chrono::steady_clock::now();
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &err);
        if (bus) {
            // The shared connection must never end the program when the bus goes away.
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            // Connection and ping share one limit: if connecting took 1.4 s, the ping gets 600 ms.
            // With nothing left the call is skipped, as GDBus reads a timeout of -1 as its own
            // default.
            auto left = kSecretServiceWait - (std::chrono::steady_clock::now() - started);
            int left_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
            if (left_ms > 0) {
                GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                          "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, left_ms, cancel, &err);
                if (r) {
                    ok = true;
                    g_variant_unref(r);
                }
            }
            g_object_unref(bus);
        }
        // One release is enough: the ping runs only after a successful connection, so at most one
        // of the two calls has set the error.
        if (err) g_error_free(err);
    }
    g_object_unref(cancel);
    return ok;
}

// Returns the stored key, or with create makes and stores one. An empty result sends the caller to
// the key file.
std::optional<Key> secret_service_key(const std::string& name, bool create) {
    GError* err = nullptr;
    gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &err, "key", name.c_str(), nullptr);
    // A failed lookup is not the same as no entry. Stopping here avoids storing a new key over one
    // that exists but couldn't be read just now.
    if (err) {
        g_error_free(err);
        return std::nullopt;
    }
    if (found) {
        auto k = key_from_hex(found);
        secret_password_free(found);
        // An entry that doesn't decode to a key is replaced when sealing, and reported as no key
        // when opening.
        if (k || !create) return k;
    }
    if (!create) return std::nullopt;
    Key k{};
    randombytes_buf(k.data(), k.size());
    std::string hex = to_hex(k.data(), k.size());
    std::string label = "Vyre Ridirad Aduvode " + name + " key";
    gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(),
                                                 nullptr, &err, "key", name.c_str(), nullptr);
    // The text form is as secret as the key, so it is wiped before its memory is released.
    sodium_memzero(hex.data(), hex.size());
    if (err) g_error_free(err);
    if (!stored) return std::nullopt;
    return k;
}

// ---- The key file ------------------------------------------------------------------------------

enum class FileKey { Ok, Missing, Bad };

// Reads the key file: it must be a regular file of this user, mode 0600 and exactly 32 bytes; a
// link is refused.
FileKey read_key_file(const std::filesystem::path& file, Key& out) {
    // O_NONBLOCK keeps the open from hanging if a FIFO stands under this name. With O_NOFOLLOW a
    // link makes the open fail, which counts as Bad rather than Missing.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? FileKey::Missing : FileKey::Bad;
    struct stat st {};
    FileKey result = FileKey::Bad;
    // The checks use the open descriptor, so they apply to the very file that is read even if the
    // name is changed meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid() &&
        st.st_size == static_cast<off_t>(out.size())) {
        std::size_t got = 0;
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == out.size()) result = FileKey::Ok;
    }
    ::close(fd);
    return result;
}

std::expected<Key, std::string> make_key_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec));
    // O_EXCL makes creation fail if the name exists, so of several makers just one writes a key
    // and the others don't overwrite it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    Key k{};
    randombytes_buf(k.data(), k.size());
    // The umask can take bits away from the mode given to open, 0200 turning 0600 into 0400, and
    // read_key_file accepts exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t put = 0;
    while (ok && put < k.size()) {
        ssize_t n = ::write(fd, k.data() + put, k.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else put += static_cast<std::size_t>(n);
    }
    // Saved now because close and unlink may change errno before the message is built.
    int err = errno;
    // The key should reach the disk before data sealed with it is relied on.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    ::close(fd);
    // A partly written file would be read as Bad next time, so it is removed.
    if (!ok) {
        ::unlink(file.c_str());
        return std::unexpected(os_error_text(err));
    }
    return k;
}

std::expected<Key, std::string> file_key_for_sealing(const std::filesystem::path& file) {
    Key k{};
    switch (read_key_file(file, k)) {
    case FileKey::Ok: return k;
    case FileKey::Missing: break;
    case FileKey::Bad:
        // A Bad file has to leave its name first, or the exclusive creation below would fail. It
        // is moved aside rather than overwritten.
        if (auto aside = set_aside_damaged(file); !aside)
            return std::unexpected("the key file " + file.string() + " could not be set aside: " + aside.error());
        break;
    }
    auto made = make_key_file(file);
    if (made) return made;
    // Another thread may have made it in between.
    if (read_key_file(file, k) == FileKey::Ok) return k;
    return std::unexpected("the key file " + file.string() + " could not be made: " + made.error());
}

} // namespace

std::expected<std::string, std::string> protect_for_user(std::string_view plain, const UserKey& key) {
    if (!sodium_ready()) return std::unexpected(std::string("the cryptography library could not start"));
    std::optional<Key> k;
    if (secret_service_answers()) k = secret_service_key(key.name, true);
    // Reached when the service didn't answer and also when it answered but gave no key.
    if (!k) {
        auto from_file = file_key_for_sealing(key.file);
        if (!from_file) return std::unexpected(from_file.error());
        k = *from_file;
    }
    // The result is nonce, authentication tag, then ciphertext: 24 + 16 bytes ahead of the data,
    // so 10 bytes of plain text give 50.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Each sealing needs a fresh nonce, since repeating one under the same key breaks secretbox.
    // It is not secret and travels in front of the box.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, k->data());
    sodium_memzero(k->data(), k->size());
    return out;
}

std::optional<std::string> unprotect_for_user(std::string_view sealed, const UserKey& key) {
    if (!sodium_ready()) return std::nullopt;
    // Without this check the subtractions below would wrap around for short input. Exactly 40
    // bytes is valid and opens to an empty string.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t box_len = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
    // A wrong key or altered data fails the authentication check, so the other key can be tried on
    // the same box. The key is wiped after its attempt and can't be used twice.
    auto try_key = [&](Key& k) {
        bool ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, box_len, nonce,
                                             k.data()) == 0;
        sodium_memzero(k.data(), k.size());
        return ok;
    };
    // The Secret Service's key first; data sealed while no Secret Service answered opens with the
    // key file's.
    if (secret_service_answers())
        if (auto k = secret_service_key(key.name, false); k && try_key(*k)) return plain;
    Key k{};
    // A missing or bad key file is left as it is here; only sealing creates or sets one aside.
    if (read_key_file(key.file, k) == FileKey::Ok && try_key(k)) return plain;
    return std::nullopt;
}

} // namespace vyre::platform
