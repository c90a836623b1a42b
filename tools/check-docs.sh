#!/bin/bash
# Runs the commands of README.md (its sh blocks, and the "$ " lines of its
# other blocks) and of the man pages' EXAMPLES as they are written, and says
# of each whether it did what the text says. As root, in a network namespace
# of its own, so that the console's port 59992 and the simulator's 1080 are
# its own: a simulator there plays the demo module 00005 / norvik on
# 127.0.0.1:1080, a PostgreSQL server listens on localhost:5432, and HOME is
# a temporary folder. The commands run in the
# source tree, as a reader types them; the files they need or write there
# (named in `made` below) must not exist before and are removed after.
# Commands that cannot run here are listed with the reason. Needs a built tree.
#   tools/check-docs.sh            (make check-docs)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
made="smoke.yaml smoke.xml batch.txt modules.txt acceptance.yaml report.xml report.html h.sqlite"

if [ -z "${NORVIK_CHECK_DOCS_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || {
    echo "check-docs: needs root, for a network namespace of its own" >&2
    exit 77
  }
  [ -x "$src/build/norvik-cli" ] || {
    echo "check-docs: build first (make build)" >&2
    exit 1
  }
  for f in $made; do
    [ ! -e "$src/$f" ] || {
      echo "check-docs: $f is in the way; it would be overwritten" >&2
      exit 1
    }
  done
  # A mount namespace too: the PostgreSQL server's socket folder is its own.
  NORVIK_CHECK_DOCS_INSIDE=1 exec unshare --net --mount "$0" "$@"
fi

ip link set lo up
tmp=$(mktemp -d)
sim=""
cd "$src" || exit 1
pg=""
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
pg_stop() {
  [ -z "$pg" ] || runuser -u postgres -- "$pg_bin/pg_ctl" -D "$tmp/pg/data" -m immediate stop >/dev/null 2>&1
}
trap 'for p in $sim ${stuck:-}; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; pg_stop; rm -rf "$tmp"; rm -f $made' EXIT
trap 'exit 1' HUP INT PIPE TERM
export HOME="$tmp/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY NORVIK_PASSWORD

# A PostgreSQL server as Debian's cluster is set up: localhost:5432, its
# socket in /var/run/postgresql (this mount namespace's own, so a server of
# the machine is neither reached nor in the way), peer authentication on the
# socket and passwords over TCP.
if [ -x "$pg_bin/initdb" ] && id postgres >/dev/null 2>&1; then
  mount -t tmpfs -o "mode=2775,uid=$(id -u postgres),gid=$(id -g postgres)" tmpfs /var/run/postgresql
  chmod 711 "$tmp"
  mkdir "$tmp/pg" && chown postgres: "$tmp/pg"
  runuser -u postgres -- "$pg_bin/initdb" -D "$tmp/pg/data" --auth-local=peer --auth-host=scram-sha-256 \
    >"$tmp/pg.log" 2>&1 &&
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$tmp/pg/data" -l "$tmp/pg/server.log" -w -o \
      "-c listen_addresses=localhost -p 5432 -c unix_socket_directories=/var/run/postgresql" start \
      >>"$tmp/pg.log" 2>&1 && pg=1
  [ -n "$pg" ] || { echo "check-docs: the PostgreSQL server did not start:" >&2; cat "$tmp/pg.log" >&2; }
else
  echo "check-docs: no PostgreSQL server here (Debian's postgresql): its commands will fail" >&2
fi

# The console's settings as a first start leaves them, for --sys.
sys="$HOME/.local/share/norvik-console/sys"
mkdir -p "$sys"
for k in 0 1 2 3 4 5 6 7; do
  printf '0\r\n' >"$sys/textcs$k.txt"
  printf '1\r\n' >"$sys/textbl$k.txt"
  printf '\xc4\xa3\xc4\xe2\xc1\xbf%s\r\n' "$k" >"$sys/textadname$k.txt" # 模拟量k in GB18030
done
# What the man pages' examples name.
printf '00005:norvik\n' >batch.txt
build/norvik-cli builtin acceptance >acceptance.yaml

build/norvik-sim --listen 127.0.0.1:1080 --module 00005:norvik >"$tmp/sim.log" 2>&1 &
sim=$!
sleep 0.3

smoke_plan() {
  # The plan the README shows, for the run that follows it.
  awk '/^```yaml$/ { n++; if (n == 1) { on = 1; next } } /^```$/ { on = 0 } on' README.md >smoke.yaml
}
smoke_plan
# What the README's history session reads: that plan over two modules whose
# relay 3 is stuck, recorded in h.sqlite.
printf '00005:norvik\n' >modules.txt
printf '00001:pw00001\n00002:pw00002\n' >"$tmp/two.txt"
build/norvik-sim --listen 127.0.0.1:1081 --modules 2 --fault stuck-relay:3 >"$tmp/stuck.log" 2>&1 &
stuck=$!
sleep 0.3
build/norvik-cli --server 127.0.0.1:1081 --accounts "$tmp/two.txt" --store h.sqlite --rate 0 --quiet \
  run smoke.yaml >/dev/null 2>&1
kill $stuck
wait $stuck 2>/dev/null

# Each command: README or man page, then the command (continuation lines joined).
extract() {
  awk -v doc=README.md '
    /^```sh$/ { inside = "sh"; next }
    /^```/ { inside = (inside == "" ? "out" : ""); next }
    inside == "" { next }
    inside == "out" && !/^\$ / { next }
    { line = $0; sub(/^\$ /, "", line) }
    cmd != "" { cmd = cmd " " line } cmd == "" { cmd = line }
    cmd ~ /\\$/ { sub(/[ ]*\\$/, "", cmd); next }
    { sub(/^[ ]+/, "", cmd); if (cmd != "" && cmd !~ /^#/) print doc "\t" cmd; cmd = "" }
  ' README.md
  # The man pages: .nf blocks and .B example lines of [EXAMPLES].
  for page in packaging/man/*.h2m; do
    awk -v doc="$page" '
      /^\[/ { examples = ($0 == "[EXAMPLES]"); next }
      !examples { next }
      /^\.nf/ { nf = 1; next } /^\.fi/ { nf = 0; next }
      { line = "" }
      nf { line = $0 } /^\.B / && !nf { line = substr($0, 4) }
      line == "" { next }
      { gsub(/\\-/, "-", line); gsub(/\\e/, "\\", line) }
      cmd != "" { cmd = cmd " " line } cmd == "" { cmd = line }
      cmd ~ /\\$/ { sub(/[ ]*\\$/, "", cmd); next }
      { sub(/^[ ]+/, "", cmd); print doc "\t" cmd; cmd = "" }
    ' "$page"
  done
}

# How a command is run: "ok" (status 0), "status N[,M]", "server" (runs until
# stopped: still running after a few seconds, in a namespace of its own, so
# that its port is free), "until-stopped" (the same, beside the simulator
# here), "alone" (status 0, in a namespace of its own), "typed" (status 0,
# the demo's password typed twice at its prompt) or "not: REASON".
how() {
  case "$1" in
  "make test" | "make test "*) echo "not: the whole suite; CI runs it" ;;
  "make format"*) echo "not: rewrites the sources" ;;
  "make check-docs"*) echo "not: this check itself" ;;
  "make lint"* | "make test-asan"* | "make fuzz"*) echo "not: minutes long; CI runs it" ;;
  "make bench"* | "sh bench/"*) echo "not: a benchmark, minutes long, run by hand" ;;
  "sudo apt-get install"*) echo "not: installs on this machine; the test package.install_and_start unpacks the package" ;;
  "make run"*"# log in"*) echo "not: a session clicked by hand; the test RecordReplay.* clicks the same one" ;;
  *"plan-from-journal session.jsonl"* | *"run session.yaml"*)
    echo "not: needs that session's journal; the test RecordReplay.* makes and replays it" ;;
  "make run"*) echo "alone" ;; # its own simulator on 1080, headless here
  *"--server 10.0.0.5"*) echo "status 4" ;; # an example address, unreachable here
  *"--pwprompt"*) echo "typed" ;;
  *"run smoke.yaml"*) echo "status 0,1" ;; # humidity within 40 or not: the simulator's drifts
  *"--run 1234"*) echo "status 5" ;; # an example run, not in the store here
  *"--store h.sqlite history"*) echo "ok" ;; # its comment names the simulator it was made with
  *"--fault stuck-relay"*) echo "server" ;;
  *"norvik-sim --help"*) echo "ok" ;;
  "build/norvik-sim "* | "norvik-sim "*) echo "server" ;;
  *" watch "*) echo "until-stopped" ;;
  "grep -R "*"# nothing"*) echo "status 1" ;; # grep finds nothing
  *) echo "ok" ;;
  esac
}

tree_before=$(git status --porcelain --untracked-files=all | grep -v -E "^\?\? ($(echo $made | tr ' ' '|'))$")
passed=0
failed=0
skipped=0
while IFS=$'\t' read -r doc cmd; do
  mode=$(how "$cmd")
  shown=$(printf '%s' "$cmd" | cut -c1-110)
  case $mode in
  not:*)
    skipped=$((skipped + 1))
    printf 'not run  %s: %s\n         (%s)\n' "$doc" "$shown" "${mode#not: }"
    continue
    ;;
  esac
  case $cmd in
  "export "*=...)
    # A placeholder: the demo module's password.
    eval "${cmd%...}norvik"
    passed=$((passed + 1))
    printf 'ok       %s: %s  (... as norvik)\n' "$doc" "$shown"
    continue
    ;;
  "export "*)
    eval "$cmd"
    passed=$((passed + 1))
    printf 'ok       %s: %s\n' "$doc" "$shown"
    continue
    ;;
  esac
  rc=0
  # The man pages name the programs as installed.
  case $doc in packaging/man/*) cmd="PATH=\"$src/build:\$PATH\"; $cmd" ;; esac
  case $mode in
  server)
    unshare --net sh -c 'ip link set lo up; timeout 3 sh -c "$1"' sh "$cmd" >"$tmp/out" 2>&1 || rc=$?
    [ "$rc" = 124 ] && rc=0 || rc="$rc (ended by itself)"
    ;;
  alone)
    unshare --net sh -c 'ip link set lo up; timeout 600 sh -c "$1"' sh "$cmd" >"$tmp/out" 2>&1 || rc=$?
    ;;
  until-stopped)
    timeout 8 sh -c "$cmd" >"$tmp/out" 2>&1 || rc=$?
    [ "$rc" = 124 ] && rc=0 || rc="$rc (ended by itself)"
    ;;
  typed)
    # Without a terminal of its own, the prompt reads the standard input.
    printf 'norvik\nnorvik\n' | timeout 60 setsid -w sh -c "$cmd" >"$tmp/out" 2>&1 || rc=$?
    ;;
  *) timeout 600 sh -c "$cmd" >"$tmp/out" 2>&1 || rc=$? ;;
  esac
  want=0
  case $mode in status*) want=${mode#status } ;; esac
  if printf ',%s,' "$want" | grep -q ",$rc,"; then
    passed=$((passed + 1))
    printf 'ok       %s: %s\n' "$doc" "$shown"
  else
    failed=$((failed + 1))
    printf 'FAILED   %s: %s\n         status %s, wanted %s; its output:\n' "$doc" "$shown" "$rc" "$want"
    sed 's/^/         | /' "$tmp/out" | tail -15
  fi
done < <(extract)

rm -f $made
if [ "$(git status --porcelain --untracked-files=all)" != "$tree_before" ]; then
  failed=$((failed + 1))
  echo "FAILED   the commands left the source tree changed:"
  git status --porcelain --untracked-files=all | sed 's/^/         | /'
fi
echo "check-docs: $passed commands did what the text says, $failed did not, $skipped not run here (reasons above)"
[ "$failed" = 0 ]
