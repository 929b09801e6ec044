// The engine as a plain C++ library: a Vietoris-Rips complex and an Lp
// complex built over points of a circle, their filtration values, and the
// persistence diagram of the Lp complex, in a program that has no
// interpreter (it is compiled without Python's headers and libraries).
// Exits with 1 and says what differed when a result is not the expected one.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "LpComplex"
#include "MatrixComplex"
#include "VRComplex"
#include "driver"
#include "persistence"

namespace hg = hypergraph;

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

template <typename C>
std::vector<std::size_t> level_sizes(const C& c) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < c.level_count(); ++k) out.push_back(c.level_size(k));
    return out;
}

template <typename C>
std::vector<std::int64_t> simplices(const C& c, std::size_t k) {
    std::vector<std::int64_t> out(c.level_size(k) * (k + 1));
    if (!out.empty()) c.write_simplices(k, out.data());
    return out;
}

}  // namespace

int main() {
    // 16 points on the unit circle: neighbours 2 sin(pi / 16) = 0.390 apart,
    // the next ones 0.765. At 0.5 both complexes are the 16-cycle.
    constexpr std::size_t n = 16;
    std::vector<double> points(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / n;
        points[2 * i] = std::cos(a);
        points[2 * i + 1] = std::sin(a);
    }
    const auto A = hg::MatrixView<double>::contiguous(points.data(), n, 2);
    const double side = std::sqrt((points[0] - points[2]) * (points[0] - points[2]) +
                                  (points[1] - points[3]) * (points[1] - points[3]));

    // Vietoris-Rips, on one and on three threads of the default driver.
    hg::VRComplexFromMatrix<hg::ComplexFromCoordMatrix, double> vr(A, 0.5, 3, 1);
    hg::VRComplexFromMatrix<hg::ComplexFromCoordMatrix, double> vr3(A, 0.5, 3, 3);
    expect(level_sizes(vr) == std::vector<std::size_t>{n, n}, "the Vietoris-Rips complex is the 16-cycle");
    expect(simplices(vr, 1) == simplices(vr3, 1), "the Vietoris-Rips edges do not depend on the thread count");
    std::vector<double> edge_values(vr.level_size(1));
    vr.rips_values(2, edge_values.data());
    bool edges_ok = !edge_values.empty();
    for (double v : edge_values) edges_ok = edges_ok && std::abs(v - side) < 1e-12;
    expect(edges_ok, "every Vietoris-Rips edge has the length of a side");

    // Lp, p = 2: the same cycle, the kept values equal those computed again.
    hg::LpComplexFromMatrix<hg::ComplexFromCoordMatrix, double> lp(A, 0.5, 2.0, 3, 2);
    expect(level_sizes(lp) == std::vector<std::size_t>{n, n}, "the Lp complex is the 16-cycle");
    std::vector<double> again(lp.level_size(1));
    lp.minmax_values(2, 2.0, again.data());
    const auto kept = lp.kept_values(1);
    expect(kept.size() == again.size() && std::equal(kept.begin(), kept.end(), again.begin()),
           "the kept Lp values equal the values computed again");

    // Its diagram in dimension 0 (the top dimension of the cycle is 1, and
    // a class of the top dimension could never die): 15 components die at
    // the side length, one lives on.
    std::vector<hg::FlatLevel<std::uint32_t>> levels(lp.level_count());
    std::vector<std::vector<double>> values(lp.level_count());
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const hg::LevelView v = lp.level_data(k);
        const auto kv = lp.kept_values(k);
        values[k].assign(kv.begin(), kv.end());
        values[k].resize(v.count, 0.0);
        levels[k] = {static_cast<const std::uint32_t*>(v.data), v.count, values[k].data()};
    }
    const std::atomic<bool> never{false};
    const auto pairs = hg::persistence_pairs(levels, std::optional<std::int64_t>(0), 2, 0.0, 2, hg::StopToken(never));
    const double inf = std::numeric_limits<double>::infinity();
    std::size_t finite = 0, essential = 0;
    for (const auto& [b, d] : pairs.at(0)) {
        finite += b == 0.0 && std::abs(d - side) < 1e-12;
        essential += b == 0.0 && d == inf;
    }
    expect(pairs.size() == 1 && pairs[0].size() == n && finite == n - 1 && essential == 1,
           "H0: 15 components die at the side length, one lives on");

    // A worker's failure reaches the caller, after every worker has ended.
    bool thrown = false;
    try {
        hg::for_even_ranges(3, 30, [](int w, std::int64_t, std::int64_t, const hg::StopToken&) {
            if (w == 1) throw std::runtime_error("worker failed");
        });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    expect(thrown, "a worker's exception reaches the caller");

    if (failures == 0) std::printf("engine without Python: ok\n");
    return failures == 0 ? 0 : 1;
}
