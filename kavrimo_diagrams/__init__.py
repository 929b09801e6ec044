"""Persistence diagrams as kavrimo_cpy gives them: plots, Betti curves and
conversions to and from GUDHI's and persim's forms.

A *diagram list* is what `persistence()` and `persistence_VR` return: a list
with one array of shape (m, 2) per dimension 0, 1, 2, ..., rows (birth,
death), death `inf` for a class that never dies (an essential class). Every
function here takes any sequence of such arrays (array-likes of real numbers;
an empty dimension may be an empty array of any shape) and refuses anything
else with a TypeError or ValueError saying what is wrong.

- plot_diagram, plot_barcode: matplotlib pictures (the `plot` extra:
  `pip install kavrimo_cpy[plot]`); matplotlib is imported when they are
  called, never by `import kavrimo_diagrams`.
- betti_curves: the Betti numbers of each dimension over a grid of values.
- to_gudhi / from_gudhi: GUDHI's `[(dim, (birth, death)), ...]` list.
- to_persim / from_persim: persim's list of (m, 2) arrays.
"""
from __future__ import annotations

import math
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

if TYPE_CHECKING:
    from matplotlib.axes import Axes

__all__ = ["Diagrams", "GudhiPairs", "plot_diagram", "plot_barcode", "betti_curves",
           "to_gudhi", "from_gudhi", "to_persim", "from_persim"]

# One (m, 2) float64 array of (birth, death) rows per dimension.
Diagrams = list[NDArray[np.float64]]
# GUDHI's form: (dimension, (birth, death)) per pair.
GudhiPairs = list[tuple[int, tuple[float, float]]]

PLOT_EXTRA = "kavrimo_cpy[plot]"


def _checked(diagrams: Sequence[ArrayLike], what: str = "diagrams") -> Diagrams:
    """float64 (m, 2) copies of the dimensions of `diagrams`, each checked:
    real numbers, no NaN, births finite, deaths not below births."""
    if isinstance(diagrams, (np.ndarray, str, bytes)) or not isinstance(diagrams, Sequence):
        raise TypeError(f"{what} must be a list of (m, 2) arrays, one per dimension, "
                        f"not {type(diagrams).__name__}")
    out: Diagrams = []
    for dim, item in enumerate(diagrams):
        if isinstance(item, (str, bytes)) or item is None:
            raise TypeError(f"{what}[{dim}] must be an (m, 2) array of (birth, death) rows, "
                            f"not {type(item).__name__}")
        try:
            array = np.asarray(item)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{what}[{dim}] is not an array of numbers: {error}") from None
        if array.dtype.kind not in "biuf":
            raise TypeError(f"{what}[{dim}] must hold real numbers, not dtype {array.dtype}")
        if array.size == 0:
            out.append(np.empty((0, 2), dtype=np.float64))
            continue
        if array.ndim != 2 or array.shape[1] != 2:
            raise ValueError(f"{what}[{dim}] must have shape (m, 2) (rows of birth, death), "
                             f"not {array.shape}")
        pairs = np.array(array, dtype=np.float64)
        if np.isnan(pairs).any():
            raise ValueError(f"{what}[{dim}] holds NaN")
        if not np.isfinite(pairs[:, 0]).all():
            raise ValueError(f"{what}[{dim}] has an infinite birth (only deaths may be inf)")
        if (pairs[:, 1] < pairs[:, 0]).any():
            row = int(np.argmax(pairs[:, 1] < pairs[:, 0]))
            raise ValueError(f"{what}[{dim}] row {row} dies before it is born: {tuple(pairs[row])}")
        out.append(pairs)
    return out


def _by_birth_then_death(pairs: NDArray[np.float64]) -> NDArray[np.float64]:
    return pairs[np.lexsort((pairs[:, 1], pairs[:, 0]))]


# ---- conversions ------------------------------------------------------------

def to_gudhi(diagrams: Sequence[ArrayLike]) -> GudhiPairs:
    """GUDHI's list `[(dim, (birth, death)), ...]` of the diagrams, in the
    order of `SimplexTree.persistence()`: by decreasing dimension, then by
    decreasing lifetime death - birth (classes that never die first), ties
    by birth. Values are Python floats, inf for classes that never die."""
    out: GudhiPairs = []
    for dim, pairs in reversed(list(enumerate(_checked(diagrams)))):
        life = pairs[:, 1] - pairs[:, 0]
        for birth, death in pairs[np.lexsort((pairs[:, 0], -life))]:
            out.append((dim, (float(birth), float(death))))
    return out


def from_gudhi(pairs: Sequence[tuple[int, tuple[float, float]]], max_dim: int | None = None) -> Diagrams:
    """The diagram list of GUDHI's pairs `[(dim, (birth, death)), ...]` (as
    `SimplexTree.persistence()` returns them, in any order): one float64
    (m, 2) array per dimension 0 ... max_dim, sorted by birth then death as
    `persistence()` sorts them, empty arrays for dimensions without pairs.
    `max_dim` defaults to the highest dimension present (an empty list then
    gives []); pairs above it are left out (GUDHI also reports the top
    dimension of the complex, which `persistence()` does not)."""
    if isinstance(pairs, (np.ndarray, str, bytes)) or not isinstance(pairs, Sequence):
        raise TypeError(f"pairs must be a list of (dim, (birth, death)), not {type(pairs).__name__}")
    if max_dim is not None and (isinstance(max_dim, bool) or not isinstance(max_dim, (int, np.integer))
                                or max_dim < 0):
        raise ValueError(f"max_dim must be None or an integer >= 0, not {max_dim!r}")
    by_dim: dict[int, list[tuple[float, float]]] = {}
    for i, entry in enumerate(pairs):
        try:
            dim, (birth, death) = entry
        except (TypeError, ValueError):
            raise TypeError(f"pairs[{i}] must be (dim, (birth, death)), not {entry!r}") from None
        if isinstance(dim, bool) or not isinstance(dim, (int, np.integer)) or dim < 0:
            raise ValueError(f"pairs[{i}] has dimension {dim!r}; it must be an integer >= 0")
        by_dim.setdefault(int(dim), []).append((birth, death))
    top = max(by_dim, default=-1) if max_dim is None else int(max_dim)
    rows = [np.array(by_dim.get(d, []), dtype=object).reshape(-1, 2) for d in range(top + 1)]
    try:
        as_float = [r.astype(np.float64) for r in rows]
    except (TypeError, ValueError) as error:
        raise TypeError(f"pairs must hold real (birth, death) values: {error}") from None
    return [_by_birth_then_death(p) for p in _checked(as_float, "dimension")]


def to_persim(diagrams: Sequence[ArrayLike]) -> Diagrams:
    """persim's input (`persim.plot_diagrams`, `persim.bottleneck`, ...): a
    list of float64 (m, 2) arrays, one per dimension, inf deaths kept for
    classes that never die. The arrays are checked copies."""
    return _checked(diagrams)


def from_persim(diagrams: Sequence[ArrayLike] | NDArray[Any]) -> Diagrams:
    """The diagram list of persim's (or ripser's `dgms`) list of (m, 2)
    arrays, one per dimension; a single (m, 2) array is taken as dimension 0
    alone. Each dimension sorted by birth then death, as `persistence()`."""
    if isinstance(diagrams, np.ndarray):
        if diagrams.ndim == 2:
            return from_persim([diagrams])
        raise TypeError(f"diagrams must be a list of (m, 2) arrays or one (m, 2) array, "
                        f"not an array of shape {diagrams.shape}")
    return [_by_birth_then_death(p) for p in _checked(diagrams)]


# ---- Betti curves -----------------------------------------------------------

def betti_curves(diagrams: Sequence[ArrayLike], grid: ArrayLike) -> NDArray[np.int64]:
    """Betti numbers over a grid: an int64 array of shape (len(diagrams),
    len(grid)) whose entry [k, j] is the number of pairs of dimension k
    alive at grid[j], alive meaning birth <= t < death (a class is there at
    the value it is born and gone at the value it dies; a pair with birth ==
    death is never counted; one that never dies counts at every t >= birth)."""
    checked = _checked(diagrams)
    values = np.asarray(grid)
    if values.dtype.kind not in "biuf":
        raise TypeError(f"grid must hold real numbers, not dtype {values.dtype}")
    if values.ndim != 1:
        raise ValueError(f"grid must be one-dimensional, not of shape {values.shape}")
    t = values.astype(np.float64)
    if np.isnan(t).any():
        raise ValueError("grid holds NaN")
    out = np.zeros((len(checked), len(t)), dtype=np.int64)
    for k, pairs in enumerate(checked):
        # born by t minus dead by t: every pair dead by t is born by t.
        born = np.searchsorted(np.sort(pairs[:, 0]), t, side="right")
        dead = np.searchsorted(np.sort(pairs[:, 1]), t, side="right")
        out[k] = born - dead
    return out


# ---- pictures ---------------------------------------------------------------

MARKERS = ("o", "^", "s", "D", "v", "P", "X", "*")


def _axes(ax: Axes | None) -> Axes:
    """`ax`, or the current axes of pyplot; matplotlib imported here so that
    the package imports without it."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plotting diagrams needs matplotlib, which is not installed: "
                          f"pip install '{PLOT_EXTRA}' (or pip install matplotlib)") from error
    if ax is None:
        ax = plt.gca()
    return ax


def _range(checked: Diagrams, inf_level: float | None) -> tuple[float, float, float]:
    """(low, high, inf_level): the smallest birth, the largest finite value
    and the value at which classes that never die are drawn (above every
    finite value by a tenth of the span unless given)."""
    finite = np.concatenate([p[np.isfinite(p)] for p in checked] + [np.empty(0)])
    low = float(finite.min()) if finite.size else 0.0
    high = float(finite.max()) if finite.size else 1.0
    span = high - low if high > low else max(abs(high), 1.0)
    if inf_level is None:
        inf_level = high + 0.1 * span
    elif not math.isfinite(inf_level) or inf_level < high:
        raise ValueError(f"inf_level must be a finite value at or above the largest finite value {high}, "
                         f"not {inf_level!r}")
    return low, high, float(inf_level)


def plot_diagram(diagrams: Sequence[ArrayLike], ax: Axes | None = None, *, inf_level: float | None = None,
                 title: str | None = None, legend: bool = True, size: float = 20.0) -> Axes:
    """Draws the persistence diagram (birth against death) on `ax` (default:
    pyplot's current axes) and returns the axes: one colour and marker per
    dimension, labelled "H<dim> (<number of pairs>)" in the legend (empty
    dimensions are left out), the diagonal birth = death, and classes that
    never die at the dashed line `inf_level` (by default a tenth of the span
    above the largest finite value), labelled "inf". Needs matplotlib."""
    checked = _checked(diagrams)
    ax = _axes(ax)
    low, _, top = _range(checked, inf_level)
    margin = 0.03 * (top - low if top > low else 1.0)
    lo, hi = low - margin, top + margin
    ax.plot([lo, hi], [lo, hi], color="grey", lw=0.8, zorder=1)
    if any(np.isinf(p[:, 1]).any() for p in checked):
        ax.axhline(top, color="grey", lw=0.8, ls="--", zorder=1, gid="inf", label="inf (never dies)")
        ax.annotate("inf", xy=(0.0, top), xycoords=("axes fraction", "data"), xytext=(3, 2),
                    textcoords="offset points", ha="left", va="bottom", color="grey")
    for dim, pairs in enumerate(checked):
        if len(pairs) == 0:
            continue
        deaths = np.where(np.isinf(pairs[:, 1]), top, pairs[:, 1])
        ax.scatter(pairs[:, 0], deaths, s=size, color=f"C{dim % 10}", marker=MARKERS[dim % len(MARKERS)],
                   zorder=2, gid=f"H{dim}", label=f"H{dim} ({len(pairs)})")
    ax.set_xlim(lo, hi)
    ax.set_ylim(lo, hi + margin)
    ax.set_xlabel("birth")
    ax.set_ylabel("death")
    if title is not None:
        ax.set_title(title)
    if legend:
        ax.legend(loc="lower right")  # below the diagonal, where no pair is
    return ax


def plot_barcode(diagrams: Sequence[ArrayLike], ax: Axes | None = None, *, inf_level: float | None = None,
                 title: str | None = None, legend: bool = True, linewidth: float = 1.5) -> Axes:
    """Draws the barcode on `ax` (default: pyplot's current axes) and returns
    the axes: one horizontal bar from birth to death per pair, grouped by
    dimension (dimension 0 at the top, each group sorted by birth then
    death), one colour per dimension labelled "H<dim> (<number of bars>)" in
    the legend; bars of classes that never die run to the dashed line
    `inf_level` (as in plot_diagram), labelled "inf". Needs matplotlib."""
    checked = _checked(diagrams)
    ax = _axes(ax)
    low, _, top = _range(checked, inf_level)
    row = 0
    for dim, pairs in enumerate(checked):
        if len(pairs) == 0:
            continue
        pairs = _by_birth_then_death(pairs)
        rows = -(row + np.arange(len(pairs)))
        ax.hlines(rows, pairs[:, 0], np.where(np.isinf(pairs[:, 1]), top, pairs[:, 1]), colors=f"C{dim % 10}",
                  lw=linewidth, gid=f"H{dim}", label=f"H{dim} ({len(pairs)})")
        row += len(pairs) + max(1, len(pairs) // 20)  # a gap between the groups
    if any(np.isinf(p[:, 1]).any() for p in checked):
        ax.axvline(top, color="grey", lw=0.8, ls="--", gid="inf", label="inf (never dies)")
        ax.annotate("inf", xy=(top, 1.0), xycoords=("data", "axes fraction"), xytext=(0, 3),
                    textcoords="offset points", ha="center", va="bottom", color="grey")
    margin = 0.03 * (top - low if top > low else 1.0)
    ax.set_xlim(low - margin, top + margin)
    ax.set_yticks([])
    ax.set_xlabel("filtration value")
    if title is not None:
        ax.set_title(title)
    if legend:
        ax.legend(loc="upper right")  # above the short bars that start each group
    return ax
