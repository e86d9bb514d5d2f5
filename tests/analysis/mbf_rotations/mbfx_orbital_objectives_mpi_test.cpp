// The orbital objectives and their conjugate-gradient solvers on every
// process count: at a size where the matrix products are split over the
// processes, values, gradients and Hessian-vector products equal dense
// evaluations of their definitions (the same numbers on 1, 2 and 3
// processes) with F given on the master only, and the CG solvers reach the
// same optimum with every process leaving together.
#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"
#include "analysis/mbf_rotations/mbfx_orbital_cg.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "orbital_objective_cases.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_orbital_objectives_mpi_test {

using dvec = std::vector<double>;
using test::dense_at;

// 25 blocks of four functions: N = 100 >= 32 P for P <= 3.
test::OrbitalCase large_case(int n, unsigned seed, bool orthonormal) {
  return test::orbital_case(std::vector<int>(25, 4), n, seed, orthonormal);
}

// Returns the dense n x n matrix X^T F X, first F X and then the product with X transposed. It
// uses neither the objectives nor the solvers, so it can serve as their reference.
dvec orbital_fock(const test::OrbitalCase& oc, const dvec& X) {
  return test::dense_mul(X, test::dense_mul(test::packed_to_dense(oc.F, oc.N), X, oc.N, oc.N, oc.n),
                         oc.n, oc.N, oc.n, true);
}

TEST(MbfxOrbitalObjectivesMpi, RotationObjectiveMatchesDenseEvaluation) {
  const test::OrbitalCase oc = large_case(5, 111, true);
  const int m = oc.n * (oc.n - 1) / 2;
  const bool master = run_state.master;
  // Only the master passes a matrix. The other processes hand in a null F, so the calls below also
  // check that they get by without a local copy.
  const double* F = master ? oc.F.data() : nullptr;
  const double w = 0.8, a = 0.2;
  double f = 0.0;
  // Five orbitals give 5 * 4 / 2 = 10 angles, one for each pair.
  dvec g(m), h(m);
  const dvec d = test::random_values(m, 3);
  mbfx_rot_objective_value_grad(&f, g.data(), F, oc.X.data(), oc.offs.data(), oc.nb, w, a, 0.0,
                                0.0, oc.n, 2);
  mbfx_rot_objective_hessvec(h.data(), F, oc.X.data(), d.data(), oc.offs.data(), oc.nb, w, a, 0.0,
                             0.0, oc.n, 2);
  // The other processes may leave only here, after both collective calls; the dense reference
  // below is serial work for the master.
  if (!master) return;
  const dvec M = orbital_fock(oc, oc.X);
  // The argument 2 in the calls above is the number of leading orbitals whose diagonal elements
  // are summed: M(0,0) + M(1,1). The loop below adds w times the square of each off-diagonal pair,
  // counted once (k > l).
  double fr = test::penalty_reference(oc.X, oc.offs, oc.n, a, 0.0, 0.0) + M[0] + M[dense_at(1, 1, oc.n)];
  for (int k = 0; k < oc.n; ++k)
    for (int l = 0; l < k; ++l) fr += w * M[dense_at(k, l, oc.n)] * M[dense_at(k, l, oc.n)];
  EXPECT_NEAR(f, fr, 1e-11);
  // Gradient and Hessian against central differences along exp(K).
  auto along = [&](const dvec& u) {
    // u is captured by value, so the returned function does not refer to the parameter of a call
    // that has already ended.
    return [&, u](double t) {
      dvec th(m);
      for (int q = 0; q < m; ++q) th[q] = t * u[q];
      // Each point starts again from oc.X with the angles t * u, so t = 0 gives the orbitals at
      // which g and h were computed.
      const dvec Xr = test::rotate_by_exponential(oc.X, th, oc.N, oc.n);
      const dvec Mr = orbital_fock(oc, Xr);
      double v = test::penalty_reference(Xr, oc.offs, oc.n, a, 0.0, 0.0) + Mr[0] + Mr[dense_at(1, 1, oc.n)];
      for (int k = 0; k < oc.n; ++k)
        for (int l = 0; l < k; ++l) v += w * Mr[dense_at(k, l, oc.n)] * Mr[dense_at(k, l, oc.n)];
      return v;
    };
  };
  double gd = 0.0, dhd = 0.0;
  for (int q = 0; q < m; ++q) {
    gd += g[q] * d[q];
    dhd += h[q] * d[q];
  }
  EXPECT_NEAR(gd, test::central_difference(along(d), 0.0, 1e-3), 1e-8);
  // The second difference along d yields the single number d^T H d, so h is tested through its
  // product with d and not entry by entry. The bound grows with the size of that number.
  EXPECT_NEAR(dhd, test::second_difference(along(d), 1e-2), 1e-6 * (1 + std::fabs(dhd)));
}

TEST(MbfxOrbitalObjectivesMpi, NormalisedObjectivesMatchCentralDifferences) {
  const test::OrbitalCase oc = large_case(4, 121, false);
  const bool master = run_state.master;
  const dvec V = test::random_values(oc.X.size(), 7);
  // The second weight selects the objective: 0.5 the weighted form, -1.0 the projector form.
  for (const double a1 : {0.5, -1.0}) {
    double f = 0.0;
    dvec G(oc.X.size()), H(oc.X.size());
    auto value = [&](const dvec& X) {
      double v = 0.0;
      // The routine writes a gradient as well as the value; here it is only a scratch buffer.
      dvec Gv(X.size());
      mbfx_norm_value_grad_select(&v, Gv.data(), oc.F.data(), X.data(), oc.offs.data(), oc.nb, 0.7,
                                  a1, 0.6, 0.3, 0.0, 0.1, oc.n);
      return v;
    };
    mbfx_norm_value_grad_select(&f, G.data(), oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 0.7,
                                a1, 0.6, 0.3, 0.0, 0.1, oc.n);
    mbfx_norm_hessvec_select(H.data(), oc.F.data(), oc.X.data(), V.data(), oc.offs.data(), oc.nb,
                             0.7, a1, 0.6, 0.3, 0.0, 0.1, oc.n);
    // Every process evaluates the differences together (collective calls).
    auto shifted = [&](double t) {
      dvec Y = oc.X;
      for (std::size_t q = 0; q < Y.size(); ++q) Y[q] += t * V[q];
      return value(Y);
    };
    const double dfd = test::central_difference(shifted, 0.0, 1e-3);
    // The slope of G(X + tV) . V at t = 0 is V^T H V. Differencing gradients once loses less to
    // rounding than a second difference of values.
    auto grad_dot = [&](double t) {
      dvec Y = oc.X, Gy(Y.size());
      for (std::size_t q = 0; q < Y.size(); ++q) Y[q] += t * V[q];
      double v = 0.0;
      mbfx_norm_value_grad_select(&v, Gy.data(), oc.F.data(), Y.data(), oc.offs.data(), oc.nb, 0.7,
                                  a1, 0.6, 0.3, 0.0, 0.1, oc.n);
      double s = 0.0;
      for (std::size_t q = 0; q < Y.size(); ++q) s += Gy[q] * V[q];
      return s;
    };
    const double vhv = test::central_difference(grad_dot, 0.0, 1e-3);
    // This has to be continue and not return: the other processes are still needed for the
    // collective calls of the next a1.
    if (!master) continue;
    double gv = 0.0, hv = 0.0;
    for (std::size_t q = 0; q < V.size(); ++q) {
      gv += G[q] * V[q];
      hv += H[q] * V[q];
    }
    EXPECT_NEAR(gv, dfd, 1e-8 * (1 + std::fabs(dfd)));
    EXPECT_NEAR(hv, vhv, 1e-7 * (1 + std::fabs(vhv)));
  }
}

TEST(MbfxOrbitalObjectivesMpi, SolversReachTheSameOptimumOnEveryProcessCount) {
  test::OrbitalCase oc = large_case(3, 131, true);
  const bool master = run_state.master;
  // Taken before the solver overwrites oc.X. Rotations among the three columns keep their span, so
  // the reference is the spectrum of the 3 x 3 matrix X^T F X, not the lowest eigenvalues of F.
  const dvec w0 = master ? test::jacobi_eigenvalues(orbital_fock(oc, oc.X), oc.n) : dvec();
  test::capture_stdout([&] {
    // With no orbital energies and zero penalty weights, only the squared off-diagonal elements
    // remain, and their minimum is zero.
    mbfx_rot_objective_cg(master ? oc.F.data() : nullptr, oc.X.data(), oc.offs.data(), oc.nb, oc.n,
                          0, 200, 1.0, 0.0, 0.0, 0.0, 1e-9);
  });
  test::OrbitalCase loose = large_case(2, 141, false);
  test::capture_stdout([&] {
    mbfx_norm_objective_cg(loose.F.data(), loose.X.data(), nullptr, loose.offs.data(), loose.nb, loose.n,
                           400, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1e-8);
  });
  if (!master) return;
  const dvec M = orbital_fock(oc, oc.X);
  dvec diag(oc.n);
  for (int k = 0; k < oc.n; ++k) {
    diag[k] = M[dense_at(k, k, oc.n)];
    for (int l = 0; l < k; ++l) EXPECT_NEAR(M[dense_at(k, l, oc.n)], 0.0, 1e-8);
  }
  std::sort(diag.begin(), diag.end());
  // This bound can be tighter than the 1e-8 on the couplings, because a coupling g moves an
  // eigenvalue only by about g^2 divided by the gap: 1e-8 gives about 1e-16 over the gap.
  for (int k = 0; k < oc.n; ++k) EXPECT_NEAR(diag[k], w0[k], 1e-11);
  // The projector optimum: the two lowest eigenvalues of F.
  const dvec wf = test::jacobi_eigenvalues(test::packed_to_dense(loose.F, loose.N), loose.N);
  const dvec S = test::dense_mul(loose.X, loose.X, 2, loose.N, 2, true);
  const dvec Mf = orbital_fock(loose, loose.X);
  // The columns need not end up orthonormal, so the overlap is divided out. The trace of S^-1 M,
  // entries 0 and 3 of the 2 x 2 result, depends only on the space they span.
  const dvec SiM = test::dense_mul(test::dense_inverse(S, 2), Mf, 2, 2, 2);
  EXPECT_NEAR(SiM[0] + SiM[3], wf[0] + wf[1], 1e-9);
}

} // namespace mbfx_orbital_objectives_mpi_test
} // namespace talvero
