#pragma once
#include <gtest/gtest.h>

#include <ac/music/client.hpp>
#include <ac/music/testing/fake_service.hpp>
#include <vyre/testing/temp_home.hpp>

namespace music_test {

inline const std::string kClientId = "0123456789abcdefABCDEF0123456789";

// A fake service and a client whose data folder is private to the test.
class MusicTest : public ::testing::Test {
protected:
    ac::music::testing::FakeMusicService fake;
    std::shared_ptr<ac::music::MusicClient> client;

    void SetUp() override {
        fake.start();
        client = ac::music::load_music_client(vyre::testing::make_temp_dir("data"));
    }
    std::filesystem::path file() const { return ac::music::music_credentials_file(*client); }

    // Stores a client id and a sealed refresh token, as a finished login leaves them.
    void connect(const std::string& refresh = "rt-0") {
        auto sealed = ac::music::protect_refresh_token(refresh);
        ASSERT_TRUE(sealed) << sealed.error();
        std::lock_guard l(client->mu);
        client->stored.client_id = kClientId;
        client->stored.token = *sealed;
        client->stored.user = ac::music::SpotifyUser{"u1", "Player", std::nullopt};
    }
    // Also an access token the fake accepts.
    void connect_with_token(const std::string& token = "at-valid") {
        connect();
        fake.accept_token(token);
        std::lock_guard l(client->mu);
        client->access_token = ac::music::AccessToken{token, ac::music::Clock::now() + std::chrono::hours(1)};
    }
    std::string text(const ac::music::MusicError& e) { return ac::music::fmt_music_error(e); }
};

} // namespace music_test
