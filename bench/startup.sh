#!/bin/sh
# Start-up time and peak memory of the console's window against the floor for
# the same content (same_content: one plain widget of the same size that lays
# out and paints the same texts itself), as whole processes, paired: each
# round runs the console and the floor (each first in every other round), so
# both see the same machine. The median of the per-round ratios is the
# figure. Offscreen, and on X under xvfb-run when it is there (the window
# mapped on a real X server).
#
#   sh bench/startup.sh [BIN_DIR] [ROUNDS]
#
# BIN_DIR holds startup_console and same_content (default build-bench/bench).
# BEFORE=path/to/another/startup_console adds a third program to each round
# (an earlier build, for a before-and-after). Figures go to BIN_DIR/startup/.
set -eu

bin=$(cd "${1:-build-bench/bench}" && pwd)
rounds=${2:-20}
platform=${NORVIK_STARTUP_PLATFORM:-}
out="$bin/startup"
before=${BEFORE:-}

command -v /usr/bin/time >/dev/null 2>&1 || { echo "error: /usr/bin/time is missing (bench/run.sh installs it)" >&2; exit 1; }
for prog in startup_console same_content; do
  [ -x "$bin/$prog" ] || { echo "error: $bin/$prog is not built" >&2; exit 1; }
done

# One run: "wall_ms peak_rss_kib" on stdout.
run_once() {
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$out/rss.tmp" "$@" >/dev/null 2>"$out/err.tmp" || {
    cat "$out/err.tmp" >&2
    echo "error: $* failed" >&2
    return 1
  }
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000 )) $(tail -n 1 "$out/rss.tmp")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {
  p="$1"
  dir="$out/$p"
  rm -rf "$dir"
  mkdir -p "$dir"
  export QT_QPA_PLATFORM="$p"
  settings="$dir/settings"
  : >"$dir/rounds.txt"
  # Warm-up: the settings files exist afterwards, as at a usual start.
  for i in 1 2 3; do
    run_once "$bin/startup_console" "$settings/console" >/dev/null
    run_once "$bin/same_content" >/dev/null
    [ -z "$before" ] || run_once "$before" "$settings/before" >/dev/null
  done
  i=0
  while [ "$i" -lt "$rounds" ]; do
    # Every other round in the opposite order, so that none always runs last.
    b="0 0"
    if [ $((i % 2)) -eq 0 ]; then
      c=$(run_once "$bin/startup_console" "$settings/console")
      f=$(run_once "$bin/same_content")
      [ -z "$before" ] || b=$(run_once "$before" "$settings/before")
    else
      [ -z "$before" ] || b=$(run_once "$before" "$settings/before")
      f=$(run_once "$bin/same_content")
      c=$(run_once "$bin/startup_console" "$settings/console")
    fi
    echo "$c $f $b" >>"$dir/rounds.txt"
    i=$((i + 1))
  done
  # Columns: console us, console KiB, floor us, floor KiB, before us, before KiB.
  col() { awk -v c="$1" '{ print $c }' "$dir/rounds.txt" | median; }
  ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$dir/rounds.txt" | median; }
  c_ms=$(awk -v v="$(col 1)" 'BEGIN { printf "%.1f", v / 1000 }')
  f_ms=$(awk -v v="$(col 3)" 'BEGIN { printf "%.1f", v / 1000 }')
  c_kib=$(col 2)
  f_kib=$(col 4)
  t_ratio=$(ratio 1 3)
  m_ratio=$(ratio 2 4)
  {
    echo "platform $p, $rounds paired rounds (medians)"
    echo "| program | start-up (ms) | peak RSS (KiB) |"
    echo "|---|---|---|"
    echo "| same_content (floor) | $f_ms | $f_kib |"
    echo "| console | $c_ms | $c_kib |"
    if [ -n "$before" ]; then
      echo "| console before | $(awk -v v="$(col 5)" 'BEGIN { printf "%.1f", v / 1000 }') | $(col 6) |"
    fi
    printf 'console / floor, median of the rounds: start-up %.2f, peak memory %.2f\n' "$t_ratio" "$m_ratio"
    if [ -n "$before" ]; then
      printf 'before / floor: start-up %.2f, peak memory %.2f\n' "$(ratio 5 3)" "$(ratio 6 4)"
    fi
  } | tee "$dir/summary.md"
  rm -f "$out/rss.tmp" "$out/err.tmp"
}

mkdir -p "$out"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$out/runtime" # Qt asks for one, owner-only
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
if [ -n "$platform" ]; then
  measure "$platform"
  exit 0
fi
measure offscreen
echo
if command -v xvfb-run >/dev/null 2>&1; then
  NORVIK_STARTUP_PLATFORM=xcb xvfb-run -a -s '-screen 0 1280x800x24' sh "$0" "$bin" "$rounds"
else
  echo "xvfb-run is missing: no figures on X"
fi
