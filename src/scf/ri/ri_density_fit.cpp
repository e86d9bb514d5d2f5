// Density-fit data of given densities.
#include "scf/ri/ri_density_fit.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/eri/coulomb_matrix.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kThreshold = 1e-16;

// The cast comes before the product: n = 70000 gives 2450035000, and n (n + 1) would already
// overflow a 32-bit int.
i64 packed_size(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Master: the nuclear charges and, with a label record, the labels and the
// radial factors of the fit functions.
void write_atom_records(const ri_density_fit_request& r, const molecule_rec* mol,
                        const basis_rec* fit) {
  if (r.nuclear_charges)
    rec_write(r.nuclear_charges, 0, mol->charge, static_cast<i64>(mol->natom) * 8);
  if (!r.labels) return;
  const int M = fit->nf;
  // Four ints per function, which are the 16 bytes per function written below; the extra element
  // keeps the array non-empty for M = 0.
  std::vector<int> labels(4 * static_cast<std::size_t>(M) + 1);
  std::vector<double> factors(static_cast<std::size_t>(M) + 1);
  bas_function_table(labels.data(), factors.data(), fit);
  if (r.radial_factors) rec_write(r.radial_factors, 0, factors.data(), static_cast<i64>(M) * 8);
  rec_write(r.labels, 0, labels.data(), 16 * static_cast<i64>(M));
}

} // namespace

// The steps share a few work arrays, so their order matters: v holds the projections and then the
// moments, and each must be written before its space is used again.
void ri_density_fit_setup(const ri_density_fit_request& r) {
  if (r.count < 1) {
    if (run_state.master) std::printf("\n density fit: %d densities\n", r.count);
    run_stop_all();
  }
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  const int n = basis->nf, M = fit->nf, a = r.count;
  const i64 P = packed_size(n), PM = packed_size(M);

  double* D = mem_take_doubles_master(P * a + 1);
  // One array for two packed matrices, the metric at 0 and the overlap at PM, so a single write
  // stores both. For M = 100, PM is 5050 and the overlap starts at byte 40400 of the record.
  double* AS = mem_take_doubles_master(2 * PM + 1);
  // Sized for the larger of its two uses, M a projections or 4 M moments: with M = 100, one
  // density needs 400 doubles and six need 600.
  double* v = mem_take_doubles_master(std::max<i64>(static_cast<i64>(M) * a, 4 * M) + 1);
  if (master) rec_read(r.densities, 0, D, P * a * 8);

  // Metric, then the overlap of the fit basis.
  int2e_aux_coulomb_metric(AS, fit, 0, 0.0);
  if (master) std::fill(AS + PM, AS + 2 * PM, 0.0);
  int1e_overlap(master ? AS + PM : nullptr, fit, kThreshold);  // its timer is collective
  if (master) rec_write(r.metric, 0, AS, 2 * PM * 8);
  if (r.four != 0)
    int2e_coulomb_fit_rhs_rel(D, v, basis, fit, a, 1, kThreshold);
  else
    int2e_coulomb_fit_rhs(D, v, basis, fit, a, 0.0, kThreshold);
  if (master) {
    // Has to precede int1e_function_moments, which reuses v.
    rec_write(r.projections, 0, v, static_cast<i64>(M) * a * 8);
    int1e_function_moments(fit, v);
    rec_write(r.moments, 0, v, 4 * static_cast<i64>(M) * 8);
  }

  // All processes must agree on whether an energy is wanted, because the Coulomb build and the
  // message are collective.
  if (r.energy) {
    double* J = mem_take_doubles_master(P + 1);
    if (master) std::fill(J, J + P, 0.0);
    gint_coulomb_matrix_2c(J, D, basis, 1, kThreshold);
    // Only the first density enters, as D points at its start. The trace is formed on the master
    // and then sent to the others, which hold 0 until then.
    double e = master ? 0.5 * mat_trace_product(J, D, n, 0, 0) : 0.0;
    message(&e, 1, MSG_DOUBLE, 0, 'b');
    *r.energy = e;
  }
  if (master) write_atom_records(r, mol, fit);
  // Work arrays go back before the loaded records, the reverse of the order in which they were
  // taken.
  mem_give_master(D);
  mem(mol, 0, -1);
}

} // namespace talvero
