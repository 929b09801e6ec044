import numpy as np
import pytest

import kavrimo_cpy as kc
import _kavrimo_internals as internals

F32, F64 = np.float32, np.float64


@pytest.mark.parametrize("dtype, cls", [(F64, "Point_double"), (F32, "Point_float")])
def test_point_from_vector(dtype, cls):
    p = kc.Point(np.array([1.0, 2.0, 3.0], dtype=dtype))
    assert type(p).__name__ == cls
    assert p.coords() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "arr, expected",
    [
        (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
        (np.array([1.0, 2.0, 3.0])[::-1], [3.0, 2.0, 1.0]),
        (np.arange(12.0).reshape(3, 4)[:, 1], [1.0, 5.0, 9.0]),
        (np.arange(6, dtype=F32)[::-2], [5.0, 3.0, 1.0]),
        (np.zeros(0), []),
    ],
)
def test_point_reads_logical_indices(arr, expected):
    assert kc.Point(arr).coords() == expected


def test_point_copies_are_independent():
    a = np.array([1.5, 2.5])
    p = kc.Point(a)
    a[0] = 99.0
    first = p.coords()
    assert first == [1.5, 2.5]
    first.append(7.0)
    assert p.coords() == [1.5, 2.5]
    assert p.coords() is not p.coords()
    q = kc.Point_double(p)
    assert q.coords() == p.coords() and q is not p


@pytest.mark.parametrize("bad", [np.float64(3.0), np.zeros(()), np.zeros((2, 2)), np.zeros((2, 0))])
def test_point_rejects_other_dimensions(bad):
    with pytest.raises(ValueError, match="1-dimensional array, got"):
        kc.Point(bad)


@pytest.mark.parametrize(
    "arr, dim",
    [
        (np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), 2),
        (np.arange(6.0).reshape(2, 3).T, 2),
        (np.zeros((0, 3)), 18446744073709551615),
        (np.zeros((2, 0)), 1),
        (np.zeros((1, 4), dtype=F32), 0),
    ],
)
def test_simplex_dim(arr, dim):
    assert kc.Simplex(arr).dim() == dim


@pytest.mark.parametrize("bad, got", [(np.zeros(3), "got 1 dimension"), (np.zeros((2, 2, 2)), "got 3 dimensions")])
def test_simplex_rejects_other_dimensions(bad, got):
    with pytest.raises(ValueError, match=f"2-dimensional array, {got}"):
        kc.Simplex(bad)


def test_simplex_copy_constructor_keeps_class():
    s = kc.Simplex(np.eye(3))
    c = type(s)(s)
    assert c is not s and c.dim() == 2
    with pytest.raises(TypeError):
        type(s)(kc.Simplex(np.eye(3, dtype=F32)))


@pytest.mark.parametrize(
    "arr",
    [
        np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]),
        np.arange(6.0).reshape(2, 3).T,
        np.arange(12.0).reshape(3, 4)[::-1, ::2],
        np.asfortranarray(np.arange(6.0).reshape(3, 2)),
    ],
)
def test_simplex_reads_rows_by_logical_index(arr):
    s = kc.Simplex(arr)
    dim, pts, volume, filt = internals.point_simplex_view_double(s)
    assert pts == arr.tolist() and dim == arr.shape[0] - 1
    assert volume is None and filt is None
    arr[0, 0] = 123.0
    assert internals.point_simplex_view_double(s)[1][0][0] != 123.0


def test_simplex_copy_is_deep():
    s = kc.Simplex(np.eye(2, dtype=F32))
    c = type(s)(s)
    assert internals.point_simplex_view_float(c)[1] == [[1.0, 0.0], [0.0, 1.0]]
