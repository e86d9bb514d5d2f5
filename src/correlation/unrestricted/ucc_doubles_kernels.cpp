/*
 * Adds the contributions of doubles and singles amplitudes to the doubles residual, held as
 * alpha-alpha, beta-beta and mixed blocks G2aa, G2bb and G2ab. Separate entry points cover the
 * terms linear in T2, those with two doubles factors and those from T1, and their results
 * accumulate, so the caller sets the G2 blocks to their starting values. Terms are written as
 * index-labelled products, a letter missing from the result being summed, or as plain matrix
 * products where index pairs are already adjacent. The G2 arrays must not overlap the amplitudes,
 * which are still read after the first terms have been added.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"

#include <array>

namespace talvero {

using i64 = std::int64_t;

namespace {

using Shape = std::array<int, 4>;

// C(m x n) += f A^T B with A stored k x m (column-major, first index fastest).
void add_atb(const double* A, const double* B, double* C, int m, int k, int n, double f) {
  // The -1 here, where add_ab passes 1, selects the transpose of A. Empty dimensions leave C
  // untouched: with no beta electrons o * o is 0 and the product is skipped.
  if (m > 0 && n > 0 && k > 0) mat_mult_blocked(A, B, C, m, k, n, f, 1.0, -1, 1, 1);
}
// C(m x n) += f A B.
void add_ab(const double* A, const double* B, double* C, int m, int k, int n, double f) {
  if (m > 0 && n > 0 && k > 0) mat_mult_blocked(A, B, C, m, k, n, f, 1.0, 1, 1, 1);
}

// The terms of one same-spin block that involve only that spin: Fock terms,
// the two ladders and the four rings.
void same_spin_linear(double* G, const double* T, const double* Foo, const double* Fvv,
                      const double* Roooo, const double* Rvovo, const double* Rvvvv, int o,
                      int v) {
  // Shapes list extents with the first index fastest; a matrix fills the last two with 1.
  const Shape S{v, v, o, o}, Fv{v, v, 1, 1}, Fo{o, o, 1, 1}, Vo{v, o, v, o};
  // A null Fock block drops its two terms, and the virtual and occupied blocks are tested
  // separately.
  if (Fvv) {
    ucc_add_product(G, "abij", S, 1.0, {Fvv, "cb", Fv}, {T, "acij", S});
    ucc_add_product(G, "abij", S, 1.0, {Fvv, "ca", Fv}, {T, "cbij", S});
  }
  if (Foo) {
    ucc_add_product(G, "abij", S, -1.0, {Foo, "ki", Fo}, {T, "abkj", S});
    ucc_add_product(G, "abij", S, -1.0, {Foo, "kj", Fo}, {T, "abik", S});
  }
  // G(ab, ij) += 1/2 sum_cd R(cd, ab) T(cd, ij) and 1/2 sum_kl T(ab, kl) R(kl, ij).
  add_atb(Rvvvv, T, G, v * v, v * v, o * o, 0.5);
  // The half belongs to a sum over ordered pairs: for o = 3 the nine columns kl hold each of the
  // three pairs k < l twice, plus three with k = l.
  add_ab(T, Roooo, G, v * v, o * o, o * o, 0.5);
  // In the four rings c takes the place of a or b in T, and k that of i or j, without moving the
  // other letters. That is why they share one sign; reordering the letters of a T would call for a
  // sign change.
  ucc_add_product(G, "abij", S, -1.0, {Rvovo, "ciak", Vo}, {T, "cbkj", S});
  ucc_add_product(G, "abij", S, -1.0, {Rvovo, "cibk", Vo}, {T, "ackj", S});
  ucc_add_product(G, "abij", S, -1.0, {Rvovo, "cjak", Vo}, {T, "cbik", S});
  ucc_add_product(G, "abij", S, -1.0, {Rvovo, "cjbk", Vo}, {T, "acik", S});
}

// The mixed-spin terms that read T2ab alone.
void mixed_linear(double* G2ab, const double* T2ab, const double* Fooa, const double* Foob,
                  const double* Fvva, const double* Fvvb, const double* Rooooab,
                  const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab,
                  const double* Rvovoba, const double* Rvvvvab, int oa, int ob, int va, int vb) {
  // In the mixed blocks a and i are alpha, b and j beta. The spin suffix of an integral block
  // gives the spin of its first and third index, then that of its second and fourth:
  // Rvovoab(c,j,a,k) has c and a alpha, j and k beta.
  const Shape S{va, vb, oa, ob};
  if (Fvva) ucc_add_product(G2ab, "abij", S, 1.0, {Fvva, "ca", {va, va, 1, 1}}, {T2ab, "cbij", S});
  if (Fvvb) ucc_add_product(G2ab, "abij", S, 1.0, {Fvvb, "db", {vb, vb, 1, 1}}, {T2ab, "adij", S});
  if (Fooa) ucc_add_product(G2ab, "abij", S, -1.0, {Fooa, "ki", {oa, oa, 1, 1}}, {T2ab, "abkj", S});
  if (Foob) ucc_add_product(G2ab, "abij", S, -1.0, {Foob, "lj", {ob, ob, 1, 1}}, {T2ab, "abil", S});
  // No half here: c is alpha and d beta, so a pair cd occurs once in the va * vb rows.
  add_atb(Rvvvvab, T2ab, G2ab, va * vb, va * vb, oa * ob, 1.0);
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvovobb, "djbk", {vb, ob, vb, ob}}, {T2ab, "adik", S});
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvovoab, "cjak", {va, ob, va, ob}}, {T2ab, "cbik", S});
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvovoaa, "ciak", {va, oa, va, oa}}, {T2ab, "cbkj", S});
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvovoba, "dibk", {vb, oa, vb, oa}}, {T2ab, "adkj", S});
  add_ab(T2ab, Rooooab, G2ab, va * vb, oa * ob, oa * ob, 1.0);
}

// Sum over e of H(e,k,e,i) (the trace over the two virtual indices), added
// into out(k,i); H has the shape (v, o, v, o).
void add_virtual_trace(double* out, const double* H, int o, int v) {
  for (i64 i = 0; i < o; ++i)
    for (i64 k = 0; k < o; ++k) {
      double s = 0.0;
      // For v = 2 and o = 3 the strides are 1, 2, 6 and 12, so H(1,2,1,0) lies at 1 + 4 + 6 = 11.
      // The 64-bit loop indices keep this arithmetic in 64 bits.
      for (i64 e = 0; e < v; ++e) s += H[e + v * (k + o * (e + v * i))];
      // Added rather than assigned, because one occupied matrix collects traces over both virtual
      // spins.
      out[k + o * i] += s;
    }
}
// Sum over k of H(e,k,a,k), added into out(e,a).
void add_occupied_trace(double* out, const double* H, int o, int v) {
  for (i64 a = 0; a < v; ++a)
    for (i64 e = 0; e < v; ++e) {
      double s = 0.0;
      // k moves the second and fourth index together, a step of v + v * v * o: 14 for v = 2, o =
      // 3. o and v must be the extents of H itself, so a mixed H brings the occupied count of the
      // other spin.
      for (i64 k = 0; k < o; ++k) s += H[e + v * (k + o * (a + v * k))];
      out[e + v * a] += s;
    }
}

void add_scaled_doubles_kernels(double* out, const double* x, double f, i64 n) {
  for (i64 k = 0; k < n; ++k) out[k] += f * x[k];
}

} // namespace

// Treats each spin block in two parts: the terms reading only its own amplitudes, from
// same_spin_linear or mixed_linear, then the couplings to other blocks, which all go through
// Rvvooab.
void ucc_t2_residual_t2_linear(double* G2aa, double* G2bb, double* G2ab, const double* T2aa,
                               const double* T2bb, const double* T2ab, const double* Fooa,
                               const double* Foob, const double* Fvva, const double* Fvvb,
                               const double* Rooooaa, const double* Roooobb,
                               const double* Rooooab, const double* Rvovoaa,
                               const double* Rvovobb, const double* Rvovoab,
                               const double* Rvovoba, const double* Rvvooab,
                               const double* Rvvvvaa, const double* Rvvvvbb,
                               const double* Rvvvvab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};

  same_spin_linear(G2aa, T2aa, Fooa, Fvva, Rooooaa, Rvovoaa, Rvvvvaa, oa, va);
  // Couplings of the alpha pairs to the mixed doubles (k, c beta).
  ucc_add_product(G2aa, "abij", Saa, 1.0, {T2ab, "acik", Sab}, {Rvvooab, "bcjk", Sab});
  ucc_add_product(G2aa, "abij", Saa, 1.0, {Rvvooab, "acik", Sab}, {T2ab, "bcjk", Sab});
  // This term and the next repeat the two above with i and j exchanged and the sign reversed. The
  // four together change sign when i and j, or a and b, are swapped; leaving one out would break
  // that symmetry of G2aa.
  ucc_add_product(G2aa, "abij", Saa, -1.0, {T2ab, "acjk", Sab}, {Rvvooab, "bcik", Sab});
  ucc_add_product(G2aa, "abij", Saa, -1.0, {Rvvooab, "acjk", Sab}, {T2ab, "bcik", Sab});

  same_spin_linear(G2bb, T2bb, Foob, Fvvb, Roooobb, Rvovobb, Rvvvvbb, ob, vb);
  // Couplings of the beta pairs to the mixed doubles (k, c alpha).
  ucc_add_product(G2bb, "abij", Sbb, 1.0, {T2ab, "caki", Sab}, {Rvvooab, "cbkj", Sab});
  // The summed alpha pair c, k comes first in both factors, since mixed arrays store the alpha
  // index ahead of the beta one.
  ucc_add_product(G2bb, "abij", Sbb, 1.0, {Rvvooab, "caki", Sab}, {T2ab, "cbkj", Sab});
  ucc_add_product(G2bb, "abij", Sbb, -1.0, {T2ab, "cakj", Sab}, {Rvvooab, "cbki", Sab});
  ucc_add_product(G2bb, "abij", Sbb, -1.0, {Rvvooab, "cakj", Sab}, {T2ab, "cbki", Sab});

  mixed_linear(G2ab, T2ab, Fooa, Foob, Fvva, Fvvb, Rooooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
               Rvvvvab, oa, ob, va, vb);
  // Couplings of the mixed pairs to the same-spin doubles.
  ucc_add_product(G2ab, "abij", Sab, 1.0, {T2bb, "dbkj", Sbb}, {Rvvooab, "adik", Sab});
  // No exchanged partners are needed in the mixed block, because a and b, like i and j, differ in
  // spin.
  ucc_add_product(G2ab, "abij", Sab, 1.0, {T2aa, "acik", Saa}, {Rvvooab, "cbkj", Sab});
}

// Gives what ucc_t2_residual_t2_linear adds to G2ab when T2aa and T2bb are zero: the couplings
// through Rvvooab are left out, and no same-spin block is read or written.
void ucc_t2ab_residual_t2ab_linear(double* G2ab, const double* T2ab, const double* Fooa,
                                   const double* Foob, const double* Fvva, const double* Fvvb,
                                   const double* Rooooab, const double* Rvovoaa,
                                   const double* Rvovobb, const double* Rvovoab,
                                   const double* Rvovoba, const double* Rvvvvab, int Noa, int Nob,
                                   int Nva, int Nvb) {
  mixed_linear(G2ab, T2ab, Fooa, Foob, Fvva, Fvvb, Rooooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
               Rvvvvab, Noa, Nob, Nva, Nvb);
}

// Works in two stages. L2 is first contracted with the integrals into intermediates H, which do
// not depend on Y2; then H is contracted with Y2 and added with the factor f. The result is linear
// in L2 and in Y2 separately, and since both are only read they may be the same arrays.
void ucc_t2_residual_quadratic(double* G2aa, double* G2bb, double* G2ab, const double* L2aa,
                               const double* L2bb, const double* L2ab, double f,
                               const double* Y2aa, const double* Y2bb, const double* Y2ab,
                               const double* Rvvooaa, const double* Rvvoobb,
                               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  // Unlike the integral suffixes, these four letters give the spins of e, k, a, i in order: Haabb
  // has e and k alpha, a and i beta.
  const Shape Vaaaa{va, oa, va, oa}, Vbbbb{vb, ob, vb, ob}, Vaabb{va, oa, vb, ob},
      Vbbaa{vb, ob, va, oa}, Vabab{va, ob, va, ob}, Vbaba{vb, oa, vb, oa};
  // The first factor is widened before multiplying: va = 400 and oa = 200 give 6.4e9 elements,
  // beyond a 32-bit int.
  auto n4 = [](const Shape& s) { return i64(s[0]) * s[1] * s[2] * s[3]; };

  // One block for every intermediate, in the order below.
  const i64 nHaa = i64(oa) * oa * oa * oa, nHbb = i64(ob) * ob * ob * ob,
            nHab = i64(oa) * ob * oa * ob;
  // The order must match the names bound to H[0] to H[12] below, since nothing else ties a size to
  // its intermediate.
  const i64 sizes[] = {nHaa,        nHbb,        nHab,        n4(Vaaaa),   n4(Vbbbb),
                       n4(Vaabb),   n4(Vbbaa),   n4(Vabab),   n4(Vbaba),   i64(oa) * oa,
                       i64(ob) * ob, i64(va) * va, i64(vb) * vb};
  i64 total = 0;
  for (i64 s : sizes) total += s;
  MemDoubles block(total);
  double* p = block.data();
  double* H[13];
  // Cuts the block into adjacent pieces. With oa = 2 and ob = 1 the first three sizes are 16, 1
  // and 4, so Hoooobb starts at 16, Hooooab at 17 and Haaaa at 21.
  for (int k = 0; k < 13; ++k) {
    H[k] = p;
    p += sizes[k];
  }
  double *Hooooaa = H[0], *Hoooobb = H[1], *Hooooab = H[2], *Haaaa = H[3], *Hbbbb = H[4],
         *Haabb = H[5], *Hbbaa = H[6], *Habab = H[7], *Hbaba = H[8], *Hooa = H[9],
         *Hoob = H[10], *Hvva = H[11], *Hvvb = H[12];
  // The intermediates are built by adding, so they have to start from zero.
  for (i64 e = 0; e < total; ++e) block[e] = 0.0;

  // Hoooo(kl, ij) = sum_cd R(cd, kl) L(cd, ij) (1/2 for the same-spin pairs).
  add_atb(Rvvooaa, L2aa, Hooooaa, oa * oa, va * va, oa * oa, 0.5);
  add_atb(Rvvoobb, L2bb, Hoooobb, ob * ob, vb * vb, ob * ob, 0.5);
  add_atb(Rvvooab, L2ab, Hooooab, oa * ob, va * vb, oa * ob, 1.0);

  // H(ek,ai) is half the sum over d and m of R(ed,km) L(ad,im), taken once with d and m alpha and
  // once with both beta. The stored halves are relied on by the traces and by the ring terms
  // below.
  ucc_add_product(Haaaa, "ekai", Vaaaa, 0.5, {Rvvooaa, "edkm", Saa}, {L2aa, "adim", Saa});
  ucc_add_product(Haaaa, "ekai", Vaaaa, 0.5, {Rvvooab, "edkm", Sab}, {L2ab, "adim", Sab});
  ucc_add_product(Hbbbb, "ekai", Vbbbb, 0.5, {Rvvoobb, "edkm", Sbb}, {L2bb, "adim", Sbb});
  ucc_add_product(Hbbbb, "ekai", Vbbbb, 0.5, {Rvvooab, "demk", Sab}, {L2ab, "dami", Sab});
  ucc_add_product(Haabb, "ekai", Vaabb, 0.5, {Rvvooaa, "edkm", Saa}, {L2ab, "dami", Sab});
  ucc_add_product(Haabb, "ekai", Vaabb, 0.5, {Rvvooab, "edkm", Sab}, {L2bb, "adim", Sbb});
  ucc_add_product(Hbbaa, "ekai", Vbbaa, 0.5, {Rvvoobb, "edkm", Sbb}, {L2ab, "adim", Sab});
  ucc_add_product(Hbbaa, "ekai", Vbbaa, 0.5, {Rvvooab, "demk", Sab}, {L2aa, "adim", Saa});
  // One product is enough for Habab and for Hbaba: with e and k of opposite spin, the mixed blocks
  // fix the spins of d and m.
  ucc_add_product(Habab, "ekai", Vabab, 0.5, {Rvvooab, "edmk", Sab}, {L2ab, "admi", Sab});
  ucc_add_product(Hbaba, "ekai", Vbaba, 0.5, {Rvvooab, "dekm", Sab}, {L2ab, "daim", Sab});

  // The traces need the finished ring intermediates. The mixed-spin part of Hooa arrives as one
  // half from Haaaa and one from Hbaba, so it counts fully, while the same-spin part keeps its
  // half for the ordered sum over e and d.
  add_virtual_trace(Hooa, Haaaa, oa, va);
  add_virtual_trace(Hooa, Hbaba, oa, vb);
  add_virtual_trace(Hoob, Hbbbb, ob, vb);
  add_virtual_trace(Hoob, Habab, ob, va);
  add_occupied_trace(Hvva, Haaaa, oa, va);
  // Habab has alpha virtuals and beta occupied indices, hence ob together with va.
  add_occupied_trace(Hvva, Habab, ob, va);
  add_occupied_trace(Hvvb, Hbbbb, ob, vb);
  add_occupied_trace(Hvvb, Hbaba, oa, vb);
  double Htr = 0.0;
  for (i64 k = 0; k < oa; ++k) Htr += Hooa[k + oa * k];
  for (i64 k = 0; k < ob; ++k) Htr += Hoob[k + ob * k];
  // Both occupied indices of a pair contribute to the traces, so the sum counts it twice. After
  // halving, Htr is 1/4 of the full same-spin sums of R times L plus the mixed sum once.
  Htr *= 0.5;

  const Shape Fa{va, va, 1, 1}, Fb{vb, vb, 1, 1}, Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1};

  // Alpha-alpha block.
  add_scaled_doubles_kernels(G2aa, Y2aa, f * Htr, n4(Saa));
  // From here e replaces a virtual index of Y2 through Hvv, and m an occupied one through Hoo, one
  // index at a time.
  ucc_add_product(G2aa, "abij", Saa, -f, {Hvva, "ea", Fa}, {Y2aa, "ebij", Saa});
  ucc_add_product(G2aa, "abij", Saa, -f, {Hvva, "eb", Fa}, {Y2aa, "aeij", Saa});
  ucc_add_product(G2aa, "abij", Saa, -f, {Hooa, "mi", Oa}, {Y2aa, "abmj", Saa});
  ucc_add_product(G2aa, "abij", Saa, -f, {Hooa, "mj", Oa}, {Y2aa, "abim", Saa});
  // These four rings take e and m in the places of the letters they replace, so they share the
  // sign of f.
  ucc_add_product(G2aa, "abij", Saa, f, {Y2aa, "aeim", Saa}, {Haaaa, "embj", Vaaaa});
  ucc_add_product(G2aa, "abij", Saa, f, {Haaaa, "emai", Vaaaa}, {Y2aa, "ebmj", Saa});
  ucc_add_product(G2aa, "abij", Saa, f, {Y2aa, "aemj", Saa}, {Haaaa, "embi", Vaaaa});
  ucc_add_product(G2aa, "abij", Saa, f, {Y2aa, "ebim", Saa}, {Haaaa, "emaj", Vaaaa});
  ucc_add_product(G2aa, "abij", Saa, f, {Y2ab, "aeim", Sab}, {Hbbaa, "embj", Vbbaa});
  ucc_add_product(G2aa, "abij", Saa, f, {Y2ab, "bejm", Sab}, {Hbbaa, "emai", Vbbaa});
  // Here m stands for i, but Y2ab must keep its alpha occupied index first, so j moves to the
  // front and the term changes sign. The next term does the same with b, where e stands for a.
  ucc_add_product(G2aa, "abij", Saa, -f, {Y2ab, "aejm", Sab}, {Hbbaa, "embi", Vbbaa});
  ucc_add_product(G2aa, "abij", Saa, -f, {Y2ab, "beim", Sab}, {Hbbaa, "emaj", Vbbaa});
  // The half is for the ordered sum over kl; with the half already inside Hooooaa the same-spin
  // term carries 1/4 in all.
  add_ab(Y2aa, Hooooaa, G2aa, va * va, oa * oa, oa * oa, 0.5 * f);

  // Beta-beta block.
  add_scaled_doubles_kernels(G2bb, Y2bb, f * Htr, n4(Sbb));
  ucc_add_product(G2bb, "abij", Sbb, -f, {Hvvb, "ea", Fb}, {Y2bb, "ebij", Sbb});
  ucc_add_product(G2bb, "abij", Sbb, -f, {Hvvb, "eb", Fb}, {Y2bb, "aeij", Sbb});
  ucc_add_product(G2bb, "abij", Sbb, -f, {Hoob, "mi", Ob}, {Y2bb, "abmj", Sbb});
  ucc_add_product(G2bb, "abij", Sbb, -f, {Hoob, "mj", Ob}, {Y2bb, "abim", Sbb});
  ucc_add_product(G2bb, "abij", Sbb, f, {Y2bb, "aeim", Sbb}, {Hbbbb, "embj", Vbbbb});
  ucc_add_product(G2bb, "abij", Sbb, f, {Hbbbb, "emai", Vbbbb}, {Y2bb, "ebmj", Sbb});
  ucc_add_product(G2bb, "abij", Sbb, f, {Y2bb, "aemj", Sbb}, {Hbbbb, "embi", Vbbbb});
  ucc_add_product(G2bb, "abij", Sbb, f, {Y2bb, "ebim", Sbb}, {Hbbbb, "emaj", Vbbbb});
  // Haabb supplies an alpha pair e, m, matching the leading alpha indices of Y2ab; the minus signs
  // below follow from crossed beta letters as in the alpha block.
  ucc_add_product(G2bb, "abij", Sbb, f, {Y2ab, "eami", Sab}, {Haabb, "embj", Vaabb});
  ucc_add_product(G2bb, "abij", Sbb, f, {Y2ab, "ebmj", Sab}, {Haabb, "emai", Vaabb});
  ucc_add_product(G2bb, "abij", Sbb, -f, {Y2ab, "eamj", Sab}, {Haabb, "embi", Vaabb});
  ucc_add_product(G2bb, "abij", Sbb, -f, {Y2ab, "ebmi", Sab}, {Haabb, "emaj", Vaabb});
  add_ab(Y2bb, Hoooobb, G2bb, vb * vb, ob * ob, ob * ob, 0.5 * f);

  // Alpha-beta block.
  add_scaled_doubles_kernels(G2ab, Y2ab, f * Htr, n4(Sab));
  ucc_add_product(G2ab, "abij", Sab, -f, {Hvva, "ea", Fa}, {Y2ab, "ebij", Sab});
  ucc_add_product(G2ab, "abij", Sab, -f, {Hvvb, "eb", Fb}, {Y2ab, "aeij", Sab});
  ucc_add_product(G2ab, "abij", Sab, -f, {Hooa, "mi", Oa}, {Y2ab, "abmj", Sab});
  ucc_add_product(G2ab, "abij", Sab, -f, {Hoob, "mj", Ob}, {Y2ab, "abim", Sab});
  ucc_add_product(G2ab, "abij", Sab, f, {Y2aa, "aeim", Saa}, {Haabb, "embj", Vaabb});
  ucc_add_product(G2ab, "abij", Sab, f, {Haaaa, "emai", Vaaaa}, {Y2ab, "ebmj", Sab});
  // Replaces b by e and i by m, indices of opposite spin, which is why it takes Hbaba; the Habab
  // term below does so for a and j.
  ucc_add_product(G2ab, "abij", Sab, f, {Y2ab, "aemj", Sab}, {Hbaba, "embi", Vbaba});
  ucc_add_product(G2ab, "abij", Sab, f, {Y2ab, "aeim", Sab}, {Hbbbb, "embj", Vbbbb});
  ucc_add_product(G2ab, "abij", Sab, f, {Hbbaa, "emai", Vbbaa}, {Y2bb, "ebmj", Sbb});
  ucc_add_product(G2ab, "abij", Sab, f, {Y2ab, "ebim", Sab}, {Habab, "emaj", Vabab});
  // Neither this product nor Hooooab has a half, since a mixed pair kl occurs once.
  add_ab(Y2ab, Hooooab, G2ab, va * vb, oa * ob, oa * ob, f);
}

// Applies one lambda to both same-spin blocks and writes the mixed block out. The Fvo blocks are
// passed on without a null test, unlike Foo and Fvv in the T2 terms.
void ucc_t2_residual_from_t1(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                             const double* T1b, const double* Fvoa, const double* Fvob,
                             const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  auto same = [](double* G, const double* T1, const double* Fvo, const double* Rvooo,
                 const double* Rvvvo, int o, int v) {
    const Shape S{v, v, o, o}, X{v, o, 1, 1}, Vooo{v, o, o, o}, Vvvo{v, v, v, o};
    ucc_add_product(G, "abij", S, 1.0, {T1, "ai", X}, {Fvo, "bj", X});
    ucc_add_product(G, "abij", S, 1.0, {Fvo, "ai", X}, {T1, "bj", X});
    // Together with the two products above, these make the T1 times Fvo part change sign when i
    // and j, or a and b, are exchanged.
    ucc_add_product(G, "abij", S, -1.0, {T1, "aj", X}, {Fvo, "bi", X});
    ucc_add_product(G, "abij", S, -1.0, {T1, "bi", X}, {Fvo, "aj", X});
    ucc_add_product(G, "abij", S, 1.0, {T1, "ci", X}, {Rvvvo, "abcj", Vvvo});
    // The term above with a and b exchanged and i and j exchanged as well; two exchanges leave the
    // sign positive. The two Rvooo terms are paired in the same way.
    ucc_add_product(G, "abij", S, 1.0, {T1, "cj", X}, {Rvvvo, "baci", Vvvo});
    ucc_add_product(G, "abij", S, -1.0, {Rvooo, "akij", Vooo}, {T1, "bk", X});
    ucc_add_product(G, "abij", S, -1.0, {T1, "ak", X}, {Rvooo, "bkji", Vooo});
  };
  same(G2aa, T1a, Fvoa, Rvoooaa, Rvvvoaa, oa, va);
  same(G2bb, T1b, Fvob, Rvooobb, Rvvvobb, ob, vb);
  const Shape S{va, vb, oa, ob}, Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1};
  ucc_add_product(G2ab, "abij", S, 1.0, {T1a, "ai", Xa}, {Fvob, "bj", Xb});
  ucc_add_product(G2ab, "abij", S, 1.0, {Fvoa, "ai", Xa}, {T1b, "bj", Xb});
  ucc_add_product(G2ab, "abij", S, 1.0, {T1a, "ci", Xa}, {Rvvvoab, "abcj", {va, vb, va, ob}});
  ucc_add_product(G2ab, "abij", S, 1.0, {T1b, "cj", Xb}, {Rvvvoba, "baci", {vb, va, vb, oa}});
  // The integral is read from the beta side, b and j beta, k and i alpha, so the summed k matches
  // T1a; the next term takes the alpha-first block for T1b.
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvoooba, "bkji", {vb, oa, ob, oa}}, {T1a, "ak", Xa});
  ucc_add_product(G2ab, "abij", S, -1.0, {Rvoooab, "akij", {va, ob, oa, ob}}, {T1b, "bk", Xb});
}

} // namespace talvero
