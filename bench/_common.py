"""Measuring helpers shared by the benchmarks in this folder.

- timing: `best_of` (the fastest of a fixed number of runs, and the last
  result), `best_within` (the fastest of as many runs as fit in a time
  budget), `cpu_seconds` (processor time of this process or of a set of
  processes);
- silencing: `silenced` / `quiet` send stdout (and optionally stderr) to
  /dev/null at the file-descriptor level, so that what C++ writes to
  std::cout (the projection's trace) is silenced as well as Python's prints;
- fresh processes: `run_json` runs a child Python process and reads the
  figures it printed as a JSON line (`send_json`); in the child,
  `status_kib`, `reset_peak` and `page_faults` read its resident memory,
  peak and faults from /proc;
- `callgrind_instructions`: the instructions a command executes under
  `valgrind --tool=callgrind`, for figures that wall time makes too noisy;
- `import_internals`: the test-only module, or None.

The machine is shared and noisy: compare figures as ratios within one run.
"""
import contextlib
import ctypes
import json
import math
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- timing


def best_of(fn, repeats=3, clock=time.perf_counter):
    """(seconds, result): the smallest time of `repeats` runs of fn (the
    machine is shared) by `clock`, and the last run's result."""
    best, out = math.inf, None
    for _ in range(repeats):
        out = None  # the previous result is freed before the next run
        t0 = clock()
        out = fn()
        best = min(best, clock() - t0)
    return best, out


def best_within(fn, budget=0.5, max_runs=20):
    """(seconds, result) of fn: the fastest of as many runs as fit in about
    `budget` seconds (at least one, at most `max_runs`)."""
    best, spent, out = math.inf, 0.0, None
    for _ in range(max_runs):
        out = None
        t0 = time.perf_counter()
        out = fn()
        seconds = time.perf_counter() - t0
        best = min(best, seconds)
        spent += seconds
        if spent > budget:
            break
    return best, out


def cpu_seconds(processes=None):
    """Processor seconds (user + system, all threads) of this process, or
    the sum over `processes` (psutil.Process objects; one that has gone
    counts nothing)."""
    if processes is None:
        r = resource.getrusage(resource.RUSAGE_SELF)
        return r.ru_utime + r.ru_stime
    total = 0.0
    for proc in processes:
        try:
            t = proc.cpu_times()
            total += t.user + t.system
        except Exception:  # a process that has gone
            pass
    return total


# ---------------------------------------------------------------- silencing


_libc = ctypes.CDLL(None)


def _flush_all():
    sys.stdout.flush()
    sys.stderr.flush()
    _libc.fflush(None)  # C stdio, which std::cout writes through


@contextlib.contextmanager
def silenced(stderr=False):
    """Sends file descriptor 1 (and 2 with stderr=True) to /dev/null while
    the block runs: Python's prints and whatever C or C++ code writes."""
    fds = [1, 2] if stderr else [1]
    _flush_all()
    saved = [os.dup(fd) for fd in fds]
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        for fd in fds:
            os.dup2(null, fd)
        yield
    finally:
        _flush_all()
        for fd, old in zip(fds, saved):
            os.dup2(old, fd)
            os.close(old)
        os.close(null)


def quiet(fn, *args, **kwargs):
    """fn(*args, **kwargs) with its standard output silenced."""
    with silenced():
        return fn(*args, **kwargs)


# ---------------------------------------------------------------- fresh processes


def run_json(args, prefix=(), env=None):
    """Runs `python *args` (after the command words `prefix`) in a fresh
    process and returns the JSON value of the last line it printed; a
    failing child raises RuntimeError with its stderr."""
    cmd = [*prefix, sys.executable, *map(str, args)]
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({proc.returncode}):\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def send_json(result):
    """The child's side of run_json: prints its figures as one JSON line."""
    print(json.dumps(result), flush=True)


def status_kib(field):
    """A field of /proc/self/status in KiB: "VmRSS" (resident now), "VmHWM"
    (peak resident); 0 where it is missing."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    """Resets the peak resident size (VmHWM) to the current size (Linux);
    raises OSError where the kernel does not allow it."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def page_faults():
    """Minor page faults of this process so far."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


# ---------------------------------------------------------------- instruction counts


def callgrind_instructions(args, env=None, skip_main_thread=False):
    """Instructions executed by `python *args` under callgrind. With
    skip_main_thread, those of the worker threads only (the calling thread
    waits in timed slices, checking for Ctrl-C, and so counts more the
    longer a run takes)."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
        if skip_main_thread:
            cmd.append("--separate-threads=yes")
        subprocess.run([*cmd, sys.executable, *map(str, args)], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL, env=env)
        total = 0
        for name in os.listdir(tmp):
            with open(os.path.join(tmp, name)) as f:
                text = f.read()
            if skip_main_thread and re.search(r"^thread: 1$", text, re.M):
                continue
            found = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
            total += int(found.group(1)) if found else 0
        return total


# ---------------------------------------------------------------- the test-only module


def import_internals(search_build_folders=False):
    """The test-only module _kavrimo_internals, or None when it cannot be
    imported. With search_build_folders, build/internals and build/dev (where
    `make test` and `make dev` build it) are added to the path first."""
    if search_build_folders:
        for folder in ("build/internals", "build/dev"):
            path = os.path.join(ROOT, folder)
            if os.path.isdir(path) and path not in sys.path:
                sys.path.append(path)
    try:
        import _kavrimo_internals
    except ImportError:
        return None
    return _kavrimo_internals
