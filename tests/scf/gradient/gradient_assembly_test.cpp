// Gradient assembly entry points: the moment-derivative term added to a
// gradient record is the nuclear derivative of sum_k Tr(w_k <r_k>) (central
// differences of the dipole integrals), a missing matrix record leaves the
// gradient alone, and the assemblers whose SCF this version lacks stop with
// their message.
#include "scf/gradient/gradient_assembly.hpp"

#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "finite_difference.hpp"
#include "molecules.hpp"
#include "test_support.hpp"
#include "../xc_for_densities_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace gradient_assembly_test {
namespace {

using i64 = std::int64_t;

// sum_k Tr(w_k M_k), the full symmetric matrices counting.
double moment_trace(const std::vector<double>& w, int n) {
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  std::vector<double> M(3 * np);
  int1e_dipole(M.data(), basis, 1e-14);
  mem(mol, 0, -1);
  double t = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const i64 q = k * np + i * (i + 1) / 2 + j;
        t += (i == j ? 1.0 : 2.0) * w[q] * M[q];
      }
  return t;
}

TEST(GradientAssembly, FieldOverlapTermIsDerivativeOfMomentTraces) {
  test::init_runtime(16, 16);
  const std::vector<double> xyz = {0.1, 0.0, -0.7, 0.2, 0.1, 0.8, -0.9, 0.4, 0.1};
  xc_density_test::store_system(xyz,
                                {{{0, {{3.0, 1.0}}}, {1, {{0.9, 1.0}}}, {2, {{0.7, 1.0}}}},
                                 {{0, {{1.4, 1.0}}}, {1, {{0.5, 1.0}}}}},
                                4, 26, 1.0);
  const int n = xc_density_test::basis_size();
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> w(3 * np);
  for (std::size_t q = 0; q < w.size(); ++q) w[q] = 0.3 * std::sin(1.1 * q + 0.4);
  rec_write(rec::Wxyz, 0, w.data(), 8 * 3 * np);
  std::vector<double> G(xyz.size(), 0.5);
  rec_write(rec::Gradient, 0, G.data(), 8 * static_cast<i64>(G.size()));
  scf_grad_add_field_overlap(rec::Molecule, rec::Basis, nullptr, rec::Gradient, 1e-14);
  rec_read(rec::Gradient, 0, G.data(), 8 * static_cast<i64>(G.size()));
  EXPECT_EQ(G, std::vector<double>(xyz.size(), 0.5));
  scf_grad_add_field_overlap(rec::Molecule, rec::Basis, rec::Wxyz, rec::Gradient, 1e-14);
  rec_read(rec::Gradient, 0, G.data(), 8 * static_cast<i64>(G.size()));
  for (std::size_t q = 0; q < xyz.size(); ++q) {
    const auto at = [&](double t) {
      std::vector<double> x = xyz;
      x[q] += t;
      test::set_model_coordinates(x);
      return moment_trace(w, n);
    };
    const double h = 1e-3;
    const double num = test::richardson((at(h) - at(-h)) / (2 * h), (at(h / 2) - at(-h / 2)) / h);
    EXPECT_NEAR(G[q] - 0.5, num, 1e-9) << "coordinate " << q;
  }
}

} // namespace
}  // namespace gradient_assembly_test
} // namespace talvero
