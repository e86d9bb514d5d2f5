// Valence kernels of the MM0 force field. The two-centre kernels are
// closed forms in r; the three- and four-centre kernels are written once
// over the bond vectors with forward-mode derivatives (mm0_jet.hpp) and
// their results mapped onto the atoms.
#include "models/mm0/mm0_valence.hpp"

#include "models/mm0/mm0_jet.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <cmath>
#include <numbers>

namespace talvero {

// Computes energies, gradients and packed Hessian blocks of bonded terms between two, three and
// four atoms. Two-centre kernels differentiate a function of r by hand and pass E' and E'' to
// radial_outputs; angle, torsion and out-of-plane kernels build their energy from jets of the bond
// vectors, and scatter turns those derivatives into atom blocks by the chain rule. The radial
// weight is shared by both groups. Null pointers choose the derivative level: a Hessian is
// produced only along with a gradient, and results overwrite the outputs.
void mm0_radial_weight(double* f0, double* f1, double* f2, double r, double a, double r0,
                       double c) {
  const bool d1 = f1 != nullptr, d2 = d1 && f2 != nullptr;
  // A non-positive a switches the weight off: the factor is 1 at any distance and its derivatives
  // vanish.
  if (a <= 0.0) {
    *f0 = 1.0;
    if (d1) *f1 = 0.0;
    if (d2) *f2 = 0.0;
    return;
  }
  const double p = std::pow(r / r0, a * r0);
  if (c <= 0.0) {
    // The weight (r/r0)^(a r0) exp(-a (r - r0)) peaks at r = r0 with value 1. For a = 2, r0 = 1.5,
    // r = 3 it is 2^3 * exp(-3) = 0.398.
    const double f = p * std::exp(-a * (r - r0));
    *f0 = f;
    // The logarithmic derivative is a r0 / r - a = -a (r - r0) / r, which gives f1 and,
    // differentiated once more, f2.
    if (d1) *f1 = -a * (r - r0) * f / r;
    if (d2) *f2 = a * (a * (r - r0) * (r - r0) - r0) * f / (r * r);
    return;
  }
  if (r > c) {
    *f0 = 0.0;
    if (d1) *f1 = 0.0;
    if (d2) *f2 = 0.0;
    return;
  }
  double S[3] = {0.0, 0.0, 0.0};
  // S holds the cut-off exponential and its derivatives by the scaled variable a (r - r0), so each
  // derivative by r brings a factor a. The order requested matches the pointers, and unrequested
  // entries stay zero.
  spf_exp_cutoff_long(S, d2 ? 2 : (d1 ? 1 : 0), a * (r - r0), a * (c - r0));
  *f0 = p * S[0];
  // Product rule with the power p, whose derivatives are p a r0 / r and p a r0 (a r0 - 1) / r^2.
  if (d1) *f1 = p * (a * r0 * S[0] / r + a * S[1]);
  if (d2)
    *f2 = p * (a * r0 * (a * r0 - 1.0) * S[0] / (r * r) + 2.0 * a * a * r0 * S[1] / r +
               a * a * S[2]);
}

namespace {

// Gradient (E'/r) d and block (E'/r) I + ((E'' - E'/r)/r^2) d d^T of a
// function of r = |d|.
void radial_outputs(double* gA, double* HAA, const double* d, double r, double e1, double e2) {
  if (!gA) return;
  const double s = e1 / r;
  for (int k = 0; k < 3; ++k) gA[k] = s * d[k];
  if (!HAA) return;
  const double t = (e2 - s) / (r * r);
  // Lower triangle in the order xx, yx, yy, zx, zy, zz. Since d = A - B, this is A's own block;
  // B's gradient is -gA, the AB block is -HAA and the BB block equals HAA. The separation must not
  // be zero.
  HAA[0] = t * d[0] * d[0] + s;
  HAA[1] = t * d[1] * d[0];
  HAA[2] = t * d[1] * d[1] + s;
  HAA[3] = t * d[2] * d[0];
  HAA[4] = t * d[2] * d[1];
  HAA[5] = t * d[2] * d[2] + s;
}

double separation(double* d, const double* pA, const double* pB) {
  for (int k = 0; k < 3; ++k) d[k] = pA[k] - pB[k];
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

} // namespace

void mm0_radial_pair(double* value, double* grad, double* hess, const double* A,
                     const double* B, double a, double r0, double c, double w0, double m) {
  double d[3];
  const double r = separation(d, A, B);
  double f = 0.0, f1 = 0.0, f2 = 0.0;
  // The derivative pointers follow grad and hess, so the energy alone costs no derivative work.
  mm0_radial_weight(&f, grad ? &f1 : nullptr, hess ? &f2 : nullptr, r, a, r0, c);
  const double w = w0 + m * (r - r0);
  *value = w * f;
  // The factor w is linear in r, so its second derivative drops out and 2 m f1 is the cross term.
  radial_outputs(grad, grad ? hess : nullptr, d, r, f1 * w + f * m, w * f2 + 2.0 * m * f1);
}

void mm0_bond_stretch(double* E, double* gA, double* HAA, const double* pA, const double* pB,
                      double a, double b, double c) {
  double d[3];
  const double r = separation(d, pA, pB);
  // The energy is a + b (r - c)^2 / r, with minimum a at r = c. With y = 1 - c/r and y' = (1 -
  // y)/r the derivatives reduce to polynomials in y: for c = 1, r = 2, y = 0.5 the slope is 0.75 b
  // and the curvature 0.25 b.
  const double y = (r - c) / r;
  *E = a + b * (r - c) * y;
  if (!gA) return;
  const double e1 = b * y * (2.0 - y);
  const double e2 = (b / r) * (2.0 - 4.0 * y + 2.0 * y * y);
  radial_outputs(gA, HAA, d, r, e1, e2);
}

void mm0_bond_sech(double* E, double* gA, double* HAA, const double* pA, const double* pB,
                   const double* p, double a, double b, double c) {
  double d[3];
  const double r = separation(d, pA, pB);
  const int order = !gA ? 0 : (!HAA ? 1 : 2);
  const double x = a * (r - b);
  double F[3] = {0.0, 0.0, 0.0};
  // Without a cutoff F = exp(-x), and F / (1 + F^2) is half the hyperbolic secant of x, largest at
  // r = b where it is 0.5.
  if (c <= 0.0) {
    F[0] = std::exp(-x);
    F[1] = -F[0];
    F[2] = F[0];
  } else {
    spf_exp_cutoff_long(F, order, x, a * (c - b));
  }
  const double F2 = F[0] * F[0], den = 1.0 + F2;
  const double S = F[0] / den;
  // The polynomial is in the scaled variable x = a (r - b), so p[0], p[1] and p[2] share one unit,
  // and the factors a and a^2 enter in e1 and e2.
  const double P = p[0] + p[1] * x + p[2] * x * x;
  *E = P * S;
  if (order == 0) return;
  const double P1 = p[1] + 2.0 * p[2] * x, P2 = 2.0 * p[2];
  const double S1 = F[1] * (1.0 - F2) / (den * den);
  // Written for a general F, not just the plain exponential, so that the cut-off form uses the
  // same formula. At order 1 F[2] may still be zero; e2 is then meaningless but is not read, as
  // HAA is null.
  const double S2 =
      ((1.0 - F2) * den * F[2] - 2.0 * F[0] * F[1] * F[1] * (3.0 - F2)) / (den * den * den);
  const double e1 = a * (P1 * S + P * S1);
  const double e2 = a * a * (P2 * S + 2.0 * P1 * S1 + P * S2);
  radial_outputs(gA, HAA, d, r, e1, e2);
}

void mm0_pair_exp_yukawa(double* E, double* gA, double* HAA, const double* pA,
                         const double* pB, double a, double b, double c, double dd, double e,
                         double f) {
  double d[3];
  const double r = separation(d, pA, pB);
  const double u = e * std::exp(-f * a) / a;
  // u is the screened term at r = a. The constants b - u and v are chosen so that E(a) = b and
  // E'(a) = 0 whatever c, dd, e and f are; the curvature there is 2c - f^2 b + 2u / a^2. Changing
  // u or v alone would shift the stationary point.
  const double v = b * f + u / a;
  const double del = r - a;
  const double damp = std::exp(-f * del);
  const double Q = b - u + v * del + c * del * del + dd * del * del * del;
  const double screened = e * std::exp(-f * r);
  *E = Q * damp + screened / r;
  if (!gA) return;
  const double Q1 = v + 2.0 * c * del + 3.0 * dd * del * del;
  const double Q2 = 2.0 * c + 6.0 * dd * del;
  // Each derivative of the damping brings -f, which gives Q1 - f Q and then Q2 - 2 f Q1 + f^2 Q;
  // the second part differentiates exp(-f r) / r directly.
  const double e1 = (Q1 - f * Q) * damp - screened * (f / r + 1.0 / (r * r));
  const double e2 = (Q2 - 2.0 * f * Q1 + f * f * Q) * damp +
                    screened * (f * f / r + 2.0 * f / (r * r) + 2.0 / (r * r * r));
  radial_outputs(gA, HAA, d, r, e1, e2);
}

namespace {

template <int M, int O>
using JetValence = Mm0Jet<M, O>;

// The weight of a bond length given as a jet.
template <int M, int O>
JetValence<M, O> weight(const JetValence<M, O>& r, double a, double b, double c) {
  double f0 = 0.0, f1 = 0.0, f2 = 0.0;
  // Asks for just the derivatives that order O carries; the chain step then turns them from
  // derivatives by r into derivatives by the bond components.
  mm0_radial_weight(&f0, O >= 1 ? &f1 : nullptr, O >= 2 ? &f2 : nullptr, r.v, a, b, c);
  return mm0_jet_chain(r, f0, f1, f2);
}

// The three components of bond vector u (variables 3u .. 3u+2).
template <int M, int O>
void vector_jets(JetValence<M, O>* out, const double* d, int u) {
  for (int k = 0; k < 3; ++k) out[k] = JetValence<M, O>::variable(3 * u + k, d[k]);
}

template <int M, int O>
JetValence<M, O> dot_valence(const JetValence<M, O>* a, const JetValence<M, O>* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <int M, int O>
void cross(JetValence<M, O>* out, const JetValence<M, O>* a, const JetValence<M, O>* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Index of a symmetric matrix stored as its lower triangle; both orders reach the same element,
// (2, 1) and (1, 2) giving 4.
int packed_valence(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Maps derivatives by the bond vectors onto the atoms: coef[atom][u] is
// d(bond vector u)/d(atom position) (+1, -1 or 0). g: natom gradients; H:
// the natom (natom + 1)/2 blocks in row order.
template <int M, int O>
void scatter(const JetValence<M, O>& J, const int (*coef)[3], int natom, double* const* g,
             double* const* H) {
  // Three variables per bond vector, so M = 6 reads two columns of coef and ignores the third.
  constexpr int m = M / 3;
  if constexpr (O >= 1)
    for (int a = 0; a < natom; ++a)
      for (int x = 0; x < 3; ++x) {
        double s = 0.0;
        // With the torsion row {-1, 0, 1} this gives atom 3 the gradient -dE/dd1 + dE/dd3.
        for (int u = 0; u < m; ++u) s += coef[a][u] * J.g[3 * u + x];
        g[a][x] = s;
      }
  if constexpr (O >= 2) {
    int block = 0;
    for (int j = 0; j < natom; ++j)
      for (int k = 0; k <= j; ++k, ++block) {
        double* out = H[block];
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y) {
            // Diagonal blocks are symmetric and stored as 6 packed elements, while off-diagonal
            // blocks hold 9, rows for the atom with the higher index. Writing the upper half here
            // would hit wrong slots.
            if (j == k && y > x) continue;
            double s = 0.0;
            for (int u = 0; u < m; ++u)
              for (int v = 0; v < m; ++v)
                s += coef[j][u] * coef[k][v] * J.h[packed_valence(3 * u + x, 3 * v + y)];
            if (j == k)
              out[x * (x + 1) / 2 + y] = s;
            else
              out[3 * x + y] = s;
          }
      }
  }
}

// Filled by position in the kernel below, so the field order is part of the contract. The pointers
// refer to the caller's arrays, which must outlive the evaluation.
struct AngleArgs {
  const double *d1, *d2, *k;
  double a1, a2, b1, b2, c1, c2;
};

template <int O>
JetValence<6, O> angle_energy(const AngleArgs& q) {
  using J = JetValence<6, O>;
  J v1[3], v2[3];
  vector_jets(v1, q.d1, 0);
  vector_jets(v2, q.d2, 1);
  const J r1 = mm0_jet_sqrt(dot_valence(v1, v1)), r2 = mm0_jet_sqrt(dot_valence(v2, v2));
  const J f = weight(r1, q.a1, q.b1, q.c1) * weight(r2, q.a2, q.b2, q.c2);
  // Coupling of the two stretches, zero when either bond has its length b; k[4] .. k[7] then have
  // no effect.
  const J s = (q.a1 * q.a2) * ((-q.b1 + r1) * (-q.b2 + r2));
  const J x = dot_valence(v1, v2) * mm0_jet_inverse(r1 * r2);
  const J x2 = x * x;
  // Legendre polynomials P2 and P3 of the cosine x. At a right angle x = 0, P2 = -0.5 and P3 = 0.
  // Working with the cosine avoids an arc cosine, whose derivative diverges for a straight angle.
  const J P2 = -0.5 + 1.5 * x2;
  const J P3 = x * (-1.5 + 2.5 * x2);
  const J e0 = q.k[0] + q.k[4] * s, e1 = q.k[1] + q.k[5] * s, e2 = q.k[2] + q.k[6] * s,
          e3 = q.k[3] + q.k[7] * s;
  return f * (e0 + e1 * x + e2 * P2 + e3 * P3);
}

struct FourArgs {
  const double *d1, *d2, *d3, *k;
  double a1, a2, a3, b1, b2, b3, c1, c2, c3;
};

template <int O>
JetValence<9, O> torsion_energy(const FourArgs& q) {
  using J = JetValence<9, O>;
  J v1[3], v2[3], v3[3], u[3], w[3];
  vector_jets(v1, q.d1, 0);
  vector_jets(v2, q.d2, 1);
  vector_jets(v3, q.d3, 2);
  // The common axis is v3. u and w are normal to the planes (v1, v3) and (v2, v3), so their angle
  // is the dihedral phi, zero when v1 and v2 point to the same side.
  cross(u, v1, v3);
  cross(w, v2, v3);
  const J N = dot_valence(u, w), m12 = dot_valence(u, u) * dot_valence(w, w);
  const J r1s = dot_valence(v1, v1), r2s = dot_valence(v2, v2), r3s = dot_valence(v3, v3);
  const J r1 = mm0_jet_sqrt(r1s), r2 = mm0_jet_sqrt(r2s), r3 = mm0_jet_sqrt(r3s);
  const J f = weight(r1, q.a1, q.b1, q.c1) * weight(r2, q.a2, q.b2, q.c2) *
              weight(r3, q.a3, q.b3, q.c3);
  // When a3 switches the weight of the axis off, sigma is 1, so the terms linear in r3 stay in the
  // energy.
  const double sigma = q.a3 > 0.0 ? q.a3 : 1.0;
  // Dividing by bond lengths and not by |u| |w| leaves the factor s, the product of the sines of
  // the two bond angles. The terms in c1, c2 and c3 fade out as a bond angle becomes straight,
  // where phi is undefined, and no division by a vanishing normal occurs.
  const J Ri = mm0_jet_inverse(r1 * r2 * r3s);
  const J c1 = N * Ri;                     // s cos phi
  const J m = m12 * (Ri * Ri);             // s^2
  const J c2 = 2.0 * (c1 * c1) - m;        // s^2 cos 2phi
  const J c3 = c1 * (4.0 * (c1 * c1) - 3.0 * m); // s^3 cos 3phi
  const J e0 = q.k[0] + (sigma * q.k[4]) * r3, e1 = q.k[1] + (sigma * q.k[5]) * r3,
          e2 = q.k[2] + (sigma * q.k[6]) * r3, e3 = q.k[3] + (sigma * q.k[7]) * r3;
  return f * (e0 + e1 * c1 + e2 * c2 + e3 * c3);
}

template <int O>
JetValence<9, O> out_of_plane_energy(const FourArgs& q) {
  using J = JetValence<9, O>;
  J v1[3], v2[3], v3[3], n[3];
  vector_jets(v1, q.d1, 0);
  vector_jets(v2, q.d2, 1);
  vector_jets(v3, q.d3, 2);
  cross(n, v2, v3);
  const J T = dot_valence(n, v1);
  const J r1s = dot_valence(v1, v1), r2s = dot_valence(v2, v2), r3s = dot_valence(v3, v3);
  const J f = weight(mm0_jet_sqrt(r1s), q.a1, q.b1, q.c1) *
              weight(mm0_jet_sqrt(r2s), q.a2, q.b2, q.c2) *
              weight(mm0_jet_sqrt(r3s), q.a3, q.b3, q.c3);
  // Squared triple product of the unit bond vectors: 0 when they lie in one plane, 1 when they are
  // mutually perpendicular. The square makes mirror images equal in energy.
  const J vol2 = (T * T) * mm0_jet_inverse(r1s * r2s * r3s);
  return f * (q.k[0] + (0.5 * q.k[1]) * vol2);
}

// Evaluates kernel K at the level the pointers ask for and maps the result.
template <int M, class K>
void evaluate_valence(double* E, double* const* g, double* const* H, const int (*coef)[3], int natom,
              const K& kernel) {
  // Only the first pointer of each set is tested, so a caller passes all gradients or none, and
  // likewise all Hessian blocks.
  if (!g[0]) {
    *E = kernel.template operator()<0>().v;
  } else if (!H[0]) {
    const auto J = kernel.template operator()<1>();
    *E = J.v;
    scatter<M, 1>(J, coef, natom, g, H);
  } else {
    const auto J = kernel.template operator()<2>();
    *E = J.v;
    scatter<M, 2>(J, coef, natom, g, H);
  }
}

} // namespace

void mm0_angle_kernel(double* E, double* g1, double* g2, double* g3, double* H11, double* H21,
                      double* H22, double* H31, double* H32, double* H33, const double* p1,
                      const double* p2, const double* p3, const double* k, double a1,
                      double a2, double b1, double b2, double c1, double c2) {
  double d1[3], d2[3];
  for (int x = 0; x < 3; ++x) {
    d1[x] = p1[x] - p3[x];
    d2[x] = p2[x] - p3[x];
  }
  const AngleArgs q{d1, d2, k, a1, a2, b1, b2, c1, c2};
  // Atom 3 is the vertex and carries minus the sum of the other two rows, so the gradients add up
  // to zero. The third column is padding for the shared table type.
  static constexpr int coef[3][3] = {{1, 0, 0}, {0, 1, 0}, {-1, -1, 0}};
  double* const g[3] = {g1, g2, g3};
  double* const H[6] = {H11, H21, H22, H31, H32, H33};
  evaluate_valence<6>(E, g, H, coef, 3, [&]<int O>() { return angle_energy<O>(q); });
}

void mm0_torsion_kernel(double* E, double* g1, double* g2, double* g3, double* g4, double* H11,
                        double* H21, double* H22, double* H31, double* H32, double* H33,
                        double* H41, double* H42, double* H43, double* H44, const double* p1,
                        const double* p2, const double* p3, const double* p4, const double* h,
                        double a1, double a2, double a3, double b1, double b2, double b3,
                        double c1, double c2, double c3) {
  double d1[3], d2[3], d3[3];
  for (int x = 0; x < 3; ++x) {
    d1[x] = p1[x] - p3[x];
    d2[x] = p2[x] - p4[x];
    d3[x] = p3[x] - p4[x];
  }
  const FourArgs q{d1, d2, d3, h, a1, a2, a3, b1, b2, b3, c1, c2, c3};
  // d1 = p1 - p3, d2 = p2 - p4, d3 = p3 - p4.
  static constexpr int coef[4][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 1}, {0, -1, -1}};
  double* const g[4] = {g1, g2, g3, g4};
  double* const H[10] = {H11, H21, H22, H31, H32, H33, H41, H42, H43, H44};
  evaluate_valence<9>(E, g, H, coef, 4, [&]<int O>() { return torsion_energy<O>(q); });
}

void mm0_out_of_plane_kernel(double* E, double* g1, double* g2, double* g3, double* g4,
                             double* H11, double* H21, double* H22, double* H31, double* H32,
                             double* H33, double* H41, double* H42, double* H43, double* H44,
                             const double* p1, const double* p2, const double* p3,
                             const double* p4, const double* k, double a1, double a2, double a3,
                             double b1, double b2, double b3, double c1, double c2, double c3,
                             int chain) {
  // With chain set, the first bond starts at atom 3 and no longer at the centre, atom 4. The
  // coefficient table chosen below must follow this same switch, or the derivatives land on the
  // wrong atoms.
  const double* base = chain ? p3 : p4;
  double d1[3], d2[3], d3[3];
  for (int x = 0; x < 3; ++x) {
    d1[x] = p1[x] - base[x];
    d2[x] = p2[x] - p4[x];
    d3[x] = p3[x] - p4[x];
  }
  const FourArgs q{d1, d2, d3, k, a1, a2, a3, b1, b2, b3, c1, c2, c3};
  static constexpr int centred[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, -1, -1}};
  static constexpr int chained[4][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 1}, {0, -1, -1}};
  double* const g[4] = {g1, g2, g3, g4};
  double* const H[10] = {H11, H21, H22, H31, H32, H33, H41, H42, H43, H44};
  evaluate_valence<9>(E, g, H, chain ? chained : centred, 4,
              [&]<int O>() { return out_of_plane_energy<O>(q); });
}

void mm0_angle_charge_weights(double* w1, double* w2, double* w3, double x) {
  // x counts full turns, so the weights repeat with period 1. They sum to zero for every x: x = 0
  // gives -0.5, -0.5, 1 and x = 0.25 gives 1, -1, 0.
  const double t = 2.0 * std::numbers::pi * x;
  const double s = std::sin(t), c = std::cos(t);
  *w1 = s - 0.5 * c;
  *w2 = -s - 0.5 * c;
  *w3 = c;
}

} // namespace talvero
