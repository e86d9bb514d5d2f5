// The PT4 driver: the zeroth-order orbitals, then the closed-shell
// dispatcher, whose block runs the fourth-order sequence with the Fock
// blocks of the reference.
#include "correlation/coupled_cluster/pt4_driver.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "molecule/record_names.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/xc_for_densities.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The run's functional and whether it has an exchange or a correlation
// part, on every process (the grid steps evaluate it on all of them).
bool functional_of_run(functional_rec* f) {
  int present = 0;
  if (run_state.master && rec_exists(rec::functional.text)) {
    rec_read_as(rec::functional, f, 1);
    present = (f->x_code != XC_X_NONE || f->c_code != XC_C_NONE) ? 1 : 0;
  }
  message(&present, 1, MSG_INT, 0, 'b');
  if (present != 0) message(f, static_cast<int>(sizeof *f), MSG_CHAR, 0, 'b');
  return present != 0;
}

// "ci.Fnno" := the exchange-correlation matrix of the closed-shell density
// of the lowest k orbitals in "ci.Dnno", or zero without a functional.
void exchange_correlation_matrix(const dcc_dispatch_args& a, i64 packed, int k) {
  functional_rec f{};
  const bool with_functional = functional_of_run(&f);
  if (!with_functional) {
    if (run_state.master) {
      const std::vector<double> zero(static_cast<std::size_t>(packed), 0.0);
      rec_write(rec::dcc_Fnno, 0, zero.data(), 8 * packed);
      std::printf("\n %s: no exchange-correlation functional; the zeroth-order orbital energies"
                  " are those of the reference Fock matrix\n",
                  a.word);
      std::fflush(stdout);
    }
    return;
  }
  int grid = run_state.master && rec_exists(rec::Grid.text) ? 1 : 0;
  message(&grid, 1, MSG_INT, 0, 'b');
  if (grid == 0)
    run_not_available("the exchange-correlation potential of the fourth order's orbital"
                      " energies without a molecular grid: give a $grid group, or leave out the"
                      " $dft functional (the orbital energies of the reference Fock matrix)");
  scf_density_build(rec::dcc_Dnno, nullptr, a.coef, a.n_orb, k);
  double electrons = 0.0, exc = 0.0;
  scf_xc_potential_on_grid(rec::dcc_Fnno, rec::dcc_Fnno, rec::dcc_Dnno, rec::dcc_Dnno,
                           rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, f, &electrons, &exc,
                           1, 1, 1);
  if (run_state.master) {
    std::printf("\n %s: exchange-correlation matrix of the occupied density: %.8lf electrons,"
                " E(xc) = %.10lf\n",
                a.word, electrons, exc);
    std::fflush(stdout);
  }
}

} // namespace

void dcc_run_pt4(const dcc_dispatch_args& a) {
  const int N = a.n_orb, nc = a.n_core, No = a.n_occ, Nv = a.n_virt;
  const i64 packed = i64(N) * (N + 1) / 2;
  if (run_state.master) {
    rec_alloc(rec::dcc_Dnno, 8 * packed);
    rec_alloc(rec::dcc_Fnno, 8 * packed);
  }
  exchange_correlation_matrix(a, packed, nc + No);
  // "ci.Fnno" += the reference Fock matrix.
  if (run_state.master) {
    std::vector<double> F(static_cast<std::size_t>(packed)), X(static_cast<std::size_t>(packed));
    rec_read(a.fock, 0, F.data(), 8 * packed);
    rec_read(rec::dcc_Fnno, 0, X.data(), 8 * packed);
    for (i64 p = 0; p < packed; ++p) X[std::size_t(p)] += F[std::size_t(p)];
    rec_write(rec::dcc_Fnno, 0, X.data(), 8 * packed);
  }
  // The zeroth-order orbitals: active occupied ones for F + Vxc, virtual
  // ones for F; the core is left as it is.
  eig_rec_subspace_diag(rec::dcc_Fnno, a.coef, nullptr, a.orb_energy, N, nc, No);
  eig_rec_subspace_diag(a.fock, a.coef, nullptr, a.orb_energy, N, nc + No, Nv);
  dcc_closed_shell_dispatch(a);
  if (run_state.master) {
    rec_free(rec::dcc_Fnno);
    rec_free(rec::dcc_Dnno);
  }
}

} // namespace talvero
