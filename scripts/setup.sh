#!/usr/bin/env bash
# Installs every system package the project needs, from Debian.
# Quick and silent when everything is already there; run as root.
# --bench also installs what the benchmarks run beside ours (nginx, wrk).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libjsoncpp-dev libssl-dev libmicrohttpd-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev libcli11-dev
  clang libclang-rt-dev curl dpkg-dev ccache
  # du's pictures are checked against real peers: ncdu reads --ncdu (on a
  # tmux terminal) and a headless browser opens --html.
  ncdu tmux chromium-headless-shell
  rsync  # the tests check the filters against it
  # The metrics file is read by Prometheus's own text-format parser.
  python3 python3-prometheus-client
)
if [[ ${1:-} == --bench ]]; then packages+=(nginx-light wrk); fi
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
