// Whose density and orbitals the report options read after a method on a
// Hartree-Fock reference: the method's own density where the run leaves
// one (the relaxed MP2 density of a gradient run, the relaxed CI-singles
// state density, the CAS-SCF density), else the reference's with a line
// that says so, else (a state average in "D") the option is left out with
// a line. The printed one-electron density matrix is checked against the
// state it claims through its electron count and its dipole against the
// result dipole (the CI-singles dipole is the field derivative of the state
// energy, tests/e2e/cis_excited_states_test.cpp), and the field gradients
// and spin densities at the nuclei against those computed here from the
// printed matrix; the orbital options name the reference's or the method's
// orbitals.
#include "energy_job_support.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include "../integrals/stage_test_support.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/record_names.hpp"
#include "properties/nuclear_density_efg.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace report_density_origins_e2e {
namespace report_density_origins_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string job(const std::string& control, const Geometry& g, int mult,
                const std::string& groups = "") {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control basis=STO-3G " + control +
                         " $end\n$scf convergence=1e-10 $end\n" + groups + molecule_group(g, mult));
}

const std::string kActiveSpace =
    "$mcscf occupied=2 virtual=2 convergence=1e-9 iterations=200 $end\n";

// The packed matrix of key ("Da" or "Db") of the "dm>" groups, empty when
// there is none.
std::vector<double> density_group(const std::string& out, const std::string& key) {
  const std::size_t at = out.find("dm> " + key + "=\n");
  if (at == std::string::npos) return {};
  std::istringstream lines(out.substr(at));
  std::vector<double> v;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("dm>$end", 0) != 0) {
    std::istringstream values(line.substr(3));
    for (double x; values >> x;) v.push_back(x);
  }
  return v;
}

// The numbers of a block of the nuclear-property report (heading "Total"
// or "Spin"): the density at each nucleus, then per atom the three
// eigenvalues and the six elements of the field-gradient tensor (the axes
// are left out: degenerate eigenvalues leave them open).
std::vector<double> nuclear_block(const std::string& out, const std::string& kind, int natom) {
  const std::size_t at = out.find("\n " + kind + " Density at the Nuclei:\n");
  if (at == std::string::npos) return {};
  std::istringstream lines(out.substr(at + 1));
  std::vector<double> v;
  std::string line;
  std::getline(lines, line);
  for (int a = 0; a < natom && std::getline(lines, line); ++a) {
    std::istringstream words(line);
    std::string index, symbol;
    double rho = 0.0;
    words >> index >> symbol >> rho;
    v.push_back(rho);
  }
  std::getline(lines, line);  // blank
  std::getline(lines, line);  // heading of the tensors
  for (int a = 0; a < natom && std::getline(lines, line); ++a) {
    std::istringstream eig(line.substr(line.find("eigenvalues:") + 12));
    for (double x; eig >> x;) v.push_back(x);
    for (int row = 0; row < 3 && std::getline(lines, line); ++row) {
      std::istringstream elements(line.substr(0, line.find("axes")));
      for (double x; elements >> x;) v.push_back(x);
    }
  }
  return v;
}

// Master: the molecule and basis of the child runs as records of this
// process (a fresh store).
void stage(const Geometry& g) {
  talvero::test::init_runtime(64, 64);
  std::vector<talvero::test::StageAtom> atoms;
  for (const Atom& a : g)
    atoms.push_back({a.z, a.x / kBohrAngstrom, a.y / kBohrAngstrom, a.z_ / kBohrAngstrom});
  talvero::test::store_stage_inputs(atoms, "STO-3G");
}

// The molecule of the child runs in this process: its overlap and dipole
// matrices, and the nuclear report of a density given per spin.
class Molecule {
public:
  explicit Molecule(const Geometry& g) : g_(g) {
    stage(g);
    n_ = talvero::test::value<int>(talvero::rec::Nbasis);
    double enuc = 0.0, moments[9];
    talvero::test::capture_stdout([&] {
      talvero::int1e_stv_driver(talvero::rec::Molecule, talvero::no_record, talvero::rec::Basis,
                                talvero::rec::S, talvero::no_record, talvero::no_record, 1e-14,
                                talvero::rec::Sxyz, talvero::no_record, talvero::no_record,
                                talvero::no_record, talvero::no_record, &enuc, nullptr, moments,
                                0);
    });
    const std::size_t np = packed();
    S_ = talvero::test::read_doubles(talvero::rec::S, static_cast<std::int64_t>(np));
    xyz_ = talvero::test::read_doubles(talvero::rec::Sxyz, static_cast<std::int64_t>(3 * np));
  }
  std::size_t packed() const { return static_cast<std::size_t>(n_) * (n_ + 1) / 2; }
  double electrons(const std::vector<double>& P) const { return trace(P, S_.data()); }
  // Nuclear minus electronic dipole (atomic units).
  std::vector<double> dipole(const std::vector<double>& P) const {
    std::vector<double> d(3, 0.0);
    for (int k = 0; k < 3; ++k) {
      for (const Atom& a : g_) d[k] += a.z * (k == 0 ? a.x : k == 1 ? a.y : a.z_) / kBohrAngstrom;
      d[k] -= trace(P, xyz_.data() + k * packed());
    }
    return d;
  }
  // The nuclear report of the densities (mode 1: Pa + Pb, -1: Pa - Pb).
  std::string nuclear_report(const std::vector<double>& Pa, const std::vector<double>& Pb,
                             int mode) const {
    stage(g_);
    talvero::test::write_doubles(talvero::rec::Da, Pa);
    talvero::test::write_doubles(talvero::rec::Db, Pb);
    return talvero::test::capture_stdout([&] {
      talvero::prop_nuclear_density_efg(talvero::rec::Molecule, talvero::rec::Basis,
                                        talvero::rec::Da, talvero::rec::Db, mode, 0);
    });
  }

private:
  // tr(P M) of packed symmetric matrices.
  double trace(const std::vector<double>& P, const double* M) const {
    double t = 0.0;
    for (int i = 0, k = 0; i < n_; ++i)
      for (int j = 0; j <= i; ++j, ++k) t += (i == j ? 1.0 : 2.0) * P[k] * M[k];
    return t;
  }
  Geometry g_;
  int n_ = 0;
  std::vector<double> S_, xyz_;
};

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol,
                 const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  ASSERT_FALSE(a.empty()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << what << " " << k;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
    d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

enum class Whose { scf, own, reference, none };

// (method, option) pairs over DMATRIX, EFG and ESR: each prints the
// density it says it prints, or says why there is none.
TEST(ReportDensityOrigins, DensityOptionsPrintTheDensityTheyNameOnOneAndTwoProcesses) {
  const std::string print = " print=dmatrix+efg+esr";
  const struct {
    const char* name;
    const Geometry& g;
    int mult, electrons[2];
    std::string control, groups;
    Whose whose;
    int processes;
  } cases[] = {
      {"HF", kWater, 1, {5, 5}, "task=energy theory=hf", "", Whose::scf, 1},
      {"MP2 energy", kWater, 1, {5, 5}, "task=energy theory=mp2", "", Whose::reference, 1},
      {"MP2 gradient", kWater, 1, {5, 5}, "task=gradient theory=mp2", "", Whose::own, 1},
      {"CIS state 1", kWater, 1, {5, 5}, "task=energy theory=cis state=1,2", "", Whose::own, 1},
      {"CIS state 1, two processes", kWater, 1, {5, 5}, "task=energy theory=cis state=1,2", "",
       Whose::own, 2},
      {"CIS, the density of a state average", kWater, 1, {5, 5},
       "task=energy theory=cis state=1,2 weight=0.5,0.5", "", Whose::none, 1},
      {"CASSCF", kWater, 1, {5, 5}, "task=energy theory=casscf", kActiveSpace, Whose::own, 1},
      {"CCSD energy", kWater, 1, {5, 5}, "task=energy theory=ccsd", "", Whose::reference, 1},
      {"UHF", kHydroxyl, 2, {5, 4}, "task=energy theory=hf", "", Whose::scf, 1},
      {"UHF CIS state 2", kHydroxyl, 2, {5, 4}, "task=energy theory=cis state=2,3", "",
       Whose::own, 2},
      {"UMP2 energy", kHydroxyl, 2, {5, 4}, "task=energy theory=mp2", "", Whose::reference, 1},
  };
  const Molecule water(kWater), hydroxyl(kHydroxyl);
  const ChildResult hf_water = run(job("task=energy theory=hf" + print, kWater, 1));
  const ChildResult hf_hydroxyl = run(job("task=energy theory=hf" + print, kHydroxyl, 2));
  ASSERT_EQ(hf_water.status, 0) << hf_water.out;
  ASSERT_EQ(hf_hydroxyl.status, 0) << hf_hydroxyl.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool open = c.mult > 1;
    const Molecule& mol = open ? hydroxyl : water;
    const int natom = static_cast<int>(c.g.size());
    const ChildResult r = run(job(c.control + print, c.g, c.mult, c.groups), c.processes);
    ASSERT_EQ(r.status, 0) << r.out;
    const ChildResult& hf = open ? hf_hydroxyl : hf_water;
    const std::vector<std::string> words = open ? std::vector<std::string>{"DMATRIX", "EFG", "ESR"}
                                                : std::vector<std::string>{"DMATRIX", "EFG"};
    if (c.whose == Whose::none) {
      for (const std::string& w : words)
        EXPECT_NE(r.out.find("\n print option " + w + ": theory CIS leaves no density of the"
                             " state it reports in this run, so there are no "),
                  std::string::npos)
            << w << "\n" << r.out;
      EXPECT_EQ(r.out.find("dm>"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Density at the Nuclei"), std::string::npos) << r.out;
      continue;
    }
    const std::vector<double> Pa = density_group(r.out, "Da");
    const std::vector<double> Pb = open ? density_group(r.out, "Db") : Pa;
    ASSERT_EQ(Pa.size(), mol.packed()) << r.out;
    ASSERT_EQ(Pb.size(), mol.packed()) << r.out;
    std::vector<double> P(Pa.size());
    for (std::size_t k = 0; k < P.size(); ++k) P[k] = Pa[k] + Pb[k];
    const std::vector<double> P_hf_a = density_group(hf.out, "Da");
    if (c.whose == Whose::reference) {
      // The reference's matrices and nuclear report, said to be so.
      EXPECT_NE(r.out.find("\n print option DMATRIX: the density matrices of the Hartree-Fock"
                           " reference; theory "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("\n print option EFG: the densities and field gradients at the nuclei"
                           " of the Hartree-Fock reference; theory "),
                std::string::npos)
          << r.out;
      expect_near(Pa, P_hf_a, 1e-10, "Da");
      if (open) expect_near(Pb, density_group(hf.out, "Db"), 1e-10, "Db");
      expect_near(nuclear_block(r.out, "Total", natom), nuclear_block(hf.out, "Total", natom),
                  1e-9, "field gradients");
      if (open)
        expect_near(nuclear_block(r.out, "Spin", natom), nuclear_block(hf.out, "Spin", natom),
                    1e-9, "spin densities");
      continue;
    }
    // The theory's own density: no line, and the matrices are those of the
    // result dipole, with the electrons of each spin.
    for (const std::string& w : words)
      EXPECT_EQ(r.out.find("\n print option " + w + ":"), std::string::npos) << w << "\n" << r.out;
    EXPECT_NEAR(mol.electrons(Pa), c.electrons[0], 1e-8);
    EXPECT_NEAR(mol.electrons(Pb), c.electrons[1], 1e-8);
    expect_near(mol.dipole(P), dipole(r.out), 2e-7, "dipole");
    if (c.whose == Whose::own) {
      EXPECT_GT(largest_difference(Pa, P_hf_a), 0.01);
    }
    expect_near(nuclear_block(r.out, "Total", natom),
                nuclear_block(mol.nuclear_report(Pa, Pb, 1), "Total", natom), 2e-6,
                "field gradients");
    if (open)
      expect_near(nuclear_block(r.out, "Spin", natom),
                  nuclear_block(mol.nuclear_report(Pa, Pb, -1), "Spin", natom), 2e-6,
                  "spin densities");
  }
}

// The orbital energies of the " One-Electron Energies (alpha)" listing, in
// orbital order.
std::vector<double> orbital_energies(const std::string& out) {
  std::vector<double> e;
  const std::size_t at = out.find(" One-Electron Energies (alpha)\n");
  if (at == std::string::npos) return e;
  std::istringstream lines(out.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    if (line.find(':') != std::string::npos) continue;
    std::istringstream words(line);
    for (double index, value; words >> index >> value;) e.push_back(value);
  }
  return e;
}

// The orbital options after a method: the Hartree-Fock reference's orbitals
// (their energies those of the HF run), or the method's own (CAS-SCF), each
// named; an option that needs orbitals and their energies is left out when
// the method leaves its orbitals without energies (MCSCF). HF says nothing.
TEST(ReportDensityOrigins, OrbitalOptionsNameTheOrbitalsTheyRead) {
  const std::string print = " print=energies+vectors+localize+fmatrix";
  const ChildResult hf = run(job("task=energy theory=hf" + print, kWater, 1));
  ASSERT_EQ(hf.status, 0) << hf.out;
  EXPECT_EQ(hf.out.find("print option"), std::string::npos) << hf.out;
  const auto levels = orbital_energies;
  const std::string reference = "of the Hartree-Fock reference orbitals; theory ";
  const struct {
    const char* name;
    std::string control, groups;
    std::vector<std::string> lines;  // printed after "\n print option "
    bool hf_levels;                  // the orbital energies are the HF run's
    bool vectors;                    // the orbital listing and the Fock matrix are printed
  } cases[] = {
      {"MP2 energy", "task=energy theory=mp2", "",
       {"ENERGIES: the orbital energies " + reference + "MP2 leaves no orbitals of its own",
        "VECTORS: the orbital listing " + reference + "MP2 leaves",
        "LOCALIZE: the Boys localisation " + reference + "MP2 leaves",
        "FMATRIX: the Fock matrix " + reference + "MP2 leaves"},
       true, true},
      {"CIS", "task=energy theory=cis state=1,2", "",
       {"ENERGIES: the orbital energies " + reference + "CIS leaves",
        "VECTORS: the orbital listing " + reference + "CIS leaves"},
       true, true},
      {"CASSCF", "task=energy theory=casscf", kActiveSpace,
       {"ENERGIES: the orbital energies of the CASSCF orbitals\n",
        "VECTORS: the orbital listing of the CASSCF orbitals\n",
        "LOCALIZE: the Boys localisation of the CASSCF orbitals\n",
        "FMATRIX: the Fock matrix of the CASSCF orbitals\n"},
       false, true},
      {"MCSCF", "task=energy theory=mcscf", kActiveSpace,
       {"ENERGIES: the orbital energies of the Hartree-Fock reference; theory MCSCF leaves"
        " orbitals of its own but not their orbital energies in this run\n",
        "VECTORS: theory MCSCF leaves orbitals of its own but not their orbital energies in this"
        " run, and the orbital listing needs both: it is left out\n",
        "LOCALIZE: the Boys localisation of the MCSCF orbitals\n",
        "FMATRIX: theory MCSCF leaves orbitals of its own but not their orbital energies in this"
        " run, and the Fock matrix needs both: it is left out\n"},
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(job(c.control + print, kWater, 1, c.groups));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find("\n print option " + line), std::string::npos) << line << "\n" << r.out;
    const std::vector<double> e = levels(r.out), e_hf = levels(hf.out);
    ASSERT_EQ(e.size(), 7u) << r.out;
    ASSERT_EQ(e_hf.size(), 7u) << hf.out;
    if (c.hf_levels)
      expect_near(e, e_hf, 1e-6, "orbital energies");
    else
      EXPECT_GT(largest_difference(e, e_hf), 1e-3);
    EXPECT_EQ(r.out.find("\n Eigenvectors (alpha)\n") != std::string::npos, c.vectors) << r.out;
    // The overlap matrix of FMATRIX in any case, the Fock matrix with the
    // orbital listing.
    EXPECT_NE(r.out.find("sf> S="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sf> F=") != std::string::npos, c.vectors) << r.out;
  }
}

// The analyses over minimal bases after CI singles and CAS-SCF, on one and
// two processes: each names the orbitals it reads, and reads them. In
// STO-3G the minimal basis of water is its valence basis, so the
// minimal-basis Fock matrix of MINIMAL (its "ce>" energies) has the
// valence occupied orbital energies of the orbitals read as eigenvalues,
// and that of MBF ("mbf> Fa=", the test's Jacobi solver) has them to
// within the decoupling of the core; the reference's energies after CIS,
// the CAS-SCF ones (0.25 hartree apart) after CASSCF. C6P, which needs
// the grid of a density-functional run, stops before the SCF (a row of
// tests/e2e/refusal_messages_test.cpp).
TEST(ReportDensityOrigins, MinimalBasisAnalysesReadTheOrbitalsTheyNameOnOneAndTwoProcesses) {
  const std::string print = " print=minimal+mbf+m0bf+mobf+mpbf+localize";
  const std::string reference =
      "of the Hartree-Fock reference orbitals; theory CIS leaves no orbitals of its own in this"
      " run\n";
  const std::vector<std::pair<std::string, std::string>> options = {
      {"MINIMAL", "the minimal-basis projection"},
      {"MBF", "the minimal-basis analysis"},
      {"M0BF", "the free-atom minimal-basis analysis"},
      {"MOBF", "the valence-function analysis"},
      {"MPBF", "the polarised minimal-basis analysis"},
      {"LOCALIZE", "the Boys localisation"}};
  const struct {
    const char* name;
    std::string control, groups, whose;
  } cases[] = {{"CIS", "task=energy theory=cis state=1,2", "", reference},
               {"CASSCF", "task=energy theory=casscf", kActiveSpace,
                "of the CASSCF orbitals\n"}};
  const auto minimal_energies = [](const std::string& out) {
    std::vector<double> e;
    const std::regex re("ce> e\\([0-9]+\\)=(-?[0-9.]+)");
    for (std::sregex_iterator m(out.begin(), out.end(), re), end; m != end; ++m)
      e.push_back(std::stod((*m)[1].str()));
    return e;
  };
  const auto mbf_levels = [](const std::string& out) {
    const int n = 6;
    std::vector<double> F(n * n), w;
    const std::size_t at = out.find("mbf> Fa=\n");
    if (at == std::string::npos) return w;
    std::istringstream lines(out.substr(at));
    std::string line;
    std::getline(lines, line);
    for (int i = 0; i < n && std::getline(lines, line); ++i) {
      std::istringstream values(line.substr(4));
      for (int j = 0; j <= i; ++j) {
        values >> F[i + n * j];
        F[j + n * i] = F[i + n * j];
      }
    }
    talvero::test::jacobi_eigen(F, n, w, nullptr);
    return w;
  };
  std::vector<double> valence_of[2];
  for (int k = 0; k < 2; ++k) {
    const auto& c = cases[k];
    std::vector<double> first_minimal;
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(np));
      const ChildResult r = run(job(c.control + print, kWater, 1, c.groups), np);
      ASSERT_EQ(r.status, 0) << r.out;
      for (const auto& [word, what] : options) {
        const std::string line = "\n print option " + word + ": " + what + " " + c.whose;
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
      }
      // The valence occupied orbitals 2 .. 5, lowest first.
      std::vector<double> valence = orbital_energies(r.out);
      ASSERT_EQ(valence.size(), 7u) << r.out;
      valence = {valence.begin() + 1, valence.begin() + 5};
      std::sort(valence.begin(), valence.end());
      const std::vector<double> minimal = minimal_energies(r.out);
      ASSERT_GE(minimal.size(), 4u) << r.out;
      expect_near({minimal.begin(), minimal.begin() + 4}, valence, 2e-6, "MINIMAL energies");
      const std::vector<double> mbf = mbf_levels(r.out);
      ASSERT_EQ(mbf.size(), 6u) << r.out;
      expect_near({mbf.begin(), mbf.begin() + 4}, valence, 1e-3, "MBF levels");
      if (np == 1)
        first_minimal = minimal;
      else
        expect_near(minimal, first_minimal, 1e-9, "MINIMAL energies on two processes");
      valence_of[k] = valence;
    }
  }
  EXPECT_GT(largest_difference(valence_of[0], valence_of[1]), 0.1);
}

}  // namespace report_density_origins_test
}  // namespace report_density_origins_e2e
