// Quadruples from products of doubles, and the doubles densities.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"

#include <array>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct Permutation {
  // p[n] names the source position that supplies target position n.
  std::array<int, 4> p;
  int sign;
};

// The 24 permutations of four positions with their signs.
std::array<Permutation, 24> permutations4() {
  std::array<Permutation, 24> out{};
  std::array<int, 4> p = {0, 1, 2, 3};
  int n = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 4; ++e) {
          // Keeps the 24 index choices without repeats out of the 256 visited; the identity comes
          // first.
          if (a == b || a == c || a == e || b == c || b == e || c == e) continue;
          p = {a, b, c, e};
          // The parity is counted from out-of-order pairs: {1, 0, 2, 3} has one and gets -1, {1,
          // 2, 0, 3} has two and gets +1.
          int inversions = 0;
          for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y) inversions += p[x] > p[y] ? 1 : 0;
          out[n++] = {p, inversions % 2 == 0 ? 1 : -1};
        }
  return out;
}

// The six ways of giving two of four ordered letters to the first factor:
// its pair, the other pair (both ascending) and the parity.
struct Split {
  int p1, p2, p3, p4, sign;
};
// The sign is the parity of p1, p2, p3, p4 read as one sequence: 0, 2, 1, 3 has one inversion and
// gets -1, 0, 3, 1, 2 has two and gets +1.
constexpr Split kSplits[6] = {{0, 1, 2, 3, 1},  {0, 2, 1, 3, -1}, {0, 3, 1, 2, 1},
                              {1, 2, 0, 3, 1},  {1, 3, 0, 2, -1}, {2, 3, 0, 1, 1}};

} // namespace

namespace {

// Positions in a quadruples array (vvvvoooo, virtual indices fastest).
struct QIndex {
  // Held as 64-bit values so that the products in at() are not formed in int. With four virtual
  // and four occupied spin orbitals, v = o = (0, 1, 2, 3) gives 228 + 256 x 228 = 58596.
  i64 V, V4, O;
  explicit QIndex(so_dims d) : V(d.nv), V4(d.vvvv()), O(d.no) {}
  i64 at(const int* v, const int* o) const {
    return v[0] + V * (v[1] + V * (v[2] + V * v[3])) + V4 * (o[0] + O * (o[1] + O * (o[2] + O * o[3])));
  }
};

// The table is built on the first call and shared by later ones; put576 goes through it 25 times
// per tuple.
const std::array<Permutation, 24>& perms4() {
  static const std::array<Permutation, 24> p = permutations4();
  return p;
}

// Writes value with the sign of each of the 576 arrangements of (v, o).
void put576(double* T4, const QIndex& q, const int* v, const int* o, double value) {
  // The value is passed by copy, so a caller may compute it from the element that the identity
  // arrangement overwrites. If v or o has a repeated index, several arrangements hit the same
  // element with opposite signs and the last write stays, which is why callers pass 0 for such
  // tuples.
  for (const Permutation& pi : perms4()) {
    const int pv[4] = {v[pi.p[0]], v[pi.p[1]], v[pi.p[2]], v[pi.p[3]]};
    const double sv = pi.sign > 0 ? value : -value;
    for (const Permutation& rho : perms4()) {
      const int po[4] = {o[rho.p[0]], o[rho.p[1]], o[rho.p[2]], o[rho.p[3]]};
      T4[q.at(pv, po)] = rho.sign > 0 ? sv : -sv;
    }
  }
}

// Visits the canonical tuples, occupied outside: strictly (i < j < k < l,
// a < b < c < d) or with repeats (i <= j <= k <= l, a <= b <= c <= d).
template <class F>
void for_canonical_tuples(so_dims d, bool strict, F&& f) {
  // s raises each upper bound by one to admit equal neighbours. With four occupied and four
  // virtual spin orbitals the strict form visits one tuple, the other 35 x 35 = 1225. The buffers
  // v and o are reused between calls, so f must not keep the pointers.
  const int s = strict ? 0 : 1;
  int o[4], v[4];
  for (o[3] = 0; o[3] < d.no; ++o[3])
    for (o[2] = 0; o[2] < o[3] + s; ++o[2])
      for (o[1] = 0; o[1] < o[2] + s; ++o[1])
        for (o[0] = 0; o[0] < o[1] + s; ++o[0])
          for (v[3] = 0; v[3] < d.nv; ++v[3])
            for (v[2] = 0; v[2] < v[3] + s; ++v[2])
              for (v[1] = 0; v[1] < v[2] + s; ++v[1])
                for (v[0] = 0; v[0] < v[1] + s; ++v[0]) f(v, o);
}

// Comparing neighbours is enough because the tuples are ascending; an unsorted (1, 2, 1, 3) would
// not be recognised.
bool repeats(const int* v, const int* o) {
  return v[0] == v[1] || v[1] == v[2] || v[2] == v[3] || o[0] == o[1] || o[1] == o[2] ||
         o[2] == o[3];
}

// The 36 split products of A and B at one tuple.
double split_products(const double* A, const double* B, const int* v, const int* o, so_dims d) {
  // A takes the pair named by each split and B the complementary pair. The virtual split {0, 2, 1,
  // 3} with the occupied split {0, 1, 2, 3} contributes -A(v0,v2,o0,o1) B(v1,v3,o2,o3). When A and
  // B are the same array each distinct product occurs twice, since complementary splits have equal
  // signs.
  const so_index ix(d);
  double s = 0.0;
  for (const Split& R : kSplits)
    for (const Split& P : kSplits)
      s += double(P.sign * R.sign) * A[ix.vvoo(v[P.p1], v[P.p2], o[R.p1], o[R.p2])] *
           B[ix.vvoo(v[P.p3], v[P.p4], o[R.p3], o[R.p4])];
  return s;
}

} // namespace

// Adds x times the antisymmetrised product. The old value is taken from the ordered element and
// the other 575 are overwritten, so T4 has to be antisymmetric on entry. Elements with a repeated
// index are not touched.
void so_t4_add_scaled_t2_t2_product(double* T4, const double* A, const double* B, double x,
                                    so_dims d) {
  if (d.no < 4 || d.nv < 4) return;
  const QIndex q(d);
  for_canonical_tuples(d, true, [&](const int* v, const int* o) {
    put576(T4, q, v, o, T4[q.at(v, o)] + x * split_products(A, B, v, o, d));
  });
}

// Unlike the scaled version, this one also visits tuples with repeats and sets them to zero. With
// fewer than four occupied or virtual spin orbitals each tuple has a repeat, so the whole array
// ends up zero.
void so_t4_add_t2_t2_product(double* T4, const double* X, const double* Y, so_dims d) {
  const QIndex q(d);
  for_canonical_tuples(d, false, [&](const int* v, const int* o) {
    const double value = T4[q.at(v, o)] + split_products(X, Y, v, o, d);
    put576(T4, q, v, o, repeats(v, o) ? 0.0 : value);
  });
}

namespace {

// The orders in which one index of a tuple goes to a one-index factor and
// the other three to the triples (the parity of each order is the sign of
// its term), and the pairs that go to a two-index factor with the pair left.
constexpr int kOneOf4[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 0, 1, 3}, {3, 1, 0, 2}};
// Each row of both tables is an even permutation: {1, 3, 2, 0} has four inversions. The sums that
// use them therefore need no sign factor, and a row replaced by an odd ordering would flip its
// term.
constexpr int kTwoOf4[6][4] = {{0, 1, 2, 3}, {2, 0, 1, 3}, {1, 2, 0, 3},
                               {0, 3, 1, 2}, {1, 3, 2, 0}, {2, 3, 0, 1}};

} // namespace

// Adds to R4 the terms in which one Hamiltonian block raises the triples to quadruples: 16
// placements of Fvo, and 24 placements of Rvvvo and of Rvooo for each value of the summed index.
void so_t4_residual_from_t3(double* R4, const double* T3, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d) {
  if (d.no < 4 || d.nv < 4) return;
  const so_index ix(d);
  const QIndex q(d);
  const i64 V = d.nv, VV = d.vv(), V3 = VV * V, O = d.no, OO = d.oo();
  // T3 is the full array, virtual indices fastest; the summed e or m can fall anywhere relative to
  // the external letters, so all orderings must be stored.
  auto t3 = [&](int a, int b, int c, int i, int j, int k) {
    return T3[a + V * b + VV * c + V3 * (i + O * j + OO * k)];
  };
  for_canonical_tuples(d, true, [&](const int* v, const int* o) {
    double s = 0.0;
    for (const auto& Q : kOneOf4)
      for (const auto& P : kOneOf4)
        s += Fvo[ix.vo(v[P[0]], o[Q[0]])] *
             t3(v[P[1]], v[P[2]], v[P[3]], o[Q[1]], o[Q[2]], o[Q[3]]);
    // The summed e takes the first virtual slot of T3, the two external letters of the pair sit on
    // Rvvvo. One summed index means no factor for double counting.
    for (int e = 0; e < d.nv; ++e)
      for (const auto& Q : kOneOf4)
        for (const auto& P : kTwoOf4)
          s -= Rvvvo[ix.vvvo(v[P[0]], v[P[1]], e, o[Q[0]])] *
               t3(e, v[P[2]], v[P[3]], o[Q[1]], o[Q[2]], o[Q[3]]);
    for (int m = 0; m < d.no; ++m)
      for (const auto& Q : kTwoOf4)
        for (const auto& P : kOneOf4)
          s -= Rvooo[ix.vooo(v[P[0]], m, o[Q[0]], o[Q[1]])] *
               t3(v[P[1]], v[P[2]], v[P[3]], m, o[Q[2]], o[Q[3]]);
    put576(R4, q, v, o, R4[q.at(v, o)] + s);
  });
}

// Applies the one-body and two-body operators to T4 and adds the result to S4. External indices
// are replaced in place, so T4 must hold all signed arrangements, with zeros where an index
// repeats: e may coincide with another letter of the tuple. S4 and T4 must be different arrays,
// because put576 would otherwise change elements that later tuples still read.
void so_t4_residual_t4_linear(double* S4, const double* T4, const double* Foo, const double* Fvv,
                              const double* Roooo, const double* Rvovo, const double* Rvvvv,
                              so_dims d) {
  if (d.no < 4 || d.nv < 4) return;
  const so_index ix(d);
  const QIndex q(d);
  // The strides of the four virtual and four occupied positions.
  const i64 sv[4] = {1, q.V, q.V * q.V, q.V * q.V * q.V};
  // The occupied strides start at V4, the number of virtual quadruples in front of the first
  // occupied index.
  const i64 so[4] = {q.V4, q.V4 * q.O, q.V4 * q.O * q.O, q.V4 * q.O * q.O * q.O};
  constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  for_canonical_tuples(d, true, [&](const int* v, const int* o) {
    const i64 at = q.at(v, o);
    double z1 = 0.0;
    // Moves from the tuple to the element with v[x] replaced by e, without recomputing the index.
    // With five virtuals, v = (0, 1, 2, 3), x = 1 and e = 4, the step is (4 - 1) x 5 = 15. The
    // position is kept, so no sign arises.
    for (int e = 0; e < d.nv; ++e)
      for (int x = 0; x < 4; ++x) z1 += Fvv[ix.vv(e, v[x])] * T4[at + (e - v[x]) * sv[x]];
    double zo = 0.0;
    for (int m = 0; m < d.no; ++m)
      for (int y = 0; y < 4; ++y) zo += Foo[ix.oo(m, o[y])] * T4[at + (m - o[y]) * so[y]];
    z1 -= zo;
    // The sum covers (e, f) and (f, e), which are equal for antisymmetric factors; the 0.5 below
    // compensates. The same holds for (m, n) in z4.
    double z2 = 0.0;
    for (int f = 0; f < d.nv; ++f)
      for (int e = 0; e < d.nv; ++e)
        for (const auto& P : kPairs)
          z2 += Rvvvv[ix.vvvv(e, f, v[P[0]], v[P[1]])] *
                T4[at + (e - v[P[0]]) * sv[P[0]] + (f - v[P[1]]) * sv[P[1]]];
    // One virtual and one occupied letter are replaced together, giving 16 placements. Both summed
    // indices are of different kinds, so z3 enters without a 0.5.
    double z3 = 0.0;
    for (int m = 0; m < d.no; ++m)
      for (int e = 0; e < d.nv; ++e)
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            z3 += Rvovo[ix.vovo(e, o[y], v[x], m)] *
                  T4[at + (e - v[x]) * sv[x] + (m - o[y]) * so[y]];
    double z4 = 0.0;
    for (int n = 0; n < d.no; ++n)
      for (int m = 0; m < d.no; ++m)
        for (const auto& P : kPairs)
          z4 += Roooo[ix.oooo(m, n, o[P[0]], o[P[1]])] *
                T4[at + (m - o[P[0]]) * so[P[0]] + (n - o[P[1]]) * so[P[1]]];
    double w = S4[at];
    w += z1;
    w += 0.5 * z2;
    w -= z3;
    w += 0.5 * z4;
    put576(S4, q, v, o, w);
  });
}

// Adds R4 / den to T4, where den is the four occupied diagonal Fock elements minus the four
// virtual ones plus shift. With occupied values of -0.5, virtual values of 0.5 and no shift, den
// is -4, and a residual of 0.04 changes the amplitude by -0.01.
void so_t4_update_denominators(double* T4, const double* R4, const double* Foo, const double* Fvv,
                               double shift, so_dims d) {
  const so_index ix(d);
  const QIndex q(d);
  for_canonical_tuples(d, false, [&](const int* v, const int* o) {
    // Tuples with repeats are set to zero before a denominator is formed, so they reach neither
    // the check nor the division.
    if (repeats(v, o)) {
      put576(T4, q, v, o, 0.0);
      return;
    }
    const double den = Foo[ix.oo(o[0], o[0])] + Foo[ix.oo(o[1], o[1])] + Foo[ix.oo(o[2], o[2])] +
                       Foo[ix.oo(o[3], o[3])] - Fvv[ix.vv(v[0], v[0])] - Fvv[ix.vv(v[1], v[1])] -
                       Fvv[ix.vv(v[2], v[2])] - Fvv[ix.vv(v[3], v[3])] + shift;
    so_check_denominator(den, "quadruples amplitudes");
    const i64 at = q.at(v, o);
    put576(T4, q, v, o, T4[at] + R4[at] / den);
  });
}

// Adds x times the antisymmetrised product of the singles A and the triples B, 16 terms per tuple,
// and zeroes elements with repeated indices.
void so_t4_add_scaled_t1_t3_product(double* Q, const double* A, const double* B, double x,
                                    so_dims d) {
  const so_index ix(d);
  const QIndex q(d);
  const i64 V = d.nv, VV = d.vv(), V3 = VV * V, O = d.no, OO = d.oo();
  auto b3 = [&](int a, int b, int c, int i, int j, int k) {
    return B[a + V * b + VV * c + V3 * (i + O * j + OO * k)];
  };
  for_canonical_tuples(d, false, [&](const int* v, const int* o) {
    // A at position p of the virtual and q of the occupied tuple, B at the
    // other three of each in cyclic order after it; sign (-1)^(p+q).
    double s = 0.0;
    for (int qo = 0; qo < 4; ++qo)
      for (int pv = 0; pv < 4; ++pv) {
        // At pv = 1 A takes v[1] and B takes v[2], v[3], v[0]. The order 1, 2, 3, 0 has three
        // inversions, hence the minus sign for odd positions.
        const double t = A[ix.vo(v[pv], o[qo])] *
                         b3(v[(pv + 1) % 4], v[(pv + 2) % 4], v[(pv + 3) % 4], o[(qo + 1) % 4],
                            o[(qo + 2) % 4], o[(qo + 3) % 4]);
        s += (pv + qo) % 2 ? -t : t;
      }
    const double value = Q[q.at(v, o)] + x * s;
    put576(Q, q, v, o, repeats(v, o) ? 0.0 : value);
  });
}

// Contracts T4 down to the triples and adds the result to R3. The ordered tuple is computed,
// repeats included, and then spread over its 36 arrangements; the prior value is read from the
// ordered element, so R3 must be antisymmetric on entry.
void so_t3_residual_from_t4(double* R3, const double* T4, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d) {
  const so_index ix(d);
  const QIndex q(d);
  const i64 V = d.nv, VV = d.vv(), V3 = VV * V, O = d.no, OO = d.oo();
  auto r3 = [&](int a, int b, int c, int i, int j, int k) {
    return a + V * b + VV * c + V3 * (i + O * j + OO * k);
  };
  auto t4 = [&](int a, int b, int c, int e, int i, int j, int k, int m) {
    const int v[4] = {a, b, c, e}, o[4] = {i, j, k, m};
    return T4[q.at(v, o)];
  };
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) {
              // The summed pair (e, m) sits in the last virtual and occupied slots of T4, and the
              // sum enters with weight 1.
              double s1 = 0.0;
              for (int m = 0; m < d.no; ++m)
                for (int e = 0; e < d.nv; ++e) s1 += Fvo[ix.vo(e, m)] * t4(a, b, c, e, i, j, k, m);
              double s = 0.0;
              // The summed f stands in the place of c, a or b in turn, so no reordering sign is
              // needed. Both f and e run over all virtuals, and the 0.5 applied to s corrects for
              // the double count.
              for (int m = 0; m < d.no; ++m)
                for (int e = 0; e < d.nv; ++e)
                  for (int f = 0; f < d.nv; ++f)
                    s += Rvvvo[ix.vvvo(f, e, c, m)] * t4(a, b, f, e, i, j, k, m) +
                         Rvvvo[ix.vvvo(f, e, a, m)] * t4(f, b, c, e, i, j, k, m) +
                         Rvvvo[ix.vvvo(f, e, b, m)] * t4(a, f, c, e, i, j, k, m);
              // The occupied counterpart: n replaces i, j or k, and the minus sign is that of the
              // Rvooo terms.
              for (int m = 0; m < d.no; ++m)
                for (int n = 0; n < d.no; ++n)
                  for (int e = 0; e < d.nv; ++e)
                    s -= Rvooo[ix.vooo(e, i, m, n)] * t4(a, b, c, e, n, j, k, m) +
                         Rvooo[ix.vooo(e, j, m, n)] * t4(a, b, c, e, i, n, k, m) +
                         Rvooo[ix.vooo(e, k, m, n)] * t4(a, b, c, e, i, j, n, m);
              double x = R3[r3(a, b, c, i, j, k)] + s1;
              x += 0.5 * s;
              // The indices are ascending, so four neighbour tests find each repeat. Zeroing is
              // required because odd and even arrangements would write opposite signs to the same
              // element.
              if (a == b || b == c || i == j || j == k) x = 0.0;
              // In both tables rows 0 to 2 are the cyclic, even orders and rows 3 to 5 the odd
              // ones. The test (p < 3) == (r < 3) thus means equal parity: (b, c, a) with (j, i,
              // k) receives -x.
              const int vv[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {b, a, c}, {a, c, b}, {c, b, a}};
              const int oo[6][3] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, k}, {i, k, j}, {k, j, i}};
              for (int p = 0; p < 6; ++p)
                for (int r = 0; r < 6; ++r)
                  R3[r3(vv[p][0], vv[p][1], vv[p][2], oo[r][0], oo[r][1], oo[r][2])] =
                      ((p < 3) == (r < 3)) ? x : -x;
            }
}

// Adds 0.25 times the contraction of T5 with Rvvoo. The 0.25 offsets counting each pair (e, f) and
// each pair (m, n) in both orders.
void so_t3_residual_from_t5(double* R3, const double* T5, const double* Rvvoo, so_dims d) {
  const so_index ix(d);
  const i64 V = d.nv, VV = d.vv(), V3 = VV * V, V5 = V3 * VV, O = d.no, OO = d.oo();
  auto r3 = [&](int a, int b, int c, int i, int j, int k) {
    return a + V * b + VV * c + V3 * (i + O * j + OO * k);
  };
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) {
              // The external part of the T5 position is fixed for the inner loops. The five
              // virtual indices come first, so e and f step by V3 and V4-sized strides, and
              // occupied offsets are scaled by V5: 125, 625 and 3125 with five virtuals.
              const i64 v0 = a + V * b + VV * c, o0 = i + O * j + OO * k;
              double s = 0.0;
              for (int n = 0; n < d.no; ++n)
                for (int m = 0; m < d.no; ++m)
                  for (int f = 0; f < d.nv; ++f)
                    for (int e = 0; e < d.nv; ++e)
                      s += T5[v0 + V3 * (e + V * f) + V5 * (o0 + O * OO * (m + O * n))] *
                           Rvvoo[ix.vvoo(e, f, m, n)];
              double x = R3[r3(a, b, c, i, j, k)] + 0.25 * s;
              if (a == b || b == c || i == j || j == k) x = 0.0;
              const int vv[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {b, a, c}, {a, c, b}, {c, b, a}};
              const int oo[6][3] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, k}, {i, k, j}, {k, j, i}};
              for (int p = 0; p < 6; ++p)
                for (int r = 0; r < 6; ++r)
                  R3[r3(vv[p][0], vv[p][1], vv[p][2], oo[r][0], oo[r][1], oo[r][2])] =
                      ((p < 3) == (r < 3)) ? x : -x;
            }
}

// Projects the product of T2 and T4, contracted with Rvvoo over two virtual and two occupied
// indices, on the quadruples. For each (e, f, m, n) the antisymmetrised product has 15 x 15 = 225
// terms.
void so_t4_residual_from_t2_t4(double* R4, const double* T2, const double* T4, const double* Rvvoo,
                               so_dims d) {
  if (d.no < 4 || d.nv < 4) return;
  const so_index ix(d);
  const QIndex q(d);
  // The 15 ways of giving two of six positions to T2: the pair, the other
  // four in order, and the parity (-1)^(x+y+1) of moving the pair in front.
  struct Six {
    int x, y, rest[4], sign;
  };
  Six six[15];
  int n6 = 0;
  for (int x = 0; x < 6; ++x)
    for (int y = x + 1; y < 6; ++y) {
      Six& t = six[n6++];
      t.x = x;
      t.y = y;
      int r = 0;
      for (int z = 0; z < 6; ++z)
        if (z != x && z != y) t.rest[r++] = z;
      // For the pair (0, 1) nothing moves and the sign is +1; for (0, 2) position 2 passes
      // position 1 and the sign is -1.
      t.sign = (x + y + 1) % 2 ? -1 : 1;
    }
  for_canonical_tuples(d, true, [&](const int* v, const int* o) {
    double s = 0.0;
    // Slots 0 to 3 hold the external letters and slots 4 and 5 the summed ones. The splits include
    // the pair (4, 5) in both spaces, where T2 carries all summed indices and T4 all external
    // ones.
    int V6[6] = {v[0], v[1], v[2], v[3], 0, 0}, O6[6] = {o[0], o[1], o[2], o[3], 0, 0};
    for (int n = 0; n < d.no; ++n)
      for (int m = 0; m < d.no; ++m)
        for (int f = 0; f < d.nv; ++f)
          for (int e = 0; e < d.nv; ++e) {
            const double r = Rvvoo[ix.vvoo(e, f, m, n)];
            // A zero integral skips the 225 products below without changing the sum.
            if (r == 0.0) continue;
            V6[4] = e;
            V6[5] = f;
            O6[4] = m;
            O6[5] = n;
            double x6 = 0.0;
            for (const Six& P : six)
              for (const Six& Q : six) {
                const int v4[4] = {V6[P.rest[0]], V6[P.rest[1]], V6[P.rest[2]], V6[P.rest[3]]};
                const int o4[4] = {O6[Q.rest[0]], O6[Q.rest[1]], O6[Q.rest[2]], O6[Q.rest[3]]};
                const double t = T2[ix.vvoo(V6[P.x], V6[P.y], O6[Q.x], O6[Q.y])] * T4[q.at(v4, o4)];
                x6 += P.sign * Q.sign > 0 ? t : -t;
              }
            s += r * x6;
          }
    put576(R4, q, v, o, R4[q.at(v, o)] + 0.25 * s);
  });
}

// Accumulates into the one-body blocks Doo and Dvv and, where a pointer is given, the two-body
// blocks. The products are symmetrised in A and B; when both are the same array, the two halves
// are equal and the 0.25 of Doo and Dvv acts as 0.5.
void so_density_from_doubles(const double* A, const double* B, double* Doo, double* Dvv,
                             double* Poooo, double* Pvovo, double* Pvvvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 V = nv, VV = d.vv(), VVO = VV * no, K = d.vo();
  auto at = [&](const double* X, int a, int b, int i, int j) { return X[a + V * b + VV * i + VVO * j]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          for (int e = 0; e < nv; ++e)
            s += at(A, c, e, k, i) * at(B, c, e, k, j) + at(B, c, e, k, i) * at(A, c, e, k, j);
      Doo[i + i64(no) * j] -= 0.25 * s;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c)
            s += at(A, a, c, k, l) * at(B, b, c, k, l) + at(B, a, c, k, l) * at(A, b, c, k, l);
      Dvv[a + V * b] += 0.25 * s;
    }
  // With no occupied or no virtual spin orbitals the sums above are empty and the matrix products
  // would have a zero dimension.
  if (d.vvoo() == 0) return;
  // Poooo(ij, kl) += 1/16 [A^T B + B^T A]; Pvvvv(ab, cd) += 1/16 [A B^T + B A^T].
  if (Poooo) {
    // The pair dimensions are narrowed to int, so the square of the virtual count must stay below
    // 2^31. The factor 1.0 after 1/16 keeps what Poooo already holds, so the second call adds to
    // the first.
    mat_mult_blocked(A, B, Poooo, int(d.oo()), int(VV), int(d.oo()), 1.0 / 16, 1.0, -1, 1, 1);
    mat_mult_blocked(B, A, Poooo, int(d.oo()), int(VV), int(d.oo()), 1.0 / 16, 1.0, -1, 1, 1);
  }
  if (Pvvvv) {
    mat_mult_blocked(A, B, Pvvvv, int(VV), int(d.oo()), int(VV), 1.0 / 16, 1.0, 1, -1, 1);
    mat_mult_blocked(B, A, Pvvvv, int(VV), int(d.oo()), int(VV), 1.0 / 16, 1.0, 1, -1, 1);
  }
  if (Pvovo) {
    // With W(X)(pq, cm) = X(p,c,q,m) sorted copies, the sum over (c, m) of
    // A(b,c,i,m) B(a,c,j,m) + B(b,c,i,m) A(a,c,j,m) is H(aj, bi) for H = G +
    // G^T, G = W(A) W(B)^T.
    const i64 M = d.vvoo();
    // Three scratch arrays of the size of a doubles array are needed at the same time.
    MemDoubles WA(M), WB(M), G(M);
    for (int m = 0; m < no; ++m)
      for (int c = 0; c < nv; ++c)
        for (int q = 0; q < no; ++q)
          for (int p = 0; p < nv; ++p) {
            WA[(p + V * q) + K * (c + V * m)] = at(A, p, c, q, m);
            WB[(p + V * q) + K * (c + V * m)] = at(B, p, c, q, m);
          }
    // The target is overwritten here (factor 0.0), since G starts as scratch. One product of
    // dimension K is enough: the term with A and B exchanged is its transpose.
    mat_mult_blocked(WA.data(), WB.data(), G.data(), int(K), int(K), int(K), 1.0, 0.0, 1, -1, 1);
    for (int j = 0; j < no; ++j)
      for (int b = 0; b < nv; ++b)
        for (int i = 0; i < no; ++i)
          for (int a = 0; a < nv; ++a) {
            // The occupied labels are crossed: element (ai, bj) of Pvovo takes G at (aj, bi) and
            // its transpose.
            const i64 aj = a + V * j, bi = b + V * i;
            Pvovo[(a + V * i) + K * (b + V * j)] -= 0.5 * (G[aj + K * bi] + G[bi + K * aj]);
          }
  }
}

} // namespace talvero
