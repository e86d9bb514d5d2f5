// Magnetic step of the density-fitted closed-shell reference.
#include "properties/ri_magnetic_step.hpp"

#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_magnetic_response.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "properties/nmr_shielding.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The packed inverse metric on the master; returns whether it was written
// here (and is to be freed by the caller).
bool write_inverse_metric(const scf_data_rec& s) {
  int exists = run_state.master ? rec_exists(rec::VMM) : 0;
  message(&exists, 1, MSG_INT, 0, 'b');
  if (exists) return false;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const ri_metric_factor_rec f = ri_metric_setup(s, mol, fit);
  if (run_state.master) {
    std::vector<double> Vinv(static_cast<std::size_t>(f.M) * (f.M + 1) / 2);
    ri_metric_inverse_from_factor(Vinv.data(), f);
    rec_alloc(rec::VMM, 8 * static_cast<i64>(Vinv.size()));
    rec_write(rec::VMM, 0, Vinv.data(), 8 * static_cast<i64>(Vinv.size()));
  }
  mem(mol, 0, -1);
  return true;
}

} // namespace

void job_magnetic_fock_ri(const scf_data_rec& s, ri_fit_tensor& tensor) {
  const int N = s.nbasis, Na = s.na;
  const i64 NN = i64{N} * (N + 1) / 2;
  const bool own_metric = write_inverse_metric(s);
  // The three-index pairs: the unperturbed one unless a gradient step has
  // left it, and the magnetic one.
  const bool own_pair = !rec_exists(rec::IMNN);
  ri_fit_integrals_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.fit_basis = rec::Basis2;
  a.threshold = s.cutij[0];
  if (own_pair) {
    a.layout = rec::IMNN;
    a.values = rec::VMNN;
  }
  a.magnetic_layout = rec::IhMNN;
  a.magnetic_values = rec::VhMNN;
  a.four = s.four;
  ri_fit_integrals_driver(a);

  // Coulomb-type part ("Fh") and exchange-type part ("F1mag").
  if (run_state.master) {
    rec_alloc(rec::F1mag, 8 * 3 * NN);
    rec_alloc(rec::D1mag, 8 * 3 * NN);
  }
  scf_density_build(rec::D1mag, nullptr, rec::Ca, N, Na);
  ri_magnetic_coulomb_response(rec::Fh, rec::D1mag, rec::D1mag, rec::IMNN, rec::VMNN, rec::IhMNN,
                               rec::VhMNN, rec::VMM);
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::Ca, 0, Na, 1);
  ri_transform_first_index(rec::Vhmno, rec::IhMNN, rec::VhMNN, rec::Ca, 0, Na, 3);
  ri_magnetic_exchange_response(rec::F1mag, rec::Vmno, rec::Vhmno, rec::VMM, Na, 3, -1);
  rec_free(rec::Vhmno);
  rec_free(rec::Vmno);
  // The Coulomb-type build sees the occupied density twice and the
  // exchange-type one is twice the exchange part of the stored form (in the
  // packed orientation of both): Fh = (J + K) / 2.
  if (run_state.master) {
    std::vector<double> J(static_cast<std::size_t>(3 * NN)), K(J.size());
    rec_read(rec::Fh, 0, J.data(), 8 * 3 * NN);
    rec_read(rec::F1mag, 0, K.data(), 8 * 3 * NN);
    for (std::size_t x = 0; x < J.size(); ++x) J[x] = 0.5 * (J[x] + K[x]);
    rec_write(rec::Fh, 0, J.data(), 8 * 3 * NN);
    rec_free(rec::D1mag);
    rec_free(rec::F1mag);
  }
  rec_free(rec::VhMNN);
  rec_free(rec::IhMNN);
  if (own_pair) {
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
  }

  nmr_stored_records r{rec::Molecule, rec::Basis, rec::Ca, rec::ea, rec::Hh, rec::Fh, nullptr};
  r.fitted = &tensor;
  prop_nmr_shielding_stored(r, N, Na, s.cutij[0]);
  if (own_metric && run_state.master) rec_free(rec::VMM);
}

} // namespace talvero
