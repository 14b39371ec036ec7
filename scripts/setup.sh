#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulator need,
# when they are missing. Safe to run again: it only installs what is absent.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang ccache pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcjson-dev libstb-dev libqrencode-dev libmd-dev libpng-dev
  # The baked fonts' sources and their reader (tools/font_baker).
  xfonts-base libfreetype-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm
  # The peers of the interop tests (in CI a missing one fails its test).
  exfatprogs dosfstools mtools sleuthkit fdisk exfat-fuse fuse3 mount
  dfu-util socat gkermit ckermit tar gzip coreutils zbar-tools
  # Readers of the simulator's animated PNGs and JUnit files.
  apngdis libxml2-utils
  # Instruction counts of the measurement scripts.
  valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
