#!/bin/sh
# Starts the simulator with one demo module and the console against it; stops
# the simulator when the console closes. The simulator listens where the
# console will send (its saved 目标IP and 目标端口, when they are on this
# machine), or on PORT when one is given; where the two differ, says what to
# type. Without a display, runs the console's window under Xvfb, aimed at the
# simulator, and saves a screenshot instead, within a time limit.
#   run-console.sh BUILD_DIR ACCOUNT PASSWORD [PORT]
build="${1:-build}"
account="${2:-00005}"
password="${3:-norvik}"
port="${4:-}"
console_port=59992 # the console's local port, fixed
headless_limit=60 # seconds

# "name (pid N)" for each process in ss's users:(("name",pid=N,fd=M),...).
holders() {
  sed -n 's/.*users:((\(.*\)))$/\1/p' | tr -s '()' '\n' |
    sed -n 's/^"\([^"]*\)",pid=\([0-9]*\),.*/\1 (pid \2)/p' | sort -u
}

# The console cannot open its link while another program holds its port.
held=$(ss -Hanpu "sport = :$console_port" 2>/dev/null)
if [ -n "$held" ]; then
  echo "UDP port $console_port, the console's local port, is taken, so the console could not open its link." >&2
  who=$(printf '%s\n' "$held" | holders)
  if [ -n "$who" ]; then
    printf '%s\n' "$who" | sed 's/^/  held by /' >&2
    echo "Close that program (a console already running?), or end it with kill PID, and run 'make run' again." >&2
  else
    echo "  held by a process of another user ('sudo ss -uap' shows which)." >&2
    echo "Close that program and run 'make run' again." >&2
  fi
  exit 1
fi

host=127.0.0.1
aimed="" # the console's target, when it is not the simulator's
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  port=${port:-1080} # the screenshot program aims the console itself
else
  # What the console will load at its start, from the folder it will use.
  target=$("$build/norvik-console-target" "$build/norvik-console") || exit 1
  saved_host=$(printf '%s\n' "$target" | sed -n 1p)
  saved_port=$(printf '%s\n' "$target" | sed -n 2p)
  folder=$(printf '%s\n' "$target" | sed -n 3p)
  case $saved_host in
  127.* | localhost | ::1) local=1 ;;
  *) local="" ;;
  esac
  case $saved_port in
  '' | *[!0-9]* | 0*) port_ok="" ;;
  *) [ "$saved_port" -le 65535 ] && port_ok=1 || port_ok="" ;;
  esac
  if [ -z "$port" ]; then
    if [ -n "$port_ok" ]; then port=$saved_port; else port=1080; fi
  fi
  if [ -n "$local" ]; then host=$saved_host; fi
  if [ -z "$local" ] || [ "$saved_port" != "$port" ]; then
    aimed="$saved_host:$saved_port"
  fi
fi
case $host in *:*) listen="[$host]:$port" ;; *) listen="$host:$port" ;; esac

"$build/norvik-sim" --listen "$listen" --module "$account:$password" > "$build/norvik-sim.log" 2>&1 &
sim=$!
headless=""
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT
trap '[ -z "$headless" ] || kill $headless 2>/dev/null; exit 130' HUP INT PIPE TERM
sleep 0.3
if ! kill -0 $sim 2>/dev/null; then
  echo "The simulator did not start:" >&2
  cat "$build/norvik-sim.log" >&2
  exit 1
fi
echo "Simulator listening on $listen (its log: $build/norvik-sim.log)."

# Qt wants a runtime folder: without one it warns, and makes one in /tmp that
# it leaves there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$build/runtime"
  export XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
# Without a session bus, Qt's D-Bus autolaunches one (dbus-launch and a
# dbus-daemon that outlive the console, files in ~/.dbus); the console needs
# none, so it is given an address where none listens.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "$XDG_RUNTIME_DIR/bus" ]; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null
  export DBUS_SESSION_BUS_ADDRESS
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$build/console-screenshot.png"
  echo "There is no display: the console runs under Xvfb, logs in as $account, asks for the status and saves a"
  echo "screenshot to $shot (at most $headless_limit s). On a machine with a display, 'make run' opens the window."
  # In the background, so that Ctrl-C ends it at once: timeout, with all it
  # started, is in a process group of its own that the terminal does not reach.
  timeout --kill-after=5 "$headless_limit" \
    xvfb-run -a -s '-screen 0 1280x800x24' "$build/norvik-screenshot" "$port" "$account" "$password" "$shot" &
  headless=$!
  rc=0
  wait $headless || rc=$?
  headless=""
  case $rc in
  0) echo "make run (headless): done, screenshot saved to $shot." ;;
  124 | 137) echo "make run (headless): FAILED, stopped after $headless_limit s without a screenshot." >&2 ;;
  *) echo "make run (headless): FAILED with status $rc, no screenshot (the simulator's log: $build/norvik-sim.log)." >&2 ;;
  esac
  exit $rc
fi
if [ -n "$aimed" ]; then
  echo "The console is aimed at $aimed (its settings: $folder), not at the simulator:"
  echo "type $host into 目标IP and $port into 目标端口 (the console saves them), then log in."
else
  echo "The console is aimed at $listen (its settings: $folder): the simulator is there."
fi
echo "Demo module: account $account, password $password. Type them into 帐号 and 密码, then press 登录."
"$build/norvik-console"
