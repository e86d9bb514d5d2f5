// The BF basis of water (6-31G): the class sizes follow the shell classes,
// the basis is orthonormal in the AO overlap, and the core column is the
// normalised oxygen 1s function alone (1/sqrt(S_kk) at its row, zero
// elsewhere), so the core columns span exactly the core shells.
#include "analysis/mbf/bf_basis.hpp"

#include "integrals/one_electron/one_electron_driver.hpp"
#include "jobs/task_dispatch.hpp"
#include "analysis/record_names.hpp"
#include "dense_reference.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace talvero {
namespace mbf_bf_basis_test {
namespace {

TEST(MbfBfBasis, WaterBasisIsOrthonormalWithAPureCoreColumn) {
  // The job reader stores the molecule and the shipped basis with its
  // shell classes.
  test::init_runtime(64, 64);
  setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  test::set_input("$control task=energy theory=hf basis=6-31G $end\n"
                  "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
                  " 1 0 -1.4309 -0.8867\n$end\n");
  test::capture_stdout([] { job_run_task(); });
  double enuc = 0.0, moments[9] = {};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record, 1e-15,
                     rec::mbf_Sx, no_record, no_record, no_record, no_record, &enuc, nullptr,
                     moments, 0);
  });
  mbf_bf_basis_args a;
  a.out = rec::Ca;
  a.overlap = rec::S;
  a.moments = rec::mbf_Sx;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  int Nc = -1, No = -1, Nv = -1;
  a.Nc = &Nc;
  a.No = &No;
  a.Nv = &Nv;
  const std::string out = test::capture_stdout([&] { mbf_bf_basis(a); });
  EXPECT_NE(out.find(" BF: Nc=1 No=6 Nv=6\n"), std::string::npos) << out;
  ASSERT_EQ(Nc, 1);
  ASSERT_EQ(No, 6);
  ASSERT_EQ(Nv, 6);
  const int N = 13;
  const std::vector<double> K = test::read_doubles(rec::Ca, std::int64_t(N) * N);
  const std::vector<double> S =
      test::packed_to_dense(test::read_doubles(rec::S, std::int64_t(N) * (N + 1) / 2), N);
  const std::vector<double> KtSK =
      test::dense_mul(K, test::dense_mul(S, K, N, N, N, false, false), N, N, N, true, false);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) EXPECT_NEAR(KtSK[i + j * N], i == j ? 1.0 : 0.0, 1e-11) << i << "," << j;
  int k = 0;
  for (int i = 1; i < N; ++i)
    if (std::fabs(K[i]) > std::fabs(K[k])) k = i;
  EXPECT_NEAR(std::fabs(K[k]), 1.0 / std::sqrt(S[k + k * N]), 1e-13);
  for (int i = 0; i < N; ++i)
    if (i != k) {
      EXPECT_EQ(K[i], 0.0) << i;
    }
}

} // namespace
}  // namespace mbf_bf_basis_test
} // namespace talvero
