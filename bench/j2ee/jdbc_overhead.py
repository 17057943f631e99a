#!/usr/bin/env python3
"""What J2EE recording costs a JDBC program, and what its call tree shows.

JdbcBench (point lookups, inserts and a join on in-memory H2, each through
the program's own methods) runs in fresh JVMs, one form after the other in
rotated order per round, so that the drifts of a shared machine hit all
forms alike:
  none                  no agent
  idle                  the agent with no mode: J2EE methods instrumented,
                        nothing recording
  disablej2ee           the agent with no mode, J2EE methods not instrumented
  sampling              CPU sampling with J2EE recording (the default)
  sampling,noj2ee       CPU sampling, J2EE methods instrumented, not recording
  sampling,disablej2ee  CPU sampling, J2EE methods not instrumented
  sampling,debug=jvmtistacks
                        sampling with J2EE recording, every stack read
                        through JVMTI instead of the VM's in-place reader
  jfr                   the Flight Recorder sampling Java methods every 20 ms

Printed per phase: the median of the program's own timings (wall time and
the main thread's CPU time) per form, and ratios of medians. The ratios that
matter: idle / disablej2ee (what instrumented JDBC costs while nothing
records), sampling / sampling,disablej2ee (what J2EE recording costs) and
sampling,debug=jvmtistacks / sampling (what the in-place stack reader saves).

After the rounds, one longer run each (--profile-lookups) of sampling,
sampling,noj2ee and jfr is read back: the main thread's self time per method in the agent's call tree (a
snapshot the program captures at its end) and in the Flight Recorder's
execution samples (the top frame of each), the self shares of the JDBC
methods, the top methods side by side, and the "j2ee" table's counts of
the program's statements against the counts the program printed.

Usage: jdbc_overhead.py LIBCVPAGENT CLASSPATH [--java JAVA] [--rounds N] [--lookups N] [--forms FORM...]
"""

import argparse
import collections
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402

PHASES = ["lookups", "inserts", "join"]
FORMS = ["none", "idle", "disablej2ee", "sampling", "sampling,noj2ee", "sampling,disablej2ee",
         "sampling,debug=jvmtistacks", "jfr"]
JDBC = ["executeQuery", "executeUpdate", "prepareStatement", "close"]
# Which statement each application method executes, and the J2EE method
# that executes it.
STATEMENTS = {
    "findName": ("SELECT NAME FROM ITEMS WHERE ID = ?", "executeQuery"),
    "addItem": ("INSERT INTO ITEMS VALUES (?, ?, ?)", "executeUpdate"),
    "labelLengths": ("SELECT I.NAME, C.LABEL FROM ITEMS I JOIN CATEGORIES C ON I.CAT = C.ID WHERE I.ID BETWEEN ? "
                     "AND ?", "executeQuery"),
}


def command(args, form, work, snapshot=None, jfr_file=None, lookups=None):
    cmd = [args.java]
    if form == "jfr":
        jfc = os.path.join(ROOT, "bench", "sampling", "method-sampling-20ms.jfc")
        cmd.append("-XX:StartFlightRecording=settings=%s,filename=%s" % (jfc, jfr_file or os.path.join(work, "x.jfr")))
    elif form == "idle":
        cmd.append("-agentpath:%s=quiet,tmpdir=%s" % (args.library, work))
    elif form != "none":
        cmd.append("-agentpath:%s=%s,quiet,tmpdir=%s" % (args.library, form, work))
    cmd += ["-cp", args.classpath, "JdbcBench", ",".join(PHASES), str(lookups or args.lookups)]
    if snapshot:
        cmd.append(snapshot)
    return cmd


def run(cmd):
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
    out = proc.stdout.decode("utf-8", "replace")
    values = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].endswith("-ns"):
            values[parts[0]] = int(parts[1])
        elif len(parts) == 3 and parts[0] == "executed":
            values["executed " + parts[1]] = int(parts[2])
        elif parts[:1] == ["capture"]:
            values["capture"] = line
    if proc.returncode != 0 or "lookups-ns" not in values:
        sys.exit("JdbcBench failed: %s\n%s" % (" ".join(cmd), out[-3000:]))
    return values


def method_key(text):
    """class.method without the descriptor, dotted."""
    return text.split("(")[0].replace("/", ".")


def agent_self_times(path):
    snap = cvpsnapshot.read_snapshot(path)
    main = [t for t in snap.threads() if t["name"] == "main"]
    times = snap.frame_times(main[0]["indexForTFI"]) if main else {}
    frames = snap.tables.get(8, {})
    kids = snap.children()
    selfs = collections.Counter()
    for frame, (total, _) in times.items():
        if frame == 0 or frame not in frames:
            continue
        below = sum(times.get(k, (0, 0))[0] for k in kids.get(frame, []))
        selfs[method_key(snap.method_name(frames[frame]["method"]))] += max(0, total - below)
    return selfs, snap


def jfr_self_times(java, path):
    jfr = os.path.join(os.path.dirname(java), "jfr")
    out = subprocess.run([jfr, "print", "--json", "--stack-depth", "1", "--events", "jdk.ExecutionSample", path],
                         stdout=subprocess.PIPE, check=True).stdout
    selfs = collections.Counter()
    for event in json.loads(out)["recording"]["events"]:
        values = event["values"]
        thread = values.get("sampledThread") or {}
        if thread.get("javaName") != "main":
            continue
        frames = (values.get("stackTrace") or {}).get("frames") or []
        if frames:
            method = frames[0]["method"]
            selfs[method_key(method["type"]["name"] + "." + method["name"])] += 1
    return selfs


def shares(selfs):
    total = sum(selfs.values()) or 1
    return {m: v / total for m, v in selfs.items()}


def jdbc_share(share, name):
    return sum(v for m, v in share.items() if m.startswith("org.h2.jdbc.") and m.endswith("." + name))


def j2ee_counts(snap):
    """(text, J2EE method name) -> count over the rows of the main thread."""
    trn = {t["trn"]: t["name"] for t in snap.threads()}
    frames = snap.tables.get(8, {})
    counts = collections.Counter()
    for _, row in snap.table("j2ee").items():
        if row["stamp"] <= 0 or trn.get(row["trn"]) != "main":
            continue
        frame = frames.get(row["frame"])
        method = method_key(snap.method_name(frame["method"])).rsplit(".", 1)[-1] if frame else "?"
        counts[(snap.string(row["textSid"]) or "", method)] += row["count"]
    return counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("library")
    ap.add_argument("classpath")
    ap.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--lookups", type=int, default=100000, help="timed point lookups (inserts and joins: a quarter)")
    ap.add_argument("--profile-lookups", type=int, default=400000,
                    help="lookups of the runs read back for the profiles (more samples than a timed run)")
    ap.add_argument("--forms", nargs="+", default=FORMS, choices=FORMS, help="a subset of the forms")
    args = ap.parse_args()
    args.library = os.path.abspath(args.library)
    forms = [f for f in FORMS if f in args.forms]
    results = {f: [] for f in forms}
    with tempfile.TemporaryDirectory() as work:
        for r in range(args.rounds):
            order = forms[r % len(forms):] + forms[:r % len(forms)]
            for form in order:
                results[form].append(run(command(args, form, work)))
            print("round %d/%d: lookups wall ms %s" % (r + 1, args.rounds, ", ".join(
                "%s %.0f" % (f, results[f][-1]["lookups-ns"] / 1e6) for f in forms)), flush=True)

        print("\nmedians of %d rounds, %s, %d lookups, %d inserts, %d joins (ms: wall / main thread CPU)"
              % (args.rounds, args.java, args.lookups, args.lookups // 4, args.lookups // 4))
        med = {f: {k: statistics.median(r[k] for r in results[f]) for k in results[f][0] if k.endswith("-ns")}
               for f in forms}
        print("%-28s" % "form" + "".join("%22s" % p for p in PHASES))
        for f in forms:
            print("%-28s" % f + "".join("%13.0f / %6.0f" % (med[f][p + "-ns"] / 1e6, med[f][p + "-cpu-ns"] / 1e6)
                                        for p in PHASES))
        pairs = [("idle", "disablej2ee"), ("idle", "none"), ("sampling", "sampling,disablej2ee"),
                 ("sampling,noj2ee", "sampling,disablej2ee"), ("sampling,debug=jvmtistacks", "sampling,disablej2ee"),
                 ("sampling,debug=jvmtistacks", "sampling"), ("sampling", "jfr"), ("sampling,disablej2ee", "jfr")]
        print("\nratios of medians (wall / CPU); per-round wall ratio range in brackets")
        for a, b in pairs:
            if a not in med or b not in med:
                continue
            cells = []
            for p in PHASES:
                k = p + "-ns"
                per_round = [x[k] / y[k] for x, y in zip(results[a], results[b])]
                cells.append("%5.2f / %5.2f [%.2f..%.2f]" % (med[a][k] / med[b][k], med[a][p + "-cpu-ns"] /
                                                             med[b][p + "-cpu-ns"], min(per_round), max(per_round)))
            print("%-50s" % ("%s / %s" % (a, b)) + "  ".join(cells))

        profiles = {}
        snap = None
        for form in ("sampling", "sampling,noj2ee"):
            if form in forms:
                path = os.path.join(work, form.replace(",", "-") + ".snapshot")
                values = run(command(args, form, work, snapshot=path, lookups=args.profile_lookups))
                profiles[form], s = agent_self_times(path)
                if form == "sampling":
                    snap, executed = s, values
        if "jfr" in forms:
            path = os.path.join(work, "profile.jfr")
            run(command(args, "jfr", work, jfr_file=path, lookups=args.profile_lookups))
            profiles["jfr"] = jfr_self_times(args.java, path)
        if not profiles:
            return
        print("\nself share of the main thread's time, JDBC methods of H2 (org.h2.jdbc.*)")
        share = {f: shares(p) for f, p in profiles.items()}
        print("%-18s" % "method" + "".join("%18s" % f for f in share))
        for name in JDBC:
            print("%-18s" % name + "".join("%17.1f%%" % (100 * jdbc_share(share[f], name)) for f in share))
        agent_share = {f: sum(v for m, v in s.items() if m.startswith("com.corvane.")) for f, s in share.items()}
        print("%-18s" % "agent's callbacks" + "".join("%17.1f%%" % (100 * agent_share[f]) for f in share))
        tops = {f: [m for m, _ in p.most_common(10)] for f, p in profiles.items()}
        print("\ntop 10 methods by self time of the main thread")
        for f in tops:
            print("  %s:" % f)
            for m in tops[f]:
                print("    %5.1f%%  %s" % (100 * share[f][m], m))
        if "jfr" in tops:
            h2 = [m for m, _ in profiles["jfr"].most_common() if m.startswith("org.h2.")][:5]
            for f in ("sampling", "sampling,noj2ee"):
                if f in tops:
                    missing = [m for m in h2 if m not in tops[f]]
                    print("H2's top 5 by the Flight Recorder in %s's top 10: %d of 5%s"
                          % (f, 5 - len(missing), (" (missing: %s)" % ", ".join(missing)) if missing else ""))
        if snap is not None:
            counts = j2ee_counts(snap)
            print("\n\"j2ee\" table of the sampling run against the statements the program executed")
            for app_method, (text, j2ee_method) in STATEMENTS.items():
                want = executed.get("executed " + app_method)
                got = counts.get((text, j2ee_method), 0)
                print("  %-13s %-14s recorded %8d, executed %8s  %s"
                      % (app_method, j2ee_method, got, want, "ok" if got == want else "MISMATCH"))


if __name__ == "__main__":
    main()
