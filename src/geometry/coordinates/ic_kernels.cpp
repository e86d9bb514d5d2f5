// Internal-coordinate kernels. Values follow the defining formulas in plain
// arithmetic; first and second derivatives are propagated exactly through
// the same geometry by truncated Taylor arithmetic over the 3n Cartesian
// components of the coordinate's atoms. Angles enter the derivative
// propagation through atan2(y, x) of unnormalised sine and cosine parts,
// which stays well conditioned at pi/2 where d asin would not.
#include "geometry/coordinates/ic_kernels.hpp"

#include <cmath>

namespace talvero {
namespace {

// Value, gradient and (Second) packed lower-triangle Hessian of a scalar
// over N variables.
template <int N, bool Second> struct Jet {
  // Without second derivatives h shrinks to one unused element, since an array of length zero is
  // not allowed. With them, two, three and four atoms need 21, 45 and 78 elements.
  static constexpr int H = Second ? N * (N + 1) / 2 : 1;
  double v = 0.0;
  // Component k of the atom in slot s is variable 3 * s + k; h holds the pair p, q with q <= p at
  // p * (p + 1) / 2 + q.
  double d[N] = {};
  double h[H] = {};
};

template <int N, bool S> Jet<N, S> operator+(const Jet<N, S>& a, const Jet<N, S>& b) {
  Jet<N, S> r;
  r.v = a.v + b.v;
  for (int p = 0; p < N; ++p) r.d[p] = a.d[p] + b.d[p];
  if constexpr (S)
    for (int p = 0; p < Jet<N, S>::H; ++p) r.h[p] = a.h[p] + b.h[p];
  return r;
}

template <int N, bool S> Jet<N, S> operator-(const Jet<N, S>& a, const Jet<N, S>& b) {
  Jet<N, S> r;
  r.v = a.v - b.v;
  for (int p = 0; p < N; ++p) r.d[p] = a.d[p] - b.d[p];
  if constexpr (S)
    for (int p = 0; p < Jet<N, S>::H; ++p) r.h[p] = a.h[p] - b.h[p];
  return r;
}

template <int N, bool S> Jet<N, S> operator*(const Jet<N, S>& a, const Jet<N, S>& b) {
  Jet<N, S> r;
  r.v = a.v * b.v;
  for (int p = 0; p < N; ++p) r.d[p] = a.v * b.d[p] + b.v * a.d[p];
  if constexpr (S) {
    int pq = 0;
    // pq advances in step with the packed order, so the loops must keep p outside and q <= p
    // inside. The two mixed terms are the symmetric form of a'b' + b'a'; at p == q they add up to
    // the usual 2 a' b'.
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++pq)
        r.h[pq] = a.v * b.h[pq] + b.v * a.h[pq] + a.d[p] * b.d[q] + a.d[q] * b.d[p];
  }
  return r;
}

template <int N, bool S> Jet<N, S> scaled(const Jet<N, S>& a, double s) {
  Jet<N, S> r;
  r.v = s * a.v;
  for (int p = 0; p < N; ++p) r.d[p] = s * a.d[p];
  if constexpr (S)
    for (int p = 0; p < Jet<N, S>::H; ++p) r.h[p] = s * a.h[p];
  return r;
}

// f(a) from f(a.v), f'(a.v), f''(a.v).
template <int N, bool S> Jet<N, S> chain_kernels(const Jet<N, S>& a, double f, double f1, double f2) {
  Jet<N, S> r;
  r.v = f;
  for (int p = 0; p < N; ++p) r.d[p] = f1 * a.d[p];
  if constexpr (S) {
    int pq = 0;
    // Second-order chain rule: the curvature of a is scaled by f', and the outer product of its
    // gradient by f''.
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++pq) r.h[pq] = f1 * a.h[pq] + f2 * a.d[p] * a.d[q];
  }
  return r;
}

// The argument must be positive, as both derivatives divide by the root. s * a.v is the cube of
// the root: a.v = 4 gives 2, 0.25 and -0.25 / 8 = -0.03125.
template <int N, bool S> Jet<N, S> jsqrt(const Jet<N, S>& a) {
  const double s = std::sqrt(a.v);
  return chain_kernels(a, s, 0.5 / s, -0.25 / (s * a.v));
}

// Derivatives of 1/a are -1/a^2 and 2/a^3: a.v = 2 gives 0.5, -0.25 and 0.25. The argument must
// not be zero.
template <int N, bool S> Jet<N, S> jinv(const Jet<N, S>& a) {
  const double i = 1.0 / a.v;
  return chain_kernels(a, i, -i * i, 2.0 * i * i * i);
}

// The angle atan2(y, x) with its value supplied by the caller.
template <int N, bool S> Jet<N, S> jangle(const Jet<N, S>& y, const Jet<N, S>& x, double value) {
  // Scaling y and x by a common positive factor leaves the angle unchanged, so callers may pass
  // sine and cosine parts that are not normalised, but the two must not both be zero. At a right
  // angle, y = 1 and x = 0, fy is 0 and fx is -1: the derivative comes entirely from the cosine
  // part and stays finite.
  const double r2 = x.v * x.v + y.v * y.v;
  const double fy = x.v / r2, fx = -y.v / r2;
  Jet<N, S> r;
  r.v = value;
  for (int p = 0; p < N; ++p) r.d[p] = fy * y.d[p] + fx * x.d[p];
  if constexpr (S) {
    const double r4 = r2 * r2;
    // The two pure second derivatives of atan2 are equal and opposite, hence fxx = -fyy.
    const double fyy = -2.0 * x.v * y.v / r4, fxx = -fyy, fxy = (y.v * y.v - x.v * x.v) / r4;
    int pq = 0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++pq)
        r.h[pq] = fy * y.h[pq] + fx * x.h[pq] + fyy * y.d[p] * y.d[q] + fxx * x.d[p] * x.d[q] +
                  fxy * (y.d[p] * x.d[q] + x.d[p] * y.d[q]);
  }
  return r;
}

template <int N, bool S> struct Vec3 {
  Jet<N, S> c[3];
};

template <int N, bool S> Vec3<N, S> operator-(const Vec3<N, S>& a, const Vec3<N, S>& b) {
  return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2]}};
}

template <int N, bool S> Jet<N, S> dot_kernels(const Vec3<N, S>& a, const Vec3<N, S>& b) {
  return a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2];
}

template <int N, bool S> Vec3<N, S> cross_kernels(const Vec3<N, S>& a, const Vec3<N, S>& b) {
  return {{a.c[1] * b.c[2] - a.c[2] * b.c[1], a.c[2] * b.c[0] - a.c[0] * b.c[2],
           a.c[0] * b.c[1] - a.c[1] * b.c[0]}};
}

template <int N, bool S> Jet<N, S> norm(const Vec3<N, S>& a) { return jsqrt(dot_kernels(a, a)); }

// The length is itself a jet, so the derivatives include the change of length and not just of
// direction. A vector of zero length would divide by zero.
template <int N, bool S> Vec3<N, S> unit_kernels(const Vec3<N, S>& a) {
  const Jet<N, S> i = jinv(norm(a));
  return {{a.c[0] * i, a.c[1] * i, a.c[2] * i}};
}

// Position of atom slot s as a variable vector.
template <int N, bool S> Vec3<N, S> seed(const double* x, int s) {
  Vec3<N, S> r;
  for (int k = 0; k < 3; ++k) {
    // A seeded coordinate has derivative 1 with respect to itself and 0 otherwise: the y component
    // of slot 2 sets d[7]. Atoms sharing a jet need different slots, or their derivatives would be
    // merged.
    r.c[k].v = x[k];
    r.c[k].d[3 * s + k] = 1.0;
  }
  return r;
}

// All derivatives stay zero, so the vector takes part in the arithmetic without depending on any
// atom.
template <int N, bool S> Vec3<N, S> constant(const double* x) {
  Vec3<N, S> r;
  for (int k = 0; k < 3; ++k) r.c[k].v = x[k];
  return r;
}

// Plain 3-vector helpers for the values.
struct P3 {
  double x, y, z;
};
P3 sub(const double* a, const double* b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double pdot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 pcross(const P3& a, const P3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double pnorm(const P3& a) { return std::sqrt(pdot(a, a)); }
P3 punit(const P3& a) {
  const double r = pnorm(a);
  return {a.x / r, a.y / r, a.z / r};
}

// Writes gradient slots (from first_slot) and, when blocks are given, the
// block-ordered second derivatives of a jet over n atoms.
template <int N, bool S>
void store(const Jet<N, S>& f, double* const* g, double* const* blocks, int first_slot) {
  // Blocks arrive in the order (0,0), (1,0), (1,1), (2,0) and so on. A diagonal block holds 6
  // packed values and an off-diagonal one 9 in row-major order, rows belonging to the later atom.
  // For four atoms that is 4*6 + 6*9 = 78, the whole packed Hessian.
  constexpr int n = N / 3;
  for (int s = first_slot; s < n; ++s)
    for (int k = 0; k < 3; ++k) g[s][k] = f.d[3 * s + k];
  if constexpr (S) {
    int b = 0;
    for (int s = 0; s < n; ++s)
      for (int t = 0; t <= s; ++t, ++b) {
        double* out = blocks[b];
        // Since t <= s, testing t alone catches every block that involves a skipped slot. Such
        // blocks are overwritten with zeros, whereas skipped gradient slots keep what the caller
        // had in them.
        if (t < first_slot) {
          for (int e = 0; e < (s == t ? 6 : 9); ++e) out[e] = 0.0;
          continue;
        }
        if (s == t) {
          int e = 0;
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c <= r; ++c, ++e) {
              const int p = 3 * s + r, q = 3 * s + c;
              out[e] = f.h[p * (p + 1) / 2 + q];
            }
        } else {
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
              const int p = 3 * s + r, q = 3 * t + c;
              // For s = 2, t = 1, r = 1, c = 0 the variables are p = 7 and q = 3, so out[3] takes
              // h[7*8/2 + 3] = h[31]. p exceeds q here because s > t, so no index swap is needed.
              out[3 * r + c] = f.h[p * (p + 1) / 2 + q];
            }
        }
      }
  }
}

// ---- values ----

double bond_value(const double* xi, const double* xj) { return pnorm(sub(xi, xj)); }

// Angles come from atan2 of their sine and cosine parts: equal to the
// arcsine of the sine, mirrored to pi - asin for a negative cosine, but
// without the loss of half the digits that asin suffers near pi/2 (a right
// angle, a straight chain of a linear bend).
double angle_value(const double* xi, const double* xj, const double* xk) {
  // Both arms start at the middle atom xj. The sine part is a length and never negative, so the
  // result lies between 0 and pi.
  const P3 e1 = punit(sub(xi, xj)), e2 = punit(sub(xk, xj));
  return std::atan2(pnorm(pcross(e1, e2)), pdot(e1, e2));
}

double torsion_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  // The unit vectors run down the chain, and w1 and w2 are normals of its two planes. Their angle
  // gives the magnitude and the side of e3 relative to w1 the sign. With i = (1,0,0), j = (0,0,0),
  // k = (0,0,1) and l = (0,1,1), w1 is (0,1,0), w2 is (-1,0,0) and e3 is (0,-1,0), so the torsion
  // is -pi/2.
  const P3 e1 = punit(sub(xi, xj)), e2 = punit(sub(xj, xk)), e3 = punit(sub(xk, xl));
  const P3 w1 = pcross(e1, e2), w2 = pcross(e2, e3);
  const double phi = std::atan2(pnorm(pcross(w1, w2)), pdot(w1, w2));
  return pdot(e3, w1) < 0.0 ? -phi : phi;
}

// Fixed reference axis from b = x_j - x_k: 1 on every axis where |b| has
// its smallest component (ties all set), normalised.
P3 dummy_axis(const double* xj, const double* xk) {
  const P3 b = sub(xj, xk);
  const double ax = std::fabs(b.x), ay = std::fabs(b.y), az = std::fabs(b.z);
  // For b = (0,0,2) the x and y components tie as smallest and the axis is (1,1,0)/sqrt(2); for b
  // = (1,2,3) it is the x axis.
  P3 a{(ax <= ay && ax <= az) ? 1.0 : 0.0, (ay <= ax && ay <= az) ? 1.0 : 0.0,
       (az <= ax && az <= ay) ? 1.0 : 0.0};
  return punit(a);
}

// Reference vector a of a linear bend (dummy when xi is xj).
P3 bend_reference(const double* xi, const double* xj, const double* xk) {
  // The test compares pointers, not positions: a caller asks for the fixed axis by passing the
  // same pointer for both atoms. A separate copy of the same coordinates would take the other
  // branch and give a zero vector.
  return xi == xj ? dummy_axis(xj, xk) : sub(xi, xj);
}

double linbend_normal_value(const double* xi, const double* xj, const double* xk,
                            const double* xl) {
  const P3 ea = punit(bend_reference(xi, xj, xk)), eb = punit(sub(xj, xk)),
           ec = punit(sub(xk, xl));
  // n is perpendicular to the j-k bond, so a straight j-k-l chain gives pi/2, and bending out of
  // the reference plane moves the value to either side of it. n need not have unit length because
  // atan2 ignores the common scale.
  const P3 n = pcross(ea, eb);
  // The angle between x_l - x_k (that is -ec) and the normal n.
  return std::atan2(pnorm(pcross(n, ec)), -pdot(ec, n));
}

double linbend_inplane_value(const double* xi, const double* xj, const double* xk,
                             const double* xl) {
  const P3 ea = punit(bend_reference(xi, xj, xk)), eb = punit(sub(xj, xk));
  // m lies in the reference plane perpendicular to the j-k bond, so a straight chain again gives
  // pi/2. Because n is perpendicular to the unit vector eb, m is as long as n, and dividing by the
  // length of n normalises the cosine.
  const P3 n = pcross(ea, eb), m = pcross(n, eb), d = punit(sub(xk, xl));
  double c = pdot(d, m) / pnorm(n);
  // Rounding can push the cosine just past 1 in magnitude, for which acos returns NaN.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}

// ---- derivative jets ----

template <bool S> Jet<6, S> bond_jet(const double* xi, const double* xj) {
  return norm(seed<6, S>(xi, 0) - seed<6, S>(xj, 1));
}

template <bool S> Jet<9, S> angle_jet(const double* xi, const double* xj, const double* xk,
                                      double value) {
  // xj takes part in both arms through the same slot, so its two contributions add up on their
  // own. The sine part is the root of a squared length, which has no derivative at zero: the three
  // atoms must not be collinear.
  const Vec3<9, S> pj = seed<9, S>(xj, 1);
  const Vec3<9, S> e1 = unit_kernels(seed<9, S>(xi, 0) - pj), e2 = unit_kernels(seed<9, S>(xk, 2) - pj);
  return jangle(norm(cross_kernels(e1, e2)), dot_kernels(e1, e2), value);
}

template <bool S> Jet<12, S> torsion_jet(const double* xi, const double* xj, const double* xk,
                                         const double* xl, double value) {
  const Vec3<12, S> pj = seed<12, S>(xj, 1), pk = seed<12, S>(xk, 2);
  const Vec3<12, S> e1 = unit_kernels(seed<12, S>(xi, 0) - pj), e2 = unit_kernels(pj - pk),
                    e3 = unit_kernels(pk - seed<12, S>(xl, 3));
  // The sine part is a plain dot product and not a length, so no root is taken and the derivatives
  // remain defined for planar torsions at 0 and pi. The normals themselves must not vanish, which
  // rules out collinear i, j, k or j, k, l.
  const Vec3<12, S> w1 = cross_kernels(e1, e2), w2 = cross_kernels(e2, e3);
  // (w1 x w2) = (e3 . w1) e2, so the signed sine part is e3 . w1.
  return jangle(dot_kernels(e3, w1), dot_kernels(w1, w2), value);
}

// The reference vector a as a jet: x_i - x_j, or the fixed axis itself, a
// constant as in the value (it moves with x_j and only changes where the
// smallest component of x_j - x_k changes).
template <bool S> Vec3<12, S> bend_reference_jet(const double* xi, const double* xj,
                                                 const double* xk, const Vec3<12, S>& pj) {
  if (xi != xj) return seed<12, S>(xi, 0) - pj;
  const P3 a = dummy_axis(xj, xk);
  const double axis[3] = {a.x, a.y, a.z};
  return constant<12, S>(axis);
}

template <bool S> Jet<12, S> linbend_jet(const double* xi, const double* xj, const double* xk,
                                         const double* xl, double value, bool normal) {
  const Vec3<12, S> pj = seed<12, S>(xj, 1), pk = seed<12, S>(xk, 2);
  const Vec3<12, S> ea = unit_kernels(bend_reference_jet<S>(xi, xj, xk, pj)), eb = unit_kernels(pj - pk);
  const Vec3<12, S> c = pk - seed<12, S>(xl, 3);
  const Vec3<12, S> n = cross_kernels(ea, eb);
  // The parts match those in linbend_normal_value, including the minus sign that turns x_k - x_l
  // into x_l - x_k; without it the derivatives would have the wrong sign for the supplied value.
  if (normal) {
    const Vec3<12, S> ec = unit_kernels(c);
    return jangle(norm(cross_kernels(n, ec)), scaled(dot_kernels(ec, n), -1.0), value);
  }
  // The value uses acos of the normalised cosine, while the derivatives use atan2 of sine and
  // cosine parts of the same angle. The length of m scales both parts and cancels, so the division
  // by the length of n is not needed here.
  const Vec3<12, S> m = cross_kernels(n, eb), d = unit_kernels(c);
  return jangle(norm(cross_kernels(d, m)), dot_kernels(d, m), value);
}

// Shared driver of the gradient and full forms of one kind.
template <int N, typename First, typename Full>
void derivatives_kernels(double* const* g, double* const* blocks, int first_slot, First first,
                 Full full) {
  // The pointers select the amount of work: a null first gradient pointer means value only, and a
  // null block array or null first block means gradient only. Only the first entry of each array
  // is tested, so the others must be given or omitted together with it. The jets come as callables
  // so that just the form needed is evaluated.
  if (!g[0]) return;
  if (blocks && blocks[0]) {
    store(full(), g, blocks, first_slot);
  } else {
    store(first(), g, blocks, first_slot);
  }
}

} // namespace

double ic_bond_value(const double* xi, const double* xj) { return bond_value(xi, xj); }

double ic_bond_gradient(const double* xi, const double* xj, double* gi, double* gj) {
  // Null blocks make the full routine stop at first derivatives, so both entry points share one
  // computation of the value.
  return ic_bond_hessian(xi, xj, gi, gj, nullptr, nullptr, nullptr);
}

double ic_bond_hessian(const double* xi, const double* xj, double* gi, double* gj, double* h11,
                       double* h21, double* h22) {
  const double value = bond_value(xi, xj);
  double* g[] = {gi, gj};
  double* b[] = {h11, h21, h22};
  derivatives_kernels<6>(
      g, b, 0, [&] { return bond_jet<false>(xi, xj); }, [&] { return bond_jet<true>(xi, xj); });
  return value;
}

double ic_angle_value(const double* xi, const double* xj, const double* xk) {
  return angle_value(xi, xj, xk);
}

double ic_angle_gradient(const double* xi, const double* xj, const double* xk, double* gi,
                         double* gj, double* gk) {
  return ic_angle_hessian(xi, xj, xk, gi, gj, gk, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
}

double ic_angle_hessian(const double* xi, const double* xj, const double* xk, double* gi,
                        double* gj, double* gk, double* h11, double* h21, double* h22, double* h31,
                        double* h32, double* h33) {
  const double value = angle_value(xi, xj, xk);
  double* g[] = {gi, gj, gk};
  // The order must follow the traversal in store: row by row through the lower triangle of atom
  // pairs.
  double* b[] = {h11, h21, h22, h31, h32, h33};
  derivatives_kernels<9>(
      g, b, 0, [&] { return angle_jet<false>(xi, xj, xk, value); },
      [&] { return angle_jet<true>(xi, xj, xk, value); });
  return value;
}

double ic_torsion_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  return torsion_value(xi, xj, xk, xl);
}

double ic_torsion_gradient(const double* xi, const double* xj, const double* xk, const double* xl,
                           double* gi, double* gj, double* gk, double* gl) {
  return ic_torsion_hessian(xi, xj, xk, xl, gi, gj, gk, gl, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

double ic_torsion_hessian(const double* xi, const double* xj, const double* xk, const double* xl,
                          double* gi, double* gj, double* gk, double* gl, double* h11, double* h21,
                          double* h22, double* h31, double* h32, double* h33, double* h41,
                          double* h42, double* h43, double* h44) {
  // Computed once in plain arithmetic and handed to the jet, so the returned number does not
  // depend on which derivatives were requested.
  const double value = torsion_value(xi, xj, xk, xl);
  double* g[] = {gi, gj, gk, gl};
  double* b[] = {h11, h21, h22, h31, h32, h33, h41, h42, h43, h44};
  derivatives_kernels<12>(
      g, b, 0, [&] { return torsion_jet<false>(xi, xj, xk, xl, value); },
      [&] { return torsion_jet<true>(xi, xj, xk, xl, value); });
  return value;
}

namespace {

double linbend_full(bool normal, const double* xi, const double* xj, const double* xk,
                    const double* xl, double* gi, double* gj, double* gk, double* gl,
                    double* const* blocks) {
  const double value = normal ? linbend_normal_value(xi, xj, xk, xl)
                              : linbend_inplane_value(xi, xj, xk, xl);
  // gi must be non-null even with the fixed axis, where nothing is written to it: a null first
  // pointer would be taken as a request for the value alone.
  double* g[] = {gi, gj, gk, gl};
  // With the fixed axis slot 1 carries no variable: it is left untouched and
  // its blocks are zero.
  const int first_slot = xi == xj ? 1 : 0;
  derivatives_kernels<12>(
      g, blocks, first_slot, [&] { return linbend_jet<false>(xi, xj, xk, xl, value, normal); },
      [&] { return linbend_jet<true>(xi, xj, xk, xl, value, normal); });
  return value;
}

} // namespace

double ic_linbend_normal_value(const double* xi, const double* xj, const double* xk,
                               const double* xl) {
  return linbend_normal_value(xi, xj, xk, xl);
}

double ic_linbend_normal_gradient(const double* xi, const double* xj, const double* xk,
                                  const double* xl, double* gi, double* gj, double* gk,
                                  double* gl) {
  // A null array is passed here, not an array of null pointers; derivatives_kernels accepts both
  // as a request without second derivatives.
  return linbend_full(true, xi, xj, xk, xl, gi, gj, gk, gl, nullptr);
}

double ic_linbend_normal_hessian(const double* xi, const double* xj, const double* xk,
                                 const double* xl, double* gi, double* gj, double* gk, double* gl,
                                 double* h11, double* h21, double* h22, double* h31, double* h32,
                                 double* h33, double* h41, double* h42, double* h43, double* h44) {
  double* b[] = {h11, h21, h22, h31, h32, h33, h41, h42, h43, h44};
  return linbend_full(true, xi, xj, xk, xl, gi, gj, gk, gl, b);
}

double ic_linbend_inplane_value(const double* xi, const double* xj, const double* xk,
                                const double* xl) {
  return linbend_inplane_value(xi, xj, xk, xl);
}

double ic_linbend_inplane_gradient(const double* xi, const double* xj, const double* xk,
                                   const double* xl, double* gi, double* gj, double* gk,
                                   double* gl) {
  return linbend_full(false, xi, xj, xk, xl, gi, gj, gk, gl, nullptr);
}

double ic_linbend_inplane_hessian(const double* xi, const double* xj, const double* xk,
                                  const double* xl, double* gi, double* gj, double* gk, double* gl,
                                  double* h11, double* h21, double* h22, double* h31, double* h32,
                                  double* h33, double* h41, double* h42, double* h43,
                                  double* h44) {
  // A null h11 turns this into the gradient form, since only the first block pointer is tested.
  // With xi == xj the blocks h11, h21, h31 and h41 are still written, as zeros, and need valid
  // storage.
  double* b[] = {h11, h21, h22, h31, h32, h33, h41, h42, h43, h44};
  return linbend_full(false, xi, xj, xk, xl, gi, gj, gk, gl, b);
}

} // namespace talvero
