// Coulomb and exchange matrices with the grid points shared over the
// processes equal those with every point on the master (the serial test
// checks those against the four-index matrices).
#include "scf/hf/pseudospectral_scf.hpp"

#include "../../integrals/long_double_quadrature.hpp"
#include "dft/grids/lebedev.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace pseudospectral_scf_mpi_test {
namespace {

// Index into a packed lower triangle, the same for (i, j) and (j, i): pk(2, 1) and pk(1, 2) both
// give 2 * 3 / 2 + 1 = 4.
std::size_t pk(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

TEST(PseudospectralMatricesMpi, SharedPointsGiveTheExactMatrices) {
  // The molecule and basis records exist on the master alone, so n below is written out by hand:
  // two s shells and one p shell give 1 + 1 + 3 = 5 functions, 15 packed elements. A change of the
  // shells must change n too.
  if (run_state.master)
    test::store_molecule_and_basis(
        "$molecule cartesian\n 2 0.0 0.0 0.0\n$end\n",
        {{test::shell_input(0, {8.0, 1.5}, {0.4, 0.7}), test::shell_input(0, {0.35}, {1.0}),
          test::shell_input(1, {1.2, 0.3}, {0.6, 0.5})}},
        {0});
  const std::size_t n = 5, packed = n * (n + 1) / 2;
  std::vector<double> D(packed, 0.0);
  for (std::size_t m = 0; m < n; ++m)
    for (std::size_t l = 0; l <= m; ++l)
      for (int o = 0; o < 2; ++o)
        D[pk(m, l)] += 0.5 * std::cos(0.9 * m + 1.7 * o) * std::cos(0.9 * l + 1.7 * o);
  // The whole 40 x 50 atom grid (all) and this process's share of it.
  const int nr = 40, na = 50;
  const auto gl = test::gauss_legendre(nr);
  std::vector<double> ang(3 * na), aw(na), xyz, w, xyz_all, w_all;
  ASSERT_EQ(grid_lebedev_points(ang.data(), aw.data(), na), na);
  for (int i = 0; i < nr; ++i) {
    const double x = static_cast<double>(gl.x[static_cast<std::size_t>(i)]);
    // Maps x in (-1, 1) to r in (0, infinity); x = 0 gives r = 1 and dr = 2. The factor 4 pi r^2
    // goes into wr, so aw adds just the angular fraction.
    const double r = (1 + x) / (1 - x), dr = 2 / ((1 - x) * (1 - x));
    const double wr = static_cast<double>(gl.w[static_cast<std::size_t>(i)]) * dr * r * r * 4 *
                      std::acos(-1.0);
    for (std::size_t a = 0; a < static_cast<std::size_t>(na); ++a) {
      for (std::size_t k = 0; k < 3; ++k) xyz_all.push_back(r * ang[3 * a + k]);
      w_all.push_back(wr * aw[a]);
      // Round-robin deal by the running point number, so no point is lost or counted twice: 2000
      // points over three processes give 667, 667 and 666. With one process the share is the whole
      // grid.
      if (static_cast<int>((i * na + a) % run_state.nproc) != run_state.rank) continue;
      for (std::size_t k = 0; k < 3; ++k) xyz.push_back(r * ang[3 * a + k]);
      w.push_back(wr * aw[a]);
    }
  }
  // Point records large enough for the whole grid on every process.
  rec_alloc(rec::ps_xg, 8 * static_cast<std::int64_t>(xyz_all.size()));
  rec_alloc(rec::ps_wg, 8 * static_cast<std::int64_t>(w_all.size()));
  if (run_state.master) {
    test::write_doubles(rec::DJ, D);
    test::write_doubles(rec::DK, D);
    rec_alloc(rec::FJ, 8 * static_cast<std::int64_t>(packed));
    rec_alloc(rec::FK, 8 * static_cast<std::int64_t>(packed));
  }
  // Both matrices with the given points of every process.
  auto matrices = [&](const std::vector<double>& pts, const std::vector<double>& wts) {
    // A process without points leaves its records as they are; the count ng = 0 passed below
    // stands for its empty share.
    if (!wts.empty()) {
      test::write_doubles(rec::ps_xg, pts);
      test::write_doubles(rec::ps_wg, wts);
    }
    const int ng = static_cast<int>(wts.size());
    test::capture_stdout([&] {
      scf_ps_coulomb(rec::FJ, rec::DJ, rec::ps_xg, rec::ps_wg, rec::Molecule, rec::Basis, 1e-16,
                     ng);
      scf_ps_exchange(rec::FK, rec::DK, rec::ps_xg, rec::ps_wg, rec::Molecule, rec::Basis, 1e-16,
                      ng, 1);
    });
    std::vector<double> JK;
    // FJ and FK were allocated on the master alone, so the other processes return an empty vector.
    // The master returns J followed by K, 15 + 15 elements.
    if (!run_state.master) return JK;
    JK = test::read_doubles(rec::FJ, static_cast<std::int64_t>(packed));
    const auto K = test::read_doubles(rec::FK, static_cast<std::int64_t>(packed));
    JK.insert(JK.end(), K.begin(), K.end());
    return JK;
  };
  const auto shared = matrices(xyz, w);
  // Every process has to take part in this second build as well, in the same order as the first;
  // those other than the master join with no points. The early return therefore comes after it.
  const auto whole = run_state.master ? matrices(xyz_all, w_all)
                                      : matrices(std::vector<double>(), std::vector<double>());
  if (!run_state.master) return;
  double worst = 0.0, size = 0.0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    worst = std::max(worst, std::fabs(shared[i] - whole[i]));
    size = std::max(size, std::fabs(whole[i]));
  }
  // Keeps the relative bound below from being met by matrices too small to mean anything. The
  // bound is not zero because the two runs add the points in different orders and round
  // differently.
  EXPECT_GT(size, 1e-2);
  EXPECT_LT(worst, 1e-12 * size);
}

} // namespace
}  // namespace pseudospectral_scf_mpi_test
} // namespace talvero
