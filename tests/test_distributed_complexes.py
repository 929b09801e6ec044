"""Complexes built by Dask workers into Zarr (kavrimo_dask.vr_to_zarr,
lp_to_zarr) and loaded back (load_complex): equal to the in-memory complex
bit for bit whatever the cluster, resumed after a stop, refused when the
store is damaged or holds something else, and the command kavrimo-complex."""
import contextlib
import io
import math
import os
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest

import kavrimo_cpy as kc

distributed = pytest.importorskip("dask.distributed")
zarr = pytest.importorskip("zarr")
kd = pytest.importorskip("kavrimo_dask")

from test_distributed import client  # noqa: E402,F401  (the module's cluster of two worker processes)

pytestmark = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                reason="Dask worker processes under a sanitizer runtime")


@pytest.fixture(scope="module")
def in_process():
    """Clusters of 1 and 3 workers in this process (quick to start)."""
    with contextlib.ExitStack() as stack:
        clients = {}
        for workers in (1, 3):
            cluster = stack.enter_context(distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                                                   processes=False, dashboard_address=None,
                                                                   scheduler_kwargs={"dashboard_address": "127.0.0.1:0"}))
            clients[workers] = stack.enter_context(distributed.Client(cluster))
        yield clients


@pytest.fixture
def clients(client, in_process):  # noqa: F811
    return {1: in_process[1], 2: client, 3: in_process[3]}


def points(n=60, dim=3, seed=0):
    return np.random.default_rng(seed).random((n, dim))


def distances(X):
    return np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))


def in_memory(kind, A, min_dist, sz, p=None):
    with contextlib.redirect_stdout(io.StringIO()):
        if kind == "lp":
            return kc.get_Lp_from_coord_matrix(A, min_dist, p, sz)
        return (kc.get_VR_from_dist_matrix if kind == "dist" else kc.get_VR_from_coord_matrix)(A, min_dist, sz)


def to_zarr(client, kind, A, min_dist, sz, store, p=None, **kw):  # noqa: F811
    if kind == "lp":
        return kd.lp_to_zarr(client, A, min_dist, p, sz, store, progress=False, **kw)
    return kd.vr_to_zarr(client, A, min_dist, sz, store, distance_matrix=kind == "dist", progress=False, **kw)


def assert_same_complex(loaded, expected, group=None, persistence=True):
    assert type(loaded) is type(expected)
    # The whole state (class, matrix, levels in their dtype, exponent, kept
    # values) byte for byte, then what the queries compute from it.
    assert pickle.dumps(loaded.__getstate__()) == pickle.dumps(expected.__getstate__())
    levels = len(expected.__getstate__()[3])
    for k in range(levels):
        assert loaded.simplices(k).tobytes() == expected.simplices(k).tobytes()
        assert loaded.filtration_values(k).tobytes() == expected.filtration_values(k).tobytes()
        if group is not None:  # the values the workers wrote
            assert group[f"values_{k}"][...].tobytes() == expected.filtration_values(k).tobytes()
    if persistence:
        assert all(np.array_equal(a, b) for a, b in zip(loaded.persistence(), expected.persistence(), strict=True))


CASES = [  # (workers, kind, twin, min_dist, sz, p)
    (1, "coord", np.float64, 0.45, 4, None),
    (2, "coord", np.float32, 0.45, 4, None),
    (3, "dist", np.float64, 0.5, 4, None),
    (2, "dist", np.float32, 0.5, 3, None),
    (1, "lp", np.float64, 0.35, 3, 1.0),
    (2, "lp", np.float32, 0.35, 4, 2.0),
    (3, "lp", np.float64, 0.35, 3, math.inf),
]


@pytest.mark.parametrize("workers, kind, twin, min_dist, sz, p", CASES)
def test_stores_load_as_the_in_memory_complex(clients, tmp_path, workers, kind, twin, min_dist, sz, p):
    X = points()
    A = (distances(X) if kind == "dist" else X).astype(twin)
    group = to_zarr(clients[workers], kind, A, min_dist, sz, tmp_path / "c.zarr", p)
    expected = in_memory(kind, A, min_dist, sz, p)
    assert type(expected).__name__.endswith("_float" if twin == np.float32 else "_double")
    assert_same_complex(kd.load_complex(tmp_path / "c.zarr"), expected, group)
    # Balanced: several tasks, however the rows fall into them.
    assert len(dict(group.attrs[kd.COMPLEX_ATTRIBUTE])["tasks"]) >= 4


@pytest.mark.parametrize("kind, A", [("coord", np.ones((0, 3))), ("lp", np.ones((0, 2))), ("coord", points(1)),
                                     ("dist", np.zeros((2, 2)))])
def test_tiny_matrices_make_tiny_stores(client, tmp_path, kind, A):  # noqa: F811
    p = 2.0 if kind == "lp" else None
    to_zarr(client, kind, A, 0.5, 3, tmp_path / "c.zarr", p)
    assert_same_complex(kd.load_complex(tmp_path / "c.zarr"), in_memory(kind, A, 0.5, 3, p))


@pytest.mark.parametrize("kind, p", [("coord", None), ("lp", 2.0)])
def test_a_stopped_run_resumes_only_its_missing_tasks(client, tmp_path, kind, p):  # noqa: F811
    X = points(70)
    store = tmp_path / "c.zarr"
    group = to_zarr(client, kind, X, 0.4, 4, store, p)
    record = dict(group.attrs[kd.COMPLEX_ATTRIBUTE])
    tasks = len(record["tasks"])
    # A run stopped midway: the flags of some tasks missing, their chunks
    # (a level's chunks are the tasks' non-empty stretches, in task order)
    # never written, and no completion marker.
    lost = list(range(1, tasks, 2))
    for t in lost:
        group["done"][t] = 0
    for k in range(4):
        chunks = [t for t in range(tasks) if record["stretches"][t][k]]
        for chunk, t in enumerate(chunks):
            if t in lost:
                for what in ("simplices", "values"):
                    path = store / f"{what}_{k}" / "c" / str(chunk)
                    shutil.rmtree(path) if path.is_dir() else path.unlink(missing_ok=True)
    group.attrs[kd.COMPLEX_ATTRIBUTE] = {**dict(group.attrs[kd.COMPLEX_ATTRIBUTE]), "complete": False}
    with pytest.raises(ValueError, match=rf"holds an unfinished complex \({tasks - len(lost)} of {tasks} tasks "
                                         r"written\): run the same call again"):
        kd.load_complex(store)
    kept = os.path.getmtime(store / "done" / "c" / "0")
    resumed = to_zarr(client, kind, X, 0.4, 4, store, p)
    assert os.path.getmtime(store / "done" / "c" / "0") == kept  # (written tasks are not run again)
    assert kd.tasks_written(store) == (tasks, tasks)
    assert_same_complex(kd.load_complex(store), in_memory(kind, X, 0.4, 4, p), resumed)


def test_other_complexes_are_refused_unless_overwritten(client, tmp_path):  # noqa: F811
    X = points()
    store = tmp_path / "c.zarr"
    to_zarr(client, "coord", X, 0.4, 3, store)
    stamp = os.path.getmtime(store / "zarr.json")
    to_zarr(client, "coord", X, 0.4, 3, store)  # complete, the same: returned as it is
    assert os.path.getmtime(store / "zarr.json") == stamp
    for other in [("coord", X, 0.41, 3, None), ("coord", X.astype(np.float32), 0.4, 3, None),
                  ("lp", X, 0.4, 3, 2.0), ("coord", X[::-1], 0.4, 3, None)]:
        with pytest.raises(FileExistsError, match="holds another complex"):
            to_zarr(client, other[0], other[1], other[2], other[3], store, other[4])
    to_zarr(client, "lp", X, 0.4, 3, store, 2.0, overwrite=True)
    assert_same_complex(kd.load_complex(store), in_memory("lp", X, 0.4, 3, 2.0))
    table = tmp_path / "t.zarr"
    kd.filtrate_to_zarr(client, np.ones((5, 5)), 2, [1.0], table, progress=False)
    with pytest.raises(FileExistsError, match="holds something other than a complex"):
        to_zarr(client, "coord", X, 0.4, 3, table)
    with pytest.raises(FileExistsError, match="holds something other than a table"):
        kd.filtrate_to_zarr(client, np.ones((5, 5)), 2, [1.0], store, progress=False)


def damage(store, how):
    group = zarr.open_group(store, mode="r+")
    record = dict(group.attrs[kd.COMPLEX_ATTRIBUTE])
    if how == "missing array":
        shutil.rmtree(store / "simplices_2")
    elif how == "missing chunk":
        shutil.rmtree(store / "simplices_3" / "c" / "1")
    elif how == "missing values":
        shutil.rmtree(store / "values_1")
    elif how == "wrong length":
        group.attrs[kd.COMPLEX_ATTRIBUTE] = {**record, "counts": [c + (k == 1) for k, c in enumerate(record["counts"])]}
    elif how == "no marker":
        group.attrs[kd.COMPLEX_ATTRIBUTE] = {**record, "complete": False}
    elif how == "vertex out of range":
        with zarr.config.set({"array.rectilinear_chunks": True}):
            group["simplices_1"][0] = [group["matrix"].shape[0], 0]
    elif how == "other kind":
        del group.attrs[kd.COMPLEX_ATTRIBUTE]
    elif how == "unknown class":
        group.attrs[kd.COMPLEX_ATTRIBUTE] = {**record, "class": "Point_double"}


@pytest.mark.parametrize("how, message", [
    ("missing array", "is damaged: the array 'simplices_2' is missing"),
    ("missing values", "is damaged: the array 'values_1' is missing"),
    ("missing chunk", r"is damaged: the array 'simplices_3' has (\d+) of its (?!\1)\d+ chunks"),
    ("wrong length", r"is damaged: the array 'simplices_1' has shape \(\d+, 2\), the complex needs"),
    ("no marker", r"holds an unfinished complex \(\d+ of \d+ tasks written\)"),
    ("vertex out of range", "is damaged: .*60"),
    ("other kind", "holds no complex of vr_to_zarr or lp_to_zarr"),
    ("unknown class", "names an unknown complex class 'Point_double'"),
])
def test_damaged_stores_are_refused(client, tmp_path, how, message):  # noqa: F811
    store = tmp_path / "c.zarr"
    to_zarr(client, "coord", points(), 0.45, 4, store)
    damage(store, how)
    with pytest.raises(ValueError, match=message):
        kd.load_complex(store)


def test_no_store_is_refused(tmp_path):
    with pytest.raises(ValueError, match="holds no complex"):
        kd.load_complex(tmp_path / "nothing.zarr")


@pytest.mark.parametrize("kind, args", [
    ("coord", (np.ones((5, 3), complex), 0.5, 3)),
    ("coord", (points().astype(object), 0.5, 3)),
    ("coord", (points(), "0.5", 3)),
    ("coord", (points(), 0.5, -1)),
    ("coord", (points(), 0.5, 3.0)),
    ("dist", (np.ones((5, 4)), 0.5, 3)),
    ("lp", (points(), 0.5, 3, -1.0)),
    ("lp", (points(), 0.5, 3, math.nan)),
])
def test_bad_input_gets_the_builders_error_before_anything_is_written(client, tmp_path, kind, args):  # noqa: F811
    A, min_dist, sz, *p = args
    with pytest.raises((TypeError, ValueError)) as theirs:
        in_memory(kind, A, min_dist, sz, *p)
    with pytest.raises(type(theirs.value)) as ours:
        to_zarr(client, kind, A, min_dist, sz, tmp_path / "c.zarr", *p)
    assert str(ours.value) == str(theirs.value)
    assert not (tmp_path / "c.zarr").exists()


@pytest.mark.parametrize("A, kw, error, message", [
    (distances(points())[np.triu_indices(60, 1)], {"distance_matrix": True}, ValueError,
     "a condensed distance vector is not taken"),
    (points(), {"distance_matrix": 1}, TypeError, "distance_matrix must be a bool, got int"),
    (points(), {"storage_options": {"anon": True}}, ValueError, "storage_options apply only to a store given as a URL"),
])
def test_inputs_the_store_cannot_keep_are_refused(client, tmp_path, A, kw, error, message):  # noqa: F811
    with pytest.raises(error, match=message):
        kd.vr_to_zarr(client, A, 0.5, 3, tmp_path / "c.zarr", progress=False, **kw)
    assert not (tmp_path / "c.zarr").exists()


def run_cli(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "kavrimo_dask.complex_cli", *map(str, args)], capture_output=True,
                          text=True, timeout=timeout)


def test_cli_writes_a_store_and_a_rerun_finds_it_complete(client, tmp_path):  # noqa: F811
    X = points().astype(np.float32)
    np.save(tmp_path / "X.npy", X)
    args = ["--matrix", tmp_path / "X.npy", "--min-dist", 0.35, "--sz", 3, "--p", "inf", "--out", tmp_path / "c.zarr",
            "--scheduler", client.scheduler.address, "--no-progress"]
    done = run_cli(*args)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert_same_complex(kd.load_complex(tmp_path / "c.zarr"), in_memory("lp", X, 0.35, 3, math.inf))
    again = run_cli(*args)
    assert again.returncode == 0 and "tasks were already written" in again.stdout


@pytest.mark.parametrize("given, status, message", [
    ({"--sz": "x"}, 2, "argument --sz: invalid int value: 'x'"),
    ({"--p": "2", "--distance-matrix": None}, 2, "--distance-matrix applies to Vietoris-Rips complexes only"),
    ({"--p": "0"}, 1, "kavrimo-complex: error: p must be a number above 0, got 0\n"),
    ({"--out": "{X}/c.zarr"}, 1, "kavrimo-complex: error: cannot write the store {X}/c.zarr: {X} is not a folder\n"),
    ({"--out": "/proc/c.zarr"}, 1, "kavrimo-complex: error: cannot write the store /proc/c.zarr"),
    ({"--matrix": "{X}.missing"}, 1, "kavrimo-complex: error: "),
])
def test_cli_usage_errors_exit_2_and_failures_exit_1_in_one_line(tmp_path, given, status, message):
    matrix = str(tmp_path / "X.npy")
    np.save(matrix, points(10))
    args = {"--matrix": matrix, "--min-dist": "0.5", "--sz": "3", "--out": str(tmp_path / "c.zarr"),
            "--no-progress": None}
    args.update({flag: None if value is None else value.format(X=matrix) for flag, value in given.items()})
    done = run_cli(*[x for flag, value in args.items() for x in (flag,) + (() if value is None else (value,))])
    assert done.returncode == status and done.stdout == "" and "Traceback" not in done.stderr, done.stderr
    assert message.format(X=matrix) in done.stderr and (status == 2 or done.stderr.count("\n") == 1)
    assert not (tmp_path / "c.zarr").exists()


def test_a_command_stopped_by_sigint_says_so_and_the_same_command_resumes(tmp_path):
    import signal
    import time

    X = points(4000, seed=3)
    np.save(tmp_path / "X.npy", X)
    store = tmp_path / "c.zarr"
    args = [sys.executable, "-m", "kavrimo_dask.complex_cli", "--matrix", tmp_path / "X.npy", "--min-dist", 0.15,
            "--sz", 4, "--out", store, "--no-progress"]
    run = subprocess.Popen(list(map(str, args)), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           process_group=0)
    try:
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None and not (store / "done" / "zarr.json").exists():
            time.sleep(0.01)
        os.killpg(run.pid, signal.SIGINT)  # the store is made: its tasks are being written
        out, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    written, tasks = kd.tasks_written(store)
    # (Dask's own log lines from the local cluster's workers, e.g. about the
    # matrix they held as the run's tasks were cancelled, are not ours to shape.)
    err = "".join(line for line in err.splitlines(keepends=True) if " - distributed." not in line)
    assert run.returncode == 130 and out == "" and "Traceback" not in err, err
    assert err == (f"kavrimo-complex: stopped by SIGINT: {written} of {tasks} tasks are written to {store}; the same "
                   "command resumes the run\n")
    assert written < tasks
    resumed = run_cli(*args[3:])
    assert resumed.returncode == 0 and f", {written} of {tasks} tasks were already written" in resumed.stdout
    assert_same_complex(kd.load_complex(store), in_memory("coord", X, 0.15, 4), persistence=False)
