import glob
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kavrimo_cpy as kc

REGISTRATION_ORDER = [
    "filtrate",
    "Simplex_size_tfloat",
    "VRComplexFromDistMatrix_float",
    "VRComplexFromCoordMatrix_float",
    "LpComplexFromCoordMatrix_float",
    "Simplex_size_tdouble",
    "VRComplexFromDistMatrix_double",
    "VRComplexFromCoordMatrix_double",
    "LpComplexFromCoordMatrix_double",
    "get_VR_from_dist_matrix",
    "get_VR_from_coord_matrix",
    "get_Lp_from_coord_matrix",
    "Point_double",
    "Point_float",
    "Point",
    "Simplex_hg::Point<double>double",
    "Simplex_hg::Point<float>float",
    "Simplex",
    "Complex_float",
    "Complex_double",
]


def test_docstring_and_registration_order():
    assert kc.__doc__ == "pybind11 graph filtration"
    entries = [name for name in vars(kc) if not name.startswith("__")]
    assert entries[: len(REGISTRATION_ORDER)] == REGISTRATION_ORDER  # entries added later follow them
    assert "filtrate_rows" in entries[len(REGISTRATION_ORDER):]
    assert "count_VR" in entries[len(REGISTRATION_ORDER):]
    assert entries.index("persistence_VR") > entries.index("progress")  # after every earlier entry
    assert entries.index("threshold_for") == entries.index("persistence_VR") + 1
    assert entries.index("persistence_of") == entries.index("threshold_for") + 1
    assert entries.index("count_VR_rows") == entries.index("persistence_pairs_of") + 1
    assert entries[entries.index("count_VR_rows"):][:4] == ["count_VR_rows", "VR_rows", "count_Lp_rows", "Lp_rows"]


@pytest.mark.parametrize(
    "cls, methods",
    [
        ("Simplex_size_tdouble", ["__init__", "dim", "projection", "distance"]),
        ("Point_float", ["__init__", "coords"]),
        ("VRComplexFromDistMatrix_double",
         ["__init__", "volume_of", "as_list", "as_index_list", "filtration", "skeleton"]),
        ("VRComplexFromCoordMatrix_float",
         ["__init__", "volume_of", "as_list", "as_index_list", "as_simplex_list", "filtration",
          "simplex_from_indexes", "skeleton"]),
        ("LpComplexFromCoordMatrix_double",
         ["__init__", "as_list", "as_index_list", "as_simplex_list", "simplex_from_indexes",
          "filtration", "skeleton"]),
        ("Complex_double", ["as_list", "as_index_list", "filtration", "skeleton"]),
    ],
)
def test_method_order(cls, methods):
    own = [name for name in vars(getattr(kc, cls)) if name in methods]
    assert own == methods


def _python312():
    candidates = [shutil.which("python3.12")]
    for root in filter(None, [os.environ.get("PYENV_ROOT"), os.path.expanduser("~/.pyenv")]):
        candidates += sorted(glob.glob(os.path.join(root, "versions", "3.12*", "bin", "python3.12")))
    for c in filter(None, candidates):
        try:
            out = subprocess.run([c, "-c", "import sys; print(sys.version_info[:2] == (3, 12))"],
                                 capture_output=True, text=True, timeout=60)
        except OSError:
            continue
        if out.stdout.strip() == "True":
            return c
    return None


def test_refuses_other_interpreter_version():
    py312 = _python312()
    if py312 is None:
        pytest.skip("no CPython 3.12 on this machine to load the extension into")
    script = (
        "import importlib.machinery, importlib.util, sys\n"
        f"path = {kc.__file__!r}\n"
        "loader = importlib.machinery.ExtensionFileLoader('kavrimo_cpy', path)\n"
        "found = importlib.util.spec_from_file_location('kavrimo_cpy', path, loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(found)\n"
        "except ImportError as e:\n"
        "    print('IMPORTERROR', e)\n"
        "    print('VERSION', sys.version)\n"
    )
    out = subprocess.run([py312, "-c", script], capture_output=True, text=True, timeout=60)
    lines = out.stdout.splitlines()
    assert lines and lines[0].startswith("IMPORTERROR "), out.stdout + out.stderr
    version = out.stdout.split("VERSION ", 1)[1].rstrip("\n")
    assert lines[0] == (
        "IMPORTERROR Python version mismatch: module was compiled for Python 3.13, "
        f"but the interpreter version is incompatible: {version}."
    )


F32, F64 = np.float32, np.float64


@pytest.mark.parametrize(
    "arg, expected",
    [
        (np.array([1.0, 2.0], dtype=F32), "Point_float"),
        (np.array([1.0, 2.0], dtype=F64), "Point_double"),
        ([1.0, 2.0], "Point_double"),
        (np.array([1, 2], dtype=np.int64), "Point_double"),
        (np.array([1, 2], dtype=np.int32), "Point_double"),
    ],
)
def test_point_twin_choice(arg, expected):
    assert type(kc.Point(arg)).__name__ == expected


@pytest.mark.parametrize(
    "dtype, threshold, expected",
    [
        (F32, 0.5, "VRComplexFromDistMatrix_float"),
        (F32, 1, "VRComplexFromDistMatrix_double"),
        (F32, np.float32(0.5), "VRComplexFromDistMatrix_double"),
        (F64, 0.5, "VRComplexFromDistMatrix_double"),
    ],
)
def test_factory_twin_choice(dtype, threshold, expected, capsys):
    D = np.array([[0, 0.3], [0.3, 0]], dtype=dtype)
    assert type(kc.get_VR_from_dist_matrix(D, threshold, 2)).__name__ == expected


def test_simplex_twin_choice():
    assert type(kc.Simplex(np.eye(2, dtype=F32))).__name__ == "Simplex_hg::Point<float>float"
    assert type(kc.Simplex([[0, 1], [1, 0]])).__name__ == "Simplex_hg::Point<double>double"


@pytest.mark.parametrize(
    "call",
    [
        lambda: kc.Point(A=np.zeros(2)),
        lambda: kc.Point("abc"),
        lambda: kc.Point_double(kc.Point(np.zeros(2, dtype=F32))),
        lambda: kc.Simplex_size_tdouble(None),
    ],
)
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible"):
        call()


# ---- pybind11's shared base ----

# Every class of the module derives from pybind11_object, the base pybind11
# gives the classes of all its modules; Python code reaches it through any
# instance's __mro__. A class made on it alone has no class of the module
# among its bases: creating an instance is refused with TypeError (pybind11's
# own allocation would throw a C++ exception through the interpreter and
# abort the process). Run in a child, so that an abort fails the test instead
# of ending the run.
@pytest.mark.parametrize("make", [
    "type('X', (base,), {})()",
    "type('X', (base,), {'__init__': lambda self: None})()",
    "base()",
    "base.__new__(type('X', (base,), {}))",
    "type('X', (kc.VRComplexFromCoordMatrix_double.__mro__[-2], object), {'__slots__': ()})()",
])
def test_a_class_on_pybind11s_base_alone_raises_type_error(make):
    code = ("import numpy as np, kavrimo_cpy as kc\n"
            "base = type(kc.Point(np.zeros(1))).__mro__[-2]\n"
            "try:\n"
            f"    {make}\n"
            "except TypeError as e:\n"
            "    print(e)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr  # an abort gives -6 and "terminate called" on stderr
    assert done.stdout.startswith("cannot create a ") and "none of its bases is a class of kavrimo_cpy" in done.stdout


def test_the_base_is_shared_and_subclasses_of_the_modules_classes_still_work():
    classes = [v for k, v in vars(kc).items() if isinstance(v, type) and k != "progress"]
    base = classes[0].__mro__[-2]
    assert base.__name__ == "pybind11_object" and all(c.__mro__[-2] is base for c in classes)
    X = type("X", (base,), {})

    class MyPoint(X, kc.Point_double):  # the module's class among the bases: made as usual
        pass

    q = MyPoint(kc.Point(np.array([1.0, 2.0])))
    assert q.coords() == [1.0, 2.0] and isinstance(q, kc.Point_double)
