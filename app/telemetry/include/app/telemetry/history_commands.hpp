#pragma once
// The history commands of the Progress screen: the list of drives, one drive's recording, and the
// removal of a drive with its recording.
#include <nlohmann/json.hpp>

#include <ac/telemetry/recorder.hpp>

#include "app/command.hpp"

namespace app::telemetry {

Answer handle_history_list(Call& call);
Answer handle_history_delete(Call& call);
Answer handle_history_telemetry(Call& call);

// A recording as the answer's JSON object (the members and forms of its file).
nlohmann::ordered_json recording_json(const ac::telemetry::Recording& r);

} // namespace app::telemetry
