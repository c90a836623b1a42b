#!/bin/sh
# The results store's benchmarks: the cost of recording (the acceptance plan
# over 50 modules, 10 jobs, with and without the store, paired: each round
# runs both, in alternating order), and history and report over a store of
# 100,000 generated runs. Usage: sh bench/store.sh [BUILD_DIR [ROUNDS]]
# (default build-bench, 10).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-10}
results="$build/results"

sh tools/ensure-packages.sh libyaml-cpp-dev libqt6sql6-sqlite libjs-d3 python3 hyperfine
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target norvik-cli norvik-sim
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
sim=""
tempdir_start norvik-store-bench sim
export XDG_DATA_HOME="$tmp/data" # never the user's store

i=1
while [ "$i" -le 50 ]; do
  printf '%05d:pw%05d\n' "$i" "$i"
  i=$((i + 1))
done >"$tmp/fifty.txt"
chmod 600 "$tmp/fifty.txt"
"$build/norvik-sim" --listen 127.0.0.1:0 --modules "$tmp/fifty.txt" --delay 0 >"$tmp/sim.log" 2>&1 &
# shellcheck disable=SC2034 # ended by the clean-up
sim=$!
port=$(port_of "$tmp/sim.log" norvik-sim)

now() { date +%s%N; }
acceptance="$build/norvik-cli --server 127.0.0.1:$port --accounts $tmp/fifty.txt --jobs 10 --rate 0 --quiet"
echo "== recording: the acceptance plan over 50 modules, $rounds paired rounds"
: >"$results/store_recording.txt"
r=1
while [ "$r" -le "$rounds" ]; do
  rm -f "$tmp/round.sqlite"*
  for order in a b; do
    if { [ "$order" = a ] && [ $((r % 2)) = 1 ]; } || { [ "$order" = b ] && [ $((r % 2)) = 0 ]; }; then
      t0=$(now); $acceptance --no-store run --builtin acceptance >/dev/null; t1=$(now); off=$((t1 - t0))
    else
      t0=$(now); $acceptance --store "$tmp/round.sqlite" run --builtin acceptance >/dev/null; t1=$(now); on=$((t1 - t0))
    fi
  done
  echo "$r $off $on" | tee -a "$results/store_recording.txt"
  r=$((r + 1))
done
python3 - "$results/store_recording.txt" <<'PY'
import statistics, sys
rows = [tuple(map(int, l.split()[1:])) for l in open(sys.argv[1]) if l.strip()]
off = statistics.median(r[0] for r in rows) / 1e6
on = statistics.median(r[1] for r in rows) / 1e6
ratio = statistics.median(r[1] / r[0] for r in rows)
print("without the store: median %.0f ms; with it: median %.0f ms; median of per-round ratios %.3f" % (off, on, ratio))
PY
ls -l "$tmp/round.sqlite" | awk '{print "one run of 50 modules in the store:", $5, "bytes"}'

echo "== history and report over 100,000 runs"
big="$tmp/big.sqlite"
# A reader never makes a store: one run of one step makes the schema.
printf 'name: schema\nsteps:\n  - command: login\n' >"$tmp/login.yaml"
NORVIK_PASSWORD=pw00001 "$build/norvik-cli" --server "127.0.0.1:$port" --account 00001 --store "$big" \
  run "$tmp/login.yaml" >/dev/null
python3 bench/fill-store.py "$big" 100000 200
ls -l "$big" | awk '{print "store:", $5, "bytes"}'
cli="$build/norvik-cli --store $big"
hyperfine --warmup 1 --runs "$rounds" --export-json "$results/store_queries.json" \
  -n "history (newest 50)" "$cli history" \
  -n "history --module 00042 --limit 0" "$cli history --module 00042 --limit 0" \
  -n "history --failed --limit 0" "$cli history --failed --limit 0" \
  -n "report, all runs" "$cli report -o $tmp/report.html" \
  -n "report --module 00042" "$cli report --module 00042 -o $tmp/report1.html"
ls -l "$tmp/report.html" | awk '{print "report:", $5, "bytes"}'
echo "results in $results/"
