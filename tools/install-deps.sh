#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, skipping those already present.
# Usage: tools/install-deps.sh [linux|windows|fuzz|kernel-e2e|all]   (default: linux)
set -euo pipefail
what=${1:-linux}

# The window's pictures are rendered from their SVG sources on the build host, in every build.
picture_packages=(librsvg2-bin icoutils)
# The Linux window: Qt 6 with its platform plugins (xcb for a desktop, offscreen for the tests),
# fonts like the layout's, Xvfb and xdotool for the screenshots and the run check, and what checks
# the desktop entry and builds and checks the Debian package (lintian; devscripts' hardening-check).
window_packages=(qt6-base-dev qt6-qpa-plugins fonts-liberation2 xvfb xauth xdotool
  desktop-file-utils dpkg-dev lintian devscripts)
# The test presets (default and asan) compile with clang, in about 60 % of the time g++ takes; g++
# still builds the package and the kernel test's guest program. llvm's llvm-symbolizer turns the
# addresses in a sanitizer's reports into file names and lines.
sanitizer_packages=(clang libclang-rt-14-dev llvm)
# libsystemd-dev: sd-bus, for logind's inhibitor locks during an update; dbus-daemon: the bus on
# which the tests serve a stand-in for logind. lld links the default and asan builds, several times
# faster than the system's linker.
linux_packages=(cmake ninja-build g++ lld pkg-config googletest libgtest-dev libgmock-dev
  libbenchmark-dev nlohmann-json3-dev libcli11-dev libudev-dev libsystemd-dev dbus-daemon
  libusbredirparser-dev zlib1g-dev "${sanitizer_packages[@]}" "${picture_packages[@]}"
  "${window_packages[@]}")
# The window's tests run it under Wine on a virtual X screen, with Wine's own fonts, and turn its
# screenshots into PNG files with netpbm. zlib twice: for Windows, linked into the programs, and
# for the build host's own image tools. jq reads the support report that a failed update leaves.
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev zlib1g-dev wine64
  wine xvfb fonts-wine netpbm jq "${picture_packages[@]}")
fuzz_packages=(cmake ninja-build clang libclang-rt-14-dev nlohmann-json3-dev libcli11-dev
  zlib1g-dev "${picture_packages[@]}")
# tools/kernel-e2e.sh: the virtual machine, the peer tool, and what packs the guest's initramfs.
kernel_e2e_packages=(qemu-system-x86 sg3-utils cpio xz-utils zstd)

packages=()
case "$what" in
  linux) packages=("${linux_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  fuzz) packages=("${fuzz_packages[@]}") ;;
  kernel-e2e) packages=("${linux_packages[@]}" "${kernel_e2e_packages[@]}") ;;
  all)
    packages=("${linux_packages[@]}" "${windows_packages[@]}" "${fuzz_packages[@]}"
      "${kernel_e2e_packages[@]}")
    ;;
  *) echo "usage: $0 [linux|windows|fuzz|kernel-e2e|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
