-- Reopens the saved session: reports the stereo track's settings and every track's latency, and
-- exports the stereo track once more.
dofile (os.getenv ("VORN_DAW_SCRIPTS") .. "/common.lua")

vorn.load ()
vorn.run (function ()
  vorn.process_a_while ()
  local _, processor = vorn.plugin_on ("stereo")
  vorn.report_controls ("controls-reopened", processor)
  for _, name in ipairs ({ "stereo", "mono", "bypassed" }) do
    local _, p = vorn.plugin_on (name)
    vorn.report ("latency-" .. name, p:signal_latency ())
  end
  vorn.solo ("stereo")
  vorn.export ("reopened")
end)
