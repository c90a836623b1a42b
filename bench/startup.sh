#!/bin/sh
# Start-up time and peak memory of the console's window against a bare window
# of the same size, as whole processes: hyperfine for the time, /usr/bin/time
# for the peak resident set. Offscreen, and on X under xvfb-run when present.
# The bare window with one Chinese label (--text) is shown as well: the part of
# the gap that is the font database and the CJK font rather than the console.
#
#   sh bench/startup.sh [BIN_DIR] [RUNS]
#
# BIN_DIR holds startup_console and bare_window (default build-bench/bench).
# The figures and their ratios are printed and kept in BIN_DIR/startup/.
set -eu

bin=$(cd "${1:-build-bench/bench}" && pwd)
runs=${2:-60}
platform=${NORVIK_STARTUP_PLATFORM:-}
out="$bin/startup"

for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "error: $tool is missing (bench/run.sh installs it)" >&2; exit 1; }
done
for prog in startup_console bare_window; do
  [ -x "$bin/$prog" ] || { echo "error: $bin/$prog is not built" >&2; exit 1; }
done

# Mean of the peak resident set (KiB) over $runs runs of a command.
peak_rss() {
  file="$1"
  shift
  : >"$file"
  i=0
  while [ "$i" -lt "$runs" ]; do
    /usr/bin/time -f %M -a -o "$file" "$@" >/dev/null || { echo "error: $* failed" >&2; return 1; }
    i=$((i + 1))
  done
  awk '{ s += $1; if (min == "" || $1 < min) min = $1; if ($1 > max) max = $1 }
       END { printf "%.0f %d %d\n", s / NR, min, max }' "$file"
}

# Column of a hyperfine CSV row (mean=2, stddev=3, median=4, min=7, max=8), in ms.
ms() {
  awk -F, -v row="$2" -v col="$3" 'NR == row + 1 { printf "%.2f", $col * 1000 }' "$1"
}

measure() {
  p="$1"
  dir="$out/$p"
  rm -rf "$dir"
  mkdir -p "$dir"
  export QT_QPA_PLATFORM="$p"
  settings="$dir/settings"

  # A usual start: the settings files are there (the warm-up runs write them).
  hyperfine -N --style basic --warmup 5 --runs "$runs" --export-csv "$dir/time.csv" \
    -n bare_window "$bin/bare_window" \
    -n bare_window_text "$bin/bare_window --text" \
    -n console "$bin/startup_console $settings/usual" >"$dir/hyperfine.txt"
  # A first start: the 28 settings files are created.
  hyperfine -N --style basic --warmup 3 --runs "$runs" --export-csv "$dir/first.csv" \
    --prepare "rm -rf $settings/first" \
    -n console_first_start "$bin/startup_console $settings/first" >>"$dir/hyperfine.txt"

  read -r bare_rss bare_rss_min bare_rss_max <<EOF
$(peak_rss "$dir/rss-bare.txt" "$bin/bare_window")
EOF
  read -r text_rss text_rss_min text_rss_max <<EOF
$(peak_rss "$dir/rss-text.txt" "$bin/bare_window" --text)
EOF
  read -r con_rss con_rss_min con_rss_max <<EOF
$(peak_rss "$dir/rss-console.txt" "$bin/startup_console" "$settings/usual")
EOF
  [ -n "$bare_rss" ] && [ -n "$text_rss" ] && [ -n "$con_rss" ] || exit 1

  bare_mean=$(ms "$dir/time.csv" 1 2) bare_sd=$(ms "$dir/time.csv" 1 3) bare_med=$(ms "$dir/time.csv" 1 4)
  text_mean=$(ms "$dir/time.csv" 2 2) text_sd=$(ms "$dir/time.csv" 2 3) text_med=$(ms "$dir/time.csv" 2 4)
  con_mean=$(ms "$dir/time.csv" 3 2) con_sd=$(ms "$dir/time.csv" 3 3) con_med=$(ms "$dir/time.csv" 3 4)
  first_mean=$(ms "$dir/first.csv" 1 2) first_sd=$(ms "$dir/first.csv" 1 3)

  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  verdict() { awk -v r="$1" 'BEGIN { print (r <= 1.3 ? "met" : "missed") }'; }
  t_ratio=$(ratio "$con_mean" "$bare_mean")
  f_ratio=$(ratio "$first_mean" "$bare_mean")
  m_ratio=$(ratio "$con_rss" "$bare_rss")
  tt_ratio=$(ratio "$con_mean" "$text_mean")
  tm_ratio=$(ratio "$con_rss" "$text_rss")

  {
    echo "platform $p, $runs runs each"
    echo "| program | mean start-up (ms) | sd | median | peak RSS mean (KiB) | min | max |"
    echo "|---|---|---|---|---|---|---|"
    echo "| bare_window | $bare_mean | $bare_sd | $bare_med | $bare_rss | $bare_rss_min | $bare_rss_max |"
    echo "| bare_window --text | $text_mean | $text_sd | $text_med | $text_rss | $text_rss_min | $text_rss_max |"
    echo "| console | $con_mean | $con_sd | $con_med | $con_rss | $con_rss_min | $con_rss_max |"
    echo "| console, first start | $first_mean | $first_sd | | | | |"
    echo "start-up ratio $t_ratio ($(verdict "$t_ratio") 1.3), first start $f_ratio; peak memory ratio $m_ratio ($(verdict "$m_ratio") 1.3)"
    echo "against the window with text: start-up $tt_ratio, peak memory $tm_ratio"
  } | tee "$dir/summary.md"
}

if [ -n "$platform" ]; then
  measure "$platform"
  exit 0
fi

mkdir -p "$out"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$out/runtime" # Qt asks for one, owner-only
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
measure offscreen
echo
if command -v xvfb-run >/dev/null 2>&1; then
  NORVIK_STARTUP_PLATFORM=xcb xvfb-run -a -s '-screen 0 1280x800x24' sh "$0" "$bin" "$runs"
else
  echo "xvfb-run is missing: no figures on X"
fi
