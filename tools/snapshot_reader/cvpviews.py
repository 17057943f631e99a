"""The reader's views of the tables a snapshot holds besides the call tree:
the methods by self time, monitor events, exceptions and J2EE calls, each as
plain text lines (the allocations' views are in cvpallocations).

Every table names call-tree frames; a frame stands for the method it runs
below its callers. With filter prefixes (--filter) only the frames of the
classes whose names start with one of them are kept: a row of another frame
is booked at its nearest kept caller (a frame with no kept caller at all
keeps its own), and the call paths show kept frames only. The CPU views
(the call tree, the methods) leave out the CPU of stacks without a kept
frame, and say how much that is in a line of their own (filter_line)."""

import array
import itertools
import operator

J2EE_TYPES = {1: "JDBC", 2: "JDBC connect", 4: "servlet", 5: "JSP", 6: "dispatch", 7: "JNDI"}
# The agent's pseudo threads, rows of the "thread" table with native id 0
# that stand for no Java thread: the one ended threads' rows are folded
# into, and the one of every event before the VM's live phase. Any other
# row with native id 0 is a virtual thread's (a platform thread always has
# a native id).
OLDEST_DEAD_THREADS = "<Oldest dead threads>"
VM_START_THREAD = "VM Start"
PSEUDO_THREADS = (OLDEST_DEAD_THREADS, VM_START_THREAD)
# The agent's pseudo frames: nodes of the call tree that name no Java method
# but time or allocations it could place on no method of the application
# (the agent's table of them, engines/KFrameStorage.h, holds these names).
STARTUP_ALLOCATIONS_FRAME = "<Objects allocated during JVM startup>"
ENDED_BETWEEN_SAMPLES_FRAME = "<CPU of threads ended between samples>"
AGENT_EVENT_WORK_FRAME = "<Profiler agent: JVMTI event handlers>"
# The frame of a row whose stack holds no frame of the filter's classes.
OUTSIDE = -2


def number(n):
    return format(n, ",")


def ms(ns):
    return "%s ms" % format(int(round(ns / 1e6)), ",")


class Frames:
    """The frames of the call tree by position in the frame table: their
    parents, method texts and, under a filter, their kept frames."""

    def __init__(self, snap, prefixes=()):
        self.snap = snap
        self.table = snap.columns.get(8)
        self.prefixes = tuple(p for p in prefixes if p)
        self._method_text = {}
        self._method_kept = {}
        self._method_pseudo = {}
        self._kept = {}

    def position(self, frame_id):
        """The position of a present frame other than the root, else -1."""
        t = self.table
        if t is None or frame_id == 0:
            return -1
        k = t.position(frame_id)
        return k if k >= 0 and t.stamps[k] > 0 else -1

    def parent(self, k):
        return self.position(self.table.columns["parent"][k])

    def method_id(self, k):
        return self.table.columns["method"][k]

    def text(self, k):
        """The method a frame runs, as the call tree prints it."""
        if k == OUTSIDE:
            return "(no frame of %s on the stack)" % " or ".join(self.prefixes)
        if k < 0:
            return "<root>"
        m = self.method_id(k)
        text = self._method_text.get(m)
        if text is None:
            text = self._method_text[m] = self.snap.method_name(m)
        return text

    def _method_is_kept(self, m):
        kept = self._method_kept.get(m)
        if kept is None:
            methods = self.snap.columns.get(2)
            j = methods.position(m) if methods is not None else -1
            cls = (self.snap.string(methods.columns["classSid"][j]) or "") if j >= 0 else ""
            kept = self._method_kept[m] = cls.startswith(self.prefixes)
        return kept

    def is_pseudo(self, k, name):
        """Whether frame k is the pseudo frame of this name: the agent's
        method of no class by that name."""
        m = self.method_id(k)
        found = self._method_pseudo.get(m)
        if found is None:
            methods = self.snap.columns.get(2)
            j = methods.position(m) if methods is not None else -1
            found = ""
            if j >= 0 and not self.snap.string(methods.columns["classSid"][j]):
                found = self.snap.string(methods.columns["nameSid"][j]) or ""
            self._method_pseudo[m] = found
        return found == name

    def is_kept(self, k):
        return not self.prefixes or (k >= 0 and self._method_is_kept(self.method_id(k)))

    def kept(self, k):
        """The frame a row of frame k is booked at: k itself without a
        filter or when kept, else its nearest kept caller, else OUTSIDE
        (no frame of the filter's classes on the stack)."""
        if not self.prefixes or k < 0:
            return k
        found = self._kept.get(k)
        if found is not None:
            return found
        walked = []
        at = k
        while at >= 0 and not self.is_kept(at):
            cached = self._kept.get(at)
            if cached is not None:
                at = cached
                break
            walked.append(at)
            at = self.parent(at)
        if at == -1:
            at = OUTSIDE
        for w in walked:
            self._kept[w] = at
        return at

    def kept_caller(self, k):
        """The nearest kept frame above k, -1 when there is none."""
        at = self.kept(self.parent(k))
        return at if at >= 0 else -1

    def short_text(self, k):
        """The method a frame runs without its descriptor."""
        text = self.text(k)
        cut = text.find("(")
        return text[:cut] if cut > 0 else text

    def callers(self, k, limit):
        """The names (no descriptors) of up to limit callers of frame k,
        nearest first (kept frames only under a filter); and whether more
        are above them."""
        out = []
        at = self.parent(k)
        while at >= 0 and len(out) < limit:
            if self.is_kept(at):
                out.append(self.short_text(at))
            at = self.parent(at)
        while at >= 0 and not self.is_kept(at):
            at = self.parent(at)
        return out, at >= 0


def hidden_by_filter(frames, times):
    """The CPU a filter leaves out of the CPU views: (ns on stacks with no
    frame of the filter's classes, ns of those under the pseudo frame of
    threads ended between samples); (0, 0) without a filter. times: the
    inclusive times by frame position (Snapshot.cpu_times)."""
    t = frames.table
    if not frames.prefixes or t is None:
        return 0, 0
    parent, stamps, ids = t.columns["parent"], t.stamps, t.ids
    total = kept = ended = 0
    # A kept frame with no kept caller holds all the kept CPU below it: the
    # kept CPU is the sum of those, the rest of the total is on stacks
    # without a kept frame.
    for k in itertools.compress(range(len(t)), times):
        if stamps[k] <= 0 or ids[k] == 0:
            continue
        if parent[k] == 0:
            total += times[k]
        booked = frames.kept(k)
        if booked == k:
            if frames.kept_caller(k) < 0:
                kept += times[k]
        elif booked == OUTSIDE and frames.is_pseudo(k, ENDED_BETWEEN_SAMPLES_FRAME):
            ended += times[k]
    return max(total - kept, 0), ended


def filter_line(frames, hidden, total):
    """The line that says what CPU a filtered view leaves out, [] when none."""
    outside, ended = hidden
    if outside <= 0 or total <= 0:
        return []
    line = "  not shown: %s (%.1f%%) on stacks with no frame of %s" % (
        ms(outside), 100.0 * outside / total, " or ".join(frames.prefixes))
    if ended > 0:
        line += "; %s of it is %s" % (ms(ended), ENDED_BETWEEN_SAMPLES_FRAME)
    return [line]


def present_rows(table):
    """Positions of a table's present rows."""
    return [k for k, stamp in enumerate(table.stamps) if stamp > 0] if table is not None else []


def _thread_names(snap):
    """trn -> thread name of the thread rows (ended threads' rows are gone)."""
    t = snap.columns.get(1)
    names = {}
    if t is None:
        return names
    for k in present_rows(t):
        names[t.columns["trn"][k]] = snap.string(t.columns["nameSid"][k]) or ""
    return names


def _thread_text(names, trn):
    name = names.get(trn)
    return "#%d %s" % (trn, name) if name is not None else "#%d (ended)" % trn


def thread_text(snap, trn):
    """"#<trn> <name>" of a thread, "#<trn> (ended)" when its row is gone."""
    return _thread_text(_thread_names(snap), trn)


def path_line(frames, k, indent):
    if k < 0:
        return []
    callers, more = frames.callers(k, 4)
    if not callers:
        return []
    return [" " * indent + "<- " + " <- ".join(callers) + (" <- ..." if more else "")]


def _where(frames, k, limit=4):
    """A frame's method (no descriptor) and its callers', nearest first."""
    if k < 0:
        return frames.text(k)
    callers, more = frames.callers(k, limit)
    return " <- ".join([frames.short_text(k)] + callers) + (" <- ..." if more else "")


# ---- the call tree of the filter's frames ---------------------------------------

def filtered_call_tree(frames, times, counts, min_time, max_depth):
    """The call tree of the kept frames only: a kept frame hangs below its
    nearest kept caller, and the frames of one method below the same node
    are one node (their times and counts summed; none lies inside another).
    [(depth, method text, time ns, count)] in depth-first order, children
    by time, largest first; nodes below min_time ns left out with all below
    them, as are the levels from max_depth on."""
    t = frames.table
    if t is None:
        return []
    stamps, ids = t.stamps, t.ids
    node_of = {}            # kept frame position -> node
    nodes = {}              # (parent node, method id) -> node
    node_time, node_count, node_frame, kids = [0], [0], [-1], {}
    busy = itertools.compress(range(len(t)), map(operator.or_, map(bool, times), map(bool, counts)))
    for k in busy:
        if stamps[k] <= 0 or ids[k] == 0 or not frames.is_kept(k):
            continue
        # The chain of kept frames up to one whose node is known.
        chain = [k]
        at = frames.kept_caller(k)
        while at >= 0 and at not in node_of:
            chain.append(at)
            at = frames.kept_caller(at)
        parent_node = node_of.get(at, 0)
        for f in reversed(chain):
            key = (parent_node, frames.method_id(f))
            node = nodes.get(key)
            if node is None:
                node = nodes[key] = len(node_time)
                node_time.append(0)
                node_count.append(0)
                node_frame.append(f)
                kids.setdefault(parent_node, []).append(node)
            node_of[f] = node
            parent_node = node
        # Only the busy frames add: a kept caller found on the way adds its
        # own figures when the loop reaches it.
    for f, node in node_of.items():
        node_time[node] += times[f]
        node_count[node] += counts[f]
    out = []
    stack = [(n, 0) for n in sorted(kids.get(0, []), key=node_time.__getitem__)]
    while stack:
        n, depth = stack.pop()
        if min_time is not None and node_time[n] < min_time:
            continue
        out.append((depth, frames.text(node_frame[n]), node_time[n], node_count[n]))
        if max_depth is None or depth + 1 < max_depth:
            stack.extend((c, depth + 1) for c in sorted(kids.get(n, []), key=node_time.__getitem__))
    return out


# ---- methods by self time ----------------------------------------------------

def format_methods(snap, frames, cpu, top):
    """The methods by self time summed over their frames, with their
    invocation counts (exact under tracing, 0 under sampling)."""
    times, counts, _ = cpu
    out = []
    t = frames.table
    if t is None or not len(t):
        return out
    n = len(t)
    parent_ids, stamps, ids, methods = t.columns["parent"], t.stamps, t.ids, t.columns["method"]
    index = t.index()
    identity = index.identity

    def parent_of(pid):
        p = -1 if pid == 0 else (pid if identity and pid < n else index.get(pid))
        return p if p >= 0 and stamps[p] > 0 else -1

    by_method = {}          # method id -> [self time, invocations, a frame of it]
    total = 0
    top_id = max(methods) if len(methods) else 0
    method_rows = len(snap.columns[2]) if 2 in snap.columns else 0
    if not frames.prefixes and min(methods) >= 0 and top_id < 4 * method_rows + 1024:
        # One pass over the columns, sums in arrays by method id (small and
        # dense): a traced run leaves tens of millions of frames. A frame's
        # self time is its inclusive time less its children's, so each
        # frame's time counts for its method and against its parent's.
        sums = array.array("q", [0]) * (top_id + 1)
        calls = array.array("q", [0]) * (top_id + 1)
        first = array.array("q", [-1]) * (top_id + 1)
        for k, pid, tk, c, m, stamp, fid in zip(range(n), parent_ids, times, counts, methods, stamps, ids):
            if not (tk or c) or stamp <= 0 or fid == 0:
                continue
            sums[m] += tk
            calls[m] += c
            if first[m] < 0:
                first[m] = k
            if tk:
                p = -1 if pid == 0 else (pid if identity and pid < n else index.get(pid))
                if p >= 0 and stamps[p] > 0:
                    sums[methods[p]] -= tk
                else:
                    total += tk
        for m in itertools.compress(range(top_id + 1), map(operator.ge, first, itertools.repeat(0))):
            by_method[m] = [sums[m], calls[m], first[m]]
    else:
        self_time = array.array("q", times)
        for k, pid, tk, stamp, fid in zip(range(n), parent_ids, times, stamps, ids):
            if not tk or stamp <= 0 or fid == 0:
                continue
            p = parent_of(pid)
            if p >= 0:
                self_time[p] -= tk
            else:
                total += tk
        for k in itertools.compress(range(n), map(operator.or_, times, counts)):
            if stamps[k] <= 0 or ids[k] == 0:
                continue
            booked = frames.kept(k)
            if booked < 0:
                continue   # outside the filter
            row = by_method.get(methods[booked])
            if row is None:
                row = by_method[methods[booked]] = [0, 0, booked]
            row[0] += self_time[k]
            if booked == k:
                row[1] += counts[k]
    if total <= 0:
        return out
    rows = sorted(by_method.values(), key=lambda r: (-r[0], -r[1], frames.text(r[2])))
    what = ("the filter's methods; other frames' time booked at their nearest caller of the filter"
            if frames.prefixes else "all threads")
    out.append("Methods by self time (%s; total %s):" % (what, ms(total)))
    out.append("    self time       %    invocations  method")
    for self_ns, invocations, k in rows[:top]:
        out.append("  %11s  %5.1f%%  %13s  %s" % (ms(self_ns), 100.0 * self_ns / total,
                                                  number(invocations) if invocations else "-", frames.text(k)))
    if len(rows) > top:
        out.append("  ... %s more methods (--top shows more)" % number(len(rows) - top))
    out += filter_line(frames, hidden_by_filter(frames, times), total)
    if not any(r[1] for r in rows):
        out.append("  (no invocation counts: they are recorded under tracing, not sampling)")
    return out


# ---- monitors ------------------------------------------------------------------

def property_value(snap, name):
    """The value of a property row of the snapshot, None when it has none."""
    t = snap.columns.get(14)
    if t is None:
        return None
    for k in present_rows(t):
        if snap.string(t.columns["nameSid"][k]) == name:
            return t.columns["value"][k]
    return None


DROPPED_ROWS = "cvp.rows.dropped."


def format_dropped_rows(snap):
    """The rows that user tables (the agent's "Class Loading", probe tables)
    did not keep at their length limit, by table, from the snapshot's
    properties; empty when none was dropped."""
    t = snap.columns.get(14)
    if t is None:
        return []
    dropped = []
    for k in present_rows(t):
        name = snap.string(t.columns["nameSid"][k]) or ""
        if name.startswith(DROPPED_ROWS) and t.columns["value"][k] > 0:
            dropped.append((name[len(DROPPED_ROWS):], t.columns["value"][k]))
    if not dropped:
        return []
    return (["Rows not kept: these tables were full (probetablelengthlimit= sets how many rows a table keeps):"]
            + ["  %12s  %s" % ("{:,}".format(count), table) for table, count in sorted(dropped)])


def monitor_duration_ns(snap):
    """How long monitor profiling ran, from the snapshot's properties."""
    low = property_value(snap, "cvp.monitor.profiling.duration.ns.low")
    high = property_value(snap, "cvp.monitor.profiling.duration.ns.high")
    if low is None or high is None:
        return None
    return (high << 32) | (low & 0xFFFFFFFF)


def monitor_rows(snap, frames):
    """The monitor rows with a count: (kind, trn, owner trn, class, frame,
    time ns, count); kind "blocked", "waiting" or "ended" (rows of ended
    threads, which the agent folds into one pseudo thread keeping the owner:
    a wait, whose owner is the waiting thread itself, can no longer be told
    from a block there)."""
    t = snap.columns.get(5)
    present = present_rows(t)
    if not present:
        return []
    names = _thread_names(snap)
    dead = {trn for trn, name in names.items() if name == OLDEST_DEAD_THREADS}
    c = t.columns
    rows = []
    for k in present:
        if c["count"][k] <= 0:
            continue   # a block still in progress when the snapshot was taken
        trn, owner = c["trn"][k], c["ownerTrn"][k]
        kind = "ended" if trn in dead else "waiting" if owner == trn else "blocked"
        rows.append((kind, trn, owner, snap.string(c["classSid"][k]) or "?",
                     frames.kept(frames.position(c["frame"][k])), c["time"][k], c["count"][k]))
    return rows


def format_monitors(snap, frames, top):
    rows = monitor_rows(snap, frames)
    if not rows:
        return []
    names = _thread_names(snap)
    duration = monitor_duration_ns(snap)
    out = ["Monitors (recording ran %s):" % ms(duration) if duration else "Monitors:"]
    titles = {
        "blocked": "Blocked: waiting to enter a monitor another thread held (the owner when the block began)",
        "waiting": "Waiting: in Object.wait (also Thread.join), from the wait until woken and back in the monitor",
        "ended": "Ended threads, blocked and waiting together (owner: the thread that held it, or the waiter)",
    }
    for kind in ("blocked", "waiting", "ended"):
        group = sorted((r for r in rows if r[0] == kind), key=lambda r: (-r[5], -r[6], r[3]))
        if not group:
            continue
        out.append(titles[kind] + ":")
        out.append("           time     count  monitor class, thread%s; then where" % ("" if kind == "waiting" else ", owner"))
        for _, trn, owner, cls, f, time_ns, count in group[:top]:
            who = _thread_text(names, trn)
            if kind != "waiting":
                who += ", owner " + _thread_text(names, owner)
            out.append("  %13s  %8s  %s  thread %s" % (ms(time_ns), number(count), cls, who))
            out.append("                           in %s" % _where(frames, f))
        if len(group) > top:
            out.append("  ... %s more rows (--top shows more)" % number(len(group) - top))
    return out


# ---- exceptions ----------------------------------------------------------------

def format_exceptions(snap, frames, top):
    """The exceptions by class, throw frame and catch frame, summed over
    threads."""
    t = snap.columns.get(17)
    present = present_rows(t)
    if not present:
        return []
    c = t.columns
    groups = {}
    for k in present:
        if c["count"][k] <= 0:
            continue
        thrown = frames.kept(frames.position(c["throwFrame"][k]))
        catch_id = c["catchFrame"][k]
        caught = frames.kept(frames.position(catch_id)) if catch_id else None
        key = (snap.string(c["classSid"][k]) or "?", thrown, caught)
        row = groups.setdefault(key, [0, set()])
        row[0] += c["count"][k]
        row[1].add(c["trn"][k])
    if not groups:
        return []
    names = _thread_names(snap)
    total = sum(r[0] for r in groups.values())
    out = ["Exceptions (%s thrown; a rethrown object counted once, where first thrown):" % number(total)]
    out.append("      count  class, thrown in, caught in, threads")
    rows = sorted(groups.items(), key=lambda kv: (-kv[1][0], kv[0][0]))
    for (cls, thrown, caught), (count, trns) in rows[:top]:
        threads = sorted(trns)
        shown = ", ".join(_thread_text(names, trn) for trn in threads[:3]) + (" ..." if len(threads) > 3 else "")
        out.append("  %9s  %s" % (number(count), cls))
        out.append("             thrown in %s" % _where(frames, thrown, 2))
        out.append("             %s" % ("caught in %s" % _where(frames, caught, 2) if caught is not None
                                        else "not caught"))
        out.append("             thread %s" % shown)
    if len(rows) > top:
        out.append("  ... %s more rows (--top shows more)" % number(len(rows) - top))
    return out


# ---- J2EE calls ----------------------------------------------------------------

def format_j2ee(snap, frames, top):
    """The J2EE calls by text (SQL, request URI, dispatch path or JNDI name)
    and kind, summed over threads and frames, by time."""
    t = snap.columns.get(4)
    if t is None:
        return []
    c = t.columns
    groups = {}
    for k in present_rows(t):
        if c["count"][k] <= 0 and c["time"][k] <= 0:
            continue
        key = (J2EE_TYPES.get(c["type"][k], "type %d" % c["type"][k]), snap.string(c["textSid"][k]) or "")
        row = groups.setdefault(key, [0, 0, {}])
        row[0] += c["time"][k]
        row[1] += c["count"][k]
        f = frames.kept(frames.position(c["frame"][k]))
        row[2][f] = row[2].get(f, 0) + c["time"][k]
    if not groups:
        return []
    out = ["J2EE calls (by time, all threads):"]
    out.append("           time     count  kind  text, then the frame that spent most time on it")
    rows = sorted(groups.items(), key=lambda kv: (-kv[1][0], -kv[1][1], kv[0]))
    for (kind, text), (time_ns, count, where) in rows[:top]:
        out.append("  %13s  %8s  %s  %s" % (ms(time_ns), number(count), kind, text or "(no text)"))
        f = max(where.items(), key=lambda kv: kv[1])[0]
        out.append("                           in %s" % _where(frames, f))
    if len(rows) > top:
        out.append("  ... %s more texts (--top shows more)" % number(len(rows) - top))
    return out
