#!/usr/bin/env bash
# What `cmake --install` puts on a machine, installed from the build folder $1 into a scratch
# prefix: the programs, the launcher, desktop entry and polkit action naming each other where they
# are installed, and the icons at their sizes.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/usr
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "install: $*" >&2
  exit 1
}
window=$prefix/libexec/corvane/corvane-update
launcher=$prefix/bin/corvane-update
desktop=$prefix/share/applications/corvane-update.desktop
policy=$prefix/share/polkit-1/actions/example.corvane.update-tool.policy
for program in "$window" "$launcher" "$prefix/bin/corvane-fw"; do
  [ -x "$program" ] || fail "$program is missing or not executable"
done

# pkexec runs a program only as the action whose exec.path names it.
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$window</annotate>" "$policy" ||
  fail "the polkit action does not name $window"
grep -q '<annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>' "$policy" ||
  fail "the polkit action does not keep the display for the window"
grep -qx "Exec=$launcher" "$desktop" || fail "the desktop entry does not start $launcher"
grep -qx "Icon=corvane-update" "$desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

# A user who is not root: the launcher asks pkexec to run the window program, and passes none of
# the arguments it was given to a program that will run as root.
fake=$root/fake-bin
mkdir -p "$fake"
printf '#!/bin/sh\necho 1000\n' >"$fake/id"
printf '#!/bin/sh\necho "$@" >"%s/pkexec-arguments"\n' "$root" >"$fake/pkexec"
chmod +x "$fake/id" "$fake/pkexec"
PATH=$fake:$PATH "$launcher" --some-argument || fail "the launcher failed"
[ "$(cat "$root/pkexec-arguments")" = "$window" ] ||
  fail "the launcher asked pkexec for: $(cat "$root/pkexec-arguments")"

# The icons, each a PNG of its size (width and height are bytes 16 to 23 of the file).
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/corvane-update.png
  [ -f "$icon" ] || fail "no icon of $size pixels"
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width $height" = "$size $size" ] || fail "the $size-pixel icon is $width x $height"
done
echo "install: every file in place"
