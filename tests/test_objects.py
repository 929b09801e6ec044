"""The complexes as Python objects: repr shows the class, the vertices, the
simplices per dimension and the bytes held; len is the number of simplices."""
import re

import numpy as np
import pytest

import kavrimo_cpy as kc

X = np.random.default_rng(7).random((40, 3))
D = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
MAKERS = {
    "vr_coord": lambda dt: kc.get_VR_from_coord_matrix(X.astype(dt), 0.4, 4),
    "vr_dist": lambda dt: kc.get_VR_from_dist_matrix(D.astype(dt), 0.4, 4),
    "lp": lambda dt: kc.get_Lp_from_coord_matrix(X.astype(dt), 0.35, 1.5, 3),
    "skeleton": lambda dt: kc.get_VR_from_coord_matrix(X.astype(dt), 0.4, 4).skeleton(1),
    "empty": lambda dt: kc.get_VR_from_coord_matrix(np.zeros((0, 3), dt), 0.4, 3),
}
REPR = re.compile(r"<(\w+): (\d+) vert(?:ex|ices), simplices per dimension \[([\d, ]*)\], ([\d.]+) (B|KiB|MiB)>")


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("what", MAKERS)
def test_repr_and_len(what, dtype, capsys):
    c = MAKERS[what](dtype)
    counts = [len(c.simplices(k)) for k in range(len(c.as_index_list()))]
    m = REPR.fullmatch(repr(c))
    assert m, repr(c)
    assert m[1] == type(c).__name__
    assert int(m[2]) == counts[0]
    assert [int(n) for n in m[3].split(", ") if n] == counts
    unit = {"B": 1, "KiB": 2**10, "MiB": 2**20}[m[5]]
    assert c.nbytes < 1024 * unit and m[4] == (str(c.nbytes) if unit == 1 else f"{c.nbytes / unit:.1f}")
    assert len(c) == sum(counts)
    assert bool(c) == (len(c) > 0)


def test_repr_of_an_instance_made_without_its_constructor():
    cls = kc.VRComplexFromCoordMatrix_double
    assert repr(cls.__new__(cls)) == "<VRComplexFromCoordMatrix_double: not initialized>"
    with pytest.raises(TypeError, match="not initialized"):
        len(cls.__new__(cls))


def test_repr_names_a_subclass_and_shows_large_sizes(capsys):
    class Mine(kc.VRComplexFromCoordMatrix_double):
        pass

    c = Mine(np.random.default_rng(1).random((3000, 3)), 0.12, 3)
    assert repr(c).startswith("<Mine: 3000 vertices, simplices per dimension [3000, ")
    assert repr(c).endswith(f"{c.nbytes / 2**20:.1f} MiB>") and c.nbytes > 2**20
