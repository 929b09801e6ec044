"""The command's progress bar (private: its format may change)."""
from __future__ import annotations

import sys
import time
from typing import TextIO


class ProgressBar:
    """One line on a stream (standard error): a bar, the rows done, elapsed
    time and an estimate of the time left; redrawn at most ten times a second."""

    def __init__(self, total: int, already: int = 0, stream: TextIO | None = None, width: int = 30) -> None:
        self.total, self.stream, self.width = total, stream or sys.stderr, width
        self.done, self.already, self.start, self.drawn = already, already, time.perf_counter(), 0.0
        self.open_line = False

    def advance(self, rows: int) -> None:
        self.done += rows
        now = time.perf_counter()
        if self.done >= self.total or now - self.drawn >= 0.1:
            self.drawn = now
            self.draw(now - self.start)

    def draw(self, elapsed: float) -> None:
        share = self.done / self.total if self.total else 1.0
        filled = int(share * self.width)
        new = self.done - self.already
        left = f", {elapsed * (self.total - self.done) / new:5.1f} s left" if new and self.done < self.total else ""
        end = "\n" if self.done >= self.total else ""
        # Marked open before the write: a signal handler that raises during
        # it (Ctrl-C) leaves the line to close().
        self.open_line = True
        self.stream.write(f"\r[{'#' * filled}{'.' * (self.width - filled)}] {share:6.1%} "
                          f"{self.done:,}/{self.total:,} rows, {elapsed:.1f} s{left}   {end}")
        self.stream.flush()
        self.open_line = not end

    def close(self) -> None:
        """Ends the bar's line if a stopped run left it open, so that what
        follows starts on a line of its own."""
        if self.open_line:
            self.stream.write("\n")
            self.stream.flush()
            self.open_line = False
