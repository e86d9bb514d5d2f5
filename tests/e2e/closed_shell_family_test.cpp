// End-to-end runs of the closed-shell distributed family over the stored
// integrals of water, all electrons correlated, against the rows of the
// reference table (an established program, psi4 1.3.2, run as a black box;
// values2.tsv unless marked): MP3 and MP4 totals, the triples term and the
// fourth-order energy (water-sto3g-mp3, water-sto3g-mp4, water-631g-mp3,
// water-631g-mp4sdq, water-631g-mp4, water-631gs-sph-mp3/-mp4sdq/-mp4,
// water-ccpvdz-mp3/-mp4sdq/-mp4; the second-order energy against
// water-ccpvdz-mp2 of values.tsv), CISD, CCD, CCSD and CCSD(T) totals and the
// (T) correction (water-sto3g-cisd/-ccd/-ccsd/-ccsdt,
// water-631gs-sph-cisd/-ccd/-ccsd/-ccsdt, water-ccpvdz-ccsdt, and
// water-631g-cisd and water-ccpvdz-ccsd of values.tsv); the exact limits of
// two electrons; the same energies on one, two and three processes and with
// either ladder, and the amplitude listing the same line for line; the
// printed pieces add up; the CC2 model against MP2 and
// psi4's CC2, CC0D against psi4's Brueckner CCD (both black-box runs by
// hand), CC02 from MP2 and invariant under rotation; and clear stops for
// what this version lacks.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace closed_shell_family_e2e {
namespace closed_shell_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& ci,
                  const std::string& scf = "", int mult = 1,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, mult);
  return write_temp_file(s.str());
}

double line(const std::string& out, const std::string& label) {
  return number_after(out, "\n " + label + " += +(\\S+)\n");
}

TEST(ClosedShellFamily, PerturbationEnergiesAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* basis;
    const char* ci;
    double total;
    const char* piece; // a printed component with its reference row, or null
    double value;
  } cases[] = {
      {"MP3", "STO-3G", "v4=0", -75.00817545440607, nullptr, 0.0},
      {"MP4SDTQ", "STO-3G", "v4=1", -75.01108793978182, "E\\(4\\)", -0.0029124853757309666},
      {"MP3", "6-31G", "v4=1", -76.11440087373845, nullptr, 0.0},
      {"MP4SDQ", "6-31G", "v4=0", -76.11861461696469, nullptr, 0.0},
      {"MP4SDTQ", "6-31G", "v4=1", -76.11961921526924, "E\\(4\\)3", -0.001004598304547244},
      {"MP3", "6-31G*", "v4=0", -76.20132111796335, nullptr, 0.0},
      {"MP4SDQ", "6-31G*", "v4=1", -76.20394811788327, nullptr, 0.0},
      {"MP4SDTQ", "6-31G*", "v4=0", -76.20561270437314, "E\\(4\\)3", -0.0016645864898663376},
      {"MP3", "cc-pVDZ", "v4=1", -76.23756502890937, "E\\(2\\)", -0.20400356386593899},
      {"MP4SDQ", "cc-pVDZ", "v4=0", -76.23979479444245, nullptr, 0.0},
      {"MP4SDTQ", "cc-pVDZ", "v4=1", -76.24279839061512, "E\\(4\\)3", -0.0030035961726753158},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis + " " + c.ci);
    const ChildResult r = run(input(c.theory, c.basis, c.ci));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
    if (c.piece) {
      EXPECT_NEAR(line(r.out, c.piece), c.value, 1e-9);
    }
  }
}

// MP4SDTQ of 6-31G water on one, two and three processes: the same energy
// and the same printed components; E(4) is the sum of its four pieces and
// E(c) that of E(2), E(3) and E(4); without the triples it is MP4SDQ, and
// MP4DQ is MP4SDQ without the singles.
TEST(ClosedShellFamily, Mp4SameOnSeveralProcessesAndPiecesAddUp) {
  double first = 0.0;
  std::string one;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("MP4SDTQ", "6-31G", "v4=1"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    if (np == 1) {
      first = energy(r.out);
      one = r.out;
    }
    EXPECT_NEAR(energy(r.out), first, 1e-10);
    EXPECT_NEAR(line(r.out, "E\\(4\\)3"), line(one, "E\\(4\\)3"), 1e-10);
  }
  const double e4 = line(one, "E\\(4\\)");
  EXPECT_NEAR(e4,
              line(one, "E\\(4\\)1") + line(one, "E\\(4\\)2") + line(one, "E\\(4\\)3") +
                  line(one, "E\\(4\\)4"),
              3e-10);
  EXPECT_NEAR(line(one, "E\\(c\\)"), line(one, "E\\(2\\)") + line(one, "E\\(3\\)") + e4, 3e-10);
  const ChildResult sdq = run(input("MP4SDQ", "6-31G", "v4=1"), 2);
  const ChildResult dq = run(input("MP4DQ", "6-31G", "v4=1"), 3);
  ASSERT_EQ(sdq.status, 0) << sdq.out;
  ASSERT_EQ(dq.status, 0) << dq.out;
  EXPECT_NEAR(first - line(one, "E\\(4\\)3"), energy(sdq.out), 2e-10);
  EXPECT_NEAR(energy(dq.out), energy(sdq.out) - line(sdq.out, "E\\(4\\)1"), 2e-10);
  const ChildResult d = run(input("MP4D", "6-31G", "v4=1"), 2);
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_NEAR(energy(d.out), energy(dq.out) - line(dq.out, "E\\(4\\)4"), 2e-10);
}

TEST(ClosedShellFamily, CoupledClusterAndCiAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* basis;
    const char* ci;
    int np;
    double total;
    double triples; // the (T) correction row, or 0
  } cases[] = {
      {"CISD", "STO-3G", "v4=0", 1, -75.01187316974833, 0.0},
      {"CISD", "6-31G", "v4=1", 2, -76.11408649838343, 0.0},
      {"CISD", "6-31G*", "v4=0", 1, -76.19671813595237, 0.0},
      {"CCD", "STO-3G", "v4=1", 3, -75.01221377044861, 0.0},
      {"CCD", "6-31G*", "v4=0", 2, -76.20376173226897, 0.0},
      {"CCSD", "STO-3G", "v4=0", 1, -75.01246170161727, 0.0},
      {"CCSD", "6-31G*", "v4=1", 1, -76.20434309218666, 0.0},
      {"CCSD", "cc-pVDZ", "v4=0", 2, -76.2400994802673, 0.0},
      {"CCSD4T", "STO-3G", "v4=0", 1, -75.01252911130146, -6.740968418965956e-05},
      {"CCSD4T", "6-31G*", "v4=1", 3, -76.20609636410187, -0.0017532719152043206},
      {"CCSD4T", "cc-pVDZ", "v4=0", 2, -76.24315818766918, -0.0030587074018797126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis + " " + c.ci);
    const ChildResult r = run(input(c.theory, c.basis, c.ci), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
    if (c.triples != 0.0) {
      EXPECT_NEAR(line(r.out, "E\\(4\\)3"), c.triples, 1e-9);
      EXPECT_NEAR(line(r.out, "E\\(4\\)32") + line(r.out, "E\\(4\\)31"), line(r.out, "E\\(4\\)3"),
                  2e-10);
    }
  }
}

// The CCD and CCSD words with fourth-order corrections add exactly their
// printed terms; the triples of CCSD4T#2 (the singles-adjusted doubles
// without the singles-triples term) are the pure triples of CCSD4T.
// CC2 of water cc-pVDZ: its first-order start is MP2 (water-ccpvdz-mp2 of
// values.tsv); the same total on one and three processes. psi4 1.3.2 (CC2,
// black-box run by hand with this geometry in bohr, pk integrals, every
// electron correlated, r_convergence 1e-10) gives -76.231622700035501; the
// model here keeps only the terms linear in the singles (no singles-dressed
// integrals in the doubles, no products of singles with singles or doubles
// in the singles equations), which moves the energy by some 4e-5 hartree
// here, so the two agree to 1e-4 only.
TEST(ClosedShellFamily, Cc2AgainstMp2AndTheReferenceProgram) {
  const double mp2 = -0.20400356386593899, psi4_cc2 = -76.231622700035501;
  double first = 0.0;
  for (const int np : {1, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("CC2", "cc-pVDZ", ""), np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(number_after(r.out, "\n     E\\(2\\)  = +(\\S+)\n"), mp2, 1e-8);
    EXPECT_NEAR(energy(r.out), psi4_cc2, 1e-4);
    if (np == 1) first = energy(r.out);
    EXPECT_NEAR(energy(r.out), first, 1e-10);
  }
}

// CC0D of water cc-pVDZ, every electron correlated, against psi4 1.3.2's
// Brueckner CCD (BCCD, black-box run by hand with this geometry in bohr, pk
// integrals, r_convergence 1e-10): -76.239974607841006; the same on one and
// two processes.
TEST(ClosedShellFamily, Cc0dAgainstTheReferenceProgramOnOneAndTwoProcesses) {
  const double psi4_bccd = -76.239974607841006;
  double first = 0.0;
  for (const int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("CC0D", "cc-pVDZ", ""), np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), psi4_bccd, 1e-8);
    if (np == 1) first = energy(r.out);
    EXPECT_NEAR(energy(r.out), first, 1e-10);
  }
}

// CC0D with the default convergence settings, every electron correlated,
// against psi4 1.3.2's Brueckner CCD of ammonia and hydrogen fluoride
// cc-pVDZ (bccd, black-box runs by hand with these geometries in bohr, pk
// integrals, r_convergence 1e-11, brueckner_orbs_r_convergence 1e-10).
TEST(ClosedShellFamily, Cc0dDefaultsMeetTheReferenceProgramOnAmmoniaAndHydrogenFluoride) {
  const struct {
    Geometry molecule;
    double psi4_bccd;
  } cases[] = {
      {{{7, 0.0, 0.0, 0.1127},
        {1, 0.0, 0.9377, -0.2630},
        {1, 0.8121, -0.4689, -0.2630},
        {1, -0.8121, -0.4689, -0.2630}},
       -56.400264433479357},
      {{{9, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.917}}, -100.228014864554339},
  };
  for (const auto& c : cases) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=CC0D basis=cc-pVDZ $end\n$scf core=0 $end\n"
      << molecule_group(c.molecule, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.psi4_bccd, 1e-8);
  }
}

// CC02 of water cc-pVDZ: its first pass in the Hartree-Fock orbitals is
// MP2 (water-ccpvdz-mp2 of values.tsv), the relaxed energy lies apart from
// it, and the molecule turned by 0.7 rad about x gives the same energy on
// three processes.
TEST(ClosedShellFamily, Cc02RelaxesMp2AndIsTheSameTurnedAndOnThreeProcesses) {
  const double mp2 = -0.20400356386593899, mp2_total = -76.23077561723811;
  auto run_on = [](const Geometry& g, int np) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=energy theory=CC02 basis=cc-pVDZ"
      << " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n"
      << molecule_group(g, 1);
    return run(write_temp_file(s.str()), np);
  };
  const ChildResult r = run_on(kWater, 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n it\\.  0: E = +(\\S+),"), mp2, 1e-9);
  EXPECT_GT(std::fabs(energy(r.out) - mp2_total), 1e-4);
  Geometry turned = kWater;
  const double c = std::cos(0.7), sn = std::sin(0.7);
  for (Atom& a : turned) {
    const double y = a.y, z = a.z_;
    a.y = c * y - sn * z;
    a.z_ = sn * y + c * z;
  }
  const ChildResult t = run_on(turned, 3);
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_NEAR(energy(t.out), energy(r.out), 1e-9);
}

// CC02 of the HF molecule in 6-31G, every electron correlated: its doubly
// degenerate lone pairs are canonicalised afresh in every pass, so the
// orbital gradient has to be carried back into the orbitals the rotation
// refers to; the converged energy is that of the model word RN_CC02, an
// independent orbital optimisation of the same energy.
TEST(ClosedShellFamily, Cc02OfHydrogenFluorideEqualsTheModelWord) {
  auto run_word = [](const std::string& theory) {
    return run(write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
        " basis=6-31G $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14"
        " $end\n$molecule units=b mult=1\n cartesian\n 9 0 0 0\n 1 0 0 1.7328\n$end\n"));
  };
  const ChildResult d = run_word("CC02");
  ASSERT_EQ(d.status, 0) << d.out;
  const ChildResult m = run_word("RN_CC02");
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_NEAR(energy(d.out), energy(m.out), 1e-9) << d.out;
}

TEST(ClosedShellFamily, TriplesWordsAddTheirPrintedTerms) {
  auto out = [](const char* theory) {
    const ChildResult r = run(input(theory, "6-31G", "v4=0"), 2);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  const std::string ccd = out("CCD"), ccd4s = out("CCD4S"), ccd4st = out("CCD4ST");
  const std::string ccsd = out("CCSD"), t = out("CCSD4T"), t1 = out("CCSD4T#1"),
                    t2 = out("CCSD4T#2");
  EXPECT_NEAR(energy(ccd4s), energy(ccd) + line(ccd4s, "E\\(4\\)1"), 2e-10);
  EXPECT_NEAR(line(ccd4st, "E\\(4\\)1"), line(ccd4s, "E\\(4\\)1"), 1e-10);
  EXPECT_NEAR(energy(ccd4st), energy(ccd4s) + line(ccd4st, "E\\(4\\)3"), 2e-10);
  EXPECT_NEAR(energy(t), energy(ccsd) + line(t, "E\\(4\\)3"), 2e-10);
  EXPECT_NEAR(energy(t1), energy(ccsd) + line(t1, "E\\(4\\)3"), 2e-10);
  EXPECT_NEAR(energy(t2), energy(ccsd) + line(t2, "E\\(4\\)3"), 2e-10);
  EXPECT_NEAR(line(t2, "E\\(4\\)3"), line(t, "E\\(4\\)32"), 1e-10);
  EXPECT_LT(line(ccd4st, "E\\(4\\)3"), 0.0);
}

// Two electrons (H2 and HeH+ in cc-pVDZ): CISD and CCSD are the full CI of
// the determinant CI engine, CCD is CID, also with more processes than
// occupied orbitals; one occupied orbital has no triples.
TEST(ClosedShellFamily, TwoElectronLimits) {
  for (const char* molecule : {"charge=0\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n",
                               "charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n"}) {
    SCOPED_TRACE(molecule);
    std::string last;
    auto energy_of = [&](const std::string& theory, const std::string& ci, int np = 1) {
      const std::string in = write_temp_file(
          "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
          " basis=cc-pVDZ $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14"
          " $end\n" +
          (ci.empty() ? "" : "$ci " + ci + " $end\n") + "$molecule units=b mult=1 " + molecule +
          "$end\n");
      const ChildResult r = run(in, np);
      EXPECT_EQ(r.status, 0) << r.out;
      last = r.out;
      return energy(r.out);
    };
    const double fci = energy_of("CI(2)", "");
    EXPECT_NEAR(energy_of("CISD", "v4=0"), fci, 1e-10);
    EXPECT_NEAR(energy_of("CCSD", "v4=1", 3), fci, 1e-10);
    // CCD in Brueckner orbitals is exact for two electrons.
    EXPECT_NEAR(energy_of("CC0D", "", 2), fci, 1e-9);
    EXPECT_NEAR(energy_of("CCD", "v4=0", 2), energy_of("CID", "v4=1"), 1e-10);
    const double sdtq = energy_of("MP4SDTQ", "v4=0", 2);
    EXPECT_EQ(line(last, "E\\(4\\)3"), 0.0);
    EXPECT_NEAR(sdtq, energy_of("MP4SDQ", "v4=1"), 1e-10);
  }
}

// CCSD and MP3 of 6-31G water with either ladder (through the AO integrals
// or the stored four-virtual integrals) on one to four processes.
TEST(ClosedShellFamily, SameWithEitherLadderOnSeveralProcesses) {
  for (const char* theory : {"CCSD", "MP3"}) {
    double first = 0.0;
    for (int np : {1, 2, 3, 4})
      for (const char* ci : {"v4=0", "v4=1"}) {
        SCOPED_TRACE(std::string(theory) + " " + ci + " on " + std::to_string(np));
        const ChildResult r = run(input(theory, "6-31G", ci), np);
        ASSERT_EQ(r.status, 0) << r.out;
        if (first == 0.0) first = energy(r.out);
        EXPECT_NEAR(energy(r.out), first, 1e-10);
      }
  }
}

// The largest doubles amplitudes of stretched water, merged on the master
// from the slices of every process: the same lines, in the same order, on
// one, two and three processes, although a pair and its mirror image (equal
// amplitudes) differ in their last bits from one process count to another.
// Each job is ended by the shell after two minutes (a stalled gather fails).
TEST(ClosedShellFamily, AmplitudeListingSameOnOneTwoAndThreeProcesses) {
  const std::string in = write_temp_file(
      "$system memory=32 disk=-64 $end\n"
      "$control task=energy theory=CCSD basis=STO-3G $end\n"
      "$molecule cartesian\n 8 0.0 0.0 0.0\n 1 0.0 1.45 -1.05\n 1 0.0 -1.45 -1.05\n$end\n");
  const std::regex amplitude(R"(\n( +\d+, *\d+ -> +\d+, *\d+ : +-?\d\.\d{7}))");
  std::vector<std::string> first;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_bounded(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), amplitude);
         m != std::sregex_iterator(); ++m)
      lines.push_back((*m)[1]);
    // Stretched bonds: the list holds several amplitudes above 0.1, among
    // them mirror pairs of equal value.
    ASSERT_GE(lines.size(), 4u) << r.out;
    if (first.empty()) first = lines;
    EXPECT_EQ(lines, first);
  }
}

TEST(ClosedShellFamily, StopsForWhatThisVersionLacks) {
  struct Case {
    const char* theory;
    const char* scf;
    int mult;
    const char* task;
    const char* message;
    const char* ci = "";
  } cases[] = {
      {"CCSD", "", 1, "energy",
       "theory CCSD: the iteration limit (key iterations of the ci group) is 0; it must be at"
       " least 1",
       "iterations=0"},
      // An iteration limit too small to converge: the last energy is printed
      // with the not-converged line, and no result is reported.
      {"CCSD", "", 1, "energy", "CCSD equations not converged in 2 iterations, residual ",
       "iterations=2"},
      {"CC2", "", 1, "energy", "CC2 equations not converged in 2 iterations, residual ",
       "iterations=2"},
      {"CC02", "", 1, "gradient",
       "not available in this version: analytic derivatives for CC02: CC02 gives energies"
       " (task=energy): its solver forms no relaxed density; theory=mp2"},
      {"CC0D", "", 1, "gradient",
       "not available in this version: analytic derivatives for CC0D: CC0D gives energies"
       " (task=energy): its solver forms no relaxed density; theory=ccd has gradients"},
      {"CC2", "", 1, "gradient",
       "not available in this version: analytic derivatives for CC2: CC2 gives energies"
       " (task=energy): its solver forms no relaxed density; theory=ccsd has gradients"},
      {"CID", "", 1, "energy",
       "*** error in '$ci' reading variable 'ndiis'\n 'ndiis' (value 1) takes 1 to 8, not 9",
       "ndiis=9,8"},
      // The orbital-rotating solvers take the same settings.
      {"CC0D", "", 1, "energy",
       "*** error in '$ci' reading variable 'ndiis'\n 'ndiis' (value 1) takes 1 to 8, not 0",
       "ndiis=0"},
      {"CC02", "", 1, "energy",
       "theory CC02: the iteration limit (key iterations of the ci group) is 0; it must be at"
       " least 1",
       "iterations=0"},
      // Second derivatives: the differences of the analytic gradients.
      {"CCSD4T", "", 1, "hessian derivative=analytic",
       "theory CCSD4T: this version has no analytic second derivatives of it; use"
       " derivative=numeric (differences of its analytic gradients)"},
      {"MP4DQ", "restrict=0", 1, "energy",
       "not available in this version: an unrestricted reference of a closed shell for MP4DQ:"
       " leave out restrict=0 in $scf for the restricted closed-shell reference; the"
       " spin-blocked family stops at MP3; theory=u_mp4"},
      {"MP4SDQ", "", 1, "hessian derivative=analytic",
       "theory MP4SDQ: this version has no analytic second derivatives of it; use"
       " derivative=numeric (differences of its analytic gradients)"},
      {"MP4D", "restrict=1", 3, "energy",
       "not available in this version: a restricted open-shell reference for MP4D: the"
       " spin-blocked family stops at MP3; theory=u_mp4 (restrict=0, one process)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, "STO-3G", c.ci, c.scf, c.mult, c.task));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace closed_shell_family_test
} // namespace
