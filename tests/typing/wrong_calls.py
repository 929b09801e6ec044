"""Calls the stubs must reject; each line whose comment says what is wrong must be reported by
mypy (the tests check the line numbers)."""
import numpy as np

import kavrimo_cpy as kc

X = np.zeros((4, 2))
vr = kc.get_VR_from_coord_matrix(X, 0.5, 3)
vr.simplices(k=1)  # wrong: positional only
vr.filtration_values("1")  # wrong: a dimension is an int
lp = kc.get_Lp_from_coord_matrix(X, 0.5, 3)  # wrong: p is missing
rows: list[int] = vr.simplices(1)  # wrong: an int64 array, not a list
kc.Point_double(kc.Point(np.zeros(2, dtype=np.float32)))  # wrong: the twins do not convert
kc.filtrate(X, 2, np.ones(1), thread=1)  # wrong: the keyword is threads
vr.persistence(coeff=2.5)  # wrong: coeff is an int
kc.persistence_of([[[0]]], [[0.0]], max_dim="1")  # wrong: max_dim is an int or None
