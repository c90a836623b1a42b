/* The floor of a run's record on SQLite: the rows a store holds, written
 * again into a new file of the same schema as the client writes them (WAL,
 * synchronous NORMAL, one IMMEDIATE transaction per module's run, the three
 * inserts prepared once). Only the writing and the closing are timed; it
 * prints the milliseconds they took.
 * Usage: record_floor FROM.sqlite TO.sqlite */
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Copies a store in two stages, and only the second is timed. main first recreates the schema in
   the target and loads the three tables whole into memory, so reading the source stays out of the
   figure. It then walks the loaded tables side by side, one transaction per run, and gives each
   run's steps and measurements the id the new file assigned. The helpers end the process with 1
   through die when a call they check fails. */
static void die(sqlite3* db, const char* what)
{
    fprintf(stderr, "record_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
    exit(1);
}

static void run(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK)
        die(db, sql);
}

static sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = NULL;
    /* PERSISTENT tells SQLite the statement will be kept and reused; -1 reads the SQL up to its
       NUL. */
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, NULL) != SQLITE_OK)
        die(db, sql);
    return s;
}

/* The columns of one row as values, kept until the copy is done. */
typedef struct {
    int n;
    sqlite3_value** v;
} Row;

typedef struct {
    Row* rows;
    size_t count;
} Table;

static Table read_all(sqlite3* db, const char* sql)
{
    Table t = {NULL, 0};
    size_t room = 0;
    sqlite3_stmt* s = prepare(db, sql);
    while (sqlite3_step(s) == SQLITE_ROW) {
        /* Room grows 1024, 2048, 4096 and so on. realloc may move the array, so r is taken only
           afterwards. */
        if (t.count == room) {
            room = room ? room * 2 : 1024;
            t.rows = realloc(t.rows, room * sizeof(Row));
            if (!t.rows)
                die(NULL, "out of memory");
        }
        Row* r = &t.rows[t.count++];
        r->n = sqlite3_column_count(s);
        r->v = malloc(sizeof(sqlite3_value*) * (size_t)r->n);
        if (!r->v)
            die(NULL, "out of memory");
        /* A column's value lasts only until the next step, so each is duplicated; the copy keeps
           its storage type, NULL included. */
        for (int i = 0; i < r->n; ++i)
            r->v[i] = sqlite3_value_dup(sqlite3_column_value(s, i));
    }
    sqlite3_finalize(s);
    return t;
}

/* Binds columns from..n-1 of the row to parameters 1.. (the first is run_id). */
static void insert(sqlite3* db, sqlite3_stmt* s, const Row* r, int from, sqlite3_int64 id)
{
    int at = 1;
    /* A negative id means no id is bound. A step row has 11 columns: the id goes to parameter 1,
       columns 1 to 10 to parameters 2 to 11. A run row passes -1, so its columns 1 to 14 fill
       parameters 1 to 14. */
    if (id >= 0)
        sqlite3_bind_int64(s, at++, id);
    for (int i = from; i < r->n; ++i)
        sqlite3_bind_value(s, at++, r->v[i]);
    if (sqlite3_step(s) != SQLITE_DONE)
        die(db, "insert");
    /* A stepped statement must be reset before it can be bound again. Old bindings survive the
       reset, but the next call overwrites them all. */
    sqlite3_reset(s);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: record_floor FROM.sqlite TO.sqlite\n");
        return 2;
    }
    sqlite3* from = NULL;
    if (sqlite3_open_v2(argv[1], &from, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK)
        die(from, argv[1]);
    sqlite3* to = NULL;
    if (sqlite3_open(argv[2], &to) != SQLITE_OK)
        die(to, argv[2]);

    /* The same schema: the tables and indexes as the store made them. */
    sqlite3_stmt* schema = prepare(from, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                                         "'sqlite_%' ORDER BY type = 'index', rowid");
    run(to, "PRAGMA journal_mode=WAL");
    run(to, "PRAGMA synchronous=NORMAL");
    /* Tables sort before indexes, since an index needs its table. The indexes exist before the
       timed inserts, so their upkeep is counted. */
    while (sqlite3_step(schema) == SQLITE_ROW)
        run(to, (const char*)sqlite3_column_text(schema, 0));
    sqlite3_finalize(schema);

    const Table runs = read_all(from, "SELECT id, batch, source, started_ms, ended_ms, station, client, plan, "
                                      "plan_sha256, plan_path, module, outcome, passed, failed, first_failure "
                                      "FROM runs ORDER BY id");
    const Table steps = read_all(from, "SELECT run_id, ordinal, function_name, name, command, outcome, reason, "
                                       "attempts, round_trip_us, sent, reply FROM steps ORDER BY run_id, ordinal");
    const Table values = read_all(from, "SELECT run_id, step, name, value_number, value_text, expected_min, "
                                        "expected_max FROM measurements ORDER BY run_id, rowid");

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    sqlite3_stmt* ins_run = prepare(to, "INSERT INTO runs (batch, source, started_ms, ended_ms, station, client, "
                                        "plan, plan_sha256, plan_path, module, outcome, passed, failed, "
                                        "first_failure) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* ins_step = prepare(to, "INSERT INTO steps (run_id, ordinal, function_name, name, command, "
                                         "outcome, reason, attempts, round_trip_us, sent, reply) VALUES (?, ?, "
                                         "?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* ins_value = prepare(to, "INSERT INTO measurements (run_id, step, name, value_number, "
                                          "value_text, expected_min, expected_max) VALUES (?, ?, ?, ?, ?, ?, ?)");
    /* Both cursors only move forward, which relies on all three queries ordering by run. With runs
       3 and 7 and steps of runs 3, 3, 7, s stops at 2 for the first run and resumes there for the
       second. */
    size_t s = 0, v = 0;
    for (size_t i = 0; i < runs.count; ++i) {
        const sqlite3_int64 old = sqlite3_value_int64(runs.rows[i].v[0]);
        run(to, "BEGIN IMMEDIATE");
        insert(to, ins_run, &runs.rows[i], 1, -1);
        /* Read before the steps go in, as their inserts change the last rowid. */
        const sqlite3_int64 id = sqlite3_last_insert_rowid(to);
        for (; s < steps.count && sqlite3_value_int64(steps.rows[s].v[0]) == old; ++s)
            insert(to, ins_step, &steps.rows[s], 1, id);
        for (; v < values.count && sqlite3_value_int64(values.rows[v].v[0]) == old; ++v)
            insert(to, ins_value, &values.rows[v], 1, id);
        run(to, "COMMIT");
    }
    sqlite3_finalize(ins_run);
    sqlite3_finalize(ins_step);
    sqlite3_finalize(ins_value);
    /* Closing the last connection checkpoints the WAL into the database file, so that cost belongs
       in the time. It needs the statements finalized first, or it returns busy. */
    if (sqlite3_close(to) != SQLITE_OK)
        die(to, "close");
    clock_gettime(CLOCK_MONOTONIC, &t1);
    sqlite3_close(from);
    /* The nanosecond difference may be negative: from 5.9 s to 6.7 s gives 1000 - 200 = 800 ms. */
    printf("%.3f\n", (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6);
    return 0;
}
