#!/bin/sh
# The report's size and time by what is stored: stores of 1,000, 10,000 and
# 100,000 runs (bench/fill-store.py), of 10 steps and of 400, over 10 modules
# and over 100,000 (the 400-step stores up to MAX400 runs, default 100,000).
# Per store: the page's size, norvik-cli report's time (hyperfine), and the
# time headless Chromium takes to show it, paired in each round with an empty
# page so that Chromium's own start is taken off.
# Usage: sh bench/report.sh [BUILD_DIR [ROUNDS]] (default build-bench, 5).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-5}
max400=${MAX400:-100000}
results="$build/results"

sh tools/ensure-packages.sh libyaml-cpp-dev libqt6sql6-sqlite libjs-d3 python3 hyperfine chromium
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target norvik-cli
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
tempdir_start norvik-report-bench
export XDG_DATA_HOME="$tmp/data" # never the user's store

now() { date +%s%N; }
browse() {
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$tmp/profile" --dump-dom "file://$1" >/dev/null 2>&1
}
echo '<!DOCTYPE html><title>empty</title>' >"$tmp/empty.html"
out="$results/report_sizes.txt"
echo "runs steps modules store_bytes page_bytes report_ms_median chromium_ms_median" >"$out"
for steps in 10 400; do
  for modules in 10 100000; do
    for runs in 1000 10000 100000; do
      [ "$steps" = 400 ] && [ "$runs" -gt "$max400" ] && continue
      store="$tmp/s.sqlite"
      rm -f "$store"*
      "$build/norvik-cli" --store "$store" history >/dev/null # makes the schema
      python3 bench/fill-store.py "$store" "$runs" "$modules" "$steps"
      hyperfine --warmup 1 --runs "$rounds" --export-json "$tmp/h.json" \
        "$build/norvik-cli --store $store report -o $tmp/report.html" >/dev/null 2>&1
      ms=$(python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["results"][0]["median"]*1000))' "$tmp/h.json")
      : >"$tmp/pairs"
      r=1
      while [ "$r" -le "$rounds" ]; do
        t0=$(now); browse "$tmp/empty.html"; t1=$(now); browse "$tmp/report.html"; t2=$(now)
        echo "$(((t2 - t1) - (t1 - t0)))" >>"$tmp/pairs"
        r=$((r + 1))
      done
      shown=$(sort -n "$tmp/pairs" | awk '{a[NR]=$1} END {print int(a[int((NR+1)/2)]/1e6)}')
      echo "$runs $steps $modules $(stat -c %s "$store") $(stat -c %s "$tmp/report.html") $ms $shown" | tee -a "$out"
    done
  done
done
echo "results in $out"
