#!/bin/sh
# plan-from-journal over journals of 12,500, 25,000 and 50,000 request-reply
# pairs (the last a full journal, 100,000 entries), made by journal_maker,
# timed as whole processes in one hyperfine run, and the largest's memory by
# GNU time. Usage: sh bench/journal_plan.sh [BUILD_DIR [RUNS]] (default
# build-bench, 5).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-5}
results="$build/results"

sh tools/ensure-packages.sh libbenchmark-dev hyperfine libyaml-cpp-dev time
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target journal_maker norvik-cli
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
tempdir_start norvik-journal-bench

for pairs in 12500 25000 50000; do
  "$build/bench/journal_maker" "$pairs" "$tmp/j$pairs.jsonl"
done
echo "== journal of 50,000 pairs: $(wc -l <"$tmp/j50000.jsonl") entries, $(wc -c <"$tmp/j50000.jsonl") bytes"
# One run to check that the plan is written, then the timed runs.
"$build/norvik-cli" plan-from-journal "$tmp/j50000.jsonl" -o "$tmp/p.yaml"
echo "== plan: $(wc -c <"$tmp/p.yaml") bytes"
hyperfine --warmup 1 --runs "$runs" --export-json "$results/journal_plan.json" \
  -n "12,500 pairs" "$build/norvik-cli plan-from-journal $tmp/j12500.jsonl -o $tmp/p.yaml" \
  -n "25,000 pairs" "$build/norvik-cli plan-from-journal $tmp/j25000.jsonl -o $tmp/p.yaml" \
  -n "50,000 pairs" "$build/norvik-cli plan-from-journal $tmp/j50000.jsonl -o $tmp/p.yaml"
/usr/bin/time -v "$build/norvik-cli" plan-from-journal "$tmp/j50000.jsonl" -o "$tmp/p.yaml" 2>"$tmp/time.txt"
grep -E 'Elapsed|User time|Maximum resident' "$tmp/time.txt" | tee "$results/journal_plan_50000.txt"
echo "results in $results/"
