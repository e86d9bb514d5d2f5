// The 6-12 pair potential split over the processes: the master's sums equal
// a direct all-pairs reference on every process count.
#include "jobs/model_potentials.hpp"

#include "molecules.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace model_potentials_mpi_test {
namespace {

TEST(ModelPotentialsMpi, PairPotentialSumsOverProcesses) {
  // 27 atoms: four blocks (8, 8, 8, 3) and ten block pairs.
  const int n = 27;
  std::vector<double> x;
  for (int k = 0; k < n; ++k) {
    x.push_back(1.05 * (k % 3) + 0.04 * std::sin(1.3 * k));
    x.push_back(1.05 * ((k / 3) % 3) + 0.04 * std::cos(0.7 * k));
    x.push_back(1.05 * (k / 9) + 0.03 * std::sin(2.1 * k + 0.5));
  }
  if (run_state.master) test::store_model_molecule(std::vector<int>(n, 18), x);
  job_pair_potential_6_12(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, 2);
  if (!run_state.master) return;
  double e = 0.0;
  std::vector<double> g(3 * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        d[k] = x[3 * j + k] - x[3 * i + k];
        r2 += d[k] * d[k];
      }
      e += std::pow(r2, -6.0) - 2.0 * std::pow(r2, -3.0);
      const double f = -12.0 * std::pow(r2, -7.0) + 12.0 * std::pow(r2, -4.0);
      for (int k = 0; k < 3; ++k) {
        g[3 * j + k] += f * d[k];
        g[3 * i + k] -= f * d[k];
      }
    }
  EXPECT_NEAR(test::read_doubles(rec::Energy, 1)[0], e, 1e-12 * std::fabs(e));
  const std::vector<double> got = test::read_doubles(rec::Gradient, 3 * n);
  for (int k = 0; k < 3 * n; ++k) EXPECT_NEAR(got[k], g[k], 1e-10) << k;
  // The Hessian summed over the processes is translation invariant: every
  // row sums to zero over the atoms, direction by direction.
  const std::vector<double> H = test::read_doubles(rec::Hessian, 3 * n * (3 * n + 1) / 2);
  for (int r = 0; r < 3 * n; ++r)
    for (int a = 0; a < 3; ++a) {
      double sum = 0.0, size = 0.0;
      for (int j = 0; j < n; ++j) {
        const int c = 3 * j + a;
        const double v = c <= r ? H[r * (r + 1) / 2 + c] : H[c * (c + 1) / 2 + r];
        sum += v;
        size += std::fabs(v);
      }
      EXPECT_NEAR(sum, 0.0, 1e-10 * size) << r << " " << a;
    }
}

} // namespace
}  // namespace model_potentials_mpi_test
} // namespace talvero
