# The sanitizer build shared by scripts/test.sh sanitize and scripts/fuzz.sh:
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer
# targets, in build-asan/. One build serves both runs. Sourced, not run.
sanitize_dir="$root/build-asan"
sanitize_args=(
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DVRIX_SANITIZE=ON -DVRIX_BUILD_FUZZ=ON -DVRIX_BUILD_BENCH=OFF
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
