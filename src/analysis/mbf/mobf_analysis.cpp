#include "analysis/mbf/mobf_analysis.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_model.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/free_atoms.hpp"
#include "analysis/mbf/mbf_driver_common.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;

std::size_t at_mobf_analysis(int i, int j, int ld) { return static_cast<std::size_t>(i) + mbf_sz_clamped(j, ld); }
int strict_mobf_analysis(int n) { return n * (n - 1) / 2; }

// C (m x n) = op(A) op(B), op(A) m x k; A stored m x k (or k x m with ta).
void mul_mobf_analysis(double* C, const double* A, const double* B, int m, int k, int n, bool ta, bool tb) {
  if (m < 1 || n < 1) return;
  if (k < 1) {
    std::fill(C, C + mbf_sz_clamped(m, n), 0.0);
    return;
  }
  mat_mult_blocked(A, B, C, m, k, n, 1.0, 0.0, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// Generator K (n x n) of the strictly packed parameters.
void packed_generator(double* K, const double* x, int n) {
  std::fill(K, K + mbf_sz_clamped(n, n), 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double t = x[strict_mobf_analysis(i) + j];
      K[at_mobf_analysis(i, j, n)] = t;
      K[at_mobf_analysis(j, i, n)] = -t;
    }
}

// Generator K ((v + w) x (v + w)) of the w x v block.
void block_generator(double* K, const double* p, int v, int w) {
  const int r = v + w;
  std::fill(K, K + mbf_sz_clamped(r, r), 0.0);
  for (int a = 0; a < w; ++a)
    for (int j = 0; j < v; ++j) {
      const double t = p[a * v + j];
      K[at_mobf_analysis(v + a, j, r)] = t;
      K[at_mobf_analysis(j, v + a, r)] = -t;
    }
}

// R from K by mode (see the header); Gram-Schmidt in place for mode 1.
void rotation_from_generator(double* R, const double* K, int n, int mode) {
  if (n < 1) return;
  if (mode < 0) {
    std::copy(K, K + mbf_sz_clamped(n, n), R);
    return;
  }
  dvec K2(mbf_sz_clamped(n, n));
  if (mode > 0) mul_mobf_analysis(K2.data(), K, K, n, n, n, false, false);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      R[at_mobf_analysis(i, j, n)] = (i == j) + K[at_mobf_analysis(i, j, n)] + (mode > 0 ? 0.5 * K2[at_mobf_analysis(i, j, n)] : 0.0);
  if (mode == 0) return;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) {
      double o = 0.0;
      for (int i = 0; i < n; ++i) o += R[at_mobf_analysis(i, k, n)] * R[at_mobf_analysis(i, j, n)];
      for (int i = 0; i < n; ++i) R[at_mobf_analysis(i, j, n)] -= o * R[at_mobf_analysis(i, k, n)];
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += R[at_mobf_analysis(i, j, n)] * R[at_mobf_analysis(i, j, n)];
    s = 1.0 / std::sqrt(s);
    for (int i = 0; i < n; ++i) R[at_mobf_analysis(i, j, n)] *= s;
  }
}

// Parameter-space image of an N x No matrix T (g added to): the X part
// antisym(Phi^T T) and the Y part Z^T (T X^T)(:, u..No).
void mbf_mobf_param_gradient(double* g, const double* T, const double* Phi, const double* Z, const double* X,
                             int N, int u, int v, int w) {
  const int No = u + v;
  dvec A(mbf_sz_clamped(No, No)), TX(mbf_sz_clamped(N, No));
  mul_mobf_analysis(A.data(), Phi, T, No, N, No, true, false);
  mbf_mobf_packed_gradient(g, A.data(), No);
  if (v < 1 || w < 1) return;
  mul_mobf_analysis(TX.data(), T, X, N, No, No, false, true);
  dvec P(mbf_sz_clamped(w, v));
  mul_mobf_analysis(P.data(), Z, TX.data() + mbf_sz_clamped(N, u), w, N, v, true, false);
  double* gy = g + strict_mobf_analysis(No);
  for (int a = 0; a < w; ++a)
    for (int j = 0; j < v; ++j) gy[a * v + j] += P[at_mobf_analysis(a, j, w)];
}

// g += the antisymmetric-generator image of M in the Y part:
// M(v + a, j) - M(j, v + a).
void add_block_image(double* g, const dvec& M, int v, int w) {
  const int r = v + w;
  for (int a = 0; a < w; ++a)
    for (int j = 0; j < v; ++j) g[a * v + j] += M[at_mobf_analysis(v + a, j, r)] - M[at_mobf_analysis(j, v + a, r)];
}

// (A K^T + K^T A)/2 for square n x n A and K.
dvec sym_product(const double* A, const double* K, int n) {
  dvec M(mbf_sz_clamped(n, n)), T(mbf_sz_clamped(n, n));
  mul_mobf_analysis(M.data(), A, K, n, n, n, false, true);
  mul_mobf_analysis(T.data(), K, A, n, n, n, true, false);
  for (std::size_t k = 0; k < M.size(); ++k) M[k] = 0.5 * (M[k] + T[k]);
  return M;
}

// The variation of Phi along the parameter direction x (generator KX of
// its packed part): dPhi = Phi KX + E with E = [0 | Z P] X, P the w x v
// block of x joining the remaining directions Z.
void mbf_mobf_transform_direction(dvec& dPhi, dvec& E, const double* Phi, const double* Z, const double* X,
                                  const double* KX, const double* x, int N, int u, int v, int w) {
  const int No = u + v;
  dvec Qd(mbf_sz_clamped(N, No), 0.0);
  if (v > 0 && w > 0) {
    dvec Pd(mbf_sz_clamped(w, v));
    for (int a = 0; a < w; ++a)
      for (int j = 0; j < v; ++j) Pd[at_mobf_analysis(a, j, w)] = x[strict_mobf_analysis(No) + a * v + j];
    mul_mobf_analysis(Qd.data() + mbf_sz_clamped(N, u), Z, Pd.data(), N, w, v, false, false);
  }
  E.resize(mbf_sz_clamped(N, No));
  mul_mobf_analysis(E.data(), Qd.data(), X, N, No, No, false, false);
  dPhi.resize(mbf_sz_clamped(N, No));
  mul_mobf_analysis(dPhi.data(), Phi, KX, N, No, No, false, false);
  for (std::size_t k = 0; k < dPhi.size(); ++k) dPhi[k] += E[k];
}

// Per atom, the shell penalty of its block of Phi (its AO rows, its
// columns) with the directions dPhi: f is added to, the atom's gradient
// block scattered into G and its directional terms into HP (N x No each).
double mbf_mobf_atom_penalties(const mbf_mobf_problem& p, const dvec& Phi, const std::vector<dvec>& dPhi,
                               dvec& G, std::vector<dvec>& HP) {
  const int N = p.N, nd = static_cast<int>(dPhi.size());
  double f = 0.0;
  int row = 0, col = 0;
  for (int A = 0; A < p.natom; ++A) {
    const int n = p.ao_count[A], m = p.col_count[A];
    if (m > 0 && n > 0) {
      auto block = [&](const dvec& M) {
        dvec B(mbf_sz_clamped(n, n), 0.0);
        for (int j = 0; j < m; ++j)
          for (int i = 0; i < n; ++i) B[at_mobf_analysis(i, j, n)] = M[at_mobf_analysis(row + i, col + j, N)];
        return B;
      };
      const dvec B = block(Phi);
      std::vector<dvec> I(static_cast<std::size_t>(nd)), Hb(static_cast<std::size_t>(nd), dvec(mbf_sz_clamped(n, n), 0.0));
      std::vector<const double*> Ip;
      std::vector<double*> Hp;
      for (int d = 0; d < nd; ++d) {
        I[d] = block(dPhi[d]);
        Ip.push_back(I[d].data());
        Hp.push_back(Hb[d].data());
      }
      dvec Gb(mbf_sz_clamped(n, n), 0.0);
      mbf_shell_atom_rec rec = p.atoms[A];
      rec.directions = nd;
      mbf_shell_penalty_atom(&f, Gb.data(), Hp.data(), B.data(), Ip.data(), p.R ? p.R[A] : nullptr,
                             1.0, p.w_ref, rec);
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
          G[at_mobf_analysis(row + i, col + j, N)] += Gb[at_mobf_analysis(i, j, n)];
          for (int d = 0; d < nd; ++d) HP[d][at_mobf_analysis(row + i, col + j, N)] += Hb[d][at_mobf_analysis(i, j, n)];
        }
    }
    row += n;
    col += m;
  }
  return f;
}

// The terms of the transform shared by every direction's curvature: the
// gradient G on Phi, A = Phi^T G, GX = G X^T, the rotated rest W = Q(:, u..) Y
// and its remaining part Z.
struct mobf_curvature_terms {
  const double* G = nullptr;
  const double* A = nullptr;
  const double* GX = nullptr;
  const double* W = nullptr;
  const double* Z = nullptr;
  const double* X = nullptr;
  int N = 0, u = 0, v = 0, w = 0;
};

// h += the second-order chain-rule terms of the transform for one direction
// (generators KX and KY, Phi's change E through the joining directions).
void mbf_mobf_param_curvature(double* h, const mobf_curvature_terms& t, const double* KX, const double* KY,
                              const double* E) {
  const int N = t.N, u = t.u, v = t.v, w = t.w, No = u + v, r = v + w;
  // Rotations of X twice, and X after the change of the joining directions.
  mbf_mobf_packed_curvature(h, t.A, KX, No);
  dvec ETG(mbf_sz_clamped(No, No));
  mul_mobf_analysis(ETG.data(), E, t.G, No, N, No, true, false);
  mbf_mobf_packed_gradient(h, ETG.data(), No);
  if (v < 1 || w < 1) return;
  // The joining directions after the rotation of X: Z^T (G K^T X^T)(:, u..).
  dvec GK(mbf_sz_clamped(N, No)), GKX(mbf_sz_clamped(N, No)), P(mbf_sz_clamped(w, v));
  mul_mobf_analysis(GK.data(), t.G, KX, N, No, No, false, true);
  mul_mobf_analysis(GKX.data(), GK.data(), t.X, N, No, No, false, true);
  mul_mobf_analysis(P.data(), t.Z, GKX.data() + mbf_sz_clamped(N, u), w, N, v, true, false);
  double* hy = h + strict_mobf_analysis(No);
  for (int a = 0; a < w; ++a)
    for (int j = 0; j < v; ++j) hy[a * v + j] += P[at_mobf_analysis(a, j, w)];
  // Rotations of Y twice: C = W^T [GX(:, u..No) | 0].
  dvec Gh(mbf_sz_clamped(N, r), 0.0), C(mbf_sz_clamped(r, r));
  std::copy(t.GX + mbf_sz_clamped(N, u), t.GX + mbf_sz_clamped(N, No), Gh.begin());
  mul_mobf_analysis(C.data(), t.W, Gh.data(), r, N, r, true, false);
  add_block_image(hy, sym_product(C.data(), KY, r), v, w);
}

} // namespace

int mbf_mobf_param_count(const mbf_mobf_problem& p) { return strict_mobf_analysis(p.u + p.v) + p.v * p.w; }

void mbf_mobf_transform(double* Phi, const double* Q, const double* X, const double* Y, int N,
                        int u, int v, int w) {
  const int No = u + v, r = v + w;
  if (N < 1 || No < 1) return;
  dvec Qpp(mbf_sz_clamped(N, No));
  std::copy(Q, Q + mbf_sz_clamped(N, u), Qpp.begin());
  if (v > 0) mul_mobf_analysis(Qpp.data() + mbf_sz_clamped(N, u), Q + mbf_sz_clamped(N, u), Y, N, r, v, false, false);
  mul_mobf_analysis(Phi, Qpp.data(), X, N, No, No, false, false);
}

void mbf_mobf_rotation_packed(double* R, const double* x, int n, int mode) {
  dvec K(mbf_sz_clamped(n, n));
  packed_generator(K.data(), x, n);
  rotation_from_generator(R, K.data(), n, mode);
}

void mbf_mobf_rotation_block(double* R, const double* p, int v, int w, int mode) {
  dvec K(mbf_sz_clamped(v + w, v + w));
  block_generator(K.data(), p, v, w);
  rotation_from_generator(R, K.data(), v + w, mode);
}

void mbf_mobf_rotation_pair(double* RX, double* RY, const double* x, int No, int v, int w, int mode) {
  mbf_mobf_rotation_packed(RX, x, No, mode);
  if (v + w > 0) mbf_mobf_rotation_block(RY, x + strict_mobf_analysis(No), v, w, mode);
}

void mbf_mobf_packed_gradient(double* g, const double* M, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) g[strict_mobf_analysis(i) + j] += M[at_mobf_analysis(i, j, n)] - M[at_mobf_analysis(j, i, n)];
}

void mbf_mobf_packed_curvature(double* g, const double* A, const double* K, int n) {
  const dvec M = sym_product(A, K, n);
  mbf_mobf_packed_gradient(g, M.data(), n);
}

void mbf_mobf_rotate(double* X, double* Y, const double* x, int No, int v, int w) {
  const int r = v + w;
  dvec R(mbf_sz_clamped(No, No)), T(mbf_sz_clamped(No, No)), Ry(mbf_sz_clamped(r, r));
  mbf_mobf_rotation_pair(R.data(), Ry.data(), x, No, v, w, 1);
  mul_mobf_analysis(T.data(), X, R.data(), No, No, No, false, false);
  std::copy(T.begin(), T.end(), X);
  if (r < 1) return;
  dvec Ty(mbf_sz_clamped(r, r));
  mul_mobf_analysis(Ty.data(), Y, Ry.data(), r, r, r, false, false);
  std::copy(Ty.begin(), Ty.end(), Y);
}

double mbf_mobf_objective(const mbf_mobf_problem& p, const double* X, const double* Y, double* g,
                          double* H, const double* D, int nd) {
  const int N = p.N, u = p.u, v = p.v, w = p.w, No = u + v, r = v + w, Nx = mbf_mobf_param_count(p);
  if (g) std::fill(g, g + Nx, 0.0);
  if (H && nd > 0) std::fill(H, H + mbf_sz_clamped(Nx, nd), 0.0);
  if (No < 1) return 0.0;
  // Phi, the rotated rest W = Q(:, u..) Y and its remaining part Z.
  dvec Phi(mbf_sz_clamped(N, No)), W(mbf_sz_clamped(N, r));
  mbf_mobf_transform(Phi.data(), p.Q, X, Y, N, u, v, w);
  if (r > 0) mul_mobf_analysis(W.data(), p.Q + mbf_sz_clamped(N, u), Y, N, r, r, false, false);
  const double* Z = W.data() + mbf_sz_clamped(N, v);
  // Directions of Phi: Phi K_X + [0 | Z P] X.
  std::vector<dvec> KX(static_cast<std::size_t>(nd)), KY(static_cast<std::size_t>(nd)),
      dPhi(static_cast<std::size_t>(nd)), E(static_cast<std::size_t>(nd));
  for (int d = 0; d < nd; ++d) {
    const double* x = D + mbf_sz_clamped(Nx, d);
    KX[d].resize(mbf_sz_clamped(No, No));
    packed_generator(KX[d].data(), x, No);
    KY[d].resize(mbf_sz_clamped(r, r));
    block_generator(KY[d].data(), x + strict_mobf_analysis(No), v, w);
    mbf_mobf_transform_direction(dPhi[d], E[d], Phi.data(), Z, X, KX[d].data(), x, N, u, v, w);
  }
  // Per-atom penalties, gradients and directional terms on Phi.
  dvec G(mbf_sz_clamped(N, No), 0.0);
  std::vector<dvec> HP(static_cast<std::size_t>(nd), dvec(mbf_sz_clamped(N, No), 0.0));
  const double f = mbf_mobf_atom_penalties(p, Phi, dPhi, G, HP);
  if (g) mbf_mobf_param_gradient(g, G.data(), Phi.data(), Z, X, N, u, v, w);
  if (!H || nd < 1) return f;
  dvec A(mbf_sz_clamped(No, No)), GX(mbf_sz_clamped(N, No));
  mul_mobf_analysis(A.data(), Phi.data(), G.data(), No, N, No, true, false);
  mul_mobf_analysis(GX.data(), G.data(), X, N, No, No, false, true);
  const mobf_curvature_terms t{G.data(), A.data(), GX.data(), W.data(), Z, X, N, u, v, w};
  for (int d = 0; d < nd; ++d) {
    double* h = H + mbf_sz_clamped(Nx, d);
    mbf_mobf_param_gradient(h, HP[d].data(), Phi.data(), Z, X, N, u, v, w);
    mbf_mobf_param_curvature(h, t, KX[d].data(), KY[d].data(), E[d].data());
  }
  return f;
}

int mbf_mobf_newton(const mbf_mobf_problem& p, double* X, double* Y, double trust, double tol,
                    int maxit) {
  const int Nx = mbf_mobf_param_count(p);
  const double floor = 5.960464477539063e-08; // 2^-24
  dvec g(static_cast<std::size_t>(Nx)), H(mbf_sz_clamped(Nx, Nx)), D(mbf_sz_clamped(Nx, 16));
  bool converged = false;
  for (int t = 0;;) {
    const double f = mbf_mobf_objective_gradient(p, X, Y, g.data());
    double gmax = 0.0;
    for (double x : g) gmax = std::max(gmax, std::fabs(x));
    std::printf(" it=%2d: f=%14.10lf g=%10.8lf", t, f, gmax);
    if (converged) {
      std::printf(" conv!\n");
      return 1;
    }
    if (++t == maxit) {
      std::printf(" conv?\n");
      return 0;
    }
    // Hessian columns along the unit vectors, sixteen at a time.
    for (int k0 = 0; k0 < Nx; k0 += 16) {
      const int nb = std::min(16, Nx - k0);
      std::fill(D.begin(), D.end(), 0.0);
      for (int b = 0; b < nb; ++b) D[mbf_sz_clamped(Nx, b) + k0 + b] = 1.0;
      mbf_mobf_objective(p, X, Y, nullptr, H.data() + mbf_sz_clamped(Nx, k0), D.data(), nb);
    }
    dvec Hp(mbf_packed(Nx)), V(mbf_sz_clamped(Nx, Nx)), h(static_cast<std::size_t>(Nx));
    for (int i = 0; i < Nx; ++i)
      for (int j = 0; j <= i; ++j) Hp[mbf_packed(i) + j] = 0.5 * (H[at_mobf_analysis(i, j, Nx)] + H[at_mobf_analysis(j, i, Nx)]);
    eig_jacobi(Hp.data(), V.data(), h.data(), Nx, 0);
    for (double& x : h)
      if (std::fabs(x) < floor) x = floor;
    dvec gp(static_cast<std::size_t>(Nx)), q(static_cast<std::size_t>(Nx)), xs(static_cast<std::size_t>(Nx));
    mul_mobf_analysis(gp.data(), V.data(), g.data(), Nx, Nx, 1, true, false);
    vec_trust_step_eigbasis(xs.data(), q.data(), gp.data(), h.data(), nullptr, nullptr, trust, Nx,
                            Nx, 1);
    double d = 0.0;
    for (double x : q) d = std::max(d, std::fabs(x));
    converged = d <= tol;
    std::printf(" d=%10.8lf\n", d);
    if (Nx > 0) {
      std::printf(" g:\n");
      out_print_matrix(gp.data(), 1, -Nx, 0);
      std::printf(" x:\n");
      out_print_matrix(q.data(), 1, -Nx, 0);
      std::printf(" h:\n");
      out_print_matrix(h.data(), 1, -Nx, 0);
      std::printf(" V:\n");
      out_print_matrix(V.data(), Nx, Nx, 0);
    }
    // The step in the parameters, applied as rotations (no line search).
    dvec step(static_cast<std::size_t>(Nx));
    mul_mobf_analysis(step.data(), V.data(), q.data(), Nx, Nx, 1, false, false);
    mbf_mobf_rotate(X, Y, step.data(), p.u + p.v, p.v, p.w);
  }
}

void mbf_mobf_derivative_check(double* max_gradient, double* max_hessian,
                               const mbf_mobf_problem& p, double* X, double* Y) {
  const int Nx = mbf_mobf_param_count(p), No = p.u + p.v, r = p.v + p.w;
  dvec x0(static_cast<std::size_t>(Nx));
  spf_random_uniform48(1);
  for (double& x : x0) x = (spf_random_uniform48(0) - 0.5) * 0.125;
  mbf_mobf_rotate(X, Y, x0.data(), No, p.v, p.w);
  // f at X R_X(x), Y R_Y(x) for parameters x about the rotated start.
  auto f_at = [&](const dvec& x) {
    dvec Xs(X, X + mbf_sz_clamped(No, No)), Ys(Y, Y + mbf_sz_clamped(r, r));
    mbf_mobf_rotate(Xs.data(), Ys.data(), x.data(), No, p.v, p.w);
    return mbf_mobf_objective(p, Xs.data(), Ys.data(), nullptr, nullptr, nullptr, 0);
  };
  dvec g(static_cast<std::size_t>(Nx)), H(mbf_sz_clamped(Nx, Nx)), D(mbf_sz_clamped(Nx, Nx), 0.0);
  for (int k = 0; k < Nx; ++k) D[at_mobf_analysis(k, k, Nx)] = 1.0;
  const double f = mbf_mobf_objective(p, X, Y, g.data(), H.data(), D.data(), Nx);
  std::printf(" f = %15.10lf\n", f);
  const double h1 = 1.0 / 65536.0, h2 = 1.0 / 1024.0;
  double dg = 0.0, dh = 0.0;
  dvec x(static_cast<std::size_t>(Nx), 0.0);
  for (int k = 0; k < Nx; ++k) {
    x[k] = h1;
    const double fp = f_at(x);
    x[k] = -h1;
    const double fm = f_at(x);
    x[k] = 0.0;
    const double diff = g[k] - (fp - fm) * 0.5 / h1;
    std::printf("g(%4d) = %14.10lf (%14.10lf)\n", k + 1, g[k], diff);
    dg = std::max(dg, std::fabs(diff));
  }
  for (int k = 0; k < Nx; ++k)
    for (int d = 0; d <= k; ++d) {
      double s[4];
      const int sk[4] = {1, 1, -1, -1}, sd[4] = {1, -1, 1, -1};
      for (int c = 0; c < 4; ++c) {
        x[k] += sk[c] * h2;
        x[d] += sd[c] * h2;
        s[c] = f_at(x);
        x[k] = x[d] = 0.0;
      }
      const double num = (s[0] - s[1] - s[2] + s[3]) / (4.0 * h2 * h2);
      dh = std::max(dh, std::fabs(num - 0.5 * (H[at_mobf_analysis(k, d, Nx)] + H[at_mobf_analysis(d, k, Nx)])));
      dh = std::max(dh, std::fabs(H[at_mobf_analysis(k, d, Nx)] - H[at_mobf_analysis(d, k, Nx)]));
    }
  std::printf("d: max=%5.0e\n", dh);
  if (max_gradient) *max_gradient = dg;
  if (max_hessian) *max_hessian = dh;
}

} // namespace talvero

namespace talvero {

namespace {

// State of one MoBF analysis (Cat: the free-atom functions, C[0]: the alpha
// orbitals).
struct mobf : mbf_driver_state {
  const mbf_mobf_args& a;
  std::vector<int> NA, NoA; // AO and valence functions per atom
  explicit mobf(const mbf_mobf_args& args) : a(args) { closed = args.closed; }
};

void load_and_count(mobf& s) {
  mbf_driver_load(s, s.a.molecule, s.a.basis, s.a.ecp);
  s.NA.assign(static_cast<std::size_t>(s.K), 0);
  s.NoA = s.NA;
  s.Nc = mbf_count_functions(nullptr, s.cls.c.data(), s.cls.lmax.data(), nullptr, s.K);
  s.No = mbf_count_functions(s.NoA.data(), s.cls.o.data(), s.cls.lmax.data(), nullptr, s.K);
  s.N = mbf_count_functions(s.NA.data(), s.cls.n.data(), s.cls.lmax.data(), nullptr, s.K);
  int bad = 0;
  if (s.master) {
    mbf_driver_print_classes(s, "MoBF", s.a.na, s.a.nb);
    std::printf(" ws = %10.8lf\n", 0.00390625);
    // The valence functions must hold the occupied valence orbitals.
    const int u = s.a.na - s.Nc;
    if (s.N != s.basis->nf) {
      std::printf("\n MoBF: the shell classes count %d functions, the basis %d\n", s.N, s.basis->nf);
      bad = 1;
    } else if (u < 0 || u > s.No) {
      std::printf("\n MoBF: %d occupied orbitals do not fit %d core and %d valence functions\n",
                  s.a.na, s.Nc, s.No);
      bad = 1;
    }
  }
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();
  if (s.a.Nc) *s.a.Nc = s.Nc;
  if (s.a.No) *s.a.No = s.No;
}

void read_orbitals_mobf_analysis(mobf& s) {
  std::printf(" E0=%14.10lf\n", mbf_driver_read_reference(s, s.a));
}

void atomic_start(mobf& s) {
  const mbf_free_atom_blocks t = s.free_atom_blocks();
  mbf_free_atom_orbitals(t, s.cls, s.free_atom_system(), 1);
  mbf_free_atom_moments(t, s.cls, s.free_atom_system());
}

// Master: the Newton optimisation and the final functions.
void optimise_and_print(mobf& s) {
  const int N = s.N, Nc = s.Nc, No = s.No, u = s.a.na - Nc, v = No - u, w = N - Nc - No;
  const mbf_block_table Ref = s.Cat;
  std::vector<std::vector<const double*>> Sl(static_cast<std::size_t>(s.K)),
      Rl(static_cast<std::size_t>(s.K));
  std::vector<const double* const*> Rp(static_cast<std::size_t>(s.K));
  std::vector<mbf_shell_atom_rec> atoms(static_cast<std::size_t>(s.K));
  for (int A = 0; A < s.K; ++A) {
    for (int l = 0; l <= s.cls.lmax[A]; ++l) {
      Sl[A].push_back(s.SA.at(A, l));
      Rl[A].push_back(Ref.at(A, l));
    }
    atoms[A].S = Sl[A].data();
    atoms[A].n_l = s.cls.n[A];
    atoms[A].o_l = s.cls.o[A];
    atoms[A].lmax = s.cls.lmax[A];
    atoms[A].metric = 0;
    Rp[A] = Rl[A].data();
  }
  // Q = S Ca; the optimisation works on its columns Nc..N-1.
  dvec Q(mbf_sz_clamped(N, N));
  mat_mult_blocked(s.S.data(), s.C[0].data(), Q.data(), N, N, N, 1.0, 0.0, 0, 1, 1);
  mbf_mobf_problem p;
  p.Q = Q.data() + mbf_sz_clamped(N, Nc);
  p.N = N;
  p.u = u;
  p.v = v;
  p.w = w;
  p.natom = s.K;
  p.ao_count = s.NA.data();
  p.col_count = s.NoA.data();
  p.atoms = atoms.data();
  p.R = Rp.data();
  p.w_ref = 0.0;
  dvec X(mbf_sz_clamped(No, No), 0.0), Y(mbf_sz_clamped(v + w, v + w), 0.0);
  for (int i = 0; i < No; ++i) X[at_mobf_analysis(i, i, No)] = 1.0;
  for (int i = 0; i < v + w; ++i) Y[at_mobf_analysis(i, i, v + w)] = 1.0;
  mbf_mobf_newton(p, X.data(), Y.data(), 0.125, 9.5367431640625e-07 /* 2^-20 */, 64);
  dvec Cnm(mbf_sz_clamped(N, No));
  mbf_mobf_transform(Cnm.data(), s.C[0].data() + mbf_sz_clamped(N, Nc), X.data(), Y.data(), N, u, v, w);
  std::printf("Cnm:\n");
  out_print_matrix(Cnm.data(), N, No, 0);
}

} // namespace

void mbf_mobf_analysis(const mbf_mobf_args& a) {
  mobf s(a);
  load_and_count(s);
  // The optimisation is small and serial: the master runs it alone.
  if (s.master) {
    read_orbitals_mobf_analysis(s);
    atomic_start(s);
    optimise_and_print(s);
  }
  mem(s.mol, 0, -1);
}

} // namespace talvero
