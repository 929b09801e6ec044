"""A short tour of kavrimo_cpy."""
import numpy as np

import kavrimo_cpy as kc

rng = np.random.default_rng(7)

# Points and simplices of points from NumPy arrays.
p = kc.Point(np.array([0.25, 0.75]))
print("point:", type(p).__name__, p.coords())
tri = kc.Simplex(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]))
print("simplex of points:", type(tri).__name__, "dim", tri.dim())

# A Vietoris-Rips complex over a small point cloud.
cloud = rng.random((12, 2))
print("building a Vietoris-Rips complex over 12 points (the builder prints the matrix shape):")
vr = kc.get_VR_from_coord_matrix(cloud, 0.4, 4)
levels = vr.as_index_list()
print("simplices per dimension:", [len(level) for level in levels])
top = vr.filtration(len(levels) - 1)[0]
print("one top simplex, vertex rows:", levels[-1][0])
as_points = vr.simplex_from_indexes(top)
print("  as a simplex of points:", type(as_points).__name__, "with coordinates",
      np.round(cloud[levels[-1][0]], 3).tolist())
print("  its volume:", round(vr.volume_of(top), 6))
# The same simplices as NumPy arrays, with their filtration values (the
# largest distance between two vertices), ready for GUDHI (examples/persistence.py).
triangles = vr.simplices(2)
print("triangles as an int64 array:", triangles.shape, "first", triangles[0].tolist(),
      "filtration value", round(float(vr.filtration_values(2)[0]), 6))
edges = vr.skeleton(1)
print("1-skeleton:", type(edges).__name__, [len(level) for level in edges.as_index_list()])

# Min-max path values of every 3-subset of five points in the plane, for the
# exponents 1, 2 and inf: one row per subset (lexicographic order), one column
# per exponent.
five = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [2.0, 1.0], [1.0, 3.0]])
D = np.linalg.norm(five[:, None] - five[None, :], axis=-1)
table = kc.filtrate(D, 3, np.array([1.0, 2.0, np.inf]), threads=2)
print("filtrate over the 3-subsets of 5 points: shape", table.shape)
print("  subsets (0,1,2), (0,1,3), (0,1,4):", np.round(table[:3], 4).tolist())

# An Lp complex: sets of points whose min-max L2 path value is below 0.5.
lp = kc.get_Lp_from_coord_matrix(cloud, 0.5, 2.0, 3)
lp_levels = lp.as_index_list()
print("Lp complex over the same 12 points:", type(lp).__name__,
      "simplices per dimension", [len(level) for level in lp_levels], "first triangle", lp_levels[2][0]
      if len(lp_levels) > 2 and lp_levels[2] else None)

# Distance from a point to a triangle in space, and the triangle's nearest point.
triangle = kc.Simplex(np.array([[0.0, 0.0, 0.0], [2.0, 0.0, 0.0], [0.0, 2.0, 0.0]]))
q = kc.Point(np.array([1.5, 1.5, 1.0]))
nearest = triangle.projection(q)
print("distance from", q.coords(), "to the triangle:", round(triangle.distance(q), 6),
      "nearest point:", [round(c, 6) for c in nearest[0].coords()])
