// The dual-basis CCD&MP2 method on any process count, over a random AO
// integral tensor with the eight-fold symmetry, unit orbitals, a unit
// overlap and a diagonal Fock matrix. With the small basis equal to the
// large one the method is CCD: its energy equals the CCD of the closed-shell
// dispatcher over the same records. With a smaller basis (the leading basis
// functions) the MP2 start equals the dense closed-shell second-order sum
// over all virtuals of the large basis. The driver leaves the store as it
// found it.
#include "correlation/coupled_cluster/ccd_mp2_driver.hpp"
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talvero::ccd_mp2_tests {
namespace ccd_mp2_mpi_test {
namespace {

using test::cc::Tensor;

constexpr int Nc = 1, No = 3;
constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;
constexpr const char* kSfp = rec::test::t_S;
constexpr const char* kSpp = rec::test::t_D;
constexpr double kReference = -10.0;

// Integrals scaled down to a weakly correlated system.
test::SymTensor scaled_integrals() {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 7);
  for (double& x : t.T) x *= 0.1;
  return t;
}

struct system_data {
  test::SymTensor t = scaled_integrals();
  int N = t.N;
  std::vector<double> e = {-20.0, -1.2, -0.9, -0.7, 0.3, 0.5, 0.8, 1.1, 1.5};
};

// Integrals, unit orbitals, the diagonal Fock matrix and the overlaps of a
// small basis made of the first `small` functions of the large one.
void write_inputs(const system_data& d, int small) {
  const int P = run_state.nproc, me = run_state.rank;
  const int N = d.N;
  test::write_sym_record(kEri, d.t, [&](int number) { return number % P == me; });
  Tensor C({N, N}), F({N * (N + 1) / 2}), Sfp({N, small}), Spp({small * (small + 1) / 2});
  for (int p = 0; p < N; ++p) {
    C(p, p) = 1.0;
    F(p * (p + 1) / 2 + p) = d.e[std::size_t(p)];
  }
  for (int p = 0; p < small; ++p) {
    Sfp(p, p) = 1.0;
    Spp(p * (p + 1) / 2 + p) = 1.0;
  }
  test::cc::put_rep(kCoef, C);
  test::cc::put_rep(kFock, F);
  test::cc::put_rep(kSfp, Sfp);
  test::cc::put_rep(kSpp, Spp);
}
void free_inputs() {
  for (const char* name : {kSpp, kSfp, kFock, kCoef, kEri}) rec_free(name);
}

dcc_dispatch_args base_args(const system_data& d, double* E) {
  dcc_dispatch_args a;
  a.ao_eri = kEri;
  a.fock = kFock;
  a.coef = kCoef;
  a.ref_energy = &kReference;
  a.energies = E;
  a.word = "CCD&MP2";
  a.n_core = Nc;
  a.n_occ = No;
  a.n_virt = d.N - Nc - No;
  a.n_orb = d.N;
  a.store_vvvv = 1;
  a.max_iter = 200;
  a.thresholds[0] = a.thresholds[1] = 1e-11;
  return a;
}

double run_ccd_mp2(const system_data& d, int small, std::string* text, int iterations = 200) {
  std::vector<double> E(1, 0.0);
  if (run_state.master) E[0] = kReference;
  dcc_ccd_mp2_args a;
  a.base = base_args(d, E.data());
  a.base.max_iter = iterations;
  a.mixed_overlap = kSfp;
  a.small_overlap = kSpp;
  a.n_small = small;
  double ec = 0.0;
  *text = test::capture_stdout([&] { ec = dcc_run_ccd_mp2(a); });
  if (run_state.master) {
    EXPECT_NEAR(E[0], kReference + ec, 1e-12) << *text;
  }
  return ec;
}

// The closed-shell second-order energy of the same integrals.
double dense_e2(const system_data& d) {
  double e2 = 0.0;
  for (int i = Nc; i < Nc + No; ++i)
    for (int j = Nc; j < Nc + No; ++j)
      for (int a = Nc + No; a < d.N; ++a)
        for (int b = Nc + No; b < d.N; ++b) {
          const double iajb = d.t(i, a, j, b), ibja = d.t(i, b, j, a);
          e2 += iajb * (2.0 * iajb - ibja) / (d.e[i] + d.e[j] - d.e[a] - d.e[b]);
        }
  return e2;
}

TEST(CcdMp2Mpi, EqualBasesGiveTheDispatcherCcd) {
  const system_data d;
  write_inputs(d, d.N);
  const std::int64_t free_before = rec_free_space();
  std::string text;
  const double ec = run_ccd_mp2(d, d.N, &text);
  EXPECT_EQ(rec_free_space(), free_before);
  std::vector<double> E(1, 0.0);
  if (run_state.master) E[0] = kReference;
  dcc_dispatch_args a = base_args(d, E.data());
  a.method = dcc_method::ccd;
  a.word = "CCD";
  test::capture_stdout([&] { dcc_closed_shell_dispatch(a); });
  message(E.data(), 1, MSG_DOUBLE, 0, 'b');
  EXPECT_NEAR(kReference + ec, E[0], 1e-10);
  EXPECT_LT(ec, -1e-3); // a correlation energy worth comparing
  free_inputs();
}

TEST(CcdMp2Mpi, MixedStartIsTheMp2OfTheLargeBasis) {
  const system_data d;
  const int small = Nc + No + 2;
  write_inputs(d, small);
  const std::int64_t free_before = rec_free_space();
  std::string text;
  const double ec = run_ccd_mp2(d, small, &text);
  EXPECT_EQ(rec_free_space(), free_before);
  if (run_state.master) {
    const std::size_t at = text.find("     E(2) =");
    ASSERT_NE(at, std::string::npos) << text;
    double e2 = 0.0;
    ASSERT_EQ(std::sscanf(text.c_str() + at + 11, "%lf", &e2), 1);
    EXPECT_NEAR(e2, dense_e2(d), 1e-9); // printed to ten decimals
    EXPECT_NE(text.find("\n\n CCD+MP2: No=3, Nv=2,5 Nvvoo=36,225\n"), std::string::npos) << text;
    // The CCD terms move the energy away from MP2.
    EXPECT_GT(std::fabs(ec - e2), 1e-6);
  }
  // An iteration limit of 0 or less gives the MP2 energy alone.
  for (const int limit : {0, -3}) {
    const double e = run_ccd_mp2(d, small, &text, limit);
    EXPECT_NEAR(e, dense_e2(d), 1e-10) << text;
    EXPECT_EQ(text.find(" it."), std::string::npos) << text;
    EXPECT_EQ(text.find("not converged"), std::string::npos) << text;
  }
  EXPECT_EQ(rec_free_space(), free_before);
  free_inputs();
}

} // namespace
}  // namespace ccd_mp2_mpi_test
} // namespace talvero::ccd_mp2_tests
