"""`make wheel` builds a manylinux wheel of the module, its stubs, the Dask
runner and the diagram tools, and that wheel installs and runs in a fresh virtual environment that
has no compiler on its PATH. Takes about a minute: the build reuses the build
folder of the installed package, the rest is a new venv and NumPy's wheel."""
import os
import shutil
import subprocess
import sys
import venv
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

pytestmark = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                reason="the wheel is built without the sanitizer, and pip's child processes "
                                       "would inherit its runtime")

CHECK = """
import math, sys
import numpy as np
import kavrimo_cpy as kc, kavrimo_dask, kavrimo_diagrams
from importlib.metadata import version
X = np.random.default_rng(0).random((30, 3))
A = np.linalg.norm(X[:, None] - X[None, :], axis=-1)
t = kc.filtrate(A, 3, np.array([1.0, math.inf]), 2)
assert t.shape == (4060, 2) and t.tobytes() == kc.filtrate_rows(A, 3, np.array([1.0, math.inf]), 0, 4060).tobytes()
lp = kc.get_Lp_from_coord_matrix(X, 0.3, 2.0, 3)
vr = kc.get_VR_from_coord_matrix(X, 0.3, 3)
assert len(lp.simplices(2)) <= len(vr.simplices(2)) and kc.get_num_threads() >= 1
assert kc.__version__ == version("kavrimo_cpy") and kc.__file__.startswith(sys.prefix)
assert kavrimo_diagrams.betti_curves(vr.persistence(), [0.0]).tolist() == [[30], [0]]
print("ok", kc.__version__, kavrimo_dask.default_block_rows(100, 1, 2))
"""


@pytest.mark.skipif(shutil.which("make") is None, reason="needs make")
def test_wheel_installs_and_runs_without_a_compiler(tmp_path):
    pytest.importorskip("auditwheel")
    dist = tmp_path / "dist"
    build = subprocess.run(["make", "-s", "wheel", f"DIST={dist}", f"PY={sys.executable}", "VENV=" +
                            str(Path(sys.executable).parent.parent)], cwd=ROOT, capture_output=True, text=True,
                           timeout=600)
    assert build.returncode == 0, build.stdout + build.stderr
    (wheel,) = dist.glob("kavrimo_cpy-*.whl")
    assert "-cp313-cp313-manylinux_" in wheel.name
    names = zipfile.ZipFile(wheel).namelist()
    assert {"kavrimo_cpy-stubs/__init__.pyi", "kavrimo_dask/__init__.py", "kavrimo_dask/py.typed",
            "kavrimo_dask/api.py", "kavrimo_dask/worker.py", "kavrimo_dask/cli.py", "kavrimo_dask/__main__.py",
            "kavrimo_dask/complexes.py", "kavrimo_dask/complex_cli.py",
            "kavrimo_diagrams/__init__.py", "kavrimo_diagrams/py.typed"} <= set(names)
    assert any(n.startswith("kavrimo_cpy.cpython-313") and n.endswith(".so") for n in names)

    env_dir = tmp_path / "fresh"
    venv.create(env_dir, with_pip=True, symlinks=True)
    bin_dir = env_dir / "bin"
    # Nothing but the environment's own scripts on PATH: no compiler, no cmake.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    env.update(PATH=str(bin_dir), CC="/nonexistent/cc", CXX="/nonexistent/c++")
    assert not any(shutil.which(tool, path=env["PATH"]) for tool in ("gcc", "g++", "c++", "cc", "cmake"))
    install = subprocess.run([str(bin_dir / "python"), "-m", "pip", "install", "-q", "--only-binary", ":all:",
                              str(wheel)], env=env, capture_output=True, text=True, timeout=600)
    assert install.returncode == 0, install.stdout + install.stderr
    run = subprocess.run([str(bin_dir / "python"), "-c", CHECK], env=env, cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    import kavrimo_cpy
    assert run.stdout.splitlines() == ["30 3", f"ok {kavrimo_cpy.__version__} 4"]  # the shape line, then ours
    assert (bin_dir / "kavrimo-filtrate").exists()
    usage = subprocess.run([str(bin_dir / "kavrimo-filtrate"), "--help"], env=env, cwd=tmp_path, capture_output=True,
                           text=True, timeout=120)
    assert usage.returncode == 0 and usage.stdout.startswith("usage: kavrimo-filtrate"), usage.stderr
    usage = subprocess.run([str(bin_dir / "kavrimo-complex"), "--help"], env=env, cwd=tmp_path, capture_output=True,
                           text=True, timeout=120)
    assert usage.returncode == 0 and usage.stdout.startswith("usage: kavrimo-complex"), usage.stderr
