import os

import numpy as np
import pytest


@pytest.fixture
def rng():
    return np.random.default_rng(12345)


try:
    from hypothesis import settings
except ImportError:  # the property tests then fail to import and say why
    pass
else:
    # "ci" (the default): a fixed, derandomized set of bounded examples, so
    # every run checks the same cases and a failure reproduces. "explore":
    # many more random examples, for a search by hand
    # (HYPOTHESIS_PROFILE=explore pytest tests/test_properties.py).
    settings.register_profile("ci", max_examples=30, derandomize=True, deadline=None, database=None,
                              print_blob=True)
    settings.register_profile("explore", max_examples=2000, deadline=None)
    settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))
