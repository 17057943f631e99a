#!/usr/bin/env python3
"""End-to-end test of memory snapshots on a real JVM, checked against the
JVM's own view of the same heap.

Runs HeapDumpApp under the agent (-Xcheck:jni, serial collector, a young
generation large enough that the quiet program never collects on its own)
and reads the agent's heap dump with the snapshot reader:

  fixture  per-class instance counts and shallow sizes against the JVM's
           class histogram of all objects, taken just before and just after
           the capture: without a collection in between (checked) objects
           only appear, so every class's count and bytes must lie between
           the two; where both agree, ours must equal them. The object graph
           of the fixture (fields, shadowed fields, references, strings,
           primitive arrays of every type, statics, interface constants)
           against an HPROF dump of the JVM taken right after, objects
           matched by their unique id field; the stack root of a sleeping
           thread's local and the agent's own JNI global references; the
           file is owner-only.
  loaders  a capture with classes of a class loader, then another after the
           loader and its classes are gone.
  busy     a capture while four threads allocate; they run on afterwards.
  onexit   onexit=memory writes a memory snapshot at exit.
  alloc    allocation recording (alloceach=1) runs: two captures and the
           snapshot at exit hold an allocation record for every recorded
           object, checked against the snapshot's threads, call tree and
           allocinfo table, with objects collected between the captures.

Usage: e2e_heapdump.py CHECK JAVA LIBRARY CLASSES READER_DIR WORK_DIR
"""

import glob
import os
import re
import shutil
import stat
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e_support"))
sys.path.insert(0, HERE)
import hprof  # noqa: E402
import javarun  # noqa: E402

NODE = "HeapDumpApp$Node"
HELD = "HeapDumpApp$Held"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


def run(java, library, options, classes, work, mode, *extra):
    cmd = [java, "-Xcheck:jni", "-XX:+UseSerialGC", "-Xmx768m", "-Xmn384m",
           "-agentpath:%s=%s" % (library, options), "-cp", classes, "HeapDumpApp", work, mode] + list(extra)
    proc = javarun.run(cmd, timeout=240)
    out = proc.stdout.decode("utf-8", "replace")
    print(out)
    expect(proc.returncode == 0, "%s: the program exits normally (status %d)" % (mode, proc.returncode))
    expect("WARNING" not in out, "%s: the JNI checker printed no warning" % mode)
    return proc


def read_text(work, name):
    with open(os.path.join(work, name)) as f:
        return f.read()


def histogram(path):
    out = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*\d+:\s+(\d+)\s+(\d+)\s+(\S+)", line)
            if m:
                # Hidden classes: the histogram writes "Outer$$Lambda/0x..", JVMTI "Outer$$Lambda.0x..".
                out[m.group(3).replace("/0x", ".0x")] = (int(m.group(1)), int(m.group(2)))
    return out


PRIMITIVE_NAMES = {"boolean": "Z", "byte": "B", "char": "C", "short": "S", "int": "I", "float": "F",
                   "long": "J", "double": "D"}


def vm_name(java_name):
    """'int[][]' -> '[[I', 'java.lang.String[]' -> '[Ljava.lang.String;' (the histogram's spelling)."""
    dims = 0
    while java_name.endswith("[]"):
        java_name = java_name[:-2]
        dims += 1
    if not dims:
        return java_name
    return "[" * dims + PRIMITIVE_NAMES.get(java_name, "L" + java_name + ";")


# The VM's fillers: dead space that closes the unused end of a thread's
# allocation buffer, made at every safepoint operation (each histogram, each
# heap walk) and overwritten when the thread allocates again. JDK 17 fills
# with int[], which cannot be told from the program's; later JDKs with
# arrays of FillerElement or FillerObject, which the dump leaves out.
FILLERS = ("[I",)
VM_FILLERS = ("[Ljdk.internal.vm.FillerElement;", "jdk.internal.vm.FillerObject")


def check_histogram(heap, work, vanished):
    gc_before, gc_after = read_text(work, "gc.txt").split()
    expect(gc_before == gc_after, "no collection ran between the two histograms")
    before = histogram(os.path.join(work, "histogram-before.txt"))
    after = histogram(os.path.join(work, "histogram-after.txt"))
    ours = {vm_name(name): tuple(v) for name, v in heap.histogram().items()}
    bad = []
    exact = 0
    for name in sorted(set(after) | set(ours)):
        lo, hi, me = before.get(name, (0, 0)), after.get(name, (0, 0)), ours.get(name, (0, 0))
        # Fillers change size between the moments, and the capturing
        # thread's own filler can vanish during the dump (its number then
        # names no object): their bytes are not comparable, and their count
        # may be lower by the objects that vanished.
        filler = name in FILLERS
        bytes_ok = filler or lo[1] <= me[1] <= hi[1]
        if name in VM_FILLERS:
            if me != (0, 0):
                bad.append("%s: VM fillers in our dump: %s" % (name, me))
        elif not (lo[0] - (vanished if filler else 0) <= me[0] <= hi[0] and bytes_ok):
            bad.append("%s: before %s, ours %s, after %s" % (name, lo, me, hi))
        if lo == hi:
            exact += 1
    for line in bad[:20]:
        print("  " + line)
    expect(not bad, "every class's instances and bytes lie between the JVM's two histograms, VM fillers left "
           "out (%d classes, %d of them unchanged between the histograms and so exact)"
           % (len(set(after) | set(ours)), exact))
    expect(ours.get(vm_name(NODE)) == after.get(vm_name(NODE)) and ours[vm_name(NODE)][0] == 1011,
           "the fixture's 1011 nodes and their bytes match exactly")


class Matcher:
    """Compares an object of our dump with one of the HPROF dump, recursively,
    remembering the pairs so that cycles end."""

    def __init__(self, heap, hp):
        self.heap = heap
        self.hp = hp
        self.pairs = {}
        self.compared = 0

    def same(self, ours, theirs, where):
        if ours == 0 or theirs == 0:
            expect(ours == 0 and theirs == 0, "%s: both null" % where) if ours != theirs else None
            return
        if ours in self.pairs:
            if self.pairs[ours] != theirs:
                fail("%s: our object %d stands for two HPROF objects" % (where, ours))
            return
        self.pairs[ours] = theirs
        self.compared += 1
        heap, hp = self.heap, self.hp
        code = heap.objects[ours][0]
        cname = heap.class_name(heap.objects[ours][1])
        if code == 3:
            if theirs not in hp.instances:
                fail("%s: HPROF object is no instance" % where)
            if cname != hp.class_name(theirs).replace("/", "."):
                fail("%s: class %s against %s" % (where, cname, hp.class_name(theirs)))
            if cname == "java.lang.String":
                if heap.string_value(ours) != hp.string_value(theirs):
                    fail("%s: string %r against %r" % (where, heap.string_value(ours), hp.string_value(theirs)))
                return
            self.same_fields(ours, theirs, where + "." + cname)
        elif code == 4:
            their_elements = hp.obj_arrays[theirs][1]
            mine = heap.array(ours)
            if len(mine) != len(their_elements):
                fail("%s: array length %d against %d" % (where, len(mine), len(their_elements)))
            for i, (m, t) in enumerate(zip(mine, their_elements)):
                self.same(m, t, "%s[%d]" % (where, i))
        else:
            letter, values = hp.prim_arrays[theirs]
            mine = heap.array(ours)
            if repr(mine) != repr(values if letter != "Z" else [bool(v) for v in values]):
                fail("%s: %s %r against %r" % (where, cname, mine, values))

    def same_fields(self, ours, theirs, where):
        # HPROF lists a class's own fields before its superclass's, each
        # class's fields in declaration order (JDK 17 writes them last
        # declared first: told apart by Node, declared "shadow" first); ours
        # go from the top of the hierarchy down, each class in declaration
        # order. Same fields, same values, same order per class, shadowed
        # fields included.
        node = self.hp.class_by_name(NODE)
        flip = (lambda part: list(reversed(part))) if node.fields[0][0] == "any" else list
        chain = []
        cid = self.hp.instances[theirs][0]
        while cid:
            chain.append(self.hp.classes[cid])
            cid = self.hp.classes[cid].super
        raw = self.hp.fields_list(theirs)
        per_class = []
        pos = 0
        for c in chain:
            per_class.append(raw[pos:pos + len(c.fields)])
            pos += len(c.fields)
        theirs_in_order = [f for part in reversed(per_class) for f in flip(part)]
        their_types = [t for c in reversed(chain) for _, t in flip(c.fields)]
        mine = self.heap.fields_list(ours)
        their_refs = [f for f, t in zip(theirs_in_order, their_types) if t == 2]
        their_prims = [f for f, t in zip(theirs_in_order, their_types) if t != 2]
        cls = self.heap.classes[self.heap.objects[ours][1]]
        my_refs, my_prims = mine[:len(cls.instance_refs)], mine[len(cls.instance_refs):]
        if [n for n, _ in my_refs] != [n for n, _ in their_refs] or [n for n, _ in my_prims] != [n for n, _ in
                                                                                             their_prims]:
            fail("%s: fields %s against %s" % (where, mine, theirs_in_order))
        for (name, m), (_, t) in zip(my_prims, their_prims):
            if repr(m) != repr(t):
                fail("%s.%s: %r against %r" % (where, name, m, t))
        for (name, m), (_, t) in zip(my_refs, their_refs):
            self.same(m, t, where + "." + name)


def check_graph(snap, heap, work):
    hp = hprof.Hprof(os.path.join(work, "fixture.hprof"))
    ours_by_id = {heap.fields(i)["id"]: i for i in heap.instances_of(NODE)}
    theirs_by_id = {dict(hp.fields_list(i))["id"]: i for i in hp.instances_of(NODE)}
    expect(sorted(ours_by_id) == sorted(theirs_by_id) and len(ours_by_id) == 1011,
           "the same 1011 nodes by id in both dumps")
    matcher = Matcher(heap, hp)
    for node_id in sorted(ours_by_id):
        matcher.same(ours_by_id[node_id], theirs_by_id[node_id], "node %d" % node_id)
    expect(matcher.compared > 1011 + 10, "fields, references, strings and arrays of every node agree with "
           "HPROF (%d objects compared)" % matcher.compared)

    # Statics of classes and interfaces, own fields only.
    for cname, expected in [
            (NODE, {"PI": 3.25}), ("HeapDumpApp$Base", {"baseCount": 7}),
            ("HeapDumpApp$Constants", {"ANSWER": 42}), ("HeapDumpApp$More", {"BIG": 1 << 40})]:
        cls = heap.class_by_name(cname)
        statics = heap.statics(cls.index)
        their = {n: v for n, _, v in hp.class_by_name(cname.replace(".", "/")).statics}
        for name, value in expected.items():
            expect(statics.get(name) == value == their.get(name), "%s.%s = %r in both dumps" % (cname, name, value))
        for name, t, value in hp.class_by_name(cname).statics:
            if t == "L" and not name.startswith("<"):
                matcher.same(statics.get(name, 0), value, "%s.%s" % (cname, name))
    expect(heap.fields(heap.statics(heap.class_by_name(NODE).index)["HEAD"])["id"] == 1,
           "the static reference Node.HEAD names node 1")
    expect(heap.string_value(heap.statics(heap.class_by_name("HeapDumpApp$Constants").index)["GREETING"]) ==
           "constant-greeting", "an interface's string constant is its static field")

    # Superclass and interfaces of the class records.
    node = heap.class_by_name(NODE)
    expect(heap.class_name(node.super) == "HeapDumpApp$Base" and
           [heap.class_name(i) for i in node.interfaces] == ["HeapDumpApp$More"],
           "Node's record names its superclass and its own interface")

    # The object only a sleeping thread's local variable holds.
    held = heap.instances_of(HELD)
    expect(len(held) == 1 and heap.fields(held[0])["id"] == 4242, "the held object is in the dump")
    roots = heap.roots_of(held[0])
    stack_roots = [r for r in roots if r[1] == 8]
    expect(len(stack_roots) == 1, "it is a stack-local root (%s)" % (roots,))
    _, _, trn, thread, frame, name_sid = stack_roots[0]
    expect(heap.name(name_sid) == "held",
           "the root names the local 'held', not the earlier local sharing its slot (%r)" % heap.name(name_sid))
    thread_name = heap.string_value(heap.fields(thread)["name"])
    expect(thread_name == "heap-holder" and trn > 0, "the root's thread is heap-holder (TRN %d)" % trn)
    frame_row = snap.tables[8][frame]
    expect("holdLocal" in snap.method_name(frame_row["method"]),
           "the root's frame is holdLocal (%s)" % snap.method_name(frame_row["method"]))
    their_held = hp.instances_of(HELD)[0]
    their_frames = [r for r in hp.roots if r[0] == 0x03 and r[1] == their_held]
    expect(len(their_frames) == 1, "HPROF also has it as a Java frame root")
    thread_serial, depth = their_frames[0][2], their_frames[0][3]
    trace = [t for t in hp.traces.values() if t[0] == thread_serial][0][1]
    expect(hp.frames[trace[depth]] == "holdLocal", "HPROF puts it in holdLocal too")

    # JNI global references: the agent's own, of class objects, in both dumps.
    def class_names_of_roots(names):
        return sorted(n for n in names if n)
    ours_jni = class_names_of_roots(heap.class_name(r[0]) for r in heap.roots if r[1] == 2 and r[0] in heap.classes)
    theirs_jni = class_names_of_roots(hp.classes[r[1]].name.replace("/", ".") for r in hp.roots
                                      if r[0] == 0x01 and r[1] in hp.classes)
    expect(ours_jni == theirs_jni and "com.corvane.runtime.Core" in ours_jni,
           "the JNI global roots of class objects agree (%d, Core among them)" % len(ours_jni))
    ours_threads = len([r for r in heap.roots if r[1] == 32])
    theirs_threads = len([r for r in hp.roots if r[0] == 0x08])
    expect(ours_threads == theirs_threads, "one thread root per live thread (%d)" % ours_threads)


def read_dump(cs, path):
    """The snapshot at path, after the checks every memory snapshot passes:
    its records and primitive pieces in the order readers rely on (see the
    reader, cvpheap.py), no VM filler among its objects."""
    snap = cs.read_snapshot(path)
    name = os.path.basename(path)
    for problem in snap.heap.problems[:20]:
        print("  " + problem)
    expect(not snap.heap.problems, "%s: records and pieces in order (%d objects, %d pieces)"
           % (name, len(snap.heap.objects), len([o for o in snap.heap.offsets if o])))
    fillers = [i for i, o in snap.heap.objects.items() if snap.heap.class_name(o[1]) in VM_FILLERS]
    expect(not fillers, "%s: no VM filler object (%d)" % (name, len(fillers)))
    return snap


def check_fixture(cs, java, library, classes, work):
    run(java, library, "quiet", classes, work, "fixture")
    expect(read_text(work, "result.txt") == "null", "the capture succeeds")
    path = os.path.join(work, "fixture.snapshot")
    expect(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "the memory snapshot is owner-only")
    snap = read_dump(cs, path)
    expect(snap.flags & cs.FLAG_HEAP_DUMP and snap.heap is not None, "the header announces the heap dump")
    heap = snap.heap
    objects, strings, allocations = snap.object_counts
    written = len(heap.objects) + len(heap.classes)
    vanished = objects - written
    threads = len([r for r in heap.roots if r[1] == 32])
    expect(0 <= vanished <= threads and allocations == 0,
           "every numbered object has its record, but for at most one vanished filler per thread (%d of %d)"
           % (vanished, objects))
    expect(set(heap.objects).isdisjoint(heap.classes) and max(max(heap.objects), max(heap.classes)) == objects,
           "object indexes are unique and run to the object count")
    expect(len(heap.offsets) == objects + 1 and heap.offsets[0] == 0, "one primitive offset per object index")
    check_histogram(heap, work, vanished)
    check_graph(snap, heap, work)


def check_loaders(cs, java, library, classes, work):
    run(java, library, "quiet", classes, work, "loaders")
    expect(read_text(work, "result.txt") == "null\nnull", "both captures succeed")
    first = read_dump(cs, os.path.join(work, "first.snapshot")).heap
    second = read_dump(cs, os.path.join(work, "second.snapshot")).heap
    held = first.instances_of(HELD)
    expect(len(held) == 1 and first.fields(held[0])["id"] == 31337,
           "the first dump has the instance made through the other class loader")
    loader = first.class_by_name(HELD)
    expect(any(code == 11 for code, _, _ in first.outgoing().get(loader.index, [])),
           "its class names its class loader")
    expect(second.class_by_name(HELD) is None and not second.instances_of(HELD),
           "the second dump has neither the class nor its instance: the loader is gone")
    expect(len(second.instances_of(NODE)) == 1011, "the second dump still holds every node")
    expect(max(second.objects) <= len(second.offsets), "the second dump numbers from 1 again")


def check_busy(cs, java, library, classes, work):
    run(java, library, "quiet", classes, work, "busy")
    result, progressed = read_text(work, "result.txt").split("\n")
    expect(result == "null", "the capture succeeds while threads allocate")
    expect(progressed == "true", "the allocating threads run again after the capture")
    heap = read_dump(cs, os.path.join(work, "busy.snapshot")).heap
    expect(len(heap.instances_of(NODE)) == 1011, "the fixture is complete")
    expect(heap.histogram().get("long[]", [0])[0] > 0, "the allocators' arrays are in the dump")


def check_onexit(cs, java, library, classes, work):
    exit_dir = os.path.join(work, "exit")
    os.makedirs(exit_dir)
    run(java, library, "quiet,onexit=memory,dir=" + exit_dir, classes, work, "exit")
    files = glob.glob(os.path.join(exit_dir, "*-memory.snapshot"))
    expect(len(files) == 1, "onexit=memory writes one memory snapshot")
    snap = read_dump(cs, files[0])
    expect(snap.flags & cs.FLAG_HEAP_DUMP and len(snap.heap.instances_of(NODE)) == 1011,
           "it holds the heap dump with the fixture")
    expect(stat.S_IMODE(os.stat(files[0]).st_mode) == 0o600, "it is owner-only")


TRACKED = "HeapDumpApp$Tracked"


def check_allocation_records(snap, name, expected_sites):
    """The allocation records of a dump against the snapshot's own tables:
    each names the object whose record it follows (the reader's order
    check), their number is the one the object-count record gives, and
    every Tracked object carries the thread and frame of the site that made
    it. expected_sites: Tracked id -> (thread name, method) of its site,
    for exactly the Tracked objects the dump must hold. Returns the (thread
    name, method) -> allocinfo count of the sites."""
    heap = snap.heap
    _, _, allocations = snap.object_counts
    expect(allocations == len(heap.allocations) > 0,
           "%s: the object-count record counts the %d allocation records" % (name, len(heap.allocations)))
    trn_names = {t["trn"]: t["name"] for t in snap.threads()}
    tfi_names = {t["indexForTFI"]: t["name"] for t in snap.threads()}
    frames = snap.tables.get(8, {})

    def method(frame):
        row = frames.get(frame)
        return snap.method_name(row["method"]).split("(")[0] if row else "<frame %d>" % frame

    tracked = {heap.fields(i)["id"]: i for i in heap.instances_of(TRACKED)}
    expect(sorted(tracked) == sorted(expected_sites),
           "%s: the Tracked objects alive, and only those (%d)" % (name, len(expected_sites)))
    wrong = []
    for tid, index in sorted(tracked.items()):
        trn, frame = heap.allocations.get(index, (None, None))
        got = (trn_names.get(trn), method(frame)) if trn is not None else None
        if got != expected_sites.get(tid):
            wrong.append("Tracked %d: %s, expected %s" % (tid, got, expected_sites.get(tid)))
    for line in wrong[:10]:
        print("  " + line)
    expect(not wrong, "%s: every Tracked object's allocation record names its thread and site" % name)

    # The allocinfo rows of the same snapshot: the frame of every allocation
    # record of a Tracked object is one of theirs, on the same thread.
    links = snap.tables.get(3, {})
    sites = {}
    for tfi, row in snap.tables.get(11, {}).items():
        if row["stamp"] > 0:
            link = links[tfi]
            key = (tfi_names.get(link["indexForTFI"]), link["frame"])
            sites[key] = sites.get(key, 0) + row["count"]
    unbooked = [(trn_names.get(t), f) for t, f in (heap.allocations[i] for i in tracked.values())
                if (trn_names.get(t), f) not in sites]
    expect(not unbooked, "%s: each Tracked object's thread and frame have their allocinfo row (%s)"
           % (name, unbooked[:3]))
    counts = {}
    for (thread, frame), count in sites.items():
        counts[(thread, method(frame))] = counts.get((thread, method(frame)), 0) + count
    return counts


def check_alloc(cs, java, library, classes, work):
    exit_dir = os.path.join(work, "exit")
    os.makedirs(exit_dir)
    run(java, library, "quiet,alloceach=1,dir=" + exit_dir, classes, work, "alloc")
    expect(read_text(work, "result.txt") == "null\nnull", "both captures succeed while allocations are recorded")
    first_site = ("main", "HeapDumpApp.allocateFirst")
    second_site = ("second-allocator", "HeapDumpApp.allocateSecond")
    first_ids = {i: first_site for i in range(0, 200, 2)}
    first = read_dump(cs, os.path.join(work, "first.snapshot"))
    counts = check_allocation_records(first, "first", first_ids)
    expect(counts.get(first_site) == 200, "first: allocinfo counts all 200 made at the first site, the collected "
           "ones too (%s)" % counts.get(first_site))

    # The second round's objects take tags the collected ones gave back: each
    # must name the second site, and the first round's their own still.
    both = dict(first_ids)
    both.update({1000 + i: second_site for i in range(150)})
    second = read_dump(cs, os.path.join(work, "second.snapshot"))
    counts = check_allocation_records(second, "second", both)
    expect(counts.get(first_site) == 200 and counts.get(second_site) == 150,
           "second: allocinfo counts 200 and 150 at the two sites (%s, %s)"
           % (counts.get(first_site), counts.get(second_site)))

    files = glob.glob(os.path.join(exit_dir, "*.snapshot"))
    expect(len(files) == 1, "recording allocations at exit writes one snapshot")
    at_exit = read_dump(cs, files[0])
    expect(at_exit.flags & cs.FLAG_HEAP_DUMP, "it is a memory snapshot")
    check_allocation_records(at_exit, "at exit", both)


def main():
    check, java, library, classes, reader, work = sys.argv[1:7]
    sys.path.insert(0, reader)
    import cvpsnapshot as cs
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    {"fixture": check_fixture, "loaders": check_loaders, "busy": check_busy,
     "onexit": check_onexit, "alloc": check_alloc}[check](cs, java, library, classes, work)
    print("PASS")


if __name__ == "__main__":
    main()
