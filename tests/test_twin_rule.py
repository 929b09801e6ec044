"""The rule by which module functions pick the float or the double twin, as the
README states it: the double overload is tried first without conversions, then
the float overload without conversions, then both again with conversions."""
import contextlib
import io

import numpy as np
import pytest

import kavrimo_cpy as kc

X32 = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], dtype=np.float32)


@pytest.mark.parametrize("A, min_dist, sz, twin", [
    (X32, 0.5, 3, "float"),                      # float32 array, Python float, Python int
    (X32, np.float64(0.5), 3, "float"),          # numpy.float64 is a subclass of float
    (X32, 1, 3, "double"),                       # a threshold written as an int
    (X32, np.float32(0.5), 3, "double"),         # numpy.float32 is not a float
    (X32, 0.5, np.int64(3), "double"),           # numpy integers are converted
    (X32.astype(np.float64), 0.5, 3, "double"),
    (X32.tolist(), 0.5, 3, "double"),            # lists are converted
    (X32.astype(np.int32), 0.5, 3, "double"),    # integer arrays are converted
    (X32.astype(np.float16), 0.5, 3, "double"),  # so are other float types
])
def test_which_twin(A, min_dist, sz, twin):
    with contextlib.redirect_stdout(io.StringIO()):
        c = kc.get_VR_from_coord_matrix(A, min_dist, sz)
    assert type(c).__name__ == f"VRComplexFromCoordMatrix_{twin}"
    p = kc.Point(np.asarray(A)[0])
    assert type(p).__name__ == f"Point_{'float' if np.asarray(A).dtype == np.float32 else 'double'}"


def test_classes_cast_whatever_they_get():
    with contextlib.redirect_stdout(io.StringIO()):
        c = kc.VRComplexFromCoordMatrix_float(X32.astype(np.float64), 2, np.int64(3))
    assert type(c) is kc.VRComplexFromCoordMatrix_float
    assert c.simplices(2).tolist() == [[2, 1, 0]]
