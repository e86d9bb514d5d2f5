// The "mm0data" record: its initial state, the reader over a set that
// switches every block on (entry addressing, slots shared by the blocks,
// orientation rules), the refused texts and the type-moment print.
#include "models/mm0/mm0_params.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace talvero::mm0_params_test {
namespace {

std::unique_ptr<mm0data_rec> read(const std::string& body, std::string* out = nullptr) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  const std::string printed = test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  if (out) *out = printed;
  return r;
}

int slot(const mm0data_rec& r, int c, int n, int m) {
  return r.slot_map[(r.type_count * c + n) * r.multiplicity_limit + m];
}

TEST(Mm0Params, InitialState) {
  auto r = std::make_unique<mm0data_rec>();
  mm0_params_init(r.get());
  EXPECT_EQ(r->type_count, 0);
  EXPECT_EQ(r->names_per_type, 5);
  EXPECT_EQ(r->slot_limit, 32);
  EXPECT_EQ(r->multiplicity_limit, 64);
  for (int v : r->slot_map) ASSERT_EQ(v, -1);
  for (int v : r->centre_map) ASSERT_EQ(v, -1);
  for (int v : r->torsion_map) ASSERT_EQ(v, -1);
  for (int v : r->three_body_map) ASSERT_EQ(v, -1);
  for (int v : r->bond_special) ASSERT_EQ(v, -1);
  for (int v : r->slot_count) ASSERT_EQ(v, 0);
  EXPECT_STREQ(r->columns[0][0], "e");
  EXPECT_STREQ(r->columns[0][23], "r0");
  EXPECT_STREQ(r->columns[0][24], "");
  EXPECT_STREQ(r->columns[1][1], "keb");
  EXPECT_STREQ(r->columns[7][12], "bjqc");
  EXPECT_STREQ(r->columns[11][10], "duz");
  EXPECT_STREQ(r->columns[11][11], "");
}

// Types H 0, O 1, C 2.
const char* const kSet = R"(model eq 3 nv 2 vmm 1
r0 1.5 2.5 3.5
type
 H = @1
 O
 C  # a comment
atom { e q0 r0 } H -0.5 0.1 1.2  O -75 -0.2 1.4  C -37.5 0 1.6
bond { kvb keb ro b0 q0r qb } O 0 H 1 0 1.8 -0.1 0.25 0.3333333
bond { ro } H 0 C 2.0
bond { ro qb } C 2 O 2.3 0.6666667
pair { aru } H 0 O 0.1 O 0 H 0.2
pair { aru } H 2 O 0.3
bo { rbo0 } C 0 O 1.1
ec { h0s h1s } H 0 O 0 H 0.5 0.25
uc { u0s dus } C 2 O 1 H 0.7 0.9
qc { q0s dqs } H 1 O 2 C 0.4 0.8
vc { v0s } H 0 C 1 O 0.2
et { h0t h2t } H 0 H 0 O 2 C 0.1 0.2
ut { u0t } H 0 O 0 C 0 O 0.3
ez { h0z h1z } H 0 C 1 C 0 O 0.1 0.2
uz { u0z cuz duz } O 0 C 1 C 0 H 0.3 0.4 0.5
)";

TEST(Mm0Params, EveryBlockIsAddressedAsItsLineSays) {
  const test::ChildResult child = test::run_in_child([] {
    auto r = std::make_unique<mm0data_rec>();
    std::FILE* f = test::text_file("$mm0data\n" + std::string(kSet) + "$end\n");
    mm0_read_params(f, "mm0data", r.get());
  });
  ASSERT_EQ(child.status, 0) << child.out;
  std::string out;
  const auto r = read(kSet, &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(r->model, 3);
  EXPECT_EQ(r->nv, 2);
  EXPECT_EQ(r->vmm, 1);
  EXPECT_EQ(r->r0[2], 3.5);
  ASSERT_EQ(r->type_count, 3);
  EXPECT_STREQ(r->type_name[0][1], "@1");
  EXPECT_EQ(mm0_type_index(r.get(), "C"), 2);
  EXPECT_EQ(r->atom[1][0], -75.0);
  EXPECT_EQ(r->atom[2][23], 1.6);
  // bond O 0 H: entry P(1, 0) = 1; written with O (index 1) before H, so
  // q0r is negated; qb snaps to 1/3.
  const mm0_bond_entry& oh = r->bond[1];
  EXPECT_EQ(oh.kvb, 1);
  EXPECT_EQ(oh.keb, 0);
  EXPECT_EQ(oh.v[1], 1.8);
  EXPECT_EQ(oh.v[11], -0.25);
  EXPECT_EQ(oh.v[8], 1.0 / 3.0);
  EXPECT_EQ(r->bond[3].v[1], 2.0); // P(0, 2) = 3
  // Special bond C 2 O: one number, on both sides.
  EXPECT_EQ(r->special_bond_count, 1);
  const int sCO = slot(*r, 1, 2, 2), sOC = slot(*r, 2, 1, 2);
  ASSERT_GE(sCO, 0);
  ASSERT_GE(sOC, 0);
  EXPECT_EQ(r->bond_special[32 * 1 + sCO], 0);
  EXPECT_EQ(r->bond_special[32 * 2 + sOC], 0);
  EXPECT_EQ(r->bond[3 * 4 / 2 + 0].v[1], 2.3);
  EXPECT_EQ(r->bond[6].v[8], 2.0 / 3.0);
  // Pair lines are directed: H 0 O and O 0 H are two entries.
  EXPECT_EQ(r->pair[3 * 1 + 0][0], 0.1);
  EXPECT_EQ(r->pair[3 * 0 + 1][0], 0.2);
  EXPECT_EQ(r->special_pair_count, 1);
  EXPECT_EQ(r->pair[9 + 0][0], 0.3);
  EXPECT_EQ(r->bo[4][0], 1.1); // P(2, 1) = 4
  // Three-body numbers are shared by ec, uc, vc and qc; the ends are
  // unordered, double 8 changes sign with the orientation.
  // (the qc line names the ends of the uc line the other way round: the
  // same number).
  EXPECT_EQ(r->three_body_count, 3);
  EXPECT_EQ(r->ec[0].present, 1);
  EXPECT_EQ(r->ec[0].v[1], 0.25);
  EXPECT_EQ(r->uc[1].v[8], -0.9); // C (2) before H (0)
  EXPECT_EQ(r->qc[1].v[8], 0.8);  // H before C
  EXPECT_EQ(r->qc[1].present, 1);
  EXPECT_EQ(r->vc[2].v[0], 0.2);
  const int sHO1 = slot(*r, 1, 0, 1);
  EXPECT_EQ(r->three_body_map[32 * 32 * 1 + 32 * sHO1 + sCO], 1);
  EXPECT_EQ(r->three_body_map[32 * 32 * 1 + 32 * sCO + sHO1], 1);
  // Slots are shared by the blocks: the end (C, 2) at O of the uc line is
  // the first slot of O, made by the special bond.
  EXPECT_EQ(sCO, 0);
  // Centres: all six orders of the three slots.
  EXPECT_EQ(r->centre_count, 2);
  EXPECT_EQ(r->et_count, 1);
  EXPECT_EQ(r->centre_zero_max, 3);
  const int a = slot(*r, 2, 0, 0), b = slot(*r, 2, 1, 2);
  const int M = 32;
  for (const auto& p : {std::array<int, 3>{a, a, b}, {a, b, a}, {b, a, a}})
    EXPECT_EQ(r->centre_map[M * M * M * 2 + M * M * p[0] + M * p[1] + p[2]], 0);
  EXPECT_EQ(r->et[0].v[1], 0.2);
  EXPECT_EQ(r->ut[1].v[0], 0.3);
  // Torsions from both ends: the uz line is the ez chain read backwards
  // (one number), and written from the higher end it negates 9 and 10.
  EXPECT_EQ(r->torsion_count, 1);
  EXPECT_EQ(r->ez[0].v[1], 0.2);
  EXPECT_EQ(r->uz[0].v[9], -0.4);
  EXPECT_EQ(r->uz[0].v[10], -0.5);
  EXPECT_EQ(r->ez_count + r->uz_count, 2);
  const int x = slot(*r, 2, 2, 1), y = slot(*r, 2, 1, 0), w = slot(*r, 2, 0, 0);
  EXPECT_EQ(r->torsion_map[M * M * M * 2 + M * M * x + M * y + w], 0);
  EXPECT_EQ(r->torsion_map[M * M * M * 2 + M * M * x + M * w + y], 0);
}

TEST(Mm0Params, RefusedTextsStopWithTheirLine) {
  std::string many = "type\n";
  for (int i = 0; i < 129; ++i) many += " t" + std::to_string(i) + "\n";
  std::string wide = "type\n";
  for (int i = 0; i < 25; ++i) wide += " t" + std::to_string(i) + "\n";
  std::string slots = "type\n O\n H\nbond { ro }\n";
  for (int m = 1; m <= 33; ++m) slots += " O " + std::to_string(m) + " H 1.0\n";
  struct Case {
    std::string body, line;
  } cases[] = {
      {"atom { e } H 1\n", "'H'?\n"},
      {"zz\n", "'zz'?\n"},
      {"type H\natom { e } X 1\n", "'X'?\n"},
      {"type H\natom { e zz }\n", " 'zz'?\n"},
      {many, "N=129\n"},
      {"type H O\nbo { rbo0 } H 1 O 1.0\n", "a bo line takes multiplicity 0, not 1\n"},
      {"type H O\nbond { ro } H 64 O 1.0\n", "multiplicity 64 outside 0 .. 63\n"},
      {wide + "bond { ro } t0 0 t1 1.0\n", "the pair tables hold 24 types, 25 are declared\n"},
      {"type " + std::string(32, 'H') + "\n", "longer than 31 characters\n"},
      {"type H\natom { e } H 1\ntype O\n", "a second type block"},
      {"type H\natom { e } H x\n", "values of the atom line?\n"},
      {slots, "M=32\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      auto rec = std::make_unique<mm0data_rec>();
      std::FILE* f = test::text_file("$mm0data\n" + c.body + "$end\n");
      mm0_read_params(f, "mm0data", rec.get());
    });
    EXPECT_EQ(r.status, 1) << c.body << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.body << "\n" << r.out;
  }
  const test::ChildResult none = test::run_in_child([] {
    auto r = std::make_unique<mm0data_rec>();
    std::FILE* f = test::text_file("$other\n$end\n");
    mm0_read_params(f, "mm0data", r.get());
  });
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "\n the input: no group '$mm0data'\n\n 'mm0data'?\n");
}

TEST(Mm0Params, TypeMultipolePrint) {
  const auto r = read("type\n H\n OW\n");
  const double q[2] = {0.25, -0.5};
  const double M[3] = {0.1, -0.2, 0.3};
  const int type[2] = {0, 1}, L[2] = {0, 1};
  const std::string out =
      test::capture_stdout([&] { mm0_print_type_multipoles(q, M, type, L, r.get(), 2); });
  EXPECT_EQ(out, " H         0.25000\n OW       -0.50000    0.10000 -0.20000  0.30000\n");
}

} // namespace
} // namespace talvero::mm0_params_test
