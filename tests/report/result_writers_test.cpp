// Result sections: matrix groups and their read-back, the "$esp" group, the
// basis description, the "$molecule" group, plot-file coordinates and the
// orbital groups and files.
#include "report/result_writers.hpp"

#include "input/matrix_input.hpp"
#include "input/molecule_group.hpp"
#include "input/molecule_input.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "properties/basis_section.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace talvero {
namespace {

using test::capture_stdout;

class ResultWritersTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// printf of one value, for building expected lines.
std::string f(const char* format, double x) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, x);
  return buf;
}

void put(const char* name, const std::vector<double>& v) {
  rec_write(name, 0, v.data(), static_cast<std::int64_t>(v.size()) * 8);
}

std::vector<double> get(const char* name, std::size_t n) {
  std::vector<double> v(n);
  rec_read(name, 0, v.data(), static_cast<std::int64_t>(n) * 8);
  return v;
}

// The text with the tag removed from the front of every line; every line
// must carry it.
std::string untagged(const std::string& text, const std::string& tag) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.compare(0, tag.size(), tag), 0) << line;
    out += line.substr(tag.size()) + "\n";
  }
  return out;
}

// Puts the text on standard input, where the readers look for groups.
void set_input(const std::string& text) {
  const std::string path = test::write_temp_file(text);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
void append_bytes(std::string& s, const T* p, std::size_t n) {
  s.append(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// ---- matrix groups ----

TEST_F(ResultWritersTest, MatrixGroupRowsInEachLayout) {
  struct Case {
    int layout, first, count, size;
    std::vector<std::vector<int>> rows; // record indices printed on each row
  };
  const Case cases[] = {
      // Packed triangle of order 4, rows 2 and 3 from column 2 on.
      {0, 2, 2, 10, {{5}, {8, 9}}},
      {0, 0, 2, 3, {{0}, {1, 2}}},
      // 3 x 3 column-major, rows 1 and 2.
      {3, 1, 2, 9, {{1, 4, 7}, {2, 5, 8}}},
      // Three rows of two values, rows 1 and 2.
      {-2, 1, 2, 6, {{2, 3}, {4, 5}}},
  };
  for (const Case& c : cases) {
    std::vector<double> a(static_cast<std::size_t>(c.size));
    for (int k = 0; k < c.size; ++k) a[static_cast<std::size_t>(k)] = 1.25 * k - 3.5;
    put("M", a);
    std::string want = "t>$g\nt> N=" + std::to_string(c.count) + "\nt> A=\n";
    for (const auto& row : c.rows) {
      want += "t>";
      for (int k : row) want += " " + f("%+19.12e", a[static_cast<std::size_t>(k)]);
      want += "\n";
    }
    want += "t>$end\n";
    EXPECT_EQ(capture_stdout([&] {
                out_write_matrix_group("M", "g", "A", "N", "t>", nullptr, 0.0, c.first, c.count,
                                       c.layout);
              }),
              want)
        << "layout " << c.layout << " first " << c.first;
    rec_free("M");
  }
}

TEST_F(ResultWritersTest, MatrixGroupThresholdAndFormat) {
  put("M", {5e-9, -5e-9, 0.25});
  EXPECT_EQ(capture_stdout([] {
              out_write_matrix_group("M", "mbf", "o", nullptr, "mbf>", "%17.15lf", 1e-8, 0, 3, 1);
            }),
            "mbf>$mbf\nmbf> o=\nmbf> 0.000000000000000\nmbf> 0.000000000000000\n"
            "mbf> 0.250000000000000\nmbf>$end\n");
}

// Two packed matrices of order 3 with distinct entries.
const std::vector<double> kDa = {1.5, -0.25, 2.0, 1e-3, 0.125, -3.75};
const std::vector<double> kDb = {0.5, 0.75, -1.0, 2.5e-5, 0.0, 4.25};

std::string matrix_group_text(const char* record, const char* key) {
  return capture_stdout(
      [&] { out_write_matrix_group(record, "matrix", key, "N", "dm>", nullptr, 1e-20, 0, 3, 0); });
}

TEST_F(ResultWritersTest, MatrixPairReadsBackWhatTheWriterWrote) {
  put("Da", kDa);
  put("Db", kDb);
  put("Zero", std::vector<double>(6, 0.0));
  struct Case {
    const char* a;
    const char* b;
    int result;
    std::vector<double> want_a, want_b;
  };
  const std::vector<double> zero(6, 0.0);
  const Case cases[] = {
      {"Da", "Db", 2, kDa, kDb},
      {"Da", nullptr, 1, kDa, kDa},   // only the first: copied into the second
      {"Da", "Zero", 1, kDa, kDa},
      {nullptr, "Db", 0, zero, kDb},  // only the second: kept as given
      {"Zero", "Zero", 0, zero, zero},
  };
  for (const Case& c : cases) {
    std::string text;
    if (c.a) text += matrix_group_text(c.a, "Da");
    if (c.b) text += matrix_group_text(c.b, "Db");
    set_input(untagged(text, "dm>"));
    EXPECT_EQ(inp_read_matrix_pair("Da_0", "Db_0", "matrix", "da", "db", "n"), c.result);
    const std::vector<double> a = get("Da_0", 6), b = get("Db_0", 6);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(a[k], c.want_a[k], 1e-12 * std::fabs(c.want_a[k])) << k;
      EXPECT_NEAR(b[k], c.want_b[k], 1e-12 * std::fabs(c.want_b[k])) << k;
    }
    rec_free("Db_0");
    rec_free("Da_0");
  }
}

TEST_F(ResultWritersTest, MatrixPairWithoutGroupIsEmpty) {
  set_input("$control\n$end\n");
  EXPECT_EQ(inp_read_matrix_pair("Da_1", "Db_1", "matrix1", "da", "db", "n"), 0);
  EXPECT_TRUE(rec_exists("Da_1"));
  EXPECT_TRUE(rec_exists("Db_1"));
}

TEST_F(ResultWritersTest, MatrixPairStopsOnBadInput) {
  const char* inputs[] = {
      "$matrix n=2 da=1.0d0 0 1 $end\n",  // unreadable value
      "$matrix n=2 x=1 $end\n",           // unknown key
      "$matrix n=-3 $end\n",              // negative order
      "$matrix n=2 da=1 2 3\n",           // no $end
  };
  for (const char* in : inputs) {
    auto r = test::run_in_child([&] {
      set_input(in);
      inp_read_matrix_pair("Da_0", "Db_0", "matrix", "da", "db", "n");
    });
    EXPECT_EQ(r.status, 1) << in << r.out;
  }
}

// ---- electrostatic potential ----

TEST_F(ResultWritersTest, EspGroupWithoutPoints) {
  EXPECT_EQ(capture_stdout([] { out_write_esp_group("P", "V", "U", 0); }),
            "\nesp>$esp\nesp> N=0\nesp> r=\nesp> w=\nesp> v=\nesp>$end\n");
}

TEST_F(ResultWritersTest, EspGroupWithPointsWeightsValuesAndMatrix) {
  put("P", {0.1, 0.2, 0.3, -1.5, 2.5, 3.5, 0.7, 0.9});
  put("V", {-0.01, 0.02});
  put("U", {1.0, -2.0, 3.0});
  const std::string e = "%16.9e";
  const std::string want = "\nesp>$esp\nesp> N=2\nesp> r=\n"
                           "esp> " + f(e.c_str(), 0.1) + " " + f(e.c_str(), 0.2) + " " +
                           f(e.c_str(), 0.3) + "\n"
                           "esp> " + f(e.c_str(), -1.5) + " " + f(e.c_str(), 2.5) + " " +
                           f(e.c_str(), 3.5) + "\n"
                           "esp> w=\nesp> " + f(e.c_str(), 0.7) + "\nesp> " + f(e.c_str(), 0.9) +
                           "\nesp> v=\nesp> " + f(e.c_str(), -0.01) + "\nesp> " +
                           f(e.c_str(), 0.02) + "\nesp> U=\nesp> " + f(e.c_str(), 1.0) +
                           "\nesp> " + f(e.c_str(), -2.0) + " " + f(e.c_str(), 3.0) +
                           "\nesp>$end\n";
  EXPECT_EQ(capture_stdout([] { out_write_esp_group("P", "V", "U", 2); }), want);
  // Without a matrix record the U key is left out.
  const std::string plain = capture_stdout([] { out_write_esp_group("P", "V", nullptr, 2); });
  EXPECT_EQ(plain.find("U="), std::string::npos);
  // Tag removed, the text is an input group.
  double r[6] = {}, w[2] = {}, v[2] = {};
  int n = 0;
  std::FILE* in = test::text_file(untagged(plain.substr(1), "esp>"));
  EXPECT_EQ(inp_read_group(in, "esp",
                           {{"n", INP_INT, 1, &n},
                            {"r", INP_DOUBLE, 6, r},
                            {"w", INP_DOUBLE, 2, w},
                            {"v", INP_DOUBLE, 2, v}}),
            0);
  std::fclose(in);
  EXPECT_EQ(n, 2);
  EXPECT_DOUBLE_EQ(r[3], -1.5);
  EXPECT_DOUBLE_EQ(w[1], 0.9);
  EXPECT_DOUBLE_EQ(v[0], -0.01);
}

// ---- basis description ----

shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  shell_input_rec s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.L = L;
  s.n = static_cast<int>(a.size());
  for (int p = 0; p < s.n; ++p) {
    s.exponent[p] = a[p];
    s.coef[0][p] = c[p];
  }
  return s;
}

molecule_rec* read_molecule(const std::string& text) {
  const std::string path = test::write_temp_file(text);
  molecule_rec* mol = nullptr;
  capture_stdout([&] { mol = mol_read_input(path.c_str(), "molecule", 1, 0); });
  return mol;
}

// Stores "Molecule" and "Basis": the molecule's atoms get the shell sets
// (built from the shell lists) by set_index.
void store_molecule_and_basis(const std::string& molecule_text,
                              const std::vector<std::vector<shell_input_rec>>& shells,
                              const std::vector<int>& set_index) {
  molecule_rec* mol = read_molecule(molecule_text);
  ASSERT_NE(mol, nullptr);
  mol_store("Molecule", mol);
  std::vector<const shell_set_rec*> sets;
  for (const auto& s : shells)
    sets.push_back(bas_shell_set_build(s.data(), static_cast<int>(s.size()), 0));
  basis_rec* basis = bas_build(mol->natom, set_index.data(), sets.data(), mol->coords);
  bas_store("Basis", basis);
  mem(mol, 0, -1);
}

// 4 pi * integral of r^k exp(-a r^2) over r >= 0.
double radial(int k, double a) {
  return 2.0 * std::numbers::pi * std::tgamma(0.5 * (k + 1)) / std::pow(a, 0.5 * (k + 1));
}

TEST_F(ResultWritersTest, BasisGroupCountsPerAtomAndShellIntegrals) {
  const std::vector<shell_input_rec> oxygen = {
      make_shell(1, {5.0, 1.2}, {0.4, 0.7}), make_shell(0, {100.0, 15.0, 3.0}, {0.1, 0.5, 0.6}),
      make_shell(0, {0.3}, {1.0}), make_shell(2, {0.8}, {1.0})};
  const std::vector<shell_input_rec> hydrogen = {make_shell(0, {13.0, 2.0}, {0.2, 0.8}),
                                                 make_shell(0, {0.12}, {1.0}),
                                                 make_shell(1, {0.7}, {1.0})};
  store_molecule_and_basis(
      "$molecule cartesian\n 8 0 0 0\n 1 0 0.76 0.59\n 1 0 -0.76 0.59\n$end\n",
      {oxygen, hydrogen, {}}, {0, 1, 2});
  const std::string out =
      capture_stdout([] { out_write_basis_group("Molecule", "Basis", "nbf", "sbf", "sf>"); });
  const std::string head = "\nsf>$nbf\nsf>q=8,1,1\nsf>L=2,1,-1\nsf>n=2,1,1,\nsf>  2,1,\nsf>\n"
                           "sf>o=5,5\nsf>$end\nsf>$sbf\nsf>s=\n";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;

  // One line per (atom, l), one value per contracted shell of that l.
  auto moment = [](const shell_input_rec& s) {
    double sum = 0.0;
    for (int p = 0; p < s.n; ++p) sum += s.coef[0][p] * radial(2 * s.L + 2, s.exponent[p]);
    return sum;
  };
  const std::vector<std::vector<double>> lines = {
      {moment(oxygen[1]), moment(oxygen[2])}, {moment(oxygen[0])}, {moment(oxygen[3])},
      {moment(hydrogen[0]), moment(hydrogen[1])}, {moment(hydrogen[2])}};
  std::istringstream in(out.substr(head.size()));
  std::string line;
  for (const auto& want : lines) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line.compare(0, 3, "sf>"), 0);
    std::istringstream values(line.substr(3));
    for (double w : want) {
      double v = 0.0;
      ASSERT_TRUE(values >> v) << line;
      EXPECT_NEAR(v, w, 1e-13 * std::fabs(w)) << line;
    }
    EXPECT_FALSE(values >> line);
  }
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "sf>$end");
  EXPECT_FALSE(std::getline(in, line));

  // Tag removed, the first group is an input group of the counts.
  int q[3] = {}, L[3] = {}, n[8] = {}, o[2] = {};
  const std::size_t end = out.find("sf>$end\n") + 8;
  std::FILE* f_in = test::text_file(untagged(out.substr(1, end - 1), "sf>"));
  EXPECT_EQ(inp_read_group(f_in, "nbf",
                           {{"q", INP_INT, 3, q},
                            {"l", INP_INT, 3, L},
                            {"n", INP_INT, 8, n},
                            {"o", INP_INT, 2, o}}),
            0);
  std::fclose(f_in);
  EXPECT_EQ(std::vector<int>(q, q + 3), (std::vector<int>{8, 1, 1}));
  EXPECT_EQ(std::vector<int>(L, L + 3), (std::vector<int>{2, 1, -1}));
  EXPECT_EQ(std::vector<int>(n, n + 6), (std::vector<int>{2, 1, 1, 2, 1, 0}));
  EXPECT_EQ(o[0], 5);
  EXPECT_EQ(o[1], 5);
}

TEST_F(ResultWritersTest, BasisGroupOfOneAtomHasNoTrailingComma) {
  store_molecule_and_basis("$molecule cartesian\n 2 0 0 0\n$end\n",
                           {{make_shell(0, {1.5}, {1.0}), make_shell(1, {0.9}, {1.0})}}, {0});
  EXPECT_EQ(capture_stdout(
                [] { out_write_basis_group("Molecule", "Basis", "ndf", nullptr, "df>"); }),
            "\ndf>$ndf\ndf>q=2\ndf>L=1\ndf>n=1,1\ndf>o=1,1\ndf>$end\n");
}

// ---- molecule group ----

std::string written(const molecule_rec* mol, const char* tag, int force_cartesian = 0) {
  std::FILE* f = std::tmpfile();
  out_write_molecule_group(f, mol, tag, force_cartesian);
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  return text;
}

// Same atoms, coordinates (to the written precision), names, lists and
// fragment charges.
void expect_same_molecule(const molecule_rec* b, const molecule_rec* a, double tol) {
  ASSERT_EQ(b->natom, a->natom);
  ASSERT_EQ(b->nfrag, a->nfrag);
  EXPECT_EQ(b->report_bohr, a->report_bohr);
  EXPECT_EQ(b->na, a->na);
  EXPECT_EQ(b->nb, a->nb);
  for (int f = 0; f <= a->nfrag; ++f) {
    EXPECT_EQ(b->frag_charge[f], a->frag_charge[f]) << f;
    EXPECT_EQ(b->frag_mult[f], a->frag_mult[f]) << f;
  }
  for (int i = 0; i < a->natom; ++i) {
    EXPECT_EQ(b->z[i], a->z[i]);
    EXPECT_EQ(b->frag_of[i], a->frag_of[i]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(b->coords[3 * i + k], a->coords[3 * i + k], tol);
    EXPECT_STREQ(b->basis_name + 32 * i, a->basis_name + 32 * i);
    EXPECT_STREQ(b->type_name + 32 * i, a->type_name + 32 * i);
    for (int s = 0; s < 32; ++s) {
      EXPECT_EQ(b->bond_list[32 * i + s], a->bond_list[32 * i + s]);
      EXPECT_EQ(b->bond_mult[32 * i + s], a->bond_mult[32 * i + s]);
    }
  }
}

TEST_F(ResultWritersTest, NeutralSingletInAngstromHasNoChargeOrUnitLine) {
  molecule_rec* mol = read_molecule("$molecule cartesian\n 8 0 0 0\n 8 0 0 1.21\n$end\n");
  EXPECT_EQ(written(mol, "mol>"),
            "mol>$molecule\n"
            "mol> cartesian\n"
            "mol>   8     0.00000000   0.00000000   0.00000000\n"
            "mol>   8     0.00000000   0.00000000   1.21000000\n"
            "mol>$end\n");
  mem(mol, 0, -1);
}

TEST_F(ResultWritersTest, CartesianGroupReadsBackToTheSameMolecule) {
  const char* text =
      "$molecule mult=2 units=b cartesian\n"
      " set(7)=nit\n"
      " 7 5.0 5.0 5.0\n"
      " /\n"
      " set=base\n"
      " 8 0.1 0.2 0.3 type=ow k=3(2),4\n"
      " 1 1.9 0.2 0.3\n"
      " 1 0.1 2.0 0.3\n"
      "$end\n";
  molecule_rec* a = read_molecule(text);
  ASSERT_NE(a, nullptr);
  const std::string out = written(a, "<");
  EXPECT_NE(out.find("<$molecule\n< mult=2\n< unit=b\n< cartesian\n< mult=2\n< set=nit\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" type=ow  k=3(2),4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("< /\n< set=base\n"), std::string::npos) << out;
  molecule_rec* b = read_molecule(untagged(out, "<"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->nfrag, 2);
  EXPECT_EQ(b->frag_mult[2], 1);
  expect_same_molecule(b, a, 1e-8);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

// The group written for the stored "Molecule", tag removed, read by the
// molecule-group reader into the record "Molecule2".
TEST_F(ResultWritersTest, ChargedFragmentsReadBackThroughTheMoleculeRecords) {
  const std::string input =
      "$molecule charge=0 cartesian\n"
      " charge=1\n"
      " 7 0 0 0\n 1 0 0 1.0\n 1 0.94 0 -0.33\n 1 -0.47 0.82 -0.33\n 1 -0.47 -0.82 -0.33\n"
      " /\n"
      " charge=-1\n"
      " 17 3.5 0 0\n"
      "$end\n";
  ASSERT_EQ(inp_read_molecule_records("Molecule", test::write_temp_file(input).c_str(),
                                      "molecule", 1, 0),
            0);
  molecule_rec* a = mol_load(0, "Molecule");
  const std::string out = written(a, "mol>");
  EXPECT_NE(out.find("mol> cartesian\nmol> charge=1\nmol>   7 "), std::string::npos) << out;
  EXPECT_NE(out.find("mol> /\nmol> charge=-1\nmol>  17 "), std::string::npos) << out;
  ASSERT_EQ(inp_read_molecule_records("Molecule2",
                                      test::write_temp_file(untagged(out, "mol>")).c_str(),
                                      "molecule", 1, 0),
            0);
  molecule_rec* b = mol_load(0, "Molecule2");
  EXPECT_EQ(b->frag_charge[1], 1);
  EXPECT_EQ(b->frag_charge[2], -1);
  // Angstrom with eight decimals.
  expect_same_molecule(b, a, 1e-8 / 0.529177249);
  mem(a, 0, -1);
}

TEST_F(ResultWritersTest, PeriodicCellIsWrittenWithItsRepeatCounts) {
  molecule_rec* a =
      read_molecule("$molecule periodic 3 4 5 80 85 95 2 1 1 cartesian\n 2 0.5 0.5 0.5\n$end\n");
  const std::string out = written(a, "");
  EXPECT_NE(out.find("$molecule\n periodic\n   3.00000000   4.00000000   5.00000000\n"
                     "  80.00000000  85.00000000  95.00000000\n   2   1   1\n cartesian\n"),
            std::string::npos)
      << out;
  // Only the atoms of one cell are written.
  molecule_rec* b = read_molecule(out);
  EXPECT_EQ(b->natom, a->natom);
  EXPECT_EQ(b->ncell, 2);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(b->coords[k], a->coords[k], 1e-7);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

// Signed volume of the first four atoms: tells a geometry from its mirror
// image.
double chirality(const molecule_rec* m) {
  const double* x = m->coords;
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 + k] - x[k];
    v[k] = x[6 + k] - x[k];
    w[k] = x[9 + k] - x[k];
  }
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
         u[2] * (v[0] * w[1] - v[1] * w[0]);
}

TEST_F(ResultWritersTest, ZmatrixGroupReadsBackToTheSameGeometry) {
  const char* text =
      "$molecule z-matrix\n"
      " 6\n"
      " 8 1 1.43\n"
      " 1 2 0.96 1 108.0\n"
      " 1 1 1.09 2 110.0 3 60.0\n"
      " 9 1 1.35 2 109.0 ^1 -115.0\n"
      " 1 1 1.09 -2 2.05 3 -50.0\n"
      " 17 1 1.80 -2 2.60 -6 2.30\n"
      " 1 7 2.50 1 30.0 -2 40.0\n"
      "$end\n";
  molecule_rec* a = read_molecule(text);
  ASSERT_NE(a, nullptr);
  const std::string out = written(a, "mol>");
  EXPECT_NE(out.find("mol> z-matrix\n"), std::string::npos) << out;
  // Second atom: 1-based reference and the distance in angstrom.
  EXPECT_NE(out.find("\nmol>   8    1    1.43000000\n"), std::string::npos) << out;
  molecule_rec* b = read_molecule(untagged(out, "mol>"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->natom, a->natom);
  for (int k = 0; k < 15 * a->natom; ++k) EXPECT_EQ(b->zmatrix[k], a->zmatrix[k]) << k;
  // Same shape: every interatomic distance, and the same handedness.
  for (int i = 0; i < a->natom; ++i)
    for (int j = 0; j < i; ++j) {
      auto d = [i, j](const molecule_rec* m) {
        const double* x = m->coords;
        return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1],
                          x[3 * i + 2] - x[3 * j + 2]);
      };
      EXPECT_NEAR(d(b), d(a), 1e-6) << i << " " << j;
    }
  EXPECT_GT(chirality(a) * chirality(b), 0.0);
  // Forced Cartesian form of the same molecule.
  EXPECT_NE(written(a, "", 1).find(" cartesian\n"), std::string::npos);
  mem(b, 0, -1);
  mem(a, 0, -1);
}

// ---- plot-file coordinates ----

TEST_F(ResultWritersTest, AtomicCoordinatesInAngstromWithExtraPoints) {
  const int z[2] = {8, 1};
  const double x[6] = {0.0, 0.0, 0.0, 1.0, -2.0, 0.5};
  const double p[3] = {0.25, 0.0, -1.0};
  const double u[1] = {-0.125};
  std::FILE* out = std::tmpfile();
  out_write_atomic_coordinates(out, z, x, p, u, 2, 1);
  std::rewind(out);
  char buf[1024] = {};
  const std::size_t got = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  const double b = 0.529177249;
  char want[1024];
  std::snprintf(want, sizeof want,
                "\n Atomic Coordinates:\n"
                "   8   0.00000000   0.00000000   0.00000000\n"
                "   1 %12.8lf %12.8lf %12.8lf\n"
                "   0 %12.8lf %12.8lf %12.8lf u=-0.1250000000\n"
                " #\n",
                b, -2 * b, 0.5 * b, 0.25 * b, 0.0, -b);
  EXPECT_EQ(std::string(buf, got), want);
}

// ---- orbitals ----

constexpr int kN = 6;

// Coefficient k of orbital i, energies and a second set for beta.
std::vector<double> coefficients(double shift) {
  std::vector<double> c(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int k = 0; k < kN; ++k) c[i * kN + k] = std::sin(1.0 + i + 0.37 * k + shift) / 3.0;
  return c;
}
std::vector<double> energies(double shift) {
  std::vector<double> e(kN);
  for (int i = 0; i < kN; ++i) e[i] = -2.5 + 0.75 * i + shift;
  return e;
}

class OrbitalWriterTest : public ResultWritersTest {
protected:
  void SetUp() override {
    ResultWritersTest::SetUp();
    put("Ca", coefficients(0.0));
    put("Cb", coefficients(0.5));
    put("ea", energies(0.0));
    put("eb", energies(0.1));
  }
};

// One orbital block as the format lays it out: the energy line, then the
// coefficients five to a line.
std::string orbital_text(const char* tag, const std::string& head, const std::string& format,
                         const std::vector<double>& c, int i, int width) {
  std::string s = head;
  for (int k = 0; k < kN; ++k) {
    if (k % 5 == 0) s += "\n" + std::string(tag);
    for (int w = 0; w < width; ++w)
      s += f(format.c_str(), c[static_cast<std::size_t>((i * kN + k) * width + w)]);
  }
  return s + "\n";
}

std::string ca_group(const char* name, const std::vector<double>& c, const std::vector<double>& e) {
  std::string s = std::string("ce>$") + name + "\nce> N=6\n";
  for (int i = 0; i < kN; ++i)
    s += orbital_text("ce>",
                      "ce> e(" + std::to_string(i + 1) + ")=" + f("%+22.15e", e[i]) + " C(" +
                          std::to_string(i * kN + 1) + ")=",
                      " %+22.15e", c, i, 1);
  return s + "ce>$end\n";
}

TEST_F(OrbitalWriterTest, TextGroupsForAlphaAndBeta) {
  EXPECT_EQ(capture_stdout([] { out_write_orbitals(".", "Ca", "Cb", "ea", "eb", kN); }),
            ca_group("ca", coefficients(0.0), energies(0.0)) +
                ca_group("cb", coefficients(0.5), energies(0.1)));
  // The same record for both spins: only "$ca".
  EXPECT_EQ(capture_stdout([] { out_write_orbitals(".", "Ca", "Ca", "ea", "ea", kN); }),
            ca_group("ca", coefficients(0.0), energies(0.0)));
}

TEST_F(OrbitalWriterTest, TextGroupReadsBackAsInput) {
  const std::string out =
      capture_stdout([] { out_write_orbitals(".", "Ca", "Cb", "ea", "eb", kN); });
  std::FILE* in = test::text_file(untagged(out, "ce>"));
  for (const auto& [group, shift, eshift] :
       {std::tuple{"ca", 0.0, 0.0}, std::tuple{"cb", 0.5, 0.1}}) {
    int n = 0;
    std::vector<double> e(kN), c(kN * kN);
    ASSERT_EQ(inp_read_group(in, group,
                             {{"n", INP_INT, 1, &n},
                              {"e", INP_DOUBLE, kN, e.data()},
                              {"c", INP_DOUBLE, kN * kN, c.data()}}),
              0);
    EXPECT_EQ(n, kN);
    const std::vector<double> we = energies(eshift), wc = coefficients(shift);
    for (int k = 0; k < kN; ++k) EXPECT_NEAR(e[k], we[k], 1e-15 * std::fabs(we[k]));
    for (int k = 0; k < kN * kN; ++k) EXPECT_NEAR(c[k], wc[k], 1e-15 * std::fabs(wc[k]));
  }
  std::fclose(in);
}

TEST_F(OrbitalWriterTest, BinaryFileLayout) {
  const std::string dir = test::make_temp_dir();
  struct Case {
    const char* cb;
    const char* eb;
    double cshift, eshift;
  };
  // Separate beta records, and the alpha records given twice.
  for (const Case& c : {Case{"Cb", "eb", 0.5, 0.1}, Case{"Ca", "ea", 0.0, 0.0}}) {
    const std::string path = dir + "/orbitals.bin";
    EXPECT_EQ(capture_stdout(
                  [&] { out_write_orbitals(path.c_str(), "Ca", c.cb, "ea", c.eb, kN); }),
              "");
    std::string want;
    const std::int32_t n = kN;
    append_bytes(want, &n, 1);
    const std::vector<double> ea = energies(0.0), ca = coefficients(0.0);
    const std::vector<double> eb = energies(c.eshift), cb = coefficients(c.cshift);
    append_bytes(want, ea.data(), ea.size());
    append_bytes(want, ca.data(), ca.size());
    append_bytes(want, eb.data(), eb.size());
    append_bytes(want, cb.data(), cb.size());
    const std::string got = file_bytes(path);
    EXPECT_EQ(got.size(), 4u + 2 * 8u * (kN + kN * kN));
    EXPECT_TRUE(got == want) << c.cb;
    // Read back field by field.
    std::int32_t m = 0;
    std::memcpy(&m, got.data(), 4);
    EXPECT_EQ(m, kN);
    double e_beta = 0.0;
    std::memcpy(&e_beta, got.data() + 4 + 8 * (kN + kN * kN), 8);
    EXPECT_EQ(e_beta, eb[0]);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // An existing longer file is truncated.
  const std::string path = dir + "/small.bin";
  { std::ofstream(path) << std::string(5000, 'x'); }
  put("C1", {0.5});
  put("e1", {-1.0});
  out_write_orbitals(path.c_str(), "C1", "C1", "e1", "e1", 1);
  EXPECT_EQ(file_bytes(path).size(), 4u + 4 * 8u);
}

TEST_F(OrbitalWriterTest, EmptyPathWritesNothingAndUnwritablePathStops) {
  EXPECT_EQ(capture_stdout([] { out_write_orbitals("", "Ca", "Cb", "ea", "eb", kN); }), "");
  auto r = test::run_in_child(
      [] { out_write_orbitals("/nonexistent-dir/x/orb.bin", "Ca", "Cb", "ea", "eb", kN); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/nonexistent-dir/x/orb.bin"), std::string::npos) << r.out;
}

TEST_F(OrbitalWriterTest, ComplexOrbitalsTextAndBinary) {
  // Pairs: the real coefficients and the beta set as imaginary parts.
  const std::vector<double> re = coefficients(0.0), im = coefficients(0.5);
  std::vector<double> z(2 * kN * kN);
  for (int k = 0; k < kN * kN; ++k) {
    z[2 * k] = re[k];
    z[2 * k + 1] = im[k];
  }
  put("Cz", z);
  const std::vector<double> e = energies(0.0);
  std::string want = "ce>$vector\n";
  for (int i = 0; i < kN; ++i)
    want += orbital_text("ce>",
                         "ce> e(" + std::to_string(i + 1) + ")=" + f("%+22.15e", e[i]) + " C(" +
                             std::to_string(i * kN + 1) + ")=",
                         " %+22.15e", z, i, 2);
  want += "ce>$end\n";
  EXPECT_EQ(capture_stdout([] { out_write_complex_orbitals(".", "Cz", "ea", kN); }), want);

  const std::string path = test::make_temp_dir() + "/z.bin";
  out_write_complex_orbitals(path.c_str(), "Cz", "ea", kN);
  std::string bytes;
  const std::int32_t n = kN;
  append_bytes(bytes, &n, 1);
  append_bytes(bytes, e.data(), e.size());
  append_bytes(bytes, z.data(), z.size());
  EXPECT_TRUE(file_bytes(path) == bytes);
}

TEST_F(OrbitalWriterTest, CeGroupFormatAndReadBack) {
  const std::vector<double> c = coefficients(0.0), e = energies(0.0);
  std::string want = "ce>$ce\nce> N=6\n";
  for (int i = 0; i < kN; ++i)
    want += orbital_text("ce>",
                         "ce> ea(" + std::to_string(i + 1) + ")=" + f("%+13.10lf", e[i]) +
                             " Ca(" + std::to_string(i * kN + 1) + ")=",
                         " %+12.10lf", c, i, 1);
  want += "ce>$end\n";
  const std::string out = capture_stdout([] { out_write_ce_group("Ca", "ea", "ce>", "a", kN); });
  EXPECT_EQ(out, want);
  int n = 0;
  std::vector<double> ea(kN), ca(kN * kN);
  std::FILE* in = test::text_file(untagged(out, "ce>"));
  ASSERT_EQ(inp_read_group(in, "ce",
                           {{"n", INP_INT, 1, &n},
                            {"ea", INP_DOUBLE, kN, ea.data()},
                            {"ca", INP_DOUBLE, kN * kN, ca.data()}}),
            0);
  std::fclose(in);
  EXPECT_EQ(n, kN);
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(ea[k], e[k], 5e-11);
  for (int k = 0; k < kN * kN; ++k) EXPECT_NEAR(ca[k], c[k], 5e-11);
}

} // namespace
} // namespace talvero
