#!/usr/bin/env bash
# The main job against the emulator: builds the project, starts vrix_emulator
# on a free loopback port with a sample bucket (a synthetic tree of 3,108
# files in 258 directories, pages of 5 entries) and an empty one, counts the
# sample bucket with get_vrix_file_num, then runs a first vrix session (config
# init, du, ls, put, get, sync) in a configuration folder of its own, and
# stops the emulator. The sample bucket's pictures stay in build/demo/: its
# treemap page (du --html, path printed), its ncdu export and a screenshot
# of the page by the headless browser; with --docs the screenshot also
# replaces docs/du-treemap.png, the one the README shows.
set -euo pipefail
update_docs=false
if [[ ${1:-} == --docs ]]; then update_docs=true; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
log=$(mktemp)
if ! bash "$root/scripts/build.sh" "$build" >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
rm -f "$log"

work=$(mktemp -d)
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The emulator prints its port as the first line; read it through a fifo.
mkfifo "$work/out"
"$build/emulator/vrix_emulator" --port 0 \
  --account 10001:demo-secret-key:AKIDdemo \
  --synthetic sample=fanout=6,depth=3,files=12,name=8 \
  --bucket scratch \
  --page-size 5 >"$work/out" &
emulator_pid=$!
exec 3<"$work/out"
if ! read -r -t 10 port <&3; then
  echo "vrix_emulator did not start" >&2
  exit 1
fi
cat <&3 >/dev/null &  # keep draining the emulator's output

cat >"$work/demo.ini" <<INI
[SrcStorageInfo]
SrcStorageAppId=10001
SrcStorageAccessKey=AKIDdemo
SrcStorageSecretKey=demo-secret-key
SrcStorageBucket=sample
INI

echo "\$ VRIX_API_HOST=127.0.0.1:$port get_vrix_file_num demo.ini"
set +e
VRIX_API_HOST="127.0.0.1:$port" "$build/migrate_tool/get_vrix_file_num" "$work/demo.ini" | tail -n 3
status=${PIPESTATUS[0]}
set -e
echo "(exit status $status; the walk's per-directory lines are cut to the last few)"
if [[ $status -ne 0 ]]; then exit "$status"; fi

# A first vrix session. Its configuration goes to a folder of the demo's own,
# never to the user's ~/.config.
export XDG_CONFIG_HOME="$work/config"
unset VRIX_CONFIG VRIX_PROFILE VRIX_API_HOST VRIX_DOWNLOAD_HOST VRIX_BUCKET \
  VRIX_APP_ID VRIX_SECRET_ID VRIX_SECRET_KEY
mkdir -p "$work/photos/2024"
printf 'a picture\n' >"$work/photos/2024/beach.jpg"
printf 'notes\n' >"$work/photos/notes.txt"
vrix() {
  echo "\$ vrix $*"
  "$build/vrix_cli/vrix" "$@"
}
cd "$work"
echo
vrix config init --app-id 10001 --secret-id AKIDdemo --secret-key demo-secret-key \
  --bucket sample --api-host "127.0.0.1:$port" --download-host "127.0.0.1:$port"
vrix config show
vrix du -h /
vrix du --tree -h /

# The bucket as a picture: a treemap page and ncdu's export, kept after the
# demo, and the page as the headless browser draws it.
pictures="$build/demo"
mkdir -p "$pictures"
vrix du --html "$pictures/sample.html" /
echo "treemap page: $pictures/sample.html"
vrix du --ncdu "$pictures/sample.ncdu.json" /
echo "browse it with: ncdu -f $pictures/sample.ncdu.json"
browser=$(command -v chromium-headless-shell || command -v chromium || true)
if [[ -n "$browser" ]]; then
  "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/browser" --hide-scrollbars --window-size=1280,760 \
    --screenshot="$pictures/sample.png" "file://$pictures/sample.html" >/dev/null 2>&1
  echo "screenshot: $pictures/sample.png"
  if $update_docs; then cp "$pictures/sample.png" "$root/docs/du-treemap.png"; fi
fi
vrix ls -l /d0000000/d0000000/d0000000/
vrix --bucket scratch put photos/notes.txt /inbox/
vrix --bucket scratch get /inbox/notes.txt notes-back.txt
cmp photos/notes.txt notes-back.txt
vrix --bucket scratch sync ./photos vrix:/photos
vrix --bucket scratch sync ./photos vrix:/photos      # again: nothing to copy
vrix --bucket scratch ls -R /photos/
