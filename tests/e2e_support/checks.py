"""The checks of an end-to-end script, each printed as it is made, and the
verdict at its end; and the agent's lines that tests look for.
"""

import sys

failures = []


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message)
    if not condition:
        failures.append(message)


def finish():
    """Ends the script: status 1 when a check failed."""
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("PASS")


# What the agent says of a run that writes no snapshot at exit: at start-up
# when the options ask for none, at exit when the program stopped its
# recording and captured nothing after that.
NONE_ASKED = ("no snapshot on exit: no profiling mode (sampling, tracing, alloceach=, allocsizelimit=, monitors) "
              "and no onexit= given; a mode the program starts itself still gets one")
STOPPED = ("snapshot on exit not made: recording was stopped during the run and no snapshot was captured after "
           "that; what it recorded is not written (onexit=snapshot writes it at exit)")
