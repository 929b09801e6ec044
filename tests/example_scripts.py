"""The scripts under examples/, loaded for the tests as namespaces of their
top-level names (run under their own name, so their command lines stay idle)."""
import runpy
import types
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def load_example(name):
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLES / f"{name}.py"), run_name=name))
