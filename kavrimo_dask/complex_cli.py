"""The command line kavrimo-complex: a Vietoris-Rips or Lp complex built on a
Dask cluster into a Zarr store (kavrimo_dask.vr_to_zarr / lp_to_zarr), with
the exit statuses and one-line messages of kavrimo-filtrate."""
# Dask's own functions carry no annotations; calling them is fine here.
# mypy: disallow-untyped-calls=False
from __future__ import annotations

import argparse
import signal
import sys
import time
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from kavrimo_dask.api import CONNECT_TIMEOUT, _Store, connect, local_cluster
from kavrimo_dask.cli import _close, _positive, _quiet_logs, _seconds, _signals_ignored, _Stopped, _StopSignals, _unwritable
from kavrimo_dask.complexes import COMPLEX_ATTRIBUTE, _compute, _Construction, _construction, _existing, tasks_written

if TYPE_CHECKING:
    import zarr
    from dask.distributed import Client, LocalCluster

PROG = "kavrimo-complex"


def _threshold(text: str) -> float:
    """A --min-dist or --p value: a number ('inf' allowed; the builders check
    the rest)."""
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None


def _parse(argv: Sequence[str] | None) -> argparse.Namespace:
    ap = argparse.ArgumentParser(prog=PROG, description=(
        "A Vietoris-Rips complex (--p not given) or an Lp complex (--p given) of the matrix in a .npy file, built "
        "on a Dask cluster and written by its workers into a Zarr store (read it back with "
        "kavrimo_dask.load_complex); a rerun with the same arguments resumes an unfinished store. Exit status: 0 "
        "done; 1 failed (bad input, a store that cannot be written or holds something else, the scheduler not "
        "reached or lost); 2 bad arguments; 130 / 143 stopped by SIGINT (Ctrl-C) / SIGTERM."))
    ap.add_argument("--matrix", required=True, help="a .npy file holding the coordinates (or the distances, with "
                    "--distance-matrix); a float32 file gives the float twin")
    ap.add_argument("--min-dist", type=_threshold, required=True, help="the threshold")
    ap.add_argument("--sz", type=int, required=True, help="the largest number of vertices of a simplex")
    ap.add_argument("--p", type=_threshold, help="the exponent of an Lp complex (default: a Vietoris-Rips complex)")
    ap.add_argument("--distance-matrix", action="store_true", help="the matrix holds distances (Vietoris-Rips only)")
    ap.add_argument("--out", required=True, help="the Zarr store to write (a path, or a URL Zarr accepts)")
    ap.add_argument("--scheduler", metavar="ADDRESS", help="the address of a running Dask scheduler "
                    "(default: a local cluster)")
    ap.add_argument("--connect-timeout", type=_seconds, default=CONNECT_TIMEOUT, metavar="SECONDS",
                    help=f"seconds within which the scheduler must answer (default {CONNECT_TIMEOUT:g})")
    ap.add_argument("--workers", type=_positive, default=2, help="worker processes of the local cluster (default 2)")
    ap.add_argument("--threads-per-worker", type=_positive, default=1, help="threads per local worker (default 1)")
    ap.add_argument("--overwrite", action="store_true", help="replace whatever the store holds")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = ap.parse_args(argv)
    if args.p is not None and args.distance_matrix:
        ap.error("--distance-matrix applies to Vietoris-Rips complexes only (without --p)")
    return args


def _stopped_line(args: argparse.Namespace, signum: int) -> str:
    name = signal.Signals(signum).name
    try:
        written, total = tasks_written(args.out)
    except Exception:  # nothing readable there: nothing to resume
        written, total = 0, 0
    if total:
        return (f"{PROG}: stopped by {name}: {written} of {total} tasks are written to {args.out}; "
                "the same command resumes the run")
    return f"{PROG}: stopped by {name} before any task was written; the same command starts the run"


def main(argv: Sequence[str] | None = None) -> int:
    """The command line: usage errors exit with status 2 (argparse's
    message), failures with one line on standard error and status 1, SIGINT
    or SIGTERM with one line saying how many tasks are written and status
    128 + the signal's number; the same command then resumes the store."""
    args = _parse(argv)
    what = "vr_to_zarr" if args.p is None else "lp_to_zarr"

    def fail(message: str) -> int:
        print(f"{PROG}: error: {message}", file=sys.stderr)
        return 1

    client: Client | None = None
    cluster: LocalCluster | None = None
    target = _Store(args.out, None)
    with _StopSignals() as signals, _quiet_logs():
        try:
            try:
                A = np.load(args.matrix, allow_pickle=False)
                c = _construction("VR" if args.p is None else "Lp", A, args.min_dist, args.sz, args.p,
                                  args.distance_matrix)
            except (OSError, ValueError, TypeError) as error:
                return fail(str(error))
            reason = _unwritable(args.out)
            if reason is not None:
                return fail(f"cannot write the store {args.out}: {reason}")
            try:
                existing = None if args.overwrite else _existing(target)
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
                return _run(args, client, target, existing, c, what, fail)
            except (ConnectionError, ValueError) as error:
                return fail(str(error))
            finally:
                signals.quiet = True
                _close(client, cluster)
        except _Stopped as stop:
            signals.quiet = True
            _close(client, cluster)
            print(_stopped_line(args, stop.signum), file=sys.stderr)
            return 128 + stop.signum


def _run(args: argparse.Namespace, client: Client, target: _Store, existing: zarr.Group | None, c: _Construction,
         what: str, fail: Callable[[str], int]) -> int:
    from distributed.comm.core import CommClosedError

    try:
        t0 = time.perf_counter()
        outcome = _compute(client, c, target, args.overwrite, not args.no_progress, what, existing)
        record: dict[str, Any] = dict(outcome.group.attrs[COMPLEX_ATTRIBUTE])  # type: ignore[arg-type]
        counts = record["counts"]
        note = f", {outcome.before} of {outcome.tasks} tasks were already written" if outcome.before is not None else ""
        print(f"{sum(counts):,} simplices {counts} in {time.perf_counter() - t0:.2f} s, written to {args.out}{note}")
        return 0
    except (FileExistsError, ValueError, TypeError) as error:
        return fail(str(error))
    except Exception as error:  # the scheduler lost, the store unwritable, or a task that failed on a worker
        try:
            written, total = tasks_written(args.out)
        except Exception:
            written = total = 0
        text = str(error).strip()
        reason = text.splitlines()[0] if text else type(error).__name__
        if isinstance(error, (CommClosedError, TimeoutError, ConnectionError)):
            problem = f"lost the Dask scheduler ({reason})"
        elif isinstance(error, OSError) and total == 0:
            return fail(f"cannot write the store {args.out} ({error.strerror or reason})")
        else:
            problem = f"the run failed with {type(error).__name__} ({reason})"
        return fail(f"{problem}; {written} of {total} tasks are written to {args.out}, the same command "
                        "resumes the run")


if __name__ == "__main__":
    sys.exit(main())
