#!/usr/bin/env python3
"""javac compiling 236 sources of java.util (the first 236 .java files of
java/util and its subpackages in the JDK's lib/src.zip, by path, without
package-info.java), patched into java.base: a real program that throws and
catches exceptions by the hundred thousand. Compared: no agent, the agent
with default options (exception telemetry on, so the VM's Exception and
ExceptionCatch events are on), with "disableexceptiontelemetry" (both
events off, their capability held), with "disableall" and with
"sampling,disableall" (no capability), and the JDK's Flight Recorder
(default settings). HotSpot sends every throw of compiled code back to the
interpreter while either event is on, and every compiled frame an
exception unwinds while the capability is held. Rounds run every form once, in an
order that rotates; prints the median wall and CPU seconds of each form and
its ratios to no agent (goal for disableexceptiontelemetry: within 1.3x; on
a shared machine the CPU ratio is the steadier).

Usage: exception_events.py LIBCVPAGENT [--jdk JAVA_HOME] [--rounds N] [--sources N] [--forms LIST]
(--forms: comma-separated numbers of the forms above, from 1, to run only those; no agent always runs)
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import zipfile

# The same timed run as the start-up benchmark beside it.
from startup_modes import run


def extract_sources(jdk, count, work):
    """The sources, copied under work/patch; returns their paths."""
    src_zip = os.path.join(jdk, "lib", "src.zip")
    prefix = "java.base/java/util/"
    with zipfile.ZipFile(src_zip) as archive:
        names = sorted(n for n in archive.namelist()
                       if n.startswith(prefix) and n.endswith(".java") and not n.endswith("package-info.java"))
        names = names[:count]
        paths = []
        for name in names:
            path = os.path.join(work, "patch", name[len("java.base/"):])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with archive.open(name) as source, open(path, "wb") as out:
                shutil.copyfileobj(source, out)
            paths.append(path)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("library")
    ap.add_argument("--jdk", default="/usr/lib/jvm/temurin-25-jdk-amd64")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sources", type=int, default=236)
    ap.add_argument("--forms", default="")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="cvp-exception-events-")
    try:
        sources = extract_sources(args.jdk, args.sources, work)
        out = os.path.join(work, "out")
        argfile = os.path.join(work, "sources.txt")
        with open(argfile, "w") as f:
            f.write("\n".join(sources) + "\n")
        javac = [os.path.join(args.jdk, "bin", "javac")]
        program = ["--patch-module", "java.base=" + os.path.join(work, "patch"), "-d", out, "@" + argfile]
        agent = "-J-agentpath:%s=tmpdir=%s,dir=%s" % (args.library, work, work)
        forms = [("no agent", []),
                 ("agent, default options", [agent]),
                 ("disableexceptiontelemetry", [agent + ",disableexceptiontelemetry"]),
                 ("disableall", [agent + ",disableall"]),
                 ("sampling,disableall", [agent + ",sampling,disableall"]),
                 ("Flight Recorder", ["-J-XX:StartFlightRecording:filename=" + os.path.join(work, "r.jfr")])]
        if args.forms:
            chosen = {1} | {int(n) for n in args.forms.split(",")}
            forms = [f for k, f in enumerate(forms, 1) if k in chosen]
        times = {f: [] for f, _ in forms}
        for r in range(args.rounds):
            for k in range(len(forms)):
                label, opts = forms[(k + r) % len(forms)]
                shutil.rmtree(out, ignore_errors=True)
                times[label].append(run(javac + opts + program))
        base_wall = statistics.median(t[0] for t in times["no agent"])
        base_cpu = statistics.median(t[1] for t in times["no agent"])
        print("javac, %d sources of java.util, %s (%d rounds, medians):" % (len(sources), args.jdk, args.rounds))
        for label, _ in forms:
            wall = statistics.median(t[0] for t in times[label])
            cpu = statistics.median(t[1] for t in times[label])
            print("  %-28s wall %6.2f s  cpu %6.2f s  wall ratio %5.2f  cpu ratio %5.2f"
                  % (label, wall, cpu, wall / base_wall, cpu / base_cpu))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
