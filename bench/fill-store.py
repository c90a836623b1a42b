#!/usr/bin/env python3
"""Fills a results store (SQLite, schema made by norvik-cli) with generated runs.

Usage: fill-store.py STORE RUNS [MODULES [STEPS [MINUTES]]]. Each run: 8 steps
(or STEPS) over 4 functions (31 for more steps, as the acceptance plan has) at
one of 3 stations, 6 values (temperature and humidity with their bands, two
channels, two switches), one run in 20 failing; spread over the last 90 days
(or MINUTES).
"""
import random
import sqlite3
import sys
import time

store, runs = sys.argv[1], int(sys.argv[2])
modules = int(sys.argv[3]) if len(sys.argv) > 3 else 200
step_count = int(sys.argv[4]) if len(sys.argv) > 4 else 8
span = int(sys.argv[5]) * 60000 if len(sys.argv) > 5 else 90 * 86400000
rng = random.Random(7)
db = sqlite3.connect(store)
now = int(time.time() * 1000)
start = now - span
functions = ["login", "relay 1", "relay 2", "climate"] if step_count <= 8 else ["function %d" % k for k in range(31)]
db.execute("BEGIN")
for i in range(runs):
    module = "%05d" % (i % modules + 1)
    started = start + i * (span // runs)
    fails = rng.random() < 0.05
    steps = []
    for k in range(step_count):
        bad = fails and k == 5
        steps.append((k + 1, functions[k * len(functions) // step_count], "step %d" % (k + 1), "status",
                      "FAILED" if bad else "ok", "humidity: expected [-∞, 60], got 64" if bad else "",
                      1, int(rng.lognormvariate(6.5, 0.4)), "(|SLYK|ID%s|KY***|)" % module, "(|SLYK|JKAAAAAAAA|)"))
    passed = sum(1 for s in steps if s[4] == "ok")
    cur = db.execute(
        "INSERT INTO runs (batch, source, started_ms, ended_ms, station, client, plan, plan_sha256, plan_path, "
        "module, outcome, passed, failed, first_failure) VALUES (?, 'plan', ?, ?, ?, 'norvik-cli 0.1.0', "
        "'acceptance', ?, 'builtin:acceptance', ?, ?, ?, ?, ?)",
        ("b%d" % (i // 50), started, started + 2000, "station-%d" % (i % 3), "0" * 64, module,
         "failed" if fails else "passed", passed, step_count - passed,
         "step 6: humidity: expected [-∞, 60], got 64" if fails else ""))
    run = cur.lastrowid
    db.executemany("INSERT INTO steps (run_id, ordinal, function_name, name, command, outcome, reason, attempts, "
                   "round_trip_us, sent, reply) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   [(run,) + s for s in steps])
    db.executemany("INSERT INTO measurements (run_id, step, name, value_number, value_text, expected_min, "
                   "expected_max) VALUES (?, 8, ?, ?, ?, ?, ?)",
                   [(run, "temperature", 20 + rng.gauss(0, 2), "", 10, 35),
                    (run, "humidity", 50 + rng.gauss(0, 5), "", None, 60),
                    (run, "channel 1", 400 + rng.gauss(0, 20), "", None, None),
                    (run, "channel 2", 1300 + rng.gauss(0, 40), "", None, None),
                    (run, "switch 1", None, "A", None, None),
                    (run, "switch 2", None, "Z", None, None)])
db.execute("COMMIT")
db.close()
