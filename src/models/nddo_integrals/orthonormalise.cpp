#include "models/nddo_integrals/orthonormalise.hpp"

#include "models/nddo_integrals/dense_helpers.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace talvero {

namespace {

using nddo_dense::i64;
using nddo_dense::mm;

// The failing direction of a not positive definite overlap: the two atoms
// whose functions (index offset + k of the whole set) carry its largest
// components. Printed by the calling process: the serial routines run
// wherever they are called, the collective ones test on the master.
[[noreturn]] void not_positive(const double* vec, int m, int offset, const int* atom_of_function,
                               double value, const char* what) {
  {
    int best = 0;
    for (int k = 1; k < m; ++k)
      if (std::fabs(vec[k]) > std::fabs(vec[best])) best = k;
    if (atom_of_function) {
      const int a = atom_of_function[offset + best];
      int other = -1;
      for (int k = 0; k < m; ++k) {
        const int b = atom_of_function[offset + k];
        if (b != a && (other < 0 || std::fabs(vec[k]) > std::fabs(vec[other]))) other = k;
      }
      const int b = other < 0 ? a : atom_of_function[offset + other];
      std::printf("\n NDDO overlap of atoms %d and %d is not positive definite (%s %.3e):"
                  " the fitted overlap terms of the pair do not describe independent functions\n",
                  std::min(a, b) + 1, std::max(a, b) + 1, what, value);
    } else {
      std::printf("\n NDDO overlap is not positive definite (%s %.3e at function %d)\n", what,
                  value, offset + best + 1);
    }
    std::fflush(stdout);
  }
  run_abort();
}

constexpr double kSmallest = 1e-10;

// A work array of the pass: in place for the 2 x 2 blocks of a pair of
// single functions (every pair of s atoms), where taking blocks from the
// memory stack costs more than the arithmetic; else from the memory stack.
class Work {
public:
  explicit Work(i64 n) {
    if (n > kLocal) heap_.emplace(n);
    data_ = heap_ ? heap_->data() : local_;
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  double* data() const { return data_; }
  double& operator[](i64 i) const { return data_[i]; }

private:
  static constexpr i64 kLocal = 4;
  double local_[kLocal];
  std::optional<MemDoubles> heap_;
  double* data_;
};

// Eigen-decomposition of the dense symmetric m x m matrix A (vector k at
// V[k m], values ascending); a value at or below 1e-10 stops the run.
// The eigenpairs of a symmetric 2 x 2 matrix [a b; b c] by one Jacobi
// rotation (eigenvector k at V + 2k, eigenvalues ascending): the overlap of
// a pair of single functions, met for every pair of s atoms, where the
// general solver's set-up outweighs the work.
void eigen_2x2(double* V, double* lam, double a, double b, double c) {
  double cs = 1.0, sn = 0.0, l0 = a, l1 = c;
  if (b != 0.0) {
    const double theta = (c - a) / (2.0 * b);
    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    cs = 1.0 / std::sqrt(t * t + 1.0);
    sn = t * cs;
    l0 = a - t * b;
    l1 = c + t * b;
  }
  // (cs, -sn) belongs to l0, (sn, cs) to l1.
  const bool swap = l1 < l0;
  lam[0] = swap ? l1 : l0;
  lam[1] = swap ? l0 : l1;
  const double u[2] = {cs, -sn}, w[2] = {sn, cs};
  const double* first = swap ? w : u;
  const double* second = swap ? u : w;
  V[0] = first[0];
  V[1] = first[1];
  V[2] = second[0];
  V[3] = second[1];
}

void decompose(double* V, double* lam, const double* A, int m, int offset, const int* atoms,
               const char* what) {
  if (m == 2) {
    eigen_2x2(V, lam, A[0], A[1], A[3]); // the lower triangle, as packed
  } else {
    MemDoubles P(static_cast<i64>(m) * (m + 1) / 2);
    nddo_dense::pack(P.data(), A, m);
    eig_sym(P.data(), V, lam, m);
  }
  if (m > 0 && !(lam[0] > kSmallest)) not_positive(V, m, offset, atoms, lam[0], what);
}

// out = V diag(lam^(-1/2)) V^T.
void inverse_sqrt(double* out, const double* V, const double* lam, int m) {
  Work W(static_cast<i64>(m) * m);
  for (int k = 0; k < m; ++k) {
    const double s = 1.0 / std::sqrt(std::sqrt(lam[k]));
    for (int i = 0; i < m; ++i) W[static_cast<i64>(k) * m + i] = V[static_cast<i64>(k) * m + i] * s;
  }
  mm(out, W.data(), false, W.data(), true, m, m, m, 1.0, 0.0);
}

// out = V [(V^T A V) o Delta] V^T, Delta the divided differences of
// lambda^(-1/2): the derivative of A^(-1/2) along A (forward) and its
// reverse (the same kernel, Delta being symmetric).
void inverse_sqrt_divdiff(double* out, const double* V, const double* lam, const double* A,
                          int m) {
  Work T(static_cast<i64>(m) * m), Q(static_cast<i64>(m) * m);
  mm(T.data(), A, false, V, false, m, m, m, 1.0, 0.0);
  mm(Q.data(), V, true, T.data(), false, m, m, m, 1.0, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const double si = std::sqrt(lam[i]), sj = std::sqrt(lam[j]);
      Q[i + static_cast<i64>(m) * j] *= -1.0 / (si * sj * (si + sj));
    }
  mm(T.data(), Q.data(), false, V, true, m, m, m, 1.0, 0.0);
  mm(out, V, false, T.data(), false, m, m, m, 1.0, 0.0);
}

// Unit-diagonal factors of S' (dense); a v function inside the o space
// (S'_ii at or below 1e-10) stops the run, naming its atom and the atom of
// the o function it leans on most (U column i).
void unit_factors(double* d, const double* Sp, const double* U, int n_o, int n_v,
                  const int* atoms) {
  for (int i = 0; i < n_v; ++i) {
    const double s = Sp[i + static_cast<i64>(n_v) * i];
    if (s > kSmallest) {
      d[i] = 1.0 / std::sqrt(s);
      continue;
    }
    {
      int best = 0;
      for (int a = 1; a < n_o; ++a)
        if (std::fabs(U[a + static_cast<i64>(n_o) * i]) > std::fabs(U[best + static_cast<i64>(n_o) * i]))
          best = a;
      if (atoms && n_o > 0) {
        const int a = atoms[n_o + i], b = atoms[best];
        std::printf("\n NDDO overlap of atoms %d and %d is not positive definite (v function"
                    " inside the o space, norm %.3e): the fitted overlap terms of the pair do not"
                    " describe independent functions\n",
                    std::min(a, b) + 1, std::max(a, b) + 1, s);
      } else {
        std::printf("\n NDDO overlap is not positive definite (v function %d inside the o space,"
                    " norm %.3e)\n", n_o + i + 1, s);
      }
      std::fflush(stdout);
    }
    run_abort();
  }
}

// C = S^(-1/2) and, with dC, its derivative along dS for two o functions
// and no v functions (every pair of single s functions): the steps of the
// general pass (one Jacobi rotation, V diag(lambda^(-1/4)) squared, the
// divided differences through four products) on 2 x 2 arrays in place.
void orthonormalise_two(double* C, double* dC, const double* S, const double* dS,
                        const int* atoms) {
  double V[4], lam[2];
  eigen_2x2(V, lam, S[0], S[1], S[2]);
  if (!(lam[0] > kSmallest)) not_positive(V, 2, 0, atoms, lam[0], "eigenvalue");
  double W[4];
  for (int k = 0; k < 2; ++k) {
    const double s = 1.0 / std::sqrt(std::sqrt(lam[k]));
    for (int i = 0; i < 2; ++i) W[k * 2 + i] = V[k * 2 + i] * s;
  }
  mm(C, W, false, W, true, 2, 2, 2, 1.0, 0.0);
  if (!dC) return;
  const double dSo[4] = {dS[0], dS[1], dS[1], dS[2]};
  double T[4], Q[4];
  mm(T, dSo, false, V, false, 2, 2, 2, 1.0, 0.0);
  mm(Q, V, true, T, false, 2, 2, 2, 1.0, 0.0);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double si = std::sqrt(lam[i]), sj = std::sqrt(lam[j]);
      Q[i + 2 * j] *= -1.0 / (si * sj * (si + sj));
    }
  mm(T, Q, false, V, true, 2, 2, 2, 1.0, 0.0);
  mm(dC, V, false, T, false, 2, 2, 2, 1.0, 0.0);
}

} // namespace

namespace nddo_orthonormal_pass {

// An array of the pass on the heap, for factors kept from the energy to the
// gradient across work taken on the memory stack (a single pass takes its
// arrays from the stack).
struct HeapArray {
  explicit HeapArray(i64 n) : v(static_cast<std::size_t>(std::max<i64>(n, 1))) {}
  double* data() { return v.data(); }
  const double* data() const { return v.data(); }
  double& operator[](i64 i) { return v[static_cast<std::size_t>(i)]; }
  double operator[](i64 i) const { return v[static_cast<std::size_t>(i)]; }
  std::vector<double> v;
};

// Everything of the forward pass.
template <class Array>
struct Forward {
  int n_o, n_v;
  Array So, Sov, Svv, Vo, lo, X, T, Sp, U, d, N, Vv, lv, Y, M;
  Forward(const double* S, int no, int nv, const int* atoms)
      : n_o(no), n_v(nv), So(i64{no} * no), Sov(i64{no} * nv), Svv(i64{nv} * nv),
        Vo(i64{no} * no), lo(no), X(i64{no} * no), T(i64{no} * nv), Sp(i64{nv} * nv),
        U(i64{no} * nv), d(nv), N(i64{nv} * nv), Vv(i64{nv} * nv), lv(nv), Y(i64{nv} * nv),
        M(i64{nv} * nv) {
    const int n = no + nv;
    nddo_dense::unpack_block(So.data(), S, n, 0, 0, no, no);
    decompose(Vo.data(), lo.data(), So.data(), no, 0, atoms, "eigenvalue");
    inverse_sqrt(X.data(), Vo.data(), lo.data(), no);
    if (nv == 0) return;
    nddo_dense::unpack_block(Sov.data(), S, n, 0, no, no, nv);
    nddo_dense::unpack_block(Svv.data(), S, n, no, no, nv, nv);
    mm(T.data(), X.data(), false, Sov.data(), false, no, no, nv, 1.0, 0.0);
    std::copy(Svv.data(), Svv.data() + i64{nv} * nv, Sp.data());
    mm(Sp.data(), T.data(), true, T.data(), false, nv, no, nv, -1.0, 1.0);
    mm(U.data(), X.data(), false, T.data(), false, no, no, nv, -1.0, 0.0);
    unit_factors(d.data(), Sp.data(), U.data(), no, nv, atoms);
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nv; ++i)
        N[i + i64{nv} * j] = d[i] * d[j] * Sp[i + i64{nv} * j];
    decompose(Vv.data(), lv.data(), N.data(), nv, no, atoms,
              "eigenvalue of the v functions projected on the o space");
    inverse_sqrt(Y.data(), Vv.data(), lv.data(), nv);
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nv; ++i) M[i + i64{nv} * j] = d[i] * Y[i + i64{nv} * j];
  }
  // C from the blocks X, U M and M.
  void assemble(double* C) const {
    const int n = n_o + n_v;
    std::fill(C, C + i64{n} * n, 0.0);
    nddo_dense::put_block(C, n, 0, 0, X.data(), n_o, n_o);
    if (n_v == 0) return;
    Work Cov(i64{n_o} * n_v);
    mm(Cov.data(), U.data(), false, M.data(), false, n_o, n_v, n_v, 1.0, 0.0);
    nddo_dense::put_block(C, n, 0, n_o, Cov.data(), n_o, n_v);
    nddo_dense::put_block(C, n, n_o, n_o, M.data(), n_v, n_v);
  }
};

// C and dC along dS from the pass f.
template <class Pass>
void derivative(const Pass& f, double* C, double* dC, const double* dS) {
  f.assemble(C);
  const int n_o = f.n_o, n_v = f.n_v;
  const int n = n_o + n_v, no = n_o, nv = n_v;
  std::fill(dC, dC + i64{n} * n, 0.0);
  Work dSo(i64{no} * no), dX(i64{no} * no);
  nddo_dense::unpack_block(dSo.data(), dS, n, 0, 0, no, no);
  inverse_sqrt_divdiff(dX.data(), f.Vo.data(), f.lo.data(), dSo.data(), no);
  nddo_dense::put_block(dC, n, 0, 0, dX.data(), no, no);
  if (nv == 0) return;
  Work dSov(i64{no} * nv), dT(i64{no} * nv), dSp(i64{nv} * nv), dU(i64{no} * nv),
      dd(nv), dN(i64{nv} * nv), dY(i64{nv} * nv), dM(i64{nv} * nv), dCov(i64{no} * nv);
  nddo_dense::unpack_block(dSov.data(), dS, n, 0, no, no, nv);
  nddo_dense::unpack_block(dSp.data(), dS, n, no, no, nv, nv);
  // dT = X dS_ov + dX S_ov; dS' = dS_vv - dT^T T - T^T dT; dU = -X dT - dX T.
  mm(dT.data(), f.X.data(), false, dSov.data(), false, no, no, nv, 1.0, 0.0);
  mm(dT.data(), dX.data(), false, f.Sov.data(), false, no, no, nv, 1.0, 1.0);
  mm(dSp.data(), dT.data(), true, f.T.data(), false, nv, no, nv, -1.0, 1.0);
  mm(dSp.data(), f.T.data(), true, dT.data(), false, nv, no, nv, -1.0, 1.0);
  mm(dU.data(), f.X.data(), false, dT.data(), false, no, no, nv, -1.0, 0.0);
  mm(dU.data(), dX.data(), false, f.T.data(), false, no, no, nv, -1.0, 1.0);
  // Unit-diagonal scaling of S' and its derivative.
  for (int i = 0; i < nv; ++i) dd[i] = -0.5 * f.d[i] * f.d[i] * f.d[i] * dSp[i + i64{nv} * i];
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nv; ++i) {
      const i64 k = i + i64{nv} * j;
      dN[k] = (dd[i] * f.d[j] + f.d[i] * dd[j]) * f.Sp[k] + f.d[i] * f.d[j] * dSp[k];
    }
  inverse_sqrt_divdiff(dY.data(), f.Vv.data(), f.lv.data(), dN.data(), nv);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nv; ++i)
      dM[i + i64{nv} * j] = f.d[i] * dY[i + i64{nv} * j] + dd[i] * f.Y[i + i64{nv} * j];
  // dC_ov = dU M + U dM.
  mm(dCov.data(), dU.data(), false, f.M.data(), false, no, nv, nv, 1.0, 0.0);
  mm(dCov.data(), f.U.data(), false, dM.data(), false, no, nv, nv, 1.0, 1.0);
  nddo_dense::put_block(dC, n, 0, no, dCov.data(), no, nv);
  nddo_dense::put_block(dC, n, no, no, dM.data(), nv, nv);
}

// W = dE/dS from G = dE/dC and the pass f.
template <class Pass>
void adjoint(const Pass& f, double* W, const double* G) {
  const int n = f.n_o + f.n_v, no = f.n_o, nv = f.n_v;
  std::fill(W, W + i64{n} * (n + 1) / 2, 0.0);
  Work GX(i64{no} * no), Woo(i64{no} * no);
  nddo_dense::unpack_dense_block(GX.data(), G, n, 0, 0, no, no);
  if (nv > 0) {
    Work Gov(i64{no} * nv), GM(i64{nv} * nv), XT(i64{no} * nv), F(i64{no} * nv),
        MT(i64{no} * nv), Wov(i64{no} * nv), gd(nv), GY(i64{nv} * nv), GN(i64{nv} * nv),
        GNp(i64{nv} * (nv + 1) / 2), Spp(i64{nv} * (nv + 1) / 2), Fp(i64{no} * nv);
    nddo_dense::unpack_dense_block(Gov.data(), G, n, 0, no, no, nv);
    nddo_dense::unpack_dense_block(GM.data(), G, n, no, no, nv, nv);
    // 1. Gbar_M = G_vv - T^T X G_ov.
    mm(XT.data(), f.X.data(), false, Gov.data(), false, no, no, nv, 1.0, 0.0);
    mm(GM.data(), f.T.data(), true, XT.data(), false, nv, no, nv, -1.0, 1.0);
    // 2. F = X G_ov M^T; Gbar_X = G_oo - G_ov M^T T^T - S_ov F^T.
    mm(F.data(), XT.data(), false, f.M.data(), true, no, nv, nv, 1.0, 0.0);
    mm(MT.data(), Gov.data(), false, f.M.data(), true, no, nv, nv, 1.0, 0.0);
    mm(GX.data(), MT.data(), false, f.T.data(), true, no, nv, no, -1.0, 1.0);
    mm(GX.data(), f.Sov.data(), false, F.data(), true, no, nv, no, -1.0, 1.0);
    // 3. W_ov = -X F / 2.
    mm(Wov.data(), f.X.data(), false, F.data(), false, no, no, nv, -0.5, 0.0);
    // 4. Reverse of M = D Y.
    for (int j = 0; j < nv; ++j) {
      double s = 0.0;
      for (int i = 0; i < nv; ++i) s += GM[j + i64{nv} * i] * f.Y[j + i64{nv} * i];
      gd[j] = s;
    }
    for (int i = 0; i < nv; ++i)
      for (int j = 0; j < nv; ++j) GY[j + i64{nv} * i] = f.d[j] * GM[j + i64{nv} * i];
    // 5.-6. Symmetrise and reverse Y = N^(-1/2).
    nddo_dense::symmetrise(GY.data(), nv);
    inverse_sqrt_divdiff(GN.data(), f.Vv.data(), f.lv.data(), GY.data(), nv);
    // 7. Reverse of the unit-diagonal scaling.
    nddo_dense::pack(GNp.data(), GN.data(), nv);
    nddo_dense::pack(Spp.data(), f.Sp.data(), nv);
    nddo_unit_diagonal_scale_adjoint(GNp.data(), Spp.data(), gd.data(), f.d.data(), nv);
    // 8. W_vv; 9. F' = -2 T Gbar_S'; W_ov += X F'/2; Gbar_X += S_ov F'^T.
    Work GS(i64{nv} * nv);
    nddo_dense::unpack_block(GS.data(), GNp.data(), nv, 0, 0, nv, nv);
    mm(Fp.data(), f.T.data(), false, GS.data(), false, no, nv, nv, -2.0, 0.0);
    mm(Wov.data(), f.X.data(), false, Fp.data(), false, no, no, nv, 0.5, 1.0);
    mm(GX.data(), f.Sov.data(), false, Fp.data(), true, no, nv, no, 1.0, 1.0);
    for (int b = 0; b < nv; ++b) {
      for (int a = 0; a < no; ++a) W[nddo_dense::packed(no + b, a)] = Wov[a + i64{no} * b];
      for (int c = 0; c <= b; ++c) W[nddo_dense::packed(no + b, no + c)] = GNp[nddo_dense::packed(b, c)];
    }
  }
  // 10. Reverse of X = S_oo^(-1/2).
  nddo_dense::symmetrise(GX.data(), no);
  inverse_sqrt_divdiff(Woo.data(), f.Vo.data(), f.lo.data(), GX.data(), no);
  for (int a = 0; a < no; ++a)
    for (int c = 0; c <= a; ++c) W[nddo_dense::packed(a, c)] = Woo[a + i64{no} * c];
}

} // namespace nddo_orthonormal_pass

struct nddo_orthonormal_factors::Forward
    : nddo_orthonormal_pass::Forward<nddo_orthonormal_pass::HeapArray> {
  using nddo_orthonormal_pass::Forward<nddo_orthonormal_pass::HeapArray>::Forward;
};

namespace {

double max_abs(const double* a, i64 n) {
  double m = 0.0;
  for (i64 k = 0; k < n; ++k) m = std::max(m, std::fabs(a[k]));
  return m;
}

} // namespace

nddo_orthonormal_factors::nddo_orthonormal_factors(const double* S, int n_o, int n_v,
                                                   const int* atom_of_function)
    : f_(std::make_unique<Forward>(S, n_o, n_v, atom_of_function)) {}
nddo_orthonormal_factors::~nddo_orthonormal_factors() = default;
nddo_orthonormal_factors::nddo_orthonormal_factors(nddo_orthonormal_factors&&) noexcept = default;
nddo_orthonormal_factors&
nddo_orthonormal_factors::operator=(nddo_orthonormal_factors&&) noexcept = default;

void nddo_orthonormal_factors::assemble(double* C) const { f_->assemble(C); }

void nddo_orthonormal_factors::derivative(double* C, double* dC, const double* dS) const {
  nddo_orthonormal_pass::derivative(*f_, C, dC, dS);
}

void nddo_orthonormal_factors::adjoint(double* W, const double* G) const {
  nddo_orthonormal_pass::adjoint(*f_, W, G);
}

void nddo_orthonormalise_sets(double* C, const double* S, int n_o, int n_v,
                              const int* atom_of_function) {
  if (n_o == 2 && n_v == 0) {
    orthonormalise_two(C, nullptr, S, nullptr, atom_of_function);
    return;
  }
  const nddo_orthonormal_pass::Forward<Work> f(S, n_o, n_v, atom_of_function);
  f.assemble(C);
}

void nddo_orthonormalise_sets_alt(double* C, const double* S, int n_o, int n_v,
                                  const int* atom_of_function) {
  nddo_orthonormalise_sets(C, S, n_o, n_v, atom_of_function);
}

void nddo_unit_diagonal_scale(double* A, double* d, int m) {
  for (int i = 0; i < m; ++i) d[i] = 1.0 / std::sqrt(A[i64{i} * (i + 1) / 2 + i]);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) A[i64{i} * (i + 1) / 2 + j] *= d[i] * d[j];
}

void nddo_unit_diagonal_scale_deriv(double* A, double* dA, double* d, double* dd, int m) {
  for (int i = 0; i < m; ++i) {
    const double a = A[i64{i} * (i + 1) / 2 + i];
    d[i] = 1.0 / std::sqrt(a);
    dd[i] = -0.5 * d[i] / a * dA[i64{i} * (i + 1) / 2 + i];
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 k = i64{i} * (i + 1) / 2 + j;
      dA[k] = (dd[i] * d[j] + d[i] * dd[j]) * A[k] + d[i] * d[j] * dA[k];
      A[k] *= d[i] * d[j];
    }
}

void nddo_unit_diagonal_scale_adjoint(double* Gbar, const double* A, double* gd, const double* d,
                                      int m) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 k = i64{i} * (i + 1) / 2 + j;
      if (i == j) {
        gd[i] += 2 * Gbar[k] * A[k] * d[i];
      } else {
        gd[i] += 2 * Gbar[k] * A[k] * d[j];
        gd[j] += 2 * Gbar[k] * A[k] * d[i];
      }
    }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) Gbar[i64{i} * (i + 1) / 2 + j] *= d[i] * d[j];
  for (int i = 0; i < m; ++i) Gbar[i64{i} * (i + 1) / 2 + i] -= 0.5 * d[i] * d[i] * d[i] * gd[i];
}

void nddo_row_scale_adjoint(double* Gbar, const double* M, double* gd, const double* d, int m) {
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < m; ++i) gd[j] += Gbar[j + i64{m} * i] * M[j + i64{m} * i];
    gd[j] /= d[j];
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) Gbar[j + i64{m} * i] *= d[j];
}

void nddo_orthonormalise_sets_deriv(double* C, double* dC, const double* S, const double* dS,
                                    int n_o, int n_v, const int* atom_of_function) {
  if (n_o == 2 && n_v == 0) {
    orthonormalise_two(C, dC, S, dS, atom_of_function);
    return;
  }
  const nddo_orthonormal_pass::Forward<Work> f(S, n_o, n_v, atom_of_function);
  nddo_orthonormal_pass::derivative(f, C, dC, dS);
}

void nddo_orthonormalise_sets_adjoint(double* W, const double* S, const double* G, int n_o,
                                      int n_v, const int* atom_of_function) {
  const nddo_orthonormal_pass::Forward<Work> f(S, n_o, n_v, atom_of_function);
  nddo_orthonormal_pass::adjoint(f, W, G);
}

void nddo_orthonormalise_blocks_mpi(double* C_oo, double* C_ov, double* C_vv, const double* S_oo,
                                    const double* S_vo, const double* S_vv, int n_o, int n_v,
                                    const int* atom_of_function) {
  const bool master = run_state.master;
  const int no = n_o, nv = std::max(n_v, 0);
  const i64 mmax = std::max(no, nv);
  // Master-only work; the collective kernels ignore the others' operands.
  double* P = mem_take_doubles_master(std::max<i64>(mmax * (mmax + 1) / 2, 1));
  double* V = mem_take_doubles_master(std::max<i64>(mmax * mmax, 1));
  double* lam = mem_take_doubles_master(std::max<i64>(mmax, 1));
  double* W = mem_take_doubles_master(std::max<i64>(mmax * mmax, 1));
  // out = A^(-1/2) for the packed A of order m; a value at or below 1e-10
  // stops the run.
  auto inverse_sqrt_mpi = [&](double* out, const double* A, int m, int offset, const char* what) {
    if (master) std::copy(A, A + i64{m} * (m + 1) / 2, P);
    eig_sym_mpi(P, V, lam, m);
    // The master's verdict while the others wait: its stop ends every process.
    if (m > 0)
      run_master_only([&] {
        if (!(lam[0] > kSmallest)) not_positive(V, m, offset, atom_of_function, lam[0], what);
      });
    if (master)
      for (int k = 0; k < m; ++k) {
        const double s = 1.0 / std::sqrt(std::sqrt(lam[k]));
        for (int i = 0; i < m; ++i) W[i64{k} * m + i] = V[i64{k} * m + i] * s;
      }
    mat_mult(W, W, out, m, m, m, 1.0, 0.0, 1, -1, 1);
  };
  inverse_sqrt_mpi(C_oo, S_oo, no, 0, "eigenvalue");
  if (nv >= 1) {
    double* T = mem_take_doubles_master(i64{no} * nv);
    double* U = mem_take_doubles_master(i64{no} * nv);
    double* Sp = mem_take_doubles_master(i64{nv} * nv);
    double* Np = mem_take_doubles_master(i64{nv} * (nv + 1) / 2);
    double* d = mem_take_doubles_master(nv);
    double* Y = mem_take_doubles_master(i64{nv} * nv);
    // T = X S_ov (S_ov = S_vo^T); S' = S_vv - T^T T; U = -X T.
    mat_mult(C_oo, S_vo, T, no, no, nv, 1.0, 0.0, 1, -1, 1);
    if (master) nddo_dense::unpack_block(Sp, S_vv, nv, 0, 0, nv, nv);
    mat_mult(T, T, Sp, nv, no, nv, -1.0, 1.0, -1, 1, 1);
    mat_mult(C_oo, T, U, no, no, nv, -1.0, 0.0, 1, 1, 1);
    run_master_only([&] {
      unit_factors(d, Sp, U, no, nv, atom_of_function);
      for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nv; ++i) Sp[i + i64{nv} * j] *= d[i] * d[j];
      nddo_dense::pack(Np, Sp, nv);
    });
    inverse_sqrt_mpi(Y, Np, nv, no, "eigenvalue of the v functions projected on the o space");
    if (master)
      for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nv; ++i) C_vv[i + i64{nv} * j] = d[i] * Y[i + i64{nv} * j];
    // C_ov = U M.
    mat_mult(U, C_vv, C_ov, no, nv, nv, 1.0, 0.0, 1, 1, 1);
  }
  mem_give_master(P);
}

double nddo_orthonormalise_deriv_check(const double* S, const double* dS, int n_o, int n_v) {
  const int n = n_o + n_v;
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  MemDoubles C(nn), dC(nn), Sp(np), Cp(nn), Cm(nn), diff(nn);
  nddo_orthonormalise_sets_deriv(C.data(), dC.data(), S, dS, n_o, n_v);
  for (i64 k = 0; k < np; ++k) Sp[k] = S[k] + 1e-5 * dS[k];
  nddo_orthonormalise_sets_alt(Cp.data(), Sp.data(), n_o, n_v);
  for (i64 k = 0; k < np; ++k) Sp[k] = S[k] - 1e-5 * dS[k];
  nddo_orthonormalise_sets_alt(Cm.data(), Sp.data(), n_o, n_v);
  for (i64 k = 0; k < nn; ++k) diff[k] = (Cp[k] - Cm[k]) * 49999.99999999999 - dC[k];
  const double worst = max_abs(diff.data(), nn);
  std::printf("Cx:\n");
  out_print_matrix(dC.data(), n, n, 0);
  std::printf("max=%12.10lf:\n", worst);
  out_print_matrix(diff.data(), n, n, 0);
  std::fflush(stdout);
  return worst;
}

double nddo_orthonormalise_deriv_check_all(const double* S, int n_o, int n_v) {
  const int n = n_o + n_v;
  const i64 np = i64{n} * (n + 1) / 2;
  MemDoubles dS(np);
  double worst = 0.0;
  for (i64 k = 0; k < np; ++k) {
    std::fill(dS.data(), dS.data() + np, 0.0);
    dS[k] = 1.0;
    worst = std::max(worst, nddo_orthonormalise_deriv_check(S, dS.data(), n_o, n_v));
  }
  return worst;
}

double nddo_orthonormalise_adjoint_check(const double* S, const double* G, int n_o, int n_v) {
  const int n = n_o + n_v;
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  MemDoubles C(nn), Sw(np), Wn(np), W(np);
  nddo_orthonormalise_sets(C.data(), S, n_o, n_v);
  std::printf("C:\n");
  out_print_matrix(C.data(), n, n, 0);
  std::copy(S, S + np, Sw.data());
  auto energy = [&]() {
    nddo_orthonormalise_sets(C.data(), Sw.data(), n_o, n_v);
    double e = 0.0;
    for (i64 k = 0; k < nn; ++k) e += C[k] * G[k];
    return e;
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 k = nddo_dense::packed(i, j);
      Sw[k] = S[k] + 1e-4;
      const double ep = energy();
      Sw[k] = S[k] - 1e-4;
      const double em = energy();
      Sw[k] = S[k];
      Wn[k] = (ep - em) * (i == j ? 5000.0 : 2500.0);
    }
  std::printf("W(num):\n");
  out_print_matrix(Wn.data(), n, 0, 0);
  nddo_orthonormalise_sets_adjoint(W.data(), S, G, n_o, n_v);
  for (i64 k = 0; k < np; ++k) Wn[k] -= W[k];
  const double worst = max_abs(Wn.data(), np);
  std::printf("W(diff): max=%8.1e\n", worst);
  out_print_matrix(Wn.data(), n, 0, 0);
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
