# dorbo_add_app(NAME ADDRESS 0x80010000|0x82000000 SOURCES file...)
#
# Builds the application image NAME.elf (and NAME.bin, the bytes to put into
# flash at ADDRESS) for the Dorbo handheld: Thumb code for the ARM7TDMI-S,
# linked for ADDRESS, starting with the application header. The project must
# be configured with the arm-none-eabi toolchain file. Sources listed under
# ARM_SOURCES are compiled in ARM state (the rest in Thumb state).
include_guard(GLOBAL)

get_filename_component(DORBO_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(DORBO_APP_ADDRESSES 0x80010000 0x82000000)

set(DORBO_APP_CPU_FLAGS -mcpu=arm7tdmi -mthumb-interwork)
set(DORBO_APP_COMPILE_FLAGS
  -Os -g -ffunction-sections -fdata-sections -Wall -Wextra
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>)

function(dorbo_add_app NAME)
  cmake_parse_arguments(PARSE_ARGV 1 APP "" "ADDRESS" "SOURCES;ARM_SOURCES")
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
endfunction()
