#!/usr/bin/env bash
# The test programs compile their files in batches, one translation unit to a batch, so that names
# in one file's anonymous namespace would meet another file's: each test file keeps its names in a
# namespace named after the file (tests/flash_programming_test.cpp: corvane::flash_programming_test,
# or corvane::sim::flash_programming_test and the like).
# Usage: test_namespaces_test.sh TESTS_DIR
set -uo pipefail
cd "$1" || exit 2
status=0
for file in *_test.cpp linux/*_test.cpp qt/*_test.cpp win32/*_test.cpp; do
  [[ -e $file ]] || continue
  name=$(basename "$file" .cpp)
  if ! grep -qE "^namespace corvane(::[a-z0-9_]+)*::$name \{$" "$file"; then
    echo "$file: its names are not in a namespace of its own (namespace corvane::$name {)" >&2
    status=1
  fi
done
exit $status
