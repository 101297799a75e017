#!/usr/bin/env bash
# Screenshots of every visible state of the Linux window, taken under Xvfb from the demo against
# simulated enclosures, into build/screenshots/ (or the folder given), one folder per case. The
# clicks on the status text and the demo's unplug key are real X input (xdotool), so the window
# gets them as it gets a user's.
# Usage: tools/screenshots.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")

if [ -z "${CORVANE_SCREENSHOTS_SCREEN:-}" ]; then
  tools/install-deps.sh linux
  cmake --preset default >/dev/null
  cmake --build --preset default --target corvane-update-demo
  rm -rf "$out"
  mkdir -p "$out"
  # A desktop of the common size, and a laptop's 1366 x 768 on which the window shrinks.
  for screen in 1600x1200 1366x768; do
    CORVANE_SCREENSHOTS_SCREEN=$screen xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
      "$0" "$out"
  done
  echo "Screenshots: $out"
  find "$out" -name '*.png' | sort | sed "s|^$out/|  |"
  exit 0
fi

demo=build/default/app/qt/corvane-update-demo
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The demo's copies of configuration blocks, and Qt's runtime folder, stay out of the home folder.
export XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

demo_pid=
window=

# Waits until the case has a screenshot whose name holds $1.
wait_for_shot() {
  local case_dir=$1 slug=$2
  for _ in $(seq 1 200); do
    if compgen -G "$case_dir/*-$slug*.png" >/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "screenshots: no state \"$slug\" in $case_dir" >&2
  return 1
}

# Starts the demo for case $1 with the arguments after it and waits for its window.
start_case() {
  local name=$1
  shift
  "$demo" --screenshots "$out/$name" "$@" >"$scratch/$name.log" 2>&1 &
  demo_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Corvane Update Tool$' | head -1)
}

end_case() {
  kill "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
}

# A left click in the middle of the status text, whose place the layout fixes (266, 864, 905 x 65
# at scale 1; the laptop screen's window is not clicked).
click_status_text() {
  xdotool mousemove --window "$window" 718 896 click 1
}

if [ "$CORVANE_SCREENSHOTS_SCREEN" = 1366x768 ]; then
  start_case small-screen-offer nvme-outdated
  wait_for_shot "$out/small-screen-offer" click-here-to-update
  end_case
  exit 0
fi

# The whole flow: the offer, a click, the progress bar, the result; then the enclosure is pulled
# out and plugged in again, and the rescan passes through every state of a scan to the new
# firmware.
start_case nvme-update-and-replug nvme-outdated
case_dir=$out/nvme-update-and-replug
wait_for_shot "$case_dir" click-here-to-update-your-nvme
click_status_text
wait_for_shot "$case_dir" update-complete
xdotool key --window "$window" ctrl+1
wait_for_shot "$case_dir" cannot-find-any-supported
xdotool key --window "$window" ctrl+1
wait_for_shot "$case_dir" cannot-find-any-outdated
end_case

start_case update-fail nvme-refuse-piece
wait_for_shot "$out/update-fail" click-here-to-update
click_status_text
wait_for_shot "$out/update-fail" update-fail
end_case

# A KTB704 pulled out in the middle of its download: the warning box says that it cannot start
# again.
start_case sata-cut-fail sata-unplug
wait_for_shot "$out/sata-cut-fail" click-here-to-download
click_status_text
wait_for_shot "$out/sata-cut-fail" update-fail
end_case

shot_case() {
  local name=$1 slug=$2
  shift 2
  start_case "$name" "$@"
  wait_for_shot "$out/$name" "$slug"
  end_case
}
shot_case sata-offer click-here-to-download-and-update sata-outdated
shot_case up-to-date your-product-is-up-to-date sata-current
shot_case no-outdated-device cannot-find-any-outdated nvme-current
shot_case no-device cannot-find-any-supported
shot_case several-devices multiple-usb-drives nvme-outdated sata-outdated
shot_case not-supported cannot-find-any-supported not-corvane
shot_case without-rights cannot-send-commands --without-rights nvme-outdated
