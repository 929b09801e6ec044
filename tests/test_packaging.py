"""The source distribution: sources, tests, docs, stubs and licence; no build
folders, environments or CI files; the package metadata."""
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def test_sdist_contents_and_metadata(tmp_path):
    pytest.importorskip("scikit_build_core")
    subprocess.run([sys.executable, "-c", "import sys; from scikit_build_core.build import build_sdist; "
                    "build_sdist(sys.argv[1])", str(tmp_path)], cwd=ROOT, check=True, capture_output=True)
    (archive,) = tmp_path.glob("*.tar.gz")
    with tarfile.open(archive) as tar:
        names = [n.split("/", 1)[1] for n in tar.getnames() if "/" in n]
        info = tar.extractfile(next(m for m in tar.getmembers() if m.name.endswith("/PKG-INFO"))).read().decode()
    tops = {n.split("/")[0] for n in names}
    assert {"src", "tests", "docs", "examples", "kavrimo_cpy-stubs", "LICENSE", "README.md"} <= tops
    assert not tops & {"build", ".venv", ".ci", ".github", ".mypy_cache", ".pytest_cache"}
    assert not [n for n in names if n.endswith(".so")]
    assert "License-Expression: MIT" in info and "Classifier: Typing :: Typed" in info
    assert "Keywords: topological data analysis" in info
