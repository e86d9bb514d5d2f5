// Unrestricted determinant CI, level by level: the CIS start with the
// reference, then per level a first-order extension of each state followed
// by Davidson iterations in the space truncated at that level.
#include "correlation/uci/uci_solver.hpp"

#include "correlation/uci/uci_block_sigma.hpp"
#include "correlation/uci/uci_sigma.hpp"
#include "correlation/xci/level_davidson.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

// States followed beyond those asked for (see corr_uci_level_solver).
constexpr int kExtra = 8;


using i64 = std::int64_t;

double dot(const double* a, const double* b, i64 n) {
  double s = 0.0;
  for (i64 x = 0; x < n; ++x) s += a[x] * b[x];
  return s;
}
void scale(double* x, double a, i64 n) {
  for (i64 u = 0; u < n; ++u) x[u] *= a;
}

void print_tables(const uci_space_rec& sp) {
  std::printf("\n Configuration Interaction:\n No = %2d, %2d  Nv = %2d, %2d\n", sp.noa, sp.nob,
              sp.nva, sp.nvb);
  for (int k = 0; k <= sp.K; ++k)
    std::printf(" K = %2d: NAA = %6lld, NBB = %6lld, NT = %8lld\n", k,
                static_cast<long long>(sp.NAA[k]), static_cast<long long>(sp.NBB[k]),
                static_cast<long long>(sp.NT[k]));
  std::printf(" NK = %8lld\n", static_cast<long long>(sp.NK));
}

// x -= r / (D - E) on every block of the levels from..to (x zeroed by the
// caller: x = r / (E - D)).
void denominators(const uci_operands_rec& op, const uci_space_rec& sp, double* x,
                  const double* r, int from, int to, double E) {
  for (int L = from; L <= to; ++L)
    for (int q = 0; q <= L; ++q) {
      const i64 b = sp.block(L - q, q);
      uci_denominator_update(x + b, r + b, op.fock_a.data(), op.fock_b.data(), sp.noa, sp.nob,
                             E, sp.nva, sp.nvb, L - q, q);
    }
}

} // namespace

double uci_residual_threshold(double convergence) {
  return std::clamp(convergence, 1e-8, 1e-4);
}

std::vector<double> corr_uci_level_solver(const uci_operands_rec& op, int K, int nstate,
                                          double convergence) {
  if (K < 1) {
    std::printf("\n UCI(n): the excitation level must be at least 1 (got %d)\n", K);
    run_abort();
  }
  const uci_space_rec sp = uci_space(op.noa, op.nob, op.n - op.noa, op.n - op.nob, K);
  print_tables(sp);
  const i64 t1 = sp.level_start[2];
  const int asked = static_cast<int>(std::clamp<i64>(nstate, 1, t1));
  // The levels follow kExtra more states than asked for: each level's
  // Davidson iteration starts from the states of the level below, and a
  // state that the higher levels bring below them would be missed (F2 at
  // twice its bond length, STO-3G: the lowest CIS state, a triplet of the
  // bond, led UCI(2) to -195.9729696, above the level space's lowest state
  // at -195.9733143). Only the states asked for are printed and returned.
  const int nst = static_cast<int>(std::min<i64>(asked + kExtra, t1));

  // CIS with the reference: the explicit matrix from unit vectors.
  std::vector<double> Hc(t1 * (t1 + 1) / 2, 0.0), C(t1 * t1, 0.0), e(t1, 0.0);
  {
    std::vector<double> u(t1, 0.0), col(t1, 0.0);
    for (i64 c = 0; c < t1; ++c) {
      std::fill(u.begin(), u.end(), 0.0);
      u[c] = 1.0;
      uci_block_sigma(op, sp, col.data(), u.data(), 1);
      for (i64 r = c; r < t1; ++r) Hc[r * (r + 1) / 2 + c] = col[r];
    }
  }
  std::printf("H(CIS):\n");
  out_print_matrix(Hc.data(), static_cast<int>(t1), 0, 0);
  eig_sym(Hc.data(), C.data(), e.data(), static_cast<int>(t1));
  std::printf(" E(CIS):\n");
  out_print_matrix(e.data(), 1, 1, 0);
  if (sp.NAA[1] > 0) out_print_matrix(e.data() + 1, sp.nva, sp.noa, 0);
  if (sp.NBB[1] > 0) out_print_matrix(e.data() + 1 + sp.NAA[1], sp.nvb, sp.nob, 0);

  const i64 NK = sp.NK;
  std::vector<double> X(nst * NK, 0.0), S(nst * NK, 0.0), E(nst), E0(nst), E2(nst);
  for (int s = 0; s < nst; ++s) {
    std::copy(&C[s * t1], &C[s * t1] + t1, &X[s * NK]);
    for (i64 u = 0; u < t1; ++u) S[s * NK + u] = e[s] * X[s * NK + u];
    E[s] = e[s];
    std::printf("  E(%2d) = %12.8lf\n", s, e[s]);
  }

  for (int L = 2; L <= K; ++L) {
    const i64 Z = sp.level_start[L + 1], lo = sp.level_start[L];
    std::printf("\n excitation level = %2d, N = %7lld\n", L, static_cast<long long>(Z));
    std::vector<double> Xz(nst * Z), Sz(nst * Z), sg(Z);
    for (int s = 0; s < nst; ++s) {
      double* x = &Xz[s * Z];
      std::copy(&X[s * NK], &X[s * NK] + lo, x);
      std::fill(x + lo, x + Z, 0.0);
      E0[s] = E[s];
      // Level L of sigma of the lower levels, then the first-order vector.
      uci_block_sigma(op, sp, sg.data(), x, L);
      denominators(op, sp, x, sg.data(), L, L, E[s]);
      E2[s] = dot(x + lo, sg.data() + lo, Z - lo);
      scale(x, std::sqrt(1.0 / (1.0 + dot(x + lo, x + lo, Z - lo))), Z);
      uci_block_sigma(op, sp, &Sz[s * Z], x, L);
      E[s] = dot(x, &Sz[s * Z], Z);
    }
    level_print_extension_table(E0.data(), E2.data(), E.data(), nst);
    // One more start with a pseudo-random component on every determinant of
    // the level: the states extended from the level below carry their spins
    // and classes, and a state of another class that this level brings
    // lowest (a quintet of N2 at twice its bond length, STO-3G) would not
    // enter the subspace.
    const int m = Z > nst ? nst + 1 : nst;
    if (m > nst) {
      Xz.resize(std::size_t(m) * Z);
      Sz.resize(std::size_t(m) * Z);
      double* x = &Xz[std::size_t(nst) * Z];
      for (i64 I = 0; I < Z; ++I)
        x[I] = double((std::uint64_t(I + 1) * 2654435761u) % 4294967296u) / 4294967296.0 - 0.5;
      uci_block_sigma(op, sp, &Sz[std::size_t(nst) * Z], x, L);
    }
    level_orthonormalise_with_sigma(Xz, Sz, m, Z);
    const double tol = uci_residual_threshold(convergence);
    // Room and iterations for the states followed and the spread start.
    Davidson d{Z, m, 8 * m, 0, false, tol, 64, nullptr, nullptr};
    d.sigma = [&](const double* x, double* s) { uci_block_sigma(op, sp, s, x, L); };
    // Corrections with shift 0: each coefficient -R / delta; level 0 stays 0.
    d.precondition = [&](const double* r, double* x, double) {
      denominators(op, sp, x, r, 1, L, 0.0);
    };
    std::vector<double> Ed;
    davidson_run(d, Xz, Sz, Ed, " iteration %2d:\n", true);
    // A state asked for whose residual stayed above the threshold at the
    // iteration limit is no result.
    double open = 0.0;
    for (int s = 0; s < asked; ++s) {
      double g = 0.0;
      for (i64 u = 0; u < Z; ++u) {
        const double r = Sz[s * Z + u] - Ed[s] * Xz[s * Z + u];
        g += r * r;
      }
      open = std::max(open, std::sqrt(g));
    }
    if (!(open < tol))
      run_stop_not_converged("UCI(n) states", d.max_iterations, "iterations",
                             "a fixed limit of the level solver", open);
    for (int s = 0; s < nst; ++s) {
      E[s] = Ed[s];
      std::fill(&X[s * NK], &X[s * NK] + NK, 0.0);
      std::copy(&Xz[s * Z], &Xz[s * Z] + Z, &X[s * NK]);
      if (s < asked)
        std::printf("   E = %15.10lf, dE = %13.10lf\n", op.energy + E[s], E[s] - E[0]);
    }
    std::fflush(stdout);
  }
  std::vector<double> total(asked);
  for (int s = 0; s < asked; ++s) total[s] = op.energy + E[s];
  std::fflush(stdout);
  return total;
}

} // namespace talvero
