// Developer check of the path-image terms against central differences.
#include "geometry/paths/path_image_terms.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
// This step is a hundred times wider than the 1e-5 used inside path_ic_image_terms, so for x the
// two printed columns come from independent difference quotients. A deviation therefore contains
// the truncation error of this wider step as well as rounding.
constexpr double kStepPathImageCheck = 1e-3;

// Owns the arrays that out points into, so an object must stay where it was built: a copy would
// still point at the source's storage. D0 must be declared before Dm and Dp, because their sizes
// are taken from it during construction.
struct Terms {
  Vec gp, D0, Dm, Dp, a1, a2, a3, a4;
  path_image_output out;
  Terms(int v, bool derivs)
      : gp(v), D0(derivs ? static_cast<std::size_t>(v) * v : 0), Dm(D0.size()), Dp(D0.size()),
        a1(v), a2(v), a3(v), a4(v) {
    out.gperp = gp.data();
    // With derivs false the derivative pointers stay null, and path_ic_image_terms returns after
    // gperp, Lm and Lp. The displaced evaluations need nothing else, which spares them the full
    // derivative loop.
    if (!derivs) return;
    out.D0 = D0.data(), out.Dm = Dm.data(), out.Dp = Dp.data();
    out.dLm_x = a1.data(), out.dLp_x = a2.data(), out.dLm_xm = a3.data(), out.dLp_xp = a4.data();
  }
};

inline double packed_at_path_image_check(const double* H, int i, int j) {
  return i >= j ? H[static_cast<std::size_t>(i) * (i + 1) / 2 + j] : H[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
}

// Work copies of the moving inputs.
struct Work {
  // The copied input is redirected to these vectors, so displacements do not reach the caller's
  // arrays. H, m, W and list are still the caller's and must outlive the object.
  Vec x, g, xm, xp;
  path_image_input in;
  explicit Work(const path_image_input& a)
      : x(a.x, a.x + a.v), g(a.g, a.g + a.v), xm(a.has_prev ? Vec(a.xm, a.xm + a.v) : Vec(a.v, 0.0)),
        xp(a.has_next ? Vec(a.xp, a.xp + a.v) : Vec(a.v, 0.0)), in(a) {
    in.x = x.data(), in.g = g.data(), in.xm = a.has_prev ? xm.data() : a.xm, in.xp = a.has_next ? xp.data() : a.xp;
  }
};

// Terms with coordinate k of the structure (0: x with g along H, 1: x-, 2:
// x+) moved by h.
void shifted_path_image_check(Terms& t, Work& w, int which, int k, double h) {
  Vec& y = which == 0 ? w.x : which == 1 ? w.xm : w.xp;
  const double y0 = y[k];
  // Both the coordinate and the gradient are put back from saved values rather than by subtracting
  // the shift, so rounding does not build up over the many calls that share one Work.
  const Vec g0 = w.g;
  y[k] = y0 + h;
  if (which == 0)
    for (int b = 0; b < w.in.v; ++b) w.g[b] += h * packed_at_path_image_check(w.in.H, b, k);
  path_ic_image_terms(t.out, w.in);
  y[k] = y0;
  w.g = g0;
}

} // namespace

void path_ic_image_check(const path_image_input& in) {
  const int v = in.v;
  std::printf("ka=%d,kb=%d,kp=%d\n", in.has_prev, in.has_next, in.mode);
  Terms T(v, true);
  path_ic_image_terms(T.out, in);
  Work w(in);
  Terms p(v, false), m(v, false);
  Vec num(v), ana(v);
  const char* tags[3] = {" max(fx)=%5.0e\n", " max(fxa)=%5.0e\n", " max(fxb)=%5.0e\n"};
  const Vec* blocks[3] = {&T.D0, &T.Dm, &T.Dp};
  for (int which = 0; which < 3; ++which) {
    // An absent neighbour has no coordinates to move, and its derivative block was left at zero.
    if ((which == 1 && !in.has_prev) || (which == 2 && !in.has_next)) continue;
    for (int k = 0; k < v; ++k) {
      shifted_path_image_check(p, w, which, k, kStepPathImageCheck);
      shifted_path_image_check(m, w, which, k, -kStepPathImageCheck);
      double worst = 0;
      for (int b = 0; b < v; ++b) {
        num[b] = (p.gp[b] - m.gp[b]) / (2 * kStepPathImageCheck);
        // Row k belongs to the moved coordinate and column b to the component of gperp that
        // responds. With v = 9, the response of component 2 to coordinate 4 is element 4 * 9 + 2 =
        // 38.
        ana[b] = (*blocks[which])[static_cast<std::size_t>(k) * v + b];
        worst = std::max(worst, std::abs(num[b] - ana[b]));
      }
      std::printf("k=%2d:\n", k);
      out_print_matrix(num.data(), v, 1, 0);
      out_print_matrix(ana.data(), v, 1, 0);
      std::printf(tags[which], worst);
    }
  }
  // Segment lengths: L- against x and x-, L+ against x and x+.
  struct LengthCase {
    bool present;
    int which;
    bool minus;
    const Vec* grad;
    const char* fmt;
  };
  // Each length is tested against the two structures it joins. The field which selects the
  // structure to move, and minus selects Lm or Lp as the value to difference.
  const LengthCase cases[4] = {
      {in.has_prev != 0, 0, true, &T.a1, " sax(%2d)=%10.7lf %10.7lf (%6.0e)\n"},
      {in.has_prev != 0, 1, true, &T.a3, " sxa(%2d)=%10.7lf %10.7lf (%6.0e)\n"},
      {in.has_next != 0, 0, false, &T.a2, " sbx(%2d)=%10.7lf %10.7lf (%6.0e)\n"},
      {in.has_next != 0, 2, false, &T.a4, " sxb(%2d)=%10.7lf %10.7lf (%6.0e)\n"}};
  for (const LengthCase& c : cases) {
    if (!c.present) continue;
    for (int k = 0; k < v; ++k) {
      shifted_path_image_check(p, w, c.which, k, kStepPathImageCheck);
      shifted_path_image_check(m, w, c.which, k, -kStepPathImageCheck);
      const double d = c.minus ? (p.out.Lm - m.out.Lm) / (2 * kStepPathImageCheck) : (p.out.Lp - m.out.Lp) / (2 * kStepPathImageCheck);
      const double a = (*c.grad)[k];
      // The columns are the derivative from path_ic_image_terms, the central difference, and the
      // first minus the second.
      std::printf(c.fmt, k, a, d, a - d);
    }
  }
}

} // namespace talvero
