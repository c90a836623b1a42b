#!/bin/sh
# The cost of a run's record on SQLite, paired in each round (the order of
# the runs alternates from round to round):
#   - the acceptance plan over 50 modules, 10 jobs, --rate 0, with the store
#     and with --no-store; and the recording (the difference) against the C
#     floor bench/record_floor.c writing the same rows into the same schema;
#   - 1,000 modules x 10 steps at 200 jobs, with the store and without.
# Prints medians of the per-round ratios.
# Usage: sh bench/recording.sh [BUILD_DIR [ROUNDS]] (default build-bench, 10).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-10}
results="$build/results"

sh tools/ensure-packages.sh libyaml-cpp-dev libqt6sql6-sqlite libsqlite3-dev python3
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target norvik-cli norvik-sim
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
sim=""
tempdir_start norvik-recording-bench sim
export XDG_DATA_HOME="$tmp/data" # never the user's store
cc -O2 -o "$tmp/record_floor" bench/record_floor.c -lsqlite3

i=1
while [ "$i" -le 1000 ]; do
  printf '%05d:pw%05d\n' "$i" "$i"
  i=$((i + 1))
done >"$tmp/thousand.txt"
head -n 50 "$tmp/thousand.txt" >"$tmp/fifty.txt"
chmod 600 "$tmp/thousand.txt" "$tmp/fifty.txt"
{
  echo "name: ten steps"
  echo "steps:"
  echo "  - command: login"
  for _ in 1 2 3 4 5 6 7 8 9; do echo "  - command: status"; done
} >"$tmp/ten.yaml"
"$build/norvik-sim" --listen 127.0.0.1:0 --modules "$tmp/thousand.txt" --delay 0 >"$tmp/sim.log" 2>&1 &
# shellcheck disable=SC2034 # ended by the clean-up
sim=$!
port=$(port_of "$tmp/sim.log" norvik-sim)

now() { date +%s%N; }
cli="$build/norvik-cli --server 127.0.0.1:$port --rate 0 --quiet"
fifty="$cli --accounts $tmp/fifty.txt --jobs 10"
many="$cli --accounts $tmp/thousand.txt --jobs 200"

# One timed run, in nanoseconds: the store's file, or - for none.
timed() { # STORE CLIENT VERB...
  where=$1
  client=$2
  shift 2
  if [ "$where" = - ]; then
    t0=$(now); $client --no-store "$@" >/dev/null; t1=$(now)
  else
    rm -f "$where" "$where-wal" "$where-shm"
    t0=$(now); $client --store "$where" "$@" >/dev/null; t1=$(now)
  fi
  echo $((t1 - t0))
}

echo "== the acceptance plan over 50 modules, 10 jobs; and 1,000 modules x 10 steps, 200 jobs: $rounds paired rounds"
: >"$results/recording.txt"
r=1
while [ "$r" -le "$rounds" ]; do
  if [ $((r % 2)) = 1 ]; then
    off=$(timed - "$fifty" run --builtin acceptance)
    on=$(timed "$tmp/round.sqlite" "$fifty" run --builtin acceptance)
  else
    on=$(timed "$tmp/round.sqlite" "$fifty" run --builtin acceptance)
    off=$(timed - "$fifty" run --builtin acceptance)
  fi
  rm -f "$tmp/floor.sqlite"*
  floor_ms=$("$tmp/record_floor" "$tmp/round.sqlite" "$tmp/floor.sqlite")
  if [ $((r % 2)) = 1 ]; then
    many_off=$(timed - "$many" run "$tmp/ten.yaml")
    many_on=$(timed "$tmp/many.sqlite" "$many" run "$tmp/ten.yaml")
  else
    many_on=$(timed "$tmp/many.sqlite" "$many" run "$tmp/ten.yaml")
    many_off=$(timed - "$many" run "$tmp/ten.yaml")
  fi
  echo "$r $off $on $floor_ms $many_off $many_on" | tee -a "$results/recording.txt"
  r=$((r + 1))
done
python3 - "$results/recording.txt" <<'PY'
import statistics, sys
rows = [l.split()[1:] for l in open(sys.argv[1]) if l.strip()]
off = [int(r[0]) / 1e6 for r in rows]
on = [int(r[1]) / 1e6 for r in rows]
floor = [float(r[2]) for r in rows]
many_off = [int(r[3]) / 1e6 for r in rows]
many_on = [int(r[4]) / 1e6 for r in rows]
m = statistics.median
print("50 modules: without the store %.0f ms, with it %.0f ms (medians); store / no-store: median of per-round ratios %.3f"
      % (m(off), m(on), m(b / a for a, b in zip(off, on))))
print("the recording (with - without) %.1f ms, the C floor %.1f ms (medians); recording / floor: median of per-round ratios %.2f"
      % (m(b - a for a, b in zip(off, on)), m(floor), m((b - a) / f for a, b, f in zip(off, on, floor))))
print("1,000 modules x 10 steps, 200 jobs: without %.0f ms, with %.0f ms (medians); store / no-store: median of per-round ratios %.3f"
      % (m(many_off), m(many_on), m(b / a for a, b in zip(many_off, many_on))))
PY
echo "results in $results/"
