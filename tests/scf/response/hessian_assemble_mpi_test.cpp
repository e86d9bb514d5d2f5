// Response terms of the analytic second derivatives on every process
// count: the master-only and distributed dot-product paths give the same
// matrix, equal to H + f (X_p . Y_q + X_q . Y_p) formed here directly
// (f = 2 closed shell, 1 open), for batch sizes that do and do not divide
// the perturbation count; the assembly splits off the dipole derivatives
// and the six field elements.
#include "scf/response/hessian_chain.hpp"

#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace hessian_assemble_mpi_test {
namespace {

using i64 = std::int64_t;

// Six nuclear coordinates come first, then three field directions as indices 6 to 8; the packed
// lower triangle has 9 * 10 / 2 = 45 elements.
constexpr int kN3 = 6, kNpert = kN3 + 3;

// A fixed formula instead of random data: every process builds the same vectors without any
// communication.
std::vector<double> wave(i64 n, double a, double b) {
  std::vector<double> v(n);
  for (i64 k = 0; k < n; ++k) v[k] = std::sin(a * k + b);
  return v;
}

// H + f (X_p . Y_q + X_q . Y_p), packed.
std::vector<double> reference(const std::vector<double>& H, const std::vector<double>& X,
                              const std::vector<double>& Y, i64 L, double f) {
  std::vector<double> R = H;
  for (int p = 0; p < kNpert; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      // For p = q the two products are equal, so a diagonal element receives 2 f X_p . Y_p.
      for (i64 k = 0; k < L; ++k) s += X[p * L + k] * Y[q * L + k] + X[q * L + k] * Y[p * L + k];
      R[p * (p + 1) / 2 + q] += f * s;
    }
  return R;
}

TEST(HessianAssembleMpi, MasterOnlyAndDistributedPathsAgree) {
  struct Case {
    int closed;
    i64 L;
  } cases[] = {{1, 23}, {0, 41}};
  const i64 nh = kNpert * (kNpert + 1) / 2;
  for (const Case& c : cases) {
    const auto X = wave(c.L * kNpert, 0.37, 0.1), Y = wave(c.L * kNpert, 0.53, -0.4);
    const auto H0 = wave(nh, 0.71, 0.3);
    if (run_state.master) {
      // The two cases have different L, so records left by the previous one are removed before the
      // new sizes are written.
      for (const char* name : {rec::Y, rec::X})
        if (rec_exists(name)) rec_free(name);
      rec_write(rec::X, 0, X.data(), 8 * c.L * kNpert);
      rec_write(rec::Y, 0, Y.data(), 8 * c.L * kNpert);
    }
    const auto ref = reference(H0, X, Y, c.L, c.closed ? 2.0 : 1.0);
    // Holds the result of u = 3 on the master-only path; the other five combinations of the same
    // case are compared with it.
    std::vector<double> first;
    // Of nine perturbations, 3 and 9 leave no remainder, while 4 gives batches of 4, 4 and 1.
    for (i64 u : {3, 4, 9}) {
      for (int distributed : {0, 1}) {
        // The response is added in place, so each run starts from a fresh H0.
        std::vector<double> H = H0;
        test::capture_stdout([&] {
          scf_hessian_add_response(run_state.master ? H.data() : nullptr, rec::X, rec::Y, c.L,
                                   kNpert, c.closed, u, distributed);
        });
        // The other processes skip the checks but stay in the loop, because they have to join the
        // remaining calls.
        if (!run_state.master) continue;
        if (first.empty()) first = H;
        // The paths must agree to the last bit; only the comparison with the direct sum, which may
        // add in another order, has a tolerance.
        EXPECT_EQ(H, first) << "u " << u << " distributed " << distributed;
        for (i64 k = 0; k < nh; ++k) EXPECT_NEAR(H[k], ref[k], 1e-12) << k;
      }
    }
  }
}

TEST(HessianAssembleMpi, AssemblySplitsOffDipoleDerivativesAndPolarisability) {
  const int na = 2, nb = 1, nbf = 7;
  // 5 * 2 alpha plus 6 * 1 beta rotations, L = 16.
  const i64 L = (nbf - na) * na + (nbf - nb) * nb;
  const i64 nh = kNpert * (kNpert + 1) / 2;
  const auto X = wave(L * kNpert, 0.29, 0.2), Y = wave(L * kNpert, 0.61, -0.3);
  const auto H0 = wave(nh, 0.43, 0.5);
  if (run_state.master) {
    rec_write(rec::X, 0, X.data(), 8 * L * kNpert);
    rec_write(rec::Y, 0, Y.data(), 8 * L * kNpert);
    rec_write(rec::Hessian, 0, H0.data(), 8 * nh);
  }
  test::capture_stdout([&] {
    scf_hessian_assemble(rec::Hessian, rec::DipoleX, rec::Polariz, rec::X, rec::Y, {0, kN3, na, nb, nbf, 12});
  });
  if (!run_state.master) return;
  // Factor 1, as the shell is open (na = 2, nb = 1).
  const auto ref = reference(H0, X, Y, L, 1.0);
  const auto H = test::read_doubles(rec::Hessian, nh);
  for (i64 k = 0; k < nh; ++k) EXPECT_NEAR(H[k], ref[k], 1e-12) << k;
  const auto dx = test::read_doubles(rec::DipoleX, 3 * kN3);
  for (int i = 0; i < kN3; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(dx[3 * i + k], H[(kN3 + k) * (kN3 + k + 1) / 2 + i]);
  const auto a = test::read_doubles(rec::Polariz, 6);
  // Lower triangle row by row: m = 4 is (2, 1), which is p = 8, q = 7 and packed index 43.
  const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int m = 0; m < 6; ++m) {
    const int p = kN3 + order[m][0], q = kN3 + order[m][1];
    EXPECT_EQ(a[m], H[p * (p + 1) / 2 + q]);
  }
}

} // namespace
}  // namespace hessian_assemble_mpi_test
} // namespace talvero
