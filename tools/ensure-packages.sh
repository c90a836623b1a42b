#!/bin/sh
# Installs the Debian packages given as arguments that are not installed yet.
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing missing Debian packages:$missing"
if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "error: these Debian packages are missing and neither root nor sudo is available:" >&2
  echo "  $missing" >&2
  echo "install them with: apt-get install$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# Another apt or dpkg (an update, an unattended upgrade) may hold apt's lock:
# wait for it as long as `apt-get -o DPkg::Lock::Timeout` does, also where
# that option does not reach (the package lists' lock of apt-get update).
lock_wait=${NORVIK_APT_LOCK_WAIT:-900} # seconds
apt_get() {
  deadline=$(($(date +%s) + lock_wait))
  told=""
  while :; do
    rc=0
    # In English, whatever the locale: its lock messages are read below.
    out=$($SUDO env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>&1) || rc=$?
    locked=""
    case $out in
    *"Could not get lock"* | *"Unable to lock"* | *"Unable to acquire the dpkg frontend lock"*) locked=1 ;;
    esac
    if [ "$rc" = 0 ] || [ -z "$locked" ] || [ "$(date +%s)" -ge "$deadline" ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      return "$rc"
    fi
    [ -n "$told" ] || echo "Another process holds apt's lock: waiting for it (at most $lock_wait s)."
    told=1
    sleep 2
  done
}

if ! { apt_get update -qq && apt_get install -y -qq --no-install-recommends $missing; }; then
  echo "error: could not install the Debian packages:$missing" >&2
  echo "install them by hand with: apt-get install$missing" >&2
  exit 1
fi
