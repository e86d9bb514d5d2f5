// The doubles projection of the excitation-level-preserving quadruples
// Hamiltonian on a pair product of doubles arrays, through intermediates of
// at most four indices (no quadruples array).
#include "correlation/spin_orbital/so_ci_products.hpp"

#include <vector>

namespace talvero {

namespace {

// A dense array of up to four indices, first fastest.
struct dense4 {
  // Elements are stored with the first index fastest. With extents (2, 3, 2, 2), element (1, 2, 0,
  // 1) sits at 1 + 2 (2 + 3 (0 + 2)) = 17.
  std::vector<double> v;
  int n0, n1, n2, n3;
  // The first extent is widened before multiplying, so the element count is formed in size_t and
  // not in int. The zero fill is needed: W5, W6, W11 to W14, W17 and W23 are built up with += from
  // it.
  dense4(int a, int b, int c = 1, int d = 1)
      : v(static_cast<std::size_t>(a) * b * c * d, 0.0), n0(a), n1(b), n2(c), n3(d) {}
  std::size_t at(int p, int q, int r, int s) const {
    // The extents are widened to 64 bits before each product. Nothing is bounds-checked, so an
    // index past its extent silently lands on another element.
    return std::size_t(p + std::int64_t(n0) * (q + std::int64_t(n1) * (r + std::int64_t(n2) * s)));
  }
  // The default zeros for r and s let a two-index array such as W5(i, j) share this accessor.
  double& operator()(int p, int q, int r = 0, int s = 0) { return v[at(p, q, r, s)]; }
  double operator()(int p, int q, int r = 0, int s = 0) const { return v[at(p, q, r, s)]; }
};

// A read-only view of a family block in the same layout.
struct view4 {
  // Borrowed storage: the view neither copies nor frees it, so the array must outlive the view.
  // Three extents are enough, because the last one does not enter the index formula.
  const double* x;
  int n0, n1, n2;
  double operator()(int p, int q, int r = 0, int s = 0) const {
    return x[p + std::int64_t(n0) * (q + std::int64_t(n1) * (r + std::int64_t(n2) * s))];
  }
};

} // namespace

// Adds scale times 32 weighted contractions of D1, D2, D3 and the Hamiltonian blocks to G2. The
// sums are factorised: products of two arrays go into the W arrays, later W arrays are built from
// earlier ones, and the closing loop joins them with the external indices a < b, i < j. The blocks
// below are therefore in dependency order, and a W must be filled completely before a block that
// reads it. The arrays D1, D2 and D3 play different roles and cannot be interchanged.
void so_doubles_pair_product_hamiltonian(double* G2, const double* D1p, const double* D2p,
                                         const double* D3p, const double* Foop,
                                         const double* Fvvp, const double* Rooop,
                                         const double* Rvovop, const double* Rvvvvp,
                                         double scale, so_dims dims) {
  const int o = dims.no, v = dims.nv;
  // With fewer than two occupied or virtual spin orbitals there is no pair i < j or a < b, so G2
  // is left as it came.
  if (o < 2 || v < 2) return;
  // The two-index blocks get trailing extents of 1; their r and s default to 0, so Foo(i, m) reads
  // Foop[i + o m].
  const view4 D1{D1p, v, v, o}, D2{D2p, v, v, o}, D3{D3p, v, v, o}, Foo{Foop, o, 1, 1},
      Fvv{Fvvp, v, 1, 1}, Roooo{Rooop, o, o, o}, Rvovo{Rvovop, v, o, v}, Rvvvv{Rvvvvp, v, v, v};
  // All the intermediates live at once. W3, W31, W33 and W37 hold v^4 elements each and dominate
  // the memory when v is large: at v = 50 each takes 6.25 million doubles, or 50 MB.
  dense4 W1(o, o, o, o), W2(v, v, o, o), W3(v, v, v, v), W4(v, v, o, o), W5(o, o), W6(v, v),
      W7(v, v, o, o), W8(o, o, o, o), W9(o, o, o, o), W10(v, v, o, o), W11(o, o), W12(v, v),
      W13(o, o), W14(v, v), W15(v, v, o, o), W16(v, v, o, o), W17(o, o), W18(v, v, o, o),
      W19(v, v, o, o), W20(v, v, o, o), W21(v, v, o, o), W22(v, v, o, o), W23(v, v),
      W24(v, v, o, o), W25(v, v, o, o), W26(o, o, o, o), W27(v, v, o, o), W28(v, v, o, o),
      W29(o, o, o, o), W30(v, v, o, o), W31(v, v, v, v), W32(o, o, o, o), W33(v, v, v, v),
      W34(v, o, v, o), W35(v, o, v, o), W36(o, o, o, o), W37(v, v, v, v);
  // Loops over every element of a four-index array of the given extents.
  auto each4 = [](int n0, int n1, int n2, int n3, auto&& f) {
    // The first index runs innermost, matching the storage order of dense4, so the targets are
    // written contiguously.
    for (int s = 0; s < n3; ++s)
      for (int r = 0; r < n2; ++r)
        for (int q = 0; q < n1; ++q)
          for (int p = 0; p < n0; ++p) f(p, q, r, s);
  };
  // Overlaps over a virtual pair: the first occupied pair belongs to D1, the second to D2 (W1) or
  // D3 (W9). The sum runs over ordered (c, d), so for antisymmetric arrays each distinct pair
  // counts twice; the row weights at the end refer to these unrestricted sums.
  each4(o, o, o, o, [&](int i, int j, int k, int l) {
    double s1 = 0, s9 = 0;
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) {
        s1 += D1(c, d, i, j) * D2(c, d, k, l);
        s9 += D1(c, d, i, j) * D3(c, d, k, l);
      }
    W1(i, j, k, l) = s1;
    W9(i, j, k, l) = s9;
  });
  // Ring contractions over one virtual and one occupied index. The letters (a, i) stay on D1 and
  // (b, j) on the other factor, so W2(a, b, i, j) differs in general from W2(b, a, j, i) and the
  // argument order matters wherever W2 or W10 is used.
  each4(v, v, o, o, [&](int a, int b, int i, int j) {
    double s2 = 0, s10 = 0;
    for (int m = 0; m < o; ++m)
      for (int c = 0; c < v; ++c) {
        s2 += D1(a, c, i, m) * D2(b, c, j, m);
        s10 += D1(a, c, i, m) * D3(b, c, j, m);
      }
    W2(a, b, i, j) = s2;
    W10(a, b, i, j) = s10;
  });
  // The counterpart of W1 with the occupied pair summed and both virtual pairs left open, at a
  // cost of v^4 o^2.
  each4(v, v, v, v, [&](int a, int b, int c, int d) {
    double s = 0;
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) s += D1(a, b, m, n) * D2(c, d, m, n);
    W3(a, b, c, d) = s;
  });
  // Reads the finished W3 with its second and fourth indices summed, so the open a comes from D1
  // and the open b from D2.
  each4(v, v, o, o, [&](int a, int b, int i, int j) {
    double s = 0;
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) s += W3(a, c, b, d) * Rvovo(c, i, d, j);
    W4(a, b, i, j) = s;
  });
  // Closing one occupied index of W1 gives W5(i, j) = sum of D1(c,d,i,m) D2(c,d,j,m) without
  // another pass over the doubles. W6 gets the matching virtual array from W2 in the same way.
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int m = 0; m < o; ++m) W5(i, j) += W1(i, m, j, m);
  for (int b = 0; b < v; ++b)
    for (int a = 0; a < v; ++a)
      for (int m = 0; m < o; ++m) W6(a, b) += W2(a, b, m, m);
  // W7 is the one-body and two-body Hamiltonian applied to D2: Fock terms, four signed ring
  // placements, and the two ladders. The ladders carry 0.5 because their pair sums are
  // unrestricted. With antisymmetric D2, Roooo and Rvvvv the result is antisymmetric in (a, b) and
  // in (i, j), which lets rows 1 to 4 use it like a doubles array.
  each4(v, v, o, o, [&](int a, int b, int i, int j) {
    double s = 0;
    for (int m = 0; m < o; ++m) s -= Foo(i, m) * D2(a, b, m, j) + Foo(j, m) * D2(a, b, i, m);
    for (int c = 0; c < v; ++c) s += Fvv(a, c) * D2(c, b, i, j) + Fvv(b, c) * D2(a, c, i, j);
    for (int m = 0; m < o; ++m)
      for (int c = 0; c < v; ++c)
        s += -Rvovo(c, i, a, m) * D2(b, c, j, m) + Rvovo(c, i, b, m) * D2(a, c, j, m) +
             Rvovo(c, j, a, m) * D2(b, c, i, m) - Rvovo(c, j, b, m) * D2(a, c, i, m);
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) s += 0.5 * Roooo(m, n, i, j) * D2(a, b, m, n);
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) s += 0.5 * Rvvvv(c, d, a, b) * D2(c, d, i, j);
    W7(a, b, i, j) = s;
  });
  // Same shape as W1, with W7 in the place of D2; it must follow the W7 block.
  each4(o, o, o, o, [&](int i, int j, int k, int l) {
    double s = 0;
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) s += D1(c, d, i, j) * W7(c, d, k, l);
    W8(i, j, k, l) = s;
  });
  // One occupied index stays open on each factor: i on D1, j on D3 or W7.
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int m = 0; m < o; ++m)
        for (int d = 0; d < v; ++d)
          for (int c = 0; c < v; ++c) {
            W11(i, j) += D1(c, d, i, m) * D3(c, d, j, m);
            W13(i, j) += D1(c, d, i, m) * W7(c, d, j, m);
          }
  // The virtual counterparts of W11 and W13, with a on D1 and b on D3 or W7.
  for (int b = 0; b < v; ++b)
    for (int a = 0; a < v; ++a)
      for (int n = 0; n < o; ++n)
        for (int m = 0; m < o; ++m)
          for (int c = 0; c < v; ++c) {
            W12(a, b) += D1(a, c, m, n) * D3(b, c, m, n);
            W14(a, b) += D1(a, c, m, n) * W7(b, c, m, n);
          }
  // The pieces of the Hamiltonian acting on D1, kept apart because each is contracted differently
  // afterwards. W15 and W18 absorb the 0.5 of their ladder sums here, so their users must not
  // apply it again. W20 holds a single ring placement, with (a, i) on Rvovo and (b, j) on D1, and
  // is not antisymmetric; the final rows supply the other placements.
  each4(v, v, o, o, [&](int a, int b, int i, int j) {
    double s15 = 0, s18 = 0, s20 = 0;
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) s15 += D1(a, b, m, n) * Roooo(m, n, i, j);
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) s18 += Rvvvv(c, d, a, b) * D1(c, d, i, j);
    for (int m = 0; m < o; ++m)
      for (int c = 0; c < v; ++c) s20 -= Rvovo(c, i, a, m) * D1(b, c, j, m);
    W15(a, b, i, j) = 0.5 * s15;
    W18(a, b, i, j) = 0.5 * s18;
    W20(a, b, i, j) = s20;
  });
  // Second layer: W15, W18 and W20 are closed with D2, while W1 and W2 are closed with D3 or a
  // Hamiltonian block. This cannot be merged into the loop above, since one element here reads
  // W15(a, c, i, m) for all c and m. W21 takes W20 with its occupied indices exchanged, (m, i) and
  // not (i, m).
  each4(v, v, o, o, [&](int a, int b, int i, int j) {
    double s16 = 0, s19 = 0, s21 = 0, s24 = 0, s25 = 0;
    for (int m = 0; m < o; ++m)
      for (int c = 0; c < v; ++c) {
        s16 += W15(a, c, i, m) * D2(b, c, j, m);
        s19 += W18(a, c, i, m) * D2(b, c, j, m);
        s21 += W20(a, c, m, i) * D2(b, c, j, m);
        s24 += D3(a, c, i, m) * W2(c, b, m, j);
        s25 += Rvovo(a, i, c, m) * W2(c, b, j, m) + Rvovo(b, j, c, m) * W2(a, c, m, i);
      }
    double s22 = 0;
    // Each of the v^2 o^2 elements sums over v^2 pairs, so W22 costs v^4 o^2.
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) s22 += Rvvvv(a, d, b, c) * W2(d, c, i, j);
    double s27 = 0, s28 = 0, s30 = 0;
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) {
        s27 += Rvovo(a, n, b, m) * W1(i, n, j, m);
        s28 += D3(a, b, m, n) * W1(m, n, i, j);
        s30 += Roooo(i, n, j, m) * W2(a, b, n, m);
      }
    W16(a, b, i, j) = s16;
    W19(a, b, i, j) = s19;
    W21(a, b, i, j) = s21;
    W22(a, b, i, j) = s22;
    W24(a, b, i, j) = s24;
    W25(a, b, i, j) = s25;
    W27(a, b, i, j) = s27;
    W28(a, b, i, j) = s28;
    W30(a, b, i, j) = s30;
  });
  // Closes three of the four indices of W15 with D2, leaving i from the D1 side and j on D2.
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int m = 0; m < o; ++m)
        for (int d = 0; d < v; ++d)
          for (int c = 0; c < v; ++c) W17(i, j) += W15(c, d, i, m) * D2(c, d, j, m);
  // The occupied trace of W22; row 8 uses it as a one-index operator on the virtual letters of D3.
  for (int b = 0; b < v; ++b)
    for (int a = 0; a < v; ++a)
      for (int m = 0; m < o; ++m) W23(a, b) += W22(a, b, m, m);
  // Intermediates with four open occupied indices, combining Rvovo, Roooo or W20 with the D1, D2
  // overlaps or with D2 itself. Their index pairs are not antisymmetrised here; rows 10 to 13 do
  // that.
  each4(o, o, o, o, [&](int i, int j, int k, int l) {
    double s26 = 0, s32 = 0;
    for (int d = 0; d < v; ++d)
      for (int c = 0; c < v; ++c) {
        s26 += Rvovo(d, i, c, j) * W2(d, c, k, l);
        s32 += W20(c, d, i, j) * D2(c, d, k, l);
      }
    double s29 = 0;
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) s29 += W1(i, n, k, m) * Roooo(n, j, m, l);
    // W5 is entered as (l, m), so the open index l is the D1 side and the summed m the D2 side.
    double s36 = 0;
    for (int m = 0; m < o; ++m) s36 += Roooo(i, j, k, m) * W5(l, m);
    W26(i, j, k, l) = s26;
    W29(i, j, k, l) = s29;
    W32(i, j, k, l) = s32;
    W36(i, j, k, l) = s36;
  });
  // Intermediates with four open virtual indices. The sum for W33 runs over e and f for each (a,
  // b, c, d), so it scales as v^6, the steepest growth with v in this function: 64 million
  // products at v = 20.
  each4(v, v, v, v, [&](int a, int b, int c, int d) {
    double s31 = 0;
    for (int n = 0; n < o; ++n)
      for (int m = 0; m < o; ++m) s31 += Rvovo(c, n, d, m) * W2(a, b, n, m);
    double s33 = 0;
    for (int f = 0; f < v; ++f)
      for (int e = 0; e < v; ++e) s33 += Rvvvv(a, e, c, f) * W3(b, e, d, f);
    double s37 = 0;
    for (int e = 0; e < v; ++e) s37 += Rvvvv(a, b, c, e) * W6(d, e);
    W31(a, b, c, d) = s31;
    W33(a, b, c, d) = s33;
    W37(a, b, c, d) = s37;
  });
  // Rvovo with one leg dressed: W34 replaces its first virtual index through W6, W35 its last
  // occupied index through W5.
  each4(v, o, v, o, [&](int a, int i, int b, int j) {
    double s34 = 0, s35 = 0;
    for (int c = 0; c < v; ++c) s34 += W6(a, c) * Rvovo(c, i, b, j);
    for (int m = 0; m < o; ++m) s35 += Rvovo(a, i, b, m) * W5(j, m);
    W34(a, i, b, j) = s34;
    W35(a, i, b, j) = s35;
  });

  const so_index ix(dims);
  // One element per antisymmetric set is computed. For o = 4 and v = 6 that is 6 x 15 = 90 of the
  // 576 elements; the writes at the end cover 360, and the 216 with a repeated index keep their
  // incoming values.
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < j; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < b; ++a) {
          // Each row collects one family of terms, unweighted. Slot 0 stays empty so that r and f
          // share the subscripts 1 to 32.
          double r[33] = {};
          for (int n = 0; n < o; ++n)
            for (int m = 0; m < o; ++m) {
              // The second product multiplies the fixed W7(a, b, i, j) by the full trace of W9,
              // accumulated over this same loop. Row 9 has the same form with D3 and W8.
              r[1] += W7(a, b, m, n) * W9(m, n, i, j) + W7(a, b, i, j) * W9(m, n, m, n);
              r[9] += D3(a, b, m, n) * W8(m, n, i, j) + D3(a, b, i, j) * W8(m, n, m, n);
              // Besides the full pair contraction, row 10 carries two partial traces of W32 over
              // m, which attach to i and j with opposite signs.
              r[10] += D3(a, b, n, m) * W32(n, m, i, j) - W32(n, m, j, m) * D3(a, b, i, n) +
                       W32(n, m, i, m) * D3(a, b, j, n);
              r[11] += D3(a, b, n, m) * W26(n, i, m, j) - D3(a, b, n, m) * W26(n, j, m, i);
              r[12] += D3(a, b, n, m) * W29(m, j, i, n) - D3(a, b, n, m) * W29(m, i, j, n);
              r[13] += -W36(i, j, n, m) * D3(a, b, n, m) + W36(i, m, n, m) * D3(a, b, n, j) +
                       W36(j, m, n, m) * D3(a, b, i, n);
              // W24 is not antisymmetric in its virtual indices, so the (b, a) copy is subtracted
              // explicitly.
              r[26] += Roooo(i, j, n, m) * W24(a, b, n, m) - Roooo(i, j, n, m) * W24(b, a, n, m);
            }
          for (int m = 0; m < o; ++m) {
            // Each of these rows is a one-index substitution minus its i, j interchange: the
            // summed m replaces j, then i.
            r[3] += -W11(m, j) * W7(a, b, i, m) + W11(m, i) * W7(a, b, j, m);
            r[5] += -W13(m, j) * D3(a, b, i, m) + W13(m, i) * D3(a, b, j, m);
            r[6] += -W17(m, j) * D3(a, b, i, m) + W17(m, i) * D3(a, b, j, m);
          }
          for (int c = 0; c < v; ++c) {
            r[4] += -W12(c, b) * W7(a, c, i, j) + W12(c, a) * W7(b, c, i, j);
            r[7] += -W14(c, b) * D3(a, c, i, j) + W14(c, a) * D3(b, c, i, j);
            // W23 has the external letter first, unlike W12 and W14, and the signs are reversed
            // with respect to rows 4 and 7.
            r[8] += W23(b, c) * D3(a, c, i, j) - W23(a, c) * D3(b, c, i, j);
          }
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) {
              // The pattern for most rows of this loop: one placement of the four external
              // letters, minus its i, j exchange, minus its a, b exchange, plus both. Omitting one
              // would spoil the antisymmetry that the four writes to G2 assume.
              r[2] += W10(c, b, m, j) * W7(a, c, i, m) - W10(c, b, m, i) * W7(a, c, j, m) -
                      W10(c, a, m, j) * W7(b, c, i, m) + W10(c, a, m, i) * W7(b, c, j, m);
              r[14] += -W22(a, c, m, i) * D3(b, c, j, m) + W22(a, c, m, j) * D3(b, c, i, m) +
                       W22(b, c, m, i) * D3(a, c, j, m) - W22(b, c, m, j) * D3(a, c, i, m);
              // Here m is summed within W19 alone, so this is a virtual one-index term; row 17
              // does the same with W21.
              r[15] += W19(c, a, m, m) * D3(b, c, i, j) - W19(c, b, m, m) * D3(a, c, i, j);
              r[16] += W19(c, a, m, i) * D3(b, c, j, m) - W19(c, b, m, i) * D3(a, c, j, m) -
                       W19(c, a, m, j) * D3(b, c, i, m) + W19(c, b, m, j) * D3(a, c, i, m);
              r[17] += W21(c, b, m, m) * D3(a, c, i, j) - W21(c, a, m, m) * D3(b, c, i, j);
              r[18] += -W21(c, a, m, i) * D3(b, c, j, m) + W21(c, b, m, i) * D3(a, c, j, m) +
                       W21(c, a, m, j) * D3(b, c, i, m) - W21(c, b, m, j) * D3(a, c, i, m);
              // Four placements followed by two traced terms, in which W35(c, m, a, m) acts on one
              // virtual letter of D3.
              r[19] += -W35(c, i, a, m) * D3(c, b, j, m) - W35(c, i, b, m) * D3(a, c, j, m) +
                       W35(c, j, a, m) * D3(c, b, i, m) + W35(c, j, b, m) * D3(a, c, i, m) -
                       W35(c, m, a, m) * D3(c, b, i, j) - W35(c, m, b, m) * D3(a, c, i, j);
              r[20] += -W27(c, b, m, i) * D3(a, c, j, m) - W27(c, a, m, i) * D3(c, b, j, m) +
                       W27(c, b, m, j) * D3(a, c, i, m) + W27(c, a, m, j) * D3(c, b, i, m);
              // All signs are minus because the exchanges are expressed through the index order of
              // W28: W28(a, c, m, j) stands for -W28(c, a, m, j).
              r[21] += -Rvovo(c, i, a, m) * W28(c, b, m, j) - Rvovo(c, i, b, m) * W28(a, c, m, j) -
                       Rvovo(c, j, a, m) * W28(c, b, i, m) - Rvovo(c, j, b, m) * W28(a, c, i, m);
              // The last two terms trace W34 over its virtual pair, giving a one-index
              // substitution of i or j in D3.
              r[22] += W34(c, i, a, m) * D3(b, c, j, m) - W34(c, i, b, m) * D3(a, c, j, m) -
                       W34(c, j, a, m) * D3(b, c, i, m) + W34(c, j, b, m) * D3(a, c, i, m) -
                       W34(c, i, c, m) * D3(a, b, m, j) - W34(c, j, c, m) * D3(a, b, i, m);
              r[23] += Rvovo(c, i, a, m) * W24(b, c, m, j) - Rvovo(c, i, b, m) * W24(a, c, m, j) -
                       Rvovo(c, j, a, m) * W24(b, c, m, i) + Rvovo(c, j, b, m) * W24(a, c, m, i);
              r[24] += -W25(c, a, i, m) * D3(b, c, j, m) + W25(c, b, i, m) * D3(a, c, j, m) +
                       W25(c, a, j, m) * D3(b, c, i, m) - W25(c, b, j, m) * D3(a, c, i, m);
              r[25] += -W4(c, b, m, i) * D3(a, c, j, m) + W4(c, a, m, i) * D3(b, c, j, m) +
                       W4(c, b, m, j) * D3(a, c, i, m) - W4(c, a, m, j) * D3(b, c, i, m);
              r[27] += -W30(c, a, i, m) * D3(b, c, j, m) + W30(c, b, i, m) * D3(a, c, j, m) +
                       W30(c, a, j, m) * D3(b, c, i, m) - W30(c, b, j, m) * D3(a, c, i, m);
              r[28] += W16(c, a, m, i) * D3(b, c, j, m) - W16(c, b, m, i) * D3(a, c, j, m) -
                       W16(c, a, m, j) * D3(b, c, i, m) + W16(c, b, m, j) * D3(a, c, i, m);
            }
          for (int d = 0; d < v; ++d)
            for (int c = 0; c < v; ++c) {
              // W24 has its occupied pair antisymmetrised here, as row 26 does for its virtual
              // pair.
              r[29] += Rvvvv(a, b, c, d) * W24(c, d, i, j) - Rvvvv(a, b, c, d) * W24(c, d, j, i);
              r[30] -= W37(a, b, c, d) * D3(c, d, i, j);
              r[31] += D3(c, d, i, j) * W33(a, c, d, b) - D3(c, d, i, j) * W33(b, c, d, a);
              r[32] += D3(d, c, i, j) * W31(c, b, d, a) - D3(d, c, i, j) * W31(c, a, d, b);
            }
          // Weights of rows 0 to 32. Rows 1, 9 and 21 carry 0.5, and a 2 marks rows whose
          // contraction is counted twice. Renumbering a row means moving its weight with it.
          constexpr double f[33] = {0, 0.5, 2, 1, 1, 1, 1, 1, 1, 0.5, 2, 2, 1, 1, 2, 1, 1,
                                    2, 2,   1, 1, 0.5, 1, 2, 2, 1, 1, 2, 1, 1, 1, 1, 2};
          const std::int64_t at = ix.vvoo(a, b, i, j);
          // The incoming value is read from the ordered element and the other three are
          // overwritten with +g or -g, not added to, so G2 must be antisymmetric on entry.
          double g = G2[at];
          for (int row = 1; row <= 32; ++row) g += f[row] * scale * r[row];
          G2[at] = g;
          G2[ix.vvoo(b, a, i, j)] = -g;
          G2[ix.vvoo(a, b, j, i)] = -g;
          G2[ix.vvoo(b, a, j, i)] = g;
        }
}

// Adds 0.25 scale S to G2, where S collects the contractions of D1 and the triples T3 with Fvo,
// Rvooo and Rvvvo. The U arrays each join two of the three factors: U4 and U5 contain D1 with T3
// and later meet a Hamiltonian block, while the other five contain D1 with a Hamiltonian block and
// later meet T3.
void so_doubles_triples_hamiltonian(double* G2, const double* D1p, const double* T3p,
                                    const double* Fvop, const double* Rvooop,
                                    const double* Rvvvop, double scale, so_dims dims) {
  const int o = dims.no, v = dims.nv;
  if (o < 2 || v < 2) return;
  const view4 D1{D1p, v, v, o}, Fvo{Fvop, v, 1, 1}, Rvooo{Rvooop, v, o, o},
      Rvvvo{Rvvvop, v, v, v};
  const std::int64_t V = v, O = o;
  // T3 is a full array, virtual indices fastest, read at arbitrary index orders, so all signed
  // arrangements must be stored. With v = 4 and o = 2, T3(1, 0, 0, 1, 0, 0) is element 1 + 64 =
  // 65.
  auto T3 = [&](int a, int b, int c, int i, int j, int k) {
    return T3p[a + V * (b + V * (c + V * (i + O * (j + O * k))))];
  };
  dense4 U1(v, o, o, o), U2(v, v, v, o), U3(v, o, o, o), U4(v, v, v, o), U5(v, o, o, o),
      U6(v, o, o, o), U7(v, v, v, o);
  // The index i comes from the Hamiltonian block in U1, U3 and U6, but from T3 in U5. The U5 sum
  // is the costliest here, at v^3 o^4.
  for (int k = 0; k < o; ++k)
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < v; ++a) {
          double s1 = 0, s3 = 0, s5 = 0, s6 = 0;
          for (int c = 0; c < v; ++c) {
            s1 += D1(a, c, j, k) * Fvo(c, i);
            for (int m = 0; m < o; ++m) {
              s3 += D1(a, c, j, m) * Rvooo(c, i, m, k);
              for (int d = 0; d < v; ++d) s5 += D1(d, c, k, m) * T3(a, d, c, i, j, m);
            }
            for (int d = 0; d < v; ++d) s6 += Rvvvo(d, c, a, i) * D1(d, c, j, k);
          }
          U1(a, i, j, k) = s1;
          U3(a, i, j, k) = s3;
          U5(a, i, j, k) = s5;
          U6(a, i, j, k) = s6;
        }
  // In U4 the letters a, b, i stay on T3 and c on D1, at a cost of v^4 o^3, the largest among the
  // U arrays when v exceeds o.
  for (int i = 0; i < o; ++i)
    for (int c = 0; c < v; ++c)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          double s2 = 0, s4 = 0, s7 = 0;
          for (int m = 0; m < o; ++m) {
            for (int e = 0; e < v; ++e) s2 += D1(b, e, i, m) * Rvvvo(a, e, c, m);
            for (int n = 0; n < o; ++n) {
              for (int d = 0; d < v; ++d) s4 += D1(c, d, n, m) * T3(a, b, d, i, n, m);
              s7 += D1(a, b, n, m) * Rvooo(c, i, n, m);
            }
          }
          U2(a, b, c, i) = s2;
          U4(a, b, c, i) = s4;
          U7(a, b, c, i) = s7;
        }
  const so_index ix(dims);
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < j; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < b; ++a) {
          double S = 0.0;
          // Terms with U5(a, i, m, m) trace its last two indices and leave a plain product with an
          // Fvo element; in the others m links the two factors.
          for (int m = 0; m < o; ++m)
            S += U5(a, j, i, m) * Fvo(b, m) + U5(b, i, j, m) * Fvo(a, m) +
                 U5(a, i, m, m) * Fvo(b, j) + U5(b, j, m, m) * Fvo(a, i) -
                 Fvo(b, i) * U5(a, j, m, m) - Fvo(a, j) * U5(b, i, m, m) -
                 Fvo(b, m) * U5(a, i, j, m) - Fvo(a, m) * U5(b, j, i, m);
          for (int c = 0; c < v; ++c)
            for (int m = 0; m < o; ++m)
              for (int n = 0; n < o; ++n) {
                // The eight products are four pairs: T3(b,a,c,...) is minus T3(a,b,c,...), so each
                // added term and its subtracted partner contribute equally. The common 0.25 at the
                // end allows for this doubling.
                S += T3(b, a, c, j, i, n) * U1(c, m, n, m) + T3(b, a, c, i, m, n) * U1(c, j, n, m) +
                     T3(b, a, c, j, n, m) * U1(c, i, n, m) + T3(b, a, c, i, j, m) * U1(c, n, n, m) -
                     U1(c, n, n, m) * T3(a, b, c, i, j, m) - U1(c, i, n, m) * T3(a, b, c, j, n, m) -
                     U1(c, j, n, m) * T3(a, b, c, i, m, n) - U1(c, m, n, m) * T3(a, b, c, j, i, n);
                S += T3(c, a, b, i, n, m) * U6(c, j, n, m) - U6(c, i, n, m) * T3(c, a, b, j, n, m);
                S += T3(b, a, c, n, m, i) * U3(c, n, m, j) +
                     2 * T3(b, a, c, n, j, m) * U3(c, n, m, i) +
                     T3(a, b, c, n, i, m) * U3(c, n, m, j) + T3(b, a, c, n, i, j) * U3(c, n, m, m) -
                     U3(c, n, m, m) * T3(a, b, c, n, i, j) -
                     2 * U3(c, n, m, i) * T3(a, b, c, n, j, m) -
                     U3(c, n, m, j) * T3(b, a, c, n, i, m) - U3(c, n, m, j) * T3(a, b, c, n, m, i);
              }
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d)
              for (int m = 0; m < o; ++m) {
                // U2(c, c, d, m) is a virtual trace, rebuilt for each external tuple; the
                // remaining terms link U2 and T3 through c, d and m.
                S += T3(d, a, c, j, i, m) * U2(b, c, d, m) + T3(d, c, a, i, j, m) * U2(b, c, d, m) +
                     2 * T3(d, b, c, i, j, m) * U2(a, c, d, m) +
                     T3(d, a, b, i, j, m) * U2(c, c, d, m) - U2(c, c, d, m) * T3(d, a, b, j, i, m) -
                     U2(b, c, d, m) * T3(d, a, c, i, j, m) -
                     2 * U2(a, c, d, m) * T3(d, b, c, j, i, m) -
                     U2(b, c, d, m) * T3(d, c, a, j, i, m);
                S -= U7(d, c, a, m) * T3(b, d, c, m, i, j) + U7(d, c, b, m) * T3(a, c, d, m, i, j);
              }
          // Contracts the finished D1, T3 intermediate over two virtual indices, with the external
          // letters exchanged explicitly because U4 treats c differently from a and b.
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d)
              S += 2 * U4(d, a, c, i) * Rvvvo(b, c, d, j) + U4(d, b, c, i) * Rvvvo(c, a, d, j) +
                   U4(d, b, c, j) * Rvvvo(a, c, d, i) + U4(d, c, c, i) * Rvvvo(a, b, d, j) -
                   Rvvvo(a, b, d, i) * U4(d, c, c, j) - 2 * Rvvvo(b, c, d, i) * U4(d, a, c, j) -
                   Rvvvo(a, c, d, j) * U4(d, b, c, i) - Rvvvo(c, a, d, i) * U4(d, b, c, j);
          for (int c = 0; c < v; ++c)
            for (int m = 0; m < o; ++m)
              S += Rvvvo(a, b, c, m) * U5(c, j, i, m) - Rvvvo(a, b, c, m) * U5(c, i, j, m) -
                   2 * Rvooo(c, m, i, j) * U4(a, b, c, m);
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n)
              S += 2 * U5(a, n, i, m) * Rvooo(b, n, j, m) + 2 * U5(b, n, j, m) * Rvooo(a, n, i, m) +
                   U5(a, n, m, m) * Rvooo(b, n, i, j) - Rvooo(a, n, i, j) * U5(b, n, m, m) -
                   2 * Rvooo(b, n, i, m) * U5(a, n, j, m) - 2 * Rvooo(a, n, j, m) * U5(b, n, i, m);
          const std::int64_t at = ix.vvoo(a, b, i, j);
          // The 0.25 applies to the whole sum, so a term written with a factor 2 enters G2 with
          // 0.5 scale.
          const double g = G2[at] + 0.25 * scale * S;
          G2[at] = g;
          G2[ix.vvoo(b, a, i, j)] = -g;
          G2[ix.vvoo(a, b, j, i)] = -g;
          G2[ix.vvoo(b, a, j, i)] = g;
        }
}

} // namespace talvero
