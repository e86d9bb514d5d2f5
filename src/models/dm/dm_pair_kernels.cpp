#include "models/dm/dm_pair_kernels.hpp"

#include "models/dm/dm_moment_terms.hpp"
#include "models/dm/dm_pair_functions.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <vector>

namespace talvero {
namespace {

// Largest descriptor: rank 3, 16 values per component, ten components.
constexpr int kMax = 16;
constexpr int kPairI[6] = {0, 0, 1, 0, 1, 2};
constexpr int kPairJ[6] = {0, 1, 1, 2, 2, 2};

// Switch of the pair and its derivatives on R_first - R_second.
void pair_switch(double* f, const double* R, const int* t, const dmdata_rec* dm, int first,
                 int second, int nderiv) {
  dm_pair_fermi(f, R + 3 * first, R + 3 * second, dm->ob[dm_pair_index(t[first], t[second])], 1,
                nderiv);
}

int lmax_of(const int* t, const dmdata_rec* dm, int a) { return dm->type[t[a]].lmax; }
const double* zb_entry(const int* b, const dmdata_rec* dm, int a, int j) {
  return dm->zb[b[a] + b[j] * dm->nb];
}

// Offsets of V and S per atom; returns their total lengths.
void descriptor_offsets(int* ov, int* os, int* nv, int* ns, const int* t, const dmdata_rec* dm,
                        int n) {
  *nv = *ns = 0;
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a);
    ov[a] = *nv, os[a] = *ns;
    if (L < 0) continue;
    *nv += (L + 1) * (L + 1);
    *ns += L + 1;
  }
}

} // namespace

void dm_coord_numbers(double* c, double* D, const double* R, const int* t, const dmdata_rec* dm,
                      int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[4];
      pair_switch(f, R, t, dm, b, a, D ? 1 : 0);
      c[a] += f[0];
      c[b] += f[0];
      if (!D) continue;
      for (int k = 0; k < 3; ++k)
        for (int m : {a, b}) {
          D[(3L * b + k) * n + m] += f[1 + k];
          D[(3L * a + k) * n + m] -= f[1 + k];
        }
    }
}

void dm_coord_gradient(double* G, const double* w, const double* R, const int* t,
                       const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[4];
      pair_switch(f, R, t, dm, b, a, 1);
      const double s = w[a] + w[b];
      for (int k = 0; k < 3; ++k) {
        G[3 * b + k] += s * f[1 + k];
        G[3 * a + k] -= s * f[1 + k];
      }
    }
}

void dm_coord_hessian(double* H, const double* w, const double* R, const int* t,
                      const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[10];
      pair_switch(f, R, t, dm, b, a, 2);
      const double s = w[a] + w[b];
      mat_hessian_add_block_sym(H, f + 4, a, a, s);
      mat_hessian_add_block_sym(H, f + 4, b, b, s);
      mat_hessian_add_block_sym(H, f + 4, a, b, -s);
    }
}

void dm_pair_mpole_block(double* E, const double* R1, const double* R2, const double* e, int L,
                         int order) {
  if (L < 0) return;
  const int rows = order <= 0 ? 1 : order == 1 ? 4 : 10, w = (L + 1) * (L + 1);
  double blk[10 * 7];
  for (int l = 0; l <= L; ++l) {
    dm_pair_tensor_block(blk, R1, R2, 3, l, 0, e[4 + l], e[8 + l], order);
    const int s = 2 * l + 1;
    for (int r = 0; r < rows; ++r)
      for (int i = 0; i < s; ++i) E[r * w + l * l + i] = e[l] * blk[r * s + i];
  }
}

void dm_pair_mpole_energy(double* V, double* S, double* DV, double* DS, const double* R,
                          const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[4 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, DV ? 1 : 0);
      for (int i = 0; i < w; ++i) V[ov[a] + i] += E[i];
      for (int l = 0; l <= L; ++l)
        for (int i = l * l; i < (l + 1) * (l + 1); ++i) S[os[a] + l] -= E[i] * E[i];
      if (!DV) continue;
      for (int k = 0; k < 3; ++k) {
        const double* dE = E + (1 + k) * w;
        for (int i = 0; i < w; ++i) {
          DV[(3L * a + k) * nv + ov[a] + i] += dE[i];
          DV[(3L * j + k) * nv + ov[a] + i] -= dE[i];
        }
        for (int l = 0; l <= L; ++l) {
          double d = 0;
          for (int i = l * l; i < (l + 1) * (l + 1); ++i) d += E[i] * dE[i];
          DS[(3L * a + k) * ns + os[a] + l] -= 2 * d;
          DS[(3L * j + k) * ns + os[a] + l] += 2 * d;
        }
      }
    }
  }
}

void dm_pair_mpole_grad(double* G, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[4 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, 1);
      double y[kMax];
      for (int l = 0; l <= L; ++l)
        for (int i = l * l; i < (l + 1) * (l + 1); ++i)
          y[i] = U[ov[a] + i] - 2 * W[os[a] + l] * E[i];
      for (int k = 0; k < 3; ++k) {
        double g = 0;
        for (int i = 0; i < w; ++i) g += E[(1 + k) * w + i] * y[i];
        G[3 * a + k] += g;
        G[3 * j + k] -= g;
      }
    }
  }
}

void dm_pair_mpole_hess(double* H, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[10 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, 2);
      double d[6];
      for (int q = 0; q < 6; ++q) {
        const double* d2 = E + (4 + q) * w;
        const double* di = E + (1 + kPairI[q]) * w;
        const double* dj = E + (1 + kPairJ[q]) * w;
        double s = 0;
        for (int l = 0; l <= L; ++l) {
          const double wl = W[os[a] + l];
          for (int i = l * l; i < (l + 1) * (l + 1); ++i)
            s += d2[i] * U[ov[a] + i] - 2 * wl * (E[i] * d2[i] + di[i] * dj[i]);
        }
        d[q] = s;
      }
      mat_hessian_add_block_sym(H, d, a, a, 1.0);
      mat_hessian_add_block_sym(H, d, j, j, 1.0);
      mat_hessian_add_block_sym(H, d, a, j, -1.0);
    }
  }
}

} // namespace talvero
