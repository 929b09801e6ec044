"""Straightforward reference for the min-max path value of a vertex set,
written from its definition: every ordering of the vertices, every strictly
increasing position list of length 2..k, the three exponent branches, the
NaN rules and the starting values. The power function is the C library's own.
Exponents below SMALL_EXPONENT take the Lp norm to 60 digits (small_norm):
the module's answer there is correct to a few roundings, not bit for bit, so
compare those with a tolerance.
"""
import ctypes
import ctypes.util
import decimal
import itertools
import math

import numpy as np

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.pow.restype = ctypes.c_double
_libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]

DBL_MIN = 2.2250738585072014e-308
FLT_MIN = 1.1754943508222875e-38
SMALL_EXPONENT = 2.0 ** -6


def cpow(x, y):
    # NumPy's power takes shortcuts for some exponents, and math.pow raises
    # where C returns inf or nan: call the C function.
    return np.float64(_libm.pow(float(x), float(y)))


def small_norm(steps, p):
    """(sum |a|^p)^(1/p) of finite or infinite steps, to 60 digits, rounded
    to a double (inf beyond the doubles; NaN with a NaN step)."""
    a = [abs(float(x)) for x in steps]
    if any(math.isnan(x) for x in a):
        return math.nan
    if any(math.isinf(x) for x in a):
        return math.inf
    m = max(a, default=0.0)
    if m == 0:
        return 0.0
    with decimal.localcontext() as ctx:
        ctx.prec = 60
        P, M = decimal.Decimal(p), decimal.Decimal(m)
        total = sum(((decimal.Decimal(x) / M).ln() * P).exp() for x in a if x != 0)
        log_norm = M.ln() + total.ln() / P
        if log_norm > 710:
            return math.inf
        return float(log_norm.exp())


def ordering_value(E, perm, p, scalar=np.float64, exact=False):
    """Largest sub-path length of one ordering; E[i][j] is the step from
    position i to position j. exact: every power norm to 60 digits (the true
    value, not the module's arithmetic)."""
    with np.errstate(over="ignore", under="ignore", divide="ignore", invalid="ignore"):
        return _ordering_value(E, perm, p, scalar, exact)


def _ordering_value(E, perm, p, scalar, exact):
    k = len(perm)
    ds = scalar(np.finfo(scalar).tiny)
    for L in range(2, k + 1):
        for I in itertools.combinations(range(k), L):
            a = [scalar(E[perm[I[t]]][perm[I[t + 1]]]) for t in range(L - 1)]
            if abs(p - 1) < 1e-6:
                norm = scalar(0)
                for x in a:
                    norm = scalar(norm + x)
            elif p == math.inf:
                norm = scalar(FLT_MIN)
                for x in a:
                    if x > norm:
                        norm = x
            elif 0 < p < SMALL_EXPONENT or (exact and p > 0):
                norm = scalar(small_norm(a, p))
            else:
                plain = scalar(0)
                for x in a:
                    plain = scalar(np.float64(plain) + cpow(abs(x), p))
                norm = scalar(cpow(plain, np.float64(1.0) / np.float64(p)))
                steps = [abs(np.float64(x)) for x in a]
                if (0 < p < math.inf and (np.isinf(plain) or plain < np.finfo(scalar).tiny)
                        and all(np.isfinite(steps)) and any(s != 0 for s in steps)):
                    # beyond the range of the scalar: the same norm scaled by
                    # the largest step
                    m = max(steps)
                    total = np.float64(0)
                    for s in steps:
                        total = np.float64(total + cpow(s / m, p))
                    norm = scalar(m * cpow(total, np.float64(1.0) / np.float64(p)))
            if norm > ds:
                ds = norm
    return ds


def set_value(E, p, scalar=np.float64, exact=False):
    """Smallest ordering value over all orderings."""
    fs = scalar(np.inf)
    with np.errstate(over="ignore", divide="ignore", invalid="ignore"):  # inf and nan are part of the rules
        for perm in itertools.permutations(range(len(E))):
            d = ordering_value(E, perm, p, scalar, exact)
            if d < fs:
                fs = d
    return fs
