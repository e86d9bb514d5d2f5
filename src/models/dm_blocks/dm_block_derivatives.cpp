/*
 * Carries derivatives through the map from the environment blocks H and the targets to the density
 * blocks D, atom by atom, and chains them with the derivatives of H in p and R. The upper
 * functions work on block vectors: forward responses of D, the adjoint Hbar of H, and the change
 * of that adjoint along directions. The drivers below rebuild H from p and R, call these functions
 * and hand the results to the pair-block routines. D is taken as given and must belong to the same
 * H. Scratch vectors that receive accumulated results are zeroed first.
 */
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_t4_kernels.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

// Diagonal positions i (i + 1) / 2 + i in the packed lower triangle of a 4 x 4 block; the other
// six of the ten values are off-diagonal.
constexpr int kDiag[4] = {0, 2, 5, 9};

// X = D_a - I of a p-atom block.
void shift_of(double* X, const double* D) {
  std::copy(D, D + 10, X);
  for (int k : kDiag) X[k] -= 1;
}

// Second-order appliers with the target directions (dn may be null).
void hess_apply(double* s, double* out, const double* dn, const double* dH, const double* H,
                const double* G, const double* D, const int* L, int n, int k) {
  if (k < 1) return;
  const int lb = dm_block_vector_length(L, n);
  // at is the offset of atom a's block. The increment reads L[a] before a advances and also runs
  // after a continue, so skipped atoms still move it: L = {0, 1, 0} gives offsets 0, 1 and 11.
  for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
    // D_a = n_a is linear in the target and independent of H, so an s-atom has no second-order
    // part and its slots in out and s keep their values.
    if (!L[a]) continue;
    double X[10], S[66];
    shift_of(X, D + at);
    // S is a packed symmetric 11 x 11 matrix (66 values) over the ten entries of H_a and the
    // target as eleventh variable. It does not depend on the direction, so it is formed once per
    // atom and applied to all k.
    dm_block_response_hess(S, G + at, X, H + at);
    for (int i = 0; i < k; ++i) {
      double v[11], q[11];
      std::copy(dH + static_cast<long long>(i) * lb + at, dH + static_cast<long long>(i) * lb + at + 10, v);
      v[10] = dn ? dn[static_cast<long long>(i) * n + a] : 0.0;
      for (int r = 0; r < 11; ++r) {
        double sum = 0;
        // Row 10, column 3 reads 10 * 11 / 2 + 3 = 58, and so does row 3, column 10.
        for (int c = 0; c < 11; ++c) sum += S[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r] * v[c];
        q[r] = 0.25 * sum;
      }
      // The net factors on S v become 1/4 off the diagonal and 1/2 on it. The target entry q[10]
      // lies outside kDiag and gets its doubling where it is added to s, also ending at 1/2.
      for (int d : kDiag) q[d] *= 2;
      double* o = out + static_cast<long long>(i) * lb + at;
      for (int e = 0; e < 10; ++e) o[e] += q[e];
      if (s) s[static_cast<long long>(i) * n + a] += 2 * q[10];
    }
  }
}

} // namespace

void dm_block_jac_apply_dn(double* out, const double* dn, const double* dH, const double* H,
                           const double* D, const int* L, int n, int k) {
  if (k < 1) return;
  const int lb = dm_block_vector_length(L, n);
  for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
    if (!L[a]) {
      // The density of an s-atom is its target, so its change is dn itself, whatever dH holds in
      // that slot.
      if (dn)
        for (int i = 0; i < k; ++i) out[static_cast<long long>(i) * lb + at] += dn[static_cast<long long>(i) * n + a];
      continue;
    }
    double X[10], J[110];
    shift_of(X, D + at);
    // J has eleven columns of ten values: column j is the response of D_a to packed entry j of
    // H_a, and column 10, from J[100] on, the response to the target.
    dm_block_response_jac(J, X, H + at);
    for (int i = 0; i < k; ++i) {
      const double* v = dH + static_cast<long long>(i) * lb + at;
      const double v10 = dn ? dn[static_cast<long long>(i) * n + a] : 0.0;
      double* o = out + static_cast<long long>(i) * lb + at;
      for (int e = 0; e < 10; ++e) {
        double sum = J[100 + e] * v10;
        for (int j = 0; j < 10; ++j) sum += J[10 * j + e] * v[j];
        o[e] += sum;
      }
    }
  }
}

void dm_block_jac_apply(double* out, const double* dH, const double* H, const double* D,
                        const int* L, int n, int k) {
  if (k < 1) return;
  const int lb = dm_block_vector_length(L, n);
  for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
    // With the targets fixed an s-atom cannot change, so nothing is added to its slot.
    if (!L[a]) continue;
    double X[10], J[110];
    shift_of(X, D + at);
    dm_block_response_jac(J, X, H + at);
    for (int i = 0; i < k; ++i) {
      const double* v = dH + static_cast<long long>(i) * lb + at;
      double* o = out + static_cast<long long>(i) * lb + at;
      for (int e = 0; e < 10; ++e) {
        double sum = 0;
        for (int j = 0; j < 10; ++j) sum += J[10 * j + e] * v[j];
        o[e] += sum;
      }
    }
  }
}

void dm_block_adjoint(double* gn, double* Hbar, const double* H, const double* G,
                      const double* D, const int* L, int n) {
  for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
    if (!L[a]) {
      // Because D_a = n_a, the target derivative of an s-atom is G itself. Hbar is left alone
      // there, since H of an s-atom does not influence D.
      if (gn) gn[a] += G[at];
      continue;
    }
    double X[10], r[11];
    shift_of(X, D + at);
    // r holds ten entries for H_a and the target derivative in r[10], which goes into gn with the
    // same factor 2 that hess_apply uses for its change.
    dm_block_response_adjoint(r, G + at, X, H + at);
    for (int e = 0; e < 10; ++e) Hbar[at + e] += r[e];
    if (gn) gn[a] += 2 * r[10];
  }
}

void dm_block_hess_apply(double* out, const double* dH, const double* H, const double* G,
                         const double* D, const int* L, int n, int k) {
  hess_apply(nullptr, out, nullptr, dH, H, G, D, L, n, k);
}

void dm_block_hess_apply_s(double* s, double* out, const double* dH, const double* H,
                           const double* G, const double* D, const int* L, int n, int k) {
  hess_apply(s, out, nullptr, dH, H, G, D, L, n, k);
}

void dm_block_hess_apply_dn(double* s, double* out, const double* dn, const double* dH,
                            const double* H, const double* G, const double* D, const int* L,
                            int n, int k) {
  hess_apply(s, out, dn, dH, H, G, D, L, n, k);
}

namespace {

int param_length(const int* L, int n) {
  int b = 0;
  for (int a = 0; a < n; ++a) b += L[a] != 0;
  // Two p-atoms give 2 + 1 + 3 = 6. The product 3 b (b - 1) is even, so the integer division loses
  // nothing.
  return b + n * (n - 1) / 2 + 3 * b * (b - 1) / 2;
}

// Off-diagonal packed values of every p-atom block doubled (the
// symmetric-matrix gradient turned into one over the packed values).
void double_offdiag(double* W, const int* L, int n, int k) {
  // A sum over packed values meets each off-diagonal pair once, while the symmetric-matrix product
  // counts it twice. The doubling lets a plain loop over lb entries give the full product.
  const int lb = dm_block_vector_length(L, n);
  for (int i = 0; i < k; ++i)
    for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
      if (!L[a]) continue;
      double* w = W + static_cast<long long>(i) * lb + at;
      for (int e : {1, 3, 4, 6, 7, 8}) w[e] *= 2;
    }
}

} // namespace

void dm_density_blocks_dcoord(double* dD, const double* p, const double* D, const double* R,
                              const int* L, int n) {
  const int lb = dm_block_vector_length(L, n), nc = 3 * n;
  MemDoubles H(lb), J(static_cast<long long>(nc) * lb);
  dm_blocks(H.data(), p, R, L, n);
  dm_blocks_dgeom(J.data(), p, R, L, n);
  // dm_block_jac_apply adds to its output, so this fill is what makes dD a written result. The
  // s-atom slots stay zero, as targets do not move with R.
  std::fill(dD, dD + static_cast<long long>(nc) * lb, 0.0);
  dm_block_jac_apply(dD, J.data(), H.data(), D, L, n, nc);
}

void dm_density_blocks_dparam(double* dD, const double* dirs, const double* p, const double* D,
                              const double* dn, const double* R, const int* L, int n, int k) {
  if (k < 1) return;
  // The stride of dirs is derived here and not passed in, so the caller must lay out directions at
  // exactly this distance, even though dD itself uses stride lb.
  const int lb = dm_block_vector_length(L, n), stride = param_length(L, n) + lb;
  MemDoubles H(lb), dH(static_cast<long long>(k) * lb);
  dm_blocks(H.data(), p, R, L, n);
  for (int i = 0; i < k; ++i)
    dm_blocks_dcoord(dH.data() + static_cast<long long>(i) * lb, p,
                     dirs + static_cast<long long>(i) * stride, R, L, n);
  std::fill(dD, dD + static_cast<long long>(k) * lb, 0.0);
  dm_block_jac_apply_dn(dD, dn, dH.data(), H.data(), D, L, n, k);
}

void dm_block_energy_grad_coord(double* g, const double* G, const double* D, const double* p,
                                const double* R, const int* L, int n) {
  const int lb = dm_block_vector_length(L, n);
  MemDoubles H(lb), Hbar(lb);
  dm_blocks(H.data(), p, R, L, n);
  std::fill(Hbar.data(), Hbar.data() + lb, 0.0);
  // With G and the targets held fixed, Hbar carries the whole dependence of E on R, and no target
  // gradient is requested.
  dm_block_adjoint(nullptr, Hbar.data(), H.data(), G, D, L, n);
  dm_blocks_grad(g, Hbar.data(), p, R, L, n);
}

void dm_block_energy_hess_coord(double* Hc, const double* G, const double* D, const double* p,
                                const double* R, const int* L, int n) {
  const int lb = dm_block_vector_length(L, n), nc = 3 * n;
  MemDoubles H(lb), Hbar(lb), J(static_cast<long long>(nc) * lb),
      W(static_cast<long long>(nc) * lb);
  dm_blocks(H.data(), p, R, L, n);
  dm_blocks_dgeom(J.data(), p, R, L, n);
  std::fill(Hbar.data(), Hbar.data() + lb, 0.0);
  dm_block_adjoint(nullptr, Hbar.data(), H.data(), G, D, L, n);
  std::fill(W.data(), W.data() + static_cast<long long>(nc) * lb, 0.0);
  dm_block_hess_apply(W.data(), J.data(), H.data(), G, D, L, n, nc);
  // Required for the plain dot product with J below. The parameter drivers do without it, because
  // they pass W to dm_blocks_coord_grad, which takes Hbar in the same symmetric-matrix convention.
  double_offdiag(W.data(), L, n, nc);
  // First of the two Hessian terms: Hbar held fixed against the second derivatives of H. The loop
  // below adds the second, in which Hbar itself responds to the moving H.
  dm_blocks_hess(Hc, Hbar.data(), p, R, L, n);
  // Hc += J^T W over the coordinate pairs i >= j.
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j) {
      // After the doubling W is J times a symmetric matrix (S / 2 for each p-atom), so J^T W is
      // symmetric and the lower triangle is enough.
      const double* a = J.data() + static_cast<long long>(i) * lb;
      const double* b = W.data() + static_cast<long long>(j) * lb;
      double s = 0;
      for (int e = 0; e < lb; ++e) s += a[e] * b[e];
      Hc[static_cast<long long>(i) * (i + 1) / 2 + j] += s;
    }
}

void dm_block_energy_grad_params(double* gp, const double* p, double* gn, const double* G,
                                 const double* D, const double* R, const int* L, int n) {
  const int lb = dm_block_vector_length(L, n);
  MemDoubles H(lb), Hbar(lb);
  dm_blocks(H.data(), p, R, L, n);
  std::fill(Hbar.data(), Hbar.data() + lb, 0.0);
  // The target gradient is complete after this call; only Hbar needs the further chain through
  // H(p, R) to reach gp.
  dm_block_adjoint(gn, Hbar.data(), H.data(), G, D, L, n);
  dm_blocks_coord_grad(Hbar.data(), gp, p, R, L, n);
}

void dm_block_energy_hess_coord_param(double* gp1, const double* p, double* gn1,
                                      const double* G, const double* D, const double* R,
                                      const int* L, int m, int n) {
  const int lb = dm_block_vector_length(L, n), nc = 3 * n;
  MemDoubles H(lb), Hbar(lb), J(static_cast<long long>(nc) * lb),
      W(static_cast<long long>(nc) * lb);
  dm_blocks(H.data(), p, R, L, n);
  dm_blocks_dgeom(J.data(), p, R, L, n);
  std::fill(Hbar.data(), Hbar.data() + lb, 0.0);
  dm_block_adjoint(nullptr, Hbar.data(), H.data(), G, D, L, n);
  std::fill(W.data(), W.data() + static_cast<long long>(nc) * lb, 0.0);
  dm_block_hess_apply_s(gn1, W.data(), J.data(), H.data(), G, D, L, n, nc);
  // Adds the part with fixed Hbar and the mixed derivatives of H in R and p. The loop below adds
  // the part where Hbar changes with the coordinate. Both go into rows m apart, so m must be at
  // least the length of p.
  dm_blocks_cross(Hbar.data(), gp1, p, R, L, m, n);
  for (int i = 0; i < nc; ++i)
    dm_blocks_coord_grad(W.data() + static_cast<long long>(i) * lb, gp1 + static_cast<long long>(i) * m,
                         p, R, L, n);
}

void dm_block_energy_hess_param(double* gp1, const double* dirs, const double* p, double* gn1,
                                const double* dn, const double* G, const double* D,
                                const double* R, const int* L, int m, int n, int k) {
  if (k < 1) return;
  const int lb = dm_block_vector_length(L, n);
  MemDoubles H(lb), Hbar(lb), dH(static_cast<long long>(k) * lb), W(static_cast<long long>(k) * lb);
  dm_blocks(H.data(), p, R, L, n);
  // m is the stride of dirs as well as of gp1, so the two arrays share one layout.
  for (int i = 0; i < k; ++i)
    dm_blocks_dcoord(dH.data() + static_cast<long long>(i) * lb, p,
                     dirs + static_cast<long long>(i) * m, R, L, n);
  std::fill(Hbar.data(), Hbar.data() + lb, 0.0);
  dm_block_adjoint(nullptr, Hbar.data(), H.data(), G, D, L, n);
  std::fill(W.data(), W.data() + static_cast<long long>(k) * lb, 0.0);
  dm_block_hess_apply_dn(gn1, W.data(), dn, dH.data(), H.data(), G, D, L, n, k);
  // Two product-rule terms per direction: the changed adjoint W_i with the first derivatives of H
  // in p, then the unchanged Hbar with the change of those derivatives along the direction. Target
  // directions act through W and gn1 only, since H does not depend on the targets.
  for (int i = 0; i < k; ++i) {
    double* gi = gp1 + static_cast<long long>(i) * m;
    dm_blocks_coord_grad(W.data() + static_cast<long long>(i) * lb, gi, p, R, L, n);
    dm_blocks_coord_hessvec(Hbar.data(), gi, p, dirs + static_cast<long long>(i) * m, R, L, n);
  }
}

} // namespace talvero
