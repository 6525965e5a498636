-- The in-game music app's logic under luajit, with a small stand-in for the game's Lua interface.
-- Usage: luajit vyre_music_test.lua <path of vyre_music.lua>
local scriptPath = assert(arg[1], 'the script to test')

-- A small JSON reader (objects, arrays, strings with escapes, numbers, true/false/null).
local function jsonParse(s)
  local i = 1
  local function ws() i = s:find('[^ \t\r\n]', i) or #s + 1 end
  local value
  local function str()
    local out = {}
    i = i + 1
    while true do
      local c = s:sub(i, i)
      if c == '' then error('unterminated string') end
      if c == '"' then i = i + 1 break end
      if c == '\\' then
        local e = s:sub(i + 1, i + 1)
        local map = { n = '\n', t = '\t', r = '\r', b = '\b', f = '\f', ['"'] = '"', ['\\'] = '\\', ['/'] = '/' }
        if e == 'u' then out[#out + 1] = '?' i = i + 6 else out[#out + 1] = map[e] or e i = i + 2 end
      else
        out[#out + 1] = c
        i = i + 1
      end
    end
    return table.concat(out)
  end
  function value()
    ws()
    local c = s:sub(i, i)
    if c == '{' then
      local t = {}
      i = i + 1 ws()
      if s:sub(i, i) == '}' then i = i + 1 return t end
      while true do
        ws()
        if s:sub(i, i) ~= '"' then error('key expected') end
        local k = str() ws()
        if s:sub(i, i) ~= ':' then error('colon expected') end
        i = i + 1
        t[k] = value() ws()
        local d = s:sub(i, i) i = i + 1
        if d == '}' then return t end
        if d ~= ',' then error('comma expected') end
      end
    elseif c == '[' then
      local t = {}
      i = i + 1 ws()
      if s:sub(i, i) == ']' then i = i + 1 return t end
      while true do
        t[#t + 1] = value() ws()
        local d = s:sub(i, i) i = i + 1
        if d == ']' then return t end
        if d ~= ',' then error('comma expected') end
      end
    elseif c == '"' then return str()
    elseif s:sub(i, i + 3) == 'true' then i = i + 4 return true
    elseif s:sub(i, i + 4) == 'false' then i = i + 5 return false
    elseif s:sub(i, i + 3) == 'null' then i = i + 4 return nil
    else
      local num = s:match('^-?%d+%.?%d*[eE]?[-+]?%d*', i)
      if not num or num == '' then error('value expected at ' .. i) end
      i = i + #num
      return tonumber(num)
    end
  end
  local v = value() ws()
  if i <= #s then error('text after the value') end
  return v
end

-- The game's interface ----------------------------------------------------------------------------
local vecmt = {}
vecmt.__index = vecmt
vecmt.__add = function (a, b) return vec2(a.x + b.x, a.y + b.y) end
vecmt.__sub = function (a, b) return vec2(a.x - b.x, a.y - b.y) end
function vec2(x, y) return setmetatable({ x = x or 0, y = y or 0 }, vecmt) end
function rgbm(r, g, b, m) return { r = r, g = g, b = b, m = m } end

local files, requests, toasts = {}, {}, {}
__dirname = '/game/apps/lua/vyre_music'
io.load = function (path) return files[path] end
JSON = { parse = jsonParse }
web = {
  get = function (url, cb) requests[#requests + 1] = { method = 'GET', url = url, cb = cb } end,
  post = function (url, body, cb) requests[#requests + 1] = { method = 'POST', url = url, body = body, cb = cb } end,
}
local stored = {}
ac = {
  storage = function (defaults) for k, v in pairs(defaults) do stored[k] = v end return stored end,
  ControlButton = function (id)
    return { id = id, setAlwaysActive = function () end, onPressed = function (self, fn) self.pressed = fn end,
             control = function () end }
  end,
}
ui = setmetatable({ Icons = setmetatable({}, { __index = function (_, k) return k end }),
                    toast = function (icon, text) toasts[#toasts + 1] = { icon = icon, text = text } end },
                  { __index = function () return function () end end })
script = {}
__vyreMusicTest = {}

dofile(scriptPath)
local M = assert(__vyreMusicTest.M, 'the script exposes its logic')
local S = M.S

local failures = 0
local function check(cond, what)
  if not cond then
    failures = failures + 1
    io.stderr:write('FAILED: ' .. what .. '\n')
  end
end
local function eq(a, b, what) check(a == b, what .. ': expected ' .. tostring(b) .. ', got ' .. tostring(a)) end
local function reset()
  for k in pairs(requests) do requests[k] = nil end
  for k in pairs(toasts) do toasts[k] = nil end
  S.bridge, S.state, S.stateAt, S.lastError, S.pending = nil, nil, 0, nil, 0
  S.playlists, S.loadingPlaylists, S.time, S.lastDrawn, S.nextPoll, S.lastUri = nil, false, 0, -10, 0, nil
  stored.toast, stored.showPlaylists = true, true
  files = {}
end
local bridgeFile = __dirname .. '/bridge.json'

-- Reading bridge.json.
for _, c in ipairs({
  { nil, false }, { '', false }, { 'not json', false }, { '{"port":0,"token":""}', false },
  { '{"token":"x"}', false }, { '{"port":43716}', false }, { '[43716]', false },
  { '{"port":43716,"token":"abc"}', true }, { '{"port":43725,"token":""}', true },
}) do
  local b = M.parseBridge(c[1])
  eq(b ~= nil, c[2], 'bridge of ' .. tostring(c[1]))
end

-- Without a bridge: read again at every poll time, no request.
reset()
M.update(0.1)
eq(#requests, 0, 'no bridge, no request')
eq(S.nextPoll, 0.1 + 4, 'hidden with pop-ups on polls every 4 s')
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.update(1)
eq(#requests, 0, 'not yet the poll time')
M.update(3.1)
eq(#requests, 1, 'the bridge is read at the poll time and polled')
eq(requests[1].url, 'http://127.0.0.1:43716/state?t=tok', 'poll address')
files[bridgeFile] = '{"port":1,"token":"other"}'
M.update(5)
eq(#requests, 1, 'one poll at a time')
requests[1].cb(nil, { status = 200, body = '{"connected":true,"playing":true,"uri":"u1","title":"One","artists":"A","progress":1000,"duration":5000}' })
eq(S.pending, 0, 'the answer ends the pending request')
M.update(4)
eq(#requests, 2, 'polled again')
eq(requests[2].url, 'http://127.0.0.1:43716/state?t=tok', 'a known bridge is not read again')
eq(#toasts, 0, 'the first track seen raises no pop-up')

-- Visible window: every 2 s; hidden without pop-ups: nothing.
reset()
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.readBridge()
S.lastDrawn = 0
M.update(0.2)
eq(S.nextPoll, 0.2 + 2, 'visible polls every 2 s')
reset()
stored.toast = false
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.readBridge()
for _ = 1, 100 do M.update(0.1) end
eq(#requests, 0, 'hidden with pop-ups off sends nothing')

-- The state handler and the pop-up rule.
reset()
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.readBridge()
S.pending = 3
M.onState('timeout', nil)
eq(S.lastError, M.NOT_RESPONDING, 'a failed request')
eq(S.pending, 2, 'one pending less')
M.onState(nil, { status = 403, body = '{"error":"bad token"}' })
eq(S.state, nil, 'a refused request keeps the last state (none)')
M.onState(nil, { status = 200, body = 'nonsense' })
eq(S.lastError, M.NOT_RESPONDING, 'an answer that is not JSON is ignored')
M.onState(nil, { status = 200, body = '{"uri":"u1","title":"First","artists":"A","error":""}' })
eq(S.lastError, nil, 'an empty error clears the line')
eq(#toasts, 0, 'first track: no pop-up')
M.onState(nil, { status = 200, body = '{"uri":"u2","title":"Second","artists":"B","error":"Spotify is not connected."}' })
eq(#toasts, 1, 'another track: a pop-up')
eq(toasts[1] and toasts[1].text, 'Second  ·  B', 'pop-up text')
eq(S.lastError, 'Spotify is not connected.', 'the state error is the error line')
M.onState(nil, { status = 200, body = '{"uri":"u3","title":"","artists":"C"}' })
eq(#toasts, 1, 'no pop-up without a title')
stored.toast = false
M.onState(nil, { status = 200, body = '{"uri":"u4","title":"Four","artists":"D"}' })
eq(#toasts, 1, 'no pop-up with pop-ups off')
eq(S.pending, 0, 'never below zero')

-- Actions go out even while a poll is pending.
reset()
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.readBridge()
M.poll()
M.action('seek', 'v=1234')
M.action('play_uri', 'uri=spotify:playlist:x')
eq(requests[2].method, 'POST', 'action method')
eq(requests[2].url, 'http://127.0.0.1:43716/control?t=tok&a=seek&v=1234', 'seek address')
eq(requests[3].url, 'http://127.0.0.1:43716/control?t=tok&a=play_uri&uri=spotify:playlist:x', 'play_uri address')
eq(requests[2].body, '', 'empty body')
eq(S.pending, 3, 'every request counts')
M.buttons[4].control.pressed()
eq(requests[4].url, 'http://127.0.0.1:43716/control?t=tok&a=volup', 'the volume-up button')

-- Screens.
reset()
eq(M.screen(), 'start', 'no bridge')
files[bridgeFile] = '{"port":43716,"token":"tok"}'
M.readBridge()
eq(M.screen(), 'waiting', 'no state yet')
S.state = { connected = false }
eq(M.screen(), 'disconnected', 'not connected')
S.state = { connected = true }
eq(M.screen(), 'player', 'the player')

-- Estimated progress and times.
reset()
eq(M.progress(), 0, 'no state')
S.state = { progress = 1000, duration = 3000, playing = true }
S.stateAt = 0
S.time = 1.5
eq(M.progress(), 2500, 'playing adds the time since the state')
S.time = 10
eq(M.progress(), 3000, 'capped at the duration')
S.state.playing = false
eq(M.progress(), 1000, 'paused stays')
eq(M.formatTime(61999), '1:01', 'minutes and seconds')
eq(M.formatTime(0), '0:00', 'zero')
eq(M.formatTime(3600000), '60:00', 'an hour')

-- Fitting text never splits a UTF-8 sequence.
local function width(t) return #t end
eq(M.fitText('short', 'f', 12, 10, width), 'short', 'fits as it is')
local fitted = M.fitText('Drift über alles', 'f', 12, 11, width)
check(#fitted <= 11, 'fits the width: ' .. fitted)
check(fitted:sub(-3) == '…', 'ends with the ellipsis')
local body = fitted:sub(1, -4)
check(not body:find('[\192-\255]$'), 'no lead byte left without its continuation: ' .. fitted)
eq(M.fitText('ééééé', 'f', 12, 6, width), 'é…', 'cut between sequences')
eq(M.fitText('ééééé', 'f', 12, 2, width), '…', 'nothing left but the ellipsis')

if failures > 0 then
  io.stderr:write(failures .. ' check(s) failed\n')
  os.exit(1)
end
print('vyre_music.lua: all checks passed')
