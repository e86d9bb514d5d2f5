// The (atom, L) group driver writes the same record whether its ket pair
// lists are all kept for the call, partly kept or built at every use (the
// memory stack nearly full).
#include "integrals/eri/eri_drivers.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {
namespace eri_drivers_memory_test {
namespace {

using i64 = std::int64_t;

// The lblock record of the basis as raw words (header and block stream).
std::vector<double> lblock_record(const basis_rec* basis, double thr) {
  const int S = basis->nshell;
  std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2);
  gint_schwarz_estimates(basis, Q.data(), thr);
  const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
  std::vector<int> groups(G + 1), owner(static_cast<std::size_t>(G) * (G + 1) / 2);
  bas_block_offsets(groups.data(), basis->sets, basis->natom);
  i64 blocks[2] = {0, 0}, values[2] = {0, 0};
  gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks, values, thr,
                    S, G, 1);
  const double qmax = *std::max_element(Q.begin(), Q.end());
  int2e_eri_store_lblock(rec::test::V_mem, basis, owner.data(), values, blocks, thr, thr / (8 * qmax));
  eri_record_reader r{};
  eri_record_open(&r, "V_mem");
  std::vector<double> words;
  while (eri_record_next(&r)) {
    words.push_back(eri_block_header(r.a, r.b, r.c, r.d));
    words.insert(words.end(), r.values, r.values + r.n);
  }
  eri_record_close(&r);
  rec_free(rec::test::V_mem);
  return words;
}

TEST(EriDriversMemory, LblockRecordIndependentOfFreeMemory) {
  test::init_runtime(64, 64);
  std::vector<double> xyz;
  for (int a = 0; a < 12; ++a) {
    xyz.push_back(1.4 * a);
    xyz.push_back(0.3 * (a % 3));
    xyz.push_back(-0.5 * (a % 2));
  }
  test::TestBasis tb(xyz);
  const auto full = lblock_record(tb.basis, 1e-11);
  ASSERT_FALSE(full.empty());
  // Room for every list, for part of them, for none kept.
  for (const std::int64_t keep_kib : {8192, 2560, 1536}) {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    void* filler = mem(nullptr, left - (keep_kib << 10), 1);
    const auto got = lblock_record(tb.basis, 1e-11);
    mem(filler, 0, -1);
    ASSERT_EQ(got.size(), full.size()) << keep_kib;
    EXPECT_EQ(std::memcmp(got.data(), full.data(), full.size() * sizeof(double)), 0) << keep_kib;
  }
}

} // namespace
}  // namespace eri_drivers_memory_test
} // namespace talvero
