#!/bin/sh
# tools/run-console.sh (make run, with a display) starts the simulator where
# the console will send, its saved 目标IP and 目标端口 read from the folder the
# console will use, or on the port given, and says what to type where the
# two differ; the console gets no autolaunched session bus. The simulator
# and the console are stand-ins that record what they were given; as root, in
# a network namespace of its own (the console's port is checked there).
#   run_console_test.sh SOURCE_DIR CONSOLE_TARGET_PROGRAM
set -u
src="$1"
target="$2"
[ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null || {
  echo "needs root and a network namespace of its own"
  exit 77
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
b="$out/build"
mkdir "$b"
cp "$target" "$b/norvik-console-target"
cat >"$b/norvik-sim" <<STANDIN
#!/bin/sh
echo "\$*" >"$out/sim-args"
exec sleep 30
STANDIN
cat >"$b/norvik-console" <<STANDIN
#!/bin/sh
echo "\${DBUS_SESSION_BUS_ADDRESS:-unset}" >"$out/console-bus"
STANDIN
chmod +x "$b/norvik-sim" "$b/norvik-console"

# run SERVER PORT [SIM_PORT]: the console's saved target (- for no sys
# folder, a first start), then make run's output in $out/log.
run() {
  rm -rf "$b/sys" "$out/sim-args" "$out/console-bus"
  if [ "$1" != - ]; then
    mkdir "$b/sys"
    printf '%s\r\n' "$1" >"$b/sys/ser.txt"
    printf '%s\r\n' "$2" >"$b/sys/spro.txt"
  fi
  env -u DBUS_SESSION_BUS_ADDRESS DISPLAY=:99 unshare --net sh "$src/tools/run-console.sh" "$b" 00005 norvik "${3:-}" \
    >"$out/log" 2>&1 || { cat "$out/log" >&2; fail "$*: make run failed"; }
}
expect() {
  grep -qF -- "$1" "$2" || { cat "$out/log" >&2; fail "$case: no '$1' in $(basename "$2"): $(cat "$2")"; }
}

# case | saved server | saved port | SIM_PORT | the simulator's --listen | what make run says
while IFS='|' read -r case server port given listen says; do
  run "$server" "$port" "$given"
  expect "--listen$listen" "$out/sim-args"
  expect "$says" "$out/log"
  expect "unix:path=/dev/null" "$out/console-bus"
done <<'CASES'
first start|-||| 127.0.0.1:1080 |the simulator is there
saved port|127.0.0.1|1090|| 127.0.0.1:1090 |aimed at 127.0.0.1:1090 (its settings:
saved name|localhost|1091|| localhost:1091 |the simulator is there
another port given|127.0.0.1|1090|1095| 127.0.0.1:1095 |type 127.0.0.1 into 目标IP and 1095 into 目标端口
a remote server|10.0.0.5|1080|| 127.0.0.1:1080 |aimed at 10.0.0.5:1080 (its settings:
a port that is none|127.0.0.1|10800000|| 127.0.0.1:1080 |and 1080 into 目标端口
CASES

# A session bus the user has stays the console's.
rm -rf "$b/sys"
DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus DISPLAY=:99 unshare --net sh "$src/tools/run-console.sh" "$b" 00005 norvik \
  >"$out/log" 2>&1 || fail "make run failed with a session bus"
case=bus
expect "unix:path=/run/user/0/bus" "$out/console-bus"
echo "run-console: the simulator where the console sends; what to type where they differ; no bus autolaunched"
