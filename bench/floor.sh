#!/bin/sh
# norvik-cli and norvik-sim against the floor, paired round by round (A B A B
# ..., the order turned round every other round; the figure is the median of
# the per-round ratios):
#   - the one-shot `norvik-cli status` against socat (which sends and cannot
#     wait for a reply) and the C one-shot (floor_client with one request);
#   - `norvik-cli --version` alone, and a Qt program that only starts;
#   - 1, 10 and 50 jobs of status queries against instant_server (a C relay
#     that answers at once) against floor_client's blocking threads;
#   - at 1 job, qt_loop_floor (the same round trips from Qt's event loop, and
#     nothing else) against floor_client, and norvik-cli against it;
#   - norvik-sim (its log on, to a file) against instant_server, both driven
#     by floor_client, in requests per second;
#   - norvik-cli at 10 and 50 jobs against norvik-sim and against
#     instant_server;
#   - the client's system calls per request (perf stat, else strace -f -c).
# Runs record nothing in the results store (--no-store): the store has a
# benchmark of its own.
#
#   [BEFORE=OTHER_BUILD_DIR] sh bench/floor.sh [BUILD_DIR [ROUNDS [REQUESTS]]]   (build-bench, 15, 20000)
#
# BEFORE=path/to/another/build adds that build's norvik-sim to each round of
# the simulator's figures and its norvik-cli to each round of the client's
# (an earlier build, for a before-and-after).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-15}
requests=${3:-20000}
results="$build/results"
mkdir -p "$results"
# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
pids=""
tempdir_start norvik-floor pids

cc -O2 -o "$tmp/floor_client" bench/floor_client.c -lpthread
cc -O2 -o "$tmp/instant_server" bench/instant_server.c
# shellcheck disable=SC2046 # pkg-config's flags are words
c++ -O2 -fPIC -o "$tmp/qt_floor" bench/qt_floor.cpp $(pkg-config --cflags --libs Qt6Core)
# shellcheck disable=SC2046 # as above
c++ -O2 -fPIC -o "$tmp/qt_loop_floor" bench/qt_loop_floor.cpp $(pkg-config --cflags --libs Qt6Core)
cli="$build/norvik-cli"
sim="$build/norvik-sim"
before=${BEFORE:-}
if ldd "$cli" | grep -q libQt6Network; then network=yes; else network=no; fi
echo "norvik-cli links libQt6Network: $network; load average: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$results/floor_load.txt"

"$tmp/instant_server" >"$tmp/instant.log" &
pids="$pids $!"
instant=$(port_of "$tmp/instant.log" instant_server)

i=1
while [ "$i" -le 50 ]; do printf '%05d:pw%05d\n' "$i" "$i"; i=$((i + 1)); done >"$tmp/modules50.txt"
head -n 1 "$tmp/modules50.txt" >"$tmp/modules1.txt"
head -n 10 "$tmp/modules50.txt" >"$tmp/modules10.txt"
chmod 600 "$tmp"/modules*.txt
"$sim" --listen 127.0.0.1:0 --modules "$tmp/modules50.txt" --delay 0 >"$tmp/sim.log" 2>&1 &
pids="$pids $!"
simport=$(port_of "$tmp/sim.log" norvik-sim)
before=${BEFORE:-}
if [ -n "$before" ]; then
  "$before/norvik-sim" --listen 127.0.0.1:0 --modules "$tmp/modules50.txt" --delay 0 >"$tmp/before.log" 2>&1 &
  pids="$pids $!"
  beforeport=$(port_of "$tmp/before.log" norvik-sim)
fi

plan() { # STEPS FILE
  { echo "name: status"; echo "steps:"; i=0; while [ "$i" -lt "$1" ]; do echo "  - command: status"; i=$((i + 1)); done; } >"$2"
}

# One round: the medians (seconds) of A, B, ... over RUNS runs each, by
# hyperfine without a shell, on one line in the order given. Every other
# round (by $r) runs them in the opposite order, so that none always comes
# first or last.
round() {
  runs=$1
  shift
  order=""
  if [ $((${r:-0} % 2)) -eq 1 ]; then
    i=$#
    while [ "$i" -ge 1 ]; do
      order="$order \"\${$i}\""
      i=$((i - 1))
    done
  else
    i=1
    while [ "$i" -le $# ]; do
      order="$order \"\${$i}\""
      i=$((i + 1))
    done
  fi
  eval "hyperfine -N --warmup 1 --runs $runs --export-json \"\$tmp/h.json\" $order" >/dev/null 2>&1 || {
    echo "error: hyperfine $* failed" >&2
    exit 1
  }
  grep -o '"median": *[0-9.e-]*' "$tmp/h.json" | sed 's/.*: *//' | tr '\n' ' ' |
    awk -v turned=$((${r:-0} % 2)) '{ for (i = 1; i <= NF; i++) printf "%s%s", (turned ? $(NF + 1 - i) : $i), (i < NF ? " " : "\n") }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$2" | median; }

frame='(|SLLK|ID00001|KYpw00001|JK|JT|KT|TV|JF|RM00|TM2612250930001|)'
printf '%s' "$frame" >"$tmp/frame"
one="$cli --server 127.0.0.1:$instant --accounts $tmp/modules1.txt"

echo "== one-shot status against socat and the C one-shot; --version; a Qt program that only starts"
: >"$tmp/oneshot"
r=0
while [ "$r" -lt "$rounds" ]; do
  if [ -n "$before" ]; then
    round 10 "$one status" "socat -t 0 -u OPEN:$tmp/frame UDP:127.0.0.1:$instant" "$tmp/floor_client 127.0.0.1 $instant 1" \
      "$cli --version" "$tmp/qt_floor" "$before/norvik-cli ${one#"$cli "} status" "$before/norvik-cli --version"
  else
    round 10 "$one status" "socat -t 0 -u OPEN:$tmp/frame UDP:127.0.0.1:$instant" "$tmp/floor_client 127.0.0.1 $instant 1" \
      "$cli --version" "$tmp/qt_floor"
  fi | awk '{ printf "%.4f %.4f %.3f %.3f %.3f %.3f %.4f %.3f %.3f %.4f %.3f\n", $1 / $2, $1 / $3, $1 * 1e3, $2 * 1e3, $3 * 1e3, $4 * 1e3,
              (NF > 5 ? $6 / $2 : 0), $6 * 1e3, $7 * 1e3, $5 / $2, $5 * 1e3 }' >>"$tmp/oneshot"
  r=$((r + 1))
done
{
  echo "status/socat $(col 1 "$tmp/oneshot"), status/C $(col 2 "$tmp/oneshot"); ms: status $(col 3 "$tmp/oneshot"), socat $(col 4 "$tmp/oneshot"), C $(col 5 "$tmp/oneshot"), --version $(col 6 "$tmp/oneshot")"
  echo "a Qt program that only starts: $(col 11 "$tmp/oneshot") ms, $(col 10 "$tmp/oneshot") x socat"
  [ -z "$before" ] || echo "before: status/socat $(col 7 "$tmp/oneshot"); ms: status $(col 8 "$tmp/oneshot"), --version $(col 9 "$tmp/oneshot")"
} | tee "$results/floor_oneshot.txt"

echo "== jobs against instant_server: norvik-cli against floor_client"
for jobs in 1 10 50; do
  steps=$((requests / jobs))
  plan "$steps" "$tmp/plan$jobs.yaml"
  args="--server 127.0.0.1:$instant --accounts $tmp/modules$jobs.txt --jobs $jobs --rate 0 --quiet --no-store --retries 0 run $tmp/plan$jobs.yaml"
  : >"$tmp/jobs$jobs"
  r=0
  while [ "$r" -lt "$rounds" ]; do
    if [ -n "$before" ]; then
      round 3 "$cli $args" "$tmp/floor_client 127.0.0.1 $instant $((steps * jobs)) $jobs" "$before/norvik-cli $args"
    else
      round 3 "$cli $args" "$tmp/floor_client 127.0.0.1 $instant $((steps * jobs)) $jobs"
    fi | awk '{ printf "%.4f %.1f %.1f %.4f %.1f\n", $1 / $2, $1 * 1e3, $2 * 1e3, (NF > 2 ? $3 / $2 : 0), $3 * 1e3 }' >>"$tmp/jobs$jobs"
    r=$((r + 1))
  done
  echo "jobs $jobs: cli/floor $(col 1 "$tmp/jobs$jobs"); ms for $((steps * jobs)) requests: cli $(col 2 "$tmp/jobs$jobs"), floor $(col 3 "$tmp/jobs$jobs")"
  [ -z "$before" ] || echo "jobs $jobs: before/floor $(col 4 "$tmp/jobs$jobs"); ms: before $(col 5 "$tmp/jobs$jobs")"
done | tee "$results/floor_jobs.txt"

echo "== 1 job: a Qt program that waits in the event loop (qt_loop_floor) against floor_client, and norvik-cli against it"
args="--server 127.0.0.1:$instant --accounts $tmp/modules1.txt --jobs 1 --rate 0 --quiet --no-store --retries 0 run $tmp/plan1.yaml"
: >"$tmp/loop"
r=0
while [ "$r" -lt "$rounds" ]; do
  round 3 "$cli $args" "$tmp/qt_loop_floor 127.0.0.1 $instant $requests" "$tmp/floor_client 127.0.0.1 $instant $requests 1" |
    awk '{ printf "%.4f %.4f %.1f\n", $2 / $3, $1 / $2, $2 * 1e3 }' >>"$tmp/loop"
  r=$((r + 1))
done
echo "qt_loop_floor/floor $(col 1 "$tmp/loop"), cli/qt_loop_floor $(col 2 "$tmp/loop"); ms for $requests requests: qt_loop_floor $(col 3 "$tmp/loop")" | tee "$results/floor_loop.txt"

echo "== norvik-sim (log on, to a file) against instant_server, floor_client driving both"
for jobs in 1 10 50; do
  : >"$tmp/sim$jobs"
  r=0
  while [ "$r" -lt "$rounds" ]; do
    if [ -n "$before" ]; then
      round 3 "$tmp/floor_client 127.0.0.1 $simport $requests $jobs" "$tmp/floor_client 127.0.0.1 $instant $requests $jobs" \
        "$tmp/floor_client 127.0.0.1 $beforeport $requests $jobs" |
        awk -v n="$requests" '{ printf "%.4f %d %d %.4f %d\n", $2 / $1, n / $1, n / $2, $2 / $3, n / $3 }' >>"$tmp/sim$jobs"
    else
      round 3 "$tmp/floor_client 127.0.0.1 $simport $requests $jobs" "$tmp/floor_client 127.0.0.1 $instant $requests $jobs" |
        awk -v n="$requests" '{ printf "%.4f %d %d\n", $2 / $1, n / $1, n / $2 }' >>"$tmp/sim$jobs"
    fi
    r=$((r + 1))
  done
  line="jobs $jobs: sim/instant $(col 1 "$tmp/sim$jobs"); requests/s: sim $(col 2 "$tmp/sim$jobs"), instant $(col 3 "$tmp/sim$jobs")"
  [ -z "$before" ] || line="$line; before: sim/instant $(col 4 "$tmp/sim$jobs"), $(col 5 "$tmp/sim$jobs")/s"
  echo "$line"
done | tee "$results/floor_sim.txt"

echo "== norvik-cli against norvik-sim and against instant_server (1.0: the simulator is not what the client waits for)"
for jobs in 10 50; do
  at() { echo "$cli --server 127.0.0.1:$1 --accounts $tmp/modules$jobs.txt --jobs $jobs --rate 0 --quiet --no-store --retries 0 run $tmp/plan$jobs.yaml"; }
  : >"$tmp/cli_sim$jobs"
  r=0
  while [ "$r" -lt "$rounds" ]; do
    if [ -n "$before" ]; then
      round 3 "$(at "$simport")" "$(at "$instant")" "$(at "$beforeport")"
    else
      round 3 "$(at "$simport")" "$(at "$instant")"
    fi | awk '{ printf "%.4f %.1f %.1f %.4f\n", $1 / $2, $1 * 1e3, $2 * 1e3, (NF > 2 ? $3 / $2 : 0) }' >>"$tmp/cli_sim$jobs"
    r=$((r + 1))
  done
  echo "jobs $jobs: against sim / against instant $(col 1 "$tmp/cli_sim$jobs"); ms: sim $(col 2 "$tmp/cli_sim$jobs"), instant $(col 3 "$tmp/cli_sim$jobs")"
  [ -z "$before" ] || echo "jobs $jobs: against the earlier sim / against instant $(col 4 "$tmp/cli_sim$jobs")"
done | tee "$results/floor_cli_sim.txt"

# Counted by the kernel's tracepoints (perf stat), not under strace: strace
# slows the client so much that every reply is already waiting when it reads,
# and the read that finds the socket empty and the poll after it never show.
plan 1 "$tmp/p1.yaml"
plan 2001 "$tmp/p2001.yaml"
per_request() { # FILE1 FILE2001: "name count" lines, the difference over 2000
  join -a 2 -e 0 -o 0,1.2,2.2 "$1" "$2" | awk '{ d = ($3 - $2) / 2000; if (d >= 0.01) printf "%s %.2f\n", $1, d; t += d } END { printf "total %.2f\n", t }'
}
events=raw_syscalls:sys_enter,syscalls:sys_enter_sendto,syscalls:sys_enter_recvfrom,syscalls:sys_enter_poll,syscalls:sys_enter_ppoll
if command -v perf >/dev/null 2>&1 && perf stat -e "$events" true >/dev/null 2>&1; then
  echo "== system calls per request (perf stat, 2001 steps less 1 step, 1 job)"
  # shellcheck disable=SC2086 # $one is a command line, a word an argument
  count() {
    perf stat -x, -o "$tmp/ps" -e "$events" $one --rate 0 --quiet --no-store --retries 0 run "$1" >/dev/null
    awk -F, '$3 ~ /sys_enter/ { n = $3; sub(/.*sys_enter_?/, "", n); if (n == "") n = "all"; print n, $1 }' "$tmp/ps"
  }
  count "$tmp/p1.yaml" | sort >"$tmp/c1"
  count "$tmp/p2001.yaml" | sort >"$tmp/c2001"
  per_request "$tmp/c1" "$tmp/c2001" | grep -v '^total' | tee "$results/floor_syscalls.txt"
elif command -v strace >/dev/null 2>&1; then
  echo "== system calls per request (strace -f -c, 2001 steps less 1 step, 1 job; an undercount: see above)"
  # shellcheck disable=SC2086 # as above
  count() { strace -f -c -o "$tmp/st" $one --rate 0 --quiet --no-store --retries 0 run "$1" >/dev/null; awk '$NF ~ /^[a-z_0-9]+$/ && $NF != "total" && $4 ~ /^[0-9]+$/ { print $NF, $4 }' "$tmp/st"; }
  count "$tmp/p1.yaml" | sort >"$tmp/c1"
  count "$tmp/p2001.yaml" | sort >"$tmp/c2001"
  per_request "$tmp/c1" "$tmp/c2001" | tee "$results/floor_syscalls.txt"
fi
echo "results in $results/"
