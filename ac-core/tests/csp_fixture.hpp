#pragma once
// A small patch tree of our own: dwrite.dll, extension/config with a few module descriptions
// (about blocks, generic and hidden sections, every annotation form) and files that are not
// modules. Used by the patch reader, page and writer tests.
#include <filesystem>

#include "ac/core/edit_paths.hpp"
#include "vyre/testing/temp_home.hpp"

namespace csp_fixture {

inline ac::core::EditPaths make_paths() {
    auto base = vyre::testing::make_temp_dir("edit");
    std::filesystem::create_directories(base / "game");
    std::filesystem::create_directories(base / "docs");
    return {base / "game", base / "docs", base / "backups"};
}

inline void write_module(const ac::core::EditPaths& p, const char* file, const char* text) {
    vyre::testing::write_text(p.root / "extension" / "config" / file, text);
}

// Installs the patch with the modules the graphics profiles and filter pages name.
inline void install(const ac::core::EditPaths& p) {
    vyre::testing::write_text(p.root / "dwrite.dll", "MZ");
    write_module(p, "extra_fx.ini",
                 "[\xE2\x84\xB9]\nFULLNAME = Extra FX\nORDER = 5\n"
                 "[BASIC]\n; Basic\nENABLED = 0 ; Enabled; 0 or 1\n"
                 "BRIGHTNESS = 1.5 ; Brightness; from 0 to 3, round to 0.1; only with ENABLED\n");
    write_module(p, "grass_fx.ini",
                 "[RENDERING]\nQUALITY = 2 ; Grass quality; from 1 to 5\nDISTANCE = 80 ; (in metres); from 10 m to 200 m\n");
    write_module(p, "lighting_fx.ini",
                 "[\xE2\x84\xB9]\nFULLNAME = Lighting FX\n"
                 "[PERFORMANCE]\nCARS_WITH_LIGHTS = 5 ; Cars with lights; from 0 to 20\n"
                 "[HIDDEN_BITS]\n; hidden\nSECRET = 1 ; Secret; 0 or 1\n");
    write_module(p, "particles_fx.ini",
                 "[SMOKE]\n; Smoke (sparks too)\nENABLED = 1 ; Smoke; 0 or 1\nUSE_DOWNSCALING = 1 ; Downscaling; 0 or 1\n"
                 "QUANTITY_SCALE = 0.8 ; Quantity; from 0 to 2\nLONG_LASTING_SMOKE = 0 ; Long lasting; 0 or 1; visible with ENABLED = 1\n");
    write_module(p, "data_manifest.ini", "[VERSION]\nSHADERS_PATCH = 1.0 ; Version; from 0 to 9\n");
}

} // namespace csp_fixture
