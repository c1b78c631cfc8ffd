# make package: the install tree as a Debian package, dorbo_VERSION_ARCH.deb
# in the build tree. The libraries it needs are read from the programs
# (dpkg-shlibdeps), so that the names fit the Debian release it is built on.
# make install and make package build everything first; cpack itself (and
# the package test, which runs in the middle of a test run) builds nothing.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorbo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Dorbo Base team <dorbo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dorbo handheld: board emulator, firmware, flash packer and application SDK")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Dorbo handheld: board emulator, firmware, flash packer and application SDK
 dorbo-sim runs the unchanged Dorbo Base firmware on an emulated LPC2220
 handheld: window, terminal or headless, scripts, GDB stub, coverage and
 profiles. mkflash builds the flash bank images; the SDK builds applications
 with find_package(Dorbo).]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # dorbo_0.2.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's key labels; the SDK builds with the cross toolchain and CMake.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "cmake, gcc-arm-none-eabi, binutils-arm-none-eabi, libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib")
# The Python module's LCD as an array and a picture, and its pytest plugin.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gdb-multiarch, lcov, valgrind, python3, python3-numpy, python3-pil, python3-pytest")
set(CPACK_STRIP_FILES ON)
include(CPack)
