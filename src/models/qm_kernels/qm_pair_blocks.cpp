// Two-centre two-electron pair and hybrid tensors.
#include "models/qm_kernels/qm_pair_blocks.hpp"

#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_rotation_jet.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

// Fills three kinds of two-centre tensor, as values or as derivatives by the vector between the
// atoms, one shell quadruple at a time. A kernel builds one pair_frame, then turns each radial
// record into a coefficient, the coefficients into a pair-frame block, and the block through
// rotate_with_derivatives into molecular-frame values that it scatters into the packed output. The
// record pointer moves forward by one per axial component, so records must lie in exactly the
// order of the walk helpers, which the counting functions share. A check routine compares a hybrid
// kernel's analytic derivatives with central differences.
constexpr int MAXL_pair_blocks = 3;
constexpr int SHELL_pair_blocks = 2 * MAXL_pair_blocks + 1;
// Room for ten matrices per l: the value, three first and six second derivatives. At l = 3 each
// takes 7 * 7 = 49 doubles, so a table has 490.
constexpr int TABLE_pair_blocks = 10 * SHELL_pair_blocks * SHELL_pair_blocks;
// One block of four f shells, 7^4 = 2401 doubles. The stack blocks of the kernels and the work
// array of the rotation have this fixed size.
constexpr int BLOCK_pair_blocks = SHELL_pair_blocks * SHELL_pair_blocks * SHELL_pair_blocks * SHELL_pair_blocks;

// Symmetric in its arguments: (1, 3) and (3, 1) both give 3 * 4 / 2 + 1 = 7. The kernels use this
// to fold both orders of a pair onto one slot.
long long pair_number_pair_blocks(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

long long tri_pair_blocks(long long n) { return n * (n + 1) / 2; }

// Rotation matrices of l = 0..lmax for the frame of v = posA - posB, with
// their first (order 1) and second (order 2) derivatives by v; u = v / r,
// h the packed second derivatives of r.
struct pair_frame {
  double r = 0;
  double u[3] = {0, 0, 0};
  double h[6] = {0, 0, 0, 0, 0, 0};
  // Matrices are packed at the size of their own l, not at the reserved 49: for l = 1 matrix
  // number 2 starts at 9 * 2 = 18. There is no initialiser, so read only l up to the lmax and
  // derivatives up to the order given to the constructor.
  double tables[MAXL_pair_blocks + 1][TABLE_pair_blocks];
  pair_frame(const double* pos_a, const double* pos_b, int lmax, int order = 0) {
    const double v[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
    // At least first order is requested even for a value-only frame, while the two calls below
    // take the order as it is.
    qm_distance_derivs(&r, u, h, v, std::max(order, 1));
    double frame[90];
    mol_unit_vector_derivs(frame, v, order);
    // The four pointers are written out by hand. Raising MAXL_pair_blocks would leave the added
    // entries null here and in the like list of rotate_with_derivatives.
    double* tp[MAXL_pair_blocks + 1] = {tables[0], tables[1], tables[2], tables[3]};
    spf_harmonic_tables(tp, frame, lmax, order);
  }
  // which: 0 the matrix, 1..3 d/dv_k, 4..9 the second derivatives (xx, xy,
  // yy, xz, yz, zz).
  const double* D(int l, int which = 0) const { return tables[l] + (2 * l + 1) * (2 * l + 1) * which; }
};

// Molecular-frame block of a pair-frame block X0 (order 0), or its
// derivative blocks by v (order 1: three, order 2: six) from X0 and the
// blocks X1, X2 of the first and second radial derivatives.
void rotate_with_derivatives(double* out, const double* X0, const double* X1, const double* X2,
                             const pair_frame& fr, int l1, int l2, int l3, int l4, int order, double* jet, int cap) {
  if (order == 0) {
    const int total = (2 * l1 + 1) * (2 * l2 + 1) * (2 * l3 + 1) * (2 * l4 + 1);
    // The rotation works in place, so X0 is copied first and stays in the pair frame. At order 0
    // the callers have filled neither X1 nor X2, and this branch does not touch them.
    std::copy(X0, X0 + total, out);
    qm_rotate_4index_block(out, fr.D(l1), fr.D(l2), fr.D(l3), fr.D(l4), l1, l2, l3, l4);
    return;
  }
  const int ls[4] = {l1, l2, l3, l4};
  const double* tables[MAXL_pair_blocks + 1] = {fr.tables[0], fr.tables[1], fr.tables[2], fr.tables[3]};
  // At order 1 the callers leave X2 unfilled, so order has to go along with the block pointers to
  // tell which of them hold data.
  qm_rotate_block_jet(out, X0, X1, X2, tables, fr.u, fr.h, ls, order, jet, cap);
}

// The parameter reader keeps every shell at f or below.
void check_l(int l) {
  // Runs before a pair_frame or a block is built, because those arrays are fixed for l up to 3.
  // Negative l passes this test; the kernels return on it beforehand.
  if (l > MAXL_pair_blocks) run_abort();
}

// Amplitude of multipole J of the shell pair (l1, l2) in an array laid out
// per shell pair (l2 outer, l1 = 0..l2 inner, or 0..l1max for a
// rectangular pair), min(l1, l2) + 1 values each.
double amplitude(const double* amp, int l1, int l2, int J, int l1max = -1) {
  // Without an array every multipole has unit amplitude, so one side of the pair can carry
  // amplitudes while the other does not.
  if (!amp) return 1.0;
  int at = 0;
  for (int b = 0; b <= l2; ++b)
    for (int c = 0; c <= (l1max >= 0 ? l1max : b); ++c) {
      // J rises in steps of 2 from |l1 - l2|, hence the halved offset. In the packed layout (0,0)
      // and (0,1) take one value each, so (1,1) starts at 2 and its J = 2 is entry 3.
      if (b == l2 && c == l1) return amp[at + (J - std::abs(l1 - l2)) / 2];
      at += std::min(b, c) + 1;
    }
  // Reached when the layout does not contain the shell pair, for instance l1 > l2 in the packed
  // form; such a term then vanishes.
  return 0.0;
}

// Axial orders of the pair block in the walk order: calls f(k, J1, J2, m).
template <class F>
void pair_axial_walk(int l1, int l2, int l3, int l4, F&& f) {
  // J1 and J2 each keep the parity of their lowest value, so k also moves in steps of 2. For four
  // p shells k = 0 gives one component, k = 2 gives (0,2) and (2,0) with m = 0 only, and k = 4
  // gives (2,2) with m = 0..2: six records. Changing this order would misread the records and
  // misplace the coefficients.
  const int a0 = std::abs(l1 - l2), b0 = std::abs(l3 - l4);
  for (int k = a0 + b0; k <= l1 + l2 + l3 + l4; k += 2)
    for (int J1 = a0; J1 <= l1 + l2; J1 += 2) {
      const int J2 = k - J1;
      if (J2 < b0 || J2 > l3 + l4 || (J2 - b0) % 2 != 0) continue;
      for (int m = 0; m <= std::min(J1, J2); ++m) f(k, J1, J2, m);
    }
}

template <class F>
void hybrid_axial_walk(int l1, int l2, int l3, int l4, F&& f) {
  // L couples l3 with l4, then Lp couples L with l2, and m is bounded by l1 on the other centre.
  // Four p shells give (L, Lp) = (0,1), (2,1) and (2,3) with m = 0..1 each, so six records.
  for (int L = std::abs(l3 - l4); L <= l3 + l4; L += 2)
    for (int Lp = std::abs(L - l2); Lp <= L + l2; Lp += 2)
      for (int m = 0; m <= std::min(l1, Lp); ++m) f(L, Lp, m);
}

// Harmonic-type mean x y / (x + y), defined as 0 when both vanish.
double pair_mean(double x, double y) { return x + y == 0.0 ? 0.0 : x * y / (x + y); }

} // namespace

void qm_rotate_4index_block(double* x, const double* da, const double* db, const double* dc,
                            const double* dd, int la, int lb, int lc, int ld) {
  const int n[4] = {2 * la + 1, 2 * lb + 1, 2 * lc + 1, 2 * ld + 1};
  const double* d[4] = {da, db, dc, dd};
  const int total = n[0] * n[1] * n[2] * n[3];
  // Every l must be at most 3 to fit this buffer; the function itself does not test it.
  double work[BLOCK_pair_blocks];
  int stride = 1;
  for (int idx = 0; idx < 4; ++idx) {
    const int m = n[idx];
    // An s index has one component and is left alone, so its 1 x 1 matrix is not read.
    if (m > 1) {
      // Each new element needs all m old ones along the index, so the old values must survive
      // until the pass is finished.
      std::copy(x, x + total, work);
      for (int e = 0; e < total; ++e) {
        // a is the position of e along this index and base the element with that position set to
        // 0. With stride 3 and m = 3, e = 7 gives a = 2 and base = 1, and the sum reads elements
        // 1, 4 and 7.
        const int a = (e / stride) % m, base = e - a * stride;
        double s = 0.0;
        for (int b = 0; b < m; ++b) s += d[idx][m * a + b] * work[base + b * stride];
        x[e] = s;
      }
    }
    stride *= m;
  }
}

// Counts by running the walk itself, so the number follows any change to it. It covers packed
// pairs only, not the rectangular ones; la = 1, lb = 0 gives 1 + 1 + 2 = 4, and a negative l gives
// 0.
int qm_pair_2e_block_records(int la, int lb) {
  int n = 0;
  for (int l4 = 0; l4 <= lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= la; ++l2)
        for (int l1 = 0; l1 <= l2; ++l1) pair_axial_walk(l1, l2, l3, l4, [&](int, int, int, int) { ++n; });
  return n;
}

void qm_pair_2e_block(const qm_pair_block_args& a) {
  if (a.la < 0 || a.lb < 0 || (a.rect_a && a.la1 < 0) || (a.rect_b && a.lb1 < 0)) return;
  // Only a packed first pair with a rectangular second one is refused; the other three
  // combinations each have a storage rule below.
  if (!a.rect_a && a.rect_b) run_abort();
  const int L1 = a.rect_a ? a.la1 : a.la, L3 = a.rect_b ? a.lb1 : a.lb;
  const int lmax = std::max(std::max(L1, a.la), std::max(L3, a.lb));
  check_l(lmax);
  const int order = std::clamp(a.order, 0, 2), ncomp = order == 0 ? 1 : order == 1 ? 3 : 6;
  const pair_frame fr(a.pos_a, a.pos_b, lmax, order);
  const long long n1 = (L1 + 1) * (L1 + 1), n2 = (a.la + 1) * (a.la + 1);
  const long long n3 = (L3 + 1) * (L3 + 1), n4 = (a.lb + 1) * (a.lb + 1);
  // A packed pair has T(n) entries because its order does not matter; a rectangular one joins two
  // different function sets and needs the full product. For s and p functions, n = 4, that is 10
  // against 16.
  const long long TA = a.rect_a ? n1 * n2 : tri_pair_blocks(n2), TB = a.rect_b ? n3 * n4 : tri_pair_blocks(n4);
  // A rectangular pair without scales of its own for the first index falls back on those of the
  // second, which must then reach up to la1 or lb1.
  const double* s1 = a.scale_a1 ? a.scale_a1 : a.scale_a;
  const double* s3 = a.scale_b1 ? a.scale_b1 : a.scale_b;
  // The charge-charge term keeps its tail only between two packed pairs.
  const int tail0 = a.rect_a || a.rect_b ? 0 : a.tail;
  const qm_radial_rec* rec = a.records;
  // Work blocks sized for the largest shell quadruple of the call.
  const int cap = (2 * lmax + 1) * (2 * lmax + 1) * (2 * lmax + 1) * (2 * lmax + 1);
  std::vector<double> coef, dcoef, ddcoef, Y(static_cast<std::size_t>(ncomp * cap)),
      jet(static_cast<std::size_t>(order == 0 ? 0 : 2 * (order == 1 ? 4 : 10) * cap));
  double X[BLOCK_pair_blocks], X1[BLOCK_pair_blocks], X2[BLOCK_pair_blocks];
  for (int l4 = 0; l4 <= a.lb; ++l4)
    for (int l3 = 0; l3 <= (a.rect_b ? L3 : l4); ++l3)
      for (int l2 = 0; l2 <= a.la; ++l2)
        for (int l1 = 0; l1 <= (a.rect_a ? L1 : l2); ++l1) {
          double w = 1.0;
          // The mark of the quadruple's first record decides for all its records. Four scales of 1
          // give 2 * 2 / (2 + 2) = 1, the same as no scaling. Once scale_a is set, scale_b is read
          // too and must not be null.
          if (a.scale_a && rec->marks != 0) w = pair_mean(s1[l1] + a.scale_a[l2], s3[l3] + a.scale_b[l4]);
          coef.clear();
          dcoef.clear();
          ddcoef.clear();
          pair_axial_walk(l1, l2, l3, l4, [&](int k, int J1, int J2, int) {
            double v = 0.0, d = 0.0, dd = 0.0;
            // A null pointer stands for a derivative that is not wanted; its coefficient is still
            // pushed, as 0, so the three lists keep equal length.
            double* dp = order ? &d : nullptr;
            double* ddp = order > 1 ? &dd : nullptr;
            // k = 0 occurs only for J1 = J2 = 0, so for l1 = l2 and l3 = l4. This charge-charge
            // term takes no amplitudes and has its own tail setting.
            if (k == 0) {
              qm_coulomb_radial_term(w, fr.r, a.rc, &v, dp, ddp, rec->d, tail0, order);
            } else {
              const double s = amplitude(a.amp_a, l1, l2, J1, a.rect_a ? L1 : -1) *
                               amplitude(a.amp_b, l3, l4, J2, a.rect_b ? L3 : -1);
              qm_damped_multipole_term(&v, dp, ddp, *rec, k, a.tail, w, s, fr.r, a.rc, order);
            }
            coef.push_back(v);
            dcoef.push_back(d);
            ddcoef.push_back(dd);
            // One record is used up per component, the charge-charge one included; skipping a step
            // would shift every later record of the call.
            ++rec;
          });
          const int lt = l1 + l2 + l3 + l4;
          nddo_two_centre_4index_block(X, coef.data(), l1, l2, l3, l4, lt, 1);
          if (order) nddo_two_centre_4index_block(X1, dcoef.data(), l1, l2, l3, l4, lt, 1);
          if (order > 1) nddo_two_centre_4index_block(X2, ddcoef.data(), l1, l2, l3, l4, lt, 1);
          rotate_with_derivatives(Y.data(), X, X1, X2, fr, l1, l2, l3, l4, order, jet.data(), cap);
          const int d1 = 2 * l1 + 1, d2 = 2 * l2 + 1, d3 = 2 * l3 + 1, d4 = 2 * l4 + 1;
          const int total = d1 * d2 * d3 * d4;
          // Components follow each other in Y at the true block size total, not at cap, while in
          // the output they lie TA * TB apart.
          for (int c = 0; c < ncomp; ++c) {
            double* out = a.out + c * TA * TB;
            const double* y = Y.data() + c * total;
            for (int m4 = 0; m4 < d4; ++m4)
              for (int m3 = 0; m3 < d3; ++m3) {
                const long long x3 = l3 * l3 + m3, x4 = l4 * l4 + m4;
                // Shell l starts at function l * l, so p covers 1..3 and d covers 4..8. For l3 =
                // l4 both (m3, m4) and (m4, m3) reach one slot and the later write stays, which
                // relies on the block being symmetric in them.
                const long long pB = a.rect_b ? x3 + n3 * x4 : pair_number_pair_blocks(x3, x4);
                for (int m2 = 0; m2 < d2; ++m2)
                  for (int m1 = 0; m1 < d1; ++m1) {
                    const long long x1 = l1 * l1 + m1, x2 = l2 * l2 + m2;
                    const double val = y[m1 + d1 * (m2 + d2 * (m3 + d3 * m4))];
                    if (a.rect_a && !a.rect_b) {
                      // Here orient has no say: the position equals pB * TA + pA with pA = x1 + n1
                      // * x2, the layout of orient >= 0.
                      out[(pB * n2 + x2) * n1 + x1] = val;
                      continue;
                    }
                    const long long pA = a.rect_a ? x1 + n1 * x2 : pair_number_pair_blocks(x1, x2);
                    out[a.orient >= 0 ? pB * TA + pA : pA * TB + pB] = val;
                  }
              }
          }
        }
}

// l1 belongs to the other atom, so it runs freely to la instead of stopping at l2; only l3 and l4
// form an ordered pair.
int qm_pair_2e_hybrid_block_records(int la, int lb) {
  int n = 0;
  for (int l4 = 0; l4 <= lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= lb; ++l2)
        for (int l1 = 0; l1 <= la; ++l1) hybrid_axial_walk(l1, l2, l3, l4, [&](int, int, int) { ++n; });
  return n;
}

void qm_pair_2e_hybrid_block(const qm_hybrid_block_args& a) {
  if (a.la < 0 || a.lb < 0) return;
  check_l(std::max(a.la, a.lb));
  const int order = std::clamp(a.order, 0, 2), ncomp = order == 0 ? 1 : order == 1 ? 3 : 6;
  const pair_frame fr(a.pos_a, a.pos_b, std::max(a.la, a.lb), order);
  const long long nA = (a.la + 1) * (a.la + 1), nB = (a.lb + 1) * (a.lb + 1);
  // Doubles per component, for example 4 * 4 * 10 = 160 for s and p on both atoms. The output must
  // hold ncomp times this.
  const long long size = nA * nB * tri_pair_blocks(nB);
  const qm_radial_rec* rec = a.records;
  // Work blocks sized for the largest shell quadruple of the call.
  const int cap = (2 * std::max(a.la, a.lb) + 1) * (2 * std::max(a.la, a.lb) + 1) *
                  (2 * std::max(a.la, a.lb) + 1) * (2 * std::max(a.la, a.lb) + 1);
  std::vector<double> coef, dcoef, ddcoef, Y(static_cast<std::size_t>(ncomp * cap)),
      jet(static_cast<std::size_t>(order == 0 ? 0 : 2 * (order == 1 ? 4 : 10) * cap));
  double X[BLOCK_pair_blocks], X1[BLOCK_pair_blocks], X2[BLOCK_pair_blocks];
  for (int l4 = 0; l4 <= a.lb; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= a.lb; ++l2)
        for (int l1 = 0; l1 <= a.la; ++l1) {
          double w = 1.0, b = 1.0;
          if (a.scale_a && rec->marks != 0) {
            const double t = a.scale_a[l1].a;
            const double q = (a.scale_b[l2].a + a.scale_b[l3].a + a.scale_b[l4].a) / 3.0;
            // Twice the pair mean is the harmonic mean of A's scale and the average over B's three
            // shells: t = 1 and q = 3 give 2 * 3 / 4 = 1.5, and equal scales return themselves.
            // The prefactor below is a plain product with B's average.
            w = 2.0 * pair_mean(t, q);
            b = (a.scale_b[l2].c + a.scale_b[l3].c + a.scale_b[l4].c) / 3.0 * a.scale_a[l1].c;
          }
          coef.clear();
          dcoef.clear();
          ddcoef.clear();
          hybrid_axial_walk(l1, l2, l3, l4, [&](int, int, int m) {
            double v = 0.0, d = 0.0, dd = 0.0;
            qm_pair_radial_term(&v, order ? &d : nullptr, order > 1 ? &dd : nullptr, *rec, w, b, fr.r, a.rc);
            // Odd l1 + m flips the sign: for l1 = 1, m = 0 gives -1 and m = 1 gives +1. The
            // derivatives take the same sign, or they would no longer belong to the value.
            const double sign = (l1 + m) % 2 ? -1.0 : 1.0;
            coef.push_back(sign * v);
            dcoef.push_back(sign * d);
            ddcoef.push_back(sign * dd);
            ++rec;
          });
          nddo_one_three_4index_block(X, coef.data(), l1, l2, l3, l4);
          if (order) nddo_one_three_4index_block(X1, dcoef.data(), l1, l2, l3, l4);
          if (order > 1) nddo_one_three_4index_block(X2, ddcoef.data(), l1, l2, l3, l4);
          rotate_with_derivatives(Y.data(), X, X1, X2, fr, l1, l2, l3, l4, order, jet.data(), cap);
          const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
          const int total = n1 * n2 * n3 * n4;
          for (int c = 0; c < ncomp; ++c) {
            double* out = a.out + c * size;
            const double* y = Y.data() + c * total;
            for (int m4 = 0; m4 < n4; ++m4)
              for (int m3 = 0; m3 < n3; ++m3) {
                const long long pB = pair_number_pair_blocks(l3 * l3 + m3, l4 * l4 + m4);
                for (int m2 = 0; m2 < n2; ++m2)
                  for (int m1 = 0; m1 < n1; ++m1) {
                    const long long xA = l1 * l1 + m1, xB = l2 * l2 + m2;
                    const double val = y[m1 + n1 * (m2 + n2 * (m3 + n3 * m4))];
                    out[a.orient >= 0 ? (pB * nB + xB) * nA + xA : (pB * nA + xA) * nB + xB] = val;
                  }
              }
          }
        }
}

namespace {

// Visits each unordered pair of shell composites once, with the shell of B as the leading key:
// (l2, l1) never exceeds (l4, l3). For la = lb = 1 there are four composites and so 4 * 5 / 2 = 10
// quadruples.
template <class F>
void product_shell_walk(int la, int lb, F&& f) {
  for (int l4 = 0; l4 <= lb; ++l4)
    for (int l3 = 0; l3 <= la; ++l3)
      for (int l2 = 0; l2 <= l4; ++l2)
        for (int l1 = 0; l1 <= (l2 < l4 ? la : l3); ++l1) f(l1, l2, l3, l4);
}

} // namespace

int qm_pair_product_2e_block_records(int la, int lb) {
  int n = 0;
  product_shell_walk(la, lb, [&](int l1, int l2, int l3, int l4) {
    pair_axial_walk(l1, l2, l3, l4, [&](int, int, int, int) { ++n; });
  });
  return n;
}

void qm_pair_product_2e_block(const qm_hybrid_block_args& a) {
  if (a.la < 0 || a.lb < 0) return;
  const int lmax = std::max(a.la, a.lb);
  check_l(lmax);
  const int order = std::clamp(a.order, 0, 2), ncomp = order == 0 ? 1 : order == 1 ? 3 : 6;
  const pair_frame fr(a.pos_a, a.pos_b, lmax, order);
  const long long nA = (a.la + 1) * (a.la + 1), nB = (a.lb + 1) * (a.lb + 1);
  const long long size = tri_pair_blocks(nA * nB);
  const qm_radial_rec* rec = a.records;
  const int cap = (2 * lmax + 1) * (2 * lmax + 1) * (2 * lmax + 1) * (2 * lmax + 1);
  std::vector<double> coef, dcoef, ddcoef, Y(static_cast<std::size_t>(ncomp * cap)),
      jet(static_cast<std::size_t>(order == 0 ? 0 : 2 * (order == 1 ? 4 : 10) * cap));
  double X[BLOCK_pair_blocks], X1[BLOCK_pair_blocks], X2[BLOCK_pair_blocks];
  // orient changes the numbering inside a composite, not the tensor's size. With nA = nB = 4, xA =
  // 2 and xB = 1 become 6 for orient >= 0 and 9 otherwise.
  auto composite = [&](long long xA, long long xB) { return a.orient >= 0 ? xB * nA + xA : xA * nB + xB; };
  product_shell_walk(a.la, a.lb, [&](int l1, int l2, int l3, int l4) {
    coef.clear();
    dcoef.clear();
    ddcoef.clear();
    pair_axial_walk(l1, l2, l3, l4, [&](int, int, int, int) {
      double v = 0.0, d = 0.0, dd = 0.0;
      qm_pair_radial_term(&v, order ? &d : nullptr, order > 1 ? &dd : nullptr, *rec, 1.0, 1.0, fr.r, a.rc);
      coef.push_back(v);
      dcoef.push_back(d);
      ddcoef.push_back(dd);
      ++rec;
    });
    const int lt = l1 + l2 + l3 + l4;
    nddo_two_centre_4index_block(X, coef.data(), l1, l2, l3, l4, lt, 0);
    if (order) nddo_two_centre_4index_block(X1, dcoef.data(), l1, l2, l3, l4, lt, 0);
    if (order > 1) nddo_two_centre_4index_block(X2, ddcoef.data(), l1, l2, l3, l4, lt, 0);
    rotate_with_derivatives(Y.data(), X, X1, X2, fr, l1, l2, l3, l4, order, jet.data(), cap);
    const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
    const int total = n1 * n2 * n3 * n4;
    for (int c = 0; c < ncomp; ++c) {
      double* out = a.out + c * size;
      const double* y = Y.data() + c * total;
      for (int m4 = 0; m4 < n4; ++m4)
        for (int m3 = 0; m3 < n3; ++m3) {
          const long long c2 = composite(l3 * l3 + m3, l4 * l4 + m4);
          for (int m2 = 0; m2 < n2; ++m2)
            for (int m1 = 0; m1 < n1; ++m1) {
              const long long c1 = composite(l1 * l1 + m1, l2 * l2 + m2);
              // When both composites have the same shells, (c1, c2) and (c2, c1) share a slot and
              // the later write stays; in other quadruples each slot is written once.
              out[pair_number_pair_blocks(c1, c2)] = y[m1 + n1 * (m2 + n2 * (m3 + n3 * m4))];
            }
        }
    }
  });
}

void qm_check_hybrid_block_of(qm_hybrid_kernel kernel, double* pos_a, const double* pos_b,
                              const qm_radial_rec* records, int la, int lb, int orient, double rc) {
  if (la < 0 || lb < 0) return;
  const long long nA = (la + 1) * (la + 1), nB = (lb + 1) * (lb + 1);
  const std::size_t size = static_cast<std::size_t>(nA * nB * tri_pair_blocks(nB));
  // Analytic first (3) and second (6) derivatives; value and first
  // derivatives at the two displaced points (2 x 4).
  std::vector<double> work(17 * size);
  double* d1 = work.data();
  // The 17 tensors of the work array are laid out as 3 first derivatives, 6 second derivatives,
  // then 4 each for the plus and the minus point.
  double* d2 = d1 + 3 * size;
  double* plus = d2 + 6 * size;
  double* minus = plus + 4 * size;
  // Reads pos_a through the caller's pointer, so moving a coordinate in place is enough to
  // displace the atom. Scales stay null.
  auto eval = [&](double* out, int order) {
    qm_hybrid_block_args a;
    a.out = out;
    a.pos_a = pos_a;
    a.pos_b = pos_b;
    a.records = records;
    a.rc = rc;
    a.la = la;
    a.lb = lb;
    a.orient = orient;
    a.order = order;
    kernel(a);
  };
  eval(d1, 1);
  eval(d2, 2);
  // half is 1 / (2 * step) = 5000, the factor of the central difference; the two must be changed
  // together.
  constexpr double step = 1e-4, half = 5e3;
  const char axis[3] = {'x', 'y', 'z'};
  const int rows = static_cast<int>(nA * nB), cols = static_cast<int>(nB);
  for (int i = 0; i < 3; ++i) {
    const double keep = pos_a[i];
    pos_a[i] = keep + step;
    eval(plus, 0);
    eval(plus + size, 1);
    pos_a[i] = keep - step;
    eval(minus, 0);
    eval(minus + size, 1);
    // The saved value is put back instead of undoing the step by arithmetic, which could leave a
    // rounding error in the coordinate.
    pos_a[i] = keep;
    double worst = 0.0;
    for (std::size_t e = 0; e < size; ++e)
      worst = std::max(worst, std::fabs((plus[e] - minus[e]) * half - d1[i * size + e]));
    std::printf("R%c: max=%12.10lf\n", axis[i], worst);
    out_print_matrix(d1 + i * size, rows, cols, 0);
    for (int j = 0; j < 3; ++j) {
      // The pair number matches the packed order of the second derivatives: i = 2, j = 0 gives 3,
      // the xz tensor. (i, j) and (j, i) are thus tested against the same tensor, from differences
      // along different axes.
      const double* an = d2 + static_cast<std::size_t>(pair_number_pair_blocks(i, j)) * size;
      double w2 = 0.0;
      for (std::size_t e = 0; e < size; ++e)
        w2 = std::max(w2, std::fabs((plus[(1 + j) * size + e] - minus[(1 + j) * size + e]) * half - an[e]));
      std::printf("R%c%c: max=%12.10lf\n", axis[i], axis[j], w2);
      out_print_matrix(an, rows, cols, 0);
    }
  }
  std::fflush(stdout);
}

void qm_pair_2e_hybrid_block_plain(const qm_hybrid_block_args& a) {
  // Without per-shell scales every radial term has scale and prefactor 1.
  qm_hybrid_block_args plain = a;
  // Clearing scale_a alone already switches scaling off, as it is the pointer the kernel tests.
  // The change is made on a copy, so the caller's arguments keep their scales.
  plain.scale_a = nullptr;
  plain.scale_b = nullptr;
  qm_pair_2e_hybrid_block(plain);
}

void qm_check_hybrid_block(double* pos_a, const double* pos_b, const qm_radial_rec* records, int la,
                           int lb, int orient, double rc) {
  qm_check_hybrid_block_of(qm_pair_2e_hybrid_block_plain, pos_a, pos_b, records, la, lb, orient, rc);
}

} // namespace talvero
