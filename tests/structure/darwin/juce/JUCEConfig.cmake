# A stand-in for an installed JUCE 8 package, for configuring the project as for macOS
# on Linux: the module targets and the two functions the project calls, with nothing
# of the framework behind them.
foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
               juce_cryptography juce_recommended_config_flags juce_recommended_lto_flags)
    if(NOT TARGET juce::${module})
        add_library(juce::${module} INTERFACE IMPORTED)
        # The real module targets hand their sources to whoever links them.
        set_property(TARGET juce::${module} PROPERTY INTERFACE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/module.cpp")
    endif()
endforeach()

function(juce_add_gui_app target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;COMPANY_NAME;VERSION;BUNDLE_ID;HARDENED_RUNTIME_ENABLED" "" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "juce_add_gui_app: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_executable(${target} MACOSX_BUNDLE)
    set_target_properties(${target} PROPERTIES JUCE_PRODUCT_NAME "${ARG_PRODUCT_NAME}"
                                               FERNHALL_STUB_HARDENED_RUNTIME "${ARG_HARDENED_RUNTIME_ENABLED}")
endfunction()

function(juce_add_binary_data target)
    add_library(${target} STATIC "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module.cpp")
endfunction()
