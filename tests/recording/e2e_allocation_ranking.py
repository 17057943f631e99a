#!/usr/bin/env python3
"""End-to-end test: "which code allocates most" answered right with the
cheap setting. AllocationRankingApp makes about 203 MB of byte[1000] in one
method, 80 MB of 40-byte objects in another and 21 MB of 1 MB arrays in a
third, under the agent (-Xcheck:jni, verification on) with alloceach=1 (every
object: the truth) and with alloceach=1000,allocsizelimit=65536 (the large
arrays each one, the rest one in 1,000). The snapshot reader, run as a user
runs it, must rank the methods alike under both; under the cheap setting it
must count the large arrays exactly, mark the others as estimates and come
within the sampling's bound of the truth.

The bound: were each object taken with probability 1/1000 on its own, the
count recorded of a method that makes M objects would be binomial, with
M/1000 expected and a standard deviation of about sqrt(M/1000): 2,000 +- 45
for the small objects, 200 +- 14 for the medium arrays. The agent takes each
1000th count of a counter its threads draw in blocks, which leaves less
spread than that on a program that allocates on one thread; five standard
deviations of the independent draw (11 % and 35 %) are allowed, which also
keeps the true ranking (the medium arrays' lowest estimate, 132 MB, above
the small objects' highest, 89 MB).

Two more runs start recording again halfway with "each 100th": with the rows
kept the snapshot says the settings changed and the reader does not scale;
with the rows cleared between, it scales the rest by 100.

Usage: e2e_allocation_ranking.py JAVA LIBRARY CLASSES READER WORK_DIR
"""

import math
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402
from checks import expect, failures, finish  # noqa: E402

APP = "AllocationRankingApp"
SMALL, MEDIUM, LARGE = APP + ".smallObjects()V", APP + ".mediumArrays()V", APP + ".largeArrays()V"
MADE = {SMALL: 2000000, MEDIUM: 200000, LARGE: 20}
EACH = 1000
SAMPLED = "alloceach=%d,allocsizelimit=65536" % EACH


def number(text):
    return int(text.replace(",", "").lstrip("~"))


def run(java, library, classes, reader, work, name, options, args=()):
    """The reader's output for a run of the app, or None."""
    directory = os.path.join(work, name)
    cmd = [java, "-Xcheck:jni", "-agentpath:%s=%s,dir=%s" % (library, options, directory), "-cp", classes, APP]
    proc = javarun.run(cmd + list(args), timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "allocated:" in out, "%s: the program ends normally (%s)" % (name, out[-1500:]))
    expect("WARNING" not in out and "FATAL" not in out, "%s: the JNI checker printed no warning" % name)
    if proc.returncode != 0:
        return None
    read = subprocess.run([sys.executable, reader, "--filter", APP, "--top", "5", directory],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = read.stdout.decode("utf-8", "replace")
    expect(read.returncode == 0, "%s: the reader reads the snapshot (%s)" % (name, text[-1500:]))
    return text


def by_method(text):
    """{method: (objects, bytes, estimated)} of the "Allocations by method"
    view."""
    view = text.split("Allocations by method", 1)[-1].split("\n\n", 1)[0]
    rows = re.findall(r"^\s+(~?[\d,]+)\s+(~?[\d,]+)\s+[\d.]+%\s+(\S+)$", view, re.M)
    return {m: (number(c), number(b), c.startswith("~") or b.startswith("~")) for c, b, m in rows}


def bound(made, each):
    """The share by which an estimate may miss: five standard deviations of
    an independent draw of one in each."""
    expected = made / each
    return 5 * math.sqrt(expected) / expected


def said(text, words):
    """Whether the reader's text holds the words, however its lines broke."""
    return " ".join(words.split()) in " ".join(text.split())


def ranking(rows):
    return [m for m in sorted(rows, key=lambda m: -rows[m][1]) if m in MADE]


def main():
    java, library, classes, reader, work = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    exact_text = run(java, library, classes, reader, work, "exact", "alloceach=1")
    sampled_text = run(java, library, classes, reader, work, "sampled", SAMPLED)
    if exact_text is None or sampled_text is None:
        finish()
    print(sampled_text.split("Allocations by frame")[0].split("\n\n", 1)[-1])
    truth, sampled = by_method(exact_text), by_method(sampled_text)

    expect(said(exact_text, "every object (alloceach=1); the figures are exact.") and "~" not in exact_text,
           "alloceach=1: the figures said to be exact, none marked as an estimate")
    for method, made in MADE.items():
        expect(truth.get(method, (0,))[0] >= made, "alloceach=1: %s, its %s objects recorded (%s)"
               % (method, format(made, ","), truth.get(method)))
    expect(ranking(truth) == [MEDIUM, SMALL, LARGE], "alloceach=1: the true ranking (%s)" % ranking(truth))
    if failures:
        finish()

    expect(said(sampled_text, "objects below 65,536 bytes one in 1,000, larger ones each one (%s). ~ marks estimates"
                % SAMPLED), "%s: the settings and how the estimates were made are said" % SAMPLED)
    expect(ranking(sampled) == ranking(truth), "%s: the ranking of alloceach=1 (%s)" % (SAMPLED, ranking(sampled)))
    large = sampled.get(LARGE)
    expect(large is not None and not large[2] and large[:2] == truth[LARGE][:2],
           "%s: the large arrays counted exactly, not marked (%s; alloceach=1: %s)" % (SAMPLED, large, truth[LARGE]))
    for method in (SMALL, MEDIUM):
        row, true = sampled.get(method), truth[method]
        share = bound(MADE[method], EACH)
        if row is None:
            expect(False, "%s: %s listed" % (SAMPLED, method))
            continue
        expect(row[2], "%s: %s marked as an estimate (%s)" % (SAMPLED, method, row))
        for what, estimate, real in (("objects", row[0], true[0]), ("bytes", row[1], true[1])):
            expect(abs(estimate - real) <= share * real, "%s: %s's %s estimated at %s, within %.0f %% of %s"
                   % (SAMPLED, method, what, format(estimate, ","), 100 * share, format(real, ",")))

    # Recording started again halfway with other settings.
    mixed = run(java, library, classes, reader, work, "restart", SAMPLED, ["restart"])
    if mixed is not None:
        rows = by_method(mixed)
        small = rows.get(SMALL, (0,))[0]
        expect(said(mixed, "the settings changed during the run (the last: alloceach=100,allocsizelimit=65536)"),
               "restart: the reader says the settings changed, and the last ones")
        expect(abs(small - MADE[SMALL] / EACH) <= bound(MADE[SMALL], EACH) * MADE[SMALL] / EACH and
               not any(r[2] for r in rows.values()), "restart: the figures are the objects recorded, none scaled (%s)"
               % rows)
    cleared = run(java, library, classes, reader, work, "clear", SAMPLED, ["clear"])
    if cleared is not None:
        rows = by_method(cleared)
        medium = rows.get(MEDIUM, (0, 0, False))
        expect(said(cleared, "one in 100, larger ones each one (alloceach=100,allocsizelimit=65536)."),
               "clear: the reader names the settings of the rows left")
        within = abs(medium[0] - MADE[MEDIUM]) <= bound(MADE[MEDIUM], 100) * MADE[MEDIUM]
        expect(SMALL not in rows and medium[2] and within,
               "clear: the small objects' rows gone, the medium arrays scaled by 100 (%s)" % rows)
    finish()


if __name__ == "__main__":
    main()
