// The "mmdata" record: layout sizes, the text reader and its errors, the
// writer's exact lines and the writer-to-reader round trip over a set that
// gives every kind an entry, and the bond, angle and torsion index tables.
#include "models/mm/mm_index.hpp"
#include "models/mm/mm_params.hpp"
#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero::mm_params_test {
namespace {

class MmParams : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }

  // Reads the text; null when refused. The printed lines go to *printed.
  static mmdata_rec* read(const std::string& text, std::string* printed = nullptr) {
    mmdata_rec* r = nullptr;
    std::FILE* f = test::text_file(text);
    const std::string out = test::capture_stdout([&] { r = mm_read_params(f, "mmdata"); });
    std::fclose(f);
    if (printed) *printed = out;
    return r;
  }
  static mmdata_rec* indexed(const std::string& text, std::string* printed = nullptr) {
    mmdata_rec* r = read(text);
    EXPECT_NE(r, nullptr);
    if (!r) return nullptr;
    const std::string out = test::capture_stdout([&] { r = mm_params_index(r); });
    if (printed) *printed = out;
    return r;
  }
  static std::string written(mmdata_rec* r) {
    return test::capture_stdout([&] { mm_write_params(stdout, "$mmdata", r); });
  }
};

// Every kind with one entry, names up to four characters; values of at most
// eight decimals.
const char* const kEveryKind = R"($mmdata
{ mq iv a } 1 2 0.25
ta
  1 H
  = Hx
  6 C
  8 O
  7 @N
  = Na
ea { e } H -0.5 C -37.75 O -75.125 Na -54.5
fa { s ap op ae ce r0 nv } O 1.5 0.25 2 0.125 3 1.75 2
qa { cq q uq vq a b c6 u1 u2 u3 us us2 uss mq nq m6 }
O 0.5 -0.8 1.25 2.5 1 2 3 0.1 0.2 0.3 0.4 0.5 0.6 1 2 3
pa { L L1 Lt nh a1 a2 a3 a10 a1l v1 v2 v3 h b u1 u2 u3 u1s u2s u3s }
O 2 1 1 2 1.1 1.2 1.3 1.4 1.5 1.6 1.7 1.8 1.9 2.0 2.1 2.2 2.3 2.4 2.5 2.6
eb { b0 b1 b2 ci cj w a o ce ae mv m } O 1 H 0.1 0.2 0.3 0.4 0.5 0.6 1.5 2.0 0.7 0.8 1 2
fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k } O 1 H 1 2 3 4 5 6 7 8 9 1.5 2 1
yb { u v a o k } C 1 H 0.5 0.25 1.5 2 1
qb { qb q qi qj qii qjj qij q1i q2i q3i q1j q2j q3j w a o hi hj g k }
O 1 H 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.4 1.5 1.6 1.7 1.8 1.9 1
ql { q1 q2 q3 w a o k } C 1 O 0.1 0.2 0.3 0.4 0.5 0.6 1
sb { si sj a o k } C 1 C 0.5 0.5 1 2 0
tb { c1 c2 c3 a o k } O 1 H 0.1 0.2 0.3 0.4 0.5 1
ub { c c2 a o k } C 2 O 0.1 0.2 0.3 0.4 1
pb { c1 c2 c3 c1i c2i c3i c1j c2j c3j w a o k } C 1 H 1 2 3 4 5 6 7 8 9 10 11 12 1
vb { c1 c2 c3 a o k } O 1 H 0.1 0.2 0.3 0.4 0.5 1
qcb { a o m } C 1 H 1.5 2 3
cb { a o m } Na 1 H 1.5 2 3
ec { c0 c1 c2 c3 m } H 1 O 1 H 0.1 0.2 0.3 0.4 1
qc { c0 c1 c2 c3 db c0r c1r c2r c3r ar m } H 1 C 1 H 1 2 3 4 5 6 7 8 9 10 1
uc { c0 c1 c2 c3 da db m } H 0 C 0 O 0.1 0.2 0.3 0.4 0.5 0.6 1
usc { c0 c1 c2 c3 da db m } H 1 C 1 O 0.1 0.2 0.3 0.4 0.5 0.6 1
ez { c0 c1 c2 c3 m } H 1 C 1 C 1 H 0.1 0.2 0.3 0.4 1
$end
)";

// Everything of two records that the text form carries.
void expect_same_parameters(mmdata_rec* a, mmdata_rec* b) {
  EXPECT_EQ(a->a, b->a);
  EXPECT_EQ(a->mq, b->mq);
  EXPECT_EQ(a->iv, b->iv);
  ASSERT_EQ(a->nname, b->nname);
  EXPECT_EQ(a->ntype, b->ntype);
  for (int i = 0; i < a->nname; ++i) {
    EXPECT_STREQ(a->names[i].name, b->names[i].name);
    EXPECT_EQ(a->names[i].number, b->names[i].number);
    EXPECT_EQ(a->names[i].type, b->names[i].type);
  }
  for (int k = 0; k < MM_KIND_COUNT; ++k) {
    const mm_kind_desc da = *mm_param_kind(a, k), db = *mm_param_kind(b, k);
    ASSERT_EQ(*da.count, *db.count) << da.name;
    for (int j = 0; j < *da.count; ++j) {
      EXPECT_EQ(std::memcmp(da.entry_values(j), db.entry_values(j), da.size), 0)
          << da.name << " " << j;
    }
  }
}

TEST_F(MmParams, KindTableSizesAndTheEmptyRecord) {
  // Entry sizes: doubles, ints and 2 arity - 1 reference ints, to 8 bytes.
  const int sizes[MM_KIND_COUNT] = {16, 56, 120, 152, 104, 104, 48, 168, 64, 48, 56,
                                    48, 112, 56, 32,  32,  56, 104, 72,  72,  64};
  const int arity[MM_KIND_COUNT] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4};
  for (int k = 0; k < MM_KIND_COUNT; ++k) {
    const auto d = mm_param_kind(nullptr, k);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, sizes[k]) << d->name;
    EXPECT_EQ(d->arity, arity[k]) << d->name;
    EXPECT_GE(d->size, 8 * d->ndouble + 4 * (d->nfield - d->ndouble) + 4 * (2 * d->arity - 1));
  }
  EXPECT_TRUE(mm_param_kind(nullptr, -1));
  EXPECT_FALSE(mm_param_kind(nullptr, 21));
  EXPECT_FALSE(mm_param_kind(nullptr, -2));

  std::string out;
  mmdata_rec* r = read("$mmdata\n$end\n");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nd, 576);
  EXPECT_EQ(mm_type_find(r, "H", 1), -1);
  out = test::capture_stdout([&] { r = mm_params_index(r); });
  EXPECT_EQ(r->nd, 576);
  EXPECT_NE(out.find(" ez : n=0 nc=0\n"), std::string::npos) << out;
  EXPECT_EQ(r->nbond_class + r->nangle_class + r->nhalf_slot + r->ntorsion_class, 0);
  mem(r, 0, -1);
}

TEST_F(MmParams, ReaderRefusesBadLinesWithStateAndToken) {
  const std::string ta = "ta\n 1 H\n 8 O\n";
  struct Case {
    std::string body, line;
  };
  const Case cases[] = {
      {ta + "{ a } 1\n", "mm data error: -1 '{'"},
      {ta + "ta 1 C\n", "mm data error: -1 'ta'"},
      {ta + "qb { q }\neb { b0 }\n", "mm data error: 7 'eb'"},
      {ta + "eb { b0 zz }\n", "mm data error: 4 'zz'"},
      {ta + "H 0.5\n", "mm data error: -1 'H'"},
      {"ea { e }\n", "mm data error: -2 'ea'"},
      {"{ a b } 1 2\n", "mm data error: -2 'b'"},
      {"ta\n = H\n", "mm data error: -1 '='"},
      {"ta\nea { e }\n", "mm data error: -1 'ea'"},
      {ta + "eb { b0 }\n O 1 X 0.5\n", "mm data error: 4 'X'"},
      {ta + "eb { b0 }\n O 1 H zero\n", "mm data error: 4 'H'"},
      // Site ranks beyond the site blocks, named with their entry's type.
      {ta + "pa { L L1 Lt } O 4 0 0\n", "mm data error: 3 'O L=4'"},
      {ta + "pa { L L1 Lt } O 2 2 0\n", "mm data error: 3 'O L1=2'"},
      {ta + "pa { Lt } O -1\n", "mm data error: 3 'O Lt=-1'"},
      // A negative charge width, named with its entry's type (0 is allowed:
      // no damping).
      {ta + "qa { cq a } H 0.3 0 O 1.5 -1.25\n", "mm data error: 2 'O a=-1.25'"},
      {ta + "qa { a } O nan\n", "mm data error: 2 'O a=nan'"},
      {"ta\n 1 " + std::string(32, 'H') + "\n", "mm data error: -1 '" + std::string(32, 'H') + "'"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(read("$mmdata\n" + c.body + "$end\n", &out), nullptr) << c.body;
    EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << c.body << "\n" << out;
  }
  // The end of the file inside an entry, and a missing group.
  std::string out;
  EXPECT_EQ(read("$mmdata\n" + ta + "ea { e }\n H", &out), nullptr);
  EXPECT_NE(out.find("mm data error: 0 'H'"), std::string::npos) << out;
  EXPECT_EQ(read("$other\n$end\n", &out), nullptr);
  EXPECT_EQ(out, "");
}

TEST_F(MmParams, ExampleGroupReadsTypesAliasesWildcardsAndEntries) {
  const char* text = R"($mmdata
{ mq iv a }  0 1 0.5
# a comment
ta
  1 H
  =  Hx
  8 O
  7 @N
  = Na
ea { e }
H  -0.5
O  -75.1
eb { b0 }
eb { b1 a o m }
O 1 Hx  0.2 1.5 2.0 1
$end
)";
  mmdata_rec* r = read(text);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->a, 0.5);
  EXPECT_EQ(r->mq, 0);
  EXPECT_EQ(r->iv, 1);
  EXPECT_EQ(r->ntype, 3);
  EXPECT_EQ(r->nname, 5);
  EXPECT_EQ(r->names[1].type, 0);
  EXPECT_EQ(r->names[1].number, 1);
  EXPECT_EQ(mm_type_find(r, "Hx", 0), 1);
  // "@N" is matched by number only; its alias by name.
  EXPECT_EQ(mm_type_find(r, "@N", 0), -1);
  EXPECT_EQ(mm_type_find(r, "Nx", 7), 3);
  EXPECT_EQ(mm_type_find(r, "Na", 0), 4);
  const mm_kind_desc eb = *mm_param_kind(r, 4);
  ASSERT_EQ(*eb.count, 1);
  const double* v = eb.entry_values(0);
  EXPECT_EQ(v[eb.field_index("b0")], 0.0); // the second column list applies
  EXPECT_EQ(v[eb.field_index("b1")], 0.2);
  EXPECT_EQ(v[eb.field_index("a")], 1.5);
  EXPECT_EQ(v[eb.field_index("o")], 2.0);
  EXPECT_EQ(eb.entry_ints(0)[1], 1);
  const int32_t* refs = eb.entry_refs(0);
  EXPECT_EQ(refs[0], 2);
  EXPECT_EQ(refs[1], 1);
  EXPECT_EQ(refs[2], 1); // written with the alias
  mem(r, 0, -1);
}

TEST_F(MmParams, WriterLinesAndRoundTripOfEveryKind) {
  mmdata_rec* r = read("$mmdata\n{ mq iv a } 0 1 0.5\nta\n 1 H\n = Hx\n 8 O\n"
                       "ea { e } H -0.5\n"
                       "eb { b0 } O 1 H 123.4 O 2 H -0.5\n$end\n");
  ASSERT_NE(r, nullptr);
  const std::string w = written(r);
  for (const char* line : {"$mmdata\n", "{ mq   iv    a         }\n", "  0    1    0.50000000\n",
                           "ta\n  1 H\n  = Hx\n  8 O\n", "ea  {  e         }\n",
                           " H    -0.50000000\n", " O     1 H     0    0    123.40000000 ",
                           " O     2 H     0    0     -0.50000000 ", "$end\n"})
    EXPECT_NE(w.find(line), std::string::npos) << line << "\n" << w;
  mem(r, 0, -1);

  mmdata_rec* a = read(kEveryKind);
  ASSERT_NE(a, nullptr);
  for (int k = 0; k < MM_KIND_COUNT; ++k) EXPECT_GE(a->count[k], 1) << k;
  const std::string text = written(a);
  mmdata_rec* b = read(text);
  ASSERT_NE(b, nullptr) << text;
  expect_same_parameters(a, b);
  EXPECT_EQ(written(b), text);
  mem(a, 0, -1);
}

// Values of ten decimals come back rounded to the eight the writer prints
// (the rounding done here by the C library), and the written text is then a
// fixed point; a record with types but no entries writes every kind's
// column line and reads back with the same header and types.
TEST_F(MmParams, RoundTripOfTenDecimalsAndOfARecordWithoutEntries) {
  const double values[] = {-0.1234567891, 12.3456789012, 0.0000000049, -987.6543210987};
  mmdata_rec* a = read("$mmdata\n{ mq iv a } 3 1 0.1234567891\nta\n 1 H\n 8 O\n"
                       "ea { e } H -0.1234567891 O 12.3456789012\n"
                       "eb { b0 b1 } O 1 H 0.0000000049 -987.6543210987\n$end\n");
  ASSERT_NE(a, nullptr);
  const std::string text = written(a);
  mmdata_rec* b = read(text);
  ASSERT_NE(b, nullptr) << text;
  auto rounded = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", v);
    return std::stod(buf);
  };
  EXPECT_EQ(b->a, rounded(0.1234567891));
  EXPECT_EQ(b->mq, 3);
  // The two kinds with entries: the per-type one and the pair one.
  auto kind = [&](int arity) {
    for (int k = 0; k < MM_KIND_COUNT; ++k)
      if (b->count[k] > 0 && mm_param_kind(nullptr, k)->arity == arity) return k;
    return -1;
  };
  ASSERT_GE(kind(1), 0);
  const mm_kind_desc ea = *mm_param_kind(b, kind(1));
  ASSERT_EQ(*ea.count, 2);
  EXPECT_EQ(ea.entry_values(0)[0], rounded(values[0]));
  EXPECT_EQ(ea.entry_values(1)[0], rounded(values[1]));
  const int eb = kind(2);
  ASSERT_GE(eb, 0);
  const mm_kind_desc d = *mm_param_kind(b, eb);
  ASSERT_EQ(*d.count, 1);
  EXPECT_EQ(d.entry_values(0)[d.field_index("b0")], rounded(values[2]));
  EXPECT_EQ(d.entry_values(0)[d.field_index("b1")], rounded(values[3]));
  for (int k = 0; k < 2; ++k) {
    const double* v = k == 0 ? ea.entry_values(0) : ea.entry_values(1);
    EXPECT_LE(std::fabs(v[0] - values[k]), 5e-9 * (1 + 1e-6));
  }
  EXPECT_EQ(written(b), text);
  mem(a, 0, -1);

  mmdata_rec* e = read("$mmdata\n{ mq iv a } 2 0 1.5\nta\n 1 H\n = Hx\n 8 O\n$end\n");
  ASSERT_NE(e, nullptr);
  const std::string empty = written(e);
  for (int k = 0; k < MM_KIND_COUNT; ++k)
    EXPECT_NE(empty.find("\n" + std::string(mm_param_kind(nullptr, k)->name)), std::string::npos)
        << k << "\n" << empty;
  EXPECT_TRUE(empty.ends_with("\n$end\n")) << empty;
  mmdata_rec* f = read(empty);
  ASSERT_NE(f, nullptr) << empty;
  expect_same_parameters(e, f);
  for (int k = 0; k < MM_KIND_COUNT; ++k) EXPECT_EQ(f->count[k], 0);
  mem(e, 0, -1);
}

TEST_F(MmParams, IndexTablesOfBondAngleAndTorsionClasses) {
  // Per-type kinds only: no classes, every pair lookup empty.
  std::string out;
  mmdata_rec* r = indexed("$mmdata\nta\n 1 H\n 8 O\nea { e } H 1 O 2\n$end\n", &out);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nbond_class + r->nangle_class + r->nhalf_slot + r->ntorsion_class, 0);
  EXPECT_EQ(r->lookup[0][0], 0);
  EXPECT_EQ(r->lookup[0][1], 1);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(r->lookup[4][s], -1);
  EXPECT_NE(out.find(" eb : n=0 nb=0\n"), std::string::npos) << out;
  mem(r, 0, -1);

  // Types H 0, C 1, O 2; pidx(H,O) = 3, pidx(C,O) = 4, pidx(C,C) = 2, pidx(H,C) = 1.
  r = indexed(R"($mmdata
ta
 1 H
 6 C
 8 O
eb { b0 } O 1 H 1  H 1 O 2  C 1 O 3
fb { c1 } O 1 H 1  H 1 O 2
ec { c0 } H 0 O 0 H 1  C 2 O 1 H 2
ez { c0 } H 1 C 1 C 1 H 5  H 0 C 1 C 1 H 6
$end
)");
  ASSERT_NE(r, nullptr);
  // Explicit orders by pair, ranked in order of first appearance over the
  // kinds: (H,O) 1; (C,O) 1 from "eb" and 2 from "ec"; (C,C) 1 and (H,C) 1
  // from "ez".
  EXPECT_EQ(r->nbond_class, 5);
  EXPECT_EQ(mm_bond_rank(r, 2, 0, 1), 1);
  EXPECT_EQ(mm_bond_rank(r, 2, 0, 2), -1);
  EXPECT_EQ(mm_bond_rank(r, 2, 1, 2), 2);
  EXPECT_EQ(mm_bond_rank(r, 0, 2, 3), -1);
  EXPECT_EQ(mm_bond_rank(r, 1, 2, 0), 0);
  const int P = r->nbond_class;
  const int cHO1 = r->pair_bond_start[3];
  // Unordered: both writing orders share one slot; the later entry wins.
  EXPECT_EQ(r->lookup[4][cHO1], 1);
  // Ordered: two slots per class.
  EXPECT_EQ(r->lookup[5][2 * cHO1 + 1], 0); // O before H
  EXPECT_EQ(r->lookup[5][2 * cHO1], 1);
  EXPECT_EQ(mm_bond_slot(r->bond_order, r->pair_bond_start, 2, 0, 1, 3), 2 * cHO1 + 1);
  EXPECT_EQ(mm_bond_slot(r->bond_order, r->pair_bond_start, 0, 2, 3, 3), -1);
  EXPECT_EQ(mm_bond_slot(r->bond_order, r->pair_bond_start, 0, 2, 0, 3), 2 * (P + 3));
  // Arms at the centre O in order of appearance: H generic (class P + pidx),
  // C of order 2, H of order 1; the generic-only angle raises generic_arms.
  EXPECT_EQ(r->generic_arms[2], 2);
  EXPECT_EQ(r->arm_index[2 * (P + 3)], 0);
  const int aCO = mm_bond_slot(r->bond_order, r->pair_bond_start, 1, 2, 2, 3);
  const int aHO = mm_bond_slot(r->bond_order, r->pair_bond_start, 0, 2, 1, 3);
  EXPECT_EQ(r->arm_index[aCO], 1);
  EXPECT_EQ(r->arm_index[aHO], 2);
  EXPECT_EQ(r->nangle_class, 6); // three arms at O: 3 * 4 / 2
  EXPECT_EQ(r->angle_start[2], 0);
  EXPECT_EQ(r->lookup[16][0], 0); // packed(0, 0)
  EXPECT_EQ(r->lookup[16][4], 1); // packed(1, 2) = 1 + 3
  // The torsion with all orders given has the one class of the C-C bond; the
  // one with a generic end is never found.
  EXPECT_EQ(r->ntorsion_class, 1);
  EXPECT_EQ(r->lookup[20][0], 0);
  mem(r, 0, -1);
}

} // namespace
} // namespace talvero::mm_params_test
