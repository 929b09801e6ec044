"""The runner's progress bar, drawn as kavrimo_cpy draws its own
(kavrimo_cpy.progress): on a terminal one line redrawn in place, once the
run has lasted BAR_DELAY seconds, at most every BAR_INTERVAL; on any other
stream (a log file, a pipe) a plain line at most every LOG_INTERVAL seconds,
and the final line of a run that lasted BAR_DELAY or longer. The line reads
`filtrate_to_zarr [#####...] 42.0% 330/792, 1.2k/s, 3.1 s, 4.3 s left`."""
from __future__ import annotations

import math
import sys
import time
from typing import TextIO

BAR_DELAY = 1.0
BAR_INTERVAL = 0.2
LOG_INTERVAL = 5.0
# The time constant of the smoothing of the rate behind the time left.
RATE_TIME_CONSTANT = 5.0
WIDTH = 24


class TimeLeft:
    """The time left from the fraction done: (1 - f) / r, r the rate of
    progress measured between observations and smoothed exponentially by
    running time (RATE_TIME_CONSTANT), starting from the average rate up to
    the first observation; negative while nothing is done."""

    def __init__(self) -> None:
        self.rate, self.seen_at, self.seen = -1.0, 0.0, 0.0

    def update(self, elapsed: float, fraction: float) -> float:
        fraction = min(max(fraction, 0.0), 1.0)
        if self.rate < 0:
            if fraction > 0 and elapsed > 0:
                self.rate, self.seen_at, self.seen = fraction / elapsed, elapsed, fraction
        elif elapsed > self.seen_at:
            dt = elapsed - self.seen_at
            weight = 1.0 - math.exp(-dt / RATE_TIME_CONSTANT)
            self.rate += weight * (max(0.0, fraction - self.seen) / dt - self.rate)
            self.seen_at, self.seen = elapsed, fraction
        return (1.0 - fraction) / self.rate if self.rate > 0 else -1.0


def bar_text(done: int, total: int, what: str, elapsed: float, left: float, rate: float | None = None) -> str:
    """The line: name, bar, share, counts, rate (done / elapsed unless
    given), time so far and, when `left` is not negative, the time left."""
    share = min(1.0, done / total) if total > 0 else 1.0
    filled = int(share * WIDTH)
    shown = (done / elapsed if elapsed > 0 else 0.0) if rate is None else rate
    unit = ""
    for limit, name in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if shown >= limit:
            shown, unit = shown / limit, name
            break
    line = (f"{what} [{'#' * filled}{'.' * (WIDTH - filled)}] {100.0 * share:5.1f}% {done}/{total}, "
            f"{shown:.1f}{unit}/s, {elapsed:.1f} s")
    if left >= 0 and done < total:
        line += f", {left:.1f} s left"
    return line


def _is_terminal(stream: TextIO) -> bool:
    try:
        return bool(stream.isatty())
    except (AttributeError, ValueError, OSError):
        return False


class ProgressBar:
    """The rows written of a table of `total` rows (`already` of them before
    this run: the rate and the time left count only this run's)."""

    def __init__(self, total: int, already: int = 0, stream: TextIO | None = None,
                 what: str = "filtrate_to_zarr") -> None:
        self.total, self.already, self.done, self.what = total, already, already, what
        self.stream = stream or sys.stderr
        self.terminal = _is_terminal(self.stream)
        self.start, self.last, self.drawn, self.width = time.perf_counter(), 0.0, False, 0
        self.open_line = False
        self.time_left = TimeLeft()

    def advance(self, rows: int) -> None:
        self.done += rows
        self.report(self.done >= self.total)

    def report(self, final: bool) -> None:
        elapsed = time.perf_counter() - self.start
        todo = self.total - self.already
        left = -1.0 if final else self.time_left.update(elapsed, (self.done - self.already) / todo if todo else 1.0)
        if not final and elapsed < BAR_DELAY:
            return
        if self.terminal:
            if (final and not self.drawn) or (not final and self.drawn and elapsed - self.last < BAR_INTERVAL):
                return  # a short run draws nothing
        elif not final and elapsed - (self.last if self.drawn else 0.0) < LOG_INTERVAL:
            return
        elif final and not self.drawn and elapsed < BAR_DELAY:
            return
        text = bar_text(self.done, self.total, self.what, elapsed, left,
                        (self.done - self.already) / elapsed if elapsed > 0 else 0.0)
        self.drawn, self.last = True, elapsed
        if self.terminal:
            # Spaces over what a longer earlier drawing left on the line.
            text, self.width = text.ljust(self.width), max(self.width, len(text))
            # Marked open before the write: a signal handler that raises
            # during it (Ctrl-C) leaves the line to close().
            self.open_line = True
            self.stream.write("\r" + text + ("\n" if final else ""))
            self.open_line = not final
        else:
            self.stream.write(text + "\n")
        self.stream.flush()

    def close(self) -> None:
        """Ends the bar's line if a stopped run left it open, so that what
        follows starts on a line of its own."""
        if self.open_line:
            self.stream.write("\n")
            self.stream.flush()
            self.open_line = False
