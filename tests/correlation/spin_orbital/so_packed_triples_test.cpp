// The triples kernels on packed triples arrays against their full-array
// namesakes: with random operands that conserve spin (and with the spins
// unknown), every packed kernel's result is the ordered part of the full
// kernel's, the triples operands read through the blocks of their packed
// form; the blocks are the full array's elements at every ordering. The
// ring sums that the kernels can leave to their callers add up to theirs,
// and those of a singles-doubles product formed without the product equal
// those of the formed product.
#include "correlation/spin_orbital/so_packed_triples.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "runtime/memory_stack.hpp"
#include "dense_incore_reference.hpp"
#include "so_triples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::so_packed_triples_tests {
namespace {

using Vec = std::vector<double>;
using test::cc::Tensor;
using test::dense_incore::max_abs;
using test::dense_incore::max_abs_diff;

// The ordered elements of a full triples array.
Vec packed_of(const Vec& full, so_dims d) {
  const so_t3_index t(d);
  const so_t3_packed_index p(d);
  Vec out(std::size_t(p.size()), 0.0);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < c; ++b)
            for (int a = 0; a < b; ++a)
              out[std::size_t(p.at(a, b, c, i, j, k))] = full[std::size_t(t.at(a, b, c, i, j, k))];
  return out;
}

TEST(SpinOrbitalPackedTriples, PackedKernelsGiveTheOrderedPartOfTheFullOnes) {
  test::init_runtime(64, 32);
  // Spins known (three alpha of five occupied, three of seven virtual) with
  // operands that conserve spin, and the same operands with the spins
  // unknown (every tuple visited).
  const so_dims ds{5, 7, 3, 3}, du{5, 7};
  const test::so::Model m = test::so::random_model(ds.no, ds.nv, 51, 0.1, 0.5);
  const test::so::System s = test::so::spin_conserving(m.blocks(), ds.noa, ds.nva);
  const so_blocks_view b = test::so::blocks_view(s);
  auto draw = [&](int level, unsigned seed, const char* kinds) {
    std::vector<int> dims;
    for (const char* k = kinds; *k; ++k) dims.push_back(*k == 'o' ? ds.no : ds.nv);
    Tensor t(dims);
    t.v = test::so::random_amplitudes(m, level, seed, 0.5);
    return test::so::spin_conserving(t, kinds, ds.noa, ds.nva).v;
  };
  const Vec T1 = draw(1, 52, "vo"), T2 = draw(2, 53, "vvoo"), Y2 = draw(2, 54, "vvoo");
  const Vec T3 = draw(3, 55, "vvvooo"), R3 = draw(3, 56, "vvvooo"), R2 = draw(2, 57, "vvoo");
  const Vec R1 = draw(1, 58, "vo");
  for (const so_dims d : {ds, du}) {
    SCOPED_TRACE(d.noa);
    const std::vector<int> slots = so_t3_occupied_slots(d);
    const so_virtual_pairs pairs(d);
    MemDoubles E(so_t3_blocks_size(d)), Ep(so_t3_pair_blocks_size(d));
    const Vec P3 = packed_of(T3, d);
    const so_t3_block_source x = so_t3_expand(E.data(), Ep.data(), P3.data(), slots, pairs, d);
    EXPECT_EQ(x.spin_exact(d), d.noa >= 0);
    // The blocks hold the full array at every ordering of the occupied
    // indices (zero at a repeated one) and of the virtual ones.
    {
      const so_t3_index t(d);
      double worst = 0.0;
      for (int k = 0; k < d.no; ++k)
        for (int j = 0; j < d.no; ++j)
          for (int i = 0; i < d.no; ++i)
            for (int c = 0; c < d.nv; ++c)
              for (int bb = 0; bb < d.nv; ++bb)
                for (int a = 0; a < d.nv; ++a)
                  worst = std::max(worst, std::abs(x.value(a, bb, c, i, j, k) -
                                                   T3[std::size_t(t.at(a, bb, c, i, j, k))]));
      EXPECT_EQ(worst, 0.0);
    }
    struct TriplesCase {
      const char* name;
      void (*full)(double* R, const Vec& T1, const Vec& T2, const Vec& Y2, const Vec& T3,
                   const so_blocks_view& b, so_dims d);
      void (*packed)(double* R, const Vec& T1, const Vec& T2, const Vec& Y2,
                     const so_t3_block_source& X, const so_blocks_view& b, so_dims d);
    };
    const TriplesCase triples[] = {
        {"t3_linear",
         [](double* R, const Vec&, const Vec&, const Vec&, const Vec& X, const so_blocks_view& bl,
            so_dims dd) {
           so_t3_residual_t3_linear(R, X.data(), bl.Foo, bl.Fvv, bl.Roooo, bl.Rvovo, bl.Rvvvv,
                                    dd);
         },
         [](double* R, const Vec&, const Vec&, const Vec&, const so_t3_block_source& X,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_packed_residual_t3_linear(R, X, bl.Foo, bl.Fvv, bl.Roooo, bl.Rvovo, bl.Rvvvv,
                                           dd);
         }},
        {"t1_t3",
         [](double* R, const Vec& t1, const Vec&, const Vec&, const Vec& X,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_residual_t1_t3(R, t1.data(), X.data(), bl.Fvo, bl.Rvooo, bl.Rvvvo, 0.7, dd);
         },
         [](double* R, const Vec& t1, const Vec&, const Vec&, const so_t3_block_source& X,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_packed_residual_t1_t3(R, t1.data(), X, bl.Fvo, bl.Rvooo, bl.Rvvvo, 0.7, dd);
         }},
        {"t2_t3",
         [](double* R, const Vec&, const Vec&, const Vec& y2, const Vec& X,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_residual_t2_t3(R, y2.data(), X.data(), bl.V, dd);
         },
         [](double* R, const Vec&, const Vec&, const Vec& y2, const so_t3_block_source& X,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_packed_residual_t2_t3(R, y2.data(), X, bl.V, dd);
         }},
        {"t2_t2",
         [](double* R, const Vec&, const Vec& t2, const Vec& y2, const Vec&,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_residual_t2_t2(R, t2.data(), y2.data(), bl.Fvo, bl.Rvooo, bl.Rvvvo, 0.5, dd);
         },
         [](double* R, const Vec&, const Vec& t2, const Vec& y2, const so_t3_block_source&,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_packed_residual_t2_t2(R, t2.data(), y2.data(), bl.Fvo, bl.Rvooo, bl.Rvvvo, 0.5,
                                       dd);
         }},
        {"from_t2",
         [](double* R, const Vec&, const Vec& t2, const Vec&, const Vec&,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_residual_from_t2(R, t2.data(), bl.Fvo, bl.Rvooo, bl.Rvvvo, dd);
         },
         [](double* R, const Vec&, const Vec& t2, const Vec&, const so_t3_block_source&,
            const so_blocks_view& bl, so_dims dd) {
           so_t3_packed_residual_from_t2(R, t2.data(), bl.Fvo, bl.Rvooo, bl.Rvvvo, dd);
         }},
        {"vo_vvoo",
         [](double* R, const Vec& t1, const Vec& t2, const Vec&, const Vec&, const so_blocks_view&,
            so_dims dd) { so_vvvooo_add_scaled_vo_vvoo_product(R, t1.data(), t2.data(), 0.3, dd); },
         [](double* R, const Vec& t1, const Vec& t2, const Vec&, const so_t3_block_source&,
            const so_blocks_view&, so_dims dd) {
           so_t3_packed_add_scaled_vo_vvoo_product(R, t1.data(), t2.data(), 0.3, dd);
         }},
    };
    for (const TriplesCase& c : triples) {
      SCOPED_TRACE(c.name);
      Vec full = R3, packed = packed_of(R3, d);
      c.full(full.data(), T1, T2, Y2, T3, b, d);
      c.packed(packed.data(), T1, T2, Y2, x, b, d);
      const Vec expected = packed_of(full, d);
      Vec change(expected.size());
      const Vec start = packed_of(R3, d);
      for (std::size_t k = 0; k < change.size(); ++k) change[k] = expected[k] - start[k];
      EXPECT_GT(max_abs(change), 1e-2);
      EXPECT_LT(max_abs_diff(packed, expected), 1e-13 * max_abs(expected));
    }
    // The doubles and singles terms of a triples operand.
    {
      Vec full = R2, packed = R2;
      so_t2_residual_t1_t3(full.data(), T1.data(), T3.data(), b.V, 0.7, d);
      so_t2_packed_residual_t1_t3(packed.data(), T1.data(), x, b.V, 0.7, d);
      EXPECT_LT(max_abs_diff(packed, full), 1e-13 * max_abs(full));
      full = R2;
      packed = R2;
      so_t2_residual_from_t3(full.data(), T3.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
      so_t2_packed_residual_from_t3(packed.data(), x, b.Fvo, b.Rvooo, b.Rvvvo, d);
      EXPECT_LT(max_abs_diff(packed, full), 1e-13 * max_abs(full));
      Vec f1 = R1, p1 = R1;
      so_t1_residual_from_t3(f1.data(), T3.data(), b.V, d);
      so_t1_packed_residual_from_t3(p1.data(), x, b.V, d);
      EXPECT_LT(max_abs_diff(p1, f1), 1e-13 * max_abs(f1));
    }
    // The ring sums: the three kernels that hold them give their operator
    // instead (with their one-index terms), and the rings of that operator
    // on the same array make up the difference; the rings of a
    // singles-doubles product formed without the product are those of the
    // formed product.
    {
      const std::int64_t W = d.vo() * d.vo();
      struct RingCase {
        const char* name;
        double sign;
        void (*packed)(double* R, const Vec& T1, const Vec& Y2, const so_t3_block_source& X,
                       const so_blocks_view& b, so_dims dd, double* ring);
      };
      const RingCase rings[] = {
          {"t3_linear", 1.0,
           [](double* R, const Vec&, const Vec&, const so_t3_block_source& X,
              const so_blocks_view& bl, so_dims dd, double* ring) {
             so_t3_packed_residual_t3_linear(R, X, bl.Foo, bl.Fvv, bl.Roooo, bl.Rvovo, bl.Rvvvv,
                                             dd, ring);
           }},
          {"t1_t3", 1.0,
           [](double* R, const Vec& t1, const Vec&, const so_t3_block_source& X,
              const so_blocks_view& bl, so_dims dd, double* ring) {
             so_t3_packed_residual_t1_t3(R, t1.data(), X, bl.Fvo, bl.Rvooo, bl.Rvvvo, 0.7, dd,
                                         ring);
           }},
          {"t2_t3", 1.0,
           [](double* R, const Vec&, const Vec& y2, const so_t3_block_source& X,
              const so_blocks_view& bl, so_dims dd, double* ring) {
             so_t3_packed_residual_t2_t3(R, y2.data(), X, bl.V, dd, ring);
           }},
      };
      for (const RingCase& c : rings) {
        SCOPED_TRACE(c.name);
        Vec whole = packed_of(R3, d), split = whole, op(std::size_t(W), 0.0);
        c.packed(whole.data(), T1, Y2, x, b, d, nullptr);
        c.packed(split.data(), T1, Y2, x, b, d, op.data());
        EXPECT_GT(max_abs_diff(split, whole), 1e-3);
        so_t3_packed_rings(split.data(), x, op.data(), c.sign, d);
        EXPECT_LT(max_abs_diff(split, whole), 1e-13 * max_abs(whole));
      }
      // The rings of T1^T2 through the product array and without it.
      Vec P(std::size_t(so_t3_packed_size(d)), 0.0);
      so_t3_packed_add_scaled_vo_vvoo_product(P.data(), T1.data(), T2.data(), 1.0, d);
      MemDoubles E2(so_t3_blocks_size(d)), Ep2(so_t3_pair_blocks_size(d));
      const so_t3_block_source p = so_t3_expand(E2.data(), Ep2.data(), P.data(), slots, pairs, d);
      for (const double* op : {b.Rvovo, static_cast<const double*>(nullptr)}) {
        Vec Wr(static_cast<std::size_t>(W), 0.0);
        if (op) {
          Wr.assign(op, op + W);
        } else {
          // A ring operator of the doubles-triples term (no symmetry of its
          // own between its two pairs).
          so_t3_packed_residual_t2_t3(Vec(P.size()).data(), Y2.data(), x, b.V, d, Wr.data());
        }
        Vec formed = packed_of(R3, d), direct = formed;
        so_t3_packed_rings(formed.data(), p, Wr.data(), 0.6, d);
        so_t3_packed_rings_of_product(direct.data(), Wr.data(), T1.data(), T2.data(), 0.6, d);
        EXPECT_GT(max_abs_diff(formed, packed_of(R3, d)), 1e-3);
        EXPECT_LT(max_abs_diff(direct, formed), 1e-13 * max_abs(formed));
      }
    }
    // The triples step.
    {
      Vec full = T3, packed = P3;
      so_t3_update_denominators(full.data(), R3.data(), b.Foo, b.Fvv, 0.1, d);
      const Vec pr = packed_of(R3, d);
      so_t3_packed_update_denominators(packed.data(), pr.data(), b.Foo, b.Fvv, 0.1, d);
      EXPECT_EQ(packed, packed_of(full, d));
    }
  }
}

} // namespace
} // namespace talvero::so_packed_triples_tests
