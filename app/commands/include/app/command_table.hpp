#pragma once
// The application's commands and the wiring of its features: the one place above every feature.
#include <span>

#include <ac/telemetry/shm.hpp>

#include "app/command.hpp"
#include "app/setup.hpp"

namespace app {

// The 72 commands.
std::span<const Command> command_table();

// Every feature's start-up steps, in the order the start-up runs them.
std::span<const FeatureSetup> feature_setups();

// Connects the features to one another (the drive's services: presence, music, telemetry, car
// profiles, the keyboard-assist app); idempotent.
void install_features();

// The start-up of the window process and of vyre-devhost: the features connected, then the core's
// start-up with every feature's steps.
void setup_app_with_features(Context& ctx);

// The clock of the drive's FPS meter and telemetry sampler: the steady clock, unless a test host
// gives its own before the first drive.
void use_drive_meter_timing(ac::telemetry::Timing timing);

} // namespace app
