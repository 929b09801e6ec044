"""pickle, copy.copy and copy.deepcopy of complexes, simplices and points: the
same class (the same twin) and the same results come back; a damaged or
foreign state is refused with a ValueError."""
import copy
import pickle

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

X = np.random.default_rng(3).random((30, 3))
D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
WAYS = {
    "pickle": lambda o: pickle.loads(pickle.dumps(o, protocol=pickle.HIGHEST_PROTOCOL)),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
}
MAKERS = {
    "vr_coord": lambda dt: kc.get_VR_from_coord_matrix(X.astype(dt), 0.5, 4),
    "vr_dist": lambda dt: kc.get_VR_from_dist_matrix(D.astype(dt), 0.5, 4),
    "lp": lambda dt: kc.get_Lp_from_coord_matrix(X.astype(dt), 0.4, 1.5, 3),
    "skeleton": lambda dt: kc.get_VR_from_coord_matrix(X.astype(dt), 0.5, 4).skeleton(1),
}


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("what", MAKERS)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_complex_comes_back_whole(way, what, dtype, capsys):
    c = MAKERS[what](dtype)
    d = WAYS[way](c)
    assert type(d) is type(c) and d is not c
    assert d.as_index_list() == c.as_index_list()
    assert d.nbytes == c.nbytes
    for k in range(4):
        assert np.array_equal(d.simplices(k), c.simplices(k))
        if what != "skeleton":
            assert d.filtration_values(k).tobytes() == c.filtration_values(k).tobytes()
    if what.startswith("vr"):
        s = c.as_list()[2][0]
        assert d.volume_of(s) == c.volume_of(s)


def test_restored_complex_is_independent_of_the_source(capsys):
    c = MAKERS["vr_coord"](np.float64)
    d = pickle.loads(pickle.dumps(c))
    del c
    assert d.simplices(3).shape[1] == 4 and len(d.simplices(0)) == len(X)


@pytest.mark.parametrize("way", WAYS)
def test_records_come_back_whole(way, capsys):
    s = kc.get_VR_from_coord_matrix(X, 0.5, 3).as_list()[2][0]
    internals.set_volume_filter_double(s, 0.25, 0.5)
    assert internals.index_simplex_view_double(WAYS[way](s)) == internals.index_simplex_view_double(s)
    for dt in (np.float32, np.float64):
        ps = kc.Simplex(X[:3].astype(dt))
        q = kc.Point(X[5].astype(dt))
        ps2, q2 = WAYS[way](ps), WAYS[way](q)
        assert type(ps2) is type(ps) and type(q2) is type(q)
        assert q2.coords() == q.coords() and ps2.dim() == ps.dim() == 2
        assert ps2.distance(q2) == ps.distance(q)


STATE = ("VRComplexFromCoordMatrix_double", 1, X, (np.arange(30, dtype=np.uint32)[:, None],
                                                  np.array([[1, 0]], dtype=np.uint32)))


def damaged(i, value):
    return STATE[:i] + (value,) + STATE[i + 1:]


@pytest.mark.parametrize("state, message", [
    (None, "must be a tuple"),
    (STATE[:3], "must have 4 entries, got 3"),
    (damaged(0, "LpComplexFromCoordMatrix_double"), "not one of this class"),
    (damaged(1, 2), "unknown state format"),
    (damaged(2, X.astype(np.float32)), "dtype float64, got float32"),
    (damaged(2, X[0]), "two-dimensional"),
    (damaged(2, [[0.0]]), "must be a NumPy array"),
    (damaged(3, ()), "at least one level"),
    (damaged(3, "abc"), "sequence of arrays"),
    (damaged(3, (np.arange(30, dtype=np.int64)[:, None],)), "uint32 or uint64, got int64"),
    (damaged(3, (np.arange(30, dtype=np.uint32)[:, None], np.array([[1, 0, 2]], dtype=np.uint32))),
     "level 1: a level of dimension 1 has 2 vertices per simplex, got 3 columns"),
    (damaged(3, (np.arange(30, dtype=np.uint32),)), "level 0: expected a two-dimensional array"),
    (damaged(3, (np.array([[30]], dtype=np.uint64),)), "vertex index 30 is out of range for a complex of 30 rows"),
    (damaged(3, ([[0]],)), "level 0: expected a NumPy array"),
])
def test_damaged_or_foreign_state_is_refused(state, message):
    obj = kc.VRComplexFromCoordMatrix_double.__new__(kc.VRComplexFromCoordMatrix_double)
    with pytest.raises(ValueError, match=message):
        obj.__setstate__(state)
    with pytest.raises(TypeError, match="not initialized"):
        obj.simplices(0)


def test_restored_from_a_hand_made_state():
    obj = kc.VRComplexFromCoordMatrix_double.__new__(kc.VRComplexFromCoordMatrix_double)
    obj.__setstate__(STATE)
    assert obj.as_index_list() == [[[i] for i in range(30)], [[1, 0]]]
    assert obj.filtration_values(1)[0] == np.linalg.norm(X[1] - X[0])


@pytest.mark.parametrize("cls, state, message", [
    ("Simplex_size_tdouble", ("Simplex_size_tdouble", 1, 1, [0], None, None), "dimension 1 does not match 1 vertices"),
    ("Simplex_size_tdouble", ("Simplex_size_tdouble", 1, 0, [0], "x", None), "volume must be a number or None"),
    ("Simplex_size_tdouble", ("Simplex_size_tdouble", 1, 0, ["a"], None, None), "cannot restore"),
    ("Point_float", ("Point_double", 1, [0.0]), "not one of this class"),
    ("Point_float", ("Point_float", 1, "xy"), "cannot restore"),
    ("LpComplexFromCoordMatrix_float", ("LpComplexFromCoordMatrix_float", 1, X.astype(np.float32),
                                        (np.zeros((0, 1), np.uint32),), -1.0), "p must be a number above 0"),
])
def test_damaged_record_and_lp_states_are_refused(cls, state, message):
    klass = getattr(kc, cls)
    with pytest.raises(ValueError, match=message):
        klass.__new__(klass).__setstate__(state)


def test_state_arrays_are_read_only_views_that_keep_the_complex_alive(capsys):
    c = MAKERS["vr_coord"](np.float64)
    expected = c.as_index_list()
    state = c.__getstate__()
    del c
    with pytest.raises(ValueError, match="read-only"):
        state[3][1][0, 0] = 5
    with pytest.raises(ValueError, match="read-only"):
        state[2][0, 0] = 5.0
    d = kc.VRComplexFromCoordMatrix_double.__new__(kc.VRComplexFromCoordMatrix_double)
    d.__setstate__(state)
    assert d.as_index_list() == expected
