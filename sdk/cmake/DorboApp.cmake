# dorbo_add_app(NAME ADDRESS 0x80010000|0x82000000 [DEBUG] SOURCES file... [ARM_SOURCES file...])
#
# Builds the application image NAME.elf (and NAME.bin, the bytes to put into
# flash at ADDRESS) for the Dorbo handheld: Thumb code for the ARM7TDMI-S,
# linked for ADDRESS, starting with the application header. Sources listed
# under ARM_SOURCES are compiled in ARM state (the rest in Thumb state). Code
# is optimised for size (-Os); DEBUG, or the build type Debug, builds it for
# the debugger instead (-Og -g3). The target run-NAME starts the emulator
# (DORBO_SIM) with the firmware and the application, the stack check on; the
# environment variable RUN_ARGS gives it more options.
#
# dorbo_add_app_test(NAME SCRIPT [ARGS...])
#
# Registers the ctest test NAME.<script's name>: the emulator, headless, with
# the firmware and the application NAME, carries out the emulator script
# SCRIPT (relative to the current source directory; the pictures of its
# expect-lcd and wait-lcd lines next to it) with the stack check on and the
# further dorbo-sim options ARGS. A failing check fails the test and says the
# script line, the serial line's last lines or how the LCD differs (the panel
# and the difference are written into the current binary directory).
#
# An application project gets it with find_package(Dorbo REQUIRED) before
# project() from an installed SDK (DorboConfig.cmake includes this file), or
# includes it from a checkout; either way it picks the arm-none-eabi
# toolchain file unless one is given. The project needs C, CXX and ASM:
#
#   cmake_minimum_required(VERSION 3.25)
#   find_package(Dorbo REQUIRED)
#   project(myapp C CXX ASM)
#   dorbo_add_app(myapp ADDRESS 0x82000000 SOURCES main.cpp)
include_guard(GLOBAL)

if(NOT DEFINED DORBO_SDK_DIR)  # included from a checkout: the SDK, the toolchain and the emulator of its build/
  get_filename_component(DORBO_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  get_filename_component(DORBO_CHECKOUT_DIR ${DORBO_SDK_DIR}/.. ABSOLUTE)
  set(DORBO_TOOLCHAIN_FILE ${DORBO_CHECKOUT_DIR}/cmake/arm-none-eabi.cmake)
  set(DORBO_SIM_DEFAULT ${DORBO_CHECKOUT_DIR}/build/sim/dorbo-sim)
  set(DORBO_FIRMWARE ${DORBO_CHECKOUT_DIR}/build/firmware/dorbo-base.elf)
endif()
set(DORBO_APP_ADDRESSES 0x80010000 0x82000000)

if(NOT DEFINED CMAKE_TOOLCHAIN_FILE AND NOT CMAKE_C_COMPILER_LOADED)
  set(CMAKE_TOOLCHAIN_FILE ${DORBO_TOOLCHAIN_FILE})
endif()
set(DORBO_SIM ${DORBO_SIM_DEFAULT} CACHE FILEPATH
    "The emulator that the run-NAME targets start (it runs the firmware installed beside it)")

set(DORBO_APP_CPU_FLAGS -mcpu=arm7tdmi -mthumb-interwork)
set(DORBO_APP_COMPILE_FLAGS
  -ffunction-sections -fdata-sections -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)

function(dorbo_add_app NAME)
  cmake_parse_arguments(PARSE_ARGV 1 APP "DEBUG" "ADDRESS" "SOURCES;ARM_SOURCES")
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "arm")
    message(FATAL_ERROR "dorbo_add_app(${NAME}): the project is built for ${CMAKE_SYSTEM_PROCESSOR}, not for "
                        "the handheld: call find_package(Dorbo) before project(), so that it picks the cross "
                        "toolchain, or configure with -DCMAKE_TOOLCHAIN_FILE=${DORBO_TOOLCHAIN_FILE}")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT ASM IN_LIST languages)
    message(FATAL_ERROR "dorbo_add_app(${NAME}): the SDK's start-up has assembly: "
                        "name ASM among the project's languages (project(${PROJECT_NAME} C CXX ASM))")
  endif()
  if(NOT APP_ADDRESS IN_LIST DORBO_APP_ADDRESSES)
    message(FATAL_ERROR "dorbo_add_app(${NAME}): ADDRESS must be one of ${DORBO_APP_ADDRESSES}, "
                        "the addresses at which the app finder looks for headers (got '${APP_ADDRESS}')")
  endif()
  if(NOT APP_SOURCES AND NOT APP_ARM_SOURCES)
    message(FATAL_ERROR "dorbo_add_app(${NAME}): no SOURCES")
  endif()

  set(sdk_sources)
  foreach(file app_start.c panel_handlers.c sbrk.c syscalls.c wait.c keys.c serial.c format.c random.c)
    list(APPEND sdk_sources ${DORBO_SDK_DIR}/src/${file})
  endforeach()
  set(sdk_arm_sources ${DORBO_SDK_DIR}/src/user_stack.S ${DORBO_SDK_DIR}/src/ending.c)
  add_executable(${NAME} ${APP_SOURCES} ${APP_ARM_SOURCES} ${sdk_sources} ${sdk_arm_sources})
  set_target_properties(${NAME} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${DORBO_SDK_DIR}/app.ld)
  target_include_directories(${NAME} PRIVATE ${DORBO_SDK_DIR}/include)
  # For the debugger: -Og keeps variables and the order of the source; -g3 adds the macros.
  set(debug $<OR:$<BOOL:${APP_DEBUG}>,$<CONFIG:Debug>>)
  target_compile_options(${NAME} PRIVATE ${DORBO_APP_CPU_FLAGS} ${DORBO_APP_COMPILE_FLAGS}
    $<IF:${debug},-Og,-Os> $<IF:${debug},-g3,-g>)
  set_source_files_properties(${APP_SOURCES} ${sdk_sources}
    TARGET_DIRECTORY ${NAME} PROPERTIES COMPILE_OPTIONS -mthumb)
  set_source_files_properties(${APP_ARM_SOURCES} ${sdk_arm_sources} TARGET_DIRECTORY ${NAME}
    PROPERTIES COMPILE_OPTIONS -marm)
  target_link_options(${NAME} PRIVATE
    ${DORBO_APP_CPU_FLAGS} -mthumb -nostartfiles --specs=nano.specs
    -T${DORBO_SDK_DIR}/app.ld -Wl,--defsym=DORBO_APP_ADDRESS=${APP_ADDRESS}
    -Wl,--gc-sections -Wl,--orphan-handling=error -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map)

  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${NAME}> ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.bin
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.bin
    VERBATIM)

  # RUN_ARGS is split into words as make run splits it.
  add_custom_target(run-${NAME}
    COMMAND sh -c "exec \"$0\" --check-stacks --app \"$1\" $RUN_ARGS" ${DORBO_SIM} $<TARGET_FILE:${NAME}>
    DEPENDS ${NAME}
    USES_TERMINAL
    COMMENT "dorbo-sim with ${NAME}"
    VERBATIM)
endfunction()

# A macro, so that enable_testing() takes effect in the caller's directory.
macro(dorbo_add_app_test)
  enable_testing()
  _dorbo_add_app_test(${ARGV})
endmacro()

function(_dorbo_add_app_test NAME SCRIPT)
  if(NOT TARGET ${NAME})
    message(FATAL_ERROR "dorbo_add_app_test(${NAME}): no application ${NAME}; call dorbo_add_app(${NAME} ...) first")
  endif()
  get_filename_component(script ${SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "dorbo_add_app_test(${NAME}): no script ${script}")
  endif()
  get_filename_component(stem ${SCRIPT} NAME_WE)
  add_test(NAME ${NAME}.${stem}
    COMMAND ${DORBO_SIM} --headless --check-stacks --app $<TARGET_FILE:${NAME}> --script ${script} ${ARGN}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${NAME}.${stem} PROPERTIES LABELS dorbo-app TIMEOUT 120)
endfunction()
