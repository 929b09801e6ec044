"""From points to a persistence diagram: in one call with the complexes'
`persistence()`, or through GUDHI with the complexes handed over as NumPy
arrays, one batch per dimension.

    python examples/persistence.py [output.png]

Samples a noisy circle, builds its Vietoris-Rips complex, computes its
persistence in one call and draws the points, the persistence diagram and the
barcode with kavrimo_diagrams (default output: docs/persistence_diagram.png).
The one long bar of dimension 1 is the circle. The same complex inserted
into a GUDHI SimplexTree with `insert_batch` (the simplices of `simplices(k)`
with the values of `filtration_values(k)`) gives the same diagrams.

The one-call road: `cplx.persistence(max_dim=None, coeff=2, min_persistence=0.0)`
gives one (m, 2) array of (birth, death) per dimension (death inf for classes
that never die), for Vietoris-Rips and Lp complexes alike;
`kavrimo_diagrams.to_gudhi` turns it into GUDHI's list form and
`kavrimo_diagrams.from_gudhi` turns GUDHI's back, and main checks that both
roads agree. Both compute over Z/2 here (GUDHI's own default field is Z/11).

Two ways into a SimplexTree:
- simplex_tree(cplx): every dimension of any complex (Vietoris-Rips or Lp),
  one insert_batch per dimension;
- flag_simplex_tree(cplx, max_dimension): for a Vietoris-Rips complex, which is
  the flag complex of its edges, only vertices and edges are inserted and
  GUDHI's expansion adds the higher simplices with the same values (the
  largest value of their edges). This is the faster road: the complex needs
  to be built up to edges only (sz = 2), and GUDHI's expansion costs less
  than inserting the triangles one batch at a time.
"""
from __future__ import annotations

import contextlib
import io
import sys
from pathlib import Path

import gudhi
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from numpy.typing import NDArray  # noqa: E402

import kavrimo_cpy as kc  # noqa: E402
import kavrimo_diagrams as kd  # noqa: E402

# Persistence pairs as GUDHI lists them: (dimension, (birth, death)).
Diagram = kd.GudhiPairs

# Any complex class of kavrimo_cpy with filtration values.
Filtered = (kc.VRComplexFromCoordMatrix_double | kc.VRComplexFromCoordMatrix_float
            | kc.VRComplexFromDistMatrix_double | kc.VRComplexFromDistMatrix_float
            | kc.LpComplexFromCoordMatrix_double | kc.LpComplexFromCoordMatrix_float)


def noisy_circle(n: int, noise: float, seed: int = 0) -> NDArray[np.float64]:
    rng = np.random.default_rng(seed)
    angle = rng.uniform(0.0, 2.0 * np.pi, n)
    return np.column_stack([np.cos(angle), np.sin(angle)]) + rng.normal(scale=noise, size=(n, 2))


def simplex_tree(cplx: Filtered, top: int | None = None) -> gudhi.SimplexTree:
    """A GUDHI SimplexTree holding every simplex of `cplx` (of dimension at
    most `top`, when given) with its filtration value: one batch insertion
    per dimension, vertices first, so that no face has to be added on the
    way. Every face of a simplex is in the complex, so the first empty
    dimension ends the walk."""
    st = gudhi.SimplexTree()
    k = 0
    while top is None or k <= top:
        simplices = cplx.simplices(k)
        if len(simplices) == 0:
            break
        # insert_batch takes one simplex per column.
        st.insert_batch(simplices.T, cplx.filtration_values(k))
        k += 1
    return st


def flag_simplex_tree(cplx: Filtered, max_dimension: int) -> gudhi.SimplexTree:
    """The SimplexTree of a Vietoris-Rips complex up to `max_dimension` from
    its vertices and edges: GUDHI's expansion adds every clique with the
    largest value of its edges, which is the value filtration_values gives."""
    st = simplex_tree(cplx, top=1)
    st.expansion(max_dimension)
    return st


def vietoris_rips_diagram(points: NDArray[np.float64], threshold: float, max_vertices: int) -> Diagram:
    """Persistence pairs (dimension, (birth, death)) of the Vietoris-Rips
    filtration of `points` up to `threshold`, simplices of at most
    `max_vertices` vertices: the edges from kavrimo_cpy, the rest from
    GUDHI's expansion; over Z/2, as persistence() by default."""
    with contextlib.redirect_stdout(io.StringIO()):  # the construction prints "N M"
        edges = kc.get_VR_from_coord_matrix(points, threshold, 2)
    diagram: Diagram = flag_simplex_tree(edges, max_vertices - 1).persistence(homology_coeff_field=2)
    return diagram


def one_call_diagrams(points: NDArray[np.float64], threshold: float, max_vertices: int) -> kd.Diagrams:
    """The diagrams of every dimension but the top one from the complex's
    own persistence(): one (m, 2) array per dimension."""
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = kc.get_VR_from_coord_matrix(points, threshold, max_vertices)
    return cplx.persistence()


def one_call_diagram(points: NDArray[np.float64], threshold: float, max_vertices: int) -> Diagram:
    """The pairs of vietoris_rips_diagram from the complex's own persistence()
    (every dimension but the top one), in GUDHI's form."""
    return kd.to_gudhi(one_call_diagrams(points, threshold, max_vertices))


def main(argv: list[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "docs" / "persistence_diagram.png"
    points = noisy_circle(80, 0.08)
    threshold = 2.0
    diagrams = one_call_diagrams(points, threshold, 3)
    # GUDHI computes the top dimension too (classes of it never die there):
    # from_gudhi leaves it out with max_dim
    through_gudhi = kd.from_gudhi(vietoris_rips_diagram(points, threshold, 3), max_dim=1)
    assert all(np.array_equal(a, b) for a, b in zip(diagrams, through_gudhi, strict=True)), "the two roads disagree"
    print(f"persistence() gives the same {sum(map(len, diagrams))} pairs as GUDHI in one call")
    bars = np.sort(diagrams[1][:, 1] - diagrams[1][:, 0])[::-1]
    print(f"the longest 1-dimensional bars: " + ", ".join(f"{length:.3f}" for length in bars[:3]))

    fig, (left, middle, right) = plt.subplots(1, 3, figsize=(14, 4.6), width_ratios=(1, 1, 1.2))
    left.scatter(points[:, 0], points[:, 1], s=12, color="black")
    left.set_aspect("equal")
    left.set_title("80 points on a noisy circle")
    kd.plot_diagram(diagrams, middle, title="Persistence diagram")
    kd.plot_barcode(diagrams, right, title="Barcode")
    fig.tight_layout()
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(out, dpi=100)
    plt.close(fig)
    print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
