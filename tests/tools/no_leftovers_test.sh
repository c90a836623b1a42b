#!/bin/sh
# tools/no-leftovers.sh runs its command with a fresh home and fails when
# the command writes anything there (the results store, QtProject.conf, a
# session bus's files), naming what it wrote; a command that writes nothing
# there passes.
#   no_leftovers_test.sh SOURCE_DIR
set -u
src="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A build folder without a console: no console is started to hold its port.
mkdir "$out/build"

for file in .local/share/norvik-console/results.sqlite .config/QtProject.conf .dbus/session-bus/id-0; do
  if sh "$src/tools/no-leftovers.sh" "$out/build" \
    sh -c 'mkdir -p "$(dirname "$HOME/$1")" && touch "$HOME/$1"' sh "$file" >"$out/log" 2>&1; then
    cat "$out/log" >&2
    fail "$file written into the home, and no-leftovers passed"
  fi
  grep -qF "~/$file" "$out/log" || { cat "$out/log" >&2; fail "$file is not named"; }
done

# XDG_CONFIG_HOME and the like of the caller do not lead the command out of it.
if XDG_CONFIG_HOME="$out/config" sh "$src/tools/no-leftovers.sh" "$out/build" \
  sh -c 'mkdir -p "${XDG_CONFIG_HOME:-$HOME/.config}" && touch "${XDG_CONFIG_HOME:-$HOME/.config}/QtProject.conf"' \
  >"$out/log" 2>&1; then
  cat "$out/log" >&2
  fail "a file under XDG_CONFIG_HOME's default passed"
fi

sh "$src/tools/no-leftovers.sh" "$out/build" sh -c '[ -d "$HOME" ] && [ -z "$(ls -A "$HOME")" ]' >"$out/log" 2>&1 ||
  { cat "$out/log" >&2; fail "a command that leaves the home empty failed"; }
echo "no-leftovers: a home written into fails, an empty one passes"
