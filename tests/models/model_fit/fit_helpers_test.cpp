// Helpers of the parametrisation: reference packing with the density
// blocks against dense products, the category split of the square sum, the
// potential files, parameter concerns, balancing, the distance table and
// the two block kernels.
#include "models/model_fit/fit_helpers.hpp"

#include "molecule/molecule_record.hpp"
#include "fit_atoms_molecule.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace fit_helpers_test {
namespace {

std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

// Used to build expected table rows. vsnprintf cuts the text at 255 characters; a distance row
// with a short name takes 44, newline included.
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Names as the file group stores them, fit_name_bytes apart.
std::vector<char> name_block(const std::vector<std::string>& names) {
  // std::string::copy writes no terminator, so the zero fill supplies it. With at most
  // fit_name_bytes - 1 characters copied, the last byte of each slot stays zero even for an
  // over-long name.
  std::vector<char> b(names.size() * fit_name_bytes, '\0');
  for (std::size_t i = 0; i < names.size(); ++i)
    names[i].copy(&b[i * fit_name_bytes], fit_name_bytes - 1);
  return b;
}

using Molecule = test::fit_atoms_molecule;

// A reference of two atoms with every optional block present: minimal basis
// of 1 + 4 functions in two spin sets, mdf values, bonds, four-index blocks
// and potential pairs.
fit_ref_rec full_reference() {
  fit_ref_rec r;
  r.N = 2;
  r.deriv_level = 2;
  r.G = 2;
  r.bond_count = 1;
  r.n = 5;
  r.single = 0;
  // Five functions give 5 * 6 / 2 = 15 packed pairs, and the packed triangle over those pairs has
  // 15 * 16 / 2 = 120 entries. The tests size fa and fb by the 15, r4 and z4 by the 120.
  r.r_size = r.z_size = 120;
  r.M = 3;
  r.esp_mode = 2;
  r.n_alpha = 2;
  r.n_beta = 1;
  // Atom 0 owns function 0 and atom 1 functions 1 to 4. shaped() repeats these offsets, so both
  // places must change together.
  r.basis_offsets = {0, 1, 5};
  // Two spin sets of five vectors with five values each; the second set starts at index 25.
  r.eigenvectors = random_values(50, 5);
  return r;
}

// Row-wise packed lower triangle. Swapping the indices when j > i sends both halves of a symmetric
// matrix to one entry: packed(4, 2) = 10 + 2 = 12 = packed(2, 4).
int packed(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Dense Y Y^T of the first count vectors (5 values each), column-major.
std::vector<double> dense_density(const double* vectors, int count) {
  std::vector<double> D(25, 0.0);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) D[i + 5 * j] += vectors[5 * k + i] * vectors[5 * k + j];
  return D;
}

// The density shaped by the d order, densely: 0 zeroes the atoms' diagonal
// blocks, 3 replaces every atom-pair block X (rows of atom J, columns of
// atom I, J <= I) by X X^T X.
std::vector<double> shaped(std::vector<double> D, int order) {
  const int off[3] = {0, 1, 5};
  std::vector<double> out = D;
  for (int I = 0; I < 2; ++I)
    for (int J = 0; J <= I; ++J) {
      // For I = 1 and J = 0 the block is a single row x of four values. X X^T X then scales x by
      // its squared length: (1, 2, 0, 0) becomes (5, 10, 0, 0).
      const int r = off[J + 1] - off[J], c = off[I + 1] - off[I];
      // Reads from D while results go to out, because the triple product needs the unshaped values
      // of the whole block.
      auto X = [&](int a, int b) { return D[(off[J] + a) + 5 * (off[I] + b)]; };
      for (int a = 0; a < r; ++a)
        for (int b = 0; b < c; ++b) {
          double v = 0.0;
          // p runs over columns and q over rows, as the middle factor is transposed. Order 1
          // copies each block; order 0 copies the blocks between different atoms and leaves v at 0
          // for I == J.
          if (order == 3)
            for (int p = 0; p < c; ++p)
              for (int q = 0; q < r; ++q) v += X(a, p) * X(q, p) * X(q, b);
          else if (order != 0 || I != J)
            v = X(a, b);
          out[(off[J] + a) + 5 * (off[I] + b)] = out[(off[I] + b) + 5 * (off[J] + a)] = v;
        }
    }
  return out;
}

TEST(FitHelpers, PackedReferenceFormsTheDensitiesByTheDOrder) {
  for (int order : {0, 1, 3}) {
    fit_ref_rec r = full_reference();
    r.d_order = order;
    r.energy = -1.5;
    r.fa.assign(15, 0.25);
    r.fb.assign(15, -0.5);
    r.point_values = {1, 2, 3};
    r.esp_pairs = {4, 5, 6, 7, 8, 9};
    r.gradient.assign(6, 0.0);
    r.dipole_derivs.assign(18, 0.0);
    r.hessian.assign(21, 0.0);
    r.charges.assign(2, 0.0);
    r.mdf_values.assign(2, 0.0);
    r.mdf_pairs.assign(3, 0.0);
    r.bond_orders.assign(1, 0.75);
    r.r4.assign(120, 0.0);
    r.z4.assign(120, 0.0);
    const fit_layout L = qm_fit_layout(r, 1, 2);
    // NaN marks the slots that the packer does not write; the last loop of this test looks for any
    // that remain.
    std::vector<double> out(std::size_t(L.count), std::nan(""));
    ASSERT_EQ(qm_fit_pack_reference(out.data(), r, 1, 2), L.count);
    EXPECT_EQ(out[L.energy], -1.5);
    EXPECT_EQ(out[L.bonds], 0.75);
    EXPECT_EQ(out[L.mbf2], 0.25);
    EXPECT_EQ(out[L.mbf2 + 15], -0.5);
    EXPECT_EQ(out[L.esp + 2], 3.0);
    EXPECT_EQ(out[L.esp_pairs + 5], 9.0);
    // The two Fock blocks of 15 values come first in the mbf2 part, so the densities start at 30
    // and 45 behind its offset. They use the first 2 vectors of set 0 and the first vector of set
    // 1.
    for (int set = 0; set < 2; ++set) {
      const std::vector<double> D =
          shaped(dense_density(r.eigenvectors.data() + 25 * set, set ? 1 : 2), order);
      const double* got = out.data() + L.mbf2 + 30 + 15 * set;
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j)
          EXPECT_NEAR(got[packed(i, j)], D[i + 5 * j], 1e-13) << order << " " << set;
    }
    for (double v : out) EXPECT_FALSE(std::isnan(v));
  }
}

// With single = 1 the mbf2 part shrinks from 60 values to 30: fa, then the density of the first
// n_alpha = 2 vectors. fb stays unset, and d_order = 1 leaves the density unshaped, so the plain
// product is the expected result.
TEST(FitHelpers, SingleMatrixReferenceHasOneFockAndOneDensityBlock) {
  fit_ref_rec r = full_reference();
  r.single = 1;
  r.d_order = 1;
  r.fa.assign(15, 2.0);
  const fit_layout L = qm_fit_layout(r, 0, 2);
  ASSERT_EQ(L.n_mbf2, 30);
  std::vector<double> out(std::size_t(L.count), 0.0);
  r.gradient.assign(6, 0.0);
  r.dipole_derivs.assign(18, 0.0);
  r.hessian.assign(21, 0.0);
  r.charges.assign(2, 0.0);
  r.bond_orders.assign(1, 0.0);
  r.r4.assign(120, 0.0);
  r.z4.assign(120, 0.0);
  r.point_values.assign(3, 0.0);
  r.esp_pairs.assign(6, 0.0);
  qm_fit_pack_reference(out.data(), r, 0, 2);
  const std::vector<double> D = dense_density(r.eigenvectors.data(), 2);
  EXPECT_EQ(out[L.mbf2 + 14], 2.0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(out[L.mbf2 + 15 + packed(i, j)], D[i + 5 * j], 1e-13);
}

TEST(FitHelpers, CategoryTermsFollowTheBlocks) {
  const fit_ref_rec r = full_reference();
  const fit_layout L = qm_fit_layout(r, 1, 2);
  const int t = 15;
  const struct {
    int offset, length, category;
  } blocks[] = {{L.energy, 1, 0},           {L.gradient, 6, 1},          {L.dipole_derivs, 18, 4},
                {L.hessian, 21, 3},         {L.dipole, 3, 2},            {L.polarisability, 6, 5},
                {L.c6, 1, 6},               {L.charges, 2, 9},           {L.mdf, 2, 10},
                {L.mdf_pairs, 3, 11},       {L.bonds, 1, 12},            {L.mbf2, 2 * t, 13},
                {L.mbf2 + 2 * t, 2 * t, 14}, {L.mbf_r, 120, 15},          {L.mbf_z, 120, 16},
                {L.esp, 3, 7},              {L.esp_pairs, 6, 8}};
  int covered = 0;
  for (const auto& b : blocks) {
    covered += b.length;
    // r = 1 and s = 2 on the block only: its category gets the block length.
    std::vector<double> res(std::size_t(L.count), 0.0), s(std::size_t(L.count), 0.0);
    // Each slot adds 1/2 * 1 * 2 = 1, so the 6 gradient values must give exactly 6 in category 1.
    // Sums of small integers are exact in double, which permits the comparison without a
    // tolerance.
    for (int i = b.offset; i < b.offset + b.length; ++i) res[i] = 1.0, s[i] = 2.0;
    // The start value -1 shows that the total is set and not added to: adding would give the block
    // length minus 1.
    double total = -1, terms[17];
    ASSERT_EQ(qm_fit_molecule_terms(&total, terms, res.data(), s.data(), r, 2, 1, 2), L.count);
    for (int k = 0; k < 17; ++k) EXPECT_EQ(terms[k], k == b.category ? b.length : 0.0) << k;
    EXPECT_EQ(total, b.length);
  }
  // The lengths add up to 373 for this reference. A block added to the layout but not to the table
  // above makes this check fail.
  EXPECT_EQ(covered, L.count);

  // Random vectors: the terms add up to 1/2 r.s.
  const std::vector<double> res = random_values(std::size_t(L.count), 1),
                            s = random_values(std::size_t(L.count), 2);
  double half = 0;
  for (int i = 0; i < L.count; ++i) half += 0.5 * res[i] * s[i];
  double total = 0, terms[17], sum = 0;
  qm_fit_molecule_terms(&total, terms, res.data(), s.data(), r, 2, 1, 2);
  for (double x : terms) sum += x;
  EXPECT_NEAR(total, half, 1e-12);
  EXPECT_NEAR(sum, total, 1e-12);
}

// The "u=" values of a potential file, in order.
std::vector<double> file_values(const std::string& text) {
  std::vector<double> v;
  for (std::size_t at = text.find("u="); at != std::string::npos; at = text.find("u=", at + 2))
    v.push_back(std::stod(text.substr(at + 2)));
  return v;
}

TEST(FitHelpers, PotentialFilesByPattern) {
  // Molecule a has two points, b none, c one; with flag_c the potential
  // blocks sit after the mdf blocks of a.
  const Molecule a({1, 1}, {0, 0, 0, 0, 0, 1.4}), b({2}, {0, 0, 0}), c({3}, {1, 0, 0});
  std::vector<fit_ref_rec> refs(3);
  refs[0].N = 2, refs[0].M = 2, refs[0].G = 1, refs[0].points = {1, 0, 0, 0, 1, 0};
  refs[1].N = 1;
  refs[2].N = 1, refs[2].M = 1, refs[2].points = {0, 0, 3};
  std::size_t total = 0;
  std::vector<int> at;
  for (const auto& r : refs) {
    const fit_layout L = qm_fit_layout(r, 1, 0);
    // Place of the potential block in the joined vectors: its offset within the molecule plus the
    // lengths of the molecules before it, so it must be taken before total grows. Molecule b gets
    // an entry too, which keeps at[2] with c.
    at.push_back(int(total) + L.esp);
    total += std::size_t(L.count);
  }
  std::vector<double> res(total, 0.0), ref(total, 0.0);
  // res is the negative of ref, so a swap of the two vectors shows in the files. These fractions
  // are exact in binary and have short decimal forms, which allows an exact comparison after the
  // way through text.
  ref[at[0]] = 0.125, ref[at[0] + 1] = 0.25, ref[at[2]] = 0.5;
  res[at[0]] = -0.125, res[at[0] + 1] = -0.25, res[at[2]] = -0.5;
  const molecule_rec* mols[3] = {&a.rec, &b.rec, &c.rec};
  const std::vector<char> names = name_block({"a", "b", "c"});
  const std::string dir = test::make_temp_dir();
  // With %d in the pattern, file 0 takes the ref values and file 1 the res values; without it,
  // both sets go into one file. Other percent signs stay as they are: "%n%s%%x" with the name a
  // gives "%na%%x".
  const struct {
    std::string pattern;
    std::vector<std::string> files_a, files_c;
  } cases[] = {{dir + "/%s-%d.esp",
                {dir + "/a-0.esp", dir + "/a-1.esp"},
                {dir + "/c-0.esp", dir + "/c-1.esp"}},
               {dir + "/%s.esp", {dir + "/a.esp"}, {dir + "/c.esp"}},
               {dir + "/%n%s%%x", {dir + "/%na%%x"}, {dir + "/%nc%%x"}}};
  for (const auto& k : cases) {
    const std::string out = test::capture_stdout([&] {
      qm_fit_write_esp_files(k.pattern.c_str(), res.data(), ref.data(), mols, refs.data(),
                             names.data(), 3, 1, 0);
    });
    std::string expect;
    for (const auto* files : {&k.files_a, &k.files_c}) {
      expect += "esp: " + (*files)[0];
      if (files->size() > 1) expect += " " + (*files)[1];
      expect += files == &k.files_a ? " n=2\n" : " n=1\n";
    }
    EXPECT_EQ(out, expect);
    const std::vector<std::vector<double>> want_a = {{0.125, 0.25}, {-0.125, -0.25}},
                                           want_c = {{0.5}, {-0.5}};
    for (int m = 0; m < 2; ++m) {
      const auto& files = m == 0 ? k.files_a : k.files_c;
      const auto& want = m == 0 ? want_a : want_c;
      std::vector<double> got;
      for (const auto& f : files) {
        const std::vector<double> v = file_values(test::read_file(f));
        got.insert(got.end(), v.begin(), v.end());
        // Each set of values carries its own coordinates header, so a shared file has two and a
        // numbered file one.
        EXPECT_EQ(test::count_of(test::read_file(f), "Atomic Coordinates"),
                  files.size() == 1 ? 2 : 1);
      }
      std::vector<double> all = want[0];
      all.insert(all.end(), want[1].begin(), want[1].end());
      EXPECT_EQ(got, all) << k.pattern;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/b-0.esp"));
  }
  // Empty pattern: nothing at all.
  EXPECT_EQ(test::capture_stdout([&] {
              qm_fit_write_esp_files("", res.data(), ref.data(), mols, refs.data(), names.data(), 3,
                                     1, 0);
            }),
            "");
}

// Each exact %s or %d is replaced, also when it occurs twice. A form with a width, such as %5s,
// and a lone % at the end remain plain text, so the pattern does not act as a printf format.
TEST(FitHelpers, PatternNamesSubstituteOnlyNameAndNumber) {
  const struct {
    const char* pattern;
    int number;
    std::string name;
  } cases[] = {{"%s-%d.esp", 1, "w-1.esp"},
               {"%d/%s/%d", 0, "0/w/0"},
               {"%n%x%5s%", 0, "%n%x%5s%"},
               {"plain", 1, "plain"}};
  for (const auto& c : cases) EXPECT_EQ(qm_fit_pattern_name(c.pattern, "w", c.number), c.name);
}

TEST(FitHelpers, ParameterConcernsTheMolecule) {
  const int all[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  const struct {
    std::vector<int> z;
    // Four ranges, each a first and a last atomic number, with -1 for an unused range. The range 1
    // to 9 holds element 8 but not element 10.
    std::vector<int> q;
    int touches;
  } cases[] = {
      {{6, 6, 1}, {6, 6, 6, 6, -1, -1, -1, -1}, 1},   // C-C pair: two carbons
      {{6, 1, 1}, {6, 6, 6, 6, -1, -1, -1, -1}, 0},   // one carbon only
      {{1, 6}, {6, 6, 1, 1, -1, -1, -1, -1}, 1},      // atom order does not matter
      {{8}, {1, 9, -1, -1, -1, -1, -1, -1}, 1},       // a range of elements
      {{10}, {1, 9, -1, -1, -1, -1, -1, -1}, 0},
      {{6, 1}, {1, 8, 6, 6, -1, -1, -1, -1}, 0},      // C takes the first range that holds it
      {{1, 6}, {1, 8, 6, 6, -1, -1, -1, -1}, 1},
      {{7}, std::vector<int>(all, all + 8), 1},       // all ranges -1: every molecule
      {{}, std::vector<int>(all, all + 8), 1},
  };
  // An atom fills at most one range, so C-C needs two carbons. With the overlapping ranges 1-8 and
  // 6-6 the atom order counts: in 6, 1 the carbon takes 1-8 and hydrogen does not fit 6-6, while
  // in 1, 6 both ranges are filled.
  for (const auto& c : cases)
    EXPECT_EQ(qm_fit_param_touches(c.z.data(), c.q.data(), int(c.z.size())), c.touches)
        << c.z.size() << " " << c.q[0] << ":" << c.q[1];
}

// Costs 5, 3, 3, 1 on two processes: 5 goes to process 0, both 3s to process 1, and 1 to process
// 0, giving loads 6 and 6. On equal loads the lower process number wins, so four costs of 2 on
// three processes go to 0, 1, 2 and 0, starting from the last cost.
TEST(FitHelpers, BalancingLongestFirstToTheLeastLoaded) {
  const struct {
    std::vector<double> costs;
    int processes;
    std::vector<int> owner;
    std::vector<double> loads;
  } cases[] = {
      {{1, 1}, 2, {1, 0}, {1, 1}},                 // equal costs: the later one first
      {{5, 3, 3, 1}, 2, {0, 1, 1, 0}, {6, 6}},
      {{2, 2, 2, 2}, 3, {0, 2, 1, 0}, {4, 2, 2}},
      {{1, 4, 2}, 1, {0, 0, 0}, {7}},
      {{1, 9}, 4, {1, 0}, {9, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // The -1 entries show that each load is set, including the 0 of processes that receive no
    // work.
    std::vector<double> loads(std::size_t(c.processes), -1.0);
    std::vector<int> owner(c.costs.size(), -1);
    qm_fit_balance(loads.data(), c.costs.data(), owner.data(), int(c.costs.size()), c.processes);
    EXPECT_EQ(owner, c.owner);
    EXPECT_EQ(loads, c.loads);
  }
}

// Rows of one element pair are gathered across molecules, with a blank line before each group. The
// lower atomic number is printed first although oh lists its oxygen first, and a distance equal to
// the cut-off is kept.
TEST(FitHelpers, DistanceTableSortedByElementPairUpToTheCutOff) {
  // Within hho H-H 2 (exactly the cut-off), O-H 1 and 3 (skipped); O-H 1.5
  // within oh.
  const Molecule hho({1, 1, 8}, {0, 0, 0, 0, 0, 2, 0, 0, 3}), oh({8, 1}, {0, 0, 0, 1.5, 0, 0});
  const molecule_rec* mols[2] = {&hho.rec, &oh.rec};
  const std::vector<char> names = name_block({"hho", "oh"});
  const std::string out =
      test::capture_stdout([&] { qm_fit_print_distances(mols, names.data(), 2, 2.0); });
  const char* f = " %3d %3d %9.6lf %-24s\n";
  const std::string expect = "\n" + format(f, 1, 1, 2.0, "hho") + "\n" +
                             format(f, 1, 8, 1.0, "hho") + format(f, 1, 8, 1.5, "oh");
  EXPECT_EQ(out, expect);
}

// A table entry t gives the atom a block of (t + 1)^2 values, so elements 8, 1 and 26 take 4, 1
// and 9. The two vectors lie one after the other, 14 values each.
TEST(FitHelpers, BlockNormsSumSquaresPerAtom) {
  std::vector<int> table(103, 0);
  table[8] = 1;
  table[26] = 2;
  const std::vector<int> z = {8, 1, 26};
  const int len = 4 + 1 + 9;
  std::vector<double> v(2 * len);
  for (int i = 0; i < 2 * len; ++i) v[i] = 0.5 * (i + 1);
  // Nonzero start values show that the squares are added to what is there. For atom 0 the first
  // vector adds 7.5 and the second 273.5, so 10 becomes 291.
  std::vector<double> out = {10.0, 20.0, 30.0};
  qm_fit_block_norms(out.data(), v.data(), z.data(), table.data(), 2, 3);
  auto sq = [&](int from, int to) {
    double s = 0;
    for (int i = from; i < to; ++i) s += v[i] * v[i];
    return s;
  };
  EXPECT_DOUBLE_EQ(out[0], 10.0 + sq(0, 4) + sq(len, len + 4));
  EXPECT_DOUBLE_EQ(out[1], 20.0 + sq(4, 5) + sq(len + 4, len + 5));
  EXPECT_DOUBLE_EQ(out[2], 30.0 + sq(5, len) + sq(len + 5, 2 * len));
  std::vector<double> untouched = {1, 2, 3};
  qm_fit_block_norms(untouched.data(), v.data(), z.data(), table.data(), 0, 3);
  EXPECT_EQ(untouched, (std::vector<double>{1, 2, 3}));
}

// Atoms with 2, 1 and 3 functions have 3 + 1 + 6 = 10 of the 21 packed entries in their diagonal
// blocks. The other 11 must keep their values, which start at 1 so that a zero can come only from
// the call.
TEST(FitHelpers, ZeroDiagonalBlocksOnly) {
  const int off[4] = {0, 2, 3, 6};
  std::vector<double> p(21);
  for (int i = 0; i < 21; ++i) p[i] = i + 1.0;
  qm_zero_diag_blocks(p.data(), off, 3);
  const int block[6] = {0, 0, 1, 2, 2, 2};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(p[packed(i, j)], block[i] == block[j] ? 0.0 : packed(i, j) + 1.0) << i << j;
}

} // namespace
} // namespace fit_helpers_test
} // namespace talvero
