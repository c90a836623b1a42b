#!/bin/sh
# cmake --build for `make run`: shows what it compiles and links, and every
# message, but not the targets that were up to date already.
#   quiet-build.sh BUILD_DIR JOBS TARGET...
build="$1"
jobs="$2"
shift 2
status="$build/.quiet-build-status"
{
  rc=0
  cmake --build "$build" -j "$jobs" --target "$@" 2>&1 || rc=$?
  echo "$rc" >"$status"
} | grep -v -E '^\[ *[0-9]+%\] (Built target|Automatic (MOC|RCC) for target) '
rc=$(cat "$status" 2>/dev/null || echo 1)
rm -f "$status"
exit "$rc"
