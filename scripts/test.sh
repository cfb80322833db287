#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: scripts/test.sh            normal build in build/
#        scripts/test.sh sanitize   clang, AddressSanitizer + UndefinedBehaviorSanitizer
#                                   build in build-asan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == "sanitize" ]]; then
  source "$root/scripts/sanitize_config.sh"
  dir="$sanitize_dir"
  bash "$root/scripts/build.sh" "$dir" "${sanitize_args[@]}"
else
  dir="$root/build"
  bash "$root/scripts/build.sh" "$dir"
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
