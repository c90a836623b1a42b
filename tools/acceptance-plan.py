#!/usr/bin/env python3
"""Writes a built-in plan to standard output: the acceptance plan, or the
key-learning plan.

    python3 tools/acceptance-plan.py > plans/acceptance.yaml
    python3 tools/acceptance-plan.py acceptance-learn > plans/acceptance-learn.yaml

The plans are long and regular, so they are made here; the YAML written is an
ordinary plan, committed, which the client builds in. A test checks that the
committed plans are what this script writes.
"""

import sys

TV_KEYS = ["电源", "节目源", "机顶盒", "节目+", "音量+", "静音", "节目-", "音量-", "回看",
           "1", "2", "3", "4", "5", "6", "7", "8", "9", "指南", "0", "喜爱",
           "↖", "↑", "↗", "←", "OK", "→", "↙", "↓", "↘"]
AC_KEYS = ["制冷", "微冷", "除湿", "备用1", "制热", "微热", "关机", "备用2"]
DAYS = ["sun", "mon", "tue", "wed", "thu", "fri", "sat"]
ROOMS = range(1, 6)
SWITCHES = range(1, 9)

out = []


def line(text=""):
    out.append(text)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def at(switch, letter):
    """A switch pattern with `letter` for `switch` and any letter before it."""
    return quote("?" * (switch - 1) + letter)


def slots(switch, day):
    """Four slots of `day` (0 = Sunday) for `switch`, unlike any other day's."""
    d = day + 1
    m = 5 * switch
    return [f"{d:02d}:{m:02d} on", f"{d + 6:02d}:{m:02d} off",
            f"{d + 12:02d}:{m:02d} on", f"{d + 16:02d}:{m:02d} off"]


def flow_list(items):
    return "[" + ", ".join(quote(i) for i in items) + "]"


def function(name):
    line(f"  - function: {name}")
    line("    steps:")


def step(text):
    line(f"      - {text}")


def acceptance():
    line("# The acceptance plan: every function of the Norvik console against one module,")
    line("# which it leaves as it found it. norvik-cli run --builtin acceptance runs it; a copy")
    line("# is /usr/share/norvik-console/plans/acceptance.yaml. One JUnit testcase per function.")
    line("#")
    line("# It switches every relay, writes every day of every switch's schedule and presses every")
    line("# TV and air-conditioner key in every room, in control mode: the appliances there act on")
    line("# them. It learns no key: the codes the module has learnt stay (acceptance-learn learns")
    line("# them). The switch states and the schedules are remembered first and put back at the")
    line("# end (finally), also after a failed step or an interruption (Ctrl-C, SIGTERM, SIGHUP,")
    line("# the output closing); SIGKILL leaves them as they are at that moment. The air")
    line("# conditioners are left off.")
    line("#")
    line("# Made by tools/acceptance-plan.py: in the source tree, change that and run it again (a")
    line("# test checks that they agree). A copy of this file is an ordinary plan to edit.")
    line("name: acceptance")
    line("calibration:  # the channels as their raw values, for the ranges of the status block")
    for k in range(1, 9):
        line(f'  {k}: {{offset: "0", ratio: "1"}}')
    line("steps:")

    function("login")
    step("{command: login, expect: {result: LD}}")

    function("remember the switches and schedules")
    step("{remember: switches}")
    for n in SWITCHES:
        step(f"{{remember: schedule, switch: {n}}}")

    # A jogging relay reports C, and once its pulse is over it reads off: J is
    # either. A relay in timer mode reads B or Y by its schedule and the clock: T.
    for n in SWITCHES:
        function(f"relay {n}")
        for action, letter, reads, shown in [("on", "Z", "Z", "on"), ("off", "A", "A", "off"),
                                             ("jog", "C", "J", "jog or off after it"),
                                             ("timer", "T", "T", "timer mode")]:
            step(f"{{command: switch, switch: {n}, action: {action}, expect: {{switches: {at(n, letter)}}}}}")
            step(f"{{command: status, name: relay {n} reads {shown}, expect: {{switches: {at(n, reads)}}}}}")

    function("all on and all off")
    step('{command: all, action: on, expect: {switches: "ZZZZZZZZ"}}')
    step('{command: status, name: all read on, expect: {switches: "ZZZZZZZZ"}}')
    step('{command: all, action: off, expect: {switches: "AAAAAAAA"}}')
    step('{command: status, name: all read off, expect: {switches: "AAAAAAAA"}}')

    # Whether the reply to a write carries the schedule is the module's: the
    # query after each write reads it back.
    for n in SWITCHES:
        function(f"schedule of switch {n}")
        for d, day in enumerate(DAYS):
            s = flow_list(slots(n, d))
            step(f"{{command: schedule-set, switch: {n}, day: {day}, slots: {s}}}")
            step(f"{{command: schedule-get, switch: {n}, day: {day}, expect: {{day: {s}}}}}")

    for room in ROOMS:
        function(f"tv keys, room {room}")
        for i, key in enumerate(TV_KEYS):
            r = f", room: {room}" if i == 0 else ""
            step(f"{{command: tv, key: {quote(key)}{r}}}")
        # Power and mute toggle: pressed once more, the set is as it was.
        step(f"{{command: tv, key: {quote('静音')}, name: mute again}}")
        step(f"{{command: tv, key: {quote('电源')}, name: power again}}")

    for room in ROOMS:
        function(f"air-conditioner keys, room {room}")
        # What state a module reports after a key is its own (the simulator
        # reports the key); off last, so that the air conditioner is left off.
        order = [k for k in AC_KEYS if k != "关机"] + ["关机"]
        for i, key in enumerate(order):
            r = f", room: {room}" if i == 0 else ""
            step(f"{{command: ac, key: {quote(key)}{r}}}")

    function("status block")
    line("      - command: status")
    line("        room: 1")
    line("        expect:  # an input may report any letter: none is expected")
    line("          temperature: {min: -20, max: 60}")
    line("          humidity: {min: 1, max: 99}")
    line("          channels:  # four digits each")
    for k in range(1, 9):
        line(f"            {k}: {{min: 0, max: 9999}}")

    line("finally:")
    line("  - function: restore the switches and schedules")
    line("    steps:")
    for n in SWITCHES:
        step(f"{{restore: schedule, switch: {n}}}")
    step("{restore: switches}")


def acceptance_learn():
    line("# The key-learning plan: every TV and air-conditioner key learnt in every room.")
    line("# norvik-cli run --builtin acceptance-learn runs it, after asking (or with --yes).")
    line("#")
    line("# Learning a key overwrites the code the module had learnt for it in that room, and")
    line("# no step can give that back: run it on a module at the bench, not on one in service.")
    line("#")
    line("# Made by tools/acceptance-plan.py: in the source tree, change that and run it again (a")
    line("# test checks that they agree). A copy of this file is an ordinary plan to edit.")
    line("name: acceptance-learn")
    line("overwrites: every TV and air-conditioner key the module has learnt, in every room")
    line("steps:")

    function("login")
    step("{command: login, expect: {result: LD}}")

    for room in ROOMS:
        function(f"tv keys learnt, room {room}")
        for i, key in enumerate(TV_KEYS):
            r = f", room: {room}" if i == 0 else ""
            step(f"{{command: tv, key: {quote(key)}, learn: true{r}}}")

    for room in ROOMS:
        function(f"air-conditioner keys learnt, room {room}")
        for i, key in enumerate(AC_KEYS):
            r = f", room: {room}" if i == 0 else ""
            step(f"{{command: ac, key: {quote(key)}, learn: true{r}}}")


PLANS = {"acceptance": acceptance, "acceptance-learn": acceptance_learn}

if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1] not in PLANS):
    sys.exit("usage: acceptance-plan.py [" + "|".join(PLANS) + "]")
PLANS[sys.argv[1] if len(sys.argv) == 2 else "acceptance"]()
print("\n".join(out))
