// Three-centre one-electron element.
#include "models/qm_kernels/qm_three_centre_element.hpp"

#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/qm_kernels/qm_three_centre_product.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Largest shell angular momentum that the fixed buffers hold; callers must keep la and lb at 3 or
// below, since the tables, blocks and term arrays are all sized from it. A shell then has at most
// 2 * 3 + 1 = 7 members and a block 7 * 7 = 49 entries.
constexpr int MAXL_three_centre_element = 3;
constexpr int SHELL_three_centre_element = 2 * MAXL_three_centre_element + 1;
constexpr int SQ = SHELL_three_centre_element * SHELL_three_centre_element;
constexpr int TABLE_three_centre_element = 10 * SQ;   // D, 3 first and 6 second derivatives
// Reached by a pair block with l1 = l2 = 3, (49 + 1) / 2 = 25; the flag 0 form needs at most 4 * 4
// = 16.
constexpr int MAXTERMS = 25;     // ((2*3+1)^2 + 1)/2

// Records that one shell block consumes. For l1 = l2 = 1 a pair block takes (3 * 3 + 1) / 2 = 5
// and an on-site block 2 * 2 = 4. The record pointer in qm_three_centre_element advances by this
// count, so a change here shifts the records of every later block.
int block_terms(int l1, int l2, int flag) {
  return flag != 0 ? ((2 * l1 + 1) * (2 * l2 + 1) + 1) / 2 : (l1 + 1) * (l2 + 1);
}

// What the second-derivative blocks of one shell block need.
struct second_inputs {
  // Values, first and second derivatives of the block's radial terms. The first index of g is the
  // coordinate (A x, y, z, then B x, y, z), that of h the result layout's block number; the second
  // index is the term. The struct is filled by position, and many neighbours share a type, so
  // reordering members would compile and mix them up.
  const double* f;
  const double (*g)[MAXTERMS];
  const double (*h)[MAXTERMS];
  int l1, l2, flag;
  double x, y;
  // First derivatives of the transverse coordinates x and y by the components of A and of B; xpq
  // and ypq below hold the second ones as full 6 x 6 arrays.
  const double* dxa;
  const double* dxb;
  const double* dya;
  const double* dyb;
  const double (*xpq)[6];
  const double (*ypq)[6];
  // Rotation tables of the row and column shell: the matrix, three first and six packed second
  // derivatives by u = A - B, each block (2 l + 1) squared entries long.
  const double* D1;
  const double* D2;
};

// The 21 second-derivative blocks of one (l1, l2) block in the layout of
// the result: F_pq in the pair frame from the terms' Cartesian second
// derivatives and the transverse coordinates, then the turns of the frame.
void second_derivative_blocks(double (*X)[SQ], const second_inputs& in) {
  const int l1 = in.l1, l2 = in.l2, r1 = 2 * l1 + 1, c2 = 2 * l2 + 1, sz = r1 * c2;
  const int s1 = r1 * r1, s2 = c2 * c2;
  // Turns a vector of term values into a full pair-frame block. The same expansion serves values
  // and derivatives of the terms because it is linear in them; the dependence on x and y is
  // handled apart by expand1.
  auto expand = [&](double* blk, const double* v) {
    std::fill(blk, blk + sz, 0.0);
    if (in.flag != 0) nddo_block_azimuthal_expand(blk, v, l1, l2, in.x, in.y);
    else nddo_multipole_block_azimuthal(blk, v, l1, l2, l1 + l2, in.x, in.y);
  };
  auto expand1 = [&](double* bx, double* by, const double* v) {
    std::fill(bx, bx + sz, 0.0);
    std::fill(by, by + sz, 0.0);
    if (in.flag != 0) nddo_block_azimuthal_expand_deriv(bx, by, v, l1, l2, in.x, in.y);
    else nddo_multipole_block_azimuthal_deriv(bx, by, v, l1, l2, l1 + l2, in.x, in.y);
  };
  double F[SQ], Fx[SQ], Fy[SQ], Fxx[SQ], Fxy[SQ], Fyy[SQ];
  expand(F, in.f);
  expand1(Fx, Fy, in.f);
  std::fill(Fxx, Fxx + sz, 0.0);
  std::fill(Fxy, Fxy + sz, 0.0);
  std::fill(Fyy, Fyy + sz, 0.0);
  if (in.flag != 0) nddo_block_azimuthal_expand_deriv2(Fxx, Fxy, Fyy, in.f, l1, l2, in.x, in.y);
  else nddo_multipole_block_azimuthal_deriv2(Fxx, Fxy, Fyy, in.f, l1, l2, l1 + l2, in.x, in.y);
  // Per coordinate p (A_x, A_y, A_z, B_x, B_y, B_z): the pair-frame first
  // derivative F_p and the x, y slopes of the terms' derivative blocks.
  double xp[6], yp[6], Fp[6][SQ], Gx[6][SQ], Gy[6][SQ];
  for (int p = 0; p < 6; ++p) {
    xp[p] = p < 3 ? in.dxa[p] : in.dxb[p - 3];
    yp[p] = p < 3 ? in.dya[p] : in.dyb[p - 3];
    expand(Fp[p], in.g[p]);
    // Product rule for the pair frame: F depends on a coordinate through the radial terms,
    // expanded above, and through x and y. Leaving out the second part would treat T as fixed in
    // the moving frame.
    for (int e = 0; e < sz; ++e) Fp[p][e] += xp[p] * Fx[e] + yp[p] * Fy[e];
    expand1(Gx[p], Gy[p], in.g[p]);
  }
  auto pk = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  // Index of the terms' second derivative by coordinates p and q.
  auto hidx = [&](int p, int q) {
    // Coordinates 0..2 belong to A and 3..5 to B. For p = 4, q = 2 (B y, A z) the last line gives
    // 6 + 2 + 3 * 1 = 11, the same number as slot below, so terms and results share one layout.
    if (p < 3 && q < 3) return pk(p, q);
    if (p >= 3 && q >= 3) return 15 + pk(p - 3, q - 3);
    return p < 3 ? 6 + p + 3 * (q - 3) : 6 + q + 3 * (p - 3);
  };
  double terms[MAXTERMS];
  const int K = block_terms(l1, l2, in.flag);
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q <= p; ++q) {
      // The result block of (p, q), q <= p: packed A-A, A-B at 6 + 3b + a
      // (q the A coordinate a, p - 3 the B coordinate b), packed B-B.
      const int slot = p < 3 ? pk(p, q) : q >= 3 ? 15 + pk(p - 3, q - 3) : 6 + 3 * (p - 3) + q;
      const int hq = hidx(p, q);
      for (int k = 0; k < K; ++k) terms[k] = in.h[hq][k];
      double Fpq[SQ];
      expand(Fpq, terms);
      // Full second derivative of the pair-frame block: the terms' own part is already in Fpq, the
      // G products join one term derivative with one x or y slope, xpq and ypq carry the curvature
      // of the transverse coordinates, and the last three products carry the curvature of the
      // expansion in x and y.
      for (int e = 0; e < sz; ++e)
        Fpq[e] += xp[q] * Gx[p][e] + yp[q] * Gy[p][e] + xp[p] * Gx[q][e] + yp[p] * Gy[q][e] +
                  in.xpq[p][q] * Fx[e] + in.ypq[p][q] * Fy[e] + xp[p] * xp[q] * Fxx[e] +
                  (xp[p] * yp[q] + yp[p] * xp[q]) * Fxy[e] + yp[p] * yp[q] * Fyy[e];
      double* out = X[slot];
      // The result is a product of three factors, row rotation, pair-frame block and column
      // rotation, so its second derivative has nine parts. This is the one with both derivatives
      // on the block; the eight calls below supply the rest, all added into the same slot.
      qm_add_rotated_block(out, 1.0, in.D1, Fpq, in.D2, r1, c2);
      const int ca = p % 3, cb = q % 3;
      // The rotations depend on u = A - B only, so a derivative by a B component is minus the one
      // by u. For two B components the signs cancel, for an A-B pair they give -1.
      const double sp = p < 3 ? 1.0 : -1.0, sq = q < 3 ? 1.0 : -1.0;
      const double* dD1a = in.D1 + s1 * (1 + ca);
      const double* dD1b = in.D1 + s1 * (1 + cb);
      const double* dD2a = in.D2 + s2 * (1 + ca);
      const double* dD2b = in.D2 + s2 * (1 + cb);
      qm_add_rotated_block(out, sq, dD1b, Fp[p], in.D2, r1, c2);
      qm_add_rotated_block(out, sq, in.D1, Fp[p], dD2b, r1, c2);
      qm_add_rotated_block(out, sp, dD1a, Fp[q], in.D2, r1, c2);
      qm_add_rotated_block(out, sp, in.D1, Fp[q], dD2a, r1, c2);
      const double* d2D1 = in.D1 + s1 * (4 + pk(ca, cb));
      const double* d2D2 = in.D2 + s2 * (4 + pk(ca, cb));
      // Both derivatives on one rotation, then one on each. The last two calls differ in which
      // coordinate acts on the row side; both are needed even for p = q, where they give the
      // factor 2 of the product rule.
      qm_add_rotated_block(out, sp * sq, d2D1, F, in.D2, r1, c2);
      qm_add_rotated_block(out, sp * sq, in.D1, F, d2D2, r1, c2);
      qm_add_rotated_block(out, sp * sq, dD1a, F, dD2b, r1, c2);
      qm_add_rotated_block(out, sp * sq, dD1b, F, dD2a, r1, c2);
    }
}

// One radial term at the geometry of the call: value, gradient by the six
// coordinates of A and B and, for order 2, the second derivatives in the
// layout of the result (A-A packed, A-B at 6 + a + 3b, B-B packed). The
// form selects the function; a first exponent that is not positive gives 0.
struct term_geometry {
  // Arguments of the radial functions: r1 = |A - T|, r2 = |B - T|, and s, which is |A - B| or, for
  // form 0, the scalar product (A - T).(B - T).
  double r1, r2, s;
  double n1[3], n2[3];   // dr1/dA, dr2/dB
  double h1[6], h2[6];   // d2r1/dA2, d2r2/dB2 packed
  double sa[3], sb[3];   // ds/dA, ds/dB
  double hu[6];          // Hessian of |A - B| (forms other than 0)
  int angular;
};

term_geometry geometry_of(const double* A, const double* B, const double* T, int form, int order) {
  term_geometry g{};
  const double ra[3] = {A[0] - T[0], A[1] - T[1], A[2] - T[2]}, rb[3] = {B[0] - T[0], B[1] - T[1], B[2] - T[2]};
  const double u[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  // At least first order is asked for even when only values are wanted, because nu below is read
  // for any order and has no initial value.
  const int o = std::max(order, 1);
  qm_distance_derivs(&g.r1, g.n1, g.h1, ra, o);
  qm_distance_derivs(&g.r2, g.n2, g.h2, rb, o);
  g.angular = form == 0;
  if (g.angular) {
    // The scalar product is linear in A and in B, so its slopes are just the other vector. Its A-A
    // and B-B curvature is zero, hu stays zero, and its A-B curvature is the unit matrix, which
    // radial_term adds itself.
    g.s = ra[0] * rb[0] + ra[1] * rb[1] + ra[2] * rb[2];
    for (int c = 0; c < 3; ++c) {
      g.sa[c] = rb[c];
      g.sb[c] = ra[c];
    }
  } else {
    double nu[3];
    qm_distance_derivs(&g.s, nu, g.hu, u, o);
    for (int c = 0; c < 3; ++c) {
      g.sa[c] = nu[c];
      g.sb[c] = -nu[c];
    }
  }
  return g;
}

void radial_term(double* f, double* grad, double* hess, const qm_triad_rec& p, int form, const term_geometry& g,
                 int order) {
  // Written as a negated comparison so that a NaN exponent also gives 0. The derivatives of the
  // requested order must be cleared too, since the caller's buffers are not initialised.
  if (!(p.h[0] > 0)) {
    *f = 0;
    if (order >= 1) std::fill(grad, grad + 6, 0.0);
    if (order >= 2) std::fill(hess, hess + 21, 0.0);
    return;
  }
  const qm_three_centre_values v = form == 5   ? qm_three_centre_sech_legendre(p, g.r1, g.r2, g.s)
                                   : form == 0 ? qm_three_centre_angular(p, g.r1, g.r2, g.s)
                                               : qm_three_centre_power_legendre(p, g.r1, g.r2, g.s);
  *f = v.value;
  if (order == 0) return;
  for (int c = 0; c < 3; ++c) {
    // Chain rule over (r1, r2, s). Moving A changes r1 and s, moving B changes r2 and s, so
    // neither gradient has more than two parts.
    grad[c] = v.g[0] * g.n1[c] + v.g[2] * g.sa[c];
    grad[3 + c] = v.g[1] * g.n2[c] + v.g[2] * g.sb[c];
  }
  if (order == 1) return;
  // h of the arguments packed (11, 12, 22, 13, 23, 33).
  const double h11 = v.h[0], h12 = v.h[1], h22 = v.h[2], h13 = v.h[3], h23 = v.h[4], h33 = v.h[5];
  auto pk = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) {
      const int k = pk(a, b);
      // A-A: r1 and s depend on A.
      double aa = h11 * g.n1[a] * g.n1[b] + h13 * (g.n1[a] * g.sa[b] + g.sa[a] * g.n1[b]) +
                  h33 * g.sa[a] * g.sa[b] + v.g[0] * g.h1[k];
      // B-B: r2 and s depend on B.
      double bb = h22 * g.n2[a] * g.n2[b] + h23 * (g.n2[a] * g.sb[b] + g.sb[a] * g.n2[b]) +
                  h33 * g.sb[a] * g.sb[b] + v.g[1] * g.h2[k];
      // Curvature of s itself. |A - B| has the same second derivative by A-A and by B-B, as the
      // two sign changes cancel; the scalar product has none here.
      if (!g.angular) {
        aa += v.g[2] * g.hu[k];
        bb += v.g[2] * g.hu[k];
      }
      hess[k] = aa;
      hess[15 + k] = bb;
    }
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) {
      // A component a, B component b.
      double ab = h12 * g.n1[a] * g.n2[b] + h13 * g.n1[a] * g.sb[b] + h23 * g.sa[a] * g.n2[b] +
                  h33 * g.sa[a] * g.sb[b];
      // Mixed curvature of s: for the scalar product 1 when the components agree and 0 otherwise,
      // for |A - B| minus its Hessian by u. r1 and r2 add nothing, as each depends on one of the
      // two centres only.
      if (g.angular) ab += a == b ? v.g[2] : 0.0;
      else ab -= v.g[2] * g.hu[pk(a, b)];
      hess[6 + a + 3 * b] = ab;
    }
}

} // namespace

// Walks the shell pairs exactly as qm_three_centre_element does, so the two loops must change
// together. For la = lb = 1 a pair element takes 1 + 2 + 2 + 5 = 10 records, an on-site one 1 + 2
// + 4 = 7. A negative lb gives 0.
int qm_three_centre_element_terms(int la, int lb, int flag) {
  int n = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (flag != 0 ? la : l2); ++l1) n += block_terms(l1, l2, flag);
  return n;
}

void qm_three_centre_element(const qm_three_centre_element_args& a) {
  // The output is left untouched on this return, not cleared.
  if (a.lb < 0 || (a.flag != 0 && a.la < 0)) return;
  const int order = a.order;
  const int ni = (a.la + 1) * (a.la + 1), nj = (a.lb + 1) * (a.lb + 1), n = ni * nj;
  const int nblocks = order == 0 ? 1 : order == 1 ? 6 : 21;
  std::fill(a.out, a.out + static_cast<std::size_t>(nblocks) * n, 0.0);

  // Pair frame of u = A - B and the transverse position of T seen from the
  // midpoint of A and B.
  const double u[3] = {a.pos_a[0] - a.pos_b[0], a.pos_a[1] - a.pos_b[1], a.pos_a[2] - a.pos_b[2]};
  // Ten blocks of nine numbers: the three axes at 0, their derivatives by u_c at 9 + 9 c and the
  // packed second derivatives at 36. Only the first two axes, the transverse ones, are used for x
  // and y below.
  double frame[90];
  mol_unit_vector_derivs(frame, u, order);
  const double d[3] = {a.pos_t[0] - 0.5 * (a.pos_a[0] + a.pos_b[0]), a.pos_t[1] - 0.5 * (a.pos_a[1] + a.pos_b[1]),
                       a.pos_t[2] - 0.5 * (a.pos_a[2] + a.pos_b[2])};
  const double* ex = frame;
  const double* ey = frame + 3;
  const double x = ex[0] * d[0] + ex[1] * d[1] + ex[2] * d[2];
  const double y = ey[0] * d[0] + ey[1] * d[1] + ey[2] * d[2];
  // dx/dA_c, dx/dB_c and the same for y.
  double dxa[3] = {0, 0, 0}, dxb[3] = {0, 0, 0}, dya[3] = {0, 0, 0}, dyb[3] = {0, 0, 0};
  if (order >= 1)
    for (int c = 0; c < 3; ++c) {
      const double* dex = frame + 9 + 9 * c;
      const double* dey = dex + 3;
      const double px = dex[0] * d[0] + dex[1] * d[1] + dex[2] * d[2];
      const double py = dey[0] * d[0] + dey[1] * d[1] + dey[2] * d[2];
      // A step of A turns the frame by +u and moves the midpoint by half the step, which takes
      // half the axis component off x; B turns it the other way but moves the midpoint alike. The
      // two derivatives sum to -ex[c], as a common shift of A and B against T requires.
      dxa[c] = px - 0.5 * ex[c];
      dxb[c] = -px - 0.5 * ex[c];
      dya[c] = py - 0.5 * ey[c];
      dyb[c] = -py - 0.5 * ey[c];
    }
  // Second derivatives x_pq, y_pq over the six coordinates p, q of A and B
  // (A first); u = A - B gives the signs s_p.
  double xpq[6][6] = {}, ypq[6][6] = {};
  if (order >= 2)
    for (int p = 0; p < 6; ++p)
      for (int q = 0; q < 6; ++q) {
        const int ca = p % 3, cb = q % 3;
        const double sp = p < 3 ? 1.0 : -1.0, sq = q < 3 ? 1.0 : -1.0;
        const int hi = std::max(ca, cb), lo = std::min(ca, cb);
        const double* d2 = frame + 36 + 9 * (hi * (hi + 1) / 2 + lo);
        const double* dea = frame + 9 + 9 * ca;
        const double* deb = frame + 9 + 9 * cb;
        for (int w = 0; w < 2; ++w) {
          const int o = 3 * w;
          const double dd = d2[o] * d[0] + d2[o + 1] * d[1] + d2[o + 2] * d[2];
          // The position d is linear in A and B, so only two kinds of part occur: second
          // derivative of the axis times d, and first derivative of the axis times the shift -1/2
          // of d, once for each order of p and q. The offset o picks the x or the y axis.
          const double v = sp * sq * dd - 0.5 * sp * dea[o + cb] - 0.5 * sq * deb[o + ca];
          (w == 0 ? xpq : ypq)[p][q] = v;
        }
      }
  const int lmax = std::max(a.la, a.lb);
  double tables[MAXL_three_centre_element + 1][TABLE_three_centre_element];
  double* tp[MAXL_three_centre_element + 1] = {tables[0], tables[1], tables[2], tables[3]};
  spf_harmonic_tables(tp, frame, lmax, order);

  // Read before the loops, so params must hold at least one record; one form, and hence one
  // meaning of s, serves all terms.
  const int form = a.params[0].form;
  const term_geometry geo = geometry_of(a.pos_a, a.pos_b, a.pos_t, form, order);
  const qm_triad_rec* rec = a.params;
  // The records are consumed in this loop order, column shell outside and row shell inside.
  // Swapping the loops would give terms to the wrong blocks without any error.
  for (int l2 = 0; l2 <= a.lb; ++l2)
    for (int l1 = 0; l1 <= (a.flag != 0 ? a.la : l2); ++l1) {
      const int K = block_terms(l1, l2, a.flag);
      // Radial terms: values and their Cartesian gradients by A and B.
      double f[MAXTERMS], g[6][MAXTERMS], h[21][MAXTERMS];
      // rec is not reset between blocks. radial_term writes t1 and t2 only up to the requested
      // order, hence the guarded copies.
      for (int k = 0; k < K; ++k, ++rec) {
        double t1[6], t2[21];
        radial_term(&f[k], t1, t2, *rec, form, geo, order);
        if (order >= 1)
          for (int c = 0; c < 6; ++c) g[c][k] = t1[c];
        if (order >= 2)
          for (int c = 0; c < 21; ++c) h[c][k] = t2[c];
      }
      const int r1 = 2 * l1 + 1, c2 = 2 * l2 + 1, sz = r1 * c2;
      auto expand = [&](double* blk, const double* v) {
        std::fill(blk, blk + sz, 0.0);
        if (a.flag != 0) nddo_block_azimuthal_expand(blk, v, l1, l2, x, y);
        else nddo_multipole_block_azimuthal(blk, v, l1, l2, l1 + l2, x, y);
      };
      double F[SQ];
      expand(F, f);
      const double* D1 = tables[l1];
      const double* D2 = tables[l2];
      const int s1 = r1 * r1, s2 = c2 * c2;
      double X[21][SQ];
      // Cleared because qm_add_rotated_block accumulates several contributions into each block.
      for (int q = 0; q < nblocks; ++q) std::fill(X[q], X[q] + r1 * c2, 0.0);
      if (order == 2) {
        second_derivative_blocks(X, {f, g, h, l1, l2, a.flag, x, y, dxa, dxb, dya, dyb, xpq, ypq, D1, D2});
      } else if (order == 0) {
        qm_add_rotated_block(X[0], 1.0, D1, F, D2, r1, c2);
      } else {
        double Fx[SQ], Fy[SQ];
        std::fill(Fx, Fx + sz, 0.0);
        std::fill(Fy, Fy + sz, 0.0);
        if (a.flag != 0) nddo_block_azimuthal_expand_deriv(Fx, Fy, f, l1, l2, x, y);
        else nddo_multipole_block_azimuthal_deriv(Fx, Fy, f, l1, l2, l1 + l2, x, y);
        for (int c = 0; c < 3; ++c) {
          // Pair-frame derivative blocks by A_c and B_c, then the turn of
          // the frame (+ for A, - for B).
          double FA[SQ], FB[SQ];
          expand(FA, g[c]);
          expand(FB, g[3 + c]);
          for (int e = 0; e < sz; ++e) {
            FA[e] += dxa[c] * Fx[e] + dya[c] * Fy[e];
            FB[e] += dxb[c] * Fx[e] + dyb[c] * Fy[e];
          }
          qm_add_rotated_block(X[c], 1.0, D1, FA, D2, r1, c2);
          qm_add_rotated_block(X[3 + c], 1.0, D1, FB, D2, r1, c2);
          const double* dD1 = D1 + s1 * (1 + c);
          const double* dD2 = D2 + s2 * (1 + c);
          // The turn of the frame by u contributes to A_c with + and to B_c with -, once through
          // the row rotation and once through the column rotation.
          for (int sgn = 0; sgn < 2; ++sgn) {
            const double w = sgn == 0 ? 1.0 : -1.0;
            qm_add_rotated_block(X[3 * sgn + c], w, dD1, F, D2, r1, c2);
            qm_add_rotated_block(X[3 * sgn + c], w, D1, F, dD2, r1, c2);
          }
        }
      }
      for (int q = 0; q < nblocks; ++q) {
        double* dst = a.out + static_cast<std::size_t>(q) * n;
        for (int j = 0; j < c2; ++j)
          for (int i = 0; i < r1; ++i) {
            // A shell l starts at l * l: l1 = 1 fills rows 1 to 3, l2 = 2 columns 4 to 8. With
            // flag 0 and la = lb = 2 (ni = 9), element i = 1, j = 0 of that block goes to 2 + 9 *
            // 4 = 38 and is mirrored to 4 + 9 * 2 = 22. The mirror relies on la = lb.
            const int row = l1 * l1 + i, col = l2 * l2 + j;
            dst[row + ni * col] = X[q][i + r1 * j];
            if (a.flag == 0 && l1 != l2) dst[col + ni * row] = X[q][i + r1 * j];
          }
      }
    }
}

// A non-null params selects the element route. In the chain route spec.la becomes the l of T,
// spec.lb and spec.flag are not read, and the cut-off fields keep their defaults.
void qm_three_centre_eval(double* out, const double* pos_a, const double* pos_b, const double* pos_t,
                          const qm_three_centre_spec_rec& spec, int order) {
  if (spec.params) {
    qm_three_centre_element_args a;
    a.out = out;
    a.pos_a = pos_a;
    a.pos_b = pos_b;
    a.pos_t = pos_t;
    a.params = spec.params;
    a.la = spec.la;
    a.lb = spec.lb;
    a.flag = spec.flag;
    a.order = order;
    qm_three_centre_element(a);
    return;
  }
  qm_three_centre_chain_args a;
  a.out = out;
  a.pos_a = pos_a;
  a.pos_b = pos_b;
  a.pos_t = pos_t;
  a.p_ta = spec.set_ta;
  a.p_tb = spec.set_tb;
  a.p_ab = spec.set_ab;
  a.la = spec.l_a;
  a.lb = spec.l_b;
  a.lt = spec.la;
  a.order = order;
  qm_three_centre_chain(a);
}

void qm_check_three_centre_element(double* pos_a, double* pos_b, const double* pos_t, const qm_triad_rec* params,
                                   const qm_radial_rec* set_ta, const qm_radial_rec* set_tb,
                                   const qm_radial_rec* set_ab, int la, int lb, int l_a, int l_b, int flag) {
  // The chain block is square over the shells of T, hence cols = rows without params; n must match
  // what qm_three_centre_eval writes per block.
  const int rows = (la + 1) * (la + 1), cols = params ? (lb + 1) * (lb + 1) : rows, n = rows * cols;
  qm_three_centre_spec_rec spec;
  spec.params = params;
  spec.set_ta = set_ta;
  spec.set_tb = set_tb;
  spec.set_ab = set_ab;
  spec.la = la;
  spec.lb = lb;
  spec.l_a = l_a;
  spec.l_b = l_b;
  spec.flag = flag;
  auto eval = [&](double* out, int order) { qm_three_centre_eval(out, pos_a, pos_b, pos_t, spec, order); };
  // half is 1 / (2 h) = 1 / 0.0002 = 5000, so changing the step means changing both.
  constexpr double h = 1e-4, half = 5000.0;
  const char axis[3] = {'x', 'y', 'z'};
  std::vector<double> g(6 * static_cast<std::size_t>(n)), hh(21 * static_cast<std::size_t>(n)),
      p(6 * static_cast<std::size_t>(n)), m(6 * static_cast<std::size_t>(n)), diff(static_cast<std::size_t>(n));
  // Prints the line, the analytic block and the difference of
  // half (plus - minus) against it.
  auto report = [&](const char* label, const double* plus, const double* minus, const double* analytic) {
    double worst = 0;
    for (int e = 0; e < n; ++e) {
      diff[static_cast<std::size_t>(e)] = (plus[e] - minus[e]) * half - analytic[e];
      worst = std::max(worst, std::fabs(diff[static_cast<std::size_t>(e)]));
    }
    std::printf("%s: max=%12.10lf\n", label, worst);
    out_print_matrix(analytic, rows, cols, 0);
    std::printf("diff:\n");
    out_print_matrix(diff.data(), rows, cols, 0);
  };
  char label[16];
  eval(g.data(), 1);
  for (int centre = 0; centre < 2; ++centre)
    for (int i = 0; i < 3; ++i) {
      double* x = centre == 0 ? pos_a : pos_b;
      const double keep = x[i];
      x[i] = keep + h;
      eval(p.data(), 0);
      x[i] = keep - h;
      eval(m.data(), 0);
      // The saved value is put back rather than h taken off again, which could leave a rounding
      // error in the caller's coordinates.
      x[i] = keep;
      std::snprintf(label, sizeof label, "H%c%c", axis[i], centre == 0 ? 'i' : 'j');
      report(label, p.data(), m.data(), g.data() + static_cast<std::size_t>(3 * centre + i) * n);
    }
  // The second derivatives are checked against differences of the analytic first ones, not of
  // values, so the first-derivative lines should be judged before these.
  eval(hh.data(), 2);
  auto pk = [](int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  for (int centre = 0; centre < 2; ++centre)
    for (int k = 0; k < 3; ++k) {
      double* x = centre == 0 ? pos_a : pos_b;
      const double keep = x[k];
      x[k] = keep + h;
      eval(p.data(), 1);
      x[k] = keep - h;
      eval(m.data(), 1);
      x[k] = keep;
      // All nine (l, k) pairs are compared although the stored block is packed: (x, y) and (y, x)
      // read the same analytic block but come from different displacements.
      for (int l = 0; l < 3; ++l) {
        const std::size_t own = static_cast<std::size_t>(3 * centre + l) * n;
        const int blk = centre == 0 ? pk(l, k) : 15 + pk(l, k);
        std::snprintf(label, sizeof label, "H%c%c%s", axis[l], axis[k], centre == 0 ? "ii" : "jj");
        report(label, p.data() + own, m.data() + own, hh.data() + static_cast<std::size_t>(blk) * n);
      }
      // The mixed blocks are tested once, by moving B and watching the derivatives by A. For k =
      // 1, l = 2 (B y, A z) the block is 6 + 3 + 2 = 11.
      if (centre == 0) continue;
      for (int l = 0; l < 3; ++l) {
        const std::size_t by_a = static_cast<std::size_t>(l) * n;
        std::snprintf(label, sizeof label, "H%c%cij", axis[l], axis[k]);
        report(label, p.data() + by_a, m.data() + by_a, hh.data() + static_cast<std::size_t>(6 + 3 * k + l) * n);
      }
    }
  std::fflush(stdout);
}

} // namespace talvero
