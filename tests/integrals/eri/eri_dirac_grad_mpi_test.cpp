// Gradient of stored spinor integrals on several processes: the records
// dealt over the processes give the same gradient as each process holding
// every quartet (that sum divided by the process count).
#include "integrals/eri/eri_dirac.hpp"

#include "molecule/basis_record.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace eri_dirac_grad_mpi_test {
namespace {

using i64 = std::int64_t;

shell_set_rec* grad_set(const std::vector<std::pair<int, std::array<double, 5>>>& sh) {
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

// Replaces every item value of the record by a density element that
// depends on the item's shells and the value's place only.
void fill_density(const char* name) {
  i64 counts[2];
  rec_read(name, 0, counts, 16);
  std::int32_t sizes[2];
  rec_read(name, 16, sizes, 8);
  std::vector<std::int32_t> first(sizes[1] + 1);
  rec_read(name, 24, first.data(), 4 * (i64{sizes[1]} + 1));
  i64 pos = 24 + 4 * (i64{sizes[1]} + 1);
  for (i64 k = 0; k < counts[0]; ++k) {
    std::int32_t h[4];
    rec_read(name, pos, h, 16);
    pos += 16;
    i64 n = 2;
    for (int x : h) n *= first[x + 1] - first[x];
    std::vector<double> v(2 * n);
    const double t = 1.0 + h[0] + 3.0 * h[1] + 7.0 * h[2] + 13.0 * h[3];
    for (i64 m = 0; m < n; ++m) {
      v[2 * m] = std::sin(0.37 * t + 0.61 * m);
      v[2 * m + 1] = std::cos(0.53 * t - 0.29 * m);
    }
    rec_write(name, pos, v.data(), 16 * n);
    pos += 16 * n;
  }
}

TEST(EriDiracGradMpi, DealtRecordsGiveTheGradientOfOneProcess) {
  const int P = run_state.nproc, me = run_state.rank;
  shell_set_rec* s0 = grad_set({{0, {1.1, 0.6, 0.3, 0.6, 0.3}}, {1, {0.9, 0.7, 0.2, 0.5, -0.4}}});
  shell_set_rec* s1 = grad_set({{0, {0.7, 1.0, 0.5, 0.8, 0.9}}});
  const shell_set_rec* sets[2] = {s0, s1};
  const int idx[3] = {0, 1, 1};
  double coords[9] = {0.0, 0.0, 0.0, 0.4, -0.3, 1.3, -0.9, 0.5, 0.2};
  const basis_rec* basis = bas_build(3, idx, sets, coords);
  // Blocks (0, s), (0, p), (1, s), (2, s): 10 packed pairs.
  std::vector<int> all(10, me), dealt(10);
  for (int x = 0; x < 10; ++x) dealt[x] = (x + 1) % P;
  std::vector<i64> ic(P + 1, 1), bc(P + 1, 1);
  int2e_eri_dirac(rec::test::SpGradAll, basis, all.data(), ic.data(), bc.data(), 1e-12, 1e-14);
  std::fill(ic.begin(), ic.end(), 1);
  std::fill(bc.begin(), bc.end(), 1);
  int2e_eri_dirac(rec::test::SpGradDealt, basis, dealt.data(), ic.data(), bc.data(), 1e-12, 1e-14);
  fill_density(rec::test::SpGradAll);
  fill_density(rec::test::SpGradDealt);
  std::vector<double> full(9, 0.0), part(9, 0.0);
  int2e_eri_dirac_grad(rec::test::SpGradAll, basis, full.data(), 1e-12);
  int2e_eri_dirac_grad(rec::test::SpGradDealt, basis, part.data(), 1e-12);
  if (me == 0) {
    double size = 0.0;
    for (int k = 0; k < 9; ++k) size = std::max(size, std::fabs(full[k]) / P);
    EXPECT_GT(size, 1e-3);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(part[k], full[k] / P, 1e-11 * size) << k;
  }
  rec_free(rec::test::SpGradDealt);
  rec_free(rec::test::SpGradAll);
}

} // namespace
}  // namespace eri_dirac_grad_mpi_test
} // namespace talvero
