# morvane_set_pe_checksum(target): after each link of a DLL (or EXE) target,
# stores the standard PE checksum in its optional header. The Flash component
# kit loads only player modules whose checksum is set and matches.
function(morvane_set_pe_checksum target)
  # Imported targets are visible only below the folder that finds them, so
  # each calling folder finds the interpreter itself.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/pe-checksum.py $<TARGET_FILE:${target}>
    COMMENT "PE checksum of ${target}"
    VERBATIM)
endfunction()
