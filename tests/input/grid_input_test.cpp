// The `grid` group (defaults, derived targets, the Grid record and its
// companions) and the radial-grid library reader.
#include "input/grid_input.hpp"

#include "input/molecule_group.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace grid_input_test {
namespace {

using test::record_has_size;
using test::values;

// Carbon, lithium and two hydrogens; the second hydrogen has the set name
// "fine".
constexpr const char* kMolecule =
    "$molecule mult=2 cartesian\n 6 0 0 0\n 1 0 0 2\n 3 0 0 -3\n set = fine\n 1 0 2 0\n$end\n";
// Atomic numbers in the atom order of kMolecule, so index i here matches index i of the per-atom
// arrays in the loaded record.
constexpr int kZ[] = {6, 1, 3, 1};

// Each test starts from a fresh runtime, puts its whole input on standard input through set_input,
// and then calls one of the two grid readers. The molecule has to be read first, because the grid
// readers work out shells and points for its atoms.
class GridInputTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 64); }

  // Puts the text on standard input and reads the molecule from it.
  static void set_input(const std::string& text) {
    const std::string path = test::write_temp_file(text);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    // Only the molecule group is consumed here. The grid groups in the same text stay on standard
    // input for the reader under test. The captured output is dropped, so it can't mix with the
    // report that a test compares.
    test::capture_stdout([] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  }
};

// Rows run the reader with different group texts and theories. At accuracy 1e-8 the factor is 8/6,
// so carbon gets 64 * 8/6 = 85.3, rounded up to 86, and hydrogen 74.7, rounded up to 75. At 1e-4
// the factor would shrink the table, yet 64 and 56 stay. An explicit nradial(6)=80 is taken as
// given, while nadd=10 still raises the other elements (75 to 85, 86 to 96). Requests that are too
// tight are raised: accuracy 1e-14 becomes 1e-12, and cutoff 1e-20 becomes 1e-15.
TEST_F(GridInputTest, GroupDefaultsAndDerivedTargets) {
  struct Case {
    const char* group;
    const char* theory;
    int type;
    double accuracy[2], cutoff[2];
    int nr_c, nr_h, nr_li;
    double scale_li;
    int use43;
  } cases[] = {
      // NEW grids scale the table (C, Li 64, H 56 at 1e-6) by log(accuracy)/log(1e-6).
      {"", "DFT", -1, {1e-8, 1e-5}, {1e-10, 1e-7}, 86, 75, 86, 5.0, 1},
      {"$grid type=b4 $end", "DFT", 4, {1e-8, 1e-5}, {1e-10, 1e-7}, 40, 30, 40, 5.0, 1},
      {"$grid type=Old use43=0 $end", "DFT", 0, {1e-8, 1e-5}, {1e-10, 1e-7}, 40, 30, 40, 7.0, 0},
      {"$grid type=new nradial(6)=80 nadd=10 $end", "DFT", -1, {1e-8, 1e-5}, {1e-10, 1e-7}, 80,
       85, 96, 5.0, 1},
      {"$grid accuracy=1e-6 $end", "DFT_N4", -1, {1e-6, 1e-4}, {1e-8, 1e-8}, 64, 56, 64, 5.0, 1},
      {"$grid accuracy=1e-9 $end", "DFT_N4", -1, {1e-9, 2.56e-7}, {1e-11, 1e-11}, 96, 84, 96, 5.0,
       1},
      {"$grid accuracy=1e-14 2e-3 cutoff=1e-20 1e-9 $end", "DFT", -1, {1e-12, 2e-3},
       {1e-15, 1e-7}, 128, 112, 128, 5.0, 1},
      {"$grid accuracy=1e-4 $end", "DFT", -1, {1e-4, 1e-3}, {1e-6, 1e-5}, 64, 56, 64, 5.0, 1},
      {"$grid cutoff=1e-20 1e-20 $end", "DFT_N4", -1, {1e-8, 2.56e-6}, {1e-15, 1e-15}, 86, 75, 86,
       5.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + std::string(" ") + c.theory);
    test::init_runtime(16, 64);  // the weight records take 8 bytes per grid point
    set_input(std::string(kMolecule) + c.group + "\n");
    const std::string out = test::capture_stdout([&] { inp_read_grid(c.theory); });
    grid_rec* g = mol_load_grid(0, rec::Grid);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, c.type);
    for (int k = 0; k < 2; ++k) {
      // The tolerance is relative, since the targets span many orders of magnitude and some are
      // derived, such as 2.56e-6 from 1e-8 under DFT_N4.
      EXPECT_NEAR(g->accuracy[k], c.accuracy[k], 1e-12 * c.accuracy[k]);
      EXPECT_NEAR(g->cutoff[k], c.cutoff[k], 1e-12 * c.cutoff[k]);
    }
    EXPECT_EQ(g->use43, c.use43);
    // Both hydrogens expect the same count: the set name "fine" on the second one has no effect on
    // this group.
    const int expected_nr[] = {c.nr_c, c.nr_h, c.nr_li, c.nr_h};
    int r = 0;
    ASSERT_EQ(g->natom, 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(g->nradial[i], expected_nr[i]);
      // The bound assumes the largest Lebedev rule, 5810 points, on every shell, although the
      // shells start out with smaller rules. Entries 2i and 2i+1 belong to the two grids of atom
      // i.
      EXPECT_EQ(g->max_points[2 * i], 5810 * expected_nr[i]);
      EXPECT_EQ(g->max_points[2 * i + 1], 5810 * expected_nr[i]);
      // Lithium is the one element here whose scale depends on the type: 7.0 for type=Old, 5.0
      // otherwise.
      EXPECT_EQ(g->radial_scale[i], kZ[i] == 3 ? c.scale_li : 5.0);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(g->orientation[9 * i + k], 0.0);
      for (int s = 0; s < expected_nr[i]; ++s) {
        // Shell sizes are stored in pairs, the first grid's 1202 points before the second grid's
        // 302.
        EXPECT_EQ(g->shell_sizes[i][2 * s], 1202);
        EXPECT_EQ(g->shell_sizes[i][2 * s + 1], 302);
      }
      r += expected_nr[i];
    }
    // The total runs over atoms, not elements: the default row gives 86 + 75 + 86 + 75 = 322.
    EXPECT_EQ(g->nradial_total, r);
    EXPECT_EQ(g->npoints[0], 5810 * r);
    EXPECT_EQ(g->npoints[1], 5810 * r);
    EXPECT_EQ(g->construct[0], 0);
    EXPECT_EQ(g->construct[1], 0);
    EXPECT_EQ(values<int>(rec::Ngrid, 2), (std::vector<int>{5810 * r, 5810 * r}));
    EXPECT_EQ(values<int>(rec::grid_fine, 1), std::vector<int>{1});
    // One double per point of the upper bound: with 322 shells that is 8 * 5810 * 322 = 14966560
    // bytes, which is why the runtime is set up anew for each row.
    EXPECT_TRUE(record_has_size(rec::grid_W, 8LL * 5810 * r));

    char head[128];
    std::snprintf(head, sizeof head, "\n grid: accuracy=%7.1e,%7.1e, cut=%7.1e,%7.1e, t=%d\n",
                  c.accuracy[0], c.accuracy[1], c.cutoff[0], c.cutoff[1], c.type);
    // The report has one line per element in rising atomic number, so hydrogen shows once, but the
    // mol line counts both hydrogens.
    char body[128];
    std::snprintf(body, sizeof body, " atom    nr\n    1 %5d\n    3 %5d\n    6 %5d\n  mol %5d\n",
                  c.nr_h, c.nr_li, c.nr_c, r);
    EXPECT_EQ(out, std::string(head) + body);
    mem(g, 0, -1);
  }
}

// A functional name as the theory must give the same defaults as DFT. The literal text pins the
// column widths, which the table test builds from its own format strings.
TEST_F(GridInputTest, DefaultReportVerbatim) {
  set_input(kMolecule);
  const std::string out = test::capture_stdout([] { inp_read_grid("B3LYP"); });
  EXPECT_EQ(out,
            "\n grid: accuracy=1.0e-08,1.0e-05, cut=1.0e-10,1.0e-07, t=-1\n"
            " atom    nr\n    1    75\n    3    86\n    6    86\n  mol   322\n");
  grid_rec* g = mol_load_grid(0, rec::Grid);
  // The Lebedev ladder of 22 orders.
  const int orders[] = {7,  11, 17, 23, 29, 35, 41, 47, 53, 59, 65,
                        71, 77, 83, 89, 95, 101, 107, 113, 119, 125, 131};
  const int points[] = {26,   50,   110,  194,  302,  434,  590,  770,  974,  1202, 1454,
                        1730, 2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294, 5810};
  EXPECT_EQ(g->nlebedev, 22);
  for (int k = 0; k < 22; ++k) {
    EXPECT_EQ(g->lebedev_order[k], orders[k]);
    EXPECT_EQ(g->lebedev_points[k], points[k]);
  }
  // The size grows by 8 bytes per Lebedev rule, 92 per atom and 8 per radial shell: 68 + 176 + 368
  // + 2576 = 3188 bytes.
  EXPECT_TRUE(record_has_size(rec::Grid, 68 + 8 * 22 + 92 * 4 + 8 * 322));
  mem(g, 0, -1);
}

// Each bad group must end the process with status 1, so the reader runs in a child. With nadd=-80
// hydrogen drops from 75 to -5 shells, while carbon and lithium keep 6, so the message names
// element 1.
TEST_F(GridInputTest, BadGroupsStopTheRun) {
  struct Case {
    const char* group;
    const char* message;
  } cases[] = {
      {"$grid type=xyz $end", "typ=XYZ\n"},
      {"$grid nadd=-80 $end", "element 1 gets -5 radial shells"},
      {"$grid nradial(1)=400000 $end", "exceed"},
      {"$grid bogus=1 $end", "unknown name bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // The molecule is read before the child starts, so a stop in the child comes from the grid
    // reader.
    set_input(std::string(kMolecule) + c.group + "\n");
    const test::ChildResult r = test::run_in_child([] { inp_read_grid("DFT"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// --- Radial-grid library ---

constexpr const char* kLibrary =
    "$basis\n 6 0\n$end\n"
    "$sgrid\n"
    " default = std\n"
    " 6 3\n a 5.0\n 302 *3\n"
    " 8 2000 a 5.0 302 *2000\n"  // no oxygen in the molecule: read and dropped
    " set = fine\n 1 2\n r 2.0\n 0.5 0.25 26\n 1.0 0.5 50\n"
    " set = std|other\n 1 4 a 3.0 110 *2 146\n 194\n"
    " 3 1 a 4.0 6\n"
    "$end\n";

// The stored radial-grid descriptor, read by its stored layout.
struct Descriptor {
  // Here a is the number of atoms, b the number of radial points over all atoms, and total the sum
  // of the angular sizes over those points.
  int a = 0, b = 0, total = 0;
  // Radial points of atom i are first[i] up to but not including first[i + 1], hence a + 1
  // entries; equal neighbours mean an atom without points.
  std::vector<int> first, angular;
  std::vector<double> scalars, per_atom, rotations, radii, weights;
};

// The three leading counts are read first because every later offset depends on them. For a = 4
// and b = 10 the angular sizes start at byte 48, the scalars at 88, the radii at 512 and the
// weights at 592, and the record ends at 672. A change to the stored layout has to be repeated in
// these offsets.
Descriptor load_descriptor(const char* name) {
  Descriptor d;
  rec_read(name, 0, &d.a, 4);
  rec_read(name, 4, &d.b, 4);
  rec_read(name, 8, &d.total, 4);
  const std::int64_t a = d.a, b = d.b;
  EXPECT_TRUE(record_has_size(name, 56 + 104 * a + 20 * b));
  d.first = values<int>(name, d.a + 1, 12);
  d.angular = values<int>(name, d.b, 16 + 8 * a);
  d.scalars = values<double>(name, 5, 16 + 8 * a + 4 * b);
  d.per_atom = values<double>(name, 3 * d.a, 56 + 8 * a + 4 * b);
  d.rotations = values<double>(name, 9 * d.a, 56 + 32 * a + 4 * b);
  d.radii = values<double>(name, d.b, 56 + 104 * a + 4 * b);
  d.weights = values<double>(name, d.b, 56 + 104 * a + 12 * b);
  return d;
}

// Point i of n of the cubic map with scale a and its volume weight.
void cubic_point(int n, int i, double a, double& r, double& w) {
  // q stays strictly between 0 and 1, so the logarithm is finite and no radius is zero. With n = 1
  // and a = 4, q is 0.5 and r is -4 ln(0.875), about 0.534.
  const double q = (i + 1.0) / (n + 1.0);
  r = -a * std::log(1.0 - q * q * q);
  // The derivative of r with respect to the point index: 3 a q^2 / (1 - q^3) from the map, times
  // the step 1 / (n + 1).
  const double dr = a * 3.0 * q * q / ((n + 1.0) * (1.0 - q * q * q));
  w = 4.0 * std::numbers::pi * r * r * dr;
}

// The library comes from a named file while the molecule comes from standard input. It also shows
// that the limit of 1024 radial points isn't applied to an element the molecule lacks: the oxygen
// entry asks for 2000 and the run goes on.
TEST_F(GridInputTest, LibraryFileBuildsTheDescriptor) {
  set_input(kMolecule);
  const std::string lib = test::write_temp_file(kLibrary, "grids.lib");
  const std::string out =
      test::capture_stdout([&] { inp_read_grid_library(lib.c_str(), "sgrid", rec::sGrid, rec::Molecule, 1); });
  EXPECT_EQ(out, "\n Grid input: '" + lib + "'\n");

  const Descriptor d = load_descriptor(rec::sGrid);
  // Atoms C (3 points), H (4), Li (1), H "fine" (2).
  EXPECT_EQ(d.a, 4);
  EXPECT_EQ(d.b, 10);
  EXPECT_EQ(d.first, (std::vector<int>{0, 3, 7, 8, 10}));
  // The unnamed hydrogen takes the "std|other" entry through default = std, and the named one
  // takes "fine". A size followed by *2 fills two points, and the list may continue on the next
  // line.
  EXPECT_EQ(d.angular, (std::vector<int>{302, 302, 302, 110, 110, 146, 194, 6, 26, 50}));
  EXPECT_EQ(d.total, 3 * 302 + 110 + 110 + 146 + 194 + 6 + 26 + 50);
  for (double s : d.scalars) EXPECT_EQ(s, 0.0);
  for (double s : d.per_atom) EXPECT_EQ(s, 0.0);
  // Each atom starts with the identity rotation; in a 3 by 3 block the diagonal sits at 0, 4 and
  // 8.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 9; ++k) EXPECT_EQ(d.rotations[9 * i + k], k % 4 == 0 ? 1.0 : 0.0);
  struct Map {
    int first, n;
    double a;
  } maps[] = {{0, 3, 5.0}, {3, 4, 3.0}, {7, 1, 4.0}};
  for (const Map& m : maps)
    for (int i = 0; i < m.n; ++i) {
      double r, w;
      cubic_point(m.n, i, m.a, r, w);
      EXPECT_NEAR(d.radii[m.first + i], r, 1e-14 * r);
      EXPECT_NEAR(d.weights[m.first + i], w, 1e-13 * w);
    }
  // Explicit points: radii times 2, weights times 8.
  EXPECT_EQ(d.radii[8], 1.0);
  EXPECT_EQ(d.radii[9], 2.0);
  // A radius factor of 2 scales volume by 2^3, so 0.25 becomes 2.0. These values are exact in
  // binary, which allows equality checks.
  EXPECT_EQ(d.weights[8], 2.0);
  EXPECT_EQ(d.weights[9], 4.0);
}

// Independent check of the map: the weights already hold 4 pi r^2 dr, so a plain sum must give the
// integral of exp(-r^2) over space, pi^1.5. The empty file name makes the reader take the group
// from standard input.
TEST_F(GridInputTest, CubicMapWeightsIntegrateAGaussian) {
  set_input("$molecule cartesian\n 2 0 0 0\n$end\n$sgrid\n 2 400 a 5.0 302 *400\n$end\n");
  test::capture_stdout([] { inp_read_grid_library("", "sgrid", rec::sGrid, rec::Molecule, 1); });
  const Descriptor d = load_descriptor(rec::sGrid);
  ASSERT_EQ(d.b, 400);
  double sum = 0.0;
  for (int k = 0; k < d.b; ++k) sum += d.weights[k] * std::exp(-d.radii[k] * d.radii[k]);
  EXPECT_NEAR(sum, std::pow(std::numbers::pi, 1.5), 1e-9);
  EXPECT_EQ(d.total, 400 * 302);
}

TEST_F(GridInputTest, ElementWithoutDataIsReportedAndGetsNoPoints) {
  set_input(std::string(kMolecule) + "$sgrid\n default = std\n 6 1 a 5.0 26\n 3 1 a 1.0 6\n$end\n");
  const std::string out = test::capture_stdout([] { inp_read_grid_library("", "sgrid", rec::sGrid, rec::Molecule, 1); });
  EXPECT_EQ(out, "\n Grid input: ''\nno data for 1 ''\nno data for 1 'fine'\n");
  const Descriptor d = load_descriptor(rec::sGrid);
  // Atoms without data keep their place with an empty range: both hydrogens repeat the previous
  // offset.
  EXPECT_EQ(d.first, (std::vector<int>{0, 1, 1, 2, 2}));
  EXPECT_EQ(d.total, 26 + 6);
}

// The rows cover a repeated element, too few numbers, an entry without the default set name, a
// missing $end, sizes out of range, and an absent group or file. Entry errors quote the element
// and set name, so the text shows how far reading got.
TEST_F(GridInputTest, BadLibrariesStopTheRun) {
  struct Case {
    std::string library;
    const char* file;
    const char* message;
  } cases[] = {
      {"$sgrid\n default = std\n 6 1 a 1.0 302\n 6 1 a 1.0 302\n$end\n", nullptr, "\n 6 'std'?\n"},
      {"$sgrid\n default = std\n 6 2 0.5 0.25 26\n 1.0 0.5\n$end\n", nullptr, "\n 6 'std'?\n"},
      {"$sgrid\n 6 2 a 5.0 302 *3\n$end\n", nullptr, "\n 6 ''?\n"},
      {"$sgrid\n 6 x\n$end\n", nullptr, "\n 6 ''?\n"},
      {"$sgrid\n 6 1 a 5.0 302\n", nullptr, "\n 0 ''?\n"},  // no $end
      {"$sgrid\n 6 1025 a 5.0 302 *1025\n$end\n", nullptr, "1025 radial points, allowed 0 to 1024"},
      {"$sgrid\n 6 2 a 5.0 302 300\n$end\n", nullptr,
       "angular size 300 of radial point 2 is not the point count of a Lebedev rule"},
      {"$sgrid\n 6 1 r 1.0 0.5 0.1 74\n$end\n", nullptr, "angular size 74"},
      {"$grids\n$end\n", nullptr, "\n'sgrid'?\n"},
      {"", "/nonexistent/grids.lib", "\nfile '/nonexistent/grids.lib'?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    set_input(std::string(kMolecule) + c.library);
    // A null file stands for an empty name, so those rows read the library from standard input;
    // only the last row names a file.
    const char* file = c.file ? c.file : "";
    const test::ChildResult r = test::run_in_child(
        [&] { inp_read_grid_library(file, "sgrid", rec::sGrid, rec::Molecule, 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace grid_input_test
} // namespace talvero
