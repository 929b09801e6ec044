"""The module's controls: __version__, the thread count of the calls that pick
their own (set_num_threads / get_num_threads) and progress reports."""
import importlib.metadata
import math
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import kavrimo_cpy as kc

P = np.array([1.0, 2.0, math.inf])


def test_version_is_the_package_metadata_version():
    assert kc.__version__ == importlib.metadata.version("kavrimo_cpy")


def test_new_entries_registered_after_every_other_one():
    entries = [name for name in vars(kc) if not name.startswith("__")]
    assert entries[-11:] == ["set_num_threads", "get_num_threads", "progress", "persistence_VR", "threshold_for",
                             "persistence_of", "persistence_pairs_of", "count_VR_rows", "VR_rows", "count_Lp_rows",
                             "Lp_rows"]
    names = list(vars(kc))
    assert names.index("__version__") == names.index("Lp_rows") + 1  # set last, after the entries


# ---- thread count ----

@pytest.fixture
def default_threads():
    yield
    kc.set_num_threads(None)


def test_default_thread_count_is_the_affinity_mask(default_threads):
    kc.set_num_threads(None)
    assert kc.get_num_threads() == len(os.sched_getaffinity(0))
    kc.set_num_threads(3)
    assert kc.get_num_threads() == 3


@pytest.mark.parametrize("bad, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_set_num_threads_refuses(default_threads, bad, error):
    with pytest.raises(error, match="at least 1|incompatible function arguments"):
        kc.set_num_threads(bad)


def test_a_process_limited_to_one_cpu_starts_one_worker():
    # A child process narrows its own affinity mask to one CPU; the default
    # follows, and a construction still runs.
    code = ("import os, numpy as np, kavrimo_cpy as kc; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
            "n = kc.get_num_threads(); c = kc.get_Lp_from_coord_matrix(np.eye(5), 3.0, 2.0, 3); "
            "print(n, c.simplices(2).shape[0])")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1", "10"]


@pytest.mark.threads
def test_results_identical_for_every_thread_count(default_threads, capsys):
    X = np.random.default_rng(7).random((2500, 3))
    D = np.linalg.norm(X[:400, None] - X[None, :400], axis=-1)

    def results():
        vr = kc.get_VR_from_coord_matrix(X, 0.12, 4)
        vrd = kc.get_VR_from_dist_matrix(D, 0.3, 3)
        lp = kc.get_Lp_from_coord_matrix(X[:600], 0.15, 3.0, 4)
        out = [kc.subsets(300, 3)]
        for c in (vr, vrd, lp):
            for k in range(4):
                out += [c.simplices(k), c.filtration_values(k)]
        assert max(len(a) for a in out) > 2**17  # levels large enough to be split among workers
        return out

    kc.set_num_threads(1)
    expected = results()
    for n in (2, 3, 8):
        kc.set_num_threads(n)
        got = results()
        assert all(a.tobytes() == b.tobytes() and a.shape == b.shape for a, b in zip(got, expected))


# ---- progress ----

def distances(N, seed=3):
    X = np.random.default_rng(seed).random((N, 3))
    return np.linalg.norm(X[:, None] - X[None, :], axis=-1)


def vr_edges():
    X = np.random.default_rng(5).random((4000, 3))
    return kc.get_VR_from_coord_matrix(X, 0.25, 2)  # about 500,000 edges


@pytest.mark.threads
@pytest.mark.parametrize("what, call, total", [
    ("filtrate", lambda: kc.filtrate(distances(30), 5, P, 2), math.comb(30, 5)),
    ("filtrate_rows", lambda: kc.filtrate_rows(distances(30), 5, P, 1000, 100_000, threads=2), 100_000),
    ("filtration_values", lambda: vr_edges().filtration_values(1), None),
    # every pair of 3,000 rows: 4.5 M edges, enough rows to be split among workers
    ("simplices", lambda: kc.get_VR_from_dist_matrix(np.zeros((3000, 3000)), 1.0, 2).simplices(1), None),
    ("subsets", lambda: kc.subsets(60, 5), None),
])
def test_callback_counts_every_unit_from_the_calling_thread(capsys, what, call, total):
    reports, threads = [], set()

    def callback(done, all_, name):
        reports.append((done, all_, name))
        threads.add(threading.get_ident())

    with kc.progress(callback):
        result = call()
    total = total or len(result)
    assert total > 2**17 or what.startswith("filtrate")  # levels large enough to be split among workers
    assert reports and reports[-1] == (total, total, what)
    reports = [r for r in reports if r[2] == what]  # (the construction of the input reports too)
    assert [d for d, _, _ in reports] == sorted(d for d, _, _ in reports)
    assert {t for _, t, _ in reports} == {total} and threads == {threading.get_ident()}


def test_progress_is_scoped_to_the_block_and_the_thread():
    reports = []
    A = distances(16)
    with kc.progress(lambda *r: reports.append(r)):
        kc.filtrate(A, 3, P, 1)
        in_block = len(reports)
        # Another thread's call inside the block reports nowhere.
        other = threading.Thread(target=kc.filtrate, args=(A, 3, P, 1))
        other.start()
        other.join()
        assert len(reports) == in_block == 1
        with kc.progress(lambda *r: reports.append(("inner",) + r)):  # the innermost block reports
            kc.filtrate(A, 2, P, 1)
        kc.filtrate(A, 2, P, 1)
    kc.filtrate(A, 3, P, 1)
    assert reports == [(560, 560, "filtrate"), ("inner", 120, 120, "filtrate"), (120, 120, "filtrate")]


def test_callback_exception_stops_the_call():
    def callback(done, total, what):
        raise RuntimeError(f"stop at {done}")

    with kc.progress(callback), pytest.raises(RuntimeError, match="stop at"):
        kc.filtrate(distances(16), 3, P, 1)


def test_bar_on_stderr_only_for_calls_longer_than_a_second(capsys, monkeypatch):
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True, raising=False)  # drawn as on a terminal
    A = distances(60)
    with kc.progress():
        kc.filtrate(A, 2, P, 1)
        assert capsys.readouterr().err == ""
        kc.filtrate_rows(A, 5, P, 0, 2_000_000, threads=1)  # 2-4 s
    err = capsys.readouterr().err
    lines = err.split("\r")
    assert err.endswith("\n") and err.count("\n") == 1
    assert lines[-1].startswith("filtrate_rows [########################] 100.0% 2000000/2000000")
    assert any(" s left" in line for line in lines[1:-1])
    kc.filtrate_rows(A, 5, P, 0, 2_000_000, threads=2)
    assert capsys.readouterr().err == ""


# A call of 2-4 s that reports progress, in a child process whose stderr is given.
BAR_CHILD = ("import time, numpy as np, kavrimo_cpy as kc\n"
             "X = np.random.default_rng(3).random((60, 3))\n"
             "A = np.linalg.norm(X[:, None] - X[None, :], axis=-1)\n"
             "t0 = time.perf_counter()\n"
             "with kc.progress():\n"
             "    kc.filtrate_rows(A, 5, np.array([1.0, 2.0, np.inf]), 0, 2_000_000, threads=1)\n"
             "print(time.perf_counter() - t0)\n")
FINAL_LINE = re.compile(rb"filtrate_rows \[#{24}\] 100\.0% 2000000/2000000, [0-9.]+[kMG]?/s, [0-9.]+ s")


def run_bar_child(stderr):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", BAR_CHILD], stdout=subprocess.PIPE, stderr=stderr, env=env,
                         timeout=120, check=True)
    return float(out.stdout), out


@pytest.mark.parametrize("where", ["file", "pipe"])
def test_bar_to_a_file_or_pipe_is_plain_lines_every_few_seconds(where, tmp_path):
    if where == "file":
        with open(tmp_path / "err", "wb") as f:
            elapsed, _ = run_bar_child(f)
        err = (tmp_path / "err").read_bytes()
    else:
        elapsed, out = run_bar_child(subprocess.PIPE)
        err = out.stderr
    assert b"\r" not in err and err.endswith(b"\n")
    lines = err.splitlines()
    # one line per 5 s of running at most, plus the final one
    assert 1 <= len(lines) <= 1 + int(elapsed // 5)
    assert all(line.startswith(b"filtrate_rows [") for line in lines)
    assert FINAL_LINE.fullmatch(lines[-1])


def test_bar_on_a_terminal_clears_what_a_longer_drawing_left():
    import pty

    master, slave = pty.openpty()
    try:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        child = subprocess.Popen([sys.executable, "-c", BAR_CHILD], stdout=subprocess.PIPE, stderr=slave, env=env)
        os.close(slave)
        raw = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the child has closed the terminal
                break
            if not chunk:
                break
            raw += chunk
        child.communicate(timeout=120)
    finally:
        os.close(master)
    assert b"\r" in raw and b" s left" in raw  # drawn in place, with the time left on the way
    # The screen as a terminal shows it: a carriage return moves to the start of
    # the row, each character overwrites the one there.
    rows, row, col = [], bytearray(), 0
    for byte in raw:
        if byte == ord("\r"):
            col = 0
        elif byte == ord("\n"):
            rows.append(bytes(row))
            row, col = bytearray(), 0
        else:
            row[col:col + 1] = bytes([byte])
            col += 1
    assert not row and len(rows) == 1
    assert FINAL_LINE.fullmatch(rows[0].rstrip(b" ")), rows[0]


def test_progress_refuses_a_callback_that_cannot_be_called():
    with pytest.raises(TypeError, match="callback must be callable or None, got int"):
        kc.progress(3)
    with pytest.raises(TypeError, match="without calling its constructor"):
        kc.progress.__new__(kc.progress).__enter__()


@pytest.mark.threads
def test_ctrl_c_ends_the_bar_line_and_stops_the_call():
    from interrupting import interrupt_child

    code = ("import sys, numpy as np, kavrimo_cpy as kc\n"
            "class Terminal:\n"  # the pipe taken for a terminal, so that the bar is drawn in place
            "    def __init__(self, stream): self.stream = stream\n"
            "    def write(self, text): return self.stream.write(text)\n"
            "    def flush(self): self.stream.flush()\n"
            "    def isatty(self): return True\n"
            "sys.stderr = Terminal(sys.stderr)\n"
            "A = np.random.default_rng(0).random((60, 60))\n"
            "print('ready', flush=True)\n"
            "try:\n"
            "    with kc.progress():\n"
            "        kc.filtrate(A, 6, np.array([1.0, 2.0]), 2)\n"
            "    print('finished')\n"
            "except KeyboardInterrupt:\n"
            "    sys.stderr.write('interrupted')\n")
    err, elapsed = interrupt_child(code, delay=1.6)
    assert elapsed < 2.0
    # (the child's stderr is read as text: its carriage returns arrive as
    # newlines) The bar's line was ended before the exception's own output.
    first, *bar, last = err.split("\n")
    assert first == "" and last == "interrupted" and bar and all(line.startswith("filtrate [") for line in bar)


@pytest.mark.threads
@pytest.mark.parametrize("threads", [1, 2])
def test_constructions_report_their_passes(threads):
    X = np.random.default_rng(8).random((3000, 3))
    reports = []
    kc.set_num_threads(threads)
    try:
        with kc.progress(lambda *r: reports.append(r)):
            kc.get_VR_from_coord_matrix(X, 0.1, 4)
            kc.count_VR(X, 0.1, 4)
            lp = kc.get_Lp_from_coord_matrix(X[:300], 0.15, 2.0, 3)
            lp.persistence()
    finally:
        kc.set_num_threads(None)
    last = {}
    for done, total, what in reports:
        assert 0 <= done <= total
        if what in last and last[what][1] == total:
            assert done >= last[what][0]  # one call's count never goes back
        last[what] = (done, total)
    # every row in each pass: neighbours, count, fill (counting stops before the fill)
    assert last["Vietoris-Rips construction"] == (3 * 3000, 3 * 3000)
    assert last["count_VR"] == (2 * 3000, 2 * 3000)
    done, total = last["Lp construction"]
    assert done == total > 0
    levels = [len(level) for level in lp.as_index_list()]
    assert last["persistence"] == (sum(levels), sum(levels))  # every level read, up to the top


@pytest.mark.parametrize("error", [RuntimeError("stop"), KeyboardInterrupt(), SystemExit(3), MemoryError()])
def test_whatever_the_callback_raises_stops_the_call_and_comes_out(error):
    def callback(done, total, what):
        raise error

    A = distances(30)
    with pytest.raises(type(error)), kc.progress(callback):
        kc.filtrate_rows(A, 5, P, 0, 100_000, threads=2)
    # the module is whole afterwards: the same call, without the callback
    assert kc.filtrate_rows(A, 5, P, 0, 1000, threads=2).tobytes() == kc.filtrate(A, 5, P, 1)[:1000].tobytes()


@pytest.mark.parametrize("inside", ["call", "block", "raise in block"])
def test_callback_may_call_the_module_again(inside):
    # A callback that calls the module (whose call reports to the same block:
    # the callback is not entered again while it runs), that opens a progress
    # block of its own, or whose inner block's callback raises.
    A, small = distances(30), distances(9)
    expected_small = kc.filtrate(small, 3, P, 1).tobytes()
    outer, inner = [], []

    def inner_callback(done, total, what):
        inner.append((done, total, what))
        if inside == "raise in block":
            raise ValueError("inner stop")

    def callback(done, total, what):
        outer.append((done, total, what))
        if inside == "call":
            assert kc.filtrate(small, 3, P, 2).tobytes() == expected_small
        else:
            with kc.progress(inner_callback):
                try:
                    assert kc.filtrate(small, 3, P, 2).tobytes() == expected_small
                except ValueError as e:
                    assert inside == "raise in block" and str(e) == "inner stop"

    with kc.progress(callback):
        table = kc.filtrate_rows(A, 5, P, 0, 100_000, threads=2)
    assert table.tobytes() == kc.filtrate(A, 5, P, 1)[:100_000].tobytes()
    assert outer and outer[-1] == (100_000, 100_000, "filtrate_rows")
    assert all(what == "filtrate_rows" for _, _, what in outer)  # the inner calls never reported here
    if inside != "call":
        assert inner and all(r == (84, 84, "filtrate") for r in inner)
