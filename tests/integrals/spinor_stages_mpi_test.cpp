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
#include "spinor_inputs.hpp"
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
namespace spinor_stages_mpi_test {
namespace {

using i64 = std::int64_t;

// Every process runs both stages; the master alone owns the records and makes the comparison, so
// the other processes only take part in the calls.
TEST(SpinorStagesMpi, GradientRecordMatchesDifferences) {
  const bool master = run_state.master != 0;
  const std::vector<double> xyz = {0.0, 0.0,     0.2217, 0.0,    1.4309,
                                   -0.8867, 0.1, -1.4309, -0.8867};
  void* mark = mem(nullptr, 8, 1);
  const int n2 = test::store_spinor_inputs(xyz);
  // A packed triangle holds n2(n2+1)/2 complex numbers of two doubles each, so n2 = 4 gives 10
  // elements and P = 20.
  const i64 P = static_cast<i64>(n2) * (n2 + 1);
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(P), 3);
  std::vector<double> W = test::random_vec(static_cast<std::size_t>(P), 4);
  // A Hermitian matrix has a real diagonal, but the random fill also sets its imaginary parts.
  // Element (p,p) is number p(p+1)/2 + p; for p = 2 that is 5, with its imaginary part at 11.
  for (int p = 0; p < n2; ++p) {
    const std::size_t im = 2 * (p * (p + 1) / 2 + p) + 1; // real diagonal
    D[im] = W[im] = 0.0;
  }
  if (master) {
    for (const char* name :
         {rec::Snn, rec::Hnn, rec::Tnn, rec::Dnn, rec::Wnn, rec::Gradient})
      rec_alloc(name, 8 * (std::string(name) == rec::Gradient.text ? 9 : P));
    test::write_doubles(rec::Dnn, D);
    test::write_doubles(rec::Wnn, W);
  }
  // Must be called on every process, since each runs the stage; those other than the master return
  // 0 before touching the records.
  auto energy = [&]() {
    double enuc = 0.0;
    test::capture_stdout(
        [&] { gint_stage_stv_spinor(rec::Molecule, rec::Basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, 1e-15); });
    if (!master) return 0.0;
    const auto S = test::read_doubles(rec::Snn, P), H = test::read_doubles(rec::Hnn, P);
    return enuc + mat_cpacked_trace_product(W.data(), S.data(), n2) +
           mat_cpacked_trace_product(D.data(), H.data(), n2);
  };
  // Runs before any coordinate is moved, so the gradient belongs to the geometry xyz that the
  // differences are centred on.
  test::capture_stdout(
      [] { gint_stage_stv_spinor_grad(rec::Molecule, rec::Basis, rec::Dnn, rec::Wnn, rec::Gradient, 1e-15); });
  const auto g = master ? test::read_doubles(rec::Gradient, 9) : std::vector<double>(9, 0.0);
  const double h = 1e-4;
  // The loop itself is not limited to the master: both energy calls have to be made by every
  // process, while moving the atoms and checking are the master's work.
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
}  // namespace spinor_stages_mpi_test
} // namespace talvero
