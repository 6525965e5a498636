-- Vyre Music: the player's Spotify inside the game. Talks only to the launcher's music bridge on
-- 127.0.0.1, whose port and per-drive token the launcher writes to bridge.json beside this file.

local M = {}

-- Colours and fonts ---------------------------------------------------------------------------

local C = {
  accent = rgbm(1, 0.30, 0.18, 1),
  accent2 = rgbm(1, 0.54, 0.24, 1),
  green = rgbm(0.12, 0.84, 0.38, 1),
  text = rgbm(1, 1, 1, 1),
  text2 = rgbm(1, 1, 1, 0.72),
  dim = rgbm(1, 1, 1, 0.45),
  bg = rgbm(0.04, 0.045, 0.055, 1),
  card = rgbm(1, 1, 1, 0.05),
  cardHover = rgbm(1, 1, 1, 0.1),
  track = rgbm(1, 1, 1, 0.14),
}
M.colors = C

local FONT = 'Segoe UI'
local FONT_BOLD = 'Segoe UI;Weight=Bold'
local FONT_SEMI = 'Segoe UI;Weight=SemiBold'

local NOT_RESPONDING = 'Vyre Ridirad Aduvode is not responding. Start the game from the launcher.'
M.NOT_RESPONDING = NOT_RESPONDING

-- Settings and run-time state -------------------------------------------------------------------

local settings = ac.storage({ toast = true, showPlaylists = true })
M.settings = settings

local S = {
  bridge = nil,        -- { port = n, token = text }
  state = nil,         -- the last state answer
  stateAt = 0,         -- app time it arrived
  lastError = nil,
  pending = 0,         -- state requests under way
  playlists = nil,
  loadingPlaylists = false,
  time = 0,            -- seconds since the script started
  lastDrawn = -10,     -- app time of the last drawing of the main window
  nextPoll = 0,
  lastUri = nil,
}
M.S = S

-- The bridge ------------------------------------------------------------------------------------

-- The bridge of bridge.json's text: known when it is an object whose port is above 0 and which
-- has a token.
function M.parseBridge(text)
  if type(text) ~= 'string' or text == '' then return nil end
  local ok, v = pcall(JSON.parse, text)
  if not ok or type(v) ~= 'table' then return nil end
  local port = tonumber(v.port) or 0
  if port > 0 and v.token ~= nil then return { port = port, token = tostring(v.token) } end
  return nil
end

function M.readBridge()
  local ok, text = pcall(io.load, __dirname .. '/bridge.json')
  S.bridge = M.parseBridge(ok and text or nil)
  return S.bridge
end

local function url(path, extra)
  local u = 'http://127.0.0.1:' .. tostring(S.bridge.port) .. path .. '?t=' .. S.bridge.token
  if extra and extra ~= '' then u = u .. '&' .. extra end
  return u
end
M.url = url

-- Answers -----------------------------------------------------------------------------------------

function M.onState(err, response)
  S.pending = math.max(0, S.pending - 1)
  if err or not response or response.status ~= 200 then
    S.lastError = NOT_RESPONDING
    return
  end
  local ok, v = pcall(JSON.parse, response.body)
  if not ok or type(v) ~= 'table' then return end
  S.state = v
  S.stateAt = S.time
  S.lastError = (type(v.error) == 'string' and v.error ~= '') and v.error or nil
  local uri = v.uri
  if type(uri) == 'string' and uri ~= '' and uri ~= S.lastUri then
    if S.lastUri ~= nil and settings.toast and type(v.title) == 'string' and v.title ~= '' then
      ui.toast(ui.Icons.Music, v.title .. '  ·  ' .. tostring(v.artists or ''))
    end
    S.lastUri = uri
  end
end

function M.poll()
  if not S.bridge or S.pending > 0 then return end
  S.pending = S.pending + 1
  web.get(url('/state'), M.onState)
end

-- One action; `extra` carries its own parameters ("v=..." or "uri=...").
function M.action(name, extra)
  if not S.bridge then return end
  S.pending = S.pending + 1
  local params = 'a=' .. name
  if extra and extra ~= '' then params = params .. '&' .. extra end
  web.post(url('/control', params), '', M.onState)
end

function M.loadPlaylists()
  if not S.bridge or S.loadingPlaylists then return end
  S.loadingPlaylists = true
  web.get(url('/playlists'), function (err, response)
    S.loadingPlaylists = false
    if err or not response or response.status ~= 200 then return end
    local ok, v = pcall(JSON.parse, response.body)
    if ok and type(v) == 'table' then S.playlists = v.items or {} end
  end)
end

-- Per frame ---------------------------------------------------------------------------------------

function M.update(dt)
  S.time = S.time + dt
  local visible = S.time - S.lastDrawn < 0.5
  if (visible or settings.toast) and S.time >= S.nextPoll then
    S.nextPoll = S.time + (visible and 2 or 4)
    if not S.bridge then M.readBridge() end
    M.poll()
  end
end

-- Progress and text -------------------------------------------------------------------------------

function M.progress()
  local st = S.state
  if not st then return 0 end
  local p = tonumber(st.progress) or 0
  if st.playing == true then p = p + (S.time - S.stateAt) * 1000 end
  local d = tonumber(st.duration) or 0
  if p > d then p = d end
  return p
end

function M.formatTime(ms)
  local secs = math.floor((tonumber(ms) or 0) / 1000)
  if secs < 0 then secs = 0 end
  return string.format('%d:%02d', math.floor(secs / 60), secs % 60)
end

-- Text cut from the end until it fits with "…", never inside a UTF-8 sequence; remembered per
-- font, size, width and text. `measure(text)` gives the text's width.
local fitCache = {}
function M.fitText(text, font, size, width, measure)
  local key = font .. '|' .. size .. '|' .. width .. '|' .. text
  local hit = fitCache[key]
  if hit then return hit end
  local out = text
  if measure(text) > width then
    local cut = #text
    out = '…'
    while cut > 0 do
      cut = cut - 1
      -- Step back over continuation bytes so a sequence is never split.
      while cut > 0 do
        local b = text:byte(cut + 1)
        if b == nil or b < 0x80 or b >= 0xC0 then break end
        cut = cut - 1
      end
      local candidate = text:sub(1, cut) .. '…'
      if measure(candidate) <= width then out = candidate break end
    end
  end
  fitCache[key] = out
  return out
end

-- Drawing helpers --------------------------------------------------------------------------------

local images = {}
local function fitted(text, font, size, width)
  return M.fitText(text, font, size, math.floor(width), function (t)
    ui.pushDWriteFont(font)
    local w = ui.measureDWriteText(t, size).x
    ui.popDWriteFont()
    return w
  end)
end

local function textAt(text, font, size, pos, color, width)
  ui.pushDWriteFont(font)
  ui.setCursor(pos)
  ui.dwriteTextAligned(width and fitted(text, font, size, width) or text, size, ui.Alignment.Start,
    ui.Alignment.Center, vec2(width or 0, size * 1.4), false, color)
  ui.popDWriteFont()
end

local function glow(w, h)
  ui.drawRectFilledMultiColor(vec2(0, 0), vec2(w * 0.6, h),
    rgbm(1, 0.30, 0.18, 0.18), rgbm(1, 0.30, 0.18, 0), rgbm(1, 0.30, 0.18, 0), rgbm(1, 0.30, 0.18, 0.04))
end

local function messageScreen(title, body)
  local size = ui.windowSize()
  ui.drawRectFilled(vec2(0, 0), size, C.bg)
  glow(size.x, size.y)
  ui.drawIcon(ui.Icons.Music, vec2(20, 24), vec2(44, 48), C.accent)
  textAt(title, FONT_BOLD, 18, vec2(56, 24), C.text, size.x - 76)
  ui.pushDWriteFont(FONT)
  ui.pushClipRect(vec2(56, 54), vec2(size.x - 20, size.y - 10))
  ui.setCursor(vec2(56, 54))
  ui.dwriteTextWrapped(body, 13, C.text2)
  ui.popClipRect()
  ui.popDWriteFont()
end

local function seekTo(fraction)
  local d = tonumber(S.state.duration) or 0
  if d <= 0 then return end
  local ms = math.floor(fraction * d)
  M.action('seek', 'v=' .. ms)
  S.state.progress = ms
  S.stateAt = S.time
end

local function drawPlayer()
  local st = S.state
  local size = ui.windowSize()
  local heroH = 196
  ui.drawRectFilled(vec2(0, 0), size, C.bg)
  if type(st.image) == 'string' and st.image ~= '' then
    -- The cover over the hero, cropped to the hero's shape around its middle.
    local aspect = heroH / size.x
    local v1, v2 = 0.5 - aspect / 2, 0.5 + aspect / 2
    if v1 < 0 then v1, v2 = 0, 1 end
    ui.drawImage(st.image, vec2(0, 0), vec2(size.x, heroH), rgbm(1, 1, 1, 0.55), vec2(0, v1), vec2(1, v2))
  end
  ui.drawRectFilledMultiColor(vec2(0, 0), vec2(size.x, heroH),
    rgbm(0.04, 0.045, 0.055, 0.55), rgbm(0.04, 0.045, 0.055, 0.85), rgbm(0.04, 0.045, 0.055, 1), rgbm(0.04, 0.045, 0.055, 0.9))
  glow(size.x, heroH)

  -- Cover.
  local c1, c2 = vec2(18, 22), vec2(146, 150)
  ui.drawRectFilled(c1 + vec2(0, 4), c2 + vec2(0, 4), rgbm(0, 0, 0, 0.35), 10)
  if type(st.image) == 'string' and st.image ~= '' then
    ui.drawImageRounded(st.image, c1, c2, 10)
  else
    ui.drawRectFilled(c1, c2, C.card, 10)
    ui.drawIcon(ui.Icons.Music, c1 + vec2(44, 44), c2 - vec2(44, 44), C.dim)
  end

  -- Texts beside the cover.
  local left = 146 + 18
  local width = size.x - left - 18
  local status = st.playing == true and 'NOW PLAYING' or ((st.title or '') ~= '' and 'PAUSED' or 'NOTHING PLAYING')
  if type(st.device) == 'string' and st.device ~= '' then status = status .. '  ·  ' .. st.device:upper() end
  local sx = left
  if st.playing == true then
    ui.drawCircleFilled(vec2(left + 4, 30), 4, rgbm(0.12, 0.84, 0.38, 0.6 + 0.4 * math.sin(4 * S.time)))
    sx = left + 14
  end
  textAt(status, FONT_SEMI, 11, vec2(sx, 22), C.green, width - (sx - left))
  textAt((st.title or '') ~= '' and st.title or 'Pick a playlist below', FONT_BOLD, 22, vec2(left, 40), C.text, width)
  textAt((st.artists or '') ~= '' and st.artists or 'Your Spotify, right here in the car.', FONT, 13, vec2(left, 72), C.text2, width)

  -- Progress.
  local barY = 22 + 80
  local duration = tonumber(st.duration) or 0
  local shown = M.progress()
  ui.drawRectFilled(vec2(left, barY), vec2(left + width, barY + 4), C.track, 2)
  if duration > 0 then
    ui.drawRectFilledMultiColor(vec2(left, barY), vec2(left + width * shown / duration, barY + 4), C.accent, C.accent2, C.accent2, C.accent)
  end
  ui.setCursor(vec2(left, barY - 6))
  if ui.invisibleButton('progress', vec2(width, 16)) then
    seekTo(math.min(1, math.max(0, (ui.mouseLocalPos().x - left) / width)))
  end
  textAt(M.formatTime(shown), FONT, 11, vec2(left, barY + 8), C.dim, 60)
  ui.pushDWriteFont(FONT)
  local dw = ui.measureDWriteText(M.formatTime(duration), 11).x
  ui.popDWriteFont()
  textAt(M.formatTime(duration), FONT, 11, vec2(left + width - dw, barY + 8), C.dim)

  -- Buttons.
  local rowY = 150 - 8 - 21
  local function button(id, cx, r, icon, fill, color, action)
    local center = vec2(left + cx, rowY)
    if fill then ui.drawCircleFilled(center, r, fill) end
    ui.drawIcon(icon, center - vec2(r * 0.45, r * 0.45), center + vec2(r * 0.45, r * 0.45), color)
    ui.setCursor(center - vec2(r, r))
    if ui.invisibleButton(id, vec2(2 * r, 2 * r)) then action() end
  end
  button('shuffle', 14, 14, ui.Icons.Shuffle, nil, st.shuffle == true and C.green or C.text2, function () M.action('shuffle') end)
  button('previous', 50, 16, ui.Icons.Back, nil, C.text, function () M.action('previous') end)
  button('toggle', 94, 21, st.playing == true and ui.Icons.Pause or ui.Icons.Play, C.accent, C.text, function ()
    M.action('toggle')
    st.playing = not (st.playing == true)
  end)
  button('next', 138, 16, ui.Icons.Next, nil, C.text, function () M.action('next') end)

  -- Volume.
  local volume = tonumber(st.volume) or -1
  local room = width - 170 - 22
  if volume >= 0 and room > 40 then
    local ix = left + 170
    ui.drawIcon(volume == 0 and ui.Icons.Mute or ui.Icons.VolumeHigh, vec2(ix - 8, rowY - 8), vec2(ix + 8, rowY + 8), C.text2)
    local bx = ix + 22
    ui.drawRectFilled(vec2(bx, rowY - 2), vec2(bx + room, rowY + 2), C.track, 2)
    ui.drawRectFilled(vec2(bx, rowY - 2), vec2(bx + room * volume / 100, rowY + 2), C.text2, 2)
    ui.setCursor(vec2(bx, rowY - 8))
    if ui.invisibleButton('volume', vec2(room, 16)) then
      local v = math.floor(math.min(1, math.max(0, (ui.mouseLocalPos().x - bx) / room)) * 100 + 0.5)
      M.action('volume', 'v=' .. v)
      st.volume = v
    end
  end

  -- The last error at the foot of the hero.
  if S.lastError then textAt(S.lastError, FONT, 12, vec2(18, heroH - 22), C.accent2, size.x - 36) end

  -- Playlists.
  if settings.showPlaylists then
    if not S.playlists then M.loadPlaylists() end
    textAt('YOUR PLAYLISTS', FONT_SEMI, 11, vec2(18, heroH + 2), C.dim, size.x - 36)
    local areaH = math.max(40, size.y - heroH - 22)
    ui.setCursor(vec2(18, heroH + 22))
    ui.childWindow('playlists', vec2(size.x - 36, areaH), function ()
      if not S.playlists then
        textAt(S.loadingPlaylists and 'Loading…' or 'No playlists.', FONT, 12, vec2(0, 0), C.dim)
        return
      end
      if #S.playlists == 0 then
        textAt('No playlists.', FONT, 12, vec2(0, 0), C.dim)
        return
      end
      local areaW = size.x - 36
      local cols = math.max(2, math.floor((areaW + 10) / (96 + 10)))
      local tile = (areaW - (cols - 1) * 10) / cols
      for i, p in ipairs(S.playlists) do
        local col, row = (i - 1) % cols, math.floor((i - 1) / cols)
        local pos = vec2(col * (tile + 10), row * (tile + 40))
        ui.setCursor(pos)
        local clicked = ui.invisibleButton('pl' .. i, vec2(tile, tile + 36))
        local hovered = ui.itemHovered()
        local current = type(p.uri) == 'string' and p.uri ~= '' and p.uri == st.context
        local lift = hovered and vec2(0, -2) or vec2(0, 0)
        local t1, t2 = pos + lift, pos + lift + vec2(tile, tile)
        if type(p.image) == 'string' and p.image ~= '' then
          ui.drawImageRounded(p.image, t1, t2, 8)
        else
          ui.drawRectFilled(t1, t2, C.card, 8)
          ui.drawIcon(ui.Icons.Music, t1 + vec2(tile * 0.35, tile * 0.35), t2 - vec2(tile * 0.35, tile * 0.35), C.dim)
        end
        if hovered then ui.drawRectFilled(t1, t2, rgbm(0, 0, 0, 0.25), 8) end
        if current then ui.drawRect(t1, t2, C.green, 8, nil, 2) end
        if hovered or current then
          local bc = t2 - vec2(18, 18)
          ui.drawCircleFilled(bc, 14, current and C.green or C.accent)
          ui.drawIcon((current and st.playing == true) and ui.Icons.Pause or ui.Icons.Play, bc - vec2(6, 6), bc + vec2(6, 6), C.text)
        end
        textAt(tostring(p.name or ''), FONT_SEMI, 12, pos + vec2(0, tile + 4), current and C.green or C.text, tile)
        textAt(tostring(p.tracks or 0) .. ' songs', FONT, 11, pos + vec2(0, tile + 20), C.dim, tile)
        if clicked then
          if current then M.action('toggle') else M.action('play_uri', 'uri=' .. tostring(p.uri or '')) end
        end
      end
    end)
  end
end

-- Which screen the main window shows.
function M.screen()
  if not S.bridge then return 'start' end
  if S.state and S.state.connected == false then return 'disconnected' end
  if not S.state then return 'waiting' end
  return 'player'
end

function windowMain(dt)
  S.lastDrawn = S.time
  local screen = M.screen()
  if screen == 'start' then
    messageScreen('Start the game from Vyre Ridirad Aduvode',
      'Vyre Music talks to the launcher while you drive. Connect Spotify in Vyre Ridirad Aduvode (Settings, Spotify), then start your session from there.')
  elseif screen == 'disconnected' then
    messageScreen('Spotify is not connected', 'Connect it in Vyre Ridirad Aduvode: Settings, Spotify. Then restart the session.')
  elseif screen == 'waiting' then
    if S.lastError then
      messageScreen('Waiting for the launcher', S.lastError)
    else
      messageScreen('Loading…', 'Getting your music from Spotify.')
    end
  else
    drawPlayer()
  end
end

-- Buttons -----------------------------------------------------------------------------------------

local buttons = {
  { id = 'vyre.music/Play or pause', label = 'Play / pause', action = 'toggle' },
  { id = 'vyre.music/Next track', label = 'Next track', action = 'next' },
  { id = 'vyre.music/Previous track', label = 'Previous track', action = 'previous' },
  { id = 'vyre.music/Volume up', label = 'Volume up', action = 'volup' },
  { id = 'vyre.music/Volume down', label = 'Volume down', action = 'voldown' },
}
M.buttons = buttons
for _, b in ipairs(buttons) do
  b.control = ac.ControlButton(b.id)
  b.control:setAlwaysActive(true)
  b.control:onPressed(function () M.action(b.action) end)
end

function windowSettings(dt)
  ui.pushDWriteFont(FONT_SEMI)
  ui.dwriteText('BUTTONS', 11, C.dim)
  ui.popDWriteFont()
  ui.pushDWriteFont(FONT)
  ui.dwriteTextWrapped('Click a box, then press a wheel button, gamepad button or key. Works while the window is closed.', 12, C.text2)
  for _, b in ipairs(buttons) do
    local y = ui.getCursorY()
    ui.dwriteText(b.label, 12, C.text)
    ui.setCursor(vec2(130, y))
    b.control:control(vec2(200, 0))
  end
  ui.popDWriteFont()
  if ui.checkbox('Show a pop-up when the song changes', settings.toast) then settings.toast = not settings.toast end
  if ui.checkbox('Show playlists', settings.showPlaylists) then settings.showPlaylists = not settings.showPlaylists end
end

function script.update(dt)
  M.update(dt)
end

M.readBridge()

-- The checks of this script's logic reach it here; the game never sets this.
if rawget(_G, '__vyreMusicTest') then __vyreMusicTest.M = M end
