#include "dft/functionals/functional_names.hpp"

#include "runtime/input_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace functional_names_test {
namespace {

// Values the caller puts into the record before parsing, so that the test
// sees which fields a rule sets and which it leaves alone.
constexpr double K = -999.0;  // "kept": expected value = the caller's sentinel
constexpr double kP0 = 100.0, kP1 = 101.0, kP2 = 102.0;
constexpr double kVvC = -11.0, kVvB = -12.0, kNl1 = -13.0, kNl2 = -14.0, kRpw = -15.0;

functional_rec prepared(int n0 = 2, int n1 = 3, int n2 = 4) {
  functional_rec f;
  std::memset(&f, 0x5a, sizeof f);  // garbage everywhere the parser must reset
  for (int i = 0; i < 32; ++i) f.p[i] = 100.0 + i;
  f.vv_c = kVvC;
  f.vv_b = kVvB;
  f.nl_param1 = kNl1;
  f.nl_param2 = kNl2;
  f.rpw86[0] = f.rpw86[1] = f.rpw86[2] = kRpw;
  f.n[0] = n0;
  f.n[1] = n1;
  f.n[2] = n2;
  f.n[3] = 55;
  f.n[4] = 77;
  f.zero[0] = 0.125;
  f.zero[1] = 0.25;
  f.rho_floor = 0x1p-50;
  f.poly_count = -5;
  return f;
}

struct Row {
  const char* name;
  int type;
  unsigned x, c;
  double exx, xs, x_param;
  int variant, np, nd, ne, vv1;
  double p0, p1, p2;
  double vv_c, vv_b, nl1, nl2;
  bool rpw;
};

constexpr double KAP = 0.804, VC = 0.0093, VB = 5.9, A4C = 1.3853985113968192;

// All 57 names, in the order of the rules. K: the caller's value is kept.
const Row kRows[] = {
    // name          type x   c  exx   xs    xpar var np nd ne vv1 p0     p1      p2    vv_c vv_b nl1  nl2  rpw
    {"HF",            0, 0,   0, 1.0,  0.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"S",             0, 1,   0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"S_1",           0, 1,   0, 0.0,  1.0,  0.0, 1, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"S_2",           0, 1,   0, 0.0,  1.0,  0.0, 2, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"LSD",           0, 1,   1, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"VWN",           0, 1,   2, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"VWN5",          0, 1,   8, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"B",             1, 8,   0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"A",             1, 13,  0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"BLYP",          1, 8,   4, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"SLYP0",         0, 1,   9, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"OLYP",          1, 10,  4, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"PBEX0C",        1, 2,   0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"PBE",           1, 2,   3, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"PBE_1",         1, 2,   3, 0.0,  1.0,  0.0, 1, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"PBE_2",         1, 2,   3, 0.0,  1.0,  0.0, 2, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"MPBE",          1, 4,   3, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"BPBE",          1, 9,   3, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"RPW86PBE",      1, 5,   3, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   true},
    {"RPW86PBEVV",    1, 5,   3, 0.0,  1.0,  0.0, 0, 3, 0, 0, 0, K,      K,      K,    VC,  VB,  K,   K,   true},
    {"RPW86PBEVV2",   1, 5,   3, 0.0,  1.0,  0.0, 0, 2, 0, 0, 0, K,      K,      K,    VC,  VB,  K,   K,   true},
    {"RPW86PBEVV2A",  1, 5,   3, 0.0,  1.0,  0.0, 0, 2, 1, 1, 0, K,      K,      K,    VC,  VB,  K,   K,   true},
    {"RPW86PBEVV1",   1, 5,   3, 0.0,  1.0,  0.0, 0, 1, 0, 0, 1, K,      K,      K,    VC,  K,   4.0, K,   true},
    {"PBE1",          1, 12,  3, 0.25, 0.75, 0.0, 0, 0, 0, 0, 0, KAP,    K,      K,    K,   K,   K,   K,   false},
    {"PBE1_1",        1, 2,   3, kP0,  1 - kP0, 0.0, 1, 0, 0, 0, 0, K,   K,      K,    K,   K,   K,   K,   false},
    {"PBE1_2",        1, 2,   3, kP0,  1 - kP0, 0.0, 2, 0, 0, 0, 0, K,   K,      K,    K,   K,   K,   K,   false},
    {"AS(3.5)",       0, 16,  0, 1.0,  1.0,  3.5, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"ASPBE",         1, 16,  3, 1.0,  1.0,  3.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"LPBE",          1, 32,  3, 1.0,  1.0,  3.0, 0, 0, 0, 0, 0, KAP,    K,      K,    K,   K,   K,   K,   false},
    {"LRPBE",         1, 33,  3, 1.0,  1.0,  3.0, 0, 0, 0, 0, 0, KAP,    K,      K,    K,   K,   K,   K,   false},
    {"APBE",          1, 17,  3, 1.0,  1.0,  3.0, 0, 0, 0, 0, 0, KAP,    K,      K,    K,   K,   K,   K,   false},
    {"A1PBE",         1, 18,  3, 1.0,  1.0,  3.0, 0, 0, 0, 0, 0, KAP,    K,      K,    K,   K,   K,   K,   false},
    {"PBEVV",         1, 2,   3, 0.0,  1.0,  0.0, 0, 3, 0, 0, 0, K,      K,      K,    VC,  VB,  K,   K,   false},
    {"LPBEVV",        1, 32,  3, 1.0,  1.0,  3.0, 0, 3, 0, 0, 0, KAP,    K,      K,    VC,  VB,  K,   K,   false},
    {"LPBEVV2",       1, 32,  3, 1.0,  1.0,  3.0, 0, 2, 0, 0, 0, KAP,    K,      K,    VC,  VB,  K,   K,   false},
    {"LPBEVV2A",      1, 32,  3, 1.0,  1.0,  3.0, 0, 2, 1, 1, 0, KAP,    K,      K,    VC,  VB,  K,   K,   false},
    {"LPBEVV2AC",     1, 32,  3, 1.0,  1.0,  3.0, 0, 2, 2, 1, 0, KAP,    K,      K,    VC,  VB,  4.0, K,   false},
    {"LPBEVV2A1",     1, 32,  3, 1.0,  1.0,  3.0, 0, 2, 1, 2, 0, KAP,    K,      K,    VC,  VB,  K,   K,   false},
    {"LPBEVV2A3",     1, 32,  3, 1.0,  1.0,  3.0, 0, 2, 1, 3, 0, KAP,    K,      K,    VC,  VB,  4.0, K,   false},
    {"LPBEVV2A4",     1, 32,  3, 1.0,  1.0,  3.0, 0, 4, 1, 4, 0, KAP,    K,      K,    VC,  VB,  4.0, K,   false},
    {"LPBEVVV0",      1, 32,  3, 1.0,  1.0,  3.0, 0, 4, 1, 4, 0, KAP,    K,      K,    VC,  VB,  4.0, K,   false},
    {"LPBEVV2A4C",    1, 32,  3, 1.0,  1.0,  3.0, 0, 4, 2, 4, 0, KAP,    K,      K,    VC,  VB,  4.0, A4C, false},
    {"LPBEVVV",       1, 32,  3, 1.0,  1.0,  3.0, 0, 4, 2, 4, 0, KAP,    K,      K,    VC,  VB,  4.0, 4.0, false},
    {"LPBEVV1",       1, 32,  3, 1.0,  1.0,  3.0, 0, 1, 0, 0, 1, KAP,    K,      K,    VC,  K,   4.0, K,   false},
    {"HF6",           0, 0,   0, 1.0,  0.0,  0.0, 0, 1, 0, 0, 0, K,      K,      K,    1.0, 1.0, 1.0, K,   false},
    {"HFLSD",         0, 0,   1, 1.0,  0.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"HFPBE",         1, 0,   3, 1.0,  0.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"B2PBE",         1, 8,   5, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.00378, 0.0042, 1.0,  K,   K,   K,   K,   false},
    {"B3PBE",         1, 8,   5, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.00378, 0.0042, 0.81, K,   K,   K,   K,   false},
    {"HFLYP",         1, 0,   4, 1.0,  0.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"B1LYP",         1, 8,   6, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.0042, 0.0042, 1.0,  K,   K,   K,   K,   false},
    {"B2LYP",         1, 8,   6, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.00378, 0.0042, 1.0,  K,   K,   K,   K,   false},
    {"B3LYP",         1, 8,   6, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.00378, 0.0042, 0.81, K,   K,   K,   K,   false},
    {"B3LYP_PW",      1, 8,   7, 0.2,  0.8,  0.0, 0, 0, 0, 0, 0, 0.00378, 0.0042, 0.81, K,   K,   K,   K,   false},
    {"VGGA",          1, 128, 0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"VGGA#1",        1, 128, 0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
    {"VT2",           2, 128, 0, 0.0,  1.0,  0.0, 0, 0, 0, 0, 0, K,      K,      K,    K,   K,   K,   K,   false},
};

bool attenuated(const std::string& n) {
  return n.rfind("AS(", 0) == 0 || n == "ASPBE" || n == "APBE" || n == "A1PBE" || n == "LPBE" ||
         n == "LRPBE" || n.rfind("LPBEVV", 0) == 0;
}

double kept(double expect, double sentinel) { return expect == K ? sentinel : expect; }

TEST(FunctionalNames, EveryRuleOfTheTable) {
  std::set<std::string> names;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    names.insert(r.name);
    functional_rec f = prepared();
    ASSERT_EQ(xc_functional_parse(&f, r.name), 0);
    EXPECT_EQ(f.xc_type, r.type);
    EXPECT_EQ(f.x_code, r.x);
    EXPECT_EQ(f.c_code, r.c);
    EXPECT_DOUBLE_EQ(f.exx_fraction, r.exx);
    EXPECT_DOUBLE_EQ(f.x_scale, r.xs);
    EXPECT_EQ(f.x_param, r.x_param);
    EXPECT_EQ(f.variant, r.variant);
    EXPECT_EQ(f.np, r.np);
    EXPECT_EQ(f.nd, r.nd);
    EXPECT_EQ(f.ne, r.ne);
    EXPECT_EQ(f.nl_vv1, r.vv1);
    EXPECT_EQ(f.reserved_432, 0);
    EXPECT_EQ(f.p[0], kept(r.p0, kP0));
    EXPECT_EQ(f.p[1], kept(r.p1, kP1));
    EXPECT_EQ(f.p[2], kept(r.p2, kP2));
    for (int i = 3; i < 32; ++i) EXPECT_EQ(f.p[i], 100.0 + i);
    EXPECT_EQ(f.vv_c, kept(r.vv_c, kVvC));
    EXPECT_EQ(f.vv_b, kept(r.vv_b, kVvB));
    EXPECT_EQ(f.nl_param1, kept(r.nl1, kNl1));
    EXPECT_EQ(f.nl_param2, kept(r.nl2, kNl2));
    if (r.rpw) {
      EXPECT_EQ(f.rpw86[0], 10.0 / 81.0);
      EXPECT_EQ(f.rpw86[1], 17.33);
      EXPECT_EQ(f.rpw86[2], 0.1634706085807311);
    } else {
      EXPECT_EQ(f.rpw86[0], kRpw);
    }
    const bool poly = r.x == 128;
    EXPECT_EQ(f.poly_flag, poly ? 1 : 0);
    if (!poly) {
      EXPECT_EQ(f.n[4], 77);
      EXPECT_EQ(f.poly_count, -5);
    }
    // Caller-owned fields stay.
    EXPECT_EQ(f.zero[0], 0.125);
    EXPECT_EQ(f.zero[1], 0.25);
    EXPECT_EQ(f.rho_floor, 0x1p-50);
    EXPECT_EQ(f.n[0], 2);
    EXPECT_EQ(f.n[3], 55);
    // Exchange mixing: DFT and exact exchange add up to 1 except for the
    // attenuated and range-separated names, which set both to 1.
    if (attenuated(r.name)) {
      EXPECT_EQ(f.exx_fraction, 1.0);
      EXPECT_EQ(f.x_scale, 1.0);
    } else if (std::string(r.name).rfind("PBE1_", 0) != 0) {
      EXPECT_DOUBLE_EQ(f.exx_fraction + f.x_scale, 1.0);
    }
  }
  EXPECT_EQ(names.size(), 57u);
}

// The list that the message about an unknown name prints holds every name
// of the rules once, each of which parses, with its numbers when it takes
// them ("PBE1(a,kappa)" as "PBE1(1,1)").
TEST(FunctionalNames, MessageListNamesEveryRule) {
  std::multiset<std::string> listed;
  for (const xc_name_family& family : XC_FUNCTIONAL_FAMILIES) {
    std::istringstream words(family.names);
    std::string word;
    while (words >> word) {
      SCOPED_TRACE(word);
      const std::size_t open = word.find('(');
      std::string numbers = word.substr(0, open);
      if (open != std::string::npos) {
        numbers += "(1";
        for (char c : word.substr(open)) if (c == ',') numbers += ",1";
        numbers += ")";
      }
      functional_rec f = prepared(1, 1, 1);
      EXPECT_EQ(xc_functional_parse(&f, numbers.c_str()), 0);
      listed.insert(word.substr(0, open));
    }
  }
  std::multiset<std::string> rules;
  for (const Row& r : kRows) rules.insert(std::string(r.name) == "AS(3.5)" ? "AS" : r.name);
  EXPECT_EQ(listed, rules);
}

TEST(FunctionalNames, UnknownNamesGiveMinusOneAndResetTheNameFields) {
  const char* bad[] = {"AS",     "b3lyp",  "",        "PBE0",     "PBE1X",   "S_3",
                       "HF ",    "VGGA#2", "LPBEVV3", "LPBEVV2B", "B3LYP_", "RPW86PBEVV3",
                       "LPBE)",  "HF7",    "PBE_1X",  "VWN6",     "X",       "VT3"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    functional_rec f = prepared();
    f.x_code = 44;
    EXPECT_EQ(xc_functional_parse(&f, name), -1);
    EXPECT_EQ(f.xc_type, -1);
    EXPECT_EQ(f.exx_fraction, 0.0);
    EXPECT_EQ(f.x_scale, 1.0);
    EXPECT_EQ(f.x_param, 0.0);
    EXPECT_EQ(f.np, 0);
    EXPECT_EQ(f.nd, 0);
    EXPECT_EQ(f.ne, 0);
    EXPECT_EQ(f.nl_vv1, 0);
    EXPECT_EQ(f.poly_flag, 0);
    EXPECT_EQ(f.variant, 0);
    EXPECT_EQ(f.x_code, 44u);  // not owned by the reset
  }
  // The set-up upper-cases the name first.
  char name[] = "b3lyp";
  inp_to_upper(name);
  functional_rec f = prepared();
  EXPECT_EQ(xc_functional_parse(&f, name), 0);
  EXPECT_EQ(f.c_code, 6u);
}

TEST(FunctionalNames, NumberForms) {
  struct Case {
    const char* name;
    double exx, xs, x_param, p0, vv_c, vv_b, nl1, nl2;
    int np;
  };
  // K: the caller's sentinel stays.
  const Case cases[] = {
      {"PBE1(0.3)", 0.3, 0.7, 0.0, KAP, K, K, K, K, 0},
      {"PBE1(0.3,0.9)", 0.3, 0.7, 0.0, 0.9, K, K, K, K, 0},
      {"PBE1( 0.3 , 0.9 )", 0.3, 0.7, 0.0, 0.9, K, K, K, K, 0},
      {"PBE1(", 0.25, 0.75, 0.0, KAP, K, K, K, K, 0},
      {"PBE1(x)", 0.25, 0.75, 0.0, KAP, K, K, K, K, 0},
      {"AS(2.5)", 1.0, 1.0, 2.5, K, K, K, K, K, 0},
      {"AS(", 1.0, 1.0, 3.0, K, K, K, K, K, 0},
      {"ASPBE(1.5)", 1.0, 1.0, 1.5, K, K, K, K, K, 0},
      {"LPBE(", 1.0, 1.0, 3.0, KAP, K, K, K, K, 0},
      {"LPBE(0.7)", 1.0, 1.0, 0.7, KAP, K, K, K, K, 0},
      {"LRPBE(0.6)", 1.0, 1.0, 0.6, KAP, K, K, K, K, 0},
      {"APBE(2.0,0.5)", 1.0, 1.0, 2.0, 0.5, K, K, K, K, 0},
      {"APBE(2.0,y)", 1.0, 1.0, 2.0, KAP, K, K, K, K, 0},
      {"A1PBE(1.25 ,0.75)", 1.0, 1.0, 1.25, 0.75, K, K, K, K, 0},
      {"PBEVV(0.01,6.5)", 0.0, 1.0, 0.0, K, 0.01, 6.5, K, K, 3},
      {"RPW86PBEVV2A(0.01,6.0)", 0.0, 1.0, 0.0, K, 0.01, 6.0, K, K, 2},
      {"RPW86PBEVV1(0.02,3.5)", 0.0, 1.0, 0.0, K, 0.02, K, 3.5, K, 1},
      {"LPBEVV(2.5)", 1.0, 1.0, 2.5, KAP, VC, VB, K, K, 3},
      {"LPBEVV2(2.5)", 1.0, 1.0, 2.5, KAP, VC, VB, K, K, 2},
      {"LPBEVV2A(2.5,0.01,6)", 1.0, 1.0, 2.5, KAP, 0.01, 6.0, K, K, 2},
      {"LPBEVV2AC(5,2.5,0.01,6)", 1.0, 1.0, 2.5, KAP, 0.01, 6.0, 5.0, K, 2},
      {"LPBEVV2A1(2.5,0.01)", 1.0, 1.0, 2.5, KAP, 0.01, VB, K, K, 2},
      {"LPBEVV2A3(5,2.5,0.01,6)", 1.0, 1.0, 2.5, KAP, 0.01, 6.0, 5.0, K, 2},
      {"LPBEVV2A4(5,2.5,0.01,6)", 1.0, 1.0, 2.5, KAP, 0.01, 6.0, 5.0, K, 4},
      {"LPBEVV2A4C(5,1.5,2.5,0.01,6)", 1.0, 1.0, 2.5, KAP, 0.01, 6.0, 5.0, 1.5, 4},
      {"LPBEVV1(2.5,0.01,3)", 1.0, 1.0, 2.5, KAP, 0.01, K, 3.0, K, 1},
      {"HF6(2,3,4)", 1.0, 0.0, 0.0, K, 2.0, 3.0, 4.0, K, 1},
      {"HF6(2)", 1.0, 0.0, 0.0, K, 2.0, 1.0, 1.0, K, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    functional_rec f = prepared();
    ASSERT_EQ(xc_functional_parse(&f, c.name), 0);
    EXPECT_DOUBLE_EQ(f.exx_fraction, c.exx);
    EXPECT_DOUBLE_EQ(f.x_scale, c.xs);
    EXPECT_EQ(f.x_param, c.x_param);
    EXPECT_EQ(f.p[0], kept(c.p0, kP0));
    EXPECT_EQ(f.vv_c, kept(c.vv_c, kVvC));
    EXPECT_EQ(f.vv_b, kept(c.vv_b, kVvB));
    EXPECT_EQ(f.nl_param1, kept(c.nl1, kNl1));
    EXPECT_EQ(f.nl_param2, kept(c.nl2, kNl2));
    EXPECT_EQ(f.np, c.np);
  }
}

TEST(FunctionalNames, EdgeCasesOfTheRules) {
  // AS(2.5): local attenuated exchange without correlation.
  functional_rec f = prepared();
  ASSERT_EQ(xc_functional_parse(&f, "AS(2.5)"), 0);
  EXPECT_EQ(f.x_code, 16u);
  EXPECT_EQ(f.c_code, 0u);
  EXPECT_EQ(f.xc_type, 0);

  // PBE1_1: 0.25 / 0.75 without p[0], p[0] / 1 - p[0] with it; PBE exchange.
  f = prepared();
  f.p[0] = 0.0;
  ASSERT_EQ(xc_functional_parse(&f, "PBE1_1"), 0);
  EXPECT_EQ(f.exx_fraction, 0.25);
  EXPECT_EQ(f.x_scale, 0.75);
  EXPECT_EQ(f.x_code, 2u);
  f = prepared();
  f.p[0] = 0.4;
  ASSERT_EQ(xc_functional_parse(&f, "PBE1_2"), 0);
  EXPECT_EQ(f.exx_fraction, 0.4);
  EXPECT_EQ(f.x_scale, 0.6);
  EXPECT_EQ(f.variant, 2);

  // RPW86PBEVV1 leaves vv_b at the set-up's zero.
  xc_functional_record_init(&f);
  ASSERT_EQ(xc_functional_parse(&f, "RPW86PBEVV1"), 0);
  EXPECT_EQ(f.vv_c, 0.0093);
  EXPECT_EQ(f.nl_param1, 4.0);
  EXPECT_EQ(f.vv_b, 0.0);

  // B3LYP overwrites user p[0..2].
  f = prepared();
  f.p[0] = f.p[1] = f.p[2] = 0.5;
  ASSERT_EQ(xc_functional_parse(&f, "B3LYP"), 0);
  EXPECT_EQ(f.p[0], 0.00378);
  EXPECT_EQ(f.p[1], 0.0042);
  EXPECT_EQ(f.p[2], 0.81);

  // A second parse starts from the reset fields, not from the first name.
  f = prepared();
  ASSERT_EQ(xc_functional_parse(&f, "LPBEVV2A4"), 0);
  ASSERT_EQ(xc_functional_parse(&f, "PBE"), 0);
  EXPECT_EQ(f.np, 0);
  EXPECT_EQ(f.exx_fraction, 0.0);
  EXPECT_EQ(f.x_param, 0.0);
}

TEST(FunctionalNames, ExpansionCounts) {
  struct Case {
    const char* name;
    int n0, n1, n2;
    int ret, type, form, count;
  };
  const Case cases[] = {
      {"VGGA", 2, 3, 4, 0, 1, 0, 26},
      {"VGGA#1", 2, 3, 4, 0, 1, 1, 30},
      {"VT2", 2, 3, 4, 0, 2, 2, 6},
      {"VGGA", 2, 2, 1, 0, 1, 0, 6},
      {"VGGA", 0, 3, 4, 0, 1, 0, 2},
      {"VGGA", 5, 3, 2, 0, 1, 0, 32},    // largest count accepted
      {"VGGA#1", 3, 3, 3, 0, 1, 1, 32},
      {"VT2", 8, 4, 100, 0, 2, 2, 32},   // VT2 does not use n[2]
      // Orders beyond the fixed power arrays or more than 32 coefficients
      // would run past p[32]: the name is refused.
      {"VGGA", 9, 1, 1, -1, -1, 0, 0},
      {"VGGA", 1, 1, 9, -1, -1, 0, 0},
      {"VGGA", 5, 3, 3, -1, -1, 0, 0},   // 47 coefficients
      {"VGGA#1", 1, 1, 16, -1, -1, 1, 0},
      {"VGGA#1", 4, 4, 2, -1, -1, 1, 0},
      {"VGGA", -1, 2, 2, -1, -1, 0, 0},
      {"VT2", 9, 1, 0, -1, -1, 2, 0},
      {"VT2", 8, 5, 0, -1, -1, 2, 0},
      {"VT2", 2, -3, 0, -1, -1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n0) + "," + std::to_string(c.n1) +
                 "," + std::to_string(c.n2));
    functional_rec f = prepared(c.n0, c.n1, c.n2);
    EXPECT_EQ(xc_functional_parse(&f, c.name), c.ret);
    EXPECT_EQ(f.xc_type, c.type);
    EXPECT_EQ(f.n[4], c.form);  // the user's n[4] is replaced
    if (c.ret == 0) {
      EXPECT_EQ(f.poly_count, c.count);
      EXPECT_EQ(f.poly_flag, 1);
      EXPECT_EQ(f.x_code, 128u);
      EXPECT_EQ(f.c_code, 0u);
    }
  }
}

TEST(FunctionalNames, RecordSetUpDefaults) {
  functional_rec f;
  std::memset(&f, 0x33, sizeof f);
  xc_functional_record_init(&f);
  EXPECT_EQ(f.zero[0], -1.0);
  EXPECT_EQ(f.zero[1], -1.0);
  EXPECT_EQ(f.rho_floor, 8.881784197001252e-16);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&f);
  for (std::size_t i = 0; i < sizeof f; ++i) {
    if (i < 384 || i >= 408) {
      ASSERT_EQ(b[i], 0) << "byte " << i;
    }
  }

  EXPECT_STREQ(xc_functional_default_name("RIDFT", 1), "PBE1");
  EXPECT_STREQ(xc_functional_default_name("DFT", 1), "PBE");
  EXPECT_STREQ(xc_functional_default_name("TDDFT", 1), "PBE");
  EXPECT_STREQ(xc_functional_default_name("DFT_N4", 2), "PBE");
  EXPECT_STREQ(xc_functional_default_name("HF", 0), "HF");
}

TEST(FunctionalNames, CutOffDefaultsByTheory) {
  struct Case {
    int level;
    const char* name;
    double z0, z1;  // input, -1: not given
    double e0, e1;
  };
  const Case cases[] = {
      {2, "PBE", -1, -1, 5.820766091346741e-11, 0.0},
      {2, "BLYP", -1, -1, 5.820766091346741e-11, 0.0},
      {1, "BLYP", -1, -1, 1.52587890625e-05, 0.0001220703125},
      {1, "OLYP", -1, -1, 1.52587890625e-05, 0.0001220703125},
      {1, "B3LYP", -1, -1, 1.52587890625e-05, 0.0001220703125},
      {1, "PBE", -1, -1, 7.62939453125e-06, 6.103515625e-05},
      {1, "BPBE", -1, -1, 7.62939453125e-06, 6.103515625e-05},
      {0, "HF", -1, -1, 7.62939453125e-06, 6.103515625e-05},
      {1, "PBE", 0, -1, 0.0, 6.103515625e-05},
      {1, "PBE", 1e-3, 0, 1e-3, 0.0},
      {2, "PBE", 1e-3, 2e-3, 1e-3, 2e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.level));
    functional_rec f;
    xc_functional_record_init(&f);
    f.zero[0] = c.z0;
    f.zero[1] = c.z1;
    ASSERT_EQ(xc_functional_parse(&f, c.name), 0);
    xc_functional_resolve_cutoffs(&f, c.level);
    EXPECT_EQ(f.zero[0], c.e0);
    EXPECT_EQ(f.zero[1], c.e1);
  }
}

} // namespace
}  // namespace functional_names_test
} // namespace talvero
