# The firmware's plain-logic modules compiled for the host, for unit tests.
# Register accesses go through firmware/chip/reg.h, which on the host calls
# dorbo_host_read/dorbo_host_write (provided by the test support library).
# Files that only make sense on the target (the start-up assembly, main) stay out.
file(GLOB_RECURSE FW_HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/firmware/*.cpp)
list(FILTER FW_HOST_SOURCES EXCLUDE REGEX "/firmware/startup/main\\.cpp$")

if(NOT FW_HOST_SOURCES)
  return()
endif()
add_library(fw_host STATIC ${FW_HOST_SOURCES})
target_include_directories(fw_host PUBLIC ${PROJECT_SOURCE_DIR}/firmware)
target_compile_definitions(fw_host PUBLIC DORBO_HOST=1)
# Firmware code is C++17 and written for a 32-bit target; keep the host build honest
# but do not demand what the target build does not.
target_compile_options(fw_host PRIVATE -Wno-unused-parameter)
