# Installation of what the package ships, and the Debian package itself (scripts/package.sh runs
# CPack's DEB generator). Everything installed belongs to the component "vorn"; the package holds
# that component only, so nothing the framework might install comes along.
#
#   /usr/lib/vst3/ZEL VORN.vst3     the VST 3 bundle
#   /usr/lib/lv2/ZEL VORN.lv2       the LV2 bundle (stereo and mono plug-ins)
#   /usr/bin/vorn-render            the renderer, with its manual page
#   /usr/share/doc/zel-vorn         copyright and changelog
#
# The binaries are installed as targets, so that CPack strips them; plug-in modules are not
# executables and get the permissions of shared objects.

set(VORN_MODULE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(VORN_VST3_BUNDLE_NAME "ZEL VORN.vst3")

install(TARGETS vorn_lv2 LIBRARY DESTINATION "lib/lv2/${VORN_LV2_BUNDLE_NAME}" COMPONENT vorn PERMISSIONS ${VORN_MODULE_PERMISSIONS})
install(FILES ${VORN_LV2_TURTLE} DESTINATION "lib/lv2/${VORN_LV2_BUNDLE_NAME}" COMPONENT vorn)

# The bundle's layout as the framework builds it: Contents/x86_64-linux/<binary> and
# Contents/Resources/moduleinfo.json.
install(TARGETS VornPlugin_VST3 LIBRARY DESTINATION "lib/vst3/${VORN_VST3_BUNDLE_NAME}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux"
    COMPONENT vorn PERMISSIONS ${VORN_MODULE_PERMISSIONS})
install(FILES "$<TARGET_FILE_DIR:VornPlugin_VST3>/../Resources/moduleinfo.json"
    DESTINATION "lib/vst3/${VORN_VST3_BUNDLE_NAME}/Contents/Resources" COMPONENT vorn)

# Debian wants the manual page and the changelog compressed, reproducibly (no name or time stamp).
set(VORN_PACKAGE_DOCS "${CMAKE_BINARY_DIR}/package-docs")
set(VORN_MAN_PAGE "${VORN_PACKAGE_DOCS}/vorn-render.1.gz")
set(VORN_CHANGELOG "${VORN_PACKAGE_DOCS}/changelog.Debian.gz")
add_custom_command(OUTPUT "${VORN_MAN_PAGE}" "${VORN_CHANGELOG}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${VORN_PACKAGE_DOCS}"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip "${CMAKE_SOURCE_DIR}/packaging/vorn-render.1" "${VORN_MAN_PAGE}"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip "${CMAKE_SOURCE_DIR}/packaging/changelog" "${VORN_CHANGELOG}"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/vorn-render.1" "${CMAKE_SOURCE_DIR}/packaging/changelog"
    VERBATIM)
add_custom_target(vorn_package_docs ALL DEPENDS "${VORN_MAN_PAGE}" "${VORN_CHANGELOG}")
install(FILES "${VORN_MAN_PAGE}" DESTINATION share/man/man1 COMPONENT vorn)
install(FILES "${VORN_CHANGELOG}" "${CMAKE_SOURCE_DIR}/packaging/copyright" DESTINATION share/doc/zel-vorn COMPONENT vorn)
# The one lintian tag that does not apply to a package made outside Debian's archive, with its reason.
install(FILES "${CMAKE_SOURCE_DIR}/packaging/lintian-overrides" DESTINATION share/lintian/overrides RENAME zel-vorn COMPONENT vorn)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VORN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VORN_PACKAGE_FILE "${CMAKE_BINARY_DIR}/package/zel-vorn_${PROJECT_VERSION}-1_${VORN_PACKAGE_ARCHITECTURE}.deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-vorn)
set(CPACK_PACKAGE_VENDOR "ZEL Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};VORN;vorn;/")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # zel-vorn_<version>-<release>_<architecture>.deb, VORN_PACKAGE_FILE
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZEL Audio <packages@zel-audio.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binaries, computed by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "true-peak limiter with loudness metering (VST 3 and LV2)")
# The synopsis is the summary above; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZEL VORN holds audio under a true-peak ceiling of -12 to 0 dBTP with a 2 ms
lookahead, after an input gain of 0 to +24 dB, and measures the momentary and
short-term loudness of its output.
.
This package contains the VST 3 plug-in with its window, for Linux audio
workstations; LV2 plug-ins (stereo and mono) with plain control ports, for LV2
hosts, ffmpeg's lv2 filter and GStreamer; and vorn-render, which renders audio
files through the plug-in to given settings or to a loudness and true-peak
target.")
include(CPack)
