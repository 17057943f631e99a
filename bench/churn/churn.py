"""Driver of the class-churn benchmark (run.sh says what it measures)."""
import argparse
import os
import subprocess
import threading
import time

MODES = [
    ("no agent", None),
    ("default", "quiet"),
    ("sampling", "quiet,sampling"),
    ("tracing", "quiet,tracing"),
    ("alloceach=10", "quiet,alloceach=10"),
]


def jvm(args, name, options, extra):
    # A heap committed and touched in full at start: resident memory then
    # grows only by what the JVM and the agent allocate besides.
    command = [args.java, "-Xms256m", "-Xmx256m", "-XX:+AlwaysPreTouch", "-XX:NativeMemoryTracking=summary"]
    if options is not None:
        snapshots = os.path.join(args.work, "snapshots-" + name.replace("=", ""))
        os.makedirs(snapshots, exist_ok=True)
        command.append("-agentpath:%s=%s,dir=%s" % (args.agent, options, snapshots))
    return command + ["-cp", args.classes, "ClassChurn", str(args.rounds), str(args.per_round)] + extra


def run(command, result):
    """Runs one JVM, keeping its output lines and the time from its "done"
    line (the end of main) to the process's end."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    lines = []
    done = None
    for line in process.stdout:
        lines.append(line.split())
        if line.startswith("done"):
            done = time.time()
    process.wait()
    end = time.time()
    if process.returncode != 0:
        raise SystemExit("%s failed with status %d" % (" ".join(command), process.returncode))
    log = os.path.expanduser("~/.cvp/log/%d.log" % process.pid)
    if os.path.exists(log):
        os.remove(log)
    result["lines"] = lines
    result["exit"] = end - done if done is not None else float("nan")


def load():
    return open("/proc/loadavg").read().split()[:3]


def timing(args):
    results = {name: {} for name, _ in MODES}
    threads = []
    extra = []
    for name, options in MODES:
        if options is not None:
            options += ",onexit=snapshot"
        thread = threading.Thread(target=run, args=(jvm(args, name, options, extra), results[name]))
        thread.start()
        threads.append(thread)
    print("load before: %s" % " ".join(load()))
    for thread in threads:
        thread.join()
    print("load at the end: %s" % " ".join(load()))

    fifths = {name: [l for l in results[name]["lines"] if l[0] == "fifth"] for name, _ in MODES}
    base = fifths["no agent"]
    print("\n%d rounds of %d classes (%d classes), ms per fifth (ratio to the same fifth without the agent)"
          % (args.rounds, args.per_round, args.rounds * args.per_round))
    print("%-14s %s   last/first" % ("", "  ".join("%16s" % ("fifth %d" % (i + 1)) for i in range(5))))
    for name, _ in MODES:
        times = [int(l[2]) for l in fifths[name]]
        cells = ["%8d (%5.2fx)" % (t, t / max(1.0, float(b[2]))) for t, b in zip(times, base)]
        print("%-14s %s   %5.2f" % (name, "  ".join(cells), times[-1] / max(1.0, float(times[0]))))

    print("\nexit (end of main to process end, agent runs with onexit=snapshot), seconds")
    for name, _ in MODES:
        delta = results[name]["exit"] - results["no agent"]["exit"]
        print("%-14s %6.2f   (%+.2f against no agent)" % (name, results[name]["exit"], delta))

    # Native memory outside the JVM's own accounting, from the first fifth's
    # end to the last's: what each class loaded after the first fifth left.
    def outside(name):
        first, last = fifths[name][0], fifths[name][-1]
        return (int(last[3]) - int(last[4])) - (int(first[3]) - int(first[4]))

    later = args.per_round * (len(base) - 1) * max(1, args.rounds // 5)
    print("\nmemory outside the JVM's accounting (RSS less NMT committed), growth from fifth 1 to fifth 5,"
          " over %d classes" % later)
    for name, _ in MODES:
        grown = outside(name)
        per_class = (grown - outside("no agent")) * 1024.0 / later
        print("%-14s %8d KB   agent: %6.0f bytes per class" % (name, grown, per_class))


def capture(args):
    rounds = [1, max(2, args.rounds - 1)]
    result = {}
    run(jvm(args, "capture", "quiet", ["capture"] + [str(r) for r in rounds]), result)
    print("\nsnapshot during churn (default options): the defining thread's longest gap between two classes")
    for line in result["lines"]:
        if line[0] == "capture":
            print("after round %3s, %7s classes unloaded: capture %6s ms, definer held %6s ms"
                  % (line[1], line[2], line[3], line[4]))
        elif line[0] == "stall":
            print("longest gap outside captures (collections included): %s ms" % line[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--java", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--classes", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--per-round", type=int, default=2000)
    args = parser.parse_args()
    timing(args)
    capture(args)


if __name__ == "__main__":
    main()
