# A stand-in for an installed JUCE 8 package (its version file accepts only its own
# version, as the real one may).
set(PACKAGE_VERSION "${FERNHALL_STUB_JUCE_VERSION}")
if(NOT PACKAGE_VERSION)
    set(PACKAGE_VERSION 8.0.13)
endif()
if(PACKAGE_FIND_VERSION AND NOT PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
    set(PACKAGE_VERSION_EXACT TRUE)
endif()
