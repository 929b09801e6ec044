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
