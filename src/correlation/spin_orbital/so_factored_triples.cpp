// Factored triples of the fourth- and fifth-order triples fit: the triples
// array L(A, B) that a vooo factor A and a vvvo factor B build with the
// first-order doubles T2, its transpose (the projections, scaled by 1/36),
// the Fock terms of a stored triples array, the Fock operator and its
// diagonal on factor pairs, the right-hand side of the fit and the metric.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Positions of a triples array and the three cyclic rotations of a triple.
struct T3Index {
  // The strides are 64-bit because nv^3 * no^3 soon leaves the int range: nv = 100 and no = 20
  // give 8e9 elements.
  i64 V, VV, V3, O, OO;
  explicit T3Index(so_dims d)
      : V(d.nv), VV(d.vv()), V3(d.vv() * d.nv), O(d.no), OO(d.oo()) {}
  // a runs fastest and k slowest. For nv = 4 and no = 2, at(1, 2, 3, 0, 1, 0) = 1 + 8 + 48 + 64 *
  // 2 = 185.
  i64 at(int a, int b, int c, int i, int j, int k) const {
    return a + V * b + VV * c + V3 * (i + O * j + OO * k);
  }
};

// The rotations are even permutations, so the sums over them need no signs.
constexpr int kCycFactoredTriples[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

// Writes v to the 36 signed positions of the tuple (a,b,c,i,j,k).
void put36(double* Z, const T3Index& t, int a, int b, int c, int i, int j, int k, double v) {
  // Rows 0 to 2 are even permutations and rows 3 to 5 odd; the sign test in the loop depends on
  // this order. Swapping only a and b gives -v, swapping i and j as well gives v again. With a
  // repeated index, positions coincide and receive both signs, so v must then be zero.
  const int vv[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {b, a, c}, {a, c, b}, {c, b, a}};
  const int oo[6][3] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, k}, {i, k, j}, {k, j, i}};
  const double neg = -v;
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q)
      Z[t.at(vv[p][0], vv[p][1], vv[p][2], oo[q][0], oo[q][1], oo[q][2])] =
          ((p < 3) == (q < 3)) ? v : neg;
}

} // namespace

// Subtracts the nine products of three virtual and three occupied rotations. They give a fully
// antisymmetric array when A is antisymmetric in its last pair and T2 in both of its pairs.
void so_vvvooo_add_t2_vooo_product(double* T3, const double* T2, const double* A, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  // The running position matches T3Index::at only while the loops keep this order, a innermost and
  // k outermost.
  i64 at = 0;
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a, ++at) {
              const int o[3] = {i, j, k}, v[3] = {a, b, c};
              double s = 0.0;
              for (int m = 0; m < no; ++m)
                for (const auto& po : kCycFactoredTriples)
                  for (const auto& pv : kCycFactoredTriples)
                    s += A[ix.vooo(v[pv[0]], m, o[po[0]], o[po[1]])] *
                         T2[ix.vvoo(v[pv[1]], v[pv[2]], m, o[po[2]])];
              T3[at] -= s;
            }
}

// The counterpart for B, added instead of subtracted; the unrotated term is T2(e, b, i, j) * B(a,
// c, e, k).
void so_vvvooo_add_t2_vvvo_product(double* T3, const double* T2, const double* B, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  i64 at = 0;
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a, ++at) {
              const int o[3] = {i, j, k}, v[3] = {a, b, c};
              double s = 0.0;
              for (int e = 0; e < nv; ++e)
                for (const auto& po : kCycFactoredTriples)
                  for (const auto& pv : kCycFactoredTriples)
                    s += T2[ix.vvoo(e, v[pv[1]], o[po[0]], o[po[1]])] *
                         B[ix.vvvo(v[pv[0]], v[pv[2]], e, o[po[2]])];
              T3[at] += s;
            }
}

// Transpose of so_vvvooo_add_t2_vooo_product for an antisymmetric X. The nine rotated terms
// contribute equally, so the scale 1/36 becomes 9/36 = 0.25, and the minus sign of the product
// returns in s. G and G2 are overwritten.
void so_vvvooo_project_vooo(const double* X, double* G2, double* G, const double* T2,
                            const double* A, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  const T3Index t(d);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int m = 0; m < no; ++m)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int k = 0; k < no; ++k)
            for (int c = 0; c < nv; ++c)
              for (int b = 0; b < nv; ++b) s -= T2[ix.vvoo(b, c, m, k)] * X[t.at(a, b, c, i, j, k)];
          G[ix.vooo(a, m, i, j)] = 0.25 * s;
        }
  // G2 is optional: it is the projection onto T2 with A held fixed. X makes it antisymmetric in
  // (a, b), but nothing here antisymmetrizes (i, j).
  if (!G2) return;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int k = 0; k < no; ++k)
              for (int c = 0; c < nv; ++c) s -= A[ix.vooo(c, i, k, m)] * X[t.at(a, b, c, j, k, m)];
          G2[ix.vvoo(a, b, i, j)] = 0.25 * s;
        }
}

void so_vvvooo_project_vvvo(const double* X, double* G2, double* G, const double* T2,
                            const double* B, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  const T3Index t(d);
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int k = 0; k < no; ++k)
            for (int j = 0; j < no; ++j)
              for (int e = 0; e < nv; ++e) s += X[t.at(a, b, e, i, j, k)] * T2[ix.vvoo(e, c, j, k)];
          G[ix.vvvo(a, b, c, i)] = 0.25 * s;
        }
  // Here the projection onto T2 is antisymmetric in (i, j) through X, but not made so in (a, b).
  if (!G2) return;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int k = 0; k < no; ++k)
            for (int f = 0; f < nv; ++f)
              for (int e = 0; e < nv; ++e) s += X[t.at(a, e, f, i, j, k)] * B[ix.vvvo(e, f, b, k)];
          G2[ix.vvoo(a, b, i, j)] = 0.25 * s;
        }
}

// Works on ordered tuples a <= b <= c, i <= j <= k and spreads each result over its 36 positions.
// Z must therefore be antisymmetric on entry, since its other elements are overwritten unread, and
// it must not overlap T3, which later tuples still read.
void so_t3_add_oo_vv_terms(double* Z, const double* T3, const double* Foo, const double* Fvv,
                           so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  const T3Index t(d);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) {
              double s = 0.0;
              for (int e = 0; e < nv; ++e)
                s += Fvv[ix.vv(e, a)] * T3[t.at(e, b, c, i, j, k)] +
                     Fvv[ix.vv(e, b)] * T3[t.at(a, e, c, i, j, k)] +
                     Fvv[ix.vv(e, c)] * T3[t.at(a, b, e, i, j, k)];
              for (int m = 0; m < no; ++m)
                s -= Foo[ix.oo(m, i)] * T3[t.at(a, b, c, m, j, k)] +
                     Foo[ix.oo(m, j)] * T3[t.at(a, b, c, i, m, k)] +
                     Foo[ix.oo(m, k)] * T3[t.at(a, b, c, i, j, m)];
              double v = Z[t.at(a, b, c, i, j, k)] + s;
              // Comparing neighbours is enough because the indices are ordered. The zero keeps
              // put36 from writing opposite signs to one position.
              if (a == b || b == c || i == j || j == k) v = 0.0;
              put36(Z, t, a, b, c, i, j, k, v);
            }
}

void so_factored_t3_add_fock(double* V, double* W, const double* A, const double* B,
                             const double* T2, const double* Foo, const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  // Without occupied or virtual orbitals V and W stay as they are, and no work space is taken.
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  // The image of the intermediates' kernel, added with one element of each
  // antisymmetric pair and its partner negated, so that the conjugate-
  // gradient vectors keep the antisymmetry of the factors exactly.
  MemDoubles block(d.vooo() + d.vvvo());
  double* P = block.data();
  double* Q = P + d.vooo();
  // Q follows P directly, so one call clears both.
  std::memset(P, 0, sizeof(double) * std::size_t(d.vooo() + d.vvvo()));
  so_factored_triples_fock_product(P, Q, A, B, T2, Foo, Fvv, d);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          // Only the elements with i <= j are read; the other half of P is ignored, so rounding
          // differences between the halves cannot reach V.
          const double x = P[ix.vooo(a, k, i, j)];
          V[ix.vooo(a, k, i, j)] += x;
          V[ix.vooo(a, k, j, i)] -= x;
        }
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          // The same for (a, b) in W.
          const double x = Q[ix.vvvo(a, b, c, k)];
          W[ix.vvvo(a, b, c, k)] += x;
          W[ix.vvvo(b, a, c, k)] -= x;
        }
}

// Applies the factored product and then both projections, one triples element at a time, so no
// triples array is needed. The loops cover all index tuples, since each projection sums over the
// whole range. V and W are added to while A and B are still being read, so they must be separate
// arrays.
void so_factored_t3_add_metric(double* V, double* W, const double* T2, const double* A,
                               const double* B, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) {
              const int o[3] = {i, j, k}, v[3] = {a, b, c};
              // s becomes the element (a, b, c, i, j, k) that the two product routines above would
              // build together.
              double s = 0.0;
              for (int e = 0; e < nv; ++e)
                for (const auto& po : kCycFactoredTriples)
                  for (const auto& pv : kCycFactoredTriples)
                    s += T2[ix.vvoo(e, v[pv[1]], o[po[0]], o[po[1]])] *
                         B[ix.vvvo(v[pv[0]], v[pv[2]], e, o[po[2]])];
              for (int m = 0; m < no; ++m)
                for (const auto& po : kCycFactoredTriples)
                  for (const auto& pv : kCycFactoredTriples)
                    s -= A[ix.vooo(v[pv[0]], m, o[po[0]], o[po[1]])] *
                         T2[ix.vvoo(v[pv[1]], v[pv[2]], m, o[po[2]])];
              // The same 0.25 = 9/36 as in the projections.
              const double x = 0.25 * s;
              // (k, i, j) is an even rotation of (i, j, k), so the sign is that of
              // so_vvvooo_project_vooo with j summed.
              for (int n = 0; n < no; ++n) V[ix.vooo(a, n, k, i)] -= T2[ix.vvoo(b, c, n, j)] * x;
              // Writing to (b, a) offsets the sign of T2(f, c) against the T2(e, c) order of
              // so_vvvooo_project_vvvo.
              for (int f = 0; f < nv; ++f) W[ix.vvvo(b, a, f, k)] += T2[ix.vvoo(f, c, i, j)] * x;
            }
}

} // namespace talvero
