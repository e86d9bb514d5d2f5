// Stored spinor two-electron integrals: the record layout, the kept
// quartets with their weights, and the values against the contracted
// quartets and, for large-component sets, the ordinary integrals of the
// independent reference.
#include "integrals/eri/eri_dirac.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {
namespace {

class EriDiracDriver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 16); }
};

constexpr const char* kRecord = "TestSpinorEri";

struct Item {
  int d, c, b, a;
  std::vector<double> values; // complex, interleaved
};

struct Stored {
  std::int64_t items = 0, values = 0;
  int maxlen = 0, nshell = 0;
  std::vector<std::int32_t> first;
  std::vector<Item> list;
};

Stored read_back(int nshell) {
  Stored s;
  std::int64_t counts[2];
  rec_read(kRecord, 0, counts, 16);
  s.items = counts[0];
  s.values = counts[1];
  std::int32_t sizes[2];
  rec_read(kRecord, 16, sizes, 8);
  s.maxlen = sizes[0];
  s.nshell = sizes[1];
  s.first.resize(nshell + 1);
  rec_read(kRecord, 24, s.first.data(), 4 * (nshell + 1));
  std::int64_t pos = 24 + 4 * (nshell + 1);
  for (std::int64_t k = 0; k < s.items; ++k) {
    std::int32_t h[4];
    rec_read(kRecord, pos, h, 16);
    pos += 16;
    Item it{h[0], h[1], h[2], h[3], {}};
    const int n = 2 * (s.first[it.a + 1] - s.first[it.a]) * (s.first[it.b + 1] - s.first[it.b]) *
                  (s.first[it.c + 1] - s.first[it.c]) * (s.first[it.d + 1] - s.first[it.d]);
    it.values.resize(2 * static_cast<std::size_t>(n));
    rec_read(kRecord, pos, it.values.data(), 16 * static_cast<std::int64_t>(n));
    pos += 16 * static_cast<std::int64_t>(n);
    s.list.push_back(std::move(it));
  }
  return s;
}

// s shells: per primitive (exponent, large j-, small j-, large j+, small j+).
shell_set_rec* s_set(const std::vector<std::vector<std::array<double, 5>>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].n = static_cast<int>(shells[k].size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k][p][0];
      for (int m = 0; m < 4; ++m) in[k].coef[m][p] = shells[k][p][1 + m];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Two atoms of s shells (atom 0: two shells, atom 1: one), large
// coefficients only: 32 complex values per item, every quartet kept with
// its weight, and the values the spinor form of the reference integrals.
TEST_F(EriDiracDriver, LargeSOnlyBasisStoresWeightedOrdinaryIntegrals) {
  shell_set_rec* s0 = s_set({{{1.2, 0.7, 0, 0.7, 0}, {0.4, 0.5, 0, 0.5, 0}},
                             {{0.3, 1.0, 0, 1.0, 0}}});
  shell_set_rec* s1 = s_set({{{0.8, 1.0, 0, 1.0, 0}}});
  const shell_set_rec* sets[2] = {s0, s1};
  const int idx[2] = {0, 1};
  double coords[6] = {0.0, 0.0, 0.0, 0.3, -0.2, 1.4};
  const basis_rec* basis = bas_build(2, idx, sets, coords);
  ASSERT_EQ(basis->nshell, 3);
  // Blocks: (atom 0, s), (atom 1, s): three packed block pairs, all here.
  const int owner[3] = {0, 0, 0};
  std::int64_t ic[2] = {100, 0}, bc[2] = {10, 0};
  int2e_eri_dirac(kRecord, basis, owner, ic, bc, 1e-12, 1e-14);
  const Stored s = read_back(3);
  // Shell quartets a >= b, c >= d, cd <= ab over 3 shells: 6 pairs -> 21.
  EXPECT_EQ(s.items, 21);
  EXPECT_EQ(s.values, 21 * 32);
  EXPECT_EQ(bc[0], 21);
  EXPECT_EQ(bc[1], 21);
  EXPECT_EQ(ic[1], 21 * 32);
  EXPECT_EQ(s.maxlen, 32);
  EXPECT_EQ(s.first, (std::vector<std::int32_t>{0, 2, 4, 6}));
  // The spinor pattern of a unit scalar s quartet.
  const double one = 1.0;
  const double* unit[16] = {&one};
  std::vector<double> pattern(64);
  int2e_spinor_eri_transform(pattern.data(), unit, 0, 0, 0, 0);
  const auto ref = [&](int shell) {
    const int atom = shell < 2 ? 0 : 1;
    const shell_set_rec* set = sets[atom];
    const int local = shell - basis->atom_first_shell[atom];
    test::RefShell r{0, {}, {}, {coords[3 * atom], coords[3 * atom + 1], coords[3 * atom + 2]}};
    for (int e = 0; e < set->ne; ++e)
      if (const double c = set->c1[e * set->ns + local]; c != 0.0) {
        r.exps.push_back(set->exponent[e]);
        r.coefs.push_back(c);
      }
    return r;
  };
  int eighth = 0;
  for (const Item& it : s.list) {
    ASSERT_GE(it.a, it.b);
    ASSERT_GE(it.c, it.d);
    ASSERT_LE(it.c * (it.c + 1) / 2 + it.d, it.a * (it.a + 1) / 2 + it.b);
    double w = 1.0;
    if (it.a == it.b) w *= 0.5;
    if (it.c == it.d) w *= 0.5;
    if (it.a == it.c && it.b == it.d) w *= 0.5;
    eighth += w == 0.125;
    const double v = test::eri_reference(ref(it.a), ref(it.b), ref(it.c), ref(it.d))[0];
    for (int k = 0; k < 64; ++k) EXPECT_NEAR(it.values[k], w * v * pattern[k], 1e-12);
  }
  EXPECT_EQ(eighth, 3);
  rec_free(kRecord);
}

// A process that owns nothing writes the header, zero counts and no items;
// a threshold above every value keeps nothing.
TEST_F(EriDiracDriver, NothingOwnedOrKeptWritesAnEmptyRecord) {
  shell_set_rec* s0 = s_set({{{1.2, 0.7, 0.4, 0.7, 0.4}}});
  const shell_set_rec* sets[1] = {s0};
  const int idx[1] = {0};
  double coords[3] = {0.0, 0.0, 0.0};
  const basis_rec* basis = bas_build(1, idx, sets, coords);
  for (const int own : {-1, 0}) {
    const int owner[1] = {own};
    std::int64_t ic[2] = {5, 0}, bc[2] = {1, 0};
    int2e_eri_dirac(kRecord, basis, owner, ic, bc, own == 0 ? 1e6 : 1e-12, 1e-14);
    const Stored s = read_back(1);
    EXPECT_EQ(s.items, 0);
    EXPECT_EQ(s.values, 0);
    EXPECT_EQ(bc[1], 0);
    EXPECT_EQ(ic[1], 0);
    rec_free(kRecord);
  }
}

} // namespace
} // namespace talvero
