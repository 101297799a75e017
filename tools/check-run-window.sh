#!/usr/bin/env bash
# Checks the README's run command on a machine with a display, under Xvfb: tools/run.sh opens the
# demo window, which offers the update of the simulated enclosure; a real click on the status text
# updates it to "Update complete". The demo's screenshots (passed through run.sh) tell what the
# window shows.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${CORVANE_RUN_CHECK_DISPLAY:-}" ]; then
  tools/install-deps.sh linux
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
    env CORVANE_RUN_CHECK_DISPLAY=1 "$0"
fi

scratch=$(mktemp -d)
export XDG_STATE_HOME=$scratch/state XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
bash tools/run.sh --screenshots "$scratch/shots" >"$scratch/run.log" 2>&1 &
run_pid=$!
trap 'kill "$run_pid" 2>/dev/null || true; wait "$run_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT

fail() {
  echo "check-run-window: $*" >&2
  cat "$scratch/run.log" >&2
  exit 1
}
wait_for_shot() {
  for _ in $(seq 1 300); do
    if compgen -G "$scratch/shots/*-$1*.png" >/dev/null; then return 0; fi
    kill -0 "$run_pid" 2>/dev/null || fail "tools/run.sh ended"
    sleep 0.1
  done
  fail "the window never showed \"$1\""
}

# run.sh may build first.
window=$(timeout 1200 xdotool search --sync --onlyvisible --name '^Corvane Update Tool$' |
  head -1) || fail "no window opened"
wait_for_shot click-here-to-update-your-nvme
xdotool mousemove --window "$window" 718 896 click 1
wait_for_shot update-complete
echo "check-run-window: tools/run.sh opened the window; a click updated the simulated enclosure"
