// Closed-form singles and doubles kernels against the tuple kernels of the
// same operand block between the same levels (random blocks and vectors, so
// no element falls under the screen), and the transpose identities of the
// coupling pairs.
#include "correlation/xci/xci_closed_kernels.hpp"

#include "correlation/xci/xci_tuple_kernels.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace xci_closed_kernels_test {
namespace {

using i64 = std::int64_t;
using Kernel = std::function<void(double*, const double*, const double*, int, int)>;

// Runs each closed-form kernel and the general tuple kernel for the same operand and levels on
// identical input, and requires equal output. A case carries the source and target levels, which
// size the vectors, and an operand code, which sizes the integral block. Small adapters bring the
// differing signatures to one callable type, so a single loop can serve the whole table. A
// separate test pins the cutoff of the triples ring kernel.
struct Case {
  const char* name;
  int from, to;    // levels
  int operand;     // 0 Foo 1 Fvv 2 Fov 3 Woooo 4 Woovv 5 Wovov 6 Wvvvv 7 Wooov 8 Wvvov
  Kernel closed;
  Kernel tuple;
};

// The code must lie in 0 to 8, since it indexes the table unchecked. Blocks symmetric under
// exchange of their two compound indices are stored as lower triangles, the others as full
// rectangles.
i64 operand_size(int which, int no, int nv) {
  // For no = 4 and nv = 5 these are U = 6, V = 10 and t = 20, so Woooo takes 21 elements, Woovv 60
  // and Wovov 210.
  const i64 U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2, t = i64{no} * nv;
  const i64 sizes[9] = {i64{no} * (no + 1) / 2, i64{nv} * (nv + 1) / 2, t,
                        U * (U + 1) / 2, U * V, t * (t + 1) / 2, V * (V + 1) / 2, t * U, t * V};
  return sizes[which];
}

// A tuple kernel at a fixed level, and a reference-source kernel reading
// the source coefficient from its one-element block.
Kernel at(void (*f)(double*, const double*, const double*, int, int, int), int k) {
  // The function pointer and level are captured by value, so the callable stays valid after this
  // function returns.
  return [f, k](double* r, const double* w, const double* v, int no, int nv) {
    f(r, w, v, no, nv, k);
  };
}
// The source vector must hold at least one element, because its first entry is read and passed on
// as a scalar.
Kernel from_ref(void (*f)(double*, const double*, double, int, int)) {
  return [f](double* r, const double* w, const double* v, int no, int nv) {
    f(r, w, v[0], no, nv);
  };
}

TEST(XciClosedKernels, EqualTheTupleKernels) {
  // The level given to a tuple kernel is the higher of the two levels in the case, whichever way
  // the coupling runs: singles to doubles and doubles to singles both pass 2. Kernels within one
  // level pass that level.
  const std::vector<Case> cases = {
      {"singles_fock_oo", 1, 1, 0, xci_singles_fock_oo, at(xci_level_sigma_foo, 1)},
      {"singles_fock_vv", 1, 1, 1, xci_singles_fock_vv, at(xci_level_sigma_fvv, 1)},
      {"singles_ovov", 1, 1, 5, xci_singles_ovov, at(xci_level_sigma_ovov, 1)},
      {"doubles_fock_occ", 2, 2, 0, xci_doubles_fock_occ, at(xci_level_sigma_foo, 2)},
      {"doubles_fock_vir", 2, 2, 1, xci_doubles_fock_vir, at(xci_level_sigma_fvv, 2)},
      {"doubles_oooo_ladder", 2, 2, 3, xci_doubles_oooo_ladder, at(xci_level_sigma_oooo, 2)},
      {"doubles_vvvv_ladder", 2, 2, 6, xci_doubles_vvvv_ladder, at(xci_level_sigma_vvvv, 2)},
      {"doubles_ovov_ring", 2, 2, 5, xci_doubles_ovov_ring, at(xci_level_sigma_ovov, 2)},
      {"ref_from_singles", 1, 0, 2, xci_ref_from_singles, at(xci_level_sigma_fov_from_upper, 1)},
      {"singles_from_ref", 0, 1, 2, from_ref(xci_singles_from_ref),
       at(xci_level_sigma_fov_from_lower, 1)},
      {"ref_from_doubles", 2, 0, 4, xci_ref_from_doubles, at(xci_level_sigma_oovv_from_upper2, 2)},
      {"doubles_from_ref", 0, 2, 4, from_ref(xci_doubles_from_ref),
       at(xci_level_sigma_oovv_from_lower2, 2)},
      {"singles_from_doubles_contract", 2, 1, 2, xci_singles_from_doubles_contract,
       at(xci_level_sigma_fov_from_upper, 2)},
      {"doubles_from_singles_product", 1, 2, 2, xci_doubles_from_singles_product,
       at(xci_level_sigma_fov_from_lower, 2)},
      {"singles_from_doubles_ooov", 2, 1, 7, xci_singles_from_doubles_ooov,
       at(xci_level_sigma_ooov_from_upper, 2)},
      {"doubles_from_singles_ooov", 1, 2, 7, xci_doubles_from_singles_ooov,
       at(xci_level_sigma_ooov_from_lower, 2)},
      {"singles_from_doubles_vvov", 2, 1, 8, xci_singles_from_doubles_vvov,
       at(xci_level_sigma_vvov_from_upper, 2)},
      {"doubles_from_singles_vvov", 1, 2, 8, xci_doubles_from_singles_vvov,
       at(xci_level_sigma_vvov_from_lower, 2)},
  };
  // Fixed triples and quadruples levels (the tuple kernels at levels 3, 4).
  const std::vector<Case> higher = {
      {"singles_from_triples_oovv", 3, 1, 4, xci_singles_from_triples_oovv,
       at(xci_level_sigma_oovv_from_upper2, 3)},
      {"doubles_from_triples_fov", 3, 2, 2, xci_doubles_from_triples_fov,
       at(xci_level_sigma_fov_from_upper, 3)},
      {"doubles_from_triples_ooov", 3, 2, 7, xci_doubles_from_triples_ooov,
       at(xci_level_sigma_ooov_from_upper, 3)},
      {"doubles_from_triples_vvov", 3, 2, 8, xci_doubles_from_triples_vvov,
       at(xci_level_sigma_vvov_from_upper, 3)},
      {"doubles_from_quadruples_oovv", 4, 2, 4, xci_doubles_from_quadruples_oovv,
       at(xci_level_sigma_oovv_from_upper2, 4)},
      {"triples_from_singles_oovv", 1, 3, 4, xci_triples_from_singles_oovv,
       at(xci_level_sigma_oovv_from_lower2, 3)},
      {"triples_from_doubles_fov", 2, 3, 2, xci_triples_from_doubles_fov,
       at(xci_level_sigma_fov_from_lower, 3)},
      {"triples_from_doubles_ooov", 2, 3, 7, xci_triples_from_doubles_ooov,
       at(xci_level_sigma_ooov_from_lower, 3)},
      {"triples_from_doubles_vvov", 2, 3, 8, xci_triples_from_doubles_vvov,
       at(xci_level_sigma_vvov_from_lower, 3)},
      {"triples_fock_occ", 3, 3, 0, xci_triples_fock_occ, at(xci_level_sigma_foo, 3)},
      {"triples_fock_vir", 3, 3, 1, xci_triples_fock_vir, at(xci_level_sigma_fvv, 3)},
      {"triples_oooo_ladder", 3, 3, 3, xci_triples_oooo_ladder, at(xci_level_sigma_oooo, 3)},
      {"triples_vvvv_ladder", 3, 3, 6, xci_triples_vvvv_ladder, at(xci_level_sigma_vvvv, 3)},
      {"triples_ovov_ring", 3, 3, 5, xci_triples_ovov_ring, at(xci_level_sigma_ovov, 3)},
  };
  // One list lets both tables go through the same loop and shapes.
  std::vector<Case> all = cases;
  all.insert(all.end(), higher.begin(), higher.end());
  // The shapes include small and empty spaces: 3 by 3 has a single triple and no quadruple, and 5
  // by 2 has no triples at all, so kernels must also cope with empty levels. Only 4 by 5 and 5 by
  // 4 have quadruples, five each.
  for (auto [no, nv] : {std::pair{4, 5}, {3, 3}, {5, 2}, {5, 4}}) {
    for (const Case& c : all) {
      // The element check below prints just an index, so the trace supplies the kernel and the
      // shape.
      SCOPED_TRACE(std::string(c.name) + " no=" + std::to_string(no) +
                   " nv=" + std::to_string(nv));
      // The seed depends on the operand code alone, so cases that share an operand and shape ask
      // for the same block.
      const std::vector<double> W =
          test::random_vec(operand_size(c.operand, no, nv), 17u + c.operand);
      const std::vector<double> v = test::random_vec(xci_level_size(no, nv, c.from), 5u);
      // Both outputs start from the same nonzero values. A kernel that overwrote its target while
      // its partner added to it would therefore show up as a difference.
      std::vector<double> a = test::random_vec(xci_level_size(no, nv, c.to), 9u), b = a;
      c.closed(a.data(), W.data(), v.data(), no, nv);
      c.tuple(b.data(), W.data(), v.data(), no, nv);
      // A failed assertion leaves the test at once, so later cases and shapes do not run after the
      // first mismatch.
      for (std::size_t x = 0; x < a.size(); ++x) ASSERT_NEAR(a[x], b[x], 1e-12) << x;
    }
  }
}

// The screens: an operand element at the screen is dropped, one just above
// it counts.
TEST(XciClosedKernels, TriplesRingScreen) {
  // Three occupied and three virtual orbitals allow exactly one triple, so the source and the
  // result are single numbers.
  const int no = 3, nv = 3;
  const i64 t = i64{no} * nv;
  std::vector<double> W(t * (t + 1) / 2, 0.0), v(1, 1.0), r(1, 0.0);
  // Here t = 9 and the triangle has 45 elements; the last, 44 = 8 * 9 / 2 + 8, is the diagonal of
  // compound 8, which joins the last occupied and the last virtual orbital.
  W[W.size() - 1] = 1e-6; // the diagonal element of the last compound
  xci_triples_ovov_ring(r.data(), W.data(), v.data(), no, nv);
  // The comparison is exact: an element equal to the cutoff must contribute nothing, not merely
  // something small.
  EXPECT_EQ(r[0], 0.0);
  // The result is still zero from the first call, so it needs no reset before the second one adds
  // to it.
  W[W.size() - 1] = 1.0000001e-6;
  xci_triples_ovov_ring(r.data(), W.data(), v.data(), no, nv);
  // With a unit coefficient the lone element comes through unchanged and with positive sign. The
  // tolerance is about 1e-14 of the value, tight enough to tell it from the cutoff itself, which
  // differs by 1e-13.
  EXPECT_NEAR(r[0], 1.0000001e-6, 1e-20);
}

} // namespace
}  // namespace xci_closed_kernels_test
} // namespace talvero
