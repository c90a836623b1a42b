# shellcheck shell=sh
# The port a server started with port 0 chose, from its log, sourced:
#   . tools/lib/listening.sh
#   port=$(port_of LOG PROGRAM)
# waits up to 5 s for the line "PROGRAM listening on 127.0.0.1:PORT" and
# prints PORT; else shows the log on standard error and fails.
port_of() {
  port_of_n=0
  while [ "$port_of_n" -lt 100 ]; do
    port_of_p=$(sed -n "s/^$2 listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p" "$1")
    [ -n "$port_of_p" ] && { echo "$port_of_p"; return 0; }
    sleep 0.05
    port_of_n=$((port_of_n + 1))
  done
  cat "$1" >&2
  return 1
}
