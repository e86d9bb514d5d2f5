// End-to-end finite-field response (DIPOLE tasks) of water HF/6-31G against
// the analytic dipole, polarisability and dipole derivatives of the HF
// Hessian job (task HESSIAN, derivative=analytic), and the output of the
// energy-only variants.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace field_derivatives_test {
namespace field_derivatives_e2e {

std::string water_input(const std::string& control) {
  return "$system memory=64 disk=-64 $end\n$control " + control +
         " $end\n$scf convergence=1e-11,1e-10 $end\n"
         "$molecule units=b mult=1\n cartesian\n"
         " 8 0.0 0.0 0.221664\n 1 0.0 1.430901 -0.886665\n 1 0.0 -1.430901 -0.886665\n$end\n";
}

// The diagonal xx, yy, zz of a polarisability printed from the energies
// alone, "   xx : (  a)".
std::vector<double> diagonal_from_energies(const std::string& out) {
  std::vector<double> d;
  for (const char* label : {"   xx", "   yy", "   zz"})
    d.push_back(number_after(out, std::string(label) + " : \\( *(\\S+)\\)"));
  return d;
}

// The two columns of a printed row "   xx :  a  (  b)".
std::pair<double, double> row(const std::string& out, const std::string& label) {
  const std::string pattern = label + " : +(\\S+) +\\( *(\\S+)\\)";
  return {number_after(out, pattern), number_after(out, label + " : +\\S+ +\\( *(\\S+)\\)")};
}

TEST(FieldDerivatives, WaterAgreesWithTheAnalyticResponse) {
  const ChildResult a = run(write_temp_file(
      water_input("task=hessian theory=hf basis=6-31G derivative=analytic"), "analytic.inp"));
  const ChildResult f =
      run(write_temp_file(water_input("task=dipole theory=hf basis=6-31G field=0.0003")), 2);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(f.status, 0) << f.out;

  // Zero field, six axis fields and twelve pair fields.
  std::size_t scf = 0;
  for (std::size_t p = f.out.find("SCF Total Energy"); p != std::string::npos;
       p = f.out.find("SCF Total Energy", p + 1))
    ++scf;
  EXPECT_EQ(scf, 19u);

  // Dipole at zero field and from energies against the analytic dipole.
  const std::vector<double> D = section_values(a.out, "eng>", "D=");
  ASSERT_EQ(D.size(), 3u) << a.out;
  const char* axis[3] = {"    x", "    y", "    z"};
  for (int k = 0; k < 3; ++k) {
    const auto [mu0, muE] = row(f.out, axis[k]);
    EXPECT_NEAR(mu0, D[k], 1e-7) << k;
    EXPECT_NEAR(muE, D[k], 1e-5) << k;
  }

  // Polarisability from dipoles (the stored record) and from energies.
  const std::vector<double> A = section_values(a.out, "eng>", "A=");
  const std::vector<double> Af = section_values(f.out, "num>", "A=");
  ASSERT_EQ(A.size(), 6u) << a.out;
  ASSERT_EQ(Af.size(), 6u) << f.out;
  const char* packed[6] = {"   xx", "   xy", "   yy", "   xz", "   yz", "   zz"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(Af[k], A[k], 1e-5) << k;
    // Second differences of energies carry the larger truncation error.
    EXPECT_NEAR(row(f.out, packed[k]).second, A[k], 5e-5) << k;
  }
  EXPECT_GT(-A[2], 6.0); // the in-plane polarisability of water, not a zero

  // Atomic polar tensors against the analytic dipole derivatives.
  const std::vector<double> Dx = section_values(a.out, "eng>", "Dx=");
  const std::vector<double> Dxf = section_values(f.out, "num>", "Dx=");
  ASSERT_EQ(Dx.size(), 27u) << a.out;
  ASSERT_EQ(Dxf.size(), 27u) << f.out;
  for (int k = 0; k < 27; ++k) EXPECT_NEAR(Dxf[k], Dx[k], 1e-5) << k;
  EXPECT_NE(f.out.find("Atomic Polar Tensors:"), std::string::npos);
  EXPECT_NE(f.out.find(" asym(3) = "), std::string::npos);
  EXPECT_FALSE(section_values(f.out, "num>", "Ax=").empty());
}

// Energy-only variants: no polar tensors, no derivative records; without
// pairs no third-rank symmetrisation and no off-diagonal energy values (the
// fields along one axis give none). A zero or negative field setting gives
// the step 0.001.
TEST(FieldDerivatives, EnergyOnlyVariantsAndTheStep) {
  const ChildResult one = run(write_temp_file(water_input("task=dipole1 theory=hf basis=STO-3G")));
  const ChildResult neg = run(write_temp_file(
      water_input("task=dipole1 theory=hf basis=STO-3G field=-0.001,0.5,0"), "neg.inp"));
  const ChildResult two =
      run(write_temp_file(water_input("task=dipole2 theory=hf basis=STO-3G"), "two.inp"));
  for (const ChildResult* r : {&one, &neg, &two}) {
    ASSERT_EQ(r->status, 0) << r->out;
    EXPECT_EQ(r->out.find("Atomic Polar Tensors"), std::string::npos);
    EXPECT_TRUE(section_values(r->out, "num>", "Dx=").empty());
    EXPECT_EQ(section_values(r->out, "num>", "A=").size(), 6u);
  }
  EXPECT_EQ(one.out.find(" asym(3) = "), std::string::npos);
  EXPECT_NE(two.out.find(" asym(3) = "), std::string::npos);
  EXPECT_TRUE(std::isnan(row(one.out, "   yz").second)) << one.out;
  EXPECT_FALSE(std::isnan(row(two.out, "   yz").second)) << two.out;
  const std::vector<double> a1 = section_values(one.out, "num>", "A=");
  const std::vector<double> an = section_values(neg.out, "num>", "A=");
  const std::vector<double> a2 = section_values(two.out, "num>", "A=");
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(a1[k], an[k]) << k;
    EXPECT_NEAR(a1[k], a2[k], 1e-12) << k;
  }
}

// CCSD forms no density of its own: the "Dipole" its evaluations leave is
// that of the Hartree-Fock reference, so the dipole and the polarisability
// come from the energies alone (its diagonal: DIPOLE1 has no pair fields,
// and no "A=" block, which holds all six components). The closed-shell
// CCSD and the spin-orbital S_CCSD are separate codes with the same
// energies: their values agree, and the dipole is not the reference's
// (water HF/STO-3G: 0.6788 au).
TEST(FieldDerivatives, CorrelatedEnergiesWithoutTheReferenceDipole) {
  const ChildResult runs[2] = {
      run(write_temp_file(water_input("task=dipole1 theory=ccsd basis=STO-3G"), "ccsd.inp")),
      run(write_temp_file(water_input("task=dipole1 theory=s_ccsd basis=STO-3G"), "s_ccsd.inp"))};
  std::vector<std::vector<double>> a;
  std::vector<double> mu;
  for (const ChildResult& r : runs) {
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Dipole Moment (from the energies; the theory gives no dipole of its own)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Hyperpolarizability"), std::string::npos) << r.out;
    mu.push_back(number_after(r.out, "\n    z : \\( *(\\S+)\\)"));
    a.push_back(diagonal_from_energies(r.out));
    EXPECT_TRUE(section_values(r.out, "num>", "A=").empty()) << r.out;
  }
  EXPECT_NEAR(mu[0], mu[1], 1e-6);
  EXPECT_GT(std::abs(std::abs(mu[0]) - 0.6788), 0.01) << mu[0];
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[0][k], a[1][k], 1e-5) << k;
}

// Trace, trace of the square and determinant of a symmetric tensor given as
// the packed xx, xy, yy, xz, yz, zz: unchanged when the molecule turns.
std::vector<double> invariants(const std::vector<double>& p) {
  const double xx = p[0], xy = p[1], yy = p[2], xz = p[3], yz = p[4], zz = p[5];
  return {xx + yy + zz, xx * xx + yy * yy + zz * zz + 2.0 * (xy * xy + xz * xz + yz * yz),
          xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz)};
}

std::string water_group_input(const std::string& control, const Geometry& g) {
  return "$system memory=64 disk=-64 $end\n$control " + control +
         " $end\n$scf convergence=1e-11,1e-10 $end\n" + molecule_group(g, 1);
}

// DIPOLE1 takes fields along one axis at a time: the energies give no mixed
// second derivatives. A theory without a dipole (CCSD) prints the diagonal
// alone, says which task gives the rest and writes no "A=" (which holds all
// six components); with a dipole (HF) the mixed components come from the
// dipoles, with no energy value beside them. On a turned water the full
// tensors (CCSD by DIPOLE2, HF by DIPOLE1) have the invariants of the
// diagonal tensor of the water in its principal axes (the yz plane, C2
// along z).
TEST(FieldDerivatives, MixedComponentsOnlyFromFieldsThatGiveThem) {
  const Geometry turned = rigidly_moved(kWater, 11, {0.3, -0.2, 0.4});
  const auto job = [](const char* control, const Geometry& g) {
    return run(write_temp_file(water_group_input(control, g)));
  };
  const ChildResult r[5] = {job("task=dipole1 theory=ccsd basis=STO-3G", kWater),
                            job("task=dipole1 theory=ccsd basis=STO-3G", turned),
                            job("task=dipole2 theory=ccsd basis=STO-3G", turned),
                            job("task=dipole1 theory=hf basis=STO-3G", kWater),
                            job("task=dipole1 theory=hf basis=STO-3G", turned)};
  const ChildResult &ccsd1 = r[0], &ccsd1_turned = r[1], &ccsd2_turned = r[2], &hf1 = r[3],
                    &hf1_turned = r[4];

  for (const ChildResult* c : {&ccsd1, &ccsd1_turned}) {
    for (const char* mixed : {"\n   xy :", "\n   xz :", "\n   yz :"})
      EXPECT_EQ(c->out.find(mixed), std::string::npos) << mixed << "\n" << c->out;
    EXPECT_NE(c->out.find("\n xy, xz, yz: the energies at fields along one axis give no mixed"
                          " components; the fields along two axes at once give them (task"
                          " DIPOLE2"),
              std::string::npos)
        << c->out;
    EXPECT_TRUE(section_values(c->out, "num>", "A=").empty()) << c->out;
  }
  const std::vector<double> d = diagonal_from_energies(ccsd1.out);
  const std::vector<double> principal = {d[0], 0.0, d[1], 0.0, 0.0, d[2]};
  const std::vector<double> full = section_values(ccsd2_turned.out, "num>", "A=");
  ASSERT_EQ(full.size(), 6u) << ccsd2_turned.out;
  EXPECT_GT(std::abs(full[1]), 0.1);  // the turn mixes the axes
  const std::vector<double> want = invariants(principal), got = invariants(full);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-4 * std::max(1.0, std::abs(want[k]))) << k;

  // HF: the mixed components from the dipoles, the energy column of the
  // diagonal only.
  EXPECT_TRUE(std::isnan(row(hf1_turned.out, "   xy").second)) << hf1_turned.out;
  EXPECT_FALSE(std::isnan(row(hf1_turned.out, "   xx").second)) << hf1_turned.out;
  EXPECT_EQ(hf1_turned.out.find("\n  xyz :"), std::string::npos) << hf1_turned.out;
  const std::vector<double> a = section_values(hf1.out, "num>", "A=");
  const std::vector<double> at = section_values(hf1_turned.out, "num>", "A=");
  ASSERT_EQ(a.size(), 6u) << hf1.out;
  ASSERT_EQ(at.size(), 6u) << hf1_turned.out;
  EXPECT_GT(std::abs(at[1]), 0.1);
  const std::vector<double> hf_want = invariants(a), hf_got = invariants(at);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(hf_got[k], hf_want[k], 1e-5 * std::max(1.0, std::abs(hf_want[k]))) << k;
}

// Radicals whose half-filled shell a field across their axis splits only
// to second order (OH: the pi pair) and an ordinary one (NH2): every field
// point reaches the lowest SCF state of its field, as a single run from a
// fresh guess in that field does, for UHF, ROHF, UMP2 and the
// scalar-relativistic UHF, on one and two processes, and UKS. Before, the first
// field point of OH after zero field stalled on the flat rotation of the pi
// shell ("SCF not converged"), and D1FIT's +y point converged to the other
// orientation, a saddle point of its field (-75.36317576 against
// -75.36317634). References: psi4 1.3.2 energies, each from a fresh guess in
// its field (perturb_dipole, the program's sign; C1, exact integrals,
// e_conv 1e-11, d_conv 1e-10, frozen O 1s for MP2), and their central
// differences with the step 0.001 au (OH along z, O-H 1.83 bohr; NH2 in the
// yz plane, N-H 1.935 bohr, angle 103.4 degrees); the scalar-relativistic
// row with the speed of light 1e6 takes the non-relativistic values.
TEST(FieldDerivatives, OpenShellsReachTheLowestStateOfEveryField) {
  const std::string hydroxyl = "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0 0 1.83\n$end\n";
  const std::string amidogen = "$molecule units=b mult=2\n cartesian\n 7 0 0 0\n"
                               " 1 0 1.5187 1.1993\n 1 0 -1.5187 1.1993\n$end\n";
  const auto input = [](const std::string& control, const std::string& scf,
                        const std::string& molecule) {
    return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                           " $end\n$scf convergence=1e-10 " + scf + " $end\n" + molecule);
  };
  const std::string relativistic =
      "basis=" + relativistic_library("6-31G", "c137 = 1e6", {1, 8}, 1) + " four=1 a137=1e6";
  struct Row {
    const char* what;
    std::string input;
    bool dipoles;     // the theory gives its own dipole (a column beside the energies')
    double diag[3];   // xx, yy, zz from the energies
  };
  const Row rows[] = {
      {"OH UHF", input("task=dipole1 theory=hf basis=6-31G", "", hydroxyl), true,
       {-2.267230, -2.267230, -5.656178}},
      {"OH ROHF", input("task=dipole1 theory=hf basis=6-31G", "restrict=1", hydroxyl), true,
       {-2.268850, -2.268850, -5.646970}},
      {"OH UMP2", input("task=dipole1 theory=mp2 basis=6-31G", "", hydroxyl), false,
       {-2.331086, -2.331086, -5.743353}},
      {"OH scalar-relativistic UHF", input("task=dipole1 theory=hf " + relativistic, "", hydroxyl),
       true, {-2.267230, -2.267230, -5.656178}},
      {"NH2 UHF STO-3G with pairs", input("task=dipole2 theory=hf basis=STO-3G", "", amidogen),
       true, {-2.804582, -5.757116, -2.558378}},
      {"NH2 UHF 6-31G", input("task=dipole1 theory=hf basis=6-31G", "", amidogen), true,
       {-5.023468, -9.579898, -6.491713}},
  };
  const char* labels[3] = {"   xx", "   yy", "   zz"};
  for (const Row& r : rows)
    for (int np = 1; np <= 2; ++np) {
      SCOPED_TRACE(std::string(r.what) + " on " + std::to_string(np));
      const ChildResult f = run(r.input, np);
      EXPECT_EQ(f.status, 0) << f.out;
      if (f.status != 0) continue;
      for (int k = 0; k < 3; ++k) {
        if (!r.dipoles) {
          EXPECT_NEAR(number_after(f.out, std::string(labels[k]) + " : \\( *(\\S+)\\)"), r.diag[k],
                      2e-5) << k;
          continue;
        }
        const auto [from_dipoles, from_energies] = row(f.out, labels[k]);
        EXPECT_NEAR(from_energies, r.diag[k], 2e-5) << k;
        EXPECT_NEAR(from_dipoles, r.diag[k], 1e-4) << k;
      }
    }

  // UKS (DFT_N4, PBE, default grid) against its analytic polarisability
  // (task HESSIAN at zero field, whose solution has one orientation of the
  // pi shell): the larger eigenvalue of the block across the axis and zz.
  // The grid is not symmetric about every axis through OH; every point's
  // guess starts the pi shell along the basis functions, on which the grid
  // gives each point the same error (the eigensolver's arbitrary
  // orientations gave 2.3e-4 between the dipole from the energies and the
  // analytic one).
  const std::string ks = "$dft functional=pbe $end\n" + hydroxyl;
  const ChildResult a = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=hessian theory=dft_n4 basis=6-31G"
      " derivative=analytic $end\n$scf convergence=1e-10,1e-9 $end\n" + ks));
  ASSERT_EQ(a.status, 0) << a.out;
  const std::vector<double> A = section_values(a.out, "eng>", "A=");
  ASSERT_EQ(A.size(), 6u) << a.out;
  const double across = 0.5 * (A[0] + A[2]) - std::hypot(0.5 * (A[0] - A[2]), A[1]);
  const ChildResult d = run(input("task=dipole1 theory=dft_n4 basis=6-31G", "", ks));
  ASSERT_EQ(d.status, 0) << d.out;
  for (int k = 0; k < 3; ++k) {
    const double want = k < 2 ? across : A[5];
    const auto [from_dipoles, from_energies] = row(d.out, labels[k]);
    EXPECT_NEAR(from_energies, want, 1e-4) << k;
    EXPECT_NEAR(from_dipoles, want, 1e-4) << k;
  }

  // D1FIT (step 2^-10 au): the energies of its seven evaluations, zero
  // field, +x, +y, +z, -x, -y, -z.
  const double e0 = -75.363175255724, exy = -75.363176336824;
  const double want[7] = {e0, exy, exy, -75.362353417617, exy, exy, -75.364002487982};
  const std::string fit = input("task=d1fit theory=hf basis=6-31G", "", hydroxyl);
  for (int np = 1; np <= 2; ++np) {
    SCOPED_TRACE("D1FIT on " + std::to_string(np));
    const ChildResult f = run(fit, np);
    EXPECT_EQ(f.status, 0) << f.out;
    if (f.status != 0) continue;
    const std::regex line("\neng> E= *(\\S+)\n");
    std::vector<double> e;
    for (std::sregex_iterator i(f.out.begin(), f.out.end(), line), end; i != end; ++i)
      e.push_back(std::stod((*i)[1]));
    EXPECT_EQ(e.size(), 7u) << f.out;
    for (int k = 0; k < 7 && k < static_cast<int>(e.size()); ++k) EXPECT_NEAR(e[k], want[k], 2e-9) << k;
  }
}

// An open shell whose zero-field SCF solution is not its lowest: the UHF of
// the CH radical (C-H 2.116 bohr, 6-31G) converges at zero field to its 2Pi
// solution, -38.2512658, a saddle point (psi4 1.3.2's stability analysis:
// eigenvalue -0.0344, followed to the broken-symmetry -38.2542635), and in
// a field of 0.001 au across its axis to the broken-symmetry one, 3.1e-3
// hartree lower, whose dipole across the axis makes the energy change
// disagree with the dipole's: the job stops rather than difference two
// states (before, it stalled on the first field point).
TEST(FieldDerivatives, AnotherSolutionInAFieldStopsTheJob) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=dipole1 theory=hf basis=6-31G $end\n"
      "$scf convergence=1e-10 $end\n$molecule units=b mult=2\n cartesian\n 6 0 0 0\n"
      " 1 0 0 2.116\n$end\n");
  for (int np = 1; np <= 2; ++np) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n field=0.001,0,0: the SCF reached another solution than at zero"
                         " field: its energy change less the zero-field dipole's share is -3."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\n  Polarizability:"), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace field_derivatives_test
} // namespace talvero::test::e2e
