#!/usr/bin/env bash
# The layers include downwards only: device/ knows neither the images nor the simulator, update/
# does not know the simulator, and nothing below app/ includes a program or a window.
# Usage: layers_test.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
status=0
check() {  # FOLDER FORBIDDEN...
  local folder=$1
  shift
  for forbidden in "$@"; do
    if found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$forbidden/" "$folder" \
      --include='*.h' --include='*.cpp' --include='*.in'); then
      echo "$folder/ includes $forbidden/:" >&2
      echo "$found" >&2
      status=1
    fi
  done
}
check device update sim app
check update sim app
check sim app
exit $status
