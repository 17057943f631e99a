"""The reader's views of the recorded allocations: by method (a method's
frames summed over call paths and threads) and by frame (a call path, summed
over threads), with what the recording's settings let the figures say.

The agent keeps, per thread and call-tree frame, the count and the bytes of
the objects it recorded. With "each N-th" on (alloceach=N) it records one
object in N; with a size limit as well (allocsizelimit=B) also every object
of B bytes or more. The snapshot names the settings in three properties
(cvp.allocation.*, see the agent's snapshot/TableWriting.cpp), but a row
does not say which of its objects were small and which large. So with both on a
row is judged by the mean size of its objects: below B it is taken as small
objects and counted N times, at B or more as large ones counted as they
are. That is right for every thread's call path that makes objects of one
kind only; a path that makes both is misjudged either way, and the views
say so where they show estimates."""

import textwrap

import cvpviews

EACH = "cvp.allocation.recordEach"
LIMIT = "cvp.allocation.sizeLimit"
MIXED = "cvp.allocation.settingsMixed"
NOTE_WIDTH = 104


def number(n, estimated=False):
    return ("~" if estimated else "") + cvpviews.number(n)


class Settings:
    """The settings the rows were recorded with: each (N of "each N-th",
    0 when off), limit (bytes, -1 when off) and mixed (the rows come from
    recording periods with different settings; each and limit are then the
    last period's). known is False for a snapshot that does not say them."""

    def __init__(self, each=None, limit=None, mixed=False):
        self.known = each is not None and limit is not None
        self.each = each if each is not None else 0
        self.limit = limit if limit is not None else -1
        self.mixed = bool(mixed)

    @classmethod
    def of(cls, snap):
        return cls(cvpviews.property_value(snap, EACH), cvpviews.property_value(snap, LIMIT),
                   cvpviews.property_value(snap, MIXED))

    def options(self):
        """The agent's options that give these settings."""
        parts = []
        if self.each > 0:
            parts.append("alloceach=%d" % self.each)
        if self.limit >= 0:
            parts.append("allocsizelimit=%d" % self.limit)
        return ",".join(parts)

    def scales(self):
        """Whether some rows are counted N times."""
        return self.known and not self.mixed and self.each > 1

    def estimate(self, count, size):
        """(objects, bytes, estimated) of one row: one thread's objects
        recorded at one frame."""
        if not self.scales() or (self.limit >= 0 and size >= count * self.limit):
            return count, size, False
        return count * self.each, size * self.each, True

    def notes(self):
        """The lines that say how the recording ran and what the figures are."""
        if not self.known:
            text = ("its settings are not in the snapshot; the figures are the objects recorded (with alloceach=N "
                    "one in N).")
        elif self.mixed:
            text = ("the settings changed during the run (the last: %s); the rows hold objects recorded with "
                    "different settings, so the figures are the objects recorded, not scaled." % self.options())
        elif self.each == 0 and self.limit < 0:
            text = "neither alloceach= nor allocsizelimit= (no object recorded)."
        elif self.each == 1 or self.limit == 0:
            text = "every object (%s); the figures are exact." % self.options()
        elif self.each == 0:
            text = ("objects of %s bytes or more, each one (%s); the figures are exact, smaller objects not "
                    "recorded." % (number(self.limit), self.options()))
        elif self.limit < 0:
            text = ("one object in %s (%s); ~ marks estimates, %s times what was recorded."
                    % (number(self.each), self.options(), number(self.each)))
        else:
            n, b = number(self.each), number(self.limit)
            text = ("objects below %s bytes one in %s, larger ones each one (%s). ~ marks estimates: a thread's "
                    "call path whose recorded objects average below %s bytes is taken as small objects and "
                    "counted %s times, one whose objects average %s bytes or more as large ones counted once "
                    "each; right for a path that makes objects of one kind, misjudged for one that makes both, "
                    "as the snapshot keeps one count and one byte sum per thread and path."
                    % (b, n, self.options(), b, n, b))
        return textwrap.wrap("Allocation recording: " + text, NOTE_WIDTH, subsequent_indent="  ",
                             break_on_hyphens=False)


class Sums:
    """Objects and bytes summed over rows, the exact and the estimated apart."""

    def __init__(self):
        self.exact = [0, 0]
        self.estimated = [0, 0]

    def add(self, count, size, estimated):
        part = self.estimated if estimated else self.exact
        part[0] += count
        part[1] += size

    def objects(self):
        return self.exact[0] + self.estimated[0]

    def bytes(self):
        return self.exact[1] + self.estimated[1]

    def is_estimate(self):
        return self.estimated != [0, 0]

    def columns(self, total):
        share = 100.0 * self.bytes() / total if total else 0.0
        return "%14s  %16s  %5.1f%%" % (number(self.objects(), self.is_estimate()),
                                       number(self.bytes(), self.is_estimate()), share)


def allocation_rows(snap, frames, settings):
    """(frame position kept by the filter, objects, bytes, estimated) of each
    allocation row with objects."""
    info, links = snap.columns.get(11), snap.columns.get(3)
    if info is None or links is None:
        return
    link_frame = links.columns["frame"]
    counts, sizes = info.columns["count"], info.columns["bytes"]
    for k in cvpviews.present_rows(info):
        if counts[k] == 0 and sizes[k] == 0:
            continue
        link = links.position(info.ids[k])
        if link < 0:
            continue
        yield (frames.kept(frames.position(link_frame[link])),) + settings.estimate(counts[k], sizes[k])


def _total_text(total):
    if not total.is_estimate():
        return "%s objects, %s bytes" % (number(total.objects()), number(total.bytes()))
    text = "~%s objects, ~%s bytes" % (number(total.objects()), number(total.bytes()))
    if total.exact[0]:
        text += "; exact: %s objects, %s bytes" % (number(total.exact[0]), number(total.exact[1]))
    return text


def _view(title, heading, groups, top, text_of, more, lines_after=lambda key: []):
    """A view's lines: groups {key: Sums}, largest bytes first."""
    total = Sums()
    for sums in groups.values():
        total.add(sums.exact[0], sums.exact[1], False)
        total.add(sums.estimated[0], sums.estimated[1], True)
    rows = sorted(groups.items(), key=lambda kv: (-kv[1].bytes(), -kv[1].objects(), text_of(kv[0])))
    out = ["%s: %s):" % (title, _total_text(total)), heading]
    for key, sums in rows[:top]:
        out.append("%s  %s" % (sums.columns(total.bytes()), text_of(key)))
        out += lines_after(key)
    if len(rows) > top:
        out.append("  ... %s more %s (--top shows more)" % (number(len(rows) - top), more))
    return out


def format_allocations(snap, frames, top):
    """The recording's settings, then the allocations by method and by
    frame; empty when the snapshot holds no allocation with objects."""
    settings = Settings.of(snap)
    by_method, by_frame = {}, {}
    method_frame = {}
    for k, count, size, estimated in allocation_rows(snap, frames, settings):
        # A method's frames go together; a row of no kept frame keeps its own.
        method = ("method", frames.method_id(k)) if k >= 0 else ("frame", k)
        method_frame.setdefault(method, k)
        by_method.setdefault(method, Sums()).add(count, size, estimated)
        by_frame.setdefault(k, Sums()).add(count, size, estimated)
    if not by_frame:
        return []
    booked = "; --filter frames" if frames.prefixes else ""
    out = settings.notes() + [""]
    out += _view("Allocations by method (all threads and call paths%s" % booked,
                 "         objects             bytes       %  method",
                 by_method, top, lambda method: frames.text(method_frame[method]), "methods")
    out += [""] + _view("Allocations by frame (all threads%s" % booked,
                        "         objects             bytes       %  frame, then its callers",
                        by_frame, top, frames.text, "frames", lambda k: cvpviews.path_line(frames, k, 42))
    return out
