// Parameter names of the QM set: each name binds the value written on its
// line (checked against the numbers of the section text), ordered and
// unordered pairs, the radial and three-centre selectors, the atomic-number
// ranges over "~"-joined types, and the failing names with their positions.
#include "models/qm_params/qm_names.hpp"
#include "models/qm_params/qm_text.hpp"

#include "input/record_names.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace qm_param_names_test {
namespace {

const char* const QMN_SECTION = R"($qmdata
m 0 ec 0 0
n 1 0 0 1
n 6 1 0 2 2
n ~8 1 0 2 4
n ~9 1 0 2 5
n 14 1 0 2 2
una 6 0.21 0.37
bub 6 0.41 0.53
aub 6 1 0.61 0.67
fb 1 6 0 1 0 b* 0.1 0.2 0.3 1.5 2.0
f1b 1 6 0 0 0 0.11 0.12 0.13 1.1
f1b 6 1 0 0 0 0.21 0.22 0.23 2.1
sdb 1 6 0.31 0.32 0.33 3.1
ga 6 1 1 1 1 2 0.45
ec 1 6 8 c 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 0.5 0.6 0.7
$end
)";

qmdata_rec* qmn_set() {
  std::FILE* f = test::text_file(QMN_SECTION);
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, 0);
  std::fclose(f);
  return q;
}

fit_param_rec named(const char* name) {
  fit_param_rec f{};
  std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name - 1));
  return f;
}

class QmParamNames : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmParamNames, NamesBindTheValuesOfTheirLines) {
  qmdata_rec* q = qmn_set();
  struct Case {
    const char* name;
    double written;  // the number on the section's line
  } const cases[] = {
      {"una:6:u", 0.21},           {"una:6:v", 0.37},          {"bub:6:a", 0.53},
      {"bub:6:c", 0.41},           {"aub:6:1:a", 0.67},        {"fb:1:6:0:1:0:c", 0.1},
      {"fb:1:6:0:1:0:b1", 0.2},    {"fb:1:6:0:1:0:a", 1.5},    {"fb:1:6:0:1:0:o", 2.0},
      {"f1b:1:6:0:0:0:a", 1.1},    {"f1b:6:1:0:0:0:a", 2.1},   {"sdb:1:6:b2", 0.33},
      {"ga:6:1:1:1:1:2", 0.45},    {"ec:1:6:8:ai", 0.5},       {"ec:1:6:8:ak", 0.7},
      {"ec:1:6:8:b4", 5.0},        {"ec:1:6:8:c210", 6.0},     {"ec:1:6:8:c002", 19.0},
  };
  std::vector<fit_param_rec> p;
  for (const Case& c : cases) p.push_back(named(c.name));
  ASSERT_EQ(qm_resolve_param_names(p.data(), q, static_cast<int>(p.size())), static_cast<int>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(*p[i].value, cases[i].written) << cases[i].name;
  // o and b3 are one value; the two orders of f1b are two places.
  fit_param_rec two[2] = {named("fb:1:6:0:1:0:o"), named("fb:1:6:0:1:0:b3")};
  ASSERT_EQ(qm_resolve_param_names(two, q, 2), 2);
  EXPECT_EQ(two[0].value, two[1].value);
  // Bound in place: writing through the name changes the set.
  *p[0].value = 0.99;
  EXPECT_DOUBLE_EQ(qm_pairs(q, QS_UNA)[q->entry_of_z[6]].a, 0.99);
}

TEST_F(QmParamNames, ScalarsAndWkWithoutK) {
  qmdata_rec* q = qmn_set();
  fit_param_rec p[3] = {named("wKx"), named("f0"), named("sd")};
  ASSERT_EQ(qm_resolve_param_names(p, q, 3), 3);
  EXPECT_EQ(p[0].value, &q->options.k_scale);
  EXPECT_DOUBLE_EQ(*p[0].value, 0.0);
  EXPECT_EQ(p[1].value, &q->f0);
  for (int v : p[0].q) EXPECT_EQ(v, -1);
  EXPECT_EQ(qm_resolve_param_names(p, q, 0), 0);
}

TEST_F(QmParamNames, RangesWidenOverTheType) {
  qmdata_rec* q = qmn_set();
  // C, O and F share a type (7 has no n line and is passed over); Si its own.
  fit_param_rec p[3] = {named("fb:1:6:0:1:0:a"), named("ga:6:1:1:1:1:2"), named("ec:1:6:8:ai")};
  ASSERT_EQ(qm_resolve_param_names(p, q, 3), 3);
  EXPECT_EQ((std::vector<int>(p[0].q, p[0].q + 8)), (std::vector<int>{1, 1, 6, 9, -1, -1, -1, -1}));
  EXPECT_EQ((std::vector<int>(p[1].q, p[1].q + 8)), (std::vector<int>{6, 6, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ((std::vector<int>(p[2].q, p[2].q + 8)), (std::vector<int>{1, 1, 6, 9, 6, 9, -1, -1}));
  EXPECT_EQ(qm_type_pair_index(q, 6, 1), 1);
  EXPECT_EQ(qm_type_pair_index(q, 7, 1), -1);
  EXPECT_EQ(qm_entry_triple_index(q, 1, 6, 8), 2 + 5 * 1);
}

TEST_F(QmParamNames, FailingNamesReportTheirPosition) {
  qmdata_rec* q = qmn_set();
  const char* bad[] = {
      "sdb:6:1:a",        // Z2 below Z1 in an unordered pair
      "fb:1:6:1:1:0:a",   // tuple not in the pair's list
      "una:6:x",          // selector not of the form
      "una:6",            // selector missing
      "fb:1:6:0:1:0:b4",  // no d5
      "ea:7",             // element without an entry
      "rb:1:6",           // no name form
      "ec:1:6:8:b",       // digit missing
      "af2b:6:1:a",       // not nameable
      "xyz:1",
  };
  for (const char* name : bad) {
    fit_param_rec p[2] = {named("una:6:u"), named(name)};
    EXPECT_EQ(qm_resolve_param_names(p, q, 2), -2) << name;
    EXPECT_EQ(qm_resolve_param_names(p + 1, q, 1), -1) << name;
  }
  // Leading zeros stretch a valid name: 31 characters bind; 32 fill the
  // whole field with no terminator and are refused (the record behind it
  // starts with zero bytes, so a read past the field would bind it).
  const char* const long31 = "fb:000001:000006:000000:01:0:b1";
  const char* const long32 = "fb:000001:000006:000000:01:00:b1";
  ASSERT_EQ(std::strlen(long31), 31u);
  ASSERT_EQ(std::strlen(long32), 32u);
  fit_param_rec p[3] = {named("una:6:u"), named(long31), fit_param_rec{}};
  ASSERT_EQ(qm_resolve_param_names(p, q, 2), 2);
  EXPECT_DOUBLE_EQ(*p[1].value, 0.2);  // d2 of the fb 1 6 0 1 0 line
  std::memcpy(p[1].name, long32, sizeof p[1].name);
  EXPECT_EQ(qm_resolve_param_names(p, q, 2), -2);
}

} // namespace
}  // namespace qm_param_names_test
} // namespace talvero
