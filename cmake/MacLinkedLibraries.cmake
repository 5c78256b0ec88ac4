# macOS, run by the signing step (cmake -P): the application may load only libraries every
# Mac has. Fails when `otool -L` lists a dynamic library outside the system's folders
# (/usr/lib, /System/Library), e.g. one from a package manager's prefix, which no user's
# Mac has and the hardened runtime's library validation refuses.
#   cmake -DFERNHALL_EXECUTABLE=<path> -P MacLinkedLibraries.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT FERNHALL_EXECUTABLE)
    message(FATAL_ERROR "MacLinkedLibraries.cmake: FERNHALL_EXECUTABLE is not set")
endif()
execute_process(COMMAND otool -L "${FERNHALL_EXECUTABLE}" OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "otool -L ${FERNHALL_EXECUTABLE} failed")
endif()
string(REPLACE "\n" ";" lines "${listing}")
list(REMOVE_AT lines 0)   # the executable's own name
set(outside "")
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "")
        continue()
    endif()
    string(REGEX REPLACE " \\(compatibility.*$" "" library "${line}")
    if(NOT library MATCHES "^/usr/lib/" AND NOT library MATCHES "^/System/Library/")
        list(APPEND outside "${library}")
    endif()
endforeach()
if(outside)
    string(REPLACE ";" "\n  " outside "${outside}")
    message(FATAL_ERROR "The application links libraries that are not the system's:\n  ${outside}")
endif()
message(STATUS "Linked libraries: only the system's")
