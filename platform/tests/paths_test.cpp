/*
 * Checks the order in which the per-user folders are chosen. The tests start from the variables of
 * a temporary home, then unset or blank some and ask again, so an answer has to follow the
 * environment as it is at the call.
 */
#include "vyre/platform/paths.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace vyre::platform;

TEST(KnownFolders, AppDataVariablesTakePrecedence) {
    const auto& h = vyre::testing::current_home();
    EXPECT_EQ(roaming_app_data_dir(), h.appdata());
    EXPECT_EQ(local_app_data_dir(), h.localappdata());
    EXPECT_EQ(documents_dir(), h.home() / "Documents");
}

TEST(KnownFolders, OnlyHomeSet) {
    const auto& h = vyre::testing::current_home();
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"})
        unsetenv(v);
    EXPECT_EQ(roaming_app_data_dir(), h.home() / ".config");
    EXPECT_EQ(local_app_data_dir(), h.home() / ".local/share");
    EXPECT_EQ(documents_dir(), h.home() / "Documents");
    // The same call answered Documents a moment ago; now the file decides, with its comment line
    // skipped and $HOME expanded.
    vyre::testing::write_text(h.home() / ".config/user-dirs.dirs",
                              "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(documents_dir(), h.home() / "Dokumente");
    // HOME goes last because the fallbacks above are built on it.
    unsetenv("HOME");
    EXPECT_FALSE(roaming_app_data_dir());
    EXPECT_FALSE(local_app_data_dir());
}

TEST(KnownFolders, EmptyVariableCountsAsUnset) {
    const auto& h = vyre::testing::current_home();
    setenv("APPDATA", "", 1);
    EXPECT_EQ(roaming_app_data_dir(), h.home() / ".config");
}
