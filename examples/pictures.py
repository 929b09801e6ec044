"""Pictures for the documentation, written under docs/ (run by `make demo`):

- complexes.png: the Vietoris-Rips and the Lp complex of one 2-D point cloud,
  side by side;
- projection.png: the nearest points of a triangle to a few query points.

    python examples/pictures.py [output-folder]

The persistence diagram (docs/persistence_diagram.png) is drawn by
examples/persistence.py.
"""
from __future__ import annotations

import contextlib
import ctypes
import io
import os
import sys
from collections.abc import Iterator
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.axes import Axes  # noqa: E402
from matplotlib.collections import LineCollection, PolyCollection  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from numpy.typing import NDArray  # noqa: E402

import kavrimo_cpy as kc  # noqa: E402


@contextlib.contextmanager
def native_stdout_silenced() -> Iterator[None]:
    """Sends what native code writes to the process's standard output (the
    projection trace) to /dev/null for the duration of the block."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "wb") as devnull:
            os.dup2(devnull.fileno(), 1)
        yield
    finally:
        ctypes.CDLL(None).fflush(None)  # nothing of the block may arrive later
        os.dup2(saved, 1)
        os.close(saved)


def draw_complex(ax: Axes, points: NDArray[np.float64], edges: NDArray[np.int64],
                 triangles: NDArray[np.int64], title: str) -> None:
    ax.add_collection(PolyCollection(list(points[triangles]), facecolors="tab:orange", alpha=0.25,
                                     edgecolors="none"))
    ax.add_collection(LineCollection(list(points[edges]), colors="tab:blue", linewidths=0.9))
    ax.scatter(points[:, 0], points[:, 1], s=14, color="black", zorder=3)
    ax.legend(handles=[Patch(facecolor="tab:orange", alpha=0.25, label="triangle (overlaps darker)"),
                       Line2D([], [], color="tab:blue", lw=0.9, label="edge"),
                       Line2D([], [], color="black", marker="o", ls="none", markersize=4, label="point")],
              loc="upper right", fontsize=8, framealpha=0.9)
    ax.set_aspect("equal")
    ax.set_xlim(-0.05, 1.05)
    ax.set_ylim(-0.05, 1.05)
    ax.set_title(title, fontsize=11)


def complexes_picture(out: Path) -> None:
    cloud = np.random.default_rng(11).random((45, 2))
    threshold, p = 0.24, 2.0
    with contextlib.redirect_stdout(io.StringIO()):  # the VR construction prints "45 2"
        vr = kc.get_VR_from_coord_matrix(cloud, threshold, 3)
    lp = kc.get_Lp_from_coord_matrix(cloud, threshold, p, 3)
    fig, axes = plt.subplots(1, 2, figsize=(10, 5.2))
    for ax, cplx, name in ((axes[0], vr, "Vietoris–Rips"), (axes[1], lp, f"Lp, p = {p:g}")):
        edges, triangles = cplx.simplices(1), cplx.simplices(2)
        draw_complex(ax, cloud, edges, triangles,
                     f"{name}, threshold {threshold}: {len(edges)} edges, {len(triangles)} triangles")
    fig.suptitle("The same 45 points: every Lp triangle is a Rips triangle, not conversely", fontsize=12)
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)


def projection_picture(out: Path) -> None:
    corners = np.array([[0.0, 0.0], [3.0, 0.0], [1.0, 2.0]])
    triangle = kc.Simplex(corners)
    queries = np.array([[3.2, 1.6], [-0.8, 1.2], [1.6, -0.9], [4.0, -0.5], [1.2, 0.7]])
    fig, ax = plt.subplots(figsize=(6.4, 5.2))
    ax.fill(corners[:, 0], corners[:, 1], color="tab:blue", alpha=0.2)
    ax.plot(*np.vstack([corners, corners[:1]]).T, color="tab:blue")
    for q in queries:
        # A triangle in the plane is full-dimensional: the answer is the
        # nearest points of its boundary, and a trace is printed.
        with native_stdout_silenced():
            nearest = triangle.projection(kc.Point(q))
        for point in nearest:
            x = point.coords()
            ax.annotate("", xy=x, xytext=q, arrowprops={"arrowstyle": "->", "color": "tab:red"})
            ax.scatter(x[0], x[1], s=25, color="tab:red", zorder=3)
        ax.scatter(q[0], q[1], s=30, color="black", zorder=3)
    ax.set_aspect("equal")
    ax.set_title("Nearest points of a triangle in the plane to five query points\n"
                 "(a full-dimensional simplex answers with points of its boundary,\n"
                 "also for a query inside it)", fontsize=10)
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)


def main(argv: list[str]) -> int:
    folder = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "docs"
    folder.mkdir(parents=True, exist_ok=True)
    complexes_picture(folder / "complexes.png")
    projection_picture(folder / "projection.png")
    print(f"wrote {folder / 'complexes.png'} and {folder / 'projection.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
