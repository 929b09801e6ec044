"""Every threaded path over thread counts 1 .. 7, repeated: the results must not
depend on the thread count or on the run. Short here; the ThreadSanitizer pass
of `make sanitize` repeats it KAVRIMO_STRESS_ROUNDS times."""
import os
import threading

import numpy as np
import pytest

import _kavrimo_internals as internals
import kavrimo_cpy as kc

pytestmark = pytest.mark.threads

ROUNDS = int(os.environ.get("KAVRIMO_STRESS_ROUNDS", "1"))
THREADS = range(1, 8)


@pytest.fixture(scope="module")
def cloud():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(10, 3))
    A = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    A[0, 3] = np.nan  # asymmetric, with a missing length
    return X, A


@pytest.mark.parametrize("threads", THREADS)
def test_filtrate(cloud, threads):
    _, A = cloud
    p = np.array([1.0, 2.0, np.inf])
    expected = kc.filtrate(A, 4, p, 1).tobytes()
    for _ in range(ROUNDS):
        assert kc.filtrate(A, 4, p, threads).tobytes() == expected


@pytest.mark.parametrize("threads", THREADS)
def test_lp_builder(cloud, threads):
    X, _ = cloud
    Xf = X.astype(np.float32)
    expected = internals.lp_index_list_double(X, 2.0, 2.0, 4, 1)
    expected_f = internals.lp_index_list_float(Xf, 2.0, 2.0, 4, 1)
    assert sum(len(level) for level in expected[1:]) > 50
    for _ in range(ROUNDS):
        assert internals.lp_index_list_double(X, 2.0, 2.0, 4, threads) == expected
        assert internals.lp_index_list_float(Xf, 2.0, 2.0, 4, threads) == expected_f


@pytest.mark.parametrize("threads", THREADS)
def test_long_call(threads):
    for _ in range(ROUNDS):
        assert internals.long_call_spin(threads, 0.02) == 0
        with pytest.raises(ValueError, match="worker failed on purpose"):
            internals.long_call_spin(threads, 5.0, fail_worker=threads - 1)


def test_set_num_threads_from_other_threads_during_builds(capsys):
    # Python threads change the thread count (and set it back to the default)
    # all the time while this thread builds and reads complexes: each call
    # takes one count when it starts, and the results never change.
    X = np.random.default_rng(9).random((1500, 3))

    def results():
        vr = kc.get_VR_from_coord_matrix(X, 0.12, 4)
        lp = kc.get_Lp_from_coord_matrix(X[:400], 0.2, 3.0, 3)
        out = [kc.subsets(200, 3), kc.count_VR(X, 0.12, 4)]
        for c in (vr, lp):
            out += [a for k in range(3) for a in (c.simplices(k), c.filtration_values(k))]
        return [(a.shape, a.tobytes()) for a in out]

    kc.set_num_threads(1)
    expected = results()
    stop = threading.Event()

    def flip(seed):
        rng = np.random.default_rng(seed)
        while not stop.is_set():
            n = int(rng.integers(0, 6))
            kc.set_num_threads(n or None)
            assert kc.get_num_threads() >= 1

    flippers = [threading.Thread(target=flip, args=(seed,)) for seed in range(3)]
    for t in flippers:
        t.start()
    try:
        for _ in range(2 * ROUNDS):
            assert results() == expected
    finally:
        stop.set()
        for t in flippers:
            t.join()
        kc.set_num_threads(None)
