# A strict warning level for the project's own targets.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wformat-security -Wnon-virtual-dtor
  -Woverloaded-virtual -Wcast-qual -Wnull-dereference
  -Wmissing-declarations -Wundef)
# GCC only; clang (the fuzz build) does not know them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(project_warnings INTERFACE -Wduplicated-cond -Wlogical-op)
endif()
if(MORVANE_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
