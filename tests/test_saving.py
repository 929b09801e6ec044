"""pickle, copy.copy and copy.deepcopy of complexes, simplices and points: the
same class (the same twin) and the same results come back; a damaged or
foreign state is refused with a ValueError."""
import contextlib
import copy
import io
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


# ---- every class: protocols and hostile states ----

def every_instance():
    """One instance of every class of the module (both twins), by class name."""
    out = {}
    with contextlib.redirect_stdout(io.StringIO()):
        for dt in (np.float32, np.float64):
            vr = kc.get_VR_from_coord_matrix(X.astype(dt), 0.5, 3)
            for obj in (vr, kc.get_VR_from_dist_matrix(D.astype(dt), 0.5, 3),
                        kc.get_Lp_from_coord_matrix(X.astype(dt), 0.4, 1.5, 3), vr.skeleton(1), vr.as_list()[1][0],
                        kc.Simplex(X[:3].astype(dt)), kc.Point(X[0].astype(dt))):
                out[type(obj).__name__] = obj
    return out


INSTANCES = every_instance()


def same_state(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same_state(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def test_every_class_is_covered():
    names = {name for name, value in vars(kc).items() if isinstance(value, type) and name != "progress"}
    assert set(INSTANCES) == names and len(names) == 14


@pytest.mark.parametrize("protocol", [2, 3, 4, 5])
@pytest.mark.parametrize("name", INSTANCES)
def test_round_trip_in_every_pickle_protocol(name, protocol):
    obj = INSTANCES[name]
    back = pickle.loads(pickle.dumps(obj, protocol=protocol))
    assert type(back) is type(obj) and back is not obj
    assert same_state(back.__getstate__(), obj.__getstate__())


def twin_name(name):
    return name.replace("double", "FLOAT").replace("float", "double").replace("FLOAT", "float")


HOSTILE = {
    "not a tuple": lambda st: 7,
    "a list": list,
    "empty": lambda st: (),
    "truncated": lambda st: st[:-1],
    "one entry more": lambda st: st + (0,),
    "the twin's name": lambda st: (twin_name(st[0]),) + st[1:],
    "another class's name": lambda st: ("Point_double" if st[0] != "Point_double" else "Point_float",) + st[1:],
    "the name as bytes": lambda st: (st[0].encode(),) + st[1:],
    "an unknown name": lambda st: ("os.system",) + st[1:],
    "format 0": lambda st: (st[0], 0) + st[2:],
    "format 2**70": lambda st: (st[0], 2**70) + st[2:],
    "format as text": lambda st: (st[0], "1") + st[2:],
}


@pytest.mark.parametrize("how", HOSTILE)
@pytest.mark.parametrize("name", INSTANCES)
def test_hostile_state_is_refused_by_every_class(name, how):
    cls = type(INSTANCES[name])
    obj = cls.__new__(cls)
    with pytest.raises((TypeError, ValueError)):
        obj.__setstate__(HOSTILE[how](INSTANCES[name].__getstate__()))


@pytest.mark.parametrize("name", INSTANCES)
def test_every_entry_of_a_foreign_type_is_refused(name):
    cls, state = type(INSTANCES[name]), INSTANCES[name].__getstate__()
    foreign = [object(), "x", b"\x00" * 8, {"a": 1}]
    others = [INSTANCES[other].__getstate__() for other in INSTANCES if other != name]
    for i in range(2, len(state)):
        for value in foreign:
            with pytest.raises((TypeError, ValueError), match="cannot restore"):
                cls.__new__(cls).__setstate__(state[:i] + (value,) + state[i + 1:])
    for other in others:  # the whole state of another class
        with pytest.raises(ValueError, match="cannot restore"):
            cls.__new__(cls).__setstate__(other)


def huge(shape, dtype):
    """An array declaring `shape` with one element behind it (a zero stride)."""
    return np.broadcast_to(np.zeros((1,) * len(shape), dtype), shape)


@pytest.mark.parametrize("name, state, message", [
    *[(f"{prefix}{dt}", lambda st: st[:3] + ((huge((2**40, 1), np.uint32),),) + st[4:],
       r"level 0: a complex of 30 rows has at most choose\(30, 1\) simplices of dimension 0, the state declares "
       "1099511627776")
      for prefix in ("VRComplexFromCoordMatrix_", "VRComplexFromDistMatrix_", "LpComplexFromCoordMatrix_")
      for dt in ("float", "double")],
    ("VRComplexFromCoordMatrix_double", lambda st: st[:3] + ((st[3][0], huge((436, 2), np.uint64)),),
     r"level 1: a complex of 30 rows has at most choose\(30, 2\) simplices of dimension 1, the state declares 436"),
    ("Simplex_size_tdouble", lambda st: (st[0], st[1], 2**64) + st[3:], "dimension 18446744073709551616 does not"),
    ("Simplex_hg::Point<float>float", lambda st: (st[0], st[1], 2**70) + st[3:], "dimension 1180591620717411303424"),
    ("Simplex_size_tfloat", lambda st: (st[0], st[1], -1) + st[3:], "dimension -1 does not match 2 vertices"),
])
def test_huge_declared_sizes_are_refused_before_anything_is_allocated(name, state, message):
    cls = type(INSTANCES[name])
    with pytest.raises(ValueError, match=message):
        cls.__new__(cls).__setstate__(state(INSTANCES[name].__getstate__()))


# ---- pickle protocol 5: the arrays as out-of-band buffers ----

def out_of_band(obj):
    buffers = []
    data = pickle.dumps(obj, protocol=5, buffer_callback=buffers.append)
    return data, buffers


@pytest.mark.parametrize("what", ["vr_coord", "vr_dist", "lp"])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_protocol_5_out_of_band_round_trip_is_bit_for_bit(what, dtype, capsys):
    c = MAKERS[what](dtype)
    data, buffers = out_of_band(c)
    levels = len(c.as_index_list())
    # the matrix, every level (and the kept values) travel beside the pickle, not in it
    assert len(buffers) == 1 + levels * (2 if what == "lp" else 1) and len(data) < 1000
    assert sum(memoryview(b).nbytes for b in buffers) == c.nbytes
    d = pickle.loads(data, buffers=buffers)
    assert type(d) is type(c) and d.nbytes == c.nbytes
    for k in range(levels):
        assert d.simplices(k).tobytes() == c.simplices(k).tobytes()
        assert d.filtration_values(k).tobytes() == c.filtration_values(k).tobytes()
    assert all(a.tobytes() == b.tobytes() for a, b in zip(d.persistence(), c.persistence(), strict=True))
    assert same_state(d.__getstate__(), c.__getstate__())
    del c, buffers  # the restored complex holds copies of its own
    assert len(d.simplices(0)) == len(X)


def replace_bytes(at, value, dtype):
    def damage(buffer):
        a = np.frombuffer(buffer, dtype=dtype).copy()
        a[at] = value
        return a.tobytes()
    return damage


@pytest.mark.parametrize("what, index, damage, message", [
    ("vr_coord", 2, lambda b: bytes(b)[:-4],
     r"level 1: the buffer holds \d+ bytes, the shape \(\d+, 2\) of dtype uint32 needs \d+"),
    ("vr_coord", 2, replace_bytes(0, 10**6, np.uint32),
     "level 1: vertex index 1000000 is out of range for a complex of 30 rows"),
    ("vr_dist", 0, lambda b: bytes(b)[:8], r"the matrix: the buffer holds 8 bytes, the shape \(30, 30\)"),
    ("vr_dist", 1, lambda b: memoryview(bytes(b) * 2)[::2], "level 0: the buffer is not contiguous"),
    ("lp", 2 + 3, replace_bytes(0, np.nan, np.float64),
     "values of level 1: value nan of simplex 0 is not a min-max path value"),
])
def test_damaged_out_of_band_buffers_are_refused(what, index, damage, message, capsys):
    data, buffers = out_of_band(MAKERS[what](np.float64))
    buffers[index] = damage(buffers[index])
    with pytest.raises(ValueError, match=message):
        pickle.loads(data, buffers=buffers)


@pytest.mark.parametrize("name", ["VRComplexFromCoordMatrix_double", "LpComplexFromCoordMatrix_float",
                                  "Complex_double"])
def test_damaged_records_of_the_buffer_form_are_refused(name):
    cls = type(INSTANCES[name])
    state = INSTANCES[name].__reduce_ex__(5)[2]
    assert state[1] == 5
    first = 2 if name.startswith("Complex") else 3  # the levels' records
    record = state[first][0]
    for bad, message in [((record[0], record[1]), "expected a \\(dtype, shape, buffer\\) record"),
                         (("<i8", record[1], record[2]), "must be unsigned integers or floats"),
                         (("O", record[1], record[2]), "must be unsigned integers or floats"),
                         (("nonsense", record[1], record[2]), "unknown dtype"),
                         ((record[0], (-1, 1), record[2]), "is not one of an array"),
                         ((record[0], record[1], 7), "level 0: expected a buffer, got int"),
                         ((record[0], (2**40, 2**40), record[2]), "needs more than 2\\*\\*64")]:
        damaged_state = state[:first] + ((bad,) + state[first][1:],) + state[first + 1:]
        with pytest.raises(ValueError, match=message):
            cls.__new__(cls).__setstate__(damaged_state)


@pytest.mark.parametrize("cls, state", [
    ("Point_float", ("Point_double", 1, [0.0])),  # refused by the state's own checks
    ("Point_float", ("Point_float", 1, "xy")),  # a conversion that fails
    ("LpComplexFromCoordMatrix_float", ("LpComplexFromCoordMatrix_float", 1, X.astype(np.float32),
                                        (np.zeros((0, 1), np.uint32),), -1.0)),  # refused by the complex
    ("VRComplexFromCoordMatrix_double", ("VRComplexFromCoordMatrix_double", 5, ("<f8", (2,), b"x"), ())),
])
def test_a_refused_state_names_its_class_once(cls, state):
    klass = getattr(kc, cls)
    with pytest.raises(ValueError) as refused:
        klass.__new__(klass).__setstate__(state)
    message = str(refused.value)
    assert message.startswith(f"cannot restore a {cls} object: ") and message.count("cannot restore") == 1, message
