#!/usr/bin/env bash
# Builds the libFuzzer targets (clang with the sanitizers, in build-fuzz/) and
# runs each for a fixed time over a copy of its committed seed corpus. A
# crash, leak, sanitizer report, time-out or failed check in any target fails
# the script; the input that did it is kept in build-fuzz/fuzz-artifacts/.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 15)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-15}
source "$root/scripts/sanitize_config.sh"
dir="$fuzz_dir"

bash "$root/scripts/setup.sh"
source "$root/scripts/ccache_env.sh"
cmake -S "$root" -B "$dir" -G Ninja "${fuzz_args[@]}" >/dev/null
manifest="$dir/fuzz/fuzzers.txt"
mapfile -t targets < <(grep -v '^$' "$manifest" | cut -f1)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets in $manifest" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

artifacts="$dir/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
while IFS=$'\t' read -r name binary corpus; do
  [[ -n "$name" ]] || continue
  mkdir -p "$work/$name"
  cp -R "$corpus/." "$work/$name/"
  log="$work/$name.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
      "$work/$name" >"$log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 || true)
    echo "fuzz: $name ok ($runs runs in ${seconds}s, $cov)"
  else
    echo "fuzz: $name FAILED; the last lines of its log:" >&2
    tail -n 40 "$log" >&2
    failed+=("$name")
  fi
done <"$manifest"

if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
