"""Input the module must refuse with a clear exception: arrays that do not hold real
numbers, objects made without their constructor, and misuse of the internals' wrappers."""
import re

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

F32, F64 = np.float32, np.float64

# ---- arrays that do not hold real numbers ----

NOT_REAL = [
    ("complex128", lambda v: np.asarray(v, dtype=complex)),
    ("complex64", lambda v: np.asarray(v, dtype=np.complex64)),
    ("<U", lambda v: np.asarray(v).astype(str)),
    ("|S", lambda v: np.asarray(v).astype(bytes)),
    ("datetime64", lambda v: np.asarray(v, dtype=np.int64).astype("datetime64[D]")),
    ("timedelta64", lambda v: np.asarray(v, dtype=np.int64).astype("timedelta64[s]")),
    ("object", lambda v: np.asarray(v, dtype=float).astype(object)),
    ("[('x', '<f8')]", lambda v: np.zeros(np.shape(v), dtype=[("x", F64)])),
    ("|V8", lambda v: np.zeros(np.shape(v), dtype="V8")),
    ("<U", lambda v: np.asarray(v).astype(str).tolist()),  # a list of strings
    ("complex128", lambda v: np.asarray(v, dtype=complex).tolist()),  # a list of complex numbers
]

DIST = [[0.0, 1.0, 2.0], [1.0, 0.0, 1.5], [2.0, 1.5, 0.0]]
COORDS = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]

# Every entry that takes an array, called with `bad` in place of one array argument.
ENTRIES = {
    "filtrate A": lambda bad: kc.filtrate(bad(DIST), 2, np.array([1.0]), 1),
    "filtrate p": lambda bad: kc.filtrate(np.array(DIST), 2, bad([1.0, 2.0]), 1),
    "Point": lambda bad: kc.Point(bad([1.0, 2.0])),
    "Simplex": lambda bad: kc.Simplex(bad(COORDS)),
    "get_VR_from_dist_matrix": lambda bad: kc.get_VR_from_dist_matrix(bad(DIST), 1.0, 2),
    "get_VR_from_coord_matrix": lambda bad: kc.get_VR_from_coord_matrix(bad(COORDS), 1.0, 2),
    "get_Lp_from_coord_matrix": lambda bad: kc.get_Lp_from_coord_matrix(bad(COORDS), 1.0, 2.0, 2),
    "VRComplexFromDistMatrix_float": lambda bad: kc.VRComplexFromDistMatrix_float(bad(DIST), 1.0, 2),
    "VRComplexFromCoordMatrix_double": lambda bad: kc.VRComplexFromCoordMatrix_double(bad(COORDS), 1.0, 2),
    "LpComplexFromCoordMatrix_float": lambda bad: kc.LpComplexFromCoordMatrix_float(bad(COORDS), 1.0, 2.0, 2),
}


@pytest.mark.parametrize("entry", list(ENTRIES))
@pytest.mark.parametrize("dtype_text, bad", NOT_REAL, ids=[f"{i}-{t}" for i, (t, _) in enumerate(NOT_REAL)])
def test_arrays_of_other_than_real_numbers_are_refused(entry, dtype_text, bad, capsys):
    pattern = r"incompatible array argument: expected real numbers .* got dtype " + re.escape(dtype_text)
    with pytest.raises(TypeError, match=pattern):
        ENTRIES[entry](bad)


@pytest.mark.parametrize(
    "values",
    [np.array([True, False, True]), np.array([1, -2, 3], dtype=np.int8), np.array([1, 2, 3], dtype=np.uint64),
     np.array([1.5, 2, 3], dtype=np.float16), np.array([1.5, 2, 3], dtype=np.longdouble), [1, 2.5, True],
     [2 ** 70, 1, 2], (0.5, 1.5, 2.5)],
    ids=["bool", "int8", "uint64", "float16", "longdouble", "list", "big-int list", "tuple"],
)
def test_real_numbers_of_any_kind_are_accepted(values):
    expected = np.asarray(values, dtype=F64).tolist()
    p = kc.Point(values)
    assert type(p).__name__ == "Point_double" and p.coords() == expected
    # Converted as exponents too; those not above 0 are then refused by value.
    if all(v > 0 for v in expected):
        assert kc.filtrate(np.eye(3), 1, values, 1).shape == (3, 3)
    else:
        with pytest.raises(ValueError, match="p must hold numbers above 0"):
            kc.filtrate(np.eye(3), 1, values, 1)


def test_twin_choice_and_signatures_unchanged():
    assert type(kc.Point(np.array([1.0], dtype=F32))).__name__ == "Point_float"
    assert type(kc.Point(np.array([1.0]))).__name__ == "Point_double"
    assert "numpy.ndarray[numpy.float64]" in kc.Point.__doc__
    assert "numpy.ndarray[numpy.float32]" in kc.Point.__doc__
    assert "filtrate(A: numpy.ndarray[numpy.float64], n: int, p: numpy.ndarray[numpy.float64]" in kc.filtrate.__doc__


# ---- objects made without their constructor ----

def made_objects(scalar):
    """Constructed objects of each class of one twin, for use as arguments."""
    dtype = F64 if scalar == "double" else F32
    vr = getattr(kc, f"VRComplexFromCoordMatrix_{scalar}")(np.array(COORDS, dtype=dtype), 5.0, 3)
    return {
        "index_simplex": vr.filtration(1)[0],
        "point": kc.Point(np.array([0.2, 0.3], dtype=dtype)),
    }


def method_calls(cls_name):
    """(method name, argument builder) for every public method of the class."""
    scalar = "double" if cls_name.endswith("double") else "float"
    obj = made_objects(scalar)
    args = {
        "filtration": lambda: (1,),
        "skeleton": lambda: (1,),
        "simplices": lambda: (1,),
        "filtration_values": lambda: (1,),
        "volume_of": lambda: (obj["index_simplex"],),
        "simplex_from_indexes": lambda: (obj["index_simplex"],),
        "projection": lambda: (1,) if "size_t" in cls_name else (obj["point"],),
        "distance": lambda: (1,) if "size_t" in cls_name else (obj["point"],),
    }
    cls = getattr(kc, cls_name)
    return [(m, args.get(m, lambda: ())) for m in vars(cls) if not m.startswith("_")]


# (progress has no public method: its __enter__ refuses such an object, see
# tests/test_controls.py)
CLASSES = [name for name, v in vars(kc).items() if isinstance(v, type) and name != "progress"]


@pytest.mark.parametrize("cls_name", CLASSES)
def test_methods_of_an_object_made_without_constructor_raise(cls_name, capsys):
    cls = getattr(kc, cls_name)
    calls = method_calls(cls_name)
    assert calls
    for method, args in calls:
        bare = cls.__new__(cls)
        with pytest.raises(TypeError, match="made without calling its constructor"):
            getattr(bare, method)(*args())


@pytest.mark.parametrize("scalar", ["double", "float"])
def test_objects_made_without_constructor_refused_as_arguments(scalar, capsys):
    dtype = F64 if scalar == "double" else F32
    point_cls = getattr(kc, f"Point_{scalar}")
    index_cls = getattr(kc, f"Simplex_size_t{scalar}")
    bare_point = point_cls.__new__(point_cls)
    bare_index = index_cls.__new__(index_cls)
    vr = getattr(kc, f"VRComplexFromCoordMatrix_{scalar}")(np.array(COORDS, dtype=dtype), 5.0, 3)
    segment = kc.Simplex(np.array(COORDS[:2], dtype=dtype))
    attempts = [
        lambda: point_cls(bare_point),
        lambda: index_cls(bare_index),
        lambda: vr.volume_of(bare_index),
        lambda: vr.simplex_from_indexes(bare_index),
        lambda: segment.projection(bare_point),
        lambda: segment.distance(bare_point),
    ]
    for attempt in attempts:
        with pytest.raises(TypeError, match="made without calling its constructor"):
            attempt()
    # The arguments still work once constructed; None is still refused as before.
    assert segment.distance(kc.Point(np.array([0.5, 1.0], dtype=dtype))) == pytest.approx(1.0)
    with pytest.raises(TypeError):
        vr.volume_of(None)


# ---- integers beyond their C type, None entries, shapes before copies ----

E3 = np.eye(3)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: kc.filtrate_rows(E3, 2 ** 40, [1.0], 0, 1), ValueError, r"filtrate_rows: n must lie in .* got 1099511627776"),
        (lambda: kc.filtrate_rows(E3, 2, [1.0], 2 ** 70, 1), ValueError, r"filtrate_rows: first must lie in .* got 1180591620717411303424"),
        (lambda: kc.filtrate_rows(E3, 2, [1.0], 0, -2 ** 64), ValueError, "filtrate_rows: count must lie in"),
        (lambda: kc.filtrate_rows(E3, 2, [1.0], 0, 1, 2 ** 31), ValueError, "filtrate_rows: threads must lie in"),
        (lambda: kc.subsets(2 ** 31, 2), ValueError, "subsets: N must lie in"),
        (lambda: kc.subsets(5, -2 ** 31 - 1), ValueError, "subsets: n must lie in"),
        (lambda: kc.subsets(5, 2, 10 ** 30), ValueError, "subsets: first must lie in"),
        (lambda: kc.subsets(5, 2, 0, 10 ** 5000), ValueError, "subsets: count must lie in .* got an integer of too many digits"),
        (lambda: kc.subsets(5, 2.0), TypeError, "incompatible function arguments"),
        (lambda: kc.filtrate([[None, None], [None, None]], 2, [1.0], 1), TypeError, "got an entry None"),
        (lambda: kc.filtrate(E3, 2, [1.0, None], 1), TypeError, "got an entry None"),
        (lambda: kc.Point([1.0, None]), TypeError, "got an entry None"),
        (lambda: kc.get_VR_from_coord_matrix([[0, 1], [None, 2]], 1.0, 2), TypeError, "got an entry None"),
        # refused before the conversion to float64 would copy 20 GB
        (lambda: kc.get_VR_from_dist_matrix(np.broadcast_to(np.int8(0), (100000, 200000)), 1.0, 2), ValueError,
         "a distance matrix must be square, got 100000 x 200000"),
        (lambda: kc.VRComplexFromDistMatrix_float(np.zeros((3, 2)), 1.0, 2), ValueError, "must be square, got 3 x 2"),
    ],
)
def test_arguments_refused_with_what_was_wrong(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_integer_arguments_of_any_integer_type_are_taken():
    assert kc.subsets(np.int64(5), np.int32(2), np.uint8(3), 2).tolist() == [[0, 4], [1, 2]]
    assert kc.filtrate_rows(E3, np.int16(2), [1.0], True, 1).shape == (1, 1)


# Every persistence entry reads max_dim and coeff with the one integer loader:
# a float, a str or a bool is a TypeError naming the entry, the argument and
# the type given (as for the other entries' integer arguments), an integer
# beyond 64 bits a ValueError.
TRIANGLE = [[[0], [1], [2]], [[1, 0], [2, 0], [2, 1]], [[0, 1, 2]]]
TRIANGLE_VALUES = [[0.0] * 3, [1.0, 1.0, 1.0], [1.0]]
PERSISTENCE_ENTRIES = {
    "persistence": lambda **kw: kc.get_VR_from_coord_matrix(COORDS, 2.0, 3).persistence(**kw),
    "persistence_pairs": lambda **kw: kc.get_Lp_from_coord_matrix(COORDS, 2.0, 2.0, 3).persistence_pairs(**kw),
    "persistence_of": lambda **kw: kc.persistence_of(TRIANGLE, TRIANGLE_VALUES, **kw),
    "persistence_pairs_of": lambda **kw: kc.persistence_pairs_of(TRIANGLE, TRIANGLE_VALUES, **kw),
    "persistence_VR": lambda **kw: kc.persistence_VR(COORDS, 2.0, **kw),
}


@pytest.mark.parametrize("entry", PERSISTENCE_ENTRIES)
@pytest.mark.parametrize("name", ["max_dim", "coeff"])
@pytest.mark.parametrize("bad", [1.0, np.float64(1.0), "1", True])
def test_persistence_integer_arguments_refuse_other_types(entry, name, bad, capsys):
    or_none = " or None" if name == "max_dim" and entry != "persistence_VR" else ""
    with pytest.raises(TypeError, match=rf"^{entry}: .*{name} must be an integer{or_none}, got {type(bad).__name__}$"):
        PERSISTENCE_ENTRIES[entry](**{name: bad})
    with pytest.raises(ValueError, match=rf"^{entry}: {name} must lie in .* got {2 ** 64} \(out of range\)$"):
        PERSISTENCE_ENTRIES[entry](**{name: 2 ** 64})
    # NumPy integers are integers
    assert len(PERSISTENCE_ENTRIES[entry](**{name: np.int32(1 if name == "max_dim" else 3)})) == 2


@pytest.mark.parametrize("call, message", [
    (lambda: kc.filtrate_rows(E3, 2.0, [1.0], 0, 1), "filtrate_rows: .*n must be an integer, got float"),
    (lambda: kc.filtrate_rows(E3, 2, [1.0], "0", 1), "filtrate_rows: .*first must be an integer, got str"),
    (lambda: kc.subsets(5, 2, 0, 1.5), "subsets: .*count must be an integer, got float"),
    (lambda: kc.subsets(None, 2), "subsets: .*N must be an integer, got NoneType"),
    (lambda: kc.threshold_for(np.asarray(COORDS), 2.5, 3), "threshold_for: .*simplices must be an integer, got float"),
    (lambda: kc.set_num_threads(1.5), "set_num_threads: .*n must be an integer, got float"),
    (lambda: kc.count_VR(np.asarray(COORDS), 1.0, 3, limit=np.float32(2)), "count_VR: .*limit must be an integer or None, got float32"),
])
def test_other_integer_arguments_name_the_type_given(call, message):
    with pytest.raises(TypeError, match=message):
        call()


# ---- misuse of the internals' test wrappers ----

@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: internals.complex_build([[0], []]), ValueError, "simplex without vertices"),
        (lambda: internals.combinations_walk(5, 3, [0, 1]), ValueError, "needs 3 entries"),
        (lambda: internals.combinations_walk(5, 3, [0, 1, 7]), ValueError, "increasing indices below 5"),
        (lambda: internals.combinations_walk(5, 2, [3, 1]), ValueError, "increasing indices below 5"),
        (lambda: internals.find_comb(5, 2, 10), IndexError, r"outside 0 \.\. 9"),
        (lambda: internals.find_comb(5, 2, -1), IndexError, r"outside 0 \.\. 9"),
        (lambda: internals.find_comb(40, 20, 2 ** 62), IndexError, "outside"),
        (lambda: internals.minmax_value_double([[0, 1], [1]], 2.0), ValueError, "must be square"),
        (lambda: internals.minmax_value_float([[0, 1, 2], [1, 0, 2]], 2.0), ValueError, "must be square"),
        (lambda: internals.minmax_ordering_value_double([[0, 1], [1, 0]], [0, 5], 2.0), ValueError, "permutation"),
        (lambda: internals.minmax_ordering_value_double([[0, 1], [1, 0]], [0], 2.0), ValueError, "permutation"),
        (lambda: internals.minmax_ordering_value_float([[0, 1], [1, 0]], [-1, 0], 2.0), ValueError, "permutation"),
        (lambda: internals.set_vectors([1.0, 2.0, 3.0], 2, 3, 0), ValueError, "need more than the 3 given"),
        (lambda: internals.coord_distances_double(np.zeros((2, 2)), 0, 2, 2.0), IndexError, "row 2 is out of range"),
        (lambda: internals.coord_distances_float(np.zeros((2, 2), F32), 5, 0, 2.0), IndexError, "out of range"),
        (lambda: internals.volume_twice([[0.0, 1.0], [1.0, 0.0]], [0, 2]), IndexError, r"no distance \(0, 2\)"),
        (lambda: internals.volume_float([[0.0], [1.0, 0.0]], [0, 1]), IndexError, r"no distance \(0, 1\)"),
        (lambda: internals.point_distance_double([1.0], [1.0, 2.0]), ValueError, "differ in size"),
        (lambda: internals.point_distance_float([1.0, 2.0], []), ValueError, "differ in size"),
        (lambda: internals.determinant_double([1.0, 2.0], 2, 0), ValueError, "2 x 2 entries"),
        (lambda: internals.determinant_float([1.0] * 40 * 40, 40, 1), ValueError, "too large"),
        (lambda: internals.delete_constraint_double([0, 1], [1.0, 2.0], 2, 0, 5, 1), ValueError, "iq = 5"),
        (lambda: internals.delete_constraint_float([0, 1, 2], [1.0], 3, 0, 2, 1), ValueError, "iq = 2"),
    ],
)
def test_internals_wrappers_refuse_misuse(call, error, message):
    with pytest.raises(error, match=message):
        call()
