#!/bin/sh
# The cost of a run's record on PostgreSQL, paired in each round (the order
# alternating from round to round): the acceptance plan over 50 modules,
# 10 jobs, --rate 0, with --no-store and into a PostgreSQL server of its own
# (a new cluster under a temporary folder, on 127.0.0.1 and a free port);
# and the same 50 modules split over 10 processes at once (5 modules each),
# all into the server, against the one process. Medians of per-round ratios.
# Usage: sh bench/recording_pg.sh [BUILD_DIR [ROUNDS]] (default build-bench, 10).
# Run as root: the server runs as the postgres user.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-10}
results="$build/results"
pgbin=/usr/lib/postgresql/15/bin

sh tools/ensure-packages.sh libyaml-cpp-dev libqt6sql6-psql postgresql python3
cmake -S . -B "$build" -DNORVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target norvik-cli norvik-sim
mkdir -p "$results"

# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
sim=""
tempdir_start norvik-recording-pg-bench sim
export XDG_DATA_HOME="$tmp/data" # never the user's store
chmod 755 "$tmp"
mkdir "$tmp/pg"
chown postgres:postgres "$tmp/pg"
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_pg() { runuser -u postgres -- "$@"; }
as_pg "$pgbin/initdb" -D "$tmp/pg/data" -U norvik --auth=trust -E UTF8 --no-sync >/dev/null
as_pg "$pgbin/pg_ctl" -D "$tmp/pg/data" -l "$tmp/pg/log" -w \
  -o "-p $pg_port -k $tmp/pg -c listen_addresses=127.0.0.1" start >/dev/null
stop_pg() { as_pg "$pgbin/pg_ctl" -D "$tmp/pg/data" -m fast -w stop >/dev/null 2>&1 || true; }
trap 'stop_pg; tempdir_cleanup' EXIT
trap 'exit 1' HUP INT PIPE TERM
url="postgresql://norvik@127.0.0.1:$pg_port/postgres"

i=1
while [ "$i" -le 50 ]; do
  printf '%05d:pw%05d\n' "$i" "$i"
  i=$((i + 1))
done >"$tmp/fifty.txt"
split -l 5 -d "$tmp/fifty.txt" "$tmp/five."
chmod 600 "$tmp/fifty.txt" "$tmp"/five.*
"$build/norvik-sim" --listen 127.0.0.1:0 --modules "$tmp/fifty.txt" --delay 0 >"$tmp/sim.log" 2>&1 &
# shellcheck disable=SC2034 # ended by the clean-up
sim=$!
port=$(port_of "$tmp/sim.log" norvik-sim)

now() { date +%s%N; }
cli="$build/norvik-cli --server 127.0.0.1:$port --rate 0 --quiet"
one() { $cli --accounts "$tmp/fifty.txt" --jobs 10 "$@" run --builtin acceptance >/dev/null; }
ten() {
  pids=""
  for f in "$tmp"/five.*; do
    $cli --accounts "$f" --jobs 10 --store "$url" run --builtin acceptance >/dev/null &
    pids="$pids $!"
  done
  for p in $pids; do wait "$p"; done
}
timed() { t0=$(now); "$@"; t1=$(now); echo $((t1 - t0)); }

one --store "$url" # the schema made before the rounds
echo "== 50 modules into PostgreSQL: $rounds paired rounds"
: >"$results/recording_pg.txt"
r=1
while [ "$r" -le "$rounds" ]; do
  if [ $((r % 2)) = 1 ]; then
    off=$(timed one --no-store); on=$(timed one --store "$url"); many=$(timed ten)
  else
    many=$(timed ten); on=$(timed one --store "$url"); off=$(timed one --no-store)
  fi
  echo "$r $off $on $many" | tee -a "$results/recording_pg.txt"
  r=$((r + 1))
done
python3 - "$results/recording_pg.txt" <<'PY'
import statistics, sys
rows = [[int(x) / 1e6 for x in l.split()[1:]] for l in open(sys.argv[1]) if l.strip()]
m = statistics.median
print("without the store %.0f ms, into PostgreSQL %.0f ms, 10 processes of 5 modules at once %.0f ms (medians)"
      % (m(r[0] for r in rows), m(r[1] for r in rows), m(r[2] for r in rows)))
print("store / no-store: median of per-round ratios %.3f" % m(r[1] / r[0] for r in rows))
print("10 processes / one: median of per-round ratios %.3f" % m(r[2] / r[1] for r in rows))
PY
echo "results in $results/"
