"""Vietoris-Rips construction against GUDHI on the same points.

For every case the complex is built by kavrimo_cpy on one worker thread and on
the hardware's threads, and by GUDHI's
RipsComplex(points=..., max_edge_length=t).create_simplex_tree(max_dimension=sz-1)
(or distance_matrix=...), each in a fresh process, alternating, the minimum of
--repeat runs kept. Printed: the build times (wall and CPU), their ratios to
GUDHI's, construction throughput, the memory held per simplex, and that both
built the same simplex sets (per-dimension counts; the full sets for the small
cases). The threshold is strict here and inclusive in GUDHI; no pair of these
random points lies at exactly the threshold, so both give the same sets.

    python bench/bench_vr.py               # every case
    python bench/bench_vr.py --callgrind   # also instructions per simplex (slow)

The bytes faulted in per simplex (page faults during the build times the page
size) are printed too: on virtual machines a first touch of a page can cost
more than a microsecond, and the records held here take more pages than
GUDHI's tree; the instruction counts are free of that cost.

The one-thread figures use the test-only internals module when it is on the
path (make bench puts it there); without it only the default thread count is
measured.

For kavrimo_cpy the exact bytes held are printed too (the complex's nbytes per
simplex: its level arrays, and with the matrix copy), and count_VR (the
per-dimension counts without storing anything) is timed in its own processes
against the construction on the same threads, with the growth of the peak
resident memory it caused.
"""
import argparse
import contextlib
import os
import shutil
import sys
import time

import numpy as np

from _common import (callgrind_instructions, cpu_seconds, page_faults, reset_peak, run_json, send_json, silenced,
                     status_kib)

CASES = [
    # name, points, dimension, threshold, sz, kind
    ("2000 points in R^3", 2000, 3, 0.17, 4, "coord"),
    ("4000 points in R^3", 4000, 3, 0.14, 4, "coord"),
    ("1000 points in R^10", 1000, 10, 0.875, 4, "coord"),
    ("300 points in R^3, sz 6", 300, 3, 0.3, 6, "coord"),
    ("2000-point distance matrix", 2000, 3, 0.17, 4, "dist"),
]
FULL_SET_LIMIT = 1_100_000  # compare whole simplex sets up to this size


def data(n, dim, kind):
    X = np.random.default_rng(2024).random((n, dim))
    if kind == "dist":
        return np.linalg.norm(X[:, None] - X[None, :], axis=-1)
    return X


def builder(tool, kind, threads):
    """A function (A, t, sz) -> complex, and a function complex -> per-dimension counts."""
    if tool == "gudhi":
        import gudhi

        def build(A, t, sz):
            key = "distance_matrix" if kind == "dist" else "points"
            return gudhi.RipsComplex(**{key: A}, max_edge_length=t).create_simplex_tree(max_dimension=sz - 1)

        def counts(st):
            out = [0] * (st.dimension() + 1)
            for s, _ in st.get_simplices():
                out[len(s) - 1] += 1
            return out

        return build, counts

    import kavrimo_cpy as kc

    if tool == "count":
        return (lambda A, t, sz: kc.count_VR(A, t, sz, distance_matrix=kind == "dist")), lambda c: c.tolist()

    if threads == 0:  # the public entry: the hardware's threads
        factory = kc.get_VR_from_dist_matrix if kind == "dist" else kc.get_VR_from_coord_matrix

        def build(A, t, sz):
            return factory(A, t, sz)
    else:
        import _kavrimo_internals as ki

        def build(A, t, sz):
            return ki.vr_build_double(A, kind, t, sz, threads)

    return build, lambda c: [len(level) for level in c.as_index_list()]


def child(args):
    """One measurement in this process; prints a JSON line."""
    name, n, dim, t, sz, kind = CASES[args.case]
    A = data(n, dim, kind)
    build, counts = builder(args.tool, kind, args.threads)
    if args.setup_only:
        # Ends as the --build-only run does, without the interpreter's
        # clean-up, so that the difference of the two counts is the build.
        os._exit(0)
    with contextlib.suppress(OSError):  # the peak resident memory counts from here (where the kernel allows it)
        reset_peak()
    base, f0 = status_kib("VmRSS"), page_faults()
    c0, t0 = cpu_seconds(), time.perf_counter()
    with silenced():
        c = build(A, t, sz)
    t1, c1 = time.perf_counter(), cpu_seconds()
    result = {"wall": t1 - t0, "cpu": c1 - c0, "held_kib": status_kib("VmRSS") - base, "faults": page_faults() - f0,
              "peak_kib": status_kib("VmHWM") - base}
    if args.tool == "kavrimo":
        result["nbytes"] = c.nbytes
        result["level_bytes"] = c.nbytes - A.nbytes
    if args.build_only:
        os._exit(0)
    result["counts"] = counts(c)
    if args.full_sets:
        if args.tool == "gudhi":
            simplices = sorted(tuple(sorted(s, reverse=True)) for s, _ in c.get_simplices())
        else:
            simplices = sorted(tuple(s) for level in c.as_index_list() for s in level)
        result["digest"] = hash(tuple(simplices))
    send_json(result)
    return 0


def child_args(case, tool, threads, extra=()):
    return [__file__, "--child", "--case", case, "--tool", tool, "--threads", threads, *extra]


def run_child(case, tool, threads, extra=()):
    """The figures of one measurement in a fresh process."""
    return run_json(child_args(case, tool, threads, extra))


def instructions(case, tool, threads):
    """Instructions of the build alone: a run that builds less a run that only sets up."""
    def count(extra):
        return callgrind_instructions(child_args(case, tool, threads, extra))
    return count(["--build-only"]) - count(["--setup-only"])


def measure(case, variants, repeat):
    """The minimum of every figure over `repeat` fresh processes per variant, taken in turn."""
    best = {}
    for _ in range(repeat):
        for label, tool, threads in variants:
            r = run_child(case, tool, threads)
            b = best.setdefault(label, dict(r))
            for key in ("wall", "cpu", "held_kib", "faults", "peak_kib"):
                b[key] = min(b[key], r[key])
            assert r["counts"] == b["counts"], (label, r["counts"], b["counts"])
    return best


def report(best, total):
    g = best["GUDHI"]
    for label, b in best.items():
        if label.startswith("count_VR"):
            continue
        ratio = "" if label == "GUDHI" else f"  {b['wall'] / g['wall']:5.2f}x GUDHI's time"
        print(f"  {label:22s} {b['wall']:7.3f} s wall {b['cpu']:7.3f} s CPU"
              f"  {total / b['wall'] / 1e6:6.2f} M simplices/s"
              f"  {b['held_kib'] * 1024 / total:6.1f} bytes held (RSS), {b['faults'] * 4096 / total:6.1f} faulted in"
              f" per simplex{ratio}")
        if "nbytes" in b:
            print(f"  {'':22s} nbytes: {b['level_bytes'] / total:5.2f} bytes per simplex in the levels,"
                  f" {b['nbytes'] / total:5.2f} with the matrix copy")
    for label, b in best.items():
        if label.startswith("count_VR"):
            build = next(v for k, v in best.items() if k.startswith("kavrimo") and k.endswith(label[len("count_VR"):]))
            print(f"  {label:22s} {b['wall']:7.3f} s wall {b['cpu']:7.3f} s CPU"
                  f"  {build['wall'] / b['wall']:5.2f}x faster than building;"
                  f" peak memory growth {b['peak_kib'] / 1024:6.1f} MiB (building: {build['peak_kib'] / 1024:6.1f} MiB)")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--child", action="store_true")
    p.add_argument("--case", type=int)
    p.add_argument("--tool", default="kavrimo")
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--full-sets", action="store_true")
    p.add_argument("--build-only", action="store_true")
    p.add_argument("--setup-only", action="store_true")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--callgrind", action="store_true", help="instructions per simplex under valgrind (slow)")
    p.add_argument("--only", type=int, help="run one case only")
    args = p.parse_args()
    if args.child:
        return child(args)

    try:
        import gudhi  # noqa: F401
    except ImportError:
        print("bench_vr: GUDHI is not installed (pip install gudhi; make bench installs it)")
        return 1
    try:
        import _kavrimo_internals  # noqa: F401
        variants = [("kavrimo, 1 thread", "kavrimo", 1), (f"kavrimo, {os.cpu_count()} threads", "kavrimo", 0)]
    except ImportError:
        variants = [(f"kavrimo, {os.cpu_count()} threads", "kavrimo", 0)]
    variants.append(("GUDHI", "gudhi", 0))
    variants.append((f"count_VR, {os.cpu_count()} threads", "count", 0))

    print(f"{os.cpu_count()} hardware threads; every figure the minimum of {args.repeat} fresh processes")
    cases = range(len(CASES)) if args.only is None else [args.only]
    for case in cases:
        name, n, dim, t, sz, kind = CASES[case]
        best = measure(case, variants, args.repeat)
        counts = {label: b["counts"] for label, b in best.items()}
        total = sum(best["GUDHI"]["counts"])
        same = all(c == best["GUDHI"]["counts"] for c in counts.values())
        print(f"\n{name}: threshold {t}, sz {sz}: {total:,} simplices {best['GUDHI']['counts']}"
              f" -- per-dimension counts {'equal' if same else 'DIFFER: ' + str(counts)}")
        if total <= FULL_SET_LIMIT:
            digests = {label: run_child(case, tool, threads, ["--full-sets"])["digest"]
                       for label, tool, threads in variants if tool != "count"}
            print(f"  simplex sets {'identical' if len(set(digests.values())) == 1 else 'DIFFER'}")
        report(best, total)
        if args.callgrind and shutil.which("valgrind"):
            ours = instructions(case, "kavrimo", 1 if len(variants) == 3 else 0)
            theirs = instructions(case, "gudhi", 0)
            print(f"  instructions per simplex (callgrind): kavrimo {ours / total:.0f}, GUDHI {theirs / total:.0f}"
                  f" ({ours / theirs:.2f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
