# dorbo_add_app(NAME ADDRESS 0x80010000|0x82000000 SOURCES file...)
#
# Builds the application image NAME.elf (and NAME.bin, the bytes to put into
# flash at ADDRESS) for the Dorbo handheld: Thumb code for the ARM7TDMI-S,
# linked for ADDRESS, starting with the application header. Sources listed
# under ARM_SOURCES are compiled in ARM state (the rest in Thumb state). The
# target run-NAME starts the emulator (DORBO_SIM) with the firmware and the
# application; the environment variable RUN_ARGS gives it more options.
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
  -Os -g -ffunction-sections -fdata-sections -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)

function(dorbo_add_app NAME)
  cmake_parse_arguments(PARSE_ARGV 1 APP "" "ADDRESS" "SOURCES;ARM_SOURCES")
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

  set(sdk_sources ${DORBO_SDK_DIR}/src/app_start.c ${DORBO_SDK_DIR}/src/panel_handlers.c ${DORBO_SDK_DIR}/src/sbrk.c)
  set(sdk_arm_sources ${DORBO_SDK_DIR}/src/user_stack.S)
  add_executable(${NAME} ${APP_SOURCES} ${APP_ARM_SOURCES} ${sdk_sources} ${sdk_arm_sources})
  set_target_properties(${NAME} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${DORBO_SDK_DIR}/app.ld)
  target_include_directories(${NAME} PRIVATE ${DORBO_SDK_DIR}/include)
  target_compile_options(${NAME} PRIVATE ${DORBO_APP_CPU_FLAGS} ${DORBO_APP_COMPILE_FLAGS})
  set_source_files_properties(${APP_SOURCES} ${sdk_sources}
    TARGET_DIRECTORY ${NAME} PROPERTIES COMPILE_OPTIONS -mthumb)
  set_source_files_properties(${APP_ARM_SOURCES} ${sdk_arm_sources} TARGET_DIRECTORY ${NAME}
    PROPERTIES COMPILE_OPTIONS -marm)
  target_link_options(${NAME} PRIVATE
    ${DORBO_APP_CPU_FLAGS} -mthumb -nostartfiles --specs=nano.specs
    -T${DORBO_SDK_DIR}/app.ld -Wl,--defsym=DORBO_APP_ADDRESS=${APP_ADDRESS}
    -Wl,--gc-sections -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${NAME}.map)

  add_custom_command(TARGET ${NAME} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${NAME}> ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.bin
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.bin
    VERBATIM)

  # RUN_ARGS is split into words as make run splits it.
  add_custom_target(run-${NAME}
    COMMAND sh -c "exec \"$0\" --app \"$1\" $RUN_ARGS" ${DORBO_SIM} $<TARGET_FILE:${NAME}>
    DEPENDS ${NAME}
    USES_TERMINAL
    COMMENT "dorbo-sim with ${NAME}"
    VERBATIM)
endfunction()
