#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_t4_kernels.hpp"

#include <algorithm>

namespace talvero {

namespace {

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
  for (int a = 0, at = 0; a < n; at += L[a] ? 10 : 1, ++a) {
    if (!L[a]) continue;
    double X[10], S[66];
    shift_of(X, D + at);
    dm_block_response_hess(S, G + at, X, H + at);
    for (int i = 0; i < k; ++i) {
      double v[11], q[11];
      std::copy(dH + static_cast<long long>(i) * lb + at, dH + static_cast<long long>(i) * lb + at + 10, v);
      v[10] = dn ? dn[static_cast<long long>(i) * n + a] : 0.0;
      for (int r = 0; r < 11; ++r) {
        double sum = 0;
        for (int c = 0; c < 11; ++c) sum += S[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r] * v[c];
        q[r] = 0.25 * sum;
      }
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
      if (dn)
        for (int i = 0; i < k; ++i) out[static_cast<long long>(i) * lb + at] += dn[static_cast<long long>(i) * n + a];
      continue;
    }
    double X[10], J[110];
    shift_of(X, D + at);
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
      if (gn) gn[a] += G[at];
      continue;
    }
    double X[10], r[11];
    shift_of(X, D + at);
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

} // namespace talvero
