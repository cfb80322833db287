# Build settings shared by scripts/test.sh sanitize and scripts/fuzz.sh. Both
# build with clang, AddressSanitizer and UndefinedBehaviorSanitizer. The
# fuzz targets get a build of their own: the coverage instrumentation libFuzzer
# needs slows every instrumented loop, too much for the end-to-end tests.
# Sourced, not run; expects $root.
sanitize_dir="$root/build-asan"
sanitize_args=(
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DVRIX_SANITIZE=ON -DVRIX_BUILD_FUZZ=OFF -DVRIX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
)
fuzz_dir="$root/build-fuzz"
fuzz_args=(
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DVRIX_BUILD_FUZZ=ON -DVRIX_BUILD_TESTS=OFF -DVRIX_BUILD_BENCH=OFF
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
