// Taylor terms of the exchange-correlation energy over density matrices,
// against the potential and response matrices of the orbital-basis XC loops
// (E0, E1 = Tr(v X), E2 = 1/2 Tr(f[X] X)) and, for the third order, against
// central differences of E2 along the perturbation (dE2/dt = 3 E3), for a
// closed-shell local and an open-shell gradient-corrected functional.
#include "analysis/density/xc_decomposition.hpp"

#include "../../scf/xc_for_densities_support.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "test_support.hpp"
#include "dft/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace xc_decomposition_test {
namespace {

// Packed sum of the columns' outer products (n rows, k columns of C).
std::vector<double> packed_density(const std::vector<double>& C, int n, int k) {
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int c = 0; c < k; ++c) D[i * (i + 1) / 2 + j] += C[c * n + i] * C[c * n + j];
  return D;
}

std::vector<double> orbitals(int n, int k, double phase) {
  std::vector<double> C(static_cast<std::size_t>(n) * k);
  for (std::size_t q = 0; q < C.size(); ++q) C[q] = 0.45 * std::sin(0.7 * q + phase);
  return C;
}

std::vector<double> axpy(const std::vector<double>& x, double t, const std::vector<double>& y) {
  std::vector<double> z(x);
  for (std::size_t q = 0; q < z.size(); ++q) z[q] += t * y[q];
  return z;
}

TEST(XcTaylorTermsDm, MatchPotentialAndResponseMatricesAndDifferences) {
  struct Case {
    const char* functional;
    bool closed;
  } cases[] = {{"VWN5", true}, {"PBE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functional);
    test::init_runtime(32, 32);
    xc_density_test::store_system(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 30, 110,
                                  1.0);
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* basis = bas_load(1, rec::Basis, mol);
    grid_rec* grid = mol_load_grid(1, rec::Grid);
    const int n = basis->nf;
    std::vector<double> W(grid->npoints[0]);
    grid_build_points(W.data(), nullptr, nullptr, basis, grid, 1);
    const functional_rec f = xc_test::make_functional(c.functional);

    const std::vector<double> Ra = packed_density(orbitals(n, 2, 0.3), n, 2);
    const std::vector<double> Rb = c.closed ? Ra : packed_density(orbitals(n, 2, 1.1), n, 2);
    std::vector<double> Xa(Ra.size()), Xb(Ra.size());
    for (std::size_t q = 0; q < Xa.size(); ++q) {
      Xa[q] = 0.03 * std::cos(1.3 * q + 0.2);
      Xb[q] = c.closed ? Xa[q] : 0.02 * std::sin(0.9 * q + 0.4);
    }
    const xc_taylor_terms t =
        prop_xc_taylor_terms_dm(basis, grid, W.data(), Ra.data(), Rb.data(), Xa.data(), Xb.data(),
                                f, 3);

    // The potential matrices and the energy of the orbital-basis loop.
    std::vector<double> Fa(Ra.size()), Fb(Ra.size());
    double ex = 0.0, ec = 0.0;
    grid_xc_energy_matrices(&ex, &ec, Fa.data(), Fb.data(), Ra.data(), Rb.data(), basis, grid,
                            W.data(), &f, 0, 1);
    EXPECT_NEAR(t.ex, ex, 1e-10 * std::fabs(ex));
    EXPECT_NEAR(t.ec, ec, 1e-10 * std::fabs(ec) + 1e-12);
    const double e1 = mat_trace_product(Fa.data(), Xa.data(), n, 0, 0) +
                      mat_trace_product(Fb.data(), Xb.data(), n, 0, 0);
    EXPECT_NEAR(t.e1, e1, 1e-10 * std::fabs(e1));
    EXPECT_GT(std::fabs(t.e1), 1e-3);

    // The response matrices of the perturbation.
    std::vector<double> Ga(Ra.size(), 0.0), Gb(Ra.size(), 0.0);
    grid_xc_response_matrices(Ga.data(), Gb.data(), Xa.data(), Xb.data(), Ra.data(), Rb.data(),
                              basis, grid, W.data(), &f, 0, 1);
    const double e2 = 0.5 * (mat_trace_product(Ga.data(), Xa.data(), n, 0, 0) +
                             mat_trace_product(Gb.data(), Xb.data(), n, 0, 0));
    EXPECT_NEAR(t.e2, e2, 1e-9 * std::fabs(e2));
    EXPECT_GT(std::fabs(t.e2), 1e-5);

    // Third order from the change of E2 along the perturbation (the
    // difference error falls as h^2 and is below 1e-5 relative at this step).
    const double h = 1e-5;
    auto e2_at = [&](double s) {
      const std::vector<double> A = axpy(Ra, s, Xa), B = axpy(Rb, s, Xb);
      return prop_xc_taylor_terms_dm(basis, grid, W.data(), A.data(), B.data(), Xa.data(),
                                     Xb.data(), f, 2)
          .e2;
    };
    const double d3 = (e2_at(h) - e2_at(-h)) / (2 * h) / 3.0;
    EXPECT_NEAR(t.e3, d3, 3e-5 * std::fabs(d3));
    EXPECT_GT(std::fabs(t.e3), 1e-7);
    mem(mol, 0, -1);
  }
}

} // namespace
}  // namespace xc_decomposition_test
} // namespace talvero

namespace talvero {
namespace xc_decomposition_test {
namespace {

// The fitted form on the records of a converged open-shell Kohn-Sham run of
// the hydroxyl radical, with the densities moved towards the reference:
// da(t) = r + t (da - r), db(t) = r + t (db - r), r = atomic_d / 2. The
// printed orders then form the Taylor series of the exact value in t, so
// for small t the remainder after third order falls far below that after
// first order (a wrong spin part of E2 or E3 would show here), and t = 0
// gives E0 = E and vanishing higher orders.
class XcManyBodyFit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=energy theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n$grid accuracy=1e-6 $end\n"
        "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0 0 1.8325\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    molecule_rec* mol = mol_load(0, rec::Molecule);
    nfit = bas_load(0, rec::Basis2, mol)->nf;
    mem(mol, 0, -1);
    ref = test::read_doubles(rec::atomic_d, nfit);
    da = test::read_doubles(rec::da, nfit);
    db = test::read_doubles(rec::db, nfit);
  }
  // The remainders dE printed after orders 0 .. 3 of the whole molecule and
  // the orders themselves, at step t.
  std::vector<double> run(double t) {
    std::vector<double> a(nfit), b(nfit);
    for (int p = 0; p < nfit; ++p) {
      a[p] = 0.5 * ref[p] + t * (da[p] - 0.5 * ref[p]);
      b[p] = 0.5 * ref[p] + t * (db[p] - 0.5 * ref[p]);
    }
    test::write_doubles(rec::test::ta, a);
    test::write_doubles(rec::test::tb, b);
    const std::string out = test::capture_stdout([] {
      prop_xc_many_body_fit(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W, rec::atomic_d, rec::test::ta, rec::test::tb,
                            rec::functional);
    });
    std::vector<double> v;
    for (int k = 0; k < 4; ++k) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(out, m,
                                    std::regex("\n E" + std::to_string(k) +
                                               "= *(\\S+) dE= *(\\S+)\n")))
          << out;
      v.push_back(std::stod(m[1]));
      v.push_back(std::stod(m[2]));
    }
    return v;
  }
  int nfit = 0;
  std::vector<double> ref, da, db;
};

TEST_F(XcManyBodyFit, OrdersAreTheTaylorSeriesAboutTheReference) {
  // Open shell: the two spins deform differently.
  double spin = 0.0;
  for (int p = 0; p < nfit; ++p) spin += std::fabs(da[p] - db[p]);
  ASSERT_GT(spin, 0.1);
  const std::vector<double> zero = run(0.0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(zero[2 * k + 1], 0.0) << k;
  for (int k = 1; k < 4; ++k) EXPECT_EQ(zero[2 * k], 0.0) << k;

  const double t = 0.05;
  const std::vector<double> v = run(t);
  // Remainders after orders 0 .. 3 (printed to 1e-8): each order takes
  // away what the next power of t leaves.
  EXPECT_GT(std::fabs(v[3]), 1e-4);
  EXPECT_LT(std::fabs(v[3]), 0.3 * std::fabs(v[1]));
  EXPECT_LT(std::fabs(v[5]), 0.01 * std::fabs(v[3]));
  EXPECT_LT(std::fabs(v[7]), 0.1 * std::fabs(v[5]));
  // Orders scale as t^k against the full deformation.
  const std::vector<double> full = run(1.0);
  EXPECT_NEAR(v[0], full[0], 1e-8);
  for (int k = 1; k < 4; ++k)
    EXPECT_NEAR(v[2 * k], std::pow(t, k) * full[2 * k], 1e-8 + 1e-6 * std::fabs(v[2 * k])) << k;
}

} // namespace
}  // namespace xc_decomposition_test
} // namespace talvero

namespace talvero {
namespace xc_decomposition_test {
namespace {

// The density-matrix form's terms of water PBE/6-31G about its reference
// P0 (half the atomic occupation of each basis function on the diagonal)
// are the Taylor coefficients of E(t) = Exc[P0 + t (D - P0)] on the run's
// grid: central differences of E(t) with steps of 5e-5 give E1, E2 and E3
// (1.43399713, -0.8979 and -33.0 against 1.43399713, -0.8977 and -33.27).
// The series converges only for |t| below about 1e-3 (differences with a
// step of 2e-3 give an E3 of -9.3): P0 holds the inner functions alone, so
// in the tails the reference density falls far below the deformation, and
// to third order the series misses E(1) = Exc[D] by 34 hartree.
TEST(XcManyBodyDm, TermsAreTheTaylorCoefficientsAboutTheReference) {
  test::init_runtime(128, 128);
  setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  test::set_input(
      "$control task=energy theory=dft basis=6-31G $end\n"
      "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n"
      "$molecule\n cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n$end\n");
  test::capture_stdout([] { job_run_task(); });
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const int n = basis->nf;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  const std::vector<double> W = test::read_doubles(rec::grid_W, grid->npoints[0]);
  const std::vector<double> D = test::read_doubles(rec::Da, static_cast<int>(np));
  functional_rec f{};
  rec_read(rec::functional, 0, &f, sizeof f);
  std::vector<double> occ(static_cast<std::size_t>(n)), P0(np, 0.0), X(np);
  bas_atomic_occupations(occ.data(), basis->sets, mol->natom);
  for (int i = 0; i < n; ++i) P0[static_cast<std::size_t>(i) * (i + 1) / 2 + i] = 0.5 * occ[static_cast<std::size_t>(i)];
  for (std::size_t k = 0; k < np; ++k) X[k] = D[k] - P0[k];
  const xc_taylor_terms t =
      prop_xc_taylor_terms_dm(basis, grid, W.data(), P0.data(), P0.data(), X.data(), X.data(), f, 3);
  auto E = [&](double s) {
    const std::vector<double> A = axpy(P0, s, X);
    const xc_taylor_terms e =
        prop_xc_taylor_terms_dm(basis, grid, W.data(), A.data(), A.data(), nullptr, nullptr, f, 0);
    return e.ex + e.ec;
  };
  auto e3 = [&](double h) { return (E(2 * h) - 2 * E(h) + 2 * E(-h) - E(-2 * h)) / (2 * h * h * h) / 6; };
  const double h = 5e-5, e0 = E(0), ep = E(h), em = E(-h), e2p = E(2 * h), e2m = E(-2 * h);
  EXPECT_NEAR(t.ex + t.ec, e0, 1e-12);
  EXPECT_NEAR(t.e1, (8 * (ep - em) - (e2p - e2m)) / (12 * h), 1e-7);
  EXPECT_NEAR(t.e2, (-e2p + 16 * ep - 30 * e0 + 16 * em - e2m) / (24 * h * h), 5e-4 * std::fabs(t.e2));
  EXPECT_NEAR(t.e3, (e2p - 2 * ep + 2 * em - e2m) / (2 * h * h * h) / 6, 0.03 * std::fabs(t.e3));
  EXPECT_GT(std::fabs(t.e3), 10.0);
  // Beyond the radius of convergence.
  EXPECT_GT(std::fabs(e3(2e-3) - t.e3), 10.0);
  EXPECT_GT(std::fabs(t.ex + t.ec + t.e1 + t.e2 + t.e3 - E(1.0)), 10.0);
  mem(mol, 0, -1);
}

} // namespace
}  // namespace xc_decomposition_test
} // namespace talvero
