# Shared by the two MinGW-w64 toolchains; MORVANE_TARGET is set by the including file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MORVANE_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_TARGET}-windres)

# Never pick up headers or libraries of the Linux host.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# cJSON, googletest and libcurl built by scripts/bootstrap.sh, cached outside the checkout.
if(DEFINED ENV{MORVANE_DEPS_DIR})
  set(MORVANE_DEPS_DIR $ENV{MORVANE_DEPS_DIR})
else()
  set(MORVANE_DEPS_DIR $ENV{HOME}/.cache/morvane-deps)
endif()
if(EXISTS ${MORVANE_DEPS_DIR}/${MORVANE_TARGET}/deps.cmake)
  include(${MORVANE_DEPS_DIR}/${MORVANE_TARGET}/deps.cmake)
endif()
