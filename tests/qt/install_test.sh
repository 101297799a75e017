#!/usr/bin/env bash
# What `cmake --install` puts on a machine, installed from the build folder $1 to a prefix of its
# own as a user would install to /usr/local: the programs; the launcher, desktop entry and polkit
# action naming each other where they are installed; the polkit action where polkit reads it,
# whatever the prefix; the icons at their sizes. Then the installed launcher, run as a user who is
# not root with a stand-in pkexec first on PATH: the window runs as that user and asks pkexec to
# run the device helper and nothing else.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# The user who runs the launcher below reaches the installed files.
chmod 755 "$root"

fail() {
  echo "install: $*" >&2
  exit 1
}

# Staged as a package is built (DESTDIR), then the prefix's tree put in its place.
prefix=$root/prefix
stage=$root/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
polkit_dir=$(pkg-config --variable=policydir polkit-gobject-1 2>/dev/null || true)
polkit_dir=${polkit_dir:-/usr/share/polkit-1/actions}
staged_policy=$stage$polkit_dir/example.corvane.update-tool.device-helper.policy
[ -f "$staged_policy" ] || fail "the polkit action is not in polkit's folder $polkit_dir"
if [ -e "$stage$prefix/share/polkit-1" ]; then
  fail "a polkit action lies under the prefix, where polkit never reads it"
fi
mkdir -p "$prefix"
cp -a "$stage$prefix/." "$prefix/"

window=$prefix/libexec/corvane/corvane-update
helper=$prefix/libexec/corvane/corvane-device-helper
launcher=$prefix/bin/corvane-update
desktop=$prefix/share/applications/corvane-update.desktop
for program in "$window" "$helper" "$launcher" "$prefix/bin/corvane-fw"; do
  [ -x "$program" ] || fail "$program is missing or not executable"
done

# pkexec runs a program only as the action whose exec.path names it: the helper alone, never the
# window, and with an administrator's password every time.
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" \
  "$staged_policy" || fail "the polkit action does not name $helper"
if [ "$(grep -c 'org.freedesktop.policykit.exec.path' "$staged_policy")" -ne 1 ] ||
  grep -q 'allow_gui' "$staged_policy"; then
  fail "the polkit action lets the window or another graphical program run as root"
fi
for setting in allow_any allow_inactive allow_active; do
  grep -q "<$setting>auth_admin</$setting>" "$staged_policy" ||
    fail "the polkit action does not ask for an administrator's password each time ($setting)"
done
grep -qx "Exec=$launcher" "$desktop" || fail "the desktop entry does not start $launcher"
grep -qx "Icon=corvane-update" "$desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi

# The icons, each a PNG of its size (width and height are bytes 16 to 23 of the file).
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/corvane-update.png
  [ -f "$icon" ] || fail "no icon of $size pixels"
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width $height" = "$size $size" ] || fail "the $size-pixel icon is $width x $height"
done

# The launcher as a user who is not root (nobody, when this test runs as root), on Qt's offscreen
# platform, given arguments it must not pass on. The stand-in pkexec writes down what it was
# asked to run, and the program and user that asked (its parent: the window), then answers as
# pkexec does when the user dismisses the request. The window must stay open without it.
record=$root/record
mkdir -m 777 "$record"
fake=$root/fake-bin
mkdir -p "$fake"
cat >"$fake/pkexec" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >'$record/arguments'
readlink /proc/\$PPID/exe >'$record/asker'
tr '\0' ' ' </proc/\$PPID/cmdline >'$record/asker-command-line'
awk '/^Uid:/ {print \$2, \$3}' /proc/\$PPID/status >'$record/asker-user'
exit 126
EOF
chmod 755 "$fake" "$fake/pkexec"
home=$root/home
mkdir -m 777 "$home"
as_user=()
user_id=$(id -u)
if [ "$user_id" -eq 0 ]; then
  user_id=$(id -u nobody)
  as_user=(setpriv --reuid="$user_id" --regid="$(id -g nobody)" --clear-groups)
fi
timeout 120 "${as_user[@]}" env -i PATH="$fake:/usr/bin:/bin" HOME="$home" \
  XDG_STATE_HOME="$home/state" QT_QPA_PLATFORM=offscreen \
  "$launcher" --some-argument -platformpluginpath "$root" >"$root/window-log" 2>&1 &
window_run=$!
for _ in $(seq 1 600); do
  if [ -f "$record/asker-user" ] || ! kill -0 "$window_run" 2>/dev/null; then break; fi
  sleep 0.1
done
# A moment for the window to take the refusal; it must still be running then.
sleep 1
if ! kill -0 "$window_run" 2>/dev/null; then
  status=0
  wait "$window_run" || status=$?
  fail "the window did not stay open without its helper (exit code $status): $(cat "$root/window-log")"
fi
kill "$window_run"
wait "$window_run" || true
[ -f "$record/arguments" ] ||
  fail "the window never asked pkexec for its helper: $(cat "$root/window-log")"
[ "$(cat "$record/arguments")" = "$helper" ] ||
  fail "pkexec was asked to run: $(cat "$record/arguments")"
[ "$(cat "$record/asker")" = "$window" ] ||
  fail "pkexec was started by $(cat "$record/asker"), not by the window"
[ "$(cat "$record/asker-command-line")" = "$window " ] ||
  fail "the launcher passed its arguments on: $(cat "$record/asker-command-line")"
[ "$(cat "$record/asker-user")" = "$user_id $user_id" ] ||
  fail "the window ran as user $(cat "$record/asker-user"), not as $user_id"
echo "install: every file in place; the window runs as user $user_id and asks pkexec for $helper"
