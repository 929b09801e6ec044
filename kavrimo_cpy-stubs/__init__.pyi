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
count_VR_rows, VR_rows, count_Lp_rows, Lp_rows, set_num_threads and progress,
and the persistence methods, which also take keywords.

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

# For every n-subset of the rows of the matrix A (lexicographic order) and
# every exponent in p, the subset's min-max path value: a float64 array of
# shape (choose(N, n), len(p)), or of shape (0,) when n > N.
def filtrate(A: ArrayLike, n: int, p: ArrayLike, threads: int) -> NDArray[np.float64]:
    """filter complex"""

def filtrate_rows(
    A: ArrayLike, n: int, p: ArrayLike, first: int, count: int, threads: int = 1
) -> NDArray[np.float64]:
    """rows first .. first + count - 1 of filtrate(A, n, p, threads): the same values bit for bit, fewer rows at the end of the table"""

def subsets(N: int, n: int, first: int = 0, count: int | None = None) -> NDArray[np.int64]:
    """the n-subsets of range(N) at lexicographic positions first, first + 1, ... (count of them, or all to the end when count is None) as an int64 array, one ascending subset per row; row r of subsets(N, n) labels row r of filtrate's table"""

def count_VR(
    A: _Distances, min_dist: float, sz: int, distance_matrix: bool = False, limit: int | None = None
) -> NDArray[np.int64]:
    """The number of simplices of every dimension, vertices first, of the Vietoris-Rips
    complex get_VR_from_coord_matrix(A, min_dist, sz) would build (of
    get_VR_from_dist_matrix(A, min_dist, sz) when distance_matrix is true), as an
    int64 array up to the highest non-empty dimension, without storing the
    simplices: the memory used is that of the matrix copy and the neighbour lists.
    Runs with the interpreter lock released; Ctrl-C stops it."""

def persistence_VR(
    A: _Distances,
    min_dist: float,
    max_dim: int = 1,
    distance_matrix: bool = False,
    coeff: int = 2,
    min_persistence: float = 0.0,
    collapse: bool = True,
) -> list[NDArray[np.float64]]:
    """persistence_VR(A, min_dist, max_dim=1, distance_matrix=False, coeff=2, min_persistence=0.0, collapse=True)

    The persistence diagrams of the Vietoris-Rips filtration of the rows of A
    (coordinates, or a square distance matrix when distance_matrix is true) cut at
    min_dist (edges strictly below it), dimensions 0 .. max_dim, with coefficients in
    Z/coeff: a list of max_dim + 1 float64 arrays of shape (m, 2), exactly what
    get_VR_from_coord_matrix(A, min_dist, max_dim + 2).persistence(max_dim, coeff,
    min_persistence) gives (get_VR_from_dist_matrix for a distance matrix), the
    complex never stored. max_dim is a request: dimensions without classes give
    empty arrays. With collapse, edges dominated in the filtration are collapsed
    first, which leaves every diagram unchanged (skipped for a negative
    min_persistence, which asks for pairs of length zero). The twin is picked as for
    the factories. Runs on get_num_threads() threads with the interpreter lock
    released; Ctrl-C stops it."""

def threshold_for(A: _Distances, simplices: int, sz: int, distance_matrix: bool = False) -> float:
    """threshold_for(A, simplices, sz, distance_matrix=False): the smallest pair
    distance t such that the Vietoris-Rips complex count_VR(A, t, sz,
    distance_matrix) has at least `simplices` simplices (vertices included; edges
    strictly shorter than t), found by bisection with counts stopped past
    1.1 x simplices: over the sorted distinct pair distances when there are at
    most 4096 (then exact: the next smaller distance gives fewer), else over 4096
    of them sampled, refined between the two samples around the answer; after 12
    counts it stops at the first threshold whose count is known to lie within 10%
    above the asked one (24 counts at most). When only the longest edges reach
    the count, the value just above the longest distance is returned. ValueError
    when even the full complex has fewer simplices."""

def persistence_of(
    simplices: Sequence[ArrayLike],
    values: Sequence[ArrayLike],
    max_dim: int | None = None,
    coeff: int = 2,
    min_persistence: float = 0.0,
) -> list[NDArray[np.float64]]:
    """persistence_of(simplices, values, max_dim=None, coeff=2, min_persistence=0.0)

    Persistence pairs of any filtered simplicial complex: simplices[k] is an integer
    array of shape (n_k, k + 1), one simplex of dimension k per row (vertex labels:
    any integers from 0 to 2^63 - 1, in any order within a row; each row is taken
    as the set of its labels), values[k] a sequence of n_k filtration values. Every
    face of every simplex must be listed in the dimension below with a value no
    larger than the simplex's. Returns what persistence() returns for a complex
    holding these simplices and values (ties broken by dimension, then by the order
    given): a list with one float64 array of shape (m, 2) per dimension 0 ..
    max_dim, rows (birth, death), death inf for classes that never die, sorted by
    birth then death. ValueError naming the first offending simplex (dimension
    by dimension, row by row) for a missing face, a face valued above its coface,
    a simplex listed twice, a repeated or negative vertex label, a NaN value;
    ValueError for shapes that do not match and the arguments persistence()
    refuses as values; TypeError for labels that are not integers and, as
    persistence(), for a max_dim or coeff that is not an integer. Runs on
    get_num_threads() threads with the interpreter lock released; Ctrl-C stops it."""

def persistence_pairs_of(
    simplices: Sequence[ArrayLike],
    values: Sequence[ArrayLike],
    max_dim: int | None = None,
    coeff: int = 2,
    min_persistence: float = 0.0,
) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
    """persistence_pairs_of(simplices, values, max_dim=None, coeff=2, min_persistence=0.0)

    The pairs of persistence_of(simplices, values, max_dim, coeff, min_persistence)
    with the simplices that make them, as persistence_pairs() gives them for a
    complex: per dimension k a tuple (births, deaths) of int64 arrays of shapes
    (m, k + 1) and (m, k + 2), rows the vertex labels in ascending order, an
    all -1 death row for a class that never dies. The same input, checks and
    errors as persistence_of."""

def count_VR_rows(
    A: _Distances, min_dist: float, sz: int, first: int, count: int, distance_matrix: bool = False
) -> NDArray[np.int64]:
    """count_VR_rows(A, min_dist, sz, first, count, distance_matrix=False): for each
    level k = 0 .. L-1 (L = sz, at least 1 and at most the number of rows), the
    number of k-simplices of get_VR_from_coord_matrix(A, min_dist, sz)
    (get_VR_from_dist_matrix when distance_matrix is true) whose first vertex
    (column 0 of simplices(k), the highest) lies in rows first .. first + count - 1,
    as an int64 array of length L: the lengths of the pieces VR_rows gives, nothing
    stored. Runs with the interpreter lock released; Ctrl-C stops it."""

def VR_rows(
    A: _Distances, min_dist: float, sz: int, first: int, count: int, distance_matrix: bool = False
) -> list[tuple[NDArray[np.int64], NDArray[np.float64]]]:
    """VR_rows(A, min_dist, sz, first, count, distance_matrix=False): the piece of
    rows first .. first + count - 1 of get_VR_from_coord_matrix(A, min_dist, sz)
    (get_VR_from_dist_matrix when distance_matrix is true): for each level
    k = 0 .. L-1 (L = sz, at least 1 and at most the number of rows) a tuple
    (simplices, values), an int64 array of shape (m, k + 1) and a float64 array of
    length m, the k-simplices whose first vertex (column 0, the highest) lies in the
    range, in stored order, with their filtration values. The pieces of consecutive
    ranges covering every row, concatenated, are exactly simplices(k) and
    filtration_values(k) of the complex, for any thread count. A piece grows only
    its own top vertices. Runs with the interpreter lock released; Ctrl-C stops it."""

def count_Lp_rows(A: ArrayLike, min_dist: float, p: float, sz: int, first: int, count: int) -> NDArray[np.int64]:
    """count_Lp_rows(A, min_dist, p, sz, first, count): for each level k = 0 .. L-1
    (L = sz, at least 1 and at most the number of rows), the number of k-simplices
    of get_Lp_from_coord_matrix(A, min_dist, p, sz) whose first vertex (column 0 of
    simplices(k), the lowest) lies in rows first .. first + count - 1, as an int64
    array of length L: the lengths of the pieces Lp_rows gives (the piece is grown
    to count it, only its current level kept). Runs with the interpreter lock
    released; Ctrl-C stops it."""

def Lp_rows(
    A: ArrayLike, min_dist: float, p: float, sz: int, first: int, count: int
) -> list[tuple[NDArray[np.int64], NDArray[np.float64]]]:
    """Lp_rows(A, min_dist, p, sz, first, count): the piece of rows first ..
    first + count - 1 of get_Lp_from_coord_matrix(A, min_dist, p, sz): for each
    level k = 0 .. L-1 (L = sz, at least 1 and at most the number of rows) a tuple
    (simplices, values), an int64 array of shape (m, k + 1) and a float64 array of
    length m, the k-simplices whose first vertex (column 0, the lowest) lies in the
    range, in stored order, with their filtration values. The pieces of consecutive
    ranges covering every row, concatenated, are exactly simplices(k) and
    filtration_values(k) of the complex, for any thread count. A piece grows from
    its own simplices alone. Runs with the interpreter lock released; Ctrl-C stops
    it."""

# The Vietoris-Rips complex of a square distance matrix (or a condensed
# vector, or a SciPy sparse matrix whose absent entries are no edge): every set of at
# most sz rows whose entries (i, j), i > j, are all below min_dist. Prints
# the matrix shape ("N M").
@overload
def get_VR_from_dist_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, sz: int, /
) -> VRComplexFromDistMatrix_float: ...
@overload
def get_VR_from_dist_matrix(A: _Distances, min_dist: float, sz: int, /) -> VRComplexFromDistMatrix_double:
    """get VR complex"""

# The Vietoris-Rips complex of a coordinate matrix (one point per row):
# every set of at most sz points whose Euclidean distances are all below
# min_dist. Prints the matrix shape ("N M").
@overload
def get_VR_from_coord_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, sz: int, /
) -> VRComplexFromCoordMatrix_float: ...
@overload
def get_VR_from_coord_matrix(A: ArrayLike, min_dist: float, sz: int, /) -> VRComplexFromCoordMatrix_double:
    """get VR complex"""

# The Lp complex of a coordinate matrix: every row a vertex, and every
# set of 2 .. sz rows whose min-max Lp path value is below min_dist.
@overload
def get_Lp_from_coord_matrix(  # type: ignore[overload-overlap]
    A: _F32Array, min_dist: float, p: float, sz: int, /
) -> LpComplexFromCoordMatrix_float: ...
@overload
def get_Lp_from_coord_matrix(A: ArrayLike, min_dist: float, p: float, sz: int, /) -> LpComplexFromCoordMatrix_double:
    """get Lp complex"""

# A point with the coordinates of a one-dimensional array (copied).
@overload
def Point(A: _F32Array, /) -> Point_float: ...  # type: ignore[overload-overlap]
@overload
def Point(A: ArrayLike, /) -> Point_double:
    """get Point"""

# A simplex of points, one vertex per row of a two-dimensional array (copied).
@overload
def Simplex(points: _F32Array, /) -> _PointSimplex_float: ...  # type: ignore[overload-overlap]
@overload
def Simplex(points: ArrayLike, /) -> _PointSimplex_double:
    """get Simplex"""

# ---- version, thread count, progress ----

__version__: str
"""The version of the installed package (its metadata's version)."""

def set_num_threads(n: int | None) -> None:
    """set_num_threads(n): the number of worker threads of every call that chooses
    its own (the Vietoris-Rips and Lp constructions, simplices, filtration_values,
    subsets); None restores the default, the number of CPUs this process may run
    on (its affinity mask). filtrate's threads argument is not affected."""

def get_num_threads() -> int:
    """the number of worker threads of the calls that choose their own: the count set by set_num_threads, or the number of CPUs this process may run on (its affinity mask)"""

class progress:
    """progress(callback=None): a context manager under which the long calls of this
    thread (filtrate, filtrate_rows, subsets, simplices, filtration_values, the
    Vietoris-Rips and Lp constructions, count_VR, persistence) report their
    progress. Without a callback a call that runs longer than about a second
    draws a one-line bar on sys.stderr (done / total, rate, time left);
    with one, callback(done, total, what) is called from the calling thread, with
    the interpreter lock held, about every 0.1 s and once at the end. An exception
    of the callback stops the call and is raised from it."""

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

# A simplex of row indices of a complex (float32 twin).
class Simplex_size_tfloat:
    def __init__(self, other: Simplex_size_tfloat, /) -> None: ...
    # Number of vertices minus one.
    def dim(self) -> int: ...
    # Always raises RuntimeError: row indices have no coordinates.
    def projection(self, vertex: int, /) -> list[int]: ...
    # Always raises RuntimeError: row indices have no coordinates.
    def distance(self, vertex: int, /) -> float: ...

# A simplex of row indices of a complex (float64 twin).
class Simplex_size_tdouble:
    def __init__(self, other: Simplex_size_tdouble, /) -> None: ...
    # Number of vertices minus one.
    def dim(self) -> int: ...
    # Always raises RuntimeError: row indices have no coordinates.
    def projection(self, vertex: int, /) -> list[int]: ...
    # Always raises RuntimeError: row indices have no coordinates.
    def distance(self, vertex: int, /) -> float: ...

# Runtime name "Simplex_hg::Point<float>float": a simplex of points.
class _PointSimplex_float:
    def __init__(self, other: _PointSimplex_float, /) -> None: ...
    # Number of vertices minus one (2**64 - 1 for a simplex without vertices).
    def dim(self) -> int: ...
    # The nearest points of the simplex to `point`. A full-dimensional
    # simplex (one vertex more than coordinates) answers with the nearest
    # points of its boundary, one per facet within 0.001 of the best, and
    # writes a trace to the process's standard output.
    def projection(self, point: Point_float, /) -> list[Point_float]: ...
    # The distance from `point` to the simplex (see projection).
    def distance(self, point: Point_float, /) -> float: ...

# Runtime name "Simplex_hg::Point<double>double": a simplex of points.
class _PointSimplex_double:
    def __init__(self, other: _PointSimplex_double, /) -> None: ...
    # Number of vertices minus one (2**64 - 1 for a simplex without vertices).
    def dim(self) -> int: ...
    # The nearest points of the simplex to `point`. A full-dimensional
    # simplex (one vertex more than coordinates) answers with the nearest
    # points of its boundary, one per facet within 0.001 of the best, and
    # writes a trace to the process's standard output.
    def projection(self, point: Point_double, /) -> list[Point_double]: ...
    # The distance from `point` to the simplex (see projection).
    def distance(self, point: Point_double, /) -> float: ...

# ---- complexes ----
# Methods shared by every complex class, written out per class so that each
# twin names its own simplex and complex types.

# A skeleton: dimensions 0 .. k of another complex (float32 twin).
class Complex_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its level arrays."""

    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    # Copies of the simplices of dimension k (of the top dimension when k is above it).
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

# A skeleton: dimensions 0 .. k of another complex (float64 twin).
class Complex_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its level arrays."""

    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    # Copies of the simplices of dimension k (of the top dimension when k is above it).
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

class VRComplexFromDistMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    # The Vietoris-Rips complex of a square distance matrix (condensed or sparse too; cast to
    # float32); prints the matrix shape ("N M").
    def __init__(self, A: _Distances, min_dist: float, sz: int, /) -> None: ...
    def volume_of(self, simplex: Simplex_size_tfloat, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: the largest
        distance between two of its vertices as the complex measures it (for a
        distance matrix the entry (i, j) with i > j, below the diagonal; for
        coordinates the Euclidean distance); 0.0 for vertices. Large levels are
        computed on several threads with the interpreter lock released."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""

class VRComplexFromDistMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    # The Vietoris-Rips complex of a square distance matrix (condensed or sparse too); prints the
    # matrix shape ("N M").
    def __init__(self, A: _Distances, min_dist: float, sz: int, /) -> None: ...
    def volume_of(self, simplex: Simplex_size_tdouble, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: the largest
        distance between two of its vertices as the complex measures it (for a
        distance matrix the entry (i, j) with i > j, below the diagonal; for
        coordinates the Euclidean distance); 0.0 for vertices. Large levels are
        computed on several threads with the interpreter lock released."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""

class VRComplexFromCoordMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    # The Vietoris-Rips complex of a coordinate matrix (cast to float32);
    # prints the matrix shape ("N M").
    def __init__(self, A: ArrayLike, min_dist: float, sz: int, /) -> None: ...
    def volume_of(self, simplex: Simplex_size_tfloat, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_float]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tfloat, /) -> _PointSimplex_float: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: the largest
        distance between two of its vertices as the complex measures it (for a
        distance matrix the entry (i, j) with i > j, below the diagonal; for
        coordinates the Euclidean distance); 0.0 for vertices. Large levels are
        computed on several threads with the interpreter lock released."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""

class VRComplexFromCoordMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix and its level arrays."""
    # The Vietoris-Rips complex of a coordinate matrix; prints the matrix
    # shape ("N M").
    def __init__(self, A: ArrayLike, min_dist: float, sz: int, /) -> None: ...
    def volume_of(self, simplex: Simplex_size_tdouble, /) -> float: ...
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_double]]: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tdouble, /) -> _PointSimplex_double: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: the largest
        distance between two of its vertices as the complex measures it (for a
        distance matrix the entry (i, j) with i > j, below the diagonal; for
        coordinates the Euclidean distance); 0.0 for vertices. Large levels are
        computed on several threads with the interpreter lock released."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""

class LpComplexFromCoordMatrix_float:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix, its level arrays and the
        filtration value it keeps for each simplex (8 bytes per simplex)."""
    @property
    def exponent(self) -> float:
        """the exponent p the complex was built with"""
    # The Lp complex of a coordinate matrix (cast to float32).
    def __init__(self, A: ArrayLike, min_dist: float, p: float, sz: int, /) -> None: ...
    def as_list(self) -> list[list[Simplex_size_tfloat]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_float]]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tfloat, /) -> _PointSimplex_float: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tfloat]: ...
    def skeleton(self, k: int, /) -> Complex_float: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: its min-max
        path value with Lp steps (the value the construction compared with the
        threshold, kept by the complex since); 0.0 for vertices. A new array each
        call."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""

class LpComplexFromCoordMatrix_double:
    @property
    def nbytes(self) -> int:
        """The bytes the complex holds: its copy of the matrix, its level arrays and the
        filtration value it keeps for each simplex (8 bytes per simplex)."""
    @property
    def exponent(self) -> float:
        """the exponent p the complex was built with"""
    # The Lp complex of a coordinate matrix.
    def __init__(self, A: ArrayLike, min_dist: float, p: float, sz: int, /) -> None: ...
    def as_list(self) -> list[list[Simplex_size_tdouble]]: ...
    def as_index_list(self) -> list[list[list[int]]]: ...
    def as_simplex_list(self) -> list[list[_PointSimplex_double]]: ...
    def simplex_from_indexes(self, simplex: Simplex_size_tdouble, /) -> _PointSimplex_double: ...
    def filtration(self, k: int, /) -> list[Simplex_size_tdouble]: ...
    def skeleton(self, k: int, /) -> Complex_double: ...
    def simplices(self, k: int, /) -> NDArray[np.int64]:
        """The m simplices of dimension k as an int64 array of shape (m, k + 1), one per
        row, in the order and with the vertex order of as_index_list()[k]. Shape
        (0, k + 1) when there are none, also above the top dimension. ValueError for
        a negative k."""
    def filtration_values(self, k: int, /) -> NDArray[np.float64]:
        """The filtration value of each simplex of simplices(k), row by row: its min-max
        path value with Lp steps (the value the construction compared with the
        threshold, kept by the complex since); 0.0 for vertices. A new array each
        call."""
    def persistence(self, max_dim: int | None = None, coeff: int = 2,
                    min_persistence: float = 0.0) -> list[NDArray[np.float64]]:
        """Persistence pairs of the filtration of filtration_values (ties broken by
        dimension, then by stored order), with coefficients in Z/coeff: a list with one
        float64 array of shape (m, 2) per dimension 0 .. max_dim, its rows (birth,
        death), death inf for classes that never die, sorted by birth then death;
        pairs with death - birth <= min_persistence are left out. max_dim defaults to
        the top dimension - 1 (a class of the top dimension can never die in the
        stored complex), at least 0; coeff is a prime below 65536. ValueError for a
        negative or too large max_dim, a coeff that is not a prime, a NaN
        min_persistence; TypeError for a max_dim or coeff that is not an integer (a
        float, a str, a bool). Runs on get_num_threads() threads with the interpreter
        lock released; Ctrl-C stops it."""
    # The number of simplices, of every dimension.
    def __len__(self) -> int: ...
    # <ClassName: V vertices, simplices per dimension [n0, n1, ...], nbytes in B/KiB/MiB/...>.
    def __repr__(self) -> str: ...

    def persistence_pairs(self, max_dim: int | None = None, coeff: int = 2, min_persistence: float = 0.0
                          ) -> list[tuple[NDArray[np.int64], NDArray[np.int64]]]:
        """The pairs of persistence(max_dim, coeff, min_persistence) with the simplices
        that make them: a list with one tuple (births, deaths) per dimension k = 0 ..
        max_dim, births an int64 array of shape (m, k + 1) and deaths one of shape
        (m, k + 2), row i the vertices (as simplices() lists them) of the simplex that
        gives birth to the i-th pair of persistence()[k] and of the one that kills it;
        the death row of a class that never dies is all -1. The filtration values of
        these simplices are the pair's birth and death. Pairs with equal birth and
        death are listed by the filtration order (value, dimension, stored order) of
        their birth simplices, then of their death simplices. The same arguments,
        checks and errors as persistence(); runs on get_num_threads() threads with the
        interpreter lock released; Ctrl-C stops it."""
