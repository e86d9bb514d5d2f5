// The RI-HF gradient over the records of the stored-integral gradient
// preparation (two-index term and three-index gradient quantity) against
// the form that recomputes the three-centre integrals, for the same
// orbitals, densities and energy-weighted density: closed shell,
// restricted open shell and unrestricted, both three-centre gradient
// engines, on every process count of the multi-process run.
#include "scf/ri/ri_gradient.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "report/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_hf.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace ri_gradient_mpi_test {
namespace {

using i64 = std::int64_t;

// Three atoms with x, y, z in turn, hence the nine components of each gradient record below.
const std::vector<double> kCoords = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9};
constexpr double kThreshold = 1e-13;

// Every process may call this, but only the master allocates and writes. The record takes 8 bytes
// per value.
void write_master(const char* name, const std::vector<double>& v) {
  if (!run_state.master) return;
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// Packed C_occ C_occ^T over the first o columns.
std::vector<double> density(const std::vector<double>& C, int N, int o) {
  // Lower triangle by rows, so element (2, 1) is at 2 * 3 / 2 + 1 = 4, while C is stored by
  // columns with orbital i starting at N * i. Each orbital counts once, which makes this the
  // density of one spin.
  std::vector<double> D(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      for (int i = 0; i < o; ++i)
        D[static_cast<std::size_t>(m) * (m + 1) / 2 + n] += C[m + i64{N} * i] * C[n + i64{N} * i];
  return D;
}

// The master alone reads the record. The message call then hands its nine values to the other
// processes, which hold zeros until then, so the expectations can run on every process.
std::vector<double> read_gradient() {
  std::vector<double> g(9, 0.0);
  if (run_state.master) rec_read(rec::Gradient, 0, g.data(), 8 * 9);
  message(g.data(), 9, MSG_DOUBLE, 0, 'b');
  return g;
}

TEST(RiHfGradientMpi, StoredRecordsEqualRecomputedIntegrals) {
  // The routine column alternates between 1 and 0, so both three-centre engines are used over the
  // three cases, though each case runs just one of them.
  const struct Case {
    const char* name;
    int Na, Nb, restricted, routine;
  } cases[] = {{"closed shell", 3, 3, 1, 1}, {"restricted open shell", 4, 3, 1, 0},
               {"unrestricted", 4, 2, 0, 1}};
  for (const Case& c : cases) {
    init_runtime(64, 64);
    FitSystem sys(kCoords, {0, 1, 1}, orbital_elements(), fit_elements());
    const int N = sys.nbf(), M = sys.nfit();
    if (run_state.master) {
      store_model_molecule({8, 1, 1}, kCoords);
      bas_store(rec::Basis, sys.orbital);
      bas_store(rec::Basis2, sys.fit);
    }
    // Inverse metric, owners and partner lists as the RI set-up leaves them.
    std::vector<double> V(static_cast<std::size_t>(M) * (M + 1) / 2);
    int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
    // The metric is shared before it is factored, so all processes invert the same numbers.
    message(V.data(), static_cast<int>(V.size()), MSG_DOUBLE, 0, 'b');
    std::vector<double> Vinv(V.size());
    ri_metric_inverse_from_factor(Vinv.data(), ri_metric_factor(V.data(), M, 0, 0.0));
    write_master(rec::VMM, Vinv);
    ri_fit_integrals_args lists;
    lists.molecule = rec::Molecule;
    lists.basis = rec::Basis;
    lists.fit_basis = rec::Basis2;
    lists.owners = rec::Kpr;
    lists.atom_pairs = rec::Krr;
    lists.threshold = kThreshold;
    // Must run before either gradient: the owner and pair lists it leaves in Kpr and Krr are
    // inputs of the direct gradient and of the preparation alike.
    ri_fit_integrals_driver(lists);
    // Orbitals (any coefficients serve: both forms trace the same
    // derivative integrals), densities and a symmetric W.
    const std::vector<double> Ca = random_vec(static_cast<std::size_t>(N) * N, 11u),
                              Cb = c.restricted ? Ca : random_vec(static_cast<std::size_t>(N) * N, 12u);
    write_master(rec::Ca, Ca);
    write_master(rec::Cb, Cb);
    write_master(rec::Da, density(Ca, N, c.Na));
    write_master(rec::Db, density(Cb, N, c.Nb));
    write_master(rec::W, random_vec(static_cast<std::size_t>(N) * (N + 1) / 2, 13u));
    write_master(rec::Gradient, std::vector<double>(9, 0.0));

    const double field[3] = {0.0, 0.0, 0.0};
    // With layout, values and PMM not set here, the first call takes the form that recomputes the
    // three-centre integrals.
    ri_hf_gradient_args g;
    g.molecule = rec::Molecule;
    g.basis = rec::Basis;
    g.fit_basis = rec::Basis2;
    g.Vinv = rec::VMM;
    g.owners = rec::Kpr;
    g.pairs = rec::Krr;
    g.Ca = rec::Ca;
    g.Cb = c.restricted ? rec::Ca : rec::Cb;
    g.Da = rec::Da;
    g.Db = rec::Db;
    g.W = rec::W;
    g.gradient = rec::Gradient;
    g.field = field;
    g.threshold = kThreshold;
    g.Na = c.Na;
    g.Nb = c.Nb;
    // Restricted alone is not enough: the case with Na = 4 and Nb = 3 shares its orbitals between
    // the spins but has different densities, so it gets 0.
    g.closed = c.restricted && c.Na == c.Nb ? 1 : 0;
    ri_hf_gradient(g);
    const std::vector<double> recomputed = read_gradient();

    // Reset the record so that the second result cannot contain or simply repeat the first.
    write_master(rec::Gradient, std::vector<double>(9, 0.0));
    ri_gradient_prep_args p;
    p.molecule = rec::Molecule;
    p.basis = rec::Basis;
    p.fit_basis = rec::Basis2;
    p.owners = rec::Kpr;
    p.pairs = rec::Krr;
    p.layout = rec::IMNN;
    p.values = rec::VMNN;
    p.Vinv = rec::VMM;
    p.PMM = rec::PMM;
    p.Ca = rec::Ca;
    p.Cb = rec::Cb;
    p.threshold = kThreshold;
    p.Na = c.Na;
    p.Nb = c.Nb;
    p.restricted = c.restricted;
    p.nfit = M;
    // Needs the inverse metric, the lists and the orbitals already on record, and writes IMNN,
    // VMNN and PMM for the second gradient call.
    ri_scf_gradient_intermediates(p);
    // The same argument set is reused and only the stored-record fields and the engine change, so
    // any difference in the result comes from the integral path.
    g.layout = rec::IMNN;
    g.values = rec::VMNN;
    g.PMM = rec::PMM;
    g.routine = c.routine;
    // The three preparation records are expected to be gone after this call, so another stored run
    // would have to repeat the preparation.
    ri_hf_gradient(g);
    const std::vector<double> stored = read_gradient();
    // The preparation's records are gone; the set-up's remain.
    EXPECT_FALSE(rec_exists(rec::VMNN)) << c.name;
    EXPECT_FALSE(rec_exists(rec::IMNN)) << c.name;
    EXPECT_FALSE(rec_exists(rec::PMM)) << c.name;
    double scale = 0.0;
    for (int q = 0; q < 9; ++q) {
      // The bound is absolute for small components and relative for large ones: 1e-10 near zero,
      // 6e-10 for a component of 5.
      EXPECT_NEAR(stored[q], recomputed[q], 1e-10 * (1.0 + std::fabs(recomputed[q])))
          << c.name << " " << q;
      scale = std::max(scale, std::fabs(recomputed[q]));
    }
    // Two vanishing gradients would also agree, so at least one component must be clearly
    // different from zero.
    EXPECT_GT(scale, 1e-3) << c.name;
  }
}

} // namespace
}  // namespace ri_gradient_mpi_test
} // namespace talvero::test
