#!/bin/sh
# make fuzz: builds the libFuzzer targets with clang 14 in build-fuzz and runs
# each for SECONDS (default 60) on a copy of its seed corpus. Fails on any
# crash, leak or sanitizer report; the crashing inputs are left in
# build-fuzz/artifacts/<target>/.
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# libclang-rt-14-dev holds libFuzzer and the sanitizer runtimes of clang 14;
# llvm-14 the symbolizer that names the frames of a report.
sh tools/ensure-packages.sh clang-14 libclang-rt-14-dev llvm-14

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVIK_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$BUILD" -j "$JOBS" --target reply_fuzzer settings_fuzzer plan_fuzzer

ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
LSAN_OPTIONS="suppressions=$(pwd)/tools/lsan.supp:print_suppressions=0"
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS ASAN_SYMBOLIZER_PATH QT_QPA_PLATFORM

# The targets save settings files on every input; on tmpfs that costs no
# disk syncs.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

status=0
for target in reply settings plan; do
    case $target in
    reply) max_len=65507 ;; # the largest UDP datagram
    plan) max_len=65536 ;; # the built-in acceptance plan and more
    *) max_len=4096 ;;
    esac
    corpus="$work/$target"
    artifacts="$(pwd)/$BUILD/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    cp fuzz/corpus/"$target"/* "$corpus"/
    # The built-in plans seed the plan reader as they are today.
    if [ "$target" = plan ]; then
        cp plans/*.yaml "$corpus"/
    fi
    echo "== ${target}_fuzzer for ${SECONDS_EACH}s"
    if ! "$BUILD/fuzz/${target}_fuzzer" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -max_len="$max_len" -dict="fuzz/$target.dict" -artifact_prefix="$artifacts/" "$corpus" > "$BUILD/${target}_fuzzer.log" 2>&1; then
        echo "${target}_fuzzer failed; log: $BUILD/${target}_fuzzer.log, inputs: $artifacts/" >&2
        tail -n 60 "$BUILD/${target}_fuzzer.log" >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$BUILD/${target}_fuzzer.log" || true
    fi
done
exit $status
