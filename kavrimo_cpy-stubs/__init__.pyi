"""Type stubs for kavrimo_cpy: Vietoris-Rips and Lp complexes, the batch
min-max path filtration, simplex volumes and projections over NumPy arrays.

Every numeric class exists twice, over float32 (`..._float`) and float64
(`..._double`). Module functions pick the twin at call time: a float32 array
with a Python float (or a subclass of float, such as numpy.float64) for every
float argument and a Python int for every integer argument selects the float
twin; everything else (float64 arrays, lists, integer arrays, a threshold
written as an int, numpy.float32 or numpy integer scalars) selects the double
twin. The overloads below follow that rule as far as types can tell: they
cannot tell a Python int from a float where a float is expected, so a float32
array with an integer threshold types as the float twin but returns the
double twin.

The point simplex classes are registered under names that are not Python
identifiers ("Simplex_hg::Point<float>float", "Simplex_hg::Point<double>double";
reach them with getattr). These stubs call them _PointSimplex_float and
_PointSimplex_double; the names exist for type checking only.

Parameters are positional-only except those of filtrate, filtrate_rows,
subsets, count_VR, persistence_VR, persistence_of, persistence_pairs_of,
set_num_threads and progress, and the persistence methods, which also take
keywords.

Every class supports pickle, copy.copy and copy.deepcopy; a restored object
is of the same class (the same twin) as the saved one.
"""

from collections.abc import Callable, Sequence
from types import TracebackType
from typing import Any, Protocol, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

_F32Array = NDArray[np.float32]

class _SparseMatrix(Protocol):
    """A SciPy sparse matrix or array of any format (read through its CSR form)."""
    @property
    def shape(self) -> tuple[int, ...]: ...
    def tocsr(self) -> Any: ...

# A distance-matrix argument: a square matrix, a condensed vector of
# N (N - 1) / 2 distances in pdist order, or a SciPy sparse matrix whose absent
# entries are no edge.
_Distances = ArrayLike | _SparseMatrix

# ---- module functions ----

def filtrate(A: ArrayLike, n: int, p: ArrayLike, threads: int) -> NDArray[np.float64]:
    """For every n-subset of the rows of the matrix A (lexicographic order) and
    every exponent in p, the subset's min-max path value: a float64 array of
    shape (choose(N, n), len(p)), or of shape (0,) when n > N."""

def filtrate_rows(
    A: ArrayLike, n: int, p: ArrayLike, first: int, count: int, threads: int = 1
) -> NDArray[np.float64]:
    """Rows first .. first + count - 1 of filtrate(A, n, p, threads), bit for
    bit (fewer at the end of the table, none past it)."""

def subsets(N: int, n: int, first: int = 0, count: int | None = None) -> NDArray[np.int64]:
    """The n-subsets of range(N) at lexicographic positions first, first + 1,
    ... (count of them, or all to the end when count is None), one ascending
    subset per row: row r of subsets(N, n) labels row r of filtrate's table."""

def count_VR(
    A: _Distances, min_dist: float, sz: int, distance_matrix: bool = False, limit: int | None = None
) -> NDArray[np.int64]:
    """The number of simplices of every dimension (vertices first, up to the
    highest non-empty one) of get_VR_from_coord_matrix(A, min_dist, sz), or of
    get_VR_from_dist_matrix(A, min_dist, sz) when distance_matrix is true
    (A then also sparse or condensed), without storing the simplices. With a
    limit, OverflowError once the total passes it."""

def persistence_VR(
    A: _Distances,
    min_dist: float,
    max_dim: int = 1,
    distance_matrix: bool = False,
    coeff: int = 2,
    min_persistence: float = 0.0,
    collapse: bool = True,
) -> list[NDArray[np.float64]]:
    """The persistence diagrams of the Vietoris-Rips filtration of the rows of A
    (coordinates, or a square distance matrix when distance_matrix is true) cut
    at min_dist, dimensions 0 .. max_dim over Z/coeff: what
    get_VR_from_coord_matrix(A, min_dist, max_dim + 2).persistence(max_dim,
    coeff, min_persistence) gives, without building the complex. max_dim is a
    request (dimensions without classes give empty arrays); collapse removes
    dominated edges first, which leaves the diagrams unchanged."""

def threshold_for(A: _Distances, simplices: int, sz: int, distance_matrix: bool = False) -> float:
    """The smallest pair distance t at which count_VR(A, t, sz, distance_matrix)
    totals at least `simplices` (edges strictly shorter than t), by bisection
    over the distinct pair distances with capped counts; ValueError when even
    the full complex has fewer."""

def persistence_of(
    simplices: Sequence[ArrayLike],
    values: Sequence[ArrayLike],
    max_dim: int | None = None,
    coeff: int = 2,
    min_persistence: float = 0.0,
) -> list[NDArray[np.float64]]:
    """Persistence pairs of any filtered complex: simplices[k] an integer array of
    shape (n_k, k + 1) (vertex labels 0 .. 2^63 - 1, each row taken as a set),
    values[k] its n_k filtration values, every face listed with a value no
    larger than its cofaces'. Returns what persistence() returns for a complex
    holding them (ties by dimension, then given order); ValueError naming the
    first offending simplex."""

def persistence_pairs_of(
    simplices: Sequence[ArrayLike],
    values: Sequence[ArrayLike],
    max_dim: int | None = None,
    coeff: int = 2,
    min_persistence: float = 0.0,
) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
    """The pairs of persistence_of with their simplices, as persistence_pairs()
    gives them: per dimension k, (births, deaths) of shapes (m, k + 1) and
    (m, k + 2), labels ascending in each row, an all -1 death row for a class
    that never dies."""

@overload
def get_VR_from_dist_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, sz: int, /
) -> VRComplexFromDistMatrix_float: ...
@overload
def get_VR_from_dist_matrix(A: _Distances, min_dist: float, sz: int, /) -> VRComplexFromDistMatrix_double:
    """The Vietoris-Rips complex of a square distance matrix (or a condensed
    vector, or a SciPy sparse matrix whose absent entries are no edge): every set of at
    most sz rows whose entries (i, j), i > j, are all below min_dist. Prints
    the matrix shape ("N M")."""

@overload
def get_VR_from_coord_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, sz: int, /
) -> VRComplexFromCoordMatrix_float: ...
@overload
def get_VR_from_coord_matrix(A: ArrayLike, min_dist: float, sz: int, /) -> VRComplexFromCoordMatrix_double:
    """The Vietoris-Rips complex of a coordinate matrix (one point per row):
    every set of at most sz points whose Euclidean distances are all below
    min_dist. Prints the matrix shape ("N M")."""

@overload
def get_Lp_from_coord_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, p: float, sz: int, /
) -> LpComplexFromCoordMatrix_float: ...
@overload
def get_Lp_from_coord_matrix(A: ArrayLike, min_dist: float, p: float, sz: int, /) -> LpComplexFromCoordMatrix_double:
    """The Lp complex of a coordinate matrix: every row a vertex, and every
    set of 2 .. sz rows whose min-max Lp path value is below min_dist."""

@overload
def Point(A: _F32Array, /) -> Point_float: ...  # type: ignore[overload-overlap]
@overload
def Point(A: ArrayLike, /) -> Point_double:
    """A point with the coordinates of a one-dimensional array (copied)."""

@overload
def Simplex(points: _F32Array, /) -> _PointSimplex_float: ...  # type: ignore[overload-overlap]
@overload
def Simplex(points: ArrayLike, /) -> _PointSimplex_double:
    """A simplex of points, one vertex per row of a two-dimensional array (copied)."""

# ---- version, thread count, progress ----

__version__: str
"""The version of the installed package (its metadata's version)."""

def set_num_threads(n: int | None) -> None:
    """The number of worker threads of every call that chooses its own (the
    Vietoris-Rips and Lp constructions, simplices, filtration_values,
    subsets); None restores the default, the number of CPUs this process may
    run on (its affinity mask). filtrate's threads argument is not affected.
    ValueError for n below 1."""

def get_num_threads() -> int:
    """The count set by set_num_threads, or the number of CPUs this process
    may run on (its affinity mask)."""

class progress:
    """A context manager under which the long calls of this thread (filtrate,
    filtrate_rows, subsets, simplices, filtration_values, the Vietoris-Rips and
    Lp constructions, count_VR, persistence) report their progress: without a callback, a one-line bar on sys.stderr for calls
    longer than about a second; with one, callback(done, total, what) from the
    calling thread about every 0.1 s and once at the end."""

    def __init__(self, callback: Callable[[int, int, str], object] | None = None) -> None: ...
    def __enter__(self) -> progress: ...
    def __exit__(
        self, exc_type: type[BaseException] | None, exc: BaseException | None, tb: TracebackType | None, /
    ) -> bool: ...

# ---- points and simplices ----

class Point_float:
    def __init__(self, other: Point_float, /) -> None: ...
    def coords(self) -> list[float]: ...

class Point_double:
    def __init__(self, other: Point_double, /) -> None: ...
    def coords(self) -> list[float]: ...

class Simplex_size_tfloat:
    """A simplex of row indices of a complex (float32 twin)."""

    def __init__(self, other: Simplex_size_tfloat, /) -> None: ...
    def dim(self) -> int:
        """Number of vertices minus one."""
    def projection(self, vertex: int, /) -> list[int]:
        """Always raises RuntimeError: row indices have no coordinates."""
    def distance(self, vertex: int, /) -> float:
        """Always raises RuntimeError: row indices have no coordinates."""

class Simplex_size_tdouble:
    """A simplex of row indices of a complex (float64 twin)."""

    def __init__(self, other: Simplex_size_tdouble, /) -> None: ...
    def dim(self) -> int:
        """Number of vertices minus one."""
    def projection(self, vertex: int, /) -> list[int]:
        """Always raises RuntimeError: row indices have no coordinates."""
    def distance(self, vertex: int, /) -> float:
        """Always raises RuntimeError: row indices have no coordinates."""

class _PointSimplex_float:
    """Runtime name "Simplex_hg::Point<float>float": a simplex of points."""

    def __init__(self, other: _PointSimplex_float, /) -> None: ...
    def dim(self) -> int:
        """Number of vertices minus one (2**64 - 1 for a simplex without vertices)."""
    def projection(self, point: Point_float, /) -> list[Point_float]:
        """The nearest points of the simplex to `point`. A full-dimensional
        simplex (one vertex more than coordinates) answers with the nearest
        points of its boundary, one per facet within 0.001 of the best, and
        writes a trace to the process's standard output."""
    def distance(self, point: Point_float, /) -> float:
        """The distance from `point` to the simplex (see projection)."""

class _PointSimplex_double:
    """Runtime name "Simplex_hg::Point<double>double": a simplex of points."""

    def __init__(self, other: _PointSimplex_double, /) -> None: ...
    def dim(self) -> int:
        """Number of vertices minus one (2**64 - 1 for a simplex without vertices)."""
    def projection(self, point: Point_double, /) -> list[Point_double]:
        """The nearest points of the simplex to `point`. A full-dimensional
        simplex (one vertex more than coordinates) answers with the nearest
        points of its boundary, one per facet within 0.001 of the best, and
        writes a trace to the process's standard output."""
    def distance(self, point: Point_double, /) -> float:
        """The distance from `point` to the simplex (see projection)."""

# ---- complexes ----
# Methods shared by every complex class, written out per class so that each
# twin names its own simplex and complex types.

class Complex_float:
    """A skeleton: dimensions 0 .. k of another complex (float32 twin)."""
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its level arrays."""

    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]:
        """Copies of the simplices of dimension k (of the top dimension when k is above it)."""
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

class Complex_double:
    """A skeleton: dimensions 0 .. k of another complex (float64 twin)."""
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its level arrays."""

    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]:
        """Copies of the simplices of dimension k (of the top dimension when k is above it)."""
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

class VRComplexFromDistMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    def __init__(self, A: _Distances, min_dist: float, sz: int, /) -> None:
        """The Vietoris-Rips complex of a square distance matrix (condensed or sparse too; cast to
        float32); prints the matrix shape ("N M")."""
    def volume_of(self, simplex: Simplex_size_tfloat, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), the largest entry (i, j), i > j, among its vertex pairs; 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""

class VRComplexFromDistMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    def __init__(self, A: _Distances, min_dist: float, sz: int, /) -> None:
        """The Vietoris-Rips complex of a square distance matrix (condensed or sparse too); prints the
        matrix shape ("N M")."""
    def volume_of(self, simplex: Simplex_size_tdouble, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), the largest entry (i, j), i > j, among its vertex pairs; 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""

class VRComplexFromCoordMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    def __init__(self, A: ArrayLike, min_dist: float, sz: int, /) -> None:
        """The Vietoris-Rips complex of a coordinate matrix (cast to float32);
        prints the matrix shape ("N M")."""
    def volume_of(self, simplex: Simplex_size_tfloat, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_float]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tfloat, /) -> _PointSimplex_float: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), the largest Euclidean distance among its vertex pairs; 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""

class VRComplexFromCoordMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    def __init__(self, A: ArrayLike, min_dist: float, sz: int, /) -> None:
        """The Vietoris-Rips complex of a coordinate matrix; prints the matrix
        shape ("N M")."""
    def volume_of(self, simplex: Simplex_size_tdouble, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_double]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tdouble, /) -> _PointSimplex_double: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), the largest Euclidean distance among its vertex pairs; 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""

class LpComplexFromCoordMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix, its level arrays and its kept
        filtration values (8 bytes per simplex)."""
    @property
    def exponent(self) -> float:
        """The exponent p the complex was built with."""
    def __init__(self, A: ArrayLike, min_dist: float, p: float, sz: int, /) -> None:
        """The Lp complex of a coordinate matrix (cast to float32)."""
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_float]]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tfloat, /) -> _PointSimplex_float: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), its min-max Lp path value (kept from the construction, copied); 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""

class LpComplexFromCoordMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix, its level arrays and its kept
        filtration values (8 bytes per simplex)."""
    @property
    def exponent(self) -> float:
        """The exponent p the complex was built with."""
    def __init__(self, A: ArrayLike, min_dist: float, p: float, sz: int, /) -> None:
        """The Lp complex of a coordinate matrix."""
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_double]]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tdouble, /) -> _PointSimplex_double: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The simplices of dimension k, shape (m, k + 1), rows as in as_index_list()[k]."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """For each row of simplices(k), its min-max Lp path value (kept from the construction, copied); 0.0 for vertices."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs over Z/coeff per dimension 0 .. max_dim (default: top dimension - 1):
        (birth, death) rows, death inf for classes that never die, sorted; pairs with
        death - birth <= min_persistence left out."""
    def __len__(self) -> int:
        """The number of simplices, of every dimension."""
    def __repr__(self) -> str:
        """<ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>."""

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The simplices of the pairs of persistence() with the same arguments: per
        dimension k, (births, deaths) of shapes (m, k + 1) and (m, k + 2), row i the
        vertices of the simplices whose values are the i-th pair's birth and death;
        an all -1 death row for a class that never dies."""
