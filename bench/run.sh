#!/bin/sh
# Builds the benchmarks in build-bench (Release) and runs them all: the
# Google Benchmark programs, then the start-up comparison. Called by
# `make bench` from the repository's root. Results go to build-bench/results/.
#
# BENCH_REPETITIONS (default 5) repeats each Google Benchmark; STARTUP_RUNS
# (default 20) is the number of paired start-up rounds.
set -eu

cd "$(dirname "$0")/.."
build="build-bench"
results="$build/results"

sh tools/ensure-packages.sh libbenchmark-dev time xvfb xauth hyperfine socat strace gcc

cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target protocol_bench console_bench startup_console same_content journal_memory console_replies norvik-cli norvik-sim

mkdir -p "$results"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$PWD/$build/runtime" # Qt asks for one, owner-only
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
reps=${BENCH_REPETITIONS:-5}
for b in protocol_bench console_bench; do
  echo "== $b"
  "$build/bench/$b" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$b.json" --benchmark_out_format=json
done

echo "== start-up"
sh bench/startup.sh "$build/bench" "${STARTUP_RUNS:-20}"
cp -r "$build/bench/startup" "$results/"
echo "== norvik-cli"
sh bench/cli.sh "$build" "${CLI_RUNS:-10}"
echo "== plan-from-journal"
sh bench/journal_plan.sh "$build" "${JOURNAL_RUNS:-5}"
echo "== the journal's memory"
sh bench/journal.sh "$build/bench" 10 100000 | tee "$results/journal_memory.txt"
echo "== big replies and the memory a reply costs the window"
sh bench/console_replies.sh "$build/bench" "${REPLY_ROUNDS:-3}" | tee "$results/console_replies.txt"
echo "== plan reading, and --json against text"
sh bench/plan_speed.sh "$build" "${PLAN_ROUNDS:-7}"
echo "== the floor: norvik-cli and norvik-sim against C"
sh bench/floor.sh "$build" "${FLOOR_ROUNDS:-15}"
echo "results in $results/"
