// The one-electron stage: loads molecule and basis, calls the matrix
// builders in a fixed order through one work matrix and writes the records.
#include "integrals/one_electron/one_electron_driver.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

constexpr const char* kTimerOneElectronDriver = "One-Electron Integrals";
constexpr const char* kEcpTimer = "ECP Integrals";

// Every process: the "ECP" record read by the master and broadcast (null
// without a name); *kind receives atom 0's kind word, 0 without a record.
ecp_atom_rec* load_potentials(const char* name, int natom, int* kind) {
  *kind = 0;
  // Leaving *kind at 0 is what turns off both potential branches in the drivers.
  if (name == nullptr) return nullptr;
  const std::int64_t bytes = static_cast<std::int64_t>(natom) * sizeof(ecp_atom_rec);
  auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
  if (run_state.master) rec_read(name, 0, block, bytes);
  // The records travel as raw bytes, which also lets *kind be set on every process from the same
  // data. The byte count must fit in an int.
  message(block, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
  *kind = block[0].kind;
  return block;
}

// Master: n doubles of buf under name, offset counted in doubles.
void write_doubles(const char* name, std::int64_t offset, const double* buf, std::int64_t n) {
  // Records are addressed in bytes, hence the factor 8 on both offset and length.
  rec_write(name, offset * 8, buf, n * 8);
}

} // namespace

// Each stage runs if its record name is given. The builders are called on every process, while
// records are written by the master alone; workers therefore pass a null work matrix but must
// still take the same branches.
void int1e_stv_driver(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis_name,
                      record_name<double> overlap, record_name<double> core, record_name<double> kinetic,
                      double threshold, record_name<double> moments, record_name<double> mag_overlap,
                      record_name<double> mag_core, record_name<int> atom_table, record_name<int> shell_table,
                      double* enuc, const double* field, double* nuclear_moments,
                      int relativistic) {
  const bool master = run_state.master != 0;
  if (master) std::printf("\n S,T,V Integrals:\n");

  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int natom = mol->natom;
  const std::int64_t n = basis->nf;
  const std::int64_t U = n * (n + 1) / 2;

  // Potential block: every process holds it, the master reads it.
  int kind = 0;
  // A relativistic run loads no potential, so kind stays 0 and neither the kinetic correction nor
  // the semilocal and local parts are applied.
  ecp_atom_rec* ecp_block = load_potentials(relativistic == 0 ? ecp : no_record, natom, &kind);

  double* work = nullptr;
  if (master) {
    if (atom_table != nullptr) {
      // The table has natom + 1 entries because atom i spans atom_first[i] up to atom_first[i +
      // 1].
      rec_write(atom_table, 0, basis->atom_first, (natom + 1) * sizeof(int));
      if (shell_table != nullptr)
        rec_write(shell_table, 0, basis->shell_first, (basis->nshell + 1) * sizeof(int));
    }
    if (enuc != nullptr) {
      *enuc = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, natom);
      if (field != nullptr) {
        // Energy of the nuclear charges in the potential F.r.
        double local[9];
        // The moments go straight to the caller's array when there is one, otherwise to the local
        // buffer. They are formed just when both enuc and a field are given.
        double* q = nuclear_moments != nullptr ? nuclear_moments : local;
        gint_point_moments(q, mol->coords, mol->charge, natom);
        *enuc += q[0] * field[0] + q[1] * field[1] + q[2] * field[2];
      }
    }
    // Six triangles are the largest need, set by the second moments. For n = 100 one triangle is
    // 5050 doubles and work holds 30300.
    work = static_cast<double*>(mem(nullptr, 6 * U * 8, 1));
  }

  timer_op(kTimerOneElectronDriver, '0');

  // work is not cleared between stages, so the first builder of each stage has to overwrite it
  // rather than add.
  if (overlap != nullptr) {
    if (relativistic != 0)
      int1e_overlap_rel(work, basis, 1, threshold);
    else
      int1e_overlap(work, basis, threshold);
    if (master) write_doubles(overlap, 0, work, U);
  }

  if (moments != nullptr) {
    if (relativistic == 0) {
      int1e_dipole(work, basis, threshold);
      if (master) {
        // The record is allocated at its full nine triangles before the first write: X, Y, Z at
        // offset 0 and the six second moments from 3 * U on.
        rec_alloc(moments, 9 * U * 8);
        write_doubles(moments, 0, work, 3 * U);
      }
      int1e_second_moments(basis, work, threshold);
      if (master) write_doubles(moments, 3 * U, work, 6 * U);
    } else {
      int1e_moments_rel(work, basis, 1, threshold);
      if (master) {
        rec_alloc(moments, 9 * U * 8);
        write_doubles(moments, 0, work, 3 * U);
      }
      int1e_second_moments_rel(work, basis, 1, threshold);
      if (master) write_doubles(moments, 3 * U, work, 6 * U);
    }
  }

  if (core != nullptr) {
    if (relativistic != 0)
      int1e_kinetic_rel(work, basis, 1, threshold);
    else
      int1e_kinetic(work, basis, threshold);
    // A negative kind means a correction to the kinetic matrix. It is added before the kinetic
    // record is written, so that record includes it.
    if (kind < 0) int1e_kinetic_correction(work, basis, ecp_block, threshold);
    // Must come before the nuclear attraction, which is added to the same triangle and turns it
    // into the core matrix.
    if (master && kinetic != nullptr) write_doubles(kinetic, 0, work, U);

    // Mode 1 and the plain form both add to work, so T + V is built without a second matrix.
    if (relativistic != 0)
      int1e_nuclear_attraction_rel(work, basis, mol, 1, threshold);
    else
      int1e_nuclear_attraction(work, basis, mol, threshold);
    timer_op(kTimerOneElectronDriver, 'r');

    if (kind > 0) {
      // The potential is built from zero in its own block, then added once.
      timer_op(kEcpTimer, '0');
      double* second = master ? work + U : nullptr;
      if (master) vec_fill(second, U, 0.0);
      ecp_semilocal_matrix(second, basis, ecp_block, 0);
      ecp_local_matrix(second, basis, ecp_block);
      if (master) vec_axpy(work, second, U, 1.0);
      timer_op(kEcpTimer, 'r');
    }
    // Written before the field term because that step needs work for the moments and reads the
    // core matrix back.
    if (master) write_doubles(core, 0, work, U);

    if (master && field != nullptr) {
      const double fmax =
          std::fmax(std::fabs(field[0]), std::fmax(std::fabs(field[1]), std::fabs(field[2])));
      // A zero field leaves the core record as written and does not require moments.
      if (fmax > 0.0) {
        // The field term needs X, Y, Z of this call's moment record.
        if (moments == nullptr) {
          std::printf("\n a field needs the moment matrices\n");
          run_abort();
        }
        rec_read(moments, 0, work, 3 * U * 8);
        // Electrons carry the opposite sign to the nuclear term in *enuc, so the matrix is -F.r.
        // The X triangle doubles as the accumulator: for a field (0, 0, 0.01) it is scaled to zero
        // and then receives -0.01 Z.
        vec_scale(work, U, -field[0]);
        vec_axpy(work, work + U, U, -field[1]);
        vec_axpy(work, work + 2 * U, U, -field[2]);
        // The Y triangle is free by now and takes the stored core matrix. Reading it any earlier
        // would destroy Y before its use.
        rec_read(core, 0, work + U, U * 8);
        vec_axpy(work, work + U, U, 1.0);
        write_doubles(core, 0, work, U);
      }
    }
  }

  if (mag_overlap != nullptr && relativistic == 0) {
    int1e_angmom(work, basis, threshold);
    // Has to be written before the next builder reuses the same three triangles.
    if (master) write_doubles(mag_overlap, 0, work, 3 * U);
    int1e_angmom_deriv(work, basis, threshold);
    // Adds to the matrices left by int1e_angmom_deriv, so the two calls cannot be swapped. They
    // run even without mag_core, when the result is not stored.
    int1e_nuclear_angular(work, basis, mol, threshold);
    if (master && mag_core != nullptr) write_doubles(mag_core, 0, work, 3 * U);
  }

  // Everything taken here, newest first: work, potential block, basis, molecule.
  mem(mol, 0, -1);
}

// Builds overlap and core matrix in one shared triangle, then releases it before the metric of the
// fit basis is formed, so the master does not hold both at once.
void int1e_stv_fit_driver(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis_name,
                          record_name<basis_rec> fit_basis, record_name<double> overlap, record_name<double> core,
                          double threshold, record_name<double> metric_factor, double* enuc) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;
  const int m = fit->nf;
  int kind = 0;
  ecp_atom_rec* ecp_block = load_potentials(ecp, mol->natom, &kind);

  timer_op(kTimerOneElectronDriver, '0');
  // Computed on each process, so *enuc is set wherever the pointer is given, whereas
  // int1e_stv_driver sets it on the master alone.
  const double e = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, mol->natom);
  if (enuc != nullptr) *enuc = e;

  double* work = master ? static_cast<double*>(mem(nullptr, U * 8, 1)) : nullptr;
  int1e_overlap(work, basis, threshold);
  if (master) write_doubles(overlap, 0, work, U);
  int1e_kinetic(work, basis, threshold);
  // Adds to the kinetic matrix in work; the correction or the potential below is added to the same
  // sum.
  int1e_nuclear_attraction(work, basis, mol, threshold);
  if (kind < 0) {
    int1e_kinetic_correction(work, basis, ecp_block, threshold);
    timer_op(kTimerOneElectronDriver, 'r');
  } else {
    timer_op(kTimerOneElectronDriver, 'r');
    if (kind > 0) {
      timer_op(kEcpTimer, '0');
      // The potential goes directly into the core matrix here, without the separate block used in
      // int1e_stv_driver, as work has just one triangle.
      ecp_semilocal_matrix(work, basis, ecp_block, 0);
      ecp_local_matrix(work, basis, ecp_block);
      timer_op(kEcpTimer, 'r');
    }
  }
  if (master) {
    write_doubles(core, 0, work, U);
    mem(work, 0, -1);
  }

  // Factorised Coulomb metric of the fit basis.
  const char* inversion = "Inversion of V-Matrix";
  timer_op(inversion, '0');
  timer_op(inversion, '-');
  // The cast makes the product 64-bit: in 32-bit int, m * (m + 1) would overflow from m = 46341
  // on, although half of it would still fit.
  const std::int64_t V_size = std::int64_t{m} * (m + 1) / 2;
  double* V = master ? static_cast<double*>(mem(nullptr, V_size * 8, 1)) : nullptr;
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  if (master) {
    // The factorisation replaces the packed metric in place, so the record has the same V_size
    // doubles.
    mat_packed_ldlt(V, m);
    write_doubles(metric_factor, 0, V, V_size);
    mem(V, 0, -1);
  }
  timer_op(inversion, '+');
  timer_op(inversion, 'r');

  // Also releases the two bases and the potential block, which were taken after the molecule.
  mem(mol, 0, -1);
}

// Works in the caller's arrays without records. S, T and H each need n(n+1)/2 doubles, and the
// molecule and basis stay the caller's to release.
void int1e_stv_incore(molecule_rec* mol, basis_rec* basis, double* enuc, double* S, double* T,
                      double* H, double* eri) {
  if (run_state.nproc > 1) run_abort();
  constexpr double threshold = 1e-20;
  *enuc = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, mol->natom);
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;

  timer_op(kTimerOneElectronDriver, '0');
  int1e_overlap(S, basis, threshold);
  int1e_kinetic(T, basis, threshold);
  // The nuclear attraction adds to its output, so H starts as a copy of T and T itself remains the
  // pure kinetic matrix.
  vec_copy(H, T, U);
  int1e_nuclear_attraction(H, basis, mol, threshold);
  timer_op(kTimerOneElectronDriver, 'r');
  // A null eri asks for the one-electron part alone.
  if (!eri) return;

  const char* two_electron = "Two-Electron Integrals";
  timer_op(two_electron, '0');
  int2e_eri_full_incore(basis, eri, threshold);
  timer_op(two_electron, 'r');
}

} // namespace talvero
