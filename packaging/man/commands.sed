# help2man makes each line of a "Commands:" list a tagged paragraph with a
# plain tag, which runs into its text when short ("passwd change the
# password"): the command in bold, on a line of its own.
/^\.SS "Commands:"/,/^\.\(PP\|SH\)/{
  /^\.TP$/{
    s/.*/.TP 4/
    n
    s/.*/\\fB&\\fR/
  }
}
