# One-command set-up: `make demo` and `make test` find CPython 3.13, create
# .venv, install the package with its dependencies and then run the demo or
# every test (Python tests and the tests of the C++ internals).
SHELL := /bin/bash
.DEFAULT_GOAL := test

VENV    := .venv
PY      := $(VENV)/bin/python
BUILD   ?= build/dev
export PATH := $(abspath $(VENV))/bin:$(PATH)

# Every CPython 3.13 we know where to look for: PATH, pyenv's versions folder,
# the usual system prefixes. Each candidate is run to make sure it really is 3.13
# (a pyenv shim may exist without a 3.13 selected).
PYTHON313 ?= $(shell for c in python3.13 "$$(pyenv root 2>/dev/null)"/versions/3.13*/bin/python3.13 \
	"$$HOME"/.pyenv/versions/3.13*/bin/python3.13 /usr/local/bin/python3.13 /usr/bin/python3.13; do \
	"$$c" -c 'import sys; assert sys.version_info[:2] == (3, 13); print(sys.executable)' 2>/dev/null && break; done)

SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml
INTERNAL_SOURCES := $(wildcard tests/internals/*.cpp)

.PHONY: demo test venv dev bench clean

venv: $(VENV)/.deps

$(VENV)/.deps: pyproject.toml
	@if [ ! -x $(PY) ]; then \
	  if [ -z "$(PYTHON313)" ]; then echo "error: CPython 3.13 not found (looked on PATH, under pyenv and in /usr)" >&2; exit 1; fi; \
	  echo "creating $(VENV) with $(PYTHON313)"; $(PYTHON313) -m venv $(VENV); fi
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q "scikit-build-core>=0.10" "pybind11>=2.13,<3" "numpy>=2" pytest cmake ninja
	@# Every extra of pyproject.toml (test tools and the like), read from its lists.
	$(PY) -c "import tomllib; extras = tomllib.load(open('pyproject.toml', 'rb'))['project'].get('optional-dependencies', {}); \
	  print('\n'.join(r for reqs in extras.values() for r in reqs))" > $(VENV)/extras.txt
	$(PY) -m pip install -q -r $(VENV)/extras.txt
	@touch $@

# Incremental: scikit-build-core keeps its build folder under build/.
$(VENV)/.installed: $(VENV)/.deps $(SOURCES)
	$(PY) -m pip install -q --no-build-isolation --no-deps --config-settings=cmake.define.KAVRIMO_WERROR=ON .
	@touch $@

# Both modules in one folder, for development (PYTHONPATH=$(BUILD) python ...).
dev: $(VENV)/.deps
	@cmake -S . -B $(BUILD) -G Ninja -DKAVRIMO_INTERNALS=ON -DCMAKE_BUILD_TYPE=Release -DKAVRIMO_WERROR=ON \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" >/dev/null
	cmake --build $(BUILD)

build/internals/.built: $(VENV)/.deps $(SOURCES) $(INTERNAL_SOURCES)
	@cmake -S . -B build/internals -G Ninja -DKAVRIMO_MODULE=OFF -DKAVRIMO_INTERNALS=ON -DCMAKE_BUILD_TYPE=Release -DKAVRIMO_WERROR=ON \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" >/dev/null
	cmake --build build/internals
	@touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

test: $(VENV)/.installed build/internals/.built
	PYTHONPATH=$(abspath build/internals) $(PY) -m pytest -q tests

bench: $(VENV)/.installed
	@for b in bench/*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)

