// Three-centre product elements from two two-centre element blocks.
#include "models/qm_kernels/qm_three_centre_product.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

// C (na x nb) = X (na x nt) Y^T (Y nb x nt), all column-major.
void mult_transposed(double* C, const double* X, const double* Y, int na, int nb, int nt) {
  // C is cleared first and then summed into, so it must not overlap X or Y.
  std::fill(C, C + na * nb, 0.0);
  for (int t = 0; t < nt; ++t)
    for (int c = 0; c < nb; ++c) {
      const double y = Y[c + nb * t];
      if (y == 0.0) continue;
      for (int r = 0; r < na; ++r) C[r + na * c] += X[r + na * t] * y;
    }
}

} // namespace

// Builds sum over t of <A|t> w_t <B|t> from the two-centre blocks A-T and B-T. A occurs only in
// the first block and B only in the second, so each derivative of the product is one matrix
// product of the matching derivative blocks. Only the blocks of the requested order are written:
// 1, 6 or 21. Shells above l = 3 do not fit the buffers.
void qm_three_centre_product(const qm_three_centre_product_args& a) {
  const int na = (a.la + 1) * (a.la + 1), nb = (a.lb + 1) * (a.lb + 1), nt = (a.lt + 1) * (a.lt + 1);
  const int nd = a.order == 0 ? 1 : a.order == 1 ? 4 : 10;  // value and derivative blocks per element
  constexpr int MAXB = 10 * 16 * 16;  // ten blocks of two f-shell atoms
  double V1[MAXB], V2[MAXB];
  auto element = [&](double* out, const double* p, const qm_radial_rec* rec, double rc, const qm_value_pair* s,
                     int l, int full, int order) {
    qm_two_centre_args e;
    e.out = out;
    e.pos_a = p;
    // T is the second centre in both calls, so the derivatives come out by A and by B directly and
    // need no sign change later.
    e.pos_b = a.pos_t;
    e.radial = rec;
    e.scale_a = s;
    e.scale_b = a.s_t;
    e.rc = rc;
    e.la = l;
    e.lb = a.lt;
    e.full = full;
    e.order = order;
    qm_two_centre_element(e);
  };
  // Value, first and second derivatives are fetched by separate calls and stacked at block 0, 1
  // and 4. The lower orders are needed even when only second derivatives are returned, as the A-B
  // blocks use first ones and the A-A and B-B blocks use values.
  for (int o = 0, at = 0; o <= a.order; at += (o == 0 ? 1 : o == 1 ? 3 : 6), ++o) {
    element(V1 + static_cast<std::size_t>(at) * na * nt, a.pos_a, a.p_at, a.rc_at, a.s_a, a.la, a.full_at, o);
    element(V2 + static_cast<std::size_t>(at) * nb * nt, a.pos_b, a.p_bt, a.rc_bt, a.s_b, a.lb, a.full_bt, o);
  }
  // The weights of T's functions go into the first factor only; scaling V2 as well would square
  // them. They do not depend on positions, so the derivative blocks take the same factors.
  if (a.w_t) {
    double w[16];
    qm_expand_shell_values(w, a.w_t, a.lt);
    for (int d = 0; d < nd; ++d)
      for (int t = 0; t < nt; ++t)
        for (int r = 0; r < na; ++r) V1[static_cast<std::size_t>(d) * na * nt + r + na * t] *= w[t];
  }
  const double* v1 = V1;
  const double* v2 = V2;
  auto b1 = [&](int d) { return v1 + static_cast<std::size_t>(d) * na * nt; };
  auto b2 = [&](int d) { return v2 + static_cast<std::size_t>(d) * nb * nt; };
  auto res = [&](int k) { return a.out + static_cast<std::size_t>(k) * na * nb; };
  if (a.order == 0) {
    mult_transposed(res(0), b1(0), b2(0), na, nb, nt);
    return;
  }
  if (a.order == 1) {
    for (int c = 0; c < 3; ++c) {
      mult_transposed(res(c), b1(1 + c), b2(0), na, nb, nt);
      mult_transposed(res(3 + c), b1(0), b2(1 + c), na, nb, nt);
    }
    return;
  }
  // The two-centre packing carries over unchanged, with A-A at 0 to 5 and B-B at 15 to 20; the
  // nine A-B blocks between them are not symmetric in their components and are stored in full.
  for (int s = 0; s < 6; ++s) {
    mult_transposed(res(s), b1(4 + s), b2(0), na, nb, nt);
    mult_transposed(res(15 + s), b1(0), b2(4 + s), na, nb, nt);
  }
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) mult_transposed(res(6 + 3 * c + p), b1(1 + p), b2(1 + c), na, nb, nt);
}

// Writes a factor that depends on |A - B| and on the shell pair, as a block shaped like the
// product so that the two can be multiplied entry by entry. Only the blocks of the given order are
// written, and the derivatives are by A; by B the first ones change sign.
void qm_pair_factor_block(double* out, const double* pos_a, const double* pos_b, const double* e_a,
                          const double* e_b, int la, double rc, int lb, int order) {
  if (la < 0 || lb < 0) return;
  const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1), n = na * nb;
  const double u[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
  double r = 0, g[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};
  qm_distance_derivs(&r, g, h, u, order);
  qm_radial_rec rec{};
  rec.d[0] = 1.0;
  rec.d[1] = 1.0;
  const int nblocks = order == 0 ? 1 : order == 1 ? 3 : 6;
  for (int kb = 0; kb <= lb; ++kb)
    for (int ka = 0; ka <= la; ++ka) {
      const double s = e_a[ka] + e_b[kb];
      // Harmonic mean of the two exponents: 1 and 3 give 2 * 1 * 3 / 4 = 1.5. The guard avoids 0 /
      // 0 when both are zero.
      const double t = s > 0 ? 2.0 * e_a[ka] * e_b[kb] / s : 0.0;
      double f[3] = {0, 0, 0};
      qm_pair_radial_term(f, order >= 1 ? f + 1 : nullptr, order >= 2 ? f + 2 : nullptr, rec, t, 1.0, r, rc);
      double v[6];
      if (order == 0) {
        v[0] = f[0];
      } else if (order == 1) {
        for (int c = 0; c < 3; ++c) v[c] = f[1] * g[c];
      } else {
        // Packed (xx, xy, yy, xz, yz, zz): f'' g_a g_b + f' d2r/du_a du_b.
        const int pa[6] = {0, 0, 1, 0, 1, 2}, pb[6] = {0, 1, 1, 2, 2, 2};
        for (int k = 0; k < 6; ++k) v[k] = f[2] * g[pa[k]] * g[pb[k]] + f[1] * h[k];
      }
      for (int d = 0; d < nblocks; ++d) {
        double* blk = out + static_cast<std::size_t>(d) * n;
        // All members of a shell pair get the same number, so the factor does not depend on
        // direction within the shells. For ka = 1, kb = 0 rows 1 to 3 of column 0 are filled.
        for (int c = kb * kb; c < (kb + 1) * (kb + 1); ++c)
          for (int rr = ka * ka; rr < (ka + 1) * (ka + 1); ++rr) blk[rr + na * c] = v[d];
      }
    }
}

// Multiplies the plain product P entry by entry with the pair factor U and applies the product
// rule. U depends on A - B alone, so its B derivatives are taken from the A ones: opposite sign
// for first and for mixed A-B second derivatives, same sign for B-B.
void qm_three_centre_product_scaled(const qm_three_centre_product_args& a) {
  const int na = (a.la + 1) * (a.la + 1), nb = (a.lb + 1) * (a.lb + 1), n = na * nb;
  constexpr int MAXN = 16 * 16;
  // P and its derivatives up to the order, value first: 1, 3 and 6 blocks.
  double P[28 * MAXN], U[10 * MAXN];
  qm_three_centre_product_args p = a;
  // Overrides the caller's two settings in the local copy; all other fields, the weights of T
  // among them, pass through.
  p.full_at = p.full_bt = 1;
  int at = 0;
  for (int o = 0; o <= a.order; ++o) {
    p.order = o;
    p.out = P + static_cast<std::size_t>(at) * n;
    qm_three_centre_product(p);
    qm_pair_factor_block(U + static_cast<std::size_t>(o == 0 ? 0 : o == 1 ? 1 : 4) * n, a.pos_a, a.pos_b, a.e_a,
                         a.e_b, a.la, a.rc_ab, a.lb, o);
    at += o == 0 ? 1 : o == 1 ? 6 : 21;
  }
  const double* P0 = P;
  const double* U0 = U;
  auto PA = [&](int c) { return P + static_cast<std::size_t>(1 + c) * n; };
  auto PB = [&](int c) { return P + static_cast<std::size_t>(4 + c) * n; };
  auto Ua = [&](int c) { return U + static_cast<std::size_t>(1 + c) * n; };
  auto pk = [](int x, int y) { const int hi = x > y ? x : y, lo = x > y ? y : x; return hi * (hi + 1) / 2 + lo; };
  auto Uab = [&](int x, int y) { return U + static_cast<std::size_t>(4 + pk(x, y)) * n; };
  auto res = [&](int k) { return a.out + static_cast<std::size_t>(k) * n; };
  if (a.order == 0) {
    for (int e = 0; e < n; ++e) res(0)[e] = P0[e] * U0[e];
    return;
  }
  if (a.order == 1) {
    // The two lines differ in the sign of the U slope only, so the parts with P0 cancel in the sum
    // of the A and B derivatives: U does not change when A and B move together.
    for (int c = 0; c < 3; ++c)
      for (int e = 0; e < n; ++e) {
        res(c)[e] = PA(c)[e] * U0[e] + P0[e] * Ua(c)[e];
        res(3 + c)[e] = PB(c)[e] * U0[e] - P0[e] * Ua(c)[e];
      }
    return;
  }
  // Second derivatives of P behind the value and the six first blocks.
  const double* P2 = P + static_cast<std::size_t>(7) * n;
  auto PAA = [&](int x, int y) { return P2 + static_cast<std::size_t>(pk(x, y)) * n; };
  auto PAB = [&](int x, int y) { return P2 + static_cast<std::size_t>(6 + 3 * y + x) * n; };
  auto PBB = [&](int x, int y) { return P2 + static_cast<std::size_t>(15 + pk(x, y)) * n; };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // Component x belongs to A and y to B. The slope of U by B_y brings the minus in the second
      // part and the mixed curvature the minus in the last, while the slope by A_x keeps its plus.
      for (int e = 0; e < n; ++e)
        res(6 + 3 * y + x)[e] =
            PAB(x, y)[e] * U0[e] - PA(x)[e] * Ua(y)[e] + PB(y)[e] * Ua(x)[e] - P0[e] * Uab(x, y)[e];
      // The mixed blocks need all nine pairs, but A-A and B-B are symmetric, so the rest runs for
      // x <= y only. Moving this test above the mixed part would drop three of its blocks.
      if (x > y) continue;
      const int k = pk(x, y);
      for (int e = 0; e < n; ++e) {
        res(k)[e] = PAA(x, y)[e] * U0[e] + PA(x)[e] * Ua(y)[e] + PA(y)[e] * Ua(x)[e] + P0[e] * Uab(x, y)[e];
        res(15 + k)[e] =
            PBB(x, y)[e] * U0[e] - PB(x)[e] * Ua(y)[e] - PB(y)[e] * Ua(x)[e] + P0[e] * Uab(x, y)[e];
      }
    }
}

namespace {

// out (nt x nt) += f X Y Z^T with X nt x na, Y na x nb, Z nt x nb.
void add_chain(double* out, double f, const double* X, const double* Y, const double* Z, int nt, int na, int nb) {
  // Forms X Y first and then multiplies by Z^T, so no loop runs over all four indices. out is
  // added to, not cleared, which lets the caller sum signed parts.
  double XY[16 * 16];
  std::fill(XY, XY + nt * nb, 0.0);
  for (int c = 0; c < nb; ++c)
    for (int k = 0; k < na; ++k) {
      const double y = Y[k + na * c];
      if (y == 0.0) continue;
      for (int r = 0; r < nt; ++r) XY[r + nt * c] += X[r + nt * k] * y;
    }
  for (int c = 0; c < nt; ++c)
    for (int k = 0; k < nb; ++k) {
      const double z = f * Z[c + nt * k];
      if (z == 0.0) continue;
      for (int r = 0; r < nt; ++r) out[r + nt * c] += XY[r + nt * k] * z;
    }
}

} // namespace

// Forms the nt x nt matrix V_TA V_AB V_TB^T, a path from T over A and B back to T. Each factor is
// a two-centre block whose derivatives are by its first centre, and the product rule over the
// three factors gives the derivatives by A and B. la, lb and lt must not exceed 3, the size the
// buffers allow.
void qm_three_centre_chain(const qm_three_centre_chain_args& a) {
  const int na = (a.la + 1) * (a.la + 1), nb = (a.lb + 1) * (a.lb + 1), nt = (a.lt + 1) * (a.lt + 1);
  constexpr int MAXB = 10 * 16 * 16;
  // Value, first (by the first centre) and packed second derivative blocks.
  double VTA[MAXB], VAB[MAXB], VTB[MAXB];
  auto element = [&](double* out, const double* p1, const double* p2, const qm_radial_rec* rec, double rc, int l1,
                     int l2) {
    const int size = (l1 + 1) * (l1 + 1) * (l2 + 1) * (l2 + 1);
    for (int o = 0, at = 0; o <= a.order; at += (o == 0 ? 1 : o == 1 ? 3 : 6), ++o) {
      qm_two_centre_args e;
      e.out = out + static_cast<std::size_t>(at) * size;
      e.pos_a = p1;
      e.pos_b = p2;
      e.radial = rec;
      e.rc = rc;
      e.la = l1;
      e.lb = l2;
      e.full = 1;
      e.order = o;
      qm_two_centre_element(e);
    }
  };
  element(VTA, a.pos_t, a.pos_a, a.p_ta, a.rc_ta, a.lt, a.la);
  element(VAB, a.pos_a, a.pos_b, a.p_ab, a.rc_ab, a.la, a.lb);
  element(VTB, a.pos_t, a.pos_b, a.p_tb, a.rc_tb, a.lt, a.lb);
  // Sizes of one block of each factor; the accessors below step through the stacked blocks with
  // them, value at 0, first derivatives from 1, second from 4.
  const int sta = nt * na, sab = na * nb, stb = nt * nb, n = nt * nt;
  // X the value, X1(i) the derivative by the first centre, X2(i, j) the
  // packed second derivative.
  auto pk = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  const double* ta = VTA;
  const double* ab = VAB;
  const double* tb = VTB;
  auto ta1 = [&](int i) { return ta + static_cast<std::size_t>(1 + i) * sta; };
  auto ab1 = [&](int i) { return ab + static_cast<std::size_t>(1 + i) * sab; };
  auto tb1 = [&](int i) { return tb + static_cast<std::size_t>(1 + i) * stb; };
  auto ta2 = [&](int i, int j) { return ta + static_cast<std::size_t>(4 + pk(i, j)) * sta; };
  auto ab2 = [&](int i, int j) { return ab + static_cast<std::size_t>(4 + pk(i, j)) * sab; };
  auto tb2 = [&](int i, int j) { return tb + static_cast<std::size_t>(4 + pk(i, j)) * stb; };
  auto res = [&](int k) { return a.out + static_cast<std::size_t>(k) * n; };
  const int nres = a.order == 0 ? 1 : a.order == 1 ? 6 : 21;
  // Needed because add_chain accumulates; the aa, bb and mixed blocks below each collect four
  // contributions.
  std::fill(a.out, a.out + static_cast<std::size_t>(nres) * n, 0.0);
  if (a.order == 0) {
    add_chain(res(0), 1.0, ta, ab, tb, nt, na, nb);
    return;
  }
  // V_TA depends on T - A, V_AB on A - B, V_TB on T - B: by A the first
  // changes with -1, the second with +1; by B the second with -1, the
  // third with -1.
  if (a.order == 1) {
    for (int i = 0; i < 3; ++i) {
      add_chain(res(i), -1.0, ta1(i), ab, tb, nt, na, nb);
      add_chain(res(i), 1.0, ta, ab1(i), tb, nt, na, nb);
      add_chain(res(3 + i), -1.0, ta, ab1(i), tb, nt, na, nb);
      add_chain(res(3 + i), -1.0, ta, ab, tb1(i), nt, na, nb);
    }
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      // A enters the first two factors, with opposite signs: the pure second derivatives keep +,
      // the two cross parts get -1. For B the last two factors both carry -1, so all four parts of
      // bb are positive.
      double* aa = res(pk(i, j));
      add_chain(aa, 1.0, ta2(i, j), ab, tb, nt, na, nb);
      add_chain(aa, 1.0, ta, ab2(i, j), tb, nt, na, nb);
      add_chain(aa, -1.0, ta1(i), ab1(j), tb, nt, na, nb);
      add_chain(aa, -1.0, ta1(j), ab1(i), tb, nt, na, nb);
      double* bb = res(15 + pk(i, j));
      add_chain(bb, 1.0, ta, ab2(i, j), tb, nt, na, nb);
      add_chain(bb, 1.0, ta, ab, tb2(i, j), nt, na, nb);
      add_chain(bb, 1.0, ta, ab1(i), tb1(j), nt, na, nb);
      add_chain(bb, 1.0, ta, ab1(j), tb1(i), nt, na, nb);
    }
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // A component i, B component j.
      double* x = res(6 + 3 * j + i);
      // Only V_AB holds both centres, so it alone gives a pure second derivative, with -1. The
      // other three parts put A_i on one factor and B_j on another: two minus signs give + for the
      // first two, one minus sign gives - for the last.
      add_chain(x, 1.0, ta1(i), ab1(j), tb, nt, na, nb);
      add_chain(x, 1.0, ta1(i), ab, tb1(j), nt, na, nb);
      add_chain(x, -1.0, ta, ab2(i, j), tb, nt, na, nb);
      add_chain(x, -1.0, ta, ab1(i), tb1(j), nt, na, nb);
    }
}

} // namespace talvero
