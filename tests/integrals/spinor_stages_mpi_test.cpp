// Two-spinor one-electron stages on several processes: the master's
// gradient record equals central differences of E_nuc + Re tr(W S) +
// Re tr(D H) over the records the stage writes, for fixed random Hermitian
// D and W (the distributed potential and its gradient included).
#include "integrals/integral_stages.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

shell_set_rec* spinor_set(const std::vector<std::vector<double>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = static_cast<int>(shells[k][0]);
    in[k].n = 1;
    in[k].exponent[0] = shells[k][1];
    for (int m = 0; m < 4; ++m) in[k].coef[m][0] = shells[k][2 + m];
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Master: stores "Molecule" (three atoms, charges 8, 1, 1) and "Basis";
// returns the spinor dimension 2n on every process.
int store_inputs(const std::vector<double>& xyz) {
  const shell_set_rec* sets[2] = {
      spinor_set({{0, 9.0, 0.7, 0.5, 0.8, 0.6}, {1, 2.0, 0.8, 0.6, 0.9, 0.7}}),
      spinor_set({{0, 1.3, 0.6, 0.4, 0.7, 0.5}, {1, 0.8, 0.9, 0.8, 1.0, 0.6}})};
  const int index[3] = {0, 1, 1};
  std::vector<double> coords = xyz;
  basis_rec* basis = bas_build(3, index, sets, coords.data());
  basis->c137 = 11.0;
  const int n2 = 2 * basis->nf;
  if (run_state.master) {
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, 3 * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(r), 0, 3 * sizeof(atom_input_rec));
    const int z[3] = {8, 1, 1};
    for (int i = 0; i < 3; ++i) {
      r[i].z = z[i];
      for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    molecule_rec* mol = mol_build_from_atoms(r, 3, 3);
    for (int i = 0; i < 3; ++i) mol->charge[i] = z[i];
    mol_store(rec::Molecule, mol);
    bas_store(rec::Basis, basis);
    mem(r, 0, -1);
  }
  return n2;
}

TEST(SpinorStagesMpi, GradientRecordMatchesDifferences) {
  const bool master = run_state.master != 0;
  const std::vector<double> xyz = {0.0, 0.0,     0.2217, 0.0,    1.4309,
                                   -0.8867, 0.1, -1.4309, -0.8867};
  void* mark = mem(nullptr, 8, 1);
  const int n2 = store_inputs(xyz);
  const i64 P = static_cast<i64>(n2) * (n2 + 1);
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(P), 3);
  std::vector<double> W = test::random_vec(static_cast<std::size_t>(P), 4);
  for (int p = 0; p < n2; ++p) {
    const std::size_t im = 2 * (p * (p + 1) / 2 + p) + 1; // real diagonal
    D[im] = W[im] = 0.0;
  }
  if (master) {
    for (const char* name :
         {rec::test::Snn, rec::test::Hnn, rec::test::Tnn, rec::Dnn, rec::test::Wnn, rec::Gradient})
      rec_alloc(name, 8 * (std::string(name) == rec::Gradient.text ? 9 : P));
    test::write_doubles(rec::Dnn, D);
    test::write_doubles(rec::test::Wnn, W);
  }
  auto energy = [&]() {
    double enuc = 0.0;
    test::capture_stdout(
        [&] { gint_stage_stv_spinor(rec::Molecule, rec::Basis, rec::test::Snn, rec::test::Hnn, rec::test::Tnn, &enuc, 1e-15); });
    if (!master) return 0.0;
    const auto S = test::read_doubles(rec::test::Snn, P), H = test::read_doubles(rec::test::Hnn, P);
    return enuc + mat_cpacked_trace_product(W.data(), S.data(), n2) +
           mat_cpacked_trace_product(D.data(), H.data(), n2);
  };
  test::capture_stdout(
      [] { gint_stage_stv_spinor_grad(rec::Molecule, rec::Basis, rec::Dnn, rec::test::Wnn, rec::Gradient, 1e-15); });
  const auto g = master ? test::read_doubles(rec::Gradient, 9) : std::vector<double>(9, 0.0);
  const double h = 1e-4;
  for (int x = 0; x < 9; ++x) {
    std::vector<double> moved = xyz;
    moved[x] += h;
    if (master) test::set_model_coordinates(moved);
    const double ep = energy();
    moved[x] -= 2.0 * h;
    if (master) test::set_model_coordinates(moved);
    const double em = energy();
    if (master) {
      EXPECT_NEAR(g[x], (ep - em) / (2.0 * h), 1e-6 * (1.0 + std::fabs(g[x]))) << x;
    }
  }
  mem(mark, 0, -1);
}

} // namespace
} // namespace talvero
