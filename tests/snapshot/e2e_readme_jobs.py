#!/usr/bin/env python3
"""The README's "Profile your own program", run as a newcomer would run it.

The commands are taken from the README's own section (its ```sh blocks), so
that they cannot rot: each `java` command runs demo/JobsDemo under the agent
of the build under test (for `$PWD/build-demo/libcvpagent.so`) with
-Xcheck:jni, in a work directory (for `/tmp/jobs`), and each reader command
reads the snapshot it wrote. Checked:

- the console names the snapshot written at exit, once, at the place and
  under the name the README gives (and says nothing with `quiet`);
- every line of output the README shows (its ```text blocks) is in the
  reader's real output, numbers and addresses aside;
- each job's answer is right: each worker charged no more than its own CPU
  clock and the heavy one more than the light one, tick() called exactly
  12,345 times, allocBig's 50 arrays of 1 MB on top of the allocations and
  counted exactly, keep's 40 next, allocSmall's small objects estimated and
  marked so, the waiter blocked at least 900 ms on a JobsDemo$Vault the
  holder held, the exceptions by class, throw and catch, the 40 arrays of
  1 MB kept to the end reachable and the dump's garbage not.

    e2e_readme_jobs.py <java> <library> <source dir> <work dir>
    e2e_readme_jobs.py --build <source dir> <work dir>   (the build commands)
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e_support"))
import javarun  # noqa: E402

failures = []


def expect(condition, what):
    print(("ok    " if condition else "FAIL  ") + what)
    if not condition:
        failures.append(what)


def section_blocks(readme):
    """The ```sh and ```text blocks of the README's "Profile your own program"
    section, in order: [(kind, [lines])]."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n## Profile your own program\n")
    end = text.index("\n## ", start + 1)
    blocks = []
    for m in re.finditer(r"^```(sh|text)\n(.*?)^```$", text[start:end], re.M | re.S):
        blocks.append((m.group(1), m.group(2).splitlines()))
    return blocks


def pattern_of(line):
    """A README output line as a pattern: numbers, hexadecimal addresses and
    dates stand for any such, runs of blanks for any run of blanks, and a
    yes or no (the largest objects' reachability: which arrays of the same
    size come first depends on where the collector left them) for either.
    A row of the largest objects (index, bytes, yes or no, class) stands for
    any such row: which objects are largest depends on what the VM has not
    collected yet (its fill of unused heap, int[] arrays of zeros of up to a
    few MB, can come before the kept arrays, whose count and reachability
    check_heap judges)."""
    tokens = line.split()
    if len(tokens) == 4 and tokens[2] in ("yes", "no") and all(re.match(r"^\d[\d,]*$", t) for t in tokens[:2]):
        return re.compile(r"^\s*\d[\d,]*\s+\d[\d,]*\s+(yes|no)\s+\S+\s*$")
    out = []
    for token in re.split(r"(\s+)", line.strip()):
        if not token:
            continue
        if token.isspace():
            out.append(r"\s+")
            continue
        if token in ("yes", "no"):
            out.append(r"(yes|no)")
            continue
        pieces = re.split(r"(0x[0-9a-f]+|\d[\d,.]*)", token)
        for k, piece in enumerate(pieces):
            if k % 2:
                out.append(r"(0x[0-9a-f]+|\d[\d,.]*)")
            elif piece:
                out.append(re.escape(piece))
    return re.compile(r"^\s*" + "".join(out) + r"\s*$")


def shown_lines_present(shown, output, what):
    lines = output.splitlines()
    missing = [l for l in shown if l.strip() and l.strip() != "..." and
               not any(pattern_of(l).match(o) for o in lines)]
    expect(not missing, "%s: every output line the README shows is in the real output (missing: %s)"
           % (what, missing))


def run_build(source, work):
    """The section's build commands, into a build directory of the test's."""
    commands = [c for kind, lines in section_blocks(os.path.join(source, "README.md")) if kind == "sh"
                for c in lines if c.startswith("cmake ")]
    expect(len(commands) == 2, "the section has the library-only build's two commands (%s)" % commands)
    build = os.path.join(work, "build-demo")
    shutil.rmtree(build, ignore_errors=True)
    env = dict(os.environ)
    if shutil.which("ccache"):
        # The test's build compiles what the project's builds compiled
        # before, in another directory: paths taken relative to the sources
        # and the directory left out of the hash let ccache find them.
        env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
        env.setdefault("CMAKE_C_COMPILER_LAUNCHER", "ccache")
        env.setdefault("CCACHE_BASEDIR", os.path.abspath(source))
        env.setdefault("CCACHE_NOHASHDIR", "1")
    else:
        # Without a compiler cache the library's compilation would take
        # minutes of a 2-CPU machine beside the other tests, and the Linux
        # build already compiles the same sources: the build command then
        # only asks make whether its target is up to date (-q), which still
        # needs its directory, its options and its target to exist. A dry
        # run (-n) cannot stand in: the library links the objects of the
        # layers' object libraries, which a dry run never makes, and make
        # stops at the first one missing.
        commands[1] += " -- -q"
    for command in commands:
        argv = [build if a == "build-demo" else a for a in shlex.split(command)]
        proc = subprocess.run(argv, cwd=source, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = proc.stdout.decode()
        if command.endswith(" -- -q"):
            # make -q: status 1 and nothing printed for a known target that
            # is not yet built; an unknown target, directory or option is
            # status 2, or 1 with cmake's or make's message.
            expect(proc.returncode == 1 and not output.strip(),
                   "%s: status 1 (a target to build) and no message (status %d: %s)"
                   % (command, proc.returncode, output[-2000:]))
        else:
            expect(proc.returncode == 0, "%s: exit status 0 (%s)" % (command, output[-2000:]))
    if not commands[1].endswith(" -- -q"):
        expect(os.path.isfile(os.path.join(build, "libcvpagent.so")), "the build made build-demo/libcvpagent.so")


def number(text):
    return int(text.replace(",", ""))


def check_cpu(output, program_output):
    times = dict(re.findall(r"^\s+#\d+\s+(heavy|light)\s+.*CPU\s+(\d+) ms$", output, re.M))
    expect(set(times) == {"heavy", "light"}, "cpu: the threads heavy and light with CPU time (%s)" % times)
    own = dict(re.findall(r"(heavy|light) (\d+) ms", program_output))
    expect(set(own) == {"heavy", "light"}, "cpu: the program gives each worker's own CPU clock (%s)" % own)
    for name in ("heavy", "light"):
        if name in times and name in own:
            # Sampling charges each thread's CPU clock since the last pass to
            # its stack, a pass every 20 ms (waits of 10 to 30 ms). The worker
            # reads its clock when its work is done and ends right after, so
            # no more than that is charged (30 ms for the calls after the
            # reading). Less is: the stretch before the first pass that sees
            # a thread counts nowhere. Measured on both JDKs at load 8 to 30
            # on 8 CPUs: 4 to 53 ms less in 16 runs, and once 225 ms of the
            # light worker's 496 ms (at load 24): not judged here, as the
            # sampler does not bound it.
            charged, clock = int(times[name]), int(own[name])
            print("cpu: %s charged %d ms, its own clock %d ms" % (name, charged, clock))
            expect(charged <= clock + 30, "cpu: %s charged %d ms, no more than its own clock's %d ms"
                   % (name, charged, clock))
    if set(times) == {"heavy", "light"}:
        expect(int(times["heavy"]) > int(times["light"]), "cpu: heavy, with three times the work, has more")
    expect(re.search(r"^\s+[\d.]+%\s+\d+ ms\s+JobsDemo\.spin\(J\)J$", output, re.M) is not None,
           "cpu: the call tree holds JobsDemo.spin")


def method_counts(output):
    return {m: number(c) for c, m in re.findall(r"^\s+[\d,]+ ms\s+[\d.]+%\s+([\d,]+|-)\s+(\S+)$", output, re.M)
            if c != "-"}


def check_calls(output):
    counts = method_counts(output)
    expect(counts.get("JobsDemo.tick(I)I") == 12345, "calls: JobsDemo.tick called 12,345 times (%s)"
           % counts.get("JobsDemo.tick(I)I"))
    expect(counts.get("JobsDemo.spin(J)J") == 16, "calls: JobsDemo.spin called 16 times (%s)"
           % counts.get("JobsDemo.spin(J)J"))


def allocation_rows(output):
    """(objects, bytes, method, estimated) of the reader's allocations by
    method."""
    view = output.split("Allocations by method", 1)[-1].split("\n\n", 1)[0]
    return [(number(c.lstrip("~")), number(b.lstrip("~")), m, c.startswith("~")) for c, b, m in
            re.findall(r"^\s+(~?[\d,]+)\s+(~?[\d,]+)\s+[\d.]+%\s+(\S+)$", view, re.M)]


def check_alloc(output):
    rows = allocation_rows(output)
    by_method = {m: (c, b, e) for c, b, m, e in rows}
    expect([r[2] for r in rows[:3]] == ["JobsDemo.allocBig()V", "JobsDemo.keep()V", "JobsDemo.allocSmall()V"],
           "alloc: allocBig allocates most, then keep, then allocSmall (%s)" % rows[:3])
    big = by_method.get("JobsDemo.allocBig()V", (0, 0, True))
    expect(big[0] == 50 and big[1] >= 50 * (1 << 20) and not big[2],
           "alloc: allocBig's 50 arrays of 1 MB, counted exactly (%s)" % (big,))
    kept = by_method.get("JobsDemo.keep()V", (0, 0, True))
    # keep() also grows the list's array a few times, in objects of which
    # one in 1,000 is recorded.
    expect(40 <= kept[0] <= 50 and kept[1] >= 40 * (1 << 20) and not kept[2],
           "alloc: keep's 40 arrays of 1 MB, counted exactly (%s)" % (kept,))
    # One in 1,000 of allocSmall's 100,000 objects: 100 expected, and five
    # standard deviations of an independent draw (sqrt(100) = 10) are 50 %.
    small = by_method.get("JobsDemo.allocSmall()V", (0, 0, False))
    expect(small[2] and 50000 <= small[0] <= 150000,
           "alloc: allocSmall's 100,000 objects, estimated and marked so (%s)" % (small,))
    expect("<- JobsDemo.allocate <- JobsDemo.main" in output, "alloc: the call path of allocBig")


def check_locks(output):
    blocked = output.split("Blocked:", 1)[-1].split("Waiting:", 1)[0] if "Blocked:" in output else ""
    m = re.search(r"^\s+([\d,]+) ms\s+1\s+JobsDemo\$Vault\s+thread #\d+ waiter, owner #\d+ holder\n"
                  r"\s+in JobsDemo\$Waiter\.run", blocked, re.M)
    expect(m is not None, "locks: waiter blocked once on a JobsDemo$Vault held by holder, in Waiter.run")
    if m:
        # The holder keeps the lock 1 s from when it sees the waiter blocked:
        # the block's events span that second, less a scheduling delay.
        expect(number(m.group(1)) >= 900, "locks: blocked at least 900 ms (%s ms)" % m.group(1))
    waiting = output.split("Waiting:", 1)[-1].split("\n\n", 1)[0] if "Waiting:" in output else ""
    expect(re.search(r"JobsDemo\$Worker\s+thread #\d+ main\n\s+in JobsDemo\.main", waiting) is not None,
           "locks: main's joins listed as waiting, apart from the blocks")
    expect("JobsDemo$Vault" not in waiting, "locks: the block is not listed as a wait")


def check_exceptions(output):
    expect(re.search(r"^\s+5\s+java\.lang\.NumberFormatException\n\s+thrown in JobsDemo\.parseAll.*\n"
                     r"\s+caught in JobsDemo\.parseAll", output, re.M) is not None,
           "exceptions: 5 NumberFormatExceptions caught in parseAll")
    expect(re.search(r"^\s+3\s+java\.lang\.IllegalStateException\n\s+thrown in JobsDemo\.check.*\n"
                     r"\s+caught in JobsDemo\.main", output, re.M) is not None,
           "exceptions: 3 IllegalStateExceptions thrown in check, caught in main")


def check_heap(output, snapshot, reader, source):
    m = re.search(r"^\s+([\d,]+)\s+([\d,]+)\s+([\d,]+)\s+([\d,]+)\s+byte\[\]$", output, re.M)
    expect(m is not None, "heap: the histogram's byte[] row with all and reachable objects")
    if m:
        all_bytes, reachable_bytes = number(m.group(2)), number(m.group(4))
        expect(reachable_bytes >= 40 * (1 << 20), "heap: the 40 MB kept are reachable (%d bytes)" % reachable_bytes)
        expect(all_bytes >= reachable_bytes, "heap: all bytes at least the reachable ones")
    expect("also" in output and "unreachable" in output, "heap: the histogram says it counts unreachable objects")
    # The 1 MB arrays: the 40 kept reachable, allocBig's garbage (whatever of
    # it the VM has not collected) not.
    proc = subprocess.run([sys.executable, reader, "--largest", "100", snapshot], cwd=source,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = proc.stdout.decode("utf-8", "replace")
    rows = re.findall(r"^\s+(\d+)\s+([\d,]+)\s+(yes|no)\s+byte\[\]$", text, re.M)
    big = [(int(i), r) for i, s, r in rows if number(s) >= 1 << 20]
    expect(sum(1 for _, r in big if r == "yes") == 40, "heap: 40 arrays of 1 MB reachable (%s)" % big)
    kept = [i for i, r in big if r == "yes"]
    if kept:
        proc = subprocess.run([sys.executable, reader, "--object", str(kept[0]), snapshot], cwd=source,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = proc.stdout.decode("utf-8", "replace")
        expect(re.search(r"^  element \d+ of #\d+ java\.lang\.Object\[\]", text, re.M) is not None,
               "heap: --object of a kept array names the ArrayList's array among its referrers")
    # The reachable objects the reader marks in one pass hold every object a
    # walk over the written references reaches from the roots and classes.
    sys.path.insert(0, os.path.dirname(reader))
    import cvpsnapshot
    snap = cvpsnapshot.read_snapshot(snapshot)
    heap = snap.heap
    outgoing = heap.outgoing()
    seen = set(heap.classes) | {r[0] for r in heap.roots}
    todo = list(seen)
    while todo:
        for _, to, _ in outgoing.get(todo.pop(), []):
            if to and to not in seen:
                seen.add(to)
                todo.append(to)
    seen.discard(0)
    expect(seen <= heap.reachable(), "heap: the reachable objects hold every one a walk from the roots finds "
           "(%d not)" % len(seen - heap.reachable()))
    summary = cvpsnapshot.read_snapshot(snapshot, heap="summary", reachable=True, largest=20)
    expect(summary.heap.reachable_histogram() == heap.reachable_histogram(),
           "heap: the summary's reachable histogram is the whole dump's")
    expect(summary.heap.largest(20) == heap.largest(20), "heap: the summary's largest objects are the whole dump's")


CHECKS = {"calls": check_calls, "alloc": check_alloc, "locks": check_locks,
          "exceptions": check_exceptions}
MEMORY_JOBS = {"alloc", "heap"}


def main():
    if sys.argv[1] == "--build":
        source, work = sys.argv[2:4]
        os.makedirs(work, exist_ok=True)
        run_build(source, work)
        print("%d check(s) failed" % len(failures) if failures else "all checks passed")
        return 1 if failures else 0
    java, library, source, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    jdk_bin = os.path.dirname(java)
    reader = os.path.join(source, "tools", "snapshot_reader", "cvpsnap.py")
    blocks = section_blocks(os.path.join(source, "README.md"))
    jobs_seen = []
    last_snapshot = None
    last_job = None
    pending_output = None
    program_output = ""

    def substitute(command):
        command = command.replace("$PWD/build-demo/libcvpagent.so", library).replace("/tmp/jobs", work)
        argv = shlex.split(command)
        if argv[0] == "java":
            argv = [java, "-Xcheck:jni"] + argv[1:]
        elif argv[0] == "javac":
            argv = [os.path.join(jdk_bin, "javac")] + argv[1:]
        elif argv[0] == "python3":
            argv = [sys.executable] + argv[1:]
        return command, argv

    for kind, lines in blocks:
        if kind == "text":
            if pending_output is not None:
                shown_lines_present(lines, pending_output, last_job)
            continue
        for raw in lines:
            if raw.startswith("cmake "):
                continue   # run by the --build form
            if raw.startswith("bash scripts/install-deps.sh "):
                continue   # the machine's set-up, done before any test runs
            command, argv = substitute(raw)
            if argv[0] == java:
                job = re.search(r"dir=%s/(\w+)" % re.escape(work), command).group(1)
                proc = javarun.run(argv, timeout=300)
                out = proc.stdout.decode("utf-8", "replace")
                program_output = out
                expect(proc.returncode == 0, "%s: the program ends normally (%s)" % (job, out[-1500:]))
                expect("WARNING in native method" not in out, "%s: no JNI warning under -Xcheck:jni" % job)
                said = re.findall(r"snapshot on exit captured: (\S+)$", out, re.M)
                suffix = "memory" if job in MEMORY_JOBS else "cpu"
                expect(len(said) == 1 and os.path.isfile(said[0]),
                       "%s: the console names the snapshot written at exit, once (%s)" % (job, said))
                if said:
                    pattern = r"^%s/%s/JobsDemo-\d{4}(-\d\d){5}-\d+-%s\.snapshot$" % (re.escape(work), job, suffix)
                    expect(re.match(pattern, said[0]) is not None,
                           "%s: in dir=, named <session>-<date>-<pid>-%s.snapshot (%s)" % (job, suffix, said[0]))
                    last_snapshot = said[0]
                last_job = job
                jobs_seen.append(job)
            elif argv[0] == sys.executable:
                # The shell expands the pattern, as it does for the user.
                proc = subprocess.run(["bash", "-c", " ".join(shlex.quote(a) if not a.endswith("*.snapshot") else a
                                                              for a in argv)],
                                      cwd=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                output = proc.stdout.decode("utf-8", "replace")
                expect(proc.returncode == 0, "%s: the reader reads the snapshot (%s)"
                       % (last_job, proc.stderr.decode()[-1500:]))
                pending_output = output
                if last_job == "cpu":
                    check_cpu(output, program_output)
                elif last_job in CHECKS:
                    CHECKS[last_job](output)
                elif last_job == "heap" and last_snapshot:
                    check_heap(output, last_snapshot, reader, source)
                if os.environ.get("CVP_SHOW_OUTPUT"):
                    print(output)
            else:
                proc = subprocess.run(argv, cwd=source, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                expect(proc.returncode == 0, "%s: exit status 0 (%s)" % (raw, proc.stdout.decode()[-1500:]))
    expect(jobs_seen == ["cpu", "calls", "alloc", "locks", "exceptions", "heap"],
           "the section has one java command per job (%s)" % jobs_seen)
    # quiet: the same exit snapshot, nothing on the console.
    quiet_dir = os.path.join(work, "quiet")
    proc = javarun.run([java, "-Xcheck:jni", "-agentpath:%s=onexit=snapshot,quiet,dir=%s" % (library, quiet_dir),
                        "-cp", os.path.join(work, "classes"), "JobsDemo"], timeout=300)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0 and "Corvane" not in out and len(os.listdir(quiet_dir)) == 1,
           "quiet: the snapshot written, nothing of the agent on the console (%s)" % out[-800:])
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
