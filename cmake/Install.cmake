# cmake --install build --prefix P (make install PREFIX=P; the Debian package
# holds the same tree with P = /usr):
#   P/bin                     dorbo-sim, mkflash
#   P/share/dorbo             the firmware (ELF and raw), apps/ the sample applications (ELF and raw)
#   P/share/dorbo/sdk         headers, start-up sources, linker script
#   P/lib/cmake/Dorbo         the CMake package: find_package(Dorbo) and dorbo_add_app
#   P/share/man/man1          dorbo-sim(1), mkflash(1), made from their --help
#   P/share/bash-completion/completions
#   P/lib/python3/dist-packages/dorbo  the Python module and its pytest plugin
# Nothing installed names the build tree: dorbo-sim finds its firmware from
# its own place (../share/dorbo), the package configuration from its own.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Not CMAKE_INSTALL_LIBDIR: find_package runs before project(), when the
# multiarch directory (lib/x86_64-linux-gnu) is not searched yet.
set(DORBO_INSTALL_CMAKEDIR lib/cmake/Dorbo)
set(DORBO_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/dorbo)
set(DORBO_INSTALL_SDKDIR ${DORBO_INSTALL_DATADIR}/sdk)

install(TARGETS dorbo-sim mkflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DORBO_FIRMWARE_ELF} ${DORBO_FIRMWARE_BIN} DESTINATION ${DORBO_INSTALL_DATADIR})
foreach(app hello/hello game/snake selftest/selftest calc/calc)
  install(FILES ${DORBO_SDK_BUILD_DIR}/apps/${app}.elf ${DORBO_SDK_BUILD_DIR}/apps/${app}.bin
          DESTINATION ${DORBO_INSTALL_DATADIR}/apps)
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include ${PROJECT_SOURCE_DIR}/sdk/src DESTINATION ${DORBO_INSTALL_SDKDIR})
install(FILES ${PROJECT_SOURCE_DIR}/sdk/app.ld ${PROJECT_SOURCE_DIR}/sdk/README.md DESTINATION ${DORBO_INSTALL_SDKDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DorboConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/DorboConfig.cmake
  INSTALL_DESTINATION ${DORBO_INSTALL_CMAKEDIR}
  PATH_VARS DORBO_INSTALL_SDKDIR DORBO_INSTALL_DATADIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/DorboConfigVersion.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/package/DorboConfig.cmake ${CMAKE_BINARY_DIR}/package/DorboConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/sdk/cmake/DorboApp.cmake ${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
        DESTINATION ${DORBO_INSTALL_CMAKEDIR})

# Manual pages from --help, checked by the install test (man -l).
find_program(DORBO_HELP2MAN help2man REQUIRED)
set(DORBO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(manuals)
foreach(page "dorbo-sim:emulator of the Dorbo handheld and its firmware" "mkflash:flash bank images for the Dorbo handheld")
  string(FIND "${page}" ":" colon)
  string(SUBSTRING "${page}" 0 ${colon} program)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${page}" ${colon} -1 description)
  add_custom_command(OUTPUT ${DORBO_MAN_DIR}/${program}.1
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${DORBO_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${program}>
            -DNAME=${description} -DINCLUDE=${PROJECT_SOURCE_DIR}/dist/${program}.h2m
            -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT=${DORBO_MAN_DIR}/${program}.1
            -P ${PROJECT_SOURCE_DIR}/cmake/Manual.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/dist/${program}.h2m ${PROJECT_SOURCE_DIR}/cmake/Manual.cmake
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND manuals ${DORBO_MAN_DIR}/${program}.1)
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})
install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion from the file of its name.
foreach(program dorbo-sim mkflash)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/dorbo.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# The Python module dorbo where the installed Python finds it: Debian's
# python3 reads P/lib/python3/dist-packages for P = /usr (another prefix:
# PYTHONPATH=P/lib/python3/dist-packages). It finds the firmware from its own place.
set(DORBO_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
    "Where the Python module dorbo is installed, below the prefix")
if(TARGET dorbo_python)
  install(TARGETS dorbo_python LIBRARY DESTINATION ${DORBO_INSTALL_PYTHONDIR}/dorbo)
  install(DIRECTORY ${DORBO_PYTHON_DIR}/dorbo DESTINATION ${DORBO_INSTALL_PYTHONDIR}
          PATTERN "*.so" EXCLUDE PATTERN "__pycache__" EXCLUDE)
endif()
