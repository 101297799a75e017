#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tool: against the machine's enclosure when one is
# attached, otherwise against a simulated enclosure that runs older firmware.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh linux
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-fw
fw=build/default/app/corvane-fw

set +e
"$fw" list --json >/tmp/corvane-list.$$ 2>/dev/null
found=$?
set -e
if [ "$found" -eq 0 ] && grep -q '"path"' /tmp/corvane-list.$$; then
  rm -f /tmp/corvane-list.$$
  exec "$fw" update "$@"
fi
rm -f /tmp/corvane-list.$$
echo "No Corvane enclosure can be reached on this machine: updating a simulated one instead."
echo
exec "$fw" update --yes --simulate nvme-outdated "$@"
