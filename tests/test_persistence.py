"""The bridge to GUDHI: diagrams from simplices / filtration_values, and those
of the complexes' own persistence(), equal those of GUDHI's own Rips
pipeline."""
import contextlib
import io

import numpy as np
import pytest

import kavrimo_cpy as kc

gudhi = pytest.importorskip("gudhi")

from example_scripts import load_example  # noqa: E402

persistence = load_example("persistence")


def by_dimension(diagram):
    """Sorted (birth, death) arrays per dimension."""
    out = {}
    for dim, (birth, death) in diagram:
        out.setdefault(dim, []).append((birth, death))
    return {d: np.array(sorted(v)) for d, v in out.items()}


def safe_threshold(D, quantile):
    """Halfway between two neighbouring pair values: GUDHI keeps edges of
    length <= threshold, the complexes only those below it."""
    vals = np.unique(D[np.tril_indices(len(D), -1)])
    k = int(quantile * (len(vals) - 1))
    return float((vals[k] + vals[k + 1]) / 2)


@pytest.mark.parametrize("quantile, sz", [(0.35, 3), (0.6, 4)])
def test_coordinate_complex_gives_gudhis_rips_diagram(quantile, sz):
    points = persistence.noisy_circle(40, 0.1, seed=3)
    D = np.linalg.norm(points[:, None] - points[None, :], axis=-1)
    threshold = safe_threshold(D, quantile)
    st = gudhi.RipsComplex(points=points, max_edge_length=threshold).create_simplex_tree(max_dimension=sz - 1)
    theirs = by_dimension(st.persistence())
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = kc.get_VR_from_coord_matrix(points, threshold, sz)
    every_level = persistence.simplex_tree(cplx)
    assert every_level.num_simplices() == st.num_simplices()
    for ours in (by_dimension(persistence.vietoris_rips_diagram(points, threshold, sz)),
                 by_dimension(every_level.persistence()),
                 by_dimension(persistence.one_call_diagram(points, threshold, sz))):
        assert ours.keys() == theirs.keys() and 1 in ours
        for dim in ours:
            # the same pairs; the distances may differ in the last bit
            np.testing.assert_allclose(ours[dim], theirs[dim], rtol=1e-12, atol=0)


def test_distance_matrix_complex_gives_the_edge_expansion_diagram():
    rng = np.random.default_rng(5)
    points = persistence.noisy_circle(36, 0.1, seed=5)
    D = np.linalg.norm(points[:, None] - points[None, :], axis=-1)
    D[np.triu_indices(len(D))] = rng.random(len(D) * (len(D) + 1) // 2)  # never read
    threshold = safe_threshold(D, 0.5)
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = kc.get_VR_from_dist_matrix(D, threshold, 4)
    ours = persistence.simplex_tree(cplx)
    assert list(persistence.flag_simplex_tree(cplx, 3).get_filtration()) == list(ours.get_filtration())
    # GUDHI's reference: vertices, every edge below the threshold with its
    # entry (i > j), and the flag expansion.
    ref = gudhi.SimplexTree()
    for i in range(len(D)):
        ref.insert([i], 0.0)
        for j in range(i):
            if D[i, j] < threshold:
                ref.insert([j, i], D[i, j])
    ref.expansion(3)
    assert ours.num_simplices() == ref.num_simplices()
    assert sorted(ours.get_filtration()) == sorted((sorted(s), f) for s, f in ref.get_filtration())
    assert by_dimension(ours.persistence()).keys() == by_dimension(ref.persistence()).keys()
    for dim, pairs in by_dimension(ours.persistence()).items():
        np.testing.assert_array_equal(pairs, by_dimension(ref.persistence())[dim])


def test_example_writes_its_diagram(tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "diagram.png"
    assert persistence.main(["persistence.py", str(out)]) == 0
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_pictures_example_writes_its_pictures(tmp_path, capfd):
    pytest.importorskip("matplotlib")
    pictures = load_example("pictures")
    assert pictures.main(["pictures.py", str(tmp_path)]) == 0
    for name in ("complexes.png", "projection.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # the projection trace went to /dev/null, the shape line was caught
    out = capfd.readouterr().out
    assert out.strip() == f"wrote {tmp_path / 'complexes.png'} and {tmp_path / 'projection.png'}"
