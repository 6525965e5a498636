#pragma once
// Writing the controls model into the game's controls.ini: the modelled sections and keys are
// rewritten, the controllers renumbered in CONTROLLERS (connected ones first, in enumeration
// order, then bound ones that are not connected), the file marked as changed by the program, and
// everything else of the file kept, bindings of other sections staying on their controllers.
#include <expected>
#include <vector>

#include "ac/core/controls/model.hpp"
#include "ac/core/edit_paths.hpp"
#include "ac/core/error.hpp"
#include "ac/core/ini.hpp"

namespace ac::core::controls {

// Puts `controls` into the parsed file `doc` (no file work).
void apply_controls(IniDocument& doc, const Controls& controls, const std::vector<DeviceRef>& connected);

// Backs <docs>/cfg/controls.ini up once (as doc_controls.ini), reads it (a missing file is an
// empty one), applies `controls` and writes it back. Fails with the backup's, the read's or the
// write's error; nothing is written after a failed backup or read.
std::expected<void, CoreError> write_controls(const EditPaths& paths, const Controls& controls,
                                              const std::vector<DeviceRef>& connected);

} // namespace ac::core::controls
