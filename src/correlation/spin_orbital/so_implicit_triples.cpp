// The implicit triples contraction: a six-index quantity of singles times
// doubles times one Fock or integral element, formed one element at a time
// and contracted at once into a singles and a doubles output.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Ix = so_index;

// The operands of the six-index element and its four intermediates.
struct implicit_triples {
  const double* T1;
  const double* T2;
  const double* p; // vo
  // The index summed against T2 is the second one in q (occupied) and the third one in s
  // (virtual). The index orders in pq_terms and element depend on this.
  const double* q; // vooo
  const double* r; // vvoo
  const double* s; // vvvo
  Ix ix;
  int no, nv;

  double t1(int a, int i) const { return T1[ix.vo(a, i)]; }
  double t2(int a, int b, int i, int j) const { return T2[ix.vvoo(a, b, i, j)]; }
  double rr(int a, int b, int i, int j) const { return r[ix.vvoo(a, b, i, j)]; }
  double pp(int a, int i) const { return p[ix.vo(a, i)]; }

  // The doubles-times-p and doubles-times-q terms of one (x, y, z).
  double pq_terms(int x, int y, int z, int i, int j, int k) const {
    // The pairs (k, j), (i, k) and (j, i) are cyclic images of one another, so all three products
    // enter with a plus.
    double v = t2(x, y, k, j) * pp(z, i) + t2(x, y, i, k) * pp(z, j) + t2(x, y, j, i) * pp(z, k);
    // Here n replaces one occupied index of T2. In the middle product it sits in the last slot
    // instead of the third, which gives that product its opposite sign when T2 is antisymmetric.
    for (int n = 0; n < no; ++n)
      v += t2(x, y, n, k) * q[ix.vooo(z, n, j, i)] + t2(x, y, j, n) * q[ix.vooo(z, n, k, i)] +
           t2(x, y, n, i) * q[ix.vooo(z, n, k, j)];
    return v;
  }

  // The signs are carried by index order alone, so they hold only if T2 and r are antisymmetric in
  // both pairs, s in its first two indices and q in its last two. A repeated index then cancels by
  // itself: at a = b, t1(a, i) rr(c, b, k, j) meets its negative t1(b, i) rr(c, a, j, k).
  double element(int a, int b, int c, int i, int j, int k) const {
    double v = t1(a, i) * rr(c, b, k, j) + t1(a, j) * rr(c, b, i, k) + t1(a, k) * rr(c, b, j, i) +
               t1(c, i) * rr(b, a, k, j) + t1(c, j) * rr(b, a, i, k) + t1(c, k) * rr(b, a, j, i) +
               t1(b, i) * rr(c, a, j, k) + t1(b, j) * rr(c, a, k, i) + t1(b, k) * rr(c, a, i, j);
    // The three calls rotate (c, b, a) cyclically. Exchanging the first two arguments of one call
    // would negate its terms.
    v += pq_terms(c, b, a, i, j, k) + pq_terms(a, c, b, i, j, k) + pq_terms(b, a, c, i, j, k);
    // In the products with s(c, a, d, .) the summed d comes first in T2, elsewhere second; that
    // supplies their relative minus.
    for (int d = 0; d < nv; ++d)
      v += t2(c, d, k, j) * s[ix.vvvo(b, a, d, i)] + t2(c, d, i, k) * s[ix.vvvo(b, a, d, j)] +
           t2(c, d, j, i) * s[ix.vvvo(b, a, d, k)] + t2(d, b, k, j) * s[ix.vvvo(c, a, d, i)] +
           t2(d, b, i, k) * s[ix.vvvo(c, a, d, j)] + t2(d, b, j, i) * s[ix.vvvo(c, a, d, k)] +
           t2(a, d, k, j) * s[ix.vvvo(c, b, d, i)] + t2(a, d, i, k) * s[ix.vvvo(c, b, d, j)] +
           t2(a, d, j, i) * s[ix.vvvo(c, b, d, k)];
    return v;
  }
};

// Overwrites p. Foo is read as (i, k) with k summed, so a non-symmetric block must not be passed
// transposed.
void singles_intermediate(double* p, const double* T1, const so_fock_ladder_blocks& h,
                          const Ix& ix, so_dims d) {
  for (int i = 0; i < d.no; ++i)
    for (int b = 0; b < d.nv; ++b) {
      double v = 0.0;
      for (int c = 0; c < d.nv; ++c) v += h.Fvv[ix.vv(b, c)] * T1[ix.vo(c, i)];
      for (int k = 0; k < d.no; ++k) v -= h.Foo[ix.oo(i, k)] * T1[ix.vo(b, k)];
      for (int k = 0; k < d.no; ++k)
        for (int c = 0; c < d.nv; ++c) v -= h.Rvovo[ix.vovo(b, k, c, i)] * T1[ix.vo(c, k)];
      p[ix.vo(b, i)] = v;
    }
}

void doubles_intermediate(double* r, const double* T2, const so_fock_ladder_blocks& h,
                          const Ix& ix, so_dims d) {
  const int no = d.no, nv = d.nv;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          // Both products stand to the right of the -=, so the second is subtracted too.
          for (int m = 0; m < no; ++m)
            v -= h.Foo[ix.oo(i, m)] * T2[ix.vvoo(a, b, m, j)] +
                 h.Foo[ix.oo(j, m)] * T2[ix.vvoo(a, b, i, m)];
          for (int c = 0; c < nv; ++c)
            v += T2[ix.vvoo(a, c, i, j)] * h.Fvv[ix.vv(b, c)] +
                 T2[ix.vvoo(c, b, i, j)] * h.Fvv[ix.vv(a, c)];
          // The sum runs over both orders of (n, m), which give equal products for antisymmetric
          // inputs; the factor 0.5 counts each pair once.
          double ladder = 0.0;
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n)
              ladder += T2[ix.vvoo(a, b, n, m)] * h.Roooo[ix.oooo(i, j, n, m)];
          v += 0.5 * ladder;
          // The four rings are images of one another under a <-> b and i <-> j. Losing one would
          // break the antisymmetry of r.
          for (int m = 0; m < no; ++m)
            for (int c = 0; c < nv; ++c)
              v += T2[ix.vvoo(c, a, i, m)] * h.Rvovo[ix.vovo(c, j, b, m)] +
                   T2[ix.vvoo(c, a, m, j)] * h.Rvovo[ix.vovo(c, i, b, m)] -
                   h.Rvovo[ix.vovo(c, i, a, m)] * T2[ix.vvoo(c, b, m, j)] -
                   h.Rvovo[ix.vovo(c, j, a, m)] * T2[ix.vvoo(c, b, i, m)];
          // The oooo sum is already in v, so the variable restarts at zero for the vvvv sum.
          ladder = 0.0;
          for (int dd = 0; dd < nv; ++dd)
            for (int c = 0; c < nv; ++c)
              ladder += h.Rvvvv[ix.vvvv(a, b, c, dd)] * T2[ix.vvoo(c, dd, i, j)];
          r[ix.vvoo(a, b, i, j)] = v + 0.5 * ladder;
        }
}

// The output s comes before q, the reverse of their order in the caller's block. Both are plain
// double pointers, so a swap would compile.
void dressed_intermediates(double* s, double* q, const double* T1,
                           const so_fock_ladder_blocks& h, const Ix& ix, so_dims d) {
  const int no = d.no, nv = d.nv;
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int dd = 0; dd < nv; ++dd) v += h.Rvvvv[ix.vvvv(a, b, c, dd)] * T1[ix.vo(dd, i)];
          // The difference keeps s antisymmetric in (a, b).
          for (int m = 0; m < no; ++m)
            v += T1[ix.vo(a, m)] * h.Rvovo[ix.vovo(b, m, c, i)] -
                 h.Rvovo[ix.vovo(a, m, c, i)] * T1[ix.vo(b, m)];
          s[ix.vvvo(a, b, c, i)] = v;
        }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double v = 0.0;
          for (int m = 0; m < no; ++m) v += T1[ix.vo(a, m)] * h.Roooo[ix.oooo(m, k, j, i)];
          // Likewise, this keeps q antisymmetric in (j, i).
          for (int c = 0; c < nv; ++c)
            v += T1[ix.vo(c, i)] * h.Rvovo[ix.vovo(a, k, c, j)] -
                 h.Rvovo[ix.vovo(a, k, c, i)] * T1[ix.vo(c, j)];
          q[ix.vooo(a, k, j, i)] = v;
        }
}

} // namespace

// Y1 and Y2 must not overlap T1, T2, X1 or X2, which are still read while the outputs grow. The
// blocks of h are read without a null test, the Fock blocks included.
void so_sd_add_implicit_triples_terms(double* Y1, double* Y2, const double* X1, const double* X2,
                                      const double* T1, const double* T2,
                                      const so_fock_ladder_blocks& h, so_dims d) {
  const Ix ix(d);
  const int no = d.no, nv = d.nv;
  // For no = 2 and nv = 4 the parts take 8 + 32 + 64 + 128 = 232 doubles, with q, r and s starting
  // at 8, 40 and 104.
  MemDoubles block(d.vo() + d.vooo() + d.vvoo() + d.vvvo());
  double* p = block.data();
  double* q = p + d.vo();
  double* r = q + d.vooo();
  double* s = r + d.vvoo();
  singles_intermediate(p, T1, h, ix, d);
  doubles_intermediate(r, T2, h, ix, d);
  dressed_intermediates(s, q, T1, h, ix, d);
  // Initialised by position, so this list must follow the member order of the struct.
  const implicit_triples S{T1, T2, p, q, r, s, ix, no, nv};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            for (int c = 0; c < nv; ++c) {
              const double v = S.element(a, b, c, i, j, k);
              // Swapping a with b or i with j leaves the product unchanged for antisymmetric
              // inputs, so each distinct one is met four times, hence 0.25. The Y2 sum over a and
              // i has no such repeats.
              Y1[ix.vo(c, k)] += 0.25 * X2[ix.vvoo(b, a, j, i)] * v;
              Y2[ix.vvoo(c, b, k, j)] += X1[ix.vo(a, i)] * v;
            }
}

} // namespace talvero
