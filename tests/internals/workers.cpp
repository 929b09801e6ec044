// The executor's splits and thread-count policy, as the loops see them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "workers"

namespace py = pybind11;
namespace hg = hypergraph;

namespace {

using Bounds = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The ranges of even_range(n, parts, w) for w = 0 .. parts-1.
Bounds even_ranges(std::int64_t n, int parts) {
    Bounds out;
    for (int w = 0; w < parts; ++w) {
        const hg::ItemRange r = hg::even_range(n, parts, w);
        out.emplace_back(r.begin, r.end);
    }
    return out;
}

// The pieces parallel_pieces hands its bodies, by piece number, each run on
// its own thread.
Bounds parallel_piece_bounds(int threads, std::size_t n, std::size_t grain) {
    Bounds out(hg::piece_count(threads, n, grain), {-1, -1});
    std::mutex mtx;
    py::gil_scoped_release release;
    hg::parallel_pieces(threads, n, grain, [&](std::size_t p, std::size_t b, std::size_t e) {
        std::lock_guard<std::mutex> lock(mtx);
        out.at(p) = {static_cast<std::int64_t>(b), static_cast<std::int64_t>(e)};
    });
    return out;
}

// The blocks that `workers` threads claim from BlockClaims(n, block), in the
// order claimed; with `stopped`, the stop flag is set before any claim.
Bounds claimed_blocks(std::int64_t n, std::int64_t block, int workers, bool stopped) {
    hg::BlockClaims claims(n, block);
    const std::atomic<bool> flag{stopped};
    Bounds out;
    std::mutex mtx;
    py::gil_scoped_release release;
    hg::run_pieces(static_cast<std::size_t>(workers), [&](std::size_t) {
        claims.run(hg::StopToken(flag), [&](std::int64_t b, std::int64_t e) {
            std::lock_guard<std::mutex> lock(mtx);
            out.emplace_back(b, e);
        });
    });
    return out;
}

std::vector<std::size_t> weighted_bounds(const std::vector<double>& weights, std::size_t parts) {
    return hg::weighted_bounds(weights.size(), parts, [&](std::size_t i) { return weights[i]; });
}

}  // namespace

void bind_workers(py::module_& m) {
    m.def("even_ranges", &even_ranges);
    m.def("piece_count", &hg::piece_count);
    m.def("parallel_piece_bounds", &parallel_piece_bounds);
    m.def("claimed_blocks", &claimed_blocks, py::arg("n"), py::arg("block"), py::arg("workers"),
          py::arg("stopped") = false);
    m.def("weighted_bounds", &weighted_bounds);
    m.def("worker_count", &hg::worker_count);
    m.def("affinity_cpu_count", &hg::affinity_cpu_count);
    m.def("configured_threads", &hg::configured_threads);
}
