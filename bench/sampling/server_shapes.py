#!/usr/bin/env python3
"""Work done in short bursts under sampling, against the threads' own clocks
and the Flight Recorder (settings=profile), in the same minutes.

ServerShapes runs, per shape:
  echo         a thread-per-connection echo server: CONNECTIONS connections
               of 100 requests from clients in another JVM (8 at a time,
               5 ms apart); each request hashed in checksum for about 1 ms,
               the thread blocked in its socket read between requests;
  jobs         a job runner: 3,000 jobs, a new platform thread each, 4 at a
               time, 6 ms of CPU in parse, then 2 ms in render;
  jobs-swapped the same, render first;
  http         a com.sun.net.httpserver server on a virtual thread per
               exchange (JDK 21 on), handlers /alpha (3 units) and /beta
               (1 unit), requests alternating from 16 client threads in
               another JVM.
Every library given (the agent under "sampling" at the default period, a
snapshot at exit) and the Flight Recorder run every shape once per round,
in an order rotated from round to round. The programs run on --cpus, the
clients on --client-cpus (the job runner, which has none, on both); --loops starts that many busy loops on the
programs' CPUs for each run. Printed per run and as medians of the rounds:
- echo: checksum's share of the call tree (the Flight Recorder: of the
  connection threads' samples) against its share of the threads' CPU by
  their own clocks ("x own"), and the tree's share under "<CPU of threads
  ended between samples>";
- jobs: parse:render in the tree (the Flight Recorder: samples) against
  the threads' own split;
- http: alpha:beta against the split a platform thread measures of them,
  and the JDK methods with the most self time (the Flight Recorder: top
  frames), in percent of the tree (of the samples).

Usage: server_shapes.py LIBCVPAGENT [LIBCVPAGENT...] [--java JAVA] [--rounds N] [--only SHAPE,...]
                        [--cpus LIST] [--client-cpus LIST] [--loops N] [--no-jfr] [--options TEXT]
"""

import argparse
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e_support"))
sys.path.insert(0, os.path.join(ROOT, "tools", "snapshot_reader"))
import cpus  # noqa: E402
import cvpsnapshot  # noqa: E402
import cvpviews  # noqa: E402
import javarun  # noqa: E402

RECORDER = "Flight Recorder"
CLASS = "ServerShapes"
ENDED_FRAME = cvpviews.ENDED_BETWEEN_SAMPLES_FRAME
SHAPES = ("echo", "jobs", "jobs-swapped", "http")


def values(text):
    return {k: int(v) for k, v in (line.split("=", 1) for line in text.splitlines() if "=" in line and
                                   line.split("=", 1)[1].strip().isdigit())}


def program(args, shape, port_file):
    """(server command, client command or None, wait for the port)"""
    if shape == "echo":
        return (["echo", port_file, str(args.connections), str(args.echo_unit)],
                ["echoload", "PORT", str(args.connections), "100", "8", "5"])
    if shape.startswith("jobs"):
        return ["jobs", str(args.jobs), "4", "6", "2", "render-first" if shape == "jobs-swapped" else "parse-first"], None
    return ["http", port_file, str(args.http_unit)], ["httpload", "PORT", "16", str(args.requests)]


def run_program(args, work, shape, jvm_options, placement):
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    server_args, client_args = program(args, shape, port_file)
    cmd = placement([args.java] + jvm_options + ["-cp", work, CLASS] + server_args)
    if client_args is None:
        proc = javarun.run(cmd, timeout=900)
        out = proc.stdout.decode("utf-8", "replace")
        if proc.returncode != 0:
            sys.exit("the run failed:\n%s" % out[-3000:])
        return values(out)
    server = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 60
    while not os.path.exists(port_file):
        if time.time() > deadline or server.poll() is not None:
            server.kill()
            sys.exit("the server did not start: %s" % server.communicate()[0].decode("utf-8", "replace")[-2000:])
        time.sleep(0.05)
    with open(port_file) as f:
        port = f.read().strip()
    client = subprocess.run(["taskset", "-c", args.client_cpus, args.java, "-cp", work, CLASS] +
                            [port if a == "PORT" else a for a in client_args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    out = server.communicate(timeout=300)[0].decode("utf-8", "replace")
    if client.returncode != 0 or server.returncode != 0:
        sys.exit("a run failed:\n%s\n%s" % (client.stdout.decode("utf-8", "replace")[-2000:], out[-2000:]))
    return values(out)


def self_times(snap):
    """({method: self ns}, {method: total ns, callees included, counted once per path}, tree total)"""
    times = snap.frame_times()
    frames = snap.tables.get(8, {})
    kids = snap.children()
    own, whole, total = {}, {}, 0
    for fid, (time_ns, _) in times.items():
        if fid == 0 or fid not in frames:
            continue
        name = snap.method_name(frames[fid]["method"]).split("(")[0]
        if frames[fid]["parent"] == 0:
            total += time_ns
        parent = frames[fid]["parent"]
        outer = parent and snap.method_name(frames[parent]["method"]).split("(")[0] == name
        if not outer:
            whole[name] = whole.get(name, 0) + time_ns
        own[name] = own.get(name, 0) + time_ns - sum(times.get(k, (0, 0))[0] for k in kids.get(fid, []))
    return own, whole, total


def top_jdk(own, total, count=3):
    return [(name, ns / max(total, 1)) for ns, name in
            sorted(((ns, n) for n, ns in own.items() if not n.startswith(CLASS) and not n.startswith("<")),
                   reverse=True)[:count]]


def agent_figures(shape, truth, snap):
    own, whole, total = self_times(snap)
    if shape == "echo":
        share = whole.get(CLASS + ".checksum", 0) / max(total, 1)
        own_share = truth["checksumCpuNs"] / truth["threadCpuNs"]
        return {"checksum": share, "x own": share / own_share, "unplaced": whole.get(ENDED_FRAME, 0) / max(total, 1)}
    if shape.startswith("jobs"):
        split = whole.get(CLASS + ".parse", 0) / max(whole.get(CLASS + ".render", 0), 1)
        own_split = truth["parseCpuNs"] / truth["renderCpuNs"]
        return {"split": split, "x own": split / own_split, "unplaced": whole.get(ENDED_FRAME, 0) / max(total, 1)}
    split = whole.get(CLASS + ".alpha", 0) / max(whole.get(CLASS + ".beta", 0), 1)
    own_split = truth["alphaCpuNs"] / truth["betaCpuNs"]
    return {"split": split, "x own": split / own_split, "top": top_jdk(own, total)}


def recorder_figures(args, shape, truth, jfr):
    tool = os.path.join(os.path.dirname(args.java), "jfr")
    printed = subprocess.run([tool, "print", "--json", "--events", "jdk.ExecutionSample", jfr],
                             stdout=subprocess.PIPE, check=True).stdout
    on_stack, top, total = {}, {}, 0
    for event in json.loads(printed)["recording"]["events"]:
        frames = event["values"]["stackTrace"]["frames"]
        names = ["%s.%s" % (f["method"]["type"]["name"], f["method"]["name"]) for f in frames]
        if shape == "echo" and CLASS + ".serveConnection" not in names:
            continue
        total += 1
        if names:
            top[names[0]] = top.get(names[0], 0) + 1
        for name in set(names):
            on_stack[name] = on_stack.get(name, 0) + 1
    if shape == "echo":
        share = on_stack.get(CLASS + ".checksum", 0) / max(total, 1)
        return {"checksum": share, "x own": share / (truth["checksumCpuNs"] / truth["threadCpuNs"]),
                "samples": total}
    if shape.startswith("jobs"):
        split = on_stack.get(CLASS + ".parse", 0) / max(on_stack.get(CLASS + ".render", 0), 1)
        return {"split": split, "x own": split / (truth["parseCpuNs"] / truth["renderCpuNs"]), "samples": total}
    split = on_stack.get(CLASS + ".alpha", 0) / max(on_stack.get(CLASS + ".beta", 0), 1)
    return {"split": split, "x own": split / (truth["alphaCpuNs"] / truth["betaCpuNs"]), "samples": total,
            "top": top_jdk(top, total)}


def run(args, work, form, shape, placement):
    if form == RECORDER:
        jfr = os.path.join(work, "shape.jfr")
        truth = run_program(args, work, shape, ["-XX:StartFlightRecording=filename=%s,settings=profile" % jfr,
                                                "-Xlog:jfr+startup=warning"], placement)
        found = recorder_figures(args, shape, truth, jfr)
        os.remove(jfr)
        return found
    snapshots = os.path.join(work, "snapshots")
    options = "sampling,quiet,onexit=snapshot,dir=%s,tmpdir=%s%s" % (snapshots, work,
                                                                    "," + args.options if args.options else "")
    truth = run_program(args, work, shape, ["-agentpath:%s=%s" % (form, options)], placement)
    files = [f for f in os.listdir(snapshots) if f.endswith(".snapshot")]
    if len(files) != 1:
        sys.exit("no snapshot at exit under %s" % form)
    found = agent_figures(shape, truth, cvpsnapshot.read_snapshot(os.path.join(snapshots, files[0])))
    shutil.rmtree(snapshots)
    return found


def shown(figures):
    out = []
    for k, v in figures.items():
        if k == "top":
            out.append("top " + ", ".join("%s %.1f%%" % (n.split(".")[-2] + "." + n.split(".")[-1], 100 * s)
                                          for n, s in v))
        elif k in ("split", "x own"):
            out.append("%s %.2f" % (k, v))
        elif k == "samples":
            out.append("%d samples" % v)
        else:
            out.append("%s %.1f%%" % (k, 100 * v))
    return ", ".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("libraries", nargs="+")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default=",".join(SHAPES))
    parser.add_argument("--cpus", default="4,5", help="taskset CPU list of the programs (and the busy loops)")
    parser.add_argument("--client-cpus", default="6,7", help="taskset CPU list of the clients")
    parser.add_argument("--loops", type=int, default=0, help="busy loops on the programs' CPUs during each run")
    parser.add_argument("--no-jfr", action="store_true")
    parser.add_argument("--options", default="", help="more agent options")
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--echo-unit", type=int, default=80, help="checksum's passes over a 4 KB payload")
    parser.add_argument("--jobs", type=int, default=3000)
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--http-unit", type=int, default=300000)
    args = parser.parse_args()
    forms = [os.path.abspath(lib) for lib in args.libraries] + ([] if args.no_jfr else [RECORDER])
    shapes = args.only.split(",")
    work = tempfile.mkdtemp(prefix="cvp-server-shapes-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "ServerShapes.java")], check=True)
        print("%s; programs on CPUs %s, clients on %s, %d busy loops; load %s"
              % (args.java, args.cpus, args.client_cpus, args.loops, " ".join("%.1f" % x for x in os.getloadavg())))
        figures = {(form, s): [] for form in forms for s in shapes}
        for r in range(args.rounds):
            for shape in shapes:
                for form in forms[r % len(forms):] + forms[:r % len(forms)]:
                    # The job runner, without clients, has their CPUs as well.
                    program_cpus = args.cpus + "," + args.client_cpus if shape.startswith("jobs") else args.cpus
                    placed = cpus.pinned_beside_busy_loops(program_cpus, args.loops)
                    with placed if args.loops else contextlib.nullcontext():
                        found = run(args, work, form, shape, placed.command)
                    figures[(form, shape)].append(found)
                    print("round %d %s %s: %s (load %.1f)" % (r + 1, shape, form, shown(found), os.getloadavg()[0]),
                          flush=True)
        for shape in shapes:
            for form in forms:
                runs = figures[(form, shape)]
                median = {k: statistics.median(f[k] for f in runs) for k in runs[0] if k != "top"}
                ranges = ", ".join("%s %s" % (k, "-".join(("%.2f" if k in ("split", "x own") else "%.3f")
                                                           % x for x in (min(f[k] for f in runs),
                                                                         max(f[k] for f in runs))))
                                   for k in runs[0] if k not in ("top", "samples"))
                print("%s %s: median of %d: %s (ranges %s)%s" % (
                    shape, form, len(runs), shown(median), ranges,
                    "; tops: " + " | ".join(shown({"top": f["top"]}) for f in runs) if "top" in runs[0] else ""))
        print("load at the end: %s" % " ".join("%.1f" % x for x in os.getloadavg()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
