// Block evaluation of basis functions with second derivatives: per listed
// atom the radial factors of all shells and their first two derivatives in
// r^2 at all points of the block, the solid harmonics with second
// derivatives point by point, then the product rule entry by entry over the
// block's points (contiguous, fixed length, vectorisable).
#include "dft/basis_block_d2.hpp"

#include "dft/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int NB = BFG_BLOCK;
constexpr int B = 10;  // entries per function
constexpr int NR = 3;  // radial factor and its first two derivatives in r^2

// Second-derivative entry of the coordinates i, j and the pairs in entry
// order xx, yy, zz, xy, xz, yz.
constexpr int kD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
constexpr int kPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};

// Values and first derivatives of one function at the block's points:
// o_0 = R0 s, o_i = v_i R1 s + R0 s_i.
inline void product_d1(double* __restrict o, const double* __restrict s,
                       const double* __restrict const* v, const double* __restrict R0,
                       const double* __restrict R1) {
  for (int p = 0; p < NB; ++p) o[p] = R0[p] * s[p];
  for (int i = 0; i < 3; ++i) {
    const double* __restrict vi = v[i];
    const double* __restrict si = s + (1 + i) * NB;
    double* __restrict oi = o + (1 + i) * NB;
    for (int p = 0; p < NB; ++p) oi[p] = vi[p] * R1[p] * s[p] + R0[p] * si[p];
  }
}

// Second derivatives: o_ij = R0 s_ij + R1 (v_i s_j + v_j s_i) + v_i v_j R2 s
// (+ R1 s for i = j).
inline void product_d2(double* __restrict o, const double* __restrict s,
                       const double* __restrict const* v, const double* __restrict R0,
                       const double* __restrict R1, const double* __restrict R2) {
  for (const auto& ij : kPair) {
    const int i = ij[0], j = ij[1];
    const double* __restrict vi = v[i];
    const double* __restrict vj = v[j];
    const double* __restrict si = s + (1 + i) * NB;
    const double* __restrict sj = s + (1 + j) * NB;
    const double* __restrict sij = s + kD2[i][j] * NB;
    double* __restrict oij = o + kD2[i][j] * NB;
    if (i == j) {
      for (int p = 0; p < NB; ++p)
        oij[p] = R0[p] * sij[p] + vi[p] * R1[p] * sj[p] + vj[p] * R1[p] * si[p] +
                 vi[p] * vj[p] * R2[p] * s[p] + R1[p] * s[p];
    } else {
      for (int p = 0; p < NB; ++p)
        oij[p] = R0[p] * sij[p] + vi[p] * R1[p] * sj[p] + vj[p] * R1[p] * si[p] +
                 vi[p] * vj[p] * R2[p] * s[p];
    }
  }
}

} // namespace

[[gnu::target_clones("avx2", "default")]]
int bfg_basis_values_block_d2(const basis_rec* basis, const double* points, int np,
                              const int* atoms, double* values, int* numbers, int* offsets,
                              int skip) {
  const i64 nh = static_cast<i64>(B) * 100;  // harmonics up to L = 9
  const i64 F = basis->nf_max > 0 ? basis->nf_max : 1;
  const i64 ndoubles = 4 * NB + NR * NB + 220 + nh + nh * NB + NR * F * NB;
  double* scratch = static_cast<double*>(mem(nullptr, ndoubles * 8, 1));
  double* vx = scratch;
  double* vy = vx + NB;
  double* vz = vy + NB;
  double* r2 = vz + NB;
  double* e = r2 + NB;       // e[n NB + p]: factor n of the current exponent
  double* work = e + NR * NB;
  double* harm = work + 220; // one point's harmonics
  double* hT = harm + nh;    // hT[q NB + p]: entry q of the harmonics at point p
  double* R = hT + nh * NB;  // R[(n ns + k) NB + p]: factor n of shell k at point p
  const double* const v[3] = {vx, vy, vz};

  int count = 0;
  int q = 0;
  for (; atoms[q] >= 0; ++q) {
    offsets[q] = count;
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
    for (i64 k = 0; k < NR * static_cast<i64>(ns) * NB; ++k) R[k] = 0.0;
    const double* alpha = set->exponent;
    for (int j = 0; j < ne; ++j) {
      const double rj = rho[j];
      int in = 0;
      for (int p = 0; p < NB; ++p) in += r2[p] > rj ? 0 : 1;
      if (in == 0) continue;
      const double al = alpha[j], m2a = -2.0 * al;
      for (int p = 0; p < NB; ++p) e[p] = r2[p] > rj ? 0.0 : std::exp(-al * r2[p]);
      for (int p = 0; p < NB; ++p) e[NB + p] = m2a * e[p];
      for (int p = 0; p < NB; ++p) e[2 * NB + p] = m2a * e[NB + p];
      const double* c = set->c1 + static_cast<i64>(j) * ns;
      const int* used = set->exp_shells + static_cast<i64>(j) * ns;
      for (int u = 0; u < set->exp_nshell[j]; ++u) {
        const int k = used[u];
        const double ck = c[k];
        for (int n = 0; n < NR; ++n) {
          double* __restrict Rk = R + (static_cast<i64>(n) * ns + k) * NB;
          const double* __restrict en = e + n * NB;
          for (int p = 0; p < NB; ++p) Rk[p] += ck * en[p];
        }
      }
    }

    // Harmonics of the points in reach, transposed to point-contiguous rows.
    const int lmax = set->lmax < 9 ? set->lmax : 9;
    const int nq = B * (lmax + 1) * (lmax + 1);
    for (int p = 0; p < NB; ++p) {
      if (p < np && !(r2[p] > rho[0])) {
        work[1] = vx[p];
        work[2] = vy[p];
        work[3] = vz[p];
        bfg_solid_harmonics_d2(harm, work, lmax);
        for (int i = 0; i < nq; ++i) hT[static_cast<i64>(i) * NB + p] = harm[i];
      } else {
        for (int i = 0; i < nq; ++i) hT[static_cast<i64>(i) * NB + p] = 0.0;
      }
    }

    const int first = basis->atom_first[a];
    const bool second = q != skip;
    for (int k = 0; k < ns; ++k) {
      const double* R0 = R + static_cast<i64>(k) * NB;
      const double* R1 = R + (static_cast<i64>(ns) + k) * NB;
      const double* R2 = R + (2 * static_cast<i64>(ns) + k) * NB;
      bool live = false;
      for (int p = 0; p < NB && !live; ++p) live = R0[p] != 0.0 || R1[p] != 0.0 || R2[p] != 0.0;
      if (!live) continue;
      const int L = set->shell_l[k];
      const int f0 = first + set->shell_first[k];
      for (int i = 0; i <= 2 * L; ++i) {
        const double* s = hT + static_cast<i64>(B) * (L * L + i) * NB;
        double* o = values + static_cast<i64>(B) * (count + i) * NB;
        product_d1(o, s, v, R0, R1);
        if (second) product_d2(o, s, v, R0, R1, R2);
        numbers[count + i] = f0 + i;
      }
      count += 2 * L + 1;
    }
  }
  offsets[q] = count;
  mem(scratch, 0, -1);
  return count;
}

} // namespace talvero
