-- Creates the session: a stereo, a mono and a host-bypassed stereo track, each with VORN's VST 3 as
-- its first plug-in, and a stereo track "lv2" with VORN's LV2, on which the host loads a preset. Reports what Ardour shows of the plug-in, selects a program through the host and
-- saves. (Audio for the tracks is written into the session afterwards by the test program: the
-- Lua tool cannot import files, and a track whose plug-ins were inserted in the same run exports
-- silence.)
dofile (os.getenv ("VORN_DAW_SCRIPTS") .. "/common.lua")

vorn.start_engine ()
assert (create_session (vorn.session_dir (), vorn.session_name (), 48000), "the session cannot be created")
vorn.report ("session", "created")

vorn.run (function ()
  local tracks = {
    { name = "stereo", channels = 2 },
    { name = "mono", channels = 1 },
    { name = "bypassed", channels = 2 },
  }
  for _, t in ipairs (tracks) do
    local route = Session:new_audio_track (t.channels, t.channels, nil, 1, t.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    -- Strict I/O, as Ardour's own dialog makes new tracks: a plug-in keeps the track's channel count.
    route:set_strict_io (true)
    local processor = ARDOUR.LuaAPI.new_plugin (Session, "ZEL VORN", ARDOUR.PluginType.VST3, "")
    if processor:isnil () then
      vorn.report ("plugin-found", "no")
      return
    end
    assert (route:add_processor_by_index (processor, 0, nil, true), "the plug-in cannot be inserted on " .. t.name)
  end
  vorn.report ("plugin-found", "yes")

  -- New tracks are connected to the master bus asynchronously.
  for _ = 1, 500 do
    local connected = true
    for _, t in ipairs (tracks) do
      connected = connected and Session:route_by_name (t.name):output ():audio (0):connected_to ("Master/audio_in 1")
    end
    if connected then break end
    ARDOUR.LuaAPI.usleep (10000)
  end
  vorn.process_a_while ()

  for _, t in ipairs (tracks) do
    local route, processor = vorn.plugin_on (t.name)
    local plugin = processor:to_insert ():plugin (0)
    vorn.report ("latency-" .. t.name, processor:signal_latency ())
    vorn.report ("inputs-" .. t.name, processor:input_streams ():n_audio ())
    vorn.report ("outputs-" .. t.name, processor:output_streams ():n_audio ())
  end

  local _, processor = vorn.plugin_on ("stereo")
  local plugin = processor:to_insert ():plugin (0)
  local info = plugin:get_info ()
  vorn.report ("name", info.name)
  vorn.report ("vendor", info.creator)
  vorn.report ("category", info.category)
  vorn.report ("plugin-inputs", info.n_inputs:n_audio ())
  vorn.report ("plugin-outputs", info.n_outputs:n_audio ())
  for i = 0, plugin:parameter_count () - 1 do
    vorn.report ("parameter-" .. i, plugin:parameter_label (i))
  end
  for i = 0, 9 do
    local preset = plugin:preset_by_uri (string.format ("VST3-P:%s:%04d", plugin:unique_id (), i))
    if preset and preset.valid then vorn.report ("program-" .. i, preset.label) end
  end

  -- The host selects a program: its controls follow once the plug-in has processed a block.
  plugin:load_preset (plugin:preset_by_label ("Loud Master"))
  vorn.process_a_while ()
  vorn.report_controls ("controls-after-program", processor)

  -- The LV2 on a track of its own: found by its URI in the private LV2 folder, its latency, its
  -- presets, and the one the host loads.
  local route = Session:new_audio_track (2, 2, nil, 1, "lv2", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
  route:set_strict_io (true)
  local lv2 = ARDOUR.LuaAPI.new_plugin (Session, "urn:zel-audio:vorn", ARDOUR.PluginType.LV2, "")
  if lv2:isnil () then
    vorn.report ("lv2-plugin-found", "no")
  else
    assert (route:add_processor_by_index (lv2, 0, nil, true), "the LV2 cannot be inserted")
    vorn.report ("lv2-plugin-found", "yes")
    for _ = 1, 500 do
      if route:output ():audio (0):connected_to ("Master/audio_in 1") then break end
      ARDOUR.LuaAPI.usleep (10000)
    end
    vorn.process_a_while ()
    local _, processor = vorn.plugin_on ("lv2")
    local lv2plugin = processor:to_insert ():plugin (0)
    vorn.report ("lv2-name", lv2plugin:get_info ().name)
    vorn.report ("latency-lv2", processor:signal_latency ())
    vorn.report ("inputs-lv2", processor:input_streams ():n_audio ())
    vorn.report ("outputs-lv2", processor:output_streams ():n_audio ())
    for _, name in ipairs ({ "Transparent", "Streaming -1", "Loud Master", "Gentle Catch", "Brickwall" }) do
      local preset = lv2plugin:preset_by_label (name)
      vorn.report ("lv2-preset-" .. name:gsub (" ", "_"), (preset and preset.valid) and "yes" or "no")
    end
    lv2plugin:load_preset (lv2plugin:preset_by_label ("Loud Master"))
    vorn.process_a_while ()
    vorn.report_controls ("lv2-controls-after-preset", processor)
  end

  -- The host's own bypass on the third track.
  local _, bypassed = vorn.plugin_on ("bypassed")
  bypassed:to_insert ():enable (false)
  vorn.report ("latency-bypassed-engaged", bypassed:signal_latency ())

  Session:save_state ("", false, false, false, false, false)
  vorn.report ("saved", "yes")
end)
