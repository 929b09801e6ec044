"""Runs a long call in a child interpreter and interrupts it with SIGINT."""

import os
import signal
import subprocess
import sys
import time


def interrupt_child(code, delay=0.3, limit=10.0):
    """Runs `code` in a fresh interpreter (with this one's module path), sends
    SIGINT `delay` seconds after the child printed "ready", and returns
    (stderr, seconds from the signal to the child's exit). The code should
    print "ready" (flushed) just before its long call and print "finished"
    if the call returns."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(delay)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=limit)
        elapsed = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert "finished" not in out, "the call ended before the signal arrived"
    return err, elapsed


def resident_bytes(pid="self", key="VmRSS:"):
    """A process's resident memory (or another /proc status field in kB) in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    raise LookupError(key)


def interrupt_child_watching_memory(code, delay=0.0, grown=0, limit=10.0):
    """Runs `code` as interrupt_child does and sends SIGINT once `delay`
    seconds have passed since the child printed "ready" and its resident
    memory has grown by at least `grown` bytes since then. Returns (stdout,
    stderr, seconds from the signal to the child's exit, resident bytes at
    "ready", resident bytes read just before the signal, time.monotonic() at
    the signal)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        at_ready = resident_bytes(child.pid)
        start = time.monotonic()
        while True:
            assert child.poll() is None, "the call ended before the signal was sent"
            at_signal = resident_bytes(child.pid)
            if time.monotonic() - start >= delay and at_signal - at_ready >= grown:
                break
            time.sleep(0.001)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=limit)
        elapsed = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert "finished" not in out, "the call ended before the signal arrived"
    return out, err, elapsed, at_ready, at_signal, sent


def ticks_during(call, period=0.002):
    """Runs call() while a Python thread ticks every `period` seconds; returns
    (call's result, the call's duration, ticks counted during the call). Ticks
    during a native call show that it released the interpreter lock."""
    import threading

    ticks, stop = [], threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            stop.wait(period)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        time.sleep(0.01)
        start = time.monotonic()
        result = call()
        end = time.monotonic()
    finally:
        stop.set()
        t.join()
    return result, end - start, sum(start < x < end for x in ticks)
