"""kavrimo_diagrams: conversions to and from GUDHI's and persim's forms,
Betti curves, the two plots, and the refusal of malformed diagrams."""
import contextlib
import io
import math
import sys

import numpy as np
import pytest

import kavrimo_cpy as kc
import kavrimo_diagrams as kd

INF = math.inf

# Diagram lists with essential classes, ties, zero-length pairs and empty
# dimensions (first, middle, last).
CASES = {
    "circle": [np.array([[0.0, 0.3], [0.0, 0.5], [0.0, INF]]), np.array([[0.4, 1.2]])],
    "ties": [np.array([[0.0, 0.2], [0.0, 0.2], [0.0, INF], [0.0, INF]]),
             np.array([[0.1, 0.3], [0.2, 0.4], [0.3, 0.3]])],
    "empty middle": [np.array([[0.0, INF]]), np.empty((0, 2)), np.array([[0.5, INF], [0.6, 0.9]])],
    "empty last": [np.array([[0.0, 1.0], [0.0, INF]]), np.empty((0, 2))],
    "all empty": [np.empty((0, 2)), np.empty((0, 2))],
}


def sorted_like_persistence(diagrams):
    return [d[np.lexsort((d[:, 1], d[:, 0]))] for d in diagrams]


@pytest.mark.parametrize("name", CASES)
def test_gudhi_round_trip(name):
    diagrams = CASES[name]
    pairs = kd.to_gudhi(diagrams)
    assert len(pairs) == sum(len(d) for d in diagrams)
    assert all(type(dim) is int and type(b) is float and type(d) is float for dim, (b, d) in pairs)
    # GUDHI's order: decreasing dimension, then decreasing lifetime
    keys = [(-dim, -(d - b)) for dim, (b, d) in pairs]
    assert keys == sorted(keys)
    back = kd.from_gudhi(pairs, max_dim=len(diagrams) - 1)
    assert len(back) == len(diagrams)
    for ours, want in zip(back, sorted_like_persistence(diagrams)):
        assert ours.dtype == np.float64 and ours.shape == want.shape
        np.testing.assert_array_equal(ours, want)


@pytest.mark.parametrize("name", CASES)
def test_persim_round_trip(name):
    diagrams = CASES[name]
    out = kd.to_persim(diagrams)
    assert len(out) == len(diagrams)
    for ours, want in zip(out, diagrams):
        assert ours.dtype == np.float64 and ours.shape == want.shape and ours is not want
        np.testing.assert_array_equal(ours, want)
    shuffled = [d[::-1] for d in out]
    for ours, want in zip(kd.from_persim(shuffled), sorted_like_persistence(diagrams)):
        np.testing.assert_array_equal(ours, want)


def test_from_gudhi_default_and_cut_dimensions():
    pairs = [(2, (0.5, 0.7)), (0, (0.0, INF)), (0, (0.0, 0.1))]
    assert [d.shape for d in kd.from_gudhi(pairs)] == [(2, 2), (0, 2), (1, 2)]
    assert [d.shape for d in kd.from_gudhi(pairs, max_dim=1)] == [(2, 2), (0, 2)]  # the top dimension cut
    assert [d.shape for d in kd.from_gudhi(pairs, max_dim=3)] == [(2, 2), (0, 2), (1, 2), (0, 2)]
    assert kd.from_gudhi([]) == []
    # one (m, 2) array given to from_persim is dimension 0 (ripser's dgms[0], say)
    (h0,) = kd.from_persim(np.array([[0.0, INF], [0.0, 0.2]]))
    np.testing.assert_array_equal(h0, [[0.0, 0.2], [0.0, INF]])


def test_from_gudhi_of_gudhis_persistence_equals_persistence():
    gudhi = pytest.importorskip("gudhi")
    rng = np.random.default_rng(7)
    angle = rng.uniform(0, 2 * np.pi, 40)
    points = np.column_stack([np.cos(angle), np.sin(angle)]) + rng.normal(scale=0.1, size=(40, 2))
    with contextlib.redirect_stdout(io.StringIO()):
        cplx = kc.get_VR_from_coord_matrix(points, 0.9, 4)
    st = gudhi.SimplexTree()
    for k in range(4):
        st.insert_batch(cplx.simplices(k).T, cplx.filtration_values(k))
    theirs = kd.from_gudhi(st.persistence(homology_coeff_field=2), max_dim=2)
    ours = cplx.persistence()
    assert len(ours) == 3 and len(ours[1]) > 0 and np.isinf(ours[0][:, 1]).sum() == 1
    for a, b in zip(theirs, ours):
        np.testing.assert_array_equal(a, b)
    assert sorted(kd.to_gudhi(ours)) == sorted(p for p in st.persistence() if p[0] < 3)


def test_to_persim_feeds_persim():
    persim = pytest.importorskip("persim")
    a = [np.array([[0.0, 0.5], [0.0, INF]]), np.array([[0.2, 0.6]])]
    b = [np.array([[0.0, 0.4], [0.0, INF]]), np.array([[0.2, 0.7]])]
    assert persim.bottleneck(kd.to_persim(a)[1], kd.to_persim(b)[1]) == pytest.approx(0.1)


def direct_betti(diagrams, grid):
    return np.array([[sum(1 for b, d in dim if b <= t < d) for t in grid] for dim in diagrams])


@pytest.mark.parametrize("name", CASES)
def test_betti_curves_count_the_pairs_alive(name):
    diagrams = CASES[name]
    values = np.unique(np.concatenate([d[np.isfinite(d)] for d in diagrams] + [np.zeros(1)]))
    # every birth and death, and the values between and around them
    grid = np.sort(np.concatenate([values, (values[1:] + values[:-1]) / 2, [-1.0, 5.0, INF]]))
    curves = kd.betti_curves(diagrams, grid)
    assert curves.dtype == np.int64 and curves.shape == (len(diagrams), len(grid))
    np.testing.assert_array_equal(curves, direct_betti(diagrams, grid))


def test_betti_curves_half_open_at_birth_and_death():
    curves = kd.betti_curves([np.array([[0.0, 1.0], [0.0, INF]]), np.array([[0.5, 0.5], [0.5, 2.0]])],
                             [0.0, 0.5, 1.0, 2.0])
    np.testing.assert_array_equal(curves, [[2, 2, 1, 1], [0, 1, 1, 0]])


# ---- plots ------------------------------------------------------------------

@pytest.fixture
def plt():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    yield plt
    plt.close("all")


def by_gid(artists):
    return {a.get_gid(): a for a in artists if a.get_gid()}


@pytest.mark.parametrize("name", ["circle", "empty middle", "empty last"])
def test_plot_diagram_draws_each_dimension(plt, name):
    diagrams = CASES[name]
    ax = kd.plot_diagram(diagrams, plt.figure().add_subplot())
    drawn = by_gid(ax.collections)
    present = {f"H{k}": d for k, d in enumerate(diagrams) if len(d)}
    assert drawn.keys() == present.keys()
    labels = [t.get_text() for t in ax.get_legend().get_texts()]
    inf_line = by_gid(ax.lines).get("inf")
    assert inf_line is not None and inf_line.get_linestyle() == "--"
    level = inf_line.get_ydata()[0]
    assert level > max(np.nanmax(np.where(np.isinf(d), np.nan, d)) for d in present.values())
    for gid, pairs in present.items():
        points = drawn[gid].get_offsets()
        assert len(points) == len(pairs) and f"{gid} ({len(pairs)})" in labels
        # essential classes at the inf line, the rest where they die
        np.testing.assert_array_equal(points[:, 1], np.where(np.isinf(pairs[:, 1]), level, pairs[:, 1]))
    assert "inf" in [t.get_text() for t in ax.texts]
    # a diagonal from corner to corner
    assert any(np.array_equal(line.get_xdata(), line.get_ydata()) for line in ax.lines)


def test_plot_diagram_without_essential_classes_has_no_inf_line(plt):
    ax = kd.plot_diagram([np.array([[0.0, 0.5]]), np.array([[0.2, 0.4], [0.1, 0.3]])], inf_level=2.0)
    assert "inf" not in by_gid(ax.lines) and len(by_gid(ax.collections)["H1"].get_offsets()) == 2
    assert ax is plt.gca()


def test_plot_barcode_groups_bars_by_dimension(plt):
    diagrams = CASES["empty middle"]
    _, ax = plt.subplots()
    assert kd.plot_barcode(diagrams, ax, inf_level=3.0) is ax
    bars = by_gid(ax.collections)
    assert bars.keys() == {"H0", "H2"}
    h0, h2 = (np.array(bars[g].get_segments()) for g in ("H0", "H2"))
    assert len(h0) == 1 and len(h2) == 2
    # H2's bars sorted by birth, below H0's, the essential one running to the inf line
    np.testing.assert_array_equal(h2[:, :, 0], [[0.5, 3.0], [0.6, 0.9]])
    assert h2[:, :, 1].max() < h0[:, :, 1].min()
    assert by_gid(ax.lines)["inf"].get_xdata()[0] == 3.0
    assert {"H0 (1)", "H2 (2)"} <= {t.get_text() for t in ax.get_legend().get_texts()}


def test_plotting_without_matplotlib_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    for plot in (kd.plot_diagram, kd.plot_barcode):
        with pytest.raises(ImportError, match=r"matplotlib.*kavrimo_cpy\[plot\]"):
            plot(CASES["circle"])


# ---- bad input --------------------------------------------------------------

GOOD = np.array([[0.0, 1.0]])


@pytest.mark.parametrize("call", ["to_gudhi", "to_persim", "betti", "plot"])
@pytest.mark.parametrize("diagrams, error, message", [
    (np.zeros((3, 2)), TypeError, "list of \\(m, 2\\) arrays"),
    ("H0", TypeError, "not str"),
    (42, TypeError, "not int"),
    ([GOOD, None], TypeError, r"diagrams\[1\]"),
    ([GOOD, "ab"], TypeError, r"diagrams\[1\]"),
    ([np.array([["a", "b"]])], TypeError, "real numbers"),
    ([np.array([[1 + 2j, 3]])], TypeError, "real numbers"),
    ([np.zeros((2, 3))], ValueError, r"shape \(m, 2\)"),
    ([np.zeros(4)], ValueError, r"shape \(m, 2\)"),
    ([GOOD, np.array([[0.0, np.nan]])], ValueError, r"diagrams\[1\] holds NaN"),
    ([np.array([[INF, INF]])], ValueError, "infinite birth"),
    ([np.array([[0.0, 1.0], [0.5, 0.2]])], ValueError, "row 1 dies before it is born"),
])
def test_bad_diagrams_are_refused(call, diagrams, error, message):
    run = {"to_gudhi": kd.to_gudhi, "to_persim": kd.to_persim,
           "betti": lambda d: kd.betti_curves(d, [0.0]), "plot": kd.plot_diagram}[call]
    with pytest.raises(error, match=message):
        run(diagrams)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kd.from_gudhi([(0, 1.0)]), TypeError, r"pairs\[0\] must be \(dim, \(birth, death\)\)"),
    (lambda: kd.from_gudhi([(-1, (0.0, 1.0))]), ValueError, "dimension -1"),
    (lambda: kd.from_gudhi([(1.0, (0.0, 1.0))]), ValueError, "dimension 1.0"),
    (lambda: kd.from_gudhi([(0, ("a", 1.0))]), TypeError, "real"),
    (lambda: kd.from_gudhi([(0, (1.0, 0.0))]), ValueError, "dies before it is born"),
    (lambda: kd.from_gudhi({0: (0.0, 1.0)}), TypeError, "not dict"),
    (lambda: kd.from_gudhi([], max_dim=-1), ValueError, "max_dim"),
    (lambda: kd.from_persim(np.zeros((2, 3, 2))), TypeError, r"shape \(2, 3, 2\)"),
    (lambda: kd.betti_curves([GOOD], [[0.0, 1.0]]), ValueError, "one-dimensional"),
    (lambda: kd.betti_curves([GOOD], [np.nan]), ValueError, "grid holds NaN"),
    (lambda: kd.betti_curves([GOOD], ["a"]), TypeError, "grid must hold real numbers"),
    (lambda: kd.plot_diagram([GOOD], inf_level=0.5), ValueError, "inf_level"),
])
def test_bad_arguments_are_refused(call, error, message):
    if "plot_diagram" in call.__code__.co_names:
        pytest.importorskip("matplotlib").use("Agg")
    with pytest.raises(error, match=message):
        call()
