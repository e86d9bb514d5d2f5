// Contraction kernels of the family that no handler calls: the singles
// contraction of doubles-shaped arrays, the 3h2p diagonal update, the
// projection of X+ S T onto the singles and doubles, the vvoo density terms
// trilinear in two singles and a doubles set, and the opposite-spin
// doubles-doubles product.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <array>

namespace talvero {

using i64 = std::int64_t;

namespace {

using Shape = std::array<int, 4>;

// Sums the diagonal of a column-major n by n matrix and gives 0 when n is 0. The index is widened
// before the multiplication because n = 50000 puts the last diagonal element near 2.5e9, past the
// range of a 32-bit int.
double trace_uncalled_kernels(const double* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i + i64(n) * i];
  return s;
}

} // namespace

// Adds factor times Y contracted with X over one particle-hole pair (c, k), so Ra and Rb must hold
// valid values on entry. Each result takes a same-spin term and a mixed term. Ra and Rb must not
// overlap Xa or Xb, which are read again after the first results are written.
void ucc_t1_add_t2_contract(double* Ra, double* Rb, const double* Xa, const double* Xb,
                            const double* Yaa, const double* Ybb, double factor,
                            const double* Yab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // Two-index arrays are padded with trailing ones so that they fit the same four-entry shape as
  // the doubles.
  const Shape Sa{va, oa, 1, 1}, Sb{vb, ob, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  ucc_add_product(Ra, "ai", Sa, factor, {Yaa, "acik", Saa}, {Xa, "ck", Sa});
  ucc_add_product(Ra, "ai", Sa, factor, {Yab, "acik", Sab}, {Xb, "ck", Sb});
  ucc_add_product(Rb, "ai", Sb, factor, {Ybb, "acik", Sbb}, {Xb, "ck", Sb});
  // Yab is stored with alpha before beta in both index pairs. For a beta result the summed alpha
  // pair therefore takes the first and third positions, giving "caki" where the alpha result uses
  // "acik".
  ucc_add_product(Rb, "ai", Sb, factor, {Yab, "caki", Sab}, {Xa, "ck", Sa});
}

// Adds W / (f_i + f_j + f_k + shift - f_a - f_b) to U, element by element, in six spin blocks,
// using just the diagonals of the four F matrices. With hole values of -0.5 each, particle values
// 0.2 and 0.3 and no shift, the denominator is -2.0, so a W of 0.1 adds -0.05.
void ucc_ip_3h2p_update(double* U1, double* U2, double* U3, double* U4, double* U5, double* U6,
                        double shift, const double* W1, const double* W2, const double* W3,
                        const double* W4, const double* W5, const double* W6,
                        const double* Fooa, const double* Foob, const double* Fvva,
                        const double* Fvvb, int Noa, int Nob, int Nva, int Nvb) {
  // Spins (0 alpha, 1 beta) of a, b, i, j, k in each block.
  static constexpr int kSpins[6][5] = {{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 0},
                                       {0, 0, 0, 0, 1}, {0, 1, 0, 1, 0}, {0, 1, 0, 1, 1}};
  // The same spins in words, holes i j k first.
  static constexpr const char* kBlockSpins[6] = {
      "alpha-alpha-alpha", "beta-beta-beta", "beta-beta-alpha",
      "alpha-alpha-beta",  "alpha-beta-alpha", "alpha-beta-beta"};
  // The order of these pointers must match the rows of kSpins and kBlockSpins, since one block
  // number indexes all of them.
  double* U[6] = {U1, U2, U3, U4, U5, U6};
  const double* W[6] = {W1, W2, W3, W4, W5, W6};
  const int no[2] = {Noa, Nob}, nv[2] = {Nva, Nvb};
  const double* Fo[2] = {Fooa, Foob};
  const double* Fv[2] = {Fvva, Fvvb};
  auto fo = [&](int s, int i) { return Fo[s][i + i64(no[s]) * i]; };
  auto fv = [&](int s, int a) { return Fv[s][a + i64(nv[s]) * a]; };
  for (int blk = 0; blk < 6; ++blk) {
    const int* s = kSpins[blk];
    const int d0 = nv[s[0]], d1 = nv[s[1]], d2 = no[s[2]], d3 = no[s[3]], d4 = no[s[4]];
    // e walks the block in storage order, with a fastest and k slowest. With d0 = 2 and d1 = 3,
    // element a = 1, b = 2, i = 1, j = k = 0 is at 1 + 2 * (2 + 3 * 1) = 11. Reordering the loops
    // would pair amplitudes with the wrong denominators.
    i64 e = 0;
    for (int k = 0; k < d4; ++k)
      for (int j = 0; j < d3; ++j)
        for (int i = 0; i < d2; ++i) {
          // The hole part of the denominator does not depend on a or b, so it is formed once per
          // i, j, k.
          const double occ = fo(s[2], i) + fo(s[3], j) + fo(s[4], k) + shift;
          for (int b = 0; b < d1; ++b)
            for (int a = 0; a < d0; ++a, ++e) {
              const double x = W[blk][e];
              if (x == 0.0) continue; // adds nothing, whatever its denominator
              const double den = occ - fv(s[0], a) - fv(s[1], b);
              if (cc_denominator_vanishes(den))
                ucc_stop_zero_denominator("ionised states' three-hole two-particle part",
                                          kBlockSpins[blk], {i, j, k}, {a, b});
              U[blk][e] += x / den;
            }
        }
  }
}

// Adds w times each projection to the five r arrays in two passes: X doubles give the singles,
// then X singles give the doubles. Both passes first build small intermediates in one work block
// and then contract them with S or T. The r arrays must not overlap S or T, which are still read
// after the first terms have been added.
void ucc_project_singles_doubles(double* ra, double* rb, double* raa, double* rbb, double* rab,
                                 const double* Xa, double w, const double* Xb,
                                 const double* Xaa, const double* Xbb, const double* Xab,
                                 const double* Sa, const double* Sb, const double* Taa,
                                 const double* Tbb, const double* Tab, int Noa, int Nob, int Nva,
                                 int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Va{va, oa, 1, 1}, Vb{vb, ob, 1, 1}, Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1},
      VVa{va, va, 1, 1}, VVb{vb, vb, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  const i64 na = i64(va) * oa, nb = i64(vb) * ob;
  const i64 ooa = i64(oa) * oa, oob = i64(ob) * ob, vva = i64(va) * va, vvb = i64(vb) * vb;
  // One block holds six consecutive intermediates: the hole-hole pair pa and pb, the
  // particle-particle pair qa and qb, and the particle-hole pair ga and gb. A change in any size
  // must be carried into this sum, the offsets below and both fills.
  MemDoubles work(ooa + oob + vva + vvb + na + nb);
  double* pa = work.data();
  double* pb = pa + ooa;
  double* qa = pb + oob;
  double* qb = qa + vva;
  double* ga = qb + vvb;
  double* gb = ga + na;

  // Singles: X doubles against S and T.
  vec_fill(work.data(), ooa + oob + vva + vvb + na + nb, 0.0);
  // ga and gb are X doubles contracted with S over one particle-hole pair. They are later
  // contracted with T to give the terms in which S is fully summed.
  ucc_add_product(ga, "ai", Va, 1.0, {Xaa, "acik", Saa}, {Sa, "ck", Va});
  ucc_add_product(ga, "ai", Va, 1.0, {Xab, "acik", Sab}, {Sb, "ck", Vb});
  ucc_add_product(gb, "ai", Vb, 1.0, {Xbb, "acik", Sbb}, {Sb, "ck", Vb});
  ucc_add_product(gb, "ai", Vb, 1.0, {Xab, "caki", Sab}, {Sa, "ck", Va});
  ucc_add_product(pa, "ij", Oa, 1.0, {Xaa, "cdik", Saa}, {Taa, "cdjk", Saa});
  // The mixed product counts twice because the same-spin arrays hold both orders of a summed index
  // pair, while Xab holds one. The -0.5 applied to p and q below turns these weights into one half
  // for same-spin and one for mixed.
  ucc_add_product(pa, "ij", Oa, 2.0, {Xab, "cdik", Sab}, {Tab, "cdjk", Sab});
  ucc_add_product(pb, "ij", Ob, 1.0, {Xbb, "cdik", Sbb}, {Tbb, "cdjk", Sbb});
  ucc_add_product(pb, "ij", Ob, 2.0, {Xab, "dcki", Sab}, {Tab, "dckj", Sab});
  ucc_add_product(qa, "ab", VVa, 1.0, {Xaa, "adkl", Saa}, {Taa, "bdkl", Saa});
  ucc_add_product(qa, "ab", VVa, 2.0, {Xab, "adkl", Sab}, {Tab, "bdkl", Sab});
  ucc_add_product(qb, "ab", VVb, 1.0, {Xbb, "adkl", Sbb}, {Tbb, "bdkl", Sbb});
  ucc_add_product(qb, "ab", VVb, 2.0, {Xab, "dalk", Sab}, {Tab, "dblk", Sab});
  const double sigma = trace_uncalled_kernels(pa, oa) + trace_uncalled_kernels(pb, ob);
  // sigma counts the mixed overlap four times, twice in each trace, and each same-spin overlap
  // once. If all three overlaps are 1, sigma is 6 and a quarter of it is 1.5, which is 0.25 + 0.25
  // + 1.
  vec_axpy(ra, Sa, na, 0.25 * w * sigma);
  vec_axpy(rb, Sb, nb, 0.25 * w * sigma);
  ucc_add_product(ra, "ai", Va, -0.5 * w, {pa, "ki", Oa}, {Sa, "ak", Va});
  ucc_add_product(ra, "ai", Va, -0.5 * w, {qa, "ca", VVa}, {Sa, "ci", Va});
  ucc_add_product(ra, "ai", Va, w, {ga, "ck", Va}, {Taa, "acik", Saa});
  ucc_add_product(ra, "ai", Va, w, {gb, "ck", Vb}, {Tab, "acik", Sab});
  ucc_add_product(rb, "ai", Vb, -0.5 * w, {pb, "ki", Ob}, {Sb, "ak", Vb});
  ucc_add_product(rb, "ai", Vb, -0.5 * w, {qb, "ca", VVb}, {Sb, "ci", Vb});
  ucc_add_product(rb, "ai", Vb, w, {gb, "ck", Vb}, {Tbb, "acik", Sbb});
  ucc_add_product(rb, "ai", Vb, w, {ga, "ck", Va}, {Tab, "caki", Sab});

  // Doubles: X singles against S and T (the work block reused).
  vec_fill(work.data(), ooa + oob + vva + vvb + na + nb, 0.0);
  double* ha = ga;
  double* hb = gb;
  // ha and hb reverse the roles of ga and gb: here T is contracted with the X singles, leaving a
  // particle-hole array to be multiplied by S.
  ucc_add_product(ha, "ai", Va, 1.0, {Taa, "acik", Saa}, {Xa, "ck", Va});
  ucc_add_product(ha, "ai", Va, 1.0, {Tab, "acik", Sab}, {Xb, "ck", Vb});
  ucc_add_product(hb, "ai", Vb, 1.0, {Tbb, "acik", Sbb}, {Xb, "ck", Vb});
  ucc_add_product(hb, "ai", Vb, 1.0, {Tab, "caki", Sab}, {Xa, "ck", Va});
  ucc_add_product(pa, "ij", Oa, 1.0, {Xa, "ci", Va}, {Sa, "cj", Va});
  ucc_add_product(pb, "ij", Ob, 1.0, {Xb, "ci", Vb}, {Sb, "cj", Vb});
  ucc_add_product(qa, "ab", VVa, 1.0, {Xa, "ak", Va}, {Sa, "bk", Va});
  ucc_add_product(qb, "ab", VVb, 1.0, {Xb, "ak", Vb}, {Sb, "bk", Vb});
  // The traces of pa and pb equal the overlaps of Xa with Sa and Xb with Sb, so tau needs no
  // fractional weight, unlike sigma.
  const double tau = trace_uncalled_kernels(pa, oa) + trace_uncalled_kernels(pb, ob);
  // Same-spin blocks of both spins.
  struct same {
    double* r;
    const double *T, *S, *h, *p, *q;
    Shape D, V, O, VV;
  };
  for (const same& s : {same{raa, Taa, Sa, ha, pa, qa, Saa, Va, Oa, VVa},
                        same{rbb, Tbb, Sb, hb, pb, qb, Sbb, Vb, Ob, VVb}}) {
    const i64 n = i64(s.D[0]) * s.D[1] * s.D[2] * s.D[3];
    vec_axpy(s.r, s.T, n, w * tau);
    // The four S times h products carry the signs of exchanging a with b or i with j, which keeps
    // the same-spin block antisymmetric. Dropping or re-signing one of them would break that.
    ucc_add_product(s.r, "abij", s.D, w, {s.S, "ai", s.V}, {s.h, "bj", s.V});
    ucc_add_product(s.r, "abij", s.D, w, {s.S, "bj", s.V}, {s.h, "ai", s.V});
    ucc_add_product(s.r, "abij", s.D, -w, {s.S, "aj", s.V}, {s.h, "bi", s.V});
    ucc_add_product(s.r, "abij", s.D, -w, {s.S, "bi", s.V}, {s.h, "aj", s.V});
    // p and q replace one index of T at a time. Their first index is the one summed with T, since
    // it came from X, and the second came from S.
    ucc_add_product(s.r, "abij", s.D, -w, {s.p, "mj", s.O}, {s.T, "abim", s.D});
    ucc_add_product(s.r, "abij", s.D, -w, {s.p, "mi", s.O}, {s.T, "abmj", s.D});
    ucc_add_product(s.r, "abij", s.D, -w, {s.q, "eb", s.VV}, {s.T, "aeij", s.D});
    ucc_add_product(s.r, "abij", s.D, -w, {s.q, "ea", s.VV}, {s.T, "ebij", s.D});
  }
  vec_axpy(rab, Tab, i64(va) * vb * oa * ob, w * tau);
  // Alpha and beta indices are distinct here, so there are no exchange products, and each of the
  // four p and q matrices enters once.
  ucc_add_product(rab, "abij", Sab, w, {Sa, "ai", Va}, {hb, "bj", Vb});
  ucc_add_product(rab, "abij", Sab, w, {Sb, "bj", Vb}, {ha, "ai", Va});
  ucc_add_product(rab, "abij", Sab, -w, {pa, "mi", Oa}, {Tab, "abmj", Sab});
  ucc_add_product(rab, "abij", Sab, -w, {pb, "mj", Ob}, {Tab, "abim", Sab});
  ucc_add_product(rab, "abij", Sab, -w, {qa, "ea", VVa}, {Tab, "ebij", Sab});
  ucc_add_product(rab, "abij", Sab, -w, {qb, "eb", VVb}, {Tab, "aeij", Sab});
}

// Adds to the P blocks the terms made from T singles, X singles and U doubles, all scaled by w /
// 4. T is always summed away: with X it forms D, E and the number s, and with U it forms Z. The
// open indices of P thus come from X and U alone.
void ucc_densities_from_t1_t1_t2(const double* Ta, const double* Tb, const double* Xa,
                                 const double* Xb, const double* Uaa, const double* Ubb,
                                 const double* Uab, double w, double* Paa, double* Pbb,
                                 double* Pab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Va{va, oa, 1, 1}, Vb{vb, ob, 1, 1}, Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1},
      VVa{va, va, 1, 1}, VVb{vb, vb, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  const i64 na = i64(va) * oa, nb = i64(vb) * ob;
  const i64 total = i64(oa) * oa + i64(ob) * ob + na + nb + i64(va) * va + i64(vb) * vb;
  MemDoubles work(total);
  vec_fill(work.data(), total, 0.0);
  double* Da = work.data();
  double* Db = Da + i64(oa) * oa;
  double* Za = Db + i64(ob) * ob;
  double* Zb = Za + na;
  double* Ea = Zb + nb;
  double* Eb = Ea + i64(va) * va;
  ucc_add_product(Da, "ij", Oa, 1.0, {Xa, "ci", Va}, {Ta, "cj", Va});
  ucc_add_product(Db, "ij", Ob, 1.0, {Xb, "ci", Vb}, {Tb, "cj", Vb});
  ucc_add_product(Ea, "ab", VVa, 1.0, {Xa, "ak", Va}, {Ta, "bk", Va});
  ucc_add_product(Eb, "ab", VVb, 1.0, {Xb, "ak", Vb}, {Tb, "bk", Vb});
  // s is also the sum of the traces of Da and Db, but the dot products give it directly.
  const double s = vec_dot(Xa, Ta, na) + vec_dot(Xb, Tb, nb);
  ucc_add_product(Za, "ai", Va, 1.0, {Uaa, "acik", Saa}, {Ta, "ck", Va});
  ucc_add_product(Za, "ai", Va, 1.0, {Uab, "acik", Sab}, {Tb, "ck", Vb});
  ucc_add_product(Zb, "ai", Vb, 1.0, {Ubb, "acik", Sbb}, {Tb, "ck", Vb});
  ucc_add_product(Zb, "ai", Vb, 1.0, {Uab, "caki", Sab}, {Ta, "ck", Va});
  const double g = 0.25 * w;
  struct same {
    double* P;
    const double *U, *X, *Z, *D, *E;
    Shape S, V, O, VV;
  };
  for (const same& q : {same{Paa, Uaa, Xa, Za, Da, Ea, Saa, Va, Oa, VVa},
                        same{Pbb, Ubb, Xb, Zb, Db, Eb, Sbb, Vb, Ob, VVb}}) {
    const i64 n = i64(q.S[0]) * q.S[1] * q.S[2] * q.S[3];
    // These four products antisymmetrise X times Z in a, b and i, j. X and Z differ, so both
    // assignments of the pairs are needed, each with its exchanged partner.
    ucc_add_product(q.P, "abij", q.S, g, {q.X, "ai", q.V}, {q.Z, "bj", q.V});
    ucc_add_product(q.P, "abij", q.S, g, {q.Z, "ai", q.V}, {q.X, "bj", q.V});
    ucc_add_product(q.P, "abij", q.S, -g, {q.X, "aj", q.V}, {q.Z, "bi", q.V});
    ucc_add_product(q.P, "abij", q.S, -g, {q.Z, "aj", q.V}, {q.X, "bi", q.V});
    vec_axpy(q.P, q.U, n, g * s);
    // The second index of D and E came from T and is summed with U; the first came from X and
    // stays open. Swapping the two would give a transposed contraction.
    ucc_add_product(q.P, "abij", q.S, -g, {q.D, "ik", q.O}, {q.U, "abkj", q.S});
    ucc_add_product(q.P, "abij", q.S, -g, {q.D, "jk", q.O}, {q.U, "abik", q.S});
    ucc_add_product(q.P, "abij", q.S, -g, {q.E, "ac", q.VV}, {q.U, "cbij", q.S});
    ucc_add_product(q.P, "abij", q.S, -g, {q.E, "bc", q.VV}, {q.U, "acij", q.S});
  }
  ucc_add_product(Pab, "abij", Sab, g, {Xa, "ai", Va}, {Zb, "bj", Vb});
  ucc_add_product(Pab, "abij", Sab, g, {Za, "ai", Va}, {Xb, "bj", Vb});
  vec_axpy(Pab, Uab, i64(va) * vb * oa * ob, g * s);
  ucc_add_product(Pab, "abij", Sab, -g, {Da, "ik", Oa}, {Uab, "abkj", Sab});
  ucc_add_product(Pab, "abij", Sab, -g, {Db, "jl", Ob}, {Uab, "abil", Sab});
  ucc_add_product(Pab, "abij", Sab, -g, {Ea, "ac", VVa}, {Uab, "cbij", Sab});
  ucc_add_product(Pab, "abij", Sab, -g, {Eb, "bd", VVb}, {Uab, "adij", Sab});
}

// Adds w times products of A, B and Z to Rab, where Z is summed completely. A is first contracted
// with Z into nine intermediates, which are then applied to B. G and H are built from A alone, so
// exchanging A and B can change the result.
void ucc_t2ab_residual_quadratic(double* Rab, const double* A, const double* B,
                                 const double* Zaa, const double* Zbb, const double* Z, double w,
                                 int Noa, int Nob, int Nva, int Nvb) {
  (void)Zaa; // the same-spin arrays of the third set do not enter the mixed terms
  (void)Zbb;
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Sab{va, vb, oa, ob};
  const Shape Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1}, VVa{va, va, 1, 1}, VVb{vb, vb, 1, 1};
  const Shape F1{oa, va, oa, va}, F2{oa, vb, oa, vb}, F3{ob, vb, ob, vb}, F4{ob, va, ob, va},
      Np{ob, oa, ob, oa};
  // Works for padded two-index shapes too, as their trailing ones leave the product unchanged.
  auto size = [](const Shape& s) { return i64(s[0]) * s[1] * s[2] * s[3]; };
  const i64 total = size(Oa) + size(Ob) + size(VVa) + size(VVb) + size(F1) + size(F2) +
                    size(F3) + size(F4) + size(Np);
  MemDoubles work(total);
  vec_fill(work.data(), total, 0.0);
  double* Ga = work.data();
  double* Gb = Ga + size(Oa);
  double* Ha = Gb + size(Ob);
  double* Hb = Ha + size(VVa);
  double* f1 = Hb + size(VVb);
  double* f2 = f1 + size(F1);
  double* f3 = f2 + size(F2);
  double* f4 = f3 + size(F3);
  double* N = f4 + size(F4);
  ucc_add_product(Ga, "ik", Oa, 1.0, {A, "efil", Sab}, {Z, "efkl", Sab});
  ucc_add_product(Gb, "jl", Ob, 1.0, {A, "efkj", Sab}, {Z, "efkl", Sab});
  ucc_add_product(Ha, "ac", VVa, 1.0, {A, "afkl", Sab}, {Z, "cfkl", Sab});
  ucc_add_product(Hb, "bd", VVb, 1.0, {A, "ebkl", Sab}, {Z, "edkl", Sab});
  const double sigma = trace_uncalled_kernels(Ga, oa) + trace_uncalled_kernels(Gb, ob);
  // The f arrays carry 0.5 because the terms come in pairs: f1 with f3, and f2 with f4, are the
  // same contraction with A and B exchanged. When A equals B, each pair adds up to one whole term.
  ucc_add_product(f1, "iakc", F1, 0.5, {A, "afil", Sab}, {Z, "cfkl", Sab});
  ucc_add_product(f2, "ibkd", F2, 0.5, {A, "ebil", Sab}, {Z, "edkl", Sab});
  ucc_add_product(f3, "jbld", F3, 0.5, {A, "ebkj", Sab}, {Z, "edkl", Sab});
  ucc_add_product(f4, "jalc", F4, 0.5, {A, "afkj", Sab}, {Z, "cfkl", Sab});
  // N keeps the beta index ahead of the alpha one in each pair, as in Np. The label "jilk" must
  // stay the same here and where N is applied to B.
  ucc_add_product(N, "jilk", Np, 1.0, {A, "efij", Sab}, {Z, "efkl", Sab});
  // Ga and Gb each have the full overlap of A and Z as their trace, so sigma counts it twice. An
  // overlap of 3 gives sigma = 6, and the 0.5 brings it back to 3.
  vec_axpy(Rab, B, size(Sab), 0.5 * w * sigma);
  ucc_add_product(Rab, "abij", Sab, -w, {Ha, "ac", VVa}, {B, "cbij", Sab});
  ucc_add_product(Rab, "abij", Sab, -w, {Hb, "bd", VVb}, {B, "adij", Sab});
  ucc_add_product(Rab, "abij", Sab, -w, {Ga, "ik", Oa}, {B, "abkj", Sab});
  ucc_add_product(Rab, "abij", Sab, -w, {Gb, "jl", Ob}, {B, "abil", Sab});
  ucc_add_product(Rab, "abij", Sab, w, {f1, "iakc", F1}, {B, "cbkj", Sab});
  ucc_add_product(Rab, "abij", Sab, w, {f2, "ibkd", F2}, {B, "adkj", Sab});
  ucc_add_product(Rab, "abij", Sab, w, {f3, "jbld", F3}, {B, "adil", Sab});
  ucc_add_product(Rab, "abij", Sab, w, {f4, "jalc", F4}, {B, "cbil", Sab});
  ucc_add_product(Rab, "abij", Sab, w, {N, "jilk", Np}, {B, "abkl", Sab});
}

} // namespace talvero
