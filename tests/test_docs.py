"""Every Python block of the README and the documents under docs/ runs as
written, on its own, in a fresh interpreter; a block written with `>>>`
prompts runs as a doctest, so the output it shows is compared. Each also runs saved as a file
with `python file.py`, as a reader would run it: a block that starts worker
processes then needs its `if __name__ == "__main__":` guard (they import the
file again)."""
import doctest
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
# The README and every document under docs/ (the guide, the benchmarks).
DOCS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]

# Runs the block read from standard input: as a doctest when it has prompts
# (ellipses and runs of white space allowed), as a script otherwise.
HARNESS = """
import doctest, sys
source, name = sys.stdin.read(), sys.argv[1]
if source.lstrip().startswith(">>>"):
    test = doctest.DocTestParser().get_doctest(source, {"__name__": "__main__"}, name, name, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    sys.exit(1 if runner.failures else 0)
exec(compile(source, name, "exec"), {"__name__": "__main__"})
"""


def python_blocks():
    for doc in DOCS:
        text = doc.read_text()
        for match in re.finditer(r"^```python\n(.*?)^```", text, re.M | re.S):
            line = text.count("\n", 0, match.start()) + 1
            yield pytest.param(match.group(1), f"{doc.name}:{line}", id=f"{doc.name}:{line}")


def test_the_documents_have_blocks_with_shown_output():
    blocks = [block for block, _ in (p.values for p in python_blocks())]
    assert len(blocks) >= 15 and sum(b.lstrip().startswith(">>>") for b in blocks) >= 8


def skip_unless_runnable_here(block):
    if "import gudhi" in block:
        pytest.importorskip("gudhi")
    if "dask" in block:
        pytest.importorskip("kavrimo_dask")
        pytest.importorskip("dask.distributed")
        if os.environ.get("KAVRIMO_SANITIZER"):  # see tests/test_distributed.py
            pytest.skip("Dask worker processes under a sanitizer runtime")


@pytest.mark.parametrize("block, where", list(python_blocks()))
def test_block_runs_on_its_own(tmp_path, block, where):
    skip_unless_runnable_here(block)
    done = subprocess.run([sys.executable, "-c", HARNESS, where], input=block, cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{where}\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"


@pytest.mark.parametrize("block, where", list(python_blocks()))
def test_block_runs_saved_as_a_file(tmp_path, block, where):
    skip_unless_runnable_here(block)
    # A block with prompts becomes the script of its statements (the output
    # it shows turned into comments).
    script = doctest.script_from_examples(block) if block.lstrip().startswith(">>>") else block
    path = tmp_path / (re.sub(r"\W", "_", where) + ".py")
    path.write_text(script)
    done = subprocess.run([sys.executable, path.name], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"{where}\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
