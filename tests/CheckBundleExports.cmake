# Checks that the built plug-in binary exists and that its dynamic symbol table defines exactly
# the entry points its hosts look up (EXPECTED, a list; by default the three of a VST 3), so that
# nothing of the plug-in's statically linked code can clash with the host or with other plug-ins.
file(GLOB binaries "${BUNDLE_DIR}/*.so")
list(LENGTH binaries count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one binary in '${BUNDLE_DIR}', found ${count}")
endif()
list(GET binaries 0 binary)

execute_process(COMMAND nm -D --defined-only --format=posix "${binary}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on '${binary}'")
endif()

string(REGEX MATCHALL "(^|\n)[^ \n]+ [TtWwVvDdBbRrUui]" entries "${symbols}")
set(names)
foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    string(REGEX REPLACE " .*" "" name "${entry}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
if(DEFINED EXPECTED)
    set(expected ${EXPECTED})
else()
    set(expected GetPluginFactory ModuleEntry ModuleExit)
endif()
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "'${binary}' exports [${names}], expected [${expected}]")
endif()
message(STATUS "exports: ${names}")
