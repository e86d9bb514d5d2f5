/*
 * Evaluates integrals over Slater functions by replacing each one with a short sum of Gaussians
 * and calling the Gaussian kernels. The public functions are mostly thin wrappers: one-electron
 * blocks go through one_electron_sto_integrals, four-function blocks through four_function, and
 * pairs facing Gaussian charges mostly through pair_against_charges. The two-electron paths clear
 * the output before building any pair list, so a pair screened away entirely yields zeros. Pair
 * lists live on the shared memory stack and must be released newest first, which the order of the
 * local declarations ensures.
 */
#include "models/nddo_gaussian/sto_integrals.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "models/nddo/sto_ng_expansion.hpp"
#include "models/nddo_gaussian/shell_pair_list.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;
constexpr double kTwoPi = 6.283185307179586;

// The STO-nG expansion of one Slater function.
struct Expansion {
  // Room for six Gaussians, so the expansion length must not exceed 6.
  double a[6] = {}, c[6] = {};
  int n = 0, l = 0;
  const double* pos = nullptr;
  Expansion(const nddo_sto& s, int count) : n(count), l(s.l), pos(s.pos) {
    nddo_sto_ng_expansion(a, c, s.N, s.l, count, s.zeta);
  }
  // The returned shell points into this object's arrays, so the Expansion must outlive every use
  // of the shell.
  nddo_shell shell() const { return {a, c, n, l}; }
  int width() const { return 2 * l + 1; }
};

// One-centre charge records at X: K = 2 pi, Lsum 0, buffer = the charge.
struct ChargeRecords {
  // There are two slots and add does not test for a third, so a set takes at most two charges.
  prim_pair_rec rec[2] = {};
  double q[2] = {};
  int count = 0;
  void add(const double* X, double p, double charge) {
    prim_pair_rec& r = rec[count];
    r.p = p;
    r.K = kTwoPi;
    r.P[0] = X[0];
    r.P[1] = X[1];
    r.P[2] = X[2];
    r.Lsum = 0;
    q[count] = charge;
    // The record points at the charge stored in this object, so the set must be passed by
    // reference and not copied while the record is in use.
    r.buf = r.buf2 = &q[count];
    ++count;
  }
};

// The kinetic flag is tested first, so a negative order selects the ten moments only for the
// overlap. The value or derivative order is passed straight to the primitive routine.
void one_electron_sto_integrals(double* out, const nddo_sto& a, const nddo_sto& b, int order, int n,
                  bool kinetic) {
  const Expansion ea(a, n), eb(b, n);
  if (kinetic)
    int1e_kinetic_lderiv(out, a.pos, b.pos, ea.a, eb.a, ea.c, 1e-15, eb.c, n, n, a.l, b.l, order);
  else if (order >= 0)
    int1e_overlap_lderiv(out, a.pos, b.pos, ea.a, eb.a, ea.c, 1e-15, eb.c, n, n, a.l, b.l, order);
  else
    int1e_pair_block_screened(out, a.pos, b.pos, ea.a, eb.a, ea.c, 1e-15, eb.c, n, n, a.l, b.l);
}

enum class Eri { values, grad, multi, bra_grad };

void four_function(double* out, const nddo_sto& a, const nddo_sto& b, const nddo_sto& c,
                   const nddo_sto& d, int n, Eri kind, int order) {
  const Expansion ea(a, n), eb(b, n), ec(c, n), ed(d, n);
  const int m1 = ea.width() * eb.width(), m2 = ec.width() * ed.width();
  // Values per integral: 13 is the value plus three derivatives for each of four centres, 7 the
  // same for two centres, and the multi kernel gives 1, 3 or 6 components for orders 0, 1 and 2. A
  // p and an s function against two s functions have m1 = 3 and m2 = 1, so the gradient fills 39
  // doubles.
  const int per = kind == Eri::values ? 1 : kind == Eri::grad ? 13 : kind == Eri::bra_grad ? 7
                                                                     : (order + 1) * (order + 2) / 2;
  std::fill(out, out + static_cast<i64>(per) * m1 * m2, 0.0);
  const double thr = kind == Eri::values ? 1e-20 : 1e-15;
  // Derivative Hermite sets are built only on the sides that are differentiated. The multi kernel
  // differentiates the operator instead, so value expansions suffice for both of its lists.
  const int d1 = kind == Eri::grad || kind == Eri::bra_grad ? 1 : 0;
  const int d2 = kind == Eri::grad ? 1 : 0;
  const nddo_shell_pair_list bra(a.pos, b.pos, ea.shell(), eb.shell(), d1, thr);
  if (bra.count() <= 0) return;
  // The ket list must be created after the bra list. Releasing a list also frees every newer block
  // on the stack, and reverse destruction lets the ket go first.
  const nddo_shell_pair_list ket(c.pos, d.pos, ec.shell(), ed.shell(), d2, thr);
  if (ket.count() <= 0) return;
  switch (kind) {
  case Eri::values:
    int2e_eri_pairlist_kernel(out, bra.head(), ket.head(), bra.count(), ket.count(), m1, thr, m2);
    break;
  case Eri::grad:
    int2e_eri_pairlist_grad_kernel(out, bra.head(), ket.head(), bra.count(), ket.count(), m1, thr,
                                   m2);
    break;
  case Eri::bra_grad:
    int2e_eri_pairlist_bra_grad_kernel(out, bra.head(), ket.head(), bra.count(), ket.count(), m1,
                                       thr, m2);
    break;
  case Eri::multi:
    int2e_eri_pairlist_multi_kernel(out, bra.head(), ket.head(), bra.count(), ket.count(), m1, thr,
                                    m2, order);
    break;
  }
}

void pair_against_charges(double* out, const nddo_sto& a, const nddo_sto& b,
                          const ChargeRecords& ket, int n, int order) {
  const Expansion ea(a, n), eb(b, n);
  const int m1 = ea.width() * eb.width();
  const int f = (order + 1) * (order + 2) / 2;
  std::fill(out, out + static_cast<i64>(f) * m1, 0.0);
  const nddo_shell_pair_list bra(a.pos, b.pos, ea.shell(), eb.shell(), 0, 1e-15);
  if (bra.count() <= 0) return;
  // The charges take the place of the ket list and count as a single function, hence the 1 for the
  // ket width.
  int2e_eri_pairlist_multi_kernel(out, bra.head(), ket.rec, bra.count(), ket.count, m1, 1e-15, 1,
                                  order);
}

} // namespace

void nddo_sto_overlap_block(double* out, const nddo_sto& a, const nddo_sto& b, int order, int n) {
  one_electron_sto_integrals(out, a, b, order, n, false);
}

void nddo_sto_kinetic_block(double* out, const nddo_sto& a, const nddo_sto& b, int order, int n) {
  one_electron_sto_integrals(out, a, b, order, n, true);
}

void nddo_sto_four_overlap_form(double* out, const nddo_sto& a, const nddo_sto& b,
                                const nddo_sto& c1, const nddo_sto& c2, const double* p,
                                int with_gradient) {
  // One slot per overlap is enough only because all four functions are of s type; a p function
  // would write three values into it.
  double S[4], dS[4][3];
  const nddo_sto* bra[4] = {&a, &b, &a, &b};
  const nddo_sto* ket[4] = {&c1, &c1, &c2, &c2};
  // The first function of each overlap is a or b, never c1 or c2. The derivatives taken below
  // refer to the first centre, so they are directly those of a and b.
  for (int k = 0; k < 4; ++k) nddo_sto_overlap_block(&S[k], *bra[k], *ket[k], 0, 3);
  const double R = (p[0] + p[1] + p[2] + p[3]) / 4.0;
  // With all four overlaps 0.5, p[0] to p[3] equal to 1 and the rest 0, R is 1 and the form gives
  // 1 - (0.25 + 0.25) = 0.5; each factor g below is then -0.5.
  out[0] = 1.0 - R * (S[0] * S[3] + S[1] * S[2]) - S[0] * (p[4] + p[6]) - S[2] * (p[4] + p[7]) -
           S[1] * (p[5] + p[6]) - S[3] * (p[5] + p[7]);
  // Without the flag only out[0] is written, so a caller may pass a single double.
  if (!with_gradient) return;
  for (int k = 0; k < 4; ++k) nddo_sto_overlap_block(dS[k], *bra[k], *ket[k], 1, 3);
  // dF/dS_k of each overlap; S1, S3 move with A, S2, S4 with B.
  const double g[4] = {-R * S[3] - (p[4] + p[6]), -R * S[2] - (p[5] + p[6]),
                       -R * S[1] - (p[4] + p[7]), -R * S[0] - (p[5] + p[7])};
  for (int c = 0; c < 3; ++c) {
    out[1 + c] = g[0] * dS[0][c] + g[2] * dS[2][c];
    out[4 + c] = g[1] * dS[1][c] + g[3] * dS[3][c];
  }
}

void nddo_sto_eri_block(double* out, const nddo_sto& a, const nddo_sto& b, const nddo_sto& c,
                        const nddo_sto& d, int n) {
  four_function(out, a, b, c, d, n, Eri::values, 0);
}

void nddo_sto_eri_block_grad(double* out, const nddo_sto& a, const nddo_sto& b, const nddo_sto& c,
                             const nddo_sto& d, int n) {
  four_function(out, a, b, c, d, n, Eri::grad, 0);
}

void nddo_sto_eri_block_multi(double* out, const nddo_sto& a, const nddo_sto& b,
                              const nddo_sto& c, const nddo_sto& d, int n, int order) {
  four_function(out, a, b, c, d, n, Eri::multi, order);
}

void nddo_sto_eri_block_bra_grad(double* out, const nddo_sto& a, const nddo_sto& b,
                                 const nddo_sto& c, const nddo_sto& d, int n) {
  four_function(out, a, b, c, d, n, Eri::bra_grad, 0);
}

void nddo_sto_pair_gaussian_difference(double* out, const nddo_sto& a, const nddo_sto& b,
                                       const double* X, double alpha, double g, int n,
                                       int order) {
  ChargeRecords ket;
  // The two charges cancel in total, so their potential dies off quickly with distance. For alpha
  // = 0.5 and g = 2 they are 2 at exponent 1 and -2 at exponent 0.5.
  ket.add(X, 2.0 * alpha, g);
  ket.add(X, alpha, -g);
  pair_against_charges(out, a, b, ket, n, order);
}

void nddo_sto_pair_point_charge(double* out, const nddo_sto& a, const nddo_sto& b,
                                const double* X, int n, int order) {
  ChargeRecords ket;
  // A Gaussian with this exponent has a width of about 1e-4 in the length unit of the coordinates,
  // narrow enough to stand for a point.
  ket.add(X, 1e8, 1.0);
  pair_against_charges(out, a, b, ket, n, order);
}

void nddo_sto_pair_gaussian(double* out, const nddo_sto& a, const nddo_sto& b, const double* X,
                            double p, double charge, int n) {
  ChargeRecords ket;
  ket.add(X, p, charge);
  pair_against_charges(out, a, b, ket, n, 0);
}

void nddo_sto_pair_gaussian_grad(double* out, const nddo_sto& a, const nddo_sto& b,
                                 const double* X, double p, double charge, int n) {
  const Expansion ea(a, n), eb(b, n);
  const int m1 = ea.width() * eb.width();
  // Seven blocks of m1 values: the integral, then x, y, z for the centre of a and for that of b.
  // The derivative with respect to X is minus the sum of these two, since the integral depends
  // only on relative positions.
  std::fill(out, out + 7 * static_cast<i64>(m1), 0.0);
  ChargeRecords ket;
  ket.add(X, p, charge);
  const nddo_shell_pair_list bra(a.pos, b.pos, ea.shell(), eb.shell(), 1, 1e-15);
  if (bra.count() <= 0) return;
  int2e_eri_pairlist_bra_grad_kernel(out, bra.head(), ket.rec, bra.count(), ket.count, m1, 1e-15,
                                     1);
}

void nddo_sto_pair_gaussian_mixture(double* out, const nddo_sto& a, const nddo_sto& b, const double* X,
                                    double h, double w, int n, int with_derivatives) {
  ChargeRecords ket;
  // The weights add up to 1 for any w. With h = 0.5 and w = 0.25 the charges are 0.75 at exponent
  // 1.5 and 0.25 at exponent 0.5.
  ket.add(X, 3.0 * h, 1.0 - w);
  ket.add(X, h, w);
  if (!with_derivatives) {
    pair_against_charges(out, a, b, ket, n, 0);
    return;
  }
  // The bra-derivative kernel gives the value and the six derivatives; the
  // derivatives are kept.
  const Expansion ea(a, n), eb(b, n);
  const i64 m1 = ea.width() * eb.width();
  // Only six blocks belong to the caller here, against seven in nddo_sto_pair_gaussian_grad,
  // because the value is not returned.
  std::fill(out, out + 6 * m1, 0.0);
  const nddo_shell_pair_list bra(a.pos, b.pos, ea.shell(), eb.shell(), 1, 1e-15);
  if (bra.count() <= 0) return;
  MemDoubles all(7 * m1);
  int2e_eri_pairlist_bra_grad_kernel(all.data(), bra.head(), ket.rec, bra.count(), ket.count,
                                     static_cast<int>(m1), 1e-15, 1);
  // Skips the first block, which holds the values. For a p and an s function m1 is 3, so elements
  // 3 to 20 of the 21 are copied to out[0] to out[17].
  std::copy(all.data() + m1, all.data() + 7 * m1, out);
}

} // namespace talvero
