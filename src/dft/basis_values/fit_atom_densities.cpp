// Atom parts of fitted densities with derivatives on a block of points: the
// radial sums T_lm (and their first two derivatives in r^2, as multiples of
// the coordinate factors) over the atom's exponents, the solid harmonics of
// every point, and the product rule once per harmonic. Every inner loop runs
// over the block's points (contiguous, fixed length).
#include "dft/basis_values/fit_atom_densities.hpp"

#include "dft/basis_values/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/exp_kernel.hpp"

#include <cmath>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int FIT_ATOM_DENSITIES_NB = BFG_BLOCK;
constexpr int kMaxL = 9;
constexpr int kMaxLM = (kMaxL + 1) * (kMaxL + 1);
constexpr int kFitAtomDensitiesPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};

// y += a x over N contiguous doubles.
template <int N>
[[gnu::always_inline]] inline void axpy(double* __restrict y, const double* __restrict x,
                                        double a) {
  for (int k = 0; k < N; ++k) y[k] += a * x[k];
}

int harmonics_count(const shell_set_rec* set) {
  const int l = set->lmax < kMaxL ? set->lmax : kMaxL;
  return l < 0 ? 0 : (l + 1) * (l + 1);
}

// Sums over the harmonics of the radial sums times the harmonics and their
// derivatives: U_n = sum T_n s (n to the order), G_i = sum T0 s_i and, for
// the second order, H_i = sum T1 s_i and K_ij = sum T0 s_ij. Layout of S:
// U0, U1, U2, G (3), H (3), K (6, entry order xx, yy, zz, xy, xz, yz), NB each.
template <int ORDER>
[[gnu::always_inline]] inline void harmonic_sums(double* __restrict S, const double* __restrict s,
                                                 const double* __restrict T) {
  const double* __restrict T0 = T;
  for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) S[p] += T0[p] * s[p];
  if constexpr (ORDER >= 1) {
    const double* __restrict T1 = T + FIT_ATOM_DENSITIES_NB;
    for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) S[FIT_ATOM_DENSITIES_NB + p] += T1[p] * s[p];
    for (int i = 0; i < 3; ++i) {
      const double* __restrict si = s + (1 + i) * FIT_ATOM_DENSITIES_NB;
      double* __restrict Gi = S + (3 + i) * FIT_ATOM_DENSITIES_NB;
      for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) Gi[p] += T0[p] * si[p];
    }
    if constexpr (ORDER >= 2) {
      const double* __restrict T2 = T + 2 * FIT_ATOM_DENSITIES_NB;
      for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) S[2 * FIT_ATOM_DENSITIES_NB + p] += T2[p] * s[p];
      for (int i = 0; i < 3; ++i) {
        const double* __restrict si = s + (1 + i) * FIT_ATOM_DENSITIES_NB;
        double* __restrict Hi = S + (6 + i) * FIT_ATOM_DENSITIES_NB;
        for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) Hi[p] += T1[p] * si[p];
      }
      for (int q = 0; q < 6; ++q) {
        const double* __restrict sq = s + (4 + q) * FIT_ATOM_DENSITIES_NB;
        double* __restrict Kq = S + (9 + q) * FIT_ATOM_DENSITIES_NB;
        for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) Kq[p] += T0[p] * sq[p];
      }
    }
  }
}

// The product rule of the radial and angular parts over all harmonics at
// once: d_i T = v_i T1 and d_i d_j T = delta_ij T1 + v_i v_j T2, so
//   rho = U0, d_i rho = v_i U1 + G_i,
//   d_i d_j rho = K_ij + v_i H_j + v_j H_i + v_i v_j U2 + delta_ij U1.
template <int ORDER>
[[gnu::always_inline]] inline void combine(double* __restrict o, const double* __restrict S,
                                           const double* __restrict vx,
                                           const double* __restrict vy,
                                           const double* __restrict vz) {
  const double* const v[3] = {vx, vy, vz};
  for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) o[p] = S[p];
  if constexpr (ORDER >= 1) {
    const double* __restrict U1 = S + FIT_ATOM_DENSITIES_NB;
    for (int i = 0; i < 3; ++i) {
      const double* __restrict vi = v[i];
      const double* __restrict Gi = S + (3 + i) * FIT_ATOM_DENSITIES_NB;
      double* __restrict oi = o + (1 + i) * FIT_ATOM_DENSITIES_NB;
      for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) oi[p] = vi[p] * U1[p] + Gi[p];
    }
    if constexpr (ORDER >= 2) {
      const double* __restrict U2 = S + 2 * FIT_ATOM_DENSITIES_NB;
      for (int q = 0; q < 6; ++q) {
        const int i = kFitAtomDensitiesPair[q][0], j = kFitAtomDensitiesPair[q][1];
        const double* __restrict vi = v[i];
        const double* __restrict vj = v[j];
        const double* __restrict Hi = S + (6 + i) * FIT_ATOM_DENSITIES_NB;
        const double* __restrict Hj = S + (6 + j) * FIT_ATOM_DENSITIES_NB;
        const double* __restrict Kq = S + (9 + q) * FIT_ATOM_DENSITIES_NB;
        double* __restrict oq = o + (4 + q) * FIT_ATOM_DENSITIES_NB;
        for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p)
          oq[p] = Kq[p] + vi[p] * Hj[p] + vj[p] * Hi[p] + vi[p] * vj[p] * U2[p] +
                  (i == j ? U1[p] : 0.0);
      }
    }
  }
}

template <int ORDER>
[[gnu::always_inline]] inline int atom_block(double* const* out, const double* const* D, int nv,
                                             const basis_rec* basis, const i64* offsets, int atom,
                                             const double* points, int np, double* work) {
  constexpr int B = ORDER == 0 ? 1 : ORDER == 1 ? 4 : 10;
  constexpr int NR = ORDER + 1;
  for (int v = 0; v < nv; ++v)
    for (int k = 0; k < B * FIT_ATOM_DENSITIES_NB; ++k) out[v][k] = 0.0;
  const shell_set_rec* set = basis->sets[atom];
  const int ne = set->ne, nlm = harmonics_count(set);
  if (ne < 1 || set->ns < 1 || nlm < 1) return 0;

  double* vx = work;
  double* vy = vx + FIT_ATOM_DENSITIES_NB;
  double* vz = vy + FIT_ATOM_DENSITIES_NB;
  double* r2 = vz + FIT_ATOM_DENSITIES_NB;
  double* e = r2 + FIT_ATOM_DENSITIES_NB;               // e[n NB + p]: factor n of the current exponent
  double* mono = e + 3 * FIT_ATOM_DENSITIES_NB;         // monomials of the harmonics, 220 NB
  double* hT = mono + 220 * FIT_ATOM_DENSITIES_NB;      // hT[q NB + p]: entry q of the harmonics
  double* T = hT + 10 * kMaxLM * FIT_ATOM_DENSITIES_NB; // T[((v nlm + lm) NR + n) NB + p]

  const double* A = basis->coords + 3 * static_cast<i64>(atom);
  for (int p = 0; p < np; ++p) {
    vx[p] = points[3 * p] - A[0];
    vy[p] = points[3 * p + 1] - A[1];
    vz[p] = points[3 * p + 2] - A[2];
    r2[p] = vx[p] * vx[p] + vy[p] * vy[p] + vz[p] * vz[p];
  }
  for (int p = np; p < FIT_ATOM_DENSITIES_NB; ++p) {
    vx[p] = vy[p] = vz[p] = 0.0;
    r2[p] = HUGE_VAL;
  }
  const double* rho = set->exp_radius2;
  int reach = 0;
  for (int p = 0; p < np; ++p) reach += r2[p] > rho[0] ? 0 : 1;
  if (reach == 0) return 0;

  // Radial sums of every harmonic and table (zero at points out of reach).
  const i64 tlen = static_cast<i64>(nv) * nlm * NR * FIT_ATOM_DENSITIES_NB;
  for (i64 k = 0; k < tlen; ++k) T[k] = 0.0;
  const double* alpha = set->exponent;
  for (int j = 0; j < ne; ++j) {
    if (set->exp_nshell[j] < 1) continue;
    const double rj = rho[j];
    int in = 0;
    for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) in += r2[p] > rj ? 0 : 1;
    if (in == 0) continue;
    const double al = alpha[j], m2a = -2.0 * al;
    for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) e[p] = -al * r2[p];
    exp_kernel_fixed<FIT_ATOM_DENSITIES_NB>(e, e);
    for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) e[p] = r2[p] > rj ? 0.0 : e[p];
    if constexpr (NR > 1)
      for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) e[FIT_ATOM_DENSITIES_NB + p] = m2a * e[p];
    if constexpr (NR > 2)
      for (int p = 0; p < FIT_ATOM_DENSITIES_NB; ++p) e[2 * FIT_ATOM_DENSITIES_NB + p] = m2a * e[FIT_ATOM_DENSITIES_NB + p];
    const int lo = set->exp_lmin[j], hi = set->exp_lmax[j] < kMaxL ? set->exp_lmax[j] : kMaxL;
    const int lm0 = lo * lo, lm1 = (hi + 1) * (hi + 1) < nlm ? (hi + 1) * (hi + 1) : nlm;
    for (int v = 0; v < nv; ++v) {
      const double* Dj = D[v] + offsets[atom] + static_cast<i64>(j) * nlm;
      for (int lm = lm0; lm < lm1; ++lm) {
        const double d = Dj[lm];
        if (d != 0.0) axpy<NR * FIT_ATOM_DENSITIES_NB>(T + ((static_cast<i64>(v) * nlm + lm) * NR) * FIT_ATOM_DENSITIES_NB, e, d);
      }
    }
  }

  // Harmonics of all points of the block (out of reach their radial sums
  // are zero).
  const int lmax = set->lmax < kMaxL ? set->lmax : kMaxL;
  bfg_solid_harmonics_block(hT, mono, vx, vy, vz, lmax, ORDER);

  // Sums over the harmonics, then the product rule once per table.
  constexpr int NS = ORDER == 0 ? 1 : ORDER == 1 ? 6 : 15;
  double* S = T + tlen;
  for (int v = 0; v < nv; ++v) {
    for (int k = 0; k < NS * FIT_ATOM_DENSITIES_NB; ++k) S[k] = 0.0;
    for (int lm = 0; lm < nlm; ++lm)
      harmonic_sums<ORDER>(S, hT + static_cast<i64>(B) * lm * FIT_ATOM_DENSITIES_NB,
                           T + ((static_cast<i64>(v) * nlm + lm) * NR) * FIT_ATOM_DENSITIES_NB);
    combine<ORDER>(out[v], S, vx, vy, vz);
  }
  return 1;
}

} // namespace

void grid_fit_contraction_offsets(std::int64_t* offsets, const basis_rec* basis) {
  i64 o = 0;
  for (int a = 0; a < basis->natom; ++a) {
    offsets[a] = o;
    const shell_set_rec* set = basis->sets[a];
    o += static_cast<i64>(set->ne > 0 ? set->ne : 0) * harmonics_count(set);
  }
  offsets[basis->natom] = o;
}

void grid_fit_contract(double* D, const basis_rec* basis, const std::int64_t* offsets,
                       const double* c) {
  for (i64 k = 0; k < offsets[basis->natom]; ++k) D[k] = 0.0;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    const int ne = set->ne, ns = set->ns, nlm = harmonics_count(set);
    double* Da = D + offsets[a];
    for (int k = 0; k < ns; ++k) {
      const int L = set->shell_l[k];
      if (L > kMaxL) continue;
      const double* ck = c + basis->atom_first[a] + set->shell_first[k];
      for (int j = 0; j < ne; ++j) {
        const double g = set->c1[static_cast<i64>(j) * ns + k];
        if (g == 0.0) continue;
        for (int m = 0; m <= 2 * L; ++m) Da[static_cast<i64>(j) * nlm + L * L + m] += ck[m] * g;
      }
    }
  }
}

std::int64_t grid_fit_atom_block_work(int nv) {
  return 7 * FIT_ATOM_DENSITIES_NB + 220 * FIT_ATOM_DENSITIES_NB + 10 * static_cast<i64>(kMaxLM) * FIT_ATOM_DENSITIES_NB +
         static_cast<i64>(nv > 0 ? nv : 1) * kMaxLM * 3 * FIT_ATOM_DENSITIES_NB + 15 * FIT_ATOM_DENSITIES_NB;
}

// Compiled for AVX2 as well (same arithmetic, wider vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
int grid_fit_atom_block(double* const* out, const double* const* D, int nv, const basis_rec* basis,
                        const std::int64_t* offsets, int atom, const double* points, int np,
                        int order, double* work) {
  if (order <= 0) return atom_block<0>(out, D, nv, basis, offsets, atom, points, np, work);
  if (order == 1) return atom_block<1>(out, D, nv, basis, offsets, atom, points, np, work);
  return atom_block<2>(out, D, nv, basis, offsets, atom, points, np, work);
}

} // namespace talvero
