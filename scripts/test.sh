#!/bin/sh
# Installs what building and testing need (the test set of
# scripts/install-deps.sh), builds Tarnwick and runs every test.
# Tests that need root (loop mounts) or a display (they start their own Xvfb)
# say so when they skip.
#
# After the ordinary build the suite runs again in builds of their own: the
# whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), the tests that cross threads with ThreadSanitizer
# (build-tsan), and the settings reader under libFuzzer for a short while
# (build-fuzz, with clang).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=$(nproc)

echo "== Build and tests"

# Configured for /usr, as the Debian package is, so that the package test can
# make its package from this very tree.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"

# Every sanitizer report ends the process with a failure (the build uses
# -fno-sanitize-recover), so a test cannot pass over one. The sanitizer
# builds are not optimised: the checks are compiled into every memory access
# and operation that is left, and unoptimised code keeps them all, while the
# build takes well under half the time (on two cores 55 s instead of 140 s
# here, the tests' run about the same).
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
# The test programs and tools check for leaks too, but for what the window's
# libraries keep for the whole process (tests/sanitize/lsan.supp). The
# program itself is checked for memory errors
# and not for leaks (tests/sanitize/asan_options.c says why). The package
# test is left out: it checks a package's layout, not memory, and would build
# a tree of its own.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp:print_suppressions=0" \
	ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" -E '^system\.package$'

# The tests that cross threads: the loop's (messages, quit requests and
# messengers from other threads) and the window thread's. Every other unit
# test runs on one thread, where the checker has nothing to find. The
# program's own second thread, its editor window, is driven by the window
# system tests, which count the program's threads and wait for each to sleep,
# and so cannot run beside the checker's thread. Building the two test
# programs is nearly all of this stage (35 s on two cores).
echo "== ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target platform_tests editor_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs" -R '^Loop\.|Thread|ServerDeadline'

# The settings reader on fuzzed input, starting from the committed corpus;
# what it learns stays in build-fuzz/corpus for the next run.
echo "== libFuzzer: the settings reader"
CC=clang CXX=clang++ cmake -S tests/fuzz -B build-fuzz >/dev/null
cmake --build build-fuzz -j"$jobs"
mkdir -p build-fuzz/corpus build-fuzz/artifacts
build-fuzz/settings_fuzzer -max_total_time=30 -max_len=8192 -print_final_stats=1 \
	-dict=tests/fuzz/settings.dict -artifact_prefix=build-fuzz/artifacts/ \
	build-fuzz/corpus tests/fuzz/corpus 2>build-fuzz/last-run.log \
	|| { tail -n 60 build-fuzz/last-run.log; echo "FAIL: the settings fuzzer found a fault"; exit 1; }
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' build-fuzz/last-run.log
