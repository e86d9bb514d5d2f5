// Two-spinor one-electron stages: the core Hamiltonian record is the kinetic
// record plus the potential, and the gradient stage gives the central
// differences of E_nuc + Re tr(W S) + Re tr(D H) over the stage's own
// records for fixed random Hermitian D and W. The relativistic projection
// overlaps are the metric of the large and small contractions.
#include "integrals/integral_stages.hpp"

#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "spinor_inputs.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include "integrals/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_stages_test {
namespace {

using i64 = std::int64_t;

// Stores a three-atom molecule and a four-component basis for each test. The member xyz is
// initialised before SetUp runs, so the stored geometry and the one the tests displace are the
// same.
class SpinorStages : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    const int n = 3;
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
    const int z[3] = {8, 1, 1};
    for (int i = 0; i < n; ++i) {
      r[i].z = z[i];
      for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    molecule_rec* mol = mol_build_from_atoms(r, n, n);
    // The charges are filled in on the built molecule and have to be there before it is stored.
    for (int i = 0; i < n; ++i) mol->charge[i] = z[i];
    mol_store(rec::Molecule, mol);
    const shell_set_rec* sets[2] = {
        test::spinor_set({{0, 9.0, 0.7, 0.5, 0.8, 0.6},
                    {0, 1.1, 0.6, 0.9, 0.5, 1.0},
                    {1, 2.0, 0.8, 0.6, 0.9, 0.7},
                    {2, 0.9, 1.0, 0.7, 0.8, 1.1}}),
        test::spinor_set({{0, 1.3, 0.6, 0.4, 0.7, 0.5}, {1, 0.8, 0.9, 0.8, 1.0, 0.6}})};
    // The first set goes to the atom with z = 8; the two atoms with z = 1 share the second.
    const int index[3] = {0, 1, 1};
    basis_rec* basis = bas_build(n, index, sets, mol->coords);
    // Set before the store so that the record carries it. With 11 in place of 137, terms in 1/c^2
    // grow by (137/11)^2, about 155 times, which keeps the small-component part well above the
    // tolerances.
    basis->c137 = 11.0;
    bas_store(rec::Basis, basis);
    // Each spatial function appears with two spin components. The value is taken out here because
    // the working memory is released on the next line.
    n2 = 2 * basis->nf;
    mem(r, 0, -1);
  }
  std::vector<double> xyz = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309, -0.8867};
  int n2 = 0;
  i64 P() const { return static_cast<i64>(n2) * (n2 + 1); } // doubles of one matrix
};

// Random packed lower triangle with the imaginary part of each diagonal element cleared, as a
// Hermitian matrix requires. For n2 = 3 there are 12 doubles, and those at 1, 5 and 11 become
// zero.
std::vector<double> hermitian(int n2, unsigned seed) {
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(n2) * (n2 + 1), seed);
  for (int p = 0; p < n2; ++p) D[2 * (p * (p + 1) / 2 + p) + 1] = 0.0;
  return D;
}

TEST_F(SpinorStages, GradientStageMatchesDifferencesOfTheRecords) {
  for (const char* name :
       {rec::Snn, rec::Hnn, rec::Tnn, rec::Dnn, rec::Wnn, rec::Gradient})
    rec_alloc(name, 8 * (std::string(name) == rec::Gradient.text ? 9 : P()));
  const std::vector<double> D = hermitian(n2, 3), W = hermitian(n2, 4);
  test::write_doubles(rec::Dnn, D);
  test::write_doubles(rec::Wnn, W);
  // Each call overwrites the S, H and T records with those of the molecule as currently stored, so
  // a caller must store the displaced coordinates first.
  auto energy = [&]() {
    double enuc = 0.0;
    const std::string out = test::capture_stdout(
        [&] { gint_stage_stv_spinor(rec::Molecule, rec::Basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, 1e-15); });
    EXPECT_EQ(out.substr(0, 20), "\n S,T,V Integrals:\n ");
    const auto S = test::read_doubles(rec::Snn, P()), H = test::read_doubles(rec::Hnn, P());
    return enuc + mat_cpacked_trace_product(W.data(), S.data(), n2) +
           mat_cpacked_trace_product(D.data(), H.data(), n2);
  };
  // The value is dropped; the call is made to fill the T and H records that the next block
  // compares.
  energy();
  // H = T + V over the stage's records.
  {
    const auto T = test::read_doubles(rec::Tnn, P()), H = test::read_doubles(rec::Hnn, P());
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    // The potential is added onto what the array already holds, so starting from T yields T + V
    // directly.
    std::vector<double> V = T;
    int1e_spinor_potential(V.data(), basis, mol, 1e-15);
    for (i64 x = 0; x < P(); ++x) ASSERT_NEAR(H[x], V[x], 1e-12);
    mem(mol, 0, -1);
  }
  // The molecule still has its original coordinates here; the loop below changes them, so the
  // stage cannot move after it.
  test::capture_stdout(
      [] { gint_stage_stv_spinor_grad(rec::Molecule, rec::Basis, rec::Dnn, rec::Wnn, rec::Gradient, 1e-15); });
  const auto g = test::read_doubles(rec::Gradient, 9);
  const double h = 1e-4;
  for (int x = 0; x < 9; ++x) {
    // A fresh copy for each coordinate keeps the displacements apart: one step up gives x + h,
    // then two steps down give x - h.
    std::vector<double> moved = xyz;
    moved[x] += h;
    test::set_model_coordinates(moved);
    const double ep = energy();
    moved[x] -= 2.0 * h;
    test::set_model_coordinates(moved);
    const double em = energy();
    // The bound is absolute for small components and relative for large ones: a gradient of 2 may
    // differ by 3e-6. The central difference itself has an error of order h^2 = 1e-8.
    EXPECT_NEAR(g[x], (ep - em) / (2.0 * h), 1e-6 * (1.0 + std::fabs(g[x]))) << x;
  }
}

// Relativistic projection overlaps of a basis with itself: both records are
// its metric S_LL + 1/2 T_SS.
TEST_F(SpinorStages, RelativisticProjectionOverlapIsTheMetric) {
  // The cross overlap is a full square and the other a packed triangle, both real and over spatial
  // functions: 3 functions would take 9 and 6 doubles.
  rec_alloc(rec::proj_Sfp, 8 * static_cast<i64>(n2 / 2) * (n2 / 2));
  rec_alloc(rec::proj_Spp, 8 * static_cast<i64>(n2 / 2) * (n2 / 2 + 1) / 2);
  gint_stage_projection_overlap(rec::Molecule, rec::Basis, rec::Basis, rec::proj_Sfp, rec::proj_Spp, 1, 1e-15);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int n = basis->nf;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> S(U), parts(2 * U);
  int1e_overlap_rel(S.data(), basis, 1, 1e-15);
  // Mode 2 writes two triangles one after the other, hence the 2 * U doubles: the large-component
  // part, then the small-component part from U on. Mode 1 gives their sum.
  int1e_overlap_rel(parts.data(), basis, 2, 1e-15);
  mem(mol, 0, -1);
  const auto Spp = test::read_doubles(rec::proj_Spp, U);
  const auto cross = test::read_doubles(rec::proj_Sfp, static_cast<i64>(n) * n);
  double small = 0.0;
  for (i64 k = 0; k < U; ++k) {
    EXPECT_NEAR(Spp[k], S[k], 1e-14);
    EXPECT_NEAR(S[k], parts[k] + parts[U + k], 1e-14);
    small = std::max(small, std::fabs(parts[U + k]));
  }
  // Without a sizeable small-component part the sum checked above would hold even if that part
  // were left out.
  EXPECT_GT(small, 1e-2);
  // The square is stored by columns and compared in both triangles, so its symmetry is tested too.
  // For p = 1, q = 3 the packed partner is 3*4/2 + 1 = 7.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      ASSERT_NEAR(cross[p + static_cast<i64>(q) * n],
                  S[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p], 1e-13);
}

} // namespace
}  // namespace spinor_stages_test
} // namespace talvero
