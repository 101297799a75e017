#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tool against the machine's enclosure when one is
# attached, otherwise against a simulated enclosure that runs older firmware. With a display
# (DISPLAY or WAYLAND_DISPLAY) it opens the window: the demo window over the simulated enclosure,
# where a click on the offer updates it (its menu, a right click or Ctrl+1, unplugs and plugs it
# in again); without a display it runs the command-line tool, corvane-fw update.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh linux
cmake --preset default >/dev/null
has_display=false
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then has_display=true; fi
targets=(corvane-fw)
if $has_display; then targets+=(corvane-update corvane-update-demo); fi
cmake --build --preset default --target "${targets[@]}"
fw=build/default/app/corvane-fw

set +e
listing=$("$fw" list --json 2>/dev/null)
found=$?
set -e
if [ "$found" -eq 0 ] && grep -q '"path"' <<<"$listing"; then
  if $has_display; then exec build/default/app/qt/corvane-update; fi
  exec "$fw" update "$@"
fi
if $has_display; then
  echo "No Corvane enclosure can be reached on this machine: the window opens on a simulated one."
  echo
  exec build/default/app/qt/corvane-update-demo nvme-outdated "$@"
fi
echo "No Corvane enclosure can be reached on this machine: updating a simulated one instead."
echo
exec "$fw" update --yes --simulate nvme-outdated "$@"
