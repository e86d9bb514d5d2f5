// The DMTYPE task and its helpers: the embedding returns residuals of 0 for
// exact squared distances of points in space (also flat and tiny sets);
// function offsets, populations, pair values (a value equal to the
// threshold is no bond), orders, classes and blocks against dense
// references; a training set of two hydrogen molecules end to end against
// the closed forms of their 2 x 2 orbitals; an open shell without a beta
// matrix refused.
#include "models/dm_setup/dm_type_setup.hpp"

#include "input/molecule_group.hpp"
#include "runtime/memory_stack.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::dm_type_test {
namespace {

class DmType : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
};

TEST_F(DmType, EmbeddingOfExactSquaredDistancesLeavesNoResidual) {
  struct Case {
    const char* what;
    std::vector<double> x; // n x 3
  };
  const Case cases[] = {
      {"six points in space",
       {0.3, -1.2, 0.5, 2.1, 0.4, -0.7, -1.5, 1.1, 0.9, 0.8, 2.2, 1.7, -0.4, -0.6, -2.0, 1.9, -1.8, 0.2}},
      {"four points in a plane", {0, 0, 0, 1.5, 0.2, 0, -0.3, 2.0, 0, 1.1, 1.4, 0}},
      {"two points", {0.2, 0.1, -0.3, 1.0, -2.0, 0.5}},
      {"one point", {1.0, 2.0, 3.0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size() / 3);
    auto d2 = [](const double* a, const double* b) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
      return s;
    };
    std::vector<double> d;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) d.push_back(d2(&c.x[3 * i], &c.x[3 * j]));
    std::vector<double> X(3 * n, 99.0);
    const std::string out = test::capture_stdout([&] { dm_mds_embedding(X.data(), d.data(), n, 3); });
    EXPECT_NE(out.find("X:"), std::string::npos) << c.what;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j)
        EXPECT_NEAR(d2(&X[3 * i], &X[3 * j]), d[i * (i - 1) / 2 + j], 1e-9) << c.what << i << j;
    if (n == 1) {
      for (double v : X) EXPECT_EQ(v, 0.0);
    }
  }
}

TEST_F(DmType, EntriesClassesAndBlocksMatchDenseReferences) {
  int l[103] = {};
  l[8] = 1; // O: 4 functions, H: 1
  const int z[3] = {1, 8, 1};
  const double xyz[9] = {0.1, 1.4, -0.9, 0.0, 0.0, 0.1, -0.2, -1.4, -1.0};
  int off[4];
  EXPECT_EQ(dm_function_offsets(z, l, 3, off), 6);
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 1);
  EXPECT_EQ(off[2], 5);
  EXPECT_EQ(off[3], 6);
  // A dense symmetric density; the H-H element 0.25 gives the pair value
  // 0.0625 exactly.
  double dense[6][6];
  const std::vector<double> values = test::random_values(21, 7, -0.6, 0.6);
  for (int r = 0, k = 0; r < 6; ++r)
    for (int c = 0; c <= r; ++c, ++k) dense[r][c] = dense[c][r] = values[k];
  dense[5][0] = dense[0][5] = 0.25;
  std::vector<double> packed;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c <= r; ++c) packed.push_back(dense[r][c]);

  dm_atom_entry_rec atoms[3];
  test::capture_stdout([&] { EXPECT_EQ(dm_atom_entries(atoms, packed.data(), off, z, l, 3, 4), 3); });
  for (int a = 0; a < 3; ++a) {
    double p = 0;
    for (int f = off[a]; f < off[a + 1]; ++f) p += dense[f][f];
    EXPECT_NEAR(atoms[a].population, p, 1e-15);
    EXPECT_EQ(atoms[a].molecule, 4);
    EXPECT_EQ(atoms[a].atom, a);
    EXPECT_EQ(atoms[a].L, l[z[a]]);
  }
  auto pair_value = [&](int j, int k) {
    double v = 0;
    for (int f = off[j]; f < off[j + 1]; ++f)
      for (int g = off[k]; g < off[k + 1]; ++g) v += dense[f][g] * dense[f][g];
    return v;
  };
  for (double threshold : {0.0625, 0.0624}) {
    std::vector<dm_bond_entry_rec> bonds(3);
    int kept = 0;
    test::capture_stdout([&] {
      kept = dm_bond_entries(bonds.data(), packed.data(), xyz, off, z, l, threshold, 3, 2);
    });
    int expect = 0;
    for (int j = 1; j < 3; ++j)
      for (int k = 0; k < j; ++k) expect += pair_value(j, k) > threshold;
    ASSERT_EQ(kept, expect) << threshold;
    const bool hh = std::any_of(bonds.begin(), bonds.begin() + kept,
                                [](const dm_bond_entry_rec& e) { return e.z_a == 1 && e.z_b == 1; });
    EXPECT_EQ(hh, threshold < 0.0625);
    for (int e = 0; e < kept; ++e) {
      const dm_bond_entry_rec& b = bonds[e];
      EXPECT_LE(b.z_a, b.z_b);
      if (b.z_a == b.z_b) {
        EXPECT_LT(b.a, b.b);
      }
      EXPECT_EQ(b.value, pair_value(std::max(b.a, b.b), std::min(b.a, b.b)));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(b.r[c], xyz[3 * b.a + c] - xyz[3 * b.b + c]);
    }
  }

  // Blocks: the O diagonal block packed, the O-H block column by column.
  double block[16];
  dm_extract_atom_block(block, packed.data(), off, 1);
  for (int r = 0, k = 0; r < 4; ++r)
    for (int c = 0; c <= r; ++c, ++k) EXPECT_EQ(block[k], dense[1 + r][1 + c]);
  dm_extract_bond_block(block, packed.data(), off, 1, 2);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(block[r], dense[1 + r][5]);
  dm_extract_bond_block(block, packed.data(), off, 0, 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(block[c], dense[0][1 + c]);

  // Orders and classes.
  dm_atom_entry_rec list[5] = {{0.9, 0, 0, 8, 1}, {0.4, 0, 1, 1, 0}, {0.2, 1, 0, 1, 0},
                               {0.7, 1, 1, 8, 1}, {0.4, 1, 2, 1, 0}};
  std::sort(list, list + 5, [](const dm_atom_entry_rec& a, const dm_atom_entry_rec& b) {
    return dm_compare_atom_entries(&a, &b) < 0;
  });
  const double pops[5] = {0.2, 0.4, 0.4, 0.7, 0.9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i].population, pops[i]);
  int starts[4] = {};
  EXPECT_EQ(dm_atom_class_starts(list, 5, starts), 2);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 3);
  EXPECT_EQ(starts[2], 5);
  dm_bond_entry_rec b[4] = {};
  const int zz[4][2] = {{1, 8}, {1, 1}, {1, 8}, {8, 8}};
  const double v[4] = {0.3, 0.5, 0.1, 0.2};
  for (int i = 0; i < 4; ++i) {
    b[i].z_a = zz[i][0];
    b[i].z_b = zz[i][1];
    b[i].value = v[i];
  }
  std::sort(b, b + 4, [](const dm_bond_entry_rec& x, const dm_bond_entry_rec& y) {
    return dm_compare_bond_entries(&x, &y) < 0;
  });
  const double order[4] = {0.5, 0.1, 0.3, 0.2}; // H-H, then H-O by value, then O-O
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i].value, order[i]);
  EXPECT_EQ(dm_bond_class_starts(b, 4, starts), 3);
  EXPECT_EQ(starts[1], 1);
  EXPECT_EQ(starts[2], 3);
  EXPECT_EQ(starts[3], 4);
  EXPECT_EQ(dm_bond_class_starts(b, 0, nullptr), 0);
}

// A hydrogen molecule's data file: its molecule section and a minimal-basis
// group with the packed 2 x 2 matrix fa (and fb when given).
std::string h2_file(double r, const double fa[3], int mult, const double* fb) {
  std::ostringstream t;
  t.precision(17);
  t << "$molecule units=b mult=" << mult << "\n cartesian\n 1 0 0 0\n 1 0.1 -0.2 " << r
    << "\n$end\n$mbf\n n = 2 0\n fa = " << fa[0] << " " << fa[1] << " " << fa[2] << "\n";
  if (fb) t << " fb = " << fb[0] << " " << fb[1] << " " << fb[2] << "\n";
  return t.str() + "$end\n";
}

// The lower eigenvector of the symmetric 2 x 2 matrix (a b; b c).
void lower_vector(const double f[3], double c[2]) {
  const double a = f[0], b = f[1], d = f[2];
  const double lam = 0.5 * (a + d) - std::sqrt(0.25 * (a - d) * (a - d) + b * b);
  const double x = b, y = lam - a, s = std::hypot(x, y);
  c[0] = x / s;
  c[1] = y / s;
}

int read_molecule(const char* record, const char* path) {
  return inp_read_molecule_records(record, path, "molecule", 1, 0);
}

std::string run_job(const std::string& dir, const std::vector<std::string>& names, int ab) {
  std::string input = "$dmtype ab=" + std::to_string(ab) + " $end\n$file & path = " + dir + "/*.inp\n";
  for (const std::string& n : names) input += " " + n + "\n";
  input += "$end\n";
  std::FILE* f = test::text_file(input);
  const std::string out = test::capture_stdout([&] { dm_type_run(f, read_molecule); });
  std::fclose(f);
  return out;
}

TEST_F(DmType, TwoHydrogenMoleculesEndToEnd) {
  const std::string dir = test::make_temp_dir();
  const double fa1[3] = {-1.0, -0.5, -0.2}, fa2[3] = {-0.6, -0.4, -0.9};
  std::ofstream(dir + "/h2a.inp") << h2_file(1.4, fa1, 1, nullptr);
  std::ofstream(dir + "/h2b.inp") << h2_file(1.6, fa2, 1, nullptr);
  const std::string out = run_job(dir, {"h2a", "h2b"}, 3);

  // Closed shells: D = 2 c c^T of the lower orbital.
  std::vector<double> pops, offdiag;
  for (const double* fa : {fa1, fa2}) {
    double c[2];
    lower_vector(fa, c);
    pops.push_back(2 * c[0] * c[0]);
    pops.push_back(2 * c[1] * c[1]);
    offdiag.push_back(2 * c[0] * c[1]);
  }
  EXPECT_NE(out.find(" Ka=1 Kb=1"), std::string::npos) << out;
  std::sort(pops.begin(), pops.end());
  // The pair lines of the hydrogen class: r = squared population differences.
  std::istringstream lines(out);
  std::string line;
  int pairs = 0;
  while (std::getline(lines, line)) {
    int j = 0, i = 0;
    double r0 = 0, r1 = 0;
    if (std::sscanf(line.c_str(), "i=%d j=%d r=%lf,%lf", &j, &i, &r0, &r1) != 4) continue;
    const double want = (pops[i - 1] - pops[j - 1]) * (pops[i - 1] - pops[j - 1]);
    EXPECT_NEAR(r0, want, 1e-9) << line;
    EXPECT_NEAR(r1, want, 1e-9) << line;
    ++pairs;
  }
  EXPECT_EQ(pairs, 6);
  EXPECT_NE(out.find("$molecule\n cart\n"), std::string::npos) << out;
  EXPECT_NE(out.find("type=h2a_1_2"), std::string::npos);
  EXPECT_NE(out.find("type=h2b_1_2"), std::string::npos);
  // The bond class of the two molecules: its one distance is the squared
  // difference of the off-diagonal density elements.
  const double bond = (offdiag[0] - offdiag[1]) * (offdiag[0] - offdiag[1]);
  const std::size_t at = out.find(" q=  1,  1 L=0,0");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t R = out.find("R:", at);
  ASSERT_NE(R, std::string::npos);
  // The second bond's row: " name a b : distance".
  const std::size_t row = out.find(" :", out.find(" :", R) + 1);
  ASSERT_NE(row, std::string::npos);
  EXPECT_NEAR(std::stod(out.substr(row + 2)), bond, 1e-7) << out.substr(at, 600);
}

TEST_F(DmType, SwitchesSelectTheAnalyses) {
  const std::string dir = test::make_temp_dir();
  const double fa[3] = {-1.0, -0.5, -0.2};
  std::ofstream(dir + "/h2.inp") << h2_file(1.4, fa, 1, nullptr);
  std::ofstream(dir + "/w.inp")
      << "$molecule units=b\n cartesian\n 8 0 0 0.2\n 1 0 1.4 -0.9\n 1 0.1 -1.4 -1.0\n$end\n"
         "$mbf\n n = 6 0\n fa = -1.0 -0.1 -0.6 0.05 -0.1 -0.5 0.02 0.03 0.1 -0.4 -0.3 0.2 -0.1"
         " -0.2 -0.3 -0.3 -0.2 0.1 0.05 -0.1 -0.2\n$end\n";
  for (int ab : {0, 1, 2, 3}) {
    const std::string out = run_job(dir, {"h2", "w"}, ab);
    EXPECT_NE(out.find(" Ka=2 Kb=2"), std::string::npos) << ab << out;
    const bool atoms = out.find("\n q=  8 L=1\n") != std::string::npos;
    const bool bonds = out.find("\n q=  1,  8 L=0,1\n") != std::string::npos;
    EXPECT_EQ(atoms, (ab & 1) != 0) << ab;
    EXPECT_EQ(bonds, (ab & 2) != 0) << ab;
    EXPECT_EQ(out.find("$molecule") != std::string::npos, (ab & 2) != 0) << ab;
    if (ab & 1) {
      // The class of the one oxygen: its row holds only its label (atoms
      // counted from 1 here, from 0 in the sorted list).
      EXPECT_NE(out.find(" w                         1 :\n"), std::string::npos) << out;
      EXPECT_NE(out.find(" w" + std::string(25, ' ') + "O  0 "), std::string::npos) << out;
    }
  }
}

TEST_F(DmType, OpenShellNeedsItsBetaMatrix) {
  const std::string dir = test::make_temp_dir();
  const double fa[3] = {-1.0, -0.5, -0.2}, fb[3] = {-0.8, -0.3, -0.4};
  std::ofstream(dir + "/t0.inp") << h2_file(1.4, fa, 3, nullptr);
  std::ofstream(dir + "/t1.inp") << h2_file(1.4, fa, 3, fb);
  const test::ChildResult refused = test::run_in_child([&] { run_job(dir, {"t0"}, 0); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("t0                       multiplicity 3 needs the beta matrix fb"),
            std::string::npos)
      << refused.out;
  // With it: both alpha orbitals and no beta one, two electrons in all.
  const std::string out = run_job(dir, {"t1"}, 0);
  double p[2] = {};
  const std::size_t at = out.find("Nf=  2\n", out.find(" ND ="));
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at + 7, " %lf %lf", &p[0], &p[1]), 2) << out;
  EXPECT_NEAR(p[0] + p[1], 2.0, 1e-12);
}

} // namespace
} // namespace talvero::dm_type_test
