#!/bin/sh
# Starts the simulator with one demo module and the console against it; stops
# the simulator when the console closes. Without a display, runs both under
# Xvfb and saves a screenshot instead.
#   run-console.sh BUILD_DIR ACCOUNT PASSWORD PORT
build="${1:-build}"
account="${2:-00005}"
password="${3:-norvik}"
port="${4:-1080}"

"$build/norvik-sim" --listen "127.0.0.1:$port" --module "$account:$password" > "$build/norvik-sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT INT TERM
sleep 0.3
if ! kill -0 $sim 2>/dev/null; then
  echo "The simulator did not start:" >&2
  cat "$build/norvik-sim.log" >&2
  exit 1
fi
echo "Simulator listening on 127.0.0.1:$port (its log: $build/norvik-sim.log)."
echo "Demo module: account $account, password $password. Type them into 帐号 and 密码, then press 登录."

if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  shot="$build/console-screenshot.png"
  echo "There is no display: running the console under Xvfb and saving a screenshot to $shot."
  echo "(On a machine with a display, 'make run' opens the console window.)"
  xvfb-run -a -s '-screen 0 1280x800x24' "$build/norvik-screenshot" "$port" "$account" "$password" "$shot"
  exit $?
fi
"$build/norvik-console"
