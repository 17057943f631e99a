"""Runs a java process under test and removes the agent log file it leaves.

The agent logs to <home>/.cvp/log/<pid>.log, with the home directory taken
from the password database, so a test run cannot point it elsewhere; every
JVM a test starts would otherwise leave one file behind in the user's home.
"""

import os
import pwd
import subprocess


def agent_log_path(pid):
    return os.path.join(pwd.getpwuid(os.getuid()).pw_dir, ".cvp", "log", "%d.log" % pid)


def run(cmd, timeout, on_timeout=None, env=None):
    """Runs cmd with standard error merged into standard output; returns a
    CompletedProcess whose stdout holds the bytes of both and whose
    agent_log holds the text of the agent log the process wrote ("" when it
    wrote none), and whose pid is the process's. Pids wrap quickly on a test
    machine (a JVM takes a pid per thread), so a log of an earlier process of the same pid may be there: the
    agent appends to it, and only what this process appended is taken; such
    a file stays, a new one is removed. When the process outlives timeout, on_timeout (if given)
    is called with its pid before it is killed, and TimeoutExpired is raised. env, when given, is
    the process's whole environment."""
    log_dir = os.path.dirname(agent_log_path(0))
    before = {}
    if os.path.isdir(log_dir):
        for name in os.listdir(log_dir):
            try:
                before[name] = os.path.getsize(os.path.join(log_dir, name))
            except OSError:
                pass
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        if on_timeout is not None:
            on_timeout(proc.pid)
        proc.kill()
        proc.communicate()
        raise
    finally:
        agent_log = ""
        name = "%d.log" % proc.pid
        try:
            with open(agent_log_path(proc.pid), "rb") as log:
                log.seek(before.get(name, 0))
                agent_log = log.read().decode("utf-8", "replace")
            if name not in before:
                os.remove(agent_log_path(proc.pid))
        except OSError:
            pass
    completed = subprocess.CompletedProcess(cmd, proc.returncode, out)
    completed.agent_log = agent_log
    completed.pid = proc.pid
    return completed
