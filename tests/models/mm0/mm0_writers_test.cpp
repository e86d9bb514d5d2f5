// MM0 parametrisation support: parameter names resolved to the record's
// doubles (and the failure code of the first bad name), derivatives of the
// model outputs by parameters against closed forms, the parameter text read
// back to the same values, the element tables and the curve files.
#include "models/mm0/mm0_writers.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_writers_test {
namespace {

std::unique_ptr<mm0data_rec> read_set(const std::string& text) {
  auto r = std::make_unique<mm0data_rec>();
  mm0_params_init(r.get());
  std::FILE* f = test::text_file(text);
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Every block of the grammar with a value, special bonds and pairs, and a
// three-body line whose stored orientation differs from the written one.
const char* const kSet = R"($mm0data
model eq 3 nv 2 vmm 1
r0 0.5 0.25 0.125
type
 O = @8
 H = @1
 C = @6
atom { e cq c6 a0 r0 }
 O -0.5 0.8 1.2 1.9 3.6
 H -0.1 0.3 0.4 1.3 2.4
 C 0.2 0.5 0.9 1.6 3.2
bond { kvb keb bn ro ar b0 b1 b2 q0r }
 O 0 H 0 1 0.5 1.8 1.1 -0.2 0.05 0.01 0.3
 O 1 H -1 0 0.6 1.7 1.2 -0.25 0.04 0.02 0.1
 C 0 O 0 0 0.4 2.6 1.0 -0.1 0.0 0.0 0.0
pair { aru ur c1 }
 H 0 O 1.1 0.2 0.3
 O 0 H 1.3 0.1 0.4
 H 1 O 0.9 0.7 0.2
bo { rbo0 abo0 }
 O 0 H 1.8 1.5
ec { h0s h1s }
 H 1 O 1 H 0.01 0.02
 H 0 O 1 C 0.03 0.04
qc { q0s dqs }
 C 0 O 1 H 0.05 0.06
et { h0t h2t }
 H 1 H 1 C 0 O 0.1 0.2
ez { h0z h1z }
 H 1 O 0 C 0 H 0.3 0.4
$end
)";

const char* const kNames[] = {
    "e(O)",          "cq(H)",          "cr0(2)",           "bn(O,0,H)",
    "bn(H,0,O)",     "ro(O,1,H)",      "ro(H,1,O)",        "ar(C,0,O)",
    "aru(H,0,O)",    "aru(O,0,H)",     "ur(H,1,O)",        "rbo0(O,0,H)",
    "h0s(H,1,O,1,H)", "h1s(H,0,O,1,C)", "h1s(C,1,O,0,H)",  "q0s(C,0,O,1,H)",
    "dqs(H,1,O,0,C)", "h2t(H,1,H,1,C,0,O)", "h0t(C,0,H,1,H,1,O)", "h1z(H,1,O,0,C,0,H)"};
constexpr int kNameCount = static_cast<int>(std::size(kNames));

std::vector<mm0_param_desc> descriptors(const std::vector<std::string>& names) {
  std::vector<mm0_param_desc> d(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    std::strncpy(d[i].name, names[i].c_str(), sizeof d[i].name - 1);
  return d;
}

std::vector<double> values_of(mm0data_rec* r) {
  std::vector<mm0_param_desc> d = descriptors({std::begin(kNames), std::end(kNames)});
  EXPECT_EQ(mm0_parse_param_names(d.data(), r, kNameCount), kNameCount);
  std::vector<double> v;
  for (const mm0_param_desc& x : d) v.push_back(x.value ? *x.value : -999.0);
  return v;
}

TEST(Mm0ParamNames, ResolveToTheRecordsDoubles) {
  auto r = read_set(kSet);
  const std::vector<double> v = values_of(r.get());
  const double expected[kNameCount] = {-0.5, 0.3, 0.125, 0.5, 0.5, 1.7, 1.7, 1.0, 1.1, 1.3, 0.7,
                                       1.8,  0.01, 0.04, 0.04, 0.05, -0.06, 0.2, 0.1, 0.4};
  for (int i = 0; i < kNameCount; ++i) EXPECT_EQ(v[i], expected[i]) << kNames[i];
  // The two orders of an unordered bond name one double, of a pair two.
  std::vector<mm0_param_desc> d = descriptors({"bn(O,0,H)", "bn(H,0,O)", "aru(H,0,O)",
                                               "aru(O,0,H)", "cr0(2)", "e(O)"});
  ASSERT_EQ(mm0_parse_param_names(d.data(), r.get(), 6), 6);
  EXPECT_EQ(d[0].value, d[1].value);
  EXPECT_NE(d[2].value, d[3].value);
  EXPECT_EQ(d[4].value, &r->r0[2]);
  // The "@" number of a type item is kept at its position and the next.
  EXPECT_EQ(d[5].ints[0], 8);
  EXPECT_EQ(d[5].ints[1], 8);
  EXPECT_EQ(d[0].ints[2], 1);
  EXPECT_EQ(d[0].ints[1], 8);
}

TEST(Mm0ParamNames, FailureGivesMinusIndexMinusOne) {
  auto r = read_set(kSet);
  for (const char* bad : {"nosuch(O)", "e", "e(X)", "bn(O,x,H)", "bn(O,2,H)", "kvb(O,0,H)",
                          "e(O,0,H)", "h0s(H,1,O,3,H)", "cr0(3)", "bn(O,1a,H)"}) {
    SCOPED_TRACE(bad);
    std::vector<mm0_param_desc> first = descriptors({bad, "e(O)"});
    EXPECT_EQ(mm0_parse_param_names(first.data(), r.get(), 2), -1);
    std::vector<mm0_param_desc> second = descriptors({"e(O)", "cq(H)", bad});
    EXPECT_EQ(mm0_parse_param_names(second.data(), r.get(), 3), -3);
  }
}

TEST(Mm0ParamDerivatives, EnergyDerivativesByAtomConstantsAndChargeCoefficient) {
  // Charge equilibration of one water molecule: E holds e of every atom, so
  // dE/de(O) = 1, and a parameter tying e(O) to -e(H) gives 1 - 2; by the
  // stationarity of the charges dE/duq(O) is the oxygen charge, -D_z/1.11
  // from the dipole of the symmetric molecule (q_H = -q_O/2).
  test::init_runtime(16);
  auto r = read_set("$mm0data\nmodel eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\n"
                    "atom { e uq vq a0 r0 }\n O -0.2 0.30 1.1 1.8 3.0\n"
                    " H -0.05 -0.10 0.9 1.2 2.0\n$end\n");
  std::vector<mm0_param_desc> d = descriptors({"e(O)", "e(O)", "e(H)", "uq(O)"});
  ASSERT_EQ(mm0_parse_param_names(d.data(), r.get(), 4), 4);
  const int signed_number[4] = {1, 2, -2, 3};
  const int range[6] = {0, 1, 1, 3, 3, 4};
  const int listed[3] = {0, 1, 2};
  const int z[3] = {8, 1, 1};
  const double x[9] = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11};
  double E = 0.0, G[9], block[10], dE[3], dG[27], dF[30];
  mm0_param_derivative_args a;
  a.energy = &E;
  a.gradient = G;
  a.block = block;
  a.dE = dE;
  a.dG = dG;
  a.dF = dF;
  a.coords = x;
  a.z = z;
  a.natoms = 3;
  a.record = r.get();
  a.descriptors = d.data();
  a.signed_number = signed_number;
  a.range = range;
  a.listed = listed;
  a.n = 3;
  const mm0data_rec before = *r;
  mm0_param_derivatives(a);
  EXPECT_NEAR(dE[0], 1.0, 1e-9);
  EXPECT_NEAR(dE[1], -1.0, 1e-9);
  EXPECT_LT(dE[2], 0.0);
  EXPECT_NEAR(std::fabs(dE[2]), std::fabs(block[2]) / 1.11, 1e-7);
  EXPECT_NEAR(block[0], 0.0, 1e-12);  // symmetric in x
  // Row k of each matrix at c n + k: the atom constants move no gradient
  // and no dipole.
  for (int c = 0; c < 9; ++c) {
    EXPECT_NEAR(dG[3 * c + 0], 0.0, 1e-9);
    EXPECT_NEAR(dG[3 * c + 1], 0.0, 1e-9);
  }
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(dF[3 * c + 0], 0.0, 1e-9);
  // The parameters are back where they were.
  EXPECT_EQ(std::memcmp(&before, r.get(), sizeof before), 0);
}

TEST(Mm0WriteParams, TextReadsBackToTheSameValues) {
  auto r = read_set(kSet);
  const std::string text = test::capture_stdout([&] { mm0_write_params(r.get(), "$mm0data"); });
  EXPECT_NE(text.find("model eq 3 nv 2 vmm 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("r0 0.5000000000 0.2500000000 0.1250000000\n"), std::string::npos);
  EXPECT_NE(text.find("O    = @8  \n"), std::string::npos) << text;
  auto back = read_set(text);
  EXPECT_EQ(values_of(back.get()), values_of(r.get())) << text;
  EXPECT_EQ(back->type_count, 3);
  EXPECT_EQ(back->special_bond_count, r->special_bond_count);
  EXPECT_EQ(back->special_pair_count, r->special_pair_count);
  EXPECT_EQ(back->three_body_count, r->three_body_count);
  EXPECT_EQ(back->torsion_count, r->torsion_count);
  // The ints of the bonds come back as well.
  for (int e = 0; e < 7; ++e) {
    EXPECT_EQ(back->bond[e].kvb, r->bond[e].kvb) << e;
    EXPECT_EQ(back->bond[e].keb, r->bond[e].keb) << e;
  }
  // Writing the read-back record gives the same text.
  EXPECT_EQ(test::capture_stdout([&] { mm0_write_params(back.get(), "$mm0data"); }), text);
}

TEST(Mm0WriteParams, ElementTablesAndCurveFiles) {
  auto r = read_set(kSet);
  const std::string t = test::capture_stdout([&] { mm0_write_element_tables(r.get()); });
  EXPECT_EQ(test::count_of(t, "h0>    { "), 102) << t;
  EXPECT_NE(t.find("h0>    { 1.900000, 0.000000, 0.800000, 0.000000, 0.000000, 0.000000 }, "
                   "/*   8 O  */\n"),
            std::string::npos)
      << t;
  // An element without a type of its own repeats the type before it.
  EXPECT_NE(t.find("/*   7 C  */"), std::string::npos);
  EXPECT_NE(t.find("}  /* 102 O  */\n"), std::string::npos);
  EXPECT_NE(t.find("h0>  static double r0[] = { 0.500000, 0.250000, 0.125000 };\n"),
            std::string::npos);

  const std::string dir = test::make_temp_dir();
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  test::capture_stdout([&] { mm0_write_bond_curves(r.get()); });
  std::filesystem::current_path(cwd);
  int files = 0;
  for (std::filesystem::directory_iterator it(dir), end; it != end; ++it) ++files;
  // Six type pairs and the special O-H bond of multiplicity 1.
  EXPECT_EQ(files, 7);
  const std::string curve = test::read_file(dir + "/bond01:1:02");
  EXPECT_EQ(test::count_of(curve, "\n"), 250);
  EXPECT_EQ(curve.substr(0, 12), " 0.02000000 ");
  EXPECT_NE(curve.find("\n 5.00000000 "), std::string::npos);
}

} // namespace
} // namespace talvero::mm0_writers_test
