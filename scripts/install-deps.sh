#!/bin/sh
# Installs the Debian packages the build, the tests and the front ends need.
# Idempotent: when everything is present it installs nothing and prints nothing.
set -e

PACKAGES="
cmake make g++ pkg-config python3
gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
libunicorn-dev libgtest-dev libgmock-dev libpng-dev libsdl2-dev libelf-dev libdw-dev libgif-dev
clang clang-format
gdb-multiarch tmux xvfb xauth picocom socat lcov valgrind strace
libsdl2-ttf-dev fonts-dejavu-core xdotool x11-apps
pybind11-dev python3-dev python3-numpy python3-pil python3-pytest
help2man man-db dpkg-dev
"

missing() {
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            printf ' %s' "$p"
        fi
    done
}

apt_install() {
    echo "Installing Debian packages:$1"
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $1
}

# shellcheck disable=SC2086
todo=$(missing $PACKAGES)
[ -n "$todo" ] && apt_install "$todo"

# The fuzz targets' sanitizer runtime of the clang that is installed (Debian
# 12's clang is 14; later releases have later ones).
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
todo=$(missing "libclang-rt-$clang_major-dev")
[ -n "$todo" ] && apt_install "$todo"
exit 0
