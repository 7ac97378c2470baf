# The shipped 32-bit launcher.
set(MORVANE_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Its tests run under Wine's 32-bit side (scripts/wine-run32; emulated where
# the kernel runs no 32-bit programs): the smoke suite, ctest --preset i686.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run32)
