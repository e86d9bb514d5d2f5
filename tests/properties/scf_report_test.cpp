// The post-SCF property report on synthetic records: the energy summary,
// the option words and their order, the analyses that stop when asked for,
// and the Fock matrix rebuilt from orbitals.
#include "properties/scf_report.hpp"

#include "molecules.hpp"
#include "properties/property_jobs.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"
#include "properties/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace scf_report_test {
namespace {

using test::capture_stdout;
using test::write_doubles;
using test::write_int;

std::string fmt(const char* format, double a, double b = 0.0) {
  char s[160];
  std::snprintf(s, sizeof s, format, a, b);
  return s;
}

class ScfReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    settings(0, 1);
    write_int(rec::No, 0);
    write_int(rec::fit, 0);
    write_doubles(rec::Energy, {-76.5});
    write_doubles(rec::ET, {75.25});
    write_doubles(rec::Ev, {-199.125});
    write_doubles(rec::EJ, {46.0625});
    write_doubles(rec::Ex, {-9.0});
    write_doubles(rec::Ec, {-0.25});
    write_doubles(rec::E6, {0.0, 0.0});
    write_doubles(rec::Q1, {0.125});
    write_doubles(rec::Dipole, {0.3, 0.0, -0.4, 0, 0, 0, 0, 0, 0});
    std::vector<double> e(m_);
    for (int i = 0; i < m_; ++i) e[i] = -1.0 + 0.1 * i;
    write_doubles(rec::ea, e);
    write_doubles(rec::eb, e);
    std::vector<double> I(m_ * (m_ + 1) / 2, 0.0), C(m_ * m_, 0.0);
    for (int i = 0; i < m_; ++i) I[i * (i + 1) / 2 + i] = 1.0, C[i * m_ + i] = 1.0;
    write_doubles(rec::S, I);
    write_doubles(rec::Ca, C);
    // Beta orbitals: the first two alpha orbitals rotated into each other
    // and the third one mixed with a virtual.
    const double c = std::cos(0.3), s = std::sin(0.3);
    C[2 * m_ + 2] = c, C[2 * m_ + 12] = s, C[12 * m_ + 2] = -s, C[12 * m_ + 12] = c;
    write_doubles(rec::Cb, C);
  }
  // Settings record: m = 20 functions, Na = 3, Nb = 3 unless changed.
  void settings(int four, int restricted, int na = 3, int nb = 3, int nbasis = m_) {
    scf_data_rec s{};
    s.natom = 2;
    s.na = na;
    s.nb = nb;
    s.nbasis = nbasis;
    s.four = four;
    s.restrict_ = restricted;
    rec_write(rec::scf_data, 0, &s, sizeof s);
  }
  static constexpr int m_ = 20;
};

TEST_F(ScfReportTest, EmptyOptionListPrintsSummaryDipoleAndAllLevels) {
  const std::string out = capture_stdout([] { prop_report_scf_properties("HF", ""); });
  const std::string summary =
      "\n  E  = " + fmt("%18.10lf", -76.5) + "\n  T  = " + fmt("%16.8lf", 75.25) +
      "  V  = " + fmt("%16.8lf", -199.125) + "  J  = " + fmt("%16.8lf", 46.0625) +
      "\n  Ex = " + fmt("%16.8lf", -9.0) + "  Ec = " + fmt("%16.8lf", -0.25) + "\n" +
      fmt("\n  dipole = %10.6lf au (%10.6lf D)\n", 0.5, 0.5 * 2.541766);
  ASSERT_EQ(out.rfind(summary, 0), 0u) << out;
  // Restricted: the alpha levels only, all 3 occupied and 17 virtual.
  EXPECT_NE(out.find(" One-Electron Energies (alpha)\n occupied:\n   1    -1.000000"),
            std::string::npos) << out;
  EXPECT_NE(out.find("  20     0.900000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("(beta)"), std::string::npos);
  EXPECT_EQ(out.find("E6 ="), std::string::npos);
  EXPECT_EQ(out.find("small component"), std::string::npos);
}

// After a method on a Hartree-Fock reference (Ec nonzero) a line says where
// T, V and the dipole come from; the report ends with the method's energy,
// with the selected state when there is one.
TEST_F(ScfReportTest, SummarySourceLineAndTotalEnergyLine) {
  const std::string reference =
      "  (T, V, J, Ex and the dipole: the Hartree-Fock reference; Ec = E - E(HF))\n";
  const std::string own = "  (T, V and the dipole: the density of CASSCF; J and Ex: the"
                          " Hartree-Fock reference; Ec = E - E(HF))\n";
  struct Case {
    const char* theory;
    int source;   // -2: no record
    double ec;
    int state;
    std::string label, last;
  } cases[] = {
      {"HF", -2, -0.25, 0, "", "\n Total energy (HF) =     -76.5000000000 hartree\n"},
      {"HF", 0, 0.0, 0, "", "\n Total energy (HF) =     -76.5000000000 hartree\n"},
      {"MP2", 0, -0.25, 0, reference, "\n Total energy (MP2) =     -76.5000000000 hartree\n"},
      {"CASSCF", 1, -0.25, 0, own, "\n Total energy (CASSCF) =     -76.5000000000 hartree\n"},
      // The moments of the method's own density with no correlation energy
      // (a state degenerate with the reference) are still its own.
      {"CASSCF", 1, 0.0, 0, own, "\n Total energy (CASSCF) =     -76.5000000000 hartree\n"},
      {"CIS", 0, 0.48, 1, reference, "\n Total energy (CIS, state 1) =     -76.5000000000 hartree\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + std::to_string(c.source));
    if (c.source > -2) write_int(rec::summary_density, c.source);
    write_doubles(rec::Ec, {c.ec});
    const int state[3] = {c.state, c.state, c.state ? 6 : 1};
    rec_write(rec::state, 0, state, sizeof state);
    const std::string out = capture_stdout([&] { prop_report_scf_properties(c.theory, "-ENERGIES"); });
    const std::size_t ec_line = out.find("  Ec = ");
    ASSERT_NE(ec_line, std::string::npos) << out;
    const std::size_t next = out.find('\n', ec_line) + 1;
    if (c.label.empty())
      EXPECT_EQ(out.find("  (T, V"), std::string::npos) << out;
    else
      EXPECT_EQ(out.compare(next, c.label.size(), c.label), 0) << out;
    ASSERT_GE(out.size(), c.last.size());
    EXPECT_EQ(out.substr(out.size() - c.last.size()), c.last) << out;
  }
}

// A theory whose energy is the weighted average of its states (MCSCF) names
// the average, or the one state that carries all the weight; CAS-SCF's
// energy is that of the selected state whatever the weights.
TEST_F(ScfReportTest, TotalEnergyLineOfAnAverageNamesTheAverage) {
  struct Case {
    const char* theory;
    int state[3];
    std::vector<double> weight;
    const char* label;
  } cases[] = {
      {"MCSCF", {1, 1, 2}, {0.5, 0.5}, "MCSCF, weighted average of states 0 to 1"},
      {"MCSCF", {0, 0, 3}, {0.25, 0.0, 0.75}, "MCSCF, weighted average of states 0 to 2"},
      {"MCSCF", {1, 1, 2}, {0.0, 1.0}, "MCSCF, state 1"},
      {"MCSCF", {0, 0, 1}, {1.0}, "MCSCF"},
      {"CASSCF", {1, 1, 2}, {0.5, 0.5}, "CASSCF, state 1"},
  };
  write_doubles(rec::Energy, {-7.5});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rec_write(rec::state, 0, c.state, sizeof c.state);
    if (rec_exists(rec::weight)) rec_free(rec::weight);
    write_doubles(rec::weight, c.weight);
    const std::string out = capture_stdout([&] { prop_print_total_energy(c.theory); });
    EXPECT_EQ(out, std::string("\n Total energy (") + c.label + ") =      -7.5000000000 hartree\n");
  }
}

TEST_F(ScfReportTest, DispersionAndSmallComponentLines) {
  write_doubles(rec::E6, {std::numeric_limits<double>::quiet_NaN(), 2.0});
  settings(2, 1);
  const std::string out = capture_stdout([] { prop_report_scf_properties("HF", "-ENERGIES"); });
  EXPECT_NE(out.find("  E6 = " + fmt("%16.8lf", std::nan("")) + "  C6 = " + fmt("%16.8lf", 2.0)),
            std::string::npos) << out;
  EXPECT_NE(out.find("  small component charge =   0.125000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("One-Electron"), std::string::npos);
}

TEST_F(ScfReportTest, OrbitalEnergyListsByTheoryAndOption) {
  settings(0, 0, 10, 9);
  struct Case {
    const char* theory;
    const char* print;
    int first_occupied, last_virtual;  // 1-based levels shown; 0: no list
  } cases[] = {
      {"DFT", "", 3, 18},          // 8 + 8 nearest the gap
      {"DFT", "ENERGIES", 1, 20},  // named: all levels
      {"HF", "", 1, 20},
      {"DFT", "-ENERGIES", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string out =
        capture_stdout([&] { prop_report_scf_properties(c.theory, c.print); });
    SCOPED_TRACE(std::string(c.theory) + " '" + c.print + "'");
    if (c.first_occupied == 0) {
      EXPECT_EQ(out.find("One-Electron"), std::string::npos);
      continue;
    }
    const size_t alpha = out.find("One-Electron Energies (alpha)\n occupied:\n");
    const size_t beta = out.find("One-Electron Energies (beta)\n occupied:\n");
    ASSERT_NE(alpha, std::string::npos) << out;
    ASSERT_NE(beta, std::string::npos) << out;
    const std::string a = out.substr(alpha, beta - alpha);
    EXPECT_NE(a.find(fmt("\n%4.0lf", c.first_occupied)), std::string::npos) << a;
    EXPECT_EQ(a.find(fmt("\n%4.0lf", c.first_occupied - 1)), std::string::npos) << a;
    EXPECT_NE(a.find(fmt("%4.0lf", c.last_virtual) + fmt("%13.6lf", -1.0 + 0.1 * (c.last_virtual - 1))),
              std::string::npos) << a;
  }
}

TEST_F(ScfReportTest, SpinSquaredOnlyForUnrestrictedOrbitals) {
  std::string out = capture_stdout([] { prop_report_scf_properties("HF", "S2-ENERGIES"); });
  EXPECT_EQ(out.find("Spin Squared"), std::string::npos);
  settings(0, 0, 4, 3);
  out = capture_stdout([] { prop_report_scf_properties("HF", "S2-ENERGIES"); });
  // Alpha {0, 1, 2, 3}, beta {0, 1, cos 0.3 e2 + sin 0.3 e12}: <S^2> = 0.75 + sin^2 0.3.
  const double s2 = 0.75 + std::sin(0.3) * std::sin(0.3);
  EXPECT_NE(out.find(fmt("\n Spin Squared = %10.6lf (%9.6lf)\n\n", s2, s2 - 0.75)),
            std::string::npos) << out;
}

TEST_F(ScfReportTest, AnalysesOfOtherPartsStopWhenAskedFor) {
  write_int(rec::esp_n, 0);
  write_doubles(rec::esp_d, {1e-3, 0.0});
  struct Case {
    const char* theory;
    int four, restricted;
    const char* print;
    const char* stop;  // null: the report completes
  } cases[] = {
      // The whole word is looked up: ISODENSITY does not trigger DENSITY
      // (with no surface points asked for, "esp_n" = 0, it stops before any
      // surface, "esp>" section or charge fit).
      {"HF", 0, 1, "ISODENSITY",
       "\n print option ISODENSITY puts the electrostatic potential on the points of $espmap n=,"
       " and the input gives none: give n, the point count of a Lebedev rule (6, 14, 26, 38, 50,"
       " 86, 110, 146, ...)"},
      // With the theory's fit flag turned off and four > 0 DENSITY does nothing.
      {"RIDFT", 1, 1, "DENSITY", nullptr},
      {"HF", 1, 1, "LOCALIZE", nullptr},
      // LOCALIZE localises the occupied orbitals with the dipole matrices,
      // which it forms where the SCF kept none; their integrals need the
      // molecule this fixture lacks (the full path: e2e/localization_test).
      {"HF", 0, 1, "LOCALIZE", "0: read 'Molecule'"},
      {"HF", 0, 1, "ESR", nullptr},
      {"HF", 0, 1, "MOLDEN", nullptr},
      {"HF", 0, 0, "MINIMAL", nullptr},
      // MBF2 (the first of the MBF words present) runs the analysis, whose
      // integrals need the molecule this fixture lacks (the full path:
      // e2e/mbf_analysis_test).
      {"HF", 0, 1, "MBF2+MBF", "0: read 'Molecule'"},
      // The fit-basis fragments need the fit basis of a fitted run.
      {"HF", 0, 1, "CHARGE_B",
       "\n print option CHARGE_B partitions the density fitted in the fit basis (basis2), and"
       " theory HF reads none here: `$control fit=v` reads it for theory=hf (the density-fitted"
       " SCF) and the density-fitted theories (rihf, rimp2, dft, ...), or print=charge_n"
       " partitions the orbital-basis density"},
      // FIT lists the fitted densities of the density-functional loops: after
      // HF "da" holds the fitted start densities, if anything.
      {"HF", 0, 1, "FIT",
       "\n print option FIT lists the charges of the fitted density of a density-functional run;"
       " theory HF has none (CHARGE_N partitions the orbital-basis density)"},
      {"DFT", 0, 1, "FIT",
       "print option FIT needs the fitted densities of a fit basis (basis2)"},
      {"HF", 0, 1, "GRID", "print option GRID needs the grid of a density-functional run"},
  };
  for (const Case& c : cases) {
    settings(c.four, c.restricted);
    const test::ChildResult r =
        test::run_in_child([&] { prop_report_scf_properties(c.theory, c.print); });
    SCOPED_TRACE(std::string(c.theory) + " " + c.print);
    if (c.stop == nullptr) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("mos>"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(std::string(c.stop) + "\n"), std::string::npos) << r.out;
    }
  }
  // DENSITY: the critical points of "D" over "Basis"; one atom has none
  // beside its nucleus.
  settings(0, 1);
  test::store_molecule_and_basis("$molecule cartesian\n 2 0 0 0\n$end\n",
                                 {{test::shell_input(0, {0.7}, {1.0})}}, {0});
  write_doubles(rec::D, {1.0});
  const test::ChildResult d =
      test::run_in_child([] { prop_report_scf_properties("HF", "DENSITY-ENERGIES"); });
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_NE(d.out.find(" Critical Points of the Density\n"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find(" Np=0\n Atomic Coordinates:\n"), std::string::npos) << d.out;
  // D2F1 needs a closed shell: otherwise the run stops without a message.
  settings(0, 0, 4, 3);
  const test::ChildResult r = test::run_in_child([] { prop_report_scf_properties("HF", "-ENERGIES+D2F1"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
  // MINIMAL0 with a four-component Hamiltonian stops at once, silently,
  // before it reads a record.
  settings(2, 1);
  const test::ChildResult m =
      test::run_in_child([] { prop_report_scf_properties("HF", "-ENERGIES+MINIMAL0"); });
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out.find("not available"), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("read '"), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("ce>"), std::string::npos) << m.out;
}

// Four-component orbitals: two m x m blocks per spin, listed side by side,
// four orbitals to a block of lines: the orbital numbers, the energies, then
// per row the pairs (first block, second block) of each orbital. Ten
// functions: the last block of lines holds two orbitals.
TEST_F(ScfReportTest, FourComponentOrbitalsListedAsBlockPairs) {
  const int m = 10;
  auto element = [m](int spin, int half, int k, int l) {
    const double x = 0.001 * (k * m + l) + 0.0001 * spin;
    return half == 0 ? x : -0.5 * x;
  };
  for (int restricted : {1, 0}) {
    SCOPED_TRACE(restricted ? "restricted" : "unrestricted");
    settings(2, restricted, 3, 3, m);
    const char* crec[2] = {rec::Ca, rec::Cb};
    for (int spin = 0; spin < 2; ++spin) {
      std::vector<double> C(2 * m * m);
      for (int half = 0; half < 2; ++half)
        for (int k = 0; k < m; ++k)
          for (int l = 0; l < m; ++l) C[half * m * m + k * m + l] = element(spin, half, k, l);
      write_doubles(crec[spin], C);
    }
    const std::string out =
        capture_stdout([] { prop_report_scf_properties("HF", "VECTORS-ENERGIES"); });
    const char* heads[2] = {"\n Eigenvectors (alpha)\n", "\n Eigenvectors (beta)\n"};
    EXPECT_EQ(out.find(heads[1]) != std::string::npos, restricted == 0) << out;
    for (int spin = 0; spin < (restricted ? 1 : 2); ++spin) {
      const std::size_t at = out.find(heads[spin]);
      ASSERT_NE(at, std::string::npos) << out;
      std::istringstream in(out.substr(at + std::string(heads[spin]).size()));
      for (int b = 0; b < m; b += 4) {
        const int end = std::min(b + 4, m);
        double x = 0.0;
        for (int k = b; k < end; ++k) {
          ASSERT_TRUE(in >> x);
          EXPECT_EQ(x, k + 1);
        }
        for (int k = b; k < end; ++k) {
          ASSERT_TRUE(in >> x);
          EXPECT_NEAR(x, -1.0 + 0.1 * k, 5e-7);
        }
        for (int l = 0; l < m; ++l)
          for (int k = b; k < end; ++k)
            for (int half = 0; half < 2; ++half) {
              ASSERT_TRUE(in >> x);
              EXPECT_NEAR(x, element(spin, half, k, l), 5e-7) << b << " " << l << " " << k;
            }
      }
    }
  }
}

TEST_F(ScfReportTest, DensityMatricesAsMatrixGroups) {
  settings(0, 0, 4, 3);
  const std::vector<double> D(m_ * (m_ + 1) / 2, 0.5);
  write_doubles(rec::Da, D);
  write_doubles(rec::Db, D);
  const std::string out = capture_stdout([] { prop_report_scf_properties("HF", "DMATRIX-ENERGIES"); });
  EXPECT_NE(out.find("dm>$matrix"), std::string::npos) << out;
  EXPECT_NE(out.find("Da"), std::string::npos);
  EXPECT_NE(out.find("Db"), std::string::npos);
}

TEST_F(ScfReportTest, FockMatrixFromOrbitalsSatisfiesTheRoothaanEquations) {
  // Overlap of three functions and orbitals orthonormal in it (Cholesky).
  const int n = 3;
  const double S[9] = {1.0, 0.3, 0.1, 0.3, 1.0, 0.2, 0.1, 0.2, 1.0};
  double L[9] = {};
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = S[i + 3 * j];
      for (int k = 0; k < j; ++k) s -= L[i + 3 * k] * L[j + 3 * k];
      L[i + 3 * j] = i == j ? std::sqrt(s) : s / L[j + 3 * j];
    }
  // C = L^-T: columns orthonormal in S.
  double C[9] = {};
  for (int col = 0; col < n; ++col)
    for (int i = n - 1; i >= 0; --i) {
      double s = i == col ? 1.0 : 0.0;
      for (int k = i + 1; k < n; ++k) s -= L[k + 3 * i] * C[k + 3 * col];
      C[i + 3 * col] = s / L[i + 3 * i];
    }
  write_doubles(rec::test::S3, {S[0], S[1], S[4], S[2], S[5], S[8]});
  write_doubles(rec::test::C3, std::vector<double>(C, C + 9));
  write_doubles(rec::test::e3, {-0.5, 0.25, 1.5});
  prop_fock_from_orbitals(rec::test::F3, rec::test::S3, rec::test::C3, rec::test::e3, n);
  std::vector<double> Fp(6);
  rec_read(rec::test::F3, 0, Fp.data(), 48);
  auto F = [&](int i, int j) { return i >= j ? Fp[i * (i + 1) / 2 + j] : Fp[j * (j + 1) / 2 + i]; };
  const double e[3] = {-0.5, 0.25, 1.5};
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      double fc = 0.0, sc = 0.0;
      for (int j = 0; j < n; ++j) {
        fc += F(i, j) * C[j + 3 * k];
        sc += S[i + 3 * j] * C[j + 3 * k];
      }
      EXPECT_NEAR(fc, e[k] * sc, 1e-14) << k << " " << i;
    }
}

} // namespace
}  // namespace scf_report_test
} // namespace talvero
