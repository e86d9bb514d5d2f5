// Kinetic-energy integrals: one-dimensional kinetic recurrence, spherical
// output kernels, contracted pair kernels and matrix drivers.

#include "integrals/one_electron/kinetic_matrices.hpp"

#include "integrals/nuclear/hessian_accumulation.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// An entry (i, j) of a one-dimensional table sits at i + 23 j, so adding 1 to an offset raises the
// first function's power and adding kLd raises the second's. The kernels below use both steps.
// kBlockKineticMatrices must stay equal to kLd * kLd.
constexpr int kLd = 23;        // row stride of a one-dimensional table
constexpr int kBlockKineticMatrices = 529;    // doubles per derivative block
// Largest spherical block of one component: (2 * 9 + 1)^2 doubles for La = Lb = 9. A higher
// angular momentum would overrun the sph buffer in the pair kernel.
constexpr int kSphMaxKineticMatrices = 19 * 19;
constexpr double kPi32KineticMatrices = 5.568327996831708; // pi^(3/2)

template <class T>
T* take_kinetic_matrices(i64 n) {
  // n counts elements, not bytes. Each caller in this file hands the pointer back with mem(p, 0,
  // -1) before it returns, innermost allocation first.
  return static_cast<T*>(mem(nullptr, n * static_cast<i64>(sizeof(T)), 1));
}

inline int ncart_kinetic_matrices(int L) { return (L + 1) * (L + 2) / 2; }

// Runs f(ix, iy, iz, values) over the Cartesian elements of (La, Lb) into NC
// Cartesian blocks, then transforms every block to spherical output.
template <int NC, class F>
void output_blocks(double* out, const int* const* cart, int La, int Lb, F&& f) {
  // Function pairs are numbered with the first function running fastest: ia + na * ib in the
  // Cartesian blocks. La = 2, Lb = 1 gives 6 * 3 = 18 Cartesian elements and 5 * 3 = 15 spherical
  // ones.
  const int na = ncart_kinetic_matrices(La), nb = ncart_kinetic_matrices(Lb), nab = na * nb;
  const int nsph = (2 * La + 1) * (2 * Lb + 1);
  double* w = take_kinetic_matrices<double>(static_cast<i64>(NC) * nab);
  const int* ta = cart[La];
  const int* tb = cart[Lb];
  double v[NC];
  for (int ib = 0; ib < nb; ++ib) {
    // The second function's powers are scaled by the row stride here, so adding the first
    // function's power gives one finished table offset per axis. Powers 2 and 1 along x give 2 +
    // 23 * 1 = 25.
    const int bx = kLd * tb[3 * ib], by = kLd * tb[3 * ib + 1], bz = kLd * tb[3 * ib + 2];
    for (int ia = 0; ia < na; ++ia) {
      f(ta[3 * ia] + bx, ta[3 * ia + 1] + by, ta[3 * ia + 2] + bz, v);
      const int e = ia + na * ib;
      for (int c = 0; c < NC; ++c) w[c * nab + e] = v[c];
    }
  }
  // Components are packed at the actual nsph of this (La, Lb), not at kSphMaxKineticMatrices. The
  // pair kernel has to step through sph with the same nsph.
  for (int c = 0; c < NC; ++c) gint_cart_to_sph_block(w + c * nab, out + c * nsph, La, Lb, 0);
  mem(w, 0, -1);
}

// K with per-axis derivative orders ox, oy, oz.
inline double kin3(const double* X, const double* Y, const double* Z, const double* TX,
                   const double* TY, const double* TZ, int ix, int iy, int iz, int ox, int oy,
                   int oz) {
  // Each axis factor depends only on its own coordinate of A, so a mixed derivative is a product
  // of per-axis derivatives, and choosing a block per axis is enough. Orders (1, 1, 0) read offset
  // 529 on x and y and the plain block on z, which gives d2K/dA_x dA_y.
  const int jx = ix + kBlockKineticMatrices * ox, jy = iy + kBlockKineticMatrices * oy, jz = iz + kBlockKineticMatrices * oz;
  return TX[jx] * Y[jy] * Z[jz] + X[jx] * (TY[jy] * Z[jz] + Y[jy] * TZ[jz]);
}

// Moment member m (0 x, 1 y, 2 z) with derivative along axis o (-1 none);
// the derivative moves the factor (x - A) with the centre.
inline double moment_kinetic_matrices(int m, int o, const double* const P[3], const double* const TP[3],
                     const double* const T1P[3], const int idx[3]) {
  // f holds the overlap factors and tf the kinetic ones. The result is a sum of three products,
  // with the kinetic factor on x, y and z in turn.
  double f[3], tf[3];
  for (int q = 0; q < 3; ++q) {
    const int k = idx[q] + (o == q ? kBlockKineticMatrices : 0);
    if (q == m) {
      // Multiplying by (x - A) raises the first power by one. In the derivative block this entry
      // already differentiates the whole (x - A)^(i+1), so the overlap factor needs no extra term.
      f[q] = P[q][k + 1];
      // The derivative block of T_1 differentiates only the first function and holds the factor (x
      // - A) fixed. Its own derivative is -1, which contributes the undifferentiated -T_0(i, j).
      // The term arises only when the derivative axis is also the moment axis.
      tf[q] = T1P[q][k] - (o == q ? TP[q][idx[q]] : 0.0);
    } else {
      f[q] = P[q][k];
      tf[q] = TP[q][k];
    }
  }
  return tf[0] * f[1] * f[2] + f[0] * tf[1] * f[2] + f[0] * f[1] * tf[2];
}

// The second-moment member of (x - A)^s[0] (y - A)^s[1] (z - A)^s[2], the
// powers summing to 2: T[s] are the kinetic tables T_s.
inline double moment2_kinetic_matrices(const int s[3], const double* const P[3],
                                       const double* const T[3][3], const int idx[3]) {
  double f[3], tf[3];
  for (int q = 0; q < 3; ++q) {
    // The power s[q] enters the overlap as a shift of the first index, but the kinetic factor as a
    // choice of table. There f'_i stands next to (x - A)^s, and shifting i would differentiate the
    // factor too.
    f[q] = P[q][idx[q] + s[q]];
    tf[q] = T[s[q]][q][idx[q]];
  }
  return tf[0] * f[1] * f[2] + f[0] * tf[1] * f[2] + f[0] * f[1] * tf[2];
}

// A new kind needs a row in info_kinetic_matrices, a case in the switch of the pair kernel and, if
// it uses T_1 or T_2, a place in the second and moments flags that size the buffer.
enum class Kind { value, d1, d2, moments, moments_d1, angmom, moments2 };

// Components, raised powers of the overlap tables (first, second function),
// derivative order of the overlap tables, and raised powers and derivative
// order of the kinetic tables.
struct KindInfoKineticMatrices {
  int ncomp, raise_a, raise_b, order, kin_raise, kin_order;
};

// The raises follow from what int1e_kinetic_1d_table reads: overlap powers up to s + la + d + 1
// and lb + 1. Moments with s = 1 therefore need raise_a = 2, and second moments with s = 2 need 3.
// For angmom the kinetic tables themselves go one power higher, so both overlap raises become 2. A
// derivative order d is carried by the order field, not by raise_a.
constexpr KindInfoKineticMatrices info_kinetic_matrices(Kind k) {
  switch (k) {
  case Kind::value: return {1, 1, 1, 0, 0, 0};
  case Kind::d1: return {3, 1, 1, 1, 0, 1};
  case Kind::d2: return {6, 1, 1, 2, 0, 2};
  case Kind::moments: return {4, 2, 1, 0, 0, 0};
  case Kind::moments_d1: return {16, 2, 1, 1, 0, 1};
  case Kind::angmom: return {3, 2, 2, 1, 1, 0};
  case Kind::moments2: return {10, 3, 1, 0, 0, 0};
  }
  return {1, 1, 1, 0, 0, 0};
}

// The contracted pair kernel shared by all kinetic members.
void pair_kernel_kinetic_matrices(Kind kind, const double* posA, const double* posB, const shell_set_rec* setA,
                 const shell_set_rec* setB, double* block, double threshold) {
  const KindInfoKineticMatrices ki = info_kinetic_matrices(kind);
  const int nA = setA->nf, nB = setB->nf;
  const i64 nAB = static_cast<i64>(nA) * nB;
  // Clearing comes before every early exit because primitives are added into block. Empty sets and
  // pairs screened out completely thus leave valid zeros for the callers to copy.
  std::memset(block, 0, static_cast<std::size_t>(ki.ncomp * nAB) * sizeof(double));
  if (setA->ne <= 0 || setB->ne <= 0 || nAB == 0) return;
  const double sep[3] = {posA[0] - posB[0], posA[1] - posB[1], posA[2] - posB[2]};
  const double R2 = sep[0] * sep[0] + sep[1] * sep[1] + sep[2] * sep[2];
  // The cutoff is compared with the exponent u of exp(-u). A threshold of 1e-10 gives a cut of
  // about 23.03; zero or a negative value has no usable logarithm and falls back to 50.
  const double cut = threshold > 0.0 ? -std::log(threshold) : 50.0;

  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);

  const bool second = kind == Kind::moments2;
  const bool moments = kind == Kind::moments || kind == Kind::moments_d1 || second;
  // Sizes count the plain block plus one block per derivative order. Overlap and kinetic tables
  // are sized separately because angmom needs first derivatives of the overlap only.
  const int osize = (ki.order + 1) * kBlockKineticMatrices, ksize = (ki.kin_order + 1) * kBlockKineticMatrices;
  // One allocation holds the spherical output, then three overlap tables, then the kinetic tables
  // grouped by s and within each group by axis. Kind moments takes 4 * 361 + 3 * 529 + 6 * 529 =
  // 6205 doubles. T_1 is filled only for the moment kinds and T_2 only for moments2.
  double* sph = take_kinetic_matrices<double>(static_cast<i64>(ki.ncomp) * kSphMaxKineticMatrices + 3 * osize +
                             (second ? 9 : moments ? 6 : 3) * static_cast<i64>(ksize));
  double* ov[3];
  double* t0[3];
  double* t1[3];
  double* t2[3];
  for (int q = 0; q < 3; ++q) {
    ov[q] = sph + ki.ncomp * kSphMaxKineticMatrices + q * osize;
    t0[q] = sph + ki.ncomp * kSphMaxKineticMatrices + 3 * osize + q * ksize;
    t1[q] = t0[q] + 3 * ksize;
    t2[q] = t1[q] + 3 * ksize;
  }

  for (int eb = 0; eb < setB->ne; ++eb) {
    if (setB->exp_nshell[eb] <= 0) continue;
    const double b = setB->exponent[eb];
    const int lbmin = setB->exp_lmin[eb], lbmax = setB->exp_lmax[eb];
    for (int ea = 0; ea < setA->ne; ++ea) {
      if (setA->exp_nshell[ea] <= 0) continue;
      const double a = setA->exponent[ea];
      // The product of two Gaussians is one of exponent p times exp(-u). With a = 1, b = 3 and R2
      // = 4, p is 4 and u is 3. The test skips the pair before any table is built.
      const double p = a + b, u = a * b * R2 / p;
      if (u > cut) continue;
      const int lamin = setA->exp_lmin[ea], lamax = setA->exp_lmax[ea];
      // The s-s overlap (pi/p)^(3/2) exp(-u) is put entirely into the z seed, with x and y
      // starting at 1. Every kernel term multiplies exactly one factor per axis, so the prefactor
      // enters once.
      ov[0][0] = 1.0;
      ov[1][0] = 1.0;
      ov[2][0] = kPi32KineticMatrices * std::exp(-u) / (p * std::sqrt(p));
      for (int q = 0; q < 3; ++q) {
        // The overlap table must be complete before the kinetic tables, which are built from it.
        // Both are built once per exponent pair up to the largest angular momenta, and all (La,
        // Lb) below reuse them.
        int1e_overlap_1d_table(ov[q], lamax + ki.raise_a, lbmax + ki.raise_b, ki.order, a, b,
                               sep[q]);
        int1e_kinetic_1d_table(t0[q], ov[q], 0, lamax + ki.kin_raise, lbmax + ki.kin_raise,
                               ki.kin_order, a, b);
        if (moments)
          int1e_kinetic_1d_table(t1[q], ov[q], 1, lamax, lbmax, ki.kin_order, a, b);
        if (second) int1e_kinetic_1d_table(t2[q], ov[q], 2, lamax, lbmax, 0, a, b);
      }
      for (int Lb = lbmin; Lb <= lbmax; ++Lb) {
        for (int La = lamin; La <= lamax; ++La) {
          switch (kind) {
          case Kind::value:
            int1e_out_kinetic(sph, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
            break;
          case Kind::d1:
            int1e_out_kinetic_d1(sph, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
            break;
          case Kind::d2:
            int1e_out_kinetic_d2(sph, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], cart, La, Lb);
            break;
          case Kind::moments:
            int1e_out_kinetic_moments1(sph, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], t1[0],
                                       t1[1], t1[2], cart, La, Lb);
            break;
          case Kind::moments_d1:
            int1e_out_kinetic_moments1_d1(sph, ov[0], ov[1], ov[2], t0[0], t0[1], t0[2], t1[0],
                                          t1[1], t1[2], cart, La, Lb);
            break;
          case Kind::angmom:
            // The centres stand between the y and z kinetic tables in this call. These arguments
            // are all pointers to double, so a swapped order would still compile.
            int1e_out_angmom_deriv(sph, ov[0], ov[1], ov[2], t0[0], t0[1], posA, posB, t0[2],
                                   cart, La, Lb);
            break;
          case Kind::moments2:
            int1e_out_kinetic_moments2(sph, ov, t0, t1, t2, cart, La, Lb);
            break;
          }
          // sph now holds the primitive block of this (La, Lb). The shell loops reuse it for every
          // contracted shell pair of these angular momenta, so only the weight cA * cB changes. An
          // L with l_count 0 adds nothing.
          const int sa = 2 * La + 1, sb = 2 * Lb + 1, nsph = sa * sb;
          const int sB0 = setB->l_first[Lb], sB1 = sB0 + setB->l_count[Lb];
          const int sA0 = setA->l_first[La], sA1 = sA0 + setA->l_count[La];
          for (int sB = sB0; sB < sB1; ++sB) {
            // c1 is stored by exponent, with ns shell coefficients per row. A zero means that this
            // primitive does not contribute to the shell, and the pair is skipped.
            const double cB = setB->c1[static_cast<i64>(eb) * setB->ns + sB];
            if (cB == 0.0) continue;
            for (int sA = sA0; sA < sA1; ++sA) {
              const double cA = setA->c1[static_cast<i64>(ea) * setA->ns + sA];
              if (cA == 0.0) continue;
              const double x = cA * cB;
              for (int c = 0; c < ki.ncomp; ++c)
                int1e_block_accumulate(block + c * nAB, sph + c * nsph, nA,
                                       setA->shell_first[sA], setB->shell_first[sB], sa, x, sb);
            }
          }
        }
      }
    }
  }
  // Also gives back the tables, which are part of the same allocation.
  mem(sph, 0, -1);
}

inline const double* pos_kinetic_matrices(const basis_rec* basis, int atom) { return basis->coords + 3 * atom; }

} // namespace

// Uses f'_i = i f_(i-1) - 2a f_(i+1) and the same rule for g'_j with b, so each entry combines up
// to four overlaps at i ± 1, j ± 1. For i = j = s = 0 only 2ab S(1, 1) remains. With a = b = 1 on
// one centre S(1, 1) = S(0, 0) / 4, giving S(0, 0) / 2.
void int1e_kinetic_1d_table(double* out, const double* S, int s, int la, int lb, int d, double a,
                            double b) {
  // The derivative blocks are made from higher powers of the plain block, so it runs d powers
  // beyond la.
  const int imax = la + d;
  const double t = 2.0 * a, u = 2.0 * b;
  {
    // Offsetting the row by s multiplies by (x - A)^s, since that factor only raises the first
    // function's power. The factors i and j still come from the unshifted powers. The row j = 0
    // stands apart because it has no j - 1 row to read.
    const double* c1 = S + kLd + s;
    for (int i = 0; i <= imax; ++i)
      out[i] = 0.5 * (t * u * c1[i + 1] - (i > 0 ? i * u * c1[i - 1] : 0.0));
  }
  for (int j = 1; j <= lb; ++j) {
    const double* cp = S + kLd * (j + 1) + s;
    const double* cm = S + kLd * (j - 1) + s;
    double* o = out + kLd * j;
    o[0] = 0.5 * (t * u * cp[1] - j * t * cm[1]);
    for (int i = 1; i <= imax; ++i)
      o[i] = 0.5 * (t * u * cp[i + 1] - i * u * cp[i - 1] - j * t * cm[i + 1] + i * j * cm[i - 1]);
  }
  if (d >= 1) {
    for (int j = 0; j <= lb; ++j) {
      const double* c = out + kLd * j;
      double* o = out + kBlockKineticMatrices + kLd * j;
      // Moving A changes f_i by 2a f_(i+1) - i f_(i-1). Power 0 has no lower neighbour and is
      // written separately. The loop below stops at imax - 1 because each entry reads the one
      // above it.
      o[0] = t * c[1];
      for (int i = 1; i < imax; ++i) o[i] = t * c[i + 1] - i * c[i - 1];
    }
  }
  if (d == 2) {
    for (int j = 0; j <= lb; ++j) {
      const double* c = out + kLd * j;
      double* o = out + 2 * kBlockKineticMatrices + kLd * j;
      // This is the first-derivative rule applied twice, taken straight from the plain block: the
      // two mixed terms add to -(2i + 1) t c[i]. For i = 0 it is t^2 c[2] - t c[0]. The guard
      // avoids reading below the row for i = 0 and i = 1, where the last term is zero anyway.
      for (int i = 0; i <= la; ++i)
        o[i] = t * t * c[i + 2] - (2 * i + 1) * t * c[i] + (i > 1 ? i * (i - 1) * c[i - 2] : 0.0);
    }
  }
}

void int1e_out_kinetic(double* out, const double* X, const double* Y, const double* Z,
                       const double* TX, const double* TY, const double* TZ,
                       const int* const* cart, int La, int Lb) {
  // K is a sum over axes, each term having the kinetic factor on one axis and overlaps on the
  // other two. The raised powers were used up in building the kinetic tables, so only powers up to
  // (La, Lb) are read here.
  output_blocks<1>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    v[0] = TX[ix] * Y[iy] * Z[iz] + X[ix] * (TY[iy] * Z[iz] + Y[iy] * TZ[iz]);
  });
}

void int1e_out_kinetic_d1(double* out, const double* X, const double* Y, const double* Z,
                          const double* TX, const double* TY, const double* TZ,
                          const int* const* cart, int La, int Lb) {
  output_blocks<3>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    v[0] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 1, 0, 0);
    v[1] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 0, 1, 0);
    v[2] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 0, 0, 1);
  });
}

void int1e_out_kinetic_d2(double* out, const double* X, const double* Y, const double* Z,
                          const double* TX, const double* TY, const double* TZ,
                          const int* const* cart, int La, int Lb) {
  // The order is a packed lower triangle, (row, column) at row (row + 1) / 2 + column, so zz lands
  // at 5. The diagonal entries use the second-derivative blocks; the mixed ones use
  // first-derivative blocks on two axes.
  output_blocks<6>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    v[0] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 2, 0, 0);
    v[1] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 1, 1, 0);
    v[2] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 0, 2, 0);
    v[3] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 1, 0, 1);
    v[4] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 0, 1, 1);
    v[5] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, 0, 0, 2);
  });
}

void int1e_out_kinetic_moments1(double* out, const double* X, const double* Y, const double* Z,
                                const double* TX, const double* TY, const double* TZ,
                                const double* T1X, const double* T1Y, const double* T1Z,
                                const int* const* cart, int La, int Lb) {
  const double* const P[3] = {X, Y, Z};
  const double* const TP[3] = {TX, TY, TZ};
  const double* const T1P[3] = {T1X, T1Y, T1Z};
  output_blocks<4>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    const int idx[3] = {ix, iy, iz};
    v[0] = TX[ix] * Y[iy] * Z[iz] + X[ix] * (TY[iy] * Z[iz] + Y[iy] * TZ[iz]);
    for (int m = 0; m < 3; ++m) v[1 + m] = moment_kinetic_matrices(m, -1, P, TP, T1P, idx);
  });
}

void int1e_out_kinetic_moments2(double* out, const double* const ov[3], const double* const T0[3],
                                const double* const T1[3], const double* const T2[3],
                                const int* const* cart, int La, int Lb) {
  const double* const T[3][3] = {{T0[0], T0[1], T0[2]}, {T1[0], T1[1], T1[2]},
                                 {T2[0], T2[1], T2[2]}};
  // Powers per axis of xx, yy, zz, xy, xz, yz.
  static constexpr int kPowers[6][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2},
                                        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
  // The second moments follow kPowers, squares first and then the mixed ones. That differs from
  // the xx, xy, yy order of the second-derivative kernel, so the two component lists cannot be
  // interchanged.
  output_blocks<10>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    const int idx[3] = {ix, iy, iz};
    v[0] = T0[0][ix] * ov[1][iy] * ov[2][iz] +
           ov[0][ix] * (T0[1][iy] * ov[2][iz] + ov[1][iy] * T0[2][iz]);
    for (int m = 0; m < 3; ++m) v[1 + m] = moment_kinetic_matrices(m, -1, ov, T0, T1, idx);
    for (int m = 0; m < 6; ++m) v[4 + m] = moment2_kinetic_matrices(kPowers[m], ov, T, idx);
  });
}

void int1e_out_kinetic_moments1_d1(double* out, const double* X, const double* Y,
                                   const double* Z, const double* TX, const double* TY,
                                   const double* TZ, const double* T1X, const double* T1Y,
                                   const double* T1Z, const int* const* cart, int La, int Lb) {
  const double* const P[3] = {X, Y, Z};
  const double* const TP[3] = {TX, TY, TZ};
  const double* const T1P[3] = {T1X, T1Y, T1Z};
  output_blocks<16>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    const int idx[3] = {ix, iy, iz};
    for (int d = 0; d < 4; ++d) {
      // For d = 0, o is -1: the three comparisons are then false and give derivative orders 0, 0,
      // 0. For d = 2, o is 1 and components 8 to 11 hold the A_y derivatives of K, Mx, My and Mz.
      const int o = d - 1;
      v[4 * d] = kin3(X, Y, Z, TX, TY, TZ, ix, iy, iz, o == 0, o == 1, o == 2);
      for (int m = 0; m < 3; ++m) v[4 * d + 1 + m] = moment_kinetic_matrices(m, o, P, TP, T1P, idx);
    }
  });
}

void int1e_out_angmom_deriv(double* out, const double* X, const double* Y, const double* Z,
                            const double* TX, const double* TY, const double* A, const double* B,
                            const double* TZ, const int* const* cart, int La, int Lb) {
  // This is B - A, the opposite sign of sep in the pair kernel.
  const double D[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double* const P[3] = {X, Y, Z};
  const double* const TP[3] = {TX, TY, TZ};
  output_blocks<3>(out, cart, La, Lb, [&](int ix, int iy, int iz, double* v) {
    const int idx[3] = {ix, iy, iz};
    double s[3], d1[3], mid[3], t[3], w[3];
    for (int q = 0; q < 3; ++q) {
      const double* p = P[q];
      s[q] = p[idx[q]];
      // The derivative of the overlap with respect to A equals <f | d/dx g>, by integration by
      // parts. The gradient on the second function therefore needs no table of its own.
      d1[q] = p[kBlockKineticMatrices + idx[q]];
      // The sum of <f | x - A | g> and <f | x - B | g> is twice the moment about the midpoint of A
      // and B. The extra factor 2 is removed by the final 0.25.
      mid[q] = p[idx[q] + 1] + p[idx[q] + kLd];
      t[q] = TP[q][idx[q]];
    }
    // Wq = 1/2 <grad f | x_q | grad g>, x_q about the origin.
    for (int q = 0; q < 3; ++q) {
      const int q1 = (q + 1) % 3, q2 = (q + 2) % 3;
      const double xs = A[q] * s[q] + P[q][idx[q] + 1];
      // Gives 1/2 <f' | x | g'> without a T_1 table. The derivative of (x - A) f_i is f_i + (x -
      // A) f'_i, so T_0(i + 1, j) contains an extra 1/2 <f | g'>, which is half of d1 and is
      // subtracted. A[q] * t[q] then moves the origin from A to zero. This is why the kinetic
      // tables reach power La + 1.
      const double xt = A[q] * t[q] + TP[q][idx[q] + 1] - 0.5 * d1[q];
      w[q] = xt * s[q1] * s[q2] + xs * (t[q1] * s[q2] + s[q1] * t[q2]);
    }
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      // The first bracket is twice component k of <f | (r - G) x grad | g>. In the second, w is
      // already half of W, so 2.0 * 0.25 leaves the weight 1/4 on (B - A) x W. Changing one
      // constant alone would break the balance of the two parts.
      const double c = (d1[k2] * mid[k1] - d1[k1] * mid[k2]) * s[k] +
                       2.0 * (w[k2] * D[k1] - w[k1] * D[k2]);
      v[k] = 0.25 * c;
    }
  });
}

void int1e_angmom_deriv_block(double* block, const shell_set_rec* setA, const shell_set_rec* setB,
                              const double* posA, const double* posB, double threshold) {
  pair_kernel_kinetic_matrices(Kind::angmom, posA, posB, setA, setB, block, threshold);
}

void int1e_angmom_deriv(double* out, const basis_rec* basis, double threshold) {
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 ntri = static_cast<i64>(n) * (n + 1) / 2;
    const i64 nf2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    double* work = take_kinetic_matrices<double>(3 * nf2);
    // Only pairs with j <= i are computed, with atom j as the row centre and atom i as the column
    // centre. The antisymmetric storage has to represent the other half.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const int nfj = basis->sets[j]->nf, nfi = basis->sets[i]->nf;
        const i64 ne = static_cast<i64>(nfj) * nfi;
        if (ne == 0) continue;
        int1e_angmom_deriv_block(work, basis->sets[j], basis->sets[i], pos_kinetic_matrices(basis, j),
                                 pos_kinetic_matrices(basis, i), threshold);
        // Components in work are ne apart, the size of this pair's block, while the matrices in
        // out are ntri apart.
        for (int c = 0; c < 3; ++c)
          mat_block_copy(out + c * ntri, work + c * ne, n, n, 2, basis->atom_first[j],
                         basis->atom_first[i], nfj, nfi, 0);
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

void int1e_kinetic_block(const double* posA, const double* posB, const shell_set_rec* setA,
                         const shell_set_rec* setB, double* block, double threshold) {
  pair_kernel_kinetic_matrices(Kind::value, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic_block_d1(const double* posA, const double* posB, const shell_set_rec* setA,
                            const shell_set_rec* setB, double* block, double threshold) {
  pair_kernel_kinetic_matrices(Kind::d1, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic_block_d2(const double* posA, const double* posB, const shell_set_rec* setA,
                            const shell_set_rec* setB, double* block, double threshold) {
  pair_kernel_kinetic_matrices(Kind::d2, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic_moments_block(double* block, const shell_set_rec* setA,
                                 const shell_set_rec* setB, const double* posA,
                                 const double* posB, double threshold) {
  pair_kernel_kinetic_matrices(Kind::moments, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic_moments2_block(double* block, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* posA,
                                  const double* posB, double threshold) {
  pair_kernel_kinetic_matrices(Kind::moments2, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic_moments_block_d1(double* block, const shell_set_rec* setA,
                                    const shell_set_rec* setB, const double* posA,
                                    const double* posB, double threshold) {
  pair_kernel_kinetic_matrices(Kind::moments_d1, posA, posB, setA, setB, block, threshold);
}

void int1e_kinetic(double* T, const basis_rec* basis, double threshold) {
  timer_op("One-Electron Integrals", '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    double* work = take_kinetic_matrices<double>(static_cast<i64>(basis->nf_max) * basis->nf_max);
    // Unlike the gradient and derivative drivers, this one includes i == j, because blocks on a
    // single atom have kinetic energy even though they do not change when the atom moves.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        int1e_kinetic_block(pos_kinetic_matrices(basis, j), pos_kinetic_matrices(basis, i), basis->sets[j], basis->sets[i], work,
                            threshold);
        mat_block_copy(T, work, n, n, 0, basis->atom_first[j], basis->atom_first[i],
                       basis->sets[j]->nf, basis->sets[i]->nf, 0);
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Integrals", '+');
}

void int1e_kinetic_grad(double* gradient, const double* density, const basis_rec* basis,
                        double threshold) {
  timer_op("One-Electron Gradient", '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 nf2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    double* work = take_kinetic_matrices<double>(4 * nf2);
    double* dens = work + 3 * nf2;
    // Pairs on the same atom are left out: T depends only on the difference of the two centres, so
    // those blocks have zero derivative. A single atom gets no contribution at all.
    for (int i = 1; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        const i64 ne = static_cast<i64>(basis->sets[j]->nf) * basis->sets[i]->nf;
        if (ne == 0) continue;
        int1e_kinetic_block_d1(pos_kinetic_matrices(basis, j), pos_kinetic_matrices(basis, i), basis->sets[j], basis->sets[i], work,
                               threshold);
        // A last argument of 1 copies from the packed matrix into the block, whereas 0 writes the
        // block into the matrix. The const_cast is needed because the same function serves both
        // directions.
        mat_block_copy(const_cast<double*>(density), dens, n, n, 0, basis->atom_first[j],
                       basis->atom_first[i], basis->sets[j]->nf, basis->sets[i]->nf, 1);
        for (int c = 0; c < 3; ++c) {
          const double* blk = work + c * ne;
          double g = 0.0;
          for (i64 k = 0; k < ne; ++k) g += dens[k] * blk[k];
          // The factor 2 accounts for the transposed block (i, j), which the loop never visits.
          // The kernel differentiates with respect to its first centre, atom j, and atom i
          // receives the opposite amount. A sum of 0.3 adds 0.6 to j and subtracts 0.6 from i.
          g *= 2.0;
          gradient[3 * j + c] += g;
          gradient[3 * i + c] -= g;
        }
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron Gradient", '+');
}

void int1e_kinetic_deriv1(double* matrices, const basis_rec* basis, int first, int count,
                          double threshold) {
  timer_op("One-Electron 1st Derivatives", '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 ntri = static_cast<i64>(n) * (n + 1) / 2;
    const i64 nf2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    // Needed because single-atom blocks, and pairs that do not involve the matrix's own atom, are
    // never written below.
    if (count > 0)
      std::memset(matrices, 0, static_cast<std::size_t>(3 * count * ntri) * sizeof(double));
    double* work = take_kinetic_matrices<double>(3 * nf2);
    const auto inside = [&](int k) { return k >= first && k < first + count; };
    for (int i = 1; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        if (!inside(i) && !inside(j)) continue;
        const int nfj = basis->sets[j]->nf, nfi = basis->sets[i]->nf;
        const i64 ne = static_cast<i64>(nfj) * nfi;
        if (ne == 0) continue;
        int1e_kinetic_block_d1(pos_kinetic_matrices(basis, j), pos_kinetic_matrices(basis, i), basis->sets[j], basis->sets[i], work,
                               threshold);
        const int rj = basis->atom_first[j], ci = basis->atom_first[i];
        // The matrix index counts from the start of the window: with first = 2, atom 3 and c = 1
        // use matrix 3 * (3 - 2) + 1 = 4.
        if (inside(j))
          for (int c = 0; c < 3; ++c)
            mat_block_copy(matrices + (3 * (j - first) + c) * ntri, work + c * ne, n, n, 0, rj, ci,
                           nfj, nfi, 0);
        if (inside(i)) {
          // The block is negated in place to become the derivative for atom i, so the copy for
          // atom j must come first. Both atoms write to the same block position, but in different
          // matrices.
          for (i64 k = 0; k < 3 * ne; ++k) work[k] = -work[k];
          for (int c = 0; c < 3; ++c)
            mat_block_copy(matrices + (3 * (i - first) + c) * ntri, work + c * ne, n, n, 0, rj, ci,
                           nfj, nfi, 0);
        }
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron 1st Derivatives", '+');
}

void int1e_kinetic_second_deriv(double* hessian, const double* density, const basis_rec* basis,
                                double threshold) {
  timer_op("One-Electron 2nd Derivatives", '-');
  if (run_state.master) {
    const int N = basis->natom, n = basis->nf;
    const i64 nf2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
    // Six derivative components are followed by one density block, each sized for the largest pair
    // of atoms.
    double* work = take_kinetic_matrices<double>(7 * nf2);
    double* dens = work + 6 * nf2;
    for (int i = 1; i < N; ++i)
      for (int j = 0; j < i; ++j) {
        const i64 ne = static_cast<i64>(basis->sets[j]->nf) * basis->sets[i]->nf;
        if (ne == 0) continue;
        int1e_kinetic_block_d2(pos_kinetic_matrices(basis, j), pos_kinetic_matrices(basis, i), basis->sets[j], basis->sets[i], work,
                               threshold);
        mat_block_copy(const_cast<double*>(density), dens, n, n, 0, basis->atom_first[j],
                       basis->atom_first[i], basis->sets[j]->nf, basis->sets[i]->nf, 1);
        double h[6];
        for (int c = 0; c < 6; ++c) {
          const double* blk = work + c * ne;
          double g = 0.0;
          for (i64 k = 0; k < ne; ++k) g += dens[k] * blk[k];
          // As in the gradient, 2 stands for the transposed block. These six numbers determine the
          // whole pair contribution: since T depends only on A - B, the second derivatives in A
          // and in B are equal and the mixed ones have the opposite sign.
          h[c] = 2.0 * g;
        }
        gint_hess_add_pair_sym(hessian, h, 3 * j, 3 * i);
      }
    mem(work, 0, -1);
  }
  timer_op("One-Electron 2nd Derivatives", '+');
}

} // namespace talvero
