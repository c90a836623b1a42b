#!/bin/sh
# The journal's resident memory per entry: journal_memory with N entries
# against the same program with none, paired round by round; the figure is
# the median of (peak RSS with N - peak RSS with 0) / N.
#
#   sh bench/journal.sh [BIN_DIR] [ROUNDS] [N]
set -eu
bin=$(cd "${1:-build-bench/bench}" && pwd)
rounds=${2:-10}
n=${3:-100000}
# shellcheck source=tools/lib/tempdir.sh
. "$(dirname "$0")/../tools/lib/tempdir.sh"
tempdir_start norvik-journal-bench
rss() { /usr/bin/time -f %M -o "$tmp/rss" "$bin/journal_memory" "$1" >/dev/null && tail -n 1 "$tmp/rss"; }
i=0
while [ "$i" -lt "$rounds" ]; do
  full=$(rss "$n")
  none=$(rss 0)
  echo "$(( (full - none) * 1024 / n )) $full $none"
  i=$((i + 1))
done >"$tmp/rounds"
sort -n "$tmp/rounds" | awk -v n="$n" '{ v[NR] = $1 } END { printf "journal: %d entries, %s bytes resident per entry (median of %d rounds, range %s-%s)\n", n, v[int((NR + 1) / 2)], NR, v[1], v[NR] }'
