# A strict warning level for the project's own targets.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wformat-security -Wnon-virtual-dtor
  -Woverloaded-virtual -Wcast-qual -Wnull-dereference -Wduplicated-cond -Wlogical-op
  -Wmissing-declarations -Wundef)
if(MORVANE_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
