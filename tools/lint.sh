#!/bin/sh
# make lint: clang-format's check over every C++ file, then clang-tidy over
# those in src/. Prints the findings only, then one line.
#   sh tools/lint.sh BUILD_DIR JOBS
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
root=$(pwd)

sources=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086 # one file a word; the tree has no spaces in names
clang-format --dry-run --Werror $sources

# clang-tidy needs the generated sources (moc) to exist.
if ! cmake --build "$build" -j "$jobs" >"$build/lint-build.log" 2>&1; then
  cat "$build/lint-build.log" >&2
  echo "lint: the build failed (log: $build/lint-build.log)" >&2
  exit 1
fi

# The files of src/ that the build compiles, from its compilation database.
files=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$build/compile_commands.json" | grep "^$root/src/" | sort -u)
[ -n "$files" ] || { echo "lint: no file of src/ in $build/compile_commands.json" >&2; exit 1; }

# One clang-tidy a file; a file's output is shown only when it has findings,
# without the count of warnings from system headers that it always prints.
status=0
printf '%s\n' "$files" | xargs -P "$jobs" -I '{}' sh -c '
  out=$(clang-tidy -p "$1" --quiet "$2" 2>&1) && rc=0 || rc=$?
  out=$(printf "%s\n" "$out" | grep -Ev "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" || true)
  if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
    printf "%s\n" "$out"
    exit 1
  fi' sh "$build" '{}' || status=$?
if [ "$status" -ne 0 ]; then
  echo "lint: clang-tidy has findings (above)" >&2
  exit 1
fi
echo "lint: no findings (clang-format: $(echo "$sources" | wc -l) files, clang-tidy: $(echo "$files" | wc -l) files in src/)"
