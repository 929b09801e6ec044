"""The command line kavrimo-filtrate (also `python -m kavrimo_dask`)."""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
from __future__ import annotations

import argparse
import contextlib
import math
import os
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

from kavrimo_dask.api import (CONNECT_TIMEOUT, _blocks_written, _check, _check_timeout, _compute, _Store, connect,
                              local_cluster)

if TYPE_CHECKING:
    import zarr
    from dask.distributed import Client, LocalCluster


def _seconds(text: str) -> float:
    """A --connect-timeout value: a finite number of seconds above 0."""
    try:
        return _check_timeout(float(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, got {text!r}") from None


def _positive(text: str) -> int:
    """A count of at least 1."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected an integer of at least 1, got {text!r}")
    return value


def _parse(argv: Sequence[str] | None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(prog="kavrimo-filtrate", description=(
        "filtrate's table of the matrix in a .npy file, computed on a Dask cluster and written by its "
        "workers into a Zarr store; a rerun with the same arguments resumes an unfinished table. "
        "Exit status: 0 done; 1 failed (bad input, a store that cannot be written, the scheduler not reached "
        "or lost); 2 bad arguments; "
        "130 / 143 stopped by SIGINT (Ctrl-C) / SIGTERM."))
    ap.add_argument("--matrix", required=True, help="a .npy file holding A (N x N, or wider)")
    ap.add_argument("--n", type=int, required=True, help="the subset size")
    ap.add_argument("--p", type=float, nargs="+", default=[1.0, 2.0, math.inf],
                    help="the exponents (default: 1 2 inf)")
    ap.add_argument("--out", required=True, help="the Zarr store to write (a path, or a URL Zarr accepts)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="the address of a running Dask scheduler "
                    "(default: a local cluster)")
    ap.add_argument("--connect-timeout", type=_seconds, default=CONNECT_TIMEOUT, metavar="SECONDS",
                    help=f"seconds within which the scheduler must answer (default {CONNECT_TIMEOUT:g})")
    ap.add_argument("--workers", type=_positive, default=2, help="worker processes of the local cluster (default 2)")
    ap.add_argument("--threads-per-worker", type=_positive, default=1, help="threads per local worker (default 1)")
    ap.add_argument("--task-threads", type=_positive, default=1, help="threads of each filtrate_rows call (default 1)")
    ap.add_argument("--block-rows", type=_positive, help="rows per block (default: see default_block_rows)")
    ap.add_argument("--overwrite", action="store_true", help="replace whatever the store holds")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    return ap.parse_args(argv)


class _Stopped(KeyboardInterrupt):
    """SIGINT or SIGTERM arrived: raised in the main thread by the command's
    handler (a KeyboardInterrupt, so that a native call stops as on Ctrl-C)."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)


class _StopSignals:
    """While in use (a with block), SIGINT and SIGTERM raise _Stopped in the
    main thread, until `quiet` is set: from then on they are only recorded in
    `seen`, so that a clean-up runs to its end. The former handlers come back
    after the block. Outside the main thread (main() called from another
    thread) nothing is installed."""

    def __init__(self) -> None:
        self.quiet, self.seen, self.former = False, list[int](), dict[int, Any]()

    def handler(self, signum: int, frame: Any) -> None:
        self.seen.append(signum)
        if not self.quiet:
            raise _Stopped(signum)

    def __enter__(self) -> _StopSignals:
        if threading.current_thread() is threading.main_thread():
            self.former = {s: signal.signal(s, self.handler) for s in STOP_SIGNALS}
        return self

    def __exit__(self, *exc: object) -> None:
        for s, h in self.former.items():
            signal.signal(s, h)


@contextlib.contextmanager
def _signals_ignored() -> Iterator[None]:
    """Ignores SIGINT and SIGTERM while the block runs. The worker processes
    of a local cluster started in the block inherit the ignoring (it outlasts
    exec, where a handler or a blocked mask would not): a Ctrl-C meant for the
    command thus never reaches them (each would print a traceback), and the
    command stops them itself. A signal that comes during the block is lost:
    the block only starts the cluster, a second or two."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    former = {s: signal.signal(s, signal.SIG_IGN) for s in STOP_SIGNALS}
    try:
        yield
    finally:
        for s, h in former.items():
            signal.signal(s, h)


@contextlib.contextmanager
def _quiet_logs() -> Iterator[None]:
    """No log records of this process while the block runs: the command's
    own one-line messages say what went wrong (Dask logs its connection
    failures with tracebacks)."""
    import logging

    former = logging.root.manager.disable
    logging.disable(logging.CRITICAL)
    try:
        yield
    finally:
        logging.disable(former)


def _stopped_line(target: _Store, signum: int) -> str:
    name = signal.Signals(signum).name
    try:
        written, total = _blocks_written(target.open("r"))
    except Exception:  # no table there yet, or none readable: nothing to resume
        written, total = 0, 0
    if total:
        return (f"kavrimo-filtrate: stopped by {name}: {written} of {total} blocks are written to {target.name}; "
                "the same command resumes the run")
    return f"kavrimo-filtrate: stopped by {name} before any block was written; the same command starts the run"


def _unwritable(path: str) -> str | None:
    """Why the local store `path` cannot be written (None when it can, as far
    as can be told before writing): its nearest existing folder is a file or
    not writable."""
    if "://" in path:
        return None  # a URL: the storage says so when written
    folder = os.path.abspath(path)
    while not os.path.exists(folder):
        folder = os.path.dirname(folder)
    if not os.path.isdir(folder):
        return f"{folder} is not a folder"
    if not os.access(folder, os.W_OK | os.X_OK):
        return f"{folder} is not writable"
    return None


def main(argv: Sequence[str] | None = None) -> int:
    """The command line. Bad arguments (usage) end it with argparse's message
    and exit status 2; bad input (a matrix that cannot be read or that filtrate
    refuses), a store that cannot be written or holds something else, a
    scheduler that cannot be reached or is lost and a failed block, with one
    line on standard error and status 1; SIGINT (Ctrl-C) or SIGTERM cancel
    the workers' tasks, close the local cluster and end it with one line
    saying how many blocks are written, status 128 + the signal's number
    (130, 143). The same command then resumes the table."""
    args = _parse(argv)

    def fail(message: str) -> int:
        print(f"kavrimo-filtrate: error: {message}", file=sys.stderr)
        return 1

    client: Client | None = None
    cluster: LocalCluster | None = None
    target = _Store(args.out, None)
    with _StopSignals() as signals, _quiet_logs():
        try:
            try:
                A = np.load(args.matrix, allow_pickle=False)
                A_in, p_in = _check(A, args.n, np.array(args.p), args.block_rows, args.task_threads)
            except (OSError, ValueError, TypeError) as error:
                return fail(str(error))
            reason = _unwritable(args.out)
            if reason is not None:
                return fail(f"cannot write the store {args.out}: {reason}")
            try:
                # The store's one opening (the table to resume, if any),
                # before a cluster is started for nothing.
                existing = None if args.overwrite else target.existing()
            except FileExistsError as error:
                return fail(str(error))
            except OSError as error:
                return fail(f"cannot open the store {args.out}: {error.strerror or error}")
            from dask.distributed import Client

            try:
                if args.scheduler:
                    client = connect(args.scheduler, args.connect_timeout)
                else:
                    with _signals_ignored():
                        cluster = local_cluster(args.workers, args.threads_per_worker)
                        client = Client(cluster, timeout=args.connect_timeout)
                return _run(args, client, target, existing, A_in, p_in, fail)
            except (ConnectionError, ValueError) as error:  # (ValueError: an address that is not one)
                return fail(str(error))
            finally:
                signals.quiet = True
                _close(client, cluster)
        except _Stopped as stop:
            # (raised anywhere before the clean-up above started; the running
            # blocks were cancelled on the way out of filtrate_to_zarr)
            signals.quiet = True
            _close(client, cluster)
            print(_stopped_line(target, stop.signum), file=sys.stderr)
            return 128 + stop.signum


def _close(client: Client | None, cluster: LocalCluster | None) -> None:
    """Closes the client, then the local cluster (whose nannies stop their
    worker processes); closing twice does nothing more."""
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()


def _run(args: argparse.Namespace, client: Client, target: _Store, existing: zarr.Group | None,
         A: NDArray[np.float64], p: NDArray[np.float64], fail: Callable[[str], int]) -> int:
    from distributed.comm.core import CommClosedError

    try:
        t0 = time.perf_counter()
        outcome = _compute(client, A, args.n, p, target, args.block_rows, args.task_threads,
                           not args.no_progress, args.overwrite, existing)
        note = f", {outcome.before} of {outcome.blocks} blocks were already written" \
            if outcome.before is not None else ""
        print(f"{outcome.table.shape[0]:,} rows in {time.perf_counter() - t0:.2f} s, written to {args.out}{note}")
        return 0
    except (FileExistsError, ValueError, TypeError) as error:
        return fail(str(error))
    except Exception as error:  # the scheduler lost, the store unwritable, or a block that failed on a worker
        try:
            written, total = _blocks_written(target.open("r"))
        except Exception:
            written = total = 0
        text = str(error).strip()
        reason = text.splitlines()[0] if text else type(error).__name__
        if isinstance(error, (CommClosedError, TimeoutError, ConnectionError)):
            what = f"lost the Dask scheduler ({reason})"
        elif isinstance(error, OSError) and total == 0:
            return fail(f"cannot write the store {args.out} ({error.strerror or reason})")
        else:
            what = f"the run failed with {type(error).__name__} ({reason})"
        return fail(f"{what}; {written} of {total} blocks are written to {args.out}, the same command resumes "
                    "the run")
