#!/usr/bin/env bash
# `vrix get` of one large file from nginx beside curl fetching the same URL
# into a file, so the server costs the tools nothing of their own. vrix syncs
# the file to disk before it names it done (a download reported done must
# survive a power cut); curl does not, so the cost of syncing curl's file
# (`sync FILE`, an fsync) is measured apart and the ratio printed against
# curl's time plus it. Wall, user and system time apart; the load average
# before and after.
#
# Usage: bench/static_get.sh [--mib N] [--rounds R] VRIX [BASE_VRIX]
#   VRIX, BASE_VRIX: builds of vrix compared in this one run (each round runs
#   curl, then every build, on the same file).
# Needs nginx (scripts/setup.sh --bench installs it).
set -euo pipefail

mib=1024
rounds=3
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --mib) mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "static_get: unknown option $1" >&2; exit 64 ;;
  esac
done
[[ $# -ge 1 ]] || { echo "usage: $0 [--mib N] [--rounds R] VRIX [BASE_VRIX]" >&2; exit 64; }
tools=("$@")
for t in "${tools[@]}"; do
  [[ -x $t ]] || { echo "static_get: $t is not executable" >&2; exit 64; }
done
command -v nginx >/dev/null || { echo "static_get: needs nginx (scripts/setup.sh --bench)" >&2; exit 69; }

# The output goes where the tools would write for a user: a folder on disk,
# not /tmp's memory.
out_dir=$(mktemp -d "${STATIC_GET_DIR:-$PWD}/static_get.XXXXXX")
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers started by root run as nobody
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work" "$out_dir"
}
trap cleanup EXIT

# A download URL's path is /<access id>/<bucket>/<path>; nginx serves the
# file there, and answers the API requests a get makes (the file's size and
# type, the bucket's attributes) with fixed replies.
mkdir -p "$work/www/bench/files"
head -c "$((mib << 20))" /dev/urandom > "$work/www/bench/files/big.bin"
chmod -R a+rX "$work/www"
size=$((mib << 20))

start_nginx() {
  local try
  for try in $(seq 50); do
    port=$(( 20000 + (RANDOM * 7 + try) % 40000 ))
    cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    # The bucket's attributes, asked before the URL is made: a public bucket.
    location = /api/vrix_get_bucket {
      default_type application/json;
      return 200 '{"code":0,"msg":"ok","data":{"bucketId":"files","acl":1}}';
    }
    location = /api/vrix_get_meta {
      default_type application/json;
      return 200 '{"code":0,"msg":"ok","data":{"path":"/big.bin","type":1,"size":$size}}';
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
  echo "static_get: nginx did not start" >&2
  exit 1
}
port=""
start_nginx
host="127.0.0.1:$port"

cat > "$work/account.ini" <<CONF
[SrcStorageInfo]
SrcStorageAppId = bench
SrcStorageAccessKey = bench-secret-id
SrcStorageSecretKey = bench-secret-key
SrcStorageBucket = files
CONF
chmod 600 "$work/account.ini"

# timed LABEL CMD...: runs CMD, prints "wall user sys" in seconds.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "static_get: $1 failed:" >&2; cat "$work/stderr" >&2; tail -3 "$work/access.log" >&2; exit 1; }
  cat "$work/time"
}

mb=$(awk -v m="$mib" 'BEGIN { printf "%.1f", m * 1048576 / 1e6 }')
echo "$mib MiB from nginx on loopback into $out_dir ($mb MB), $rounds rounds"
for i in "${!tools[@]}"; do echo "vrix ($((i + 1))): ${tools[$i]}"; done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %5s %8s %8s %8s %9s %s\n' "program" "round" "wall s" "user s" "sys s" "MB/s" "vs curl + sync"
for round in $(seq "$rounds"); do
  rm -f "$out_dir/curl.bin"
  read -r c_wall c_user c_sys < <(timed curl -sS --fail -o "$out_dir/curl.bin" "http://$host/bench/files/big.bin")
  read -r s_wall s_user s_sys < <(timed sync "$out_dir/curl.bin")
  cmp -s "$out_dir/curl.bin" "$work/www/bench/files/big.bin" || { echo "static_get: curl's file differs" >&2; exit 1; }
  floor=$(awk -v a="$c_wall" -v b="$s_wall" 'BEGIN { print a + b }')
  printf '%-28s %5d %8.3f %8.2f %8.2f %9.1f\n' "curl" "$round" "$c_wall" "$c_user" "$c_sys" \
    "$(awk -v w="$c_wall" -v m="$mb" 'BEGIN { print m / w }')"
  printf '%-28s %5d %8.3f %8.2f %8.2f\n' "sync of curl's file" "$round" "$s_wall" "$s_user" "$s_sys"
  for i in "${!tools[@]}"; do
    t=${tools[$i]}
    rm -f "$out_dir/vrix.bin"
    read -r v_wall v_user v_sys < <(VRIX_API_HOST=$host VRIX_DOWNLOAD_HOST=$host \
      timed "$t" --config "$work/account.ini" --no-progress get /big.bin "$out_dir/vrix.bin")
    cmp -s "$out_dir/vrix.bin" "$work/www/bench/files/big.bin" || { echo "static_get: $t's file differs" >&2; exit 1; }
    printf '%-28s %5d %8.3f %8.2f %8.2f %9.1f %8.2f x\n' "vrix ($((i + 1)))" \
      "$round" "$v_wall" "$v_user" "$v_sys" "$(awk -v w="$v_wall" -v m="$mb" 'BEGIN { print m / w }')" \
      "$(awk -v v="$v_wall" -v f="$floor" 'BEGIN { print v / f }')"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
