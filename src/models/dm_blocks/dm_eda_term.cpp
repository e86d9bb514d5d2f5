#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "models/dm_pair/dm_block_square.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

int coord_count(const int* flags, int N) {
  int b = 0;
  for (int a = 0; a < N; ++a) b += flags[a] != 0;
  return b + N * (N - 1) / 2 + 3 * b * (b - 1) / 2;
}

// One evaluation: D, Y, S = D + Y^2 - 2Y, P = dEda/dS and wY = dEda/dY at
// fixed D (symmetric-matrix convention), the energy E.
struct EdaState {
  const double *W, *G, *X, *da;
  const int* flags;
  int N, lb, P;
  std::vector<double> D, Y, S, Pw, wY;
  double E = 0;
  EdaState(const double* W_, const double* G_, const double* X_, const double* da_,
           const int* flags_, int N_)
      : W(W_), G(G_), X(X_), da(da_), flags(flags_), N(N_), lb(dm_block_vector_length(flags_, N_)),
        P(coord_count(flags_, N_)), D(lb), Y(lb), S(lb), Pw(lb, 0.0), wY(lb, 0.0) {
    std::vector<double> w(N, 1.0);
    dm_blocks(D.data(), W, X, flags, N);
    dm_density_blocks(Y.data(), W, G, X, w.data(), flags, 0.0, N);
    S = D;
    dm_block_square(S.data(), Y.data(), G, flags, N, DM_SQ_LINEAR);
    dm_atom_quad(&E, Pw.data(), S.data(), da, flags, N);
    dm_block_square_grad(Pw.data(), wY.data(), Y.data(), G, flags, N,
                         DM_SQ_LINEAR | DM_SQ_MATRIX_CONVENTION);
  }
  // dS = dD + dY Y + Y dY - 2 dY.
  std::vector<double> dS(const double* dD, const double* dY) const {
    std::vector<double> s(dD, dD + lb);
    dm_block_square_dir(s.data(), Y.data(), dY, G, flags, N, DM_SQ_LINEAR);
    return s;
  }
  // The quadratic part of the second derivative along two steps (dD, dY):
  // sum_A 2 b_A <dS_1, dS_2> + <P, dY_1 dY_2 + dY_2 dY_1>.
  double quadratic(const std::vector<double>& dS1, const double* dY1,
                   const std::vector<double>& dS2, const double* dY2) const {
    std::vector<double> s(lb);
    for (int a = 0, at = 0; a < N; at += flags[a] ? 10 : 1, ++a)
      for (int e = 0; e < (flags[a] ? 10 : 1); ++e) s[at + e] = 2 * da[2 * a] * dS2[at + e];
    double q = dm_blocks_dot(nullptr, dS1.data(), s.data(), flags, N);
    std::fill(s.begin(), s.end(), 0.0);
    dm_block_square_dir2(s.data(), dY1, dY2, nullptr, flags, N, DM_SQ_LINEAR);
    return q + dm_blocks_dot(nullptr, Pw.data(), s.data(), flags, N);
  }
  // dD and dY along the variable step (dW, dG); dG may be null.
  void along(double* dD, double* dY, const double* dW, const double* dG) const {
    std::vector<double> dirs(P + lb, 0.0);
    std::copy(dW, dW + P, dirs.begin());
    dm_blocks_dcoord(dD, W, dirs.data(), X, flags, N);
    dm_density_blocks_dparam(dY, dirs.data(), W, Y.data(), dG, X, flags, N, 1);
  }
  // Steps of the unit variables (P pair coordinates, then N populations):
  // their dS and dY, one after another.
  void unit_steps(std::vector<std::vector<double>>& dSu, std::vector<double>& dYu) const {
    const int K = P + N;
    dSu.assign(K, {});
    dYu.assign(static_cast<std::size_t>(K) * lb, 0.0);
    std::vector<double> e(P, 0.0), g(N, 0.0), dD(lb);
    for (int k = 0; k < K; ++k) {
      if (k < P) e[k] = 1; else g[k - P] = 1;
      along(dD.data(), dYu.data() + static_cast<std::size_t>(k) * lb, e.data(), g.data());
      if (k >= P) std::fill(dD.begin(), dD.end(), 0.0);
      dSu[k] = dS(dD.data(), dYu.data() + static_cast<std::size_t>(k) * lb);
      if (k < P) e[k] = 0; else g[k - P] = 0;
    }
  }
};

} // namespace

void dm_eda_energy(double* E, double* gW, const double* W, double* phi, const double* G,
                   const double* X, const double* da, const int* flags, int N) {
  const EdaState s(W, G, X, da, flags, N);
  *E += s.E;
  dm_blocks_coord_grad(s.Pw.data(), gW, W, X, flags, N);
  dm_block_energy_grad_params(gW, W, phi, s.wY.data(), s.Y.data(), X, flags, N);
}

void dm_eda_grad(double* grad, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N) {
  const EdaState s(W, G, X, da, flags, N);
  dm_blocks_grad(grad, s.Pw.data(), W, X, flags, N);
  dm_block_energy_grad_coord(grad, s.wY.data(), s.Y.data(), W, X, flags, N);
}

void dm_eda_hess(double* Hess, const double* W, const double* G, const double* X,
                 const double* da, const int* flags, int N) {
  const EdaState s(W, G, X, da, flags, N);
  const int nc = 3 * N, lb = s.lb;
  std::vector<double> J(static_cast<std::size_t>(nc) * lb), dY(static_cast<std::size_t>(nc) * lb);
  dm_blocks_dgeom(J.data(), W, X, flags, N);
  dm_density_blocks_dcoord(dY.data(), W, s.Y.data(), X, flags, N);
  std::vector<std::vector<double>> dS(nc);
  for (int c = 0; c < nc; ++c) dS[c] = s.dS(J.data() + static_cast<std::size_t>(c) * lb, dY.data() + static_cast<std::size_t>(c) * lb);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j)
      Hess[static_cast<std::size_t>(i) * (i + 1) / 2 + j] +=
          s.quadratic(dS[i], dY.data() + static_cast<std::size_t>(i) * lb, dS[j], dY.data() + static_cast<std::size_t>(j) * lb);
  dm_blocks_hess(Hess, s.Pw.data(), W, X, flags, N);
  dm_block_energy_hess_coord(Hess, s.wY.data(), s.Y.data(), W, X, flags, N);
}

void dm_eda_cross(double* CX, const double* W, double* Z, const double* G, const double* X,
                  const double* da, const int* flags, int L, int N) {
  const EdaState s(W, G, X, da, flags, N);
  const int nc = 3 * N, lb = s.lb, P = s.P;
  std::vector<double> J(static_cast<std::size_t>(nc) * lb), dY(static_cast<std::size_t>(nc) * lb);
  dm_blocks_dgeom(J.data(), W, X, flags, N);
  dm_density_blocks_dcoord(dY.data(), W, s.Y.data(), X, flags, N);
  std::vector<std::vector<double>> dSu;
  std::vector<double> dYu;
  s.unit_steps(dSu, dYu);
  for (int c = 0; c < nc; ++c) {
    const double* dYc = dY.data() + static_cast<std::size_t>(c) * lb;
    const std::vector<double> dSc = s.dS(J.data() + static_cast<std::size_t>(c) * lb, dYc);
    for (int k = 0; k < P + N; ++k) {
      const double q = s.quadratic(dSc, dYc, dSu[k], dYu.data() + static_cast<std::size_t>(k) * lb);
      if (k < P) CX[static_cast<std::size_t>(c) * L + k] += q;
      else if (Z) Z[static_cast<std::size_t>(c) * N + k - P] += q;
    }
  }
  dm_blocks_cross(s.Pw.data(), CX, W, X, flags, L, N);
  std::vector<double> Zs(static_cast<std::size_t>(nc) * N, 0.0);
  dm_block_energy_hess_coord_param(CX, W, Z ? Z : Zs.data(), s.wY.data(), s.Y.data(), X, flags, L, N);
}

void dm_eda_coord_hess(double* CX, const double* A, const double* W, double* Z, const double* O,
                       const double* G, const double* X, const double* da, const int* flags,
                       int L, int N, int count) {
  if (count < 1) return;
  const EdaState s(W, G, X, da, flags, N);
  const int lb = s.lb, P = s.P;
  std::vector<std::vector<double>> dSu;
  std::vector<double> dYu;
  s.unit_steps(dSu, dYu);
  std::vector<double> dD(lb), dYs(lb), halfP(s.Pw), halfY(s.wY);
  for (double& v : halfP) v *= 0.5;
  for (double& v : halfY) v *= 0.5;
  for (int c = 0; c < count; ++c) {
    const double* Ac = A + static_cast<std::size_t>(c) * L;
    const double* Oc = O ? O + static_cast<std::size_t>(c) * N : nullptr;
    s.along(dD.data(), dYs.data(), Ac, Oc);
    const std::vector<double> dSs = s.dS(dD.data(), dYs.data());
    for (int k = 0; k < P + N; ++k) {
      const double q = 0.5 * s.quadratic(dSu[k], dYu.data() + static_cast<std::size_t>(k) * lb, dSs, dYs.data());
      if (k < P) CX[static_cast<std::size_t>(c) * L + k] += q;
      else if (Z) Z[static_cast<std::size_t>(c) * N + k - P] += q;
    }
    dm_blocks_coord_hessvec(halfP.data(), CX + static_cast<std::size_t>(c) * L, W, Ac, X, flags, N);
  }
  std::vector<double> Zs(static_cast<std::size_t>(count) * N, 0.0);
  dm_block_energy_hess_param(CX, A, W, Z ? Z : Zs.data(), O, halfY.data(), s.Y.data(), X, flags, L,
                             N, count);
}

} // namespace talvero
