/*
 * Adds to the alpha and beta singles residuals G1a and G1b the terms that come from singles, from
 * doubles, and from singles times doubles. A term is one ucc_add_product call: the letters name
 * the index order of each operand, and a letter absent from the output is summed. The three
 * functions share no state and only add to G1a and G1b, so those must hold their starting values
 * beforehand and the call order is free. Mixed vvoo blocks keep alpha before beta in both pairs,
 * which dictates letter orders such as caki.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <array>

namespace talvero {

using i64 = std::int64_t;

namespace {

using Shape = std::array<int, 4>;

} // namespace

// A null Fock pointer drops just its own term, while the integral blocks are used without a test.
// Replacing a virtual index adds, replacing an occupied one subtracts.
void ucc_t1_residual_t1_linear(double* G1a, double* G1b, const double* T1a, const double* T1b,
                               const double* Fooa, const double* Foob, const double* Fvva,
                               const double* Fvvb, const double* Rvovoaa, const double* Rvovobb,
                               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1}, Sab{va, vb, oa, ob};
  if (Fvva) ucc_add_product(G1a, "ai", Xa, 1.0, {T1a, "ci", Xa}, {Fvva, "ca", {va, va, 1, 1}});
  if (Fooa) ucc_add_product(G1a, "ai", Xa, -1.0, {T1a, "ak", Xa}, {Fooa, "ki", {oa, oa, 1, 1}});
  ucc_add_product(G1a, "ai", Xa, -1.0, {T1a, "ck", Xa}, {Rvovoaa, "ciak", {va, oa, va, oa}});
  ucc_add_product(G1a, "ai", Xa, 1.0, {T1b, "ck", Xb}, {Rvvooab, "acik", Sab});
  if (Fvvb) ucc_add_product(G1b, "ai", Xb, 1.0, {T1b, "ci", Xb}, {Fvvb, "ca", {vb, vb, 1, 1}});
  if (Foob) ucc_add_product(G1b, "ai", Xb, -1.0, {T1b, "ak", Xb}, {Foob, "ki", {ob, ob, 1, 1}});
  ucc_add_product(G1b, "ai", Xb, -1.0, {T1b, "ck", Xb}, {Rvovobb, "ciak", {vb, ob, vb, ob}});
  // The summed pair c,k is alpha and the output pair a,i is beta, so c and k take the first and
  // third places of the alpha-first block. Writing acik here would pair beta indices with alpha
  // extents.
  ucc_add_product(G1b, "ai", Xb, 1.0, {T1a, "ck", Xa}, {Rvvooab, "caki", Sab});
}

void ucc_t1_residual_from_t2(double* G1a, double* G1b, const double* T2aa, const double* T2bb,
                             const double* T2ab, const double* Fvoa, const double* Fvob,
                             const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  ucc_add_product(G1a, "ai", Xa, 1.0, {T2aa, "acik", Saa}, {Fvoa, "ck", Xa});
  ucc_add_product(G1a, "ai", Xa, 1.0, {T2ab, "acik", Sab}, {Fvob, "ck", Xb});
  // Both d and c run over all alpha virtuals, so an antisymmetric pair is met as (d,c) and as
  // (c,d), and 0.5 undoes the double count. The mixed sum on the next line meets a pair once and
  // keeps 1.0.
  ucc_add_product(G1a, "ai", Xa, 0.5, {T2aa, "dcik", Saa}, {Rvvvoaa, "dcak", {va, va, va, oa}});
  ucc_add_product(G1a, "ai", Xa, 1.0, {T2ab, "dcik", Sab}, {Rvvvoab, "dcak", {va, vb, va, ob}});
  ucc_add_product(G1a, "ai", Xa, 0.5, {T2aa, "ackl", Saa}, {Rvoooaa, "cikl", {va, oa, oa, oa}});
  // Rvoooba stores its last two indices as beta, alpha, so it is read as c,i,l,k where the
  // same-spin term reads c,i,k,l. That one exchange gives the minus.
  ucc_add_product(G1a, "ai", Xa, -1.0, {T2ab, "ackl", Sab}, {Rvoooba, "cilk", {vb, oa, ob, oa}});
  ucc_add_product(G1b, "ai", Xb, 1.0, {T2bb, "acik", Sbb}, {Fvob, "ck", Xb});
  ucc_add_product(G1b, "ai", Xb, 1.0, {T2ab, "caki", Sab}, {Fvoa, "ck", Xa});
  ucc_add_product(G1b, "ai", Xb, 0.5, {T2bb, "dcik", Sbb}, {Rvvvobb, "dcak", {vb, vb, vb, ob}});
  ucc_add_product(G1b, "ai", Xb, 1.0, {T2ab, "cdki", Sab}, {Rvvvoba, "dcak", {vb, va, vb, oa}});
  ucc_add_product(G1b, "ai", Xb, 0.5, {T2bb, "ackl", Sbb}, {Rvooobb, "cikl", {vb, ob, ob, ob}});
  ucc_add_product(G1b, "ai", Xb, -1.0, {T2ab, "calk", Sab}, {Rvoooab, "cilk", {va, ob, oa, ob}});
}

// Triple products of T1, T2 and Rvvoo are built in two stages: six intermediates first, then their
// contraction with the remaining amplitude. The intermediates must be complete before G1a or G1b
// is touched. The factor x scales every contribution.
void ucc_t1_residual_nonlinear(double* G1a, double* G1b, const double* T1a, const double* T1b,
                               const double* T2aa, const double* T2bb, double x,
                               const double* T2ab, const double* Rvvooaa,
                               const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                               int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1}, Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1},
      Va{va, va, 1, 1}, Vb{vb, vb, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};

  // One block: Looa, Loob, Lvoa, Lvob, Lvva, Lvvb.
  const i64 sizes[] = {i64(oa) * oa, i64(ob) * ob, i64(va) * oa,
                       i64(vb) * ob, i64(va) * va, i64(vb) * vb};
  i64 total = 0;
  for (i64 s : sizes) total += s;
  MemDoubles block(total);
  // The products below add to their output, so the intermediates have to start at zero.
  for (i64 e = 0; e < total; ++e) block[e] = 0.0;
  double* L[6];
  double* p = block.data();
  for (int k = 0; k < 6; ++k) {
    L[k] = p;
    p += sizes[k];
  }
  double *Looa = L[0], *Loob = L[1], *Lvoa = L[2], *Lvob = L[3], *Lvva = L[4], *Lvvb = L[5];

  // First index: the index of the Rvvoo operand; second: that of the T2 operand.
  ucc_add_product(Looa, "ji", Oa, 0.5, {T2aa, "dcik", Saa}, {Rvvooaa, "dcjk", Saa});
  ucc_add_product(Looa, "ji", Oa, 1.0, {T2ab, "dcik", Sab}, {Rvvooab, "dcjk", Sab});
  ucc_add_product(Loob, "ji", Ob, 0.5, {T2bb, "dcik", Sbb}, {Rvvoobb, "dcjk", Sbb});
  ucc_add_product(Loob, "ji", Ob, 1.0, {T2ab, "cdki", Sab}, {Rvvooab, "cdkj", Sab});
  ucc_add_product(Lvva, "ef", Va, 0.5, {T2aa, "fclk", Saa}, {Rvvooaa, "eclk", Saa});
  ucc_add_product(Lvva, "ef", Va, 1.0, {T2ab, "fclk", Sab}, {Rvvooab, "eclk", Sab});
  ucc_add_product(Lvvb, "ef", Vb, 0.5, {T2bb, "fclk", Sbb}, {Rvvoobb, "eclk", Sbb});
  ucc_add_product(Lvvb, "ef", Vb, 1.0, {T2ab, "cfkl", Sab}, {Rvvooab, "cekl", Sab});
  ucc_add_product(Lvoa, "ai", Xa, 1.0, {T1a, "ck", Xa}, {Rvvooaa, "acik", Saa});
  ucc_add_product(Lvoa, "ai", Xa, 1.0, {T1b, "ck", Xb}, {Rvvooab, "acik", Sab});
  ucc_add_product(Lvob, "ai", Xb, 1.0, {T1b, "ck", Xb}, {Rvvoobb, "acik", Sbb});
  ucc_add_product(Lvob, "ai", Xb, 1.0, {T1a, "ck", Xa}, {Rvvooab, "caki", Sab});
  // The trace of Looa holds 1/2 aa + ab and that of Loob 1/2 bb + ab; half their sum is 1/4 aa +
  // 1/4 bb + ab, the full contraction of T2 with Rvvoo counted once.
  double Ltr = 0.0;
  for (i64 i = 0; i < oa; ++i) Ltr += 0.5 * Looa[i + oa * i];
  for (i64 i = 0; i < ob; ++i) Ltr += 0.5 * Loob[i + ob * i];

  for (i64 e = 0; e < i64(va) * oa; ++e) G1a[e] += x * Ltr * T1a[e];
  ucc_add_product(G1a, "ai", Xa, -x, {Looa, "ki", Oa}, {T1a, "ak", Xa});
  // The sum runs over e, the Rvvoo side of Lvva, and leaves its T2 side free as a. The
  // intermediate is not symmetric in general, so the two letters cannot be exchanged.
  ucc_add_product(G1a, "ai", Xa, -x, {Lvva, "ea", Va}, {T1a, "ei", Xa});
  ucc_add_product(G1a, "ai", Xa, x, {T2aa, "acik", Saa}, {Lvoa, "ck", Xa});
  ucc_add_product(G1a, "ai", Xa, x, {T2ab, "acik", Sab}, {Lvob, "ck", Xb});
  for (i64 e = 0; e < i64(vb) * ob; ++e) G1b[e] += x * Ltr * T1b[e];
  ucc_add_product(G1b, "ai", Xb, -x, {Loob, "ki", Ob}, {T1b, "ak", Xb});
  ucc_add_product(G1b, "ai", Xb, -x, {Lvvb, "ea", Vb}, {T1b, "ei", Xb});
  ucc_add_product(G1b, "ai", Xb, x, {T2bb, "acik", Sbb}, {Lvob, "ck", Xb});
  ucc_add_product(G1b, "ai", Xb, x, {T2ab, "caki", Sab}, {Lvoa, "ck", Xa});
}

} // namespace talvero
