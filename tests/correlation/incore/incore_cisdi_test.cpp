// Ionised CISD states of random closed-shell systems: two electrons give the
// exact cation (the one-hole and two-hole-one-particle space is all of it),
// and the density blocks of the selected root remove one electron and
// reproduce its energy as the sum of every block times its Fock or integral
// block (the energy is linear in them at a fixed eigenvector).
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/record_names.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvero {
namespace incore_cisdi_test {
namespace {

using namespace test::dense_incore;
using i64 = std::int64_t;

Vec read_all(record_name<double> name, std::size_t n) {
  Vec x(n);
  rec_read_as(name, x.data(), i64(n));
  return x;
}

double contract(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

struct root_result {
  double e = 0.0, trace = 0.0, from_densities = 0.0;
  std::string out;
};

// Root m of n states of sys, with the trace of the one-particle density and
// the energy of all density blocks.
root_result solve(const System& sys, int n, int m) {
  const int o = sys.o, v = sys.v;
  const icc_record_set r = test::write_incore_records(sys);
  root_result x;
  x.out = test::capture_stdout([&] { icc_solve_cisdi(r, &x.e, n, m); });
  EXPECT_EQ(x.out.find("not converged"), std::string::npos) << x.out;
  const Vec Doo = read_all(r.doo, sys.Foo.size()), Dvv = read_all(r.dvv, sys.Fvv.size());
  for (int i = 0; i < o; ++i) x.trace += Doo[std::size_t(i) * o + i];
  for (int a = 0; a < v; ++a) x.trace += Dvv[std::size_t(a) * v + a];
  x.from_densities = contract(Doo, sys.Foo) + contract(Dvv, sys.Fvv) +
                     contract(read_all(r.dvo, sys.Fvo.size()), sys.Fvo) +
                     contract(read_all(r.poooo, sys.Roooo.size()), sys.Roooo) +
                     contract(read_all(r.pvooo, sys.Rvooo.size()), sys.Rvooo) +
                     contract(read_all(r.pvvoo, sys.Rvvoo.size()), sys.Rvvoo) +
                     contract(read_all(r.pvovo, sys.Rvovo.size()), sys.Rvovo);
  icc_free_records(r);
  return x;
}

TEST(IncoreCisdi, TwoElectronStateIsTheExactCation) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(1, 4, 13u, false, 0.6), 0.5);
  const root_result x = solve(sys, 1, 0);
  EXPECT_NEAR(x.e, one_electron_levels(sys)[0] - sys.e0, 1e-10) << x.out;
  EXPECT_NE(x.out.find("\n CISD(I):\n E:\n"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find(" St.  0: E="), std::string::npos) << x.out;
  EXPECT_NEAR(x.trace, -1.0, 1e-10);
  EXPECT_NEAR(x.from_densities, x.e, 1e-10);
}

TEST(IncoreCisdi, DensitiesOfTheSelectedRootGiveItsEnergy) {
  test::init_runtime(16, 16);
  // A non-Brillouin reference: the ov Fock block enters too.
  const System gapped = gapped_system(make_system(2, 3, 29u, false, 0.5), 0.5);
  for (int m : {0, 1}) {
    SCOPED_TRACE(m);
    const root_result x = solve(gapped, 2, m);
    EXPECT_NEAR(x.trace, -1.0, 1e-10);
    EXPECT_NEAR(x.from_densities, x.e, 1e-10) << x.out;
    EXPECT_NE(x.out.find("\n" + std::string(rec::ci_Doo) + "(1,0):\n"), std::string::npos)
        << x.out;
  }
  EXPECT_LT(solve(gapped, 2, 0).e, solve(gapped, 2, 1).e);
}

} // namespace
}  // namespace incore_cisdi_test
} // namespace talvero
