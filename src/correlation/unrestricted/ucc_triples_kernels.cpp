// Triples kernels of the unrestricted spin-orbital family: the triples
// Jacobi step and the couplings of the singles, doubles and triples of a CI
// vector with the triples (and back) through the Fock and integral blocks.
//
// Every coupling visits each element of its outputs in storage order and
// adds one scalar per group of products; the sums run over all index
// values. The same-spin triples blocks are treated by one routine for either
// spin, their products being the cyclic (or pairwise) rotations of one
// product over the three virtual and the three occupied positions.
#include "correlation/unrestricted/ucc_kernels.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Read-only views of full blocks, first index fastest.
struct B2 {
  // Borrowed pointer: the view neither copies nor frees the block, so the array has to outlive it.
  const double* p;
  i64 s1;
  double operator()(int x, int y) const { return p[x + s1 * y]; }
};
// Takes three extents because the fourth enters no stride; keeping w in range is up to the caller.
// Extents 2, 3, 4 give strides 2, 6, 24, so (1,2,3,1) lies at 1 + 4 + 18 + 24 = 47. The products
// are formed in 64 bits since they can exceed an int.
struct B4 {
  const double* p;
  i64 s1, s2, s3;
  B4(const double* q, int n0, int n1, int n2)
      : p(q), s1(n0), s2(i64(n0) * n1), s3(i64(n0) * n1 * n2) {}
  double operator()(int x, int y, int z, int w) const {
    return p[x + s1 * y + s2 * z + s3 * w];
  }
};
// Holds its strides in an array, the unit stride included, so that t3_linear_same can pick an
// index position by number. As in B4, the last extent is not needed.
struct B6 {
  const double* p;
  i64 s[6];
  B6(const double* q, int n0, int n1, int n2, int n3, int n4) : p(q) {
    s[0] = 1;
    s[1] = n0;
    s[2] = s[1] * n1;
    s[3] = s[2] * n2;
    s[4] = s[3] * n3;
    s[5] = s[4] * n4;
  }
  double operator()(int a, int b, int c, int i, int j, int k) const {
    return p[a + s[1] * b + s[2] * c + s[3] * i + s[4] * j + s[5] * k];
  }
  // Offset of the element whose six indices are x[0..5].
  i64 at(const int* x) const {
    return x[0] + s[1] * x[1] + s[2] * x[2] + s[3] * x[3] + s[4] * x[4] + s[5] * x[5];
  }
};

// An empty range gives 0.0, so a spin without orbitals drops out of a coupling with no special
// case.
template <class F> double sum1(int n, F f) {
  double s = 0.0;
  for (int d = 0; d < n; ++d) s += f(d);
  return s;
}
// Sum over d (inner) and l (outer).
template <class F> double sum2(int nd, int nl, F f) {
  double s = 0.0;
  for (int l = 0; l < nl; ++l)
    for (int d = 0; d < nd; ++d) s += f(d, l);
  return s;
}

// Calls f(a,b,c,i,j,k, out) for every element of a six-index output in
// storage order (a fastest).
template <class F>
void each6(double* G, int n0, int n1, int n2, int n3, int n4, int n5, F f) {
  // Counts along with the loops instead of being computed, which is right only while the loop
  // nesting matches the first-index-fastest layout of the views.
  i64 at = 0;
  for (int k = 0; k < n5; ++k)
    for (int j = 0; j < n4; ++j)
      for (int i = 0; i < n3; ++i)
        for (int c = 0; c < n2; ++c)
          for (int b = 0; b < n1; ++b)
            for (int a = 0; a < n0; ++a, ++at) f(a, b, c, i, j, k, G[at]);
}
template <class F> void each4(double* G, int n0, int n1, int n2, int n3, F f) {
  i64 at = 0;
  for (int j = 0; j < n3; ++j)
    for (int i = 0; i < n2; ++i)
      for (int b = 0; b < n1; ++b)
        for (int a = 0; a < n0; ++a, ++at) f(a, b, i, j, G[at]);
}

// The three cyclic orders of three positions.
constexpr int kCyc[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
// Position p and the other two in their relative order.
constexpr int kRest[3][2] = {{1, 2}, {0, 2}, {0, 1}};
// Pairs of positions in ascending order.
constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// T3 += G3 / D3 over one block; the virtual indices take their diagonal from
// fv[0..2], the occupied ones from fo[0..2]. Spins of a pair of positions
// that share one: same_v / same_o tell which pairs are same-spin so that
// elements with a repeated index (zero in an antisymmetric block) are left
// alone.
struct StepBlock {
  double* T;
  const double* G;
  // Square blocks of which only the diagonal is read, one per index position, so a mixed block can
  // name a different spin at each.
  const double* fo[3];
  const double* fv[3];
  int no[3], nv[3];
  bool same_v[3], same_o[3]; // pairs (0,1), (0,2), (1,2)
  const char* spins;
};

// The position counter advances in the header of the innermost loop, so a skipped element must be
// left by continue; jumping over a whole virtual loop would shift every later element. The
// occupied loops are outermost, matching the storage order of each6.
void t3_step(const StepBlock& s, double shift) {
  i64 at = 0;
  int o[3], v[3];
  for (o[2] = 0; o[2] < s.no[2]; ++o[2])
    for (o[1] = 0; o[1] < s.no[1]; ++o[1])
      for (o[0] = 0; o[0] < s.no[0]; ++o[0]) {
        const bool orep = (s.same_o[0] && o[0] == o[1]) || (s.same_o[1] && o[0] == o[2]) ||
                          (s.same_o[2] && o[1] == o[2]);
        // Diagonal element o of an n by n block lies at o (n + 1): for n = 3 and o = 2 that is
        // element 8. The occupied part and the shift do not depend on the virtual indices and are
        // summed once per i,j,k.
        const double eo = s.fo[0][o[0] * (s.no[0] + 1)] + s.fo[1][o[1] * (s.no[1] + 1)] +
                          s.fo[2][o[2] * (s.no[2] + 1)] + shift;
        for (v[2] = 0; v[2] < s.nv[2]; ++v[2])
          for (v[1] = 0; v[1] < s.nv[1]; ++v[1])
            for (v[0] = 0; v[0] < s.nv[0]; ++v[0], ++at) {
              const double g = s.G[at];
              // A zero residual is passed over before its denominator is formed, so a vanishing
              // denominator is reported only where it would really divide something.
              if (g == 0.0 || orep) continue;
              if ((s.same_v[0] && v[0] == v[1]) || (s.same_v[1] && v[0] == v[2]) ||
                  (s.same_v[2] && v[1] == v[2]))
                continue;
              // Occupied minus virtual: with occupied values of -0.5, virtual values of 0.5 and no
              // shift, d = -3, and a residual of 0.3 changes T by -0.1. A negative shift moves
              // such a denominator further from zero.
              const double d = eo - s.fv[0][v[0] * (s.nv[0] + 1)] -
                               s.fv[1][v[1] * (s.nv[1] + 1)] - s.fv[2][v[2] * (s.nv[2] + 1)];
              // Tested before the division, so the report can name the spins and all six indices
              // of the element.
              if (cc_denominator_vanishes(d))
                ucc_stop_zero_denominator("triples amplitudes", s.spins, {o[0], o[1], o[2]},
                                          {v[0], v[1], v[2]});
              s.T[at] += g / d;
            }
      }
}

// ---- Singles into triples and back -----------------------------------------

// Same-spin block: G(a,b,c,i,j,k) += the nine rotations of T1(c,k) R(a,b,i,j).
void t3_from_t1_same(double* G, const double* T1, const double* R, int no, int nv) {
  const B2 t{T1, nv};
  const B4 r(R, nv, nv, no);
  each6(G, nv, nv, nv, no, no, no, [&](int a, int b, int c, int i, int j, int k, double& out) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    // x rotates the occupied positions and p the virtual ones. Cyclic orders are even
    // permutations, so all nine terms carry a plus, and the antisymmetry of R within its pairs
    // covers the other orders. With x = {1,2,0} and p = {0,1,2} the term is T1(c,i) R(a,b,j,k).
    for (const auto& x : kCyc)
      for (const auto& p : kCyc) s += t(v[p[2]], o[x[2]]) * r(v[p[0]], v[p[1]], o[x[0]], o[x[1]]);
    out += s;
  });
}

// ---- Doubles into triples ----------------------------------------------------

// Same-spin block: rotations of Fvo(a,i) T2(b,c,j,k), of
// sum_d Rvvvo(b,a,d,i) T2(d,c,j,k) and of -sum_l Rvooo(c,l,i,j) T2(a,b,l,k).
void t3_from_t2_same(double* G, const double* T2, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, int no, int nv) {
  const B4 t(T2, nv, nv, no), rooo(Rvooo, nv, no, no), rvvo(Rvvvo, nv, nv, nv);
  const B2 f{Fvo, nv};
  each6(G, nv, nv, nv, no, no, no, [&](int a, int b, int c, int i, int j, int k, double& out) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    for (const auto& p : kCyc)
      for (const auto& x : kCyc) {
        // P and X are the indices singled out by the Fock term. With p = {1,2,0} and x = {0,1,2},
        // P,Q,R are b,c,a and the product is Fvo(b,i) T2(c,a,j,k).
        const int P = v[p[0]], Q = v[p[1]], R = v[p[2]], X = o[x[0]], Y = o[x[1]], Z = o[x[2]];
        s += f(P, X) * t(Q, R, Y, Z);
        // Q stands before P in the integral. This exchange carries the sign, so writing P,Q here
        // would turn the term negative.
        s += sum1(nv, [&](int d) { return rvvo(Q, P, d, X) * t(d, R, Y, Z); });
        // Here R and Z are the singled-out pair: l replaces an occupied index of T2, and the
        // integral takes R together with the other two occupied indices.
        s -= sum1(no, [&](int l) { return rooo(R, l, X, Y) * t(P, Q, l, Z); });
      }
    out += s;
  });
}

// ---- Triples into triples ----------------------------------------------------

struct SameSpinT3 {
  double* G;
  const double* T;     // the block itself
  const double* Tmix;  // T3aab for alpha, T3abb for beta
  // Rvvooab is the same alpha-first block for both spins; the other blocks belong to the spin
  // being treated.
  const double *Foo, *Fvv, *Roooo, *Rvovo, *Rvvvv, *Rvvooab;
  int no, nv;          // this spin
  int mo, mv;          // the other spin
  // Selects where the other spin sits in Tmix and Rvvooab: last for alpha, first for beta.
  bool alpha;
};

// Handles the whole T3-linear part of one same-spin block. Terms that stay in the block read T at
// the output's own offset with one or two indices replaced by stride arithmetic; only the coupling
// to the mixed block goes through a view. G and T must not overlap, since T is still read after G
// has been written.
void t3_linear_same(const SameSpinT3& q) {
  const int no = q.no, nv = q.nv, mo = q.mo, mv = q.mv;
  const B6 t(q.T, nv, nv, nv, no, no);
  // The two mixed blocks differ in layout: T3aab has its two own-spin indices first, T3abb has
  // them last, so the extents are given in different orders.
  const B6 tm = q.alpha ? B6(q.Tmix, nv, nv, mv, no, no) : B6(q.Tmix, mv, nv, nv, mo, no);
  const B2 foo{q.Foo, no}, fvv{q.Fvv, nv};
  const B4 roooo(q.Roooo, no, no, no), rvovo(q.Rvovo, nv, no, nv), rvvvv(q.Rvvvv, nv, nv, nv);
  const B4 rab = q.alpha ? B4(q.Rvvooab, nv, mv, no) : B4(q.Rvvooab, mv, nv, mo);
  // Strides by position. With nv = 4 the virtual strides are 1, 4, 16, so replacing b = 2 by d = 3
  // moves the read by 4 elements.
  const i64 sv[3] = {t.s[0], t.s[1], t.s[2]}, so[3] = {t.s[3], t.s[4], t.s[5]};
  each6(q.G, nv, nv, nv, no, no, no, [&](int a, int b, int c, int i, int j, int k, double& out) {
    const int ix[6] = {a, b, c, i, j, k};
    const int* v = ix;
    const int* o = ix + 3;
    const i64 at = t.at(ix);
    // Fock terms: one index replaced.
    double g = 0.0;
    // T0 is the element's address with index p set to zero, so adding d times the stride puts d in
    // that place. The other five indices keep their positions and no permutation sign arises.
    for (int p = 0; p < 3; ++p) {
      const double* T0 = q.T + at - v[p] * sv[p];
      g += sum1(nv, [&](int d) { return fvv(d, v[p]) * T0[d * sv[p]]; });
    }
    for (int x = 0; x < 3; ++x) {
      const double* T0 = q.T + at - o[x] * so[x];
      g -= sum1(no, [&](int l) { return foo(l, o[x]) * T0[l * so[x]]; });
    }
    out += g;
    // Particle-particle ladders.
    g = 0.0;
    // d and e both run over all virtuals of this spin, so each unordered pair is met twice; the
    // 0.5 applied after the loop corrects this for all three position pairs.
    for (const auto& pq : kPair) {
      const int p = pq[0], r = pq[1];
      const double* T0 = q.T + at - v[p] * sv[p] - v[r] * sv[r];
      g += sum2(nv, nv, [&](int d, int e) {
        return rvvvv(d, e, v[p], v[r]) * T0[d * sv[p] + e * sv[r]];
      });
    }
    out += 0.5 * g;
    // Rings: same-spin through vovo, and the pair moved to the other spin.
    g = 0.0;
    // Nine rings, one per choice of a virtual and an occupied position. Both replacements happen
    // in place, so all nine enter with the same minus.
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < 3; ++x) {
        const double* T0 = q.T + at - v[p] * sv[p] - o[x] * so[x];
        g -= sum2(nv, no, [&](int d, int l) {
          return rvovo(d, o[x], v[p], l) * T0[d * sv[p] + l * so[x]];
        });
      }
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < 3; ++x) {
        // Moving position p out of the virtual triple and x out of the occupied one costs a sign
        // for each odd displacement. For p = 1 and x = 0 the alpha term is -R(b,d,i,l)
        // T(a,c,d,j,k,l); for p = 1 and x = 1 the two signs cancel.
        const double sign = (p + x) % 2 == 0 ? 1.0 : -1.0;
        const int Q = v[kRest[p][0]], R = v[kRest[p][1]];
        const int Y = o[kRest[x][0]], Z = o[kRest[x][1]];
        const int P = v[p], X = o[x];
        // The summed pair d,l has the other spin and must occupy that spin's slots: last in T3aab,
        // first in T3abb, and likewise on its own side of Rvvooab.
        if (q.alpha)
          g += sign * sum2(mv, mo, [&](int d, int l) { return rab(P, d, X, l) * tm(Q, R, d, Y, Z, l); });
        else
          g += sign * sum2(mv, mo, [&](int d, int l) { return rab(d, P, l, X) * tm(d, Q, R, l, Y, Z); });
      }
    out += g;
    // Hole-hole ladders.
    g = 0.0;
    // Occupied counterpart of the particle-particle ladders: l and m replace two positions at
    // once, and the 0.5 below again removes the double count of the pair.
    for (const auto& xy : kPair) {
      const int x = xy[0], y = xy[1];
      const double* T0 = q.T + at - o[x] * so[x] - o[y] * so[y];
      g += sum2(no, no, [&](int l, int m) {
        return roooo(l, m, o[x], o[y]) * T0[l * so[x] + m * so[y]];
      });
    }
    out += 0.5 * g;
  });
}

} // namespace

// ---- Public kernels ------------------------------------------------------------

void ucc_t3_update_denominators(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb,
                                const double* G3aaa, const double* G3bbb, double shift,
                                const double* G3aab, const double* G3abb, const double* Fooa,
                                const double* Foob, const double* Fvva, const double* Fvvb,
                                int Noa, int Nob, int Nva, int Nvb) {
  // The flags follow the pair order (0,1), (0,2), (1,2). In aab only the first two positions share
  // a spin and in abb only the last two, so equal numbers at other pairs are different spin
  // orbitals and must not be skipped.
  const StepBlock blocks[4] = {
      {T3aaa, G3aaa, {Fooa, Fooa, Fooa}, {Fvva, Fvva, Fvva}, {Noa, Noa, Noa}, {Nva, Nva, Nva},
       {true, true, true}, {true, true, true}, "alpha-alpha-alpha"},
      {T3bbb, G3bbb, {Foob, Foob, Foob}, {Fvvb, Fvvb, Fvvb}, {Nob, Nob, Nob}, {Nvb, Nvb, Nvb},
       {true, true, true}, {true, true, true}, "beta-beta-beta"},
      {T3aab, G3aab, {Fooa, Fooa, Foob}, {Fvva, Fvva, Fvvb}, {Noa, Noa, Nob}, {Nva, Nva, Nvb},
       {true, false, false}, {true, false, false}, "alpha-alpha-beta"},
      {T3abb, G3abb, {Fooa, Foob, Foob}, {Fvva, Fvvb, Fvvb}, {Noa, Nob, Nob}, {Nva, Nvb, Nvb},
       {false, false, true}, {false, false, true}, "alpha-beta-beta"},
  };
  for (const StepBlock& b : blocks) t3_step(b, shift);
}

// Multiplies T1 by the vvoo blocks handed in and adds the antisymmetrised result to all four G3
// blocks. The mixed blocks are written out because only some of the nine same-spin rotations
// conserve spin.
void ucc_t3_from_t1_t2_product(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                               const double* T1a, const double* T1b, const double* Rvvooaa,
                               const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                               int Nva, int Nvb) {
  t3_from_t1_same(G3aaa, T1a, Rvvooaa, Noa, Nva);
  t3_from_t1_same(G3bbb, T1b, Rvvoobb, Nob, Nvb);
  const B2 ta{T1a, Nva}, tb{T1b, Nvb};
  const B4 raa(Rvvooaa, Nva, Nva, Noa), rbb(Rvvoobb, Nvb, Nvb, Nob), rab(Rvvooab, Nva, Nvb, Noa);
  each6(G3aab, Nva, Nva, Nvb, Noa, Noa, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // Five of the nine rotations survive: T1b can take only c,k, while T1a takes a or b with
          // i or j. Exchanging a with b or i with j flips the sign, so the term with both
          // exchanges, T1a(b,j), is positive again.
          double s = tb(c, k) * raa(a, b, i, j);
          s += ta(a, i) * rab(b, c, j, k);
          s -= ta(b, i) * rab(a, c, j, k);
          s -= ta(a, j) * rab(b, c, i, k);
          s += ta(b, j) * rab(a, c, i, k);
          out += s;
        });
  each6(G3abb, Nva, Nvb, Nvb, Noa, Nob, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // Mirror image of the aab case: one product with T1a(a,i) and four with T1b, whose sign
          // changes with each exchange of b with c or j with k.
          double s = ta(a, i) * rbb(b, c, j, k);
          s += tb(c, k) * rab(a, b, i, j);
          s -= tb(b, k) * rab(a, c, i, j);
          s -= tb(c, j) * rab(a, b, i, k);
          s += tb(b, j) * rab(a, c, i, k);
          out += s;
        });
}

// Contracts T3 with Rvvoo over two virtual and two occupied indices, leaving the pair a,i. Its
// loops over all six orbital indices make the work grow as occupied cubed times virtual cubed.
void ucc_t1_residual_from_t3(double* G1a, double* G1b, const double* T3aaa, const double* T3bbb,
                             const double* T3aab, const double* T3abb, const double* Rvvooaa,
                             const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                             int Nva, int Nvb) {
  const B6 taaa(T3aaa, Nva, Nva, Nva, Noa, Noa), tbbb(T3bbb, Nvb, Nvb, Nvb, Nob, Nob);
  const B6 taab(T3aab, Nva, Nva, Nvb, Noa, Noa), tabb(T3abb, Nva, Nvb, Nvb, Noa, Nob);
  const B4 raa(Rvvooaa, Nva, Nva, Noa), rbb(Rvvoobb, Nvb, Nvb, Nob), rab(Rvvooab, Nva, Nvb, Noa);
  // Sums over (d, e, l, m) with d fastest.
  auto sum4 = [](int nd, int ne, int nl, int nm, auto f) {
    double s = 0.0;
    for (int m = 0; m < nm; ++m)
      for (int l = 0; l < nl; ++l)
        for (int e = 0; e < ne; ++e)
          for (int d = 0; d < nd; ++d) s += f(d, e, l, m);
    return s;
  };
  for (int i = 0; i < Noa; ++i)
    for (int a = 0; a < Nva; ++a) {
      // The output pair a,i sits at the first virtual and first occupied position. This works for
      // the beta pair sum too, as the alpha index leads in T3abb.
      double g = sum4(Nva, Nva, Noa, Noa, [&](int d, int e, int l, int m) {
        return raa(d, e, l, m) * taaa(a, d, e, i, l, m);
      });
      g += sum4(Nvb, Nvb, Nob, Nob, [&](int d, int e, int l, int m) {
        return rbb(d, e, l, m) * tabb(a, d, e, i, l, m);
      });
      // In the two same-spin sums the pairs (d,e) and (l,m) are both counted twice, giving 1/2
      // times 1/2. The mixed sum is added separately with factor 1, because there the two members
      // of a pair have different spins.
      G1a[a + i64(Nva) * i] += 0.25 * g;
      G1a[a + i64(Nva) * i] += sum4(Nva, Nvb, Noa, Nob, [&](int d, int e, int l, int m) {
        return rab(d, e, l, m) * taab(a, d, e, i, l, m);
      });
    }
  for (int i = 0; i < Nob; ++i)
    for (int a = 0; a < Nvb; ++a) {
      // The free beta pair must take the last slots of T3aab. Carrying a past d,e and i past l,m
      // is two exchanges each, so no sign appears.
      double g = sum4(Nva, Nva, Noa, Noa, [&](int d, int e, int l, int m) {
        return raa(d, e, l, m) * taab(d, e, a, l, m, i);
      });
      g += sum4(Nvb, Nvb, Nob, Nob, [&](int d, int e, int l, int m) {
        return rbb(d, e, l, m) * tbbb(a, d, e, i, l, m);
      });
      G1b[a + i64(Nvb) * i] += 0.25 * g;
      // T3abb needs its alpha index first, so d stands before a and l before i. These two
      // exchanges cancel and the term stays positive.
      G1b[a + i64(Nvb) * i] += sum4(Nva, Nvb, Noa, Nob, [&](int d, int e, int l, int m) {
        return rab(d, e, l, m) * tabb(d, a, e, l, i, m);
      });
    }
}

// Same-spin blocks use the nine rotations of t3_from_t2_same. The mixed blocks list the
// spin-allowed terms by hand, grouped by the spin and kind of the summed index so that each group
// shares one loop.
void ucc_t3_residual_from_t2(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                             const double* T2aa, const double* T2bb, const double* T2ab,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                             const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  t3_from_t2_same(G3aaa, T2aa, Fvoa, Rvoooaa, Rvvvoaa, Noa, Nva);
  t3_from_t2_same(G3bbb, T2bb, Fvob, Rvooobb, Rvvvobb, Nob, Nvb);
  const B2 fa{Fvoa, Nva}, fb{Fvob, Nvb};
  const B4 taa(T2aa, Nva, Nva, Noa), tbb(T2bb, Nvb, Nvb, Nob), tab(T2ab, Nva, Nvb, Noa);
  const B4 oaa(Rvoooaa, Nva, Noa, Noa), obb(Rvooobb, Nvb, Nob, Nob);
  const B4 oab(Rvoooab, Nva, Nob, Noa), oba(Rvoooba, Nvb, Noa, Nob);
  const B4 vaa(Rvvvoaa, Nva, Nva, Nva), vbb(Rvvvobb, Nvb, Nvb, Nvb);
  const B4 vab(Rvvvoab, Nva, Nvb, Nva), vba(Rvvvoba, Nvb, Nva, Nvb);
  each6(G3aab, Nva, Nva, Nvb, Noa, Noa, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // Four terms take an alpha Fock element, with a sign for each exchange of a,b or i,j.
          // The beta element can only be Fvob(c,k), and it multiplies the alpha-alpha doubles.
          double s = fa(a, i) * tab(b, c, j, k) - fa(a, j) * tab(b, c, i, k) -
                     fa(b, i) * tab(a, c, j, k) + fa(b, j) * tab(a, c, i, k) +
                     fb(c, k) * taa(a, b, i, j);
          // l is alpha. Rvoooba stores beta before alpha in both its pairs, so c,l,k,i agrees with
          // the rotated same-spin term and keeps its minus, while c,l,k,j is one exchange away
          // from it and turns positive.
          s += sum1(Noa, [&](int l) {
            return -oaa(a, l, i, j) * tab(b, c, l, k) + oaa(b, l, i, j) * tab(a, c, l, k) -
                   oba(c, l, k, i) * taa(a, b, l, j) + oba(c, l, k, j) * taa(a, b, l, i);
          });
          // l is beta and therefore takes the last slot of T2ab, next to the alpha index i or j.
          // Both the integral and T2 are exchanged relative to the same-spin formula, so the
          // leading sign stays minus.
          s += sum1(Nob, [&](int l) {
            return -oab(a, l, i, k) * tab(b, c, j, l) + oab(a, l, j, k) * tab(b, c, i, l) +
                   oab(b, l, i, k) * tab(a, c, j, l) - oab(b, l, j, k) * tab(a, c, i, l);
          });
          // d is alpha. It replaces a or b, either beside c in T2ab or within the alpha-alpha
          // doubles; in the latter case the integral carries the mixed pair a,c or b,c.
          s += sum1(Nva, [&](int d) {
            return vaa(b, a, d, i) * tab(d, c, j, k) - vaa(b, a, d, j) * tab(d, c, i, k) +
                   vab(a, c, d, k) * taa(d, b, i, j) - vab(b, c, d, k) * taa(d, a, i, j);
          });
          // d is beta and replaces c, so it stays in the second slot of T2ab. The four terms are
          // the exchanges of a,b and i,j.
          s += sum1(Nvb, [&](int d) {
            return vba(c, a, d, i) * tab(b, d, j, k) - vba(c, a, d, j) * tab(b, d, i, k) -
                   vba(c, b, d, i) * tab(a, d, j, k) + vba(c, b, d, j) * tab(a, d, i, k);
          });
          out += s;
        });
  each6(G3abb, Nva, Nvb, Nvb, Noa, Nob, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // The roles are reversed against aab: a single alpha Fock term with the beta-beta
          // doubles, and four beta ones with T2ab, signed by the exchanges of b,c and j,k.
          double s = fa(a, i) * tbb(b, c, j, k) + fb(b, j) * tab(a, c, i, k) -
                     fb(b, k) * tab(a, c, i, j) - fb(c, j) * tab(a, b, i, k) +
                     fb(c, k) * tab(a, b, i, j);
          // l is beta: it enters either the beta-beta doubles, with a in the integral, or the
          // second occupied slot of T2ab, with b or c in the integral beside j,k.
          s += sum1(Nob, [&](int l) {
            return -oab(a, l, i, j) * tbb(b, c, l, k) + oab(a, l, i, k) * tbb(b, c, l, j) -
                   obb(b, l, j, k) * tab(a, c, i, l) + obb(c, l, j, k) * tab(a, b, i, l);
          });
          // l is alpha and takes over the slot of i in T2ab. The integral then holds i together
          // with j or k, in the beta-first order of Rvoooba.
          s += sum1(Noa, [&](int l) {
            return -oba(b, l, j, i) * tab(a, c, l, k) + oba(b, l, k, i) * tab(a, c, l, j) +
                   oba(c, l, j, i) * tab(a, b, l, k) - oba(c, l, k, i) * tab(a, b, l, j);
          });
          // d is alpha and replaces a in T2ab, so the integral holds a with b or c; exchanging b,c
          // or j,k changes the sign.
          s += sum1(Nva, [&](int d) {
            return vab(a, b, d, j) * tab(d, c, i, k) - vab(a, b, d, k) * tab(d, c, i, j) -
                   vab(a, c, d, j) * tab(d, b, i, k) + vab(a, c, d, k) * tab(d, b, i, j);
          });
          // d is beta. Rvvvoba feeds the beta-beta doubles, while in the last two terms the
          // integral holds c,b and a stays in T2ab. The order c,b follows the Q,P order of
          // t3_from_t2_same.
          s += sum1(Nvb, [&](int d) {
            return vba(b, a, d, i) * tbb(d, c, j, k) - vba(c, a, d, i) * tbb(d, b, j, k) +
                   vbb(c, b, d, j) * tab(a, d, i, k) - vbb(c, b, d, k) * tab(a, d, i, j);
          });
          out += s;
        });
}

// Closes two virtual and one occupied index, or one virtual and two occupied, of T3 with
// integrals, and one pair with Fvo, leaving a doubles element. The triples views are read in their
// fixed spin order, so the summed indices move to the slots of their own spin and signs follow
// from those moves.
void ucc_t2_residual_from_t3(double* G2aa, double* G2bb, double* G2ab, const double* T3aaa,
                             const double* T3bbb, const double* T3aab, const double* T3abb,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                             const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb) {
  const B6 taaa(T3aaa, Nva, Nva, Nva, Noa, Noa), tbbb(T3bbb, Nvb, Nvb, Nvb, Nob, Nob);
  const B6 taab(T3aab, Nva, Nva, Nvb, Noa, Noa), tabb(T3abb, Nva, Nvb, Nvb, Noa, Nob);
  const B2 fa{Fvoa, Nva}, fb{Fvob, Nvb};
  const B4 oaa(Rvoooaa, Nva, Noa, Noa), obb(Rvooobb, Nvb, Nob, Nob);
  const B4 oab(Rvoooab, Nva, Nob, Noa), oba(Rvoooba, Nvb, Noa, Nob);
  const B4 vaa(Rvvvoaa, Nva, Nva, Nva), vbb(Rvvvobb, Nvb, Nvb, Nvb);
  const B4 vab(Rvvvoab, Nva, Nvb, Nva), vba(Rvvvoba, Nvb, Nva, Nvb);
  // Sums over (d, e, l) with d fastest.
  auto sum3 = [](int nd, int ne, int nl, auto f) {
    double s = 0.0;
    for (int l = 0; l < nl; ++l)
      for (int e = 0; e < ne; ++e)
        for (int d = 0; d < nd; ++d) s += f(d, e, l);
    return s;
  };
  each4(G2aa, Nva, Nva, Noa, Noa, [&](int a, int b, int i, int j, double& out) {
    // The summed pair d,l takes the last slots. In T3aab these are exactly the beta slots, so the
    // two spins need no different index order.
    out += sum2(Nva, Noa, [&](int d, int l) { return fa(d, l) * taaa(a, b, d, i, j, l); }) +
           sum2(Nvb, Nob, [&](int d, int l) { return fb(d, l) * taab(a, b, d, i, j, l); });
    // The 0.5 belongs to the same-spin pair d,e. The mixed version that follows has d alpha and e
    // beta, which meets a pair once and carries factor 1.
    out += 0.5 * sum3(Nva, Nva, Noa, [&](int d, int e, int l) {
             return vaa(d, e, a, l) * taaa(d, b, e, i, j, l) +
                    vaa(d, e, b, l) * taaa(a, d, e, i, j, l);
           });
    out += sum3(Nva, Nvb, Nob, [&](int d, int e, int l) {
      return vab(d, e, a, l) * taab(d, b, e, i, j, l) + vab(d, e, b, l) * taab(a, d, e, i, j, l);
    });
    // m replaces i or j in place and l goes to the last slot. Read that way round, l,m is
    // exchanged in the integral, which is why the whole group is subtracted.
    out -= 0.5 * sum3(Nva, Noa, Noa, [&](int d, int l, int m) {
             return oaa(d, i, l, m) * taaa(a, b, d, m, j, l) +
                    oaa(d, j, l, m) * taaa(a, b, d, i, m, l);
           });
    // d in vb, m in oa, l in ob.
    out -= sum3(Nvb, Noa, Nob, [&](int d, int m, int l) {
      return oba(d, i, l, m) * taab(a, b, d, m, j, l) + oba(d, j, l, m) * taab(a, b, d, i, m, l);
    });
  });
  each4(G2bb, Nvb, Nvb, Nob, Nob, [&](int a, int b, int i, int j, double& out) {
    // An alpha d,l has to lead in T3abb. Moving it past two indices in both triples is an even
    // permutation, so the sign stays plus.
    out += sum2(Nva, Noa, [&](int d, int l) { return fa(d, l) * tabb(d, a, b, l, i, j); }) +
           sum2(Nvb, Nob, [&](int d, int l) { return fb(d, l) * tbbb(a, b, d, i, j, l); });
    // d in vb, e in va, l in oa.
    out += sum3(Nvb, Nva, Noa, [&](int d, int e, int l) {
      // e is alpha and goes to the front, d replaces a or b in its beta slot. Rvvvoba keeps beta
      // first, hence d,e there but e,d in the triples.
      return vba(d, e, a, l) * tabb(e, d, b, l, i, j) + vba(d, e, b, l) * tabb(e, a, d, l, i, j);
    });
    out += 0.5 * sum3(Nvb, Nvb, Nob, [&](int d, int e, int l) {
             return vbb(d, e, a, l) * tbbb(d, b, e, i, j, l) +
                    vbb(d, e, b, l) * tbbb(a, d, e, i, j, l);
           });
    // d in va, l in oa, m in ob.
    out -= sum3(Nva, Noa, Nob, [&](int d, int l, int m) {
      // l is the alpha index and fills the first occupied slot, while m replaces i or j. The order
      // l,m of Rvoooab already matches these slots, but the sign remains minus as in the same-spin
      // group.
      return oab(d, i, l, m) * tabb(d, a, b, l, m, j) + oab(d, j, l, m) * tabb(d, a, b, l, i, m);
    });
    out -= 0.5 * sum3(Nvb, Nob, Nob, [&](int d, int l, int m) {
             return obb(d, i, l, m) * tbbb(a, b, d, m, j, l) +
                    obb(d, j, l, m) * tbbb(a, b, d, i, m, l);
           });
  });
  each4(G2ab, Nva, Nvb, Noa, Nob, [&](int a, int b, int i, int j, double& out) {
    // The extra alpha pair goes between a and b so that b stays the last, beta index. Passing b
    // and j costs two signs, which cancel.
    out += sum2(Nva, Noa, [&](int d, int l) { return fa(d, l) * taab(a, d, b, i, l, j); }) +
           sum2(Nvb, Nob, [&](int d, int l) { return fb(d, l) * tabb(a, b, d, i, j, l); });
    // g collects terms that are halved together. The same-spin sums need that half; the mixed ones
    // are doubled beforehand so that 2.0 times 0.5 leaves them at 1. In this first term both (e,d)
    // and (l,i) are exchanged, which leaves the sign unchanged.
    double g = sum3(Nva, Nva, Noa, [&](int d, int e, int l) {
      return vaa(d, e, a, l) * taab(e, d, b, l, i, j);
    });
    g += 2.0 * sum3(Nva, Nvb, Nob, [&](int d, int e, int l) {
      return vab(d, e, a, l) * tabb(d, b, e, i, j, l);
    });
    // e in va, d in vb, l in oa.
    g += 2.0 * sum3(Nvb, Nva, Noa, [&](int d, int e, int l) {
      // d is beta and replaces b, while e,l is an alpha pair set before a,i. Both triples slots
      // are exchanged, so the product stays positive.
      return vba(d, e, b, l) * taab(e, a, d, l, i, j);
    });
    g += sum3(Nvb, Nvb, Nob, [&](int d, int e, int l) {
      return vbb(d, e, b, l) * tabb(a, d, e, i, j, l);
    });
    out += 0.5 * g;
    // Same-spin occupied pairs, halved when subtracted: m takes the place of i or j in the triples
    // and l joins with the summed virtual d.
    g = sum3(Nva, Noa, Noa, [&](int d, int l, int m) {
      return oaa(d, i, l, m) * taab(a, d, b, m, l, j);
    });
    g += sum3(Nvb, Nob, Nob, [&](int d, int l, int m) {
      return obb(d, j, l, m) * tabb(a, b, d, i, m, l);
    });
    out -= 0.5 * g;
    // d in va, l in oa, m in ob; then d in vb, m in oa, l in ob.
    g = sum3(Nva, Noa, Nob, [&](int d, int l, int m) {
      // m is beta and replaces j in the last slot; d and l form the additional alpha pair in the
      // middle.
      return oab(d, j, l, m) * taab(a, d, b, i, l, m);
    });
    g += sum3(Nvb, Noa, Nob, [&](int d, int m, int l) {
      // m is alpha and replaces i, while d,l is a beta pair in the last slots. The loop arguments
      // are named d,m,l because the alpha occupied range is passed before the beta one.
      return oba(d, i, l, m) * tabb(a, b, d, m, j, l);
    });
    out -= g;
  });
}

// Adds the terms linear in T3. The same-spin blocks share t3_linear_same; aab and abb are written
// out, as an index exchange is allowed there only within the repeated spin. One output element
// reads many T3 elements and the blocks feed each other, so no G3 array may overlap a T3 array.
void ucc_t3_residual_t3_linear(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                               const double* T3aaa, const double* T3bbb, const double* T3aab,
                               const double* T3abb, const double* Fooa, const double* Foob,
                               const double* Fvva, const double* Fvvb, const double* Rooooaa,
                               const double* Roooobb, const double* Rooooab,
                               const double* Rvovoaa, const double* Rvovobb,
                               const double* Rvovoab, const double* Rvovoba,
                               const double* Rvvooab, const double* Rvvvvaa,
                               const double* Rvvvvbb, const double* Rvvvvab, int Noa, int Nob,
                               int Nva, int Nvb) {
  t3_linear_same({G3aaa, T3aaa, T3aab, Fooa, Fvva, Rooooaa, Rvovoaa, Rvvvvaa, Rvvooab, Noa, Nva,
                  Nob, Nvb, true});
  // Own-spin and other-spin extents change places relative to the alpha call, and T3abb becomes
  // the mixed partner. The flag must agree with both.
  t3_linear_same({G3bbb, T3bbb, T3abb, Foob, Fvvb, Roooobb, Rvovobb, Rvvvvbb, Rvvooab, Nob, Nvb,
                  Noa, Nva, false});
  const B6 taaa(T3aaa, Nva, Nva, Nva, Noa, Noa), tbbb(T3bbb, Nvb, Nvb, Nvb, Nob, Nob);
  const B6 taab(T3aab, Nva, Nva, Nvb, Noa, Noa), tabb(T3abb, Nva, Nvb, Nvb, Noa, Nob);
  const B2 fooa{Fooa, Noa}, foob{Foob, Nob}, fvva{Fvva, Nva}, fvvb{Fvvb, Nvb};
  const B4 ooaa(Rooooaa, Noa, Noa, Noa), oobb(Roooobb, Nob, Nob, Nob), ooab(Rooooab, Noa, Nob, Noa);
  const B4 vovoaa(Rvovoaa, Nva, Noa, Nva), vovobb(Rvovobb, Nvb, Nob, Nvb);
  const B4 vovoab(Rvovoab, Nva, Nob, Nva), vovoba(Rvovoba, Nvb, Noa, Nvb);
  const B4 vvooab(Rvvooab, Nva, Nvb, Noa);
  const B4 vvaa(Rvvvvaa, Nva, Nva, Nva), vvbb(Rvvvvbb, Nvb, Nvb, Nvb), vvab(Rvvvvab, Nva, Nvb, Nva);

  each6(G3aab, Nva, Nva, Nvb, Noa, Noa, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // The replaced index keeps its slot, so all virtual terms add and all occupied terms
          // subtract, with the Fock matrix of that slot's spin.
          double g = sum1(Nva, [&](int d) {
            return fvva(d, a) * taab(d, b, c, i, j, k) + fvva(d, b) * taab(a, d, c, i, j, k);
          });
          g += sum1(Nvb, [&](int d) { return fvvb(d, c) * taab(a, b, d, i, j, k); });
          g -= sum1(Noa, [&](int l) {
            return fooa(l, i) * taab(a, b, c, l, j, k) + fooa(l, j) * taab(a, b, c, i, l, k);
          });
          g -= sum1(Nob, [&](int l) { return foob(l, k) * taab(a, b, c, i, j, l); });
          out += g;
          // Only a and b share a spin, so this is the one virtual ladder that needs the 0.5; the
          // pairs a,c and b,c follow with factor 1.
          out += 0.5 * sum2(Nva, Nva, [&](int d, int e) {
                   return vvaa(d, e, a, b) * taab(d, e, c, i, j, k);
                 });
          out += sum2(Nva, Nvb, [&](int d, int e) {
            return vvab(d, e, a, c) * taab(d, b, e, i, j, k) +
                   vvab(d, e, b, c) * taab(a, d, e, i, j, k);
          });
          // Alpha rings: a or b is replaced by d and i or j by l. The replacements are in place,
          // so the four combinations have the same sign.
          g = -sum2(Nva, Noa, [&](int d, int l) {
            return vovoaa(d, i, a, l) * taab(d, b, c, l, j, k) +
                   vovoaa(d, i, b, l) * taab(a, d, c, l, j, k) +
                   vovoaa(d, j, a, l) * taab(d, b, c, i, l, k) +
                   vovoaa(d, j, b, l) * taab(a, d, c, i, l, k);
          });
          // The integral replaces an alpha virtual and the beta occupied k without changing either
          // spin. The next sum does the opposite, replacing c and an alpha occupied index.
          g -= sum2(Nva, Nob, [&](int d, int l) {
            return vovoab(d, k, a, l) * taab(d, b, c, i, j, l) +
                   vovoab(d, k, b, l) * taab(a, d, c, i, j, l);
          });
          g -= sum2(Nvb, Noa, [&](int d, int l) {
            return vovoba(d, i, c, l) * taab(a, b, d, l, j, k) +
                   vovoba(d, j, c, l) * taab(a, b, d, i, l, k);
          });
          g -= sum2(Nvb, Nob, [&](int d, int l) { return vovobb(d, k, c, l) * taab(a, b, d, i, j, l); });
          // An alpha pair taken from a,b and i,j is exchanged for the beta pair d,l, which leads
          // to T3abb. The remaining alpha index stays first there, and the sign alternates with
          // the exchanges: (a,i) and (b,j) plus, the other two minus.
          g += sum2(Nvb, Nob, [&](int d, int l) {
            return vvooab(a, d, i, l) * tabb(b, c, d, j, k, l) -
                   vvooab(a, d, j, l) * tabb(b, c, d, i, k, l) -
                   vvooab(b, d, i, l) * tabb(a, c, d, j, k, l) +
                   vvooab(b, d, j, l) * tabb(a, c, d, i, k, l);
          });
          // Here the beta pair c,k becomes an alpha pair, leading to T3aaa. There is only one such
          // pair, hence a single term.
          g += sum2(Nva, Noa, [&](int d, int l) { return vvooab(d, c, l, k) * taaa(a, b, d, i, j, l); });
          out += g;
          // Both i and j are alpha, so the unrestricted sum over l,m counts each pair twice. The
          // ladders of i,k and j,k have one index of each spin and need no half.
          out += 0.5 * sum2(Noa, Noa, [&](int l, int m) {
                   return ooaa(l, m, i, j) * taab(a, b, c, l, m, k);
                 });
          out += sum2(Noa, Nob, [&](int l, int m) {
            return ooab(l, m, i, k) * taab(a, b, c, l, j, m) +
                   ooab(l, m, j, k) * taab(a, b, c, i, l, m);
          });
        });

  each6(G3abb, Nva, Nvb, Nvb, Noa, Nob, Nob,
        [&](int a, int b, int c, int i, int j, int k, double& out) {
          // As in the aab block, but with one alpha slot and two beta slots, so the doubled terms
          // are now those of Fvvb and Foob.
          double g = sum1(Nva, [&](int d) { return fvva(d, a) * tabb(d, b, c, i, j, k); });
          g += sum1(Nvb, [&](int d) {
            return fvvb(d, b) * tabb(a, d, c, i, j, k) + fvvb(d, c) * tabb(a, b, d, i, j, k);
          });
          g -= sum1(Noa, [&](int l) { return fooa(l, i) * tabb(a, b, c, l, j, k); });
          g -= sum1(Nob, [&](int l) {
            return foob(l, j) * tabb(a, b, c, i, l, k) + foob(l, k) * tabb(a, b, c, i, j, l);
          });
          out += g;
          out += 0.5 * sum2(Nvb, Nvb, [&](int d, int e) {
                   return vvbb(d, e, b, c) * tabb(a, d, e, i, j, k);
                 });
          // a pairs with b or with c; e replaces that beta index in its own slot, so neither term
          // changes sign.
          out += sum2(Nva, Nvb, [&](int d, int e) {
            return vvab(d, e, a, b) * tabb(d, e, c, i, j, k) +
                   vvab(d, e, a, c) * tabb(d, b, e, i, j, k);
          });
          g = -sum2(Nva, Noa, [&](int d, int l) { return vovoaa(d, i, a, l) * tabb(d, b, c, l, j, k); });
          // l replaces j or k, while d replaces a, the only alpha virtual. The following sum keeps
          // a and replaces b or c together with i.
          g -= sum2(Nva, Nob, [&](int d, int l) {
            return vovoab(d, j, a, l) * tabb(d, b, c, i, l, k) +
                   vovoab(d, k, a, l) * tabb(d, b, c, i, j, l);
          });
          g -= sum2(Nvb, Noa, [&](int d, int l) {
            return vovoba(d, i, b, l) * tabb(a, d, c, l, j, k) +
                   vovoba(d, i, c, l) * tabb(a, b, d, l, j, k);
          });
          // Here d and l are written in the last slots instead of in place. For b,j both moves are
          // exchanges and cancel, leaving the usual minus; for c,j only l has moved, so that term
          // turns positive.
          g += sum2(Nvb, Nob, [&](int d, int l) {
            return -vovobb(d, j, b, l) * tabb(a, c, d, i, k, l) +
                   vovobb(d, j, c, l) * tabb(a, b, d, i, k, l) +
                   vovobb(d, k, b, l) * tabb(a, c, d, i, j, l) -
                   vovobb(d, k, c, l) * tabb(a, b, d, i, j, l);
          });
          // The alpha pair a,i is exchanged for a beta pair, giving T3bbb. Its leading slots take
          // d,l, in line with the beta branch of t3_linear_same.
          g += sum2(Nvb, Nob, [&](int d, int l) { return vvooab(a, d, i, l) * tbbb(d, b, c, l, j, k); });
          // A beta pair from b,c and j,k becomes the alpha pair d,l, giving T3aab. The beta
          // indices left over fill its last slots, and the sign flips with each exchange of b,c or
          // j,k.
          g += sum2(Nva, Noa, [&](int d, int l) {
            return vvooab(d, b, l, j) * taab(a, d, c, i, l, k) -
                   vvooab(d, b, l, k) * taab(a, d, c, i, l, j) -
                   vvooab(d, c, l, j) * taab(a, d, b, i, l, k) +
                   vvooab(d, c, l, k) * taab(a, d, b, i, l, j);
          });
          out += g;
          // The half now belongs to j,k, the only occupied pair of equal spin in this block.
          out += 0.5 * sum2(Nob, Nob, [&](int l, int m) {
                   return oobb(l, m, j, k) * tabb(a, b, c, i, l, m);
                 });
          // In the first term m replaces j, in the second it replaces k; l replaces i in both.
          // Since the spins of l and m differ, the full sum counts each pair once.
          out += sum2(Noa, Nob, [&](int l, int m) {
            return ooab(l, m, i, j) * tabb(a, b, c, l, m, k) +
                   ooab(l, m, i, k) * tabb(a, b, c, l, j, m);
          });
        });
}

} // namespace talvero
