# libsodium: Debian's package in the native build, the static library that
# scripts/bootstrap.sh builds for each Windows target (found through the
# prefixes of deps.cmake). Defines the target sodium::sodium.
find_path(SODIUM_INCLUDE_DIR sodium.h)
find_library(SODIUM_LIBRARY NAMES sodium)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(sodium REQUIRED_VARS SODIUM_LIBRARY SODIUM_INCLUDE_DIR)
if(sodium_FOUND AND NOT TARGET sodium::sodium)
  add_library(sodium::sodium UNKNOWN IMPORTED)
  set_target_properties(sodium::sodium PROPERTIES
    IMPORTED_LOCATION "${SODIUM_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SODIUM_INCLUDE_DIR}")
  if(WIN32)
    # The static library's declarations, and its random source (RtlGenRandom).
    set_target_properties(sodium::sodium PROPERTIES
      INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
      INTERFACE_LINK_LIBRARIES advapi32)
  endif()
endif()
