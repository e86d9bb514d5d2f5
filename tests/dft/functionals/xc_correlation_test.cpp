/*
 * Checks the LSD, LYP and PBE correlation kernels and the PW92 and VWN uniform-gas forms against
 * independent long double references and against finite differences. Adapter functions give the
 * kernels one common call, and evaluate expands their packed output blocks into full symmetric
 * tensors over eight variables, alpha 0 to 3 and beta 4 to 7. Values and first derivatives are
 * compared with the references, and every order up to three with differences of the order below.
 * Further tests pin down which slots are written, that results are added to the blocks, the
 * weights, spin symmetry and the limiting densities. The kernels accumulate, so a block must be
 * filled with a known value before a call whose derivatives are read.
 */
#include "dft/functionals/xc_correlation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "finite_difference.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "test_support.hpp"

namespace talvero {
namespace xc_correlation_test {
namespace {

using ld = long double;
using test::central_difference;

// ===========================================================================
// Independent implementations of the published forms, in long double.
// ===========================================================================

const ld kPiLong = 3.141592653589793238462643383279502884L;
// The ferromagnetic rows below use half of this value, and the stiffness rows use 1/(6 pi^2)
// instead.
const ld kGammaPbe = (1.0L - std::log(2.0L)) / (kPiLong * kPiLong); // also the PW92/VWN paramagnetic A

struct PwRow {
  ld A, a1, b1, b2, b3, b4;
};
const PwRow kPwPara{kGammaPbe, 0.2137L, 7.5957L, 3.5876L, 1.6382L, 0.49294L};
const PwRow kPwFerro{kGammaPbe / 2, 0.20548L, 14.1189L, 6.1977L, 3.3662L, 0.62517L};
const PwRow kPwStiff{1.0L / (6 * kPiLong * kPiLong), 0.11125L, 10.357L, 3.6231L, 0.88026L, 0.49671L};

// The caller needs rs > 0, since den goes to 0 with rs and 1/den then diverges. With the
// paramagnetic row at rs = 1 the bracket sums to 13.31444, den is about 0.8279, and the result is
// about -0.059774, the PW92 value quoted in the tests.
ld pw_g(ld rs, const PwRow& p) {
  const ld den =
      2 * p.A * (p.b1 * std::sqrt(rs) + p.b2 * rs + p.b3 * std::pow(rs, 1.5L) + p.b4 * rs * rs);
  return -2 * p.A * (1 + p.a1 * rs) * std::log(1 + 1 / den);
}

struct VwnRow {
  ld A, b, c, x0;
};
const VwnRow kVwnRpaPara{kGammaPbe, 13.072L, 42.7198L, -0.409286L};
const VwnRow kVwnRpaFerro{kGammaPbe / 2, 20.1231L, 101.578L, -0.743294L};
const VwnRow kVwn5Para{kGammaPbe, 3.72744L, 12.9352L, -0.10498L};
const VwnRow kVwn5Ferro{kGammaPbe / 2, 7.06042L, 18.0578L, -0.325L};
const VwnRow kVwn5Stiff{1.0L / (6 * kPiLong * kPiLong), 1.13107L, 13.0045L, -0.0047584L};

// The VWN interpolation formula as published.
ld vwn_g(ld rs, const VwnRow& p) {
  // The formula is written in x = sqrt(rs). Each x0 in the rows is negative, so x - x0 stays
  // positive and its logarithm is finite for rs > 0.
  const ld x = std::sqrt(rs);
  auto X = [&](ld t) { return t * t + p.b * t + p.c; };
  // Needs 4c > b^2, which also keeps X(t) positive for every t. The paramagnetic RPA row only just
  // satisfies it: 170.8792 - 170.877184 = 0.002016, so Q is about 0.045 and much precision cancels
  // in the difference.
  const ld Q = std::sqrt(4 * p.c - p.b * p.b);
  const ld at = std::atan(Q / (2 * x + p.b));
  return p.A * (std::log(x * x / X(x)) + 2 * p.b / Q * at -
                p.b * p.x0 / X(p.x0) *
                    (std::log((x - p.x0) * (x - p.x0) / X(x)) + 2 * (p.b + 2 * p.x0) / Q * at));
}

// Normalised spin interpolation f(zeta) and f''(0).
ld spin_f(ld z) {
  // Gives 0 at zeta = 0 and 1 at zeta = +-1, where the numerator equals the denominator. Outside
  // [-1, 1] one of the powers has a negative base and yields NaN.
  return (std::pow(1 + z, 4.0L / 3) + std::pow(1 - z, 4.0L / 3) - 2) /
         (std::pow(2.0L, 4.0L / 3) - 2);
}
// About 1.70992. Dividing by it in stiffness_form makes the second zeta derivative at zeta = 0
// equal to -a.
const ld kFpp0 = 4 / (9 * (std::cbrt(2.0L) - 1));

// eps = P + alpha_c f/f''(0) (1 - z^4) + (F - P) f z^4 with alpha_c = -a.
ld stiffness_form(ld P, ld F, ld a, ld z) {
  // At z = 0 f vanishes and P remains. At z = +-1 f and z^4 are both 1, so the stiffness term
  // drops out and F remains.
  const ld f = spin_f(z), z4 = z * z * z * z;
  return P - a * f / kFpp0 * (1 - z4) + (F - P) * f * z4;
}
// The three fits go in as paramagnetic, ferromagnetic and stiffness. The stiffness fit is passed
// with its own sign, because stiffness_form does the negation.
ld ref_pw92(ld rs, ld z) {
  return stiffness_form(pw_g(rs, kPwPara), pw_g(rs, kPwFerro), pw_g(rs, kPwStiff), z);
}
ld ref_vwn5(ld rs, ld z) {
  return stiffness_form(vwn_g(rs, kVwn5Para), vwn_g(rs, kVwn5Ferro), vwn_g(rs, kVwn5Stiff), z);
}
// Interpolates between the two fits with f(zeta) alone, with neither a stiffness fit nor a z^4
// factor. Its curvature at zeta = 0 is therefore f''(0) (F - P), which a later test relies on.
ld ref_vwn_rpa(ld rs, ld z) {
  const ld P = vwn_g(rs, kVwnRpaPara);
  return P + (vwn_g(rs, kVwnRpaFerro) - P) * spin_f(z);
}

// Inverts rho = 3 / (4 pi rs^3), so rho = 3/(4 pi), about 0.2387, gives rs = 1. The density must
// be positive.
ld rs_of(ld rho) {
  return std::cbrt(3 / (4 * kPiLong * rho));
}

// Variables of a point: rho_a, g_a (3), rho_b, g_b (3).
using Point = std::array<ld, 8>;

// Returns energy per volume, rho times the energy per particle, and ignores the gradient entries
// of the point. Any selector other than 0 or 1 means VWN5, the same fallback the kernel is tested
// for with selector 5.
ld ref_lsd(const Point& x, int selector) {
  const ld rho = x[0] + x[4], rs = rs_of(rho), z = (x[0] - x[4]) / rho;
  const ld eps = selector == 0   ? ref_pw92(rs, z)
                 : selector == 1 ? ref_vwn_rpa(rs, z)
                                 : ref_vwn5(rs, z);
  return rho * eps;
}

// LYP in its published density-gradient form (Miehlich et al.).
ld ref_lyp(const Point& x, bool local_only) {
  const ld a = 0.04918L, b = 0.132L, c = 0.2533L, d = 0.349L;
  const ld ra = x[0], rb = x[4], rho = ra + rb, rm = std::pow(rho, -1.0L / 3);
  const ld omega = std::exp(-c * rm) / (1 + d * rm) * std::pow(rho, -11.0L / 3);
  const ld delta = c * rm + d * rm / (1 + d * rm);
  const ld cf = 0.3L * std::pow(3 * kPiLong * kPiLong, 2.0L / 3);
  ld gaa = 0, gbb = 0, gab = 0;
  // With local_only the three invariants stay 0, so every gradient term below vanishes and the
  // density-only part is left.
  if (!local_only)
    for (int i = 1; i <= 3; ++i) {
      gaa += x[i] * x[i];
      gbb += x[4 + i] * x[4 + i];
      gab += x[i] * x[4 + i];
    }
  // Squared length of the total gradient g_a + g_b, expanded into the spin invariants.
  const ld g = gaa + gbb + 2 * gab;
  // The result is linear in gaa, gbb and gab. The cut-off test relies on this to get a gradient
  // coefficient from a single unit step.
  return -4 * a / (1 + d * rm) * ra * rb / rho -
         a * b * omega *
             (ra * rb *
                  (std::pow(2.0L, 11.0L / 3) * cf *
                       (std::pow(ra, 8.0L / 3) + std::pow(rb, 8.0L / 3)) +
                   (47.0L / 18 - 7 * delta / 18) * g - (2.5L - delta / 18) * (gaa + gbb) -
                   (delta - 11) / 9 * (ra / rho * gaa + rb / rho * gbb)) -
              2.0L / 3 * rho * rho * g + (2.0L / 3 * rho * rho - ra * ra) * gbb +
              (2.0L / 3 * rho * rho - rb * rb) * gaa);
}

// PBE correlation as published: eps_PW92 + w H(rs, zeta, t).
ld ref_pbe(const Point& x, ld w) {
  const ld beta = 0.06672455060314922L;
  const ld rho = x[0] + x[4], rs = rs_of(rho), z = (x[0] - x[4]) / rho;
  const ld eps = ref_pw92(rs, z);
  // Spin scaling factor: 1 at z = 0 and 2^(-1/3), about 0.794, at z = +-1. It is never 0, so the
  // divisions by phi below are well defined.
  const ld phi = (std::pow(1 + z, 2.0L / 3) + std::pow(1 - z, 2.0L / 3)) / 2;
  ld sigma = 0;
  // Only the total gradient enters. Derivatives with respect to alpha and beta gradient components
  // are therefore equal, which the PBE tests check exactly.
  for (int i = 1; i <= 3; ++i) sigma += (x[i] + x[4 + i]) * (x[i] + x[4 + i]);
  const ld kf = std::cbrt(3 * kPiLong * kPiLong * rho);
  const ld ks = std::sqrt(4 * kf / kPiLong);
  const ld t2 = sigma / (4 * phi * phi * ks * ks * rho * rho);
  // eps is negative, so the exponential exceeds 1 and A is positive. As eps tends to 0, the
  // denominator tends to 0 too.
  const ld A = beta / kGammaPbe / (std::exp(-eps / (kGammaPbe * phi * phi * phi)) - 1);
  // For large t2 the fraction tends to 1/A, the logarithm to -eps/(gamma phi^3) and H to -eps. The
  // sum eps + H then nearly cancels, which is why the large-gradient tail point gets looser
  // tolerances.
  const ld H = kGammaPbe * phi * phi * phi *
               std::log(1 + beta / kGammaPbe * t2 * (1 + A * t2) / (1 + A * t2 + A * A * t2 * t2));
  // The weight applies to H alone. With w = 0 this is the plain PW92 energy, unlike LYP, where the
  // weight scales everything.
  return rho * (eps + w * H);
}

// ===========================================================================
// The nine blocks and the full derivative tensors they represent.
// ===========================================================================

struct KernelBlocks {
  // The lengths add up to 4+4+10+16+10+20+40+40+20 = 164 doubles. The loops over 164 entries and
  // the offset table in the PBE test depend on this order and these lengths, so they must change
  // together.
  double d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10], d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
};

// Tests use 0 to read a kernel's own contribution and 7 to see which slots it leaves alone or adds
// to.
void fill(KernelBlocks& b, double v) {
  double* p = &b.d1a[0];
  for (int i = 0; i < 164; ++i) p[i] = v;
}

using Kernel = std::function<double(const double* a, const double* b, KernelBlocks& out, int order)>;

Kernel lsd_kernel(int selector, double w) {
  return [=](const double* a, const double* b, KernelBlocks& o, int order) {
    // The weight sits between d2ab and d2bb in the argument list, and selector and order come
    // last. The lambda copies selector and w, so the returned kernel can outlive this call.
    return xc_lsd_correlation(a, b, o.d1a, o.d1b, o.d2aa, o.d2ab, w, o.d2bb, o.d3aaa, o.d3aab,
                              o.d3abb, o.d3bbb, selector, order);
  };
}
Kernel lyp_kernel(double w) {
  return [=](const double* a, const double* b, KernelBlocks& o, int order) {
    return xc_lyp(a, b, o.d1a, o.d1b, o.d2aa, o.d2ab, w, o.d2bb, o.d3aaa, o.d3aab, o.d3abb, o.d3bbb,
                  order);
  };
}
Kernel lyp_local_kernel() {
  return [](const double* a, const double* b, KernelBlocks& o, int order) {
    // The local variant takes no weight, so its argument list runs straight from d2ab to d2bb.
    return xc_lyp_local(a, b, o.d1a, o.d1b, o.d2aa, o.d2ab, o.d2bb, o.d3aaa, o.d3aab, o.d3abb,
                        o.d3bbb, order);
  };
}
Kernel pbe_kernel(double w) {
  return [=](const double* a, const double* b, KernelBlocks& o, int order) {
    return xc_pbe_correlation(a, b, o.d1a, o.d1b, o.d2aa, o.d2ab, w, o.d2bb, o.d3aaa, o.d3aab,
                              o.d3abb, o.d3bbb, order);
  };
}

// Entry lists of the layout (variable 0 density, 1..3 gradient x, y, z).
const int kPairs[10][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1},
                           {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}};
// (a ; b), alpha gradient direction fastest in the 3 x 3 group.
const int kAB[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}, {1, 1},
                        {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
// The 20 entries are all unordered triples of four variables. Entries 4 to 9 are density with the
// six gradient pairs in kPairs order, and the last ten are pure gradient triples in which z varies
// slowest.
const int kTriples[20][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 1, 1},
                             {0, 1, 2}, {0, 2, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3},
                             {1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {1, 1, 3},
                             {1, 2, 3}, {2, 2, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}};
// (pair of the doubled spin ; variable of the single spin).
std::vector<std::array<int, 3>> pair_single_list() {
  // Thirteen entries are listed here and the loops add 9 and 18, which gives the 40 entries of
  // d3aab and d3abb. The first two numbers belong to the doubled spin and the third to the other
  // one.
  std::vector<std::array<int, 3>> l = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 0, 1},
                                       {0, 0, 2}, {0, 0, 3}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0},
                                       {1, 3, 0}, {2, 3, 0}, {3, 3, 0}};
  // Entries 13 to 21: density and gradient i of the doubled spin with gradient k of the other, i
  // running fastest. Entry 13 is {0, 1, 1}.
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) l.push_back({0, i, k});
  // Entries 22 to 39: the six gradient pairs, kPairs 4 to 9, for each gradient direction of the
  // single spin.
  for (int k = 1; k <= 3; ++k)
    for (int p = 4; p < 10; ++p) l.push_back({kPairs[p][0], kPairs[p][1], k});
  return l;
}

// Full derivative tensors of one evaluation, with both spins in one index range, so checks can
// loop over plain indices without knowing the packed layout. Slots a kernel does not write end up
// as 0.
struct Tensors {
  double f = 0;
  double D1[8] = {};
  double D2[8][8] = {};
  double D3[8][8][8] = {};
};

// Writes all six index permutations. With repeated indices some of them name the same slot, which
// just receives the same value again.
void set3(Tensors& t, int i, int j, int k, double v) {
  t.D3[i][j][k] = t.D3[i][k][j] = t.D3[j][i][k] = v;
  t.D3[j][k][i] = t.D3[k][i][j] = t.D3[k][j][i] = v;
}

// Runs a kernel at one point and unpacks its blocks. The point is narrowed to double first. Blocks
// above the requested order come back as zeros, so callers may read only orders up to the one they
// passed.
Tensors evaluate(const Kernel& kern, const Point& x, int order) {
  double a[4], b[4];
  for (int i = 0; i < 4; ++i) {
    a[i] = static_cast<double>(x[i]);
    b[i] = static_cast<double>(x[4 + i]);
  }
  KernelBlocks o;
  // Kernels add to the blocks, so they must start at 0 for the tensors to hold the derivatives
  // themselves.
  fill(o, 0.0);
  Tensors t;
  t.f = kern(a, b, o, order);
  for (int i = 0; i < 4; ++i) {
    t.D1[i] = o.d1a[i];
    t.D1[4 + i] = o.d1b[i];
  }
  for (int e = 0; e < 10; ++e) {
    const int i = kPairs[e][0], j = kPairs[e][1];
    t.D2[i][j] = t.D2[j][i] = o.d2aa[e];
    t.D2[4 + i][4 + j] = t.D2[4 + j][4 + i] = o.d2bb[e];
  }
  for (int e = 0; e < 16; ++e) {
    // The second index belongs to beta and is shifted by 4. Entry 8, {2, 1}, becomes D2[2][5] and
    // its mirror D2[5][2].
    const int i = kAB[e][0], j = 4 + kAB[e][1];
    t.D2[i][j] = t.D2[j][i] = o.d2ab[e];
  }
  for (int e = 0; e < 20; ++e) {
    const int* q = kTriples[e];
    set3(t, q[0], q[1], q[2], o.d3aaa[e]);
    set3(t, 4 + q[0], 4 + q[1], 4 + q[2], o.d3bbb[e]);
  }
  const auto ps = pair_single_list();
  for (int e = 0; e < 40; ++e) {
    // The list is shared by both mixed blocks and only the shift by 4 changes sides. Entry 13, {0,
    // 1, 1}, fills D3 at (0, 1, 5) from d3aab and at (4, 5, 1) from d3abb, each with its
    // permutations.
    set3(t, ps[e][0], ps[e][1], 4 + ps[e][2], o.d3aab[e]);     // a a ; b
    set3(t, 4 + ps[e][0], 4 + ps[e][1], ps[e][2], o.d3abb[e]); // b b ; a
  }
  return t;
}

// Step of variable k: relative for the densities, scaled for the gradients.
double fd_step(const Point& x, int k) {
  // The total density is added to the gradient step, so a gradient component of 0 still gets a
  // nonzero step.
  const double rho = static_cast<double>(x[0] + x[4]);
  // A step of 0.1 percent keeps the displaced density positive even for a tiny minority spin:
  // 2.5e-4 gives h = 2.5e-7. The density itself must not be 0, since the differences divide by h.
  if (k == 0 || k == 4) return 1e-3 * static_cast<double>(x[k]);
  return 1e-3 * (std::fabs(static_cast<double>(x[k])) + rho);
}

// Every analytic derivative of orders 1 to 3 against central differences of
// the next lower order (five-point stencil in each of the eight variables).
void check_against_differences(const Kernel& kern, const Point& x, const std::string& label) {
  const Tensors t = evaluate(kern, x, 3);
  // Largest first and second derivatives. They set the rounding noise expected when those orders
  // are differenced.
  double m1 = 0, m2 = 0;
  for (int i = 0; i < 8; ++i) {
    m1 = std::max(m1, std::fabs(t.D1[i]));
    for (int j = 0; j < 8; ++j) m2 = std::max(m2, std::fabs(t.D2[i][j]));
  }
  const double rtol = 2e-8;
  // Accepts a relative error or an absolute noise term. The noise matters where the exact
  // derivative is 0 or small, because rounding in the differenced quantity is magnified by 1/h.
  auto close = [&](double an, double fd, double noise) {
    return std::fabs(an - fd) <= rtol * std::max(std::fabs(an), std::fabs(fd)) + noise;
  };
  for (int k = 0; k < 8; ++k) {
    const double h = fd_step(x, k);
    Tensors s[4];
    const int off[4] = {-2, -1, 1, 2};
    for (int n = 0; n < 4; ++n) {
      Point y = x;
      y[k] += off[n] * h;
      // Order 2 is enough, since third derivatives are checked as differences of second ones.
      s[n] = evaluate(kern, y, 2);
    }
    auto stencil = [&](auto get) {
      // s[0] to s[3] lie at -2h, -h, +h and +2h. The formula is exact for polynomials up to degree
      // four, so its error shrinks as h^4.
      return (8 * (get(s[2]) - get(s[1])) - (get(s[3]) - get(s[0]))) / (12 * h);
    };
    const double fd1 = stencil([](const Tensors& u) { return u.f; });
    EXPECT_PRED3(close, t.D1[k], fd1, 1e-12 * std::fabs(t.f) / h) << label << ": d/dx" << k;
    // The loops run over every ordered index pair and triple, not just the unique ones. A mixed
    // derivative is thus differenced along each of its variables in turn, which also exposes a
    // wrong slot in the packed layout.
    for (int i = 0; i < 8; ++i) {
      const double fd2 = stencil([i](const Tensors& u) { return u.D1[i]; });
      EXPECT_PRED3(close, t.D2[i][k], fd2, 1e-12 * m1 / h) << label << ": d2/dx" << i << " dx" << k;
      for (int j = 0; j < 8; ++j) {
        const double fd3 = stencil([i, j](const Tensors& u) { return u.D2[i][j]; });
        EXPECT_PRED3(close, t.D3[i][j][k], fd3, 1e-12 * m2 / h)
            << label << ": d3/dx" << i << " dx" << j << " dx" << k;
      }
    }
  }
}

Point point(ld ra, ld gax, ld gay, ld gaz, ld rb, ld gbx, ld gby, ld gbz) {
  return {ra, gax, gay, gaz, rb, gbx, gby, gbz};
}

// Points that span densities, polarisations (up to zeta near +-1) and gradients.
const std::vector<std::pair<std::string, Point>>& sample_points() {
  // The values are double literals widened to long double, so narrowing them in evaluate is exact
  // and kernel and reference see the same point. Both spin densities are nonzero throughout, as
  // fd_step requires.
  static const std::vector<std::pair<std::string, Point>> pts = {
      {"reference point", point(0.31, 0.12, -0.23, 0.17, 0.22, -0.08, 0.15, 0.27)},
      {"evaluator point", point(0.3, 0.1, -0.05, 0.2, 0.2, 0.03, 0.04, -0.1)},
      {"high density", point(12.0, 3.0, -1.0, 2.0, 9.0, -2.0, 1.5, 0.5)},
      {"low density", point(1e-3, 2e-4, 1e-4, -3e-4, 5e-4, -1e-4, 2e-4, 1e-4)},
      {"zeta near +1", point(0.25, 0.1, 0.05, -0.02, 2.5e-4, 1e-4, -2e-4, 5e-5)},
      {"zeta near -1", point(4e-5, 1e-5, 2e-5, 0.0, 0.4, -0.3, 0.2, 0.1)},
      {"zero gradient", point(0.2, 0.0, 0.0, 0.0, 0.1, 0.0, 0.0, 0.0)},
      {"large gradient", point(0.05, 0.5, -0.3, 0.4, 0.03, 0.2, 0.1, -0.6)},
      {"equal spins", point(0.15, 0.05, -0.02, 0.1, 0.15, 0.05, -0.02, 0.1)},
  };
  return pts;
}

// ===========================================================================
// Uniform-gas forms.
// ===========================================================================

using Form = double (*)(double*, double*, double*, double*, double*, double*, double, double,
                        double*, double*, double*, int);

// Pairs a form under test with its long double reference, both taking rs and zeta.
struct FormCase {
  const char* name;
  Form form;
  ld (*ref)(ld, ld);
};
const FormCase kForms[] = {
    {"PW92", xc_c_pw92, ref_pw92},
    {"VWN RPA", xc_c_vwn_rpa, ref_vwn_rpa},
    {"VWN5", xc_c_vwn5, ref_vwn5},
};

// e[0] value; e[1..9] r, z, rr, rz, zz, rrr, rrz, rzz, zzz.
double eval_form(Form form, double rs, double zeta, int order, double e[10]) {
  // The last three third-derivative outputs follow rs and zeta in the signature, while e[6] comes
  // before them. Swapping them would break the index tables used by the difference test.
  e[0] = form(&e[1], &e[2], &e[3], &e[4], &e[5], &e[6], rs, zeta, &e[7], &e[8], &e[9], order);
  return e[0];
}

// Each point is evaluated at all four orders, so the returned value is also shown not to depend on
// how many derivatives are requested.
TEST(UniformGasForms, ValuesMatchPublishedFormulas) {
  const double rs_list[] = {0.02, 0.3, 1.0, 2.0, 7.5, 60.0};
  const double zeta_list[] = {0.0, 0.35, -0.6, 0.999, -1.0, 1.0};
  for (const FormCase& fc : kForms)
    for (double rs : rs_list)
      for (double z : zeta_list) {
        const double want = static_cast<double>(fc.ref(rs, z));
        for (int order = 0; order <= 3; ++order) {
          double e[10] = {};
          EXPECT_NEAR(eval_form(fc.form, rs, z, order, e), want, 2e-13 * std::fabs(want))
              << fc.name << " rs=" << rs << " zeta=" << z << " order " << order;
        }
      }
  // The values quoted for the three forms.
  struct Quoted {
    Form form;
    double rs, zeta, value, half_unit;
  };
  // Each tolerance is half a unit in the last quoted digit: -0.0597737 has seven decimals, hence
  // 5e-8, and the eight-decimal values get 5e-9.
  const Quoted quoted[] = {
      {xc_c_pw92, 1.0, 0.0, -0.0597737, 5e-8},  {xc_c_pw92, 2.0, 0.0, -0.0447595, 5e-8},
      {xc_c_vwn5, 1.0, 0.0, -0.0600187, 5e-8},  {xc_c_vwn_rpa, 1.0, 0.0, -0.0793116, 5e-8},
      {xc_c_pw92, 1.0, 0.0, -0.05977368, 5e-9}, {xc_c_vwn_rpa, 1.0, 0.0, -0.07931157, 5e-9},
      {xc_c_vwn5, 1.0, 0.0, -0.06001867, 5e-9}, {xc_c_pw92, 1.0, 1.0, -0.03159271, 5e-9},
  };
  for (const Quoted& q : quoted) {
    double e[10] = {};
    EXPECT_NEAR(eval_form(q.form, q.rs, q.zeta, 3, e), q.value, q.half_unit);
  }
  // PW92 at rs = 2 is the paramagnetic G alone.
  double e[10] = {};
  EXPECT_NEAR(eval_form(xc_c_pw92, 2.0, 0.0, 0, e), static_cast<double>(pw_g(2.0L, kPwPara)),
              1e-16);
}

// The second zeta derivative at zeta = 0 must be exactly the negated stiffness fit. Equality is
// tested bit for bit, so even a rounding error from dividing and multiplying by f''(0) would fail.
TEST(UniformGasForms, SpinStiffnessEntersUnscaledAtZetaZero) {
  for (double rs : {0.1, 1.0, 2.0, 13.0}) {
    double e[10] = {};
    eval_form(xc_c_pw92, rs, 0.0, 2, e);
    // At order 0 the derivative pointers may be null. The amplitude passed here is 1/(6 pi^2)
    // rounded to double.
    const double a_pw = spf_pw92_g(nullptr, nullptr, nullptr, 0, rs, 0.01688686394038963, 0.11125,
                                   10.357, 3.6231, 0.88026, 0.49671);
    // The forms are even in zeta, so the first zeta derivative, e[2], has to vanish here. e[5] is
    // the second one.
    EXPECT_EQ(e[2], 0.0);
    EXPECT_EQ(e[5], -a_pw) << "rs=" << rs;
    double g[4];
    xc_vwn_g(g, 0, rs, 0.01688686394038963, 1.13107, 13.0045, -0.0047584);
    eval_form(xc_c_vwn5, rs, 0.0, 2, e);
    EXPECT_EQ(e[2], 0.0);
    EXPECT_EQ(e[5], -g[0]) << "rs=" << rs;
    // Without spin stiffness: f''(0) (F - P).
    eval_form(xc_c_vwn_rpa, rs, 0.0, 2, e);
    const ld P = vwn_g(rs, kVwnRpaPara), F = vwn_g(rs, kVwnRpaFerro);
    EXPECT_NEAR(e[5], static_cast<double>(kFpp0 * (F - P)), 1e-14);
  }
}

// At zeta = +-1 the value must be the ferromagnetic fit, while the exact second zeta derivative
// diverges as (1 - |zeta|)^(-2/3). The test asks for finite but very large numbers there.
TEST(UniformGasForms, FullPolarisationGivesTheFerromagneticFit) {
  double e[10] = {};
  for (double rs : {0.5, 3.0}) {
    for (double z : {1.0, -1.0}) {
      EXPECT_NEAR(eval_form(xc_c_pw92, rs, z, 3, e), static_cast<double>(pw_g(rs, kPwFerro)),
                  1e-15);
      for (int i = 1; i < 10; ++i) EXPECT_TRUE(std::isfinite(e[i])) << i;
      EXPECT_GT(std::fabs(e[5]), 1e6); // the 1e-24 regularisation keeps it finite
      EXPECT_NEAR(eval_form(xc_c_vwn5, rs, z, 3, e), static_cast<double>(vwn_g(rs, kVwn5Ferro)),
                  1e-15);
      EXPECT_NEAR(eval_form(xc_c_vwn_rpa, rs, z, 3, e),
                  static_cast<double>(vwn_g(rs, kVwnRpaFerro)), 1e-15);
    }
  }
}

TEST(UniformGasForms, WriteOnlyTheRequestedOrders) {
  // Index of the last entry written at each order: none at 0, two first derivatives at 1, up to
  // e[5] at 2 and all nine at 3.
  const int written[4] = {0, 2, 5, 9};
  for (const FormCase& fc : kForms)
    for (int order = 0; order <= 3; ++order) {
      double e[10];
      // 7.0 marks unwritten slots, so an entry still equal to 7.0 must lie beyond the requested
      // order. The check starts at index 1 because e[0] always receives the value.
      for (double& v : e) v = 7.0;
      eval_form(fc.form, 0.8, 0.3, order, e);
      for (int i = 1; i < 10; ++i)
        EXPECT_EQ(e[i] == 7.0, i > written[order]) << fc.name << " order " << order << " out " << i;
    }
}

TEST(UniformGasForms, DerivativesMatchFiniteDifferences) {
  const double rs_list[] = {0.05, 0.7, 3.0, 25.0};
  const double zeta_list[] = {0.0, 0.45, -0.8, 0.999, -0.9995};
  // Index of d/drs and d/dzeta of each entry e[i] (i = 0..5), -1 when beyond third order.
  const int by_rs[6] = {1, 3, 4, 6, 7, 8};
  // For example, entry 4 is rz: its rs derivative is entry 7, rrz, and its zeta derivative is
  // entry 8, rzz.
  const int by_z[6] = {2, 4, 5, 7, 8, 9};
  for (const FormCase& fc : kForms)
    for (double rs : rs_list)
      for (double z : zeta_list) {
        double e[10];
        eval_form(fc.form, rs, z, 3, e);
        const double hr = 1e-3 * rs;
        // The step shrinks with the distance to full polarisation, where the zeta derivatives
        // change rapidly. At zeta = 0.999 it is 1e-6, while at zeta = 0 the cap of 0.5 gives 5e-4.
        const double hz = 1e-3 * std::min(0.5, 1.0 - std::fabs(z));
        for (int i = 0; i < 6; ++i) {
          auto along_rs = [&](double d) {
            double u[10];
            // Order 2 fills entries 0 to 5, which covers each i the loop uses. The remaining
            // entries of u are not set and must not be read.
            eval_form(fc.form, rs + d, z, 2, u);
            return u[i];
          };
          auto along_z = [&](double d) {
            double u[10];
            eval_form(fc.form, rs, z + d, 2, u);
            return u[i];
          };
          const double fr = central_difference(along_rs, 0.0, hr),
                       fz = central_difference(along_z, 0.0, hz);
          const double an_r = e[by_rs[i]], an_z = e[by_z[i]];
          EXPECT_NEAR(an_r, fr, 1e-8 * std::fabs(an_r) + 1e-13 * std::fabs(e[i]) / hr)
              << fc.name << " rs=" << rs << " z=" << z << " entry " << i << " by rs";
          EXPECT_NEAR(an_z, fz, 1e-8 * std::fabs(an_z) + 1e-13 * std::fabs(e[i]) / hz)
              << fc.name << " rs=" << rs << " z=" << z << " entry " << i << " by zeta";
        }
      }
}

// Checks each derivative of the VWN fit against a difference of the one below it for all five
// rows, then parses the text printed by the check routine and compares it with the same
// derivatives.
TEST(VwnInterpolation, DerivativesAndPrintedCheck) {
  const VwnRow rows[] = {kVwnRpaPara, kVwnRpaFerro, kVwn5Para, kVwn5Ferro, kVwn5Stiff};
  for (const VwnRow& r : rows) {
    const double A = static_cast<double>(r.A), b = static_cast<double>(r.b),
                 c = static_cast<double>(r.c), x0 = static_cast<double>(r.x0);
    for (double rs : {0.01, 0.4, 1.0, 9.0, 80.0}) {
      double g[4] = {};
      xc_vwn_g(g, 3, rs, A, b, c, x0);
      EXPECT_NEAR(g[0], static_cast<double>(vwn_g(rs, r)), 1e-15);
      for (int k = 1; k <= 3; ++k) {
        const double h = 1e-3 * rs;
        const double fd = central_difference(
            [&](double d) {
              double u[4];
              // Only derivative k - 1 is needed, so that is the order requested, and u beyond that
              // index is not read.
              xc_vwn_g(u, k - 1, rs + d, A, b, c, x0);
              return u[k - 1];
            },
            0.0, h);
        EXPECT_NEAR(g[k], fd, 1e-8 * std::fabs(g[k]) + 1e-13 * std::fabs(g[k - 1]) / h)
            << "rs=" << rs << " derivative " << k;
      }
    }
  }
  // The printed check: three lines, each analytic value then a small difference.
  const std::string out = test::capture_stdout(
      [] { xc_vwn_g_check(1.0, 0.031090690869654894, 3.72744, 12.9352, -0.10498); });
  double v[3], d[3];
  // All six conversions must succeed. ASSERT stops the test otherwise, before v and d are read
  // without having been set.
  ASSERT_EQ(std::sscanf(out.c_str(), "e1=%lf, %lf\ne2=%lf, %lf\ne3=%lf, %lf\n", &v[0], &d[0], &v[1],
                        &d[1], &v[2], &d[2]),
            6)
      << out;
  double g[4];
  xc_vwn_g(g, 3, 1.0, 0.031090690869654894, 3.72744, 12.9352, -0.10498);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(v[k], g[k + 1], 1e-10);
    EXPECT_LT(std::fabs(d[k]), 1e-5 * std::fabs(v[k]));
  }
  char line[64];
  std::snprintf(line, sizeof line, "e1=%14.10lf, ", g[1]);
  // rfind with position 0 tests for a prefix. It pins the exact width and padding of the first
  // number, which sscanf above would accept in other formats.
  EXPECT_EQ(out.rfind(line, 0), 0u) << out;
}

// ===========================================================================
// Point kernels.
// ===========================================================================

struct KernelCase {
  const char* name;
  Kernel kernel;
};
std::vector<KernelCase> all_kernels() {
  // Several weights differ from 1 so that a weight missing from any derivative order shows up as a
  // mismatch between that order and its neighbour.
  return {{"LSD PW92", lsd_kernel(0, 0.7)},  {"LSD VWN RPA", lsd_kernel(1, 1.0)},
          {"LSD VWN5", lsd_kernel(2, 0.19)}, {"LYP", lyp_kernel(0.81)},
          {"LYP local", lyp_local_kernel()}, {"PBE", pbe_kernel(1.0)},
          {"PBE w=0.81", pbe_kernel(0.81)}};
}

TEST(CorrelationKernels, DerivativesMatchFiniteDifferences) {
  for (const KernelCase& kc : all_kernels())
    for (const auto& [label, x] : sample_points())
      check_against_differences(kc.kernel, x, std::string(kc.name) + " at " + label);
  // LYP below the exponent cut-off (c rho^(-1/3) >= 40) and PBE at t^2 of
  // about 50, where H cancels much of eps.
  check_against_differences(lyp_kernel(1.0), point(1e-7, 1e-8, 0, 2e-8, 8e-8, 0, 1e-8, 0),
                            "LYP beyond cut-off");
  check_against_differences(pbe_kernel(1.0), point(0.012, 0.1, 0.15, -0.1, 0.008, 0.05, 0.1, 0.05),
                            "PBE large t");
}

TEST(CorrelationKernels, MatchPublishedForms) {
  struct RefCase {
    const char* name;
    Kernel kernel;
    std::function<ld(const Point&)> ref;
  };
  // The LYP references are multiplied by the weight from outside, while ref_pbe takes it as an
  // argument because it must act on the gradient term only.
  const RefCase cases[] = {
      {"LSD PW92", lsd_kernel(0, 1.0), [](const Point& x) { return ref_lsd(x, 0); }},
      {"LSD VWN RPA", lsd_kernel(1, 1.0), [](const Point& x) { return ref_lsd(x, 1); }},
      {"LSD VWN5", lsd_kernel(2, 1.0), [](const Point& x) { return ref_lsd(x, 2); }},
      {"LYP", lyp_kernel(0.81), [](const Point& x) { return 0.81L * ref_lyp(x, false); }},
      {"LYP local", lyp_local_kernel(), [](const Point& x) { return ref_lyp(x, true); }},
      {"PBE", pbe_kernel(1.0), [](const Point& x) { return ref_pbe(x, 1.0L); }},
      {"PBE w=0.81", pbe_kernel(0.81), [](const Point& x) { return ref_pbe(x, 0.81L); }},
  };
  // The sample points, and a density tail with t^2 of about 2.6e4 where H
  // cancels eps_c to 1 part in 1e9, which limits the attainable agreement.
  std::vector<std::pair<std::string, Point>> points = sample_points();
  // Added to a local copy, so the finite-difference test, with its tighter tolerances, does not
  // see this point.
  points.push_back({"tail", point(1e-3, 0.3, 0.2, -0.1, 2e-3, 0.1, 0.4, 0.2)});
  for (const RefCase& rc : cases)
    for (const auto& [label, x] : points) {
      const bool tail = label == "tail";
      // With a cancellation to 1 part in 1e9, double rounding of about 1e-16 grows to roughly 1e-7
      // of the result, hence 1e-6 at the tail.
      const double value_tol = tail ? 1e-6 : 1e-12, deriv_tol = tail ? 1e-6 : 1e-9;
      const Tensors t = evaluate(rc.kernel, x, 1);
      const ld want = rc.ref(x);
      EXPECT_NEAR(t.f, static_cast<double>(want), value_tol * std::fabs(static_cast<double>(want)))
          << rc.name << " at " << label;
      ld scale = 0;
      ld fd[8];
      for (int k = 0; k < 8; ++k) {
        const ld h = fd_step(x, k);
        fd[k] = central_difference(
            [&](ld d) {
              Point y = x;
              y[k] += d;
              return rc.ref(y);
            },
            ld{0}, h);
        // All eight derivatives are judged against the largest of them. Components that are
        // exactly 0, such as those at zero gradient, would otherwise have no usable tolerance.
        scale = std::max(scale, std::fabs(fd[k]));
      }
      for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(t.D1[k], static_cast<double>(fd[k]), deriv_tol * static_cast<double>(scale))
            << rc.name << " at " << label << ": d/dx" << k;
    }
}

// Starts every block at 7 and compares it with a full order-3 run started at 0. This shows
// together that the value is independent of the order, that higher blocks stay untouched and that
// the rest are added to.
TEST(CorrelationKernels, OrderGatingSlotsAndAccumulation) {
  const double a[4] = {0.31, 0.12, -0.23, 0.17}, b[4] = {0.22, -0.08, 0.15, 0.27};
  for (const KernelCase& kc : all_kernels()) {
    // These kernels touch only entry 0 of each block, which in every layout list is the pure
    // density derivative. Every other entry must keep its fill value. rfind with position 0 acts
    // as a prefix test on the name.
    const bool density_only =
        std::string(kc.name).rfind("LSD", 0) == 0 || std::string(kc.name) == "LYP local";
    KernelBlocks ref;
    fill(ref, 0.0);
    const double f = kc.kernel(a, b, ref, 3);
    for (int order = 0; order <= 3; ++order) {
      KernelBlocks o;
      fill(o, 7.0);
      const double g = kc.kernel(a, b, o, order);
      EXPECT_EQ(g, f) << kc.name << " order " << order;
      // One block in the test run, the same block in the reference run, its length and its
      // derivative order.
      struct Span {
        const double *got, *full;
        int len, order;
      };
      const Span spans[] = {
          {o.d1a, ref.d1a, 4, 1},      {o.d1b, ref.d1b, 4, 1},      {o.d2aa, ref.d2aa, 10, 2},
          {o.d2ab, ref.d2ab, 16, 2},   {o.d2bb, ref.d2bb, 10, 2},   {o.d3aaa, ref.d3aaa, 20, 3},
          {o.d3aab, ref.d3aab, 40, 3}, {o.d3abb, ref.d3abb, 40, 3}, {o.d3bbb, ref.d3bbb, 20, 3}};
      for (const Span& s : spans)
        for (int i = 0; i < s.len; ++i) {
          if (s.order > order || (density_only && i > 0)) {
            EXPECT_EQ(s.got[i], 7.0)
                << kc.name << " order " << order << " block of order " << s.order << " entry " << i;
          } else {
            // Added to what was there.
            EXPECT_NEAR(s.got[i], 7.0 + s.full[i], 1e-14 * (7.0 + std::fabs(s.full[i])))
                << kc.name << " order " << order << " entry " << i;
          }
        }
    }
  }
  // The weight scales the whole contribution (LSD, LYP) or the gradient term (PBE).
  KernelBlocks o1, o2;
  fill(o1, 0.0);
  fill(o2, 0.0);
  const double f1 = lsd_kernel(0, 1.0)(a, b, o1, 3);
  const double f2 = lsd_kernel(0, 2.0)(a, b, o2, 3);
  // Exact equality is fair here, because doubling a binary floating-point number introduces no
  // rounding.
  EXPECT_EQ(f2, 2.0 * f1);
  EXPECT_EQ(o2.d3aab[0], 2.0 * o1.d3aab[0]);
  // The block must be cleared again, or the sums left by the previous call would hide whether
  // weight 0 adds nothing.
  fill(o2, 0.0);
  EXPECT_EQ(lsd_kernel(0, 0.0)(a, b, o2, 3), 0.0);
  EXPECT_EQ(o2.d2ab[0], 0.0);
}

TEST(LsdCorrelation, SelectorsAndPolarisedLimit) {
  // rs = 1 at rho = 3/(4 pi).
  const double rho = static_cast<double>(3 / (4 * kPiLong));
  // Half of the total density, used for both spins, so rs is 1 and zeta is 0. Dividing the result
  // by rho then gives the energy per particle.
  const double a[4] = {rho / 2, 0, 0, 0};
  KernelBlocks o;
  fill(o, 0.0);
  EXPECT_NEAR(lsd_kernel(0, 1.0)(a, a, o, 0) / rho, -0.05977368, 5e-9);
  EXPECT_NEAR(lsd_kernel(1, 1.0)(a, a, o, 0) / rho, -0.07931157, 5e-9);
  EXPECT_NEAR(lsd_kernel(2, 1.0)(a, a, o, 0) / rho, -0.06001867, 5e-9);
  EXPECT_EQ(lsd_kernel(5, 1.0)(a, a, o, 0), lsd_kernel(2, 1.0)(a, a, o, 0));
  // Equal spins: equal first derivatives.
  lsd_kernel(0, 1.0)(a, a, o, 1);
  EXPECT_EQ(o.d1a[0], o.d1b[0]);
  // rho_b = 0: fully polarised gas, finite, very large second beta derivative.
  const double p[4] = {0.3, 0, 0, 0}, z[4] = {0, 0, 0, 0};
  fill(o, 0.0);
  const double f = lsd_kernel(0, 1.0)(p, z, o, 3);
  // With beta empty, rho is 0.3 and zeta is 1, so the energy reduces to rho times the
  // ferromagnetic fit at this rs.
  const double rs = static_cast<double>(rs_of(0.3L));
  EXPECT_NEAR(f, 0.3 * static_cast<double>(pw_g(rs, kPwFerro)), 1e-15);
  const double* all = &o.d1a[0];
  for (int i = 0; i < 164; ++i) EXPECT_TRUE(std::isfinite(all[i])) << i;
  EXPECT_GT(o.d2bb[0], 9.8e7);
  EXPECT_LT(o.d2bb[0], 1.0e8);
}

TEST(LypCorrelation, QuotedValuesThresholdAndCutOff) {
  const double a[4] = {0.31, 0.12, -0.23, 0.17}, b[4] = {0.22, -0.08, 0.15, 0.27};
  KernelBlocks o;
  fill(o, 0.0);
  EXPECT_NEAR(lyp_kernel(0.81)(a, b, o, 0), -0.0183291129586615, 1e-16);
  EXPECT_NEAR(lyp_local_kernel()(a, b, o, 0), -0.022902088626594, 1e-15);
  // Below the density threshold nothing is added.
  const double tiny[4] = {5e-11, 0.1, 0.1, 0.1};
  // The tiny density is passed as beta to the full kernel and as alpha to the local one, so a
  // small value in either position is seen to suppress the result. The gradients are nonzero on
  // purpose, and both value and blocks must show no contribution.
  for (int order = 0; order <= 3; ++order) {
    fill(o, 7.0);
    EXPECT_EQ(lyp_kernel(1.0)(a, tiny, o, order), 0.0);
    EXPECT_EQ(lyp_local_kernel()(tiny, a, o, order), 0.0);
    const double* all = &o.d1a[0];
    for (int i = 0; i < 164; ++i) EXPECT_EQ(all[i], 7.0);
  }
  // Beyond the exponent cut-off only the first term of f0 remains.
  const double s1[4] = {1e-7, 0.3, -0.2, 0.1}, s2[4] = {1e-7, 0.0, 0.5, 0.2};
  // ref_lyp has no cut-off, so the expected value is built by hand as -4 a ra rb / (rho + d
  // rho^(2/3)). Here 4a = 0.19672, ra rb = 1e-14 and the denominator is about 1.2136e-5, giving
  // about -1.621e-10 whatever the gradients are.
  const double r = std::cbrt(2e-7);
  const double want = -0.19672 * 1e-14 / (2e-7 + 0.349 * r * r);
  EXPECT_NEAR(lyp_kernel(1.0)(s1, s2, o, 0), want, 1e-24);
  EXPECT_NEAR(want, -1.621e-10, 5e-14);
  // Zero gradients: the full kernel equals the local one; gradient slots of
  // order one stay 0 while the diagonal gradient pairs hold 2 G_ss and G_ab.
  const double za[4] = {0.31, 0, 0, 0}, zb[4] = {0.22, 0, 0, 0};
  KernelBlocks full, local;
  fill(full, 0.0);
  fill(local, 0.0);
  EXPECT_NEAR(lyp_kernel(1.0)(za, zb, full, 2), lyp_local_kernel()(za, zb, local, 2), 1e-17);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(full.d1a[i], 0.0);
  const Point zp = point(0.31, 0, 0, 0, 0.22, 0, 0, 0);
  // G_aa = d f / d gamma_aa from the published form: f(g_a = (s, 0, 0)) - f(0) = G_aa s^2.
  Point gp = zp;
  // The energy is linear in gamma_aa, so a unit gradient gives G_aa directly and no small step is
  // needed.
  gp[1] = 1.0;
  const ld Gaa = ref_lyp(gp, false) - ref_lyp(zp, false);
  // Entries 4, 6 and 9 are the pairs xx, yy and zz. Differentiating G_aa (x^2 + y^2 + z^2) twice
  // gives 2 G_aa there and 0 for the mixed pairs 5, 7 and 8.
  for (int p : {4, 6, 9}) EXPECT_NEAR(full.d2aa[p], static_cast<double>(2 * Gaa), 1e-14);
  for (int p : {5, 7, 8}) EXPECT_EQ(full.d2aa[p], 0.0);
  EXPECT_NE(full.d2ab[7], 0.0);
  // Entries 7, 11 and 15 of the mixed block are its xx, yy and zz pairs, which must agree because
  // no direction is preferred.
  EXPECT_EQ(full.d2ab[7], full.d2ab[11]);
  EXPECT_EQ(full.d2ab[7], full.d2ab[15]);
}

TEST(PbeCorrelation, QuotedValuesAndLimits) {
  const double a[4] = {0.31, 0.12, -0.23, 0.17}, b[4] = {0.22, -0.08, 0.15, 0.27};
  KernelBlocks o;
  fill(o, 0.0);
  EXPECT_NEAR(pbe_kernel(1.0)(a, b, o, 0), -0.0327888440055683, 2e-16);
  // The smaller weight gives a lower energy because H is positive. The two values differ by
  // 0.00035567 = 0.19 rho H, so rho H is about 0.001872 at this point.
  EXPECT_NEAR(pbe_kernel(0.81)(a, b, o, 0), -0.0331445165071933, 2e-16);
  const double p[4] = {0.3, 0.1, 0.2, -0.1}, z[4] = {0, 0, 0, 0};
  EXPECT_NEAR(pbe_kernel(1.0)(p, z, o, 0), -0.00884003743705229, 2e-17);
  // rho_b = 0: everything finite.
  fill(o, 0.0);
  pbe_kernel(1.0)(p, z, o, 3);
  const double* all = &o.d1a[0];
  for (int i = 0; i < 164; ++i) EXPECT_TRUE(std::isfinite(all[i])) << i;

  // w = 0 is the PW92 local correlation with its density derivatives.
  KernelBlocks pb, lb;
  fill(pb, 0.0);
  fill(lb, 0.0);
  EXPECT_NEAR(pbe_kernel(0.0)(a, b, pb, 3), lsd_kernel(0, 1.0)(a, b, lb, 3), 1e-17);
  const double* pp = &pb.d1a[0];
  const double* lp = &lb.d1a[0];
  // Offsets of the first entry of each of the nine blocks, the running sums of their lengths.
  // These are the pure density derivatives, the only entries the LSD kernel fills.
  const int firsts[9] = {0, 4, 8, 18, 34, 44, 64, 104, 144};
  for (int i : firsts) EXPECT_NEAR(pp[i], lp[i], 1e-12 * std::fabs(lp[i])) << i;

  // sigma = 0: H = 0, zero first-order gradient slots, diagonal pairs 2 df/dsigma.
  const double za[4] = {0.31, 0.2, 0, 0}, zb[4] = {0.22, -0.2, 0, 0};
  KernelBlocks s0;
  fill(s0, 0.0);
  // The two spin gradients are opposite, so sigma is 0 although neither gradient is. lb can be
  // reused because an order 0 call leaves the blocks alone.
  EXPECT_NEAR(pbe_kernel(1.0)(za, zb, s0, 2), lsd_kernel(0, 1.0)(za, zb, lb, 0), 1e-17);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(s0.d1a[i], 0.0);
    EXPECT_EQ(s0.d1b[i], 0.0);
  }
  EXPECT_GT(s0.d2aa[4], 0.0);
  EXPECT_EQ(s0.d2aa[4], s0.d2aa[6]);
  // Sigma depends on g_a + g_b only, so differentiating twice by alpha or once by each spin gives
  // the same number.
  EXPECT_EQ(s0.d2aa[4], s0.d2ab[7]);
  EXPECT_EQ(s0.d2aa[5], 0.0);

  // Swapping the spins swaps the blocks and transposes the mixed ones.
  KernelBlocks ab, ba;
  fill(ab, 0.0);
  fill(ba, 0.0);
  pbe_kernel(1.0)(a, b, ab, 3);
  pbe_kernel(1.0)(b, a, ba, 3);
  const double tol = 1e-12;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(ab.d1a[i], ba.d1b[i], tol * (1 + std::fabs(ab.d1a[i])));
  }
  // The gradient slots of both spins come from the same total gradient, so they match exactly even
  // though the two densities differ.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(ab.d1a[i], ab.d1b[i]);
  for (int i = 0; i < 10; ++i)
    EXPECT_NEAR(ab.d2aa[i], ba.d2bb[i], tol * (1 + std::fabs(ab.d2aa[i])));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Looks up the positions of (i, j) and (j, i). Each ordered pair occurs once in kAB, so both
      // are found. For (2, 1) they are entries 8 and 10.
      int e1 = -1, e2 = -1;
      for (int e = 0; e < 16; ++e) {
        if (kAB[e][0] == i && kAB[e][1] == j) e1 = e;
        if (kAB[e][0] == j && kAB[e][1] == i) e2 = e;
      }
      EXPECT_NEAR(ab.d2ab[e1], ba.d2ab[e2], tol * (1 + std::fabs(ab.d2ab[e1])));
    }
  for (int i = 0; i < 20; ++i)
    EXPECT_NEAR(ab.d3aaa[i], ba.d3bbb[i], tol * (1 + std::fabs(ab.d3aaa[i])));
  // Both mixed third-order blocks list the doubled spin first, so swapping the spins maps entry i
  // to entry i with no transposition.
  for (int i = 0; i < 40; ++i)
    EXPECT_NEAR(ab.d3aab[i], ba.d3abb[i], tol * (1 + std::fabs(ab.d3aab[i])));
}

// A closed-shell caller passes one spin input twice and reads the spin-a
// blocks: they must be the derivatives of the unpolarised functional
// f_u(rho, g) = f(rho/2, g/2; rho/2, g/2).
TEST(CorrelationKernels, ClosedShellEqualsUnpolarisedFunctional) {
  struct RefCase {
    const char* name;
    Kernel kernel;
    std::function<ld(const Point&)> ref;
  };
  const RefCase cases[] = {
      {"LSD PW92", lsd_kernel(0, 1.0), [](const Point& x) { return ref_lsd(x, 0); }},
      {"LSD VWN RPA", lsd_kernel(1, 1.0), [](const Point& x) { return ref_lsd(x, 1); }},
      {"LSD VWN5", lsd_kernel(2, 1.0), [](const Point& x) { return ref_lsd(x, 2); }},
      {"LYP", lyp_kernel(1.0), [](const Point& x) { return ref_lyp(x, false); }},
      {"PBE", pbe_kernel(1.0), [](const Point& x) { return ref_pbe(x, 1.0L); }},
  };
  const ld spin[4] = {0.17L, 0.06L, -0.11L, 0.09L}; // each spin: half of the total
  for (const RefCase& rc : cases) {
    const double s[4] = {0.17, 0.06, -0.11, 0.09};
    KernelBlocks o;
    fill(o, 0.0);
    const double f = rc.kernel(s, s, o, 3);
    // Spin blocks of a closed shell are mirror images.
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(o.d1a[i], o.d1b[i], 1e-13 * std::fabs(o.d1a[i]) + 1e-18);
    for (int i = 0; i < 10; ++i)
      EXPECT_NEAR(o.d2aa[i], o.d2bb[i], 1e-13 * std::fabs(o.d2aa[i]) + 1e-18);
    for (int i = 0; i < 20; ++i)
      EXPECT_NEAR(o.d3aaa[i], o.d3bbb[i], 1e-13 * std::fabs(o.d3aaa[i]) + 1e-18);
    for (int i = 0; i < 40; ++i)
      EXPECT_NEAR(o.d3aab[i], o.d3abb[i], 1e-13 * std::fabs(o.d3aab[i]) + 1e-18);
    // Unpolarised functional of the total density along rho.
    auto fu = [&](ld rho) {
      Point y;
      // The gradient stays fixed at its closed-shell value and only the density moves, split
      // evenly between the spins.
      for (int i = 0; i < 4; ++i) y[i] = y[4 + i] = spin[i];
      y[0] = y[4] = rho / 2;
      return rc.ref(y);
    };
    const ld rho = 2 * spin[0], h = 1e-3L * rho;
    const ld f1 = central_difference(fu, rho, h);
    const ld f2 =
        (-fu(rho + 2 * h) + 16 * fu(rho + h) - 30 * fu(rho) + 16 * fu(rho - h) - fu(rho - 2 * h)) /
        (12 * h * h);
    // Central third derivative over points up to 3h away. Its weights cancel for even terms, and
    // its error shrinks as h^4.
    const ld f3 = (-fu(rho + 3 * h) + 8 * fu(rho + 2 * h) - 13 * fu(rho + h) + 13 * fu(rho - h) -
                   8 * fu(rho - 2 * h) + fu(rho - 3 * h)) /
                  (8 * h * h * h);
    EXPECT_NEAR(f, static_cast<double>(fu(rho)), 1e-12 * std::fabs(f)) << rc.name;
    EXPECT_NEAR(o.d1a[0], static_cast<double>(f1), 1e-10 * std::fabs(o.d1a[0])) << rc.name;
    // Each spin density is rho/2, so the second derivative is (aa + 2 ab + bb)/4, which for
    // mirror-image blocks is (aa + ab)/2. By the same rule the first derivative is (a + b)/2 = a,
    // so d1a[0] needs no factor above.
    const double u2 = 0.5 * (o.d2aa[0] + o.d2ab[0]);
    EXPECT_NEAR(u2, static_cast<double>(f2), 1e-8 * std::fabs(u2)) << rc.name;
    // From (aaa + 3 aab + 3 abb + bbb)/8 with equal mirrored blocks. The factor 3 counts the
    // orderings of the mixed derivative.
    const double u3 = 0.25 * (o.d3aaa[0] + 3.0 * o.d3aab[0]);
    EXPECT_NEAR(u3, static_cast<double>(f3), 1e-6 * std::fabs(u3)) << rc.name;
  }
}

} // namespace
}  // namespace xc_correlation_test
} // namespace talvero
