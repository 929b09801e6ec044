"""Vietoris-Rips construction: time, throughput and memory.

Builds VR complexes from seeded random points in the unit cube of R^3 (and
from their distance matrix), and prints construction and listing times,
simplices per second, the peak resident memory of the construction and the
bytes held per stored simplex. A pure-Python run of the same construction on
a smaller instance, in the same process, is the baseline for the speed ratio.
"""
import contextlib
import io
import subprocess
import sys
import time

import numpy as np

import kavrimo_cpy as kc


def rss_kib(field="VmRSS"):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    # Resets VmHWM to the current RSS (Linux); harmless where unsupported.
    with contextlib.suppress(OSError), open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def python_vr(D, threshold, sz):
    """The same lower-neighbourhood construction in plain Python."""
    n = len(D)
    lower = [[j for j in range(i) if D[i, j] < threshold] for i in range(n)]
    lower_sets = [set(x) for x in lower]
    levels = [[] for _ in range(sz)]

    def add(tau, clique, nxt):
        tau = tau + [nxt]
        levels[len(tau) - 1].append(tau)
        if len(tau) >= sz:
            return
        for c in clique:
            add(tau, [v for v in clique if v in lower_sets[c]], c)

    for i in range(n):
        add([], lower[i], i)
    return levels


def measure(label, build):
    reset_peak()
    base = rss_kib()
    t0 = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        c = build()
    t1 = time.perf_counter()
    held = rss_kib() - base
    peak = rss_kib("VmHWM") - base
    t2 = time.perf_counter()
    levels = c.as_index_list()
    t3 = time.perf_counter()
    count = sum(len(level) for level in levels)
    del levels
    print(f"{label}: {count:,} simplices {[len(x) for x in c.as_index_list()]}")
    print(f"  construction      {t1 - t0:8.3f} s   {count / (t1 - t0) / 1e6:6.2f} M simplices/s")
    print(f"  as_index_list     {t3 - t2:8.3f} s   {count / (t3 - t2) / 1e6:6.2f} M simplices/s")
    print(f"  peak memory       {peak / 1024:8.1f} MiB above the start of the construction")
    print(f"  held by complex   {held * 1024 / count:8.1f} bytes per stored simplex")
    return count / (t1 - t0)


CASES = {
    "coordinate matrix, float64": lambda X, D, t, sz: kc.get_VR_from_coord_matrix(X, t, sz),
    "distance matrix, float64": lambda X, D, t, sz: kc.get_VR_from_dist_matrix(D, t, sz),
    "coordinate matrix, float32": lambda X, D, t, sz: kc.get_VR_from_coord_matrix(X.astype(np.float32), t, sz),
}
THRESHOLD, SZ = 0.17, 4


def data():
    X = np.random.default_rng(2024).random((2000, 3))
    return X, np.linalg.norm(X[:, None] - X[None, :], axis=-1)


def main():
    if len(sys.argv) > 1:  # one case, in a process of its own so memory figures are its own
        X, D = data()
        build = CASES[sys.argv[1]]
        rate = measure(sys.argv[1], lambda: build(X, D, THRESHOLD, SZ))
        print(f"RATE {rate}")
        return 0
    print(f"points: 2000 in the unit cube of R^3, threshold {THRESHOLD}, sz {SZ}")
    rates = {}
    for case in CASES:
        out = subprocess.run([sys.executable, __file__, case], capture_output=True, text=True, check=True).stdout
        print("\n".join(line for line in out.splitlines() if not line.startswith("RATE")))
        rates[case] = float(out.split("RATE ")[1])

    X, D = data()
    small = 0.1
    t0 = time.perf_counter()
    levels = python_vr(D, small, SZ)
    t1 = time.perf_counter()
    count = sum(map(len, levels))
    py_rate = count / (t1 - t0)
    t2 = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        native = kc.get_VR_from_dist_matrix(D, small, SZ)
    t3 = time.perf_counter()
    assert sum(map(len, native.as_index_list())) == count
    print(f"baseline (plain Python, same construction, threshold {small}): {count:,} simplices "
          f"in {t1 - t0:.3f} s = {py_rate / 1e6:.3f} M simplices/s; native {t3 - t2:.4f} s "
          f"-> {(t1 - t0) / (t3 - t2):.0f}x faster")
    for case, rate in rates.items():
        print(f"throughput ratio, {case} vs the Python baseline: {rate / py_rate:.0f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
