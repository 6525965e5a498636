#pragma once
// The simdjson references of the telemetry benchmark: the history file and a recording read with
// simdjson's On-Demand parser into the project's records. Built in a file of its own for the
// processor it runs on, so that simdjson uses its fastest kernel here.
#include <filesystem>
#include <optional>
#include <vector>

#include <ac/telemetry/history.hpp>
#include <ac/telemetry/recorder.hpp>

// Every line of the file as an Entry, newest first (stable), as read_history gives them.
std::vector<ac::telemetry::Entry> simdjson_history(const std::filesystem::path& file);
// The recording in the file.
std::optional<ac::telemetry::Recording> simdjson_recording(const std::filesystem::path& file);
// The name of the kernel the references run ("haswell", "icelake", "fallback", ...).
const char* simdjson_kernel();
