#!/usr/bin/env bash
# Installs what building and testing need, on Debian: CMake and Ninja, g++
# and clang, GoogleTest, mingw-w64 for both Windows targets, and Wine for
# 32- and 64-bit programs, zip and unzip for the release archives, the
# locale definitions for one test, and qemu, a kernel and busybox for the
# VM tests. Does nothing when all of it is there.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev
          mingw-w64 wine wine64 wine32:i386 clang-format zip unzip)
# The lint of the CI workflows (it brings Python's YAML reader along).
packages+=(yamllint)
# The definitions localedef makes the Japanese locale from, for the test
# under the code page 932.
packages+=(locales)
# mirb-judge's tests in VMs: qemu, the Debian kernel booted in them, and a
# static busybox for their initramfs; util-linux's setpriv for the tests as
# an unprivileged user.
packages+=(qemu-system-x86 linux-image-amd64 busybox-static util-linux)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
# 32-bit Windows programs need Wine's 32-bit half.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -q
# The kernel's packages ask nothing, even where sudo drops the setting.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
