// The finite-difference self-check of the XC derivative matrices on a small
// system (closed and open shell): analytic and numeric agree, only open
// shells print beta blocks, the molecule record ends with exactly the
// reference coordinates and the temporary records are gone; the same for the
// XC, Coulomb and exchange Hessian checks and the five nonlocal C6 checks.
// The one-electron derivative check on water and the hydroxyl radical, and
// its failure on a perturbed derivative matrix.
#include "selfcheck/scf_derivative_checks.hpp"

#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "scf/response/hessian_one_electron.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/record_names.hpp"
#include "../scf/xc_for_densities_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace scf_derivative_checks_test {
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
  s.molecule = rec::Molecule;
  s.basis = rec::Basis;
  s.grid = rec::Grid;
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
      worst = scf_check_xc_deriv_matrices(rec::Da, rec::Db, s, n);
    });
    EXPECT_LT(worst, 1e-7) << out;
    EXPECT_NE(out.find("Fa(6):"), std::string::npos);
    EXPECT_EQ(out.find("Fb(1):") != std::string::npos, restricted == 0);
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {rec::Fa_tmp, rec::Fb_tmp, rec::Fax_tmp, rec::Fbx_tmp})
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
      worst = scf_check_xc_hessian(rec::Da, rec::Db, stage(restricted ? "PBE" : "BLYP", restricted));
    });
    EXPECT_LT(worst, 1e-6) << out;
    EXPECT_NE(out.find("d:"), std::string::npos);
    EXPECT_NE(out.find("max="), std::string::npos);
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {rec::G_tmp, rec::H_tmp}) EXPECT_FALSE(rec_exists(name)) << name;
  }
}

// The Coulomb and exchange Hessian checks on a diatomic: small differences,
// the report's lines, the reference coordinates kept, no record left.
TEST(ScfDerivativeChecks, CoulombAndExchangeHessiansAgreeAndLeaveRecordsAsFound) {
  test::init_runtime(32, 32);
  store_two_atoms();
  const std::vector<double> reference = coordinates();
  scf_exchange_stage x;
  x.estimates = rec::QNN;
  x.owners = rec::Kll;
  x.cut = 1e-12;
  x.scale = 0.5;
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    x.restricted = kind == 1 ? 1 : 0;
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      worst = kind == 0 ? scf_check_coulomb_hessian(rec::Da, 1e-12)
                        : scf_check_exchange_hessian(rec::Da, rec::Db, x);
    });
    // Two-point differences with steps of 1e-4 bohr: about 3e-9 here.
    EXPECT_LT(worst, 1e-7) << out;
    for (const char* line : {"H:\n", "d:\n", "max="})
      EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {rec::G_tmp, rec::H_tmp, rec::Fa_tmp, rec::Fb_tmp})
      EXPECT_FALSE(rec_exists(name)) << name;
  }
}

// The five nonlocal C6 checks (VV10 form) on the diatomic: small
// differences (a 1% error in any analytic side shows as 1e-7 or more), their
// report lines, the reference coordinates and densities kept, no temporary
// record left; closed and open shell.
TEST(ScfDerivativeChecks, C6ChecksAgreeAndLeaveRecordsAsFound) {
  test::init_runtime(32, 32);
  const int n = store_two_atoms();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> P(2 * np);
  for (i64 q = 0; q < 2 * np; ++q) P[q] = 0.05 * std::sin(0.9 * q + 0.2);
  rec_write(rec::Dax, 0, P.data(), 8 * 2 * np);
  const std::vector<double> reference = coordinates();
  std::vector<double> Da(np);
  rec_read(rec::Da, 0, Da.data(), 8 * np);
  const struct {
    const char* name;
    std::function<double(const scf_xc_stage&)> run;
    const char* line;
    double tolerance;
  } cases[] = {
      {"hessian", [](const scf_xc_stage& s) { return scf_check_c6_hessian(rec::Da, rec::Db, s); },
       "d:\n", 1e-8},
      {"gradient", [](const scf_xc_stage& s) { return scf_check_c6_gradient(rec::Da, rec::Db, s); },
       "Ex( 6) = ", 1e-9},
      {"matrices",
       [n](const scf_xc_stage& s) { return scf_check_c6_deriv_matrices(rec::Da, rec::Db, s, n); },
       "Fa(6):\n", 1e-9},
      {"potential", [n](const scf_xc_stage& s) { return scf_check_c6_potential(rec::Da, s, n); },
       "F( 1, 1) = ", 1e-10},
      {"response",
       [n](const scf_xc_stage& s) { return scf_check_c6_response(rec::Da, rec::Dax, s, n, 2); },
       "F1(2): max=", 1e-11},
  };
  for (const auto& c : cases)
    for (int restricted : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + " restricted " + std::to_string(restricted));
      double worst = 1.0;
      const std::string out =
          test::capture_stdout([&] { worst = c.run(stage("RPW86PBEVV", restricted)); });
      EXPECT_LT(worst, c.tolerance) << out;
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
      EXPECT_EQ(coordinates(), reference);
      std::vector<double> now(np);
      rec_read(rec::Da, 0, now.data(), 8 * np);
      EXPECT_EQ(now, Da);
      for (const char* name :
           {rec::G_tmp, rec::H_tmp, rec::Ex_tmp, rec::wg_tmp, rec::Fa_tmp, rec::Fb_tmp,
            rec::Fax_tmp, rec::Fbx_tmp, rec::Da_tmp, rec::Db_tmp, rec::Dax_tmp, rec::Dbx_tmp})
        EXPECT_FALSE(rec_exists(name)) << name;
    }
}

// Water and the hydroxyl radical with s and p functions on O, s on H;
// returns the basis size.
int store_one_electron_case(const std::string& molecule) {
  test::init_runtime(32, 32);
  const std::vector<shell_input_rec> oxygen = {test::shell_input(0, {6.0, 1.1}, {0.5, 0.6}),
                                               test::shell_input(1, {1.3}, {1.0})};
  const std::vector<shell_input_rec> hydrogen = {test::shell_input(0, {1.2, 0.3}, {0.7, 0.4})};
  const int natom = molecule.find("mult=2") != std::string::npos ? 2 : 3;
  std::vector<int> sets(natom, 1);
  sets[0] = 0;
  test::store_molecule_and_basis(molecule, {oxygen, hydrogen}, sets);
  return xc_density_test::basis_size();
}

TEST(ScfDerivativeChecks, OneElectronDerivativeMatricesAgreeAndAPerturbedOneFails) {
  struct Case {
    const char* name;
    const char* molecule;
  };
  const Case cases[] = {
      {"water", "$molecule cartesian\n 8 0 0 0.12\n 1 0 0.76 -0.47\n 1 0.1 -0.74 -0.5\n$end\n"},
      {"hydroxyl", "$molecule mult=2 cartesian\n 8 0.05 0 0\n 1 0.1 0.2 0.97\n$end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = store_one_electron_case(c.molecule);
    const i64 np = static_cast<i64>(n) * (n + 1) / 2;
    const std::vector<double> reference = coordinates();
    const int n3 = static_cast<int>(reference.size());
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      worst = scf_check_one_electron_derivs(rec::Molecule, no_record, rec::Basis, 1e-14, n);
    });
    EXPECT_LT(worst, 1e-6) << out;
    EXPECT_NE(out.find("H(" + std::to_string(n3) + "):"), std::string::npos) << out;
    EXPECT_EQ(out.find("Fb("), std::string::npos);
    EXPECT_EQ(coordinates(), reference);
    for (const char* name : {rec::Sx_tmp.text, rec::Hx_tmp.text, rec::S_tmp.text, rec::H_tmp.text})
      EXPECT_FALSE(rec_exists(name)) << name;

    // One element of one derivative matrix off by 1e-3: only that
    // coordinate's report fails, by that much.
    scf_deriv1_one_electron(rec::Molecule, rec::Basis, no_record, no_record, rec::Hx_tmp, 0, 1e-14, 0);
    std::vector<double> hx(n3 * np);
    rec_read(rec::Hx_tmp, 0, hx.data(), 8 * n3 * np);
    const int q = n3 - 2;
    hx[q * np + np / 2] += 1e-3;
    rec_write(rec::Hx_tmp, 0, hx.data(), 8 * n3 * np);
    const std::string bad = test::capture_stdout([&] {
      worst = scf_check_one_electron_deriv_matrices(rec::Molecule, no_record, rec::Basis, rec::Hx_tmp,
                                                    1e-14, n);
    });
    EXPECT_NEAR(worst, 1e-3, 1e-6) << bad;
    EXPECT_EQ(test::count_of(bad, "max=1e-03"), 1) << bad;
    const std::size_t at = bad.find("H(" + std::to_string(q + 1) + "):");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(bad.find("max=1e-03"), bad.find("max=", at)) << bad;
    EXPECT_EQ(coordinates(), reference);
    rec_free(rec::Hx_tmp);
  }
}

} // namespace
}  // namespace scf_derivative_checks_test
} // namespace talvero
