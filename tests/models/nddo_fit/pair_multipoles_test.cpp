// Long-range multipole table of an atom pair: the inverse-power series must
// reproduce the exact two-electron integrals (AA|BB) of well separated atoms
// (where the overlap corrections are far below the tolerance), for o and v
// sets and shells up to d, and leave the powers above each shell
// combination's order at zero.
#include "models/nddo_fit/pair_multipoles.hpp"

#include "models/nddo_gaussian/gauss_eri.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace pair_multipoles_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

int shell_of(int f) { return static_cast<int>(std::sqrt(static_cast<double>(f) + 0.5)); }

struct Case {
  const char* name;
  const nddo_atom_type_rec* A;
  const nddo_atom_type_rec* B;
  nddo_pair_product_sets sets;
  double R;
};

void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const int H = nddo_pair_product_powers(*c.A, *c.B, c.sets);
  Vec table(static_cast<std::size_t>(nddo_pair_product_size(*c.A, *c.B, c.sets)), 7.0);
  ASSERT_EQ(nddo_pair_product_table(table.data(), *c.A, *c.B, c.sets), H);
  const double posA[3] = {0.0, 0.0, 0.5 * c.R}, posB[3] = {0.0, 0.0, -0.5 * c.R};
  nddo_gauss_eri_args args;
  args.pos[0] = args.pos[1] = posA;
  args.pos[2] = args.pos[3] = posB;
  args.atom[0] = args.atom[1] = c.A;
  args.atom[2] = args.atom[3] = c.B;
  args.set[0] = c.sets.a1;
  args.set[1] = c.sets.a2;
  args.set[2] = c.sets.b1;
  args.set[3] = c.sets.b2;
  const int n1 = args.set[0] ? c.A->nv : c.A->no, n2 = args.set[1] ? c.A->nv : c.A->no;
  const int n3 = args.set[2] ? c.B->nv : c.B->no, n4 = args.set[3] ? c.B->nv : c.B->no;
  Vec exact(static_cast<std::size_t>(n1) * n2 * n3 * n4);
  nddo_gauss_eri_block(exact.data(), args);
  double largest = 0.0;
  for (int f4 = 0; f4 < n4; ++f4)
    for (int f3 = 0; f3 < n3; ++f3)
      for (int f2 = 0; f2 < n2; ++f2)
        for (int f1 = 0; f1 < n1; ++f1) {
          const i64 at = f1 + i64{n1} * (f2 + i64{n2} * (f3 + i64{n3} * f4));
          const double* cp = table.data() + at * H;
          const int order = shell_of(f1) + shell_of(f2) + shell_of(f3) + shell_of(f4) + 1;
          double sum = 0.0;
          for (int p = 1; p <= H; ++p) {
            if (p > order) {
              EXPECT_EQ(cp[p - 1], 0.0) << f1 << f2 << f3 << f4 << " p=" << p;
            }
            sum += cp[p - 1] / std::pow(c.R, p);
          }
          largest = std::max(largest, std::fabs(exact[at]));
          EXPECT_NEAR(sum, exact[at], 1e-12) << f1 << f2 << f3 << f4;
        }
  EXPECT_GT(largest, 1e-3); // the comparison is not between zeros
}

TEST(NddoPairProductTable, InversePowerSeriesEqualsSeparatedAtomIntegrals) {
  test::init_runtime(64, 8);
  const auto el = test::nddo_gauss_elements();
  const Case cases[] = {
      {"C o o | O o o at 15", el.C.get(), el.O.get(), {0, 0, 0, 0}, 15.0},
      {"C o o | O o o at 21", el.C.get(), el.O.get(), {0, 0, 0, 0}, 21.0},
      {"O o o | C v o at 16", el.O.get(), el.C.get(), {0, 0, 1, 0}, 16.0},
      {"C v v | C o v at 17", el.C.get(), el.C.get(), {1, 1, 0, 1}, 17.0},
      {"H o v | C v v at 40", el.H.get(), el.C.get(), {0, 1, 1, 1}, 40.0},
  };
  for (const Case& c : cases) check_case(c);
}

TEST(NddoPairProductTable, SFunctionsGiveTheProductOfTheCharges) {
  test::init_runtime(64, 8);
  // Two hydrogen 1s o functions: one power, coefficient 1 (unit charges).
  const auto el = test::nddo_gauss_elements();
  const nddo_pair_product_sets oo{};
  ASSERT_EQ(nddo_pair_product_powers(*el.H, *el.H, oo), 1);
  double c = 0.0;
  nddo_pair_product_table(&c, *el.H, *el.H, oo);
  EXPECT_NEAR(c, 1.0, 1e-7); // STO-3G coefficients are given to 8 digits
  // An empty set (oxygen has no v functions) gives no table.
  EXPECT_EQ(nddo_pair_product_powers(*el.O, *el.H, {1, 0, 0, 0}), 0);
  EXPECT_EQ(nddo_pair_product_size(*el.O, *el.H, {1, 0, 0, 0}), 0);
}

} // namespace
} // namespace pair_multipoles_test
} // namespace talvero
