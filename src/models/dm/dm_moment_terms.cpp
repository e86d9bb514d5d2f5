#include "models/dm/dm_moment_terms.hpp"

#include "models/dm/dm_mpole_tensor.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace {

// Largest tensor block: ranks 3 and 3, ten derivative components.
constexpr int kBlock = 49;
constexpr int kBlocks = 10 * kBlock;
// Moment components of rank 3: ranks 1..3.
constexpr int kMomMax = 15;
// Index pairs of the packed second-derivative components xx, xy, yy, xz, yz, zz.
constexpr int kPairIMomentTerms[6] = {0, 0, 1, 0, 1, 2};
constexpr int kPairJMomentTerms[6] = {0, 1, 1, 2, 2, 2};

int ncomp(int k) { return (k + 1) * (k + 1) - 1; }
int kmax_of(const int* tix, const dmdata_rec* dm, int a) { return dm->type[tix[a]].kmax; }
const double* vb_entry(const int* nix, const dmdata_rec* dm, int a, int b) {
  return dm->vb[nix[a] + nix[b] * dm->nb];
}
// The mean 2pq/(p + q) of two damping exponents; 0 (undamped) when both
// are 0.
double harmonic(double p, double q) { return p + q != 0 ? 2.0 * p * q / (p + q) : 0.0; }

// Offsets of the atoms' moment blocks; returns M.
int moment_offsets(int* off, const int* tix, const dmdata_rec* dm, int n) {
  int M = 0;
  for (int a = 0; a < n; ++a) {
    off[a] = M;
    M += ncomp(kmax_of(tix, dm, a));
  }
  return M;
}

double dot_moment_terms(const double* u, const double* v, int len) {
  double s = 0;
  for (int i = 0; i < len; ++i) s += u[i] * v[i];
  return s;
}

// Damped field vectors of ranks 1..k on atom A from a unit charge on B,
// exponents p[l - 1] of A against q of B; layout as dm_field_bump_vector.
void damped_field_vector(double* out, const double* RA, const double* RB, const double* p, int k,
                         int nderiv, double q) {
  const int rows = nderiv == 0 ? 1 : nderiv == 1 ? 4 : 10, Mk = ncomp(k);
  double blk[kBlocks];
  for (int l = 1; l <= k; ++l) {
    dm_pair_tensor_block(blk, RA, RB, 1, l, 0, harmonic(p[l - 1], q), 0.0, nderiv);
    const int w = 2 * l + 1;
    for (int r = 0; r < rows; ++r) std::copy_n(blk + r * w, w, out + r * Mk + l * l - 1);
  }
}

// Scales the rank blocks of each row by f[l - 1].
void scale_rows_by_l(double* v, const double* f, int k, int rows) {
  const int Mk = ncomp(k);
  for (int r = 0; r < rows; ++r)
    for (int l = 1; l <= k; ++l)
      for (int i = 0; i < 2 * l + 1; ++i) v[r * Mk + l * l - 1 + i] *= f[l - 1];
}


// Adds the 3 x 3 pair block s (packed xx, xy, yy, xz, yz, zz) of a function
// of R_a - R_b to the packed 3n x 3n Hessian: +s at (a, a) and (b, b), -s at
// (a, b).
void add_pair_hessian(double* H, int a, int b, const double* s6) {
  double S[3][3];
  for (int k = 0; k < 6; ++k) S[kPairIMomentTerms[k]][kPairJMomentTerms[k]] = S[kPairJMomentTerms[k]][kPairIMomentTerms[k]] = s6[k];
  auto at = [H](long p, long q) -> double& {
    return p >= q ? H[p * (p + 1) / 2 + q] : H[q * (q + 1) / 2 + p];
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      at(3 * a + i, 3 * a + j) += S[i][j];
      at(3 * b + i, 3 * b + j) += S[i][j];
    }
  const int hi = std::max(a, b), lo = std::min(a, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) at(3 * hi + i, 3 * lo + j) -= S[i][j];
}

// V[(3 atom + q) ld + col + t] += s w[q * stride + t], q = 0..2, t < len.
void add_rows3(double* V, const double* w, int stride, int len, int ld, int col, int atom,
               double s) {
  for (int q = 0; q < 3; ++q)
    for (int t = 0; t < len; ++t) V[(3L * atom + q) * ld + col + t] += s * w[q * stride + t];
}

} // namespace

void dm_damping_radial(double* out, const double* d, int kind, int n, int order, double b,
                       double r0) {
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double f = 0, f1 = 0, f2 = 0;
  if (kind == 1) {
    double t[4];
    spf_tang_toennies(t, 2 * n, std::min(order, 2), b * r);
    f = t[0];
    if (order >= 1) f1 = b * t[1];
    if (order >= 2) f2 = b * b * t[2];
  } else if (kind == 3) {
    const double p = n + b * r0;
    f = std::exp(-b * (r - r0)) * std::pow(r / r0, b * r0) * std::pow(r, n + 1);
    f1 = ((p + 1) / r - b) * f;
    f2 = ((p + 1) / r * (p / r - 2 * b) + b * b) * f;
  } else {
    f = std::pow(r, n + 1);
    f1 = (n + 1) * std::pow(r, n);
    f2 = n == 0 ? 0.0 : n * (n + 1) * std::pow(r, n - 1);
  }
  out[0] = f;
  if (order < 1) return;
  const double g = f1 / r;
  for (int c = 0; c < 3; ++c) out[1 + c] = g * d[c];
  if (order < 2) return;
  const double h = (f2 - g) / (r * r);
  for (int c = 0; c < 6; ++c) {
    const int i = kPairIMomentTerms[c], j = kPairJMomentTerms[c];
    out[4 + c] = h * d[i] * d[j] + (i == j ? g : 0.0);
  }
}

void dm_pair_tensor_block(double* out, const double* A, const double* B, int kind, int la, int lb,
                          double c, double d, int nderiv) {
  const double R[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  dm_mpole_tensor(out, R, la, lb, nderiv);
  if (kind == 0) return;
  double f[10];
  dm_damping_radial(f, R, kind, la + lb, nderiv, c, d);
  const int S = (2 * la + 1) * (2 * lb + 1);
  const double* T = out;
  if (nderiv >= 2)
    for (int k = 0; k < 6; ++k) {
      const int i = kPairIMomentTerms[k], j = kPairJMomentTerms[k];
      double* Tab = out + (4 + k) * S;
      const double* Ti = out + (1 + i) * S;
      const double* Tj = out + (1 + j) * S;
      for (int e = 0; e < S; ++e)
        Tab[e] = f[0] * Tab[e] + f[1 + i] * Tj[e] + f[1 + j] * Ti[e] + f[4 + k] * T[e];
    }
  if (nderiv >= 1)
    for (int c3 = 0; c3 < 3; ++c3) {
      double* Ta = out + (1 + c3) * S;
      for (int e = 0; e < S; ++e) Ta[e] = f[0] * Ta[e] + f[1 + c3] * T[e];
    }
  for (int e = 0; e < S; ++e) out[e] *= f[0];
}

void dm_field_bump_vector(double* out, const double* RA, const double* RB, const double* e, int k,
                          int nderiv) {
  const int rows = nderiv == 0 ? 1 : nderiv == 1 ? 4 : 10, Mk = ncomp(k);
  double blk[kBlocks];
  for (int l = 1; l <= k; ++l) {
    dm_pair_tensor_block(blk, RA, RB, 3, l, 0, e[12 + l - 1], e[15 + l - 1], nderiv);
    const int w = 2 * l + 1;
    for (int r = 0; r < rows; ++r) std::copy_n(blk + r * w, w, out + r * Mk + l * l - 1);
  }
}

void dm_env_field(double* h, const double* x, const double* R, const int* tix, const int* nix,
                  const dmdata_rec* dm, int n) {
  int off = 0;
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    std::fill_n(h + off, Mk, 0.0);
    for (int b = 0; b < n && k > 0; ++b) {
      if (b == a) continue;
      const double* e = vb_entry(nix, dm, a, b);
      double v[kMomMax], c[3];
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 0);
      for (int l = 0; l < 3; ++l) c[l] = e[l] + e[3 + l] * x[a] + e[6 + l] * x[b];
      scale_rows_by_l(v, c, k, 1);
      for (int i = 0; i < Mk; ++i) h[off + i] += v[i];
    }
    off += Mk;
  }
}

void dm_env_field_grad(double* G, double* gx, const double* m, const double* x, const double* R,
                       const int* tix, const int* nix, const dmdata_rec* dm, int n) {
  int off = 0;
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    for (int b = 0; b < n && k > 0; ++b) {
      if (b == a) continue;
      const double* e = vb_entry(nix, dm, a, b);
      double v[4 * kMomMax], c[3];
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 1);
      for (int l = 1; l <= k; ++l) {
        const double t = dot_moment_terms(m + off + l * l - 1, v + l * l - 1, 2 * l + 1);
        gx[a] += e[3 + l - 1] * t;
        gx[b] += e[6 + l - 1] * t;
      }
      for (int l = 0; l < 3; ++l) c[l] = e[l] + e[3 + l] * x[a] + e[6 + l] * x[b];
      scale_rows_by_l(v, c, k, 4);
      for (int q = 0; q < 3; ++q) {
        const double g = dot_moment_terms(m + off, v + (1 + q) * Mk, Mk);
        G[3 * a + q] += g;
        G[3 * b + q] -= g;
      }
    }
    off += Mk;
  }
}

void dm_env_field_hess(double* H, double* Qh, double* Qx, const double* m, const double* x,
                       const double* D, const double* R, const int* tix, const int* nix,
                       const dmdata_rec* dm, int n) {
  std::vector<int> off(static_cast<size_t>(n));
  const int M = moment_offsets(off.data(), tix, dm, n);
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    const double* ma = m + off[a];
    for (int b = 0; b < n && k > 0; ++b) {
      if (b == a) continue;
      const double* e = vb_entry(nix, dm, a, b);
      double v[10 * kMomMax], c[3];
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 2);
      // Charge derivatives of the coordinate gradient, and the value rows
      // carried by the charges' coordinate dependence.
      double ga[3] = {0, 0, 0}, gb[3] = {0, 0, 0};
      for (int l = 1; l <= k; ++l)
        for (int q = 0; q < 3; ++q) {
          const double t = dot_moment_terms(ma + l * l - 1, v + (1 + q) * Mk + l * l - 1, 2 * l + 1);
          ga[q] += e[3 + l - 1] * t;
          gb[q] += e[6 + l - 1] * t;
        }
      for (int q = 0; q < 3; ++q) {
        Qx[(3L * a + q) * n + a] += ga[q];
        Qx[(3L * b + q) * n + a] -= ga[q];
        Qx[(3L * a + q) * n + b] += gb[q];
        Qx[(3L * b + q) * n + b] -= gb[q];
      }
      for (int i = 0; i < 3 * n; ++i) {
        const double da = D[static_cast<long>(i) * n + a], db = D[static_cast<long>(i) * n + b];
        if (da == 0.0 && db == 0.0) continue;
        double* row = Qh + static_cast<long>(i) * M + off[a];
        for (int l = 1; l <= k; ++l) {
          const double w = e[3 + l - 1] * da + e[6 + l - 1] * db;
          for (int t = l * l - 1; t < (l + 1) * (l + 1) - 1; ++t) row[t] += w * v[t];
        }
      }
      for (int l = 0; l < 3; ++l) c[l] = e[l] + e[3 + l] * x[a] + e[6 + l] * x[b];
      scale_rows_by_l(v, c, k, 10);
      add_rows3(Qh, v + Mk, Mk, Mk, M, off[a], a, 1.0);
      add_rows3(Qh, v + Mk, Mk, Mk, M, off[a], b, -1.0);
      double s6[6];
      for (int q = 0; q < 6; ++q) s6[q] = dot_moment_terms(ma, v + (4 + q) * Mk, Mk);
      add_pair_hessian(H, a, b, s6);
    }
  }
}

void dm_charge_moment_matrix(double* U, const double* R, const int* tix, const int* nix,
                             const dmdata_rec* dm, int n) {
  int off = 0;
  int M = 0;
  for (int a = 0; a < n; ++a) M += ncomp(kmax_of(tix, dm, a));
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    if (k == 0) continue;
    const double* p = dm->va[tix[a]] + 6;
    double* self = U + off + a * M;
    std::fill_n(self, Mk, 0.0);
    for (int b = 0; b < n; ++b) {
      if (b == a) continue;
      damped_field_vector(U + off + b * M, R + 3 * a, R + 3 * b, p, k, 0, dm->ua[tix[b]][2]);
      const double* e = vb_entry(nix, dm, a, b);
      double v[kMomMax];
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 0);
      scale_rows_by_l(v, e + 9, k, 1);
      for (int i = 0; i < Mk; ++i) self[i] += v[i];
    }
    off += Mk;
  }
}

void dm_charge_moment_grad(double* G, const double* x, const double* m, const double* R,
                           const int* tix, const int* nix, const dmdata_rec* dm, int n) {
  int off = 0;
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    if (k == 0) continue;
    const double* p = dm->va[tix[a]] + 6;
    for (int b = 0; b < n; ++b) {
      if (b == a) continue;
      double u[4 * kMomMax], v[4 * kMomMax];
      damped_field_vector(u, R + 3 * a, R + 3 * b, p, k, 1, dm->ua[tix[b]][2]);
      const double* e = vb_entry(nix, dm, a, b);
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 1);
      scale_rows_by_l(v, e + 9, k, 4);
      for (int q = 0; q < 3; ++q) {
        const double g = x[b] * dot_moment_terms(m + off, u + (1 + q) * Mk, Mk) +
                         x[a] * dot_moment_terms(m + off, v + (1 + q) * Mk, Mk);
        G[3 * a + q] += g;
        G[3 * b + q] -= g;
      }
    }
    off += Mk;
  }
}

void dm_charge_moment_hess(double* H, double* Qx, double* Qm, const double* x, const double* m,
                           const double* R, const int* tix, const int* nix, const dmdata_rec* dm,
                           int n) {
  std::vector<int> off(static_cast<size_t>(n));
  const int M = moment_offsets(off.data(), tix, dm, n);
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    if (k == 0) continue;
    const double* p = dm->va[tix[a]] + 6;
    const double* ma = m + off[a];
    for (int b = 0; b < n; ++b) {
      if (b == a) continue;
      double u[10 * kMomMax], v[10 * kMomMax], w[10 * kMomMax];
      damped_field_vector(u, R + 3 * a, R + 3 * b, p, k, 2, dm->ua[tix[b]][2]);
      const double* e = vb_entry(nix, dm, a, b);
      dm_field_bump_vector(v, R + 3 * a, R + 3 * b, e, k, 2);
      scale_rows_by_l(v, e + 9, k, 10);
      for (int i = 0; i < 10 * Mk; ++i) w[i] = x[b] * u[i] + x[a] * v[i];
      double s6[6];
      for (int q = 0; q < 6; ++q) s6[q] = dot_moment_terms(ma, w + (4 + q) * Mk, Mk);
      add_pair_hessian(H, a, b, s6);
      for (int q = 0; q < 3; ++q) {
        const double gu = dot_moment_terms(ma, u + (1 + q) * Mk, Mk), gv = dot_moment_terms(ma, v + (1 + q) * Mk, Mk);
        Qx[(3L * a + q) * n + b] += gu;
        Qx[(3L * b + q) * n + b] -= gu;
        Qx[(3L * a + q) * n + a] += gv;
        Qx[(3L * b + q) * n + a] -= gv;
      }
      add_rows3(Qm, w + Mk, Mk, Mk, M, off[a], a, 1.0);
      add_rows3(Qm, w + Mk, Mk, Mk, M, off[a], b, -1.0);
    }
  }
}

void dm_moment_moment_matrix(double* P, const double* R, const int* tix, const dmdata_rec* dm,
                             int n) {
  std::vector<int> off(static_cast<size_t>(n));
  const int M = moment_offsets(off.data(), tix, dm, n);
  std::fill_n(P, static_cast<size_t>(M) * (M + 1) / 2, 0.0);
  double blk[kBlocks];
  for (int a = 0; a < n; ++a) {
    const int ka = kmax_of(tix, dm, a);
    for (int b = 0; b < a && ka > 0; ++b) {
      const int kb = kmax_of(tix, dm, b);
      for (int la = 1; la <= ka; ++la)
        for (int lb = 1; lb <= kb; ++lb) {
          const double beta = harmonic(dm->va[tix[a]][6 + la - 1], dm->va[tix[b]][6 + lb - 1]);
          dm_pair_tensor_block(blk, R + 3 * a, R + 3 * b, 1, la, lb, beta, 0.0, 0);
          for (int mu = 0; mu < 2 * la + 1; ++mu)
            for (int nu = 0; nu < 2 * lb + 1; ++nu) {
              const long r = off[a] + la * la - 1 + mu, s = off[b] + lb * lb - 1 + nu;
              P[r * (r + 1) / 2 + s] = blk[mu + (2 * la + 1) * nu];
            }
        }
    }
  }
}

void dm_moment_moment_grad(double* G, const double* m, const double* R, const int* tix,
                           const dmdata_rec* dm, int n) {
  std::vector<int> off(static_cast<size_t>(n));
  moment_offsets(off.data(), tix, dm, n);
  double blk[kBlocks];
  for (int a = 0; a < n; ++a) {
    const int ka = kmax_of(tix, dm, a);
    for (int b = 0; b < a && ka > 0; ++b) {
      const int kb = kmax_of(tix, dm, b);
      double g[3] = {0, 0, 0};
      for (int la = 1; la <= ka; ++la)
        for (int lb = 1; lb <= kb; ++lb) {
          const double beta = harmonic(dm->va[tix[a]][6 + la - 1], dm->va[tix[b]][6 + lb - 1]);
          dm_pair_tensor_block(blk, R + 3 * a, R + 3 * b, 1, la, lb, beta, 0.0, 1);
          const int wa = 2 * la + 1, wb = 2 * lb + 1, S = wa * wb;
          const double* ma = m + off[a] + la * la - 1;
          const double* mb = m + off[b] + lb * lb - 1;
          for (int q = 0; q < 3; ++q)
            for (int nu = 0; nu < wb; ++nu)
              g[q] += mb[nu] * dot_moment_terms(ma, blk + (1 + q) * S + wa * nu, wa);
        }
      for (int q = 0; q < 3; ++q) {
        G[3 * a + q] += g[q];
        G[3 * b + q] -= g[q];
      }
    }
  }
}

void dm_moment_moment_hess(double* H, double* Qm, const double* m, const double* R,
                           const int* tix, const dmdata_rec* dm, int n) {
  std::vector<int> off(static_cast<size_t>(n));
  const int M = moment_offsets(off.data(), tix, dm, n);
  double blk[kBlocks];
  for (int a = 0; a < n; ++a) {
    const int ka = kmax_of(tix, dm, a);
    for (int b = 0; b < a && ka > 0; ++b) {
      const int kb = kmax_of(tix, dm, b);
      double s6[6] = {0, 0, 0, 0, 0, 0};
      for (int la = 1; la <= ka; ++la)
        for (int lb = 1; lb <= kb; ++lb) {
          const double beta = harmonic(dm->va[tix[a]][6 + la - 1], dm->va[tix[b]][6 + lb - 1]);
          dm_pair_tensor_block(blk, R + 3 * a, R + 3 * b, 1, la, lb, beta, 0.0, 2);
          const int wa = 2 * la + 1, wb = 2 * lb + 1, S = wa * wb;
          const double* ma = m + off[a] + la * la - 1;
          const double* mb = m + off[b] + lb * lb - 1;
          for (int q = 0; q < 6; ++q)
            for (int nu = 0; nu < wb; ++nu)
              s6[q] += mb[nu] * dot_moment_terms(ma, blk + (4 + q) * S + wa * nu, wa);
          // d(P m)/dR: rows of atom a's components take dB m_b, those of
          // atom b take dB^T m_a; + at atom a's coordinates, - at b's.
          double ra[3 * 7], rb[3 * 7];
          for (int q = 0; q < 3; ++q) {
            const double* dB = blk + (1 + q) * S;
            for (int mu = 0; mu < wa; ++mu) {
              double t = 0;
              for (int nu = 0; nu < wb; ++nu) t += dB[mu + wa * nu] * mb[nu];
              ra[q * 7 + mu] = t;
            }
            for (int nu = 0; nu < wb; ++nu) rb[q * 7 + nu] = dot_moment_terms(ma, dB + wa * nu, wa);
          }
          const int ca = off[a] + la * la - 1, cb = off[b] + lb * lb - 1;
          add_rows3(Qm, ra, 7, wa, M, ca, a, 1.0);
          add_rows3(Qm, ra, 7, wa, M, ca, b, -1.0);
          add_rows3(Qm, rb, 7, wb, M, cb, a, 1.0);
          add_rows3(Qm, rb, 7, wb, M, cb, b, -1.0);
        }
      add_pair_hessian(H, a, b, s6);
    }
  }
}

void dm_moment_self_blocks(double* Qb, const double* x, const int* tix, const dmdata_rec* dm,
                           int n) {
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    std::fill_n(Qb, Mk * (Mk + 1) / 2, 0.0);
    const double* va = dm->va[tix[a]];
    for (int l = 1; l <= k; ++l) {
      const double alpha = va[l - 1] + x[a] * va[3 + l - 1];
      for (int j = l * l - 1; j < (l + 1) * (l + 1) - 1; ++j) Qb[j * (j + 3) / 2] = alpha;
    }
    Qb += Mk * (Mk + 1) / 2;
  }
}

void dm_moment_self_dx(double* g, const double* W, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a), Mk = ncomp(k);
    const double* vs = dm->va[tix[a]] + 3;
    for (int l = 1; l <= k; ++l)
      for (int j = l * l - 1; j < (l + 1) * (l + 1) - 1; ++j) g[a] += vs[l - 1] * W[j * (j + 3) / 2];
    W += Mk * (Mk + 1) / 2;
  }
}

void dm_moment_self_chain(double* Qm, const double* D, const double* m, const int* tix,
                          const dmdata_rec* dm, int n) {
  std::vector<int> off(static_cast<size_t>(n));
  const int M = moment_offsets(off.data(), tix, dm, n);
  for (int a = 0; a < n; ++a) {
    const int k = kmax_of(tix, dm, a);
    const double* vs = dm->va[tix[a]] + 3;
    for (int i = 0; i < 3 * n; ++i) {
      const double d = D[static_cast<long>(i) * n + a];
      double* row = Qm + static_cast<long>(i) * M + off[a];
      for (int l = 1; l <= k; ++l)
        for (int j = l * l - 1; j < (l + 1) * (l + 1) - 1; ++j)
          row[j] += d * vs[l - 1] * m[off[a] + j];
    }
  }
}

void dm_moment_blocks_assemble(double* P, const double* Qb, const int* k, int n) {
  long off = 0;
  for (int a = 0; a < n; ++a) {
    const int Mk = ncomp(k[a]);
    for (int i = 0; i < Mk; ++i)
      for (int j = 0; j <= i; ++j) P[(off + i) * (off + i + 1) / 2 + off + j] += Qb[i * (i + 1) / 2 + j];
    Qb += Mk * (Mk + 1) / 2;
    off += Mk;
  }
}

void dm_moment_outer_blocks(double* Qb, const double* m, const int* k, int n) {
  for (int a = 0; a < n; ++a) {
    const int Mk = ncomp(k[a]);
    for (int i = 0; i < Mk; ++i)
      for (int j = 0; j <= i; ++j) Qb[i * (i + 1) / 2 + j] = 0.5 * m[i] * m[j];
    Qb += Mk * (Mk + 1) / 2;
    m += Mk;
  }
}

void dm_za_contract(double* s, double* Z, const double* q, const double* r, const int* tix,
                    const dmdata_rec* dm, int n, int nn) {
  int len = 0;
  for (int a = 0; a < n; ++a) len += dm->type[tix[a]].lmax + 1;
  int off = 0;
  for (int a = 0; a < n; ++a) {
    const int w = dm->type[tix[a]].lmax + 1;
    const double* y = dm->za[tix[a]] + 8;
    if (s) s[a] += dot_moment_terms(y, q + off, w);
    for (int j = 0; j < nn; ++j) Z[a + j * n] += dot_moment_terms(y, r + static_cast<long>(j) * len + off, w);
    off += w;
  }
}

void dm_za_expand(double* out, const double* w, const int* tix, const dmdata_rec* dm, int n) {
  for (int a = 0; a < n; ++a) {
    const int len = dm->type[tix[a]].lmax + 1;
    const double* y = dm->za[tix[a]] + 8;
    for (int l = 0; l < len; ++l) out[l] += w[a] * y[l];
    out += len;
  }
}

void dm_block3_sub_diag(double* B, const double* v, int n) {
  for (int a = 0; a < n; ++a)
    for (int c = 0; c < 3; ++c) B[9 * a + 4 * c] -= v[a];
}

void dm_dipole_matrix(double* Dp, const int* k, int n) {
  int M = 0;
  for (int a = 0; a < n; ++a) M += ncomp(k[a]);
  std::fill_n(Dp, 3 * M, 0.0);
  const double s = -1.7320508075688772;
  int off = 0;
  for (int a = 0; a < n; ++a) {
    if (k[a] > 0) {
      Dp[0 * M + off + 1] = s;
      Dp[1 * M + off + 2] = s;
      Dp[2 * M + off] = s;
    }
    off += ncomp(k[a]);
  }
}

void dm_grad_to_components(double* Y, const double* G, int n) {
  for (int a = 0; a < n; ++a)
    for (int c = 0; c < 3; ++c) Y[c * n + a] = -G[3 * a + c];
}

} // namespace talvero
