#!/bin/sh
# norvik-cli's plan reading and --json against its text output, paired round
# by round (A B A B ..., each figure the median of the per-round ratios), for
# one build, or for a build from before a change against one after it:
#   - reading a plan of 100,000 status steps whose last step is wrong (the
#     client reads it whole, reports the step and exits 2, sending nothing);
#   - one job of 10,000 status steps against instant_server, every step's
#     line printed, as text and with --json; and 100,000 steps the same.
#
#   sh bench/plan_speed.sh [BUILD_DIR [ROUNDS [BEFORE_BUILD_DIR]]]   (build-bench, 7)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-bench}
rounds=${2:-7}
before=${3:-}
results="$build/results"
mkdir -p "$results"
pids=""
# shellcheck source=tools/lib/tempdir.sh
. tools/lib/tempdir.sh
# shellcheck source=tools/lib/listening.sh
. tools/lib/listening.sh
tempdir_start norvik-plan-speed pids

cc -O2 -o "$tmp/instant_server" bench/instant_server.c
"$tmp/instant_server" >"$tmp/instant.log" &
pids="$pids $!"
port=$(port_of "$tmp/instant.log" instant_server)
printf '00001:pw00001\n' >"$tmp/module.txt"
chmod 600 "$tmp/module.txt"

plan() { # STEPS FILE [LAST]: STEPS status steps, then LAST as a step of its own
  { echo "name: status"; echo "steps:"; i=0; while [ "$i" -lt "$1" ]; do echo "  - command: status"; i=$((i + 1)); done
    [ -z "${3:-}" ] || echo "  - $3"; } >"$2"
}
plan 99999 "$tmp/wrong.yaml" "command: nosuch"
plan 10000 "$tmp/p10k.yaml"
plan 100000 "$tmp/p100k.yaml"

# The commands of one build: read, text 10k, --json 10k, text 100k, --json 100k.
commands() {
  c="$1/norvik-cli --server 127.0.0.1:$port --accounts $tmp/module.txt --rate 0 --retries 0"
  printf '%s\n' "$c run $tmp/wrong.yaml" "$c run $tmp/p10k.yaml" "$c --json run $tmp/p10k.yaml" \
    "$c run $tmp/p100k.yaml" "$c --json run $tmp/p100k.yaml"
}
commands "$build" >"$tmp/after.cmds"
if [ -n "$before" ]; then commands "$before" >"$tmp/before.cmds"; else : >"$tmp/before.cmds"; fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$1" "$tmp/rounds" | median; }

# One round: every command of both builds, the order turned round every
# other round; the medians (seconds) in the order of the files, on one line.
: >"$tmp/rounds"
r=0
while [ "$r" -lt "$rounds" ]; do
  cat "$tmp/after.cmds" "$tmp/before.cmds" >"$tmp/all.cmds"
  if [ $((r % 2)) -eq 1 ]; then tac "$tmp/all.cmds"; else cat "$tmp/all.cmds"; fi >"$tmp/order.cmds"
  set --
  while IFS= read -r c; do set -- "$@" "$c"; done <"$tmp/order.cmds"
  hyperfine -N -i --warmup 1 --runs 2 --export-json "$tmp/h.json" "$@" >/dev/null 2>&1 || {
    echo "error: hyperfine failed" >&2
    exit 1
  }
  # Back to the files' order, by command.
  line=""
  while IFS= read -r c; do
    m=$(grep -F -A 12 "\"command\": \"$c\"" "$tmp/h.json" | grep -o '"median": *[0-9.e-]*' | head -n 1 | sed 's/.*: *//')
    line="$line $m"
  done <"$tmp/all.cmds"
  echo "$line" | sed 's/^ //' >>"$tmp/rounds"
  r=$((r + 1))
done

# Columns: 1-5 this build, 6-10 the build before.
awk '{ printf "%s %.4f %.4f %.4f", $0, $3 / $2, $5 / $4, $4 / $2;
       if (NF >= 10) printf " %.4f %.4f %.4f %.4f %.4f", $8 / $7, $10 / $9, $9 / $7, $1 / $6, $3 / $8; print "" }' \
  "$tmp/rounds" >"$tmp/r2"
mv "$tmp/r2" "$tmp/rounds"
if [ -n "$before" ]; then off=10; else off=5; fi
{
  echo "this build: read 100k $(col 1) s; 10k text $(col 2) s, --json $(col 3) s; 100k text $(col 4) s, --json $(col 5) s"
  echo "this build: --json/text 10k $(col $((off + 1))), 100k $(col $((off + 2))); text 100k/10k $(col $((off + 3)))"
  if [ -n "$before" ]; then
    echo "before: read 100k $(col 6) s; 10k text $(col 7) s, --json $(col 8) s; 100k text $(col 9) s, --json $(col 10) s"
    echo "before: --json/text 10k $(col 14), 100k $(col 15); text 100k/10k $(col 16)"
    echo "this build / before: reading $(col 17), --json 10k $(col 18)"
  fi
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$results/plan_speed.txt"
