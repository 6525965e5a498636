// The files of the keyboard-assist app, compared byte for byte with what is installed.
#include "ac/core/controls/assist.hpp"

namespace ac::core::controls {

namespace {

// Some names here must match other places: windowMain and windowSettings are global functions in
// kScript, and icon.png is the name under which install_assist_app writes the picture. The
// compiler joins the pieces with nothing between them, so a manifest line ends only where a piece
// has \n; DESCRIPTION spans two pieces and stays one line because the first has none. Changing any
// byte makes the installed manifest.ini differ, and the next install_assist_app run replaces it.
constexpr std::string_view kManifest =
    "[ABOUT]\n"
    "NAME = Vyre Assist\n"
    "AUTHOR = Vyre Ridirad Aduvode\n"
    "VERSION = 1.0\n"
    "DESCRIPTION = Keyboard helpers for drivers without a handbrake or H-shifter: hold a key for the handbrake, "
    "press 1-7 to jump straight to a gear, R for reverse, 0 for neutral. Keys can be changed in the app settings.\n"
    "\n"
    "[CORE]\n"
    "; Loaded with the game so the keys work without opening the window.\n"
    "LAZY = NONE\n"
    "\n"
    "[WINDOW_...]\n"
    "ID = main\n"
    "NAME = Vyre Assist\n"
    "ICON = icon.png\n"
    "FUNCTION_MAIN = windowMain\n"
    "FUNCTION_SETTINGS = windowSettings\n"
    "FLAGS = SETTINGS\n"
    "MIN_SIZE = 260, 120\n"
    "SIZE = 300, 150\n";

// Key handlers and script.update talk through pendingGear: a press stores the wanted gear, and the
// next update that runs for a user-driven car sends it and clears it, so of two presses between
// updates only the later counts. The stored gear is capped by topGear: key 7 in a car with six
// gears asks for 6, while -1 and 0 pass unchanged. An update with nothing pending writes 0, which
// keeps the current gear. A missing or unparsable settings.json leaves the helpers on. The text
// must not contain the raw string's closing delimiter, or the literal ends there.
constexpr std::string_view kScript = R"lua(
-- Vyre Assist: keyboard helpers for drivers without a handbrake or H-shifter.
--
-- Default keys: hold Space for the handbrake, 1 to 7 jump straight to that gear, R engages
-- reverse and 0 neutral. Every key can be changed in this app's settings (the gear icon on its
-- window); the bindings live in the game's controls.ini.
--
-- Vyre Ridirad Aduvode installs and updates this file, so edits to it are overwritten.

local settings = ac.storage({ enabled = true, gearToast = false })

-- The program's switch, in settings.json beside this script: the helpers are off only when that
-- file holds an object whose `helpers` is false.
local helpersOn = true
local switchFile = __dirname .. '/settings.json'

local function readSwitch()
  helpersOn = true
  local text = io.load(switchFile)
  if type(text) ~= 'string' then return end
  local ok, data = pcall(JSON.parse, text)
  if ok and type(data) == 'table' and data.helpers == false then helpersOn = false end
end

readSwitch()
ac.onFolderChanged(__dirname, '`settings.json`', false, readSwitch)

local function active()
  return settings.enabled and helpersOn
end

-- Controls changed on disk (by the program, its assistant or anything else) reach the running
-- game: changes within 0.4 s make one reload.
local reloadPending = false
ac.onFolderChanged(ac.getFolder(ac.FolderID.Cfg), '`controls.ini`', false, function()
  if reloadPending then return end
  reloadPending = true
  setTimeout(function()
    reloadPending = false
    ac.reloadControlSettings()
    ui.toast(ui.Icons.Settings, 'Controls updated by Vyre Ridirad Aduvode')
  end, 0.4)
end)

local handbrake = ac.ControlButton('vyre.assist/Handbrake', { keyboard = { key = 32 } }, { alwaysActive = false })

-- Gear keys: 1 to 7, -1 reverse, 0 neutral.
local gearKeys = {
  { id = 'vyre.assist/Gear 1', gear = 1, key = 49, label = 'Gear 1' },
  { id = 'vyre.assist/Gear 2', gear = 2, key = 50, label = 'Gear 2' },
  { id = 'vyre.assist/Gear 3', gear = 3, key = 51, label = 'Gear 3' },
  { id = 'vyre.assist/Gear 4', gear = 4, key = 52, label = 'Gear 4' },
  { id = 'vyre.assist/Gear 5', gear = 5, key = 53, label = 'Gear 5' },
  { id = 'vyre.assist/Gear 6', gear = 6, key = 54, label = 'Gear 6' },
  { id = 'vyre.assist/Gear 7', gear = 7, key = 55, label = 'Gear 7' },
  { id = 'vyre.assist/Reverse', gear = -1, key = 82, label = 'Reverse' },
  { id = 'vyre.assist/Neutral', gear = 0, key = 48, label = 'Neutral' },
}

local function topGear(car)
  if car == nil or car.gearCount == nil or car.gearCount == 0 then return 7 end
  return car.gearCount
end

local function gearName(gear)
  if gear == nil then return '-' end
  if gear < 0 then return 'R' end
  if gear == 0 then return 'N' end
  return tostring(gear)
end

local pendingGear = nil

for _, g in ipairs(gearKeys) do
  g.button = ac.ControlButton(g.id, { keyboard = { key = g.key } })
  g.button:onPressed(function()
    if not active() then return end
    pendingGear = math.min(g.gear, topGear(ac.getCar(0)))
  end)
end

local controls = nil

function script.update(dt)
  if not active() then return end
  local car = ac.getCar(0)
  if car == nil or not car.isUserControlled then return end
  if controls == nil then controls = ac.overrideCarControls() end
  -- The game takes the larger of this and the real handbrake.
  controls.handbrake = handbrake:down() and 1 or 0
  if pendingGear ~= nil then
    if pendingGear == 0 then
      -- Asking the controls for gear 0 means "keep the gear": neutral goes through the physics.
      physics.engageGear(0, 0)
    else
      controls.requestedGear = pendingGear
    end
    if settings.gearToast then ui.toast(ui.Icons.Settings, 'Gear ' .. gearName(pendingGear)) end
    pendingGear = nil
  else
    controls.requestedGear = 0
  end
end

local dim = rgbm(1, 1, 1, 0.55)

function windowMain(dt)
  local car = ac.getCar(0)
  ui.pushDWriteFont('Segoe UI;Weight=Bold')
  ui.dwriteText(gearName(car and car.gear), 46, rgbm(1, 0.3, 0.18, 1))
  ui.popDWriteFont()
  ui.sameLine(0, 16)
  ui.beginGroup()
  ui.text(settings.enabled and 'Keyboard helpers are on' or 'Keyboard helpers are off')
  ui.textColored(string.format('Top gear: %d', topGear(car)), dim)
  ui.textColored('Handbrake: ' .. (handbrake:boundTo() or 'not set'), dim)
  ui.endGroup()
  ui.textWrapped("Change keys in this app's settings (gear icon).")
end

local function bindingRow(label, button)
  ui.text(label)
  ui.sameLine(130)
  button:control(vec2(160, 0))
end

function windowSettings(dt)
  if ui.checkbox('Enabled', settings.enabled) then settings.enabled = not settings.enabled end
  if ui.checkbox('Show a pop-up when the gear changes', settings.gearToast) then
    settings.gearToast = not settings.gearToast
  end
  ui.textColored('KEYS', dim)
  ui.textWrapped("Click a box, then press a key or a wheel button. Gears above the car's top gear go to the top gear.")
  bindingRow('Handbrake (hold)', handbrake)
  for _, g in ipairs(gearKeys) do bindingRow(g.label, g.button) end
end
)lua";

// 64 x 64, 8-bit RGBA, not interlaced: an orange disc with a white H-pattern gear-shift gate.
constexpr unsigned char kIcon[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x08, 0x06, 0x00, 0x00, 0x00, 0xAA, 0x69, 0x71,
    0xDE, 0x00, 0x00, 0x00, 0xD3, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0xDB, 0xD9, 0x0D, 0x84,
    0x30, 0x0C, 0x05, 0x40, 0x4A, 0xD9, 0x52, 0xB7, 0x73, 0xB6, 0x01, 0xB4, 0x82, 0x90, 0xC3, 0x8E,
    0xC7, 0x12, 0x9F, 0x20, 0xBD, 0x41, 0x1C, 0x4A, 0xEC, 0xE3, 0x50, 0x6A, 0x68, 0x9D, 0xDF, 0xCF,
    0xF9, 0xE6, 0x28, 0x19, 0x3A, 0x2D, 0xC6, 0xA8, 0xE0, 0xE1, 0x21, 0x66, 0x05, 0x0F, 0x07, 0xB1,
    0x2A, 0x78, 0x08, 0x88, 0x28, 0xE1, 0x97, 0x20, 0x44, 0x0B, 0x3F, 0x0D, 0x21, 0x6A, 0xF0, 0x29,
    0x10, 0x59, 0xC2, 0x0F, 0x41, 0xC8, 0x16, 0xBE, 0x3B, 0x42, 0x69, 0x80, 0xAC, 0xE1, 0xBB, 0x20,
    0x64, 0x0F, 0xFF, 0x0A, 0x61, 0x97, 0xF0, 0xCD, 0x08, 0xB7, 0x2F, 0x7E, 0x55, 0x01, 0xCF, 0x1B,
    0x77, 0xF7, 0x93, 0x00, 0x3C, 0x42, 0x28, 0x0D, 0xF0, 0xF8, 0xF9, 0x4A, 0x04, 0x70, 0x0B, 0xA1,
    0x34, 0x40, 0xD3, 0x1B, 0x36, 0x19, 0xC0, 0x5F, 0x04, 0x00, 0x95, 0x01, 0x9A, 0x7F, 0x32, 0x12,
    0x02, 0x5C, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x5E, 0x00, 0xB3, 0x0B, 0x00, 0x00, 0x00,
    0x00, 0x7C, 0x05, 0x00, 0x00, 0x00, 0x00, 0x60, 0xC5, 0x9A, 0x80, 0x15, 0x21, 0x00, 0xFB, 0x00,
    0xD8, 0x17, 0x00, 0x60, 0x6B, 0x0C, 0x80, 0xED, 0x71, 0x00, 0x5A, 0x64, 0x34, 0x49, 0x69, 0x93,
    0x03, 0xA0, 0x55, 0x56, 0xB3, 0xB4, 0x76, 0x79, 0x03, 0x13, 0x46, 0x66, 0x0C, 0x4D, 0x19, 0x9B,
    0x33, 0x38, 0x69, 0x74, 0x56, 0xED, 0x5E, 0x3F, 0x76, 0xC7, 0xE6, 0xEF, 0xBC, 0x20, 0x27, 0xE3,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

} // namespace

// The view points at a literal that lives as long as the program, so a caller may keep it without
// copying, and its length leaves out the terminating zero. install_assist_app compares these bytes
// with the installed file, so they must reach the disk and come back exactly as they stand: a line
// end changed on the way would make the comparison fail and the file be written again on the next
// run.
std::string_view assist_manifest() { return kManifest; }
// The raw string begins with the line break after its opening delimiter.
std::string_view assist_script() { return kScript.substr(1); }
// The length is given explicitly because the picture contains zero bytes: the ninth byte is zero,
// so a view built from the pointer alone would stop after 8. sizeof gives the full size because
// kIcon is still an array here; applied to a pointer it would give the pointer's size. The cast
// copies nothing and only lets the bytes be read as char, which the language permits, but it
// cannot appear in a constant expression, so this function cannot be made constexpr as it stands.
std::string_view assist_icon_png() { return {reinterpret_cast<const char*>(kIcon), sizeof kIcon}; }

} // namespace ac::core::controls
