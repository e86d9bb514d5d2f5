// Unrelaxed gradient densities of the frozen-core determinant CI over the stored
// integrals of water STO-3G with a random one-electron operator and random
// orbitals: the energy formed from "D" and from the AO two-particle density
// left over the integral record (contracted with the original integral
// values) equals the CI energy of the energy step, for the complete space
// and for truncated spaces with and without a frozen core (down to the
// reference determinant alone), for the ground and an excited state.
#include "correlation/ci/determinant_ci_gradient.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include "records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace determinant_ci_gradient_test {
namespace {

using i64 = std::int64_t;

class DeterminantCiGradient : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs(test::kStageWater, "STO-3G");
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    N = basis->nf;
    mem(mol, 0, -1);
    const i64 np = i64(N) * (N + 1) / 2;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    h.assign(np, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) h[i64(p) * (p + 1) / 2 + q] = u(gen) - (p == q ? 2.0 + 0.3 * p : 0.0);
    std::vector<double> C(i64(N) * N);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) C[p + i64(N) * q] = (p == q ? 1.0 : 0.0) + 0.2 * u(gen);
    rec_alloc(rec::H, 8 * np);
    rec_write(rec::H, 0, h.data(), 8 * np);
    rec_alloc(rec::Ca, 8 * i64(N) * N);
    rec_write(rec::Ca, 0, C.data(), 8 * i64(N) * N);
    rec_alloc(rec::D, 8 * np);
    rec_alloc(rec::W, 8 * np);
  }
  void integrals() {
    if (rec_exists(rec::VNNNN)) rec_free(rec::VNNNN);
    test::capture_stdout([] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
    });
  }
  int N = 0;
  std::vector<double> h;
};

TEST_F(DeterminantCiGradient, EnergyFromTheDensitiesEqualsTheCiEnergy) {
  struct Case {
    int K, nc, states, state;
  } cases[] = {
      {4, 0, 1, 0}, // every orbital, the complete space
      {2, 0, 1, 0}, // doubles
      {2, 1, 1, 0}, // doubles over a frozen core
      {3, 1, 2, 1}, // an excited state
      {0, 1, 1, 0}, // the reference determinant alone
  };
  const double e_nuc = 9.25;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "K=" << c.K << " nc=" << c.nc << " state=" << c.state);
    integrals();
    const std::vector<double> g = test::stored_integral_values(rec::VNNNN);
    corr_ci_args a;
    a.integrals = rec::VNNNN;
    a.K = c.K;
    a.nc = c.nc;
    a.na = a.nb = 5;
    a.N = N;
    a.states = c.states;
    a.state = c.state;
    a.e_nuc = e_nuc;
    a.threshold = 1e-9;
    std::vector<double> reference, e;
    test::capture_stdout([&] {
      reference = corr_ci_active_space(a);
      e = corr_ci_gradient_densities(a, false);
    });
    ASSERT_EQ(int(e.size()), c.states);
    EXPECT_NEAR(e[c.state], reference[c.state], 1e-10);

    const i64 np = i64(N) * (N + 1) / 2;
    std::vector<double> D(np);
    rec_read(rec::D, 0, D.data(), 8 * np);
    double one = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        const i64 k = i64(p) * (p + 1) / 2 + q;
        one += (p == q ? 1.0 : 2.0) * D[k] * h[k];
      }
    const std::vector<double> P = test::stored_integral_values(rec::VNNNN);
    ASSERT_EQ(P.size(), g.size());
    double two = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) two += g[k] * P[k];
    EXPECT_NEAR(e_nuc + one + two, reference[c.state], 1e-10);
  }
}

} // namespace
}  // namespace determinant_ci_gradient_test
} // namespace talvero
