// The MBF projection analysis of the post-SCF report (print option MBF):
// in a minimal basis the MBFs span the AO space, so the energies of the
// stages without a frozen core reproduce the SCF exactly; the populations
// add up to the electron count; the results do not depend on the number of
// processes.
#include "population_output.hpp"
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace mbf_analysis_test {

const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.6291, 0.6291, 0.6291},
                           {1, -0.6291, -0.6291, 0.6291},
                           {1, -0.6291, 0.6291, -0.6291},
                           {1, 0.6291, -0.6291, -0.6291}};

std::string input(const Geometry& g, const std::string& basis, const std::string& print) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=" +
                         basis + "\n print=" + print + "\n$end\n$scf convergence=1e-10 $end\n" +
                         molecule_group(g, 1));
}

// The values of every " E2=" line and of the two " E =" lines around it.
struct frozen_core_call {
  double before, e2, after;
};

std::vector<frozen_core_call> frozen_core_calls(const std::string& out) {
  std::vector<frozen_core_call> calls;
  const std::regex line(" E =\\s*(\\S+)\n E2=\\s*(\\S+)\n E =\\s*(\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    calls.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  return calls;
}

// From the " MBF:" line to the end of the "mbf>" groups, with the sign of
// printed zeros and the blanks dropped (the SCF input agrees to
// rounding between process counts, and "-0.00000" and "0.00000" are the
// same number).
std::string analysis_part(const std::string& out) {
  const std::size_t a = out.find("\n MBF:");
  const std::size_t b = out.rfind("mbf>");
  if (a == std::string::npos || b == std::string::npos) return "";
  const std::string unsigned_zeros =
      std::regex_replace(out.substr(a, b - a), std::regex("-(0\\.0+)(?![0-9])"), "$1");
  return std::regex_replace(unsigned_zeros, std::regex(" +"), "");
}

TEST(MbfAnalysis, MinimalBasisSpansTheAoSpace) {
  struct Case {
    const char* name;
    const Geometry* g;
    int nc, no;
  };
  const Case cases[] = {{"water", &kWater, 1, 6}, {"methane", &kMethane, 1, 8}};
  for (const Case& c : cases) {
    const ChildResult r = run(input(*c.g, "STO-3G", "MBF"));
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const std::string& out = r.out;
    // Every shell core or valence: Nc + No = N.
    const std::string counts = " MBF: Nc=" + std::to_string(c.nc) + " No=" + std::to_string(c.no);
    ASSERT_NE(out.find(counts), std::string::npos) << c.name << "\n" << out;
    const std::size_t n_at = out.find(" N=", out.find(counts));
    EXPECT_EQ(std::stoi(out.substr(n_at + 3)), c.nc + c.no) << c.name;
    // Stages without a frozen core: both spins of the first two stages.
    const std::vector<frozen_core_call> calls = frozen_core_calls(out);
    ASSERT_GE(calls.size(), 10u) << c.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_LE(std::fabs(calls[k].before), 1e-10) << c.name << " call " << k;
      EXPECT_EQ(calls[k].e2, 0.0) << c.name << " call " << k;
      EXPECT_LE(std::fabs(calls[k].after), 1e-10) << c.name << " call " << k;
    }
    // A closed shell writes the alpha Fock matrix only; the bond orders follow.
    EXPECT_EQ(count_of(out, "mbf> Fa="), 1) << c.name;
    EXPECT_EQ(count_of(out, "mbf> Fb="), 0) << c.name;
    const int natom = static_cast<int>(c.g->size());
    EXPECT_EQ(count_of(out, "\nbo> "), natom * (natom - 1) / 2) << c.name;
    // Charges add up to zero: the populations to the electron count.
    const std::vector<double> q = test::last_population_charges(out, natom);
    ASSERT_EQ(q.size(), static_cast<std::size_t>(natom));
    double sum = 0.0;
    for (double x : q) sum += x;
    EXPECT_NEAR(sum, 0.0, 3e-5 * natom) << c.name;
  }
}

TEST(MbfAnalysis, WaterDoubleZetaPopulationsAndMinimalBasisCharges) {
  const ChildResult r = run(input(kWater, "cc-pVDZ", "MBF"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> q = test::last_population_charges(r.out, 3);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_NEAR(q[0] + q[1] + q[2], 0.0, 3e-5);
  EXPECT_NEAR(q[1], q[2], 2e-5);
  EXPECT_LT(q[0], 0.0);
  // Minimal basis: the final MBF charges beside the Loewdin charges of a
  // black-box peer run (psi4 1.3.2, water STO-3G RHF: O -0.2530217260912586,
  // H 0.12651086304561154). The MBFs are orthonormalised per atom group and
  // localised, not by Loewdin's symmetric orthonormalisation, so the two
  // differ; the difference is recorded here, not asserted to vanish.
  const ChildResult m = run(input(kWater, "STO-3G", "MBF"));
  ASSERT_EQ(m.status, 0) << m.out;
  const std::vector<double> qm = test::last_population_charges(m.out, 3);
  ASSERT_EQ(qm.size(), 3u);
  const double lowdin_o = -0.2530217260912586;
  RecordProperty("mbf_minus_lowdin_oxygen_charge", std::to_string(qm[0] - lowdin_o));
  EXPECT_LT(qm[0], 0.0);
  EXPECT_NEAR(qm[0] + qm[1] + qm[2], 0.0, 1e-4);
}

TEST(MbfAnalysis, SameResultsOnOneTwoAndFourProcesses) {
  // 6-31G leaves virtual shells: the contraction Newton has rotations whose
  // Hessian directions are dealt over the processes.
  for (const char* basis : {"STO-3G", "6-31G"}) {
    const std::string in = input(kWater, basis, "MBF");
    const ChildResult one = run(in, 1);
    ASSERT_EQ(one.status, 0) << one.out;
    const std::string ref = analysis_part(one.out);
    ASSERT_FALSE(ref.empty());
    if (std::string(basis) == "6-31G") {
      EXPECT_NE(ref.find("nx=5"), std::string::npos) << ref;
    }
    for (int np : {2, 4}) {
      const ChildResult r = run(in, np);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(analysis_part(r.out), ref) << basis << " on " << np << " processes";
    }
  }
}

TEST(MbfAnalysis, TaskMbfHandsTheAnalysisOverAfterTheScf) {
  // The DFT/SCF job driver's hand-over (default functional).
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=mbf\n theory=dft\n basis=STO-3G\n$end\n"
      "$scf convergence=1e-10 $end\n" + molecule_group(kWater, 1));
  const ChildResult r = run(in);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" MBF: Nc=1 No=6 Na=5 Nb=5 N=7"), std::string::npos) << r.out;
  const std::vector<frozen_core_call> calls = frozen_core_calls(r.out);
  ASSERT_GE(calls.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_LE(std::fabs(calls[k].after), 1e-10) << k;
  // Multipole level 1: dipoles only, the second moments are not computed.
  EXPECT_NE(r.out.find(" quadrupole(xx,xy,yy,xz,yz,zz)\n not computed (multipole level 1)\n"),
            std::string::npos);
  EXPECT_EQ(count_of(r.out, "mbf> Fa="), 1);
  EXPECT_EQ(count_of(r.out, "\nbo> "), 0);
  // The other SCF paths hand over too; the open-shell singlet SCF keeps no
  // dipole matrices of its own, which the hand-over then builds.
  for (const char* theory : {"osdft", "le1dft"}) {
    const ChildResult o = run(write_temp_file(
        "$system memory=64 disk=-64 $end\n$control\n task=mbf\n theory=" + std::string(theory) +
        "\n basis=STO-3G\n$end\n$scf convergence=1e-10 $end\n" + molecule_group(kWater, 1)));
    ASSERT_EQ(o.status, 0) << theory << "\n" << o.out;
    EXPECT_NE(o.out.find(" MBF: Nc=1 No=6 Na=5 Nb=5 N=7"), std::string::npos) << o.out;
    const std::vector<frozen_core_call> c = frozen_core_calls(o.out);
    ASSERT_GE(c.size(), 4u) << theory;
    for (int k = 0; k < 4; ++k) EXPECT_LE(std::fabs(c[k].after), 1e-10) << theory << " " << k;
    EXPECT_EQ(count_of(o.out, "mbf> N=6\nmbf> Fa="), 1) << theory;
  }
}

// The values of the "mbf>" group that follows the key line (e.g.
// "mbf> R=\n"), row after row; empty when the group is absent.
std::vector<double> group_values(const std::string& out, const std::string& key) {
  std::vector<double> v;
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + key.size()));
  std::string tag;
  while (in >> tag && tag == "mbf>") {
    double x = 0.0;
    while (in.peek() == ' ' && in >> x) v.push_back(x);
  }
  return v;
}

// Every negative evaluation mode but that of task MBF adds the orbital-pair
// matrices of the MBF window to the hand-over. H2 in a minimal basis with
// the Hartree-Fock functional: R holds the fitted Coulomb integrals of the
// pair densities of the two MBFs, and the bonding orbital (phi1 + s phi2)/
// sqrt 2 (s against the sign of the Fock coupling) rebuilds the SCF's
// fitted Coulomb energy J = 2 (sigma sigma|sigma sigma). Water with a
// density functional: every such task gives the same R and Z, on one
// process and on two.
TEST(MbfAnalysis, PairMatricesOfTheHandOverOnOneAndTwoProcesses) {
  const Geometry h2 = {{1, 0.0, 0.0, -0.37}, {1, 0.0, 0.0, 0.37}};
  const ChildResult h = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=mbf2\n theory=ridft\n basis=STO-3G\n"
      "$end\n$dft functional=hf $end\n$integral invert=0 $end\n$scf convergence=1e-10 $end\n" +
      molecule_group(h2, 1)));
  ASSERT_EQ(h.status, 0) << h.out;
  const std::vector<double> F = group_values(h.out, "mbf> N=2\nmbf> Fa=\n");
  const std::vector<double> R = group_values(h.out, "mbf> M=3\nmbf> R=\n");
  ASSERT_EQ(F.size(), 3u) << h.out;
  ASSERT_EQ(R.size(), 6u) << h.out;
  EXPECT_EQ(count_of(h.out, "mbf> Z="), 0) << "no density-functional exchange, no Z";
  // Pairs 0 = (0,0), 1 = (1,0), 2 = (1,1); R packed over them.
  const double s = F[1] < 0.0 ? 1.0 : -1.0;
  const double r00 = R[0], r10_00 = R[1], r10 = R[2], r11_00 = R[3], r11_10 = R[4], r11 = R[5];
  const double sigma = 0.25 * (r00 + r11) + 0.5 * r11_00 + s * (r10_00 + r11_10) + r10;
  const double J = number_after(h.out, "  J  =\\s+(\\S+)");
  EXPECT_NEAR(2.0 * sigma, J, 1e-7);

  auto water = [](const char* task) {
    return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=" + std::string(task) +
                           "\n theory=dft\n basis=STO-3G\n$end\n$scf convergence=1e-10 $end\n" +
                           molecule_group(kWater, 1));
  };
  const ChildResult two = run(water("mbf2"), 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<double> R2 = group_values(two.out, "mbf> M=21\nmbf> R=\n");
  const std::vector<double> Z2 = group_values(two.out, "mbf> M=21\nmbf> Z=\n");
  ASSERT_EQ(R2.size(), 231u) << two.out;
  ASSERT_EQ(Z2.size(), 231u) << two.out;
  for (const char* task : {"mbf", "mbf2", "vxc", "vc", "etest"}) {
    SCOPED_TRACE(task);
    const ChildResult r = run(water(task));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "mbf> N=6\nmbf> Fa="), 1) << r.out;
    const std::vector<double> Ri = group_values(r.out, "mbf> M=21\nmbf> R=\n");
    const std::vector<double> Zi = group_values(r.out, "mbf> M=21\nmbf> Z=\n");
    if (std::string(task) == "mbf") {
      EXPECT_TRUE(Ri.empty() && Zi.empty()) << r.out;
      continue;
    }
    ASSERT_EQ(Ri.size(), R2.size());
    ASSERT_EQ(Zi.size(), Z2.size());
    for (std::size_t k = 0; k < Ri.size(); ++k) {
      EXPECT_NEAR(Ri[k], R2[k], 2e-8) << k;
      EXPECT_NEAR(Zi[k], Z2[k], 2e-8) << k;
    }
  }
}

// MBF2 reads the atomic functions from "$at_c". Hydrogen in STO-3G has one
// normalised s shell, so its only MBF coefficient is 1 whatever the
// eigensolver's sign convention; one entry serves both atoms.
TEST(MbfAnalysis, ReadCoefficientsFromTheAtCGroup) {
  const Geometry h2 = {{1, 0.0, 0.0, -0.37}, {1, 0.0, 0.0, 0.37}};
  const auto with = [](const Geometry& g, const std::string& scf, const std::string& groups) {
    return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n"
                           " basis=STO-3G\n print=MBF2\n$end\n$scf convergence=1e-10" + scf +
                           " $end\n" + groups + molecule_group(g, 1));
  };
  const std::string hydrogen = "$at_c\n  1 0\n   1  1\n 1.0\n$end\n";
  struct Case {
    const char* name;
    std::string scf;
    const char* used;
  };
  const Case cases[] = {
      {"aw = 0: checked, then the density decides", "",
       " atomic functions: density natural orbitals (the $at_c coefficients were checked, not used:"
       " aw = 0)\n"},
      {"aw > 0: the read functions stay", " aw=0.01", " atomic functions: read from $at_c\n"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(with(h2, c.scf, hydrogen));
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(" MBF: Nc=0 No=2 Na=1 Nb=1 N=2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" read ca\n"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(c.used), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("input groups that this program does not read"), std::string::npos);
    // The MBFs span the AO space: the stages without a frozen core are exact.
    const std::vector<frozen_core_call> calls = frozen_core_calls(r.out);
    ASSERT_GE(calls.size(), 4u) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_LE(std::fabs(calls[k].after), 1e-10) << c.name << " " << k;
    EXPECT_EQ(count_of(r.out, "\nbo> "), 1) << c.name;
  }
  // A group that leaves an atom without coefficients, or none at all, stops the run.
  const struct {
    std::string groups, message;
  } bad[] = {
      {hydrogen, " MBF2: \"$at_c\" gives coefficients for 2 of the 3 atoms"},
      {"", "at_c ?\n"},
      {"$at_c\n  8 1\n   2  3\n$end\n", "at_c: n,m = 2,3 !=2,2 ?\n"},
  };
  for (const auto& b : bad) {
    const ChildResult r = run(with(kWater, "", b.groups));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
  }
}

// The fractional-occupation SCF in its analysis mode starts from the BF
// basis (one pass) and hands its Fock matrix in that basis over as it is,
// with the occupations of the window past the core; one and two processes
// agree from the BF counts on.
TEST(MbfAnalysis, FractionalAnalysisModeHandsTheBfBasisOver) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=mbf\n theory=ridft\n basis=STO-3G\n"
      "$end\n$scf ttype=-4 $end\n" + molecule_group(kWater, 1));
  const ChildResult one = run(in, 1);
  ASSERT_EQ(one.status, 0) << one.out;
  const std::size_t bf = one.out.find("\n BF: Nc=1 No=6 Nv=0\n");
  ASSERT_NE(bf, std::string::npos) << one.out;
  // One pass of the SCF (the inner " It=" lines with " F=" are the BF
  // localisations).
  EXPECT_EQ(count_of(one.out, " It= 0: E="), 1) << one.out;
  EXPECT_EQ(count_of(one.out, " It= 1: E="), 0) << one.out;
  // No MBF analysis of its own: the BF basis is the MBF basis. The window
  // starts after the core function and holds the six valence functions,
  // whose occupations add up to the four valence pairs of water.
  EXPECT_EQ(one.out.find(" MBF: Nc="), std::string::npos) << one.out;
  const std::size_t kw = one.out.find("mbf>$mbf kw=-4 ew=0.00000000 q=+0.00000000 $end\n"
                                      "mbf>$mbf\nmbf> o=\n");
  ASSERT_NE(kw, std::string::npos) << one.out;
  std::istringstream o(one.out.substr(one.out.find("o=\n", kw) + 3));
  double sum = 0.0;
  std::string tag;
  for (int k = 0; k < 6; ++k) {
    double x = 0.0;
    ASSERT_TRUE(o >> tag >> x) << k;
    EXPECT_EQ(tag, "mbf>");
    EXPECT_TRUE(x == 0.0 || x == 1.0) << x;
    sum += x;
  }
  EXPECT_EQ(sum, 4.0);
  EXPECT_TRUE(o >> tag);
  EXPECT_EQ(tag, "mbf>$end");
  EXPECT_EQ(count_of(one.out, "mbf> N=6\nmbf> Fa="), 1);
  // Task MBF hands over no pair matrices.
  EXPECT_EQ(count_of(one.out, "mbf> R="), 0);
  const ChildResult two = run(in, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::size_t bf2 = two.out.find("\n BF: Nc=1 No=6 Nv=0\n");
  ASSERT_NE(bf2, std::string::npos) << two.out;
  // From the BF counts to the "mbf>" groups, timer lines left out: the same
  // numbers to rounding of the last printed digit.
  const std::regex number("-?[0-9]+\\.[0-9]+(e[-+][0-9]+)?");
  auto numbers = [&](const std::string& t) {
    std::vector<double> v;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), number); it != std::sregex_iterator();
         ++it)
      v.push_back(std::stod(it->str()));
    return v;
  };
  auto part = [](const std::string& out, std::size_t from) {
    return std::regex_replace(out.substr(from, out.rfind("mbf>") - from),
                              std::regex(" time:[^\n]*\n"), "");
  };
  const std::string a = part(one.out, bf), b = part(two.out, bf2);
  ASSERT_FALSE(a.empty());
  const std::vector<double> x = numbers(a), y = numbers(b);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t k = 0; k < x.size(); ++k)
    EXPECT_NEAR(x[k], y[k], 1.5e-8 * std::max(1.0, std::fabs(x[k]))) << k;
  EXPECT_NEAR(energy(two.out), energy(one.out), 1e-9);
}

} // namespace mbf_analysis_test
} // namespace talvero::test::e2e
