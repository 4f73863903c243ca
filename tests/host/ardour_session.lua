-- Drives Ardour headless (ardour7-lua, dummy audio backend).
--   ardour7-lua ardour_session.lua create SESSION_DIR
--     makes a session with a noise source and KESTRILL on a bus, sets
--     non-default parameter values and saves.
--   ardour7-lua ardour_session.lua reload SESSION_DIR
--     loads that session again and prints the plug-in's parameter values.
--   ardour7-lua ardour_session.lua export SESSION_DIR EXPORT_DIR
--     loads it and exports two seconds through the plug-in.
--   ardour7-lua ardour_session.lua preset SESSION_DIR LABEL
--     loads it, and while it runs: saves the plug-in's settings as a preset,
--     moves Lift, loads that preset back, then loads the preset LABEL (a
--     .vstpreset in ~/.vst3/presets/Ostrelle/KESTRILL/), printing the values
--     after each load.
--   ardour7-lua ardour_session.lua presets SESSION_DIR
--     makes a session, prints the presets Ardour offers for the KESTRILL
--     VST3 and LV2 (its preset menu), loads "Whisper" into the LV2 on a bus
--     and saves.
-- Every line meant for the test starts with "RESULT ".
local phase, dir, exportDir = arg[1], arg[2], arg[3]
local presetLabel = arg[3]
local name = "kestrill"

-- Normalised values as Ardour shows VST3 parameters.
local wanted = { [1] = 1.0, [2] = 0.75, [3] = 0.3, [4] = 0.25 } -- Mode Mod, Lift +6, Blend 30, Output -6

local function result(...) print("RESULT", ...) io.stdout:flush() end

local factoryPresets = { "Vocal Air", "Pop Lead", "Whisper", "Narration", "Acoustic", "Mix Bus", "Soft Touch" }

local function findKestrill()
  for r in Session:get_routes():iter() do
    local i = 0
    while true do
      local proc = r:nth_plugin(i)
      if proc:isnil() then break end
      if proc:name() == "KESTRILL" then return proc end
      i = i + 1
    end
  end
  return nil
end

AudioEngine:set_backend("None (Dummy)", "", "")

if phase == "create" then
  create_session(dir, name, 48000)
  local routes = Session:new_audio_route(2, 2, nil, 1, "Air", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order)
  local bus = routes:front()

  local noise = ARDOUR.LuaAPI.new_luaproc(Session, "ACE Noise")
  if noise:isnil() then result("error", "no noise source") os.exit(1) end
  bus:add_processor_by_index(noise, 0, nil, true)

  local plugin = ARDOUR.LuaAPI.new_plugin(Session, "KESTRILL", ARDOUR.PluginType.VST3, "")
  if plugin:isnil() then result("error", "KESTRILL not found") os.exit(1) end
  local info = plugin:to_insert():plugin(0):get_info()
  result("plugin", info.name, info.creator)
  result("path", info.path)
  bus:add_processor_by_index(plugin, 1, nil, true)

  for i, v in pairs(wanted) do ARDOUR.LuaAPI.set_processor_param(plugin, i, v) end

  Session:save_state("", false, false, false, false, false)
  result("saved")
  close_session()
elseif phase == "reload" then
  load_session(dir, name)
  local plugin = findKestrill()
  if plugin == nil then result("error", "KESTRILL missing after reload") os.exit(1) end
  for i = 0, 5 do
    result("param", i, ARDOUR.LuaAPI.get_processor_param(plugin, i))
  end
  close_session()
elseif phase == "preset" then
  load_session(dir, name)
  local proc = findKestrill()
  if proc == nil then result("error", "KESTRILL missing") os.exit(1) end
  local plugin = proc:to_insert():plugin(0)
  local function values(what)
    for i = 1, 4 do result(what, i, ARDOUR.LuaAPI.get_processor_param(proc, i)) end
  end
  -- Ardour 7.3 holds a lock of its own while it loads a preset: a plug-in
  -- that calls it back from inside the load hangs it here.
  ARDOUR.LuaAPI.usleep(200000)
  result("saved", plugin:save_preset("kestrill-own") and "yes" or "no")
  ARDOUR.LuaAPI.set_processor_param(proc, 2, 0.25)
  ARDOUR.LuaAPI.usleep(200000)
  local own = plugin:preset_by_label("kestrill-own")
  if own == nil then result("error", "the saved preset is not listed") os.exit(1) end
  result("own-loaded", plugin:load_preset(own) and "yes" or "no")
  -- The plug-in tells Ardour of the new values after the load has returned.
  ARDOUR.LuaAPI.usleep(500000)
  values("own")
  local other = plugin:preset_by_label(presetLabel)
  if other == nil then result("error", "no preset " .. presetLabel) os.exit(1) end
  result("other-loaded", plugin:load_preset(other) and "yes" or "no")
  ARDOUR.LuaAPI.usleep(500000)
  values("other")
  -- A factory preset, where the test has put the preset files.
  local factory = plugin:preset_by_label("Vocal Air")
  if factory ~= nil then
    result("factory-loaded", plugin:load_preset(factory) and "yes" or "no")
    ARDOUR.LuaAPI.usleep(500000)
    values("factory")
  end
elseif phase == "presets" then
  create_session(dir, name, 48000)
  local routes = Session:new_audio_route(2, 2, nil, 1, "Air", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order)
  for _, format in ipairs({ { "vst3", ARDOUR.PluginType.VST3 }, { "lv2", ARDOUR.PluginType.LV2 } }) do
    local plugin = ARDOUR.LuaAPI.new_plugin(Session, "KESTRILL", format[2], "")
    if plugin:isnil() then result("error", "KESTRILL " .. format[1] .. " not found") os.exit(1) end
    -- The plug-in window's preset menu: the instance's presets, the
    -- system-wide ones included (the plug-in info lists a user's own only).
    local p = plugin:to_insert():plugin(0)
    for _, label in ipairs(factoryPresets) do
      local preset = p:preset_by_label(label)
      if preset then result("preset", format[1], label, preset.uri) end
    end
    -- The LV2 takes a preset from the menu; the session saved after it keeps
    -- the plug-in's state.
    if format[1] == "lv2" then
      routes:front():add_processor_by_index(plugin, 0, nil, true)
      result("loaded", format[1], "Whisper", p:load_preset(p:preset_by_label("Whisper")))
    end
  end
  Session:save_state("", false, false, false, false, false)
  close_session()
elseif phase == "export" then
  load_session(dir, name)
  if findKestrill() == nil then result("error", "KESTRILL missing") os.exit(1) end
  local export = Session:simple_export()
  export:set_name("kestrill-export")
  export:set_folder(exportDir)
  export:set_range(0, 2 * 48000)
  export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348") -- "WAV @ session-rate"
  result("export", export:run_export() and "ok" or "failed")
end
