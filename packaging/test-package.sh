#!/bin/sh
# Builds the Debian package into a temporary folder, runs lintian on it,
# unpacks it into a temporary root (nothing is installed on the machine),
# checks what it holds (programs, desktop entry, icons, copyright, changelog,
# man pages, the acceptance plan), then starts the unpacked console offscreen
# and the unpacked simulator. Leaves no process and no file behind.
# Usage: sh packaging/test-package.sh BUILD_DIR [CPACK]
# NORVIK_HARDENED=0 (a build without the hardening flags) skips their checks.
set -eu
if [ $# -lt 1 ]; then
  echo "usage: sh packaging/test-package.sh BUILD_DIR [CPACK]" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
cpack=${2:-cpack}

# dpkg-shlibdeps (dpkg-dev) for the package's dependencies,
# desktop-file-validate, lintian, and hardening-check (devscripts).
sh "$src/tools/ensure-packages.sh" dpkg-dev desktop-file-utils lintian devscripts

# shellcheck source=tools/lib/tempdir.sh
. "$src/tools/lib/tempdir.sh"
console=""
tempdir_start norvik-package-test console

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- the package

# Not the make of a calling make: cpack runs its own in the build tree.
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  fail "cpack failed"
fi
set -- "$tmp"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  fail "expected one .deb in $tmp/out, found: $*"
fi
deb=$1

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = norvik-console ] || fail "Package: $(field Package)"
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6charts6; do
  field Depends | grep -q "\\b$lib\\b" || fail "Depends lacks $lib: $(field Depends)"
done
field Recommends | grep -q '\bfonts-wqy-microhei\b' || fail "Recommends lacks fonts-wqy-microhei: $(field Recommends)"
field Recommends | grep -q '\bqt6-translations-l10n\b' || fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"

# Debian's checks: no errors. What it has to say besides goes to the log.
# Its temporary files (it leaves a cache behind) go to the test's folder.
mkdir "$tmp/lintian"
if ! TMPDIR="$tmp/lintian" lintian --display-level '>=pedantic' "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reports errors"
fi
grep -v '^running with root privileges' "$tmp/lintian.log" || true
# Built with Debian's hardening flags: lintian has nothing to say of them.
hardened=${NORVIK_HARDENED:-1}
if [ "$hardened" = 1 ] && grep -q 'hardening-' "$tmp/lintian.log"; then
  grep 'hardening-' "$tmp/lintian.log" >&2
  fail "lintian reports missing hardening"
fi

# ---------------------------------------------------------------- the files

r=$tmp/root
dpkg-deb -x "$deb" "$r"

# The unpacked programs run with a home of their own.
home=$tmp/home
mkdir -p "$home"
mkdir -m 700 "$tmp/runtime"
run_env() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=offscreen "$@"
}


[ "$(ls -A "$r/usr/bin" | tr '\n' ' ')" = "norvik-cli norvik-console norvik-sim " ] ||
  fail "usr/bin holds: $(ls -A "$r/usr/bin" | tr '\n' ' ')"
for p in norvik-cli norvik-console norvik-sim; do
  if [ ! -f "$r/usr/bin/$p" ] || [ ! -x "$r/usr/bin/$p" ]; then
    fail "usr/bin/$p is not an executable file"
  fi
  # PIE, stack protector, fortified calls, relro, immediate binding and
  # control-flow protection (stack clash protection is told, not required).
  [ "$hardened" = 1 ] || continue
  hardening-check "$r/usr/bin/$p" >"$tmp/hardening.log" 2>&1 || {
    cat "$tmp/hardening.log" >&2
    fail "usr/bin/$p is not built hardened"
  }
done

# The trend window's chart plugin, where the console looks for it.
[ -f "$r/usr/lib/norvik-console/libnorvik_trend_chart.so" ] || fail "no usr/lib/norvik-console/libnorvik_trend_chart.so"
# norvik-cli's plans library, where the client looks for it.
[ -f "$r/usr/lib/norvik-console/libnorvik_cli_plans.so" ] || fail "no usr/lib/norvik-console/libnorvik_cli_plans.so"

desktop=$r/usr/share/applications/norvik-console.desktop
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
for line in 'Type=Application' 'Name=Norvik综合功能测试软件' 'Exec=norvik-console' 'Icon=norvik-console'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks the line $line"
done
grep -q '^Name\[zh_CN\]=..*' "$desktop" || fail "desktop entry has no Name[zh_CN]"
grep -q '^Categories=..*' "$desktop" || fail "desktop entry has no Categories"

icons=$r/usr/share/icons/hicolor
grep -q '<svg' "$icons/scalable/apps/norvik-console.svg" || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/norvik-console.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The signature, then width and height from the IHDR chunk.
  [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

# Gzipped with -9n: no file name, no time stamp, so the same input gives the
# same bytes.
gzipped_n() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 1f8b080000000000 ] || fail "$1 is not gzipped with -n"
  gzip -t "$1" || fail "$1 does not unpack"
}

version=$(field Version)
doc=$r/usr/share/doc/norvik-console
copyright=$doc/copyright
[ -f "$copyright" ] || fail "no $copyright"
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright is not in the machine-readable format: $(head -n 1 "$copyright")"
grep -qx 'Files: \*' "$copyright" || fail "copyright has no Files: * paragraph"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" "$copyright" ||
  fail "copyright does not name the holders in LICENSE"
# The license paragraph holds LICENSE's text, one space in, "." for an empty line.
awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" | sed 's/^ //; s/^\.$//' >"$tmp/license.txt"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | diff - "$tmp/license.txt" >&2 ||
  fail "the license text in copyright differs from LICENSE"
gzipped_n "$doc/changelog.gz"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^norvik-console ($version) " ||
  fail "changelog.gz begins with: $(zcat "$doc/changelog.gz" | head -n 1)"

# A man page for each program, from its --help with the extra sections.
man1=$r/usr/share/man/man1
[ "$(ls -A "$man1" | tr '\n' ' ')" = "norvik-cli.1.gz norvik-console.1.gz norvik-sim.1.gz " ] ||
  fail "usr/share/man/man1 holds: $(ls -A "$man1" | tr '\n' ' ')"
for p in norvik-cli norvik-console norvik-sim; do
  gzipped_n "$man1/$p.1.gz"
  zcat "$man1/$p.1.gz" >"$tmp/$p.1"
  grep -q "^\.TH $(echo "$p" | tr a-z A-Z) \"1\" .* \"$p $version\"" "$tmp/$p.1" || fail "$p.1 has no title for $version"
  grep -q '^\.SH "SEE ALSO"' "$tmp/$p.1" || fail "$p.1 lacks the sections of packaging/man/$p.h2m"
  run_env "$r/usr/bin/$p" --help >"$tmp/$p.help" 2>&1 || fail "$p --help failed: $(cat "$tmp/$p.help")"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$tmp/$p.help" | sort -u); do
    grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$tmp/$p.1" || fail "$p.1 does not mention $option"
  done
  [ "$(run_env "$r/usr/bin/$p" --version)" = "$p $version" ] || fail "$p --version: $(run_env "$r/usr/bin/$p" --version)"
done
grep -q '59992' "$tmp/norvik-console.1" || fail "norvik-console.1 does not tell the local port"
grep -q '512 bytes' "$tmp/norvik-sim.1" || fail "norvik-sim.1 does not describe its log"

# An installed console tells itself by this folder.
[ -d "$r/usr/share/norvik-console" ] || fail "no usr/share/norvik-console"

# ---------------------------------------------------------------- the console

# The console binds UDP port 59992 and has no way to be told another. Where a
# network namespace of its own can be made (root, or user namespaces), it
# runs in one: the port is then its own, and a console already running on the
# machine is neither in its way nor disturbed. Elsewhere its bind fails while
# another console holds the port; it starts all the same (and says so in a
# box), which is all this test asks of it.
netns=""
if unshare --map-root-user --net true 2>/dev/null; then
  netns="unshare --map-root-user --net"
fi

# It has no way to quit but being ended: wait until start-up has written its
# settings, let it run a little longer, then end it. Started as one command,
# not through run_env (a function in the background is a subshell): unshare
# and env replace themselves with it, so $! is the console itself, the
# process that is ended and waited for.
sys=$home/.local/share/norvik-console/sys
# shellcheck disable=SC2086 # $netns is a command and its options, or nothing
$netns env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$tmp/runtime" \
  QT_QPA_PLATFORM=offscreen "$r/usr/bin/norvik-console" >"$tmp/console.log" 2>&1 &
console=$!
count() { find "$sys" -maxdepth 1 -type f 2>/dev/null | wc -l; }
ended() {
  rc=0
  wait "$console" || rc=$?
  console=""
  cat "$tmp/console.log" >&2
  fail "console $1 with status $rc"
}
start=$(date +%s)
while [ "$(count)" -lt 28 ]; do
  [ ! -e "$r/usr/bin/sys" ] || fail "the installed console keeps its settings in usr/bin/sys"
  kill -0 "$console" 2>/dev/null || ended "ended during start-up"
  [ $(($(date +%s) - start)) -lt 120 ] || fail "console wrote $(count) settings files in 120 s"
  sleep 0.1
done
[ "$(readlink "/proc/$console/exe")" = "$r/usr/bin/norvik-console" ] ||
  fail "process $console is $(readlink "/proc/$console/exe"), not the console"
sleep 2
kill -0 "$console" 2>/dev/null || ended "ended after start-up"
kill "$console"
rc=0
wait "$console" || rc=$?
pid=$console
console=""
[ "$rc" = 143 ] || {
  cat "$tmp/console.log" >&2
  fail "console ended with status $rc, not by the TERM it was sent"
}
! kill -0 "$pid" 2>/dev/null || fail "console $pid still runs"

[ "$(count)" -eq 28 ] || fail "$sys holds $(count) files, not 28"
[ -f "$sys/ky.txt" ] || fail "no $sys/ky.txt"
[ "$(stat -c %a "$sys/ky.txt")" = 600 ] || fail "ky.txt has mode $(stat -c %a "$sys/ky.txt")"
[ ! -e "$r/usr/bin/sys" ] || fail "the installed console wrote usr/bin/sys"
[ -z "$(find "$r" -name sys)" ] || fail "a sys folder in the unpacked root: $(find "$r" -name sys)"

# ---------------------------------------------------------------- the simulator

rc=0
run_env "$r/usr/bin/norvik-sim" --help >"$tmp/sim.log" 2>&1 || rc=$?
[ "$rc" = 0 ] || {
  cat "$tmp/sim.log" >&2
  fail "norvik-sim --help ended with status $rc"
}
grep -q -- '--listen' "$tmp/sim.log" || fail "norvik-sim --help does not mention --listen"

# ---------------------------------------------------------------- the client

rc=0
run_env "$r/usr/bin/norvik-cli" --help >"$tmp/cli.log" 2>&1 || rc=$?
[ "$rc" = 0 ] || {
  cat "$tmp/cli.log" >&2
  fail "norvik-cli --help ended with status $rc"
}
grep -q -- '--password-file' "$tmp/cli.log" || fail "norvik-cli --help does not mention --password-file"
man=$r/usr/share/man/man1/norvik-cli.1.gz
[ -f "$man" ] || fail "no man page $man"
gzip -dc "$man" | grep -q NORVIK_PASSWORD || fail "the man page lacks NORVIK_PASSWORD"
for doc in plan-format.md journal-format.md; do
  [ -f "$r/usr/share/doc/norvik-console/$doc" ] || fail "no $doc"
done
# The acceptance plan: shipped to read and copy, the same as the one built in.
plan=$r/usr/share/norvik-console/plans/acceptance.yaml
[ -f "$plan" ] || fail "no $plan"
run_env "$r/usr/bin/norvik-cli" builtin acceptance >"$tmp/acceptance.yaml" || fail "norvik-cli builtin acceptance failed"
cmp -s "$plan" "$tmp/acceptance.yaml" || fail "$plan differs from the plan built into norvik-cli"
gzip -dc "$man" | grep -q 'plan\\-from\\-journal' || fail "the man page lacks plan-from-journal"

checks="lintian and hardening-check"
[ "$hardened" = 1 ] || checks="lintian (hardening not checked: NORVIK_HARDENED=0)"
echo "package.install_and_start: $(basename "$deb") passes $checks, holds its papers, man pages and acceptance plan, unpacks, starts and keeps its settings in the per-user folder"
