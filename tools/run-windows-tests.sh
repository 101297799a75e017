#!/bin/sh
# Cross-builds the Windows test program (the `windows` preset) and runs it under Wine, headless;
# then reads the import table of every program a Windows user runs (tests/win32/
# load_time_imports_test.sh).
#
#   tools/run-windows-tests.sh [GOOGLETEST ARGUMENTS...]     e.g. --gtest_filter='Win32*'
#
# Needs, on Debian 12: cmake ninja-build googletest g++-mingw-w64-x86-64-posix wine64 wine, and
# librsvg2-bin netpbm icoutils for the pictures.
# Wine keeps its prefix inside the build folder (build/windows/wineprefix), so neither a display,
# a home folder set up for Wine, nor an earlier run is needed. The exit code is the test program's
# (or the build's, when the build fails).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

missing=""
for tool in cmake ninja x86_64-w64-mingw32-g++-posix wine rsvg-convert pngtopam ppmtobmp icotool; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing="$missing /usr/src/googletest"
if [ -n "$missing" ]; then
  echo "missing:$missing" >&2
  echo "install: apt-get install cmake ninja-build googletest g++-mingw-w64-x86-64-posix wine64 wine librsvg2-bin netpbm icoutils" >&2
  exit 127
fi

cmake --preset windows
cmake --build --preset windows

# Headless: the tests' windows go to Wine's null display driver (cmake/wine-run.sh).
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEPREFIX="$root/build/windows/wineprefix"
set +e
sh "$root/cmake/wine-run.sh" "$root/build/windows/tests/corvane_tests.exe" "$@"
status=$?
set -e
echo "corvane_tests.exe under Wine: exit code $status"
ctest --test-dir "$root/build/windows" -R '^load_time_imports$' --output-on-failure || status=1
exit "$status"
