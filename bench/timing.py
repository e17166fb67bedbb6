"""Timing for the benchmark scripts: wall seconds and peak memory of whole processes."""
import os
import subprocess
import sys
import tempfile
import time

DEFAULT_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "default", "tools", "g711")


def run(cmd, cwd=None):
    """Wall seconds and peak RSS (KiB) of one command. GNU time measures the memory: a
    process forked from this interpreter would count the interpreter's pages as its own,
    and the children's figure from getrusage is the largest of every child so far."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M", *cmd], cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(cmd), proc.stderr.decode(errors="replace")))
        return elapsed, int(report.read().split()[-1])


def side_by_side(commands, repeat, cwd=None):
    """(name, best seconds, peak KiB) of each (name, command[, prepare]), the commands taking
    turns so that a burst of load on the machine hits them all alike. prepare, when given,
    runs untimed before each run of its command."""
    runs = {entry[0]: [] for entry in commands}
    for _ in range(repeat):
        for name, cmd, *prepare in commands:
            for step in prepare:
                step()
            runs[name].append(run(cmd, cwd))
    return [(entry[0], min(r[0] for r in runs[entry[0]]), max(r[1] for r in runs[entry[0]])) for entry in commands]


def best(cmd, repeat, cwd=None):
    """(best seconds, peak KiB) of one command over repeat runs."""
    return side_by_side([("", cmd)], repeat, cwd)[0][1:]


def per_call(function, args, repeat, budget, turns=None):
    """Best seconds per call of function(*args) over repeat rounds of about budget seconds
    each. The call is compiled with its arguments as names (timeit's loop), so a short
    call's figure holds the call and little of the loop around it. turns, a list of
    argument tuples, has the calls take them in turn instead (a new frame each call, as a
    client gives them: a branch predictor learns one frame repeated)."""
    import timeit
    names = ["a%d" % i for i in range(len(args if turns is None else turns[0]))]
    if turns is None:
        timer = timeit.Timer("f(%s)" % ", ".join(names), globals={"f": function, **dict(zip(names, args))})
        each = 1
    else:
        timer = timeit.Timer("for %s, in turns: f(%s)" % (", ".join(names), ", ".join(names)),
                             globals={"f": function, "turns": turns})
        each = len(turns)
    calls = 1
    while True:
        elapsed = timer.timeit(calls)
        if elapsed > budget / 10:
            break
        calls *= 4
    calls = max(1, int(calls * budget / max(elapsed, 1e-9) / 10))
    return min(timer.timeit(calls) / calls for _ in range(repeat)) / each
