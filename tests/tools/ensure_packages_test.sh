#!/bin/sh
# tools/ensure-packages.sh waits while another process holds apt's lock. apt-get
# is played by a stand-in on PATH that fails as apt-get does while a lock file
# of this test is held (with flock); the machine's apt is never touched.
#   ensure_packages_test.sh SOURCE_DIR
src="$1"
[ "$(id -u)" = 0 ] || {
  echo "skipped: as a user, the script runs apt-get through sudo, which ignores PATH"
  exit 77
}
tmp=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill $holder 2>/dev/null; rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM
fail() {
  echo "FAIL: $*" >&2
  cat "$tmp/out" >&2 2>/dev/null
  exit 1
}

mkdir "$tmp/bin"
cat >"$tmp/bin/apt-get" <<STUB
#!/bin/sh
flock -n "$tmp/lock" true || {
  echo "E: Could not get lock $tmp/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
}
echo "\$*" >>"$tmp/calls"
STUB
chmod +x "$tmp/bin/apt-get"

# Holds the lock for `seconds`, and says when it has it.
hold() {
  rm -f "$tmp/held"
  flock "$tmp/lock" sh -c "touch '$tmp/held'; sleep $1" &
  holder=$!
  while [ ! -f "$tmp/held" ]; do sleep 0.05; done
}
ensure() {
  PATH="$tmp/bin:$PATH" NORVIK_APT_LOCK_WAIT=$1 sh "$src/tools/ensure-packages.sh" norvik-test-not-a-package >"$tmp/out" 2>&1
}

# Released after 5 s: the install goes on.
hold 5
start=$(date +%s)
ensure 60 || fail "the install did not go on after the lock was released"
took=$(($(date +%s) - start))
[ "$took" -ge 4 ] || fail "went on after $took s, while the lock was held"
grep -q "waiting for it" "$tmp/out" || fail "did not say why it waits"
grep -q " install .*norvik-test-not-a-package" "$tmp/calls" || fail "no install: $(cat "$tmp/calls")"
wait $holder
holder=""

# Held longer than the wait: it gives up, saying what to do.
rm -f "$tmp/calls"
hold 10
start=$(date +%s)
if ensure 1; then fail "succeeded while the lock was held"; fi
[ $(($(date +%s) - start)) -lt 8 ] || fail "waited beyond its limit"
grep -q "Could not get lock" "$tmp/out" || fail "apt's own message is not shown"
grep -q "install them by hand" "$tmp/out" || fail "no advice"
[ ! -f "$tmp/calls" ] || fail "apt-get went on: $(cat "$tmp/calls")"
echo "ensure-packages waits for apt's lock and gives up after its limit"
