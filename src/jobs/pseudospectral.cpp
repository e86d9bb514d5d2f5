// Pseudospectral Hartree-Fock (theory words PS_...): one-electron integrals,
// the grid of points read as "sGrid", then the SCF on that grid. Also the two
// empty hooks of the evaluation chain.
#include "jobs/pseudospectral.hpp"
#include "methods/derivative_order.hpp"

#include "input/record_names.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "properties/property_jobs.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/pseudospectral_scf.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

void job_ps_theory(const char* theory, const char*, int four, int mode) {
  // The pseudospectral SCF has energies only; a derivative task stops here
  // rather than report a gradient it never computed.
  if (is_derivative(order_from_code(mode)))
    run_not_available("derivatives of the pseudospectral SCF (PS_ words): it computes"
                      " energies only; theory HF has gradients and second derivatives");
  unsigned char raw[sizeof(scf_data_rec)] = {};
  double field[3] = {0.0, 0.0, 0.0};
  if (run_state.master) {
    rec_read(rec::scf_data, 0, raw, sizeof raw);
    rec_read_as(rec::field, field, 3);
  }
  message(raw, static_cast<int>(sizeof raw), MSG_CHAR, 0, 'b');
  scf_data_rec s;
  std::memcpy(&s, raw, sizeof s);

  // The one-electron stage takes no effective core potential.
  if (s.necp != 0) {
    if (run_state.master)
      std::printf("\n the pseudospectral SCF has no effective core potentials; choose an"
                  " all-electron basis\n");
    run_stop_all();
  }

  double enuc = 0.0;
  double nuclear_moments[9] = {};
  int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, rec::T, s.cutij[0], rec::Sx,
                   no_record, no_record, no_record, no_record, &enuc, field, nuclear_moments, four);

  const int npoints =
      scf_pseudospectral_grid(rec::ps_xg, rec::ps_wg, rec::ps_ng, rec::Molecule, rec::sGrid);

  double energy[5] = {};
  scf_pseudospectral_driver({
      .molecule = rec::Molecule, .basis = rec::Basis, .overlap = rec::S, .core = rec::H,
      .points = rec::ps_xg, .weights = rec::ps_wg, .cutij = s.cutij,
      .convergence = s.convergence[0], .ca = rec::Ca, .cb = rec::Cb, .eb = rec::eb, .da = rec::Da,
      .db = rec::Db, .fa = rec::Fa, .fb = rec::Fb, .d = rec::D, .w = rec::W, .dj = rec::DJ,
      .fj = rec::FJ, .dk = rec::DK, .fk = rec::FK, .scf_g = rec::scfG, .scf_x = rec::scfX,
      .scf_z = rec::scfZ, .energy = energy, .na = s.na, .nb = s.nb, .restricted = s.restrict_,
      .nbasis = s.nbasis, .npoints = npoints, .iterations = s.iterations[0]});

  // Dipole and quadrupole of the converged density, for the result section.
  double moments[9];
  mat_rec_trace_products(rec::D, rec::Sx, moments, 0, 9, s.nbasis);
  if (!run_state.master) return;
  vec_scale(moments, 9, -1.0);
  vec_axpy(moments, nuclear_moments, 9, 1.0);
  rec_write_as(rec::Dipole, moments, 9);
  prop_print_total_energy(theory);
}

void job_empty_evaluation_hook(const char*, const char*, const char*, const char*, const char*,
                               int, int, int) {}

void job_vxc_hook() {}

} // namespace talvero
