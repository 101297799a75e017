#!/usr/bin/env bash
# Builds the Debian package of the Linux tools (the window with its launcher, desktop entry, polkit
# action and icons, and corvane-fw) into build/package/, and checks what it holds.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh linux
cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && rm -f corvane-update-tool_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/package/corvane-update-tool_*.deb)

fail() {
  echo "package: $deb: $*" >&2
  exit 1
}
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/corvane-fw ./usr/bin/corvane-update ./usr/libexec/corvane/corvane-update \
  ./usr/share/applications/corvane-update.desktop \
  ./usr/share/polkit-1/actions/example.corvane.update-tool.policy \
  ./usr/share/icons/hicolor/16x16/apps/corvane-update.png \
  ./usr/share/icons/hicolor/256x256/apps/corvane-update.png; do
  grep -q " $file\$" <<<"$contents" || fail "holds no $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libudev1 libsystemd0 qt6-qpa-plugins pkexec; do
  grep -q "$package" <<<"$depends" || fail "does not depend on $package"
done
# The polkit action names the window where the package puts it.
dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/polkit-1/actions/example.corvane.update-tool.policy |
  grep -q '>/usr/libexec/corvane/corvane-update</annotate>' ||
  fail "its polkit action does not name /usr/libexec/corvane/corvane-update"
echo "Package: $deb"
dpkg-deb -f "$deb" Package Version Depends
