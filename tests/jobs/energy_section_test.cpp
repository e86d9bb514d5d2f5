// The "$Energy" result section. Expected texts are assembled here from the
// line formats of the section, item by item.
#include "jobs/energy_section.hpp"

#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace energy_section_test {
namespace {

using test::capture_stdout;

// Renders printf-style arguments through a 512-byte buffer; vsnprintf would cut a longer text
// short, so callers format one line or less per call.
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// "%15.8e %15.8e %15.8e" of three consecutive values.
std::string triple(const double* v) { return format("%15.8e %15.8e %15.8e", v[0], v[1], v[2]); }

// Values as lines of three, each "tag   x y z".
std::string plain_lines(const std::string& tag, const double* v, int lines) {
  // Reads 3 * lines values from v, so the caller must own that many; lines = 9 from index 6 of a
  // 33-value record ends exactly at its last value.
  std::string s;
  for (int i = 0; i < lines; ++i) s += tag + "   " + triple(v + 3 * i) + "\n";
  return s;
}

// A packed 3 x 3 block as lines of one, two and three values.
std::string packed_block(const std::string& tag, const std::string& label, const double* v) {
  // The six values are the rows of a lower triangle. Continuation lines indent by three blanks
  // whatever the label, so under the four-character " Ax=" they start one column further left than
  // the first row.
  return tag + " " + label + format("%15.8e", v[0]) + "\n" + tag + "   " +
         format("%15.8e %15.8e", v[1], v[2]) + "\n" + tag + "   " + triple(v + 3) + "\n";
}

// A nonzero step makes all values differ, so a swapped, skipped or repeated value changes the
// printed text.
std::vector<double> ramp(int n, double first, double step) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = first + step * i;
  return v;
}

// The length passed on is in bytes, eight per double. Tests call this again under the same name to
// replace the values between two captures.
void write(const char* name, const std::vector<double>& v) {
  rec_write(name, 0, v.data(), static_cast<std::int64_t>(v.size()) * 8);
}

int lines_starting(const std::string& text, const std::string& start) {
  // The comparison runs on from the line's first character and does not stop at a newline, so
  // start must not contain one. A last line without a newline still counts, and empty text gives
  // 0.
  int n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, start.size(), start) == 0) ++n;
    pos = end + 1;
  }
  return n;
}

class EnergySectionTest : public ::testing::Test {
protected:
  // Runs before each test. MissingRecordStops depends on this fresh start: it needs a store
  // without a Dipole, which earlier tests in the same process write.
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(EnergySectionTest, TwoAtomsInHessianMode) {
  const double energy = -76.0123456789012;
  const std::vector<double> dipole = {0.5, -1.25, 2.0e-5};
  // 33 values are 6 + 9 + 18 components. Only the first six are set here, so the zero remainder
  // must add no lines after the "A=" block.
  std::vector<double> polariz(33, 0.0);
  for (int i = 0; i < 6; ++i) polariz[i] = 10.0 + i;
  const std::vector<double> gradient = {0.01, -0.02, 0.03, -0.01, 0.02, -0.03125};
  const std::vector<double> dx = ramp(18, -0.9, 0.1);
  const std::vector<double> hessian = ramp(21, 0.5, 0.25);
  write(rec::Energy, {energy});
  write(rec::Dipole, dipole);
  write(rec::Polariz, polariz);
  write(rec::Gradient, gradient);
  write(rec::DipoleX, dx);
  write(rec::Hessian, hessian);
  // The second value decides whether the dispersion line appears; with -0.5 only in the first
  // place, no "e2r6" text may follow.
  write(rec::E6, {-0.5, 0.0});

  const std::string out = capture_stdout([] {
    // For two atoms the sizes are 6 gradient values, 18 dipole derivatives and 21 = 6 * 7 / 2
    // packed Hessian values. The final -1 leaves the header without a number.
    out_write_energy_group(rec::Energy, rec::Gradient, rec::Hessian, rec::Dipole, rec::Polariz, rec::DipoleX, no_record,
                           rec::E6, 2, rec::test::eng_, -1);
  });

  const std::string t = "eng>";
  std::string expect = "\n\n" + t + "$Energy\n";
  expect += t + format(" E=%20.13e\n", energy);
  expect += t + " D=" + triple(dipole.data()) + "\n";
  expect += packed_block(t, "A=", polariz.data());
  expect += t + " G=" + triple(&gradient[0]) + "\n";
  expect += t + "   " + triple(&gradient[3]) + "\n";
  for (int i = 0; i < 6; ++i) expect += t + (i == 0 ? " Dx=" : "    ") + triple(&dx[3 * i]) + "\n";
  // Seven triples: two per line, the last line with one.
  for (int line = 0; line < 4; ++line) {
    expect += t + (line == 0 ? " H=" : "   ") + triple(&hessian[6 * line]);
    if (6 * line + 3 < 21) expect += " " + triple(&hessian[6 * line + 3]);
    expect += "\n";
  }
  expect += t + "$end\n\n";
  // G(max) is the largest norm of an atom's gradient, not the largest component: here about 0.0374
  // and 0.0384, so the second atom supplies it, while |G| runs over all six components.
  const double g0 = std::sqrt(0.01 * 0.01 + 0.02 * 0.02 + 0.03 * 0.03);
  const double g1 = std::sqrt(0.01 * 0.01 + 0.02 * 0.02 + 0.03125 * 0.03125);
  double sum = 0;
  for (double g : gradient) sum += g * g;
  expect += format(" G(max) = %10.8f  |G| = %10.8f\n\n", std::max(g0, g1), std::sqrt(sum));
  // Comparing the whole text also fixes the order of the groups and the blank lines around them.
  EXPECT_EQ(out, expect);

  EXPECT_EQ(out.find("e2r6"), std::string::npos);
}

TEST_F(EnergySectionTest, NumberedSectionWithEnergyAndDipole) {
  write(rec::Energy, {1.0 / 3.0});
  // Nine values are stored but only the first three belong on the " D=" line. The number 7 passed
  // below becomes the three-digit suffix "007".
  write(rec::Dipole, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  const std::string out = capture_stdout([] {
    out_write_energy_group(rec::Energy, no_record, no_record, rec::Dipole, no_record, no_record, no_record,
                           no_record, 3, rec::test::num_, 7);
  });
  const double d[3] = {1, 2, 3};
  EXPECT_EQ(out, "\n\nnum>$Energy007\nnum>" + format(" E=%20.13e\n", 1.0 / 3.0) + "num> D=" +
                     triple(d) + "\nnum>$end\n\n");
  EXPECT_NE(out.find("num>$Energy007\n"), std::string::npos);
}

TEST_F(EnergySectionTest, PolarisabilityPartsPrintedOnlyWhenNonzero) {
  std::vector<double> higher(33, 0.0);
  // Fills indices 6 to 32 with 0.5 up to 13.5 and leaves the first six zero, so the "A=" block
  // drops out and nine unlabelled lines remain.
  for (int i = 6; i < 33; ++i) higher[i] = 0.5 * (i - 5);
  write(rec::Polariz, higher);
  const std::string out = capture_stdout([] {
    out_write_energy_group(no_record, no_record, no_record, no_record, rec::Polariz, no_record, no_record,
                           no_record, 1, rec::test::eng_, -1);
  });
  EXPECT_EQ(out, "\n\neng>$Energy\n" + plain_lines("eng>", &higher[6], 9) + "eng>$end\n\n");

  // With every part zero the group vanishes, yet the header and "$end" are still printed.
  std::vector<double> zero(33, 0.0);
  write(rec::Polariz, zero);
  EXPECT_EQ(capture_stdout([] {
              out_write_energy_group(no_record, no_record, no_record, no_record, rec::Polariz, no_record,
                                     no_record, no_record, 1, rec::test::eng_, -1);
            }),
            "\n\neng>$Energy\neng>$end\n\n");
}

TEST_F(EnergySectionTest, PolarisabilityDerivatives) {
  // One atom: 3 blocks of 6, then 3 of 9 and 3 of 18.
  std::vector<double> ax = ramp(99, 1.0, 1.0);
  write(rec::PolarizX, ax);
  // Each call prints whatever the record holds at that moment, so the same closure serves both
  // before and after the rewrite below.
  const auto run = [] {
    return capture_stdout([] {
      out_write_energy_group(no_record, no_record, no_record, no_record, no_record, no_record, rec::PolarizX,
                             no_record, 1, rec::test::num_, -1);
    });
  };
  std::string expect = "\n\nnum>$Energy\n";
  // Only the first of the three blocks carries "Ax="; the others pad with blanks of the same width
  // to keep the columns aligned.
  for (int i = 0; i < 3; ++i) expect += packed_block("num>", i == 0 ? "Ax=" : "   ", &ax[6 * i]);
  // The 81 values after the first 18 make 27 lines: nine from the 3 x 9 part and eighteen from the
  // 3 x 18 part.
  expect += plain_lines("num>", &ax[18], 27) + "num>$end\n\n";
  EXPECT_EQ(run(), expect);

  // Only the higher part nonzero.
  std::fill(ax.begin(), ax.begin() + 18, 0.0);
  write(rec::PolarizX, ax);
  EXPECT_EQ(run(), "\n\nnum>$Energy\n" + plain_lines("num>", &ax[18], 27) + "num>$end\n\n");
}

TEST_F(EnergySectionTest, GradientSummaryLine) {
  const std::vector<double> g = {3, 4, 0, -1, 1, -1, 0, 0, 12};
  write(rec::Gradient, g);
  const std::string out = capture_stdout([] {
    out_write_energy_group(no_record, rec::Gradient, no_record, no_record, no_record, no_record, no_record,
                           no_record, 3, rec::test::eng_, -1);
  });
  // Atom norms 5, sqrt(3) and 12; |G| = sqrt(25 + 3 + 144).
  const std::string summary = format(" G(max) = %10.8f  |G| = %10.8f\n\n", 12.0, std::sqrt(172.0));
  // Checks the expected text against literal digits, so a mistake in the format used on both sides
  // cannot go unnoticed.
  EXPECT_EQ(summary, " G(max) = 12.00000000  |G| = 13.11487705\n\n");
  EXPECT_TRUE(out.ends_with("eng>$end\n\n" + summary)) << out;
  EXPECT_EQ(lines_starting(out, "eng> G="), 1);
  // Three atoms give one " G=" line and two continuation lines.
  EXPECT_EQ(lines_starting(out, "eng>   "), 2);
}

// The case {7.0, 0.0} shows that the first value neither triggers the line nor appears in it;
// -2.5e-4 in second place does both. The atom count may be 0 because no per-atom group is
// requested.
TEST_F(EnergySectionTest, DispersionLineOnlyWhenNonzero) {
  write(rec::Energy, {-1.0});
  struct Case {
    std::vector<double> e6;
    std::string tail;
  } cases[] = {
      {{0.0, 0.0}, ""},
      {{7.0, 0.0}, ""},
      {{0.0, -2.5e-4}, format("\ne2r6>$E2r6 E=%15.8e $end\n\n", -2.5e-4)},
  };
  for (const Case& c : cases) {
    write(rec::E6, c.e6);
    const std::string out = capture_stdout([] {
      out_write_energy_group(rec::Energy, no_record, no_record, no_record, no_record, no_record, no_record, rec::E6,
                             0, rec::test::eng_, -1);
    });
    EXPECT_EQ(out, "\n\neng>$Energy\neng>" + format(" E=%20.13e\n", -1.0) + "eng>$end\n\n" +
                       c.tail);
  }
}

TEST_F(EnergySectionTest, OptimiserHessianOnly) {
  struct Case {
    int natom;
    int lines;
  } cases[] = {{1, 1}, {2, 4}, {3, 8}};
  for (const Case& c : cases) {
    const int n3 = 3 * c.natom;
    // The packed triangle holds 6, 21 and 45 values for one, two and three atoms. These counts are
    // always multiples of three, so the division into triples below leaves nothing over.
    const int nh = n3 * (n3 + 1) / 2;
    const std::vector<double> h = ramp(nh, -1.0, 0.125);
    write(rec::Opt_Hx, h);
    const int natom = c.natom;
    const std::string out = capture_stdout([&] {
      out_write_energy_group(no_record, no_record, rec::Opt_Hx, no_record, no_record, no_record, no_record,
                             no_record, natom, rec::test::opt_, -1);
    });
    std::string expect = "\n\nopt>$Energy\n";
    const int triples = nh / 3;
    for (int k = 0; k < triples; ++k) {
      if (k % 2 == 0) expect += std::string("opt>") + (k == 0 ? " H=" : "   ");
      else expect += " ";
      expect += triple(&h[3 * k]);
      // A line closes after its second triple or at the end of the data. Two atoms give 7 triples,
      // hence 4 lines with a single triple on the last.
      if (k % 2 == 1 || k == triples - 1) expect += "\n";
    }
    expect += "opt>$end\n\n";
    EXPECT_EQ(out, expect) << c.natom;
    EXPECT_EQ(lines_starting(out, "opt> H="), 1);
    EXPECT_EQ(lines_starting(out, "opt>   "), c.lines - 1) << c.natom;
    // The record grows with the atom count, so it is dropped before the next case writes its own
    // size.
    rec_free(rec::Opt_Hx);
  }
}

TEST_F(EnergySectionTest, MissingRecordStops) {
  write(rec::Energy, {0.0});
  // Naming a record that is not stored differs from passing no_record: it ends the process with
  // status 1, hence the child. Energy is present, so the failing read is the dipole's, and the
  // message must name it.
  auto r = test::run_in_child([] {
    out_write_energy_group(rec::Energy, no_record, no_record, rec::Dipole, no_record, no_record, no_record,
                           no_record, 1, rec::test::eng_, -1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("read 'Dipole'"), std::string::npos) << r.out;
}

} // namespace
}  // namespace energy_section_test
} // namespace talvero
