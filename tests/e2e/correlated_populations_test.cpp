// The population analyses of the report after a correlated or
// multiconfiguration method: the Mulliken charges of print option BONDS are
// those of the method's density (CAS-SCF, a state of it, a state average,
// the relaxed MP2 density of a gradient run), which no set of doubly
// occupied orbitals gives; a method that forms no density in the run (MP2
// energy) has the charges of the Hartree-Fock reference, and the report
// says so.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace correlated_populations_e2e {
namespace correlated_populations_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr int kAtoms = 3;
constexpr double kNuclearCharges[kAtoms] = {8.0, 1.0, 1.0};

std::string water_input(const std::string& control, const std::string& groups = "") {
  return "$system memory=64 disk=-64 $end\n$control basis=STO-3G " + control +
         " $end\n$scf convergence=1e-10 $end\n" + groups + molecule_group(kWater, 1);
}

// The lines of the output that begin with the tag, without it.
std::vector<std::string> tagged_lines(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(tag, 0) == 0) lines.push_back(line.substr(tag.size()));
  return lines;
}

// The charge column of the "Overlap populations" table.
std::vector<double> bond_table_charges(const std::string& out) {
  std::vector<double> q;
  const std::size_t at = out.find("\n Overlap populations:\n  atom    charge   spin p.\n");
  if (at == std::string::npos) return q;
  std::istringstream rows(out.substr(at + 50));
  for (int a = 0; a < kAtoms; ++a) {
    std::string label;
    double charge = 0.0, spin = 0.0;
    rows >> label >> charge >> spin;
    q.push_back(charge);
  }
  return q;
}

// The overlap matrix of the FMATRIX group ("sf>", packed lower triangle),
// as a dense n x n matrix.
std::vector<double> overlap_matrix(const std::string& out, int n) {
  std::vector<double> packed;
  bool in = false;
  for (const std::string& line : tagged_lines(out, "sf>")) {
    if (line == " S=") {
      in = true;
      continue;
    }
    if (!in) continue;
    if (line.rfind("$end", 0) == 0) break;
    std::istringstream values(line);
    for (double x; values >> x;) packed.push_back(x);
  }
  std::vector<double> S(static_cast<std::size_t>(n) * n, 0.0);
  if (packed.size() != static_cast<std::size_t>(n) * (n + 1) / 2) return {};
  for (int i = 0, k = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) S[i * n + j] = S[j * n + i] = packed[k];
  return S;
}

// The natural orbitals of the "nos>" Molden section in the order of the
// program's basis functions, their occupations, and the atom of each
// function. Molden lists a p shell as x, y, z; the program as z, x, y.
struct NaturalOrbitals {
  std::vector<std::vector<double>> c;
  std::vector<double> occupation;
  std::vector<int> atom;
};

NaturalOrbitals natural_orbitals(const std::string& out) {
  NaturalOrbitals no;
  std::vector<std::size_t> p_shells;  // first function of each p shell
  enum { before, gto, mo } part = before;
  int atom = -1;
  for (const std::string& line : tagged_lines(out, "nos>")) {
    if (line.rfind("[GTO]", 0) == 0) {
      part = gto;
      continue;
    }
    if (line.rfind("[MO]", 0) == 0) {
      part = mo;
      continue;
    }
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (part == gto) {
      // "   2": the shells of atom 2 follow; "p  3": a shell of 3 primitives.
      const char shell = first.size() == 1 ? first[0] : '\0';
      if (first.find_first_not_of("0123456789") == std::string::npos) {
        atom = std::stoi(first) - 1;
      } else if (shell == 's' || shell == 'p') {
        if (shell == 'p') p_shells.push_back(no.atom.size());
        no.atom.insert(no.atom.end(), shell == 's' ? 1 : 3, atom);
      } else if (std::isalpha(static_cast<unsigned char>(first[0]))) {
        return {};  // shells beyond p: not this test's basis
      }
    } else if (part == mo) {
      if (first.rfind("Occup=", 0) == 0) {
        no.occupation.push_back(std::stod(first.substr(6)));
        no.c.emplace_back();
      } else if (!no.c.empty() && first.find('=') == std::string::npos) {
        double value = 0.0;
        if (words >> value) no.c.back().push_back(value);
      }
    }
  }
  for (std::vector<double>& c : no.c) {
    if (c.size() != no.atom.size()) return {};
    for (std::size_t k : p_shells) {
      const double x = c[k], y = c[k + 1], z = c[k + 2];
      c[k] = z, c[k + 1] = x, c[k + 2] = y;
    }
  }
  return no;
}

// The Mulliken charges of the density sum_k n_k c_k c_k^T of the natural
// orbitals: Z_A - sum over the functions mu of A of (P S)_mu,mu.
std::vector<double> mulliken_charges(const NaturalOrbitals& no, const std::vector<double>& S) {
  const std::size_t n = no.atom.size();
  std::vector<double> P(n * n, 0.0);
  for (std::size_t k = 0; k < no.c.size(); ++k)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) P[i * n + j] += no.occupation[k] * no.c[k][i] * no.c[k][j];
  std::vector<double> q(kNuclearCharges, kNuclearCharges + kAtoms);
  for (std::size_t mu = 0; mu < n; ++mu)
    for (std::size_t nu = 0; nu < n; ++nu)
      q[static_cast<std::size_t>(no.atom[mu])] -= P[mu * n + nu] * S[nu * n + mu];
  return q;
}

// The BONDS charges after CAS-SCF (the ground state, the first excited
// state alone, the ground state of a two-state average: each its relaxed
// density), after MCSCF (its density) and after an MP2 gradient (the
// relaxed density) against the
// Mulliken charges of the natural orbitals and occupations of the same run
// with the overlap matrix it prints. The natural orbitals are orthonormal
// and hold the ten electrons, and the charges are not the Hartree-Fock
// ones (O -0.3657).
TEST(CorrelatedPopulations, BondChargesAreThoseOfTheMethodsDensity) {
  const std::string mcscf = "$mcscf occupied=2 virtual=2 convergence=1e-9 iterations=200 $end\n";
  const std::string print = " print=bonds+natural+molden+fmatrix";
  const struct {
    const char* name;
    std::string control, groups;
  } cases[] = {
      {"CASSCF", "task=energy theory=casscf" + print, mcscf},
      {"CASSCF, state 1", "task=energy theory=casscf state=1,2" + print, mcscf},
      {"CASSCF, average of two states", "task=energy theory=casscf state=0,2 weight=0.5,0.5" + print,
       mcscf},
      {"MCSCF", "task=energy theory=mcscf" + print, mcscf},
      {"MP2 gradient", "task=gradient theory=mp2" + print, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(write_temp_file(water_input(c.control, c.groups)));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("print option BONDS:"), std::string::npos) << r.out;
    const std::vector<double> printed = bond_table_charges(r.out);
    ASSERT_EQ(printed.size(), 3u) << r.out;
    const NaturalOrbitals no = natural_orbitals(r.out);
    const int n = static_cast<int>(no.atom.size());
    ASSERT_EQ(n, 7) << r.out;
    ASSERT_EQ(no.c.size(), 7u) << r.out;
    const std::vector<double> S = overlap_matrix(r.out, n);
    ASSERT_EQ(S.size(), 49u) << r.out;
    double electrons = 0.0;
    for (std::size_t k = 0; k < no.c.size(); ++k) {
      electrons += no.occupation[k];
      for (std::size_t l = 0; l <= k; ++l) {
        double overlap = 0.0;
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < n; ++b) overlap += no.c[k][a] * S[a * n + b] * no.c[l][b];
        EXPECT_NEAR(overlap, k == l ? 1.0 : 0.0, 2e-6) << k << " " << l;
      }
    }
    EXPECT_NEAR(electrons, 10.0, 1e-6);
    const std::vector<double> q = mulliken_charges(no, S);
    for (int a = 0; a < kAtoms; ++a) EXPECT_NEAR(printed[a], q[a], 1.5e-4) << a;
    EXPECT_GT(std::abs(printed[0] + 0.3657), 0.01) << printed[0];
  }
}

// Without a density of its own (MP2, task=energy) the report says that the
// populations of BONDS and of CHARGE_N are the reference's; they are those
// of the Hartree-Fock run.
TEST(CorrelatedPopulations, ReferencePopulationsAreSaidToBeSo) {
  const ChildResult mp2 = run(write_temp_file(water_input("task=energy theory=mp2 print=bonds+charge_n")));
  const ChildResult hf = run(write_temp_file(water_input("task=energy theory=hf print=bonds+charge_n")));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  ASSERT_EQ(hf.status, 0) << hf.out;
  for (const char* word : {"BONDS", "CHARGE_N"})
    EXPECT_NE(mp2.out.find(std::string("\n print option ") + word +
                           ": the populations of the Hartree-Fock reference; theory MP2 leaves"
                           " no density of its own in this run\n"),
              std::string::npos)
        << word << "\n" << mp2.out;
  EXPECT_EQ(hf.out.find("print option"), std::string::npos) << hf.out;
  const std::vector<double> q = bond_table_charges(mp2.out), q_hf = bond_table_charges(hf.out);
  ASSERT_EQ(q.size(), 3u) << mp2.out;
  ASSERT_EQ(q_hf.size(), 3u) << hf.out;
  for (int a = 0; a < kAtoms; ++a) EXPECT_NEAR(q[a], q_hf[a], 1e-4) << a;
}

}  // namespace correlated_populations_test
}  // namespace correlated_populations_e2e
