// The DM parameter record: sizes and layout, the "$dmdata" reader (accepted
// and refused sections, defaults), the writer and its read-back, the
// parameter designators and the per-atom bookkeeping.
#include "input/record_names.hpp"
#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_params.hpp"
#include "models/model_parameters.hpp"
#include "models/qm_params/fit_param_rec.hpp"
#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace dm_params_test {
namespace {

// Two types: hydrogen (s-atom, rank 1) and carbon (p-atom, rank 2), one
// named type each, and one pattern per named type that matches any atom of
// its element with one or four neighbours.
const char* const kTwoTypes = R"(
$dmdata
# a small test set
m 0 2 2 1 2 7
n 1 1 0 1 1 0
n 6 4 1 4 2 1
t 1 h
t 6 c4
ws 0.5 2.0e-3
un h 0.1 0.2
oa 1 0.3 0.4 0.5 0.6
oa 6 0.7 0.8 0.9 1.1
ob 1 1 0.11 0.12 0.13
ob 1 6 0.21 0.22 0.23
ob 6 6 0.31 0.32 0.33 0.34 0.35 0.36
eb 6 6 1 0.41 0.42 0.43 0.44 0.45 0.46
eb 1 6 0 0.51 0.52 0.53
sa 1 1.5 1.2
ea 1 1 -0.5 0.1 0.2 0.3 0.4
ea 6 4 -5.5 0.6 0.7 0.8 0.9 1.7
ua 6 1.1 1.2 1.3 1.4 1.5
ub 6 1 0.61 0.62 0.63 0.64
va 6 2 0.71 0.72 0.73
za 6 1 0.81 0.82 0.83
vb c4 h 2 0.91 0.92 0.93 0.94 0.95 0.96
zb h c4 1 1.01 1.02 1.03
ra 1 1.2
ra 6 1.4
k 1 h 1 6 1 1 0 3
k 6 c4 4 1 1 1 0 0 1 1 1 0 0 1 1 1 0 0 1 1 1 0 0
$end
)";

class DmParams : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }

  // The section carries the record's name.
  static dmdata_rec* read(const std::string& text, std::string* printed = nullptr) {
    const char* section = rec::dmdata;
    std::FILE* f = test::text_file(text);
    dmdata_rec* r = nullptr;
    const std::string out = test::capture_stdout([&] { r = dm_read_dmdata(f, section, 0); });
    std::fclose(f);
    if (printed) *printed = out;
    return r;
  }
  static std::string write(const dmdata_rec* r, const char* header = "$dmdata") {
    return test::capture_stdout([&] { dm_write_dmdata(r, header); });
  }
  static void release(dmdata_rec* r) {
    if (r) mem(r, 0, -1);
  }
};

// The sum of the table sizes per count, against the header locations of
// a record of those counts: each table starts where the previous ends.
TEST_F(DmParams, SizesAndLayout) {
  EXPECT_EQ(dm_dmdata_bytes(0, 0, 0, 0), 184);
  EXPECT_EQ(dm_dmdata_bytes(1, 0, 0, 0), 672);
  dmdata_rec* e = dm_dmdata_alloc(0, 0, 0, 0);
  const char* end = reinterpret_cast<const char*>(e) + 184;
  for (const void* p : {(const void*)e->type, (const void*)e->named, (const void*)e->un,
                        (const void*)e->rb, (const void*)e->pattern})
    EXPECT_EQ(p, end);
  release(e);

  dmdata_rec* r = read(kTwoTypes);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nd, dm_dmdata_bytes(2, 2, 2, 7));
  EXPECT_EQ(reinterpret_cast<char*>(r->pattern[0].words) + 4 * (2 + 7),
            reinterpret_cast<char*>(r) + r->nd);
  EXPECT_EQ(r->pattern[1].words, r->pattern[0].words + 2 + 1);
  // A byte copy laid out again reads the same values and lookups.
  std::vector<char> copy(static_cast<std::size_t>(r->nd));
  std::memcpy(copy.data(), static_cast<void*>(r), copy.size());
  auto* c = reinterpret_cast<dmdata_rec*>(copy.data());
  const std::string msg = test::capture_stdout([&] { dm_dmdata_layout(c); });
  EXPECT_EQ(msg, "");
  EXPECT_EQ(c->ob[dm_pair_index(1, 1)][5], 0.36);
  EXPECT_EQ(c->pattern[1].words[4], dm_env_word(1, 1, 1, 0, 0));
  EXPECT_EQ(c->pattern[1].words[5], DM_ENV_END);
  EXPECT_EQ(dm_type_index(c, 6), 1);
  EXPECT_EQ(dm_type_index(c, 8), -1);
  EXPECT_EQ(dm_named_type_index(c, "c4", 0), 1);
  EXPECT_EQ(dm_named_type_index(c, "c4", 6), 1);
  EXPECT_EQ(dm_named_type_index(c, "c4", 1), -1);
  release(r);
}

TEST_F(DmParams, ReaderPlacesValues) {
  std::string out;
  dmdata_rec* r = read(kTwoTypes, &out);
  ASSERT_NE(r, nullptr) << out;
  EXPECT_EQ(r->env_depth, 1);
  EXPECT_EQ(r->name_width, 2);
  EXPECT_EQ(r->ws[1], 2.0e-3);
  const int cc = dm_pair_index(1, 1), hc = dm_pair_index(0, 1);
  // ob: a, o, w of set 0 then set 1 interleaved as a[0..1], o[0..1], w[0..1].
  const double ob_cc[6] = {0.31, 0.34, 0.32, 0.35, 0.33, 0.36};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(r->ob[cc][k], ob_cc[k]);
  EXPECT_EQ(r->ob[hc][4], 0.23);
  EXPECT_EQ(r->ob[hc][5], 0.0);
  EXPECT_EQ(r->eb[cc].n, 1);
  EXPECT_EQ(r->eb[cc].v[1], 0.44);
  EXPECT_EQ(r->eb[hc].v[4], 0.53);
  EXPECT_EQ(r->ea[0].v[5], 0.0);
  EXPECT_EQ(r->ea[1].v[5], 1.7);
  EXPECT_EQ(r->ea[1].n, 4);
  EXPECT_EQ(r->ub[1 + 0 * 2][3], 0.64);
  EXPECT_EQ(r->ub[0 + 1 * 2][3], 0.0);
  EXPECT_EQ(r->va[1][1], 0.71);
  EXPECT_EQ(r->va[1][4], 0.72);
  EXPECT_EQ(r->va[1][7], 0.73);
  EXPECT_EQ(r->za[1][1], 0.81);
  EXPECT_EQ(r->za[1][9], 0.83);
  EXPECT_EQ(r->vb[1 + 0 * 2][1], 0.91);
  EXPECT_EQ(r->vb[1 + 0 * 2][16], 0.96);
  EXPECT_EQ(r->zb[0 + 1 * 2][9], 1.03);
  // rb defaults to the mean of the two radii.
  EXPECT_DOUBLE_EQ(r->rb[hc], 1.3);
  EXPECT_EQ(r->pattern[0].named, 0);
  EXPECT_EQ(r->pattern[0].length, 2);
  EXPECT_EQ(r->pattern[0].words[0], (1u << 18) | 1u);
  EXPECT_EQ(r->pattern[1].length, 5);
  release(r);
}

std::string one_type(const std::string& body, const char* n = "n 6 4 1 4 1 1") {
  return std::string("$dmdata\nm 0 1 1 1 1 1\n") + n + "\nt 6 c\n" + body + "\n$end\n";
}

TEST_F(DmParams, ReaderRefusals) {
  struct Case {
    std::string text;
    const char* message; // null: accepted
  };
  const std::string h_type = "$dmdata\nm 0 2 0 0 0 0\nn 1 1 0 1 0 0\nn 6 4 1 4 1 1\n";
  const Case cases[] = {
      {h_type + "ea 1 0 1 2 3 4 5\n$end\n", nullptr},
      {h_type + "ea 6 0 1 2 3 4 5 6\n$end\n", nullptr},
      {h_type + "ea 6 0 1 2 3 4 5\n$end\n", "'ea' !\n"},
      {h_type + "ob 1 6 1 2 3\n$end\n", nullptr},
      {h_type + "ob 6 6 1 2 3 4 5 6\n$end\n", nullptr},
      {h_type + "ob 1 6 1 2 3 4 5 6\n$end\n", "'4' !\n"},
      {h_type + "ub 1 6 1 2 3 4\n$end\n", nullptr},
      {h_type + "ub 1 6 1 2 3 4 5\n$end\n", "'5' !\n"},
      {h_type + "oa 8 1 2 3 4\n$end\n", "'oa' !\n"},
      {h_type + "va 6 0 1 2 3\n$end\n", "'va' !\n"},
      {h_type + "za 6 4 1 2 3\n$end\n", "'za' !\n"},
      {h_type + "qq 1\n$end\n", "'qq' !\n"},
      {h_type + "m 0 1 0 0 0 0\n$end\n", "'m' !\n"},
      {h_type + "ra 1 1.0\n", "'ra' !\n"},
      {"$dmdata\nn 1 1 0 1 0 0\n$end\n", "'n' !\n"},
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 1 2 1 0 0\n$end\n", "'n' !\n"},
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 1 0 1 4 0\n$end\n", "'n' !\n"},
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 1 0 1 0 4\n$end\n", "'n' !\n"},
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 1 0 -1 0 0\n$end\n", "'n' !\n"},  // levels
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 -1 0 1 0 0\n$end\n", "'n' !\n"},  // electrons
      {"$dmdata\nm 0 1 0 0 0 0\nn 256 1 0 1 0 0\n$end\n", "'n' !\n"}, // 8-bit id
      {"$dmdata\nm 0 1 0 0 0 0\nn 1 1 0 1 0 0\nn 6 4 1 4 1 1\n$end\n", "'n' !\n"},
      {"$dmdata\nm 0 -1 0 0 0 0\n$end\n", "'m' !\n"},
      {"$dmdata\nm 0 1 0 2147483647 0 0\n$end\n", "'m' !\n"},  // environment depth
      {one_type("k 6 c 4 1 1 1 0 0\n"), "'k' !\n"},
      {one_type("k 6 x 4\n"), "'k' !\n"},
      {one_type("k 6 c 0\n"), nullptr},
      {"$other\nm 0 0 0 0 0 0\n$end\n", "'dmdata' ?\n"},
      {"$DMDATA\nm 0 0 0 0 0 0\n$foo\n$END\n", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    dmdata_rec* r = read(c.text, &out);
    if (c.message) {
      EXPECT_EQ(r, nullptr) << c.text;
      // The reader's last line; a line naming the place may come before.
      EXPECT_TRUE(out.ends_with(c.message)) << c.text << out;
    } else {
      EXPECT_NE(r, nullptr) << c.text << out;
    }
    release(r);
  }
}

TEST_F(DmParams, ReaderDefaultsAndUnknownTypes) {
  const std::string head = "$dmdata\nm 0 2 1 0 0 0\nn 1 1 0 1 0 0\nn 6 4 1 4 1 1\nt 8 o\n";
  struct Case {
    std::string body;
    double rb; // of the pair (1, 6)
  };
  const Case cases[] = {
      {"ra 1 1.2\nra 6 1.4\n", 1.3},
      {"ra 1 1.2\n", 0.0},
      {"ra 1 1.2\nra 6 0\n", 0.0},
      {"ra 1 1.2\nra 6 1.4\nrb 6 1 0\n", 0.0},
      {"ra 1 1.2\nrb 1 6 2.5\n", 2.5},
  };
  for (const Case& c : cases) {
    dmdata_rec* r = read(head + c.body + "$end\n");
    ASSERT_NE(r, nullptr) << c.body;
    EXPECT_DOUBLE_EQ(r->rb[dm_pair_index(0, 1)], c.rb) << c.body;
    EXPECT_EQ(r->named[0].type, -1);
    release(r);
  }
}

// Reading back what the writer printed gives the same record, to the
// printed decimals, and the same text again.
TEST_F(DmParams, WriterReadsBack) {
  dmdata_rec* r = read(kTwoTypes);
  ASSERT_NE(r, nullptr);
  const std::string text = write(r);
  std::string out;
  dmdata_rec* back = read(text, &out);
  ASSERT_NE(back, nullptr) << text << out;
  ASSERT_EQ(back->nd, r->nd);
  EXPECT_EQ(write(back), text);
  // Every double of the tables agrees to the printed decimals; the
  // integers, names and pattern words exactly.
  const auto* a = reinterpret_cast<const double*>(r->un);
  const auto* b = reinterpret_cast<const double*>(back->un);
  const long doubles = (reinterpret_cast<const char*>(r->type) - reinterpret_cast<const char*>(r->un)) / 8;
  for (long i = 0; i < doubles; ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
  // The pattern descriptors hold addresses; compare their other fields.
  for (int k = 0; k < r->nk; ++k) {
    EXPECT_EQ(r->pattern[k].named, back->pattern[k].named);
    EXPECT_EQ(r->pattern[k].length, back->pattern[k].length);
    for (int w = 0; w <= r->pattern[k].length; ++w)
      EXPECT_EQ(r->pattern[k].words[w], back->pattern[k].words[w]);
  }
  EXPECT_EQ(std::memcmp(r->type, back->type, sizeof(dm_type_entry) * 2), 0);
  EXPECT_EQ(std::memcmp(r->named, back->named, sizeof(dm_named_entry) * 2), 0);
  // The intermediate header is not found again.
  EXPECT_EQ(read(write(r, "*dmdata")), nullptr);
  release(back);
  release(r);
}

TEST_F(DmParams, WriterLinesAndPairDistances) {
  struct Case {
    const char* rb;
    bool printed;
  };
  for (const Case c : {Case{"1.5", false}, Case{"1.6", true}}) {
    dmdata_rec* r = read("$dmdata\nm 0 2 0 0 0 0\nn 1 1 0 1 0 0\nn 6 4 0 4 0 0\nra 1 1.0\nra 6 2.0\nrb 1 6 " +
             std::string(c.rb) + "\n$end\n");
    ASSERT_NE(r, nullptr);
    const std::string text = write(r);
    EXPECT_EQ(text.find("rb   1   6  1.60000000\n") != std::string::npos, c.printed) << text;
    EXPECT_EQ(test::count_of(text, "\nrb "), c.printed ? 1 : 0);
    // No named types: no "t", "un", "zb" or "vb" lines; "m", "ws", "$end" always.
    for (const char* none : {"\nt ", "\nun ", "\nzb ", "\nvb ", "\nk "})
      EXPECT_EQ(test::count_of(text, none), 0) << none;
    EXPECT_EQ(text.substr(0, 22), "$dmdata\nm 0 2 0 0 0 0\n");
    EXPECT_EQ(test::count_of(text, "\nws "), 1);
    EXPECT_EQ(test::count_of(text, "\nza "), 2); // lmax 0: one line per type
    EXPECT_EQ(test::count_of(text, "\nva "), 0); // kmax 0
    EXPECT_NE(text.find("\n$end\n"), std::string::npos);
    release(r);
  }
}

TEST_F(DmParams, PatternCountsPrintSigned) {
  const uint32_t words[] = {dm_env_word(6, 1, 40, 2, 63), dm_env_word(-3, 0, 0, 0, 1), DM_ENV_END};
  const std::string out = test::capture_stdout([&] { dm_print_env_codes(words); });
  EXPECT_EQ(out, "  6 1 -24 2 -1 -3 0 0 0 1\n");
}

fit_param_rec designator(const char* text) {
  fit_param_rec p{};
  std::strncpy(p.name, text, 31);
  return p;
}

TEST_F(DmParams, Designators) {
  dmdata_rec* r = read(kTwoTypes);
  ASSERT_NE(r, nullptr);
  const int cc = dm_pair_index(1, 1), hc = dm_pair_index(0, 1);
  struct Case {
    const char* text;
    double* slot; // null: refused
    int id1, id2;
  };
  const Case cases[] = {
      {"ws", &r->ws[0], -1, -1},
      {"ws anything", &r->ws[0], -1, -1},
      {"sa:r:1", &r->sa[0][1], 1, -1},
      {"oa:wc:6", &r->oa[1][1], 6, -1},
      {"ea:eu:6", &r->ea[1].v[1], 6, -1},
      {"ea:h:6", &r->ea[1].v[5], 6, -1},
      {"ua:o:1", &r->ua[0][4], 1, -1},
      {"ub:u:6:1", &r->ub[1 + 0 * 2][0], 6, 1},
      {"ub:u:1:6", &r->ub[0 + 1 * 2][0], 1, 6},
      {"va:v:2:6", &r->va[1][1], 6, -1},
      {"va:a:3:6", &r->va[1][8], 6, -1},
      {"za:y:0:1", &r->za[0][8], 1, -1},
      {"ob:w:6:1", &r->ob[hc][4], 6, 1},
      {"ob:w:1:6", &r->ob[hc][4], 1, 6},
      {"ob:a:6:6:1", &r->ob[cc][1], 6, 6},
      {"eb:o:6:6:1", &r->eb[cc].v[5], 6, 6},
      {"vb:uj:2:c4:h", &r->vb[1 + 0 * 2][7], 6, 1},
      {"zb:o:3:h:c4", &r->zb[0 + 1 * 2][11], 1, 6},
      {"ea:eux:6", nullptr, 0, 0},
      {"oa:wa:8", nullptr, 0, 0},
      {"va:v:0:6", nullptr, 0, 0},
      {"za:v:4:6", nullptr, 0, 0},
      {"ob:w:6:1:2", nullptr, 0, 0},
      {"ob:x:6:1", nullptr, 0, 0},
      {"zb:c:1:h:no", nullptr, 0, 0},
      {"ra:1", nullptr, 0, 0},
      {"sa:r", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    fit_param_rec p = designator(c.text);
    const int got = dm_parse_designators(&p, r, 1);
    if (!c.slot) {
      EXPECT_LT(got, 0) << c.text;
      continue;
    }
    ASSERT_EQ(got, 1) << c.text;
    EXPECT_EQ(p.value, c.slot) << c.text;
    const int q[8] = {c.id1, c.id1, c.id2, c.id2, -1, -1, -1, -1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p.q[k], q[k]) << c.text;
  }
  // A failure names its position; the entries before it are resolved and
  // those after it untouched.
  fit_param_rec list[4] = {designator("ws"), designator("oa:a:6"), designator("oa:q:6"),
                           designator("sa:a:1")};
  EXPECT_EQ(dm_parse_designators(list, r, 4), -3);
  EXPECT_EQ(list[1].value, &r->oa[1][3]);
  EXPECT_EQ(list[3].value, nullptr);
  EXPECT_EQ(dm_parse_designators(list, r, 0), 0);
  release(r);
}

// The range of each designated slot is the row of the field table that
// the reader takes it through: a set with the slot at -0.5 (and at 0, which
// the pair steepnesses of vb and zb refuse too, and the steepness of an eb
// set with an amplitude), written and read back, is refused exactly where
// the row says so.
TEST_F(DmParams, DesignatorRangesAreThoseOfTheReader) {
  const char* designators[] = {"ws",           "sa:a:1",        "sa:r:1",       "oa:wa:6",
                               "ea:e:6",       "ua:u:6",        "ua:v:6",       "ua:a:6",
                               "ua:b:6",       "ua:o:6",        "ub:u:6:1",     "va:v:2:6",
                               "va:vs:2:6",    "va:a:2:6",      "za:y:1:6",     "ob:a:1:6",
                               "ob:o:1:1",     "ob:w:6:6:1",    "ob:o:6:6:1",   "eb:a:1:6",
                               "vb:u:2:c4:h",  "vb:v:2:c4:h",   "vb:a:2:c4:h",  "vb:o:2:c4:h",
                               "zb:c:1:h:c4",  "zb:a:1:h:c4",   "zb:o:1:h:c4"};
  for (const char* text : designators) {
    SCOPED_TRACE(text);
    const DataFieldSpec* field = dm_designator_field(text);
    ASSERT_NE(field, nullptr);
    const bool with_amplitude = std::string(text) == "eb:a:1:6";
    for (double v : {-0.5, 0.0}) {
      dmdata_rec* r = read(kTwoTypes);
      ASSERT_NE(r, nullptr);
      fit_param_rec p = designator(text);
      ASSERT_EQ(dm_parse_designators(&p, r, 1), 1);
      *p.value = v;
      const std::string text_back = write(r);
      release(r);
      dmdata_rec* back = read(text_back);
      EXPECT_EQ(back != nullptr, field->accepts(v) && !(with_amplitude && v == 0)) << v << "\n" << text_back;
      release(back);
    }
  }
  EXPECT_EQ(dm_designator_field("no:such:1"), nullptr);
}

TEST_F(DmParams, AtomBookkeeping) {
  struct PairCase {
    int n, m, mode, count;
  };
  for (const PairCase c : {PairCase{1, 0, 0, 0}, PairCase{2, 2, 0, 6}, PairCase{2, 2, 1, 6},
                           PairCase{3, 1, 1, 5}, PairCase{3, 1, 0, 4}})
    EXPECT_EQ(dm_pair_count(c.n, c.m, c.mode), c.count) << c.n << c.m << c.mode;
  const int v[4] = {0, 2, -1, 0};
  EXPECT_EQ(dm_count_nonzero(v, 4), 2);

  dmdata_rec* r = read(kTwoTypes);
  ASSERT_NE(r, nullptr);
  // Atoms C H C H O: typing stops at the oxygen, charges summed before it.
  const int Z[5] = {6, 1, 6, 8, 1};
  int tix[5] = {9, 9, 9, 9, 9}, pairs[10] = {}, total = -7;
  EXPECT_EQ(dm_atom_types(tix, pairs, &total, Z, r, 5), -1);
  EXPECT_EQ(total, 9);
  EXPECT_EQ(tix[2], 1);
  EXPECT_EQ(tix[3], 9);
  EXPECT_EQ(pairs[0], 8);
  EXPECT_EQ(pairs[1], 4);
  // Three atoms, the first and third p-atoms.
  const int t3[3] = {1, 0, 1};
  int s[3], nbf = 0, k[3], msum = 0, psum = 0, l[3], qsum = 0, lsum = 0;
  dm_atom_set_counts(s, &nbf, t3, r, 3);
  EXPECT_EQ(nbf, 9);
  dm_atom_kmax(k, &msum, &psum, t3, r, 3);
  EXPECT_EQ(msum, 8 + 3 + 8);
  EXPECT_EQ(psum, 36 + 6 + 36);
  dm_atom_lmax(l, &qsum, &lsum, t3, r, 3);
  EXPECT_EQ(qsum, 4 + 1 + 4);
  EXPECT_EQ(lsum, 5);
  double w[5] = {};
  dm_pair_ob_weights(w, s, t3, r, 3);
  EXPECT_DOUBLE_EQ(w[0], 0.23 * 0.23);
  EXPECT_DOUBLE_EQ(w[1], 0.33 * 0.33);
  EXPECT_DOUBLE_EQ(w[2], 0.36 * 0.36);
  EXPECT_EQ(w[3], 0.00390625);
  EXPECT_DOUBLE_EQ(w[4], 0.23 * 0.23);
  double oa[5];
  dm_atom_oa_weights(oa, s, t3, r, 3);
  EXPECT_EQ(oa[1], 0.3);
  EXPECT_EQ(oa[3], 0.8);
  EXPECT_EQ(oa[4], 0.8);
  // e - u b - v b^2 / 2 with b = -(ea integer): 1 + 2 - 2 = 1, and e alone
  // for the integer 0.
  r->ea[0].v[0] = 1, r->ua[0][0] = 2, r->ua[0][1] = 4;
  const int one[1] = {0};
  double E = -1;
  dm_reference_energy(&E, one, r, 1);
  EXPECT_DOUBLE_EQ(E, 1.0);
  r->ea[0].n = 0;
  dm_reference_energy(&E, one, r, 1);
  EXPECT_DOUBLE_EQ(E, 1.0);
  r->ea[0].v[0] = 3;
  dm_reference_energy(&E, one, r, 1);
  EXPECT_DOUBLE_EQ(E, 3.0);
  double tab[3] = {-1, -1, 5}, diag[2] = {1, 3};
  dm_pair_table_fill_mean(tab, diag, 2);
  EXPECT_EQ(tab[0], 1.0);
  EXPECT_EQ(tab[1], 2.0);
  EXPECT_EQ(tab[2], 5.0);
  release(r);
}

} // namespace
}  // namespace dm_params_test
} // namespace talvero
