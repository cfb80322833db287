#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: scripts/test.sh            normal build in build/
#        scripts/test.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "sanitize" ]]; then
  dir="$root/build-asan"
  bash "$root/scripts/build.sh" "$dir" -DVRIX_SANITIZE=ON -DVRIX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir="$root/build"
  bash "$root/scripts/build.sh" "$dir"
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
