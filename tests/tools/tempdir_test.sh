#!/bin/sh
# tools/lib/tempdir.sh: a script that sources it leaves neither its folder nor
# the processes it named behind, whether it ends by itself or by a signal
# (PIPE too: its output closed), and keeps its own exit status when it ends by
# itself.
#   tempdir_test.sh SOURCE_DIR
set -u
src="$1"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The script under test: names a sleeper for the clean-up, reports where its
# folder is and who the sleeper is, then ends as told (MODE).
cat >"$out/script.sh" <<'SCRIPT'
set -eu
. "$1/tools/lib/tempdir.sh"
sleeper=""
waited=""
tempdir_start tempdir-test sleeper waited
touch "$tmp/file"
sleep 30 &
sleeper=$!
# A process the script has waited for itself: its variable emptied, its id
# is not ended a second time.
true &
waited=$!
wait "$waited"
waited=""
echo "$tmp $sleeper" >"$2/state.tmp"
mv "$2/state.tmp" "$2/state"
case $3 in
exit) exit 3 ;;
signal) wait "$sleeper" ;;
esac
SCRIPT

for mode in exit HUP PIPE TERM; do
  rm -f "$out/state"
  if [ "$mode" = exit ]; then
    sh "$out/script.sh" "$src" "$out" exit
    rc=$?
    want=3
  else
    sh "$out/script.sh" "$src" "$out" signal &
    script=$!
    n=0
    while [ ! -f "$out/state" ] && [ "$n" -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
    [ -f "$out/state" ] || { kill "$script"; fail "$mode: the script did not start"; }
    kill -s "$mode" "$script"
    wait "$script"
    rc=$?
    want=1
  fi
  read -r folder sleeper <"$out/state"
  [ "$rc" = "$want" ] || fail "$mode: exit status $rc, not $want"
  case $folder in "${TMPDIR:-/tmp}"/tempdir-test.*) ;; *) fail "$mode: folder $folder" ;; esac
  [ ! -e "$folder" ] || fail "$mode: $folder left behind"
  if kill -0 "$sleeper" 2>/dev/null; then
    kill "$sleeper"
    fail "$mode: process $sleeper left running"
  fi
done
echo "ok"
