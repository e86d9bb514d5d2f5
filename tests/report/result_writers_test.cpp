// Result sections: matrix groups, the "$esp" group, plot-file coordinates
// and the orbital groups and files.
#include "report/result_writers.hpp"

#include "records.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace talvero {
namespace result_writers_test {
namespace {

using test::capture_stdout;
using test::untagged;
using test::write_doubles;

class ResultWritersTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// printf of one value, for building expected lines.
std::string f(const char* format, double x) {
  // snprintf cuts a text longer than the buffer instead of overflowing it; the formats used here
  // stay far below 128 characters.
  char buf[128];
  std::snprintf(buf, sizeof buf, format, x);
  return buf;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string,
// which then fails the size or content comparison in the caller.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the in-memory representation, so T must be trivially copyable, and the expected bytes
// carry the byte order of the machine running the test.
template <class T>
void append_bytes(std::string& s, const T* p, std::size_t n) {
  s.append(reinterpret_cast<const char*>(p), n * sizeof(T));
}

// ---- matrix groups ----

TEST_F(ResultWritersTest, MatrixGroupRowsInEachLayout) {
  // In the packed layout, first and count cut a diagonal block: rows start at first, and so do the
  // columns. Row r begins at r(r + 1)/2, so row 3 begins at 6 and its columns 2 and 3 are elements
  // 8 and 9. The other two layouts restrict the rows alone and print full width.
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
    // The values are distinct, exactly representable and of both signs, so a wrong index shows up
    // as a different number in the text.
    for (int k = 0; k < c.size; ++k) a[static_cast<std::size_t>(k)] = 1.25 * k - 3.5;
    write_doubles(rec::test::M, a);
    std::string want = "t>$g\nt> N=" + std::to_string(c.count) + "\nt> A=\n";
    for (const auto& row : c.rows) {
      want += "t>";
      for (int k : row) want += " " + f("%+19.12e", a[static_cast<std::size_t>(k)]);
      want += "\n";
    }
    want += "t>$end\n";
    // A null format selects %+19.12e with a space in front, and the threshold 0.0 leaves these
    // values unchanged.
    EXPECT_EQ(capture_stdout([&] {
                out_write_matrix_group(rec::test::M, "g", "A", "N", "t>", nullptr, 0.0, c.first, c.count,
                                       c.layout);
              }),
              want)
        << "layout " << c.layout << " first " << c.first;
    // The cases use records of 10, 3, 9 and 6 values, so the record is released before the next
    // case writes it at another length.
    rec_free(rec::test::M);
  }
}

TEST_F(ResultWritersTest, MatrixGroupThresholdAndFormat) {
  // Magnitudes under the 1e-8 threshold are printed as zero, and -5e-9 loses its minus sign too.
  // The null size key drops the N line, and layout 1 makes the three values a single column, one
  // to a line.
  write_doubles(rec::test::M, {5e-9, -5e-9, 0.25});
  EXPECT_EQ(capture_stdout([] {
              out_write_matrix_group(rec::test::M, "mbf", "o", nullptr, "mbf>", "%17.15lf", 1e-8, 0, 3, 1);
            }),
            "mbf>$mbf\nmbf> o=\nmbf> 0.000000000000000\nmbf> 0.000000000000000\n"
            "mbf> 0.250000000000000\nmbf>$end\n");
}

// ---- electrostatic potential ----

TEST_F(ResultWritersTest, EspGroupWithoutPoints) {
  // No record is written in this test. With zero points the r, w and v keys still appear with
  // nothing under them, while U is left out although a record name is passed for it.
  EXPECT_EQ(capture_stdout([] { out_write_esp_group(rec::test::P, rec::test::V, rec::test::U, 0); }),
            "\nesp>$esp\nesp> N=0\nesp> r=\nesp> w=\nesp> v=\nesp>$end\n");
}

TEST_F(ResultWritersTest, EspGroupWithPointsWeightsValuesAndMatrix) {
  // The first record holds three coordinates per point for all points, then one weight per point:
  // 2 * 3 + 2 = 8 values. The matrix is a packed triangle, so two points need three values,
  // printed as rows of one and two.
  write_doubles(rec::test::P, {0.1, 0.2, 0.3, -1.5, 2.5, 3.5, 0.7, 0.9});
  write_doubles(rec::test::V, {-0.01, 0.02});
  write_doubles(rec::test::U, {1.0, -2.0, 3.0});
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
  EXPECT_EQ(capture_stdout([] { out_write_esp_group(rec::test::P, rec::test::V, rec::test::U, 2); }), want);
  // Without a matrix record the U key is left out.
  const std::string plain = capture_stdout([] { out_write_esp_group(rec::test::P, rec::test::V, nullptr, 2); });
  EXPECT_EQ(plain.find("U="), std::string::npos);
  // Tag removed, the text is an input group.
  double r[6] = {}, w[2] = {}, v[2] = {};
  int n = 0;
  // The text starts with a newline ahead of the first tag; substr(1) removes it so that the input
  // begins directly with a tagged line.
  std::FILE* in = test::text_file(untagged(plain.substr(1), "esp>"));
  // The keys are given in lower case while the group prints N, so this read also relies on key
  // names matching regardless of case.
  EXPECT_EQ(inp_read_group(in, "esp",
                           {{"n", INP_INT, 1, &n},
                            {"r", INP_DOUBLE, 6, r},
                            {"w", INP_DOUBLE, 2, w},
                            {"v", INP_DOUBLE, 2, v}}),
            0);
  std::fclose(in);
  EXPECT_EQ(n, 2);
  // Element 3 is the x coordinate of the second point, so it is right only if the reader continued
  // the r list across the line break.
  EXPECT_DOUBLE_EQ(r[3], -1.5);
  EXPECT_DOUBLE_EQ(w[1], 0.9);
  EXPECT_DOUBLE_EQ(v[0], -0.01);
}

// ---- plot-file coordinates ----

TEST_F(ResultWritersTest, AtomicCoordinatesInAngstromWithExtraPoints) {
  const int z[2] = {8, 1};
  const double x[6] = {0.0, 0.0, 0.0, 1.0, -2.0, 0.5};
  const double p[3] = {0.25, 0.0, -1.0};
  const double u[1] = {-0.125};
  // The writer appends to a stream the caller owns, which is why the test opens, rewinds and
  // closes it itself.
  std::FILE* out = std::tmpfile();
  out_write_atomic_coordinates(out, z, x, p, u, 2, 1);
  std::rewind(out);
  char buf[1024] = {};
  // One byte stays unread, so the zero-initialised buffer remains terminated. The comparison uses
  // the count returned here, so an embedded zero byte would not hide later text.
  const std::size_t got = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // Coordinates go in as bohr and come out as angstrom. The factor matters to eight decimals: x =
  // 1.0 must print as 0.52917725.
  const double b = 0.529177249;
  char want[1024];
  // Extra points follow the atoms in the same columns with atomic number 0, and their value comes
  // after u= without any conversion. The lone # closes the section.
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
  // Orbital i occupies the kN consecutive values from i * kN on. The scaled sines have no short
  // decimal form, so lost digits become visible, and the shift makes the beta set differ from
  // alpha.
  std::vector<double> c(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int k = 0; k < kN; ++k) c[i * kN + k] = std::sin(1.0 + i + 0.37 * k + shift) / 3.0;
  return c;
}
std::vector<double> energies(double shift) {
  // With no shift the energies run from -2.5 to 1.25 in steps of 0.75, so both signs reach the
  // formats with an explicit plus.
  std::vector<double> e(kN);
  for (int i = 0; i < kN; ++i) e[i] = -2.5 + 0.75 * i + shift;
  return e;
}

class OrbitalWriterTest : public ResultWritersTest {
protected:
  // The base SetUp must come first: it initialises the runtime that the record writes below work
  // in. Every orbital test then starts with both spin sets stored.
  void SetUp() override {
    ResultWritersTest::SetUp();
    write_doubles(rec::Ca, coefficients(0.0));
    write_doubles(rec::Cb, coefficients(0.5));
    write_doubles(rec::ea, energies(0.0));
    write_doubles(rec::eb, energies(0.1));
  }
};

// One orbital block as the format lays it out: the energy line, then the
// coefficients five to a line.
std::string orbital_text(const char* tag, const std::string& head, const std::string& format,
                         const std::vector<double>& c, int i, int width) {
  // The break at k = 0 puts the coefficients on a new line below the head, so six of them give
  // lines of five and one. The width is the number of doubles per coefficient, 1 for real and 2
  // for complex; since breaks count coefficients, a full complex line carries ten numbers.
  std::string s = head;
  for (int k = 0; k < kN; ++k) {
    if (k % 5 == 0) s += "\n" + std::string(tag);
    for (int w = 0; w < width; ++w)
      s += f(format.c_str(), c[static_cast<std::size_t>((i * kN + k) * width + w)]);
  }
  return s + "\n";
}

// The index after C is the 1-based position of the orbital's first coefficient in the whole array:
// with N = 6, orbital 2 starts at C(7).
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
  // The path "." sends the orbitals to standard output as text groups instead of to a binary file.
  EXPECT_EQ(capture_stdout([] { out_write_orbitals(".", rec::Ca, rec::Cb, rec::ea, rec::eb, kN); }),
            ca_group("ca", coefficients(0.0), energies(0.0)) +
                ca_group("cb", coefficients(0.5), energies(0.1)));
  // The same record for both spins: only "$ca".
  EXPECT_EQ(capture_stdout([] { out_write_orbitals(".", rec::Ca, rec::Ca, rec::ea, rec::ea, kN); }),
            ca_group("ca", coefficients(0.0), energies(0.0)));
}

TEST_F(OrbitalWriterTest, TextGroupReadsBackAsInput) {
  const std::string out =
      capture_stdout([] { out_write_orbitals(".", rec::Ca, rec::Cb, rec::ea, rec::eb, kN); });
  // Both groups stay in one stream, and the loop below reads them from it one after the other
  // without reopening.
  std::FILE* in = test::text_file(untagged(out, "ce>"));
  for (const auto& [group, shift, eshift] :
       {std::tuple{"ca", 0.0, 0.0}, std::tuple{"cb", 0.5, 0.1}}) {
    int n = 0;
    std::vector<double> e(kN), c(kN * kN);
    // The six e(i)= and C(j)= entries of a group fill two arrays in a single read. Their 1-based
    // indices decide where values land, so C(7) must store orbital 2 from c[6] on.
    ASSERT_EQ(inp_read_group(in, group,
                             {{"n", INP_INT, 1, &n},
                              {"e", INP_DOUBLE, kN, e.data()},
                              {"c", INP_DOUBLE, kN * kN, c.data()}}),
              0);
    EXPECT_EQ(n, kN);
    const std::vector<double> we = energies(eshift), wc = coefficients(shift);
    // %+22.15e writes 16 significant digits, one short of what guarantees an exact double.
    // Rounding there costs at most 5e-16 relative, hence a bound of 1e-15 and not equality.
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
  for (const Case& c : {Case{rec::Cb, rec::eb, 0.5, 0.1}, Case{rec::Ca, rec::ea, 0.0, 0.0}}) {
    // Both cases write to the same path, so the second also has to replace the first file
    // completely.
    const std::string path = dir + "/orbitals.bin";
    EXPECT_EQ(capture_stdout(
                  [&] { out_write_orbitals(path.c_str(), rec::Ca, c.cb, rec::ea, c.eb, kN); }),
              "");
    // The file is a 4-byte count, then alpha energies, alpha coefficients, beta energies and beta
    // coefficients, with no padding. Unlike the text form, it repeats the alpha set when both
    // spins share a record, so a reader can rely on a fixed size of 4 + 2 * 8 * (6 + 36) = 676
    // bytes.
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
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping binary data; the streamed record
    // name tells which case failed.
    EXPECT_TRUE(got == want) << c.cb;
    // Read back field by field.
    std::int32_t m = 0;
    std::memcpy(&m, got.data(), 4);
    EXPECT_EQ(m, kN);
    double e_beta = 0.0;
    // The beta energies start after the count and the whole alpha set, at byte 4 + 8 * 42 = 340.
    // That is not a multiple of 8, so memcpy is used instead of a cast pointer.
    std::memcpy(&e_beta, got.data() + 4 + 8 * (kN + kN * kN), 8);
    EXPECT_EQ(e_beta, eb[0]);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The permission bits must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // An existing longer file is truncated.
  const std::string path = dir + "/small.bin";
  { std::ofstream(path) << std::string(5000, 'x'); }
  write_doubles(rec::test::C1, {0.5});
  write_doubles(rec::test::e1, {-1.0});
  out_write_orbitals(path.c_str(), rec::test::C1, rec::test::C1, rec::test::e1, rec::test::e1, 1);
  // One orbital needs one energy and one coefficient per spin, so 4 + 4 * 8 = 36 bytes must remain
  // of the 5000.
  EXPECT_EQ(file_bytes(path).size(), 4u + 4 * 8u);
}

TEST_F(OrbitalWriterTest, EmptyPathWritesNothingAndUnwritablePathStops) {
  EXPECT_EQ(capture_stdout([] { out_write_orbitals("", rec::Ca, rec::Cb, rec::ea, rec::eb, kN); }), "");
  // The failed open ends the run with status 1, so it happens in a child, whose output must name
  // the path.
  auto r = test::run_in_child(
      [] { out_write_orbitals("/nonexistent-dir/x/orb.bin", rec::Ca, rec::Cb, rec::ea, rec::eb, kN); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("/nonexistent-dir/x/orb.bin"), std::string::npos) << r.out;
}

TEST_F(OrbitalWriterTest, ComplexOrbitalsTextAndBinary) {
  // Pairs: the real coefficients and the beta set as imaginary parts.
  const std::vector<double> re = coefficients(0.0), im = coefficients(0.5);
  std::vector<double> z(2 * kN * kN);
  // Real and imaginary parts alternate, so coefficient k sits at 2k and 2k + 1.
  for (int k = 0; k < kN * kN; ++k) {
    z[2 * k] = re[k];
    z[2 * k + 1] = im[k];
  }
  write_doubles(rec::test::Cz, z);
  const std::vector<double> e = energies(0.0);
  // The complex group has no N line after its name. Its C index counts complex coefficients, not
  // doubles: orbital 2 starts at C(7), although twelve doubles come before it.
  std::string want = "ce>$vector\n";
  for (int i = 0; i < kN; ++i)
    want += orbital_text("ce>",
                         "ce> e(" + std::to_string(i + 1) + ")=" + f("%+22.15e", e[i]) + " C(" +
                             std::to_string(i * kN + 1) + ")=",
                         " %+22.15e", z, i, 2);
  want += "ce>$end\n";
  EXPECT_EQ(capture_stdout([] { out_write_complex_orbitals(".", rec::test::Cz, rec::ea, kN); }),
            want);

  const std::string path = test::make_temp_dir() + "/z.bin";
  // The complex file holds one set, with no beta part: the count, 6 energies and 36 pairs, which
  // is 4 + 48 + 576 = 628 bytes.
  out_write_complex_orbitals(path.c_str(), rec::test::Cz, rec::ea, kN);
  std::string bytes;
  const std::int32_t n = kN;
  append_bytes(bytes, &n, 1);
  append_bytes(bytes, e.data(), e.size());
  append_bytes(bytes, z.data(), z.size());
  EXPECT_TRUE(file_bytes(path) == bytes);
}

// This group uses fixed-point numbers with ten decimals and the keys ea and Ca, but keeps the line
// layout and 1-based indices of the other text groups.
TEST_F(OrbitalWriterTest, CeGroupFormatAndReadBack) {
  const std::vector<double> c = coefficients(0.0), e = energies(0.0);
  std::string want = "ce>$ce\nce> N=6\n";
  for (int i = 0; i < kN; ++i)
    want += orbital_text("ce>",
                         "ce> ea(" + std::to_string(i + 1) + ")=" + f("%+13.10lf", e[i]) +
                             " Ca(" + std::to_string(i * kN + 1) + ")=",
                         " %+12.10lf", c, i, 1);
  want += "ce>$end\n";
  const std::string out = capture_stdout([] { out_write_ce_group(rec::Ca, rec::ea, "ce>", rec::test::a, kN); });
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
  // Ten decimals round by at most half a unit in the last place, 5e-11. The bound is absolute
  // because fixed-point output loses relative precision for small values.
  for (int k = 0; k < kN; ++k) EXPECT_NEAR(ea[k], e[k], 5e-11);
  for (int k = 0; k < kN * kN; ++k) EXPECT_NEAR(ca[k], c[k], 5e-11);
}

} // namespace
}  // namespace result_writers_test
} // namespace talvero
