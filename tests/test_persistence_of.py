"""Persistence of any filtration (persistence_of, persistence_pairs_of) and the
simplices of every pair (persistence_pairs() of the complex classes): the
diagrams equal GUDHI's and the complexes' own, bad input is refused naming the
first offending simplex, and every pair's simplices carry its values."""
import contextlib
import io
import itertools
import os

import numpy as np
import pytest

import kavrimo_cpy as kc

gudhi = pytest.importorskip("gudhi")


def quiet(make, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args)


def random_filtration(rng, n=9, tops=14, span=4):
    """A random complex closed under faces (tetrahedra, triangles and edges on
    n vertices), integer values from a small range (many ties), every value at
    least its faces' values; rows in random order, vertices shuffled in rows."""
    simplices = [set() for _ in range(4)]
    for _ in range(tops):
        size = rng.integers(2, 5)
        top = tuple(sorted(rng.choice(n, size=size, replace=False).tolist()))
        for k in range(1, size + 1):
            simplices[k - 1].update(itertools.combinations(top, k))
    simplices[0].update((v,) for v in range(n))
    levels, values = [], []
    for k, level in enumerate(simplices):
        rows = sorted(level)
        rng.shuffle(rows)
        vals = []
        for s in rows:
            faces = [values[k - 1][levels[k - 1].index(f)] for f in itertools.combinations(s, k)] if k else [0]
            vals.append(max([float(rng.integers(0, span))] + faces))
        levels.append(rows)
        values.append(vals)
    arrays = [np.array([rng.permutation(s) for s in rows], dtype=np.int64).reshape(-1, k + 1)
              for k, rows in enumerate(levels)]
    return arrays, [np.array(v) for v in values]


def gudhi_diagrams(simplices, values, coeff, dims, min_persistence=0.0):
    st = gudhi.SimplexTree()
    for rows, vals in zip(simplices, values):
        for s, v in zip(rows.tolist(), vals.tolist()):
            st.insert(s, v)
    st.compute_persistence(homology_coeff_field=coeff, min_persistence=min_persistence,
                           persistence_dim_max=True)
    return [st.persistence_intervals_in_dimension(k).reshape(-1, 2) for k in range(dims)]


def assert_same_diagrams(ours, theirs):
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        assert a.dtype == np.float64 and a.shape[1:] == (2,)
        np.testing.assert_array_equal(a, b[np.lexsort((b[:, 1], b[:, 0]))])


@pytest.mark.parametrize("min_persistence", [0.0, -1.0])
@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("seed", range(4))
def test_equals_gudhis_simplex_tree(seed, coeff, min_persistence):
    simplices, values = random_filtration(np.random.default_rng(seed))
    ours = kc.persistence_of(simplices, values, coeff=coeff, min_persistence=min_persistence)
    assert_same_diagrams(ours, gudhi_diagrams(simplices, values, coeff, 3, min_persistence))
    assert sum(len(d) for d in ours[1:]) > 0
    # 64-bit labels, given as uint64, far apart: the same diagrams
    wide = [(s * (1 << 40) + 7).astype(np.uint64) for s in simplices]
    assert_same_diagrams(kc.persistence_of(wide, values, coeff=coeff, min_persistence=min_persistence), ours)
    for max_dim in (0, 1):
        assert_same_diagrams(kc.persistence_of(simplices, values, max_dim, coeff, min_persistence),
                             ours[:max_dim + 1])



def lexicographic(simplices, values):
    """The levels as the complexes store them: vertices ascending in every row,
    rows in lexicographic order."""
    rows = [np.sort(np.asarray(r), axis=1) for r in simplices]
    order = [np.lexsort(r.T[::-1]) for r in rows]
    return [r[o] for r, o in zip(rows, order)], [np.asarray(v)[o] for v, o in zip(values, order)]


@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("seed", range(4))
def test_levels_in_lexicographic_order_give_the_same_diagrams(seed, coeff):
    # Levels listed in lexicographic order are read through the prefixes of
    # their rows, others through lists of cofaces: the same diagrams, GUDHI's,
    # with many ties, isolated vertices, simplices without cofaces and 64-bit
    # labels far apart.
    simplices, values = lexicographic(*random_filtration(np.random.default_rng(seed), n=14, tops=30))
    ours = kc.persistence_of(simplices, values, coeff=coeff, min_persistence=-1.0)
    assert_same_diagrams(ours, gudhi_diagrams(simplices, values, coeff, 3, -1.0))
    shuffled = np.random.default_rng(seed).permutation(len(simplices[2]))
    assert_same_diagrams(kc.persistence_of(simplices[:2] + [simplices[2][shuffled]] + simplices[3:],
                                           values[:2] + [values[2][shuffled]] + values[3:],
                                           coeff=coeff, min_persistence=-1.0), ours)
    wide = [(s * (1 << 40) + 7).astype(np.uint64) for s in simplices]
    assert_same_diagrams(kc.persistence_of(wide, values, coeff=coeff, min_persistence=-1.0), ours)
    for max_dim in (0, 1):
        assert_same_diagrams(kc.persistence_of(simplices, values, max_dim, coeff, -1.0), ours[:max_dim + 1])

def vr(kind, dtype, rng):
    X = rng.random((18, 3))
    if kind == "Dist":
        X = np.linalg.norm(X[:, None] - X[None], axis=2)
    suffix = "float" if dtype == np.float32 else "double"
    return quiet(getattr(kc, f"VRComplexFrom{kind}Matrix_{suffix}"), X.astype(dtype), 0.6, 4)


COMPLEXES = {
    "VR coords float": lambda rng: vr("Coord", np.float32, rng),
    "VR coords double": lambda rng: vr("Coord", np.float64, rng),
    "VR distances float": lambda rng: vr("Dist", np.float32, rng),
    "VR distances double": lambda rng: vr("Dist", np.float64, rng),
    "Lp p=1": lambda rng: quiet(kc.get_Lp_from_coord_matrix, rng.random((16, 2)), 0.6, 1.0, 4),
    "Lp p=inf float": lambda rng: quiet(kc.get_Lp_from_coord_matrix, rng.random((16, 2)).astype(np.float32), 0.4,
                                        np.inf, 4),
}


def levels_of(c, top=3):
    return [c.simplices(k) for k in range(top + 1)], [c.filtration_values(k) for k in range(top + 1)]


@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("case", COMPLEXES)
def test_equals_the_complexs_own_persistence(case, coeff, rng):
    c = COMPLEXES[case](rng)
    simplices, values = levels_of(c)
    assert len(simplices[3]) > 0, case
    for max_dim in (None, 0, 1):
        assert_same_diagrams(kc.persistence_of(simplices, values, max_dim, coeff),
                             c.persistence(max_dim, coeff))
    # A skeleton keeps the simplices, not the values: with the complex's values
    # its persistence is the complex's up to the skeleton's dimension - 1.
    skeleton = c.skeleton(2)
    assert_same_diagrams(kc.persistence_of([skeleton.simplices(k) for k in range(3)], values[:3], coeff=coeff),
                         c.persistence(1, coeff))



@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("p, threshold", [(1.0, 0.5), (2.0, 0.32)])
def test_complexes_levels_in_any_row_order_give_the_same_diagrams(p, threshold, coeff):
    # Larger complexes, with columns that need reducing: their own persistence
    # (levels in lexicographic order) equals that of their rows shuffled.
    c = quiet(kc.get_Lp_from_coord_matrix, np.random.default_rng(5).random((70, 3)), threshold, p, 4)
    simplices, values = levels_of(c)
    rng = np.random.default_rng(6)
    order = [rng.permutation(len(s)) for s in simplices]
    shuffled = kc.persistence_of([s[o] for s, o in zip(simplices, order)], [v[o] for v, o in zip(values, order)],
                                 coeff=coeff)
    ours = c.persistence(coeff=coeff)
    assert sum(len(d) for d in ours[1:]) > 10
    assert_same_diagrams(shuffled, ours)

TRIANGLE = [[[0], [1], [2]], [[0, 1], [1, 2], [0, 2]], [[0, 1, 2]]]
TRIANGLE_VALUES = [[0, 0, 0], [1, 1, 1], [2]]


def changed(level, rows=None, values=None):
    """The triangle with level k's rows or values replaced."""
    s, v = [list(x) for x in TRIANGLE], [list(x) for x in TRIANGLE_VALUES]
    if rows is not None:
        s[level] = rows
    if values is not None:
        v[level] = values
    return s, v


@pytest.mark.parametrize("simplices, values, error, message", [
    (*changed(2, rows=[[0, 1, 3]]), ValueError,
     r"simplex \[0, 1, 3\] of dimension 2 \(row 0 of simplices\[2\]\) has the face \[1, 3\], missing"),
    (*changed(1, values=[1, 3, 1]), ValueError,
     r"simplex \[0, 1, 2\] of dimension 2 .* value 2, below the value 3 of its face \[1, 2\]"),
    (*changed(0, values=[0, 5, 0]), ValueError, r"simplex \[0, 1\] of dimension 1 .* below the value 5 of its face \[1\]"),
    (*changed(1, rows=[[0, 1], [1, 2], [1, 0]]), ValueError, r"\[0, 1\] of dimension 1 \(row 2 .* listed twice \(also row 0\)"),
    (*changed(1, rows=[[0, 1], [1, 1], [0, 2]]), ValueError, r"\[1, 1\] of dimension 1 \(row 1 .* repeats the vertex 1"),
    (*changed(1, values=[1, float("nan"), 1]), ValueError, r"\[1, 2\] of dimension 1 \(row 1 .* NaN"),
    # the first offender is named: dimension 1 before 2, row 1 before row 2
    (*changed(1, rows=[[0, 1], [1, 5], [9, 0]]), ValueError, r"\[1, 5\] of dimension 1 \(row 1 "),
    (*changed(0, rows=[[0], [-1], [2]]), ValueError, r"row 1 of simplices\[0\] .* label -1: labels must lie in"),
    (*changed(1, rows=[[0, 1, 2]]), ValueError, r"simplices\[1\] must have shape \(n, 2\).*got shape \(1, 3\)"),
    (*changed(1, rows=[[0, 1], [1]]), ValueError, r"simplices\[1\]: .*inhomogeneous"),
    (*changed(1, values=[1, 1]), ValueError, r"values\[1\] has 2 values for the 3 simplices of simplices\[1\]"),
    (*changed(1, values=[[1, 1, 1]]), ValueError, r"values\[1\] must be one-dimensional"),
    (TRIANGLE, TRIANGLE_VALUES[:2], ValueError, r"simplices has 3 entries \(dimensions\), values has 2"),
    (*changed(0, rows=[[0.0], [1.0], [2.0]]), TypeError, r"simplices\[0\] must hold integer vertex labels"),
    ("abc", TRIANGLE_VALUES, TypeError, "simplices must be a sequence"),
])
def test_bad_input_is_refused_naming_the_simplex(simplices, values, error, message):
    with pytest.raises(error, match=message):
        kc.persistence_of(simplices, values)
    with pytest.raises(error, match=message):
        kc.persistence_pairs_of(simplices, values)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(max_dim=-1), ValueError, ">= 0"),
    (dict(max_dim=2), ValueError, "above 1"),
    (dict(max_dim=1.5), TypeError, "integer"),
    (dict(coeff=4), ValueError, "prime"),
    (dict(min_persistence=float("nan")), ValueError, "NaN"),
])
def test_bad_arguments_as_persistence(kwargs, error, message):
    with pytest.raises(error, match=message):
        kc.persistence_of(TRIANGLE, TRIANGLE_VALUES, **kwargs)


def test_empty_and_vertex_only_complexes():
    for simplices, values, m in (([], [], 0), ([np.zeros((0, 1), np.int64)], [[]], 0), ([[[4], [2]]], [[1.0, 0.5]], 2)):
        ours = kc.persistence_of(simplices, values)
        assert len(ours) == 1 and ours[0].shape == (m, 2)
    np.testing.assert_array_equal(kc.persistence_of([[[4], [2]]], [[1.0, 0.5]])[0], [[0.5, np.inf], [1.0, np.inf]])


def check_pairs(pairs, diagrams, simplices, values, complete=False):
    """Every pair's simplices have the pair's values and dimensions, essential
    classes an all -1 death row, no simplex used twice; with `complete` (all
    pairs of length zero kept, max_dim the top - 1) every simplex of
    dimensions 0 .. max_dim is used."""
    value_of = {(k, tuple(sorted(row))): v for k in range(len(simplices))
                for row, v in zip(np.asarray(simplices[k]).tolist(), np.asarray(values[k]).tolist())}
    assert len(pairs) == len(diagrams)
    used = []
    for k, ((births, deaths), diagram) in enumerate(zip(pairs, diagrams)):
        assert births.dtype == deaths.dtype == np.int64
        assert births.shape == (len(diagram), k + 1) and deaths.shape == (len(diagram), k + 2)
        for b, d, (birth, death) in zip(births.tolist(), deaths.tolist(), diagram.tolist()):
            assert value_of[k, tuple(sorted(b))] == birth
            used.append((k, tuple(sorted(b))))
            if np.isinf(death):
                assert d == [-1] * (k + 2)
            else:
                assert value_of[k + 1, tuple(sorted(d))] == death
                used.append((k + 1, tuple(sorted(d))))
    assert len(set(used)) == len(used)  # a simplex gives birth or kills once
    if complete:
        assert {s for s in value_of if s[0] < len(pairs)} <= set(used)


@pytest.mark.parametrize("coeff, min_persistence", [(2, 0.0), (3, -1.0)])
@pytest.mark.parametrize("case", COMPLEXES)
def test_pairs_of_complexes_carry_their_values(case, coeff, min_persistence, rng):
    c = COMPLEXES[case](rng)
    simplices, values = levels_of(c)
    for max_dim in (None, 1):
        diagrams = c.persistence(max_dim, coeff, min_persistence)
        pairs = c.persistence_pairs(max_dim, coeff, min_persistence)
        check_pairs(pairs, diagrams, simplices, values, complete=min_persistence < 0 and max_dim is None)
        assert sum(len(b) for b, _ in pairs[1:]) > 0
    with pytest.raises(ValueError, match="prime"):
        c.persistence_pairs(coeff=6)


@pytest.mark.parametrize("coeff", [2, 3])
@pytest.mark.parametrize("seed", range(3))
def test_pairs_of_any_filtration_carry_their_values(seed, coeff):
    simplices, values = random_filtration(np.random.default_rng(seed))
    for min_persistence in (0.0, -1.0):
        diagrams = kc.persistence_of(simplices, values, coeff=coeff, min_persistence=min_persistence)
        pairs = kc.persistence_pairs_of(simplices, values, coeff=coeff, min_persistence=min_persistence)
        check_pairs(pairs, diagrams, simplices, values, complete=min_persistence < 0)
        # rows as given, vertices ascending
        for births, deaths in pairs:
            assert (np.diff(births, axis=1) > 0).all()


@pytest.mark.parametrize("seed", range(3))
def test_negative_values_and_signed_zeros_order_as_numbers(seed):
    # Values shifted below zero, with -0.0 for some zeros: -0.0 ties with 0.0
    # (the row order decides), so the pairs are those of the same filtration
    # written with 0.0 only, and the diagrams GUDHI's.
    rng = np.random.default_rng(seed)
    simplices, values = random_filtration(rng)
    shifted = [v - 2.0 for v in values]
    signed = [np.where((v == 0.0) & (rng.random(len(v)) < 0.5), -0.0, v) for v in shifted]
    assert any(np.signbit(v[v == 0.0]).any() for v in signed)
    assert_same_diagrams(kc.persistence_of(simplices, signed, min_persistence=-1.0),
                         gudhi_diagrams(simplices, shifted, 2, 3, -1.0))
    for (b1, d1), (b2, d2) in zip(kc.persistence_pairs_of(simplices, signed, min_persistence=-1.0),
                                  kc.persistence_pairs_of(simplices, shifted, min_persistence=-1.0)):
        np.testing.assert_array_equal(b1, b2)
        np.testing.assert_array_equal(d1, d2)


LARGE = (
    "import numpy as np, kavrimo_cpy as kc\n"
    "n = {n}\n"
    "rng = np.random.default_rng(1)\n"
    "D = rng.random((n, n)); D = np.maximum(D, D.T)\n"
    "e = kc.subsets(n, 2); t = kc.subsets(n, 3)\n"
    "tv = np.maximum(np.maximum(D[t[:, 0], t[:, 1]], D[t[:, 0], t[:, 2]]), D[t[:, 1], t[:, 2]])\n"
    "args = ([np.arange(n)[:, None], e, t], [np.zeros(n), D[e[:, 0], e[:, 1]], tv])\n"
)


@pytest.mark.threads
def test_releases_the_lock_and_stops_on_ctrl_c():
    from interrupting import interrupt_child, ticks_during

    scope = {}
    exec(LARGE.format(n=90), scope)
    pairs, seconds, ticks = ticks_during(lambda: kc.persistence_of(*scope["args"]))
    assert len(pairs) == 2 and ticks >= min(10, seconds / 0.004), (seconds, ticks)
    # Under a sanitizer the binding's own copy and check of the 5.4 M
    # triangles, made with the interpreter lock held, takes over a second:
    # signal later there, once the computation runs with the lock released.
    delay = 2.0 if os.environ.get("KAVRIMO_SANITIZER") else 0.3
    err, elapsed = interrupt_child(
        LARGE.format(n=320) + "print('ready', flush=True)\nkc.persistence_of(*args)\nprint('finished')\n",
        delay=delay)
    assert "KeyboardInterrupt" in err and elapsed < 2.0
