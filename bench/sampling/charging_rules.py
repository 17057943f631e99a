#!/usr/bin/env python3
"""What rules for charging a short thread's CPU would book, modelled: a
thread of known phases (method, ms of CPU) meets the sampler's passes, whose
waits are drawn evenly from half to one and a half periods (as the sampler's
jittered waits are), at a moment independent of the thread's start; the
thread runs on a CPU of its own (its CPU time is its wall time). Printed per
thread shape and rule: each method's charge against the CPU it ran, and
what no method got (the frame of threads ended between samples).

Rules (a pass charges the CPU since the thread's previous sample, or since
its start, to the frame it finds the thread in, in all of them but "mid"):
  last    the stretch after the last sample goes to that sample's frame
          (the agent's rule now);
  pseudo  that stretch goes to the frame of threads ended between samples;
  split   that stretch is split by the thread's own samples (by count);
  mid     each interval between two samples goes half to either sample's
          frame, the head to the first sample's, the tail to the last's;
  count   the thread's whole CPU is split at its end by its own samples;
  dense   a thread younger than one period is captured every 1 to 3 ms
          (jittered) instead of by the passes, then by the passes; at its
          end its CPU is split by its samples, each weighing the mean wait
          of the schedule that took it (2 ms young, the period after);
  young   as "pseudo", "last" or "count", with one more capture of the
          thread at a fixed CPU age after its start;
  recorder  the Flight Recorder's estimate for comparison: each sample
          (fixed 20 ms period, running threads only) stands for a period.
A model, not a measurement: it leaves out CPU contention, the VM's work
before a thread's start event, and native calls; bench/sampling/
thread_lives.py measures the same shapes ("phases", "short30", "short8").

Usage: charging_rules.py [--threads N] [--period MS] [--young MS]   (about 10 s)
"""

import argparse
import random


def frame_at(t, phases):
    start = 0.0
    for name, length in phases:
        if t < start + length:
            return name
        start += length
    return None


def sample_times(rnd, life, period, young):
    """A pass schedule met by one thread living life ms: its samples."""
    t = -rnd.uniform(0, 3 * period)
    samples = []
    while t < life:
        t += rnd.uniform(period / 2, 1.5 * period)
        if 0 < t < life:
            samples.append(t)
    if young is not None and young < life:
        samples = sorted(set(samples + [young]))
    return samples


def charge(phases, rule, threads, period, young=None, seed=1):
    rnd = random.Random(seed)
    life = sum(length for _, length in phases)
    got = dict.fromkeys([name for name, _ in phases] + ["<ended>"], 0.0)
    for _ in range(threads):
        samples = sample_times(rnd, life, period, young)
        if not samples:
            got["<ended>"] += life
            continue
        frames = [frame_at(s, phases) for s in samples]
        if rule == "count":
            for f in frames:
                got[f] += life / len(samples)
            continue
        prev = 0.0
        for i, s in enumerate(samples):
            if rule == "mid" and i > 0:
                got[frames[i - 1]] += (s - prev) / 2
                got[frames[i]] += (s - prev) / 2
            else:
                got[frames[i]] += s - prev
            prev = s
        tail = life - prev
        if rule in ("last", "mid"):
            got[frames[-1]] += tail
        elif rule == "pseudo":
            got["<ended>"] += tail
        elif rule == "split":
            for f in frames:
                got[f] += tail / len(frames)
    own = dict(phases)
    return {k: v / (own[k] * threads) if k in own else v / (life * threads) for k, v in got.items()}


def dense(phases, threads, period, seed=1, young_gap=2.0):
    rnd = random.Random(seed)
    life = sum(length for _, length in phases)
    got = dict.fromkeys([name for name, _ in phases] + ["<ended>"], 0.0)
    for _ in range(threads):
        weighted = []
        t = rnd.uniform(0, young_gap)
        while t < min(life, period):
            weighted.append((t, young_gap))
            t += rnd.uniform(young_gap / 2, 1.5 * young_gap)
        weighted += [(s, period) for s in sample_times(rnd, life, period, None) if s >= period]
        if not weighted:
            got["<ended>"] += life
            continue
        total = sum(w for _, w in weighted)
        for s, w in weighted:
            got[frame_at(s, phases)] += life * w / total
    own = dict(phases)
    return {k: v / (own[k] * threads) if k in own else v / (life * threads) for k, v in got.items()}


def recorder(phases, threads, seed=1, period=20.0):
    rnd = random.Random(seed)
    life = sum(length for _, length in phases)
    got = dict.fromkeys([name for name, _ in phases], 0.0)
    for _ in range(threads):
        t = -rnd.uniform(0, period)
        while t < life:
            t += period
            if 0 < t < life:
                got[frame_at(t, phases)] += period
    own = dict(phases)
    return {k: v / (own[k] * threads) for k, v in got.items()}


def shown(phases, figures):
    text = " ".join("%s %.0f%%" % (k, 100 * v) for k, v in figures.items())
    if len(phases) == 2 and figures[phases[1][0]] > 0:
        (a, la), (b, lb) = phases
        text += "  split %.2f (true %.2f)" % (figures[a] * la / (figures[b] * lb), la / lb)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=20000)
    parser.add_argument("--period", type=float, default=20.0)
    parser.add_argument("--young", type=float, default=2.0, help="CPU age of the extra capture, ms")
    args = parser.parse_args()
    shapes = {"phases": [("phaseA", 30), ("phaseB", 15)], "short30": [("shortWork", 30)],
              "short8": [("shortWork", 8)], "phases-reversed": [("phaseA", 15), ("phaseB", 30)]}
    for name, phases in shapes.items():
        print(name, "(%s)" % ", then ".join("%s %g ms" % p for p in phases))
        print("  %-14s %s" % ("recorder", shown(phases, recorder(phases, args.threads))))
        for rule in ("last", "pseudo", "split", "mid", "count"):
            print("  %-14s %s" % (rule, shown(phases, charge(phases, rule, args.threads, args.period))))
        for rule in ("pseudo", "last", "count"):
            figures = charge(phases, rule, args.threads, args.period, young=args.young)
            print("  %-14s %s" % ("young+" + rule, shown(phases, figures)))
        print("  %-14s %s" % ("dense", shown(phases, dense(phases, args.threads, args.period))))


if __name__ == "__main__":
    main()
