// The per-atom coefficient groups: the writer's body read back, keyed
// reading (absent elements discarded, one entry filling every atom of its
// element, duplicates counted twice, free line layout) and one message per
// kind of error.
#include "analysis/mbf/atom_sets.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_atom_sets_test {
namespace {

using test::mbf_tables_fixture;

// The fixture's tables as reader/writer tables over the blocks U.
mbf_atom_sets sets_of(mbf_tables_fixture& f, const mbf_block_table& U) {
  const mbf_count_tables t = f.view(false);
  mbf_atom_sets s;
  s.blocks = &U;
  s.n = t.n;
  s.c = t.nc;
  s.o = t.no;
  s.lmax = t.lmax;
  s.count = t.count;
  return s;
}

int read_text(const std::string& text, const char* name, const mbf_atom_sets& s) {
  std::FILE* f = std::fopen(test::write_temp_file(text).c_str(), "r");
  const int rc = mbf_read_atom_sets(f, name, s);
  std::fclose(f);
  return rc;
}

TEST(MbfAtomSets, WrittenBodyReadsBackWithWeights) {
  mbf_tables_fixture f = test::two_element_tables();
  const mbf_count_tables t = f.view(false);
  const mbf_block_table U = test::random_square_blocks(t, 11);
  std::vector<double> w0 = {0.25, -0.5, 0.125}, w2 = {0.0, 0.0};
  double* weights[3] = {w0.data(), nullptr, w2.data()};
  const int flags[3] = {1, 0, 0};
  mbf_atom_sets s = sets_of(f, U);
  s.weights = weights;
  s.flags = flags;
  const std::string body = test::capture_stdout([&] { mbf_write_atom_sets(s); });
  // Entry 0 lists l = 0..1 (no kept d column), entry 2 l = 0; the absent one nothing.
  EXPECT_EQ(body.rfind("  0 1\n   3  3\n", 0), 0u) << body;
  EXPECT_NE(body.find("\n  2 0\n   2  1\n"), std::string::npos) << body;
  mbf_block_table R = U;
  std::fill(R.data.begin(), R.data.end(), 0.0);
  std::vector<double> r0(3, 0.0), r2(2, 0.0);
  double* rweights[3] = {r0.data(), nullptr, r2.data()};
  mbf_atom_sets back = sets_of(f, R);
  back.weights = rweights;
  back.flags = flags;
  int filled = -1;
  back.filled = &filled;
  // Two entries filled of three (the absent element has none): the count.
  EXPECT_EQ(read_text("\n$at_d\n" + body + "$end\n", "at_d", back), 2);
  EXPECT_EQ(filled, 2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r0[i], w0[i], 1e-14);
  for (int z : {0, 2})
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l], m = t.nc[z][l] + t.no[z][l];
      for (int k = 0; k < n * m; ++k) EXPECT_NEAR(R.at(z, l)[k], U.at(z, l)[k], 1e-14) << z << l << k;
      // Columns beyond the kept ones are not touched.
      for (int k = n * m; k < n * n; ++k) EXPECT_EQ(R.at(z, l)[k], 0.0);
    }
}

// A molecule O, H, H keyed by atomic number: the heavy tables for O, the
// light ones for each H.
struct water_sets {
  mbf_tables_fixture f;
  mbf_block_table U;
  std::vector<int> keys = {8, 1, 1};
  water_sets() {
    f.add(2, {3, 2, 1}, {1, 0, 0}, {1, 1, 0});
    f.add(1, {2, 1}, {0, 0}, {1, 0});
    f.add(1, {2, 1}, {0, 0}, {1, 0});
    const mbf_count_tables t = f.view(false);
    mbf_alloc_element_blocks(&U, t.n, t.lmax, t.count, 1);
  }
  mbf_atom_sets sets() {
    mbf_atom_sets s = sets_of(f, U);
    s.keys = keys.data();
    return s;
  }
};

const std::string kOxygen = "8 1\n 3 2\n 1 2\n 3 4\n 5 6\n 2 1\n 7\n 8\n";
const std::string kHydrogen = "1 0 2 1 0.5 -0.5\n";

TEST(MbfAtomSets, KeyedReadingFillsEveryAtomOfAnElement) {
  struct Case {
    const char* name;
    std::string body;
    int result;
  };
  const Case cases[] = {
      // Carbon is not in the molecule: read and discarded; lines carry no meaning.
      {"complete", "6 0\n 1 1\n 9.0\n" + kOxygen + kHydrogen, 0},
      {"hydrogen twice", kOxygen + kHydrogen + kHydrogen, 5},
      {"no oxygen", kHydrogen, 2},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    water_sets w;
    mbf_atom_sets s = w.sets();
    int filled = -1;
    s.filled = &filled;
    EXPECT_EQ(read_text("$molecule $end\n$at_c\n" + c.body + "$end\n", "at_c", s), c.result)
        << c.name;
    if (std::string(c.name) == "empty") {
      EXPECT_EQ(filled, 0);
    }
    if (std::string(c.name) != "complete") continue;
    EXPECT_EQ(filled, 3);
    const double o_s[6] = {1, 3, 5, 2, 4, 6}; // column-major 3 x 2
    for (int k = 0; k < 6; ++k) EXPECT_EQ(w.U.at(0, 0)[k], o_s[k]);
    EXPECT_EQ(w.U.at(0, 1)[0], 7.0);
    EXPECT_EQ(w.U.at(0, 1)[1], 8.0);
    for (int a : {1, 2}) {
      EXPECT_EQ(w.U.at(a, 0)[0], 0.5) << a;
      EXPECT_EQ(w.U.at(a, 0)[1], -0.5) << a;
    }
  }
}

TEST(MbfAtomSets, EachErrorHasItsMessage) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"$molecule $end\n", "at_c ?\n"},
      {"$at_c 8 x $end\n", "at_c: q, l ?\n"},
      {"$at_c 1 1 2 1 0.5 0.5 1 1 1.0 $end\n", "at_c: q=1 l=1 !=0\n"},
      {"$at_c 1 0 2 2 0.5 0.5 1 1 $end\n", "at_c: n,m = 2,2 !=2,1 ?\n"},
      {"$at_c 1 0 2 x $end\n", "at_c: n, m ?\n"},
      {"$at_c 1 0 2 1 0.5 y $end\n", "at_c: q=1 l=0 c(2,1) ?\n"},
  };
  for (const Case& c : cases) {
    water_sets w;
    const mbf_atom_sets s = w.sets();
    int rc = 0;
    const std::string out = test::capture_stdout([&] { rc = read_text(c.text, "at_c", s); });
    EXPECT_EQ(rc, -1) << c.text;
    EXPECT_EQ(out, c.message) << c.text;
  }
  // Two atoms of one key with different tables cannot share an entry.
  water_sets w;
  w.f.n[2][0] = 3;
  int rc = 0;
  const std::string out =
      test::capture_stdout([&] { rc = read_text("$at_c " + kHydrogen + "$end\n", "at_c", w.sets()); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out, "at_c: k=2,3 q=1 l=0 n,m=2,1!=3,1\n");
}

} // namespace
}  // namespace mbf_atom_sets_test
} // namespace talvero
