// The fragment-template record: its size, the "$mmfrag" text form with
// element and pair radii and a template, the default pair radii, and the
// refused lines with their messages.
#include "models/mm0/mm_fragments.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace talvero::mm_fragments_test {
namespace {

struct Read {
  std::unique_ptr<mmfrag_rec> rec = std::make_unique<mmfrag_rec>();
  int result = 0;
  std::string out;
};

Read read(const std::string& text) {
  Read r;
  std::FILE* f = test::text_file(text);
  r.out = test::capture_stdout([&] { r.result = mm_read_fragments(f, "mmfrag", r.rec.get()); });
  std::fclose(f);
  return r;
}

TEST(MmFragments, HydroxylTemplateAndRadii) {
  const Read r = read(R"($mmfrag
 a 1 0.31 A
 a 8 0.66 A
 a 6 1.0
 a 7 2.0
 b 9 1 1.5
 b 1 17 2.5 A
 @ hydroxyl 5 2 2 0
 8  2 -1 : OH 1
 1  1 0 : HO 1
 @ ch 0 3 4 0
 6  2 3 -2 _0 *
 1  1 0
 1  1 0 : Hc 2
$end
)");
  ASSERT_EQ(r.result, 2) << r.out;
  const mmfrag_rec& m = *r.rec;
  EXPECT_EQ(m.nfrag, 2);
  const double bohr = 0.529177249;
  EXPECT_DOUBLE_EQ(m.radius[1], 0.31 / bohr);
  EXPECT_DOUBLE_EQ(m.radius[6], 1.0);
  // Default pair radius a + b + ab / (a + b); 0 when a radius is missing.
  EXPECT_NEAR(m.pair_radius[mm_element_pair(6, 7)], 3.0 + 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(m.pair_radius[mm_element_pair(7, 6)], 3.0 + 2.0 / 3.0, 1e-15);
  EXPECT_EQ(m.pair_radius[mm_element_pair(6, 9)], 0.0);
  // "b" lines in either order; A marks angstrom.
  EXPECT_EQ(m.pair_radius[mm_element_pair(1, 9)], 1.5);
  EXPECT_DOUBLE_EQ(m.pair_radius[mm_element_pair(17, 1)], 2.5 / bohr);

  const mm_fragment& h = m.frag[0];
  EXPECT_STREQ(h.name, "hydroxyl");
  EXPECT_EQ(h.code, 5);
  EXPECT_EQ(h.natom, 2);
  EXPECT_EQ(h.element[0], 8);
  EXPECT_EQ(h.bond_range[0][0], 2);
  EXPECT_EQ(h.bond_range[0][1], 2);
  EXPECT_EQ(h.bond_range[1][0], 1);
  EXPECT_EQ(h.bond_range[1][1], 1);
  EXPECT_EQ(h.owned[0], 1);
  EXPECT_STREQ(h.label[0], "OH");
  EXPECT_STREQ(h.label[1], "HO");
  EXPECT_EQ(h.nbr_start[1], 1);
  EXPECT_EQ(h.nbr_start[2], 2);
  EXPECT_EQ(h.nbr[0], 1);
  EXPECT_EQ(h.nbr[1], 0);
  EXPECT_EQ(h.nbr_order[0], 1);

  // Two neighbours, terminator -2 and "_0": 2 .. 4 bonds; a context atom.
  const mm_fragment& c = m.frag[1];
  EXPECT_EQ(c.bond_range[0][0], 2);
  EXPECT_EQ(c.bond_range[0][1], 4);
  EXPECT_EQ(c.owned[0], 0);
  EXPECT_STREQ(c.label[0], "");
  EXPECT_EQ(c.nbr_order[0], 0);
  EXPECT_STREQ(c.label[2], "Hc");
  EXPECT_EQ(c.nbr_order[c.nbr_start[2]], 2);
}

TEST(MmFragments, MissingGroupAndRefusedLines) {
  const Read none = read("$other\n$end\n");
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.rec->nfrag, 0);
  EXPECT_EQ(none.rec->pair_radius[mm_element_pair(1, 8)], 0.0);

  struct Case {
    std::string body, line;
  };
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < 129; ++i) s += " @ f" + std::to_string(i) + " 0 1 0 0\n 1 0\n";
    return s;
  }();
  const Case cases[] = {
      {" @ big 0 33 2 0\n", "error: big: N=33 L=2 nx=0\n"},
      {" @ w 0 3 1 0\n 8 2 3 0\n", "w: >\n"},
      {" @ w 0 2 2 0\n 8 2 x\n", "w: k\n"},
      {" @ w 0 2 2 0\n 8 2 0 : OH\n", "w: b\n"},
      {" @ w 0 2 2 0\n x\n", "w: q\n"},
      {" @ w 0 2 2 1\n 8 2 0\n 1 1 0\n 1 1 2\n", "w: +\n"},
      {" c 1 2\n", "error!\n"},
      {" a x 1.0\n", "error!\n"},
      // Limits of the record: elements 0 .. 102, atoms 1 .. N, 128
      // templates, names of at most 31 characters.
      {" @ w 0 1 0 0\n 103 0\n", "w: Z=103 ?\n"},
      {" a 103 1.0\n", "error!\n"},
      {" @ w 0 2 2 0\n 8 3 0\n", "w: atom 3 ?\n"},
      {" @ w 0 2 2 1\n 8 2 0\n 1 1 0\n 1 1 2 3 1\n", "w: +\n"},
      {many, "error: f128: more than 128 fragments\n"},
      {" @ " + std::string(32, 'f') + " 0 1 0 0\n 1 0\n",
       "error: " + std::string(32, 'f') + ": N=1 L=0 nx=0\n"},
  };
  for (const Case& c : cases) {
    const Read r = read("$mmfrag\n" + c.body + "$end\n");
    EXPECT_EQ(r.result, -1) << c.body;
    EXPECT_EQ(r.rec->nfrag, -1) << c.body;
    EXPECT_EQ(r.out, c.line) << c.body;
  }
}

} // namespace
} // namespace talvero::mm_fragments_test
