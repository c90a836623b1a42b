#!/bin/sh
# Starts the simulator with one demo module and the console against it; stops
# the simulator when the console closes. Without a display, runs both under
# Xvfb and saves a screenshot instead, within a time limit.
#   run-console.sh BUILD_DIR ACCOUNT PASSWORD PORT
build="${1:-build}"
account="${2:-00005}"
password="${3:-norvik}"
port="${4:-1080}"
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

"$build/norvik-sim" --listen "127.0.0.1:$port" --module "$account:$password" > "$build/norvik-sim.log" 2>&1 &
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
echo "Simulator listening on 127.0.0.1:$port (its log: $build/norvik-sim.log)."

# Qt wants a runtime folder: without one it warns, and makes one in /tmp that
# it leaves there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$build/runtime"
  export XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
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
echo "Demo module: account $account, password $password. Type them into 帐号 and 密码, then press 登录."
"$build/norvik-console"
