// The IM parameter group: reading, normalisation, writing back and the
// binding of parameter names.
#include "im_model_data.hpp"
#include "input/model_files.hpp"
#include "models/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "models/im_model/im_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace talvero {
namespace im_text_test {

std::string written(const imdata_rec& r) {
  return test::capture_stdout([&] { qm_im_write(stdout, "$imdata", &r); });
}

// Every field of two records equal within tol.
void expect_same_record(const imdata_rec& a, const imdata_rec& b, double tol) {
  ASSERT_EQ(a.count, b.count);
  for (int k = 0; k < a.count; ++k) {
    const im_template_rec &x = a.templ[k], &y = b.templ[k];
    EXPECT_STREQ(x.name, y.name);
    ASSERT_EQ(x.natom, y.natom);
    ASSERT_EQ(x.npoint, y.npoint);
    ASSERT_EQ(x.nclass, y.nclass);
    EXPECT_EQ(x.q, y.q);
    EXPECT_NEAR(x.e, y.e, tol);
    EXPECT_NEAR(x.h, y.h, tol);
    for (int i = 0; i < x.natom; ++i) {
      EXPECT_STREQ(x.atom_label[i], y.atom_label[i]);
      EXPECT_EQ(x.z[i], y.z[i]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(x.atom_xyz[i][c], y.atom_xyz[i][c], tol);
    }
    for (int p = 0; p < x.npoint; ++p) {
      EXPECT_EQ(x.point_class[p], y.point_class[p]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(x.point_xyz[p][c], y.point_xyz[p][c], tol);
    }
    for (int c = 0; c < x.nclass; ++c) {
      EXPECT_NEAR(x.c[c], y.c[c], tol);
      EXPECT_NEAR(x.d[c], y.d[c], tol);
      EXPECT_NEAR(x.a[c], y.a[c], tol);
      EXPECT_NEAR(x.b[c], y.b[c], tol);
    }
  }
  for (int blk = 0; blk < IM_PAIR_BLOCKS; ++blk)
    for (int k = 0; k < IM_PAIR_BLOCK_SIZE; ++k) ASSERT_NEAR(a.pair[blk][k], b.pair[blk][k], tol);
}

} // namespace im_text_test

class ImText : public ::testing::Test {
 protected:
  void SetUp() override { test::init_runtime(); }
};

// One template without pair items: the fields as given, classes stored from
// 0, all pair blocks zero; the normalisation centres the atoms and spreads
// the missing charge over the last class (0.3 too much over two points:
// -0.15 each), and the writer writes no pair item.
TEST_F(ImText, OneTemplateIsReadAndNormalised) {
  std::string printed;
  auto r = test::im_read_text(test::im_group(test::im_template_w), &printed);
  ASSERT_EQ(r->count, 1);
  EXPECT_EQ(printed, " W                N= 3 M= 5 E=  -76.00000000\n");
  const im_template_rec& t = r->templ[0];
  EXPECT_EQ(std::string(t.name), test::im_template_w.substr(2, 1));  // the name after "@ "
  EXPECT_STREQ(t.atom_label[2], "H2");
  EXPECT_EQ(t.z[0], 8);
  EXPECT_EQ(t.nclass, 3);
  EXPECT_EQ(t.point_class[0], 0);
  EXPECT_EQ(t.point_class[4], 2);
  EXPECT_DOUBLE_EQ(t.b[1], 0.3);
  EXPECT_DOUBLE_EQ(t.h, 0.05);
  for (int b = 0; b < IM_PAIR_BLOCKS; ++b)
    for (int k = 0; k < IM_PAIR_BLOCK_SIZE; ++k) ASSERT_EQ(r->pair[b][k], 0.0);

  const double before[3] = {t.point_xyz[3][0] - t.atom_xyz[1][0], t.point_xyz[3][1] - t.atom_xyz[1][1],
                            t.point_xyz[3][2] - t.atom_xyz[1][2]};
  qm_im_normalise(r.get());
  for (int c = 0; c < 3; ++c) {
    double mean = 0;
    for (int a = 0; a < 3; ++a) mean += t.atom_xyz[a][c];
    EXPECT_NEAR(mean, 0.0, 1e-15);
    EXPECT_NEAR(t.point_xyz[3][c] - t.atom_xyz[1][c], before[c], 1e-15);
  }
  EXPECT_NEAR(t.atom_xyz[0][2], 0.1 - (0.1 - 1.8) / 3, 1e-15);
  EXPECT_NEAR(t.c[2], 0.15 - 0.15, 1e-15);
  EXPECT_DOUBLE_EQ(t.c[0], -0.6);
  const std::string text = im_text_test::written(*r);
  EXPECT_EQ(text.find('&'), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 13), "$imdata\n\n@ W\n");
  EXPECT_EQ(text.substr(text.size() - 5), "$end\n");
}

// Two templates and both kinds of pair block: written back, the text reads
// into the same record (to the printed decimals), with the mixed block under
// the names in their given order.
TEST_F(ImText, WrittenGroupReadsBackTheSameRecord) {
  std::string printed;
  auto r = test::im_read_text(test::im_group(test::im_template_w + test::im_template_m + test::im_pair_blocks),
                              &printed);
  ASSERT_EQ(r->count, 2);
  EXPECT_NE(printed.find(" W                M               \n"), std::string::npos) << printed;
  qm_im_normalise(r.get());
  const std::string text = im_text_test::written(*r);
  EXPECT_NE(text.find("& W M\n  0.1100000000  0.1200000000  0.1300000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("& W W\n  0.0100000000\n  0.0200000000  0.0300000000\n"), std::string::npos) << text;
  auto back = test::im_read_text(text);
  im_text_test::expect_same_record(*r, *back, 1e-10);
  EXPECT_DOUBLE_EQ(r->pair[im_pair_block_index(1, 0)][1 * 3 + 2], 0.23);
  EXPECT_DOUBLE_EQ(r->pair[im_pair_block_index(0, 0)][3 + 1], 0.05);
}

// A mixed block given with the names the other way round (for each class of
// W the values of M's classes) is stored as the same matrix.
TEST_F(ImText, MixedBlockInEitherNameOrderIsTheSameMatrix) {
  const std::string swapped = "& M W\n 0.11 0.21\n 0.12 0.22\n 0.13 0.23\n";
  auto a = test::im_read_text(test::im_group(test::im_template_w + test::im_template_m + test::im_pair_blocks));
  auto b = test::im_read_text(test::im_group(test::im_template_w + test::im_template_m + swapped));
  const int blk = im_pair_block_index(0, 1);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(a->pair[blk][k], b->pair[blk][k]) << k;
}

// Format errors leave the count -1; names that would not fit the record and
// a seventeenth template are refused with a message.
TEST_F(ImText, FormatErrorsGiveCountMinusOne) {
  const std::string long_name(32, 'T');
  std::string seventeen;
  for (int k = 0; k < 17; ++k) {
    std::string t = test::im_template_m;
    t.replace(2, 1, "M" + std::to_string(k));
    seventeen += t;
  }
  struct Case {
    std::string items, message;
  } cases[] = {
      {"@ W\nx\n 1 0 0 0\ne 0 h 0 q 0\nc\n 0 0 0 0\n", ""},              // no atom
      {"@ W\n 8 0 0 0 O\nx\ne 0 h 0 q 0\nc\n", ""},                       // no point
      {"@ W\n 8 0 0 0 O\n 1 0 0 0\ne 0 h 0 q 0\nc\n 0 0 0 0\n", ""},     // no "x"
      {"@ W\n 8 0 0 0 O\nx\n 2 0 0 0\ne 0 h 0 q 0\nc\n 0 0 0 0\n", ""},  // one class line of two
      {"@ W\n 8 0 0 0 O\nx\n 1 0 0 0\ne 0 q 0\nc\n 0 0 0 0\n", ""},      // no "h"
      {test::im_template_w + "& W M\n 0 0 0\n", ""},                       // M not defined
      {test::im_template_w + test::im_template_m + "& W M\n 0.1 0.2 0.3 0.4\n", ""},  // too few values
      {test::im_template_w + "! W\n", ""},                                 // no item letter
      {"@ " + long_name + "\n 8 0 0 0 O\nx\n 1 0 0 0\ne 0 h 0 q 0\nc\n 0 0 0 0\n",
       " IM: name '" + long_name + "' is longer than 31 characters\n"},
      {"@ W\n 8 0 0 0 " + long_name + "\nx\n 1 0 0 0\ne 0 h 0 q 0\nc\n 0 0 0 0\n",
       " IM: name '" + long_name + "' is longer than 31 characters\n"},
      {seventeen, " IM: more than 16 templates in '$imdata'\n"},
  };
  for (const Case& c : cases) {
    std::string printed;
    auto r = test::im_read_text(test::im_group(c.items), &printed);
    EXPECT_EQ(r->count, -1) << c.items;
    if (!c.message.empty()) {
      EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
  }
  EXPECT_EQ(test::im_read_text("$other\n$end\n")->count, 0);
}

// Names bind the class coefficients and the pair-block elements (in storage
// order); a failure reports -(position + 1), so one at the first name is
// negative too; every range is cleared.
TEST_F(ImText, ParameterNamesBindTheirValues) {
  auto r = test::im_read_text(test::im_group(test::im_template_w + test::im_template_m + test::im_pair_blocks));
  imdata_rec& d = *r;
  struct Case {
    const char* name;
    double* value;  // null: not bindable
  } cases[] = {
      {"c[W]1", &d.templ[0].c[0]},
      {"d[M]2", &d.templ[1].d[1]},
      {"a[W]3", &d.templ[0].a[2]},
      {"b[M]1", &d.templ[1].b[0]},
      {"b[W:M]5", &d.pair[im_pair_block_index(0, 1)][4]},
      {"b[M:W]6", &d.pair[im_pair_block_index(0, 1)][5]},
      {"b[W:W]6", &d.pair[im_pair_block_index(0, 0)][5]},
      {"c[W]4", nullptr},      // W has three classes
      {"b[W:M]7", nullptr},    // the block has six elements
      {"b[W:W]7", nullptr},    // the triangle has six
      {"e[W]1", nullptr},      // no such letter
      {"c[X]1", nullptr},      // no such template
      {"c[W:M]1", nullptr},    // pair form for a class letter
      {"cW]1", nullptr},
      {"c[W]0", nullptr},
      {"c[W]1x", nullptr},
  };
  for (const Case& c : cases) {
    fit_param_rec p[3] = {};
    std::strcpy(p[0].name, "c[W]2");
    std::strcpy(p[1].name, "a[M]1");
    std::strcpy(p[2].name, c.name);
    for (fit_param_rec& q : p)
      for (int& v : q.q) v = 7;
    const int result = qm_im_parse_param_names(p, &d, 3);
    if (c.value != nullptr) {
      EXPECT_EQ(result, 3) << c.name;
      EXPECT_EQ(p[2].value, c.value) << c.name;
      EXPECT_EQ(p[0].value, &d.templ[0].c[1]);
      for (const fit_param_rec& q : p)
        for (int v : q.q) EXPECT_EQ(v, -1);
    } else {
      EXPECT_EQ(result, -3) << c.name;
      std::swap(p[0], p[2]);
      EXPECT_EQ(qm_im_parse_param_names(p, &d, 3), -1) << c.name;
    }
  }
}

// The loader stores the read and normalised record under the given name.
TEST_F(ImText, LoaderStoresTheNormalisedRecord) {
  const std::string lib = test::write_temp_file(test::im_group(test::im_template_w + test::im_template_m), "lib");
  const test::ChildResult r = test::run_in_child([&] {
    inp_read_imdata(lib.c_str(), rec::test::imdata.text, rec::mmfrag);
    auto back = std::make_unique<imdata_rec>();
    rec_read(rec::test::imdata.text, 0, back.get(), sizeof *back);
    const im_template_rec& m = back->templ[1];
    // M's charges add up to its charge 1 after the normalisation.
    const double sum = m.c[m.point_class[0]] + m.c[m.point_class[1]];
    std::printf("count=%d sum=%.12f\n", back->count, sum);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("count=2 sum=1.000000000000\n"), std::string::npos) << r.out;
}

} // namespace talvero
