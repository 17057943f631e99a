"""The checks of an end-to-end script, each printed as it is made, and the
verdict at its end; and the agent's lines that tests look for.
"""

import sys

# The exit status CTest counts as "skipped" (SKIP_RETURN_CODE 77 on the test).
SKIP = 77

failures = []
skipped = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def skip(reason):
    """A check that could not be judged on this run, with the reason: the
    script ends skipped unless another check failed."""
    print("SKIP: " + reason)
    skipped.append(reason)


def finish():
    """Ends the script: status 1 when a check failed, SKIP when one could
    not be judged."""
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    if skipped:
        print("SKIPPED, not judged: " + "; ".join(skipped))
        sys.exit(SKIP)
    print("PASS")


# What the agent says of a run that writes no snapshot at exit: at start-up
# when the options ask for none, at exit when the program stopped its
# recording and captured nothing after that.
NONE_ASKED = ("no snapshot on exit: no profiling mode (sampling, tracing, alloceach=, allocsizelimit=, monitors) "
              "and no onexit= given; a mode the program starts itself still gets one")
STOPPED = ("snapshot on exit not made: recording was stopped during the run and no snapshot was captured after "
           "that; what it recorded is not written (onexit=snapshot writes it at exit)")
