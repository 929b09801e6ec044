"""Long calls under an address-space limit: every allocation failure, on any
thread, reaches Python as MemoryError and the process never aborts."""
import os
import subprocess
import sys

import pytest

# AddressSanitizer reserves terabytes of shadow memory up front, so an
# address-space limit means nothing under it.
pytestmark = pytest.mark.skipif(bool(os.environ.get("KAVRIMO_SANITIZER")),
                                reason="a sanitizer's reserved memory makes RLIMIT_AS meaningless")

# Runs the build of each twin under a soft limit of the current address
# space plus 4 MB .. 512 MB (the hard limit stays, so the child lifts the
# soft one after each build): from no room for a thread's stack, through
# failures in the middle of the work on the workers, to success. Prints the
# outcome of each build; a crash ends the child early with its status.
SWEEP = """
import resource, sys
import numpy as np
import kavrimo_cpy as kc

def address_space():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

rng = np.random.default_rng(0)
X = rng.random((800, 3))
D = np.linalg.norm(X[:, None] - X[None], axis=-1)
builds = {
    "vr_coord": lambda dtype: kc.get_VR_from_coord_matrix(X.astype(dtype), 0.3, 4),
    "vr_dist": lambda dtype: kc.get_VR_from_dist_matrix(D.astype(dtype), 0.3, 4),
    "lp": lambda dtype: kc.get_Lp_from_coord_matrix(X[:500].astype(dtype), 0.25, 2.0, 4),
    "filtrate": lambda dtype: kc.filtrate(D[:60, :60].astype(dtype), 4, np.array([2.0, 1.0]), 2),
    "persistence_vr": lambda dtype: kc.persistence_VR(X.astype(dtype), 0.3, 2, collapse=dtype == np.float32),
}
build = builds[sys.argv[1]]
unlimited = resource.RLIM_INFINITY
for dtype in (np.float64, np.float32):
    for mb in (4, 8, 16, 32, 48, 64, 96, 128, 192, 256, 384, 512):
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + (mb << 20), unlimited))
        try:
            build(dtype)
            outcome = "ok"
        except MemoryError:
            outcome = "MemoryError"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (unlimited, unlimited))
        print("outcome", outcome, flush=True)
"""


@pytest.mark.parametrize("build", ["vr_coord", "vr_dist", "lp", "filtrate", "persistence_vr"])
def test_memory_limits_give_memory_error_or_success(build):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", SWEEP, build], capture_output=True, text=True, env=env,
                           timeout=300)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    outcomes = [line.split()[1] for line in child.stdout.splitlines() if line.startswith("outcome")]
    assert len(outcomes) == 24
    assert set(outcomes) <= {"ok", "MemoryError"}
    # the sweep reaches both ends: failures and a finished build
    assert "MemoryError" in outcomes and outcomes[11] == outcomes[23] == "ok", outcomes



# A worker thread whose stack just fits under the address-space limit must
# still find room for its first allocation: its block of the C++ runtime's
# thread-local data, which the C library does not let fail softly (it ends
# the process). The child finds by bisection the smallest margin over the
# current address space at which filtrate on two threads succeeds, then runs
# it at every page of margin from 1 MB below that to 256 KB above.
THREAD_START_SWEEP = """
import resource
import numpy as np
import kavrimo_cpy as kc

def address_space():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))

A = np.random.default_rng(1).random((12, 12))
unlimited = resource.RLIM_INFINITY

def outcome(pages):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + pages * 4096, unlimited))
    try:
        kc.filtrate(A, 3, np.array([2.0, 1.0]), 2)
        return "ok"
    except MemoryError:
        return "MemoryError"
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (unlimited, unlimited))

low, high = 256, 64 * 256  # 1 MB fails, 64 MB succeeds
assert outcome(low) == "MemoryError" and outcome(high) == "ok"
while high - low > 1:
    mid = (low + high) // 2
    if outcome(mid) == "ok":
        high = mid
    else:
        low = mid
outcomes = [outcome(pages) for pages in range(high - 256, high + 64)]
print("outcomes", *sorted(set(outcomes)))
"""


def test_worker_whose_stack_just_fits_does_not_abort():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", THREAD_START_SWEEP], capture_output=True, text=True, env=env,
                           timeout=300)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    assert child.stdout.split()[-3:] == ["outcomes", "MemoryError", "ok"], child.stdout[-2000:]
