#!/usr/bin/env python3
"""A thread-per-request HTTP server on virtual threads (HttpRequests: a
16-frame handler chain, alpha 3 units, a 1 ms sleep, beta 1 unit per
request) under load from CLIENTS client threads in another JVM, on the
loopback: without an agent, under `sampling`, and under the Flight Recorder
(execution samples at PERIOD ms), in rotated order in each run.

Printed per run and as medians: each form's throughput and server CPU per
request against the run without an agent of the same run; for `sampling` the
share of the server's call tree on alpha+beta and the own time of
java.lang.VirtualThread* frames, for the Flight Recorder the share of its
samples with alpha or beta on the stack.

--also LIB adds a run under `sampling` with another build of the agent.

Usage: http.py LIBCVPAGENT [--java JAVA] [--runs N] [--requests N] [--clients N] [--unit N] [--period MS]
               [--also LIBCVPAGENT]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import blocking  # noqa: E402

blocking.CLASS = "HttpRequests"


def serve_and_load(args, work, options):
    """(wall ms, server CPU ms, server output)"""
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    server = subprocess.Popen([args.java] + options + ["-cp", work, "HttpRequests", "serve", port_file,
                                                       str(args.unit)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 60
    while not os.path.exists(port_file):
        if time.time() > deadline or server.poll() is not None:
            server.kill()
            sys.exit("the server did not start: %s" % server.communicate()[0].decode("utf-8", "replace")[-2000:])
        time.sleep(0.05)
    with open(port_file) as f:
        port = f.read().strip()
    client = subprocess.run([args.java, "-cp", work, "HttpRequests", "load", port, str(args.clients),
                             str(args.requests)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
    out = server.communicate(timeout=300)[0].decode("utf-8", "replace")
    client_out = client.stdout.decode("utf-8", "replace")
    if client.returncode != 0 or server.returncode != 0 or "processCpuMs=" not in out:
        sys.exit("a run failed:\n%s\n%s" % (client_out[-2000:], out[-2000:]))
    wall = int([line for line in client_out.splitlines() if line.startswith("wallMs=")][0].split("=")[1])
    cpu = int([line for line in out.splitlines() if line.startswith("processCpuMs=")][0].split("=")[1])
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--java", default="/usr/lib/jvm/temurin-25-jdk-amd64/bin/java")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--requests", type=int, default=30000)
    parser.add_argument("--clients", type=int, default=48)
    parser.add_argument("--unit", type=int, default=50000)
    parser.add_argument("--period", type=int, default=20)
    parser.add_argument("--also", default="", help="another library, under sampling beside the first")
    args = parser.parse_args()
    args.library = os.path.abspath(args.library)
    work = tempfile.mkdtemp(prefix="cvp-vthread-http-")
    try:
        javac = os.path.join(os.path.dirname(args.java), "javac")
        subprocess.run([javac, "-d", work, os.path.join(HERE, "HttpRequests.java")], check=True)
        print("%s; %d requests from %d clients, unit %d, every %d ms; load %s"
              % (args.java, args.requests, args.clients, args.unit, args.period,
                 " ".join("%.1f" % x for x in os.getloadavg())))
        snapshots = os.path.join(work, "snapshots")
        shares = {"sampling": [], "Flight Recorder": []}
        jfr_options, jfr = blocking.recorder_options(args, work)
        forms = [("none", []),
                 ("sampling", ["-agentpath:%s=sampling,samplingperiod=%d,quiet,onexit=snapshot,dir=%s,tmpdir=%s"
                               % (args.library, args.period, snapshots, work)]),
                 ("Flight Recorder", jfr_options)]
        if args.also:
            forms.insert(2, ("sampling-also", ["-agentpath:%s=sampling,samplingperiod=%d,quiet,onexit=snapshot,dir=%s,"
                                               "tmpdir=%s" % (os.path.abspath(args.also), args.period, snapshots,
                                                              work)]))
            shares["sampling-also"] = []
        ratios = {name: [] for name, _ in forms}
        for run in range(args.runs):
            shift = run % len(forms)
            measured = {}
            for name, options in forms[shift:] + forms[:shift]:
                measured[name] = serve_and_load(args, work, options)
                if name.startswith("sampling"):
                    files = [f for f in os.listdir(snapshots) if f.endswith(".snapshot")]
                    tree = blocking.agent_tree(os.path.join(snapshots, files[0]))
                    shutil.rmtree(snapshots)
                    shares[name].append(((tree["alpha"] + tree["beta"]) / max(tree["total"], 1),
                                         tree["vthread_self"] / max(tree["total"], 1)))
                elif name == "Flight Recorder":
                    samples = blocking.recorder_samples(args, jfr)
                    os.remove(jfr)
                    shares[name].append(((samples["alpha"] + samples["beta"]) / max(samples["total"], 1), 0.0))
            base = measured["none"]
            for name, _ in forms:
                ratios[name].append((base[0] / measured[name][0], measured[name][1] / base[1]))
            print("run %d: %s; %s (load %.1f)"
                  % (run + 1, "; ".join("%s %d ms, CPU %d ms" % (name, measured[name][0], measured[name][1])
                                        for name, _ in forms),
                     "; ".join("%s alpha+beta %.1f%%, VirtualThread* self %.1f%%"
                               % (name, 100 * v[-1][0], 100 * v[-1][1]) for name, v in shares.items()),
                     os.getloadavg()[0]))
        print("median of %d runs, against no agent: throughput, server CPU per request" % args.runs)
        for name, _ in forms[1:]:
            print("%-16s %5.2fx  %5.2fx" % (name, statistics.median(t for t, _ in ratios[name]),
                                            statistics.median(c for _, c in ratios[name])))
        for name, values in shares.items():
            print("%-16s alpha+beta %5.1f%% (of the tree; of the samples for the Flight Recorder), VirtualThread* "
                  "self %4.1f%%" % (name, 100 * statistics.median(s for s, _ in values),
                                    100 * statistics.median(v for _, v in values)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
