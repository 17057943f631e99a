#!/usr/bin/env python3
"""End-to-end: where the exit snapshot goes, and what is said when it cannot
go there, in a real JVM (-Xcheck:jni, -Xverify:all).

- A dir= of any characters, those outside the Basic Multilingual Plane
  included, under the C locale (whose file-name encoding is ASCII) and a
  UTF-8 one: the snapshot lands in the directory the option's bytes name, and
  no other directory is made; a relative one is made below the working
  directory. A path that Java code hands to
  Core.captureSnapshot is the file java.io.File finds under that path.
- A name taken by another process of the same pid and session (the first
  process of two containers that share a volume): the snapshot takes a
  numbered name, the other file is left alone, and the log names the file
  written.
- A session name of 230 characters: the name is shortened, the snapshot
  written. Without one, the session is the main class, jar or source file
  the launcher runs, also when an @argfile or JDK_JAVA_OPTIONS names it.
- The longest dir= the start-up takes for a 150-character session: a memory
  snapshot is written there; one byte longer is refused at start-up.
- A dir= that is a file, or one below a file: refused at start-up, with the
  option and the reason on standard error ("quiet" or not), exit status 1,
  before the application runs.
- A directory a file takes during the run, and a file-size limit: one line
  on the console with the path and the reason (none with "quiet"), the
  reason in the log, no file or temporary file left, exit status 0.

Usage: e2e_exit_snapshot_paths.py JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
import javarun  # noqa: E402

LOCALES = ["C", "C.UTF-8"]
# Directory names: inside the BMP only; Latin-1, outside the BMP (two
# planes) and CJK mixed.
DIRECTORY_NAMES = ["\u540d\u524d", "snap-\u00e9\U0001F600\U00020000\u540d"]

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


class Runner:
    def __init__(self, java, library, classes, reader, work):
        self.java, self.library, self.classes, self.reader = java, library, classes, reader
        self.work = work

    def fresh(self, name):
        directory = os.path.join(self.work, name)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        return directory

    def run(self, options, app_args, locale="C.UTF-8", file_size_kib=None, cwd=None, refused=False, launch=None,
            env_more=None):
        """options: bytes after "=" of -agentpath. refused: the start-up is
        to refuse them. launch: what follows the agent on the command line
        in place of ExitApp and app_args; env_more: variables added to the
        environment."""
        agent = b"-agentpath:" + os.fsencode(os.path.abspath(self.library)) + b"=" + options
        if launch is None:
            launch = ["-cp", os.path.abspath(self.classes), "ExitApp"] + app_args
        cmd = [self.java, "-Xcheck:jni", "-Xverify:all", "-Xmx64m", agent] + launch
        if file_size_kib is not None or cwd is not None:
            # The process stays the JVM (exec), so its pid names its log.
            limit = "ulimit -f %d && " % file_size_kib if file_size_kib is not None else ""
            cmd = ["bash", "-c", limit + 'cd "$0" && exec "$@"', cwd or "."] + cmd
        env = dict(os.environ, LC_ALL=locale, **(env_more or {}))
        proc = javarun.run(cmd, timeout=120, env=env)
        proc.out = proc.stdout.decode("utf-8", "replace")
        if refused:
            expect(proc.returncode == 1 and "status=" not in proc.out,
                   "%s: refused before the program runs (status %d)"
                   % (options.decode("utf-8", "replace"), proc.returncode))
            return proc
        expect(proc.returncode == 0 and "status=" in proc.out and "WARNING" not in proc.out,
               "%s: the program exits cleanly (status %d)" % (options.decode("utf-8", "replace"), proc.returncode))
        if proc.returncode != 0 or "status=" not in proc.out:
            print(proc.out[-3000:])
            print(proc.agent_log[-3000:])
        return proc

    def check_snapshot(self, path, what):
        try:
            self.reader.read_snapshot(path)
            expect(True, "%s: the snapshot reads whole" % what)
        except (OSError, self.reader.FormatError) as e:
            expect(False, "%s: the snapshot reads whole (%s)" % (what, e))


def snapshots(directory):
    """The snapshot names in directory, of its type (str or bytes)."""
    suffix = ".snapshot" if isinstance(directory, str) else b".snapshot"
    return sorted(n for n in os.listdir(directory) if n.endswith(suffix))


def directory_names(r):
    """Each dir= under each locale: the file lands in the bytes given."""
    for i, locale in enumerate(LOCALES):
        for j, name in enumerate(DIRECTORY_NAMES):
            what = "dir=%s under %s" % (ascii(name), locale)
            base = r.fresh("names-%d-%d" % (i, j))
            target = os.path.join(os.fsencode(base), name.encode("utf-8"))
            proc = r.run(b"onexit=snapshot,quiet,sessionname=paths,dir=" + target, ["keep"], locale=locale)
            expect(os.listdir(os.fsencode(base)) == [name.encode("utf-8")],
                   "%s: only the named directory is made (found %s)" % (what, os.listdir(os.fsencode(base))))
            written = snapshots(target) if os.path.isdir(target) else []
            expect(len(written) == 1, "%s: one snapshot in it (found %s)" % (what, written))
            if len(written) == 1:
                path = os.path.join(target, written[0])
                r.check_snapshot(path, what)
                expect("snapshot on exit captured: " + path.decode("utf-8") in proc.agent_log,
                       "%s: the log names the file" % what)


def relative_directory(r):
    """A relative dir= is made level by level below the working directory."""
    base = r.fresh("relative")
    proc = r.run(b"onexit=snapshot,quiet,sessionname=rel,dir=made/here", ["keep"], cwd=base)
    target = os.path.join(base, "made", "here")
    written = snapshots(target) if os.path.isdir(target) else []
    expect(len(written) == 1, "relative dir=: one snapshot in it (found %s)" % written)
    expect("snapshot on exit captured: made/here/" in proc.agent_log, "relative dir=: the log names the file")


def java_paths(r):
    """Core.captureSnapshot writes where java.io.File looks for the path."""
    for i, locale in enumerate(LOCALES):
        target = r.fresh("java-%d" % i)
        name = "\U0001F600\u540d.snapshot"
        what = "Core.captureSnapshot(%s) under %s" % (ascii(name), locale)
        proc = r.run(b"quiet", ["capture", target], locale=locale)
        expect("capture=null found=true" in proc.out, "%s: written where java.io.File finds it" % what)
        if locale != "C":
            expect(os.listdir(target) == [name], "%s: under the name's UTF-8 bytes (found %s)"
                   % (what, os.listdir(os.fsencode(target))))


def shared_name(r):
    """Another process's snapshot at every name this one could choose."""
    target = r.fresh("shared")
    proc = r.run(b"onexit=snapshot,quiet,sessionname=twin,dir=" + os.fsencode(target), ["plant", target, "twin"])
    ours = [n for n in snapshots(target) if n.endswith("-1.snapshot")]
    planted = [n for n in snapshots(target) if not n.endswith("-1.snapshot")]
    expect(len(ours) == 1, "shared name: the snapshot takes a numbered name (found %s)" % ours)
    expect(len(planted) == 62, "shared name: the other files stay (%d of 62)" % len(planted))
    untouched = all(open(os.path.join(target, n), "rb").read() == b"ANOTHER PROCESS'S SNAPSHOT" for n in planted)
    expect(untouched, "shared name: no other file is replaced or written")
    if len(ours) == 1:
        path = os.path.join(target, ours[0])
        r.check_snapshot(path, "shared name")
        expect("snapshot on exit captured: " + path in proc.agent_log, "shared name: the log names the numbered file")


def long_session(r):
    target = r.fresh("long")
    session = "S" * 230
    proc = r.run(("onexit=snapshot,quiet,sessionname=%s,dir=%s" % (session, target)).encode(), ["keep"])
    written = snapshots(target)
    expect(len(written) == 1 and written[0].startswith("S" * 100 + "-") and len(written[0]) < 255,
           "230-character session: a shortened name (found %s)" % written)
    expect(os.listdir(target) == written, "230-character session: nothing else is left")
    if len(written) == 1:
        r.check_snapshot(os.path.join(target, written[0]), "230-character session")
        expect("snapshot on exit captured: " + os.path.join(target, written[0]) in proc.agent_log,
               "230-character session: the log names the file")


def session_names(r):
    """Without sessionname=, the session is what the launcher runs, as it
    resolved its command line: the main class named in an @argfile or after
    a class path from JDK_JAVA_OPTIONS, a jar's name less ".jar" (its blank
    made "_"), a source file's name less ".java"."""
    base = r.fresh("sessions")
    classes = os.path.abspath(r.classes)
    argfile = os.path.join(base, "args.txt")
    with open(argfile, "w") as f:
        f.write('-cp "%s"\nExitApp keep\n' % classes)
    jar = os.path.join(base, "exit app.jar")
    subprocess.run([os.path.join(os.path.dirname(r.java), "jar"), "cfe", jar, "ExitApp", "-C", classes, "."],
                   check=True)
    source = os.path.join(base, "Hello.java")
    with open(source, "w") as f:
        f.write('public class Hello {\n  public static void main(String[] args) {\n'
                '    System.out.println("status=ran from its source");\n  }\n}\n')
    cases = [
        ("an @argfile", ["@" + argfile], None, "ExitApp"),
        ("JDK_JAVA_OPTIONS", ["ExitApp", "keep"], {"JDK_JAVA_OPTIONS": '-cp "%s"' % classes}, "ExitApp"),
        ("-jar", ["-jar", jar, "keep"], None, "exit_app"),
        ("a source file", [source], None, "Hello"),
    ]
    for i, (what, launch, env_more, session) in enumerate(cases):
        target = r.fresh("sessions-%d" % i)
        r.run(("onexit=snapshot,quiet,dir=%s" % target).encode(), None, launch=launch, env_more=env_more)
        written = snapshots(target)
        expect(len(written) == 1 and written[0].startswith(session + "-"),
               "session of %s: the exit snapshot's name starts with '%s-' (found %s)" % (what, session, written))


def directory_of_length(base, length):
    """A path below base of length bytes, no level longer than 200."""
    path = base
    while len(path) + 201 < length:
        path += "/" + "r" * 200
    return path + "/" + "e" * (length - len(path) - 1)


def longest_directory(r):
    """The longest dir= the start-up takes leaves room for the snapshot's
    longest name (a 150-character session, a memory snapshot, the temporary
    name written first): the snapshot is written there; a byte more is
    refused at start-up, not at exit ("Filename too long")."""
    session = "S" * 150
    options = "onexit=memory,sessionname=%s,dir=%s"
    most = re.compile(r"the directory may have (\d+) at most")

    def start(target):
        agent = b"-agentpath:" + os.fsencode(os.path.abspath(r.library)) + b"=" + (options % (session, target)).encode()
        proc = javarun.run([r.java, "-Xcheck:jni", "-Xverify:all", "-Xmx64m", agent, "-cp",
                            os.path.abspath(r.classes), "ExitApp", "keep"], timeout=120)
        proc.out = proc.stdout.decode("utf-8", "replace")
        return proc

    def digits(proc):
        return len(str(proc.pid))

    base = r.fresh("longest")
    proc = start(directory_of_length(base, 4090))
    found = most.search(proc.out)
    expect(proc.returncode == 1 and found is not None,
           "longest dir=: a dir= of 4090 bytes is refused for the name's room%s"
           % ("" if found else " (%s)" % [l for l in proc.out.splitlines() if "Cannot start" in l]))
    if found is None:
        return
    # The name holds the pid, so the room is that of a pid of as many
    # digits: the pair (the longest, a byte more) is judged only when both
    # processes had the digits the room was found for. Pids wrap quickly on
    # a busy test machine (a JVM takes one per thread); a pair that crossed
    # a power of ten (or the wrap) is made again at the room of the latest
    # pid's digits.
    room, room_digits = int(found.group(1)), digits(proc)
    paired = False
    for _ in range(3):
        base = r.fresh("longest")
        latest = digits(proc)
        longest = room + room_digits - latest
        target = directory_of_length(base, longest)
        over = target + "e"
        taken = proc = start(target)
        if digits(taken) == latest:
            refused = proc = start(over)
            paired = digits(refused) == latest
            if paired:
                break
        print("longest dir=: pid %d has %d digits, the room was for %d: the pair again"
              % (proc.pid, digits(proc), latest))
    expect(paired, "longest dir=: a pair of runs whose pids have as many digits, in 3 tries (the last pid %d)"
           % proc.pid)
    if not paired:
        return
    expect(taken.returncode == 0 and "status=" in taken.out, "longest dir= (%d bytes): taken, and the program runs "
           "(status %d)" % (longest, taken.returncode))
    if taken.returncode != 0:
        print(taken.out[-3000:])
    written = snapshots(target) if os.path.isdir(target) else []
    expect(len(written) == 1, "longest dir=: the memory snapshot is written there (found %s)" % written)
    if len(written) == 1:
        path = os.path.join(target, written[0])
        r.check_snapshot(path, "longest dir=")
        # Its temporary name, and a number while the name is taken, reach
        # the 4095 bytes a path may have: the room judged is that of the
        # longest name, to the byte.
        expect(len(path) + len("-999") + len(".XXXXXX.incomplete") == 4095,
               "longest dir=: the longest name it could have taken ends at 4095 bytes (%d)" % len(path))
    expect(refused.returncode == 1 and "status=" not in refused.out,
           "longest dir=: a byte more is refused before the program runs (status %d)" % refused.returncode)
    expect("its path would be 4096 bytes, over the 4095 a path may have (the directory may have %d at most)"
           % longest in refused.out, "longest dir=: a byte more is refused at start-up with the room it leaves")
    expect(not os.path.exists(over), "longest dir=: nothing is made for the refused one")


def refused_directories(r):
    """A dir= that can never take a snapshot stops the start, not the exit."""
    base = r.fresh("refused")
    a_file = os.path.join(base, "a-file")
    with open(a_file, "w") as f:
        f.write("not a directory")
    takes = "; 'dir' takes a directory that exists or can be made, and that this user can write to"
    cases = [
        ("a dir= that is a file", "onexit=snapshot,dir=" + a_file, "%s is not a directory" % a_file),
        ("a dir= that is a file, quiet", "onexit=snapshot,quiet,dir=" + a_file, "%s is not a directory" % a_file),
        ("a dir= below a file", "sampling,dir=" + a_file + "/sub",
         "%s/sub cannot be made: %s is not a directory" % (a_file, a_file)),
    ]
    for what, options, reason in cases:
        proc = r.run(options.encode(), ["keep"], refused=True)
        item = options.split(",")[-1]
        line = "Cannot start: invalid option: 'dir' value is invalid: %s: %s%s" % (item, reason, takes)
        refusals = [l for l in proc.out.splitlines() if "Cannot start" in l]
        expect(len(refusals) == 1 and refusals[0].endswith("]: " + line),
               "%s: one refusal with the option and the reason (%s)" % (what, refusals))
        expect(os.listdir(base) == ["a-file"], "%s: nothing is made (%s)" % (what, os.listdir(base)))


def failures_said(r):
    base = r.fresh("failing")
    taken = os.path.join(base, "taken")
    limited = os.path.join(base, "limited")
    # (what, options, what ExitApp does, file-size limit in KiB, the reason, quiet)
    cases = [
        ("a directory a file takes during the run", "onexit=snapshot,dir=" + taken, ["block", taken], None,
         "Cannot open file to write snapshot: Not a directory", False),
        ("a directory a file takes during the run, quiet", "onexit=snapshot,quiet,dir=" + taken, ["block", taken],
         None, "Cannot open file to write snapshot: Not a directory", True),
        # A memory snapshot of even this small program is megabytes.
        ("a file-size limit", "onexit=memory,dir=" + limited, ["keep"], 256, "File too large", False),
    ]
    for what, options, action, limit, reason, quiet in cases:
        if os.path.isfile(taken):
            os.remove(taken)
        proc = r.run(("sessionname=failing," + options).encode(), action, file_size_kib=limit)
        directory = taken if "taken" in options else limited
        line = re.compile(r"snapshot on exit failed: %s/failing-[0-9-]+-(cpu|memory)\.snapshot: %s$"
                          % (re.escape(directory), re.escape(reason)), re.M)
        expect(line.search(proc.agent_log) is not None, "%s: the log gives the path and the reason" % what)
        console = [l for l in proc.out.splitlines() if "snapshot on exit" in l]
        if quiet:
            expect(console == [], "%s: nothing on the console (%s)" % (what, console))
        else:
            expect(len(console) == 1 and line.search(console[0]) is not None,
                   "%s: one console line with the path and the reason (%s)" % (what, console))
        if os.path.isdir(directory):
            expect(os.listdir(directory) == [], "%s: no file or temporary file is left (%s)"
                   % (what, os.listdir(directory)))


def main():
    java, library, classes, reader_dir, work = sys.argv[1:6]
    sys.path.insert(0, reader_dir)
    import cvpsnapshot
    r = Runner(java, library, classes, cvpsnapshot, work)
    directory_names(r)
    relative_directory(r)
    java_paths(r)
    shared_name(r)
    long_session(r)
    session_names(r)
    longest_directory(r)
    refused_directories(r)
    failures_said(r)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
