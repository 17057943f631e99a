#!/usr/bin/env python3
"""End-to-end tests of J2EE call recording on a real JVM.

Usage: e2e_j2ee.py SCENARIO JAVA LIBRARY CLASSPATH READER_DIR WORK_DIR

SCENARIO jdbc-h2, jdbc-derby, jdbc-hsqldb: j2eeapp.JdbcApp on the real
driver in embedded in-memory mode (plain, prepared and callable statements,
a batch, statements failing with SQL errors): texts, method types, counts
and the app methods the calls were made from.

SCENARIO jetty: j2eeapp.WebApp, Jetty 9 on 127.0.0.1 with concurrent
clients, a servlet querying H2, one that throws, a forward through a
RequestDispatcher and a JSP-shaped page: URIs, counts and nesting, and the
application's answers unchanged.

SCENARIO jdbc-h2-tracing, jetty-tracing: the same with CPU tracing.

SCENARIO jdbc-h2-callers: j2eeapp.CallerApp's loop of H2 queries with a
wall-time method between them, under tracing and under sampling: no thread
holds time on the call tree's root, and under tracing the loop's self time is
its own, within the calibration's error.

SCENARIO jdbc-h2-stackreads: j2eeapp.StackShapesApp's H2 queries from stacks
of many shapes (recursion, lambdas, reflection, method handles; pooled and
virtual threads), once with every fast stack read checked against JVMTI
and once read through JVMTI alone: no read differs, and both runs record
the same calls at the same frames.

SCENARIO jdbc-h2-stackreads-xcomp, jdbc-h2-stackreads-redefined: the same
program with every allocation recorded, under -Xcomp or with another Java
agent redefining the calling class, every fast stack read checked against
JVMTI: none differs.

SCENARIO callbacks: j2ee.CallbackApp calls the J2EE callbacks the way
inserted code does (no instrumentation needed) under "sampling"; the rows of
its snapshot are checked: texts remembered for statements, untagged
statements, a request whose getRequestURI throws, nesting, a call left by an
exception, a statement text kept across a string collection.

Every run uses -Xcheck:jni and full verification; the agent log and the
program's own output must hold no JNI warning.
"""

import os
import re
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import javarun  # noqa: E402
import j2ee_rows  # noqa: E402

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def run_java(java, library, classpath, work, main, args, options="sampling", timeout=240, jvm_args=()):
    cmd = [java, "-Dderby.stream.error.file=" + os.path.join(work, "derby.log"), "-Xcheck:jni", "-Xverify:all"] + \
        list(jvm_args) + [
           "-agentpath:%s=%s,quiet,tmpdir=%s" % (library, options, work),
           "-cp", classpath, main] + args
    proc = javarun.run(cmd, timeout=timeout)
    out = proc.stdout.decode("utf-8", "replace")
    expect(proc.returncode == 0, "%s exits with 0 (got %d)" % (main, proc.returncode))
    expect("WARNING" not in out or "JNI" not in out, "%s: no JNI warning" % main)
    if proc.returncode != 0 or "JNI" in out:
        print(out[-4000:])
        print(proc.agent_log[-4000:])
    return proc, out


def scenario_callbacks(java, library, classpath, cs, work):
    # Tracing books exact times, so the outer call's time does not hang on samples.
    run_java(java, library, classpath, work, "j2ee.CallbackApp", [work], options="tracing")
    results = j2ee_rows.read_properties(os.path.join(work, "results.properties"))
    for capture in ("capture", "clearedCapture", "lastCapture"):
        expect(results.get(capture) == "null", "%s: the snapshot is captured (%s)" % (capture, results.get(capture)))
    expect(results.get("failingURI") == "returned",
           "a throwing getRequestURI does not reach the application (%s)" % results.get("failingURI"))
    expect(results.get("isJ2EE.null") == "false" and results.get("isJ2EE.string") == "false",
           "null and a String are no J2EE objects")
    expect(results.get("isJ2EE.vendor") == "true" and results.get("isJ2EE.vendorAgain") == "true",
           "a class implementing a vendor interface over PreparedStatement is a J2EE class, also when asked again")
    expect(results.get("isJ2EE.request") == "false", "a class of the application alone is no J2EE class")
    expect(results.get("isJ2EE.many") == "false", "a class with forty interfaces of its own is no J2EE class")
    if results.get("capture") != "null" or results.get("lastCapture") != "null":
        return
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "j2ee.snapshot")))
    print(rows.dump())

    prepare = rows.find(text="select 1", method="prepareStatement", type_=1)
    expect(len(prepare) == 1 and prepare[0]["count"] == 1, "prepareStatement recorded once under its text")
    execute = rows.find(text="select 1", method="executePrepared", type_=1)
    expect(len(execute) == 1 and execute[0]["count"] == 2,
           "the statement's executions recorded under the text it was prepared with, count 2")
    expect(rows.total(text="", method="executePrepared") == 1, "an untagged statement records under the empty text")
    expect(rows.total(text="select 2", method="executeText") == 1, "a text argument is recorded as given")
    expect(rows.total(text="", method="main", type_=4) == 2,
           "a throwing getRequestURI, and a request without one, record without text")
    expect(all(r["thread"] == "main" for r in rows.rows), "every row belongs to the main thread")

    service = rows.find(text="/app/page", type_=4)
    nested = rows.find(text="select nested")
    expect(len(service) == 1 and len(nested) == 1 and rows.nested(nested[0], service[0]),
           "the query made inside service() is recorded below the service's frame")

    # The inner call never reached its exit; the catch closed it, so the
    # outer exit closed the outer call and booked its work there.
    outer = rows.find(text="outer")
    inner = rows.find(text="inner")
    expect(len(inner) == 1 and inner[0]["count"] == 1, "the call left by an exception is recorded once")
    expect(len(outer) == 1 and outer[0]["count"] == 1, "the outer call is recorded once")
    if outer:
        # Its frame's time came only from this one call. A busy machine may
        # charge it no sample at all; whatever it got must be the call's.
        frame_time = rows.snap.frame_times().get(outer[0]["frame"], (0, 0))[0]
        print("outer call: frame time %d, recorded time %d" % (frame_time, outer[0]["time"]))
        expect(frame_time == 0 or outer[0]["time"] > 0,
               "the outer call that caught the exception is closed by its own exit, with its frame's time")

    # After clearing and a collection, the statement still names its text.
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "last.snapshot")))
    print(rows.dump())
    expect(rows.total(text="select pinned", method="executePrepared") == 1,
           "a statement's text survives a clear and a string collection")
    expect(rows.total(text="select other", method="executePrepared") == 0,
           "no execution is recorded under a text that took a freed id")
    expect(results.get("stop") == "1" and results.get("restart") == "true",
           "tracing stops, sampling with J2EE starts at run time (%s, %s)" % (results.get("stop"), results.get("restart")))
    expect(rows.total(text="select while off") == 0, "nothing is recorded while CPU profiling is off")
    expect((results.get("guardWhileOn"), results.get("guardAfterStop"), results.get("guardAfterRestart")) ==
           ("true", "false", "true"), "the Java-side guard of the J2EE callbacks follows the recording (%s, %s, %s)"
           % (results.get("guardWhileOn"), results.get("guardAfterStop"), results.get("guardAfterRestart")))
    expect(results.get("isJ2EE.vendorWhileOff") == "false",
           "while nothing records, the guard answers false without asking the agent, even for a J2EE class")
    expect(rows.total(text="select after restart", method="executeText") == 1,
           "a run-time start with the J2EE bit records again")


def under(rows, row, method):
    """Whether the frame of row has method among its ancestors."""
    return any(method in rows.method(f) for f in row["path"][1:])


def parent_is(rows, row, method):
    return len(row["path"]) > 1 and method in rows.method(row["path"][1])


def expect_count(rows, what, count, text, method, parent, type_=None, exact=True):
    """The rows of text made by a J2EE method named method called straight
    from the app method parent: their counts add up to count."""
    found = [r for r in rows.find(text=text, method=method, type_=type_) if parent_is(rows, r, parent)]
    total = sum(r["count"] for r in found)
    ok = total == count if exact else total >= count
    expect(ok, "%s: %s %r from %s counted %d (expected %s%d)"
           % (what, method, text, parent, total, "" if exact else ">= ", count))
    return found


CALL_TEXT = {"derby": "CALL SYSCS_UTIL.SYSCS_CHECKPOINT_DATABASE()"}
URL = {"h2": "jdbc:h2:mem:j2ee", "derby": "jdbc:derby:memory:j2ee;create=true", "hsqldb": "jdbc:hsqldb:mem:j2ee"}


def scenario_jdbc(driver, java, library, classpath, cs, work, mode="sampling"):
    run_java(java, library, classpath, work, "j2eeapp.JdbcApp", [driver, work], options=mode)
    results = j2ee_rows.read_properties(os.path.join(work, "results.properties"))
    expect(results.get("capture") == "null", "the snapshot is captured (%s)" % results.get("capture"))
    expected = {"inserted": "3", "batch": "4", "lookup": "n2,n3", "count": "7", "call": "true",
                "failingQuery": "SQLException", "failingUpdate": "SQLException", "lookupAfter": "n1"}
    for key, value in expected.items():
        expect(results.get(key) == value, "the application's own result %s is %s (got %s)"
               % (key, value, results.get(key)))
    if results.get("capture") != "null":
        return
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "j2ee.snapshot")))
    print(rows.dump())
    app = "j2eeapp.JdbcApp."
    # DriverManager may ask every registered driver; under tracing a driver
    # whose connect runs inside filtered calls is booked on the outermost.
    connect = [r for r in rows.find(text=URL[driver], type_=2) if under(rows, r, app + "connect")]
    expect(sum(r["count"] for r in connect) >= 1, "the driver's connect is recorded under the URL, method type 2")
    expect_count(rows, "plain statement", 1, "CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20))", "execute",
                 app + "createTable", type_=1)
    insert = "INSERT INTO T VALUES (?, ?)"
    expect_count(rows, "prepared", 1, insert, "prepareStatement", app + "insertRows", type_=1)
    expect_count(rows, "prepared", 3, insert, "executeUpdate", app + "insertRows", type_=1)
    expect_count(rows, "batch", 1, "INSERT INTO T VALUES (?, 'batch')", "prepareStatement", app + "insertBatch")
    expect_count(rows, "batch", 1, "", "executeBatch", app + "insertBatch")
    select = "SELECT NAME FROM T WHERE ID = ?"
    expect_count(rows, "query", 3, select, "prepareStatement", app + "lookup")
    expect_count(rows, "query", 3, select, "executeQuery", app + "lookup")
    expect_count(rows, "plain query", 1, "SELECT COUNT(*) FROM T", "executeQuery", app + "countPlain")
    call = CALL_TEXT.get(driver, "CALL ABS(-7)")
    expect_count(rows, "callable", 1, call, "prepareCall", app + "call")
    expect_count(rows, "callable", 1, call, "execute", app + "call")
    expect_count(rows, "failing query", 1, "SELECT * FROM NO_SUCH_TABLE", "executeQuery", app + "failingQuery")
    expect_count(rows, "failing update", 1, "INSERT INTO T VALUES (1, 'duplicate')", "executeUpdate",
                 app + "failingUpdate")
    expect(all(r["thread"] == "main" for r in rows.rows), "every row belongs to the main thread")
    expect(all(r["type"] in (1, 2) for r in rows.rows), "JDBC calls only (method types 1 and 2)")
    # The reader's view of the same rows: one line per kind and text, the
    # calls of every method and frame summed (the lookup's 3 prepares and 3
    # queries), the frame that spent most on it below.
    import cvpviews
    view = "\n".join(cvpviews.format_j2ee(rows.snap, cvpviews.Frames(rows.snap, ["j2eeapp."]), 100))
    print(view)
    expect(re.search(r"^ +[\d,]+ ms +6  JDBC  %s\n +in j2eeapp\.JdbcApp\.lookup <- " % re.escape(select), view,
                     re.M) is not None, "the reader's J2EE view: the lookup's 6 calls under its SQL, in lookup")
    expect(re.search(r"^ +[\d,]+ ms +[\d,]+  JDBC connect  %s$" % re.escape(URL[driver]), view, re.M) is not None,
           "the reader's J2EE view: the connect under the URL")


def scenario_callers(java, library, classpath, cs, work):
    spec = os.path.join(work, "walltime")
    with open(spec, "w") as out:
        out.write("j2eeapp.CallerApp pause (J)J\n")
    lookups = "j2eeapp.CallerApp.lookups(Ljava/sql/Connection;IJ)J"
    # Under sampling, pause spins long enough for samples to find it.
    for mode, queries, pause_us in (("tracing", 300, 0), ("sampling", 100, 2000)):
        run_dir = os.path.join(work, mode)
        os.makedirs(run_dir)
        proc, _ = run_java(java, library, classpath, work, "j2eeapp.CallerApp", [run_dir, str(queries), str(pause_us)],
                           options=mode + ",walltimespec=" + spec)
        results = j2ee_rows.read_properties(os.path.join(run_dir, "results.properties"))
        expect(results.get("capture") == "null" and results.get("found") == str(queries),
               "%s: the snapshot is captured and every query found its row (%s)" % (mode, results))
        if results.get("capture") != "null":
            continue
        snap = cs.read_snapshot(os.path.join(run_dir, "j2ee.snapshot"))
        rows = j2ee_rows.J2EERows(snap)
        expect_count(rows, mode, queries, "SELECT PRICE FROM ITEM WHERE ID = ?", "executeQuery", lookups)
        on_root = {t["name"]: snap.frame_times(t["indexForTFI"]).get(0) for t in snap.threads() if t["indexForTFI"]}
        on_root = {name: times for name, times in on_root.items() if times and times[0]}
        expect(not on_root, "%s: no thread holds time on the root frame (%s)" % (mode, on_root))
        if mode == "tracing":
            check_caller_self_time(snap, lookups, proc.agent_log)


def check_caller_self_time(snap, caller, agent_log):
    """The caller's self time is its own loop's plus, per traced call it
    makes, at most one calibrated cost: where a call's clock readings fall
    inside the agent's callbacks leaves up to that much of each call's cost
    to its caller."""
    costs = re.findall(r"cost of one traced call: (\d+) ns", agent_log)
    main = [t for t in snap.threads() if t["name"] == "main"]
    times = snap.frame_times(main[0]["indexForTFI"]) if main else {}
    frames = snap.tables.get(8, {})
    kids = snap.children()
    loop = [f for f in times if f in frames and snap.method_name(frames[f]["method"]) == caller]
    expect(len(costs) == 1 and len(loop) == 1, "tracing: the calibration is logged, the loop has one frame")
    if len(costs) != 1 or len(loop) != 1:
        return
    total, _ = times[loop[0]]
    below = [times.get(k, (0, 0)) for k in kids.get(loop[0], [])]
    self_ns = total - sum(t for t, _ in below)
    bound = (sum(c for _, c in below) + 1) * int(costs[0]) + total // 10
    expect(0 <= self_ns <= bound, "tracing: the loop's self time %.1f ms is at most %.1f ms (of %.1f ms)"
           % (self_ns / 1e6, bound / 1e6, total / 1e6))


def scenario_jetty(java, library, classpath, cs, work, mode="sampling"):
    per_client = 5
    run_java(java, library, classpath, work, "j2eeapp.WebApp", [work, str(per_client)], options=mode)
    results = j2ee_rows.read_properties(os.path.join(work, "results.properties"))
    expect(results.get("capture") == "null", "the snapshot is captured (%s)" % results.get("capture"))
    expected = {"helloWrong": "", "query1": "200 one", "query2": "200 two", "fail": "500",
                "forward": "200 hello f", "page": "200 <p>page</p>", "queryAfterFail": "200 two"}
    for key, value in expected.items():
        expect(results.get(key) == value, "the application's answer %s is %r (got %r)"
               % (key, value, results.get(key)))
    if results.get("capture") != "null":
        return
    rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(work, "j2ee.snapshot")))
    print(rows.dump())
    # Under tracing, a J2EE method called inside filtered calls (the
    # container's and the servlet API's own classes) is booked on the
    # outermost filtered frame: the rows keep their texts, types and counts,
    # not their method names.
    tracing = mode == "tracing"
    service = None if tracing else "HttpServlet.service"
    hello = rows.find(text="/app/hello", method=service, type_=4)
    # Every client request, and the forwarded one.
    expect(sum(r["count"] for r in hello) == 4 * per_client + 1,
           "service of /app/hello counted %d (expected %d)" % (sum(r["count"] for r in hello), 4 * per_client + 1))
    query_service = rows.find(text="/app/query", method=service, type_=4)
    expect(sum(r["count"] for r in query_service) == 3, "service of /app/query counted 3")
    queries = rows.find(text="SELECT NAME FROM ITEMS WHERE ID = ?", method="executeQuery", type_=1)
    expect(sum(r["count"] for r in queries) == 3, "the servlets' queries counted 3")
    expect(queries and all(any(rows.nested(q, s) and q["thread"] == s["thread"] for s in query_service)
                           for q in queries), "each query is recorded below a service of /app/query")
    fail = rows.find(text="/app/fail", method=service, type_=4)
    expect(sum(r["count"] for r in fail) == 1, "the failing servlet's service counted once")
    forward_service = rows.find(text="/app/forward", method=service, type_=4)
    # The request's getRequestDispatcher asks the context's in turn: the row
    # made straight from the servlet is the one to count.
    dispatcher = [r for r in rows.find(text="/app/hello", method="getRequestDispatcher", type_=6)
                  if tracing or parent_is(rows, r, "ForwardServlet.doGet")]
    forward = rows.find(text="/app/hello", method="forward", type_=6)
    expect(sum(r["count"] for r in dispatcher) >= 1 if tracing else sum(r["count"] for r in dispatcher) == 1,
           "getRequestDispatcher recorded under its path, method type 6")
    expect(sum(r["count"] for r in forward) >= 1,
           "the forward recorded under the path its dispatcher was made with, method type 6")
    expect(forward and forward_service and any(rows.nested(f, s) for f in forward for s in forward_service),
           "the forward is recorded below the service of /app/forward")
    if not tracing:
        forwarded = [r for r in hello if any(rows.nested(r, f) for f in forward)]
        expect(sum(r["count"] for r in forwarded) == 1, "the forwarded service is recorded below the forward")
    page_service = rows.find(text="/app/page.jsp", method="Page.service", type_=4)
    page = rows.find(text="/app/page.jsp", method="_jspService", type_=5)
    expect(sum(r["count"] for r in page) == 1 and page_service and rows.nested(page[0], page_service[0]),
           "the page's _jspService is recorded with method type 5 below its service")


def normalized_path(rows, row):
    """The method names of a row's path, innermost first, without what
    differs from run to run: the numbers of generated lambda, method-handle
    and reflection classes."""
    names = []
    for frame in row["path"]:
        name = rows.method(frame)
        name = re.sub(r"[./]0x[0-9a-f]+", "", name)
        name = re.sub(r"\$\$Lambda\$\d+", "$$Lambda", name)
        name = re.sub(r"GeneratedMethodAccessor\d+", "GeneratedMethodAccessor", name)
        names.append(name)
    return tuple(names)


def scenario_stackreads(java, library, classpath, cs, work):
    # The JDBC calls' frames come from the calling thread's stack, read the
    # fast way where the VM offers it. With "stackreads" the agent reads
    # every such stack through JVMTI as well and counts the differences;
    # with "jvmtistacks" it reads through JVMTI alone. Both runs must record
    # the same calls at the same frames.
    rounds = 1200
    recorded = {}
    for switch in ("stackreads", "jvmtistacks"):
        run_dir = os.path.join(work, switch)
        os.makedirs(run_dir)
        proc, _ = run_java(java, library, classpath, work, "j2eeapp.StackShapesApp", [run_dir, str(rounds)],
                           options="sampling,alloceach=7,debug=" + switch)
        results = j2ee_rows.read_properties(os.path.join(run_dir, "results.properties"))
        expect(results.get("capture") == "null", "%s: the snapshot is captured (%s)" % (switch, results.get("capture")))
        expect((results.get("main"), results.get("pool")) == (str(rounds), str(rounds)),
               "%s: the application's own query counts (%s, %s)" % (switch, results.get("main"), results.get("pool")))
        if switch == "stackreads":
            counts = re.search(r"stack reads: (\d+) fast, (\d+) checked, (\d+) differed", proc.agent_log)
            print(counts.group(0) if counts else proc.agent_log[-3000:])
            expect(counts is not None and counts.group(3) == "0",
                   "every stack read the fast way is the one JVMTI reads")
            # Four J2EE calls per query on main and on the pool's threads,
            # each read the fast way; virtual threads are read through JVMTI.
            expect(counts is not None and int(counts.group(1)) >= 4 * 2 * rounds
                   and counts.group(1) == counts.group(2),
                   "the platform threads' stacks are read the fast way, and each read is checked")
        if results.get("capture") != "null":
            return
        rows = j2ee_rows.J2EERows(cs.read_snapshot(os.path.join(run_dir, "j2ee.snapshot")))
        summed = {}
        for r in rows.rows:
            key = (r["text"], r["type"], normalized_path(rows, r))
            summed[key] = summed.get(key, 0) + r["count"]
        recorded[switch] = summed
    fast, jvmti = recorded["stackreads"], recorded["jvmtistacks"]
    queries = sum(n for (text, _, path), n in fast.items() if text == "SELECT ? + 1" and "executeQuery" in path[0])
    expect(queries == 2 * rounds + (rounds if fast and results.get("virtual") != "none" else 0),
           "every query recorded (%d)" % queries)
    expect(len(fast) > 61, "the queries are recorded at many frames (%d)" % len(fast))
    differing = sorted(set(fast.items()) ^ set(jvmti.items()))
    for item in differing[:10]:
        print("differs:", item)
    expect(not differing, "the calls and their frames are the same whichever way the stacks were read")


REDEFINER_MANIFEST = ("Manifest-Version: 1.0\r\n"
                      "Premain-Class: j2eeapp.RedefineCallerAgent\r\n"
                      "Can-Redefine-Classes: true\r\n"
                      "\r\n")


def scenario_stackreads_hostile(form, java, library, classpath, cs, work):
    # The stack shapes where the VM's fast reader answers less than the
    # whole stack: everything compiled before it runs (-Xcomp: uncommon
    # traps, class loading from compiled code), and the calling class
    # redefined by another Java agent about a hundred times a second while
    # the queries run. H2's start loads its classes from the VM while
    # allocations are recorded in their loading code. With "stackreads"
    # every fast read is compared with JVMTI's: a read the agent believed
    # must be the one JVMTI gives.
    rounds = 100
    app_classes = classpath.split(":")[0]
    jar = os.path.join(work, "redefine-caller.jar")
    with zipfile.ZipFile(jar, "w") as out:
        out.writestr("META-INF/MANIFEST.MF", REDEFINER_MANIFEST)
        name = "j2eeapp/RedefineCallerAgent.class"
        out.write(os.path.join(app_classes, name), name)
    forms = {"xcomp": ["-Xcomp"], "redefined": ["-javaagent:%s=j2eeapp.StackShapesApp" % jar]}
    for jvm_args in [forms[form]]:
        run_dir = os.path.join(work, form)
        os.makedirs(run_dir)
        proc, out = run_java(java, library, classpath, work, "j2eeapp.StackShapesApp", [run_dir, str(rounds)],
                             options="sampling,alloceach=1,debug=stackreads", jvm_args=jvm_args, timeout=560)
        results = j2ee_rows.read_properties(os.path.join(run_dir, "results.properties"))
        expect((results.get("main"), results.get("pool")) == (str(rounds), str(rounds)),
               "%s: the application's own query counts (%s, %s)" % (form, results.get("main"), results.get("pool")))
        if form == "redefined":
            expect("REDEFINED" in out.splitlines(), "redefined: the other agent redefined the calling class")
        counts = re.search(r"stack reads: (\d+) fast, (\d+) checked, (\d+) differed", proc.agent_log)
        print("%s: %s" % (form, counts.group(0) if counts else proc.agent_log[-3000:]))
        expect(counts is not None and counts.group(3) == "0",
               "%s: every stack read the fast way is the one JVMTI reads" % form)
        expect(counts is not None and int(counts.group(1)) >= 2 * rounds,
               "%s: the fast reader still answers most J2EE calls' reads" % form)


def main(argv):
    scenario, java, library, classpath, reader_dir, work = argv[1:7]
    cs = j2ee_rows.load_reader(reader_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scenarios = {"callbacks": scenario_callbacks, "jetty": scenario_jetty}
    for driver in ("h2", "derby", "hsqldb"):
        scenarios["jdbc-" + driver] = lambda *a, d=driver: scenario_jdbc(d, *a)
    # J2EE recording with CPU tracing instead of sampling.
    scenarios["jdbc-h2-tracing"] = lambda *a: scenario_jdbc("h2", *a, mode="tracing")
    scenarios["jetty-tracing"] = lambda *a: scenario_jetty(*a, mode="tracing")
    scenarios["jdbc-h2-callers"] = scenario_callers
    scenarios["jdbc-h2-stackreads"] = scenario_stackreads
    for form in ("xcomp", "redefined"):
        scenarios["jdbc-h2-stackreads-" + form] = lambda *a, f=form: scenario_stackreads_hostile(f, *a)
    scenarios[scenario](java, library, classpath, cs, work)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
