# Links the firmware's objects once with each probe, each adding one thing
# that the linker script must reject, and fails unless every link fails with
# the expected message. Run by the firmware build:
#   cmake -DLINK=<compiler driver> -DLINK_FLAGS=<;-list> -DOBJECTS=<;-list> -DPROBES=<;-list> -P LinkProbes.cmake
set(expected_data "initialised RAM data is not allowed")
set(expected_ctor "static constructors/destructors are not allowed")
set(expected_image "the firmware image reaches 0x80010000")
set(expected_vars "the variable section leaves 0x4000C000-0x4000E62B")
set(expected_fixed "a fixed word object has the wrong size")
set(expected_section "unplaced orphan section `.noinit'")

foreach(probe IN LISTS PROBES)
  get_filename_component(name ${probe} NAME)
  string(REGEX REPLACE "\\..*$" "" name ${name})
  if(NOT DEFINED expected_${name})
    message(FATAL_ERROR "link probe ${probe} has no expected message")
  endif()
  execute_process(
    COMMAND ${LINK} ${LINK_FLAGS} -Wl,--undefined=probe_keep ${OBJECTS} ${probe} -lm -o probe-${name}.elf
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT failed)
    message(FATAL_ERROR "the linker script accepted the ${name} probe (${probe})")
  endif()
  string(FIND "${out}" "${expected_${name}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the ${name} probe failed for another reason than expected:\n${out}")
  endif()
endforeach()
file(TOUCH link-probes.stamp)
