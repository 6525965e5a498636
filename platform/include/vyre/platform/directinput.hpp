#pragma once
// The DirectInput 8 controller backend (Windows only): the attached game controllers as
// DirectInput lists them, read in the shared state layout with every axis set to 0..65535.
#include "vyre/platform/controllers.hpp"

namespace vyre::platform {

// Fails with "DirectInput could not be started: <reason>" when DirectInput cannot be created.
ControllerBackendFactory directinput_controllers();

} // namespace vyre::platform
