-- Shared by the scripts that drive VORN inside Ardour's headless Lua session tool (ardour7-lua).
-- Each script prints its findings as lines "VORN <key> <value>", which the test program reads.
-- The environment names the session folder (VORN_SESSION_DIR), its name (VORN_SESSION_NAME) and,
-- where a script exports, the export folder (VORN_EXPORT_DIR).

vorn = {}

function vorn.report (key, value)
  print (string.format ("VORN %s %s", key, tostring (value)))
end

-- The test program creates a private Ardour configuration that shows this backend; without it
-- Ardour cannot start headless.
function vorn.start_engine ()
  local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
  assert (backend, "the dummy audio backend is not available")
  vorn.report ("engine", "started")
end

function vorn.session_dir () return os.getenv ("VORN_SESSION_DIR") end
function vorn.session_name () return os.getenv ("VORN_SESSION_NAME") end

function vorn.load ()
  vorn.start_engine ()
  assert (load_session (vorn.session_dir (), vorn.session_name ()), "the session does not load")
  vorn.report ("session", "loaded")
end

function vorn.plugin_on (track_name)
  local route = Session:route_by_name (track_name)
  assert (not route:isnil (), "no track " .. track_name)
  local processor = route:nth_plugin (0)
  assert (not processor:isnil (), "no plug-in on " .. track_name)
  return route, processor
end

-- The first three parameters (gain, ceiling, release) as Ardour's controls hold them: normalised for
-- the VST 3, in the parameters' own units for the LV2.
function vorn.report_controls (key, processor)
  local insert = processor:to_insert ()
  local values = {}
  for i = 0, 2 do
    local control = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), false)
    values[#values + 1] = string.format ("%.6f", control:get_value ())
  end
  vorn.report (key, table.concat (values, " "))
end

-- Lets the engine run a few cycles, so that what the plug-in reports with its processed blocks
-- reaches Ardour.
function vorn.process_a_while ()
  ARDOUR.LuaAPI.wait_for_process_callback (8, 2000000)
end

-- Mutes every track but the named one. Mutes take effect in the engine's next cycles.
function vorn.solo (name)
  for _, other in ipairs ({ "stereo", "mono", "bypassed", "lv2" }) do
    local route = Session:route_by_name (other)
    route:mute_control ():set_value (other == name and 0 or 1, PBD.GroupControlDisposition.NoGroup)
  end
  vorn.process_a_while ()
end

-- Exports the whole session range through the master bus into VORN_EXPORT_DIR/<name>.wav
-- (32-bit float WAV at the session rate: the export preset of the private configuration).
function vorn.export (name)
  local export = Session:simple_export ()
  export:set_name (name)
  export:set_folder (os.getenv ("VORN_EXPORT_DIR") .. "/" .. name)
  assert (export:set_preset ("7a1f3c52-0c1e-4c7e-9a55-5b1d7e3f0a02"), "the export preset is missing")
  assert (export:check_outputs (), "nothing to export")
  assert (export:run_export (), "the export failed")
  export = nil
  vorn.report ("exported", name)
end

-- Ardour reads freed memory at exit if the script still holds routes or processors when the
-- session closes: the work runs inside a function, whose locals are collected first.
function vorn.run (work)
  work ()
  collectgarbage ()
  close_session ()
  vorn.report ("closed", "yes")
end
