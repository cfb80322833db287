# Build settings shared by scripts/test.sh (sanitize, tsan) and
# scripts/fuzz.sh. The sanitize build and the fuzz targets use clang,
# AddressSanitizer and UndefinedBehaviorSanitizer; the tsan build,
# ThreadSanitizer. The fuzz targets get a build of their own: the coverage
# instrumentation libFuzzer needs slows every instrumented loop, too much for
# the end-to-end tests.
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
# ThreadSanitizer: the tests whose code shares state across threads: one
# typed client driven from many threads (its pool, its token bucket, uploads
# of parts at once), the token bucket alone from many threads, and the
# listing loop, cancelled from another thread while the in-process emulator
# answers it. A walk runs on one thread, on the loop, so the walk's own
# tests (the random trees, the ranges) would only slow this step down.
tsan_dir="$root/build-tsan"
tsan_args=(
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DVRIX_TSAN=ON -DVRIX_BUILD_FUZZ=OFF -DVRIX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
)
tsan_tests=(typed_client_tests client_policy_tests tool_listing_loop_test)
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
