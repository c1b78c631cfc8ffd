# Prints the image and variable-section sizes against the limits that the
# linker script enforces. Run after the link: cmake -DNM=... -DELF=... -P SizeReport.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

function(symbol_value name out)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} has no symbol ${name}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol_value(_image_start image_start)
symbol_value(_image_end image_end)
symbol_value(_bss_start bss_start)
symbol_value(_bss_end bss_end)
symbol_value(_image_limit image_limit)
symbol_value(VarStart var_start)
symbol_value(VarLimit var_limit)

math(EXPR image "${image_end} - ${image_start}")
math(EXPR image_room "${image_limit} - ${image_start}")
math(EXPR vars "${bss_end} - ${bss_start}")
math(EXPR vars_room "${var_limit} - ${var_start}")
message("dorbo-base: image ${image} of ${image_room} bytes, variable section ${vars} of ${vars_room} bytes")
