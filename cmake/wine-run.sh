#!/bin/sh
# Runs a cross-built Windows program under Wine: wine-run.sh PROGRAM [ARGUMENTS...].
#
# The Wine server and Wine's own service processes outlive the program by a few seconds and inherit
# its standard output and error. A caller that reads them through pipes (ctest does) would wait for
# those processes to end too, seconds per test. So the program writes into files that nobody waits
# on, and this script passes their content on once the program itself has ended, with its exit code.
set -u
# Tests build windows with no screen. With no X display Wine would refuse every window; its null
# display driver takes them, and keeps them off a developer's screen when there is one. Chosen once
# for each Wine prefix; the desktop that creating the prefix started has to end first, as it keeps
# the driver it began with.
if [ -n "${WINEPREFIX:-}" ] && [ ! -e "$WINEPREFIX/.corvane-null-display" ]; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null &&
    wineserver -w && touch "$WINEPREFIX/.corvane-null-display"
fi
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || { rm -f "$out"; exit 125; }
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
