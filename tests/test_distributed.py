"""The Dask runner kavrimo_dask on a local cluster of two worker processes:
its Zarr tables equal filtrate's bit for bit, a run stopped midway is
recognisable and resumes to the same table, bad input and a wrong scheduler
are refused in one line."""
import math
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import kavrimo_cpy as kc

distributed = pytest.importorskip("dask.distributed")
zarr = pytest.importorskip("zarr")
kd = pytest.importorskip("kavrimo_dask")

# Under a sanitizer the cluster's worker processes inherit the preloaded
# runtime, whose leak check at their exit (the interpreter's own allocations,
# left behind by Dask's shutdown) ends them with an error; the native calls
# they make are the ones the rest of the suite checks in this process.
pytestmark = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                reason="Dask worker processes under a sanitizer runtime")
P = np.array([1.0, 2.0, 0.5, 3.0, math.inf])


@pytest.fixture(scope="module")
def client():
    with kd.local_cluster(workers=2, threads_per_worker=1) as cluster, distributed.Client(cluster) as c:
        yield c


def messy_matrix(rng, n):
    A = rng.normal(size=(n, n + 2)) * 2
    A[rng.random(A.shape) < 0.1] = np.nan
    return A


@pytest.mark.parametrize("N, n, block_rows", [(11, 4, None), (11, 4, 7), (11, 4, 10_000), (7, 3, 1)])
def test_table_identical_to_filtrate(client, rng, tmp_path, N, n, block_rows):
    A = messy_matrix(rng, N)[:, ::-1]  # a strided view
    table = kd.filtrate_to_zarr(client, A, n, P, tmp_path / "t.zarr", block_rows=block_rows, progress=False)
    expected = kc.filtrate(A, n, P, 1)
    assert table.shape == expected.shape == (math.comb(N, n), 5)
    assert table[...].tobytes() == expected.tobytes() and kd.is_complete(tmp_path / "t.zarr")


@pytest.mark.parametrize("n, p, shape", [(6, np.ones(2), (0,)), (2, np.ones(0), (10, 0))])
def test_tables_without_entries_have_filtrates_shape(client, tmp_path, n, p, shape):
    A = np.ones((5, 5))
    table = kd.filtrate_to_zarr(client, A, n, p, tmp_path / "t.zarr", progress=False)
    assert table.shape == kc.filtrate(A, n, p, 1).shape == shape and kd.is_complete(tmp_path / "t.zarr")


def test_progress_bar_counts_the_rows(client, rng, tmp_path, capsys):
    kd.filtrate_to_zarr(client, messy_matrix(rng, 12), 5, P, tmp_path / "t.zarr", block_rows=100)
    assert "100.0% 792/792 rows" in capsys.readouterr().err


@pytest.mark.parametrize("total, P_, threads, per_row", [
    (658_008, 3, 2, 0.0), (10, 3, 2, 1e-6), (1, 1, 8, 1.0), (5_000_000_000, 1000, 4, 0.0), (10**9, 3, 2, 1e-6),
    (10**9, 3, 2, 2e-4)])
def test_default_blocks_are_small(total, P_, threads, per_row):
    rows = kd.default_block_rows(total, P_, threads, per_row)
    assert 1 <= rows <= max(1, -(-total // (16 * threads))) and rows * 8 * P_ <= max(kd.MAX_BLOCK_BYTES, 8 * P_)
    assert rows * per_row <= max(kd.BLOCK_SECONDS, per_row)  # about a second of work at most


def test_row_time_is_measured_on_the_table():
    A = np.random.default_rng(1).random((30, 30))
    cheap = kd.seconds_per_row(A, 2, P, math.comb(30, 2))
    dear = kd.seconds_per_row(A, 7, P, math.comb(30, 7))
    assert 0 < cheap < dear < 1


def test_stores_of_other_tables_are_refused_and_complete_ones_returned(client, rng, tmp_path):
    A = messy_matrix(rng, 9)
    store = tmp_path / "t.zarr"
    kd.filtrate_to_zarr(client, A, 3, P, store, progress=False)
    stamp = os.path.getmtime(store / "table" / "zarr.json")
    again = kd.filtrate_to_zarr(client, A, 3, P, store, progress=False)  # complete: nothing computed
    assert os.path.getmtime(store / "table" / "zarr.json") == stamp
    assert again[...].tobytes() == kc.filtrate(A, 3, P, 1).tobytes()
    with pytest.raises(FileExistsError, match="holds another table"):
        kd.filtrate_to_zarr(client, A, 4, P, store, progress=False)
    replaced = kd.filtrate_to_zarr(client, A, 4, P, store, progress=False, overwrite=True)
    assert replaced[...].tobytes() == kc.filtrate(A, 4, P, 1).tobytes()


@pytest.mark.parametrize("A, n, p, kw, error, message", [
    (np.ones((5, 5), complex), 2, P, {}, TypeError, "A must hold real numbers .* got dtype complex128"),
    (np.ones((5, 5)), 2, np.array(["1"]), {}, TypeError, "p must hold real numbers .* got dtype <U1"),
    (np.ones((5, 5), object), 2, P, {}, TypeError, "A must hold real numbers .* got dtype object"),
    (np.ones(5), 2, P, {}, ValueError, "A must be a two-dimensional matrix"),
    (np.ones((5, 5)), 0, P, {}, ValueError, r"^n \(the subset size\) must be at least 1, got 0$"),
    (np.ones((5, 5)), 2, np.array([1.0, -1.0]), {}, ValueError, r"^p must hold numbers above 0"),
    (np.ones((5, 5)), 2, P, {"block_rows": 0}, ValueError, "block_rows must be at least 1"),
    (np.ones((5, 5)), 2.0, P, {}, TypeError, "n must be an integer, got float"),
])
def test_bad_input_is_refused_before_anything_is_written(client, tmp_path, A, n, p, kw, error, message):
    with pytest.raises(error, match=message):
        kd.filtrate_to_zarr(client, A, n, p, tmp_path / "t.zarr", progress=False, **kw)
    assert not (tmp_path / "t.zarr").exists()


def run_cli(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "kavrimo_dask", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


def test_cli_wrong_scheduler_fails_in_one_line_within_seconds(tmp_path):
    np.save(tmp_path / "A.npy", np.ones((6, 6)))
    t0 = time.monotonic()
    done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr",
                   "--scheduler", "tcp://127.0.0.1:9")
    assert time.monotonic() - t0 < 15  # the 5 s wait plus the start of Python and Dask
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert done.stderr.startswith("kavrimo-filtrate: error: no Dask scheduler answered at 'tcp://127.0.0.1:9' "
                                  "within 5 s")


def test_cli_bad_matrix_fails_in_one_line(tmp_path):
    np.save(tmp_path / "A.npy", np.ones((6, 6), complex))
    done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "A must hold real numbers" in done.stderr and "complex128" in done.stderr


def test_killed_run_is_unfinished_and_resumes_to_filtrates_table(client, rng, tmp_path):
    A = messy_matrix(rng, 24)
    np.save(tmp_path / "A.npy", A)
    store = tmp_path / "t.zarr"
    args = ["--matrix", tmp_path / "A.npy", "--n", 6, "--p", *P, "--out", store, "--block-rows", 1000,
            "--scheduler", client.scheduler.address, "--no-progress"]
    blocks = -(-math.comb(24, 6) // 1000)
    run = subprocess.Popen([sys.executable, "-m", "kavrimo_dask", *map(str, args)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    done_dir = store / "done" / "c"
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and run.poll() is None:
        if done_dir.is_dir() and len(os.listdir(done_dir)) >= 5:
            break
        time.sleep(0.01)
    run.kill()
    run.wait()
    written = len(os.listdir(done_dir))
    assert 5 <= written < blocks and not kd.is_complete(store)

    resumed = run_cli(*args)
    assert resumed.returncode == 0, resumed.stderr
    already = int(resumed.stdout.split(", ")[-1].split()[0])
    assert written <= already < blocks and f"of {blocks} blocks were already written" in resumed.stdout
    assert kd.is_complete(store)
    table = zarr.open_group(store, mode="r")["table"][...]
    assert table.tobytes() == kc.filtrate(A, 6, P, 2).tobytes()


def test_demo_example_exits_zero_on_identical_tables():
    example = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "distributed_filtrate.py")
    done = subprocess.run([sys.executable, example, "14"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "1,001 rows: identical to filtrate" in done.stdout
