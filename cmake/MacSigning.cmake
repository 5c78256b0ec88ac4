# macOS: the application bundle signed with the hardened runtime, as notarisation
# requires. The identity is the vendor's "Developer ID Application" certificate in the
# builder's keychain:
#
#   cmake ... -DFERNHALL_MAC_SIGN_IDENTITY="Developer ID Application: ..."
#
# Xcode builds sign through the project attributes below. With other generators
# (Ninja, Makefiles) the target "sign_app" first checks that the executable links only
# the system's dynamic libraries (cmake/MacLinkedLibraries.cmake, otool -L), then signs
# the built bundle; the packaging step runs it before the installer package is made and
# notarised:
#
#   cmake --build build --config Release --target sign_app
set(FERNHALL_MAC_SIGN_IDENTITY "" CACHE STRING "macOS: the signing identity for the application bundle")

set_target_properties(TarvoFernhall PROPERTIES
    XCODE_ATTRIBUTE_ENABLE_HARDENED_RUNTIME YES
    XCODE_ATTRIBUTE_OTHER_CODE_SIGN_FLAGS "--timestamp")
if(FERNHALL_MAC_SIGN_IDENTITY)
    set_target_properties(TarvoFernhall PROPERTIES
        XCODE_ATTRIBUTE_CODE_SIGN_IDENTITY "${FERNHALL_MAC_SIGN_IDENTITY}"
        XCODE_ATTRIBUTE_CODE_SIGN_STYLE Manual)
    add_custom_target(sign_app
        COMMAND ${CMAKE_COMMAND} -DFERNHALL_EXECUTABLE=$<TARGET_FILE:TarvoFernhall>
                -P ${CMAKE_SOURCE_DIR}/cmake/MacLinkedLibraries.cmake
        COMMAND codesign --force --options runtime --timestamp --sign "${FERNHALL_MAC_SIGN_IDENTITY}"
                "$<TARGET_BUNDLE_DIR:TarvoFernhall>"
        COMMAND codesign --verify --strict --verbose=2 "$<TARGET_BUNDLE_DIR:TarvoFernhall>"
        DEPENDS TarvoFernhall
        COMMENT "Signing the application with the hardened runtime"
        VERBATIM)
else()
    add_custom_target(sign_app
        COMMAND ${CMAKE_COMMAND} -E echo "sign_app: configure with -DFERNHALL_MAC_SIGN_IDENTITY=<Developer ID Application identity>"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endif()
