/*
 * Runs a fixed number of self-consistent iterations for the four-component test, passing all
 * matrices between steps through records. A first Fock build from stored fit coefficients gives
 * the starting spinors; after that each turn forms the density, builds the potential, stores it
 * with its residual, replaces it by the DIIS combination and diagonalises. The spinor record
 * closes the loop, since the next density is made from it. Processes take part together in the
 * builds, while the master alone handles the DIIS history.
 */
#include "scf/relativistic/dirac_test_cycle.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/relativistic/dirac_spinor_eigen.hpp"
#include "scf/relativistic/dirac_test_fock.hpp"
#include "scf/relativistic/spinor_density_blocks.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kIterations = 24;
constexpr int kCycleSlots = 8;

// The operator build solves the fit equations with an LDL^T factor of the
// fit metric; the SCF's own factor record may have another layout (chosen
// by the invert setting), so the cycle makes its own. Collective.
void factor_fit_metric(const char* out) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int nf = fit->nf;
  // The second argument selects the factor layout and must agree with the one given to
  // scf_fit_metric_factor below, or the length would not fit the factor.
  const i64 msize = scf_fit_metric_size(nf, 0);
  double* A = mem_take_doubles_master(msize);
  int2e_aux_coulomb_metric(A, fit, 0, 0.0);
  scf_fit_metric_factor(A, nf, 0);
  if (run_state.master != 0) {
    rec_alloc(out, 8 * msize);
    rec_write(out, 0, A, 8 * msize);
  }
  mem_give_master(A);
  mem(mol, 0, -1);
}

} // namespace

void scf_dc_test_cycle(double c, int nbf, int nel) {
  const bool master = run_state.master != 0;
  message(&nbf, 1, MSG_INT, 0, 'b');
  message(&nel, 1, MSG_INT, 0, 'b');
  const i64 npk = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const i64 lv = 5 * npk, lg = 28 * static_cast<i64>(nbf) * nbf + 8 * npk;

  // The null density makes the first build take its potential from the coefficients in "fa", so no
  // spinors are needed to start.
  scf_test_dirac_fock_names names{rec::test_V, rec::test_T, rec::test_S, nullptr, nullptr,
                                  rec::fa,     rec::Molecule, rec::Basis, rec::Basis2, nullptr,
                                  nullptr};
  scf_test_dirac_fock(names, 1e-20);
  scf_dirac_spinor_eigen(rec::test_V, rec::test_T, rec::test_S, rec::test_C, rec::test_e, nbf, c);
  if (master) {
    // The density record lies below the DIIS records, which are freed at
    // the end in reverse order of allocation.
    if (rec_exists(rec::test_D) == 0) rec_alloc(rec::test_D, 8 * lv);
  }
  factor_fit_metric(rec::test_A);
  if (master) {
    rec_alloc(rec::diis_F, 8 * kCycleSlots * lv);
    rec_alloc(rec::diis_G, 8 * kCycleSlots * lg);
  }
  // From here on the builds work from the density, which also needs the factored metric, the grid
  // and its weights.
  names.density = rec::test_D;
  names.metric = rec::test_A;
  names.grid = rec::Grid;
  names.weights = rec::grid_W;

  int s = 0, m = 0;
  for (int it = 0; it < kIterations; ++it) {
    if (master) std::printf("I=%d\n", s);
    icc_spinor_density_blocks(rec::test_D, rec::test_C, nel, nbf);
    scf_test_dirac_fock(names, 1e-20);
    // The potential is saved before the extrapolation overwrites test_V. The residual is taken
    // from this same unmixed potential and the spinors that made its density, so slot s pairs the
    // two.
    if (master) rec_copy(rec::diis_F, rec::test_V, 8 * s * lv, 0, 8 * lv);
    diis_residual_4c(rec::diis_G, rec::test_V, rec::test_T, rec::test_S, rec::test_C, nbf, c, nel,
                     s);
    if (m < kCycleSlots) ++m;
    if (master) {
      // B is the packed lower triangle of residual dot products. It is rebuilt from the records on
      // every turn, with only two residuals in memory at a time.
      Vec B(static_cast<std::size_t>(m) * (m + 1) / 2), w(static_cast<std::size_t>(m));
      Vec x(static_cast<std::size_t>(lg)), y(x.size());
      for (int k = 0; k < m; ++k) {
        rec_read(rec::diis_G, 8 * k * lg, x.data(), 8 * lg);
        for (int l = 0; l <= k; ++l) {
          rec_read(rec::diis_G, 8 * l * lg, y.data(), 8 * lg);
          B[static_cast<std::size_t>(k) * (k + 1) / 2 + l] = vec_dot(x.data(), y.data(), lg);
        }
      }
      diis_coefficients(B.data(), w.data(), m);
      std::printf("A:\n");
      out_print_matrix(B.data(), m, 0, 0);
      std::printf("w:\n");
      out_print_matrix(w.data(), 1, m, 0);
      // The weighted sum of the stored potentials replaces test_V, which the eigen step reads
      // next.
      Vec V(static_cast<std::size_t>(lv), 0.0), slot(V.size());
      for (int k = 0; k < m; ++k) {
        rec_read(rec::diis_F, 8 * k * lv, slot.data(), 8 * lv);
        vec_axpy(V.data(), slot.data(), lv, w[k]);
      }
      rec_write(rec::test_V, 0, V.data(), 8 * lv);
    }
    scf_dirac_spinor_eigen(rec::test_V, rec::test_T, rec::test_S, rec::test_C, rec::test_e, nbf,
                           c);
    // The slots form a ring: the ninth iteration returns to slot 0 and overwrites the oldest
    // entry, while m stays at 8.
    s = (s + 1) % kCycleSlots;
  }
  if (master) {
    rec_free(rec::diis_G);
    rec_free(rec::diis_F);
    rec_free(rec::test_A);
  }
}

} // namespace talvero
