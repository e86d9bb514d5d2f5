// End-to-end TDDFT (full linear response) of water, PBE/cc-pVDZ with the
// default fit set: the lowest singlet excitation energies beside an
// established program (psi4 1.3.2 SCF and integrals with a dense response
// matrix and an exact, not fitted, exchange-correlation kernel, run as a
// black box: the water-ccpvdz-rpa-pbe rows of reference/values2.tsv; this
// program fits the density for the Coulomb and exchange-correlation terms,
// which moves these states by 1.9e-3 to 3.3e-3 hartree), the same states on
// two processes, and, over all single excitations, the sum over states
// 2 R^2 / omega against the static polarisability that the program's
// separate linear-response solver gives for the same fitted model, and the
// dipole moment of the relaxed excited-state density of the gradient step
// against the field derivative of the excited-state energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tddft_excited_states_e2e {
namespace tddft_excited_states_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// water-ccpvdz-rpa-pbe: singlet excitation energies (hartree).
const double kRpaPbe[5] = {0.2697129533378709, 0.3392357500049569, 0.35378727839408786,
                           0.4280412379629563, 0.5102782350131404};

// The checks of one model against itself (a sum over its states, its field
// derivative, its spin forms, its kept data) take a grid coarser than the
// default (kCoarseGrid): they hold on any fixed grid. The states beside the
// peer's keep the default grid.
const char* const kCoarseGrid = "accuracy=1e-6";

std::string input(const std::string& control, const std::string& scf = "",
                  const std::string& grid = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control basis=cc-pVDZ " << control << " $end\n$dft functional=pbe $end\n"
    << "$scf convergence=1e-8 " << scf << " $end\n";
  if (!grid.empty()) s << "$grid " << grid << " $end\n";
  s << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

struct State {
  double omega, R[3];
};

std::vector<State> states(const std::string& out) {
  std::vector<State> v;
  const std::regex row(" state +\\d+: E = +\\S+, DE = +(\\S+), R = +(\\S+), *(\\S+), *(\\S+)\n");
  for (std::sregex_iterator i(out.begin(), out.end(), row), e; i != e; ++i)
    v.push_back({std::stod((*i)[1]), {std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4])}});
  return v;
}

TEST(TddftJob, WaterPbeStatesBesideReferenceProgramOnOneAndTwoProcesses) {
  const std::string in = input("task=energy theory=tddft state=2,5");
  const ChildResult one = run(in, 1), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<State> s1 = states(one.out), s2 = states(two.out);
  ASSERT_EQ(s1.size(), 5u) << one.out;
  ASSERT_EQ(s2.size(), 5u) << two.out;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_NEAR(s1[k].omega, kRpaPbe[k], 5e-3);
    EXPECT_NEAR(s2[k].omega, s1[k].omega, 1e-6);
  }
  // The job's energy is that of the selected (second) state.
  const double e_scf = number_after(one.out, "\n state +1: E = +(\\S+),") - s1[0].omega;
  EXPECT_NEAR(energy(one.out), e_scf + s1[1].omega, 1e-6); // DE printed to 1e-6
  // The report's closing line is the selected state's; the line after the
  // SCF is labelled as the reference's.
  EXPECT_NEAR(number_after(one.out, "\n Total energy \\(TDDFT, state 2\\) = +(\\S+) hartree"),
              energy(one.out), 1e-9);
  EXPECT_NEAR(number_after(one.out, "\n Reference energy \\(TDDFT\\) = +(\\S+) hartree"), e_scf,
              1e-6);
  EXPECT_NE(one.out.find("\n Electronic Spectrum:\n"), std::string::npos);
}

TEST(TddftJob, SumOverAllStatesGivesTheStaticPolarizability) {
  const ChildResult all = run(input("task=energy theory=tddft state=1,95", "", kCoarseGrid));
  const ChildResult pol = run(input("task=polarizability theory=dft wavelength=0", "", kCoarseGrid));
  ASSERT_EQ(all.status, 0) << all.out;
  ASSERT_EQ(pol.status, 0) << pol.out;
  const std::vector<State> s = states(all.out);
  ASSERT_EQ(s.size(), 95u) << all.out;
  const char* names[3] = {"axx", "ayy", "azz"};
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (const State& st : s) sum += 2.0 * st.R[c] * st.R[c] / st.omega;
    const double alpha = number_after(pol.out, std::string(names[c]) + "= +(\\S+)");
    EXPECT_NEAR(sum, alpha, 2e-5 * alpha) << names[c];
  }
}

// The excited-state energy E(F) = E_SCF + omega under a homogeneous field
// along the molecule's axis: dE/dF is the dipole moment of the relaxed
// density (orbital response included). The field runs build the same grid
// here, and the central difference at h = 1e-4 agrees with the moment to
// 1e-7; at larger fields this state's energy bends away from a low
// polynomial (the differences at h = 5e-4 lie up to 2e-4 off, by an amount
// that depends on the grid).
TEST(TddftJob, RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy) {
  const ChildResult g =
      run(input("task=gradient theory=tddft state=1,4", "convergence=1e-10", kCoarseGrid));
  ASSERT_EQ(g.status, 0) << g.out;
  const double mu = number_after(
      g.out, "Relaxed excited-state dipole moment = \\{ *\\S+, *\\S+, *(\\S+)\\}\n");
  // The gradient assembly stores the same relaxed moment as the job's dipole.
  const std::vector<double> d = dipole(g.out);
  ASSERT_EQ(d.size(), 3u) << g.out;
  EXPECT_NEAR(d[2], mu, 1e-6);
  auto energy_at = [](double f) {
    const ChildResult r = run(input("task=energy theory=tddft state=1,4 field=0,0," +
                                    std::to_string(f), "convergence=1e-10", kCoarseGrid));
    EXPECT_EQ(r.status, 0) << r.out;
    return energy(r.out);
  };
  const double h = 1e-4;
  EXPECT_NEAR(mu, (energy_at(h) - energy_at(-h)) / (2 * h), 1e-6);
}

// The unrestricted form of the closed shell holds the singlets (with the
// same transition moments) among triplets without moment, and its gradient
// step gives the singlet the same relaxed dipole (the closed shell here on
// two processes).
TEST(TddftJob, UnrestrictedFormHoldsTheClosedShellSinglet) {
  const ChildResult closed = run(input("task=gradient theory=tddft state=1,4", "", kCoarseGrid), 2);
  const ChildResult open =
      run(input("task=gradient theory=tddft state=2,6", "restrict=0", kCoarseGrid));
  const std::vector<State> c = states(closed.out), o = states(open.out);
  ASSERT_EQ(c.size(), 4u) << closed.out;
  ASSERT_EQ(o.size(), 6u) << open.out;
  EXPECT_NEAR(o[1].omega, c[0].omega, 2e-6);
  EXPECT_NEAR(std::fabs(o[1].R[0]), std::fabs(c[0].R[0]), 2e-6);
  EXPECT_NEAR(o[0].R[0] * o[0].R[0] + o[0].R[1] * o[0].R[1] + o[0].R[2] * o[0].R[2], 0.0, 1e-12);
  EXPECT_LT(o[0].omega, c[0].omega - 0.01);
  const std::string dipole = "Relaxed excited-state dipole moment = \\{ *\\S+, *\\S+, *(\\S+)\\}\n";
  EXPECT_NEAR(number_after(open.out, dipole), number_after(closed.out, dipole), 1e-6);
}

// With memory to spare the excitation step keeps the ground-state kernels,
// fit integrals and grid values between its Davidson steps; the states are
// those of the run that recomputes everything, on one and two processes.
TEST(TddftJob, KeptGridDataGiveTheSameStates) {
  const std::string lean = input("task=energy theory=tddft state=3,5", "", kCoarseGrid);
  std::string text = talvero::test::read_file(lean);
  text.replace(text.find("memory=64"), 9, "memory=400");
  const std::string roomy = write_temp_file(text);
  // The two single-process runs side by side on the two cores the test
  // reserves, then the roomy run on two processes.
  const std::vector<ChildResult> ones = run_together({lean, roomy});
  const ChildResult& base = ones[0];
  ASSERT_EQ(base.status, 0) << base.out;
  const std::vector<State> want = states(base.out);
  ASSERT_EQ(want.size(), 5u);
  for (const int np : {1, 2}) {
    const ChildResult r = np == 1 ? ones[1] : run(roomy, np);
    ASSERT_EQ(r.status, 0) << r.out;
    // The job's energy (third state) is printed to 1e-13, the states to 1e-6.
    EXPECT_NEAR(energy(r.out), energy(base.out), 1e-9) << np;
    const std::vector<State> got = states(r.out);
    ASSERT_EQ(got.size(), 5u) << r.out;
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(got[k].omega, want[k].omega, 1e-6) << np << " " << k;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(std::fabs(got[k].R[c]), std::fabs(want[k].R[c]), 1e-6) << np << " " << k;
    }
  }
}

// The refusals stop before the SCF; a restricted open shell (the hydroxyl
// radical with restrict=1) is refused too.
TEST(TddftJob, RefusesHybridsStatesOutsideTheSinglesSpaceAndRestrictedOpenShells) {
  struct Case {
    const char* control;
    const char* functional;
    bool restricted_radical;
    const char* message;
  } cases[] = {
      {"task=energy theory=tddft state=1,5", "b3lyp", false, "hybrid functional with theory TDDFT?"},
      {"task=energy theory=tddft state=1,96", "pbe", false, "number of states (control key state)"},
      {"task=energy theory=tddft state=1,3", "pbe", true,
       "\n TDDFT takes closed-shell or unrestricted Kohn-Sham references, not restricted"
       " open-shell ones; set restrict=0 in $scf for the unrestricted states\n"},
  };
  for (const Case& c : cases) {
    std::string text =
        talvero::test::read_file(input(c.control, c.restricted_radical ? "restrict=1" : ""));
    text.replace(text.find("pbe"), 3, c.functional);
    if (c.restricted_radical) {
      const std::string water = molecule_group(kWater, 1);
      text.replace(text.find(water), water.size(), molecule_group(kHydroxyl, 2));
    }
    const ChildResult r = run(write_temp_file(text));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Time-Dependent"), std::string::npos) << r.out;
  }
}

// A subspace limit below the singles space: water cc-pVDZ has 95 singles,
// and for two states the solver converges six roots (the two and four above
// them) from 24 start vectors; the `scf` iteration limit of 5 caps them at
// Kmax = 24 + 6 (5 + 1) = 60 vectors. At the threshold 2e-11 that leaves
// state 2 at 5.8e-11 and roots 3, 5 and 6 open while state 1 converges; at
// 3e-12 state 1 stays at 1.7e-11. The open states and roots are named, the
// converged state serves, and selecting an open one stops the run.
TEST(TddftJob, StatesOpenAtTheSubspaceLimitAreNamedAndNotHandedOn) {
  auto in = [](const std::string& threshold) {
    return input("task=energy theory=tddft state=1,2", "iterations=5 convergence=" + threshold,
                 kCoarseGrid);
  };
  const ChildResult ok = run(in("2e-11")), open = run(in("3e-12"));
  ASSERT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("Kmax =  60"), std::string::npos) << ok.out;
  for (const char* named : {" TDDFT state 2 not converged",
                            " TDDFT root (above the states asked) 3 not converged",
                            " TDDFT root (above the states asked) 5 not converged",
                            " TDDFT root (above the states asked) 6 not converged"})
    EXPECT_NE(ok.out.find(named), std::string::npos) << named << ok.out;
  EXPECT_EQ(ok.out.find(" TDDFT state 1 not converged"), std::string::npos) << ok.out;
  EXPECT_EQ(open.status, 1) << open.out;
  EXPECT_NE(open.out.find(" TDDFT state 1 not converged"), std::string::npos) << open.out;
  EXPECT_NE(open.out.find("the selected state 1 is not converged"), std::string::npos) << open.out;
}

// Where the subspace limit is the whole singles space (the lowest K states
// of L singles with Kmax = L) the iterations go on until the subspace spans
// it, where the solve is exact: every threshold the SCF accepts converges
// the states. Their energies equal those of the run over all L states, whose
// unit start vectors span the space, so that its first step diagonalises the
// whole response matrix. Water 6-31G (40 singles, six states), lithium
// hydride STO-3G (8 singles, three states) and ammonia STO-3G (15 singles,
// four states).
TEST(TddftJob, WholeSinglesSpaceConvergesAtEveryThreshold) {
  struct Case {
    const char* name;
    Geometry g;
    const char* basis;
    int states, singles;
  };
  const Case cases[] = {
      {"water", kWater, "6-31G", 6, 40},
      {"lithium hydride", {{3, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.6}}, "STO-3G", 3, 8},
      {"ammonia",
       {{7, 0.0, 0.0, 0.11}, {1, 0.0, 0.94, -0.26}, {1, 0.81, -0.47, -0.27}, {1, -0.81, -0.47, -0.27}},
       "STO-3G", 4, 15},
  };
  for (const Case& c : cases) {
    for (const char* threshold : {"1e-8", "1e-10"}) {
      SCOPED_TRACE(std::string(c.name) + " " + threshold);
      auto text = [&](int count) {
        std::ostringstream s;
        s << "$system memory=64 disk=-64 $end\n$control basis=" << c.basis
          << " task=energy theory=tddft state=1," << count
          << " $end\n$dft functional=pbe $end\n$scf convergence=" << threshold << " $end\n"
          << molecule_group(c.g, 1);
        return write_temp_file(s.str());
      };
      const ChildResult some = run(text(c.states)), all = run(text(c.singles));
      ASSERT_EQ(some.status, 0) << some.out;
      ASSERT_EQ(all.status, 0) << all.out;
      EXPECT_EQ(some.out.find("not converged"), std::string::npos) << some.out;
      const std::vector<State> s = states(some.out), a = states(all.out);
      ASSERT_EQ(static_cast<int>(s.size()), c.states) << some.out;
      ASSERT_EQ(static_cast<int>(a.size()), c.singles) << all.out;
      for (int k = 0; k < c.states; ++k) EXPECT_NEAR(s[k].omega, a[k].omega, 1e-6) << k;
      EXPECT_NEAR(energy(some.out), energy(all.out), 1e-9);
    }
  }
}

}  // namespace tddft_excited_states_test
} // namespace

namespace tddft_excited_states_e2e {
namespace tddft_excited_states_test {

// TDDFT has no second derivatives: a second-derivative evaluation computes
// the excited-state gradient, and the analytic Hessian task, which would read
// a Hessian from it, stops with a message instead of taking zeros; the
// Hessian task without derivative=analytic (and `optimize exact=1`) takes
// differences of gradients.
TEST(TddftJob, SecondDerivativeRequestsGiveTheGradientOnly) {
  const Geometry lih = {{3, 0.0, 0.0, 0.0}, {1, 0.05, 0.08, 1.6}};
  auto text = [&](const std::string& control, const std::string& groups) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control basis=STO-3G theory=tddft state=1,3 "
      << control << " $end\n$dft functional=pbe $end\n$scf convergence=1e-8 $end\n"
      << groups << molecule_group(lih, 1);
    return write_temp_file(s.str());
  };
  const std::string stop = "TDDFT computes no analytic second derivatives";
  {
    const ChildResult r = run(text("task=hessian derivative=analytic", ""));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" Energy Gradient for the selected state"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(stop), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng> H="), std::string::npos) << r.out;
  }
  const ChildResult numeric = run(text("task=hessian", ""));
  ASSERT_EQ(numeric.status, 0) << numeric.out;
  EXPECT_NE(numeric.out.find("NUMERICAL COMPUTATION OF SECOND DERIVATIVES"), std::string::npos);
  EXPECT_EQ(numeric.out.find(stop), std::string::npos);
  EXPECT_EQ(section_values(numeric.out, "eng>", "H=").size(), 21u) << numeric.out;
}

}  // namespace tddft_excited_states_test
} // namespace

namespace tddft_excited_states_e2e {
namespace tddft_excited_states_test {

// The response takes the square roots of the orbital gaps: H3O+ with one
// hydrogen drawn out to 1.9 angstrom (a point that an optimisation of its
// lowest PBE state reaches) has its lowest virtual orbital below the highest
// occupied one, and the run says so instead of ending on an energy that is
// not a number.
TEST(TddftJob, ReferenceWithoutAPositiveGapStopsWithAMessage) {
  const Geometry g = {{8, -0.14471582, 0.10454700, 0.00358495},
                      {1, -0.36921757, 1.10707804, 0.03066548},
                      {1, 1.62255366, -0.96072080, -0.01416841},
                      {1, -1.10862027, -0.25090424, -0.02008202}};
  std::string molecule = molecule_group(g, 1);
  molecule.replace(molecule.find("mult=1"), 6, "charge=1 mult=1");
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy theory=tddft basis=6-31G"
    << " state=1,3 $end\n$dft functional=pbe $end\n$scf convergence=1e-6 $end\n"
    << "$grid accuracy=1e-5 $end\n" << molecule;
  const ChildResult r = run(write_temp_file(s.str()));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("TDDFT needs positive orbital gaps: the lowest virtual orbital 6 ("),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

}  // namespace tddft_excited_states_test
} // namespace
