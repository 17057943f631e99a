#!/usr/bin/env python3
"""End-to-end: three shapes of work done in short bursts under "sampling" at
the default period, -Xcheck:jni and full verification, each against the
program's own truth (its threads' CPU clocks read around its methods):
bench/sampling/ServerShapes.java, shortened to seconds.

- echo: a thread per connection, each request hashed in checksum for about
  a millisecond between blocking socket reads (the client in a JVM of its
  own). checksum's CPU in the profile against what its own clock counted,
  and the part of the connection threads' CPU left to the frame of threads
  ended between samples.
- jobs: a platform thread per job, two at a time, 6 ms of CPU in parse and
  2 ms in render, then the other way round: parse:render in the profile
  against the threads' own split, in both orders.
- http (JDK 21 on): a com.sun.net.httpserver server on a virtual thread per
  exchange, handlers alpha (3 units) and beta (1 unit): alpha:beta against
  the split a platform thread measures, and ServerImpl.addEvent's self time.

Every figure depends on the sampler's thread getting a CPU when it wakes:
judged only on runs without load from outside (tests/e2e_support/cpus.py);
otherwise printed, and the test ends skipped.

Usage: e2e_sampling_shapes.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "sampling"))
import cpus  # noqa: E402
import javarun  # noqa: E402
import server_shapes  # noqa: E402

CLASS = "ServerShapes"
ENDED_FRAME = server_shapes.ENDED_FRAME

# The sizes: a few seconds a shape on two CPUs.
ECHO = {"connections": 24, "unit": 80, "requests": 200, "concurrent": 8, "pause_ms": 5}
JOBS = {"jobs": 400, "parallel": 2, "parse_ms": 6, "render_ms": 2}
HTTP = {"unit": 30000, "clients": 8, "requests": 4000}
# The HTTP server's handlers are a small part of its CPU: at the default
# period a run of seconds gives them a few dozen samples. The virtual
# threads' charging rule is the same at any period.
HTTP_PERIOD_MS = 2

# Bounds, from runs of this build alone on 2 CPUs (5 runs on each JDK),
# against the build before this rule (3 runs, JDK 25), each figure judged
# only without load from outside.
#
# echo: checksum's CPU in the profile, of its own, and the part of the
# connection threads' CPU left to the pseudo frame. The threads are found
# blocked in their reads at most samples; the CPU they used between is
# booked where their samples found them running, and only a thread that no
# sample found running leaves it to the pseudo frame: whole threads, each
# about 4 % of the threads' CPU. How often a thread is never found running
# falls with the samples of its life: with 100 requests a connection (about
# 30 samples), 0-3 of the 24 threads a run (12 runs here and one in the
# suite: 0-16 %, a tail the bound cannot hold); with 200 (about 60), 1
# thread in 12 runs. This build at 200 requests: checksum 1.00-1.14,
# unplaced 0-4 %; the build before: 0.59-0.86 and 25-44 % (at 100).
ECHO_CHECKSUM_LEAST = 0.80
ECHO_CHECKSUM_MOST = 1.20
ECHO_UNPLACED_MOST = 0.15
# jobs: parse:render against the threads' own. This build: 1.01-1.22 parse
# first, 0.94-1.20 render first; the build before 1.43-1.95 in both (it
# booked the stretch after a young thread's last look on that look's frame,
# and its looks fell at the same ages of every job).
JOBS_SPLIT_LEAST = 0.80
JOBS_SPLIT_MOST = 1.35
# http: alpha:beta against the platform thread's split, and addEvent's self
# time in the tree, at HTTP_PERIOD_MS. This build: alpha:beta 0.81-1.55,
# addEvent 1.7-3.7 % (the build before: 0.65-0.96 and 2.0-4.7 %, the same
# within the spread of runs this short; in the benchmark's longer runs at
# the default period, 4-9 % in both). The bounds catch a handler's CPU
# lost or booked on the other, and tasks found waiting for the server's
# lock standing there with their carriers' whole intervals (7-16 % before
# the monitor's entry was read as a stop).
HTTP_SPLIT_LEAST = 0.6
HTTP_SPLIT_MOST = 1.8
HTTP_ADD_EVENT_MOST = 0.06

failures = []
unjudged = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def judge(outside, condition, message):
    """Judges a figure that depends on scheduling only without load from
    outside; reports it otherwise."""
    if outside.cpus_busy <= cpus.OUTSIDE_LOAD:
        expect(condition, message)
    else:
        print("note: not judged, other work kept %.2f CPUs busy: %s" % (outside.cpus_busy, message))
        unjudged.append(message.split(":")[0])


def run_shape(java, library, classes, cs, work, server_args, client_args=None, options=""):
    """Runs the program (and its client) under the agent; returns (its
    name=value lines, the snapshot) or None when the run failed."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    snapshots = os.path.join(work, "snapshots")
    port_file = os.path.join(work, "port")
    cmd = [java, "-Xcheck:jni", "-Xverify:all",
           "-agentpath:%s=sampling,quiet,onexit=snapshot,dir=%s,tmpdir=%s%s" % (library, snapshots, work, options),
           "-cp", classes, CLASS] + [port_file if a == "PORTFILE" else a for a in server_args]
    if client_args is None:
        proc = javarun.run(cmd, timeout=240)
        out = proc.stdout.decode("utf-8", "replace")
        status = proc.returncode
    else:
        server = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while not os.path.exists(port_file) and server.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if os.path.exists(port_file):
            time.sleep(0.1)  # written, not yet closed, perhaps
            with open(port_file) as f:
                port = f.read().strip()
            client = subprocess.run([java, "-cp", classes, CLASS] + [port if a == "PORT" else a for a in client_args],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
            expect(client.returncode == 0, "%s: the client ends normally (status %d)"
                   % (server_args[0], client.returncode))
        else:
            server.kill()
        try:
            out = server.communicate(timeout=120)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            server.kill()
            out = server.communicate()[0].decode("utf-8", "replace")
        status = server.returncode
    expect(status == 0, "%s: the program exits normally (status %d)%s"
           % (server_args[0], status, "" if status == 0 else "\n" + out[-3000:]))
    expect("WARNING" not in out and "FATAL" not in out, "%s: the JNI checker printed no warning" % server_args[0])
    files = [f for f in os.listdir(snapshots) if f.endswith(".snapshot")] if os.path.isdir(snapshots) else []
    expect(len(files) == 1, "%s: one snapshot at exit" % server_args[0])
    if status != 0 or len(files) != 1:
        return None
    return server_shapes.values(out), cs.read_snapshot(os.path.join(snapshots, files[0]))


def echo(java, library, classes, cs, work):
    e = ECHO
    with cpus.OutsideLoad() as outside:
        ran = run_shape(java, library, classes, cs, work, ["echo", "PORTFILE", str(e["connections"]), str(e["unit"])],
                        ["echoload", "PORT", str(e["connections"]), str(e["requests"]), str(e["concurrent"]),
                         str(e["pause_ms"])])
    if ran is None:
        return
    truth, snap = ran
    _, whole, _ = server_shapes.self_times(snap)
    checksum = whole.get(CLASS + ".checksum", 0) / truth["checksumCpuNs"]
    unplaced = whole.get(ENDED_FRAME, 0) / truth["threadCpuNs"]
    print("echo: checksum %.0f ms of its own %.0f ms, %.0f ms of the threads' %.0f ms unplaced"
          % (whole.get(CLASS + ".checksum", 0) / 1e6, truth["checksumCpuNs"] / 1e6,
             whole.get(ENDED_FRAME, 0) / 1e6, truth["threadCpuNs"] / 1e6))
    judge(outside, ECHO_CHECKSUM_LEAST <= checksum <= ECHO_CHECKSUM_MOST,
          "echo: checksum gets about its own CPU (%.2f of it)" % checksum)
    judge(outside, unplaced <= ECHO_UNPLACED_MOST,
          "echo: little of the threads' CPU is left unplaced (%.3f)" % unplaced)


def jobs(java, library, classes, cs, work):
    j = JOBS
    for order in ("parse-first", "render-first"):
        with cpus.OutsideLoad() as outside:
            ran = run_shape(java, library, classes, cs, work,
                            ["jobs", str(j["jobs"]), str(j["parallel"]), str(j["parse_ms"]), str(j["render_ms"]),
                             order])
        if ran is None:
            continue
        truth, snap = ran
        _, whole, _ = server_shapes.self_times(snap)
        parse, render = whole.get(CLASS + ".parse", 0), whole.get(CLASS + ".render", 0)
        split = (parse / max(render, 1)) / (truth["parseCpuNs"] / truth["renderCpuNs"])
        print("jobs %s: parse %.0f ms of its own %.0f ms, render %.0f ms of its own %.0f ms"
              % (order, parse / 1e6, truth["parseCpuNs"] / 1e6, render / 1e6, truth["renderCpuNs"] / 1e6))
        judge(outside, JOBS_SPLIT_LEAST <= split <= JOBS_SPLIT_MOST,
              "jobs %s: parse:render is about its own (%.2f of it)" % (order, split))


def http(java, library, classes, cs, work):
    h = HTTP
    with cpus.OutsideLoad() as outside:
        ran = run_shape(java, library, classes, cs, work, ["http", "PORTFILE", str(h["unit"])],
                        ["httpload", "PORT", str(h["clients"]), str(h["requests"])],
                        ",samplingperiod=%d" % HTTP_PERIOD_MS)
    if ran is None:
        return
    truth, snap = ran
    own, whole, total = server_shapes.self_times(snap)
    split = (whole.get(CLASS + ".alpha", 0) / max(whole.get(CLASS + ".beta", 0), 1)) / (
        truth["alphaCpuNs"] / truth["betaCpuNs"])
    add_event = own.get("sun.net.httpserver.ServerImpl.addEvent", 0) / max(total, 1)
    print("http: JDK methods of most self time: %s" % ", ".join(
        "%s %.1f%%" % (name, 100 * share) for name, share in server_shapes.top_jdk(own, total, 5)))
    judge(outside, HTTP_SPLIT_LEAST <= split <= HTTP_SPLIT_MOST,
          "http: alpha:beta is about the split a platform thread measures (%.2f of it)" % split)
    judge(outside, add_event <= HTTP_ADD_EVENT_MOST,
          "http: ServerImpl.addEvent, where tasks wait for the server's lock, has little self time (%.1f%%)"
          % (100 * add_event))


def has_virtual_threads(java):
    release = os.path.join(os.path.dirname(os.path.dirname(java)), "release")
    with open(release) as f:
        version = re.search(r'JAVA_VERSION="(\d+)', f.read())
    return version is not None and int(version.group(1)) >= 21


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot as cs

    echo(java, library, classes, cs, work)
    jobs(java, library, classes, cs, work)
    if has_virtual_threads(java):
        http(java, library, classes, cs, work)
    else:
        print("note: no virtual threads on this JDK; the http shape is not run")
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        sys.exit(1)
    if unjudged:
        print("SKIP: other work kept CPUs busy during the %s run(s); their figures are judged only without it"
              % ", ".join(dict.fromkeys(unjudged)))
        sys.exit(cpus.SKIP)
    print("PASS")


if __name__ == "__main__":
    main()
