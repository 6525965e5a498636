-- Runs the keyboard-assist script against a small stand-in for the patch's facilities and checks
-- its behaviour. Usage: luajit stub_check.lua <script> <scratch folder>
local scriptPath, dir = arg[1], arg[2]

local function check(cond, what)
  if not cond then error('check failed: ' .. what, 2) end
end

-- The world the script sees.
local files = {}
local watchers = {}
local timers = {}
local toasts = {}
local buttons = {}
local engaged = {}
local reloads = 0
local car = { gearCount = 5, gear = 2, isUserControlled = true }
local overrides = nil

io.load = function(path) return files[path] end
JSON = {
  parse = function(text)
    local t = text:gsub('%s', '')
    if t == '{"helpers":false}' then return { helpers = false } end
    if t == '{"helpers":true}' then return { helpers = true } end
    if t == '{"helpers":0}' then return { helpers = 0 } end
    if t == '{}' then return {} end
    if t == 'false' then return false end
    error('not JSON')
  end,
}
__dirname = dir
function setTimeout(fn, delay) timers[#timers + 1] = { fn = fn, delay = delay } end
function rgbm(r, g, b, m) return { r, g, b, m } end
function vec2(x, y) return { x, y } end
physics = { engageGear = function(carIndex, gear) engaged[#engaged + 1] = gear end }
ui = {
  Icons = { Settings = 'settings' },
  toast = function(icon, text) toasts[#toasts + 1] = text end,
}
for _, name in ipairs({ 'pushDWriteFont', 'popDWriteFont', 'dwriteText', 'sameLine', 'beginGroup', 'endGroup',
                        'text', 'textColored', 'textWrapped' }) do
  ui[name] = function() end
end
ui.checkbox = function() return false end
ac = {
  FolderID = { Cfg = 'cfg' },
  getFolder = function(id) return '/docs/cfg' end,
  storage = function(defaults) return defaults end,
  onFolderChanged = function(folder, filter, recursive, fn) watchers[#watchers + 1] = { folder = folder, filter = filter, fn = fn } end,
  reloadControlSettings = function() reloads = reloads + 1 end,
  getCar = function(index) return car end,
  overrideCarControls = function()
    overrides = overrides or {}
    return overrides
  end,
  ControlButton = function(id, binding, flags)
    local b = { id = id, binding = binding, flags = flags, held = false }
    function b:down() return self.held end
    function b:onPressed(fn) self.pressed = fn end
    function b:boundTo() return nil end
    function b:control() end
    buttons[id] = b
    return b
  end,
}
script = {}

local function watcherFor(filter)
  for _, w in ipairs(watchers) do
    if w.filter:find(filter, 1, true) then return w end
  end
end

-- The switch file: only an object whose helpers is false turns the helpers off.
local switchPath = dir .. '/settings.json'
files[switchPath] = '{"helpers":false}'
dofile(scriptPath)
check(watcherFor('settings.json') ~= nil and watcherFor('settings.json').folder == dir, 'settings.json watched')
buttons['vyre.assist/Gear 3'].pressed()
script.update(0.016)
check(overrides == nil, 'switched off: the controls are left alone')
for _, text in ipairs({ '{"helpers":0}', '{}', 'broken', 'false' }) do
  files[switchPath] = text
  watcherFor('settings.json').fn()
  buttons['vyre.assist/Gear 1'].pressed()
  script.update(0.016)
  check(overrides ~= nil and overrides.requestedGear == 1, 'helpers on with ' .. text)
end
files[switchPath] = nil
watcherFor('settings.json').fn()

-- Registered buttons and their default keys.
local want = { ['vyre.assist/Handbrake'] = 32, ['vyre.assist/Gear 1'] = 49, ['vyre.assist/Gear 7'] = 55,
               ['vyre.assist/Reverse'] = 82, ['vyre.assist/Neutral'] = 48 }
for id, key in pairs(want) do check(buttons[id] and buttons[id].binding.keyboard.key == key, id .. ' key') end
check(buttons['vyre.assist/Handbrake'].flags and buttons['vyre.assist/Handbrake'].flags.alwaysActive == false,
      'handbrake not always active')

-- A gear above the top gear goes to the top gear; without a pending gear, 0 keeps the gear.
buttons['vyre.assist/Gear 6'].pressed()
script.update(0.016)
check(overrides.requestedGear == 5, 'gear 6 in a five-gear car is fifth')
script.update(0.016)
check(overrides.requestedGear == 0, 'nothing pending keeps the gear')
car.gearCount = 0
buttons['vyre.assist/Gear 7'].pressed()
script.update(0.016)
check(overrides.requestedGear == 7, 'a car reporting no gears counts seven')
car.gearCount = 5
buttons['vyre.assist/Reverse'].pressed()
script.update(0.016)
check(overrides.requestedGear == -1, 'reverse')

-- Neutral goes through the physics call, not the requested gear.
buttons['vyre.assist/Neutral'].pressed()
script.update(0.016)
check(#engaged == 1 and engaged[1] == 0, 'neutral engaged through the physics')

-- The handbrake follows the held button.
buttons['vyre.assist/Handbrake'].held = true
script.update(0.016)
check(overrides.handbrake == 1, 'handbrake held')
buttons['vyre.assist/Handbrake'].held = false
script.update(0.016)
check(overrides.handbrake == 0, 'handbrake released')

-- A car the user does not control is left alone.
car.isUserControlled = false
buttons['vyre.assist/Handbrake'].held = true
script.update(0.016)
check(overrides.handbrake == 0, 'not user-controlled')
car.isUserControlled = true

-- controls.ini changes: one reload after 0.4 s, however many changes came in the wait.
local controls = watcherFor('controls.ini')
check(controls ~= nil and controls.folder == '/docs/cfg', 'controls.ini watched in the configuration folder')
controls.fn()
controls.fn()
check(#timers == 1 and timers[1].delay == 0.4, 'one reload waits 0.4 s')
check(reloads == 0, 'nothing reloaded before the wait')
timers[1].fn()
check(reloads == 1, 'reloaded once')
check(toasts[#toasts] == 'Controls updated by Vyre Ridirad Aduvode', 'pop-up after the reload')
controls.fn()
check(#timers == 2, 'a later change waits again')

-- The windows draw without a car too.
windowMain(0.016)
car = nil
windowMain(0.016)
windowSettings(0.016)
print('ok')
