// Model parameter files: the MMA group read from a small library text, the
// input itself as library, and the readers that hand their sections to the
// models' own parsers.
#include "input/model_files.hpp"

#include "models/force_fields/mma_pairs.hpp"
#include "models/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace talvero {
namespace model_files_test {
namespace {

mma_data_rec read_mma(const std::string& path, std::string* out = nullptr) {
  const std::string printed = test::capture_stdout([&] { inp_read_mma_data(path.c_str(), rec::mma_data); });
  if (out) *out = printed;
  mma_data_rec data{};
  rec_read(rec::mma_data, 0, &data, sizeof data);
  return data;
}

class ModelFilesTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(ModelFilesTest, MmaPolynomialPairsFromALibraryFile) {
  const std::string path = test::write_temp_file(
      "$basis\n junk\n$end\n$mm type=p7_n1_1 q=2 1 0 -1\n r=1.5 2.0 2.5 3.0 3.5 4.0\n"
      " u=0.1 0.2 0.3 0.4 0.5 0.6 $end\n",
      "models.lib");
  std::string out;
  const mma_data_rec d = read_mma(path, &out);
  EXPECT_EQ(out, "\n mm: '" + path + "'\n");
  EXPECT_STREQ(d.type, "p7_n1_1");
  EXPECT_EQ(d.form, 1);
  EXPECT_EQ(d.search, 1);
  EXPECT_EQ(d.ntype, 3);
  const int q[8] = {2, 1, 0, -1, -1, -1, -1, -1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(d.type_code[k], q[k]);
  // Six pair entries: r0 and u as given, the rest of the (50, 7) form.
  const double a = 50.0, b = 7.0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const mm0_mma_pair& e = d.pair[i];
    const double r0 = 1.5 + 0.5 * i, u = 0.1 * (i + 1);
    const double w = r0 * r0 * std::sqrt(a * b / 18.0);
    EXPECT_DOUBLE_EQ(e.r0, r0);
    EXPECT_DOUBLE_EQ(e.u, u);
    EXPECT_DOUBLE_EQ(e.inv_w, 1.0 / w);
    EXPECT_DOUBLE_EQ(e.c_high, b * u / (a - b));
    EXPECT_DOUBLE_EQ(e.c_low, a * u / (a - b));
    EXPECT_DOUBLE_EQ(e.g_high, -2.0 * a * b * u / ((a - b) * w));
    EXPECT_DOUBLE_EQ(e.g_low, e.g_high);
    EXPECT_DOUBLE_EQ(e.rc2, r0 * r0 + w);
    EXPECT_DOUBLE_EQ(e.rc, std::sqrt(r0 * r0 + w));
    // The pair energy c_high s^a - c_low s^b has its minimum -u at s = 1.
    EXPECT_NEAR(e.c_high - e.c_low, -u, 1e-15);
  }
  for (int i = 6; i < MMA_MAX_PAIRS; ++i) EXPECT_EQ(d.pair[i].r0, 0.0) << i;
}

TEST_F(ModelFilesTest, MmaTypeWordsAndDefaults) {
  struct Case {
    const char* type;
    int form, search;
  } cases[] = {{"r52_n2_1", 0, 2}, {"r52_n1_1", 0, 1}, {"p4_n2_1", 2, 2},
               {"p4_n1_1", 2, 1},  {"p7_n2_1", 1, 2},  {"p7_n1_1", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const mma_data_rec d =
        read_mma(test::write_temp_file(std::string("$mm type=") + c.type + " $end\n", "lib"));
    EXPECT_EQ(d.form, c.form);
    EXPECT_EQ(d.search, c.search);
    // Default q = 2, -1, ...: one type, one entry with r = u = 1.
    EXPECT_EQ(d.ntype, 1);
    EXPECT_EQ(d.type_code[0], 2);
    EXPECT_EQ(d.pair[0].r0, 1.0);
    EXPECT_EQ(d.pair[0].u, 1.0);
    if (c.form == 0) {
      EXPECT_EQ(d.pair[0].rc, 1.0);
      EXPECT_EQ(d.pair[0].rc2, 1.0);
      EXPECT_EQ(d.pair[0].inv_w, 0.0);
    } else {
      const double ab = c.form == 1 ? 350.0 : 120.0;
      EXPECT_DOUBLE_EQ(d.pair[0].rc2, 1.0 + std::sqrt(ab / 18.0));
    }
  }
  // q[0] < 0: no types, no entries.
  const mma_data_rec none =
      read_mma(test::write_temp_file("$mm type=r52_n1_1 q=-1 r=3 $end\n", "lib"));
  EXPECT_EQ(none.ntype, 0);
  EXPECT_EQ(none.pair[0].rc, 0.0);
}

TEST_F(ModelFilesTest, EmptyLibraryNameReadsTheInputAndKeepsItOpen) {
  const std::string path =
      test::write_temp_file("$control task=energy $end\n$mm type=r52_n2_1 q=6 8 -1 $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  std::string out;
  const mma_data_rec d = read_mma("", &out);
  EXPECT_EQ(out, "\n mm: ''\n");
  EXPECT_EQ(d.ntype, 2);
  EXPECT_EQ(d.pair[2].r0, 0.0);  // three entries; r and u default beyond the first
  EXPECT_EQ(d.pair[2].rc2, 0.0);
  std::rewind(stdin);
  EXPECT_EQ(std::fgetc(stdin), '$');
}

TEST_F(ModelFilesTest, ReaderFailuresStop) {
  const std::string bad_type = test::write_temp_file("$mm type=p5_n1_1 $end\n", "lib");
  const std::string bad_key = test::write_temp_file("$mm types=p7_n1_1 $end\n", "lib");
  // The line after the loader's own: the file, the group and the reason.
  auto missing = [](const std::string& group) {
    return " data file '/nonexistent/lib' (for the group '$" + group + "'): No such file or directory\n";
  };
  struct Case {
    std::function<void()> run;
    std::string expect;  // the whole output
  } cases[] = {
      {[&] { inp_read_mma_data(bad_type.c_str(), rec::mma_data); },
       "\n mm: '" + bad_type + "'\n\n mm: '" + bad_type + "', group $mm: type = 'p5_n1_1'?\n `type`"
       " names the form of the MMA force field: r52_n2_1 r52_n1_1 p4_n2_1 p4_n1_1 p7_n2_1 p7_n1_1\n"},
      {[&] { inp_read_mma_data(bad_key.c_str(), rec::mma_data); },
       "\n mm: '" + bad_key + "'\n*** error in '$mm' : unknown name types\n"
       " the keys of '$mm' are: type q r u\n"},
      {[] { inp_read_mma_data("/nonexistent/lib", rec::mma_data); },
       "\n mm: '/nonexistent/lib'\n\nfile '/nonexistent/lib'?\n" + missing("mm")},
      {[] { inp_read_mmdata("/nonexistent/lib", rec::mmdata, rec::mmfrag); },
       "\nfile '/nonexistent/lib'?\n" + missing(rec::mmdata.text)},
      {[] { inp_read_mm0data("/nonexistent/lib", rec::mm0data, rec::mmfrag, 1); },
       "\nfile '/nonexistent/lib'?\n" + missing(rec::mm0data.text)},
      {[] { inp_read_imdata("/nonexistent/lib", rec::test::imdata, rec::mmfrag); },
       "\nfile '/nonexistent/lib'?\n" + missing(rec::test::imdata.text)},
      {[] { inp_read_bmdata("/nonexistent/lib", rec::bmdata, 0); },
       ":/nonexistent/lib\n'/nonexistent/lib' ?\n" + missing(rec::bmdata.text)},
      {[] { inp_read_dmdata("/nonexistent/lib", rec::dmdata, 0); },
       ":/nonexistent/lib\n'/nonexistent/lib' ?\n" + missing(rec::dmdata.text)},
      {[] { inp_read_qmdata("/nonexistent/lib", rec::qmdata, rec::qmctrl, 0); },
       "\n qm file: '/nonexistent/lib'\n" + missing(rec::qmdata.text)},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.expect);
  }
}

TEST_F(ModelFilesTest, SectionsGoToTheModelsParsers) {
  const std::string lib = test::write_temp_file("$mmdata\n$end\n", "lib");
  const char* file = lib.c_str();
  const std::string bad_im = test::write_temp_file("$imdata\n@ W\nx\n$end\n", "lib");
  struct Case {
    std::function<void()> run;
    std::string parser;
  } cases[] = {
      // The MM0 reader is built: the file has no such group.
      {[&] { inp_read_mm0data(file, rec::mm0data, rec::mmfrag, 1); }, "\n 'mm0data'?"},
      // The bond-model reader is built: the file has no such group.
      {[&] { inp_read_bmdata(file, rec::bmdata, 0); }, "'bmdata' ?"},
      // The DM reader is built: the file has no such section.
      {[&] { inp_read_dmdata(file, rec::dmdata, 0); }, "'dmdata' ?"},
      // The QM parameter reader is built: the file has no such section.
      {[&] { inp_read_qmdata(file, rec::qmdata, rec::qmctrl, 0); }, "\n 'qmdata'?\n''"},
      // The IM reader is built: a template without atoms is a format error.
      {[&] { inp_read_imdata(bad_im.c_str(), rec::test::imdata, rec::mmfrag); },
       "\n IM: format error in the group '$imdata' of '" + bad_im + "'"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child(c.run);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.parser + "\n"), std::string::npos) << r.out;
  }
  // The MM readers are built: the empty group gives the empty record of
  // 576 bytes, and the file has no fragment templates.
  const test::ChildResult mm = test::run_in_child([&] {
    inp_read_mmdata(file, rec::mmdata, rec::mmfrag);
    int nd = 0;
    rec_read(rec::mmdata, 556, &nd, sizeof nd);
    if (nd != 576) run_abort();
  });
  EXPECT_EQ(mm.status, 0) << mm.out;
  EXPECT_NE(mm.out.find(" nd=576\n fragm: 0\n"), std::string::npos) << mm.out;
}

} // namespace
}  // namespace model_files_test
} // namespace talvero
