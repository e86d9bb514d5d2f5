// Exchange-correlation stages over records: the potential stage's matrices
// are the density derivative of its exchange plus correlation energy, and
// the response stage adds the density derivative of those matrices along
// each perturbed density (central differences, closed and open shells).
#include "scf/gradient/derivative_stages.hpp"

#include "molecule/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"
#include "report/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace derivative_stages_test {
namespace {

using i64 = std::int64_t;
using xc_density_test::basis_size;
using xc_density_test::store_system;

// Packed symmetric matrices from a smooth pattern (diagonal shifted).
std::vector<double> pattern(int n, int k, double shift, double phase) {
  std::vector<double> D(static_cast<std::size_t>(k) * n * (n + 1) / 2);
  for (std::size_t q = 0; q < D.size(); ++q) D[q] = 0.12 * std::sin(0.9 * q + phase);
  for (int m = 0; m < k; ++m)
    for (int i = 0; i < n; ++i) D[m * n * (n + 1) / 2 + i * (i + 1) / 2 + i] += shift;
  return D;
}

void put(const char* name, const std::vector<double>& x) {
  rec_write(name, 0, x.data(), 8 * static_cast<i64>(x.size()));
}
std::vector<double> get(const char* name, std::size_t n) {
  std::vector<double> x(n);
  rec_read(name, 0, x.data(), 8 * static_cast<i64>(n));
  return x;
}

// Tr(A B) of packed symmetric matrices, the full matrix counting.
double trace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int q = i * (i + 1) / 2 + j;
      t += (i == j ? 1.0 : 2.0) * A[q] * B[q];
    }
  return t;
}

TEST(DerivativeStages, XcPotentialAndResponseAreDensityDerivatives) {
  test::init_runtime(32, 32);
  store_system({0.0, 0.0, -0.7, 0.2, 0.1, 0.8},
               {{{0, {{2.0, 1.0}}}, {0, {{0.4, 1.0}}}, {1, {{0.8, 1.0}}}}}, 20, 110, 1.0);
  const int n = basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const int k = 2;
  const std::vector<double> Da = pattern(n, 1, 0.5, 0.1), Db = pattern(n, 1, 0.35, 0.7);
  const std::vector<double> Pa = pattern(n, k, 0.0, 1.3), Pb = pattern(n, k, 0.0, 2.1);
  for (int restricted : {1, 0}) {
    SCOPED_TRACE("restricted " + std::to_string(restricted));
    scf_xc_stage s;
    s.molecule = rec::Molecule;
    s.basis = rec::Basis;
    s.grid = rec::Grid;
    s.functional = xc_test::make_functional(restricted ? "PBE" : "BLYP");
    s.restricted = restricted;
    const int spins = restricted ? 1 : 2;
    scf_xc_weights fresh;
    fresh.main = rec::grid_W;
    fresh.new_weights = 1;
    scf_xc_weights stored = fresh;
    stored.new_weights = 0;
    // Potential and energy at D + t P_m (both spins moved).
    const auto at = [&](int m, double t, std::vector<double>* F) {
      std::vector<double> a = Da, b = Db;
      for (i64 q = 0; q < np; ++q) {
        a[q] += t * Pa[m * np + q];
        b[q] += t * Pb[m * np + q];
      }
      put(rec::Da, a);
      put(rec::Db, b);
      double ex = 0.0, ec = 0.0;
      scf_stage_xc_potential(rec::Fa, rec::Fb, rec::Da, rec::Db, s, stored, &ex, &ec);
      if (F) {
        *F = get(rec::Fa, np);
        if (!restricted) {
          const std::vector<double> fb = get(rec::Fb, np);
          F->insert(F->end(), fb.begin(), fb.end());
        }
      }
      return ex + ec;
    };
    put(rec::Da, Da);
    put(rec::Db, Db);
    double ex = 0.0, ec = 0.0;
    scf_stage_xc_potential(rec::Fa, rec::Fb, rec::Da, rec::Db, s, fresh, &ex, &ec);
    std::vector<double> F0 = get(rec::Fa, np);
    if (!restricted) {
      const std::vector<double> fb = get(rec::Fb, np);
      F0.insert(F0.end(), fb.begin(), fb.end());
    }
    // Response targets start from a known content: the stage adds.
    put(rec::Fax, std::vector<double>(k * np, 0.25));
    put(rec::Fbx, std::vector<double>(k * np, -0.5));
    put(rec::Dax, Pa);
    put(rec::Dbx, Pb);
    put(rec::Da, Da);
    put(rec::Db, Db);
    scf_stage_xc_response(rec::Fax, rec::Fbx, rec::Dax, rec::Dbx, rec::Da, rec::Db, s, rec::grid_W, k);
    const std::vector<double> Ra = get(rec::Fax, k * np), Rb = get(rec::Fbx, k * np);
    double size = 0.0;  // the response is not trivially zero
    for (i64 q = 0; q < k * np; ++q) size = std::max(size, std::fabs(Ra[q] - 0.25));
    EXPECT_GT(size, 1e-2);
    const double h = 1e-4;
    for (int m = 0; m < k; ++m) {
      // dE/dt = sum over spins Tr(P_s F_s); a closed shell counts both spins.
      const double dE = test::richardson((at(m, h, nullptr) - at(m, -h, nullptr)) / (2 * h),
                                         (at(m, h / 2, nullptr) - at(m, -h / 2, nullptr)) / h);
      double expect = trace(Pa.data() + m * np, F0.data(), n);
      expect = restricted ? 2.0 * expect : expect + trace(Pb.data() + m * np, F0.data() + np, n);
      EXPECT_NEAR(dE, expect, 1e-8) << "perturbation " << m;
      std::vector<double> Fp, Fm, Fp2, Fm2;
      at(m, h, &Fp);
      at(m, -h, &Fm);
      at(m, h / 2, &Fp2);
      at(m, -h / 2, &Fm2);
      for (int sp = 0; sp < spins; ++sp)
        for (i64 q = 0; q < np; ++q) {
          const i64 e = sp * np + q;
          const double num = test::richardson((Fp[e] - Fm[e]) / (2 * h), (Fp2[e] - Fm2[e]) / h);
          const double ana = sp == 0 ? Ra[m * np + q] - 0.25 : Rb[m * np + q] + 0.5;
          EXPECT_NEAR(ana, num, 1e-7) << "spin " << sp << " element " << q;
        }
    }
    if (restricted) {  // the beta target is never touched
      EXPECT_EQ(get(rec::Fbx, k * np), std::vector<double>(k * np, -0.5));
    }
  }
}

// The XC Hessian stage adds into the nuclear block of a Hessian record of
// order 3N + 3 and leaves the field rows; its values are checked against
// differences of the gradient stage by the self-check tests.
TEST(DerivativeStages, XcHessianStageAddsIntoTheNuclearBlock) {
  test::init_runtime(32, 32);
  store_system({0.0, 0.0, -0.7, 0.2, 0.1, 0.8}, {{{0, {{2.0, 1.0}}}, {1, {{0.8, 1.0}}}}}, 16, 50,
               1.0);
  const int n = basis_size();
  put(rec::Da, pattern(n, 1, 0.5, 0.1));
  put(rec::Db, pattern(n, 1, 0.35, 0.7));
  scf_xc_stage s;
  s.molecule = rec::Molecule;
  s.basis = rec::Basis;
  s.grid = rec::Grid;
  s.functional = xc_test::make_functional("PBE");
  s.restricted = 0;
  const std::size_t n3 = 6, hp = n3 * (n3 + 1) / 2, all = (n3 + 3) * (n3 + 4) / 2;
  put(rec::Hessian, std::vector<double>(all, 0.5));
  test::capture_stdout([&] { scf_stage_xc_hessian(rec::Hessian, rec::Da, rec::Db, s); });
  const std::vector<double> once = get(rec::Hessian, all);
  test::capture_stdout([&] { scf_stage_xc_hessian(rec::Hessian, rec::Da, rec::Db, s); });
  const std::vector<double> twice = get(rec::Hessian, all);
  double size = 0.0;
  for (std::size_t k = 0; k < all; ++k) {
    if (k >= hp) {
      EXPECT_EQ(twice[k], 0.5) << k;
      continue;
    }
    size = std::max(size, std::fabs(once[k] - 0.5));
    EXPECT_NEAR(twice[k] - once[k], once[k] - 0.5, 1e-12) << k;
  }
  EXPECT_GT(size, 1e-3);
}

} // namespace
}  // namespace derivative_stages_test
} // namespace talvero
