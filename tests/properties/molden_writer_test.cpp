// Molden output: atoms, contracted shells, orbitals with their energies,
// spins and occupations, the p-component order; checked with a small
// parser of the format and, when Open Babel is installed, read by obabel.
#include "properties/molden_writer.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace molden_writer_test {
namespace {

using test::capture_stdout;
using test::gaussian_radial_integral;
using test::write_doubles;

// Tests here store a molecule, a basis and orbital records, capture what write_molden prints and
// compare it with the input they stored. The text is turned back into structures by parse_molden,
// which shares no code with the writer. Since the stored basis sorts shells by L and the format
// wants another p order, by_l and molden_order bring the input into the expected order first.
// Records must be written before the writer is called, because it receives only their names.
class MoldenWriterTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Used on both sides: in the input tables coef is the raw coefficient, in parsed text it refers to
// a normalised primitive.
struct Primitive {
  double exponent, coef;
};
// One contraction with its own primitive list; an open shell is simply a list of length one.
struct Shell {
  int L;
  std::vector<Primitive> primitives;
};

// Zeroing the record first leaves the unused primitive slots and the fields not set here at zero.
// Only contraction 0 is filled, and the number of primitives must fit the record's fixed arrays.
shell_input_rec make_shell(const Shell& s) {
  shell_input_rec r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.L = s.L;
  r.n = static_cast<int>(s.primitives.size());
  for (int p = 0; p < r.n; ++p) {
    r.exponent[p] = s.primitives[static_cast<std::size_t>(p)].exponent;
    r.coef[0][p] = s.primitives[static_cast<std::size_t>(p)].coef;
  }
  return r;
}

// Stores "Molecule" (from the group text) and "Basis" (atom i gets the
// shells of element set set_index[i]); returns the coordinates in bohr.
std::vector<double> store_system(const std::string& molecule,
                                 const std::vector<std::vector<Shell>>& elements,
                                 const std::vector<int>& set_index) {
  std::vector<std::vector<shell_input_rec>> shells;
  for (const auto& e : elements) {
    shells.emplace_back();
    for (const Shell& s : e) shells.back().push_back(make_shell(s));
  }
  return test::store_molecule_and_basis(molecule, shells, set_index);
}

// ---- an independent reader of the format ----

struct Atom {
  std::string symbol;
  int index = 0, z = 0;
  double x[3] = {};
};
// count is the number announced in the shell's header line, while primitives holds what was
// actually read; the test checks both, so a wrong announcement is noticed.
struct ParsedShell {
  char letter = '?';
  int count = 0;
  std::vector<Primitive> primitives;
};
struct Orbital {
  std::string sym, spin;
  double energy = 0.0, occupation = 0.0;
  std::vector<double> c;
};
// headers keeps complete section lines in file order, including suffixes such as the unit.
struct Molden {
  std::vector<std::string> headers;
  std::vector<Atom> atoms;
  std::vector<std::vector<ParsedShell>> shells; // per atom
  std::vector<Orbital> orbitals;
};

// Parses the text after removing the tag from every line.
Molden parse_molden(const std::string& text, const std::string& tag) {
  Molden m;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    // A parser that returns a value cannot use the ASSERT macros, so a malformed line is recorded
    // as a failure and reading goes on.
    EXPECT_EQ(line.compare(0, tag.size(), tag), 0) << line;
    line = line.substr(tag.size());
    if (!line.empty() && line[0] == '[') {
      // The name is cut after the bracket, so "[Atoms] AU" selects the section "[Atoms]" and the
      // unit remains visible in headers.
      section = line.substr(0, line.find(']') + 1);
      m.headers.push_back(line);
      continue;
    }
    std::istringstream ls(line);
    if (section == "[Atoms]") {
      Atom a;
      EXPECT_TRUE(ls >> a.symbol >> a.index >> a.z >> a.x[0] >> a.x[1] >> a.x[2]) << line;
      m.atoms.push_back(a);
    } else if (section == "[GTO]") {
      std::vector<std::string> tok;
      for (std::string t; ls >> t;) tok.push_back(t);
      if (tok.empty()) continue;  // end of an atom
      // The number of tokens decides the kind of line: a single one is an atom number and opens
      // that atom's shell list. Atoms must be numbered from 1 without gaps.
      if (tok.size() == 1) {
        EXPECT_EQ(std::stoi(tok[0]), static_cast<int>(m.shells.size()) + 1) << line;
        m.shells.emplace_back();
      } else if (std::isalpha(static_cast<unsigned char>(tok[0][0]))) {
        ParsedShell s;
        s.letter = tok[0][0];
        s.count = std::stoi(tok[1]);
        m.shells.back().push_back(s);
      } else {
        // Neither a lone number nor a letter in front, so this is an exponent and its coefficient.
        // It goes to the latest shell, which means that a shell header must have come before.
        m.shells.back().back().primitives.push_back({std::stod(tok[0]), std::stod(tok[1])});
      }
    } else if (section == "[MO]") {
      // Within the orbital section an equals sign tells the key lines from the numbered
      // coefficient lines.
      const auto eq = line.find('=');
      if (eq != std::string::npos) {
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Sym opens a new orbital, and the other keys and the coefficients go to the last one
        // opened. It therefore has to be the first key of every orbital.
        if (key == "Sym") {
          m.orbitals.emplace_back();
          m.orbitals.back().sym = value;
        } else if (key == "Ene") {
          m.orbitals.back().energy = std::stod(value);
        } else if (key == "Spin") {
          m.orbitals.back().spin = value;
        } else if (key == "Occup") {
          m.orbitals.back().occupation = std::stod(value);
        } else {
          ADD_FAILURE() << line;
        }
      } else {
        int k = 0;
        double v = 0.0;
        EXPECT_TRUE(ls >> k >> v) << line;
        // Coefficients must be numbered 1, 2, 3 and so on, so a writer that left out zeros would
        // fail here.
        EXPECT_EQ(k, static_cast<int>(m.orbitals.back().c.size()) + 1) << line;
        m.orbitals.back().c.push_back(v);
      }
    }
  }
  return m;
}

// ---- a water molecule with a double-zeta-plus-polarisation basis ----

// Oxygen: two s contractions over one primitive set (the second leaves out
// the tightest primitives), an open s, one contracted and one open p, one d.
const std::vector<Shell> kOxygen = {
    {1, {{0.30, 1.0}}},
    {0, {{9000.0, 0.0008}, {1350.0, 0.006}, {300.0, 0.03}, {85.0, 0.12}, {27.0, 0.34},
         {9.5, 0.45}, {3.4, 0.20}, {0.92, 0.01}, {0.30, -0.002}}},
    {0, {{85.0, -0.02}, {27.0, -0.08}, {9.5, -0.14}, {3.4, -0.09}, {0.92, 0.55}, {0.30, 0.50}}},
    {0, {{0.30, 1.0}}},
    {1, {{34.0, 0.016}, {7.7, 0.10}, {2.2, 0.31}, {0.72, 0.49}}},
    {2, {{1.2, 1.0}}},
};
// Two s shells and one p shell, 2 + 3 = 5 functions per hydrogen.
const std::vector<Shell> kHydrogen = {
    {0, {{13.0, 0.02}, {1.96, 0.14}, {0.44, 0.48}}},
    {0, {{0.12, 1.0}}},
    {1, {{0.73, 1.0}}},
};
const char* kWater = "$molecule cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n"
                     " 1 0.0 -0.7572 -0.4692\n$end\n";
// Oxygen has three s, two p and one d shell, 3 + 6 + 5 = 14 functions; with two hydrogens the
// total is 24.
constexpr int kNbf = 14 + 5 + 5;

// Shells as the set stores them: by L, input order within L.
std::vector<Shell> by_l(std::vector<Shell> s) {
  // The sort has to be stable, since shells of equal L keep their input order. Oxygen, listed as p
  // s s s p d, becomes s s s p p d with the open p still ahead of the contracted one.
  std::stable_sort(s.begin(), s.end(), [](const Shell& a, const Shell& b) { return a.L < b.L; });
  return s;
}

// count is a number of orbitals, each with kNbf coefficients. The sine gives varied values, so a
// swapped or shifted coefficient shows up. The orbitals are not orthonormal, which does not matter
// for a test of the output.
std::vector<double> orbital_coefficients(int count) {
  std::vector<double> c(static_cast<std::size_t>(count) * kNbf);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = 0.9 * std::sin(0.7 * static_cast<double>(k) + 0.3);
  return c;
}

// The coefficient vector in the format's order: each p triple (z, x, y)
// becomes (x, y, z).
std::vector<double> molden_order(const double* c, const std::vector<std::vector<Shell>>& atoms) {
  // Starting from a copy lets s and d functions pass unchanged; only p triples are rewritten. c
  // must point at the first coefficient of one orbital.
  std::vector<double> out(c, c + kNbf);
  std::size_t b = 0;
  for (const auto& shells : atoms)
    for (const Shell& s : by_l(shells)) {
      if (s.L == 1) {
        // A stored triple (0.1, 0.2, 0.3) becomes (0.2, 0.3, 0.1).
        out[b] = c[b + 1];
        out[b + 1] = c[b + 2];
        out[b + 2] = c[b];
      }
      // b must advance for every shell, not just for p. In water the oxygen p triples start at 3
      // and 6, the d shell at 9 and the first hydrogen at 14.
      b += static_cast<std::size_t>(2 * s.L + 1);
    }
  return out;
}

TEST_F(MoldenWriterTest, WaterAtomsBasisAndOrbitals) {
  const std::vector<double> x = store_system(kWater, {kOxygen, kHydrogen}, {0, 1, 1});
  ASSERT_EQ(x.size(), 9u);
  const std::vector<double> c = orbital_coefficients(kNbf);
  std::vector<double> e(kNbf);
  for (int i = 0; i < kNbf; ++i) e[static_cast<std::size_t>(i)] = -20.5 + 1.125 * i;
  write_doubles(rec::Ca, c);
  write_doubles(rec::ea, e);
  // The numbers at the end are na, nb, closed, occupied_only and mode, in the order of the Case
  // struct below. This test stores no beta records, as a closed-shell run prints a single set of
  // orbitals.
  const std::string out = capture_stdout(
      [] { write_molden(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, rec::ea, rec::eb, rec::test::mos_, 5, 5, 1, 0, 1); });
  const Molden m = parse_molden(out, "mos>");

  EXPECT_EQ(m.headers,
            (std::vector<std::string>{"[Molden Format]", "[Atoms] AU", "[5D]", "[GTO]", "[MO]"}));
  const int z[3] = {8, 1, 1};
  const char* symbol[3] = {"O", "H", "H"};
  ASSERT_EQ(m.atoms.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Atom& a = m.atoms[static_cast<std::size_t>(i)];
    EXPECT_EQ(a.symbol, symbol[i]);
    EXPECT_EQ(a.index, i + 1);
    EXPECT_EQ(a.z, z[i]);
    // The bound is half a unit in the eighth decimal, the rounding error of a coordinate printed
    // with eight decimals.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.x[k], x[static_cast<std::size_t>(3 * i + k)], 5e-9);
  }

  // Shells: letter, used exponents in ascending order, coefficients of
  // normalised primitives.
  const std::vector<std::vector<Shell>> atoms = {kOxygen, kHydrogen, kHydrogen};
  ASSERT_EQ(m.shells.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<Shell> want = by_l(atoms[i]);
    ASSERT_EQ(m.shells[i].size(), want.size()) << i;
    for (std::size_t s = 0; s < want.size(); ++s) {
      const ParsedShell& got = m.shells[i][s];
      std::vector<Primitive> prims = want[s].primitives;
      // The input tables list exponents in descending order, while the output is expected in
      // ascending order, so a sorted copy is compared.
      std::sort(prims.begin(), prims.end(),
                [](const Primitive& a, const Primitive& b) { return a.exponent < b.exponent; });
      EXPECT_EQ(got.letter, "spd"[want[s].L]);
      ASSERT_EQ(got.count, static_cast<int>(prims.size())) << i << " " << s;
      ASSERT_EQ(got.primitives.size(), prims.size());
      for (std::size_t p = 0; p < prims.size(); ++p) {
        const double a = prims[p].exponent;
        // A coefficient of a normalised primitive is the raw one times the square root of the
        // primitive's self-overlap. The product of two equal Gaussians has the exponent 2a, and
        // the power of r is 2L + 2, so 2 for s and 6 for d.
        const double norm =
            prims[p].coef * std::sqrt(gaussian_radial_integral(2 * want[s].L + 2, 2.0 * a));
        EXPECT_NEAR(got.primitives[p].exponent, a, 1e-8 * a);
        // Exponents and coefficients are compared relative to their size, because they span
        // several orders of magnitude.
        EXPECT_NEAR(got.primitives[p].coef, norm, 1e-8 * std::fabs(norm));
      }
    }
  }
  // The open oxygen s shell lists only its own exponent.
  EXPECT_NE(out.find("mos> s  1\nmos> 3.00000000e-01 "), std::string::npos);

  ASSERT_EQ(m.orbitals.size(), static_cast<std::size_t>(kNbf));
  for (int i = 0; i < kNbf; ++i) {
    const Orbital& o = m.orbitals[static_cast<std::size_t>(i)];
    EXPECT_EQ(o.sym, "C1");
    EXPECT_EQ(o.spin, "Alpha");
    EXPECT_NEAR(o.energy, e[static_cast<std::size_t>(i)], 5e-8);
    EXPECT_EQ(o.occupation, i < 5 ? 2.0 : 0.0);
    ASSERT_EQ(o.c.size(), static_cast<std::size_t>(kNbf));
    // Orbitals lie one after another in c, so orbital i starts at i * kNbf.
    const std::vector<double> want = molden_order(c.data() + i * kNbf, atoms);
    for (int k = 0; k < kNbf; ++k)
      EXPECT_NEAR(o.c[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], 5e-9);
  }
}

TEST_F(MoldenWriterTest, OccupationsEnergiesAndSpinsByMode) {
  store_system(kWater, {kOxygen, kHydrogen}, {0, 1, 1});
  write_doubles(rec::Ca, orbital_coefficients(kNbf));
  write_doubles(rec::Cb, orbital_coefficients(kNbf));
  std::vector<double> ea(kNbf), eb(kNbf);
  for (int i = 0; i < kNbf; ++i) {
    // Alpha and beta energies follow different lines, so a pass that printed the wrong set would
    // be noticed. The steps are binary fractions and therefore exact.
    ea[static_cast<std::size_t>(i)] = -3.0 + 0.25 * i;
    eb[static_cast<std::size_t>(i)] = -2.0 + 0.125 * i;
  }
  write_doubles(rec::ea, ea);
  write_doubles(rec::eb, eb);
  // Natural-orbital occupation numbers.
  std::vector<double> on(kNbf, 0.0);
  // The numbers fall from 2.0 to 1.25 over the first seven orbitals; the remaining ones are empty.
  for (int i = 0; i < 7; ++i) on[static_cast<std::size_t>(i)] = 2.0 - 0.125 * i;
  write_doubles(rec::on, on);

  // One call of the writer and the orbital counts expected from it. va is passed in the place of
  // the alpha energies, but with mode 0 it holds occupation numbers instead. A positive mode
  // prints energies, and otherwise they are expected to be zero. With occupied_only set, the
  // passes stop at na and nb orbitals.
  struct Case {
    const char* name;
    record_name<double> va;
    int na, nb, closed, occupied_only, mode;
    int alpha, beta;  // orbitals per pass (beta -1: no beta pass)
  };
  const Case cases[] = {
      {"closed", rec::ea, 5, 5, 1, 0, 1, kNbf, -1},
      {"open", rec::ea, 5, 4, 0, 0, 1, kNbf, kNbf},
      {"natural", rec::on, kNbf, 0, 1, 0, 0, kNbf, -1},
      {"localised", rec::ea, 5, 4, 0, 1, -1, 5, 4},
      {"closed, odd counts", rec::ea, 5, 4, 1, 0, -1, kNbf, -1},
  };
  for (const Case& t : cases) {
    const std::string out = capture_stdout([&] {
      write_molden(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, t.va, rec::eb, rec::test::x_, t.na, t.nb, t.closed,
                   t.occupied_only, t.mode);
    });
    const Molden m = parse_molden(out, "x>");
    // The marker -1 must count as zero here; the localised case gives 5 + 4 = 9 orbitals.
    const std::size_t total = static_cast<std::size_t>(t.alpha + std::max(t.beta, 0));
    ASSERT_EQ(m.orbitals.size(), total) << t.name;
    for (std::size_t j = 0; j < total; ++j) {
      const Orbital& o = m.orbitals[j];
      // All alpha orbitals come before the beta ones, and i restarts at 0 for the second pass. In
      // the localised case j = 7 is beta orbital 2.
      const bool beta = j >= static_cast<std::size_t>(t.alpha);
      const int i = static_cast<int>(beta ? j - static_cast<std::size_t>(t.alpha) : j);
      // Mode 0 is tested first because its occupations are read rather than counted. A closed run
      // adds both spins in one pass: with na = 5 and nb = 4 the first four orbitals hold 2, the
      // fifth 1 and the others 0.
      double occ;
      if (t.mode == 0)
        occ = on[static_cast<std::size_t>(i)];
      else if (t.closed)
        occ = (i < t.na) + (i < t.nb);
      else
        occ = i < (beta ? t.nb : t.na) ? 1.0 : 0.0;
      const double ene = t.mode > 0 ? (beta ? eb : ea)[static_cast<std::size_t>(i)] : 0.0;
      EXPECT_EQ(o.spin, beta ? "Beta" : "Alpha") << t.name << " " << j;
      // Exact comparison works because the occupations are multiples of 0.125, which a few
      // decimals represent without rounding.
      EXPECT_EQ(o.occupation, occ) << t.name << " " << j;
      EXPECT_NEAR(o.energy, ene, 5e-8) << t.name << " " << j;
      EXPECT_EQ(o.c.size(), static_cast<std::size_t>(kNbf));
    }
  }
}

TEST_F(MoldenWriterTest, PComponentsFollowTheFormatOrder) {
  // One atom with s, p and d shells: the p triple sits at functions 1..3.
  store_system("$molecule cartesian\n 10 0 0 0\n$end\n",
               {{{2, {{0.8, 1.0}}}, {1, {{1.1, 1.0}}}, {0, {{2.0, 1.0}}}}}, {0});
  // The shells are given as d, p, s but stored as s, p, d, so there are 1 + 3 + 5 = 9 functions
  // and 81 coefficients. Only the first orbital is filled, since occupied_only with na = 1 prints
  // no other.
  std::vector<double> c(81, 0.0);
  const double first[9] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  std::copy(first, first + 9, c.begin());
  write_doubles(rec::qm_C, c);
  write_doubles(rec::test::e, std::vector<double>(9, 0.0));
  const std::string out = capture_stdout(
      [] { write_molden(rec::Molecule, rec::Basis, rec::qm_C, rec::qm_C, rec::test::e, rec::test::e, "", 1, 1, 1, 1, 1); });
  // The stored p values 0.1, 0.2, 0.3 must appear as 0.2, 0.3, 0.1, while the s value before them
  // and the d values after them keep their places.
  EXPECT_NE(out.find("Occup=2.00000000\n   1   0.05000000\n   2   0.20000000\n   3   0.30000000\n"
                     "   4   0.10000000\n   5   0.40000000\n   6   0.50000000\n"),
            std::string::npos)
      << out;
}

TEST_F(MoldenWriterTest, OtherProcessesWriteNothing) {
  store_system(kWater, {kOxygen, kHydrogen}, {0, 1, 1});
  // The flag is global, so it is put back right after the call; tests that run later in the same
  // process need the master's output.
  const int saved = run_state.master;
  run_state.master = 0;
  const std::string out = capture_stdout(
      [] { write_molden(rec::Molecule, rec::Basis, rec::Ca, rec::Cb, rec::ea, rec::eb, rec::test::mos_, 5, 5, 1, 0, 1); });
  run_state.master = saved;
  EXPECT_EQ(out, "");
}

// Open Babel reads the file (tag removed) and gives the same geometry.
TEST_F(MoldenWriterTest, OpenBabelReadsTheGeometry) {
  // The shell's lookup returns a nonzero status when the program is not found, and the test is
  // then skipped instead of failing.
  if (test::run_command("command -v obabel").status != 0) GTEST_SKIP() << "obabel not installed";
  const std::vector<double> x = store_system(kWater, {kOxygen, kHydrogen}, {0, 1, 1});
  ASSERT_EQ(x.size(), 9u);
  write_doubles(rec::Ca, orbital_coefficients(kNbf));
  std::vector<double> e(kNbf);
  for (int i = 0; i < kNbf; ++i) e[static_cast<std::size_t>(i)] = -1.0 + 0.1 * i;
  write_doubles(rec::ea, e);
  const std::string out = capture_stdout(
      [] { write_molden(rec::Molecule, rec::Basis, rec::Ca, rec::Ca, rec::ea, rec::ea, "", 5, 5, 1, 0, 1); });
  const std::string path = test::write_temp_file(out, "water.molden");
  const std::string xyz = path + ".xyz";
  const test::ChildResult r = test::run_command("obabel -imolden " + path + " -oxyz -O " + xyz);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(xyz);
  int n = 0;
  std::string line;
  ASSERT_TRUE(in >> n);
  ASSERT_EQ(n, 3) << r.out;
  // Reading the atom count leaves the rest of its line in the stream, so this first getline only
  // finishes that line.
  std::getline(in, line);
  std::getline(in, line);  // title
  const char* symbol[3] = {"O", "H", "H"};
  for (int i = 0; i < 3; ++i) {
    std::string s;
    double p[3];
    ASSERT_TRUE(in >> s >> p[0] >> p[1] >> p[2]) << r.out;
    EXPECT_EQ(s, symbol[i]);
    // The xyz format is in angstrom while x is in bohr, hence the conversion factor. The tolerance
    // allows for the few decimals of the converted file.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(p[k], x[static_cast<std::size_t>(3 * i + k)] * 0.529177249, 1e-5) << r.out;
  }
}

} // namespace
}  // namespace molden_writer_test
} // namespace talvero
