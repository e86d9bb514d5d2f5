// Stored spinor two-electron integrals: the record layout, the kept
// quartets with their weights, and the values against the contracted
// quartets and, for large-component sets, the ordinary integrals of the
// independent reference.
#include "integrals/eri/eri_dirac.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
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
namespace eri_dirac_driver_test {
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

// Shells of any L: per primitive (exponent, large j-, small j-, large j+,
// small j+).
shell_set_rec* any_set(const std::vector<std::pair<int, std::vector<std::array<double, 5>>>>& sh) {
  std::vector<shell_input_rec> in(sh.size());
  for (std::size_t k = 0; k < sh.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = sh[k].first;
    in[k].n = static_cast<int>(sh[k].second.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = sh[k].second[p][0];
      for (int m = 0; m < 4; ++m) in[k].coef[m][p] = sh[k].second[p][1 + m];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Three atoms with s and p shells and small components, one shell per
// (atom, L): every stored item is its contracted quartet times the weight,
// and the stream (larger than one staging buffer) reads back whole.
TEST_F(EriDiracDriver, ItemsAreWeightedContractedQuartetsAcrossBufferWrites) {
  shell_set_rec* s0 = any_set({{0, {{1.1, 0.6, 0.3, 0.6, 0.3}}},
                               {1, {{0.9, 0.7, 0.2, 0.5, -0.4}, {0.3, 0.4, 0.6, 0.3, 0.1}}}});
  shell_set_rec* s1 = any_set({{1, {{0.7, 1.0, 0.5, 0.8, 0.9}}}});
  const shell_set_rec* sets[3] = {s0, s1, s1};
  const int idx[3] = {0, 1, 2};
  double coords[9] = {0.0, 0.0, 0.0, 0.4, -0.3, 1.3, -0.9, 0.5, 0.2};
  const basis_rec* basis = bas_build(3, idx, sets, coords);
  ASSERT_EQ(basis->nshell, 4);
  // (atom, L) blocks: (0, s), (0, p), (1, s: none), (1, p), (2, s: none),
  // (2, p); packed pairs of 6 blocks, all here.
  std::vector<int> owner(21, 0);
  std::int64_t ic[2] = {1, 0}, bc[2] = {1, 0}; // short estimates: the record grows
  int2e_eri_dirac(kRecord, basis, owner.data(), ic, bc, 1e-12, 1e-14);
  const Stored s = read_back(4);
  // 55 canonical quartets less the two of odd parity on atom 0 alone,
  // (p s | s s) and (p p | p s), which vanish.
  EXPECT_EQ(s.items, 53);
  EXPECT_GT(s.values + s.items, 32768); // more than one staging buffer
  EXPECT_EQ(s.maxlen, 2 * 6 * 6 * 6 * 6);
  std::int64_t values = 0;
  // shell -> (atom, L)
  const int atom_of[4] = {0, 0, 1, 2}, L_of[4] = {0, 1, 1, 1};
  const auto list = [&](int x, int y, prim_pair_rec** head) {
    int n = 0;
    const shell_set_rec* sx = sets[atom_of[x]];
    const shell_set_rec* sy = sets[atom_of[y]];
    gint_pairs_lblock(head, &n, sx, sy, coords + 3 * atom_of[x], coords + 3 * atom_of[y], 0.0,
                      L_of[x], L_of[y], 2, 5);
    gint_pairexp_stl(*head, sx, sy, coords + 3 * atom_of[x], coords + 3 * atom_of[y], n, 0.0,
                     L_of[x], L_of[y]);
    return n;
  };
  double worst = 0.0;
  for (const Item& it : s.list) {
    values += static_cast<std::int64_t>(it.values.size()) / 2;
    prim_pair_rec *bra = nullptr, *ket = nullptr;
    const int nbra = list(it.b, it.a, &bra);
    const int nket = list(it.d, it.c, &ket);
    std::vector<double> block(it.values.size());
    int2e_eri_dirac_contract(block.data(),
                             {ket, bra, sets[atom_of[it.d]], sets[atom_of[it.c]],
                              sets[atom_of[it.b]], sets[atom_of[it.a]], nket, nbra, L_of[it.d],
                              L_of[it.c], L_of[it.b], L_of[it.a]},
                             1e-14);
    mem(bra, 0, -1);
    double w = 1.0;
    if (it.a == it.b) w *= 0.5;
    if (it.c == it.d) w *= 0.5;
    if (it.a == it.c && it.b == it.d) w *= 0.5;
    for (std::size_t k = 0; k < block.size(); ++k)
      worst = std::max(worst, std::fabs(it.values[k] - w * block[k]));
  }
  EXPECT_EQ(values, s.values);
  EXPECT_LT(worst, 1e-14);
  rec_free(kRecord);
}

} // namespace
}  // namespace eri_dirac_driver_test
} // namespace talvero
