"""Typed use of kavrimo_cpy: type-checked with mypy --strict against the
installed stubs, and run by the tests, which check that each annotation below
is what the call returns."""
from __future__ import annotations

import contextlib
import io

import numpy as np
from numpy.typing import NDArray

import kavrimo_cpy as kc


def run() -> None:
    X = np.random.default_rng(0).random((12, 2))
    X32 = X.astype(np.float32)
    with contextlib.redirect_stdout(io.StringIO()):
        vr: kc.VRComplexFromCoordMatrix_double = kc.get_VR_from_coord_matrix(X, 0.5, 3)
        vr32: kc.VRComplexFromCoordMatrix_float = kc.get_VR_from_coord_matrix(X32, 0.5, 3)
        D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
        vd: kc.VRComplexFromDistMatrix_double = kc.get_VR_from_dist_matrix(D, 0.5, 3)
        vd32 = kc.VRComplexFromDistMatrix_float(D, 0.5, 3)
    lp: kc.LpComplexFromCoordMatrix_double = kc.get_Lp_from_coord_matrix(X, 0.5, 2.0, 3)
    lp32: kc.LpComplexFromCoordMatrix_float = kc.get_Lp_from_coord_matrix(X32, 0.5, 1.0, 3)

    S: NDArray[np.int64] = vr.simplices(1)
    F: NDArray[np.float64] = vr.filtration_values(1)
    assert S.dtype == np.int64 and F.dtype == np.float64 and len(S) == len(F)
    for c in (vr32, vd, vd32, lp, lp32):
        assert c.simplices(2).shape[1] == 3 and c.filtration_values(0).shape == (12,)
    diagram: list[NDArray[np.float64]] = vr.persistence(max_dim=1, coeff=3, min_persistence=0.0)
    assert len(diagram) == 2 and diagram[0].shape[1] == 2 and len(lp32.persistence()) == 2
    one_call: list[NDArray[np.float64]] = kc.persistence_VR(X, 0.5, max_dim=1, coeff=3, collapse=False)
    assert all(np.array_equal(a, b) for a, b in zip(one_call, diagram))
    any_filtration: list[NDArray[np.float64]] = kc.persistence_of(
        [vr.simplices(k) for k in range(3)], [vr.filtration_values(k) for k in range(3)], max_dim=1, coeff=3)
    assert all(np.array_equal(a, b) for a, b in zip(any_filtration, diagram))
    pairs: list[tuple[NDArray[np.int64], NDArray[np.int64]]] = lp.persistence_pairs(max_dim=1)
    births, deaths = kc.persistence_pairs_of([[[0], [1]], [[0, 1]]], [[0.0, 0.0], [1.0]])[0]
    assert len(pairs) == 2 and births.shape == (2, 1) and deaths.shape == (2, 2)

    total: int = len(vr)
    shown: str = repr(vr.skeleton(1))
    assert total == sum(len(level) for level in vr.as_index_list()) and shown.startswith("<Complex_double: 12 vertices")

    levels: list[list[list[int]]] = vr.as_index_list()
    edges: list[kc.Simplex_size_tdouble] = vr.filtration(1)
    edge: kc.Simplex_size_tdouble = kc.Simplex_size_tdouble(edges[0])
    assert edge.dim() == 1 and levels[1][0] == S[0].tolist()
    length: float = vr.volume_of(edge)
    assert length == F[0]
    skeleton: kc.Complex_double = vr.skeleton(0)
    assert skeleton.simplices(0).shape == (12, 1)
    flat32: kc.Complex_float = lp32.skeleton(1)
    assert isinstance(flat32.as_list()[0][0], kc.Simplex_size_tfloat)

    p: kc.Point_double = kc.Point(np.array([0.2, 0.3]))
    p32: kc.Point_float = kc.Point(np.array([0.2, 0.3], dtype=np.float32))
    assert p32.coords() == [np.float32(0.2), np.float32(0.3)]
    segment = vr.simplex_from_indexes(edge)
    assert segment.dim() == 1
    distance: float = segment.distance(p)
    nearest: list[kc.Point_double] = segment.projection(p)
    assert isinstance(nearest[0], kc.Point_double) and distance >= 0.0
    assert kc.Simplex(X32[:2]).distance(p32) >= 0.0

    table: NDArray[np.float64] = kc.filtrate(D, 3, np.array([1.0, np.inf]), threads=2)
    assert table.shape == (220, 2)

    # each annotation names the class the call really returns
    for value, annotated in ((vr, kc.VRComplexFromCoordMatrix_double), (vr32, kc.VRComplexFromCoordMatrix_float),
                             (vd, kc.VRComplexFromDistMatrix_double), (lp, kc.LpComplexFromCoordMatrix_double),
                             (lp32, kc.LpComplexFromCoordMatrix_float), (skeleton, kc.Complex_double),
                             (p, kc.Point_double), (p32, kc.Point_float)):
        assert type(value) is annotated, (value, annotated)

    condensed = D[np.triu_indices(12, 1)]
    counts: NDArray[np.int64] = kc.count_VR(condensed, 0.5, 3, distance_matrix=True, limit=10**6)
    t: float = kc.threshold_for(X, int(counts.sum()), 3)
    assert kc.count_VR(X, t, 3).sum() >= counts.sum()

    rows: NDArray[np.int64] = kc.count_VR_rows(condensed, 0.5, 3, 0, 6, distance_matrix=True)
    piece: list[tuple[NDArray[np.int64], NDArray[np.float64]]] = kc.VR_rows(X, 0.5, 3, first=0, count=6)
    lp_rows: NDArray[np.int64] = kc.count_Lp_rows(X, 0.5, 2.0, 3, 6, 6)
    lp_piece: list[tuple[NDArray[np.int64], NDArray[np.float64]]] = kc.Lp_rows(X, 0.5, 2.0, 3, 6, 6)
    assert len(piece) == len(lp_piece) == len(rows) == len(lp_rows) == 3

    version: str = kc.__version__
    threads: int = kc.get_num_threads()
    kc.set_num_threads(2)
    kc.set_num_threads(None)
    seen: list[tuple[int, int, str]] = []
    with kc.progress(lambda done, total, what: seen.append((done, total, what))) as scope:
        kc.filtrate(D, 3, np.array([1.0]), 1)
    with kc.progress():
        pass
    assert isinstance(scope, kc.progress) and seen[-1] == (220, 220, "filtrate")
    assert isinstance(version, str) and threads >= 1


if __name__ == "__main__":
    run()
