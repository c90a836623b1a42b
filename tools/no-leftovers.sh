#!/bin/sh
# Runs a command (CI: make test) and fails when it leaves a process of its
# own behind, a file in its temporary folder or in the fresh home it runs
# with, or UDP port 59992, the console's, held otherwise than before. When nothing holds the port, a
# console from BUILD_DIR (laid out as installed, offscreen, with a home of
# its own) holds it during the run, as a user's console would; it must
# still hold it, undisturbed, at the end.
#   sh tools/no-leftovers.sh BUILD_DIR COMMAND...
set -eu
if [ $# -lt 2 ]; then
  echo "usage: sh tools/no-leftovers.sh BUILD_DIR COMMAND..." >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
port=59992

# ss (iproute2) for the port, ps (procps) to show what is left.
sh "$(dirname "$0")/ensure-packages.sh" iproute2 procps

# shellcheck source=tools/lib/tempdir.sh
. "$(dirname "$0")/lib/tempdir.sh"
holder=""
tempdir_start norvik-leftovers holder

fail() {
  echo "no-leftovers: FAIL: $*" >&2
  exit 1
}

# Who holds the port: address and process of each socket bound to it.
port_state() {
  ss -Hanpu "sport = :$port" | awk '{ print $4, $6 }' | sort
}

if [ -z "$(port_state)" ] && [ -x "$build/norvik-console" ]; then
  mkdir -p "$tmp/console/bin" "$tmp/console/share/norvik-console" "$tmp/home"
  mkdir -m 700 "$tmp/runtime"
  cp "$build/norvik-console" "$tmp/console/bin/"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null \
    QT_QPA_PLATFORM=offscreen "$tmp/console/bin/norvik-console" >"$tmp/console.log" 2>&1 &
  holder=$!
  waited=0
  until port_state | grep -q "pid=$holder,"; do
    kill -0 "$holder" 2>/dev/null || { cat "$tmp/console.log" >&2; fail "the console holding port $port ended"; }
    [ "$waited" -lt 300 ] || fail "the console did not take port $port within 30 s"
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "no-leftovers: a console (pid $holder) holds UDP port $port during the run"
fi
before=$(port_state)

# Every process the command starts inherits this mark; the temporary files
# it makes go to a folder of its own.
mark="norvik-run-$$-$(date +%s%N)"
# Passable (not readable) by others: a test's server that runs as another
# user (PostgreSQL as postgres) reaches the folder it is given inside.
chmod 711 "$tmp"
mkdir -m 711 "$tmp/tmp"
# A home made for the run, with the XDG folders where a fresh account has
# them: the tests keep to homes of their own and write nothing here.
mkdir -m 700 "$tmp/run-home"
rc=0
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$tmp/run-home" \
  NORVIK_RUN_MARK="$mark" TMPDIR="$tmp/tmp" "$@" || rc=$?

marked() {
  for environ in /proc/[0-9]*/environ; do
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "NORVIK_RUN_MARK=$mark"; then
      pid=${environ#/proc/}
      echo "${pid%/environ}"
    fi
  done
}
# A process that is ending gets a moment to go.
waited=0
left=$(marked)
while [ -n "$left" ] && [ "$waited" -lt 50 ]; do
  sleep 0.1
  waited=$((waited + 1))
  left=$(marked)
done

status=0
if [ -n "$left" ]; then
  echo "no-leftovers: FAIL: processes left running by: $*" >&2
  # shellcheck disable=SC2086 # one pid a word
  ps -o pid,ppid,etime,args -p "$(echo $left | tr ' ' ',')" >&2 || true
  for pid in $left; do kill "$pid" 2>/dev/null || true; done
  status=1
fi
if [ -n "$(ls -A "$tmp/tmp")" ]; then
  echo "no-leftovers: FAIL: files left in the temporary folder:" >&2
  ls -lA "$tmp/tmp" >&2
  status=1
fi
if [ -n "$(ls -A "$tmp/run-home")" ]; then
  echo "no-leftovers: FAIL: files written into the home (HOME=$tmp/run-home):" >&2
  (cd "$tmp/run-home" && find . -mindepth 1 | LC_ALL=C tr -c '[:print:]\n' '?' | sed 's|^\./|  ~/|') >&2
  status=1
fi
after=$(port_state)
if [ "$after" != "$before" ]; then
  echo "no-leftovers: FAIL: UDP port $port was held by:" >&2
  echo "${before:-  nothing}" >&2
  echo "and is now held by:" >&2
  echo "${after:-  nothing}" >&2
  status=1
fi
if [ -n "$holder" ] && ! kill -0 "$holder" 2>/dev/null; then
  echo "no-leftovers: FAIL: the console that held port $port ended during the run" >&2
  holder=""
  status=1
fi
[ "$rc" -eq 0 ] || exit "$rc"
[ "$status" -eq 0 ] || exit "$status"
echo "no-leftovers: no process, temporary file or file in the home left; UDP port $port held as before (${before:-by nothing})"
