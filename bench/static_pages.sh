#!/usr/bin/env bash
# CPU per listing page of get_vrix_file_num beside wrk's per request, both
# against nginx serving prepared page files, so the server costs the tools
# nothing of their own time; then the files per second of VRIX_JOBS=8 on a
# tree of the same number of files.
#
# Usage: bench/static_pages.sh [--files N] [--curl-floor BIN] TOOL [BASELINE_TOOL]
#   TOOL, BASELINE_TOOL: get_vrix_file_num builds compared in this one run.
#   --curl-floor: bench_curl_floor, to print beside them what libcurl alone
#   costs on the same requests: in sequence, and on the tree from 8 threads
#   (the walk's shape) against one thread driving 8 connections through one
#   multi handle (an event loop's).
# Needs nginx and wrk (scripts/setup.sh --bench installs them). Prints the
# load average beside the figures: figures taken on a loaded machine are not
# results (a client that blocks is woken less often, and its kernel time
# per request drops).
set -euo pipefail

files=1000000
floor=""
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --curl-floor) floor=$2; shift 2 ;;
    *) echo "static_pages: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ $# -ge 1 ]] || { echo "usage: $0 [--files N] [--curl-floor BIN] TOOL [BASELINE_TOOL]" >&2; exit 64; }
tools=("$@")
for t in "${tools[@]}" ${floor:+"$floor"}; do
  [[ -x $t ]] || { echo "static_pages: $t is not executable" >&2; exit 64; }
done
if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  echo "static_pages: needs nginx and wrk (scripts/setup.sh --bench)" >&2
  exit 69
fi

page=100
pages=$(( (files + page - 1) / page ))
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers started by root run as nobody
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the page files --------------------------------------------------------
# A listing request is answered by the file "<bucket>/<path>/p<marker>.json",
# bucket, path and marker as the request's query carries them (URL-encoded),
# so nginx needs no logic. Bucket "flat": every file in "/"; bucket "tree":
# "/" holds directories d0000000.. of `page` files each. Every directory ends
# with an empty page.
gen='
  function entry(name, type) { return "{\"name\":\"" name "\",\"type\":" type ",\"size\":1024}" }
  function write_pages(dir, prefix, count, type,    i, j, out, marker, body) {
    marker = ""
    for (i = 0; i < count; i += page) {
      out = dir "/p" marker ".json"; body = ""
      for (j = i; j < i + page && j < count; ++j)
        body = body (j > i ? "," : "") entry(sprintf("%s%07d", prefix, j), type)
      printf "{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[%s]}}", body > out; close(out)
      marker = sprintf("%s%07d", prefix, (i + page < count ? i + page : count) - 1)
    }
    out = dir "/p" marker ".json"
    printf "{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[]}}" > out; close(out)
  }
  BEGIN {
    dirs = int((files + page - 1) / page)
    for (d = 0; d < dirs; ++d) {
      dir = sprintf("%s/tree/%%2Fd%07d%%2F", root, d)
      if (mode == "dirs") { print dir; continue }
      write_pages(dir, "f", (d + 1) * page <= files ? page : files - d * page, 1)
    }
    if (mode == "dirs") exit
    write_pages(root "/flat/%2F", "f", files, 1)
    write_pages(root "/tree/%2F", "d", dirs, 0)
  }'
mkdir -p "$work/www/flat/%2F" "$work/www/tree/%2F"
awk -v files="$files" -v page="$page" -v root="$work/www" -v mode=dirs "$gen" | xargs -d '\n' mkdir -p
awk -v files="$files" -v page="$page" -v root="$work/www" -v mode=pages "$gen"

# ---- nginx on a free loopback port ------------------------------------------
start_nginx() {
  local try
  for try in $(seq 50); do
    port=$(( 20000 + (RANDOM * 7 + try) % 40000 ))
    cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /api/vrix_list_file {
      default_type application/json;
      try_files "/\$arg_bucketId/\$arg_path/p\$arg_marker.json" =404;
    }
  }
}
CONF
    nginx -c "$work/nginx.conf" 2>/dev/null &
    nginx_pid=$!
    local wait_round
    for wait_round in $(seq 100); do
      if curl -s -o /dev/null "http://127.0.0.1:$port/none"; then return 0; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "static_pages: nginx did not start" >&2
  exit 1
}
port=""
start_nginx

cat > "$work/account.ini" <<CONF
[SrcStorageInfo]
SrcStorageAppId = bench
SrcStorageAccessKey = bench-secret-id
SrcStorageSecretKey = bench-secret-key
SrcStorageBucket = flat
CONF

# ---- measuring -------------------------------------------------------------
# `times` reports the CPU of the calling shell's finished children; it is a
# builtin, so it runs in the shell that started them and writes to a file.
# cpu_of FILE prints "user_us sys_us" from the second line of its output.
cpu_of() {
  awk 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%.0f %.0f\n", (u[1] * 60 + u[2]) * 1e6, (s[1] * 60 + s[2]) * 1e6 }' "$1"
}
now_us() { echo $(( $(date +%s%N) / 1000 )); }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# run_tool TOOL BUCKET JOBS: checks the count; prints "user_us sys_us wall_us".
run_tool() {
  local tool=$1 bucket=$2 jobs=$3 t0 t1 u0 s0 u1 s1
  sed "s/^SrcStorageBucket = .*/SrcStorageBucket = $bucket/" "$work/account.ini" > "$work/run.ini"
  chmod 600 "$work/run.ini"
  times > "$work/t0"
  t0=$(now_us)
  if ! VRIX_API_HOST="127.0.0.1:$port" VRIX_JOBS=$jobs "$tool" "$work/run.ini" > "$work/out" 2>&1; then
    echo "static_pages: $tool failed: $(tail -3 "$work/out")" >&2
    exit 1
  fi
  t1=$(now_us)
  times > "$work/t1"
  if ! grep -qx "files num : $files" "$work/out"; then
    echo "static_pages: $tool counted wrong: $(tail -1 "$work/out")" >&2
    exit 1
  fi
  read -r u0 s0 < <(cpu_of "$work/t0")
  read -r u1 s1 < <(cpu_of "$work/t1")
  echo "$((u1 - u0)) $((s1 - s0)) $((t1 - t0))"
}

# wrk on one connection for 5 s, cycling through the flat pages with requests
# of the tool's size; prints "user_us sys_us requests".
run_wrk() {
  cat > "$work/pages.lua" <<LUA
local i = 0
request = function()
  local marker = ""
  if i > 0 then marker = string.format("f%07d", i * $page - 1) end
  i = (i + 1) % ($pages + 1)
  return wrk.format("GET", "/api/vrix_list_file?accessId=bench&bucketId=flat&marker=" .. marker ..
    "&path=%2F&sdk=VRIX_CPP_SDK_V1.4&secretId=bench-secret-id&sign=0123456789abcdefghijABCDEFG%3D&time=1797517699")
end
LUA
  local u0 s0 u1 s1 requests
  times > "$work/t0"
  wrk -t1 -c1 -d5s -s "$work/pages.lua" "http://127.0.0.1:$port" > "$work/wrk.out"
  times > "$work/t1"
  if grep -q "Non-2xx" "$work/wrk.out"; then
    echo "static_pages: wrk saw errors: $(cat "$work/wrk.out")" >&2
    exit 1
  fi
  requests=$(awk '/requests in/ { print $1 }' "$work/wrk.out")
  read -r u0 s0 < <(cpu_of "$work/t0")
  read -r u1 s1 < <(cpu_of "$work/t1")
  echo "$((u1 - u0)) $((s1 - s0)) $requests"
}

names=("tool" "baseline")
label() { echo "${names[$1]}"; }

echo "static_pages: $files files, pages of $page, nginx on loopback, $(nproc) cores"
for i in "${!tools[@]}"; do echo "${names[$i]}: ${tools[$i]}"; done
echo "load average before: $(loadavg)"
run_wrk > "$work/r"
read -r wu ws wn < "$work/r"
awk -v u="$wu" -v s="$ws" -v n="$wn" 'BEGIN {
  printf "%-34s %7.1f user %7.1f sys %7.1f total us/request (%d requests)\n", "wrk, 1 connection", u/n, s/n, (u+s)/n, n }'
wrk_total=$(awk -v u="$wu" -v s="$ws" -v n="$wn" 'BEGIN { printf "%.3f", (u+s)/n }')

requests=$((pages + 1))
for i in "${!tools[@]}"; do
  run_tool "${tools[$i]}" flat 1 > "$work/r"
  read -r u s w < "$work/r"
  awk -v name="$(label "$i") jobs 1" -v u="$u" -v s="$s" -v n="$requests" -v wrk="$wrk_total" 'BEGIN {
    printf "%-34s %7.1f user %7.1f sys %7.1f total us/page = %.2f x wrk\n", name, u/n, s/n, (u+s)/n, (u+s)/n/wrk }'
done
# The tree's requests: two pages per directory (its files, then the empty
# page after them) and the root's pages of directory names.
dirs=$(( (files + page - 1) / page ))
tree_requests=$(( 2 * dirs + (dirs + page - 1) / page + 1 ))
for i in "${!tools[@]}"; do
  run_tool "${tools[$i]}" tree 8 > "$work/r"
  read -r u s w < "$work/r"
  awk -v name="$(label "$i")" -v u="$u" -v s="$s" -v w="$w" -v f="$files" -v n="$tree_requests" \
      -v wrk="$wrk_total" 'BEGIN {
    printf "%-34s %9.0f files/s with VRIX_JOBS=8 on the tree (%.2f s; cpu %.2f s user, %.2f s sys)\n",
      name, f / (w / 1e6), w / 1e6, u / 1e6, s / 1e6
    printf "%-34s %7.1f user %7.1f sys %7.1f total us/page = %.2f x wrk\n",
      name " jobs 8, tree", u/n, s/n, (u+s)/n, (u+s)/n/wrk }'
done
if [[ -n $floor ]]; then
  # "requests user_us sys_us wall_us" from bench_curl_floor.
  floor_line() {
    awk -v name="$1" -v wrk="$wrk_total" '{
      printf "%-34s %7.1f user %7.1f sys %7.1f total us/request = %.2f x wrk (%.2f s wall)\n",
        name, $2/$1, $3/$1, ($2+$3)/$1, ($2+$3)/$1/wrk, $4/1e6 }'
  }
  "$floor" "127.0.0.1:$port" flat "$pages" | floor_line "libcurl alone, in sequence"
  full_dirs=$(( files / page ))  # the full directories: each ends after "f0000099"
  "$floor" "127.0.0.1:$port" threads "$full_dirs" 8 | floor_line "libcurl alone, tree, 8 threads"
  "$floor" "127.0.0.1:$port" tree "$full_dirs" 8 | floor_line "libcurl alone, tree, 1 loop x 8"
fi
echo "load average after:  $(loadavg)"
