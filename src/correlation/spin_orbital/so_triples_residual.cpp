// The triples amplitude step and the triples terms linear in a singles,
// doubles or triples array: the kernels of the CISDT sigma vector and of the
// CCSDT triples residual that need no work space.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"
#include "correlation/spin_orbital/so_triples_storage.hpp"
#include "correlation/spin_orbital/so_packed_triples.hpp"

#include "runtime/memory_stack.hpp"

#include <optional>
#include <type_traits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Calls f(a, b, c, i, j, k) for every ordered tuple a <= b <= c, i <= j <= k,
// k outermost and a innermost.
template <class F> void for_ordered_tuples(so_dims d, F&& f) {
  // The bounds are inclusive, so tuples with a repeated index are visited too and the callback has
  // to handle them. With nv = 2 the virtual part runs through (0,0,0), (0,0,1), (0,1,1) and
  // (1,1,1).
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) f(a, b, c, i, j, k);
}

// Comparing neighbours is enough because the tuples come sorted, which puts equal indices side by
// side. An unsorted triple such as (0,1,0) would pass as distinct.
bool repeated_triples_residual(int a, int b, int c, int i, int j, int k) {
  return a == b || b == c || i == j || j == k;
}

} // namespace

namespace {

// T3 += R3 / D at the ordered tuples of two targets of one storage.
template <class Target>
void t3_update_into(Target T3, const Target& R3, const double* Foo, const double* Fvv,
                    double shift, so_dims d) {
  // Strides along the diagonals of the square Fock blocks: with no = 4 the element (2,2) lies at 2
  // + 4 * 2 = 10 = O1 * 2.
  const i64 O1 = i64(d.no) + 1, V1 = i64(d.nv) + 1;
  // A tuple that does not conserve spin keeps its zeros when both arrays
  // conserve spin.
  const bool spin = T3.spin_exact(d) && R3.spin_exact(d);
  // Entries with a repeated index are set here because the loop below runs over distinct tuples
  // and would leave them as they were.
  T3.zero_repeated(d);
  so_for_distinct_tuples(d, spin, [&](int a, int b, int c, int i, int j, int k) {
    // Occupied minus virtual diagonal elements, plus the shift. Occupied values of -0.5 and
    // virtual values of 0.2 give -1.5 - 0.6 = -2.1, and a shift of -0.3 moves that to -2.4,
    // further from zero.
    const double den =
        ((((Foo[O1 * k] + (Foo[O1 * i] + Foo[O1 * j])) - Fvv[V1 * a]) - Fvv[V1 * b]) -
         Fvv[V1 * c]) +
        shift;
    // The check has to stay ahead of the division, so that the denominator is examined before its
    // quotient enters T3.
    so_check_denominator(den, "triples amplitudes");
    // The step is added to the amplitudes already in T3; a caller that wants R3 / D alone has to
    // start from a zero T3.
    T3.put(a, b, c, i, j, k, T3.get(a, b, c, i, j, k) + R3.get(a, b, c, i, j, k) / den);
  });
}

// Adds to R3 the antisymmetrised products of T2 with Fvo, Rvvvo and Rvooo. Of the 36 permutations
// of (a,b,c) and (i,j,k), the antisymmetric pairs make groups of four equal, so nine terms remain.
// They are taken as the cyclic shifts p and q, which are even permutations and therefore need no
// signs.
template <class Target>
void t3_from_t2_into(Target R3, const double* T2, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, so_dims d) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  // A tuple that does not conserve spin takes nothing and keeps its zeros
  // when every operand conserves spin.
  const bool spin =
      R3.spin_exact(d) &&
      so_spin_exact_all({{T2, "vvoo"}, {Fvo, "vo"}, {Rvooo, "vooo"}, {Rvvvo, "vvvo"}}, d);
  // This clears the entries with a repeated index; the others keep their contents, and the
  // products are added to them.
  R3.zero_repeated(d);
  // Copies with the summed index first, so that every sum runs along
  // memory: RvT(e,c,b,i) = Rvvvo(c,b,e,i), RoT(l,a,i,j) = Rvooo(a,l,i,j),
  // T2T(l,b,c,k) = T2(b,c,l,k).
  const i64 V = nv, O = no;
  // The copies cost as much memory as one vvvo, one vooo and one vvoo block, and they let the
  // innermost sums over e and l run with stride one.
  std::vector<double> RvT(std::size_t(d.vvvo())), RoT(std::size_t(d.vooo())),
      T2T(std::size_t(d.vvoo()));
  for (int ii = 0; ii < no; ++ii)
    for (int e = 0; e < nv; ++e)
      for (int bb = 0; bb < nv; ++bb)
        for (int cc = 0; cc < nv; ++cc)
          RvT[std::size_t(e + V * (cc + V * (bb + V * ii)))] = Rvvvo[x.vvvo(cc, bb, e, ii)];
  for (int jj = 0; jj < no; ++jj)
    for (int ii = 0; ii < no; ++ii)
      for (int l = 0; l < no; ++l)
        for (int aa = 0; aa < nv; ++aa)
          RoT[std::size_t(l + O * (aa + V * (ii + O * jj)))] = Rvooo[x.vooo(aa, l, ii, jj)];
  for (int kk = 0; kk < no; ++kk)
    for (int l = 0; l < no; ++l)
      for (int cc = 0; cc < nv; ++cc)
        for (int bb = 0; bb < nv; ++bb)
          T2T[std::size_t(l + O * (bb + V * (cc + V * kk)))] = T2[x.vvoo(bb, cc, l, kk)];
  // A packed target takes the Rvvvo and Rvooo products of each occupied
  // triple at once, over the pairs of T2: sv - so is so_ring_value of the
  // products with Dp(bc,e,i) = Rvvvo(b,c,e,i) and L(n; a,j,k) = Rvooo(a,n,j,k).
  constexpr bool kBlocks = std::is_same_v<Target, so_t3_packed_target>;
  // Stays empty for a full target, as do the three vectors below, since that path forms its sums
  // tuple by tuple.
  std::optional<so_virtual_pairs> pr;
  std::vector<double> Tp, Dp, Z;
  if constexpr (kBlocks) {
    pr.emplace(d);
    Tp.resize(std::size_t(pr->np * d.oo()));
    Dp.resize(std::size_t(pr->np * d.vo()));
    // One buffer serves all occupied triples in turn: the block callback fills it for (i,j,k), and
    // the tuple callback then reads it without naming i, j, k. The tuples of a triple must
    // therefore be handled before the next block is formed.
    Z.resize(std::size_t(pr->np * V));
    so_doubles_pairs(Tp.data(), T2, *pr, d);
    so_vvvo_pairs_of(Dp.data(), Rvvvo, *pr, d);
  }
  auto tuple = [&](int a, int b, int c, int i, int j, int k) {
    double value = 0.0;
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    // For p = 0, q = 0 this is Fvo(a,i) T2(b,c,j,k); for p = 1, q = 2 it is Fvo(b,k) T2(c,a,i,j).
    // The remaining indices follow in cyclic order, which keeps the sign positive.
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        s += Fvo[x.vo(v[p], o[q])] *
             T2[x.vvoo(v[(p + 1) % 3], v[(p + 2) % 3], o[(q + 1) % 3], o[(q + 2) % 3])];
    // Only the Fvo term is formed per tuple here; both other products are already in Z, so the
    // explicit sums below must be skipped or they would count twice.
    if constexpr (kBlocks) {
      R3.put(a, b, c, i, j, k, R3.get(a, b, c, i, j, k) + (s + so_ring_value(Z.data(), *pr, a, b, c)));
      return;
    }
    double sv = 0.0, so = 0.0;
    // With vp, v1, v2 and oq, o1, o2 in cyclic order, sv collects T2(e,vp,o1,o2) Rvvvo(v2,v1,e,oq)
    // over e, and so collects Rvooo(vp,l,oq,o1) T2(v1,v2,l,o2) over l. The reversed v2, v1 carries
    // the sign of the first product, and the second is subtracted at the end.
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        const int vp = v[p], v1 = v[(p + 1) % 3], v2 = v[(p + 2) % 3];
        // The count passed to the range below is the number of alpha spins e must supply. Alpha
        // o1, beta o2 and alpha vp give 1 + 0 - 1 = 0, so e is beta; a count of 2 or -1 can be met
        // by no e.
        const int oq = o[q], o1 = o[(q + 1) % 3], o2 = o[(q + 2) % 3];
        // T2(e,vp,o1,o2) conserves spin for e of one spin only.
        const so_virtual_range e(spin, (o1 < d.noa) + (o2 < d.noa) - (vp < d.nva), d);
        sv += so_dot(T2 + x.vvoo(e.lo, vp, o1, o2),
                     RvT.data() + e.lo + V * (v2 + V * (v1 + V * oq)), e.size());
        so += so_dot(RoT.data() + O * (vp + V * (oq + O * o1)),
                     T2T.data() + O * (v1 + V * (v2 + V * o2)), no);
      }
    value = R3.get(a, b, c, i, j, k) + ((s + sv) - so);
    R3.put(a, b, c, i, j, k, value);
  };
  // The block callback has an empty body for a full target, whose tuple callback does all the
  // work.
  so_visit_tuples<kBlocks>(
      d, spin,
      [&](int i, int j, int k) {
        if constexpr (kBlocks)
          so_t3_product_block(Z.data(), i, j, k, Tp.data(), RoT.data(), Dp.data(), T2, spin,
                              *pr, d);
      },
      tuple);
}

// Adds the terms linear in T3 to R3. The type of Source, not of Target, selects block products or
// explicit sums. R3 must not share storage with T3, because each tuple reads T3 at many other
// tuples. Pass ring_operator with a block source only: the explicit path would still add its rings
// and occupied Fock terms.
template <class Source, class Target>
void t3_linear_into(Target R3, const Source& T3, const double* Foo, const double* Fvv,
                    const double* Roooo, const double* Rvovo, const double* Rvvvv, so_dims d,
                    double* ring_operator = nullptr) {
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  const i64 VV = d.vv();
  const bool spin = R3.spin_exact(d) && T3.spin_exact(d) &&
                    so_spin_exact_all({{Foo, "oo"}, {Fvv, "vv"}, {Roooo, "oooo"},
                                       {Rvovo, "vovo"}, {Rvvvv, "vvvv"}},
                                      d);
  // The occupied sums read T3 with large strides: only the nonzero terms of
  // Foo, and of Roooo over the pairs m < n (both antisymmetric in them).
  const so_sparse_columns foo =
      Foo ? so_vector_columns(Foo, no, no) : so_sparse_columns{{0}, {}, {}, {}};
  const so_sparse_columns roooo = so_pair_columns(Roooo, no, d.oo());
  // Blocks over virtual pairs take the ladder over the pairs e < f as
  // products of each occupied triple's pair block with the operator,
  constexpr bool kPairs = std::is_same_v<Source, so_t3_block_source>;
  // Both optionals are filled only for a block source; the explicit path reads neither of them.
  std::optional<so_vvvv_pairs> rp;
  // and the rings likewise.
  std::optional<so_t3_block_sums> bs;
  if constexpr (kPairs) {
    rp.emplace(Rvvvv, *T3.order);
    bs.emplace(T3);
  }

  // With blocks, one and two take the occupied sums of every occupied triple
  // at once: -sum_q sum_m Foo(m, o_q) T3(o_q -> m) and 1/2 the Roooo terms
  // over the occupied pairs (Roooo antisymmetric in each pair).
  const so_sparse_columns foo_minus =
                              ring_operator ? so_empty_columns(no) : so_scaled_columns(foo, -1.0),
                          half = so_scaled_columns(roooo, 0.5);
  // These sums have to be complete before the visit starts, since each tuple picks its element out
  // of one and two. With a ring operator foo_minus has no entries, which keeps the occupied Fock
  // term from being counted both here and in the operator.
  if constexpr (kPairs)
    so_t3_cyclic_occupied_sums(bs->one.data(), bs->two.data(), T3, foo_minus, half, false, d);
  // A ring operator asked for takes the place of the ring sums and of the
  // Fock terms (they stay zero here): -Rvovo with Fvv and -Foo.
  if (ring_operator) {
    // The caller supplies room for (nv * no) squared doubles. They are overwritten, not
    // accumulated, and the Fock parts are then added on top, so this order matters.
    for (i64 p = 0; p < d.vo() * d.vo(); ++p) ring_operator[p] = -Rvovo[p];
    so_ring_add_one_index(ring_operator, Fvv, 1.0, Foo, -1.0, d);
  }
  // Zeros at a repeated index; a tuple that does not conserve spin takes
  // nothing and keeps its zeros.
  R3.zero_repeated(d);
  auto tuple = [&](int a, int b, int c, int i, int j, int k) {
    double value = 0.0;
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    // T3 with the virtual index of position p replaced by e, moved to the
    // first position by the antisymmetry (T3(a,e,c) = -T3(e,a,c),
    // T3(a,b,e) = T3(e,a,b)) so that e runs along contiguous memory: the
    // other two virtual indices of each row, and the sign.
    const int rest[3][2] = {{b, c}, {a, c}, {a, b}};
    const double sgn[3] = {1.0, -1.0, 1.0};
    double f = 0.0;
    // The virtual Fock term is left out when Fvv is null, and also when the ring operator already
    // carries it.
    if (Fvv && !ring_operator)
      for (int p = 0; p < 3; ++p) {
        const so_t3_row r = T3.at(0, rest[p][0], rest[p][1], i, j, k);
        f += sgn[p] * (r.s * so_dot(Fvv + x.vv(0, v[p]), r.p, nv));
      }
    if constexpr (kPairs) {
      // Offset into the packed arrays: virtual triples run fastest, with nv3 elements for each
      // occupied triple.
      const std::size_t at = std::size_t(so_t3_packed_index::triple(a, b, c) +
                                         T3.nv3 * so_t3_packed_index::triple(i, j, k));
      f += bs->one[at] + bs->two[at];
    } else if (Foo) {
      // Replacing o[q] by m can break the order of the triple or repeat an index: (0,1,2) with q =
      // 0 becomes (2,1,2) for m = 2. Elements are therefore read through value with all six
      // indices rather than by a fixed offset.
      for (int q = 0; q < 3; ++q)
        f -= so_columns_apply(foo, o[q], [&](int m, int) {
          int u[3] = {i, j, k};
          u[q] = m;
          return T3.value(a, b, c, u[0], u[1], u[2]);
        });
    }
    // Particle-particle ladder over the pairs (0,1), (0,2), (1,2), each
    // read as T3(e,f,.) along (e,f): T3(e,b,f) = -T3(e,f,b), T3(a,e,f) =
    // T3(e,f,a).
    double ladder = 0.0;
    if constexpr (kPairs) {
      ladder = so_ring_value(bs->Z2.data(), *T3.order, a, b, c);
    } else {
      // Each row starts at e = f = 0 and is read as nv * nv consecutive elements, so this branch
      // relies on a source that stores the first two virtual indices contiguously. The length is
      // passed as an int, which limits nv to 46340.
      const so_t3_row rc = T3.at(0, 0, c, i, j, k), rb = T3.at(0, 0, b, i, j, k),
                      ra = T3.at(0, 0, a, i, j, k);
      ladder += rc.s * so_dot(Rvvvv + x.vvvv(0, 0, a, b), rc.p, int(VV));
      ladder -= rb.s * so_dot(Rvvvv + x.vvvv(0, 0, a, c), rb.p, int(VV));
      ladder += ra.s * so_dot(Rvvvv + x.vvvv(0, 0, b, c), ra.p, int(VV));
    }
    double rings = 0.0;
    // T3 with v[p] replaced by e and o[q] by m conserves spin for e of one
    // spin only.
    const int occupied_alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
    const int virtual_alpha = (a < d.nva) + (b < d.nva) + (c < d.nva);
    if constexpr (kPairs) rings = so_ring_value(bs->Z.data(), *T3.order, a, b, c);
    // With a block source the loop runs zero times, because the ring sums have already been taken
    // from Z.
    for (int m = 0; m < (kPairs ? 0 : no); ++m)
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          // Example: two alpha spins among i, j, k and two among a, b, c. Replacing a beta o[q] by
          // an alpha m gives 3 occupied alphas, and removing a beta v[p] leaves 2 virtual ones, so
          // e must be alpha (3 - 2 = 1). Removing an alpha v[p] instead gives 2, and no e fits.
          const so_virtual_range e(spin,
                                   occupied_alpha - (o[q] < d.noa) + (m < d.noa) -
                                       (virtual_alpha - (v[p] < d.nva)),
                                   d);
          int u[3] = {i, j, k};
          u[q] = m;
          const so_t3_row r = T3.at(e.lo, rest[p][0], rest[p][1], u[0], u[1], u[2]);
          // T3 vanishes when m equals one of the two occupied indices that stay, as (0,1,2)
          // turning into (1,1,2), so a row without data adds nothing.
          if (!r.p) continue;
          // The operator row starts at e.lo just like the T3 row; the two offsets must move
          // together or the product would pair different e.
          const double* W = Rvovo + x.vovo(e.lo, o[q], v[p], m);
          rings += sgn[p] * (r.s * so_dot(W, r.p, e.size()));
        }
    double holes = 0.0;
    // The three sums replace the occupied pairs (i,j), (i,k) and (j,k) in place, so no extra signs
    // arise. The column number i + no * j must match the pair layout of Roooo.
    if constexpr (!kPairs) {
      holes += so_columns_apply(roooo, i + i64(no) * j,
                                [&](int m, int n) { return T3.value(a, b, c, m, n, k); });
      holes += so_columns_apply(roooo, i + i64(no) * k,
                                [&](int m, int n) { return T3.value(a, b, c, m, j, n); });
      holes += so_columns_apply(roooo, j + i64(no) * k,
                                [&](int m, int n) { return T3.value(a, b, c, i, m, n); });
    }
    // Fock and ladder terms enter with a plus sign and rings with a minus sign. The product
    // routines further down combine their parts in the same way.
    value = R3.get(a, b, c, i, j, k) + f;
    value += 0.5 * ladder;
    value -= rings;
    value += 0.5 * holes;
    R3.put(a, b, c, i, j, k, value);
  };
  so_visit_tuples<kPairs>(
      d, spin,
      [&](int i, int j, int k) {
        if constexpr (kPairs) {
          // When a ring operator is returned, Z is left at zero and the ring value read per tuple
          // vanishes. The ladder block is needed in either case.
          if (!ring_operator) so_t3_ring_block(bs->Z.data(), T3, i, j, k, Rvovo, 0, spin, d);
          so_t3_ladder_block(bs->Z2.data(), T3, i, j, k, *rp, spin, d);
        }
      },
      tuple);
}

} // namespace

// The const_cast only satisfies the constructor of the target type, which serves for reading and
// writing; the update takes R3 by const reference and just reads it.
void so_t3_update_denominators(double* T3, const double* R3, const double* Foo,
                               const double* Fvv, double shift, so_dims d) {
  t3_update_into(so_t3_full_target(T3, d), so_t3_full_target(const_cast<double*>(R3), d), Foo,
                 Fvv, shift, d);
}

void so_t3_packed_update_denominators(double* T3, const double* R3, const double* Foo,
                                      const double* Fvv, double shift, so_dims d) {
  t3_update_into(so_t3_packed_target(T3, d), so_t3_packed_target(const_cast<double*>(R3), d),
                 Foo, Fvv, shift, d);
}

void so_vvvooo_add_vo_vvoo_product(double* T3, const double* Y, const double* X, so_dims d) {
  so_vvvooo_add_scaled_vo_vvoo_product(T3, Y, X, 1.0, d);
}

void so_t3_residual_from_t2(double* R3, const double* T2, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d) {
  t3_from_t2_into(so_t3_full_target(R3, d), T2, Fvo, Rvooo, Rvvvo, d);
}

void so_t3_packed_residual_from_t2(double* R3, const double* T2, const double* Fvo,
                                   const double* Rvooo, const double* Rvvvo, so_dims d) {
  t3_from_t2_into(so_t3_packed_target(R3, d), T2, Fvo, Rvooo, Rvvvo, d);
}

// Foo and Fvv are tested for null and their terms then drop out; the rings and the ladder read
// Rvovo and Rvvvv without such a test.
void so_t3_residual_t3_linear(double* R3, const double* T3, const double* Foo, const double* Fvv,
                              const double* Roooo, const double* Rvovo, const double* Rvvvv,
                              so_dims d) {
  t3_linear_into(so_t3_full_target(R3, d), so_t3_full_source(T3, d), Foo, Fvv, Roooo, Rvovo,
                 Rvvvv, d);
}

void so_t3_packed_residual_t3_linear(double* R3, const so_t3_block_source& T3, const double* Foo,
                                     const double* Fvv, const double* Roooo, const double* Rvovo,
                                     const double* Rvvvv, so_dims d, double* ring_operator) {
  t3_linear_into(so_t3_packed_target(R3, d), T3, Foo, Fvv, Roooo, Rvovo, Rvvvv, d,
                 ring_operator);
}

// Applies the operator of the linear T3 terms to the antisymmetrised product of Y and X, and adds
// the result to T3. The product is evaluated element by element instead of being stored, so every
// operator element costs a further nine-term sum.
void so_vvvooo_add_hamiltonian_on_product(double* T3, const double* Y, const double* X,
                                          const double* Foo, const double* Fvv,
                                          const double* Roooo, const double* Rvovo,
                                          const double* Rvvvv, so_dims d) {
  const so_t3_index t(d);
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  // Z at any six indices: the nine cyclic placements of Y and X.
  auto Z = [&](const int w[3], const int u[3]) {
    // The first term is Y(c,k) X(a,b,i,j). Sorted indices are not needed, and a repeated one gives
    // zero through the antisymmetry of X: for w = (e,e,c) the p = 0 term has X(e,e), while p = 1
    // and p = 2 give Y(e) X(e,c) and Y(e) X(c,e), which cancel.
    double s = 0.0;
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q)
        s += Y[x.vo(w[(p + 2) % 3], u[(q + 2) % 3])] *
             X[x.vvoo(w[p], w[(p + 1) % 3], u[q], u[(q + 1) % 3])];
    return s;
  };
  for_ordered_tuples(d, [&](int a, int b, int c, int i, int j, int k) {
    // Tuples with a repeated index keep this zero, and it is stored over whatever T3 held there.
    double value = 0.0;
    if (!repeated_triples_residual(a, b, c, i, j, k)) {
      const int v[3] = {a, b, c}, o[3] = {i, j, k};
      // A negative position leaves that side unchanged: with(0, e, -1, 0) is the product at
      // (e,b,c,i,j,k), and the last argument is ignored.
      auto with = [&](int p, int e, int q, int m) {
        int w[3] = {a, b, c}, u[3] = {i, j, k};
        if (p >= 0) w[p] = e;
        if (q >= 0) u[q] = m;
        return Z(w, u);
      };
      double f = 0.0;
      for (int e = 0; e < nv; ++e)
        for (int p = 0; p < 3; ++p) f += Fvv[x.vv(e, v[p])] * with(p, e, -1, 0);
      for (int m = 0; m < no; ++m)
        for (int q = 0; q < 3; ++q) f -= Foo[x.oo(m, o[q])] * with(-1, 0, q, m);
      double ladder = 0.0;
      for (int ff = 0; ff < nv; ++ff)
        for (int e = 0; e < nv; ++e) {
          // The new pair stays in the positions it replaces, so all three terms are added; the
          // minus sign of the row form above comes from moving e and f to the front.
          const int w0[3] = {e, ff, c}, w1[3] = {e, b, ff}, w2[3] = {a, e, ff};
          ladder += Rvvvv[x.vvvv(e, ff, a, b)] * Z(w0, o) + Rvvvv[x.vvvv(e, ff, a, c)] * Z(w1, o) +
                    Rvvvv[x.vvvv(e, ff, b, c)] * Z(w2, o);
        }
      double rings = 0.0;
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) rings += Rvovo[x.vovo(e, o[q], v[p], m)] * with(p, e, q, m);
      double holes = 0.0;
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < no; ++m) {
          const int u0[3] = {m, n, k}, u1[3] = {m, j, n}, u2[3] = {i, m, n};
          holes += Roooo[x.oooo(m, n, i, j)] * Z(v, u0) + Roooo[x.oooo(m, n, i, k)] * Z(v, u1) +
                   Roooo[x.oooo(m, n, j, k)] * Z(v, u2);
        }
      value = T3[t.at(a, b, c, i, j, k)] + f;
      value += 0.5 * ladder;
      value -= rings;
      value += 0.5 * holes;
    }
    so_t3_store(T3, t, a, b, c, i, j, k, value);
  });
}

// Contracts the operators with Y or X into four intermediates first, so each tuple then needs only
// sums over a single index. Some operators are read here with bra and ket exchanged relative to
// the direct routine, such as Foo(i,m) for Foo(m,i) and Roooo(i,j,m,n) for Roooo(m,n,i,j).
// Agreement between the two therefore rests on operators symmetric under that exchange.
void so_vvvooo_add_hamiltonian_on_product_factored(double* T3, const double* Y, const double* X,
                                                   const double* Foo, const double* Fvv,
                                                   const double* Roooo, const double* Rvovo,
                                                   const double* Rvvvv, so_dims d) {
  const so_t3_index t(d);
  const so_index x(d);
  const int no = d.no, nv = d.nv;
  // The loops below assign every element of all four arrays before the final loop reads them, so
  // no initial values are needed.
  MemDoubles Ivo(d.vo()), Ivooo(d.vooo()), Ivvoo(d.vvoo()), Ivvvo(d.vvvo());
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // Y with the operator acting on it alone: an occupied index replaced through Foo, a virtual
      // one through Fvv, and both at once through Rvovo.
      double s = 0.0;
      for (int m = 0; m < no; ++m) s -= Y[x.vo(a, m)] * Foo[x.oo(i, m)];
      for (int e = 0; e < nv; ++e) s += Y[x.vo(e, i)] * Fvv[x.vv(a, e)];
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) s -= Y[x.vo(e, m)] * Rvovo[x.vovo(a, m, e, i)];
      Ivo[x.vo(a, i)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // The same for X, whose two index pairs also allow both ladders. These run over
          // unrestricted m, n and e, f, which counts each pair twice and explains the factors of
          // one half.
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            s -= X[x.vvoo(a, b, m, j)] * Foo[x.oo(i, m)] + X[x.vvoo(a, b, i, m)] * Foo[x.oo(j, m)];
          for (int e = 0; e < nv; ++e)
            s += X[x.vvoo(a, e, i, j)] * Fvv[x.vv(b, e)] + X[x.vvoo(e, b, i, j)] * Fvv[x.vv(a, e)];
          double h = 0.0;
          for (int n = 0; n < no; ++n)
            for (int m = 0; m < no; ++m) h += X[x.vvoo(a, b, m, n)] * Roooo[x.oooo(i, j, m, n)];
          s += 0.5 * h;
          // The four ring terms are one term antisymmetrised in a, b and in i, j; the mixed signs
          // come from that and from the order of the indices of X.
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              s += ((X[x.vvoo(e, a, i, m)] * Rvovo[x.vovo(e, j, b, m)] +
                     X[x.vvoo(e, a, m, j)] * Rvovo[x.vovo(e, i, b, m)]) -
                    X[x.vvoo(e, b, m, j)] * Rvovo[x.vovo(e, i, a, m)]) -
                   X[x.vvoo(e, b, i, m)] * Rvovo[x.vovo(e, j, a, m)];
          double p = 0.0;
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) p += X[x.vvoo(e, f, i, j)] * Rvvvv[x.vvvv(a, b, e, f)];
          Ivvoo[x.vvoo(a, b, i, j)] = s + 0.5 * p;
        }
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // Part of the operator's action on Y and X together: Y is already contracted, and c is
          // left open for the sum with X. The two Rvovo terms change sign under exchange of a and
          // b and cancel for a = b.
          double s = 0.0;
          for (int f = 0; f < nv; ++f) s += Y[x.vo(f, i)] * Rvvvv[x.vvvv(a, b, c, f)];
          for (int m = 0; m < no; ++m)
            s += Y[x.vo(a, m)] * Rvovo[x.vovo(b, m, c, i)] -
                 Y[x.vo(b, m)] * Rvovo[x.vovo(a, m, c, i)];
          Ivvvo[x.vvvo(a, b, c, i)] = s;
        }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          // Counterpart with an open occupied index i, which the final sum over n contracts with
          // X. The Rvovo terms are antisymmetric in j and k.
          double s = 0.0;
          for (int n = 0; n < no; ++n) s += Y[x.vo(a, n)] * Roooo[x.oooo(n, i, j, k)];
          for (int e = 0; e < nv; ++e)
            s += Y[x.vo(e, k)] * Rvovo[x.vovo(a, i, e, j)] -
                 Y[x.vo(e, j)] * Rvovo[x.vovo(a, i, e, k)];
          Ivooo[x.vooo(a, i, j, k)] = s;
        }
  const double *I1 = Ivo.data(), *I2 = Ivvoo.data(), *I3 = Ivvvo.data(), *I4 = Ivooo.data();
  for_ordered_tuples(d, [&](int a, int b, int c, int i, int j, int k) {
    double value = 0.0;
    if (!repeated_triples_residual(a, b, c, i, j, k)) {
      double s = X[x.vvoo(a, b, i, j)] * I1[x.vo(c, k)] + X[x.vvoo(c, a, i, j)] * I1[x.vo(b, k)] +
                 X[x.vvoo(b, c, i, j)] * I1[x.vo(a, k)] + X[x.vvoo(a, b, k, i)] * I1[x.vo(c, j)] +
                 X[x.vvoo(c, a, k, i)] * I1[x.vo(b, j)] + X[x.vvoo(b, c, k, i)] * I1[x.vo(a, j)] +
                 X[x.vvoo(a, b, j, k)] * I1[x.vo(c, i)] + X[x.vvoo(c, a, j, k)] * I1[x.vo(b, i)] +
                 X[x.vvoo(b, c, j, k)] * I1[x.vo(a, i)];
      // In the lines with Y(b,.) both pairs of I2 are reversed: I2(a,c,j,i) equals I2(c,a,i,j),
      // since the two sign changes cancel. That is why all nine terms are added.
      s += Y[x.vo(a, k)] * I2[x.vvoo(b, c, i, j)] + Y[x.vo(a, j)] * I2[x.vvoo(b, c, k, i)] +
           Y[x.vo(a, i)] * I2[x.vvoo(b, c, j, k)] + Y[x.vo(b, k)] * I2[x.vvoo(a, c, j, i)] +
           Y[x.vo(b, j)] * I2[x.vvoo(a, c, i, k)] + Y[x.vo(b, i)] * I2[x.vvoo(a, c, k, j)] +
           Y[x.vo(c, k)] * I2[x.vvoo(a, b, i, j)] + Y[x.vo(c, j)] * I2[x.vvoo(a, b, k, i)] +
           Y[x.vo(c, i)] * I2[x.vvoo(a, b, j, k)];
      double sf = 0.0;
      // One virtual index of X is replaced by f and the other two virtual indices sit on I3.
      // Changing the index order in one factor alone would flip the sign of that term.
      for (int f = 0; f < nv; ++f)
        sf += X[x.vvoo(a, f, i, j)] * I3[x.vvvo(b, c, f, k)] +
              X[x.vvoo(a, f, k, i)] * I3[x.vvvo(b, c, f, j)] +
              X[x.vvoo(a, f, j, k)] * I3[x.vvvo(b, c, f, i)] +
              X[x.vvoo(f, b, i, j)] * I3[x.vvvo(a, c, f, k)] +
              X[x.vvoo(f, b, k, i)] * I3[x.vvvo(a, c, f, j)] +
              X[x.vvoo(f, b, j, k)] * I3[x.vvvo(a, c, f, i)] +
              X[x.vvoo(c, f, i, j)] * I3[x.vvvo(a, b, f, k)] +
              X[x.vvoo(c, f, k, i)] * I3[x.vvvo(a, b, f, j)] +
              X[x.vvoo(c, f, j, k)] * I3[x.vvvo(a, b, f, i)];
      double sn = 0.0;
      // The occupied analogue: n takes the place of one occupied index of X, and I4 carries the
      // other two. X(a,b,j,n) with I4(c,n,i,k) again holds two reversals that cancel.
      for (int n = 0; n < no; ++n)
        sn += X[x.vvoo(a, b, n, i)] * I4[x.vooo(c, n, j, k)] +
              X[x.vvoo(c, a, n, i)] * I4[x.vooo(b, n, j, k)] +
              X[x.vvoo(b, c, n, i)] * I4[x.vooo(a, n, j, k)] +
              X[x.vvoo(a, b, j, n)] * I4[x.vooo(c, n, i, k)] +
              X[x.vvoo(c, a, j, n)] * I4[x.vooo(b, n, i, k)] +
              X[x.vvoo(b, c, j, n)] * I4[x.vooo(a, n, i, k)] +
              X[x.vvoo(a, b, n, k)] * I4[x.vooo(c, n, i, j)] +
              X[x.vvoo(c, a, n, k)] * I4[x.vooo(b, n, i, j)] +
              X[x.vvoo(b, c, n, k)] * I4[x.vooo(a, n, i, j)];
      value = T3[t.at(a, b, c, i, j, k)] + ((s + sf) + sn);
    }
    so_t3_store(T3, t, a, b, c, i, j, k, value);
  });
}

} // namespace talvero
