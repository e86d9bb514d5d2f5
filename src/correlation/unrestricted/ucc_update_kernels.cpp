/*
 * Turns residuals of the unrestricted amplitude equations into amplitude updates and keeps
 * same-spin blocks antisymmetric. Residual elements are divided by orbital-energy differences plus
 * a shift and added to the amplitudes; a vanishing denominator goes to the stop routine with its
 * spin and indices. Same-spin doubles are projected after the division, while the alpha-beta
 * doubles have no such symmetry and are left as they are. Triples get the projection alone, and
 * outer products are added to the doubles in a form that is already antisymmetric. Arrays belong
 * to the caller and store virtual indices before occupied ones, the first index fastest.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "correlation/cc_kernels/denominators.hpp"

#include <initializer_list>
#include <utility>
#include <span>

namespace talvero {

using i64 = std::int64_t;

// The spans only view the caller's braced lists, which live until the calling expression ends.
// Indices are zero-based within their own spin block.
void ucc_stop_zero_denominator(const char* what, const char* spins,
                               std::initializer_list<int> occupied,
                               std::initializer_list<int> virtuals) {
  cc_stop_zero_denominator({.family = "U_ family: ",
                            .what = what,
                            .spins = spins,
                            .shell = "as in a partly filled degenerate shell",
                            .advice = "another charge or multiplicity, or unrestricted orbitals,"
                                      " restrict=0 in $scf"},
                           std::span<const int>(occupied.begin(), occupied.size()),
                           std::span<const int>(virtuals.begin(), virtuals.size()));
}

namespace {

void t1_step(double* T, const double* G, const double* Foo, const double* Fvv, double shift,
             int no, int nv, const char* spin) {
  for (i64 i = 0; i < no; ++i)
    for (i64 a = 0; a < nv; ++a) {
      const double g = G[a + nv * i];
      // Tested before the denominator, so a vanishing denominator stops the run only where the
      // residual is nonzero.
      if (g == 0.0) continue;
      const double d = Foo[i + no * i] - Fvv[a + nv * a] + shift;
      if (cc_denominator_vanishes(d)) ucc_stop_zero_denominator("singles amplitudes", spin, {int(i)}, {int(a)});
      T[a + nv * i] += g / d;
    }
}

// T(a,b,i,j) += G / D2 over a block whose first pair is (a, i) of spin 1 and
// second (b, j) of spin 2. In a same-spin block the elements with a = b or
// i = j are skipped: the antisymmetrisation that follows zeroes them whatever
// they hold, so their denominators do not matter.
void t2_step(double* T, const double* G, const double* Foo1, const double* Foo2,
             const double* Fvv1, const double* Fvv2, double shift, int o1, int o2, int v1, int v2,
             const char* spins, bool same) {
  for (i64 j = 0; j < o2; ++j)
    for (i64 i = 0; i < o1; ++i) {
      if (same && i == j) continue;
      const double eij = Foo1[i + o1 * i] + Foo2[j + o2 * j] + shift;
      // Offset of the (i, j) slab: with v1 = 2, v2 = 3, o1 = 2, the element a = 1, b = 2, i = 1, j
      // = 0 has base 6 and lies at 6 + 1 + 2 * 2 = 11.
      const i64 base = v1 * v2 * (i + o1 * j);
      for (i64 b = 0; b < v2; ++b) {
        const double eijb = eij - Fvv2[b + v2 * b];
        for (i64 a = 0; a < v1; ++a) {
          const i64 at = base + a + v1 * b;
          const double g = G[at];
          if (g == 0.0 || (same && a == b)) continue;
          const double d = eijb - Fvv1[a + v1 * a];
          if (cc_denominator_vanishes(d))
            ucc_stop_zero_denominator("doubles amplitudes", spins, {int(i), int(j)},
                                      {int(a), int(b)});
          T[at] += g / d;
        }
      }
    }
}

// Replaces a same-spin doubles block by its antisymmetric part.
void antisymmetrise(double* X, int o, int v) {
  auto at = [&](i64 a, i64 b, i64 i, i64 j) { return a + v * (b + v * (i + i64(o) * j)); };
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i <= j; ++i)
      for (i64 b = 0; b < v; ++b)
        for (i64 a = 0; a <= b; ++a) {
          // The division by 4 makes this a projection, so an antisymmetric block passes through
          // unchanged. All four images are read before one is written, and the bounds i <= j and a
          // <= b visit each set of images once. For a = b or i = j the terms cancel, which clears
          // whatever t2_step left there. A lone 1 at (0, 1, 0, 1) becomes 0.25, with -0.25, -0.25
          // and 0.25 at its images.
          const double d =
              (X[at(a, b, i, j)] - X[at(b, a, i, j)] - X[at(a, b, j, i)] + X[at(b, a, j, i)]) / 4;
          X[at(a, b, i, j)] = d;
          X[at(b, a, i, j)] = -d;
          X[at(a, b, j, i)] = -d;
          X[at(b, a, j, i)] = d;
        }
}

// Replaces a block of six indices (dims, index 0 fastest) by its part that
// is antisymmetric under the exchanges within `group` (two or three index
// positions of equal extent): for each tuple whose group indices increase
// the signed mean over the group's orders is written back to every order;
// a tuple with a repeated group index becomes zero.
void antisymmetrise_group(double* X, const int (&dims)[6], std::initializer_list<int> group) {
  int g[3] = {};
  int ng = 0;
  for (int k : group) g[ng++] = k;
  i64 stride[6];
  i64 total = 1;
  for (int k = 0; k < 6; ++k) {
    stride[k] = total;
    total *= dims[k];
  }
  if (total == 0) return;
  // The orders of the group (positions of g) with their signs.
  static constexpr int kPerm3[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1},
                                       {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  // In both tables the first half of the rows are even orders and the second half odd, which the
  // sign test p < orders / 2 relies on. The third column here is padding, since k stays below ng =
  // 2.
  static constexpr int kPerm2[2][3] = {{0, 1, 2}, {1, 0, 2}};
  const int orders = ng == 3 ? 6 : 2;
  auto perm = [&](int p, int k) { return ng == 3 ? kPerm3[p][k] : kPerm2[p][k]; };
  int idx[6] = {};
  for (i64 at = 0; at < total; ++at) {
    i64 rest = at;
    for (int k = 0; k < 6; ++k) {
      idx[k] = int(rest % dims[k]);
      rest /= dims[k];
    }
    bool increasing = true, repeated = false;
    for (int k = 0; k + 1 < ng; ++k) {
      increasing = increasing && idx[g[k]] < idx[g[k + 1]];
      for (int l = k + 1; l < ng; ++l) repeated = repeated || idx[g[k]] == idx[g[l]];
    }
    if (repeated) {
      X[at] = 0.0;
      continue;
    }
    // The increasing tuple rewrites all orders of its set, so the other orders are passed over.
    if (!increasing) continue;
    // Offset with the group indices set to zero; indices outside the group stay fixed while
    // offset() puts the permuted values back.
    const i64 base = at - [&] {
      i64 b = 0;
      for (int k = 0; k < ng; ++k) b += idx[g[k]] * stride[g[k]];
      return b;
    }();
    auto offset = [&](int p) {
      i64 o = base;
      for (int k = 0; k < ng; ++k) o += idx[g[perm(p, k)]] * stride[g[k]];
      return o;
    };
    double mean = 0.0;
    for (int p = 0; p < orders; ++p) mean += (p < orders / 2 ? 1.0 : -1.0) * X[offset(p)];
    mean /= orders;
    // Written in a second pass because the mean needs the old value of each order. A 6 at the
    // increasing tuple and 0 at the others gives mean 1, stored as +1 at the three even orders and
    // -1 at the three odd ones.
    for (int p = 0; p < orders; ++p) X[offset(p)] = (p < orders / 2 ? 1.0 : -1.0) * mean;
  }
}

void outer_same(double* T, const double* X, const double* Y, double x, int o, int v) {
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i < o; ++i)
      for (i64 b = 0; b < v; ++b) {
        const double xbj = X[b + v * j], ybj = Y[b + v * j];
        const double xbi = X[b + v * i], ybi = Y[b + v * i];
        double* t = T + v * (b + v * (i + i64(o) * j));
        const double* xi = X + v * i;
        const double* yi = Y + v * i;
        const double* xj = X + v * j;
        const double* yj = Y + v * j;
        for (i64 a = 0; a < v; ++a)
          t[a] += x * (xi[a] * ybj + yi[a] * xbj - xj[a] * ybi - yj[a] * xbi);
      }
}

} // namespace

void ucc_t1_update_denominators(double* T1a, double* T1b, const double* G1a, const double* G1b,
                                const double* Fooa, const double* Foob, double shift,
                                const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva,
                                int Nvb) {
  t1_step(T1a, G1a, Fooa, Fvva, shift, Noa, Nva, "alpha");
  t1_step(T1b, G1b, Foob, Fvvb, shift, Nob, Nvb, "beta");
}

void ucc_t2_update_denominators(double* T2aa, double* T2bb, double* T2ab, const double* G2aa,
                                const double* G2bb, const double* G2ab, double shift,
                                const double* Fooa, const double* Foob, const double* Fvva,
                                const double* Fvvb, int Noa, int Nob, int Nva, int Nvb) {
  t2_step(T2aa, G2aa, Fooa, Fooa, Fvva, Fvva, shift, Noa, Noa, Nva, Nva, "alpha-alpha", true);
  t2_step(T2bb, G2bb, Foob, Foob, Fvvb, Fvvb, shift, Nob, Nob, Nvb, Nvb, "beta-beta", true);
  t2_step(T2ab, G2ab, Fooa, Foob, Fvva, Fvvb, shift, Noa, Nob, Nva, Nvb, "alpha-beta", false);
  // Must follow the division, as t2_step passes over the repeated-index elements of T. Swapping a
  // and b or i and j leaves a same-spin denominator unchanged, so projecting now has the same
  // effect as projecting G beforehand.
  antisymmetrise(T2aa, Noa, Nva);
  antisymmetrise(T2bb, Nob, Nvb);
}

void ucc_project_doubles(double* T2aa, double* T2bb, int Noa, int Nob, int Nva, int Nvb) {
  antisymmetrise(T2aa, Noa, Nva);
  antisymmetrise(T2bb, Nob, Nvb);
}

void ucc_project_triples(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb, int Noa,
                         int Nob, int Nva, int Nvb) {
  const int aaa[6] = {Nva, Nva, Nva, Noa, Noa, Noa}, bbb[6] = {Nvb, Nvb, Nvb, Nob, Nob, Nob};
  const int aab[6] = {Nva, Nva, Nvb, Noa, Noa, Nob}, abb[6] = {Nva, Nvb, Nvb, Noa, Nob, Nob};
  // Virtual and occupied positions form separate groups, so the two projections do not disturb
  // each other.
  for (auto [X, dims] : {std::pair{T3aaa, &aaa}, std::pair{T3bbb, &bbb}}) {
    antisymmetrise_group(X, *dims, {0, 1, 2});
    antisymmetrise_group(X, *dims, {3, 4, 5});
  }
  // Only like spins are exchanged: positions 0, 1 and 3, 4 are alpha here, and in the abb block 1,
  // 2 and 4, 5 are beta.
  antisymmetrise_group(T3aab, aab, {0, 1});
  antisymmetrise_group(T3aab, aab, {3, 4});
  antisymmetrise_group(T3abb, abb, {1, 2});
  antisymmetrise_group(T3abb, abb, {4, 5});
}

void ucc_t2_add_t1_outer(double* T2aa, double* T2bb, double* T2ab, const double* Xa,
                         const double* Xb, const double* Ya, double x, const double* Yb, int Noa,
                         int Nob, int Nva, int Nvb) {
  outer_same(T2aa, Xa, Ya, x, Noa, Nva);
  outer_same(T2bb, Xb, Yb, x, Nob, Nvb);
  // Opposite spins are not exchanged, so only the two direct terms appear; with X = Y and x = 0.5
  // they add up to one X_ai X_bj.
  for (i64 j = 0; j < Nob; ++j)
    for (i64 i = 0; i < Noa; ++i)
      for (i64 b = 0; b < Nvb; ++b) {
        const double ybj = Yb[b + Nvb * j], xbj = Xb[b + Nvb * j];
        double* t = T2ab + Nva * (b + Nvb * (i + i64(Noa) * j));
        const double* xi = Xa + Nva * i;
        const double* yi = Ya + Nva * i;
        for (i64 a = 0; a < Nva; ++a) t[a] += x * (xi[a] * ybj + yi[a] * xbj);
      }
}

} // namespace talvero
