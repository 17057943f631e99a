"""Reads heaptrack's leaked-bytes stacks (heaptrack_print -F, cost type
"leaked") of one churn run and prints two sums: the bytes the agent's own code
still held at exit, and of them the call tree's child index (the maps or slot
arrays that KFrameStorage itself allocates). An allocation counts as the
agent's when the innermost frame with a source file of this repository is
followed only by allocator frames; memory the JVM allocates inside an agent
call (a JVMTI stack trace, a tag) is the JVM's."""
import os
import re
import sys

ALLOCATOR = re.compile(r"^(0x[0-9a-f]+|operator new.*|malloc.*|calloc.*|realloc.*|__GI___strdup.*|strdup.*)$")
CONTAINER = re.compile(r"^(KRowSlots|KRowIndex|KHashTable|KHashSlots|KMap|\(anonymous namespace\)::freeSlots|freeSlots)")
SOURCE = re.compile(r" \(([^()]+\.(?:cpp|h))\)$")


def sources(repo):
    names = set()
    for folder in ("foundation", "classfile", "database", "probes", "engines", "instrumentation", "snapshot", "agent"):
        for _, _, files in os.walk(os.path.join(repo, folder)):
            names.update(f for f in files if f.endswith((".cpp", ".h")))
    return names


def main():
    repo, stacks = sys.argv[1], sys.argv[2]
    ours = sources(repo)
    agent = index = 0
    for line in open(stacks, errors="replace"):
        stack, _, cost = line.rstrip("\n").rpartition(" ")
        frames = [f for f in stack.split(";") if f]
        last = -1
        for i, frame in enumerate(frames):
            source = SOURCE.search(frame)
            if source and source.group(1) in ours:
                last = i
        if last < 0 or not all(ALLOCATOR.match(f) for f in frames[last + 1:]):
            continue
        agent += int(cost)
        # The child index: KFrameStorage's own frame, then only container code.
        tree = max((i for i, f in enumerate(frames) if f.startswith("KFrameStorage::")), default=-1)
        inner = frames[tree + 1:]
        if tree >= 0 and any(CONTAINER.match(f) for f in inner) and all(
                CONTAINER.match(f) or ALLOCATOR.match(f) for f in inner):
            index += int(cost)
    print("%d %d" % (agent, index))


if __name__ == "__main__":
    main()
