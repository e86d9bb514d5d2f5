// End-to-end runs of the inputs that leave a record unwritten which the
// task's method would read: the records the job set-up writes only under
// some setting (the fit basis of fit=0 or of the fit-basis print options,
// the fit-basis atomic densities of a fitted start, the SCF settings and
// orbital basis of a theory with orbitals), and the shieldings, which only
// the closed-shell Hartree-Fock and DFT SCF with four=0 form. Each stops before its method with status 1
// and the line of the setting, on one and two processes, and no store read
// of a missing record is left to stop it. The list follows a scan of every
// task, of the theories of each route and of every report option with fit
// left out, fit=0 and fit=v.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace needed_records_e2e {
namespace needed_records_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string job(const std::string& control, const std::string& groups = "") {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                         " basis=STO-3G $end\n" + groups + molecule_group(kWater, 1));
}

// He and H with s shells, with a fit basis: the Hamiltonian code four and
// the speed of light given.
std::string relativistic_job(const std::string& control, const std::string& groups = "") {
  const std::string lib = s_shell_library(
      "c137 = 137.0359895\n nuc = 0", true,
      {{1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}},
            {{0.3, 1.0}}}},
       {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}},
            {{0.5, 1.0}}}}});
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control + " basis=" +
                         lib + " a137=old $end\n" + groups + "$molecule units=b\n cartesian\n 2 0 0 0\n"
                         " 1 0 0 1.5\n 1 0.3 0 -1.4\n$end\n");
}

struct Case {
  const char* what;
  std::string input;
  const char* line;  // the stop's text
};

void expect_stops(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(np) + " process(es)");
      const ChildResult r = run_bounded(c.input, np);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(": read '"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    }
  }
}

constexpr const char* kFitZero =
    "fits the density in a fit basis (basis2), and `$control fit=0` asks for none: leave out fit="
    " (or give fit=v) for the fit basis of the library; theory=dft_n4 needs none";
constexpr const char* kShieldings =
    "\n not available in this version: NMR shieldings of an open-shell or relativistic"
    " reference: the shieldings are those of closed-shell Hartree-Fock and DFT with four=0\n";

TEST(NeededRecords, EveryUnwrittenRecordStopsWithTheSettingThatGivesIt) {
  expect_stops({
      // "Basis2": the fitted Coulomb term of the density-functional words.
      {"DFT with fit=0", job("task=energy theory=dft fit=0"), kFitZero},
      {"TDDFT with fit=0", job("task=energy theory=tddft fit=0"), kFitZero},
      {"OSDFT with fit=0", job("task=energy theory=osdft fit=0"), kFitZero},
      {"LEDFT with fit=0", job("task=energy theory=ledft fit=0"), kFitZero},
      {"CIS-DFT with fit=0", job("task=energy theory=dfcis fit=0", "$integral invert=0 $end\n"),
       kFitZero},
      {"optimisation with DFT and fit=0", job("task=optimize theory=dft fit=0"), kFitZero},
      // "atomic_d": a fit basis read for the report or the task, the fitted
      // start not formed.
      {"DFT with fit=0 and D2F1", job("task=energy theory=dft fit=0 print=d2f1"), kFitZero},
      {"D1FIT of DFT with fit=0", job("task=d1fit theory=dft fit=0"), kFitZero},
      // The density-fitted dispatcher's local-exchange words.
      {"local-exchange RI-HF with fit=0", job("task=energy theory=lehf_n3 fit=0"),
       "theory LEHF_N3 works over density-fitted integrals of a fit basis (basis2), and `$control"
       " fit=0` asks for none"},
      // Report options over the fitted densities of a density-functional run.
      {"VDW of Hartree-Fock", job("task=energy theory=hf print=vdw"),
       "\n print option VDW integrates the C6 dispersion model over the fitted density of a"
       " density-functional run; theory HF has none\n"},
      {"VDW of MP2", job("task=energy theory=mp2 print=vdw"), "theory MP2 has none"},
      {"VDW of the four-centre DFT", job("task=energy theory=dft_n4 print=vdw"),
       "theory DFT_N4 has none"},
      {"CHARGES of the four-centre DFT", job("task=energy theory=dft_n4 fit=v print=charges"),
       "\n print option CHARGES partitions the fitted density of a density-functional run; theory"
       " DFT_N4 has none (CHARGE_N partitions the orbital-basis density)\n"},
      {"D2EXC of the four-centre DFT", job("task=energy theory=dft_n4 print=d2exc"),
       "print option D2EXC expands the functional of the fitted density on the grid of a"
       " density-functional run; theory DFT_N4 has none"},
      // "scf_data", "Basis": the guesses of a model theory.
      {"GUESS of a model", job("task=guess theory=6-12"),
       "\n GUESS builds the starting orbitals of an SCF (theory=hf, dft ...): theory 6-12 is a"
       " model without them\n"},
      {"FRAGMENT_GUESS of a model", job("task=fragment_guess theory=6-12"),
       "\n FRAGMENT_GUESS builds the starting orbitals of an SCF from the atoms (theory=hf, dft"
       " ...): theory 6-12 is a model without them\n"},
      // The magnetic integrals: the non-relativistic Hamiltonian only.
      {"shieldings of scalar-relativistic HF", relativistic_job("task=nmr theory=hf four=1"),
       kShieldings},
      {"shieldings of scalar-relativistic RI-HF", relativistic_job("task=nmr theory=rihf four=1"),
       kShieldings},
      {"shieldings of scalar-relativistic DFT", relativistic_job("task=nmr theory=dft four=1"),
       kShieldings},
      {"shieldings of Dirac-Coulomb HF", relativistic_job("task=nmr theory=hf four=2"),
       kShieldings},
      // The theories whose SCF gives no shieldings (they ended with status 0
      // and none, or with those of the Hartree-Fock reference).
      {"shieldings of TDDFT", job("task=nmr theory=tddft"),
       "\n not available in this version: NMR shieldings of theory TDDFT: the shieldings are"
       " those of closed-shell Hartree-Fock and DFT; use theory=dft\n"},
      {"shieldings of the stored orbitals", job("task=nmr theory=guess"),
       "NMR shieldings of theory GUESS: the shieldings are those of closed-shell Hartree-Fock"
       " and DFT; use theory=hf\n"},
      {"shieldings of CAS-SCF", job("task=nmr theory=casscf"),
       "NMR shieldings of a correlated method for CASSCF: the shieldings are those of"
       " Hartree-Fock and DFT; use theory=hf\n"},
      {"shieldings of the small-system path",
       job("task=nmr theory=hf", "$integral direct=-2047 $end\n"),
       "NMR shieldings of the in-core small-system path ($integral direct=-2047)"},
  });
}

// The integral stages that have no form for a setting say which and what
// runs instead (they stopped with status 1 and no line).
TEST(NeededRecords, IntegralLayoutsWithoutAFormStopWithTheSetting) {
  expect_stops({
      {"full layout of scalar-relativistic integrals",
       relativistic_job("task=energy theory=hf four=1", "$integral storage=2 $end\n"),
       "\n the full integral layout ($integral storage=2) has no relativistic form (four=1):"
       " leave out storage= for the stored integrals of this Hamiltonian\n"},
      {"shieldings over the full layout", job("task=nmr theory=hf", "$integral storage=2 $end\n"),
       "\n the magnetic two-electron integrals have no full layout ($integral storage=2): the NMR"
       " shieldings over stored integrals are those of four=0 without storage=2\n"},
  });
}

// The rows of the block behind "pop:" (atoms by localised orbitals).
std::vector<std::vector<double>> population_rows(const std::string& out) {
  std::vector<std::vector<double>> rows;
  const std::size_t at = out.find("\npop:\n");
  if (at == std::string::npos) return rows;
  std::istringstream lines(out.substr(at + 6));
  for (std::string line; std::getline(lines, line) && line.find_first_not_of(' ') != std::string::npos;) {
    std::istringstream values(line);
    std::vector<double> row;
    for (double v; values >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// The Mulliken charges of the "Overlap populations" table.
std::vector<double> overlap_charges(const std::string& out) {
  std::vector<double> q;
  const std::size_t at = out.find("Overlap populations:");
  if (at == std::string::npos) return q;
  std::istringstream lines(out.substr(at));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string atom;
    double charge = 0.0;
    if (!(words >> atom >> charge)) break;
    q.push_back(charge);
  }
  return q;
}

// The analyses of the stored orbitals (GUESS) and of the open-shell singlet
// SCF read the overlap and the dipole matrices, which neither wrote: they
// form them. The charges of the neutral molecule sum to zero and every
// localised orbital holds one electron's population over the atoms.
TEST(NeededRecords, AnalysesOfTheGuessAndTheOpenShellSingletFormTheirMatrices) {
  for (const char* theory : {"guess", "osdft"}) {
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(theory) + ", " + std::to_string(np) + " process(es)");
      const ChildResult r =
          run_bounded(job(std::string("task=energy theory=") + theory + " print=bonds+localize"), np);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::vector<double> q = overlap_charges(r.out);
      ASSERT_EQ(q.size(), 3u) << r.out;
      EXPECT_NEAR(q[0] + q[1] + q[2], 0.0, 2e-4) << r.out;
      EXPECT_LT(q[0], -0.1) << r.out;  // oxygen draws charge from the hydrogens
      const std::vector<std::vector<double>> pop = population_rows(r.out);
      ASSERT_EQ(pop.size(), 3u) << r.out;
      for (std::size_t k = 0; k < pop[0].size(); ++k) {
        double sum = 0.0;
        for (const std::vector<double>& row : pop) sum += row.at(k);
        EXPECT_NEAR(sum, 1.0, 1e-6) << "orbital " << k + 1;
      }
      EXPECT_EQ(pop[0].size(), 5u) << r.out;
    }
  }
}

} // namespace needed_records_test
} // namespace needed_records_e2e
