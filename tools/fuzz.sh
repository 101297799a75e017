#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz), seeds them from device traces of the simulated
# enclosures and the generated images, and runs each target.
#
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     default: 20 seconds, every target
#
# CI runs each target briefly; for a long search give hours, for example `tools/fuzz.sh 14400
# fuzz_update`. The corpora grow in build/fuzz/corpus/<target> and are kept between runs; a crash
# leaves its input in build/fuzz/findings/<target>/ and ends the script with exit code 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_scan_check fuzz_update fuzz_trace_reader fuzz_image_checks)

tools/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_scan_check,fuzz_update,fuzz_trace_reader,fuzz_image_checks}

# Whole sessions with every kind of simulated enclosure, recorded as traces, then turned into the
# scripted device's answers.
# The copies of configuration blocks that their updates keep stay in the build folder.
record() {  # NAME ARGUMENTS...
  local name=$1
  shift
  XDG_STATE_HOME="$PWD/$build/state" "$build/app/corvane-fw" "$@" \
    --trace "$seeds/fuzz_trace_reader/$name.jsonl" >/dev/null 2>&1 || true
}
for scenario in nvme-outdated nvme-current nvme-loader sata-outdated sata-current sata-loader \
    not-corvane nvme-refuse-piece nvme-bad-readback nvme-unplug nvme-unlisted nvme-busy \
    nvme-small-adapter; do
  record "check-$scenario" check --simulate "$scenario"
  record "update-$scenario" update --yes --simulate "$scenario"
  "$build/fuzz/make_seed" "$seeds/fuzz_scan_check/../fuzz_trace_reader/check-$scenario.jsonl" \
    "$seeds/fuzz_scan_check/$scenario" 0
  "$build/fuzz/make_seed" "$seeds/fuzz_trace_reader/update-$scenario.jsonl" \
    "$seeds/fuzz_update/$scenario"
done
record check-two check --simulate nvme-outdated --simulate sata-outdated
"$build/fuzz/make_seed" "$seeds/fuzz_trace_reader/check-two.jsonl" "$seeds/fuzz_scan_check/two" 1
cp "$build"/update/sample_firmware/*.bin "$seeds/fuzz_image_checks/"

status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "== $target: $seconds s"
  if ! "$build/fuzz/$target" "$corpus" "$seeds/$target" -max_total_time="$seconds" \
      -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
      2>"$build/$target.log"; then
    status=1
    echo "$target FOUND A FAULT: see $build/$target.log and $findings/" >&2
    tail -n 40 "$build/$target.log" >&2
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE" "$build/$target.log" || true
done
exit "$status"
