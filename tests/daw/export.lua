-- Exports the stereo track (with the program selected when the session was created) and the
-- host-bypassed track, each alone; then sets the stereo track's gain, ceiling and release by hand
-- and saves.
dofile (os.getenv ("VORN_DAW_SCRIPTS") .. "/common.lua")

vorn.load ()
vorn.run (function ()
  vorn.solo ("stereo")
  vorn.export ("program")
  vorn.solo ("bypassed")
  vorn.export ("bypassed")

  local _, processor = vorn.plugin_on ("stereo")
  -- By hand, in the controls' normalised units: gain 12 dB, ceiling -1 dBTP, release 100 ms.
  ARDOUR.LuaAPI.set_processor_param (processor, 0, 0.5)
  ARDOUR.LuaAPI.set_processor_param (processor, 1, 11 / 12)
  ARDOUR.LuaAPI.set_processor_param (processor, 2, tonumber (os.getenv ("VORN_RELEASE_100MS")))
  vorn.process_a_while ()
  vorn.report_controls ("controls-by-hand", processor)

  Session:save_state ("", false, false, false, false, false)
  vorn.report ("saved", "yes")
end)
