// The solved block-model fit of the tests of the outer fits (the input
// matrix fit, the trace-target fit): the problem of block_fit_reference.hpp
// over blocks of 2, 1 and 3 functions fitted by the program's collective
// solver, and the penalised matrix-fit energy from its definition over the
// dense model density.
#pragma once

#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "block_fit_reference.hpp"
#include "block_model_reference.hpp"
#include "dense_reference.hpp"

#include <vector>

namespace talvero::test {

// Fitted to tolerance tol for its own matrix: per-block targets, or the
// total target. Collective; every process returns the solver's result in rc.
inline BlockFitProblem solved_block_fit(bool targets, double tol, int* rc) {
  BlockFitProblem p = block_fit_problem({2, 1, 3}, 3, 11);
  *rc = oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(),
                                  targets ? p.m.c.data() : nullptr, p.m.offs.data(), p.m.nblk,
                                  p.m.a, 0.0, tol, 1, 1024, -1);
  return p;
}

// Tr(S D) + w0 ||D^2 - D||^2 + w1 ||M - S||^2 + w2 sum (e_i - 1/2)^2 for the
// total-target density D of (R, e) for M.
inline double penalised_fit_energy(const BlockFitProblem& p, const std::vector<double>& M,
                                   const std::vector<double>& S, const std::vector<double>& w,
                                   const std::vector<double>& R, const std::vector<double>& e) {
  BlockModel m = p.m;
  m.F = M;
  const int N = m.N;
  const std::vector<double> D = block_model_density(m, R, e, true);
  const std::vector<double> Sd = packed_to_dense(S, N), Md = packed_to_dense(M, N);
  std::vector<double> B = dense_mul(D, D, N, N, N);
  double E = 0.0;
  for (int k = 0; k < N * N; ++k) {
    B[k] -= D[k];
    E += Sd[k] * D[k] + w[0] * B[k] * B[k] + w[1] * (Md[k] - Sd[k]) * (Md[k] - Sd[k]);
  }
  for (int i = 0; i < N; ++i) E += w[2] * (e[i] - 0.5) * (e[i] - 0.5);
  return E;
}

} // namespace talvero::test
