#!/usr/bin/env bash
# Builds the Debian package of the Linux tools (the window with its launcher, device helper,
# desktop entry, polkit action and icons, and corvane-fw) into build/package/ with Debian's
# hardening flags, checks what it holds, and runs lintian (no error, no warning) and
# hardening-check on its programs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh linux
# Debian's flags for a package: fortified functions, stack protector, RELRO with BIND_NOW and the
# rest of hardening=+all (PIE is the compiler's default). Debian 12's dpkg-buildflags lacks the
# stack clash protection that later releases add: it is added where it is missing.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
[[ " $CXXFLAGS " == *" -fstack-clash-protection "* ]] ||
  CXXFLAGS="$CXXFLAGS -fstack-clash-protection"
cmake --preset package -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build --preset package
(cd build/package && rm -f corvane-update-tool_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/package/corvane-update-tool_*.deb)

fail() {
  echo "package: $deb: $*" >&2
  exit 1
}
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version" ] ||
  fail "packaging/debian/changelog does not begin with version $version"
contents=$(dpkg-deb -c "$deb")
programs=(./usr/bin/corvane-fw ./usr/libexec/corvane/corvane-update
  ./usr/libexec/corvane/corvane-device-helper)
for file in "${programs[@]}" ./usr/bin/corvane-update \
  ./usr/share/applications/corvane-update.desktop \
  ./usr/share/polkit-1/actions/example.corvane.update-tool.device-helper.policy \
  ./usr/share/icons/hicolor/16x16/apps/corvane-update.png \
  ./usr/share/icons/hicolor/256x256/apps/corvane-update.png \
  ./usr/share/man/man1/corvane-fw.1.gz ./usr/share/man/man1/corvane-update.1.gz \
  ./usr/share/doc/corvane-update-tool/copyright ./usr/share/doc/corvane-update-tool/changelog.gz; do
  grep -q " $file\$" <<<"$contents" || fail "holds no $file"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libudev1 libsystemd0 qt6-qpa-plugins; do
  grep -q "$package" <<<"$depends" || fail "does not depend on $package"
done
# The window works without pkexec, with the user's own rights.
grep -q pkexec <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "does not recommend pkexec"
if grep -q pkexec <<<"$depends"; then fail "depends on pkexec"; fi
# The polkit action names the helper where the package puts it.
dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/polkit-1/actions/example.corvane.update-tool.device-helper.policy |
  grep -q '>/usr/libexec/corvane/corvane-device-helper</annotate>' ||
  fail "its polkit action does not name /usr/libexec/corvane/corvane-device-helper"

# What Debian's own checkers say: lintian without an error or a warning, and hardening-check on
# every program as the package installs it. Control-flow protection is not asked for: Debian 12's
# C library start files (Scrt1.o, crti.o) carry no CET note, so the linker marks no program of
# Debian 12 with it, whatever it was compiled with (dpkg's and polkitd's own lack it too).
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in "${programs[@]}"; do
  hardening-check --nocfprotection "$unpacked/$program"
done
echo "Package: $deb"
dpkg-deb -f "$deb" Package Version Depends Recommends
