// Stored three-centre spinor integrals on several processes: the records of
// atoms dealt over the processes together hold the same entries and values
// as one process computing every atom, and the master's counts add up.
#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"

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
namespace coulomb3c_dirac_mpi_test {
namespace {

using i64 = std::int64_t;

// Builds a set in which each shell has a single primitive: the array of a shell holds the exponent
// first, then its four coefficients, one for each coefficient set.
shell_set_rec* one_prim_set(const std::vector<std::pair<int, std::array<double, 5>>>& sh,
                            int four) {
  std::vector<shell_input_rec> in(sh.size());
  for (std::size_t k = 0; k < sh.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = sh[k].first;
    in[k].n = 1;
    in[k].exponent[0] = sh[k].second[0];
    for (int m = 0; m < 4; ++m) in[k].coef[m][0] = sh[k].second[1 + m];
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

// Entries (owned shells) and an order-free checksum of this process's
// records: every value tagged by its owned shell, orbital spinor and fit
// function.
std::array<double, 2> digest(const char* values, const char* index) {
  // The record opens with b orbital shells and a fit shells, which give the length of all that
  // follows, so these 8 bytes are read first. The head is the two counts, b + 1 spinor offsets, a
  // + 1 fit offsets, g, and b slots for owned shells of which g are used: a + 2b + 5 integers, 19
  // for b = 4 and a = 6.
  std::int32_t ba[2];
  rec_read(index, 0, ba, 8);
  const int b = ba[0], a = ba[1];
  std::vector<std::int32_t> head(static_cast<std::size_t>(a) + 2 * b + 5);
  rec_read(index, 0, head.data(), 4 * static_cast<i64>(head.size()));
  const std::int32_t* sfirst = head.data() + 2;
  const std::int32_t* ffirst = sfirst + b + 1;
  const int g = ffirst[a + 1];
  const std::int32_t* owned = ffirst + a + 2;
  // An entry has a fixed width: a count and b slots for orbital shells, then a count and a slots
  // for fit shells. A process that owns no atom has g = 0 and skips the read.
  std::vector<std::int32_t> entries(static_cast<std::size_t>(g) * (b + a + 2));
  if (g > 0)
    rec_read(index, 4 * static_cast<i64>(head.size()), entries.data(),
             4 * static_cast<i64>(entries.size()));
  double sum = 0.0;
  i64 pos = 0;
  for (int k = 0; k < g; ++k) {
    const std::int32_t* e = entries.data() + static_cast<std::size_t>(k) * (b + a + 2);
    const int no = e[0], nf = e[b + 1];
    std::vector<int> spinors, fits;
    // The listed shells are expanded to global spinor and fit function numbers, in the order in
    // which the values are stored.
    for (int x = 0; x < no; ++x)
      for (int s = sfirst[e[1 + x]]; s < sfirst[e[1 + x] + 1]; ++s) spinors.push_back(s);
    for (int x = 0; x < nf; ++x)
      for (int f = ffirst[e[b + 2 + x]]; f < ffirst[e[b + 2 + x] + 1]; ++f) fits.push_back(f);
    const int shell = owned[k];
    const int rows = sfirst[shell + 1] - sfirst[shell];
    const i64 n = static_cast<i64>(rows) * spinors.size() * fits.size();
    std::vector<double> v(2 * n);
    if (n > 0) rec_read(values, pos, v.data(), 16 * n);
    // No offsets are stored: each entry's complex values, 16 bytes apiece, follow those of the
    // entry before, so the position comes from the sizes of all earlier entries.
    pos += 16 * n;
    i64 at = 0;
    for (int r = 0; r < rows; ++r)
      for (int s : spinors)
        for (int f : fits) {
          // Global numbers make the tag independent of the process that holds the value, and the
          // sum is linear, so the digests of separate processes can be added.
          const double tag = 1.0 + 0.1 * (sfirst[shell] + r) + 0.01 * s + 0.001 * f;
          sum += tag * (v[2 * at] + 0.5 * v[2 * at + 1]);
          ++at;
        }
  }
  return {static_cast<double>(g), sum};
}

TEST(Coulomb3cDiracMpi, DealtAtomsTogetherHoldEveryEntryOnce) {
  const int P = run_state.nproc, me = run_state.rank;
  shell_set_rec* o0 = one_prim_set({{0, {1.1, 0.6, 0.3, 0.6, 0.3}}, {1, {0.9, 0.7, 0.2, 0.5, -0.4}}}, 2);
  shell_set_rec* o1 = one_prim_set({{0, {0.7, 1.0, 0.5, 0.8, 0.9}}}, 2);
  shell_set_rec* f0 = one_prim_set({{0, {2.0, 1, 0, 0, 0}}, {1, {1.1, 1, 0, 0, 0}}}, 0);
  const shell_set_rec* osets[2] = {o0, o1};
  const shell_set_rec* fsets[1] = {f0};
  const int oidx[3] = {0, 1, 1}, fidx[3] = {0, 0, 0};
  double coords[9] = {0.0, 0.0, 0.0, 0.4, -0.3, 1.3, -0.9, 0.5, 0.2};
  const basis_rec* orb = bas_build(3, oidx, osets, coords);
  const basis_rec* fit = bas_build(3, fidx, fsets, coords);
  const int partners[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  const int all[3] = {me, me, me};
  // With P = 2, process 0 owns atoms 0 and 2 and process 1 owns atom 1; above three processes some
  // own nothing.
  const int dealt[3] = {0 % P, 1 % P, 2 % P};
  std::vector<i64> ic(P + 1, 16), bc(P + 1, 0);
  int2e_coulomb3c_dirac(rec::test::SpVmAll, rec::test::SpImAll, orb, fit, all, partners, 1e-12, ic.data(),
                        bc.data());
  const std::array<double, 2> full = digest(rec::test::SpVmAll, rec::test::SpImAll);
  // The first call changed both count arrays, so they get their starting values again.
  std::fill(ic.begin(), ic.end(), 16);
  std::fill(bc.begin(), bc.end(), 0);
  int2e_coulomb3c_dirac(rec::test::SpVmDealt, rec::test::SpImDealt, orb, fit, dealt, partners, 1e-12, ic.data(),
                        bc.data());
  std::array<double, 2> part = digest(rec::test::SpVmDealt, rec::test::SpImDealt);
  // Adds the partial digests on process 0, the only one that can compare them with the full one.
  message(part.data(), 2, MSG_DOUBLE, 0, '+');
  if (me == 0) {
    EXPECT_EQ(part[0], full[0]);
    EXPECT_EQ(full[0], 4.0); // the shells of the three atoms
    EXPECT_NEAR(part[1], full[1], 1e-11 * std::fabs(full[1]));
    // Two sums of zero would also agree, so the full one must be clearly nonzero.
    EXPECT_GT(std::fabs(full[1]), 1e-3);
    i64 sum = 0;
    for (int p = 0; p < P; ++p) sum += ic[p];
    EXPECT_EQ(sum, ic[P]);
  }
  for (const char* r : {"SpVmDealt", "SpImDealt", "SpVmAll", "SpImAll"}) rec_free(r);
}

} // namespace
}  // namespace coulomb3c_dirac_mpi_test
} // namespace talvero
