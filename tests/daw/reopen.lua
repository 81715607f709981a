-- Reopens the saved session: reports the stereo and the LV2 track's settings and every track's
-- latency, and exports those two tracks once more.
dofile (os.getenv ("VORN_DAW_SCRIPTS") .. "/common.lua")

vorn.load ()
vorn.run (function ()
  vorn.process_a_while ()
  local _, processor = vorn.plugin_on ("stereo")
  vorn.report_controls ("controls-reopened", processor)
  local _, lv2 = vorn.plugin_on ("lv2")
  vorn.report_controls ("lv2-controls-reopened", lv2)
  for _, name in ipairs ({ "stereo", "mono", "bypassed", "lv2" }) do
    local _, p = vorn.plugin_on (name)
    vorn.report ("latency-" .. name, p:signal_latency ())
  end
  vorn.solo ("stereo")
  vorn.export ("reopened")
  vorn.solo ("lv2")
  vorn.export ("lv2-reopened")
end)
