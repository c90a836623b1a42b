# shellcheck shell=sh
# A script's temporary folder and its clean-up, sourced:
#   . tools/lib/tempdir.sh
#   tempdir_start NAME [PIDVAR...]
# makes $tmp, a new folder NAME.XXXXXX under $TMPDIR (or /tmp). On exit, and
# on HUP, INT, PIPE (its output closed, as by `| head`) or TERM, which end the
# script with status 1, the processes whose ids the variables PIDVAR hold at
# that moment (none when empty, one or more separated by spaces) are ended
# and waited for, then the folder is removed. A script that has waited for a
# process itself empties its variable.

tempdir_pidvars=""

tempdir_cleanup() {
  for tempdir_var in $tempdir_pidvars; do
    tempdir_ids=""
    eval "tempdir_ids=\${$tempdir_var:-}"
    for tempdir_id in $tempdir_ids; do
      kill "$tempdir_id" 2>/dev/null || true
      wait "$tempdir_id" 2>/dev/null || true
    done
  done
  rm -rf "$tmp"
}

tempdir_start() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  shift
  tempdir_pidvars="$*"
  trap tempdir_cleanup EXIT
  trap 'exit 1' HUP INT PIPE TERM
}
