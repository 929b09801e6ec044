"""Cost of the scaled arithmetic that distances, volumes and projections fall back
on when the plain sums, powers or determinants leave the floating-point range.

Each figure is a ratio of two runs in this process: the same work at unit scale
(the plain arithmetic) and at a scale where every distance, volume or program
takes the scaled path (by a power of two, so both runs build the same complex).
Optional argument: a size factor (default 1).
"""
import functools
import math
import sys

import numpy as np

import kavrimo_cpy as kc
from _common import best_of, quiet


def main():
    factor = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    rng = np.random.default_rng(7)

    # Vietoris-Rips over coordinates, up to edges.
    n = int(1500 * factor)
    X = rng.random((n, 3))
    k = 520  # squares of 2^520 overflow: every distance takes the scaled path
    plain = functools.partial(quiet, kc.get_VR_from_coord_matrix, X, 0.1, 2)
    scaled = functools.partial(quiet, kc.get_VR_from_coord_matrix, np.ldexp(X, k), math.ldexp(0.1, k), 2)
    assert plain().as_index_list() == scaled().as_index_list()
    (tp, _), (ts, _) = best_of(plain), best_of(scaled)
    print(f"VR coordinate complex, {n} points, threshold 0.1: plain {tp:.3f} s, "
          f"every distance scaled {ts:.3f} s, ratio {ts / tp:.2f}")

    # Volumes of every triangle and tetrahedron of 12 points; at 2^500 the
    # determinant overflows and the scaled one is taken.
    for size, k in ((3, 500), (4, 300)):
        X12 = rng.random((12, 3))
        c1 = quiet(kc.get_VR_from_coord_matrix, X12, 10.0, size)
        c2 = quiet(kc.get_VR_from_coord_matrix, np.ldexp(X12, k), math.inf, size)
        simplices1 = c1.filtration(size - 1)
        simplices2 = c2.filtration(size - 1)
        v1 = [c1.volume_of(s) for s in simplices1]
        v2 = [c2.volume_of(s) for s in simplices2]
        assert v2 == [math.ldexp(v, k * (size - 1)) for v in v1]
        tp, _ = best_of(lambda: [c1.volume_of(s) for s in simplices1])
        ts, _ = best_of(lambda: [c2.volume_of(s) for s in simplices2])
        print(f"volume_of, {len(simplices1)} simplices of {size} vertices: plain {tp * 1e6 / len(simplices1):.2f} us, "
              f"scaled determinant {ts * 1e6 / len(simplices1):.2f} us, ratio {ts / tp:.2f}")

    # Projections: an ordinary segment, and a segment far smaller than its
    # distance to q (answered by the minimum-norm-point method).
    calls = int(2000 * factor)
    near = kc.Simplex(np.array([[0.0, 0.0], [2.0, 0.0]]))
    q_near = kc.Point(np.array([1.0, 1.0]))
    tiny = kc.Simplex(np.array([[2.4e-295, 0.0], [0.0, 0.0]]))
    q_far = kc.Point(np.array([1.0, 1.0]))
    tp, _ = best_of(lambda: [near.distance(q_near) for _ in range(calls)])
    ts, _ = best_of(lambda: [tiny.distance(q_far) for _ in range(calls)])
    print(f"distance to a segment, {calls} calls: ordinary {tp * 1e6 / calls:.2f} us, "
          f"tiny and far {ts * 1e6 / calls:.2f} us, ratio {ts / tp:.2f}")

    # Many affinely dependent vertices: 30 points in a 3-flat of R^40.
    B = np.linalg.qr(rng.normal(size=(40, 3)))[0]
    V = rng.random((30, 3)) @ B.T
    s30 = kc.Simplex(V)
    q30 = kc.Point(rng.normal(size=40))
    t30, _ = best_of(lambda: s30.distance(q30))
    print(f"distance to the hull of 30 vertices in a 3-flat of R^40: {t30 * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
