#!/bin/sh
# Runs a cross-built Windows program under Wine: wine-run.sh PROGRAM [ARGUMENTS...].
#
# The Wine server and Wine's own service processes outlive the program by a few seconds and inherit
# its standard output and error. A caller that reads them through pipes (ctest does) would wait for
# those processes to end too, seconds per test. So the program writes into files that nobody waits
# on, and this script passes their content on once the program itself has ended, with its exit code.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || { rm -f "$out"; exit 125; }
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
