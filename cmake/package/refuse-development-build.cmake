# Read by cpack from a build tree that is not a Release build (CPACK_PROJECT_CONFIG_FILE):
# a development build accepts the sample signing key, whose private half is in the
# repository, and must never become a package.
message(FATAL_ERROR "The Debian package is made from a Release build only: this build tree is "
                    "\"${CPACK_FERNHALL_BUILD_TYPE}\" and trusts development signing keys. Configure one with "
                    "-DCMAKE_BUILD_TYPE=Release and run cpack there.")
