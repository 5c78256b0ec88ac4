# The framework, per system; nothing is downloaded during the build.
#
#   Linux   Debian's JUCE 7.0.5 (package juce-modules-source), found as an installed
#           CMake package. Where it lacks a piece we need (the web view with native
#           functions), our own layer in platform/ provides it.
#   macOS   a JUCE 8 release, 8.0.2 or later: earlier releases do not compile against
#           the macOS 15 SDK of current Xcode. Found as an installed CMake package
#           (find_package(JUCE CONFIG), e.g. under CMAKE_PREFIX_PATH or JUCE_DIR), or in
#           a folder the builder names with -DFERNHALL_JUCE_DIR=<folder>: a JUCE source
#           folder (added with add_subdirectory) or an install prefix holding its CMake
#           package.
#
# Both systems build the same sources against the same layer: platform/'s
# WebBrowserComponent is ours on both (JUCE_WEB_BROWSER=0), so the page-side bridge,
# the scheme and the native-call rules are one and the same.
set(FERNHALL_JUCE_DIR "" CACHE PATH "macOS: a JUCE 8 source folder or install prefix (8.0.2 or later)")
set(FERNHALL_JUCE_MAC_MINIMUM 8.0.2)

function(fernhall_require_mac_juce version where)
    if(NOT version)
        message(FATAL_ERROR "The JUCE at ${where} does not tell its version; macOS needs JUCE 8 (${FERNHALL_JUCE_MAC_MINIMUM} or later).")
    endif()
    if(version VERSION_LESS FERNHALL_JUCE_MAC_MINIMUM OR version VERSION_GREATER_EQUAL 9)
        message(FATAL_ERROR "JUCE ${version} at ${where}: macOS needs a JUCE 8 release, ${FERNHALL_JUCE_MAC_MINIMUM} or later "
                            "(earlier ones do not compile against the current macOS SDK). Name one with -DFERNHALL_JUCE_DIR=<folder>.")
    endif()
    message(STATUS "JUCE ${version} (${where})")
endfunction()

if(NOT APPLE)
    find_package(JUCE CONFIG REQUIRED)
elseif(FERNHALL_JUCE_DIR AND EXISTS "${FERNHALL_JUCE_DIR}/CMakeLists.txt" AND IS_DIRECTORY "${FERNHALL_JUCE_DIR}/modules/juce_core")
    # A source folder: its version is in its project() line.
    file(STRINGS "${FERNHALL_JUCE_DIR}/CMakeLists.txt" juce_project_line REGEX "project[ \t]*\\([ \t]*JUCE[ \t]+VERSION")
    string(REGEX MATCH "VERSION[ \t]+([0-9]+\\.[0-9]+\\.[0-9]+)" juce_version_match "${juce_project_line}")
    fernhall_require_mac_juce("${CMAKE_MATCH_1}" "${FERNHALL_JUCE_DIR}")
    add_subdirectory("${FERNHALL_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
elseif(FERNHALL_JUCE_DIR)
    find_package(JUCE CONFIG REQUIRED PATHS "${FERNHALL_JUCE_DIR}" NO_DEFAULT_PATH)
    fernhall_require_mac_juce("${JUCE_VERSION}" "${JUCE_DIR}")
else()
    # No version in the call: the package's version file may accept only its exact
    # version, so the range is checked here.
    find_package(JUCE CONFIG REQUIRED)
    fernhall_require_mac_juce("${JUCE_VERSION}" "${JUCE_DIR}")
endif()
