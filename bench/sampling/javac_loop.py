#!/usr/bin/env python3
"""Steady-state cost on a long-running, exception-heavy program: javac
(JavacLoop, through javax.tools in one JVM) compiling the first SOURCES .java
files of java/util and its subpackages in the JDK's lib/src.zip (by path,
without package-info.java; patched into java.base) ROUNDS times. The steady
state is the median of the rounds after the first two (the JIT has settled).

Forms: no agent; the agent with its default options (exception telemetry
on); `sampling`; `sampling,disableexceptiontelemetry`;
`disableexceptiontelemetry`; `disableall`; `sampling,disableall` (the
exception events' capability not taken); the Flight Recorder (its default
settings). Each repetition runs every form once, in an order that rotates;
printed: each form's median steady-state round, wall and CPU, and their
ratios to no agent.

--top N: also the N methods with the most self time under `sampling` (its
exit snapshot, all repetitions pooled), with the share of the agent's own
frame for its event handlers ("<Profiler agent: JVMTI event handlers>")
shown apart, beside the N methods on top of the most of the Flight
Recorder's execution samples (with --top the Flight Recorder runs with its
"profile" settings, 10 ms samples).

Usage: javac_loop.py LIBCVPAGENT [--jdk JAVA_HOME] [--runs N] [--rounds N] [--sources N] [--top N]
                     [--forms LIST]
(--forms: names of the forms above to run, separated by "/", no agent always runs)
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "snapshot_reader"))
import cvpsnapshot  # noqa: E402
import cvpviews  # noqa: E402

AGENT_FRAME = cvpviews.AGENT_EVENT_WORK_FRAME


def extract_sources(jdk, count, work):
    src_zip = os.path.join(jdk, "lib", "src.zip")
    prefix = "java.base/java/util/"
    with zipfile.ZipFile(src_zip) as archive:
        names = sorted(n for n in archive.namelist()
                       if n.startswith(prefix) and n.endswith(".java") and not n.endswith("package-info.java"))
        paths = []
        for name in names[:count]:
            path = os.path.join(work, "patch", name[len("java.base/"):])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with archive.open(name) as source, open(path, "wb") as out:
                shutil.copyfileobj(source, out)
            paths.append(path)
    return paths


def run_form(args, work, options, argfile):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    java = os.path.join(args.jdk, "bin", "java")
    cmd = [java, "-Xms1g", "-Xmx1g"] + options + ["-cp", work, "JavacLoop", str(args.rounds), out,
                                                  "--patch-module", "java.base=" + os.path.join(work, "patch"),
                                                  "@" + argfile]
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=3600)
    text = result.stdout.decode("utf-8", "replace")
    rounds = [dict(kv.split("=") for kv in line.split()) for line in text.splitlines() if line.startswith("round=")]
    if result.returncode != 0 or len(rounds) != args.rounds or any(r["status"] != "0" for r in rounds):
        sys.exit("a run failed: %s\n%s" % (" ".join(cmd), text[-3000:]))
    steady = rounds[2:] if len(rounds) > 2 else rounds
    return (statistics.median(int(r["wallMs"]) for r in steady), statistics.median(int(r["cpuMs"]) for r in steady))


def agent_self_times(path, own):
    snap = cvpsnapshot.read_snapshot(path)
    times = snap.frame_times()
    frames = snap.tables.get(8, {})
    kids = snap.children()
    for fid, (time, _) in times.items():
        if fid == 0 or fid not in frames:
            continue
        name = snap.method_name(frames[fid]["method"]).split("(")[0]
        own[name] = own.get(name, 0) + time - sum(times.get(k, (0, 0))[0] for k in kids.get(fid, []))


def recorder_tops(jdk, jfr, tops):
    printed = subprocess.run([os.path.join(jdk, "bin", "jfr"), "print", "--json", "--events", "jdk.ExecutionSample",
                              jfr], stdout=subprocess.PIPE, check=True).stdout
    for event in json.loads(printed)["recording"]["events"]:
        frames = event["values"]["stackTrace"]["frames"]
        if frames:
            top = frames[0]["method"]
            name = top["type"]["name"].replace("/", ".") + "." + top["name"]
            tops[name] = tops.get(name, 0) + 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("library")
    ap.add_argument("--jdk", default="/usr/lib/jvm/temurin-25-jdk-amd64")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--sources", type=int, default=345)
    ap.add_argument("--top", type=int, default=0)
    ap.add_argument("--forms", default="")
    args = ap.parse_args()
    library = os.path.abspath(args.library)
    work = tempfile.mkdtemp(prefix="cvp-javac-loop-")
    try:
        sources = extract_sources(args.jdk, args.sources, work)
        argfile = os.path.join(work, "sources.txt")
        with open(argfile, "w") as f:
            f.write("\n".join(sources) + "\n")
        subprocess.run([os.path.join(args.jdk, "bin", "javac"), "-d", work, os.path.join(HERE, "JavacLoop.java")],
                       check=True)
        snapshots = os.path.join(work, "snapshots")
        jfr = os.path.join(work, "r.jfr")
        agent = "-agentpath:%s=quiet,tmpdir=%s" % (library, work)
        recorder = "-XX:StartFlightRecording=filename=%s%s" % (jfr, ",settings=profile" if args.top else "")
        forms = [("no agent", []),
                 ("default options", [agent]),
                 ("sampling", [agent + ",sampling" + (",onexit=snapshot,dir=" + snapshots if args.top else "")]),
                 ("sampling,disableexceptiontelemetry", [agent + ",sampling,disableexceptiontelemetry"]),
                 ("disableexceptiontelemetry", [agent + ",disableexceptiontelemetry"]),
                 ("disableall", [agent + ",disableall"]),
                 ("sampling,disableall", [agent + ",sampling,disableall"]),
                 ("Flight Recorder", [recorder])]
        if args.forms:
            chosen = {"no agent"} | set(args.forms.split("/"))
            forms = [f for f in forms if f[0] in chosen]
        print("javac, %d sources of java.util, %d rounds in one JVM, %s; steady state: median of rounds 3-%d; "
              "%d runs; load %s" % (len(sources), args.rounds, args.jdk, args.rounds, args.runs,
                                   " ".join("%.1f" % x for x in os.getloadavg())))
        times = {name: [] for name, _ in forms}
        own, tops = {}, {}
        for r in range(args.runs):
            for k in range(len(forms)):
                name, options = forms[(k + r) % len(forms)]
                times[name].append(run_form(args, work, options, argfile))
                if args.top and name == "sampling":
                    for f in os.listdir(snapshots):
                        agent_self_times(os.path.join(snapshots, f), own)
                    shutil.rmtree(snapshots)
                if args.top and name == "Flight Recorder":
                    recorder_tops(args.jdk, jfr, tops)
                    os.remove(jfr)
            print("run %d: %s" % (r + 1, "; ".join("%s %d/%d ms" % (n, t[-1][0], t[-1][1]) for n, t in times.items())))
        base = (statistics.median(t[0] for t in times["no agent"]), statistics.median(t[1] for t in times["no agent"]))
        for name, _ in forms:
            wall = statistics.median(t[0] for t in times[name])
            cpu = statistics.median(t[1] for t in times[name])
            print("  %-36s round wall %6.0f ms  cpu %6.0f ms  wall %5.2fx  cpu %5.2fx"
                  % (name, wall, cpu, wall / base[0], cpu / base[1]))
        if args.top:
            total = sum(v for v in own.values() if v > 0)
            print("sampling, self time (all threads, exit snapshots pooled): the agent's event frame %.1f %%"
                  % (100.0 * own.get(AGENT_FRAME, 0) / max(total, 1)))
            ranked = sorted(((v, n) for n, v in own.items() if n != AGENT_FRAME), reverse=True)[:args.top]
            samples = sum(tops.values())
            ranked_jfr = sorted(((v, n) for n, v in tops.items()), reverse=True)[:args.top]
            for i in range(args.top):
                left = "%5.1f %% %s" % (100.0 * ranked[i][0] / max(total, 1), ranked[i][1]) if i < len(ranked) else ""
                right = ("%5.1f %% %s" % (100.0 * ranked_jfr[i][0] / max(samples, 1), ranked_jfr[i][1])
                         if i < len(ranked_jfr) else "")
                print("  %-70s | %s" % (left, right))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
