#!/bin/sh
# Installs the Debian packages the build, the tests and the front ends need.
# Idempotent: when everything is present it installs nothing and prints nothing.
set -e

PACKAGES="
cmake make g++ pkg-config python3
gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
libunicorn-dev libgtest-dev libgmock-dev libpng-dev libsdl2-dev libelf-dev libdw-dev
clang libclang-rt-14-dev
gdb-multiarch tmux xvfb xauth picocom socat lcov valgrind strace
libsdl2-ttf-dev fonts-dejavu-core xdotool x11-apps
pybind11-dev python3-dev python3-numpy python3-pil python3-pytest
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing Debian packages:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
