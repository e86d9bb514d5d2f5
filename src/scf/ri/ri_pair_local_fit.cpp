// Pair-local refit of three-index integrals with moment conservation.
#include "scf/ri/ri_pair_local_fit.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
i64 tri_pair_local_fit(i64 n) { return n * (n + 1) / 2; }
i64 packed_pair_local_fit(i64 a, i64 b) { return a >= b ? tri_pair_local_fit(a) + b : tri_pair_local_fit(b) + a; }
} // namespace

void ri_eigen_inverse_power(double* A, double* out, double* work, int n, int mode) {
  std::vector<double> U(static_cast<std::size_t>(n) * n);
  eig_jacobi(A, U.data(), work, n, 0);
  // Eigenvalues that vanish against the largest one are left out (a
  // pseudo-inverse), so a singular matrix gives finite results.
  double big = 0.0;
  for (int k = 0; k < n; ++k) big = std::max(big, std::fabs(work[k]));
  std::vector<char> drop(n);
  for (int k = 0; k < n; ++k) {
    drop[k] = std::fabs(work[k]) <= 1e-14 * big;
    if (drop[k]) work[k] = 1.0;
  }
  mat_scale_rows_pow(U.data(), work, n, n, mode);
  for (int k = 0; k < n; ++k)
    if (drop[k]) std::fill_n(U.begin() + static_cast<i64>(k) * n, n, 0.0);
  mat_mult_blocked(U.data(), U.data(), out, n, n, n, 1.0, 0.0, 1, -1, 1);
}

void ri_pair_local_fit(double* C, const double* R, const double* V, const double* s,
                       const double* m, const int* fit_off, const int* bas_off, int natoms, int M,
                       int N, int k) {
  const i64 np = tri_pair_local_fit(N);
  std::fill(C, C + np * M, 0.0);
  k = std::clamp(k, 0, 4);
  std::vector<int> fit;
  std::vector<double> I, Vl, Vi, Cf, sl, ml, Z, Q, Qi, r, lam, w;
  for (int A = 0; A < natoms; ++A)
    for (int B = 0; B <= A; ++B) {
      // Local fit set: functions of B, then of A.
      fit.clear();
      for (int P = fit_off[B]; P < fit_off[B + 1]; ++P) fit.push_back(P);
      if (B != A)
        for (int P = fit_off[A]; P < fit_off[A + 1]; ++P) fit.push_back(P);
      const int nf = static_cast<int>(fit.size());
      const int nb = bas_off[B + 1] - bas_off[B], na = bas_off[A + 1] - bas_off[A];
      const int npl = nb * na;
      if (nf == 0 || npl == 0) continue;
      // Gather integrals I (npl x nf), product moments (npl x 4), local
      // metric (packed) and fit moments (nf x 4); product mu fastest.
      I.assign(static_cast<std::size_t>(npl) * nf, 0.0);
      sl.assign(static_cast<std::size_t>(npl) * 4, 0.0);
      for (int nu = 0; nu < na; ++nu)
        for (int mu = 0; mu < nb; ++mu) {
          const i64 pair = packed_pair_local_fit(bas_off[B] + mu, bas_off[A] + nu);
          const int p = mu + nb * nu;
          for (int f = 0; f < nf; ++f) I[p + static_cast<i64>(npl) * f] = R[fit[f] * np + pair];
          for (int c = 0; c < 4; ++c) sl[p + npl * c] = s[c * np + pair];
        }
      Vl.resize(tri_pair_local_fit(nf));
      for (int f = 0; f < nf; ++f)
        for (int g = 0; g <= f; ++g) Vl[tri_pair_local_fit(f) + g] = V[packed_pair_local_fit(fit[f], fit[g])];
      ml.resize(static_cast<std::size_t>(nf) * 4);
      for (int c = 0; c < 4; ++c)
        for (int f = 0; f < nf; ++f) ml[f + nf * c] = m[fit[f] + static_cast<i64>(M) * c];
      Vi.resize(static_cast<std::size_t>(nf) * nf);
      w.resize(nf);
      ri_eigen_inverse_power(Vl.data(), Vi.data(), w.data(), nf, 1);
      Cf.resize(static_cast<std::size_t>(npl) * nf);
      mat_mult_blocked(I.data(), Vi.data(), Cf.data(), npl, nf, nf, 1.0, 0.0, 1, 1, 1);
      if (k > 0) {
        // Z = Vloc^-1 m, Q = m^T Z (k x k block), r = s - I Z, Cf += r Q^-1 Z^T.
        Z.resize(static_cast<std::size_t>(nf) * 4);
        mat_mult_blocked(Vi.data(), ml.data(), Z.data(), nf, nf, 4, 1.0, 0.0, 1, 1, 1);
        Q.resize(tri_pair_local_fit(k));
        for (int c = 0; c < k; ++c)
          for (int d = 0; d <= c; ++d) {
            double q = 0.0;
            for (int f = 0; f < nf; ++f) q += ml[f + nf * c] * Z[f + nf * d];
            Q[tri_pair_local_fit(c) + d] = q;
          }
        Qi.resize(static_cast<std::size_t>(k) * k);
        w.resize(std::max(nf, k));
        ri_eigen_inverse_power(Q.data(), Qi.data(), w.data(), k, 1);
        r.assign(sl.begin(), sl.begin() + static_cast<i64>(npl) * k);
        mat_mult_blocked(I.data(), Z.data(), r.data(), npl, nf, k, -1.0, 1.0, 1, 1, 1);
        lam.resize(static_cast<std::size_t>(npl) * k);
        mat_mult_blocked(r.data(), Qi.data(), lam.data(), npl, k, k, 1.0, 0.0, 1, 1, 1);
        // Z^T over its first k columns: Z is nf x 4, so op(B) = (Z_k)^T.
        mat_mult_blocked(lam.data(), Z.data(), Cf.data(), npl, k, nf, 1.0, 1.0, 1, -1, 1);
      }
      for (int nu = 0; nu < na; ++nu)
        for (int mu = 0; mu < nb; ++mu) {
          const i64 pair = packed_pair_local_fit(bas_off[B] + mu, bas_off[A] + nu);
          const int p = mu + nb * nu;
          for (int f = 0; f < nf; ++f) C[fit[f] * np + pair] = Cf[p + static_cast<i64>(npl) * f];
        }
    }
}

} // namespace talvero
