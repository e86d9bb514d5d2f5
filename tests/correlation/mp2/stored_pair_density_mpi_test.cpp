// The distributed addition of matrix pairs to the stored pair density on
// any process count (pairs owned by w mod P, more processes than owners
// included) adds what the addition of the same pairs held on the master
// adds.
#include "correlation/mp2/stored_pair_density.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "runtime/message.hpp"

#include "records.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace stored_pair_density_mpi_test {
namespace {

using i64 = std::int64_t;

// The generator depends on the seed alone, so every process that asks for the same seed gets the
// same matrix; the test relies on this to rebuild the pairs of other processes on the master
// without sending them.
std::vector<double> random_full(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> M(i64(n) * n);
  for (double& x : M) x = u(gen);
  return M;
}

// Sum over all processes of the stored integrals times the density.
double total(const std::vector<double>& W) {
  // W holds the integrals read before any density build; the record has since been overwritten
  // with the density, so both factors come from the same record at different times.
  const std::vector<double> G = test::stored_integral_values(rec::VNNNN);
  double s = 0.0;
  for (std::size_t k = 0; k < W.size(); ++k) s += W[k] * G[k];
  // The sum arrives on process 0 only; the broadcast gives every process the same value, so the
  // expectations agree on all ranks.
  message(&s, 1, MSG_DOUBLE, 0, '+');
  message(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}

TEST(StoredPairDensityMpi, DistributedAdditionEqualsMasterAddition) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1); });
  int n = 0;
  if (run_state.master) rec_read(rec::Nbasis, 0, &n, 4);
  message(&n, 1, MSG_INT, 0, 'b');
  // This must come before the first density build, which writes the density over the integrals in
  // this record.
  const std::vector<double> W = test::stored_integral_values(rec::VNNNN);
  const i64 nn = i64(n) * n;
  if (run_state.master) {
    std::vector<double> D = random_full(n, 1), Dp;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) Dp.push_back(D[p * n + q]);
    rec_write(rec::D, 0, Dp.data(), 8 * i64(Dp.size()));
  }
  const int a = 3, P = run_state.nproc;
  for (int mode : {1, 2}) {
    mcscf_stored_pair_density(rec::VNNNN, rec::D, rec::D, n);
    const double e_hf = total(W);
    // This process's pairs (u, w), w mod P = rank.
    const int mine = (a - run_state.rank + P - 1) / P;
    // The count is (3 - rank) / P rounded up: with P = 2 ranks 0 and 1 own 2 and 1 values of w,
    // with P = 5 rank 4 owns none. A process without pairs still writes one element.
    std::vector<double> xs(std::max<i64>(nn * a * mine, 1)), ys(xs.size());
    for (int w = run_state.rank; w < a; w += P)
      for (int u = 0; u < a; ++u) {
        // w / P is the local position of w. With P = 2, rank 0 puts w = 2, u = 1 at matrix 1 * 3 +
        // 1 = 4.
        const i64 at = nn * (i64(w / P) * a + u);
        const std::vector<double> x = random_full(n, 100 + 10 * w + u),
                                  y = random_full(n, 200 + 10 * w + u);
        std::copy(x.begin(), x.end(), xs.begin() + at);
        std::copy(y.begin(), y.end(), ys.begin() + at);
      }
    rec_write(rec::test::Xd, 0, xs.data(), 8 * i64(xs.size()));
    rec_write(rec::test::Yd, 0, ys.data(), 8 * i64(ys.size()));
    mcscf_stored_pair_density_add_dist(rec::test::Yd, "Xd", rec::VNNNN, a, 0, mode, 0.5);
    const double e_dist = total(W);
    rec_free(rec::test::Yd);
    rec_free(rec::test::Xd);

    // The same pairs, prepared on the master.
    mcscf_stored_pair_density(rec::VNNNN, rec::D, rec::D, n);
    // Only the master counts, reaching 1 + 2 + 3 = 6 pairs; the broadcast below hands that number
    // to the others before the collective call.
    int count = 0;
    if (run_state.master) {
      std::vector<double> block;
      for (int w = 0; w < a; ++w)
        for (int u = 0; u <= w; ++u, ++count) {
          std::vector<double> x = random_full(n, 100 + 10 * w + u),
                              y = random_full(n, 200 + 10 * w + u), y2(y.size());
          // Only u <= w is listed here, so a pair with u != w carries weight two, put on X.
          if (u != w)
            for (double& v : x) v *= 2.0;
          // The factor 0.5 is the scale passed to the distributed call. For y(p,q) = 0.3 and
          // y(q,p) = 0.1, mode 2 gives 0.5 * (0.6 - 0.1) = 0.25 and mode 1 gives 0.15.
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
              y2[p * n + q] = mode == 2 ? 0.5 * (2 * y[p * n + q] - y[q * n + p]) : 0.5 * y[p * n + q];
          block.insert(block.end(), x.begin(), x.end());
          block.insert(block.end(), y2.begin(), y2.end());
        }
      rec_write(rec::test::XY, 0, block.data(), 8 * i64(block.size()));
    }
    message(&count, 1, MSG_INT, 0, 'b');
    mcscf_stored_pair_density_add(rec::test::XY, rec::VNNNN, nullptr, count);
    const double e_master = total(W);
    if (run_state.master) rec_free(rec::test::XY);
    // Without a visible change from the Hartree-Fock value, two additions that both did nothing
    // would also agree.
    EXPECT_GT(std::fabs(e_dist - e_hf), 1e-3) << mode;
    EXPECT_NEAR(e_dist, e_master, 1e-11 * std::fabs(e_master)) << mode;
  }
}

} // namespace
}  // namespace stored_pair_density_mpi_test
} // namespace talvero
