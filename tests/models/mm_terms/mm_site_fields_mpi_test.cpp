// Cartesian site fields dealt over the processes by the owner of the
// higher atom: the summed partial fields equal those of one process doing
// every pair.
#include "models/mm_terms/mm_site_fields.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_site_fields_mpi_test {
namespace {

TEST(MmSiteFieldsMpi, SummedPartsEqualTheSerialFields) {
  const int n = 7;
  std::vector<double> x;
  std::vector<int> F, K, owner;
  std::size_t nf = 0, nm = 0;
  for (int i = 0; i < n; ++i) {
    x.insert(x.end(), {2.1 * std::cos(1.7 * i), 1.9 * std::sin(2.3 * i), 0.8 * i - 2.0});
    K.push_back(i % 4);
    F.push_back(i % 4 + 1);
    owner.push_back(i % run_state.nproc);
    nf += mm0_cart_count(F.back());
    nm += mm0_cart_count(K.back());
  }
  std::vector<double> M(nm);
  for (std::size_t k = 0; k < nm; ++k) M[k] = 0.4 * std::sin(0.9 * k + 0.3);
  std::vector<double> f(nf, 0.0), f1(nf, 0.0);
  mm_cartesian_site_fields(f.data(), M.data(), x.data(), F.data(), K.data(), owner.data(), n);
  message(f.data(), static_cast<int>(nf), MSG_DOUBLE, 0, '+');
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  run_state.master = 1;
  std::vector<int> all(n, 0);
  mm_cartesian_site_fields(f1.data(), M.data(), x.data(), F.data(), K.data(), all.data(), n);
  run_state = keep;
  if (!run_state.master) return;
  for (std::size_t k = 0; k < nf; ++k) EXPECT_NEAR(f[k], f1[k], 1e-13 * (1.0 + std::fabs(f1[k]))) << k;
}

} // namespace
} // namespace talvero::mm_site_fields_mpi_test
