#!/usr/bin/env bash
# The window $1 takes no options: Qt's own (-platformpluginpath, -plugin) would load code from any
# folder, and a window started as root (sudo) would run it as root. Given a platform plugin that
# does not exist, a window that took it would end at once ("could not find the Qt platform
# plugin"); this one keeps running on the offscreen platform until it is stopped.
set -uo pipefail
window=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# No device is reached: the machine's sysfs is read, nothing is written, and the state folder is
# a scratch one. A stand-in pkexec declines to start the device helper.
mkdir "$scratch/bin"
printf '#!/bin/sh\nexit 126\n' >"$scratch/bin/pkexec"
chmod +x "$scratch/bin/pkexec"
PATH=$scratch/bin:$PATH QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$scratch timeout 3 "$window" \
  -platform corvane-no-such-plugin -platformpluginpath "$scratch" >"$scratch/log" 2>&1
status=$?
if [ "$status" -ne 124 ]; then
  echo "the window ended with exit code $status instead of running on; it took Qt's options:" >&2
  cat "$scratch/log" >&2
  exit 1
fi
