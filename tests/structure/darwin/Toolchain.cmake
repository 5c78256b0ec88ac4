# Configures the project as for macOS on this Linux machine, up to generating the
# build files (nothing is compiled). The compilers are this machine's and are not
# tried: only which folders, targets and tests the project sets up is looked at.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 24.0)
set(CMAKE_C_COMPILER_WORKS TRUE)
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_OSX_SYSROOT "/")
# Libraries the project finds on macOS (curl, OpenSSL, libarchive, GoogleTest) stand
# in from this machine's folders.
set(CMAKE_LIBRARY_ARCHITECTURE x86_64-linux-gnu)
# Threads are part of the C library on macOS (the try-compile that finds that out
# cannot link here).
set(CMAKE_HAVE_LIBC_PTHREAD 1 CACHE INTERNAL "")
