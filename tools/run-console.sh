#!/bin/sh
# Starts the console from the build folder given as the first argument.
build="${1:-build}"
console="$build/norvik-console"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
  echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Run the console in a virtual X server instead:"
  echo "  xvfb-run -a -s '-screen 0 1280x800x24' $console"
  exit 0
fi
exec "$console"
