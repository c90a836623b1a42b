#!/bin/sh
# Builds the Debian package of a built tree: sh packaging/package.sh BUILD_DIR.
# Leaves the .deb in BUILD_DIR and prints its path.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: sh packaging/package.sh BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)

# dpkg-shlibdeps, which finds the package's dependencies, is in dpkg-dev.
sh "$root/tools/ensure-packages.sh" dpkg-dev

log="$build/cpack-deb.log"
if ! (cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  echo "error: cpack failed (log: $log)" >&2
  exit 1
fi
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  cat "$log" >&2
  echo "error: cpack did not report a .deb (log: $log)" >&2
  exit 1
fi
echo "$deb"
