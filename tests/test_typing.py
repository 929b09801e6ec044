"""The type stubs: installed with the module, covering every entry, their
docstrings those of the module, accepted by mypy on the examples and on a
typed usage file, and reporting wrong calls."""
import ast
import importlib.metadata
import re
import subprocess
import sys
from pathlib import Path

import pytest

import kavrimo_cpy as kc

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "kavrimo_cpy-stubs" / "__init__.pyi"
TYPING = Path(__file__).resolve().parent / "typing"
# Runtime class names that are not identifiers, and their names in the stubs.
STUB_NAMES = {"Simplex_hg::Point<float>float": "_PointSimplex_float",
              "Simplex_hg::Point<double>double": "_PointSimplex_double"}


def stub_entries():
    """{name: set of method names (None for a function)} of the stub file."""
    out = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = None
        elif isinstance(node, ast.ClassDef):
            out[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
    return out


def test_stubs_are_installed_with_the_module():
    files = {str(f): f for f in importlib.metadata.files("kavrimo_cpy")}
    installed = files["kavrimo_cpy-stubs/__init__.pyi"].locate()
    assert Path(installed).read_text() == STUB.read_text(), "the installed stubs are not the repository's"


def test_stubs_cover_every_entry():
    stubs = stub_entries()
    for name, value in vars(kc).items():
        if name.startswith("__"):
            continue
        entry = STUB_NAMES.get(name, name)
        assert entry in stubs, name
        if isinstance(value, type):
            # pybind11 adds _pybind11_conduit_v1_ to every class by itself
            # and a default __init__ (a slot wrapper) to classes without constructor
            methods = {m for m in vars(value) if not m.startswith("_")
                       or m == "__init__" and "__init__(self" in (value.__init__.__doc__ or "")}
            missing = methods - stubs[entry]
            assert not missing, (name, missing)


def module_texts(owner, name):
    """The docstring texts of the module's entry `name` of owner (the module or
    a class): one per overload, without pybind11's signature lines; a
    property's or a class's text as it is; "" where there is none."""
    value = vars(owner)[name] if isinstance(owner, type) else getattr(owner, name)
    doc = value.__doc__ or ""
    if isinstance(value, (property, type)):
        return [doc]
    first, _, rest = doc.partition("\n")
    if rest.startswith("Overloaded function.\n"):
        return [text.strip("\n") for text in re.split(rf"^\d+\. {re.escape(name)}\(.*$", rest, flags=re.M)[1:]]
    return [rest.strip("\n")]


def stub_docstrings():
    """(stub name, owner, runtime name, text) for every function, method,
    property and class of the module the stub documents (not the stub's own
    helper types)."""
    runtime_names = {stub: runtime for runtime, stub in STUB_NAMES.items()}
    for node in ast.parse(STUB.read_text()).body:
        if not hasattr(kc, runtime_names.get(getattr(node, "name", ""), getattr(node, "name", ""))):
            continue
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and ast.get_docstring(node) is not None:
            yield node.name, kc, runtime_names.get(node.name, node.name), ast.get_docstring(node)
        if isinstance(node, ast.ClassDef):
            cls = getattr(kc, runtime_names.get(node.name, node.name))
            for method in node.body:
                if isinstance(method, ast.FunctionDef) and ast.get_docstring(method) is not None:
                    yield f"{node.name}.{method.name}", cls, method.name, ast.get_docstring(method)


def test_stub_docstrings_are_the_modules():
    checked = 0
    for where, owner, name, text in stub_docstrings():
        assert module_texts(owner, name) and all(t == text for t in module_texts(owner, name)), where
        checked += 1
    # the module's own documented entries all appear: the persistence methods of
    # the six complex classes, the properties and the functions added
    assert checked >= 50


def test_every_text_of_the_module_is_in_the_stub():
    documented = {where for where, *_ in stub_docstrings()}
    missing = []
    for name, value in vars(kc).items():
        if name.startswith("__"):
            continue
        stub = STUB_NAMES.get(name, name)
        if any(module_texts(kc, name)) and stub not in documented:
            missing.append(stub)
        if isinstance(value, type):
            missing += [f"{stub}.{m}" for m in vars(value)
                        if not m.startswith("_") and any(module_texts(value, m)) and f"{stub}.{m}" not in documented]
    assert not missing, missing


def test_typed_usage_runs():
    sys.path.insert(0, str(TYPING))
    try:
        import usage
    finally:
        sys.path.remove(str(TYPING))
    usage.run()


def mypy(*paths):
    pytest.importorskip("mypy")
    run = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(ROOT / "build" / "mypy-cache"),
                          *map(str, paths)], cwd=ROOT, capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def test_mypy_accepts_the_examples_and_the_typed_usage():
    code, out = mypy(*sorted((ROOT / "examples").glob("*.py")), TYPING / "usage.py", ROOT / "kavrimo_dask",
                    ROOT / "kavrimo_diagrams")
    assert code == 0, out


def test_mypy_reports_every_wrong_call():
    path = TYPING / "wrong_calls.py"
    wrong = {i for i, line in enumerate(path.read_text().splitlines(), 1) if "  # wrong:" in line}
    code, out = mypy(path)
    reported = {int(m.group(1)) for m in re.finditer(r"wrong_calls\.py:(\d+): error", out)}
    assert code == 1 and len(wrong) == 8
    assert reported == wrong, out
