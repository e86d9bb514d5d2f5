// Readers of the parametrisation input groups: weights and paths of the
// reference molecules, list files, parameter ties, penalty functions and
// the fit settings; over-long texts and hostile words.
#include "models/model_fit/fit_input_groups.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace fit_input_groups_test {

// Sets HOME for one test and restores it afterwards.
struct HomeGuard {
  // A copy of the text, since setenv may invalidate the pointer that getenv returned. had tells an
  // unset HOME from an empty one, so that the destructor can restore either state.
  std::string old;
  bool had;
  explicit HomeGuard(const std::string& home) : had(std::getenv("HOME") != nullptr) {
    if (had) old = std::getenv("HOME");
    setenv("HOME", home.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early. HOME belongs to the whole process, so a
  // changed value would otherwise reach later tests.
  ~HomeGuard() {
    if (had)
      setenv("HOME", old.c_str(), 1);
    else
      unsetenv("HOME");
  }
};

// Positions in the weight array w, the same numbers that qm_fit_weight_index returns for e, g, f,
// d and ff.
enum { E = 0, G = 1, H = 3, F = 13, D = 14, FF = 15 };

struct Molecules {
  // Stays -1 when the counting pass refuses the input, so a caller can tell an error from an empty
  // group.
  int count = -1;
  std::vector<char> names, paths;
  std::vector<fit_weight_rec> w;
  std::string name(int i) const { return &names[std::size_t(i) * fit_name_bytes]; }
  std::string path(int i) const { return &paths[std::size_t(i) * fit_path_bytes]; }
};

// Counts, then fills; the two passes must agree.
Molecules read_file_group(const std::string& text) {
  Molecules m;
  std::FILE* f = test::text_file(text);
  // Null arrays and the limit -1 ask for the count alone. The file is not rewound before the
  // second call, so the reader has to find its group again by itself.
  int n = qm_fit_read_file_group(f, nullptr, nullptr, nullptr, -1);
  if (n >= 0) {
    // The extra element keeps the arrays non-empty for a count of 0, so data() still points to
    // real storage.
    m.names.assign(std::size_t(n) * fit_name_bytes + 1, '\0');
    m.paths.assign(std::size_t(n) * fit_path_bytes + 1, '\0');
    m.w.resize(std::size_t(n) + 1);
    m.count = qm_fit_read_file_group(f, m.names.data(), m.paths.data(), m.w.data(), n);
    EXPECT_EQ(m.count, n);
  }
  std::fclose(f);
  return m;
}

// lists points into the storage of positions. Moving a Params keeps these pointers valid, but a
// copy would still point into the vectors of its source.
struct Params {
  std::vector<fit_param_rec> d;
  std::vector<int> numbers, positions;
  std::vector<int*> lists;
  int n = 0, nf = 0;
};

Params read_parameters(const std::string& text) {
  Params p;
  std::FILE* f = test::text_file(text);
  qm_fit_read_parameters(f, nullptr, nullptr, nullptr, &p.n, &p.nf);
  p.d.resize(std::size_t(p.n) + 1);
  p.numbers.resize(std::size_t(p.n) + 1);
  p.positions.resize(std::size_t(p.n) + 1);
  // One entry more than there are free parameters: list k runs from lists[k] up to, but not
  // including, lists[k + 1].
  p.lists.resize(std::size_t(p.nf) + 1);
  // The caller sets the first pointer and the reader the others. For "a = b =- c d" the positions
  // are 0, 1, 2, 3 and the second list starts at index 3.
  p.lists[0] = p.positions.data();
  qm_fit_read_parameters(f, p.d.data(), p.numbers.data(), p.lists.data(), &p.n, &p.nf);
  std::fclose(f);
  return p;
}

// An order after a colon does not change the index, and "d:" without a number is still accepted.
// The whole name must match: "c6" is 6, but "c66" gives -1.
TEST(FitInputGroups, WeightIndexOfCategoryNames) {
  const struct {
    const char* text;
    int index;
  } cases[] = {{"e", 0},   {"g", 1},    {"c6", 6},   {"cc", 11}, {"f:3", 13},
               {"ff:4", 15}, {"zz", 16}, {"d:", 14}, {"x", -1},  {"", -1},
               {"c66", -1}, {"abcdefgh", -1}};
  for (const auto& c : cases) EXPECT_EQ(qm_fit_weight_index(c.text), c.index) << c.text;
}

// The molecule name replaces a '*' in the pattern; without one it is appended after a slash. A
// leading '~' becomes HOME, which is why the guard is needed. Percent signs reach the path
// unchanged.
TEST(FitInputGroups, PathPatternsGiveMoleculePaths) {
  HomeGuard home("/home/fit");
  const struct {
    const char* settings;
    const char* path;
  } cases[] = {{"& path = ref/*.inp", "ref/water.inp"},
               {"& path = ref", "ref/water"},
               {"", "/water"},
               {"&path=~/m/*", "/home/fit/m/water"},
               {"& path = %n%s%s/*", "%n%s%s/water"}};
  for (const auto& c : cases) {
    Molecules m = read_file_group(std::string("$file ") + c.settings + "\n water\n$end\n");
    ASSERT_EQ(m.count, 1) << c.settings;
    EXPECT_EQ(m.name(0), "water");
    EXPECT_EQ(m.path(0), c.path) << c.settings;
  }
}

TEST(FitInputGroups, SettingsApplyToLaterEntriesAndModifiersToOne) {
  Molecules m = read_file_group("$title x $end\n$file\n first\n"
                                "& w = 1*e, 0.01*g\n& scf = 3, 0.5\n& hg = 2.5, 4, 7\n& ew=0.25\n&b=1\n"
                                " water\n ammonia w*2\n methane w = 3*h, 0.5*f:3\n wine\n"
                                " ethane w=0.5 * f\n$end\n");
  // The entries are first, water, ammonia, methane, wine and ethane. first stands before the
  // settings and so keeps the defaults, while the other five take them over.
  ASSERT_EQ(m.count, 6);
  const fit_weight_rec def = fit_weight_defaults();
  EXPECT_EQ(m.w[0].w[E], 0.0);
  EXPECT_EQ(m.w[0].h0, -1.0);
  EXPECT_EQ(m.w[0].hg[0], 1);
  EXPECT_EQ(m.w[0].hg[1], 2);
  EXPECT_EQ(m.w[0].scf_mode, 0);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(m.w[i].scf_mode, 3);
    EXPECT_EQ(m.w[i].scf_value, 0.5);
    EXPECT_EQ(m.w[i].h0, 2.5);
    EXPECT_EQ(m.w[i].hg[0], 4);
    EXPECT_EQ(m.w[i].hg[1], 7);
    EXPECT_EQ(m.w[i].ew, 0.25);
    EXPECT_EQ(m.w[i].b, 1);
  }
  EXPECT_EQ(m.w[1].w[E], 1.0);
  EXPECT_EQ(m.w[1].w[G], 0.01);
  // "w*2" scales each weight of the entry: 1 becomes 2 and 0.01 becomes 0.02. The next entry
  // starts again from the setting, so methane has 1 for e.
  EXPECT_EQ(m.w[2].w[E], 2.0);
  EXPECT_EQ(m.w[2].w[G], 0.02);
  // "w =" changes the named weights of this entry only.
  EXPECT_EQ(m.w[3].w[E], 1.0);
  EXPECT_EQ(m.w[3].w[H], 3.0);
  EXPECT_EQ(m.w[3].w[F], 0.5);
  EXPECT_EQ(m.w[3].f_order, 3);
  // A name beginning with w after an entry without weights is a name.
  EXPECT_EQ(m.name(4), "wine");
  EXPECT_EQ(m.w[4].w[E], 1.0);
  EXPECT_EQ(m.w[4].w[H], 0.0);
  EXPECT_EQ(m.w[4].f_order, def.f_order);
  // An item f alone sets the weight only.
  EXPECT_EQ(m.w[5].w[F], 0.5);
  EXPECT_EQ(m.w[5].f_order, def.f_order);
  EXPECT_EQ(m.w[5].ff_order, def.ff_order);
}

TEST(FitInputGroups, OrdersOfDensityAndSecondForceWeights) {
  Molecules m = read_file_group("$file & w = 1*d:2, 2*ff:6 \n a $end");
  ASSERT_EQ(m.count, 1);
  EXPECT_EQ(m.w[0].w[D], 1.0);
  EXPECT_EQ(m.w[0].w[FF], 2.0);
  EXPECT_EQ(m.w[0].d_order, 2);
  EXPECT_EQ(m.w[0].ff_order, 6);
}

// The list name is looked up below the path setting, and the factor after it applies to each entry
// of the list. steam multiplies again by its own factor, so its g weight is 4 * 2 * 0.5 = 4, while
// water has 4 * 2 = 8.
TEST(FitInputGroups, ListFileSetsEnergyAndWeights) {
  std::string list = test::write_temp_file("& e = -76.4\n water\n # skipped words\n steam w*0.5\n", "set.lst");
  std::string dir = list.substr(0, list.rfind('/'));
  Molecules m = read_file_group("$file & path = " + dir + "\n& w = 1*e, 4*g\n @set.lst w*2\n other\n$end");
  ASSERT_EQ(m.count, 3);
  EXPECT_EQ(m.name(0), "water");
  EXPECT_EQ(m.name(1), "steam");
  EXPECT_EQ(m.path(1), dir + "/steam");
  EXPECT_EQ(m.w[0].eo, -76.4);
  EXPECT_EQ(m.w[1].eo, -76.4);
  EXPECT_EQ(m.w[0].w[G], 8.0);
  EXPECT_EQ(m.w[1].w[G], 4.0);
  EXPECT_EQ(m.w[1].w[E], 1.0);
  // The energy set inside the list file ends with that file, and so does the factor 2: other has
  // no energy and the plain weight 4.
  EXPECT_EQ(m.w[2].eo, 0.0);
  EXPECT_EQ(m.w[2].w[G], 4.0);
}

// The counting pass reports each of these errors as -1, so a bad group is found before a caller
// allocates arrays.
TEST(FitInputGroups, FileGroupErrors) {
  const char* cases[] = {
      "$other $end",                       // group missing
      "$file a w = 1*xyz $end",            // no such category
      "$file & w = 1*abcdefghi $end",      // category name too long
      "$file & w = $end",                  // no item
      "$file & colour = 3 $end",           // no such setting
      "$file a w * $end",                  // no factor
      "$file @no-such-list.txt $end",      // unreadable list
      "$file a b c",                       // no $end
  };
  for (const char* c : cases) {
    std::FILE* f = test::text_file(c);
    EXPECT_EQ(qm_fit_read_file_group(f, nullptr, nullptr, nullptr, -1), -1) << c;
    std::fclose(f);
  }
}

TEST(FitInputGroups, LimitAndOverLongTextsAreRefused) {
  std::vector<char> names(2 * fit_name_bytes), paths(2 * fit_path_bytes);
  std::vector<fit_weight_rec> w(2);
  std::FILE* f = test::text_file("$file a b c $end");
  // There is room for two entries and the group has three. The reader refuses the input instead of
  // filling the arrays with the first two.
  EXPECT_EQ(qm_fit_read_file_group(f, names.data(), paths.data(), w.data(), 2), -1);
  std::fclose(f);
  // A name of 127 characters fits, one of 128 does not; a path made longer
  // than 255 characters by the home directory is refused too.
  HomeGuard home("/" + std::string(200, 'h'));
  // HOME has 201 characters and "/m" adds 2; a slash and the 127-character name bring the path to
  // 331. The name alone is within its limit, so this case tests the path length by itself.
  const std::string fits(127, 'n'), too_long(128, 'n'), pattern = "& path = ~/m";
  const struct {
    std::string text;
    int count;
    const char* message;
  } cases[] = {{"$file " + fits + " $end", 1, ""},
               {"$file " + too_long + " $end", -1, "molecule name longer than 127"},
               {"$file " + pattern + "\n" + fits + " $end", -1, "longer than 255"}};
  for (const auto& c : cases) {
    int count = 0;
    std::string out = test::capture_stdout([&] {
      std::FILE* g = test::text_file(c.text);
      count = qm_fit_read_file_group(g, nullptr, nullptr, nullptr, -1);
      std::fclose(g);
    });
    EXPECT_EQ(count, c.count);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // The counting pass above stores nothing, so this reads the longest name once more to check that
  // it arrives uncut.
  Molecules m = read_file_group("$file " + fits + " $end");
  ASSERT_EQ(m.count, 1);
  EXPECT_EQ(m.name(0), fits);
  EXPECT_EQ(m.path(0), "/" + fits);
}

// "=" gives the next name the number of the one before, and "=-" the negative of that number; a
// name without either starts a new one. Hence "a b = c =- d" gives 1, 2, 2, -2. The lists hold
// positions without the sign.
TEST(FitInputGroups, ParameterTiesGiveSignedNumbers) {
  test::init_runtime();
  const struct {
    const char* words;
    std::vector<int> numbers;
    int nf;
    std::vector<std::vector<int>> lists;
  } cases[] = {{"a = b =- c d", {1, 1, -1, 2}, 2, {{0, 1, 2}, {3}}},
               {"a b c", {1, 2, 3}, 3, {{0}, {1}, {2}}},
               {"a b = c =- d", {1, 2, 2, -2}, 2, {{0}, {1, 2, 3}}},
               {"", {}, 0, {}}};
  for (const auto& c : cases) {
    Params p = read_parameters(std::string("$parameter ") + c.words + " $end");
    ASSERT_EQ(p.n, int(c.numbers.size())) << c.words;
    EXPECT_EQ(p.nf, c.nf) << c.words;
    for (int i = 0; i < p.n; ++i) {
      EXPECT_EQ(p.numbers[std::size_t(i)], c.numbers[std::size_t(i)]) << c.words << " " << i;
      EXPECT_EQ(p.d[std::size_t(i)].value, nullptr);
      EXPECT_EQ(p.d[std::size_t(i)].q[0], -1);
    }
    for (int k = 0; k < p.nf; ++k)
      EXPECT_EQ(std::vector<int>(p.lists[std::size_t(k)], p.lists[std::size_t(k) + 1]),
                c.lists[std::size_t(k)])
          << c.words << " " << k;
  }
  Params p = read_parameters("$parameter alpha =- beta $end");
  EXPECT_STREQ(p.d[1].name, "beta");
  // A missing group gives zero parameters and is no error, unlike a missing $file group, which
  // gives -1.
  Params none = read_parameters("$file a $end");
  EXPECT_EQ(none.n, 0);
  EXPECT_EQ(none.nf, 0);
}

TEST(FitInputGroups, BadParameterWordsStopTheRun) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {{"$parameter = a $end", "before the first name"},
               {"$parameter a =- $end", "without a following name"},
               {"$parameter " + std::string(32, 'x') + " $end", "longer than 31"},
               {"$parameter a b", "no '$end'"}};
  for (const auto& c : cases) {
    // A bad word here ends the process, so the reader runs in a child and the test checks its exit
    // status and output.
    test::ChildResult r = test::run_in_child([&] {
      test::init_runtime();
      std::FILE* f = test::text_file(c.text);
      int n = 0, nf = 0;
      qm_fit_read_parameters(f, nullptr, nullptr, nullptr, &n, &nf);
    });
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// Names b, c and e have the numbers 2, 3 and -3, so a term in e counts against c. A new factor
// multiplies the current one until a sign resets it: "2 a 3 b" gives b the value 2 * 3 = 6, but "2
// a + 3 b" gives it 3.
TEST(FitInputGroups, FunctionCoefficientsAndTargets) {
  test::init_runtime();
  Params p = read_parameters("$parameter a b c =- e $end");
  ASSERT_EQ(p.nf, 3);
  const struct {
    const char* words;
    std::vector<double> coef;
  } cases[] = {{"2 a + 3 b - c", {2, 3, -1}},
               {"2 a 3 b", {2, 6, 0}},
               {"- a 0.5 c", {-1, 0, -0.5}}, // the factor carries over a name
               {"a + a", {2, 0, 0}},
               {"e", {0, 0, -1}}}; // e is tied as the negative of c
  for (const auto& c : cases) {
    std::string text = std::string("$function ") + c.words + " @ -1 2 10 0.5\n b @ 0 0 1 0 $end";
    std::FILE* f = test::text_file(text);
    int n = qm_fit_read_functions(f, nullptr, nullptr, p.d.data(), p.numbers.data(), p.nf, p.n);
    ASSERT_EQ(n, 2) << c.words;
    // One row of nf coefficients and four target numbers per function. The start value -7 shows
    // that the reader also writes the zeros of parameters that a function does not name.
    std::vector<double> coef(std::size_t(n * p.nf), -7.0), t(std::size_t(4 * n));
    EXPECT_EQ(qm_fit_read_functions(f, coef.data(), t.data(), p.d.data(), p.numbers.data(), p.nf, p.n), 2);
    std::fclose(f);
    for (int k = 0; k < p.nf; ++k) {
      EXPECT_DOUBLE_EQ(coef[std::size_t(k)], c.coef[std::size_t(k)]) << c.words << " " << k;
      // The second function is "b" with coefficient 1 whatever came before it, so no factor
      // carries over from one function to the next.
      EXPECT_EQ(coef[std::size_t(p.nf + k)], k == 1 ? 1.0 : 0.0) << c.words;
    }
    EXPECT_EQ(t, (std::vector<double>{-1, 2, 10, 0.5, 0, 0, 1, 0}));
  }
  std::FILE* f = test::text_file("$parameter a $end");
  EXPECT_EQ(qm_fit_read_functions(f, nullptr, nullptr, p.d.data(), p.numbers.data(), p.nf, p.n), 0);
  std::fclose(f);
}

// The message shows the word at which reading stopped: a second name without a sign or factor
// between, a second number in a row, a sign after a number, or $end where '@' was still due. With
// too few targets it is the '@' itself.
TEST(FitInputGroups, BadFunctionWordsAreNamed) {
  test::init_runtime();
  Params p = read_parameters("$parameter a b $end");
  const struct {
    const char* words;
    const char* shown;
  } cases[] = {{"a b @ 0 0 1 0", "'b'!\n"},
               {"2 3 a @ 0 0 1 0", "'3'!\n"},
               {"a @ 1 2", "'@'!\n"},
               {"a %n%s%s @ 0 0 1 0", "'%n%s%s'!\n"},
               {"2 + a @ 0 0 1 0", "'+'!\n"},
               {"a", "'$end'!\n"}};
  for (const auto& c : cases) {
    // Starts at 0, so the -1 below can come only from the reader.
    int n = 0;
    std::string out = test::capture_stdout([&] {
      std::FILE* f = test::text_file(std::string("$function ") + c.words + " $end");
      n = qm_fit_read_functions(f, nullptr, nullptr, p.d.data(), p.numbers.data(), p.nf, p.n);
      std::fclose(f);
    });
    EXPECT_EQ(n, -1) << c.words;
    EXPECT_EQ(out, c.shown) << c.words;
  }
}

// Without the group the settings end up at the defaults checked here. iter takes two numbers, and
// the file patterns are stored with their '*' unexpanded.
TEST(FitInputGroups, OptimizeSettings) {
  fit_optimize_rec def;
  std::FILE* f = test::text_file("$file a $end");
  qm_fit_read_optimize(f, &def);
  std::fclose(f);
  EXPECT_EQ(def.qq, 1);
  EXPECT_EQ(def.tol, 1e-4);
  EXPECT_EQ(def.max, 0.25);
  EXPECT_EQ(def.iter[0], 64);
  EXPECT_EQ(def.iter[1], 16);
  EXPECT_EQ(def.raa, 6.0);
  EXPECT_STREQ(def.fmol, "");
  fit_optimize_rec o;
  f = test::text_file("$optimize iter = 5 1 ffrag = x.inp fmol = m*.inp fesp = p*.dat "
                      "qq = 0 tol = 1e-3 sq = mulliken d1 = 0.01 plot = 2 $end");
  qm_fit_read_optimize(f, &o);
  std::fclose(f);
  EXPECT_EQ(o.iter[0], 5);
  EXPECT_EQ(o.iter[1], 1);
  EXPECT_STREQ(o.fmol, "m*.inp");
  EXPECT_STREQ(o.fesp, "p*.dat");
  EXPECT_STREQ(o.sq, "mulliken");
  EXPECT_EQ(o.qq, 0);
  EXPECT_EQ(o.tol, 1e-3);
  EXPECT_EQ(o.d1, 0.01);
  EXPECT_EQ(o.plot, 2);
  const struct {
    std::string text;
    const char* message;
  } bad[] = {{"$optimize speed = 3 $end", "unknown name"},
             {"$optimize sq = " + std::string(32, 's') + " $end", "'sq' longer than 31"},
             {"$optimize fmol = " + std::string(128, 'm') + " $end", "'fmol' longer than 127"}};
  for (const auto& c : bad) {
    // An unknown name or an over-long text ends the process, hence the child.
    test::ChildResult r = test::run_in_child([&] {
      test::init_runtime();
      fit_optimize_rec x;
      std::FILE* g = test::text_file(c.text);
      qm_fit_read_optimize(g, &x);
    });
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // 31 characters are the longest text that sq takes. Reading it back as a string also checks the
  // terminator behind the last character.
  fit_optimize_rec full;
  f = test::text_file("$optimize sq = " + std::string(31, 's') + " $end");
  qm_fit_read_optimize(f, &full);
  std::fclose(f);
  EXPECT_EQ(std::string(full.sq), std::string(31, 's'));
}

} // namespace fit_input_groups_test
} // namespace talvero
