// The FUNCTIONAL job over a model evaluation whose energy is quadratic in
// the fit-function charges: first derivatives, central-difference second
// derivatives (exact here), the symmetrised matrix and the "df>" sections;
// an evaluation that does not fill the potentials stops the run.
#include "jobs/density_fit_response.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "records.hpp"
#include "molecules.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace density_fit_response_test {
namespace {

constexpr int N = 3;
const double kE0 = -1.5;
const std::vector<double> kU = {0.3, -0.2, 0.7};
// A non-symmetric W: the job symmetrises the differences.
const std::vector<double> kW = {1.0, 0.2, -0.1, 0.4, 2.0, 0.3, 0.1, -0.5, 1.5};  // row-major
const std::vector<double> kMetric = {2.0, 0.1, 3.0, 0.2, 0.3, 4.0};

// E = E0 + U.q + q^T W q / 2 with the potentials U + (W + W^T) q / 2.
void quadratic_model() {
  const std::vector<double> q = test::read_doubles(rec::esp_qa, N);
  double e = kE0;
  std::vector<double> v = kU;
  for (int i = 0; i < N; ++i) {
    e += kU[i] * q[i];
    for (int j = 0; j < N; ++j) {
      e += 0.5 * q[i] * kW[i * N + j] * q[j];
      v[i] += 0.5 * (kW[i * N + j] + kW[j * N + i]) * q[j];
    }
  }
  rec_write(rec::Energy, 0, &e, 8);
  rec_write(rec::esp_va, 0, v.data(), 8 * N);
  rec_write(rec::esp_V, 0, kMetric.data(), 8 * kMetric.size());
}

void energy_only() {
  const double e = kE0;
  rec_write(rec::Energy, 0, &e, 8);
}

class DensityFitResponse : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    test::store_molecule_and_basis("$molecule cartesian\n 1 0 0 0\n 1 0 0 0.74\n$end\n",
                                   {{test::shell_input(0, {1.2}, {1.0})}}, {0, 0});
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    bas_store(rec::Basis3, basis);
    mem(mol, 0, -1);
    test::write_int(rec::esp_na, N);
  }
};

TEST_F(DensityFitResponse, QuadraticModelGivesItsDerivatives) {
  const std::string out =
      test::capture_stdout([] { scf_density_fit_response_run(quadratic_model); });
  EXPECT_EQ(test::read_doubles(rec::esp_U1, N), kU);
  const std::vector<double> W = test::read_doubles(rec::esp_U2, N * (N + 1) / 2);
  for (int i = 0, k = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      EXPECT_NEAR(W[k], 0.5 * (kW[i * N + j] + kW[j * N + i]), 1e-10) << i << j;
  // The first derivatives agree with the energy differences.
  EXPECT_EQ(test::count_of(out, "\n V("), N) << out;
  EXPECT_NE(out.find(" V(  1)=-0.2000000000 (-0.0000000000)\n"), std::string::npos) << out;
  EXPECT_EQ(test::count_of(out, "df>$dfit\n"), 3) << out;
  EXPECT_EQ(test::count_of(out, "df>$ndf\n"), 1);
  EXPECT_EQ(test::count_of(out, "df>$sdf\n"), 1);
  // The charges stay as the last evaluation set them.
  EXPECT_EQ(test::read_doubles(rec::esp_qa, N), (std::vector<double>{0.0, 0.0, -0.001}));
}

TEST_F(DensityFitResponse, UnfilledPotentialsStop) {
  const test::ChildResult r =
      test::run_in_child([] { scf_density_fit_response_run(energy_only); });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("task FUNCTIONAL: the evaluation filled no potentials of the density"),
            std::string::npos)
      << r.out;
}

} // namespace
}  // namespace density_fit_response_test
} // namespace talvero
