#pragma once
// The game's race.ini and assists.ini for a drive: the old race.ini is read and changed (marks of
// other launchers neutralised, the drive's sections set), assists.ini is replaced whole.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ac/core/error.hpp"
#include "ac/core/ini.hpp"
#include "app/launch/drift_session.hpp"

namespace app::launch {

std::expected<void, ac::core::CoreError> write_race_config(const std::filesystem::path& docs, const DriftSession& session,
                                                           const std::optional<RemoteJoin>& join);

void reset_race_ini_flags(ac::core::IniDocument& doc);
void fill_race_ini(ac::core::IniDocument& doc, const DriftSession& session);
void fill_race_ini_for_join(ac::core::IniDocument& doc, const RemoteJoin& join);
ac::core::IniDocument write_assists_section(const Assists& assists);

// Switches the online join off again (REMOTE ACTIVE=0) and blanks the server password; failures
// are dropped.
void clear_remote_active(const std::filesystem::path& docs);

// The sun angle of a time of day (seconds after midnight): 16 degrees per hour from 13:00, as text
// with two decimals.
std::string sun_angle_text(std::uint32_t time_of_day_secs);

} // namespace app::launch
