#!/bin/sh
# norvik-cli's history, many modules on one job and the one-shot, each beside
# its floor, paired: every round measures both sides, in an order turned
# round every other round, and the figure is the median of the per-round
# ratios.
#   - `history --failed --limit 0` over 100,000 generated runs against the
#     sqlite3 shell running the same SQL on the same file (both to /dev/null);
#   - 1,000 modules of a 10-step plan against 1 module of a 10,000-step plan,
#     both at --jobs 1 --rate 0 --no-store against instant_server (a C relay
#     that answers at once);
#   - the one-shot `status` against qt_loop_floor with one request (a
#     QCoreApplication that does nothing else but that one round trip), both
#     against instant_server.
#
#   [BEFORE=OTHER_BUILD_DIR] sh bench/client_floors.sh [BUILD_DIR [ROUNDS]]   (build-bench, 15)
#
# BEFORE=path/to/another/build adds that build's norvik-cli to each round of
# each pair (an earlier build, for a before-and-after).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-15}
results="$build/results"

sh tools/ensure-packages.sh libyaml-cpp-dev libqt6sql6-sqlite python3 sqlite3
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target norvik-cli
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
pids=""
tempdir_start norvik-client-floors pids
export XDG_DATA_HOME="$tmp/data" # never the user's store

cc -O2 -o "$tmp/instant_server" bench/instant_server.c
# shellcheck disable=SC2046 # pkg-config's flags are words
c++ -O2 -fPIC -o "$tmp/qt_loop_floor" bench/qt_loop_floor.cpp $(pkg-config --cflags --libs Qt6Core)
"$tmp/instant_server" >"$tmp/instant.log" &
pids="$pids $!"
instant=$(port_of "$tmp/instant.log" instant_server)
cli="$build/norvik-cli"
before=${BEFORE:-}
# before_of: the same command line with the build before's norvik-cli, when given.
before_of() { [ -z "$before" ] || echo "$1" | sed "s|^$cli |$before/norvik-cli |"; }

now() { date +%s%N; }
# timed N COMMAND...: the nanoseconds of N runs of COMMAND, one after the other.
timed() {
  n=$1
  shift
  t0=$(now)
  i=0
  while [ "$i" -lt "$n" ]; do
    "$@" >/dev/null 2>&1 || {
      echo "error: $* failed" >&2
      exit 1
    }
    i=$((i + 1))
  done
  t1=$(now)
  echo $((t1 - t0))
}
# pair NAME N "A" "B" ["C"]: ROUNDS rounds of N runs of A and N of B (and
# of C, another build's A, when given), the order turned every other round;
# one line a round (the nanoseconds of each), then the medians and the median
# of the per-round ratios A / B (and C / B).
pair() {
  name=$1 n=$2 a=$3 b=$4 c=${5:-}
  file="$results/floors_$name.txt"
  : >"$file"
  r=1
  while [ "$r" -le "$rounds" ]; do
    tc=0
    if [ $((r % 2)) = 1 ]; then
      ta=$(eval "timed $n $a")
      tb=$(eval "timed $n $b")
      [ -z "$c" ] || tc=$(eval "timed $n $c")
    else
      [ -z "$c" ] || tc=$(eval "timed $n $c")
      tb=$(eval "timed $n $b")
      ta=$(eval "timed $n $a")
    fi
    echo "$r $ta $tb $tc" >>"$file"
    r=$((r + 1))
  done
  python3 - "$file" "$name" "$n" <<'PY'
import statistics, sys
rows = [tuple(map(int, l.split()[1:])) for l in open(sys.argv[1]) if l.strip()]
n = int(sys.argv[3])
ms = lambda k: statistics.median(r[k] for r in rows) / n / 1e6
ratio = lambda k: statistics.median(r[k] / r[1] for r in rows)
print("%s: %.3f ms against %.3f ms a run; median of %d per-round ratios %.3f" % (sys.argv[2], ms(0), ms(1), len(rows), ratio(0)))
if rows[0][2]:
    print("%s, the build before: %.3f ms a run; median of the per-round ratios %.3f" % (sys.argv[2], ms(2), ratio(2)))
PY
}

echo "== history --failed over 100,000 runs, against the sqlite3 shell"
big="$tmp/big.sqlite"
"$cli" --store "$big" history >/dev/null # makes the schema
python3 bench/fill-store.py "$big" 100000 200
# shellcheck disable=SC2034 # read through eval, in pair
sql="SELECT r.id, r.batch, r.source, r.started_ms, r.ended_ms, r.station, r.client, r.plan, r.plan_sha256, \
r.plan_path, r.module, r.outcome, r.passed, r.failed, r.first_failure FROM runs r WHERE r.outcome <> 'passed' \
ORDER BY r.started_ms DESC, r.id DESC"
h="$cli --store $big history --failed --limit 0"
pair history 5 "$h" "sqlite3 $big \"\$sql\"" "$(before_of "$h")"

echo "== 1,000 modules x 10 steps against 1 module x 10,000 steps, one job"
i=1
while [ "$i" -le 1000 ]; do printf '%05d:pw%05d\n' "$i" "$i"; i=$((i + 1)); done >"$tmp/thousand.txt"
head -n 1 "$tmp/thousand.txt" >"$tmp/one.txt"
chmod 600 "$tmp/thousand.txt" "$tmp/one.txt"
steps() {
  echo "name: status $1"
  echo "steps:"
  i=0
  while [ "$i" -lt "$1" ]; do echo "  - {command: status}"; i=$((i + 1)); done
}
steps 10 >"$tmp/ten.yaml"
steps 10000 >"$tmp/tenthousand.yaml"
jobs="$cli --server 127.0.0.1:$instant --jobs 1 --rate 0 --no-store --quiet"
m="$jobs --accounts $tmp/thousand.txt run $tmp/ten.yaml"
pair modules 1 "$m" "$jobs --accounts $tmp/one.txt run $tmp/tenthousand.yaml" "$(before_of "$m")"

echo "== one-shot status against a QCoreApplication with one round trip"
o="$cli --server 127.0.0.1:$instant --accounts $tmp/one.txt status"
pair oneshot 20 "$o" "$tmp/qt_loop_floor 127.0.0.1 $instant 1" "$(before_of "$o")"
echo "results in $results/"
