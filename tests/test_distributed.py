"""The Dask runner kavrimo_dask on a local cluster of two worker processes:
its Zarr tables equal filtrate's bit for bit, a run stopped midway is
recognisable and resumes to the same table, bad input and a wrong scheduler
are refused in one line."""
import contextlib
import io
import math
import os
import re
import signal
import socket
import subprocess
import sys
import threading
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


@pytest.fixture(scope="module")
def threads_client():
    """Workers in this process: the only ones that reach an in-memory store."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None) \
            as cluster, distributed.Client(cluster) as c:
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


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_bar_counts_the_rows_in_the_modules_format(client, rng, tmp_path, monkeypatch):
    from kavrimo_dask import _progress

    monkeypatch.setattr(_progress, "BAR_DELAY", 0.0)  # drawn however short the run
    monkeypatch.setattr(sys, "stderr", Terminal())
    kd.filtrate_to_zarr(client, messy_matrix(rng, 12), 5, P, tmp_path / "t.zarr", block_rows=100)
    first, *drawings, last = sys.stderr.getvalue().split("\r")
    assert first == "" and all(re.fullmatch(r"filtrate_to_zarr \[#*\.*\] +[0-9.]+% [0-9]+/792, [0-9.]+[kMG]?/s, "
                                            r"[0-9.]+ s(, [0-9.]+ s left)? *", line) for line in drawings), drawings
    assert re.fullmatch(  # (as kavrimo_cpy draws filtrate_rows' bar)
        r"filtrate_to_zarr \[#{24}\] 100\.0% 792/792, [0-9.]+[kMG]?/s, [0-9.]+ s *\n", last), last


@pytest.mark.parametrize("terminal, times, drawn", [
    # On a terminal: nothing in the first second, then at most every 0.2 s.
    (True, [0.5, 1.1, 1.2, 1.4, 3.0, 3.1], [1.1, 1.4, 3.0, 3.1]),
    (True, [0.2, 0.5, 0.9], []),  # a short run draws nothing
    # Elsewhere: a line at most every 5 s, and the final one after a second.
    (False, [1.0, 4.9, 5.0, 9.0, 10.5, 12.0], [5.0, 10.5, 12.0]),
    (False, [0.3, 0.8], []),
])
def test_progress_lines_are_spaced_as_the_modules(monkeypatch, terminal, times, drawn):
    from kavrimo_dask import _progress

    clock = iter([0.0] + times)
    monkeypatch.setattr(_progress.time, "perf_counter", lambda: next(clock))
    stream = Terminal() if terminal else io.StringIO()
    bar = _progress.ProgressBar(len(times), stream=stream)
    for _ in times:
        bar.advance(1)
    text = stream.getvalue()
    lines = [line for line in re.split(r"[\r\n]", text) if line]
    assert [float(re.search(r", ([0-9.]+) s(,|$)", line.rstrip()).group(1)) for line in lines] == drawn, text
    assert text.endswith("\n") or not text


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


@pytest.mark.parametrize("made", ["an empty group", "the record", "the record and the table"])
def test_a_store_stopped_while_it_was_made_is_made_anew(client, tmp_path, made):
    # A run stopped while it made the store leaves, in this order, an empty
    # group, the record of its arguments, the table, the block flags: with
    # either array missing nothing was computed, and the next run starts over.
    A = messy_matrix(np.random.default_rng(6), 8)
    store = tmp_path / "t.zarr"
    group = zarr.open_group(store, mode="w")
    if made != "an empty group":
        group.attrs[kd.ATTRIBUTE] = {"N": 3, "n": 2, "p": [1.0], "A_sha256": "0", "block_rows": 1,
                                     "table_id": "x", "complete": False}
    if made == "the record and the table":
        group.create_array("table", shape=(3, 1), dtype="float64")
    table = kd.filtrate_to_zarr(client, A, 3, P, store, progress=False)
    assert table[...].tobytes() == kc.filtrate(A, 3, P, 1).tobytes() and kd.is_complete(store)


def test_a_group_holding_anything_else_is_not_touched(client, tmp_path):
    store = tmp_path / "t.zarr"
    zarr.open_group(store, mode="w").create_array("mine", shape=(2,), dtype="int8")
    with pytest.raises(FileExistsError, match="holds something other than a table"):
        kd.filtrate_to_zarr(client, np.ones((5, 5)), 2, P, store, progress=False)
    assert list(zarr.open_group(store, mode="r").keys()) == ["mine"]


@pytest.mark.parametrize("A, n, p, kw, error, message", [
    (np.ones((5, 5), complex), 2, P, {}, TypeError, "A must hold real numbers .* got dtype complex128"),
    (np.ones((5, 5)), 2, np.array(["1"]), {}, TypeError, "p must hold real numbers .* got dtype <U1"),
    (np.ones((5, 5), object), 2, P, {}, TypeError, "A must hold real numbers .* got dtype object"),
    (np.ones(5), 2, P, {}, ValueError, "A must be a two-dimensional matrix"),
    (np.ones((5, 5)), 0, P, {}, ValueError, r"^n \(the subset size\) must be at least 1, got 0$"),
    (np.ones((5, 5)), 2, np.array([1.0, -1.0]), {}, ValueError, r"^p must hold numbers above 0"),
    (np.ones((5, 5)), 2, P, {"block_rows": 0}, ValueError, "block_rows must be at least 1"),
    (np.ones((5, 5)), 2.0, P, {}, TypeError, "n must be an integer, got float"),
    (np.ones((5, 5)), 2, P, {"task_threads": 0}, ValueError, r"^task_threads must be at least 1, got 0$"),
    (np.ones((5, 4)), 2, P, {}, ValueError, r"^A must have at least as many columns as rows, got 5 x 4$"),
    (np.ones((100, 100)), 30, P, {}, ValueError, r"^filtrate refuses these arguments \(.*exceeds 64-bit integers"),
    (np.ones((5, 5)), 2, P, {"storage_options": {"anon": True}}, ValueError,
     "storage_options apply only to a store given as a URL"),
])
def test_bad_input_is_refused_before_anything_is_written(client, tmp_path, A, n, p, kw, error, message):
    with pytest.raises(error, match=message):
        kd.filtrate_to_zarr(client, A, n, p, tmp_path / "t.zarr", progress=False, **kw)
    assert not (tmp_path / "t.zarr").exists()


def zarr_stores(path):
    """The kinds of store every worker process reaches, each naming `path`."""
    return {"a pathlib path": (path, None), "a LocalStore": (zarr.storage.LocalStore(path), None),
            "a URL with storage options": (f"local://{path}", {"auto_mkdir": True})}


@pytest.mark.parametrize("kind", ["a pathlib path", "a LocalStore", "a URL with storage options"])
def test_stores_are_written_where_given(client, rng, tmp_path, kind):
    store, options = zarr_stores(tmp_path / "deep" / "t.zarr")[kind]
    A = messy_matrix(rng, 10)
    table = kd.filtrate_to_zarr(client, A, 4, P, store, block_rows=30, progress=False, storage_options=options)
    expected = kc.filtrate(A, 4, P, 1).tobytes()
    assert table[...].tobytes() == expected and kd.is_complete(store, storage_options=options)
    assert zarr.open_group(tmp_path / "deep" / "t.zarr", mode="r")["table"][...].tobytes() == expected


@pytest.mark.parametrize("make", [zarr.storage.MemoryStore, dict])
def test_in_memory_stores_need_workers_in_this_process(client, threads_client, rng, make):
    store = make()
    A = messy_matrix(rng, 10)
    with pytest.raises(ValueError, match=r"lives in this process's memory, which the workers .* cannot reach"):
        kd.filtrate_to_zarr(client, A, 4, P, store, progress=False)
    assert not kd.is_complete(store) and not dict(zarr.open_group(store, mode="a").attrs)
    table = kd.filtrate_to_zarr(threads_client, A, 4, P, store, block_rows=30, progress=False)
    expected = kc.filtrate(A, 4, P, 1).tobytes()
    assert table[...].tobytes() == expected and kd.is_complete(store)
    assert zarr.open_group(store, mode="r")["table"][...].tobytes() == expected  # that very store


def test_workers_keep_a_few_tables_open(threads_client, rng):
    from kavrimo_dask import worker

    A = messy_matrix(rng, 8)
    stores = [{} for _ in range(worker.OPEN_TABLES + 2)]
    for store in stores:
        kd.filtrate_to_zarr(threads_client, A, 3, P, store, block_rows=7, progress=False)
    # (the workers of threads_client share this process's cache)
    assert 1 <= len(worker._open) <= worker.OPEN_TABLES
    assert all(zarr.open_group(s, mode="r")["table"][...].tobytes() == kc.filtrate(A, 3, P, 1).tobytes()
               for s in stores)


def run_cli(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "kavrimo_dask", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


@contextlib.contextmanager
def listener(kind):
    """The address of a server on 127.0.0.1 that is no Dask scheduler, for
    the length of the block: "refused" (nothing listens), "silent" (accepts,
    never answers: a hung server, or a TLS server waiting for its
    handshake), "http" (an HTTP server, which answers a request) or "banner"
    (greets every connection with an HTTP reply)."""
    if kind == "refused":
        with socket.socket() as s:  # a port that was free a moment ago
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        yield f"tcp://127.0.0.1:{port}"
        return
    server = socket.create_server(("127.0.0.1", 0))
    server.settimeout(0.2)
    stop = threading.Event()
    reply = b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"

    def serve():
        conns = []
        while not stop.is_set():
            try:
                conn, _ = server.accept()
            except TimeoutError:
                continue
            conns.append(conn)
            if kind == "banner":
                conn.sendall(reply)
            elif kind == "http":
                conn.settimeout(1.0)
                try:
                    if conn.recv(4096):
                        conn.sendall(reply)
                except OSError:
                    pass
        for conn in conns:
            conn.close()

    thread = threading.Thread(target=serve)
    thread.start()
    try:
        yield f"tcp://127.0.0.1:{server.getsockname()[1]}"
    finally:
        stop.set()
        thread.join()
        server.close()


UNREACHABLE = [
    ("refused", "Connection refused"),
    ("silent", "the connection was accepted, but no Dask handshake came"),
    ("http", "the connection was accepted, but no Dask handshake came"),
    ("banner", "the server there answered with something other than a Dask handshake"),
]


@pytest.mark.parametrize("kind, reason", UNREACHABLE)
def test_cli_unreachable_scheduler_fails_in_one_line_within_the_timeout(tmp_path, kind, reason):
    np.save(tmp_path / "A.npy", np.ones((6, 6)))
    with listener(kind) as address:
        t0 = time.monotonic()
        done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr",
                       "--scheduler", address, "--connect-timeout", 1.5, timeout=60)
        elapsed = time.monotonic() - t0
    assert elapsed < 12  # the 1.5 s wait plus the start of Python and Dask
    assert done.returncode == 1 and done.stderr.count("\n") == 1, done.stderr
    assert done.stderr.startswith(f"kavrimo-filtrate: error: no Dask scheduler answered at '{address}' "
                                  f"within 1.5 s ({reason}")
    assert not (tmp_path / "t.zarr").exists()


def test_the_default_connect_timeout_is_five_seconds(tmp_path):
    np.save(tmp_path / "A.npy", np.ones((6, 6)))
    with listener("silent") as address:
        t0 = time.monotonic()
        done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr", "--scheduler", address)
        elapsed = time.monotonic() - t0
    assert 5 <= elapsed < 15 and done.returncode == 1
    assert f"answered at '{address}' within 5 s" in done.stderr


@pytest.mark.parametrize("kind, reason", UNREACHABLE)
def test_filtrate_to_zarr_refuses_an_unreachable_address(tmp_path, kind, reason):
    with listener(kind) as address, pytest.raises(kd.SchedulerUnreachable, match=re.escape(
            f"no Dask scheduler answered at '{address}' within 1 s ({reason}")) as caught:
        kd.filtrate_to_zarr(address, np.ones((6, 6)), 3, P, tmp_path / "t.zarr", connect_timeout=1)
    assert isinstance(caught.value, ConnectionError)
    assert not (tmp_path / "t.zarr").exists()


@pytest.mark.parametrize("address, timeout, error, message", [
    ("tcp://127.0.0.1", 1, ValueError, "'tcp://127.0.0.1' is not a scheduler address .*missing port"),
    (8786, 1, TypeError, "scheduler address must be a string, got int"),
    ("tcp://127.0.0.1:9", 0, ValueError, "connect_timeout must be a finite number of seconds above 0, got 0"),
    ("tcp://127.0.0.1:9", math.nan, ValueError, "connect_timeout must be a finite number"),
    ("tcp://127.0.0.1:9", "5", TypeError, "connect_timeout must be a number of seconds, got str"),
])
def test_connect_refuses_bad_addresses_and_timeouts(address, timeout, error, message):
    with pytest.raises(error, match=message):
        kd.connect(address, timeout)


def test_tls_address_of_a_plain_scheduler_is_refused_in_one_line(client, tmp_path):
    address = client.scheduler.address.replace("tcp://", "tls://")
    with pytest.raises(kd.SchedulerUnreachable, match=re.escape(f"no Dask scheduler answered at '{address}'")):
        kd.filtrate_to_zarr(address, np.ones((6, 6)), 3, P, tmp_path / "t.zarr", connect_timeout=2)
    assert not (tmp_path / "t.zarr").exists()


def test_filtrate_to_zarr_connects_to_an_address_and_closes_its_client(client, tmp_path):
    def clients():
        return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.clients))

    before = clients()
    A = messy_matrix(np.random.default_rng(4), 9)
    table = kd.filtrate_to_zarr(client.scheduler.address, A, 3, P, tmp_path / "t.zarr", progress=False)
    assert table[...].tobytes() == kc.filtrate(A, 3, P, 1).tobytes()
    deadline = time.monotonic() + 10
    while clients() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert clients() == before


@pytest.mark.parametrize("value", ["0", "-1", "nan", "inf", "soon"])
def test_cli_bad_connect_timeout_is_a_usage_error(tmp_path, value):
    done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr",
                   "--connect-timeout", value)
    assert done.returncode == 2 and "--connect-timeout: expected a number of seconds above 0" in done.stderr


def test_cli_bad_matrix_fails_in_one_line(tmp_path):
    np.save(tmp_path / "A.npy", np.ones((6, 6), complex))
    done = run_cli("--matrix", tmp_path / "A.npy", "--n", 3, "--out", tmp_path / "t.zarr")
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert "A must hold real numbers" in done.stderr and "complex128" in done.stderr


@pytest.mark.parametrize("args, status, message", [
    (["--workers", "0"], 2, "argument --workers: expected an integer of at least 1, got '0'"),
    (["--block-rows", "x"], 2, "argument --block-rows: expected an integer of at least 1, got 'x'"),
    (["--n", "0"], 1, "kavrimo-filtrate: error: n (the subset size) must be at least 1, got 0\n"),
    (["--out", "{A}/t.zarr"], 1, "kavrimo-filtrate: error: cannot write the store {A}/t.zarr: {A} is not a folder\n"),
    (["--out", "{A}"], 1, "kavrimo-filtrate: error: cannot write the store {A}: "),
])
def test_cli_usage_errors_exit_2_and_failures_exit_1(tmp_path, args, status, message):
    matrix = str(tmp_path / "A.npy")
    np.save(matrix, np.ones((6, 6)))
    base = {"--matrix": matrix, "--n": "3", "--out": str(tmp_path / "t.zarr")}
    base.update(zip(args[::2], (a.format(A=matrix) for a in args[1::2])))
    done = run_cli(*[x for kv in base.items() for x in kv], "--no-progress")
    assert done.returncode == status and done.stdout == "" and "Traceback" not in done.stderr, done.stderr
    assert message.format(A=matrix) in done.stderr and (status == 2 or done.stderr.count("\n") == 1)
    assert np.load(matrix).shape == (6, 6)  # a file given as the store is left alone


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


def group_members(pgid):
    """The processes of process group `pgid` still running."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    with open(f"/proc/{entry}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                            members.append(int(entry))
            except (ProcessLookupError, FileNotFoundError, PermissionError):
                pass
    return members


@pytest.mark.parametrize("signum, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_stopped_command_says_so_in_one_line_and_the_same_command_resumes(rng, tmp_path, signum, status):
    A = messy_matrix(rng, 24)
    np.save(tmp_path / "A.npy", A)
    store = tmp_path / "t.zarr"
    args = [sys.executable, "-m", "kavrimo_dask", "--matrix", tmp_path / "A.npy", "--n", 6, "--p", *P,
            "--out", store, "--block-rows", 1000, "--no-progress"]
    blocks = -(-math.comb(24, 6) // 1000)
    # In a process group of its own, as a shell runs a command: the signal
    # goes to the command and the local cluster's worker processes, as a
    # Ctrl-C at a terminal does.
    run = subprocess.Popen(list(map(str, args)), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           process_group=0)
    try:
        done_dir = store / "done" / "c"
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None:
            if done_dir.is_dir() and len(os.listdir(done_dir)) >= 3:
                break
            time.sleep(0.01)
        os.killpg(run.pid, signum)
        out, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    written = len(os.listdir(done_dir))
    assert run.returncode == status, err
    assert "Traceback" not in err and err.count("\n") == 1 and out == ""
    name = signal.Signals(signum).name
    assert err == (f"kavrimo-filtrate: stopped by {name}: {written} of {blocks} blocks are written to {store}; "
                   "the same command resumes the run\n")
    assert 3 <= written < blocks and not kd.is_complete(store)
    deadline = time.monotonic() + 15  # the workers are gone with the command
    while group_members(run.pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert group_members(run.pid) == []

    resumed = run_cli(*args[3:])
    assert resumed.returncode == 0, resumed.stderr
    assert f", {written} of {blocks} blocks were already written" in resumed.stdout
    table = zarr.open_group(store, mode="r")["table"][...]
    assert table.tobytes() == kc.filtrate(A, 6, P, 2).tobytes()


def test_a_stopped_run_ends_the_progress_line_before_its_message(rng, tmp_path):
    # Standard error on a terminal (a pseudo-terminal without output
    # processing), where the bar is one line redrawn in place.
    import pty
    import tty

    np.save(tmp_path / "A.npy", messy_matrix(rng, 24))
    controller, terminal = pty.openpty()
    tty.setraw(terminal)
    run = subprocess.Popen([sys.executable, "-m", "kavrimo_dask", "--matrix", str(tmp_path / "A.npy"), "--n", "6",
                            "--out", str(tmp_path / "t.zarr"), "--block-rows", "500"],
                           stderr=terminal, stdout=subprocess.DEVNULL, process_group=0)
    os.close(terminal)
    err = b""
    try:
        while b"\rfiltrate_to_zarr [" not in err:  # the bar is drawn
            err += os.read(controller, 4096)
        os.killpg(run.pid, signal.SIGINT)
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # every process holding the terminal has ended
                break
            if not chunk:
                break
            err += chunk
        run.wait(timeout=60)
    finally:
        os.close(controller)
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    assert run.returncode == 130
    # (Dask's own log lines, e.g. about a worker closing under load, may
    # come after the bar has ended; they are not ours to shape.)
    lines = [line for line in err.decode().split("\n") if " - distributed." not in line]
    *bar, message, last = lines
    assert last == "" and bar and all(line.startswith("\rfiltrate_to_zarr [") for line in bar), err
    assert message.startswith("kavrimo-filtrate: stopped by SIGINT: ") and "Traceback" not in err.decode()


SCHEDULER = """
import logging, sys, time
from dask.distributed import LocalCluster
if __name__ == "__main__":
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp", host="127.0.0.1",
                           dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                           silence_logs=logging.CRITICAL)
    print(cluster.scheduler_address, flush=True)
    time.sleep(float(sys.argv[1]))
"""


def test_a_lost_scheduler_ends_the_command_in_one_line_and_the_run_resumes(client, rng, tmp_path):
    # A cluster in a process of its own (scheduler and workers), killed after
    # a few blocks: the command says so in one line instead of waiting for
    # blocks that never finish.
    A = messy_matrix(rng, 24)
    np.save(tmp_path / "A.npy", A)
    (tmp_path / "scheduler.py").write_text(SCHEDULER)
    store = tmp_path / "t.zarr"
    cluster = subprocess.Popen([sys.executable, str(tmp_path / "scheduler.py"), "120"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    try:
        address = cluster.stdout.readline().strip()
        assert address.startswith("tcp://127.0.0.1:")
        args = ["--matrix", tmp_path / "A.npy", "--n", 6, "--p", *P, "--out", store, "--block-rows", 1000,
                "--no-progress"]
        run = subprocess.Popen([sys.executable, "-m", "kavrimo_dask", *map(str, args), "--scheduler", address],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        done_dir = store / "done" / "c"
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and run.poll() is None:
            if done_dir.is_dir() and len(os.listdir(done_dir)) >= 3:
                break
            time.sleep(0.01)
    finally:
        cluster.kill()
        cluster.wait()
    try:
        out, err = run.communicate(timeout=60)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    blocks = -(-math.comb(24, 6) // 1000)
    written = len(os.listdir(done_dir))
    assert run.returncode == 1 and err.count("\n") == 1 and "Traceback" not in err, err
    assert err.startswith(f"kavrimo-filtrate: error: lost the Dask scheduler ({address}: ")
    assert err.endswith(f"{written} of {blocks} blocks are written to {store}, the same command resumes the run\n")
    assert written < blocks and not kd.is_complete(store)

    resumed = run_cli(*args, "--scheduler", client.scheduler.address)
    assert resumed.returncode == 0, resumed.stderr
    table = zarr.open_group(store, mode="r")["table"][...]
    assert table.tobytes() == kc.filtrate(A, 6, P, 2).tobytes()


def test_demo_example_exits_zero_on_identical_tables():
    example = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "distributed_filtrate.py")
    done = subprocess.run([sys.executable, example, "14"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "1,001 rows: identical to filtrate" in done.stdout
