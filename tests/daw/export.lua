-- Exports the stereo track (with the program selected when the session was created), the
-- host-bypassed track and the LV2's track (with its preset), each alone; then sets gain, ceiling and
-- release by hand on the stereo and the LV2 track and saves.
dofile (os.getenv ("VORN_DAW_SCRIPTS") .. "/common.lua")

vorn.load ()
vorn.run (function ()
  vorn.solo ("stereo")
  vorn.export ("program")
  vorn.solo ("bypassed")
  vorn.export ("bypassed")
  vorn.solo ("lv2")
  vorn.export ("lv2-preset")

  local _, processor = vorn.plugin_on ("stereo")
  -- By hand, in the controls' normalised units: gain 12 dB, ceiling -1 dBTP, release 100 ms.
  ARDOUR.LuaAPI.set_processor_param (processor, 0, 0.5)
  ARDOUR.LuaAPI.set_processor_param (processor, 1, 11 / 12)
  ARDOUR.LuaAPI.set_processor_param (processor, 2, tonumber (os.getenv ("VORN_RELEASE_100MS")))
  -- The LV2's controls take the parameters' own units.
  local _, lv2 = vorn.plugin_on ("lv2")
  ARDOUR.LuaAPI.set_processor_param (lv2, 0, 12)
  ARDOUR.LuaAPI.set_processor_param (lv2, 1, -1)
  ARDOUR.LuaAPI.set_processor_param (lv2, 2, 100)
  vorn.process_a_while ()
  vorn.report_controls ("controls-by-hand", processor)
  vorn.report_controls ("lv2-controls-by-hand", lv2)

  Session:save_state ("", false, false, false, false, false)
  vorn.report ("saved", "yes")
end)
