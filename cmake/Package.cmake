# The manager as a Debian package: tarvo-fernhall_<version>_<arch>.deb.
#
#   /opt/tarvo-fernhall/<executable>            the application (its self-update relaunches it here)
#   /opt/tarvo-fernhall/fernhall-webhost        its web view helper, found next to the executable
#   /opt/tarvo-fernhall/fernhall-apply-update   the root side of its self-update (pkexec from the
#                                               relaunch script; verifies and installs the next .deb)
#   /opt/tarvo-fernhall/fernhall-system-install the root side of installing into /usr/lib/vst3 (pkexec
#                                               from the install job; verifies and installs an archive)
#   /usr/share/applications/tarvo-fernhall.desktop
#   /usr/share/polkit-1/actions/de.tarvo.fernhall.apply-update.policy
#                                               the password prompt's words for that program
#   /usr/share/icons/hicolor/scalable/apps/tarvo-fernhall.svg
#   /usr/share/doc/tarvo-fernhall/copyright, changelog.gz
#   /usr/share/lintian/overrides/tarvo-fernhall  the one lintian tag the vendor's /opt location earns
#
# Made by the "package" target, or `cpack -G DEB --config <build>/CPackConfig.cmake -B <dir>`,
# from the built executables (building them is not part of packing), of a Release build
# only: a development build accepts the sample signing key (cmake/SigningKeys.cmake),
# and cpack refuses to package it with a message saying so. Only the "manager" install
# component goes in. The release's binaries get the usual hardening (fortified
# functions, read-only relocations bound at start).
# FERNHALL_FRAMEWORK_ARCHIVE: the framework library (libfernhall_juce.a) of another build
# tree of the same sources, linked instead of compiling the framework again. Only the
# package test's Release tree uses it (tests/package/package_check.sh), so that CI does not
# compile the framework twice; the framework holds no key and makes no trust decision, and
# everything of ours, the signing keys included, is still compiled as Release. A vendor's
# release build leaves it empty.
set(FERNHALL_FRAMEWORK_ARCHIVE "" CACHE FILEPATH "A prebuilt libfernhall_juce.a to link instead of compiling the framework")
if(FERNHALL_FRAMEWORK_ARCHIVE)
    if(NOT EXISTS "${FERNHALL_FRAMEWORK_ARCHIVE}")
        message(FATAL_ERROR "FERNHALL_FRAMEWORK_ARCHIVE: no such file: ${FERNHALL_FRAMEWORK_ARCHIVE}")
    endif()
    # The modules keep their include paths, definitions and libraries; only their
    # sources are not compiled here. The archive comes first among the library's links.
    get_property(fernhall_juce_modules GLOBAL PROPERTY _juce_module_names)
    foreach(module IN LISTS fernhall_juce_modules)
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    target_sources(fernhall_juce PRIVATE ${CMAKE_CURRENT_LIST_DIR}/package/framework-archive.cpp)
    get_target_property(fernhall_juce_links fernhall_juce INTERFACE_LINK_LIBRARIES)
    set_property(TARGET fernhall_juce PROPERTY INTERFACE_LINK_LIBRARIES "${FERNHALL_FRAMEWORK_ARCHIVE};${fernhall_juce_links}")
    message(STATUS "Framework: linked from ${FERNHALL_FRAMEWORK_ARCHIVE}, not compiled")
endif()

if(NOT FERNHALL_APP OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TARGET TarvoFernhall)
    return()
endif()

set(FERNHALL_PACKAGE_NAME "tarvo-fernhall")
set(FERNHALL_INSTALL_DIR "opt/tarvo-fernhall")        # below the package root "/"
get_target_property(FERNHALL_PRODUCT_NAME TarvoFernhall JUCE_PRODUCT_NAME)
if(NOT FERNHALL_PRODUCT_NAME)
    set(FERNHALL_PRODUCT_NAME "TARVO Fernhall")
endif()
# The installed executable's full path; the self-update's relaunch expects exactly this.
set(FERNHALL_INSTALLED_APP "/${FERNHALL_INSTALL_DIR}/${FERNHALL_PRODUCT_NAME}")

install(TARGETS TarvoFernhall RUNTIME DESTINATION ${FERNHALL_INSTALL_DIR} COMPONENT manager)
if(TARGET fernhall-webhost)
    install(TARGETS fernhall-webhost RUNTIME DESTINATION ${FERNHALL_INSTALL_DIR} COMPONENT manager)
endif()
install(TARGETS fernhall-apply-update RUNTIME DESTINATION ${FERNHALL_INSTALL_DIR} COMPONENT manager)
# pkexec names the program it runs in its prompt unless an action claims that path; this
# one says in words what the password is for, and asks for it every time.
set(FERNHALL_APPLY_UPDATE_PATH "/${FERNHALL_INSTALL_DIR}/fernhall-apply-update")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/de.tarvo.fernhall.apply-update.policy.in
               ${CMAKE_BINARY_DIR}/package-files/de.tarvo.fernhall.apply-update.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/de.tarvo.fernhall.apply-update.policy
        DESTINATION usr/share/polkit-1/actions COMPONENT manager)

configure_file(${CMAKE_CURRENT_LIST_DIR}/package/tarvo-fernhall.desktop.in
               ${CMAKE_BINARY_DIR}/package-files/${FERNHALL_PACKAGE_NAME}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/${FERNHALL_PACKAGE_NAME}.desktop
        DESTINATION usr/share/applications COMPONENT manager)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/tarvo-fernhall.svg
        DESTINATION usr/share/icons/hicolor/scalable/apps COMPONENT manager)

# The package's documents: its copyright, and its changelog compressed as Debian wants
# it (gzip -9, no name or time stamp in the header, so the bytes depend on the text only).
# The vendor builds the package itself and its version has no Debian revision: a native
# package, whose changelog Debian names changelog.gz (changelog.Debian.gz is the name for
# a package made from someone else's release).
set(FERNHALL_DOC_DIR "usr/share/doc/${FERNHALL_PACKAGE_NAME}")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/copyright DESTINATION ${FERNHALL_DOC_DIR} COMPONENT manager)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${CMAKE_BINARY_DIR}/package-files/changelog @ONLY)
find_program(FERNHALL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package-files/changelog.gz
                   COMMAND ${FERNHALL_GZIP} -9 -n -k -f changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/package-files/changelog
                   WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package-files
                   VERBATIM)
add_custom_target(fernhall_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package-files/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package-files/changelog.gz DESTINATION ${FERNHALL_DOC_DIR} COMPONENT manager)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/lintian-overrides
        DESTINATION usr/share/lintian/overrides RENAME ${FERNHALL_PACKAGE_NAME} COMPONENT manager)

if(CMAKE_BUILD_TYPE STREQUAL "Release")
    # Our code in the packaged programs with fortified library calls, and their
    # relocations read-only and bound at start.
    foreach(part fernhall_core fernhall_platform fernhall_scan fernhall_registry fernhall_install fernhall_selfupdate
                 fernhall_manager fernhall_app TarvoFernhall fernhall-webhost fernhall-apply-update fernhall-system-install)
        if(TARGET ${part})
            get_target_property(part_type ${part} TYPE)
            if(NOT part_type STREQUAL "INTERFACE_LIBRARY")
                target_compile_definitions(${part} PRIVATE _FORTIFY_SOURCE=2)
            endif()
        endif()
    endforeach()
    foreach(packaged TarvoFernhall fernhall-webhost fernhall-apply-update fernhall-system-install)
        if(TARGET ${packaged})
            target_link_options(${packaged} PRIVATE -Wl,-z,relro -Wl,-z,now)
        endif()
    endforeach()
else()
    # cpack reads this at packing time and stops with its message.
    set(CPACK_FERNHALL_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
    set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/package/refuse-development-build.cmake")
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${FERNHALL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "TARVO")
set(CPACK_PACKAGE_CONTACT "TARVO <support@tarvo.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manager for TARVO audio plug-ins")
# Debian wraps the long description at 80 columns: one line each.
set(CPACK_PACKAGE_DESCRIPTION "Shows the TARVO audio plug-ins (VST3) on this computer with their installed
and latest versions, and installs, updates and removes them from the vendor's
signed release registry, for the user or, after the administrator password, for
all users of the computer. It also keeps itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};manager;/")
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tarvo.de")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Libraries the executables link are found by dpkg-shlibdeps. Added by hand: what they
# open at run time (the framework loads the X11 libraries itself), the page's fonts,
# the password prompt for system-wide work, the package manager the self-update
# installs with, and the opener for web and mail links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, fonts-inter, fonts-jetbrains-mono, pkexec, apt, xdg-utils")

include(CPack)
