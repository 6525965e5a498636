/*
 * Seals text for a user, opens it again and checks what happens when the key file is missing,
 * damaged or out of reach. Sealing creates the key file when there is no usable one, while opening
 * only reads it, so the tests seal first and then spoil or swap the key. The fixture gives each
 * test its own key path and takes the session bus out of the environment. One test puts a bus
 * address back to check the fallback to the file.
 */
#include "vyre/platform/protect.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace vyre::platform;
namespace fs = std::filesystem;

namespace {

// Without a session bus in the environment only the key file is used.
class Protect : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string, because the pointer from getenv need not outlive the unsetenv that
        // follows.
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = a;
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The app folder is not made here, so the first seal has to create it along with the key.
        key_ = {"music", vyre::testing::make_temp_dir("keys") / "app" / "music.key"};
    }
    void TearDown() override {
        if (saved_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
    }
    // Uses lstat so that a link reports its own mode and not that of its target. The mask drops
    // the file type and keeps the permission bits.
    unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::size_t aside_count() {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(key_.file.parent_path()))
            if (e.path().filename().string().starts_with("music.key.damaged-")) ++n;
        return n;
    }
    std::optional<std::string> saved_bus_;
    UserKey key_;
};

} // namespace

TEST_F(Protect, SealsWithAFreshNonceAndOpensAgain) {
    auto a = protect_for_user("refresh-token-é", key_);
    ASSERT_TRUE(a) << a.error();
    auto b = protect_for_user("refresh-token-é", key_);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b) << "each seal has its own nonce";
    // The last letter takes two bytes in UTF-8, so the text is 16 bytes and the sealed form 24 +
    // 16 + 16 = 56.
    EXPECT_EQ(a->size(), 24u + 16u + std::string("refresh-token-é").size());
    EXPECT_EQ(a->find("refresh"), std::string::npos);
    EXPECT_EQ(unprotect_for_user(*a, key_), "refresh-token-é");
    EXPECT_EQ(unprotect_for_user(*b, key_), "refresh-token-é");
    EXPECT_EQ(mode_of(key_.file), 0600u);
    EXPECT_EQ(fs::file_size(key_.file), 32u);

    std::string damaged = *a;
    // One flipped bit must make opening fail as a whole, not return altered text.
    damaged.back() ^= 1;
    EXPECT_FALSE(unprotect_for_user(damaged, key_));
    // 30 bytes is less than the 40 that sealing adds even to an empty text.
    EXPECT_FALSE(unprotect_for_user(a->substr(0, 30), key_));
    EXPECT_FALSE(unprotect_for_user("", key_));

    // Another key (another user's file) does not open it.
    UserKey other{"music", vyre::testing::make_temp_dir("other") / "music.key"};
    // Sealing creates the second key file. Without it the next check would pass merely because no
    // key exists.
    ASSERT_TRUE(protect_for_user("x", other));
    EXPECT_FALSE(unprotect_for_user(*a, other));
}

TEST_F(Protect, ABadKeyFileIsNotUsedAndTheNextSealSetsItAside) {
    auto sealed = protect_for_user("token", key_);
    ASSERT_TRUE(sealed);
    // Kept so that every case can start from the very key that sealed the token.
    auto good_key = vyre::testing::read_text(key_.file);

    // In several cases the right key bytes are still there to be read: behind a wider mode, before
    // an extra byte or through a link. The refusal therefore has to come from checking the file,
    // not from a failed decryption.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"readable by others", [&] { ::chmod(key_.file.c_str(), 0644); }},
        {"31 bytes",
         [&] {
             ASSERT_TRUE(write_file_atomic(key_.file, good_key.substr(0, 31), 0600));
         }},
        {"33 bytes", [&] { ASSERT_TRUE(write_file_atomic(key_.file, good_key + "x", 0600)); }},
        {"a link to a good key",
         [&] {
             fs::path real = key_.file.parent_path() / "real.key";
             ASSERT_TRUE(write_file_atomic(real, good_key, 0600));
             fs::remove(key_.file);
             fs::create_symlink(real, key_.file);
         }},
        {"a folder",
         [&] {
             fs::remove(key_.file);
             fs::create_directory(key_.file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case set aside, so the counts below start at zero. The folder
        // case can leave a directory there, hence remove_all.
        for (const auto& e : fs::directory_iterator(key_.file.parent_path()))
            if (e.path().filename().string().starts_with("music.key.damaged-")) fs::remove_all(e.path());
        fs::remove_all(key_.file);
        ASSERT_TRUE(write_file_atomic(key_.file, good_key, 0600));
        // Shows that the restored key works, so the failure after spoil() is due to the spoiling
        // alone.
        ASSERT_EQ(unprotect_for_user(*sealed, key_), "token");
        c.spoil();
        EXPECT_FALSE(unprotect_for_user(*sealed, key_)) << "a bad key file is not used";
        EXPECT_EQ(aside_count(), 0u) << "opening never moves the key file";
        auto fresh = protect_for_user("new", key_);
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_EQ(aside_count(), 1u);
        // After the link case this also shows that a real file took the link's place, since a
        // link's own mode on Linux is 0777.
        EXPECT_EQ(mode_of(key_.file), 0600u);
        EXPECT_EQ(unprotect_for_user(*fresh, key_), "new");
        EXPECT_FALSE(unprotect_for_user(*sealed, key_)) << "the new key is another key";
    }
}

TEST_F(Protect, NoKeyMeansNothingOpensAndNoFileIsMade) {
    // Sealed under a different key file, so the text itself is valid and only the missing key can
    // stop it from opening.
    auto elsewhere = protect_for_user("t", {"music", vyre::testing::make_temp_dir("a") / "music.key"});
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(unprotect_for_user(*elsewhere, key_));
    EXPECT_FALSE(fs::exists(key_.file));
}

TEST_F(Protect, AKeyFileThatCannotBeMadeGivesTheReason) {
    // Only the temporary folder above is made; a plain file then takes the name the key's folder
    // needs, so creating that folder must fail.
    fs::create_directories(key_.file.parent_path().parent_path());
    vyre::testing::write_text(key_.file.parent_path(), "a file where the folder belongs");
    auto r = protect_for_user("t", key_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

TEST_F(Protect, ABusThatDoesNotAnswerFallsBackToTheKeyFileWithinTheWait) {
    // A socket that takes the connection and never speaks: the bus handshake would wait forever.
    fs::path sock = vyre::testing::make_temp_dir("bus") / "bus.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes connections into the backlog without any accept(), so the client
    // connects and then waits for a reply.
    ASSERT_EQ(::listen(fd, 4), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);
    auto t0 = std::chrono::steady_clock::now();
    auto sealed = protect_for_user("token", key_);
    auto took = std::chrono::steady_clock::now() - t0;
    ::close(fd);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(fs::exists(key_.file));
    EXPECT_LT(took, std::chrono::minutes(1)); // the wait is 2 s; only a handshake waited for to the end reaches this

    // A bus address that leads nowhere is passed over at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // Opening has to reach the key file that the seal above fell back to.
    EXPECT_EQ(unprotect_for_user(*sealed, key_), "token");
}
