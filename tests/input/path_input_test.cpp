// Reaction-path structures: successive molecule groups, their records and
// the consistency stops.
#include "input/path_input.hpp"

#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace path_input_test {
namespace {

// A molecule group in bohr with the given atoms (Z, x, y, z).
struct Atom {
  int z;
  // w is the third coordinate, because z already holds the atomic number.
  double x, y, w;
};

// Coordinates are written with six decimals, so test values must be exact within them to survive
// the trip through text. units=B avoids a conversion that could round.
std::string group(const std::vector<Atom>& atoms) {
  std::string s = "$molecule units=B cartesian\n";
  char line[128];
  for (const Atom& a : atoms) {
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", a.z, a.x, a.y, a.w);
    s += line;
  }
  return s + "$end\n";
}

void prepare(const std::string& text) {
  test::init_runtime(16, 16);
  test::set_input(text);
}

struct Loaded {
  std::vector<int> z;
  std::vector<double> x;
};

// The vectors are filled before the record is handed to mem, because mol's arrays must not be read
// after that.
Loaded load(const char* name) {
  molecule_rec* mol = mol_load(0, name);
  Loaded l{std::vector<int>(mol->z, mol->z + mol->natom),
           std::vector<double>(mol->coords, mol->coords + 3 * mol->natom)};
  mem(mol, 0, -1);
  return l;
}

TEST(PathInputTest, ThreeStructures) {
  // Water bending along the path; all coordinates exact in binary.
  std::vector<std::vector<Atom>> images;
  std::string text;
  for (int k = 0; k < 3; ++k) {
    // The oxygen and one hydrogen move with k while the order and kinds of atoms stay the same, as
    // a path requires.
    images.push_back({{8, 0, 0, 0.25 * k}, {1, 0, 1.5, 1.0 + 0.5 * k}, {1, 0, -1.5, 1.0}});
    text += group(images.back());
  }
  prepare(text);
  const std::string out = test::capture_stdout([] { inp_read_path_images(); });
  // Numbering starts at 000, so three structures use 000 to 002. The heading for 003 is expected
  // as well, but none for 004.
  for (const char* line : {" Molecule:000\n", " Molecule:001\n", " Molecule:002\n",
                           " Molecule:003\n", "\n 3 structures.\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(out.find(" Molecule:004"), std::string::npos);

  int m = 0;
  rec_read(rec::Path_N0, 0, &m, sizeof m);
  EXPECT_EQ(m, 3);
  std::vector<double> x(27);
  rec_read(rec::Path_X0, 0, x.data(), 27 * 8);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      const Atom& a = images[k][i];
      // Structures follow one another in blocks of nine doubles, so atom i of structure k starts
      // at 9 * k + 3 * i.
      EXPECT_EQ(x[9 * k + 3 * i + 0], a.x);
      EXPECT_EQ(x[9 * k + 3 * i + 1], a.y);
      EXPECT_EQ(x[9 * k + 3 * i + 2], a.w);
    }
  for (int k = 0; k < 3; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "Molecule:%03d", k);
    const Loaded l = load(name);
    EXPECT_EQ(l.z, (std::vector<int>{8, 1, 1}));
    EXPECT_EQ(l.x, std::vector<double>(x.begin() + 9 * k, x.begin() + 9 * k + 9));
  }
  // The plain molecule record equals the first structure, not the last one read.
  const Loaded first = load(rec::Molecule);
  EXPECT_EQ(first.x, std::vector<double>(x.begin(), x.begin() + 9));
  // Exactly M x N x 3 doubles.
  const auto over = test::run_in_child([] {
    // Reading one double more than 3 x 3 x 3 = 27 has to stop the run, which shows that the record
    // is no longer than that. It is done in a child because the stop ends the process.
    std::vector<double> v(28);
    rec_read(rec::Path_X0, 0, v.data(), 28 * 8);
  });
  EXPECT_EQ(over.status, 1);
}

TEST(PathInputTest, SingleStructure) {
  prepare(group({{6, 0, 0, 0}, {8, 0, 0, 2.25}}));
  test::capture_stdout([] { inp_read_path_images(); });
  int m = 0;
  rec_read(rec::Path_N0, 0, &m, sizeof m);
  EXPECT_EQ(m, 1);
  // A path of one structure is accepted, and its numbered record and the plain one must agree.
  const Loaded a = load(rec::test::Molecule_000), b = load(rec::Molecule);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(b.x, (std::vector<double>{0, 0, 0, 0, 0, 2.25}));
}

// Structures must match atom by atom, not just in composition: the first case has the same atoms
// in another order. The message counts atoms from one and prints the earlier atomic number before
// the new one. The second case differs only in its third group, so checking must go on past the
// second.
TEST(PathInputTest, MismatchedStructuresStop) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {group({{8, 0, 0, 0}, {1, 0, 1.5, 1}, {1, 0, -1.5, 1}}) +
           group({{1, 0, 1.5, 1}, {8, 0, 0, 0}, {1, 0, -1.5, 1}}),
       "\n atom # 1: 8 1\n"},
      {group({{8, 0, 0, 0}, {1, 0, 1.5, 1}, {1, 0, -1.5, 1}}) +
           group({{8, 0, 0, 0}, {1, 0, 1.5, 1}, {1, 0, -1.5, 1}}) +
           group({{8, 0, 0, 0}, {1, 0, 1.5, 1}, {9, 0, -1.5, 1}}),
       "\n atom # 3: 1 9\n"},
      {group({{8, 0, 0, 0}, {1, 0, 1.5, 1}, {1, 0, -1.5, 1}}) +
           group({{8, 0, 0, 0}, {8, 0, 0, 2.25}}),
       "\n N?"},
      {"$control task=path $end\n", "\n molecule?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    prepare(c.text);
    const test::ChildResult r = test::run_in_child([] { inp_read_path_images(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace path_input_test
} // namespace talvero
