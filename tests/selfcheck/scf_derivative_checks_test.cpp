// The finite-difference self-check of the XC derivative matrices on a small
// system (closed and open shell): analytic and numeric agree, only open
// shells print beta blocks, the molecule record ends with exactly the
// reference coordinates and the temporary records are gone; the same for the
// XC, Coulomb and exchange Hessian checks. The checks whose analytic stages
// this version lacks stop with the missing owner.
#include "selfcheck/scf_derivative_checks.hpp"

#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "../scf/xc_for_densities_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

std::vector<double> coordinates() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<double> x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

scf_xc_stage stage(const char* functional, int restricted) {
  scf_xc_stage s;
  s.molecule = "Molecule";
  s.basis = "Basis";
  s.grid = "Grid";
  s.functional = xc_test::make_functional(functional);
  s.restricted = restricted;
  return s;
}

// Two atoms with s and p functions and spin densities "Da", "Db"; returns
// the basis size.
int store_two_atoms() {
  xc_density_test::store_system({0.0, 0.1, -0.7, 0.2, 0.0, 0.8},
                                {{{0, {{2.0, 1.0}}}, {1, {{0.8, 1.0}}}}, {{0, {{0.9, 1.0}}}}}, 16,
                                50, 1.0);
  const int n = xc_density_test::basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> Da(np), Db(np);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = i * (i + 1) / 2 + j;
      Da[q] = (i == j ? 0.6 : 0.0) + 0.1 * std::cos(1.3 * q);
      Db[q] = (i == j ? 0.4 : 0.0) + 0.08 * std::sin(0.7 * q);
    }
  rec_write(rec::Da, 0, Da.data(), 8 * np);
  rec_write(rec::Db, 0, Db.data(), 8 * np);
  return n;
}

TEST(ScfDerivativeChecks, XcDerivativeMatricesAgreeAndLeaveRecordsAsFound) {
  test::init_runtime(32, 32);
  const int n = store_two_atoms();
  const std::vector<double> reference = coordinates();
  for (int restricted : {1, 0}) {
    SCOPED_TRACE("restricted " + std::to_string(restricted));
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      const scf_xc_stage s = stage(restricted ? "PBE" : "BLYP", restricted);
      worst = scf_check_xc_deriv_matrices("Da", "Db", s, n);
    });
    EXPECT_LT(worst, 1e-7) << out;
    EXPECT_NE(out.find("Fa(6):"), std::string::npos);
    EXPECT_EQ(out.find("Fb(1):") != std::string::npos, restricted == 0);
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {"Fa_tmp", "Fb_tmp", "Fax_tmp", "Fbx_tmp"})
      EXPECT_FALSE(rec_exists(name)) << name;
  }
}

TEST(ScfDerivativeChecks, XcHessianAgreesAndLeavesRecordsAsFound) {
  test::init_runtime(32, 32);
  store_two_atoms();
  const std::vector<double> reference = coordinates();
  for (int restricted : {1, 0}) {
    SCOPED_TRACE("restricted " + std::to_string(restricted));
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      worst = scf_check_xc_hessian("Da", "Db", stage(restricted ? "PBE" : "BLYP", restricted));
    });
    EXPECT_LT(worst, 1e-6) << out;
    EXPECT_NE(out.find("d:"), std::string::npos);
    EXPECT_NE(out.find("max="), std::string::npos);
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {"G_tmp", "H_tmp"}) EXPECT_FALSE(rec_exists(name)) << name;
  }
}

// The Coulomb and exchange Hessian checks on a diatomic: small differences,
// the report's lines, the reference coordinates kept, no record left.
TEST(ScfDerivativeChecks, CoulombAndExchangeHessiansAgreeAndLeaveRecordsAsFound) {
  test::init_runtime(32, 32);
  store_two_atoms();
  const std::vector<double> reference = coordinates();
  scf_exchange_stage x;
  x.estimates = "QNN";
  x.owners = "Kll";
  x.cut = 1e-12;
  x.scale = 0.5;
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    x.restricted = kind == 1 ? 1 : 0;
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      worst = kind == 0 ? scf_check_coulomb_hessian("Da", 1e-12)
                        : scf_check_exchange_hessian("Da", "Db", x);
    });
    // Two-point differences with steps of 1e-4 bohr: about 3e-9 here.
    EXPECT_LT(worst, 1e-7) << out;
    for (const char* line : {"H:\n", "d:\n", "max="})
      EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {"G_tmp", "H_tmp", "Fa_tmp", "Fb_tmp"})
      EXPECT_FALSE(rec_exists(name)) << name;
  }
}

TEST(ScfDerivativeChecks, ChecksWithoutAnalyticStagesStop) {
  test::init_runtime(16, 16);
  xc_density_test::store_system({0.0, 0.0, 0.0, 0.0, 0.0, 1.4}, {{{0, {{1.0, 1.0}}}}}, 10, 26,
                                1.0);
  const scf_xc_stage s = stage("PBE", 1);
  const struct {
    std::function<void()> run;
    const char* owner;
  } cases[] = {
      {[] { scf_check_one_electron_derivs("Molecule", nullptr, "Basis", 1); },
       "(scf_deriv1_one_electron)"},
      {[&] { scf_check_c6_hessian(s); }, "(scf_c6_hessian)"},
      {[&] { scf_check_c6_gradient(s); }, "(scf_c6_gradient)"},
      {[&] { scf_check_c6_deriv_matrices("Da", "Db", s, 1); }, "(scf_c6_deriv_matrices)"},
      {[&] { scf_check_c6_potential("Da", s, 1); }, "(scf_c6_potential)"},
      {[&] { scf_check_c6_response("Da", "Dax", s, 1, 1); }, "(scf_c6_response)"},
  };
  for (const auto& c : cases) {
    const test::ChildResult r = test::run_in_child(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not available in this version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.owner), std::string::npos) << r.out;
  }
}

} // namespace
} // namespace talvero
