// End-to-end two-spinor (Dirac-Coulomb, four = 2) Hartree-Fock: with the
// speed of light scaled up the energy of water in cc-pVDZ is the
// non-relativistic RHF energy (psi4 1.3.2, black-box run, from the shared
// reference table), and the spinor energies of the closed shell come in
// degenerate Kramers pairs though no pairing is imposed; the relativistic
// shift scales as 1/c^2 and does not depend on the process count; an
// iteration limit below 1 stops with a message, and a run that does not
// converge says so and stops with status 1; the analytic gradient matches differences of the
// energy. MP2 over these spinors gives the non-relativistic MP2
// energy in the same limit. The energy report has no dipole line. One-
// electron ions end at or above the exact Dirac level or are refused, and
// one-function ions have the closed-form energy of their function for point
// and Gaussian nuclei; the shifts of Ne, Ar and Kr approach the published
// Dirac-Fock ones.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace two_spinor_hf_e2e {
namespace two_spinor_hf_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& lib, const std::string& control,
                  const std::string& scf = "", const std::string& theory = "hf",
                  const std::string& task = "task=energy", const Geometry& g = kWater,
                  const std::string& integral = "") {
  std::ostringstream s;
  // MP2 keeps N^3 complex values per occupied spinor.
  s << "$system memory=64 disk=" << (theory == "mp2" ? -256 : -64) << " $end\n"
    << "$control " << task << " theory=" << theory << " basis=" << lib << " " << control << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n$integral cutij=1e-14 " << integral << " $end\n"
    << (control.find("four=2") != std::string::npos ? "$guess type=old $end\n" : "")
    << molecule_group(g, 1);
  return write_temp_file(s.str());
}

std::string library(const std::string& basis, const std::string& c) {
  return four_component_library(basis, "c137 = " + c, {1, 8});
}

// The spinor energies printed after the SCF, in order.
std::vector<double> spinor_energies(const std::string& out) {
  std::vector<double> e;
  std::istringstream in(out.substr(out.find("one-electron energies:")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.find("eng>") == std::string::npos) {
    if (line.find('=') != std::string::npos) continue; // class headers
    std::istringstream w(line);
    int k = 0;
    double x = 0.0;
    while (w >> k >> x) e.push_back(x);
  }
  return e;
}

TEST(TwoSpinorHf, NonRelativisticLimitAndKramersPairs) {
  const ChildResult r = run(input(library("cc-pVDZ", "1e6"), "four=2 a137=1e6"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" converged!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n HF: No=10 N=48\n"), std::string::npos) << r.out;
  // psi4 1.3.2 (black-box run): water cc-pVDZ RHF, reference table row
  // water-ccpvdz-rhf.
  EXPECT_NEAR(energy(r.out), -76.02677205337217, 1e-7);
  // The path computes no dipole: no line of zeros in the energy report.
  EXPECT_EQ(r.out.find("eng> D="), std::string::npos) << r.out;
  const std::vector<double> e = spinor_energies(r.out);
  ASSERT_EQ(e.size(), 48u) << r.out;
  for (std::size_t k = 0; k + 1 < e.size(); k += 2) {
    EXPECT_NEAR(e[k], e[k + 1], 1.01e-8) << k; // printed to 1e-8
    if (k + 2 < e.size()) {
      EXPECT_GT(e[k + 2] - e[k + 1], 1e-4) << k;
    }
  }
}

// STO-3G: the shifts from the non-relativistic energy at c = 1370 and 2740
// differ by the factor 4 of a 1/c^2 law; the physical speed of light gives
// the same energy on one and on three processes.
TEST(TwoSpinorHf, ShiftScalesAsInverseSquareAndProcessCountDoesNotMatter) {
  const ChildResult nr = run(input("STO-3G", ""));
  ASSERT_EQ(nr.status, 0) << nr.out;
  double shift[2];
  const char* c[2] = {"1370", "2740"};
  for (int k = 0; k < 2; ++k) {
    const ChildResult r =
        run(input(library("STO-3G", c[k]), std::string("four=2 a137=") + c[k]));
    ASSERT_EQ(r.status, 0) << r.out;
    shift[k] = energy(r.out) - energy(nr.out);
  }
  EXPECT_LT(shift[0], -1e-4);
  EXPECT_NEAR(shift[0] / shift[1], 4.0, 0.01) << shift[0] << " " << shift[1];
  const std::string physical = input(library("STO-3G", "137.0359895"), "four=2 a137=old");
  const ChildResult one = run(physical, 1);
  const ChildResult three = run(physical, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_NEAR(energy(three.out), energy(one.out), 1e-10);
  EXPECT_LT(energy(one.out), energy(nr.out) - 0.01);
}

TEST(TwoSpinorHf, IterationLimitAndNonConvergenceAreReported) {
  const std::string lib = library("STO-3G", "137.0359895");
  const ChildResult two = run(input(lib, "four=2 a137=old", "iterations=2"));
  EXPECT_EQ(two.status, 1) << two.out;
  EXPECT_NE(two.out.find(" not converged in 2 iterations"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("SCF did not converge in 2 iterations"), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find(" converged!"), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find("eng> E="), std::string::npos) << two.out;
  const ChildResult zero = run(input(lib, "four=2 a137=old", "iterations=0"));
  EXPECT_EQ(zero.status, 1) << zero.out;
  EXPECT_NE(zero.out.find("iteration"), std::string::npos) << zero.out;
}

// The two-spinor one-electron stage has no field term: a field stops the
// run before any integral, rather than give the field-free energy.
TEST(TwoSpinorHf, ExternalFieldStops) {
  const std::string lib = library("STO-3G", "137.0359895");
  const ChildResult r = run(input(lib, "four=2 a137=old field=0,0,0.01"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n field=0,0,0.01: the two-spinor paths (four >= 2) have no field term"
                       " in their one-electron integrals"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
}

// A wave-function word that neither two-spinor path computes (a correlated
// method beyond MP2, MP2 itself over fitted integrals, the fitted words
// over four-index integrals) stops before the SCF with the words each path
// computes, on one process and on two, instead of reporting the HF energy
// under the method's name.
TEST(TwoSpinorHf, WordsThePathsDoNotComputeStopBeforeTheScfOnOneAndTwoProcesses) {
  const std::string shipped = talvero::test::read_file(basis_dir() + "/STO-3G");
  const std::size_t from = shipped.find("$basis2");
  const std::string fit = shipped.substr(from, shipped.find("$end", from) + 5 - from);
  const std::string lib = library("STO-3G", "137.0359895");
  const std::string fitted = write_temp_file(talvero::test::read_file(lib) + fit, "library");
  const std::string computed = "; the two-spinor paths compute HF and MP2 (fit=0) and HF and RIMP2"
                               " (with fit)\n";
  const struct {
    const char* theory;
    bool fit;
    int np;
    std::string line;
  } cases[] = {
      {"ccsd", false, 2, "\n theory CCSD: no method of this version computes it with the"
                         " Dirac-Coulomb Hamiltonian (four >= 2)" + computed},
      {"cisd", false, 1, "\n theory CISD: no method of this version computes it with the"
                         " Dirac-Coulomb Hamiltonian (four >= 2)" + computed},
      {"mp2", true, 2, "\n theory MP2: no method of this version computes it with the Dirac-Coulomb"
                       " Hamiltonian (four >= 2) over density-fitted integrals" + computed},
      {"ccsd", true, 1, "\n theory CCSD: no method of this version computes it with the"
                        " Dirac-Coulomb Hamiltonian (four >= 2) over density-fitted integrals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + (c.fit ? " fit" : ""));
    const ChildResult r =
        run(input(c.fit ? fitted : lib, c.fit ? "four=2 a137=old fit=v" : "four=2 a137=old", "",
                  c.theory),
            c.np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("one-electron energies"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Abort("), std::string::npos) << r.out;
  }
}

// MP2 over the two-spinor HF: all electrons of water in cc-pVDZ against
// the reference MP2 energy (psi4 1.3.2, black-box run, row
// water-ccpvdz-mp2); with the oxygen core frozen in STO-3G, the
// non-relativistic MP2 of the program, on one and on three processes.
TEST(TwoSpinorHf, Mp2NonRelativisticLimit) {
  const ChildResult all =
      run(input(library("cc-pVDZ", "1e6"), "four=2 a137=1e6", "core=0", "mp2"));
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_NE(all.out.find("\n MP2: Nc=0 No=10 Nv=38 N=48\n"), std::string::npos) << all.out;
  EXPECT_NEAR(energy(all.out), -76.23077561723811, 1e-7);

  const ChildResult nr = run(input("STO-3G", "", "", "mp2"));
  ASSERT_EQ(nr.status, 0) << nr.out;
  const std::string frozen = input(library("STO-3G", "1e6"), "four=2 a137=1e6", "", "mp2");
  for (int np : {1, 3}) {
    const ChildResult r = run(frozen, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n MP2: Nc=2 No=8 Nv=4 N=14\n"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), energy(nr.out), 1e-8) << np;
  }
}

// The analytic HF and MP2 gradients at the physical speed of light (HF:
// the energy-weighted density and the two-particle density written over
// the integral stream; MP2: its relaxed densities after the orbital
// response and the amplitude part of the two-particle density), on two
// processes, against central differences of the energy.
TEST(TwoSpinorHf, GradientsMatchDifferences) {
  const std::string lib = library("STO-3G", "137.0359895");
  for (const char* theory : {"hf", "mp2"}) {
    const ChildResult r = run(input(lib, "four=2 a137=old", "", theory, "task=gradient",
                                    kWaterDistorted), 2);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> G = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(G.size(), 9u) << r.out;
    const double h = 1e-3 * kBohrAngstrom; // 1e-3 bohr
    for (int k : {2, 4, 6}) {
      std::vector<std::string> displaced;
      for (int sign = 0; sign < 2; ++sign) {
        Geometry moved = kWaterDistorted;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += sign == 0 ? h : -h;
        displaced.push_back(input(lib, "four=2 a137=old", "", theory, "task=energy", moved));
      }
      // Both displacements side by side on the two reserved cores.
      const std::vector<ChildResult> runs = run_together(displaced);
      double e[2];
      for (int sign = 0; sign < 2; ++sign) {
        const ChildResult& m = runs[static_cast<std::size_t>(sign)];
        ASSERT_EQ(m.status, 0) << m.out;
        e[sign] = energy(m.out);
      }
      EXPECT_NEAR(G[k], (e[0] - e[1]) / 2e-3, 1e-6) << theory << " " << k;
    }
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(G[x] + G[x + 3] + G[x + 6], 0.0, 1e-8) << theory;
  }
}

// The density-fitted path (`fit`): with the speed of light scaled up the
// energy is the program's non-relativistic RIHF energy with the same fit
// basis and metric inversion (the `invert` setting reaches the fitted
// path: the exact inverse and the level-shifted one of the default); at the
// physical speed of light one and three processes agree, and the exact
// inverse by Cholesky and by eigenvalues gives the same energy; derivatives
// stop with a message.
TEST(TwoSpinorHf, DensityFittedPath) {
  const std::string shipped = talvero::test::read_file(basis_dir() + "/STO-3G");
  const std::size_t from = shipped.find("$basis2");
  const std::string fit = shipped.substr(from, shipped.find("$end", from) + 5 - from);
  const auto with_fit = [&](const std::string& lib) {
    return write_temp_file(talvero::test::read_file(lib) + fit, "library");
  };
  const auto fitted = [&](const std::string& lib, const std::string& control,
                          const std::string& theory = "hf", const std::string& task = "task=energy",
                          const std::string& invert = "invert=0") {
    return input(lib, control, "", theory, task, kWater, invert);
  };
  for (const char* invert : {"invert=0", "invert=2"}) {
    SCOPED_TRACE(invert);
    const ChildResult nr = run(fitted("STO-3G", "", "rihf", "task=energy", invert));
    ASSERT_EQ(nr.status, 0) << nr.out;
    const ChildResult limit = run(fitted(with_fit(library("STO-3G", "1e6")),
                                         "four=2 a137=1e6 fit=v", "hf", "task=energy", invert));
    ASSERT_EQ(limit.status, 0) << limit.out;
    EXPECT_NE(limit.out.find(" converged!"), std::string::npos) << limit.out;
    EXPECT_NEAR(energy(limit.out), energy(nr.out), 1e-8);
  }

  const std::string lib = with_fit(library("STO-3G", "137.0359895"));
  const std::string physical = fitted(lib, "four=2 a137=old fit=v");
  const ChildResult one = run(physical, 1);
  const ChildResult three = run(physical, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_NEAR(energy(three.out), energy(one.out), 1e-10);
  // No eigenvalue of this metric is near the cut: the same exact inverse.
  const ChildResult eigen = run(input(lib, "four=2 a137=old fit=v", "", "hf", "task=energy",
                                      kWater, "invert=-1 vcut=1e-12"));
  ASSERT_EQ(eigen.status, 0) << eigen.out;
  EXPECT_NEAR(energy(eigen.out), energy(one.out), 1e-9);

  const ChildResult r = run(fitted(lib, "four=2 a137=old fit=v", "hf", "task=gradient"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("derivatives of the density-fitted two-spinor path"), std::string::npos)
      << r.out;

  // TEST_VMNN prints the dense three-index array, M rows of N^2 complex
  // values, and finds it equal to the Coulomb matrices of the single fit
  // functions.
  const ChildResult dump = run(fitted(lib, "four=2 a137=old fit=v", "test_vmnn"));
  EXPECT_EQ(dump.status, 0) << dump.out;
  const std::size_t at = dump.out.find("\nRmnn:\n");
  ASSERT_NE(at, std::string::npos) << dump.out;
  const std::size_t dim = dump.out.find("Dimension of   auxiliary  basis");
  ASSERT_NE(dim, std::string::npos) << dump.out;
  const int M = std::stoi(dump.out.substr(dim + 31));
  std::istringstream rows(dump.out.substr(at + 7));
  std::string row;
  for (int k = 0; k < M && std::getline(rows, row); ++k)
    EXPECT_EQ(std::count(row.begin(), row.end(), '('), 14 * 14) << k;
  const std::size_t max = dump.out.rfind("\nmax=");
  ASSERT_NE(max, std::string::npos) << dump.out;
  EXPECT_LT(std::stod(dump.out.substr(max + 5)), 1e-10) << dump.out;
}

// The value of the " E2 = " line of a run.
double second_order(const std::string& out) {
  const std::size_t at = out.find(" E2 = ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 6));
}

// Two-spinor RI-MP2 (frozen oxygen core, STO-3G). With the speed of light
// scaled up it is the program's non-relativistic RI-MP2 of the same fit
// basis, on one and on three processes. With a large fit basis (that of
// cc-pVTZ) its second-order energy is close to that of the conventional
// two-spinor MP2 (the fitted HF orbitals differ a little), and the
// relativistic shifts of its second-order and total energies from the
// large-c limit are those of the conventional MP2 (-1.9e-5 and -4.2e-2).
TEST(TwoSpinorHf, RiMp2) {
  const auto fit_of = [](const std::string& library_file) {
    const std::string shipped = talvero::test::read_file(basis_dir() + "/" + library_file);
    const std::size_t from = shipped.find("$basis2");
    return shipped.substr(from, shipped.find("$end", from) + 5 - from);
  };
  const auto with_fit = [](const std::string& lib, const std::string& fit) {
    return write_temp_file(talvero::test::read_file(lib) + fit, "library");
  };
  const auto run_ok = [](const std::string& in, int np = 1) {
    ChildResult r = run(in, np);
    EXPECT_EQ(r.status, 0) << r.out;
    return r;
  };
  const auto fitted = [](const std::string& lib, const std::string& control) {
    return input(lib, control, "", "rimp2", "task=energy", kWater, "invert=0");
  };
  const ChildResult nr = run_ok(fitted("STO-3G", ""));
  const std::string lim_lib = library("STO-3G", "1e6");
  const std::string limit = fitted(with_fit(lim_lib, fit_of("STO-3G")), "four=2 a137=1e6 fit=v");
  for (int np : {1, 3}) {
    const ChildResult r = run_ok(limit, np);
    EXPECT_NE(r.out.find(" E2 = "), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), energy(nr.out), 1e-8) << np;
  }

  // [0] c = 1e6, [1] physical; total and second-order energies.
  const std::string large = fit_of("cc-pVTZ");
  const std::string c[2] = {"four=2 a137=1e6", "four=2 a137=old"};
  const std::string libs[2] = {lim_lib, library("STO-3G", "137.0359895")};
  double conv[2], conv2[2], ri[2], ri2[2];
  for (int k = 0; k < 2; ++k) {
    const ChildResult r = run_ok(input(libs[k], c[k], "", "mp2"));
    conv[k] = energy(r.out);
    conv2[k] = second_order(r.out);
    const ChildResult f = run_ok(fitted(with_fit(libs[k], large), c[k] + " fit=v"));
    ri[k] = energy(f.out);
    ri2[k] = second_order(f.out);
  }
  EXPECT_LT(conv2[1], -0.03);
  EXPECT_NEAR(ri2[1], conv2[1], 2e-5);
  EXPECT_LT(conv2[1] - conv2[0], -1e-5);
  EXPECT_NEAR(ri2[1] - ri2[0], conv2[1] - conv2[0], 3e-8); // printed to 1e-8
  EXPECT_LT(conv[1] - conv[0], -0.04);
  EXPECT_NEAR(ri[1] - ri[0], conv[1] - conv[0], 1e-6);
}

// The value after `key` in the last line of the output that holds it.
double last_value(const std::string& out, const std::string& key) {
  const std::size_t at = out.rfind(key);
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + key.size()));
}

// "SN_" words on the two-spinor path (water, STO-3G, frozen oxygen core,
// physical speed of light): the spin-orbital SCF restarted from the
// converged complex HF starts at a gradient near the HF threshold and ends
// at its energy; its MP2 energy is that of the two-spinor MP2; CISD lies
// below the reference, and "Energy" stays the HF energy. More than one
// process and derivatives stop with a message.
TEST(TwoSpinorHf, SpinOrbitalSequence) {
  const std::string lib = library("STO-3G", "137.0359895");
  const ChildResult sn = run(input(lib, "four=2 a137=old", "", "sn_cisd"));
  ASSERT_EQ(sn.status, 0) << sn.out;
  EXPECT_NE(sn.out.find(" Nc=2 No=8 Nv=4 N=14\n"), std::string::npos) << sn.out;
  const std::size_t first = sn.out.find("iter= 0: E=");
  ASSERT_NE(first, std::string::npos) << sn.out;
  EXPECT_LT(std::stod(sn.out.substr(sn.out.find(" g=", first) + 3)), 1e-7) << sn.out;
  const double ehf = energy(sn.out);
  EXPECT_NEAR(last_value(sn.out.substr(0, sn.out.find(" E0=")), ": E="), ehf, 1e-10);
  EXPECT_NEAR(last_value(sn.out, " E0="), ehf, 1e-10);
  const ChildResult mp2 = run(input(lib, "four=2 a137=old", "", "mp2"));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  const double e2 = last_value(sn.out.substr(0, sn.out.find(" E1=")), " E2=");
  EXPECT_LT(e2, -1e-3);
  EXPECT_NEAR(e2, second_order(mp2.out), 1e-8); // printed to 1e-8
  const std::size_t total = sn.out.rfind(" E =");
  ASSERT_NE(total, std::string::npos) << sn.out;
  EXPECT_LT(std::stod(sn.out.substr(total + 4)), ehf + e2 * 0.5) << sn.out;

  const ChildResult two = run(input(lib, "four=2 a137=old", "", "sn_cisd"), 2);
  EXPECT_EQ(two.status, 1) << two.out;
  EXPECT_NE(two.out.find("runs on one process only"), std::string::npos) << two.out;
  const ChildResult grad = run(input(lib, "four=2 a137=old", "", "sn_cisd", "task=gradient"));
  EXPECT_EQ(grad.status, 1) << grad.out;
  EXPECT_NE(grad.out.find("derivatives of the spin-orbital SCF, MP2 and CISD sequence"),
            std::string::npos)
      << grad.out;
}

}  // namespace two_spinor_hf_test
} // namespace two_spinor_hf_e2e

namespace two_spinor_hf_e2e {
namespace one_electron_ions {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A one-electron ion Z^(Z-1)+ in an even-tempered s series (14 functions,
// 0.02 Z^2 3^k) written as the project's four-component libraries write
// uncontracted sets: every small coefficient equal to the large one. nuc
// 0 a point, 1 a Gaussian nucleus.
std::string ion_input(int Z, int nuc) {
  std::ostringstream lib;
  lib.precision(17);
  lib << "$basis\n c137 = 137.0359895\n nuc = " << nuc << "\n default = T\n " << Z << " 14\n";
  for (int k = 0; k < 14; ++k) lib << " 0 1\n   " << 0.02 * Z * Z * std::pow(3.0, k) << " 1.0 1.0\n";
  lib << "$end\n";
  const std::string path = write_temp_file(lib.str(), "library");
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=" << path
    << " four=2 a137=old $end\n$scf convergence=1e-8 $end\n$integral cutij=1e-14 $end\n"
    << "$guess type=old $end\n$molecule units=b charge=" << Z - 1 << " mult=2\n cartesian\n "
    << Z << " 0 0 0\n$end\n";
  return write_temp_file(s.str());
}

// Every energy at or above the exact Dirac 1s energy c^2 (sqrt(1 - (Z/c)^2)
// - 1) of the point nucleus (which also bounds the Gaussian nucleus, whose
// potential lies above the point charge's everywhere), or the run refused
// with status 1 and the kinetic-balance message. The light ions converge
// (within 5e-5 relative of the exact level; no core spinors asked for, the
// bare ion needs no p shells); the tight functions of the heavy ones
// collapse for both nuclear models and are refused.
TEST(TwoSpinorHfOneElectronIons, EnergyAtOrAboveTheDiracLevelOrRefused) {
  const double c = 137.0359895;
  struct Case {
    int Z;
    bool converges;
  };
  for (const Case& k : {Case{1, true}, Case{10, true}, Case{50, false}, Case{80, false},
                        Case{92, false}})
    for (const int nuc : {0, 1}) {
      const ChildResult r = run(ion_input(k.Z, nuc));
      const double exact = c * c * (std::sqrt(1.0 - (k.Z / c) * (k.Z / c)) - 1.0);
      const bool refused = r.out.find("the basis lacks kinetic balance for this path") !=
                           std::string::npos;
      if (k.converges) {
        ASSERT_EQ(r.status, 0) << k.Z << " " << nuc << "\n" << r.out;
        EXPECT_NE(r.out.find(" converged!"), std::string::npos) << r.out;
        EXPECT_GE(energy(r.out), exact) << k.Z << " " << nuc;
        EXPECT_LT(energy(r.out) - exact, 5e-5 * std::fabs(exact)) << k.Z << " " << nuc;
      } else {
        EXPECT_EQ(r.status, 1) << k.Z << " " << nuc << "\n" << r.out;
        EXPECT_TRUE(refused) << r.out;
        EXPECT_EQ(r.out.find(" converged!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
      }
    }
}

} // namespace one_electron_ions
} // namespace two_spinor_hf_e2e

namespace two_spinor_hf_e2e {
namespace rare_gas_shifts {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string atom_input(const std::string& lib, int Z, bool dirac) {
  std::ostringstream s;
  s << "$system memory=128 disk=-256 $end\n$control task=energy theory=hf basis=" << lib
    << (dirac ? " four=2 a137=old" : "") << " $end\n$scf convergence=1e-8 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << (dirac ? "$guess type=old $end\n" : "") << "$molecule units=b\n cartesian\n " << Z
    << " 0 0 0\n$end\n";
  return write_temp_file(s.str());
}

// Dirac-Coulomb HF minus non-relativistic HF of the closed-shell rare gases
// in the same contracted correlation-consistent sets (point nucleus, c =
// 137.0359895) against the published Dirac-Fock shifts: Dirac-Fock limits
// (Ne -128.692, Ar -528.684, Kr -2788.86; Visscher and Dyall, At. Data
// Nucl. Data Tables 67, 207 (1997); the nuclear models differ by less than
// 0.03 hartree, far inside the tolerances below) minus the numerical
// Hartree-Fock limits (Ne -128.547098, Ar -526.817513, Kr -2752.054977;
// Bunge et al., At. Data Nucl. Data Tables 53, 113 (1993)). The contracted
// non-relativistic sets describe the contracted relativistic core less
// well, so the shift falls short by a basis error that grows with Z; the
// energy stays above the Dirac-Fock limit (the variational side).
TEST(TwoSpinorHfRareGases, ShiftMatchesPublishedDiracFockValues) {
  struct Case {
    int Z;
    const char* basis;
    double df_limit, shift, tolerance; // hartree; tolerance relative to the shift
  };
  for (const Case& k : {Case{10, "cc-pVTZ", -128.6920, -128.6920 + 128.547098, 0.01},
                        Case{18, "cc-pVDZ", -528.6838, -528.6838 + 526.817513, 0.02},
                        Case{36, "cc-pVDZ", -2788.86, -2788.86 + 2752.054977, 0.06}}) {
    const ChildResult nr = run(atom_input(k.basis, k.Z, false));
    ASSERT_EQ(nr.status, 0) << nr.out;
    const std::string lib = four_component_library(k.basis, "c137 = 137.0359895", {k.Z});
    const ChildResult dc = run(atom_input(lib, k.Z, true));
    ASSERT_EQ(dc.status, 0) << dc.out;
    const double shift = energy(dc.out) - energy(nr.out);
    EXPECT_GT(energy(dc.out), k.df_limit) << k.Z;
    EXPECT_NEAR(shift, k.shift, k.tolerance * std::fabs(k.shift)) << k.Z << " " << shift;
    // The shortfall is a basis error: the shift is not larger than the
    // published one.
    EXPECT_GT(shift, k.shift) << k.Z;
  }
}

} // namespace rare_gas_shifts
} // namespace two_spinor_hf_e2e

namespace two_spinor_hf_e2e {
namespace long_series {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A one-electron ion Z^(Z-1)+ in 35 even-tempered s functions (0.05 1.8^k,
// equal large and small coefficients) with the given task and work space.
std::string long_series_input(int Z, const char* task, int memory) {
  std::ostringstream lib;
  lib.precision(17);
  lib << "$basis\n c137 = 137.0359895\n nuc = 0\n default = T\n " << Z << " 35\n";
  for (int k = 0; k < 35; ++k) lib << " 0 1\n   " << 0.05 * std::pow(1.8, k) << " 1.0 1.0\n";
  lib << "$end\n";
  std::ostringstream s;
  s << "$system memory=" << memory << " disk=-256 $end\n$control task=" << task
    << " theory=hf basis=" << write_temp_file(lib.str(), "library")
    << " four=2 a137=old $end\n$scf convergence=1e-8 $end\n$integral cutij=1e-14 $end\n"
    << "$guess type=old $end\n$molecule units=b charge=" << Z - 1 << " mult=2\n cartesian\n "
    << Z << " 0 0 0\n$end\n";
  return write_temp_file(s.str());
}

// Ne9+: the integrals of the one (atom, s) group are contracted in runs of
// shells, so 16 MB of work space suffice (the whole group at once needed
// 734 MB); the tight functions then collapse the energy and the run is
// refused.
TEST(TwoSpinorHfLongSeries, SmallWorkSpaceAndRefusedCollapse) {
  const ChildResult r = run(long_series_input(10, "energy", 16));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("bytes of memory"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the basis lacks kinetic balance for this path"), std::string::npos)
      << r.out;
}

// The hydrogen atom: its gradient regroups the stored items in the same
// runs, so 20 MB suffice as well (the whole group at once asked 768 MB);
// the energy lies at or above the exact Dirac level, and the force on the
// lone atom vanishes.
TEST(TwoSpinorHfLongSeries, GradientInSmallWorkSpace) {
  const ChildResult r = run(long_series_input(1, "gradient", 20));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("bytes of memory"), std::string::npos) << r.out;
  const double c = 137.0359895, exact = c * c * (std::sqrt(1.0 - 1.0 / (c * c)) - 1.0);
  EXPECT_GE(energy(r.out), exact);
  EXPECT_LT(energy(r.out) - exact, 1e-5 * std::fabs(exact));
  const std::vector<double> G = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(G.size(), 3u) << r.out;
  for (double g : G) EXPECT_LT(std::fabs(g), 1e-10);
}

} // namespace long_series
} // namespace two_spinor_hf_e2e

namespace two_spinor_hf_e2e {
namespace one_primitive {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kC = 137.0359895;
constexpr double kPi = 3.14159265358979323846;

// One normalised s Gaussian g of exponent al as the single two-spinor
// function (small component sigma.p g / 2c): the one-electron energy is the
// Rayleigh quotient (V + T + W / 4c^2) / (1 + T / 2c^2), T = 3 al / 2, V =
// <g|v|g>, W = <grad g|v|grad g> = 4 al^2 <g|r^2 v|g>, with v = -Z/r (zeta
// = 0) or -Z erf(sqrt(zeta) r)/r. Closed forms with a = 2 al and
// erf(s r)/r = 2/sqrt(pi) int_0^s exp(-t^2 r^2) dt.
double rayleigh_quotient(double Z, double al, double zeta) {
  const double a = 2.0 * al, T = 1.5 * al;
  double V = 0.0, r = 0.0; // r = <g| r^2 v |g> / (-Z)
  if (zeta == 0.0) {
    V = -Z * 2.0 * std::sqrt(a / kPi);
    r = 2.0 / std::sqrt(kPi * a);
  } else {
    V = -Z * 2.0 / std::sqrt(kPi) * std::sqrt(a * zeta / (a + zeta));
    const double t = std::sqrt(zeta);
    const double I = t * (2.0 * t * t + 3.0 * a) / (3.0 * a * a * std::pow(a + t * t, 1.5));
    r = 2.0 / std::sqrt(kPi) * 1.5 * std::pow(a, 1.5) * I;
  }
  const double W = -Z * 4.0 * al * al * r;
  return (V + T + W / (4.0 * kC * kC)) / (1.0 + T / (2.0 * kC * kC));
}

// The Gaussian nuclear exponent 3 / (2 r^2) of the published model r =
// 0.836 A^(1/3) + 0.570 fm (52917.7249 fm per bohr) for mass number A.
double nuclear_exponent(int A) {
  const double r = (0.836 * std::cbrt(double(A)) + 0.570) / 52917.7249;
  return 3.0 / (2.0 * r * r);
}

// The finite nucleus reaches the small-component potential of the path: a
// one-function ion has exactly the closed-form energy for the point and the
// Gaussian nucleus (mass numbers 20 and 120; the printed exponent agrees).
// A tight function sinks the energy to about the potential at the centre of
// the Gaussian nucleus, bounded but far below the Dirac level, and the run
// is refused with that same energy.
TEST(TwoSpinorHfOnePrimitive, EnergyIsTheClosedFormRayleighQuotient) {
  struct Case {
    int Z, nuc, A;
    double al;
    bool refused;
  };
  for (const Case& k : {Case{10, 0, 20, 1e3, false}, Case{10, 0, 20, 1e7, false},
                        Case{10, 1, 20, 1e7, false}, Case{10, 1, 20, 1e10, true},
                        Case{50, 1, 120, 1e8, true}}) {
    std::ostringstream lib;
    lib.precision(17);
    lib << "$basis\n c137 = 137.0359895\n nuc = " << k.nuc << "\n default = T\n " << k.Z
        << " 1\n 0 1\n   " << k.al << " 1.0 1.0\n$end\n";
    std::ostringstream s;
    s << "$system memory=32 disk=-64 $end\n$control task=energy theory=hf basis="
      << write_temp_file(lib.str(), "library")
      << " four=2 a137=old $end\n$scf convergence=1e-8 $end\n$integral cutij=1e-14 $end\n"
      << "$guess type=old $end\n$molecule units=b charge=" << k.Z - 1
      << " mult=2\n cartesian\n " << k.Z << " 0 0 0\n$end\n";
    const ChildResult r = run(write_temp_file(s.str()));
    double zeta = 0.0;
    if (k.nuc != 0) {
      const std::size_t at = r.out.find(" a = ");
      ASSERT_NE(at, std::string::npos) << r.out;
      zeta = nuclear_exponent(k.A);
      EXPECT_NEAR(std::stod(r.out.substr(at + 5)), zeta, 1e-6 * zeta) << r.out;
    }
    const double expected = rayleigh_quotient(k.Z, k.al, zeta);
    double e = 0.0;
    if (k.refused) {
      EXPECT_EQ(r.status, 1) << r.out;
      const std::size_t at = r.out.find("two-spinor HF: E=");
      ASSERT_NE(at, std::string::npos) << r.out;
      e = std::stod(r.out.substr(at + 17));
    } else {
      ASSERT_EQ(r.status, 0) << r.out;
      // A positive energy is printed with a blank after "E=".
      const std::size_t at = r.out.find("\neng> E=");
      ASSERT_NE(at, std::string::npos) << r.out;
      e = std::stod(r.out.substr(at + 8));
    }
    EXPECT_NEAR(e, expected, 1e-10 * std::fabs(expected)) << k.Z << " " << k.nuc << " " << k.al;
  }
}

} // namespace one_primitive
} // namespace two_spinor_hf_e2e
