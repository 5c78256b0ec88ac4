# The manager as a Debian package: tarvo-fernhall_<version>_<arch>.deb.
#
#   /opt/tarvo-fernhall/<executable>            the application (its self-update relaunches it here)
#   /opt/tarvo-fernhall/fernhall-webhost        its web view helper, found next to the executable
#   /opt/tarvo-fernhall/fernhall-apply-update   the root side of its self-update (pkexec from the
#                                               relaunch script; verifies and installs the next .deb)
#   /usr/share/applications/tarvo-fernhall.desktop
#   /usr/share/polkit-1/actions/de.tarvo.fernhall.apply-update.policy
#                                               the password prompt's words for that program
#   /usr/share/icons/hicolor/scalable/apps/tarvo-fernhall.svg
#
# Made by the "package" target, or `cpack -G DEB --config <build>/CPackConfig.cmake -B <dir>`,
# from the built executables (building them is not part of packing). Only the "manager"
# install component goes in.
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

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${FERNHALL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "TARVO")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "TARVO <support@tarvo.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Manager for TARVO audio plug-ins")
set(CPACK_PACKAGE_DESCRIPTION "Shows the TARVO plug-ins on this computer and installs, updates and removes them.")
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
