#!/usr/bin/env bash
# The Win32 window as a user meets it, under Wine on a virtual X screen (Xvfb): the product with no
# enclosure, and the demo over simulated enclosures in every visible state, from the offer through
# a click and the progress bar to "Update complete". tests/win32/window_probe_win32.cpp checks each
# window from outside its process, through the handles of its caption and controls, and saves a
# screenshot of each state; they end up as PNG files in build/window-screenshots/ (git ignores
# build/), for a person to look at.
#
#   tools/run-window-tests.sh
#
# Builds the windows preset first. Needs, on Debian 12: the Windows cross build's packages, and
# xvfb, fonts-wine and netpbm (tools/install-deps.sh windows). The last line says how many checks
# passed and failed; the exit code is 0 only when all passed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

missing=""
for tool in Xvfb wine wineserver bmptopnm pnmtopng; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -f /usr/share/wine/fonts/tahoma.ttf ] || missing="$missing fonts-wine"
if [ -n "$missing" ]; then
  echo "missing:$missing (tools/install-deps.sh windows)" >&2
  exit 127
fi

cmake --preset windows >/dev/null
cmake --build --preset windows --target CorvaneUpdateTool CorvaneUpdateToolDemo window_probe

programs="$root/build/windows/app/win32"
probe="$root/build/windows/tests/window_probe.exe"
shots="$root/build/window-screenshots"
logs="$root/build/windows/window-tests"
rm -rf "$shots" "$logs"
mkdir -p "$shots" "$logs"

# A Wine prefix of the window tests' own, apart from the unit tests' (which have no screen).
export WINEPREFIX="$root/build/windows/wineprefix-window"
export WINEDEBUG=-all
unset WAYLAND_DISPLAY

# A free X display number.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1600x1100x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

program_pid=""
finish() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap finish EXIT

for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

if [ ! -e "$WINEPREFIX/.corvane-window-tests" ]; then
  wineboot -i >/dev/null 2>&1
  # Debian's Wine looks for its own fonts (fonts-wine) in the prefix's font folder: the caption
  # buttons need Marlett, and the layout asks for MS Sans Serif.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  # Wine's colour scheme is Windows 2000's; the window takes some of its colours from the desktop,
  # so the screenshots show those of Windows 7 to 11, as users see them. Wine's own differ in one
  # that the window uses: the support lines' inactive-caption text, pale grey in Wine.
  wine reg add 'HKCU\Control Panel\Colors' /v InactiveTitleText /d '0 0 0' /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.corvane-window-tests"
fi

passed=0
failed=0
run=0

# Starts a program of the window on a virtual desktop of its own: start WIDTHxHEIGHT PROGRAM ARGS...
start() {
  local size=$1
  shift
  run=$((run + 1))
  desktop="corvane$run"
  wine explorer "/desktop=$desktop,$size" "$@" >"$logs/$run-program.log" 2>&1 &
  program_pid=$!
}

# Runs the probe's steps on the current desktop: probe NAME STEP... ; the screenshots it takes land
# in the screenshot folder as PNG files.
probe() {
  local name=$1
  shift
  local log="$logs/$run-$name.log"
  if (cd "$shots" && wine "$probe" --desktop "$desktop" "$@") >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "passed: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
    sed 's/^/    /' "$log"
  fi
  for bitmap in "$shots"/*.bmp; do
    [ -e "$bitmap" ] || continue
    bmptopnm "$bitmap" 2>/dev/null | pnmtopng >"${bitmap%.bmp}.png" 2>/dev/null
    rm -f "$bitmap"
  done
}

# Closes the window as a user does and waits for its program, and the desktop it ran on, to end.
stop() {
  probe "$1: closes on request" close wait-gone 20
  for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# Waits for the window's result and leaves the state's screenshot: settle SCREENSHOT. A status text
# is answered in the pump that follows its change, before the window repaints: the probe waits a
# moment before it takes the screenshot.
settle() { echo sleep 200 screenshot "$1.bmp"; }

offer_nvme="Click here to update your NVMe bridge to firmware version 0212"
offer_sata="Click here to download and update the Corvane SATA Bridge 02.14"
no_device="Cannot find any supported Corvane devices."
several="Multiple USB drives are attached. Please disconnect all devices.
 Except the one that needs to be updated."

# The product, as a user starts it on a machine without an enclosure.
start 1600x1100 "$programs/CorvaneUpdateTool.exe"
probe "product: no device" wait-window 60 caption "Corvane Update Tool" \
  wait-status "$no_device" 30 result CROSS clickable no progress hidden inside-work-area \
  $(settle 01-no-device)
stop product

# The demo walks every state of one update, each request taking 150 ms as a bridge's might. The
# first scan runs before the window shows, so a device notice starts the scan that is watched.
start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 150 nvme-outdated
probe "demo: the offer" wait-window 60 wait-status "$offer_nvme" 30 result UPDATE clickable yes \
  progress hidden caption "Corvane Update Tool" taskbar-text "CORVANE Update Tool" \
  query-end-session TRUE
probe "demo: a rescan after a device notice" notice \
  wait-status "Looking for Corvane adaptor" 10 animation clickable no $(settle 02-looking) \
  wait-status "Getting model#" 10 animation clickable no $(settle 03-getting-model) \
  wait-status "Checking for FW update" 10 animation clickable no $(settle 04-checking) \
  wait-status "$offer_nvme" 10 result UPDATE clickable yes $(settle 05-update-available)
# While the firmware goes down a logoff or shutdown is held off; once the result shows, not.
probe "demo: a click updates" click-status wait-status "Updating" 10 result-empty clickable no \
  progress shown wait-progress 60 query-end-session FALSE $(settle 06-updating) \
  wait-status "Update complete" 120 result GOOD clickable no progress hidden \
  query-end-session TRUE $(settle 07-update-complete) click-status sleep 500 \
  status "Update complete"
stop demo

# The other outcomes, each in a demo of its own, at the pace of the simulated bridge itself.
outcome() {
  local name=$1 shot=$2 status=$3 picture=$4 clickable=$5
  shift 5
  start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 "$@"
  probe "$name" wait-window 60 wait-status "$status" 30 result "$picture" clickable "$clickable" \
    progress hidden $(settle "$shot")
  stop "$name"
}
outcome "up to date" 08-up-to-date "Your product is up to date" GOOD no sata-current
outcome "no outdated device" 09-no-outdated-device "Cannot find any outdated Corvane devices." \
  CROSS no nvme-current
outcome "not supported" 10-not-supported "$no_device" CROSS no not-corvane
outcome "several devices" 11-several-devices "$several" CROSS no nvme-outdated sata-outdated
outcome "SATA offer" 12-sata-update-available "$offer_sata" UPDATE yes sata-outdated

# After "Update Fail" the warning box names the report that the window has just written in the
# user's state folder, and the support contact; the report holds the update and its conversation.
state_folder="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Corvane"
rm -f "$state_folder"/report-*.jsonl.gz
start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 nvme-refuse-piece
# The box says why the update failed and what to do now; the window closes once it is read.
probe "update failed" wait-window 60 wait-status "$offer_nvme" 30 click-status \
  wait-status "Update Fail" 60 result CROSS clickable no progress hidden \
  wait-box "Writing the firmware stopped at piece" 30 \
  wait-box 'A report for Corvane support was written to C:\users\' 30 \
  wait-box '\AppData\Local\Corvane\report-' 1 \
  wait-box 'Technical Support: 555-0142, corvane.example/ticket.' 1 \
  $(settle 13-update-failed) close-box
stop "update failed"
run=$((run + 1))
reports=("$state_folder"/report-*.jsonl.gz)
if [ "${#reports[@]}" -eq 1 ] && [ -f "${reports[0]}" ] &&
  zcat "${reports[0]}" | jq -e -s 'map(select(.kind == "history"))[0].entry.result.step == "piece"
    and (map(select(.kind == "conversation")) | length > 0)' >/dev/null; then
  passed=$((passed + 1))
  echo "passed: the report after the failed update"
else
  failed=$((failed + 1))
  echo "FAILED: the report after the failed update: ${reports[*]}"
fi

# A laptop on a battery with 10 % left: the click starts nothing, the box says why and the offer
# stays.
start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 --simulate-power battery:10 \
  nvme-outdated
probe "low battery" wait-window 60 wait-status "$offer_nvme" 30 click-status \
  wait-box "The computer runs on battery with 10 %" 30 $(settle 15-low-battery) close-box \
  status "$offer_nvme" clickable yes result UPDATE progress hidden query-end-session TRUE
stop "low battery"

# The offer by keyboard: Tab reaches it only while it offers the update, a focus rectangle shows
# where the keyboard is, and Enter or Space starts the update as a click does.
start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 sata-current
probe "keyboard: nothing offered" wait-window 60 wait-status "Your product is up to date" 30 \
  offer hidden key tab offer hidden key enter key space sleep 500 \
  status "Your product is up to date" result GOOD progress hidden
stop "keyboard: nothing offered"

start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 150 nvme-outdated
probe "keyboard: Tab then Enter" wait-window 60 wait-status "$offer_nvme" 30 offer shown \
  key tab offer focused $(settle 16-offer-focused) key enter wait-status "Updating" 10 \
  offer hidden wait-status "Update complete" 120 offer hidden $(settle 17-update-complete-keyboard) \
  key tab key enter key space sleep 500 status "Update complete" progress hidden
stop "keyboard: Tab then Enter"

start 1600x1100 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 sata-outdated
probe "keyboard: Tab then Space" wait-window 60 wait-status "$offer_sata" 30 key tab \
  offer focused key space wait-status "Update complete" 120 result GOOD offer hidden
stop "keyboard: Tab then Space"

# A 1366 x 768 laptop screen: the window shrinks as a whole to fit, the offer still clickable.
start 1366x768 "$programs/CorvaneUpdateToolDemo.exe" --pace 0 nvme-outdated
probe "small screen" wait-window 60 wait-status "$offer_nvme" 30 inside-work-area \
  $(settle 14-small-screen-update-available) click-status wait-status "Update complete" 120
stop "small screen"

echo "screenshots: $shots"
echo "window: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
