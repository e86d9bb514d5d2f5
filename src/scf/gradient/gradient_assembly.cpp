// One-electron and Hartree-Fock gradient assembly over the integral
// derivative drivers.
#include "scf/gradient/gradient_assembly.hpp"

#include "dft/grid_integrals/xc_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient/two_electron_gradient.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerGradientAssembly = "One-Electron Gradient";

// The potential records on every process (read on the master, broadcast)
// when the first record's kind word is nonzero: positive for effective core
// potentials, negative for kinetic-energy corrections; null otherwise.
ecp_atom_rec* load_core_potentials(const char* ecp, int natom) {
  // A master-only decision. The other processes keep zero here until the broadcast below replaces
  // it, so a null name or an absent record ends as mode 0 everywhere.
  int mode = 0;
  const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
  if (ecp != nullptr && run_state.master && rec_exists(ecp)) {
    auto* first = static_cast<ecp_atom_rec*>(mem(nullptr, sizeof(ecp_atom_rec), 1));
    rec_read(ecp, 0, first, sizeof(ecp_atom_rec));
    mode = first->kind;
    mem(first, 0, -1);
  }
  // This broadcast stands outside the master's branch because every process has to take part in
  // it, even when there is no record. Only then do all of them agree on whether the second
  // broadcast follows.
  message(&mode, 1, MSG_INT, 0, 'b');
  if (mode == 0) return nullptr;
  auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
  if (run_state.master) rec_read(ecp, 0, block, bytes);
  message(block, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
  return block;
}

// G (master) += the gradient of the ECP energy sum P_mn <m| U |n>.
void core_potential_terms(double* G, const double* P, const basis_rec* basis,
                          const ecp_atom_rec* ecp) {
  // The sign of the first entry's kind decides for the whole block. A negative kind belongs to the
  // kinetic correction, which one_electron_terms has already added, so it must not reach the ECP
  // drivers.
  if (ecp == nullptr || ecp[0].kind <= 0) return;
  ecp_semilocal_grad(G, P, basis, ecp);
  ecp_local_grad(G, P, basis, ecp);
}

// Master decides whether the field is on (a NaN component counts as on);
// every process follows.
bool field_is_on(const double* field) {
  // Only the master's three components are looked at, so the pointer may be null or its contents
  // stale elsewhere. The negated comparison is what lets a NaN through: NaN == 0.0 is false, so
  // the flag is set.
  int on = 0;
  if (run_state.master && field != nullptr)
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(field[k]) == 0.0)) on = 1;
  // The call that depends on this answer is collective, so the processes must not decide on their
  // own copies of the field.
  message(&on, 1, MSG_INT, 0, 'b');
  return on != 0;
}

// G -= sum_k F_k dTr(P <r_k>)/dX, G(3A + k) += Z_A F_k.
void add_field_term(double* G, const double* P, const double* field, basis_rec* basis,
                    const molecule_rec* mol, double cut, bool relativistic) {
  const int N = mol->natom;
  // Three blocks of 3N, one for each dipole component. With N = 2, element T[6 * 1 + 5] = T[11] is
  // the y dipole differentiated by z of the second atom, and it goes into G[5].
  double* T = mem_take_doubles_master(9 * static_cast<i64>(N));
  if (relativistic)
    int1e_dipole_rel_grad(T, P, basis, cut);
  else
    int1e_dipole_grad(T, P, basis, cut);
  // Both loops together give the derivative of +F . mu with mu_k = -Tr(P r_k) + sum_A Z_A R_Ak,
  // the same dipole that excited_one_electron writes. The signs of the two parts must therefore
  // stay opposite.
  if (run_state.master) {
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3 * N; ++i) G[i] -= field[k] * T[3 * N * k + i];
    for (int a = 0; a < N; ++a)
      for (int k = 0; k < 3; ++k) G[3 * a + k] += mol->charge[a] * field[k];
  }
  mem_give_master(T);
}

// The one-electron stage into G (master): W is traced with the overlap
// derivative, P with the kinetic, kinetic-correction, attraction and field
// derivatives. Both buffers are the master's. relativistic selects the
// scalar-relativistic (summed) families.
struct OneElectronTerms {
  molecule_rec* mol;
  basis_rec* basis;
  double cut;
  // Three components that only the master reads; null means no field.
  const double* field;
  bool attraction;
  // Null when no potentials were loaded. Entry 0 alone selects the kinetic correction; the ECP
  // terms are left to core_potential_terms, which callers run separately.
  const ecp_atom_rec* potentials = nullptr;
  // scf_grad_hf omits this member from its initializer and so relies on the default to get the
  // nonrelativistic integrals.
  bool relativistic = false;
};

// Adds to whatever G already holds, so start_gradient has to run first. It is called on every
// process, with G, W and P null or unused away from the master.
void one_electron_terms(double* G, const double* W, const double* P, const OneElectronTerms& t) {
  if (t.relativistic) {
    int1e_overlap_rel_grad(G, W, t.basis, 1, t.cut);
    int1e_kinetic_rel_grad(G, P, t.basis, 1, t.cut);
  } else {
    int1e_overlap_grad(G, W, t.basis, t.cut);
    int1e_kinetic_grad(G, P, t.basis, t.cut);
  }
  // The correction is added on top of either kinetic family above, not in place of it.
  if (t.potentials != nullptr && t.potentials[0].kind < 0)
    int1e_kinetic_correction_grad(G, P, t.basis, t.potentials, t.cut);
  if (t.attraction && t.relativistic) {
    int1e_potential_grad(G, P, t.basis, t.mol, 1, t.cut);
  } else if (t.attraction) {
    // The nonrelativistic driver takes a second 3N array besides G. It is cleared beforehand and
    // its contents are dropped afterwards; only what arrives in G is kept.
    double* scratch = mem_take_doubles_master(3 * static_cast<i64>(t.mol->natom));
    if (run_state.master) std::fill(scratch, scratch + 3 * t.mol->natom, 0.0);
    int1e_potential_grad_nr(G, scratch, P, t.basis, t.mol, t.cut);
    mem_give_master(scratch);
  }
  // field_is_on broadcasts, so this condition must be evaluated on every process and not be moved
  // under a master test.
  if (field_is_on(t.field))
    add_field_term(G, P, t.field, t.basis, t.mol, t.cut, t.relativistic);
}

// Master: G = nuclear repulsion gradient, or zero.
void start_gradient(double* G, const molecule_rec* mol, bool repulsion) {
  // The other processes return before touching G, which has storage only on the master.
  if (!run_state.master) return;
  if (repulsion)
    gint_nuclear_repulsion(G, nullptr, mol->coords, mol->charge, mol->natom);
  else
    std::fill(G, G + 3 * mol->natom, 0.0);
}

// np counts the elements of a packed triangle, nf (nf + 1) / 2, so nf = 3 reads 6 doubles or 48
// bytes. Off the master nothing is read and M may be null.
void read_packed(const char* name, double* M, i64 np) {
  if (run_state.master) rec_read(name, 0, M, 8 * np);
}

} // namespace

// Collective: the master holds the matrices and the result, while all processes join the integral
// drivers. The result replaces the contents of out, so callers that add further terms must run
// this first and read the record back.
void scf_grad_one_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<ecp_atom_rec> ecp,
                           record_name<double> D, record_name<double> W, record_name<double> out, double cut,
                           const double* field, int with_repulsion, int with_attraction,
                           int relativistic) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const ecp_atom_rec* potentials = load_core_potentials(ecp, mol->natom);
  const int N = mol->natom;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  timer_op(kTimerGradientAssembly, '0');
  // One block holds G, then W, then P, so releasing G releases all three. The two inner pointers
  // are formed only on the master, where the block exists.
  double* G = mem_take_doubles_master(3 * static_cast<i64>(N) + 2 * np);
  double* Wm = run_state.master ? G + 3 * N : nullptr;
  double* P = run_state.master ? Wm + np : nullptr;
  start_gradient(G, mol, with_repulsion != 0);
  read_packed(W, Wm, np);
  read_packed(D, P, np);
  const OneElectronTerms t{mol, basis, cut, field, with_attraction != 0, potentials,
                           relativistic != 0};
  one_electron_terms(G, Wm, P, t);
  // The potentials are traced with the same P as the kinetic and attraction terms; the call does
  // nothing when the block is null or holds kinetic corrections.
  core_potential_terms(G, P, basis, potentials);
  timer_op(kTimerGradientAssembly, 'r');
  if (run_state.master) rec_write(out, 0, G, 8 * 3 * static_cast<i64>(N));
  mem_give_master(G);
  // The core potentials were taken after the basis and have no release of their own; unwinding the
  // stack to the basis covers them.
  mem(basis, 0, -1);
  mem(mol, 0, -1);
}

// State 0 is the ground state; a positive state is 1-based and selects slot state - 1 of the
// difference records. The one-electron part is finished and stored before the two-electron stage
// starts.
void scf_grad_hf(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<ecp_atom_rec> ecp, record_name<double> Da,
                 record_name<double> Db, record_name<double> W, double cut, record_name<double> DaN, record_name<double> DbN,
                 record_name<double> WaCIS, record_name<double> WbCIS, record_name<double> DaT, record_name<double> DbT,
                 record_name<double> out, const double* field, int state, int closed) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const ecp_atom_rec* potentials = load_core_potentials(ecp, mol->natom);
  const int N = mol->natom;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const bool excited = state > 0;
  // For state = 3 this is slot 2, and with np = 6 the byte offset 8 * r * np is 96. The ground
  // state also gets 0, so the excited flag has to be tested before a slot is read.
  const i64 r = excited ? state - 1 : 0;
  timer_op(kTimerGradientAssembly, '0');
  double* G = mem_take_doubles_master(3 * static_cast<i64>(N) + 2 * np);
  double* Wm = run_state.master ? G + 3 * N : nullptr;
  double* P = run_state.master ? Wm + np : nullptr;
  start_gradient(G, mol, true);
  read_packed(W, Wm, np);
  if (run_state.master) {
    // The excited state's densities: slot r of the difference records
    // (closed shell: one spin's, counted twice).
    double* B = mem_take_doubles(np);
    if (excited) {
      rec_read(WaCIS, 8 * r * np, B, 8 * np);
      // Wm already holds the total over both spins, whereas the closed-shell difference record
      // holds one spin, hence the factor 2 on the difference alone.
      vec_axpy(Wm, B, np, closed ? 2.0 : 1.0);
      if (!closed) {
        rec_read(WbCIS, 8 * r * np, B, 8 * np);
        vec_axpy(Wm, B, np, 1.0);
      }
    }
    rec_read(Da, 0, P, 8 * np);
    if (excited) {
      // The difference is added before the closed-shell doubling below, so that reference and
      // difference are both doubled by one scaling. Moving it after the scaling would count only
      // half of the difference.
      rec_read(DaN, 8 * r * np, B, 8 * np);
      vec_axpy(P, B, np, 1.0);
    }
    if (closed) {
      vec_scale(P, np, 2.0);
    } else {
      // Open shell: B is reused for each matrix in turn, and P ends as Da + Db plus, for an
      // excited state, both spin differences.
      rec_read(Db, 0, B, 8 * np);
      vec_axpy(P, B, np, 1.0);
      if (excited) {
        rec_read(DbN, 8 * r * np, B, 8 * np);
        vec_axpy(P, B, np, 1.0);
      }
    }
    mem(B, 0, -1);
  }
  const OneElectronTerms t{mol, basis, cut, field, true, potentials};
  one_electron_terms(G, Wm, P, t);
  core_potential_terms(G, P, basis, potentials);
  timer_op(kTimerGradientAssembly, 'r');
  // The two-electron stage is handed the record name and not G, so the one-electron sum must be in
  // the record before G is released.
  if (run_state.master) rec_write(out, 0, G, 8 * 3 * static_cast<i64>(N));
  mem_give_master(G);

  timer_op("Two-Electron Gradient", '0');
  const int nproc = run_state.nproc;
  // Two arrays of nproc + 1 counters in one block, 16 bytes per pair. With nproc = 4 there are 10
  // counters and the second array starts at index 5. They are cleared before use.
  auto* counters = static_cast<i64*>(mem(nullptr, 16 * (static_cast<i64>(nproc) + 1), 1));
  std::fill(counters, counters + 2 * (nproc + 1), 0);
  // The slot r is 0 both for the ground state and for the first excited state; the last argument
  // tells the two apart.
  scf_grad_two_electron(molecule, basis_name, out, Da, Db, DaN, cut, DbN, DaT, DbT, rec::QNN,
                        counters, counters + nproc + 1, static_cast<int>(r), closed,
                        excited ? 1 : 0);
  mem(counters, 0, -1);
  timer_op("Two-Electron Gradient", 'r');
  mem(basis, 0, -1);
  mem(mol, 0, -1);
}

// Adds the trace of three packed matrices w_x, w_y, w_z with the derivatives of the matching
// dipole integrals to a gradient already stored in the record.
void scf_grad_add_field_overlap(const char* molecule, const char* basis_name, const char* wxyz,
                                const char* gradient, double cut, int relativistic) {
  // This return comes before any collective call, so the name has to be null on all processes or
  // on none.
  if (wxyz == nullptr) return;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  // Layout on the master: the stored gradient G, the new contribution T, then the three packed
  // matrices M. T is summed separately and joined to G only after the integrals are done.
  double* G = mem_take_doubles_master(2 * n3 + 3 * np);
  double* T = run_state.master ? G + n3 : nullptr;
  double* M = run_state.master ? T + n3 : nullptr;
  if (run_state.master) {
    rec_read(wxyz, 0, M, 8 * 3 * np);
    rec_read(gradient, 0, G, 8 * n3);
    std::fill(T, T + n3, 0.0);
  }
  timer_op("One-Electron 2nd Derivatives", '0');
  if (relativistic != 0) {
    // Component k of the derivatives of Tr(w_k M_j) for every j.
    double* R = mem_take_doubles_master(3 * n3);
    for (int k = 0; k < 3; ++k) {
      // The driver returns all three dipole components for the matrix w_k, but the trace needs
      // only the component matching k. For k = 1 that is R[n3] up to R[2 n3 - 1]. R is reused
      // without clearing, so the driver has to overwrite it.
      int1e_dipole_rel_grad(R, run_state.master ? M + k * np : nullptr, basis, cut);
      if (run_state.master)
        for (i64 i = 0; i < n3; ++i) T[i] += R[k * n3 + i];
    }
    mem_give_master(R);
  } else {
    // This driver takes all three matrices at once and returns the contracted sum, so no component
    // has to be picked out.
    int1e_dipole_grad_contract(T, M, basis, cut);
  }
  timer_op("One-Electron 2nd Derivatives", 'r');
  if (run_state.master) {
    for (i64 i = 0; i < n3; ++i) G[i] += T[i];
    rec_write(gradient, 0, G, 8 * n3);
  }
  mem_give_master(G);
  mem(basis, 0, -1);
  mem(mol, 0, -1);
}

// Gradient of twice the energy of the mixed determinant minus that of the triplet. Terms linear in
// a density or its fit take the weights 2 and -1 on their inputs; the exchange-correlation
// gradients are combined afterwards.
void scf_grad_open_singlet(const scf_grad_dft_records& r, double cut,
                           const functional_rec& functional) {
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const bool master = run_state.master != 0;
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  const i64 P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 nf = fit->nf;
  // One-electron terms of the mixed determinant's total density (the
  // triplet's is the same), stored as "D".
  if (master) {
    double* D = mem_take_doubles(3 * P);
    rec_read(r.Da, 0, D, 8 * P);
    rec_read(r.Db, 0, D + P, 8 * P);
    // Only determinant 0 is used. Since the triplet has the same total density, 2 D - D = D, and
    // no weighted sum is needed for the one-electron part.
    for (i64 q = 0; q < P; ++q) D[2 * P + q] = D[q] + D[P + q];
    if (!rec_exists(rec::D)) rec_alloc(rec::D, 8 * P);
    rec_write(rec::D, 0, D + 2 * P, 8 * P);
    mem(D, 0, -1);
  }
  // This call loads and releases its own molecule and basis above the ones held here, and leaves
  // its result in r.out, from which G is read back below.
  scf_grad_one_electron(r.molecule, r.basis, r.ecp, rec::D, r.W, r.out, cut, nullptr, 1, 1, 0);

  // Master: G, the densities (alpha 0, alpha 1, beta 0, beta 1) weighted 2
  // and -1, the fit coefficients c and fitted potentials f of the same four,
  // the metric-term vectors, the reference density, two XC gradients.
  double* G = mem_take_doubles_master(n3 + 4 * P + 13 * nf + 2 * n3 + 1);
  double *D = nullptr, *c = nullptr, *f = nullptr, *a = nullptr, *ref = nullptr, *X = nullptr;
  const double weight[4] = {2.0, -1.0, 2.0, -1.0};
  if (master) {
    D = G + n3;
    c = D + 4 * P;
    f = c + 4 * nf;
    a = f + 4 * nf;
    ref = a + 4 * nf;
    X = ref + nf;
    rec_read(r.out, 0, G, 8 * n3);
    // 16 P bytes are two matrices, one for each determinant. The fit records differ: 32 nf bytes
    // from r.da or r.fa bring all four vectors, alpha pair first, then the beta pair.
    rec_read(r.Da, 0, D, 16 * P);
    rec_read(r.Db, 0, D + 2 * P, 16 * P);
    for (int k = 0; k < 4; ++k)
      for (i64 q = 0; q < P; ++q) D[k * P + q] *= weight[k];
    rec_read(r.da, 0, c, 32 * nf);
    rec_read(r.fa, 0, f, 32 * nf);
  }
  timer_op("Coulomb-type Gradient", '0');
  // Here f must still hold the fitted potentials; the loop below overwrites them with the
  // metric-term vectors. The weights are already in D, so f stays unweighted.
  int2e_coulomb_fit_grad(G, D, f, basis, fit, 4, 0.0, cut);
  if (master) {
    // Metric terms: sum over sets of c_s . V' (c/2 - f_s), c the
    // determinant's total coefficients.
    for (int j = 0; j < 2; ++j)
      for (i64 p = 0; p < nf; ++p) {
        // j selects the determinant and 2 + j is its beta partner, so each potential is combined
        // with the total fit of its own determinant. Coefficients 0.6 and 0.2 give half = 0.4, and
        // a potential of 1.0 becomes -0.6.
        const double half = 0.5 * (c[j * nf + p] + c[(2 + j) * nf + p]);
        f[j * nf + p] = half - f[j * nf + p];
        f[(2 + j) * nf + p] = half - f[(2 + j) * nf + p];
      }
    // The weighted coefficients go into a separate array because the grid call below needs c
    // unweighted.
    for (int k = 0; k < 4; ++k)
      for (i64 p = 0; p < nf; ++p) a[k * nf + p] = weight[k] * c[k * nf + p];
  }
  int2e_coulomb_fit_grad_pair(G, a, f, fit, 4, 0.0);
  timer_op("Coulomb-type Gradient", 'r');

  timer_op("Ex. - Corr.  Gradient", '0');
  if (master) {
    rec_read(r.atomic_d, 0, ref, 8 * nf);
    std::fill_n(X, 2 * n3, 0.0);
  }
  // The functional is not linear in the density, so both determinants are evaluated with their own
  // unweighted coefficients and yield separate gradients in X.
  grid_xc_gradient(mol, fit, grid, c, master ? c + 2 * nf : nullptr, ref, X, functional, 2, 0);
  timer_op("Ex. - Corr.  Gradient", 'r');
  if (master) {
    // With 0.30 for the mixed determinant and 0.10 for the triplet, 0.50 is added.
    for (i64 i = 0; i < n3; ++i) G[i] += 2.0 * X[i] - X[n3 + i];
    rec_write(r.out, 0, G, 8 * n3);
  }
  mem_give_master(G);
  mem(mol, 0, -1);
}

namespace {

// The one-electron stage of the TDDFT state: the relaxed total density P
// and W, the relaxed dipole moment (written to `dipole` when named) and the
// field term of the field record (none or missing: no field).
void excited_one_electron(double* G, const scf_grad_dft_records& r, molecule_rec* mol,
                          basis_rec* basis, const ecp_atom_rec* potentials, double cut,
                          const char* dipole, const char* field_rec, int relativistic,
                          int restricted) {
  const bool master = run_state.master != 0;
  const int N = mol->natom;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  double* buf = mem_take_doubles_master(2 * np);
  double* Wm = master ? buf : nullptr;
  double* P = master ? buf + np : nullptr;
  // Stays zero, which means no field, unless the master finds the record. The other processes keep
  // zeros, which is enough because field_is_on follows the master.
  double field[3] = {0.0, 0.0, 0.0};
  if (master) {
    rec_read(r.W, 0, Wm, 8 * np);
    // Takes only the first matrix of the record, the relaxed state's density; the reference and
    // transition densities behind it are not read.
    rec_read(r.Da, 0, P, 8 * np);
    if (restricted) {
      vec_scale(P, np, 2.0);
    } else {
      double* B = mem_take_doubles(np);
      rec_read(r.Db, 0, B, 8 * np);
      vec_axpy(P, B, np, 1.0);
      mem(B, 0, -1);
    }
    if (field_rec != nullptr && rec_exists(field_rec)) rec_read(field_rec, 0, field, 8 * 3);
  }
  const OneElectronTerms t{mol, basis, cut, field, true, potentials, relativistic != 0};
  one_electron_terms(G, Wm, P, t);
  // The electronic dipole integrals about the origin traced with P.
  double* M = mem_take_doubles(3 * np);
  if (relativistic)
    int1e_moments_rel(M, basis, 1, cut);
  else
    int1e_dipole(M, basis, cut);
  if (master && dipole != nullptr) {
    double mu[3];
    for (int k = 0; k < 3; ++k) {
      // Electrons count negative and nuclei positive. An electronic trace of 1.5 with unit charges
      // at 0 and 2 gives -1.5 + 2 = 0.5.
      mu[k] = -mat_trace_product(P, M + k * np, basis->nf, 0, 0);
      for (int a = 0; a < N; ++a) mu[k] += mol->charge[a] * mol->coords[3 * a + k];
    }
    if (!rec_exists(dipole)) rec_alloc(dipole, 8 * 3);
    rec_write(dipole, 0, mu, 8 * 3);
  }
  mem(M, 0, -1);
  core_potential_terms(G, P, basis, potentials);
  mem_give_master(buf);
}

} // namespace

// Each spin contributes three sets: relaxed difference, reference and transition. Their densities
// are contracted with fitted potentials, then the matching fit coefficients with the metric
// derivative, and last the grid term is added. Restricted runs carry one spin and double it.
void scf_grad_excited_dft(const scf_grad_dft_records& r, double cut, const char* dipole,
                          const char* field, const functional_rec& functional, int relativistic,
                          int restricted, const scf_fit_solve_terms& refine) {
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const ecp_atom_rec* potentials = load_core_potentials(r.ecp, mol->natom);
  const bool master = run_state.master != 0;
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 nf = fit->nf;
  const int sets = restricted ? 1 : 2;
  const int comps = 3 * sets;

  // Master: G, the six density matrices, the fit coefficients (a0..a2,
  // b0..b2), the potentials (p0..p3, q0..q3), the three-centre vectors
  // (g, h), the metric-term vectors (u, v), the reference density, X.
  double* G = mem_take_doubles_master(n3 + 6 * np + 27 * nf + n3);
  timer_op(kTimerGradientAssembly, '0');
  start_gradient(G, mol, true);
  excited_one_electron(G, r, mol, basis, potentials, cut, dipole, field, relativistic,
                       restricted);
  timer_op(kTimerGradientAssembly, 'r');

  double *A = nullptr, *c = nullptr, *p = nullptr, *g = nullptr, *u = nullptr, *ref = nullptr,
         *X = nullptr;
  if (master) {
    A = G + n3;
    c = A + 6 * np;
    p = c + 6 * nf;
    g = p + 8 * nf;
    u = g + 6 * nf;
    ref = u + 6 * nf;
    X = ref + nf;
    // Per spin: the relaxed state's density, the reference density and
    // the transition density; the first becomes the relaxed difference.
    rec_read(r.Da, 0, A, 8 * 3 * np);
    rec_read(r.da, 0, c, 8 * 3 * nf);
    rec_read(r.fa, 0, p, 8 * 4 * nf);
    if (restricted) {
      // Both spins alike: the beta vectors are the alpha ones.
      std::copy_n(c, 3 * nf, c + 3 * nf);
      std::copy_n(p, 4 * nf, p + 4 * nf);
    } else {
      rec_read(r.Db, 0, A + 3 * np, 8 * 3 * np);
      rec_read(r.db, 0, c + 3 * nf, 8 * 3 * nf);
      rec_read(r.fb, 0, p + 4 * nf, 8 * 4 * nf);
    }
    for (int s = 0; s < sets; ++s) {
      double* As = A + 3 * s * np;
      // The relaxed density minus the reference leaves the difference in set 0. The one-electron
      // stage read its own copy of the full relaxed density, so it is not affected.
      vec_axpy(As, As + np, np, -1.0);
      if (restricted) vec_scale(As, 3 * np, 2.0);
    }
    // g = (p0, p1 + p0 + p3/4, p2/2), h likewise from q.
    for (int s = 0; s < sets; ++s) {
      const double* ps = p + 4 * s * nf;
      double* gs = g + 3 * s * nf;
      for (i64 k = 0; k < nf; ++k) {
        gs[k] = ps[k];
        // p0 appears in sets 0 and 1, so it acts on difference plus reference, that is, on the
        // whole relaxed density. For p = (1, 2, 4, 8) the result is g = (1, 2 + 1 + 2, 2) = (1, 5,
        // 2).
        gs[nf + k] = ps[nf + k] + ps[k] + 0.25 * ps[3 * nf + k];
        gs[2 * nf + k] = 0.5 * ps[2 * nf + k];
      }
    }
  }
  timer_op("Coulomb-type Gradient", '0');
  if (relativistic)
    int2e_coulomb_fit_grad_rel(G, A, g, basis, fit, comps, 1, cut);
  else
    int2e_coulomb_fit_grad(G, A, g, basis, fit, comps, 0.0, cut);
  if (master) {
    const double* a = c;
    const double* b = c + 3 * nf;
    for (int s = 0; s < sets; ++s) {
      const double* gs = g + 3 * s * nf;
      double* us = u + 3 * s * nf;
      for (i64 k = 0; k < nf; ++k) {
        // a + b is the total over spins, and the restricted case gets it from the beta copy. These
        // sums need c in its record order and undoubled, so the loop must precede the swap and
        // scaling below.
        us[k] = -gs[k] + 0.5 * (a[k] + b[k]);
        us[nf + k] = -gs[nf + k] + 0.5 * (a[k] + a[nf + k] + b[k] + b[nf + k]);
        us[2 * nf + k] = -gs[2 * nf + k] + 0.25 * (a[2 * nf + k] + b[2 * nf + k]);
      }
    }
    for (int s = 0; s < sets; ++s) {
      double* cs = c + 3 * s * nf;
      // The records list reference before difference, while the densities and u have the
      // difference first. The swap lines up the sets, so that each coefficient vector meets its
      // own potential in the pair call.
      std::swap_ranges(cs, cs + nf, cs + nf);
      if (restricted) vec_scale(cs, 3 * nf, 2.0);
    }
  }
  int2e_coulomb_fit_grad_pair(G, c, u, fit, comps, 0.0);
  // Every metric term above is -y . V' x of a fit x = K p and a potential
  // y = K l; the refined solve K = M (V + 2s) M, M = (V + s)^-1, adds
  // e(y) . V' e(x) with e(v) = s (V + 2s)^-1 v.
  const bool refined = refine.metric != nullptr && refine.invert >= 2 && refine.shift > 0.0;
  // Evaluated on every process and guarding a collective call, so the refine fields must agree
  // across processes, not only on the master.
  if (refined) {
    if (master) {
      const double shift = refine.shift;
      const i64 size = scf_fit_metric_size(static_cast<int>(nf), refine.invert);
      double* metric = mem_take_doubles(size);
      rec_read(refine.metric, 0, metric, 8 * size);
      // u carries -y, so it is scaled by +s and c by -s: the product (-e(x)) . V' (-e(y)) then has
      // the required plus sign. Both arrays are overwritten, so the unrefined pair term has to be
      // finished first.
      vec_scale(c, comps * nf, -shift);
      vec_scale(u, comps * nf, shift);
      scf_fit_metric_solve(2.0 * shift, metric, c, c, static_cast<int>(nf), comps, 1);
      scf_fit_metric_solve(2.0 * shift, metric, u, u, static_cast<int>(nf), comps, 1);
      mem(metric, 0, -1);
    }
    int2e_coulomb_fit_grad_pair(G, c, u, fit, comps, 0.0);
  }
  timer_op("Coulomb-type Gradient", 'r');

  timer_op("Ex. - Corr.  Gradient", '0');
  if (master) {
    // c was swapped, possibly doubled and possibly run through the refined solve, so the plain
    // coefficients are read again for the grid.
    rec_read(r.da, 0, c, 8 * 3 * nf);
    if (restricted)
      std::copy_n(c, 3 * nf, c + 3 * nf);
    else
      rec_read(r.db, 0, c + 3 * nf, 8 * 3 * nf);
    rec_read(r.atomic_d, 0, ref, 8 * nf);
    std::fill_n(X, n3, 0.0);
  }
  // Null away from the master; the offsets in the call below are formed only when the base pointer
  // is set.
  const double* a = master ? c : nullptr;
  const double* b = master ? c + 3 * nf : nullptr;
  grid_xc_gradient_perturbed(mol, fit, grid, a, b, a ? a + nf : nullptr, b ? b + nf : nullptr,
                             a ? a + 2 * nf : nullptr, b ? b + 2 * nf : nullptr, ref, X,
                             functional, 1, restricted ? 1 : 0);
  timer_op("Ex. - Corr.  Gradient", 'r');
  if (master) {
    // X was cleared and filled on its own, so the grid term joins the sum only here, just before
    // the full gradient is stored.
    vec_axpy(G, X, n3, 1.0);
    rec_write(r.out, 0, G, 8 * n3);
  }
  mem_give_master(G);
  mem(mol, 0, -1);
}

} // namespace talvero
