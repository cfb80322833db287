#!/usr/bin/env bash
# The SDK as other projects see it. Builds the project shared and again
# static, installs each into a clean prefix, builds examples/ there as an
# outside CMake project and runs it against the emulator on a free loopback
# port; builds one example with pkg-config alone (and --static); configures
# and builds the SDK alone with every test, emulator and benchmark dependency
# made unfindable; packs a Debian package and checks its file list.
#
# Usage: scripts/package_test.sh [WORK_DIR]   (a fresh temporary one by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
source "$root/scripts/ccache_env.sh"

if [[ $# -ge 1 ]]; then
  work=$1
  rm -rf "$work"
  mkdir -p "$work"
  keep_work=1
else
  work=$(mktemp -d)
  keep_work=0
fi
emulator_pid=""
cleanup() {
  if [[ -n "$emulator_pid" ]]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  if ((keep_work == 0)); then rm -rf "$work"; fi
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
  echo "package_test: FAIL: $*" >&2
  exit 1
}
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log="$work/last.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "$*"
  fi
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [[ "$2" != "$3" ]]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$2" "$3" >&2
    fail "$1"
  fi
}
build_project() {
  local dir=$1
  shift
  quiet cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
  quiet cmake --build "$dir" -j "$(nproc)"
}
needed_libs() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

# --- the SDK alone: nothing but a compiler, CMake, libcurl, JsonCpp, simdjson
step "SDK alone: every VRIX_BUILD_* off, OpenSSL, GTest, benchmark and pkg-config unfindable"
build_project "$work/minimal" -DVRIX_BUILD_TOOLS=OFF -DVRIX_BUILD_EMULATOR=OFF \
  -DVRIX_BUILD_TESTS=OFF -DVRIX_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
[[ -f "$work/minimal/vrix/libvrixsdk.a" ]] || fail "the SDK-alone build made no libvrixsdk.a"
if grep -Eq '^(MHD_|OPENSSL_|GTest_DIR|benchmark_DIR|PKG_CONFIG_EXECUTABLE)' "$work/minimal/CMakeCache.txt"; then
  fail "the SDK-alone configure looked for a dependency it does not need"
fi

# The SDK pulled in with add_subdirectory: only the SDK is configured, and
# the project's warning flags stay off the including project's code.
step "SDK through add_subdirectory"
mkdir -p "$work/subproject"
cat >"$work/subproject/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(uses_vrixsdk LANGUAGES CXX)
add_subdirectory("$root" vrix)
add_executable(app "$root/examples/download_url.cpp")
target_link_libraries(app PRIVATE vrixsdk::vrixsdk)
EOF
quiet cmake -S "$work/subproject" -B "$work/subproject/build" -G Ninja \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
app_command=$(grep '"command".*download_url.cpp' "$work/subproject/build/compile_commands.json" || true)
[[ -n "$app_command" ]] || fail "no compile command for the including project's program"
[[ "$app_command" != *"-Wall"* ]] || fail "the SDK pushes -Wall onto the including project: $app_command"
if grep -q 'vrix_emulator\|get_vrix_file_num' "$work/subproject/build/build.ninja"; then
  fail "add_subdirectory configured more than the SDK"
fi

# --- shared and static installs ---------------------------------------------
step "build shared (install prefix /usr, installed under $work/prefix-shared)"
build_project "$work/shared" -DBUILD_SHARED_LIBS=ON -DVRIX_BUILD_TESTS=OFF -DVRIX_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
quiet cmake --install "$work/shared" --prefix "$work/prefix-shared"

step "build static (installed under $work/prefix-static)"
build_project "$work/static" -DBUILD_SHARED_LIBS=OFF -DVRIX_BUILD_EMULATOR=OFF \
  -DVRIX_BUILD_TESTS=OFF -DVRIX_BUILD_BENCH=OFF
quiet cmake --install "$work/static" --prefix "$work/prefix-static"

pc_dir() { dirname "$(find "$1" -name vrixsdk.pc -print -quit)"; }
shared_libdir=$(dirname "$(pc_dir "$work/prefix-shared")")
static_libdir=$(dirname "$(pc_dir "$work/prefix-static")")

step "installed files"
soname=$(readelf -d "$shared_libdir/libvrixsdk.so.1.4.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expect_eq "soname of libvrixsdk" "libvrixsdk.so.1" "$soname"
[[ "$(readlink "$shared_libdir/libvrixsdk.so.1")" == libvrixsdk.so.1.4.0 ]] || fail "libvrixsdk.so.1 link"
[[ "$(readlink "$shared_libdir/libvrixsdk.so")" == libvrixsdk.so.1 ]] || fail "libvrixsdk.so link"
[[ -f "$static_libdir/libvrixsdk.a" ]] || fail "no libvrixsdk.a in the static install"
# The public surface, named here on its own so that a header published by
# mistake (put in include/vrixsdk/ and in the install list) fails this test.
# path_hash.h and atomic_file.h are public once written.
public_headers=(VRIX.h client.h client_options.h credentials.h printable.h profile_file.h retry_options.h
  status.h transfer_status.h walk.h path_hash.h atomic_file.h)
# check_installed_headers PREFIX: every file under PREFIX/include is a
# header of the list, and every header of the list in the source is there.
check_installed_headers() {
  local prefix=$1 file name expected=()
  for name in "${public_headers[@]}"; do
    if [[ -f "$root/include/vrixsdk/$name" ]]; then expected+=("vrixsdk/$name"); fi
  done
  local want got
  want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
  got=$(cd "$prefix/include" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  [[ "$want" == "$got" ]] || {
    printf 'expected:\n%s\ninstalled:\n%s\n' "$want" "$got" >&2
    return 1
  }
  for file in "$root"/include/vrixsdk/*; do
    name=$(basename "$file")
    [[ " ${public_headers[*]} " == *" $name "* ]] || {
      echo "include/vrixsdk/$name is not a public header: move it to vrix/" >&2
      return 1
    }
  done
}
for kind in shared static; do
  check_installed_headers "$work/prefix-$kind" || fail "the $kind install holds other headers than the public ones"
done
# The check itself: one header more in an install fails it.
mkdir -p "$work/extra-header"
cp -R "$work/prefix-shared/include" "$work/extra-header/"
cp "$root/vrix/request_policy.h" "$work/extra-header/include/vrixsdk/"
if check_installed_headers "$work/extra-header" 2>/dev/null; then
  fail "the installed-header check let an extra header through"
fi
installed_headers=$(cd "$work/prefix-shared/include" && find vrixsdk -type f | LC_ALL=C sort)
source_headers=$installed_headers
for kind in shared static; do
  targets=$(cat "$(find "$work/prefix-$kind" -name vrixsdkTargets.cmake)")
  if grep -Eq 'vrix_project_options|-Wall|fsanitize' <<<"$targets"; then
    fail "the $kind package exports the project's own build options"
  fi
  grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_17"' <<<"$targets" ||
    fail "the $kind package does not ask its users for C++17"
done
if grep -q 'JsonCpp\|simdjson\|CURL' "$(find "$work/prefix-shared" -name vrixsdkTargets.cmake)"; then
  fail "the shared package puts JsonCpp, simdjson or libcurl in the link interface"
fi
# Every public header compiles on its own, warning-free.
for header in $installed_headers; do
  echo "#include <$header>" |
    quiet g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I "$work/prefix-shared/include" -x c++ -
done

step "package versions"
pc_version=$(PKG_CONFIG_PATH=$(pc_dir "$work/prefix-shared") pkg-config --modversion vrixsdk)
expect_eq "pkg-config version" "1.4.0" "$pc_version"
# The client names its version in every request ("sdk"); it must be the
# package's major.minor.
grep -q "\"VRIX_[A-Z]*_SDK_V${pc_version%.*}\"" "$work/prefix-shared/include/vrixsdk/VRIX.h" ||
  fail "VRIX::Version does not name version ${pc_version%.*} of the package"
mkdir -p "$work/version-check"
cat >"$work/version-check/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(version_check LANGUAGES CXX)
foreach(request 1 1.3 1.4.0 1.5 2 0.9)
  unset(vrixsdk_DIR CACHE)
  find_package(vrixsdk ${request} CONFIG QUIET)
  if(vrixsdk_FOUND)
    message(STATUS "vrixsdk ${request}: found ${vrixsdk_VERSION}")
  else()
    message(STATUS "vrixsdk ${request}: not found")
  endif()
endforeach()
EOF
versions=$(cmake -S "$work/version-check" -B "$work/version-check/build" \
  -DCMAKE_PREFIX_PATH="$work/prefix-shared" 2>&1 | sed -n 's/^-- vrixsdk //p')
expect_eq "find_package versions" "1: found 1.4.0
1.3: found 1.4.0
1.4.0: found 1.4.0
1.5: not found
2: not found
0.9: not found" "$versions"

# --- the emulator with a seeded bucket --------------------------------------
step "start the emulator"
seed="$work/seed"
mkdir -p "$seed/docs/deep" "$seed/empty" "$seed/media"
printf 'alpha\n' >"$seed/a.txt"
head -c 3000 /dev/urandom >"$seed/b.bin"
printf 'gamma\n' >"$seed/docs/c.txt"
head -c 777 /dev/urandom >"$seed/docs/deep/d.bin"
: >"$seed/docs/deep/empty-file"
printf 'x' >"$seed/media/my photo.jpg"
printf 'y' >"$seed/docs.txt"
head -c 2500 /dev/urandom >"$work/upload.bin"
seeded_files=$(find "$seed" -type f | wc -l)
seeded_dirs=$(find "$seed" -mindepth 1 -type d | wc -l)

mkfifo "$work/emulator.out"
"$work/shared/emulator/vrix_emulator" --port 0 --port-file "$work/port" \
  --account 10001:pkg-secret-key:AKIDpkg \
  --seed "seeded=$seed" --bucket-acl seeded=0 --bucket uploads \
  --page-size 2 >"$work/emulator.out" &
emulator_pid=$!
exec 3<"$work/emulator.out"
read -r -t 20 port <&3 || fail "vrix_emulator did not start"
cat <&3 >/dev/null &
expect_eq "port file" "$port" "$(cat "$work/port")"

export VRIX_APP_ID=10001 VRIX_SECRET_KEY=pkg-secret-key VRIX_SECRET_ID=AKIDpkg
export VRIX_API_HOST="127.0.0.1:$port" VRIX_DOWNLOAD_HOST="127.0.0.1:$port"

# The expected listing of a seeded directory: names in byte order,
# directories with a closing "/".
expected_listing() {
  local dir=$1 name
  (cd "$dir" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) |
    while IFS= read -r name; do
      if [[ -d "$dir/$name" ]]; then echo "$name/"; else echo "$name"; fi
    done
}
fetch() { curl -fsS --max-time 30 -o "$2" "$1" || fail "fetching $1"; }

# expect_failure WHAT PATTERN COMMAND...: the command exits with status 1,
# prints nothing on standard output and one line matching the glob PATTERN on
# standard error.
expect_failure() {
  local what=$1 pattern=$2 out status err
  shift 2
  set +e
  out=$("$@" 2>"$work/stderr")
  status=$?
  set -e
  err=$(cat "$work/stderr")
  [[ $status == 1 ]] || fail "$what: exit status $status, not 1 (stderr: $err)"
  [[ -z "$out" ]] || fail "$what: printed on standard output: $out"
  [[ $(wc -l <"$work/stderr") == 1 && "$err" == $pattern ]] ||
    fail "$what: not one line like [$pattern] on standard error: $err"
}

# run_examples KIND DIR_OF_THE_BUILT_EXAMPLES
run_examples() {
  local kind=$1 bin=$2 url
  expect_eq "$kind count_bucket" "files: $seeded_files
directories: $seeded_dirs" "$("$bin/count_bucket" seeded)"
  expect_eq "$kind list_directory /" "$(expected_listing "$seed")" "$("$bin/list_directory" seeded)"
  expect_eq "$kind list_directory /docs/" "$(expected_listing "$seed/docs")" \
    "$("$bin/list_directory" seeded /docs/)"
  # In parts (three parts of 1000 bytes, two in flight) and whole.
  expect_eq "$kind upload_in_parts" "stored 2500 bytes at uploads:/$kind/up.bin in 3 parts" \
    "$("$bin/upload_in_parts" uploads "$work/upload.bin" "/$kind/up.bin" 1000 2)"
  expect_eq "$kind upload_in_parts whole" "stored 3000 bytes at uploads:/$kind/whole.bin in one request" \
    "$("$bin/upload_in_parts" uploads "$seed/b.bin" "/$kind/whole.bin")"
  url=$("$bin/download_url" uploads "/$kind/up.bin")
  fetch "$url" "$work/$kind-up.bin"
  cmp "$work/upload.bin" "$work/$kind-up.bin" || fail "$kind: the uploaded file came back different"
  # A bucket with acl 0: the URL carries a signature the emulator checks.
  url=$("$bin/download_url" seeded docs//deep/d.bin)
  [[ "$url" == *"&sign="* ]] || fail "$kind: unsigned URL for a bucket with acl 0: $url"
  fetch "$url" "$work/$kind-d.bin"
  cmp "$seed/docs/deep/d.bin" "$work/$kind-d.bin" || fail "$kind: the seeded file came back different"
  # download_file: a new file, then another file over it, then an empty one.
  local got="$work/$kind-got"
  expect_eq "$kind download_file" "downloaded 2500 bytes to $got" \
    "$("$bin/download_file" uploads "/$kind/up.bin" "$got")"
  cmp "$work/upload.bin" "$got" || fail "$kind: download_file brought other bytes"
  expect_eq "$kind download_file over a file" "downloaded 3000 bytes to $got" \
    "$("$bin/download_file" uploads "/$kind/whole.bin" "$got")"
  cmp "$seed/b.bin" "$got" || fail "$kind: download_file over a file brought other bytes"
  expect_eq "$kind download_file of an empty file" "downloaded 0 bytes to $got" \
    "$("$bin/download_file" seeded /docs/deep/empty-file "$got")"
  [[ -f "$got" && ! -s "$got" ]] || fail "$kind: download_file of an empty file left $(wc -c <"$got") bytes"

  # Failures: exit status 1 and one line saying why.
  expect_failure "$kind list_directory of a missing bucket" "list_directory: service code 20001: *" \
    "$bin/list_directory" no-such-bucket
  expect_failure "$kind count_bucket with a wrong key" "count_bucket: service code *signature mismatch" \
    env VRIX_SECRET_KEY=wrong "$bin/count_bucket" seeded
  expect_failure "$kind download_url with an unusable setting" \
    "download_url: VRIX_STALL_TIMEOUT must be a whole number *, not \[abc\]" \
    env VRIX_STALL_TIMEOUT=abc "$bin/download_url" seeded a.txt
  expect_failure "$kind upload_in_parts of a missing file" "upload_in_parts: cannot open $work/missing*" \
    "$bin/upload_in_parts" uploads "$work/missing" "/$kind/missing"
  expect_failure "$kind download_file of a missing file" "download_file: service code 30001: *" \
    "$bin/download_file" seeded /no-such-file "$work/$kind-missing"
  if compgen -G "$work/$kind-missing" >/dev/null || compgen -G "$work/.$kind-missing*" >/dev/null; then
    fail "$kind: a failed download_file left a file behind"
  fi
}

for kind in shared static; do
  step "examples as an outside project against the $kind install"
  quiet cmake -S "$root/examples" -B "$work/examples-$kind" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix-$kind"
  quiet cmake --build "$work/examples-$kind" -j "$(nproc)"
  needed=$(needed_libs "$work/examples-$kind/count_bucket")
  if [[ $kind == shared ]]; then
    grep -qx 'libvrixsdk.so.1' <<<"$needed" || fail "shared examples do not load libvrixsdk.so.1"
  else
    ! grep -q 'libvrixsdk' <<<"$needed" || fail "static examples load libvrixsdk"
  fi
  run_examples "$kind" "$work/examples-$kind"
done

step "one example built with pkg-config alone"
PKG_CONFIG_PATH=$(pc_dir "$work/prefix-shared") quiet sh -c \
  "g++ -std=c++17 -o '$work/pc-shared' '$root/examples/download_url.cpp' \$(pkg-config --cflags --libs vrixsdk)"
PKG_CONFIG_PATH=$(pc_dir "$work/prefix-static") quiet sh -c \
  "g++ -std=c++17 -o '$work/pc-static' '$root/examples/download_url.cpp' \$(pkg-config --static --cflags --libs vrixsdk)"
! needed_libs "$work/pc-static" | grep -q libvrixsdk || fail "the --static build loads libvrixsdk"
for kind in shared static; do
  url=$(LD_LIBRARY_PATH="$shared_libdir" "$work/pc-$kind" seeded a.txt)
  fetch "$url" "$work/pc-$kind-a.txt"
  cmp "$seed/a.txt" "$work/pc-$kind-a.txt" || fail "pkg-config $kind: wrong bytes"
done

step "installed programs run from their prefix"
cat >"$work/seeded.ini" <<EOF
[SrcStorageInfo]
SrcStorageAppId=10001
SrcStorageAccessKey=AKIDpkg
SrcStorageSecretKey=pkg-secret-key
SrcStorageBucket=seeded
EOF
for kind in shared static; do
  expect_eq "installed get_vrix_file_num ($kind)" "files num : $seeded_files" \
    "$(env -u LD_LIBRARY_PATH "$work/prefix-$kind/bin/get_vrix_file_num" "$work/seeded.ini" | tail -n 1)"
done

step "a stopped server: the examples fail and say so"
kill -TERM "$emulator_pid"
wait "$emulator_pid" || fail "vrix_emulator did not stop cleanly"
emulator_pid=""
# list_directory gives up after three tries with short pauses.
expect_failure "list_directory with no server" "list_directory: *onnect*" \
  "$work/examples-shared/list_directory" seeded

# --- the Debian package ------------------------------------------------------
step "cpack -G DEB"
(cd "$work/shared" && quiet cpack -G DEB -B "$work/deb")
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb' -print -quit)
[[ -n "$deb" ]] || fail "cpack made no .deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
multiarch=$(sed 's|^usr/||' <<<"${shared_libdir#"$work/prefix-shared/"}")
wanted=(
  usr/bin/get_vrix_file_num usr/bin/get_vrix_download_urls usr/bin/vrix_emulator
  "usr/$multiarch/libvrixsdk.so.1.4.0" "usr/$multiarch/libvrixsdk.so.1" "usr/$multiarch/libvrixsdk.so"
  "usr/$multiarch/pkgconfig/vrixsdk.pc"
  "usr/$multiarch/cmake/vrixsdk/vrixsdkConfig.cmake"
  "usr/$multiarch/cmake/vrixsdk/vrixsdkConfigVersion.cmake"
  "usr/$multiarch/cmake/vrixsdk/vrixsdkTargets.cmake"
  usr/share/man/man1/get_vrix_file_num.1 usr/share/man/man1/get_vrix_download_urls.1
  usr/share/man/man1/vrix_emulator.1
)
for header in $source_headers; do wanted+=("usr/include/$header"); done
if [[ -x "$work/shared/vrix_cli/vrix" ]]; then wanted+=(usr/bin/vrix); fi
for man in "$root"/man/*.1; do wanted+=("usr/share/man/man1/$(basename "$man")"); done
for path in "${wanted[@]}"; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libcurl* && "$depends" == *libjsoncpp* ]] ||
  fail "package dependencies without libcurl or JsonCpp: $depends"

step "all package checks passed"
