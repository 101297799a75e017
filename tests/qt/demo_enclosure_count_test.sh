#!/usr/bin/env bash
# The demo $1 takes no more simulated enclosures than a scan finds: with one more it says so and
# ends with a usage error, instead of opening a window that silently leaves the last ones out.
set -uo pipefail
demo=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
scenarios=()
for _ in $(seq 17); do scenarios+=(nvme-current); done
QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$scratch timeout 10 "$demo" "${scenarios[@]}" \
  >"$scratch/out" 2>"$scratch/err"
status=$?
expected="corvane-update-demo: 17 enclosures, but a scan finds at most 16"
if [ "$status" -ne 2 ] || ! grep -qxF "$expected" "$scratch/err"; then
  echo "17 simulated enclosures ended with exit code $status (2 expected) and said:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
