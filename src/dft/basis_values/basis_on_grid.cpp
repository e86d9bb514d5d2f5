// Basis functions on a point: per listed atom one harmonics call for all its
// orders, one exponential per exponent in reach shared by all shells (the
// contraction runs over whole coefficient rows), then the product rule of
// radial factor and solid harmonic for every surviving shell.
#include "dft/basis_values/basis_on_grid.hpp"

#include "dft/basis_values/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/exp_kernel.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {
namespace {

// Entry index of a derivative within a block of B entries, by the
// coordinates it differentiates (x, y, z = 0, 1, 2).
constexpr int kD1[3] = {1, 2, 3};
constexpr int kD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
constexpr int kD3[3][3][3] = {{{10, 13, 14}, {13, 15, 19}, {14, 19, 17}},
                              {{13, 15, 19}, {15, 11, 16}, {19, 16, 18}},
                              {{14, 19, 17}, {19, 16, 18}, {17, 18, 12}}};
// Coordinates of the second- and third-order entries, in entry order.
constexpr int kPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
constexpr int kTriple[10][3] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 1}, {0, 0, 2},
                                {0, 1, 1}, {1, 1, 2}, {0, 2, 2}, {1, 2, 2}, {0, 1, 2}};

template <int D>
constexpr int entries() {
  return D == 0 ? 1 : D == 1 ? 4 : D == 2 ? 10 : 20;
}

template <int D>
void harmonics(double* out, double* work, int lmax) {
  if constexpr (D == 0) bfg_solid_harmonics(out, work, lmax);
  else if constexpr (D == 1) bfg_solid_harmonics_d1(out, work, lmax);
  else if constexpr (D == 2) bfg_solid_harmonics_d2(out, work, lmax);
  else bfg_solid_harmonics_d3(out, work, lmax);
}

// Writes the B entries of R(r^2) S at the vector v from the atom, with the
// radial factors R0 ... RD and the harmonic block s.
template <int D>
inline void product_rule(double* o, const double* s, const double* v, const double* R) {
  const double R0 = R[0];
  o[0] = R0 * s[0];
  if constexpr (D >= 1) {
    const double R1 = R[1];
    for (int i = 0; i < 3; ++i) o[kD1[i]] = v[i] * R1 * s[0] + R0 * s[kD1[i]];
    if constexpr (D >= 2) {
      const double R2 = R[2];
      for (const auto& p : kPair) {
        const int i = p[0], j = p[1];
        double e = R0 * s[kD2[i][j]] + v[i] * R1 * s[kD1[j]] + v[j] * R1 * s[kD1[i]] +
                   v[i] * v[j] * R2 * s[0];
        if (i == j) e += R1 * s[0];
        o[kD2[i][j]] = e;
      }
      if constexpr (D >= 3) {
        const double R3 = R[3];
        for (const auto& t : kTriple) {
          const int i = t[0], j = t[1], l = t[2];
          // Radial derivatives of each split, times the harmonic's rest.
          double dij = v[i] * v[j] * R2, dil = v[i] * v[l] * R2, djl = v[j] * v[l] * R2;
          if (i == j) dij += R1;
          if (i == l) dil += R1;
          if (j == l) djl += R1;
          double dijl = v[i] * v[j] * v[l] * R3;
          if (i == j) dijl += v[l] * R2;
          if (i == l) dijl += v[j] * R2;
          if (j == l) dijl += v[i] * R2;
          o[kD3[i][j][l]] = R0 * s[kD3[i][j][l]] + v[i] * R1 * s[kD2[j][l]] +
                            v[j] * R1 * s[kD2[i][l]] + v[l] * R1 * s[kD2[i][j]] +
                            dij * s[kD1[l]] + dil * s[kD1[j]] + djl * s[kD1[i]] + dijl * s[0];
        }
      }
    }
  }
}

template <int D>
int basis_values(const basis_rec* basis, const double* point, const int* atoms, double* values,
                 int* numbers, int* offsets) {
  constexpr int B = entries<D>();
  constexpr int NR = D + 1;
  const std::int64_t F = basis->nf_max;
  const std::int64_t ndoubles = 220 + 100 * B + NR * F;
  double* scratch = static_cast<double*>(mem(nullptr, ndoubles * 8, 1));
  double* work = scratch;
  double* harm = scratch + 220;
  double* R = scratch + 220 + 100 * B; // R[n * ns + k]: factor n of shell k

  int count = 0;
  int p = 0;
  for (; atoms[p] >= 0; ++p) {
    offsets[p] = count;
    const int a = atoms[p];
    const shell_set_rec* set = basis->sets[a];
    const double* A = basis->coords + 3 * a;
    const double v[3] = {point[0] - A[0], point[1] - A[1], point[2] - A[2]};
    const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const int ne = set->ne, ns = set->ns;
    if (ne < 1 || ns < 1 || r2 > set->exp_radius2[0]) continue;
    work[1] = v[0];
    work[2] = v[1];
    work[3] = v[2];
    harmonics<D>(harm, work, set->lmax);

    for (int k = 0; k < NR * ns; ++k) R[k] = 0.0;
    const double* rho = set->exp_radius2;
    const double* alpha = set->exponent;
    for (int j = 0; j < ne; ++j) {
      if (r2 > rho[j]) continue;
      const double* c = set->c1 + static_cast<std::int64_t>(j) * ns;
      const int* used = set->exp_shells + static_cast<std::int64_t>(j) * ns;
      double e[NR];
      e[0] = exp_kernel(-alpha[j] * r2);
      for (int n = 1; n < NR; ++n) e[n] = -2.0 * alpha[j] * e[n - 1];
      // Only the shells with a nonzero coefficient of this exponent.
      for (int u = 0; u < set->exp_nshell[j]; ++u) {
        const int k = used[u];
        for (int n = 0; n < NR; ++n) R[n * ns + k] += c[k] * e[n];
      }
    }

    const int first = basis->atom_first[a];
    for (int k = 0; k < ns; ++k) {
      double Rk[NR];
      bool zero = true;
      for (int n = 0; n < NR; ++n) {
        Rk[n] = R[n * ns + k];
        zero = zero && Rk[n] == 0.0; // a NaN counts as non-zero
      }
      if (zero) continue;
      const int L = set->shell_l[k];
      const int f0 = first + set->shell_first[k];
      const double* s = harm + B * L * L;
      double* o = values + static_cast<std::int64_t>(B) * count;
      for (int i = 0; i <= 2 * L; ++i) {
        product_rule<D>(o + B * i, s + B * i, v, Rk);
        numbers[count + i] = f0 + i;
      }
      count += 2 * L + 1;
    }
  }
  offsets[p] = count;
  mem(scratch, 0, -1);
  return count;
}

// Point-contiguous kernels of the block form (fixed length, no aliasing, so
// that the compiler vectorises them).
constexpr int NB = BFG_BLOCK;

inline void block_axpy(double* __restrict y, const double* __restrict x, double a) {
  for (int p = 0; p < NB; ++p) y[p] += a * x[p];
}

inline void block_scale(double* __restrict y, const double* __restrict x, double a) {
  for (int p = 0; p < NB; ++p) y[p] = a * x[p];
}

inline void block_mul(double* __restrict o, const double* __restrict a,
                      const double* __restrict b) {
  for (int p = 0; p < NB; ++p) o[p] = a[p] * b[p];
}

// y = 0 where keep is 0 (keep holds 0 or 1), y unchanged elsewhere.
inline void block_keep(double* __restrict y, const double* __restrict keep) {
  for (int p = 0; p < NB; ++p) y[p] = keep[p] != 0.0 ? y[p] : 0.0;
}

// Whether some entry is non-zero (a NaN counts as non-zero), without an
// early exit so that it vectorises.
inline bool block_nonzero(const double* __restrict x) {
  int any = 0;
  for (int p = 0; p < NB; ++p) any |= x[p] != 0.0 ? 1 : 0;
  return any != 0;
}

// o = v R1 s + R0 t: one derivative entry of the product rule.
inline void block_d1(double* __restrict o, const double* __restrict v, const double* __restrict R1,
                     const double* __restrict s, const double* __restrict R0,
                     const double* __restrict t) {
  for (int p = 0; p < NB; ++p) o[p] = v[p] * R1[p] * s[p] + R0[p] * t[p];
}

// Block form: the loops run over the points of the block (contiguous, fixed
// length, vectorisable), the exponential only where the point is in reach.
template <int D>
[[gnu::always_inline]] inline int basis_values_block(const basis_rec* basis, const double* points,
                                                     int np, const int* atoms, double* values,
                                                     int* numbers) {
  static_assert(D == 0 || D == 1);
  constexpr int B = entries<D>();
  constexpr int NR = D + 1;
  const std::int64_t nh = static_cast<std::int64_t>(B) * 100; // harmonics up to L = 9
  const std::int64_t F = basis->nf_max > 0 ? basis->nf_max : 1;
  const std::int64_t ndoubles = 4 * NB + NR * NB + 220 * NB + nh * NB + NR * F * NB;
  double* scratch = static_cast<double*>(mem(nullptr, ndoubles * 8, 1));
  double* vx = scratch;
  double* vy = vx + NB;
  double* vz = vy + NB;
  double* r2 = vz + NB;
  double* e = r2 + NB;        // e[n NB + p]: factor n of the current exponent
  double* mono = e + NR * NB; // monomials of the block's points
  double* hT = mono + 220 * NB; // hT[q NB + p]: entry q of the harmonics at point p
  double* R = hT + nh * NB;   // R[(n ns + k) NB + p]: factor n of shell k at point p

  int count = 0;
  for (int q = 0; atoms[q] >= 0; ++q) {
    const int a = atoms[q];
    const shell_set_rec* set = basis->sets[a];
    const int ne = set->ne, ns = set->ns;
    if (ne < 1 || ns < 1) continue;
    const double* A = basis->coords + 3 * a;
    for (int p = 0; p < np; ++p) {
      vx[p] = points[3 * p] - A[0];
      vy[p] = points[3 * p + 1] - A[1];
      vz[p] = points[3 * p + 2] - A[2];
      r2[p] = vx[p] * vx[p] + vy[p] * vy[p] + vz[p] * vz[p];
    }
    for (int p = np; p < NB; ++p) {
      vx[p] = vy[p] = vz[p] = 0.0;
      r2[p] = HUGE_VAL;
    }
    const double* rho = set->exp_radius2;
    int reach = 0;
    for (int p = 0; p < np; ++p) reach += r2[p] > rho[0] ? 0 : 1;
    if (reach == 0) continue;

    // Radial factors of all shells at all points.
    for (std::int64_t k = 0; k < NR * static_cast<std::int64_t>(ns) * NB; ++k) R[k] = 0.0;
    const double* alpha = set->exponent;
    for (int j = 0; j < ne; ++j) {
      const double rj = rho[j];
      int in = 0;
      for (int p = 0; p < NB; ++p) in += r2[p] > rj ? 0 : 1;
      if (in == 0) continue;
      const double al = alpha[j];
      for (int p = 0; p < NB; ++p) e[p] = -al * r2[p];
      exp_kernel_fixed<NB>(e, e);
      for (int p = 0; p < NB; ++p) e[p] = r2[p] > rj ? 0.0 : e[p];
      if constexpr (D == 1) block_scale(e + NB, e, -2.0 * al);
      const double* c = set->c1 + static_cast<std::int64_t>(j) * ns;
      const int* used = set->exp_shells + static_cast<std::int64_t>(j) * ns;
      for (int u = 0; u < set->exp_nshell[j]; ++u) {
        const int k = used[u];
        const double ck = c[k];
        for (int n = 0; n < NR; ++n)
          block_axpy(R + (static_cast<std::int64_t>(n) * ns + k) * NB, e + n * NB, ck);
      }
    }

    // Harmonics of all points at once (point-contiguous rows, the values of
    // the single-point routine), zero at the points out of reach.
    const int lmax = set->lmax < 9 ? set->lmax : 9;
    const int nq = B * (lmax + 1) * (lmax + 1);
    bfg_solid_harmonics_block(hT, mono, vx, vy, vz, lmax, D);
    if (reach < NB) {
      double keep[NB];
      for (int p = 0; p < NB; ++p) keep[p] = r2[p] > rho[0] ? 0.0 : 1.0;
      for (int i = 0; i < nq; ++i) block_keep(hT + static_cast<std::int64_t>(i) * NB, keep);
    }

    const int first = basis->atom_first[a];
    for (int k = 0; k < ns; ++k) {
      const double* R0 = R + static_cast<std::int64_t>(k) * NB;
      const double* R1 = R + (static_cast<std::int64_t>(ns) + k) * NB;
      if (!block_nonzero(R0) && (D == 0 || !block_nonzero(R1))) continue;
      const int L = set->shell_l[k];
      const int f0 = first + set->shell_first[k];
      for (int i = 0; i <= 2 * L; ++i) {
        const double* s = hT + static_cast<std::int64_t>(B) * (L * L + i) * NB;
        double* o = values + static_cast<std::int64_t>(B) * (count + i) * NB;
        block_mul(o, R0, s);
        if constexpr (D == 1) {
          block_d1(o + NB, vx, R1, s, R0, s + NB);
          block_d1(o + 2 * NB, vy, R1, s, R0, s + 2 * NB);
          block_d1(o + 3 * NB, vz, R1, s, R0, s + 3 * NB);
        }
        numbers[count + i] = f0 + i;
      }
      count += 2 * L + 1;
    }
  }
  mem(scratch, 0, -1);
  return count;
}

} // namespace

// Compiled for AVX2 as well (same arithmetic, wider vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
int bfg_basis_values_block(const basis_rec* basis, const double* points, int np,
                           const int* atoms, double* values, int* numbers, int gradient) {
  return gradient ? basis_values_block<1>(basis, points, np, atoms, values, numbers)
                  : basis_values_block<0>(basis, points, np, atoms, values, numbers);
}

int bfg_basis_values(const basis_rec* basis, const double* point, const int* atoms,
                     double* values, int* numbers, int* offsets) {
  return basis_values<0>(basis, point, atoms, values, numbers, offsets);
}
int bfg_basis_values_d1(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets) {
  return basis_values<1>(basis, point, atoms, values, numbers, offsets);
}
int bfg_basis_values_d2(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets) {
  return basis_values<2>(basis, point, atoms, values, numbers, offsets);
}
int bfg_basis_values_d3(const basis_rec* basis, const double* point, const int* atoms,
                        double* values, int* numbers, int* offsets) {
  return basis_values<3>(basis, point, atoms, values, numbers, offsets);
}

} // namespace talvero
