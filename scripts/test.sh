#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# Usage: scripts/test.sh            normal build in build/
#        scripts/test.sh sanitize   clang, AddressSanitizer + UndefinedBehaviorSanitizer
#                                   build in build-asan/
#        scripts/test.sh tsan       clang, ThreadSanitizer, build-tsan/: only the
#                                   tests whose code shares state across threads
#                                   (one client, parallel walks, the listing loop)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  sanitize)
    source "$root/scripts/sanitize_config.sh"
    dir="$sanitize_dir"
    bash "$root/scripts/build.sh" "$dir" "${sanitize_args[@]}"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
    ;;
  tsan)
    source "$root/scripts/sanitize_config.sh"
    bash "$root/scripts/setup.sh"
    source "$root/scripts/ccache_env.sh"
    cmake -S "$root" -B "$tsan_dir" -G Ninja "${tsan_args[@]}" >/dev/null
    cmake --build "$tsan_dir" -j "$(nproc)" --target "${tsan_tests[@]}" get_vrix_file_num get_vrix_download_urls
    tests_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
    ctest --test-dir "$tsan_dir" --output-on-failure -j "$(nproc)" -R "$tests_regex"
    ;;
  "")
    dir="$root/build"
    bash "$root/scripts/build.sh" "$dir"
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
    ;;
  *)
    echo "usage: scripts/test.sh [sanitize|tsan]" >&2
    exit 64
    ;;
esac
