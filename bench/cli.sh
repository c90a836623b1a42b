#!/bin/sh
# norvik-cli's benchmarks: cli_bench (requests per second and p50/p99 round
# trips for 1, 10 and 50 jobs), then 200 simulated modules through a five-step
# plan with 50 jobs, and the built-in acceptance plan over 50 modules with 10
# jobs, timed as whole processes by hyperfine and GNU time, the simulator's
# delay at 0. Usage: sh bench/cli.sh [BUILD_DIR [RUNS]] (default build-bench, 10).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-10}
results="$build/results"

sh tools/ensure-packages.sh libbenchmark-dev hyperfine libyaml-cpp-dev time
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target cli_bench norvik-cli norvik-sim
mkdir -p "$results"

echo "== cli_bench"
"$build/bench/cli_bench" --benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/cli_bench.json" --benchmark_out_format=json

echo "== 200 modules, five steps, 50 jobs"
# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
sim=""
tempdir_start norvik-cli-bench sim

i=1
while [ "$i" -le 200 ]; do
  printf '%05d:pw%05d\n' "$i" "$i"
  i=$((i + 1))
done >"$tmp/modules.txt"
chmod 600 "$tmp/modules.txt"
cat >"$tmp/five.yaml" <<'PLAN'
name: five steps
steps:
  - command: login
  - {command: switch, switch: 2, action: on, expect: {switches: "?Z"}}
  - {command: status, expect: {switches: AZAAAAAA, temperature: {min: -50, max: 99}}}
  - {command: schedule-get, switch: 2, day: mon}
  - {command: all, action: off, expect: {switches: AAAAAAAA}}
PLAN
"$build/norvik-sim" --listen 127.0.0.1:0 --modules "$tmp/modules.txt" --delay 0 >"$tmp/sim.log" 2>&1 &
# shellcheck disable=SC2034 # ended by the clean-up
sim=$!
port=$(port_of "$tmp/sim.log" norvik-sim)

cli="$build/norvik-cli --server 127.0.0.1:$port --accounts $tmp/modules.txt --jobs 50 --quiet --no-store --junit $tmp/j.xml"
# One run to check that every step passes, then the timed runs.
$cli --rate 0 run "$tmp/five.yaml" | tail -n 1
hyperfine --warmup 2 --runs "$runs" --export-json "$results/cli_plan.json" \
  -n "rate 0 (no limit)" "$cli --rate 0 run $tmp/five.yaml" \
  -n "rate 1000" "$cli --rate 1000 run $tmp/five.yaml"

echo "== the acceptance plan, 50 modules, 10 jobs"
head -n 50 "$tmp/modules.txt" >"$tmp/fifty.txt"
chmod 600 "$tmp/fifty.txt"
acceptance="$build/norvik-cli --server 127.0.0.1:$port --accounts $tmp/fifty.txt --jobs 10 --quiet --no-store --junit $tmp/a.xml"
$acceptance --rate 0 run --builtin acceptance | tail -n 1
hyperfine --warmup 1 --runs "$runs" --export-json "$results/cli_acceptance.json" \
  -n "acceptance, rate 0 (no limit)" "$acceptance --rate 0 run --builtin acceptance"
# At a limit of requests per second the rate decides; one run, with its memory.
/usr/bin/time -v $acceptance --rate 1000 run --builtin acceptance 2>"$tmp/time.txt" | tail -n 1
grep -E 'Elapsed|Maximum resident' "$tmp/time.txt" | tee "$results/cli_acceptance_rate1000.txt"
echo "results in $results/"
