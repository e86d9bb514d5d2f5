// One-electron second derivatives and first-derivative matrices over the
// integral derivative drivers.
#include "scf/response/hessian_one_electron.hpp"

#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Serves both as the element count of a packed lower triangle of order n and as the offset at
// which its row n starts: for n = 3 it gives 6, and row 3 begins at element 6.
constexpr i64 packed_one_electron(i64 n) { return n * (n + 1) / 2; }

} // namespace

// Collective because of the broadcast at the end. Only the master looks at the record, and a null
// name or an absent record leaves mode at 0.
int scf_core_potential_mode(const char* ecp, int natom) {
  int mode = 0;
  if (ecp != nullptr && run_state.master && rec_exists(ecp)) {
    const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
    auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
    rec_read(ecp, 0, block, bytes);
    // The first entry alone decides for the whole molecule, so the record must hold one kind of
    // potential throughout, and natom must be at least 1.
    mode = block[0].kind;
    mem(block, 0, -1);
  }
  // The other processes arrive here with mode 0 and take the master's value, so all of them choose
  // the same branches in the callers.
  message(&mode, 1, MSG_INT, 0, 'b');
  return mode;
}

ecp_atom_rec* scf_load_core_potentials(const char* ecp, int natom) {
  const int mode = scf_core_potential_mode(ecp, natom);
  // Kinetic-energy corrections (mode < 0) also give null here; a caller that needs them uses
  // scf_load_potential_records.
  if (mode <= 0) return nullptr;
  return scf_load_potential_records(ecp, natom);
}

// Makes no check that the record exists, so callers test the mode for nonzero first. The returned
// block stays on the memory stack.
ecp_atom_rec* scf_load_potential_records(const char* ecp, int natom) {
  const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
  auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
  if (run_state.master) rec_read(ecp, 0, block, bytes);
  // The entries travel as raw bytes, and the byte count has to fit in an int.
  message(block, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
  return block;
}

void scf_hess_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<ecp_atom_rec> ecp,
                           record_name<double> D, record_name<double> W, record_name<double> out, double cut,
                           int relativistic) {
  constexpr const char* kTimer = "One-Electron 2nd Derivatives";
  timer_op(kTimer, '0');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int mode = scf_core_potential_mode(ecp, mol->natom);
  // Effective core potentials (mode > 0) or kinetic-energy corrections (< 0).
  const ecp_atom_rec* potentials =
      mode != 0 ? scf_load_potential_records(ecp, mol->natom) : nullptr;
  const bool rel = relativistic != 0;

  const int N = mol->natom;
  const i64 n3 = 3 * static_cast<i64>(N);
  // Three field rows are added to the nuclear ones: for N = 2, n3 = 6 and nh = 45, of which the
  // first 21 are the nuclear Hessian.
  const i64 nh = packed_one_electron(n3 + 3);
  const i64 np = packed_one_electron(basis->nf);
  const bool master = run_state.master != 0;
  // One master allocation split into H (nh), the density work matrix M (np) and the dipole
  // gradient T (3 components times 3N coordinates).
  double* H = mem_take_doubles_master(nh + np + 9 * static_cast<i64>(N));
  double* M = master ? H + nh : nullptr;
  double* T = master ? M + np : nullptr;
  if (master) {
    // The terms below accumulate in H, and the field-field elements that no term touches keep this
    // zero.
    vec_fill(H, nh, 0.0);
    gint_nuclear_repulsion(nullptr, H, mol->coords, mol->charge, N);
    // M carries W for the overlap term only; the read of D below overwrites it, so the overlap
    // call must stay between the two reads.
    rec_read(W, 0, M, 8 * np);
  }
  if (rel)
    int1e_overlap_rel_second_deriv(H, M, basis, 1, cut);
  else
    int1e_overlap_second_deriv(H, M, basis, cut);
  // From here on M is the total density, which the kinetic, potential, core-potential and dipole
  // terms all use.
  if (master) rec_read(D, 0, M, 8 * np);
  if (rel) {
    int1e_kinetic_rel_hess(H, M, basis, 1, cut);
  } else {
    int1e_kinetic_second_deriv(H, M, basis, cut);
  }
  if (mode < 0) int1e_kinetic_correction_deriv2(H, M, basis, potentials, cut);
  if (rel)
    int1e_potential_hess_rel(H, M, basis, mol, 1, cut);
  else
    int1e_potential_hess(H, M, basis, mol, cut);
  if (mode > 0) {
    ecp_semilocal_deriv2(H, M, basis, potentials);
    ecp_local_deriv2(H, M, basis, potentials);
  }

  // Dipole derivatives: d mu_k/dR = -Tr(D d<r_k>/dR) + Z_A delta for the
  // atom's own coordinate k.
  if (rel)
    int1e_dipole_rel_grad(T, M, basis, cut);
  else
    int1e_dipole_grad(T, M, basis, cut);
  if (master) {
    for (int k = 0; k < 3; ++k) {
      // With N = 2 and k = 1 this is row 7, starting at element 28, and it is filled from T[6] to
      // T[11]. Only the n3 nuclear columns are set.
      double* row = H + packed_one_electron(n3 + k);
      for (i64 i = 0; i < n3; ++i) row[i] = -T[n3 * k + i];
      // The nuclear dipole moves with its own atom, so charge a enters only at the matching
      // component: a = 1, k = 2 gives column 5.
      for (int a = 0; a < N; ++a) row[3 * a + k] += mol->charge[a];
    }
    rec_write(out, 0, H, 8 * nh);
  }
  timer_op(kTimer, 'r');
  mem_give_master(H);
  mem(basis, 0, -1);
  mem(mol, 0, -1);
}

void scf_deriv1_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<ecp_atom_rec> ecp,
                             record_name<double> sx, record_name<double> hx, int relativistic, double cut,
                             int with_field) {
  timer_op("One-Electron 1st Derivatives", '0');
  timer_op("ECP 1st Derivatives", '0');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int mode = scf_core_potential_mode(ecp, mol->natom);
  const ecp_atom_rec* potentials =
      mode != 0 ? scf_load_potential_records(ecp, mol->natom) : nullptr;
  const bool rel = relativistic != 0;

  const int N = mol->natom;
  const i64 np = packed_one_electron(basis->nf);
  const i64 nmat = 3 * static_cast<i64>(N);
  const bool master = run_state.master != 0;
  // Each record is written whole, the field matrices included.
  const i64 total = (nmat + (with_field ? 3 : 0)) * np;
  // Room for the three field matrices is taken even without a field, so tail is valid in both
  // cases; total alone decides how much is written.
  double* buf = mem_take_doubles_master((nmat + 3) * np);
  double* tail = master ? buf + nmat * np : nullptr;
  // Both records share buf, so the overlap matrices must be written out before the Hamiltonian
  // part reuses it.
  if (sx != nullptr) {
    if (rel)
      int1e_overlap_rel_deriv1(buf, basis, 0, N, cut);
    else
      int1e_overlap_deriv1(buf, basis, 0, N, cut);
    if (master) {
      // The overlap does not depend on the electric field, hence zero matrices for its three
      // components.
      vec_fill(tail, 3 * np, 0.0);
      rec_write(sx, 0, buf, 8 * total);
    }
  }
  if (hx != nullptr) {
    if (rel) {
      int1e_kinetic_rel_deriv1(buf, basis, 0, N, cut);
      int1e_potential_deriv1_rel(buf, basis, mol, 0, N, cut);
    } else {
      // Nothing clears buf after the overlap part, so the kinetic call has to come first and set
      // the matrices that the later terms add to.
      int1e_kinetic_deriv1(buf, basis, 0, N, cut);
      int1e_potential_deriv1(buf, basis, mol, 0, N, cut);
    }
    if (mode < 0) int1e_kinetic_correction_deriv1(buf, basis, potentials, 0, N, cut);
    if (mode > 0) {
      ecp_semilocal_deriv1(buf, basis, potentials, 0, N);
      ecp_local_deriv1(buf, basis, potentials, 0, N);
    }
    if (with_field) {
      if (rel)
        int1e_moments_rel(tail, basis, 1, cut);
      else
        int1e_dipole(tail, basis, cut);
      // The field perturbation is -r, while the integrals come as +r.
      if (master) vec_scale(tail, 3 * np, -1.0);
    }
    if (master) rec_write(hx, 0, buf, 8 * total);
  }
  timer_op("One-Electron 1st Derivatives", 'r');
  timer_op("ECP 1st Derivatives", 'r');
  mem_give_master(buf);
  mem(basis, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
