#!/bin/sh
# The console's window fed replies over UDP (bench/console_replies.cpp):
#  - big replies: N replies of 65,411 bytes, the CPU time they took in all and
#    the widest gap of the window's 100 ms clock, per round, with the journal
#    window closed and open;
#  - memory: the peak resident size after W + 20,000 status replies and after W,
#    taken from outside; the figure is the median of the differences / 20,000.
# With BEFORE set to another build's bench folder, each round runs that build
# too, turn about, and the medians of the per-round ratios are printed.
#
#   [BEFORE=DIR] sh bench/console_replies.sh [BIN_DIR] [ROUNDS] [N_BIG] [N_MEMORY]
set -eu
bin=$(cd "${1:-build-bench/bench}" && pwd)
rounds=${2:-7}
nbig=${3:-50}
nmem=${4:-20000}
warm=1000
before=${BEFORE:-}
# shellcheck source=tools/lib/tempdir.sh
. "$(dirname "$0")/../tools/lib/tempdir.sh"
tempdir_start norvik-console-replies-bench
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$tmp/runtime" # Qt asks for one, owner-only
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
# big DIR [OPTION]: "cpu_ms gap_ms"
big() { "$1/console_replies" big "$nbig" ${2:-} 2>/dev/null | sed -n 's/.*cpu \([0-9.]*\) s.*widest clock gap \([0-9]*\) ms.*/\1 \2/p' | awk '{ print $1 * 1000, $2 }'; }
# grow DIR [OPTION]: bytes per reply
peak() { /usr/bin/time -f %M -o "$tmp/rss" "$1/console_replies" memory "$2" $3 >/dev/null && tail -n 1 "$tmp/rss"; }
grow() { full=$(peak "$1" $((warm + nmem)) "${2:-}"); base=$(peak "$1" "$warm" "${2:-}"); echo $(( (full - base) * 1024 / nmem )); }
one() { # DIR: "cpu gap cpu gap bytes bytes", the second of each with the journal window open
  set -- "$1" "$(big "$1")" "$(big "$1" --journal-window)" "$(grow "$1")" "$(grow "$1" --journal-window)"
  echo "$2 $3 $4 $5"
}
i=0
while [ "$i" -lt "$rounds" ]; do
  if [ -n "$before" ] && [ $((i % 2)) -eq 1 ]; then
    b=$(one "$before"); a=$(one "$bin")
  else
    a=$(one "$bin"); b=$([ -n "$before" ] && one "$before" || echo "0 0 0 0 0 0")
  fi
  echo "$a $b"
  i=$((i + 1))
done >"$tmp/rounds"
cat "$tmp/rounds" >&2
med() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v c="$1" '{ print $c }' "$tmp/rounds" | med; }
ratio() { awk -v a="$1" -v b="$2" '$b > 0 { print $a / $b }' "$tmp/rounds" | med; }
echo "$nbig replies of 65,411 bytes: CPU $(col 1) ms in all, widest clock gap $(col 2) ms; journal window open: $(col 3) ms, $(col 4) ms (medians of $rounds rounds)"
echo "resident growth a reply over $nmem status replies: $(col 5) bytes; journal window open: $(col 6) bytes"
if [ -n "$before" ]; then
  echo "before: CPU $(col 7) ms, widest gap $(col 8) ms; journal window open: $(col 9) ms, $(col 10) ms; growth $(col 11) / $(col 12) bytes"
  echo "after / before, medians of per-round ratios: CPU $(ratio 1 7)x, journal window open $(ratio 3 9)x; growth $(ratio 5 11)x / $(ratio 6 12)x"
fi
