/*
 * Adds nonlinear singles and doubles terms to the three spin blocks (aa, bb, ab) of a doubles
 * residual, building small intermediates first and then contracting them with the outer
 * amplitudes. Arrays are dense with the first index fastest, and nearly all contractions go
 * through ucc_add_product, which sums over letters absent from the output and adds to its target.
 * Both entry points therefore accumulate into G2, which the caller must have initialised, and they
 * clear their own scratch before each reuse. Each entry point carves one MemDoubles block into
 * numbered regions, so the order of the size table and the region numbers must agree. One handles
 * three stages sharing scratch, the other a term of fourth order in singles-type factors, in two
 * passes over the same regions.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace talvero {

using i64 = std::int64_t;

namespace {

using Shape = std::array<int, 4>;

// The first factor is widened before multiplying, so the whole product runs in 64 bits. Four
// extents of 300 give 8.1e9, which would overflow an int.
i64 count_nonlinear_kernels(const Shape& s) { return i64(s[0]) * s[1] * s[2] * s[3]; }

// out(p,r) += f sum_n H(p,n,r,n), H of shape (d0, d1, d2, d1).
void add_trace_24(double* out, const double* H, int d0, int d1, int d2, double f) {
  // The summed index n sits in both the second and fourth slot, so n advances by d0 + d0*d1*d2
  // elements per step. With d0 = d1 = d2 = 2 that stride is 2 + 8 = 10.
  for (i64 r = 0; r < d2; ++r)
    for (i64 p = 0; p < d0; ++p) {
      double s = 0.0;
      for (i64 n = 0; n < d1; ++n) s += H[p + d0 * (n + d1 * (r + i64(d2) * n))];
      out[p + d0 * r] += f * s;
    }
}
// out(q,s) += f sum_n H(n,q,n,s), H of shape (d0, d1, d0, d3).
void add_trace_13(double* out, const double* H, int d0, int d1, int d3, double f) {
  // Here the first and third slots share n, giving a stride of 1 + d0*d1. This is the trace over
  // the first electron, needed to get a beta-beta matrix out of an alpha-beta block.
  for (i64 s = 0; s < d3; ++s)
    for (i64 q = 0; q < d1; ++q) {
      double t = 0.0;
      for (i64 n = 0; n < d0; ++n) t += H[n + d0 * (q + d1 * (n + i64(d0) * s))];
      out[q + d1 * s] += f * t;
    }
}
double trace_nonlinear_kernels(const double* X, int n) {
  double s = 0.0;
  for (i64 k = 0; k < n; ++k) s += X[k + n * k];
  return s;
}
// Needed before a region is filled, because the product and trace helpers only add; leftovers of
// an earlier stage would otherwise end up in the result.
void zero_nonlinear_kernels(double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) x[k] = 0.0;
}
void add_scaled_nonlinear_kernels(double* out, const double* x, double f, i64 n) {
  for (i64 k = 0; k < n; ++k) out[k] += f * x[k];
}

// G(a,b,i,j) += f {P,Q}(a,b,i,j)
//   = f [P(a,i) Q(b,j) + Q(a,i) P(b,j) - P(a,j) Q(b,i) - Q(a,j) P(b,i)].
void add_pair(double* G, const double* P, const double* Q, double f, int o, int v) {
  // P and Q enter symmetrically, so swapping them changes nothing. Passing the same array twice
  // yields 2f [P(a,i) P(b,j) - P(a,j) P(b,i)], twice the plain antisymmetrised product; callers
  // with equal factors must allow for that.
  const Shape S{v, v, o, o}, X{v, o, 1, 1};
  ucc_add_product(G, "abij", S, f, {P, "ai", X}, {Q, "bj", X});
  ucc_add_product(G, "abij", S, f, {Q, "ai", X}, {P, "bj", X});
  ucc_add_product(G, "abij", S, -f, {P, "aj", X}, {Q, "bi", X});
  ucc_add_product(G, "abij", S, -f, {Q, "aj", X}, {P, "bi", X});
}

// W(m,n,i,j) += sum_cd P(c,m) Q(d,n) R(c,d,i,j), one occupied pair (i, j) of
// R at a time through the work array X(c,n) = sum_d R(c,d,i,j) Q(d,n).
void add_pair_contraction(double* W, const double* P, const double* Q, const double* R, int v1,
                          int v2, int o1, int o2, double* X) {
  // X must hold v1*o2 doubles and must not overlap the other arrays. Going through X splits the
  // double virtual sum into two matrix products, instead of summing over c and d together for
  // every (m,n,i,j).
  const Shape Rs{v1, v2, 1, 1}, Ps{v1, o1, 1, 1}, Qs{v2, o2, 1, 1}, Xs{v1, o2, 1, 1},
      Ws{o1, o2, 1, 1};
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      // X is rebuilt for each occupied pair, while W is never cleared here. Two calls on the same
      // W thus add up, which the mixed-spin block relies on when Z1 replaces first one factor and
      // then the other.
      zero_nonlinear_kernels(X, i64(v1) * o2);
      ucc_add_product(X, "cn", Xs, 1.0, {R + i64(v1) * v2 * (i + o1 * j), "cd", Rs}, {Q, "dn", Qs});
      // Both offsets use the pair number i + o1*j, so the (i,j) slice of R feeds the (i,j) slice
      // of W. With o1 = 3, i = 1, j = 2 the pair number is 7.
      ucc_add_product(W + i64(o1) * o2 * (i + o1 * j), "mn", Ws, 1.0, {P, "cm", Ps}, {X, "cn", Xs});
    }
}

// The oooo intermediates of the quartic kernel and their traces.
struct Quartic {
  // The pointers are borrowed from the caller's scratch block; the struct owns nothing. In each
  // oooo block the first index pair comes from the contracted singles factors and the second pair
  // from the integrals.
  double *aa, *bb, *ab, *ooa, *oob, *vxa, *vxb; // vxa, vxb: work arrays (v x o)
  double tr = 0.0;
};

// Must run after the oooo blocks are complete and before ooa, oob or tr are used. The ab block is
// traced over its beta pair for ooa and over its alpha pair for oob, so its full trace enters tr
// twice while those of aa and bb enter once. For full traces 1, 2 and 5 of aa, bb and ab, tr = (1
// + 5) + (2 + 5) = 13.
void quartic_traces(Quartic& q, int oa, int ob) {
  zero_nonlinear_kernels(q.ooa, i64(oa) * oa);
  zero_nonlinear_kernels(q.oob, i64(ob) * ob);
  add_trace_24(q.ooa, q.aa, oa, oa, oa, 1.0);
  add_trace_24(q.ooa, q.ab, oa, ob, oa, 1.0);
  add_trace_24(q.oob, q.bb, ob, ob, ob, 1.0);
  add_trace_13(q.oob, q.ab, oa, ob, ob, 1.0);
  q.tr = trace_nonlinear_kernels(q.ooa, oa) + trace_nonlinear_kernels(q.oob, ob);
}

// E(a,i) = -sum_m Woo(i,m) S(a,m).
void add_hole_product(double* E, const double* Woo, const double* S, int o, int v) {
  // This adds to E, so E holds just the product only if the caller cleared it. The occupied index
  // i is the one that came from the contracted amplitudes, and m, from the integrals, is summed
  // against S.
  const Shape X{v, o, 1, 1};
  ucc_add_product(E, "ai", X, -1.0, {Woo, "im", {o, o, 1, 1}}, {S, "am", X});
}

// Y(a,n,i,j) = sum_m S(a,m) W(i,j,m,n): the first outer singles factor put
// on an oooo intermediate of shape (o1, o2, o1, o2); Y of shape (v1, o2, o1, o2).
void outer_on_oooo(double* Y, const double* S, const double* W, int v1, int o1, int o2) {
  // Y is cleared here, so each call replaces the previous contents and its result must be used
  // before the next call. The contraction reads W with the amplitude indices first (i,j) and sums
  // its third index, m.
  const Shape Ys{v1, o2, o1, o2};
  zero_nonlinear_kernels(Y, count_nonlinear_kernels(Ys));
  ucc_add_product(Y, "anij", Ys, 1.0, {S, "am", {v1, o1, 1, 1}}, {W, "ijmn", {o1, o2, o1, o2}});
}

} // namespace

// Every contribution to G2 is proportional to x. In the mixed-spin blocks the alpha index comes
// first within the virtual and the occupied pair, so T2ab(a,b,i,j) has a and i alpha, b and j
// beta. The same-spin formulas write out only some permutations and take the others from the
// antisymmetry of T2aa and T2bb.
void ucc_t2_residual_nonlinear(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                               const double* T1b, const double* T2aa, double x,
                               const double* T2bb, const double* T2ab, const double* Fvoa,
                               const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
                               const double* Rvoooab, const double* Rvoooba,
                               const double* Rvvvoaa, const double* Rvvvobb,
                               const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob,
                               int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1}, Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1},
      Va{va, va, 1, 1}, Vb{vb, vb, 1, 1};
  // Shapes of the intermediates of the three stages, in the order of their
  // regions of the one scratch block (a later stage reuses a region).
  const Shape V1aa{va, oa, va, oa}, V1bb{vb, ob, vb, ob}, V1ab{va, oa, vb, ob},
      V1ba{vb, ob, va, oa}, V2ab{va, ob, va, ob}, V2ba{vb, oa, vb, oa}, V3aa{va, oa, oa, oa},
      V3bb{vb, ob, ob, ob}, V3ab{va, ob, oa, ob}, V3ba{vb, oa, ob, oa}, J2aa{oa, oa, oa, oa},
      J2bb{ob, ob, ob, ob}, J2ab{oa, ob, oa, ob}, J2ba{ob, oa, ob, oa};
  // The position in this table is the region number used by all stages: 0 to 5 are ring
  // intermediates, 6 to 9 hold v3 and later j1, 10 to 13 hold j2, and 14 to 19 are the two-index
  // arrays. Reordering an entry silently shifts every pointer.
  const i64 sizes[20] = {count_nonlinear_kernels(V1aa), count_nonlinear_kernels(V1bb), count_nonlinear_kernels(V1ab), count_nonlinear_kernels(V1ba), count_nonlinear_kernels(V2ab),
                         count_nonlinear_kernels(V2ba), count_nonlinear_kernels(V3aa), count_nonlinear_kernels(V3bb), count_nonlinear_kernels(V3ab), count_nonlinear_kernels(V3ba),
                         count_nonlinear_kernels(J2aa), count_nonlinear_kernels(J2bb), count_nonlinear_kernels(J2ab), count_nonlinear_kernels(J2ba), i64(va) * va,
                         i64(vb) * vb, i64(oa) * oa, i64(ob) * ob, i64(va) * oa,
                         i64(vb) * ob};
  i64 total = 0;
  for (i64 s : sizes) total += s;
  MemDoubles block(total);
  // Each region starts where the previous one ends. For oa = 2, ob = 1, va = 3, vb = 4 the first
  // three sizes are 36, 16 and 24, so regions 1, 2 and 3 start at 36, 52 and 76.
  double* reg[20];
  {
    double* p = block.data();
    for (int k = 0; k < 20; ++k) {
      reg[k] = p;
      p += sizes[k];
    }
  }

  // Fock stage.
  {
    double *Avva = reg[14], *Avvb = reg[15], *Aooa = reg[16], *Aoob = reg[17], *Avoa = reg[18],
           *Avob = reg[19];
    for (int k = 14; k < 20; ++k) zero_nonlinear_kernels(reg[k], sizes[k]);
    // Each Avo sums over both spins of the contracted pair (c,k). For the beta target the mixed
    // amplitudes are read as T2ab(c,a,k,i), because their alpha indices stand first.
    ucc_add_product(Avoa, "ai", Xa, 1.0, {T2aa, "caki", Saa}, {Fvoa, "ck", Xa});
    ucc_add_product(Avoa, "ai", Xa, 1.0, {T2ab, "acik", Sab}, {Fvob, "ck", Xb});
    ucc_add_product(Avob, "ai", Xb, 1.0, {T2bb, "caki", Sbb}, {Fvob, "ck", Xb});
    ucc_add_product(Avob, "ai", Xb, 1.0, {T2ab, "caki", Sab}, {Fvoa, "ck", Xa});
    ucc_add_product(Aooa, "ji", Oa, 1.0, {T1a, "ci", Xa}, {Fvoa, "cj", Xa});
    ucc_add_product(Aoob, "ji", Ob, 1.0, {T1b, "ci", Xb}, {Fvob, "cj", Xb});
    ucc_add_product(Avva, "ea", Va, 1.0, {T1a, "ak", Xa}, {Fvoa, "ek", Xa});
    ucc_add_product(Avvb, "ea", Vb, 1.0, {T1b, "ak", Xb}, {Fvob, "ek", Xb});
    // Each trace equals the sum over c and i of T1(c,i) F(c,i), so Atr is the full singles-Fock
    // contraction of both spins and scales T2 in all three blocks.
    const double Atr = trace_nonlinear_kernels(Aooa, oa) + trace_nonlinear_kernels(Aoob, ob);
    auto same = [&](double* G, const double* T1, const double* T2, const double* Avo,
                    const double* Aoo, const double* Avv, const Shape& S, const Shape& X,
                    const Shape& O, const Shape& V) {
      add_scaled_nonlinear_kernels(G, T2, x * Atr, count_nonlinear_kernels(S));
      // The four outer products antisymmetrise T1 times Avo explicitly. The Aoo and Avv terms
      // below replace one index of T2 at a time, and these pairs of terms are antisymmetric
      // because T2 is.
      ucc_add_product(G, "abij", S, x, {T1, "ai", X}, {Avo, "bj", X});
      ucc_add_product(G, "abij", S, x, {T1, "bj", X}, {Avo, "ai", X});
      ucc_add_product(G, "abij", S, -x, {T1, "aj", X}, {Avo, "bi", X});
      ucc_add_product(G, "abij", S, -x, {T1, "bi", X}, {Avo, "aj", X});
      ucc_add_product(G, "abij", S, -x, {Aoo, "ni", O}, {T2, "abnj", S});
      ucc_add_product(G, "abij", S, -x, {Aoo, "nj", O}, {T2, "abin", S});
      ucc_add_product(G, "abij", S, -x, {Avv, "ea", V}, {T2, "ebij", S});
      ucc_add_product(G, "abij", S, -x, {Avv, "eb", V}, {T2, "aeij", S});
    };
    same(G2aa, T1a, T2aa, Avoa, Aooa, Avva, Saa, Xa, Oa, Va);
    same(G2bb, T1b, T2bb, Avob, Aoob, Avvb, Sbb, Xb, Ob, Vb);
    // No exchange terms appear in the mixed block: a and i are alpha, b and j beta, so swapping a
    // with b or i with j would mix spins.
    add_scaled_nonlinear_kernels(G2ab, T2ab, x * Atr, count_nonlinear_kernels(Sab));
    ucc_add_product(G2ab, "abij", Sab, x, {T1a, "ai", Xa}, {Avob, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, x, {Avoa, "ai", Xa}, {T1b, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, -x, {Aooa, "ni", Oa}, {T2ab, "abnj", Sab});
    ucc_add_product(G2ab, "abij", Sab, -x, {Aoob, "nj", Ob}, {T2ab, "abin", Sab});
    ucc_add_product(G2ab, "abij", Sab, -x, {Avva, "ea", Va}, {T2ab, "ebij", Sab});
    ucc_add_product(G2ab, "abij", Sab, -x, {Avvb, "eb", Vb}, {T2ab, "aeij", Sab});
  }

  // vvvo stage.
  {
    double *v1aa = reg[0], *v1bb = reg[1], *v1ab = reg[2], *v1ba = reg[3], *v2ab = reg[4],
           *v2ba = reg[5], *v3aa = reg[6], *v3bb = reg[7], *v3ab = reg[8], *v3ba = reg[9],
           *Vvva = reg[14], *Vvvb = reg[15], *Vvoa = reg[18], *Vvob = reg[19];
    // The two-index regions still hold Fock-stage data and must be cleared. Regions 10 to 13 are
    // left alone, as this stage does not use them, and so are 16 and 17.
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 18, 19}) zero_nonlinear_kernels(reg[k], sizes[k]);
    ucc_add_product(v1aa, "enbj", V1aa, 1.0, {T1a, "cj", Xa}, {Rvvvoaa, "cebn", {va, va, va, oa}});
    ucc_add_product(v1bb, "enbj", V1bb, 1.0, {T1b, "cj", Xb}, {Rvvvobb, "cebn", {vb, vb, vb, ob}});
    ucc_add_product(v1ab, "enbj", V1ab, 1.0, {T1b, "cj", Xb}, {Rvvvoba, "cebn", {vb, va, vb, oa}});
    ucc_add_product(v1ba, "enbj", V1ba, 1.0, {T1a, "cj", Xa}, {Rvvvoab, "cebn", {va, vb, va, ob}});
    // In v2 the pair e,b has one spin and n,j the other, so the contracted c takes the second slot
    // of the integral instead of the first. The minus sign stands for that interchange and keeps
    // v2 consistent in sign with v1.
    ucc_add_product(v2ab, "enbj", V2ab, -1.0, {Rvvvoab, "ecbn", {va, vb, va, ob}}, {T1b, "cj", Xb});
    ucc_add_product(v2ba, "enbj", V2ba, -1.0, {Rvvvoba, "ecbn", {vb, va, vb, oa}}, {T1a, "cj", Xa});
    // Closing n = j turns the ring intermediates into the virtual-virtual arrays, so v1 and v2
    // must be complete first. The -1 cancels the minus built into v2, leaving + sum_cn R(e,c,b,n)
    // T1b(c,n) for the mixed part of Vvva.
    add_trace_24(Vvva, v1aa, va, oa, va, -1.0);
    add_trace_24(Vvva, v2ab, va, ob, va, -1.0);
    add_trace_24(Vvvb, v1bb, vb, ob, vb, -1.0);
    add_trace_24(Vvvb, v2ba, vb, oa, vb, -1.0);
    ucc_add_product(v3aa, "anij", V3aa, 1.0, {T2aa, "dcij", Saa},
                    {Rvvvoaa, "dcan", {va, va, va, oa}});
    ucc_add_product(v3bb, "anij", V3bb, 1.0, {T2bb, "dcij", Sbb},
                    {Rvvvobb, "dcan", {vb, vb, vb, ob}});
    // The same-spin sums run over both orders of d and c, whereas a mixed pair occurs once. The
    // factor 2 evens this out: with the later x/2, a mixed pair gets 2 * x/2 = x, and a same-spin
    // pair gets x/2 from each of its two orders.
    ucc_add_product(v3ab, "anij", V3ab, 2.0, {T2ab, "dcij", Sab},
                    {Rvvvoab, "dcan", {va, vb, va, ob}});
    ucc_add_product(v3ba, "anij", V3ba, 2.0, {T2ab, "cdji", Sab},
                    {Rvvvoba, "dcan", {vb, va, vb, oa}});
    add_trace_24(Vvoa, v3aa, va, oa, oa, 1.0);
    add_trace_24(Vvoa, v3ab, va, ob, oa, 1.0);
    add_trace_24(Vvob, v3bb, vb, ob, ob, 1.0);
    add_trace_24(Vvob, v3ba, vb, oa, ob, 1.0);

    auto same = [&](double* G, const double* T1, const double* T2, const double* Vvo,
                    const double* Vvv, const double* v1, const double* v3, const Shape& S,
                    const Shape& X, const Shape& V, const Shape& V1, const Shape& V3) {
      ucc_add_product(G, "abij", S, x / 2, {T1, "ai", X}, {Vvo, "bj", X});
      ucc_add_product(G, "abij", S, x / 2, {T1, "bj", X}, {Vvo, "ai", X});
      ucc_add_product(G, "abij", S, -x / 2, {T1, "aj", X}, {Vvo, "bi", X});
      ucc_add_product(G, "abij", S, -x / 2, {T1, "bi", X}, {Vvo, "aj", X});
      ucc_add_product(G, "abij", S, x, {T2, "aeij", S}, {Vvv, "eb", V});
      ucc_add_product(G, "abij", S, x, {Vvv, "ea", V}, {T2, "ebij", S});
      // The four ring terms all carry a plus sign because the exchanged ones reverse an index pair
      // of T2: T2(a,e,n,j) stands for -T2(a,e,j,n).
      ucc_add_product(G, "abij", S, x, {T2, "aein", S}, {v1, "enbj", V1});
      ucc_add_product(G, "abij", S, x, {v1, "enai", V1}, {T2, "ebnj", S});
      ucc_add_product(G, "abij", S, x, {T2, "aenj", S}, {v1, "enbi", V1});
      ucc_add_product(G, "abij", S, x, {T2, "ebin", S}, {v1, "enaj", V1});
      ucc_add_product(G, "abij", S, x / 2, {T1, "an", X}, {v3, "bnij", V3});
      ucc_add_product(G, "abij", S, -x / 2, {T1, "bn", X}, {v3, "anij", V3});
    };
    same(G2aa, T1a, T2aa, Vvoa, Vvva, v1aa, v3aa, Saa, Xa, Va, V1aa, V3aa);
    ucc_add_product(G2aa, "abij", Saa, x, {T2ab, "aein", Sab}, {v1ba, "enbj", V1ba});
    ucc_add_product(G2aa, "abij", Saa, x, {T2ab, "bejn", Sab}, {v1ba, "enai", V1ba});
    // T2ab cannot be reordered to absorb the exchange sign as the same-spin T2 can, so the minus
    // is written out here and in the beta block.
    ucc_add_product(G2aa, "abij", Saa, -x, {T2ab, "aejn", Sab}, {v1ba, "enbi", V1ba});
    ucc_add_product(G2aa, "abij", Saa, -x, {T2ab, "bein", Sab}, {v1ba, "enaj", V1ba});
    same(G2bb, T1b, T2bb, Vvob, Vvvb, v1bb, v3bb, Sbb, Xb, Vb, V1bb, V3bb);
    ucc_add_product(G2bb, "abij", Sbb, x, {T2ab, "eani", Sab}, {v1ab, "enbj", V1ab});
    ucc_add_product(G2bb, "abij", Sbb, x, {T2ab, "ebnj", Sab}, {v1ab, "enai", V1ab});
    ucc_add_product(G2bb, "abij", Sbb, -x, {T2ab, "eanj", Sab}, {v1ab, "enbi", V1ab});
    ucc_add_product(G2bb, "abij", Sbb, -x, {T2ab, "ebni", Sab}, {v1ab, "enaj", V1ab});

    ucc_add_product(G2ab, "abij", Sab, x / 2, {T1a, "ai", Xa}, {Vvob, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, x / 2, {Vvoa, "ai", Xa}, {T1b, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, x, {T2ab, "ebij", Sab}, {Vvva, "ea", Va});
    ucc_add_product(G2ab, "abij", Sab, x, {T2ab, "aeij", Sab}, {Vvvb, "eb", Vb});
    ucc_add_product(G2ab, "abij", Sab, x, {T2aa, "aein", Saa}, {v1ab, "enbj", V1ab});
    ucc_add_product(G2ab, "abij", Sab, x, {v1aa, "enai", V1aa}, {T2ab, "ebnj", Sab});
    // This term and its partner with v2ab are the rings in which T2ab passes an index pair of
    // mixed spin to the intermediate; the other rings contract e and n of equal spin.
    ucc_add_product(G2ab, "abij", Sab, x, {T2ab, "aenj", Sab}, {v2ba, "enbi", V2ba});
    ucc_add_product(G2ab, "abij", Sab, x, {T2ab, "aein", Sab}, {v1bb, "enbj", V1bb});
    ucc_add_product(G2ab, "abij", Sab, x, {v1ba, "enai", V1ba}, {T2bb, "ebnj", Sbb});
    ucc_add_product(G2ab, "abij", Sab, x, {T2ab, "ebin", Sab}, {v2ab, "enaj", V2ab});
    // v3ba has its beta indices in slots one and three, hence the order b,n,j,i. Its built-in
    // factor 2 makes the weight -x per mixed pair.
    ucc_add_product(G2ab, "abij", Sab, -x / 2, {v3ba, "bnji", V3ba}, {T1a, "an", Xa});
    ucc_add_product(G2ab, "abij", Sab, -x / 2, {v3ab, "anij", V3ab}, {T1b, "bn", Xb});
  }

  // vooo stage.
  {
    double *j1aa = reg[6], *j1bb = reg[7], *j1ab = reg[8], *j1ba = reg[9], *j2aa = reg[10],
           *j2bb = reg[11], *j2ab = reg[12], *j2ba = reg[13], *Jooa = reg[16], *Joob = reg[17],
           *Jvoa = reg[18], *Jvob = reg[19];
    // Regions 6 to 9 change meaning from v3 to j1 here, with the same shapes, so the stage above
    // must have finished with them. The virtual-virtual regions are not needed any more and keep
    // their old values.
    for (int k : {6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19}) zero_nonlinear_kernels(reg[k], sizes[k]);
    const Shape Raa{va, oa, oa, oa}, Rbb{vb, ob, ob, ob}, Rab{va, ob, oa, ob},
        Rba{vb, oa, ob, oa};
    // In the same-spin j1 the third index i belongs to the integral and the fourth, j, to the
    // amplitude. The two are not interchangeable, which is why the update below writes out both
    // orders of i and j.
    ucc_add_product(j1aa, "anij", V3aa, 1.0, {T2aa, "eamj", Saa}, {Rvoooaa, "eimn", Raa});
    ucc_add_product(j1aa, "anij", V3aa, 1.0, {T2ab, "aejm", Sab}, {Rvoooba, "eimn", Rba});
    ucc_add_product(j1bb, "anij", V3bb, 1.0, {T2bb, "eamj", Sbb}, {Rvooobb, "eimn", Rbb});
    ucc_add_product(j1bb, "anij", V3bb, 1.0, {T2ab, "eamj", Sab}, {Rvoooab, "eimn", Rab});
    // The mixed j1 blocks collect three terms: one with j on the amplitude and i on the integral,
    // and two with the roles reversed, summing m over either spin.
    ucc_add_product(j1ab, "anij", V3ab, 1.0, {T2ab, "aemj", Sab}, {Rvoooba, "einm", Rba});
    ucc_add_product(j1ab, "anij", V3ab, 1.0, {T2aa, "aemi", Saa}, {Rvoooab, "ejmn", Rab});
    ucc_add_product(j1ab, "anij", V3ab, 1.0, {T2ab, "aeim", Sab}, {Rvooobb, "ejnm", Rbb});
    ucc_add_product(j1ba, "anij", V3ba, 1.0, {T2ab, "eajm", Sab}, {Rvoooab, "einm", Rab});
    ucc_add_product(j1ba, "anij", V3ba, 1.0, {T2bb, "eaim", Sbb}, {Rvoooba, "ejmn", Rba});
    ucc_add_product(j1ba, "anij", V3ba, 1.0, {T2ab, "eami", Sab}, {Rvoooaa, "ejnm", Raa});
    ucc_add_product(Jvoa, "ai", Xa, 1.0, {T2aa, "eamn", Saa}, {Rvoooaa, "eimn", Raa});
    // The factor 2 plays the same part as in v3: the mixed pair (m,n) is summed in one spin order
    // only, and the outer product later multiplies by x/2.
    ucc_add_product(Jvoa, "ai", Xa, 2.0, {T2ab, "aemn", Sab}, {Rvoooba, "einm", Rba});
    ucc_add_product(Jvob, "ai", Xb, 1.0, {T2bb, "eamn", Sbb}, {Rvooobb, "eimn", Rbb});
    ucc_add_product(Jvob, "ai", Xb, 2.0, {T2ab, "eanm", Sab}, {Rvoooab, "einm", Rab});
    ucc_add_product(j2aa, "kjml", J2aa, 1.0, {T1a, "ej", Xa}, {Rvoooaa, "ekml", Raa});
    ucc_add_product(j2bb, "kjml", J2bb, 1.0, {T1b, "ej", Xb}, {Rvooobb, "ekml", Rbb});
    // The last two integral indices are read as l,m to match the spin layout of the mixed
    // integrals; the minus accounts for that interchange relative to the same-spin j2.
    ucc_add_product(j2ab, "kjml", J2ab, -1.0, {Rvoooba, "eklm", Rba}, {T1b, "ej", Xb});
    ucc_add_product(j2ba, "kjml", J2ba, -1.0, {Rvoooab, "eklm", Rab}, {T1a, "ej", Xa});
    ucc_add_product(Jooa, "kj", Oa, 1.0, {T1a, "en", Xa}, {Rvoooaa, "ejnk", Raa});
    ucc_add_product(Jooa, "kj", Oa, 1.0, {T1b, "en", Xb}, {Rvoooba, "ejnk", Rba});
    ucc_add_product(Joob, "kj", Ob, 1.0, {T1b, "en", Xb}, {Rvooobb, "ejnk", Rbb});
    ucc_add_product(Joob, "kj", Ob, 1.0, {T1a, "en", Xa}, {Rvoooab, "ejnk", Rab});

    auto same = [&](double* G, const double* T1, const double* T2, const double* Jvo,
                    const double* Joo, const double* j1, const double* j2, const Shape& S,
                    const Shape& X, const Shape& O, const Shape& J1, const Shape& J2) {
      ucc_add_product(G, "abij", S, -x / 2, {T1, "ai", X}, {Jvo, "bj", X});
      ucc_add_product(G, "abij", S, -x / 2, {T1, "bj", X}, {Jvo, "ai", X});
      ucc_add_product(G, "abij", S, x / 2, {T1, "aj", X}, {Jvo, "bi", X});
      ucc_add_product(G, "abij", S, x / 2, {T1, "bi", X}, {Jvo, "aj", X});
      ucc_add_product(G, "abij", S, -x, {T2, "abin", S}, {Joo, "nj", O});
      ucc_add_product(G, "abij", S, -x, {Joo, "ni", O}, {T2, "abnj", S});
      // Four signed placements antisymmetrise T1 times j1 over both a,b and i,j, since j1 itself
      // has no symmetry in its last two indices.
      ucc_add_product(G, "abij", S, -x, {T1, "bn", X}, {j1, "anji", J1});
      ucc_add_product(G, "abij", S, -x, {T1, "an", X}, {j1, "bnij", J1});
      ucc_add_product(G, "abij", S, x, {T1, "an", X}, {j1, "bnji", J1});
      ucc_add_product(G, "abij", S, x, {T1, "bn", X}, {j1, "anij", J1});
      // The sum over m and n meets each same-spin pair twice, hence x/2; the second line subtracts
      // the i,j exchange. The mixed block below sums each pair once and uses the full x.
      ucc_add_product(G, "abij", S, -x / 2, {T2, "abmn", S}, {j2, "ijmn", J2});
      ucc_add_product(G, "abij", S, x / 2, {T2, "abmn", S}, {j2, "jimn", J2});
    };
    same(G2aa, T1a, T2aa, Jvoa, Jooa, j1aa, j2aa, Saa, Xa, Oa, V3aa, J2aa);
    same(G2bb, T1b, T2bb, Jvob, Joob, j1bb, j2bb, Sbb, Xb, Ob, V3bb, J2bb);
    ucc_add_product(G2ab, "abij", Sab, -x / 2, {T1a, "ai", Xa}, {Jvob, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, -x / 2, {Jvoa, "ai", Xa}, {T1b, "bj", Xb});
    ucc_add_product(G2ab, "abij", Sab, -x, {T2ab, "abnj", Sab}, {Jooa, "ni", Oa});
    ucc_add_product(G2ab, "abij", Sab, -x, {T2ab, "abin", Sab}, {Joob, "nj", Ob});
    ucc_add_product(G2ab, "abij", Sab, x, {j1ba, "bnji", V3ba}, {T1a, "an", Xa});
    ucc_add_product(G2ab, "abij", Sab, x, {j1ab, "anij", V3ab}, {T1b, "bn", Xb});
    ucc_add_product(G2ab, "abij", Sab, -x, {T2ab, "abmn", Sab}, {j2ba, "jinm", J2ba});
    ucc_add_product(G2ab, "abij", Sab, -x, {T2ab, "abmn", Sab}, {j2ab, "ijmn", J2ab});
  }
}

// Adds every term with one Z1 and three T1 factors: first with Z1 as an outer factor, then with Z1
// inside the oooo intermediates. The opposite order would work too, but q, E and Y are overwritten
// between the passes, so each pass must finish its G2 updates first.
void ucc_t2_residual_t1_quartic(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                                const double* T1b, const double* Z1a, double x,
                                const double* Z1b, const double* Rvvooaa,
                                const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                                int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // L is twice K. The terms using K either meet a second, equal contribution through antisymmetry
  // or carry the trace, whose mixed part is already counted twice; for x = 2, K = 6 and L = 12.
  const double K = 3 * x, L = 6 * x;
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1};
  const Shape Ya{va, oa, oa, oa}, Yb{vb, ob, ob, ob}, Yab{va, ob, oa, ob};
  // oooo blocks, oo traces, two work arrays, three vo arrays per spin and
  // one outer-product block of one virtual index.
  const i64 nv = std::max({count_nonlinear_kernels(Ya), count_nonlinear_kernels(Yb), count_nonlinear_kernels(Yab), i64(1)});
  // The v x o work arrays are sized with the larger occupied count because vxa serves both the aa
  // block (width oa) and the ab block (width ob).
  const i64 sizes[] = {i64(oa) * oa * oa * oa, i64(ob) * ob * ob * ob, i64(oa) * ob * oa * ob,
                       i64(oa) * oa, i64(ob) * ob, i64(va) * std::max(oa, ob),
                       i64(vb) * std::max(oa, ob), i64(va) * oa, i64(vb) * ob, i64(va) * oa,
                       i64(vb) * ob, nv};
  i64 total = 0;
  for (i64 s : sizes) total += s;
  MemDoubles block(total);
  double* reg[12];
  {
    double* p = block.data();
    for (int k = 0; k < 12; ++k) {
      reg[k] = p;
      p += sizes[k];
    }
  }
  Quartic q{reg[0], reg[1], reg[2], reg[3], reg[4], reg[5], reg[6]};
  double *Ea = reg[7], *Eb = reg[8], *Ka = reg[9], *Kb = reg[10], *Y = reg[11];

  // T1 alone in the intermediates, Z1 in one outer factor.
  for (int k = 0; k < 3; ++k) zero_nonlinear_kernels(reg[k], sizes[k]);
  add_pair_contraction(q.aa, T1a, T1a, Rvvooaa, va, va, oa, oa, q.vxa);
  add_pair_contraction(q.bb, T1b, T1b, Rvvoobb, vb, vb, ob, ob, q.vxb);
  add_pair_contraction(q.ab, T1a, T1b, Rvvooab, va, vb, oa, ob, q.vxa);
  // The traces feed both the hole products and the scalar K * q.tr, so they have to follow all
  // three contractions.
  quartic_traces(q, oa, ob);
  for (int k = 7; k < 11; ++k) zero_nonlinear_kernels(reg[k], sizes[k]);
  // E carries the occupied contraction on T1 and K the same one on Z1. Both are kept because Z1
  // may sit on the contracted outer factor or on the other one.
  add_hole_product(Ea, q.ooa, T1a, oa, va);
  add_hole_product(Ka, q.ooa, Z1a, oa, va);
  add_hole_product(Eb, q.oob, T1b, ob, vb);
  add_hole_product(Kb, q.oob, Z1b, ob, vb);

  add_pair(G2aa, T1a, Z1a, K * q.tr, oa, va);
  add_pair(G2aa, T1a, Ka, L, oa, va);
  add_pair(G2aa, Ea, Z1a, L, oa, va);
  add_pair(G2bb, T1b, Z1b, K * q.tr, ob, vb);
  add_pair(G2bb, T1b, Kb, L, ob, vb);
  add_pair(G2bb, Eb, Z1b, L, ob, vb);
  ucc_add_product(G2ab, "abij", Sab, K * q.tr, {T1a, "ai", Xa}, {Z1b, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, K * q.tr, {Z1a, "ai", Xa}, {T1b, "bj", Xb});
  // Four terms cover every choice of which spin carries Z1 and which carries the occupied
  // contraction.
  ucc_add_product(G2ab, "abij", Sab, L, {T1a, "ai", Xa}, {Kb, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, L, {Z1a, "ai", Xa}, {Eb, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, L, {Ea, "ai", Xa}, {Z1b, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, L, {Ka, "ai", Xa}, {T1b, "bj", Xb});

  // Ladders: Y(a,n,i,j) = sum_m T1(a,m) W(i,j,m,n), then the second outer
  // factor, antisymmetrised in (a,b) and (i,j) for the same-spin blocks.
  auto same_ladder = [&](double* G, const double* T1, const double* Z1, const double* W,
                         const Shape& S, const Shape& X, const Shape& Ys, int o, int v,
                         double f, bool both_pairs) {
    outer_on_oooo(Y, T1, W, v, o, o);
    ucc_add_product(G, "abij", S, f, {Z1, "bn", X}, {Y, "anij", Ys});
    ucc_add_product(G, "abij", S, -f, {Z1, "an", X}, {Y, "bnij", Ys});
    // Exchanging i and j in Y repeats the first two terms when W is antisymmetric in its first
    // pair, doubling f = K to the weight L of the mixed ladder.
    if (both_pairs) {
      ucc_add_product(G, "abij", S, -f, {Z1, "bn", X}, {Y, "anji", Ys});
      ucc_add_product(G, "abij", S, f, {Z1, "an", X}, {Y, "bnji", Ys});
    }
  };
  same_ladder(G2aa, T1a, Z1a, q.aa, Saa, Xa, Ya, oa, va, K, true);
  same_ladder(G2bb, T1b, Z1b, q.bb, Sbb, Xb, Yb, ob, vb, K, true);
  outer_on_oooo(Y, T1a, q.ab, va, oa, ob);
  ucc_add_product(G2ab, "abij", Sab, L, {Z1b, "bn", Xb}, {Y, "anij", Yab});
  // Y is rebuilt with Z1a on the alpha side, so the T1a version must already have been added to
  // G2ab.
  outer_on_oooo(Y, Z1a, q.ab, va, oa, ob);
  ucc_add_product(G2ab, "abij", Sab, L, {T1b, "bn", Xb}, {Y, "anij", Yab});

  // Z1 inside the intermediates, T1 in both outer factors.
  for (int k = 0; k < 3; ++k) zero_nonlinear_kernels(reg[k], sizes[k]);
  // Only one placement of Z1 is contracted for the same-spin blocks; the antisymmetrisation below
  // supplies the other. The mixed block has no such symmetry and needs both calls.
  add_pair_contraction(q.aa, Z1a, T1a, Rvvooaa, va, va, oa, oa, q.vxa);
  add_pair_contraction(q.bb, Z1b, T1b, Rvvoobb, vb, vb, ob, ob, q.vxb);
  add_pair_contraction(q.ab, Z1a, T1b, Rvvooab, va, vb, oa, ob, q.vxa);
  add_pair_contraction(q.ab, T1a, Z1b, Rvvooab, va, vb, oa, ob, q.vxa);
  // Yss(m,n,i,j) = U(m,n,i,j) - U(n,m,i,j).
  for (auto [W, o] : {std::pair{q.aa, oa}, std::pair{q.bb, ob}})
    for (i64 ij = 0; ij < i64(o) * o; ++ij) {
      double* w = W + i64(o) * o * ij;
      for (i64 n = 0; n < o; ++n) {
        for (i64 m = 0; m < n; ++m) {
          // Both elements are read before either is overwritten, so this works in place. Values 5
          // at (m,n) and 2 at (n,m) become 3 and -3, and the diagonal is zero because U(n,n)
          // cancels itself.
          const double d = w[m + o * n] - w[n + o * m];
          w[m + o * n] = d;
          w[n + o * m] = -d;
        }
        w[n + o * n] = 0.0;
      }
    }
  // The traces must be taken again, after the antisymmetrisation, as ooa, oob and tr still
  // describe the T1-only intermediates.
  quartic_traces(q, oa, ob);
  // Only the two E regions are cleared, since Z1 now sits inside W and the outer factors are T1
  // alone; the K arrays of the first pass are not used again.
  for (int k = 7; k < 9; ++k) zero_nonlinear_kernels(reg[k], sizes[k]);
  double *Ha = Ea, *Hb = Eb;
  add_hole_product(Ha, q.ooa, T1a, oa, va);
  add_hole_product(Hb, q.oob, T1b, ob, vb);

  // Written out instead of calling add_pair, which would count the product twice when both factors
  // are T1.
  ucc_add_product(G2aa, "abij", Saa, K * q.tr, {T1a, "ai", Xa}, {T1a, "bj", Xa});
  ucc_add_product(G2aa, "abij", Saa, -K * q.tr, {T1a, "aj", Xa}, {T1a, "bi", Xa});
  ucc_add_product(G2bb, "abij", Sbb, K * q.tr, {T1b, "ai", Xb}, {T1b, "bj", Xb});
  ucc_add_product(G2bb, "abij", Sbb, -K * q.tr, {T1b, "aj", Xb}, {T1b, "bi", Xb});
  add_pair(G2aa, T1a, Ha, L, oa, va);
  add_pair(G2bb, T1b, Hb, L, ob, vb);
  ucc_add_product(G2ab, "abij", Sab, K * q.tr, {T1a, "ai", Xa}, {T1b, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, L, {Ha, "ai", Xa}, {T1b, "bj", Xb});
  ucc_add_product(G2ab, "abij", Sab, L, {T1a, "ai", Xa}, {Hb, "bj", Xb});
  // The last argument is false because both outer factors are T1: with W antisymmetric in both
  // pairs, the a,b exchange already doubles K to L, and adding the i,j exchange would double it
  // once more.
  same_ladder(G2aa, T1a, T1a, q.aa, Saa, Xa, Ya, oa, va, K, false);
  same_ladder(G2bb, T1b, T1b, q.bb, Sbb, Xb, Yb, ob, vb, K, false);
  // Y must be rebuilt, since the same-spin ladders overwrote it and q.ab now holds the sum of both
  // Z1 placements. That sum is why one mixed ladder suffices here where the first pass needed two.
  outer_on_oooo(Y, T1a, q.ab, va, oa, ob);
  ucc_add_product(G2ab, "abij", Sab, L, {T1b, "bn", Xb}, {Y, "anij", Yab});
}

} // namespace talvero
