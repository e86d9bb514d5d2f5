// The QM parameter set: the reader over a small synthetic section (H, and C
// and O sharing one type), values in their places and the defaults (rb as
// the mean of ra, the qa and q2a l = 0 values), the k records and their
// per-entry table, block sizes without entries, the representative element
// of a type, relocation by qm_fix_pointers, the stored record, the reader's
// messages and stops, the built-in valence tables and the `scf` options.
#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_text.hpp"
#include "models/qm_params/qm_valence.hpp"

#include "input/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace qm_param_set_test {
namespace {

// Entries are numbered by increasing atomic number: H is 0, C is 1 and O is 2. The "~" before 8
// joins O to the type of C, so there are three entries but only two types, 0 for H and 1 for C and
// O. Other tests edit this text by searching for pieces of its lines, so changing a line here can
// also break their search strings.
const char* const QM_SECTION = R"(text before the section is ignored
$qmdata
m 0 K*1.5 0 0 0
n 1 0 0 1
n 6 1 0 2 2
n ~8 1 0 2 4
l 7 2 4
ra 1 0.6
ra 6 0.8
fa 1 0 -0.5
fb 1 6 0 1 0 b* 0.1 0.2 0.3 1.5 2.0
eb 1 6 0.4 0.5 0.6 1.2
f1b 1 6 0 0 0 0.1 0.1 0.1 1.0
f1b 6 1 0 0 0 0.2 0.2 0.2 2.0
qa 6 1 1 0 0.75
k 6 0.25 3
 1 2 3 4 5
k 8 0.5 1
 7 0 0 0 0
$end
)";

// Passes the text through a temporary stdio file and hands the reader a null pointer to fill in.
// The file can be closed before the set is used.
qmdata_rec* qm_read_section(const std::string& text, int echo = 0) {
  std::FILE* f = test::text_file(text);
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, echo);
  std::fclose(f);
  return q;
}

// Replaces the first occurrence of from by to.
std::string qm_edited(std::string text, const std::string& from, const std::string& to) {
  // A search string that isn't found fails the test but doesn't end it. The text is returned
  // unchanged, so later checks then run on the unedited section.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class QmParamSet : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmParamSet, ReaderPutsValuesInTheirPlaces) {
  qmdata_rec* q = qm_read_section(QM_SECTION);
  // With the three n lines, entry_of_z maps 6 to entry 1, while 7 has no n line and gives -1. The
  // type of O (entry 2) is 1, and C, with the same L sets, stands for that type.
  EXPECT_EQ(q->n_entries, 3);
  EXPECT_EQ(q->n_types, 2);
  EXPECT_EQ(q->max_l, 1);
  EXPECT_EQ(q->l_first, 7);
  // The one word K*1.5 on the m line sets both the scale and the flag.
  EXPECT_DOUBLE_EQ(q->options.k_scale, 1.5);
  EXPECT_EQ(q->options.k_flag, 1);
  EXPECT_EQ(q->entry_of_z[6], 1);
  EXPECT_EQ(q->entry_of_z[7], -1);
  EXPECT_EQ(q->type_of_entry[2], 1);
  EXPECT_EQ(q->rep_of_type[1], 6);
  EXPECT_EQ(q->valence[1][0], 2);
  EXPECT_EQ(q->valence[2][1], 4);
  EXPECT_DOUBLE_EQ(qm_entry_doubles(q, QS_FA)[0][0], -0.5);

  // fb (H, C) tuple (0, 1, 0): second tuple of fb(x = 0, y = 1).
  const qm_radial_rec& fb = qm_pair_blocks(q, QS_FB)[qm_packed(1, 0)][1];
  // The stored order differs from the written one: the fourth number, 1.5, goes to d[0], the first
  // three to d[1] to d[3], and the fifth to d[4]. The letter b gives form 1 and the star sets
  // marks. The eb line below has neither, takes four numbers and leaves d[4] at 0.
  EXPECT_EQ((std::vector<double>(fb.d, fb.d + 5)), (std::vector<double>{1.5, 0.1, 0.2, 0.3, 2.0}));
  EXPECT_EQ(fb.form, 1);
  EXPECT_EQ(fb.marks, 1);
  const qm_radial_rec& eb = qm_radials(q, QS_EB)[qm_packed(0, 1)];
  EXPECT_EQ((std::vector<double>(eb.d, eb.d + 5)), (std::vector<double>{1.2, 0.4, 0.5, 0.6, 0.0}));
  EXPECT_EQ(eb.form, 0);
  EXPECT_EQ(eb.marks, 0);
  // f1b (1, 6) and (6, 1) are two places: t1 + T t2.
  EXPECT_DOUBLE_EQ(qm_pair_blocks(q, QS_F1B)[0 + 2 * 1][0].d[0], 1.0);
  // With T = 2 the pair (1, 6) lies at 0 + 2 * 1 = 2 and (6, 1) at 1 + 2 * 0 = 1, so neither line
  // overwrites the other.
  EXPECT_DOUBLE_EQ(qm_pair_blocks(q, QS_F1B)[1 + 2 * 0][0].d[0], 2.0);

  // rb: the mean of two positive ra values, else 0.
  const double* rb = qm_doubles(q, QS_RB);
  // This table is packed by entry, not by type, so C and O have separate values although they
  // share fb. H with C gives (0.6 + 0.8) / 2 = 0.7; O has no ra line, so H with O gives 0.
  EXPECT_DOUBLE_EQ(rb[qm_packed(0, 1)], 0.7);
  EXPECT_DOUBLE_EQ(rb[qm_packed(0, 0)], 0.6);
  EXPECT_DOUBLE_EQ(rb[qm_packed(0, 2)], 0.0);
  // qa defaults at l = 0 (tuples of qa(1): (0,0,0) (0,1,1) (1,1,0) (1,1,2)),
  // one of them overridden.
  const double* qa = qm_entry_doubles(q, QS_QA)[1];
  // The qa line names tuple (1,1,0), the third in the list, so 0.75 lands at index 2. The tuples
  // with a last number above 0 stay at 0.
  EXPECT_EQ((std::vector<double>(qa, qa + 4)), (std::vector<double>{1.0, 0.0, 0.75, 0.0}));
  EXPECT_DOUBLE_EQ(qm_entry_doubles(q, QS_QA)[0][0], 1.0);
  EXPECT_DOUBLE_EQ(qm_entry_doubles(q, QS_Q2A)[0][0], 1.0);

  // k records: rows with the first two numbers swapped, end rows, the
  // per-entry table of first records.
  int** k = qm_k_records(q);
  // Rows are five ints wide. The first holds the atomic number in its second place and the last
  // number of the k line in its fifth; the written row 1 2 3 4 5 follows as 2 1 3 4 5, and a row
  // starting with -1 ends the record.
  EXPECT_EQ((std::vector<int>(k[0], k[0] + 15)),
            (std::vector<int>{0, 6, 0, 0, 3, 2, 1, 3, 4, 5, -1, 0, 0, 0, 0}));
  EXPECT_EQ((std::vector<int>(k[1], k[1] + 10)), (std::vector<int>{0, 8, 0, 0, 1, 0, 7, 0, 0, 0}));
  // The table has one element more than there are entries, so the records of entry e run from
  // element e up to, not including, element e + 1: none for H, record 0 for C, record 1 for O.
  EXPECT_EQ((std::vector<int>(qm_k_first(q), qm_k_first(q) + 4)), (std::vector<int>{0, 0, 1, 2}));
  EXPECT_DOUBLE_EQ(qm_doubles(q, QS_KX)[1], 0.5);
  EXPECT_EQ(q->size, qm_block_size(q));
}

TEST_F(QmParamSet, BlockSizesWithoutEntries) {
  // The arrays are indexed by atomic number from 0 to QM_MAX_Z inclusive, hence the extra element.
  const std::vector<int> minus_v(QM_MAX_Z + 1, -1);
  const int* minus = minus_v.data();
  const int valence[QM_MAX_Z + 1][4] = {};
  const qm_option_rec options{};
  struct Case {
    // The second case is 132 bytes larger, which equals two pointers (16), two doubles (16) and 2
    // + 3 rows of five 4-byte ints (100): each record adds a leading row to the rows asked for.
    int records, rows, size;
  } const cases[] = {{0, 0, 12516}, {2, 3, 12648}};
  for (const Case& c : cases) {
    qmdata_rec* q = nullptr;
    qm_build_param_blob(&q, minus, minus, minus, minus, valence, &options, c.records, c.rows);
    EXPECT_EQ(q->size, c.size);
    EXPECT_EQ(q->max_l, -1);
    for (int k = 0; k < QM_LIST_COUNT; ++k) EXPECT_EQ(q->list_count[k], 0);
  }
  // An element with L1 = -1 is no entry whatever its other sets.
  int l2[QM_MAX_Z + 1];
  for (int& v : l2) v = -1;
  l2[5] = 2;
  qmdata_rec* q = nullptr;
  qm_build_param_blob(&q, minus, minus, l2, minus, valence, &options, 0, 0);
  EXPECT_EQ(q->size, 12516);
}

// Elements 6 and 7 share type 0 and differ only in L2. The one with L2 = 2 must be chosen
// whichever comes first, and the type's own L2 is that larger value.
TEST_F(QmParamSet, RepresentativeOfATypeHasTheLargestSets) {
  struct Case {
    int l2a, l2b, rep;
  } const cases[] = {{0, 2, 7}, {2, 0, 6}};
  for (const Case& c : cases) {
    int type[QM_MAX_Z + 1], l1[QM_MAX_Z + 1], l2[QM_MAX_Z + 1], l3[QM_MAX_Z + 1];
    for (int z = 0; z <= QM_MAX_Z; ++z) type[z] = l1[z] = l2[z] = l3[z] = -1;
    type[6] = type[7] = 0;
    l1[6] = l1[7] = 1;
    l2[6] = c.l2a;
    l2[7] = c.l2b;
    const int valence[QM_MAX_Z + 1][4] = {};
    const qm_option_rec options{};
    qmdata_rec* q = nullptr;
    qm_build_param_blob(&q, type, l1, l2, l3, valence, &options, 0, 0);
    EXPECT_EQ(q->rep_of_type[0], c.rep);
    EXPECT_EQ(q->type_l2[0], 2);
  }
}

// Every pointer the block holds, in a fixed order.
std::vector<const char*> pointers(const qmdata_rec* q) {
  // Two blocks are compared element by element, so the order here must depend only on counts that
  // both share. Lists with a zero count are left out.
  std::vector<const char*> p;
  for (int s = 0; s < QS_SLOTS; ++s) p.push_back(static_cast<const char*>(q->slot[s]));
  for (int k = 0; k < QM_LIST_COUNT; ++k)
    if (q->list_count[k] > 0) p.push_back(reinterpret_cast<const char*>(q->list[k]));
  const int ne = q->n_entries, nt = q->n_types;
  for (int s : {QS_FA, QS_GA, QS_QA, QS_AFB, QS_AG1B})
    for (int e = 0; e < ne; ++e) p.push_back(reinterpret_cast<const char*>(qm_entry_doubles(q, s)[e]));
  // F1B keeps both orders of a type pair and so has nt * nt blocks; the others are packed, with nt
  // * (nt + 1) / 2. For two types that is 4 against 3.
  for (int s : {QS_FB, QS_F1B, QS_G11B, QS_WB})
    for (int i = 0; i < nt * nt; ++i)
      if (s == QS_F1B || i < nt * (nt + 1) / 2)
        p.push_back(reinterpret_cast<const char*>(qm_pair_blocks(q, s)[i]));
  // A packed pair of entries combined with any third entry gives ne * ne * (ne + 1) / 2 blocks, 18
  // for three entries.
  for (int s : {QS_FC, QS_UC})
    for (int i = 0; i < ne * ne * (ne + 1) / 2; ++i)
      p.push_back(reinterpret_cast<const char*>(qm_triad_blocks(q, s)[i]));
  for (int r = 0; r < q->n_k; ++r) p.push_back(reinterpret_cast<const char*>(qm_k_records(q)[r]));
  return p;
}

TEST_F(QmParamSet, MovedCopyIsRebuiltByFixPointers) {
  // The edited m line names ec, fc and uc, and an fc line is added, so that the moved block has a
  // three-centre value to look up afterwards.
  const std::string text = qm_edited(qm_edited(QM_SECTION, "m 0 K*1.5 0 0 0", "m 0 ec fc uc"), "eb 1 6",
                                  "fc 1 6 6 0 1 0 0 b 1 2 3 4 5 6 7 8 9 10 11 3\neb 1 6");
  qmdata_rec* q = qm_read_section(text);
  const int size = q->size;
  auto* copy = static_cast<qmdata_rec*>(mem(nullptr, size + 64, 1));
  // After this copy the nested pointer tables still hold addresses inside q. One that
  // qm_fix_pointers left alone would differ from the original by 0 instead of by shift.
  std::memcpy(static_cast<void*>(copy), q, static_cast<std::size_t>(size));
  // Garbage in every pointer of the header and of the data area's arrays.
  std::memset(copy->slot, 0x5a, sizeof copy->slot);
  std::memset(copy->list, 0x5a, sizeof copy->list);
  qm_fix_pointers(copy);
  const std::vector<const char*> a = pointers(q), b = pointers(copy);
  const std::ptrdiff_t shift = reinterpret_cast<const char*>(copy) - reinterpret_cast<const char*>(q);
  ASSERT_EQ(a.size(), b.size());
  // Each rebuilt pointer must sit at the same offset in the copy as its counterpart in q, so all
  // differences equal the distance between the blocks.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i] - a[i], shift) << i;
  EXPECT_DOUBLE_EQ(copy->f0, q->f0);
  // The fc value through the rebuilt pointers: tuple (0 1 0 0) of fc(0, 1).
  const qm_triad_rec& t = qm_triad_blocks(copy, QS_FC)[1 + 3 * qm_packed(0, 1)][1];
  EXPECT_EQ(t.form, 1);
  // The eleven numbers after the letter b are split: 1 to 5 fill t.b and 6 to 11 fill t.h, so the
  // last elements are 5 and 11. The closing 3 goes to extra.
  EXPECT_DOUBLE_EQ(t.b[4], 5.0);
  EXPECT_DOUBLE_EQ(t.h[5], 11.0);
  EXPECT_EQ(t.extra, 3);
}

TEST_F(QmParamSet, StoredRecordLoadsAtANewAddress) {
  qmdata_rec* q = qm_read_section(QM_SECTION);
  qm_store_param_blob(q, rec::qmdata.text);
  // The stored record begins with the block's size as a 32-bit integer.
  const int32_t size = test::values<int32_t>(rec::qmdata.text, 1)[0];
  EXPECT_EQ(size, q->size);
  qmdata_rec* loaded = qm_load_param_blob(rec::qmdata.text);
  EXPECT_NE(loaded, q);
  // Reading through nested pointers shows that the loaded block is usable at its own address, not
  // merely equal in its plain values.
  EXPECT_DOUBLE_EQ(qm_pair_blocks(loaded, QS_FB)[qm_packed(1, 0)][1].d[4], 2.0);
  EXPECT_EQ(qm_k_records(loaded)[1][1], 8);
}

TEST_F(QmParamSet, EchoAndUnknownWords) {
  const std::string text = qm_edited(QM_SECTION, "eb 1 6", "xyz 3 q\neb 1 6");
  const std::string out = test::capture_stdout([&] { qm_read_section(text, 1); });
  // Each word of the unknown line is reported by itself, and reading goes on: the qa and k lines
  // echoed below come after it in the section.
  EXPECT_EQ(test::count_of(out, " ? 'xyz'\n"), 1);
  EXPECT_EQ(test::count_of(out, " ? '3'\n"), 1);
  EXPECT_EQ(test::count_of(out, " ? 'q'\n"), 1);
  EXPECT_NE(out.find("m 0  0 0 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("n   8 (  1): L=1,0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fb 1,6: L=0,1 m=0 ij= 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("qa 6: L=1,1;0 ij=2 e=  0.750000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("k   6: m=  2\n"), std::string::npos) << out;
}

TEST_F(QmParamSet, ReaderStops) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  std::string many = "$qmdata\nm 0 0 0 0\n";
  // Starting at 0 gives 103 increasing atomic numbers, one more than the 102 entries the reader
  // accepts, without tripping the check on their order.
  for (int z = 0; z <= QM_MAX_Z; ++z) many += "n " + std::to_string(z) + " 0 -1 1\n";
  many += "$end\n";
  // Most cases change one spot of the valid section. For example, the two k records need two rows
  // each, the written one and an end row, so lowering the room on the l line from 4 to 3 stops the
  // reader at the second record.
  const Case cases[] = {
      {"missing section", "$other\n$end\n", {"\n 'qmdata'?\n''\n"}},
      {"second m line", qm_edited(QM_SECTION, "eb 1 6", "m 0 0 0 0\neb 1 6"), {"'m'\n"}},
      {"n not increasing", qm_edited(QM_SECTION, "n ~8", "n ~6"), {"'n'\n"}},
      {"Z1 above Z2", qm_edited(QM_SECTION, "fb 1 6", "fb 6 1"), {" ! '", "'fb'\n"}},
      {"tuple not in its list", qm_edited(QM_SECTION, "fb 1 6 0 1 0", "fb 1 6 1 1 0"), {"'fb'\n"}},
      {"element without entry", qm_edited(QM_SECTION, "ra 6 0.8", "ra 7 0.8"), {" ! '7'\n", "'ra'\n"}},
      {"L beyond the entry", qm_edited(QM_SECTION, "fa 1 0", "fa 1 1"), {"'fa'\n"}},
      {"k out of entry order", qm_edited(QM_SECTION, "k 8 0.5", "k 1 0.5"), {"'k'\n"}},
      {"k row negative second", qm_edited(QM_SECTION, " 7 0 0 0 0", " 7 -1 0 0 0"), {"'k'\n"}},
      {"k rows beyond the room", qm_edited(QM_SECTION, "l 7 2 4", "l 7 2 3"), {"'k'\n"}},
      {"k short row", qm_edited(QM_SECTION, " 7 0 0 0 0", " 7 0 0 0"), {"'k'\n"}},
      {"joined type with other sets", qm_edited(QM_SECTION, "n ~8 1 0", "n ~8 1 -1"), {"'n'\n"}},
      {"joined before any type", "$qmdata\nm 0 0 0 0\nn ~1 0 0 1\n$end\n", {"'n'\n"}},
      {"L above 3", qm_edited(QM_SECTION, "n 1 0 0 1", "n 1 4 0 1 1 1 1 1"), {"'n'\n"}},
      {"invalid m line", qm_edited(QM_SECTION, "m 0 K*1.5 0 0 0", "m 0 K*1.5 0 xx 0"), {"'m'\n"}},
      {"103 entries", many, {"more than 102", "'n'\n"}},
      {"no $end", "$qmdata\nm 0 0 0 0\nn 1 0 0 1\nea 1 0.5\n", {"'$end'\n"}},
      {"not a number", qm_edited(QM_SECTION, "ra 6 0.8", "ra 6 nan"), {" ! 'nan'\n", "'ra'\n"}},
      {"negative rb", qm_edited(QM_SECTION, "ra 6 0.8", "ra 6 0.8\nrb 1 6 -0.5"), {" ! '-0.5'\n", "'rb'\n"}},
  };
  for (const Case& c : cases) {
    // A stop ends the process with status 1, so each case runs in a child and its output is
    // searched there. Every listed message must appear, but their order isn't checked.
    const test::ChildResult r = test::run_in_child([&] { qm_read_section(c.text); });
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST_F(QmParamSet, EntryScalarAndPairRadiusDefaults) {
  qmdata_rec* q = qm_read_section(QM_SECTION);
  // The three calls below read on from one another in this stream, so their order matters.
  std::FILE* f = test::text_file(" 6 -0.125\n 7 1.0\n x");
  double* ea = qm_doubles(q, QS_EA);
  const std::string out = test::capture_stdout([&] { EXPECT_EQ(qm_read_entry_scalar(f, ea, q, 1), 0); });
  EXPECT_EQ(out, "ea 6: e= -0.125000\n");
  EXPECT_EQ(ea[1], -0.125);
  EXPECT_EQ(qm_read_entry_scalar(f, ea, q, 0), -1);  // no entry for 7
  EXPECT_EQ(qm_read_entry_scalar(f, ea, q, 0), -1);  // not a number
  std::fclose(f);
  // Negative values become the mean of two positive radii, else 0; set
  // values stay.
  double rb[6] = {-1, -1, -1, 0.25, -1, -1};
  const double ra[3] = {0.5, 1.5, 0.0};
  qm_default_pair_radii(rb, ra, 3);
  EXPECT_EQ((std::vector<double>(rb, rb + 6)), (std::vector<double>{0.5, 1.0, 1.5, 0.25, 0.0, 0.0}));
}

TEST(QmValenceTables, WholeTableAndEdges) {
  // The 99 marks elements that the copy didn't write.
  std::vector<int> l(103, 99), e(103, 99);
  qm_copy_valence_lmax(l.data(), 102);
  qm_copy_valence_electrons(e.data(), 102);
  // Each row is the atomic number, the expected highest l and the expected electron count.
  const int checks[][3] = {{0, -1, 0}, {6, 1, 4}, {26, 2, 8}, {30, 1, 12}, {20, 2, 2},
                           {64, 3, 10}, {102, 3, 16}, {1, 0, 1}, {86, 1, 8}};
  for (const auto& c : checks) {
    EXPECT_EQ(l[c[0]], c[1]) << c[0];
    EXPECT_EQ(e[c[0]], c[2]) << c[0];
  }
  // The second argument is the last atomic number to copy, inclusive: 0 writes one element and -1
  // writes none.
  std::vector<int> one(2, 99);
  qm_copy_valence_lmax(one.data(), 0);
  EXPECT_EQ(one, (std::vector<int>{-1, 99}));
  qm_copy_valence_electrons(one.data(), -1);
  EXPECT_EQ(one, (std::vector<int>{-1, 99}));
}

TEST(QmScfOptions, DefaultsKeysAndAbbreviations) {
  test::init_runtime();
  // Left uninitialised, so the defaults checked below must come from the reader, even when the
  // input has no scf group.
  qmctrl_rec r;
  test::set_input("$title\nx\n$end\n");
  ASSERT_EQ(qm_read_scf_options(&r), 0);
  EXPECT_EQ(r.convergence[0], 1e-8);
  EXPECT_EQ(r.convergence[1], 1e-6);
  EXPECT_EQ(r.distance[0], 25.0);
  EXPECT_EQ((std::vector<double>(r.penalty, r.penalty + 5)), (std::vector<double>{1, 1, 1, 0, 0}));
  EXPECT_EQ(r.restrict_, -1);
  EXPECT_EQ(r.direct, -1);
  EXPECT_EQ(r.iterations[0], 25);
  EXPECT_EQ(r.iterations[1], 24);
  EXPECT_EQ(r.print, 1);
  // With restrict_ at -1 the answer depends on the second argument; an explicit 0, set further
  // down, makes it false for 1 as well.
  EXPECT_TRUE(qm_restricted(r, 1));
  EXPECT_FALSE(qm_restricted(r, 2));

  // Keys may be shortened: di reaches distance while dir reaches direct. Giving one value replaces
  // only the first element, so iterations[1] stays 24 and distance[1] stays 1.0.
  test::set_input("$scf\n iterations=40\n di=30.0\n dir=2\n ij=1,2\n restrict=0\n$end\n");
  ASSERT_EQ(qm_read_scf_options(&r), 0);
  EXPECT_EQ(r.iterations[0], 40);
  EXPECT_EQ(r.iterations[1], 24);
  EXPECT_EQ(r.distance[0], 30.0);
  EXPECT_EQ(r.distance[1], 1.0);
  EXPECT_EQ(r.direct, 2);
  EXPECT_EQ((std::vector<int>(r.ijmix, r.ijmix + 4)), (std::vector<int>{1, 2, 0, 0}));
  EXPECT_FALSE(qm_restricted(r, 1));

  // A single i is taken as iterations, although ij also begins with that letter.
  test::set_input("$scf i=7 $end\n");
  ASSERT_EQ(qm_read_scf_options(&r), 0);
  EXPECT_EQ(r.iterations[0], 7);

  test::set_input("$scf frobnicate=1 $end\n");
  // An unknown key is returned as -1 rather than ending the process, so no child is needed; the
  // capture keeps any message out of the test output.
  test::capture_stdout([&] { EXPECT_EQ(qm_read_scf_options(&r), -1); });
}

} // namespace
}  // namespace qm_param_set_test
} // namespace talvero
