// Stored spinor two-electron integrals on several processes: the records of
// the processes together hold the same quartets as one process computing
// everything, and the master's counts are what the records hold.
#include "integrals/eri/eri_dirac.hpp"

#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace eri_dirac_mpi_test {
namespace {

using i64 = std::int64_t;

// Each entry is one primitive shell: its angular momentum, then the exponent followed by the four
// coefficients, which go to coef[0] to coef[3] in that order.
shell_set_rec* spinor_set(const std::vector<std::pair<int, std::array<double, 5>>>& sh) {
  std::vector<shell_input_rec> in(sh.size());
  for (std::size_t k = 0; k < sh.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = sh[k].first;
    in[k].n = 1;
    in[k].exponent[0] = sh[k].second[0];
    for (int m = 0; m < 4; ++m) in[k].coef[m][0] = sh[k].second[1 + m];
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Item count and an order-free checksum of the record's items.
std::array<double, 2> digest(const char* name) {
  // The read offsets follow the record's layout: 16 bytes of counts, 8 of sizes, then sizes[1] + 1
  // four-byte offsets; the items start right after these.
  i64 counts[2];
  rec_read(name, 0, counts, 16);
  std::int32_t sizes[2];
  rec_read(name, 16, sizes, 8);
  std::vector<std::int32_t> first(sizes[1] + 1);
  rec_read(name, 24, first.data(), 4 * (i64{sizes[1]} + 1));
  i64 pos = 24 + 4 * (i64{sizes[1]} + 1);
  double sum = 0.0;
  for (i64 k = 0; k < counts[0]; ++k) {
    std::int32_t h[4];
    rec_read(name, pos, h, 16);
    pos += 16;
    // n counts complex values: twice the product of the four shell widths. Four shells of width 2
    // give n = 32, so 64 doubles or 512 bytes to step over.
    i64 n = 2;
    for (int x : h) n *= first[x + 1] - first[x];
    std::vector<double> v(2 * n);
    rec_read(name, pos, v.data(), 16 * n);
    pos += 16 * n;
    // Weighting by shells and by place makes a misplaced value show up, while the sum stays
    // independent of the order of the items and of the process holding them.
    const double tag = 1 + h[0] + 3 * h[1] + 7 * h[2] + 13 * h[3];
    for (i64 x = 0; x < 2 * n; ++x) sum += tag * (1 + 1e-3 * x) * v[x];
  }
  return {static_cast<double>(counts[0]), sum};
}

TEST(EriDiracMpi, DealtRecordsTogetherHoldEveryQuartetOnce) {
  const int P = run_state.nproc, me = run_state.rank;
  shell_set_rec* s0 = spinor_set({{0, {1.1, 0.6, 0.3, 0.6, 0.3}}, {1, {0.9, 0.7, 0.2, 0.5, -0.4}}});
  shell_set_rec* s1 = spinor_set({{0, {0.7, 1.0, 0.5, 0.8, 0.9}}});
  const shell_set_rec* sets[2] = {s0, s1};
  const int idx[3] = {0, 1, 1};
  double coords[9] = {0.0, 0.0, 0.0, 0.4, -0.3, 1.3, -0.9, 0.5, 0.2};
  const basis_rec* basis = bas_build(3, idx, sets, coords);
  // Blocks (0, s), (0, p), (1, s), (2, s): 10 packed pairs.
  std::vector<int> all(10, me), dealt(10);
  // With three processes, process 0 owns pairs 0, 3, 6 and 9.
  for (int x = 0; x < 10; ++x) dealt[x] = x % P;
  std::vector<i64> ic(P + 1, 1), bc(P + 1, 1);
  int2e_eri_dirac(rec::test::SpEriAll, basis, all.data(), ic.data(), bc.data(), 1e-12, 1e-14);
  const std::array<double, 2> full = digest(rec::test::SpEriAll);
  // Start again from 1, so that counts left by the first call cannot satisfy the checks below.
  std::fill(ic.begin(), ic.end(), 1);
  std::fill(bc.begin(), bc.end(), 1);
  // The thresholds must match those of the first call, or screening could keep different quartets.
  int2e_eri_dirac(rec::test::SpEriDealt, basis, dealt.data(), ic.data(), bc.data(), 1e-12, 1e-14);
  std::array<double, 2> part = digest(rec::test::SpEriDealt);
  // Adds count and checksum over the processes onto process 0, hence the checks there only; full
  // is not summed, as each process already holds everything.
  message(part.data(), 2, MSG_DOUBLE, 0, '+');
  if (me == 0) {
    EXPECT_EQ(part[0], full[0]);
    EXPECT_NEAR(part[1], full[1], 1e-11 * std::fabs(full[1]));
    // Guards the relative bound above, which a vanishing checksum would make meaningless.
    EXPECT_GT(std::fabs(full[1]), 1e-3);
    EXPECT_EQ(static_cast<double>(bc[P]), full[0]);
    i64 sum = 0;
    for (int p = 0; p < P; ++p) sum += bc[p];
    EXPECT_EQ(sum, bc[P]);
  }
  rec_free(rec::test::SpEriDealt);
  rec_free(rec::test::SpEriAll);
}

} // namespace
}  // namespace eri_dirac_mpi_test
} // namespace talvero
