// CAS-SCF transforms to the basis on several processes (long enough inner
// dimensions for the products to be split): the master's result equals the
// dense closed form whatever the process count.
#include "correlation/mcscf/ci_casscf_transforms.hpp"
#include "runtime/run.hpp"

#include "casscf_transform_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/record_name.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace ci_casscf_transforms_mpi_test {
namespace {

// The orbitals written before the first transform are read again by the second, and both
// transforms put their packed result under the same output name, so each result has to be read
// back before the next call.
constexpr record_name<double> kOrb{"t.orbitals"};
constexpr record_name<double> kIn{"t.in"};
constexpr record_name<double> kG{"t.g"};
constexpr record_name<double> kG0{"t.g0"};
constexpr record_name<double> kC1{"t.c1"};
constexpr record_name<double> kOut{"t.out"};

TEST(CasScfTransformsMpi, BothTransformsOnEveryProcessCount) {
  // The density block covers orbitals 5 to 44, so first + m = 45 stays within N; the weighted form
  // splits the same orbitals into 20 occupied and 50 virtual.
  const int N = 70, no = 20, first = 5, m = 40;
  const std::size_t Nno = std::size_t(N) * no;
  const test::Dense U = test::random_vec(std::size_t(N) * N, 31), G = test::random_vec(Nno, 32);
  const test::Dense G0 = test::random_vec(Nno, 33), C1 = test::random_vec(Nno, 34);
  const std::vector<double> D = test::random_vec(std::size_t(m) * (m + 1) / 2, 35);
  const bool master = run_state.master;
  if (master) {
    test::write_doubles(kOrb, U);
    test::write_doubles(kIn, D);
  }
  // Called outside the master branch because every process takes part, although the master alone
  // wrote the input and reads the result.
  dci_active_density_to_ao(kOut, kIn, kOrb, N, first, m);
  const std::int64_t np = std::int64_t(N) * (N + 1) / 2;
  if (master) {
    const auto P = test::read_doubles(kOut, np);
    const test::Dense R = test::active_to_ao_reference(U, D, N, first, m);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) ASSERT_NEAR(P[test::packed_at(i, j)], R[i + N * j], 1e-11);
    test::write_doubles(kG, G);
    test::write_doubles(kG0, G0);
    test::write_doubles(kC1, C1);
  }
  // Both correction records are passed, so the term G0^T C1 enters the occupied block here.
  dci_ao_weighted_density(kOut, kG, kOrb, kG0, kC1, N, no);
  if (master) {
    const auto W = test::read_doubles(kOut, np);
    const test::Dense R = test::weighted_reference(U, G, G0, C1, N, no);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) ASSERT_NEAR(W[test::packed_at(i, j)], R[i + N * j], 1e-11);
  }
}

} // namespace
}  // namespace ci_casscf_transforms_mpi_test
} // namespace talvero
