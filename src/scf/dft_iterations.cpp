// Density-fitted Kohn-Sham SCF loop: set-up (one-electron matrices, factored
// fit metric, orthonormal orbitals), iterations (densities, Coulomb fit,
// grid exchange-correlation, fitted potential, Kohn-Sham matrices, orbital
// step) and the finishing records (energy-weighted density, dipole, energy
// parts).
#include "scf/dft_iterations.hpp"

#include "dft/grid_weights.hpp"
#include "dft/molecular_grid.hpp"
#include "dft/xc_integration.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/nuclear_repulsion.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/gram_schmidt.hpp"
#include "numeric/traces.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/fit_solver.hpp"
#include "scf/scf_data.hpp"
#include "scf/scf_records.hpp"
#include "scf/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Timers passed to timer_op with '0' before anything else is done; a name timed inside the loop
// has to be listed here so that its reset comes before the first iteration.
constexpr const char* kTimers[] = {"SCF Equations",         "One-Electron Integrals",
                                   "Inversion of V-Matrix", "Orthogonalize",
                                   "Coulomb-type Integrals", "Grid Construction",
                                   "Numerical Integration", "Diagonalize",
                                   "Matrix Multiply",       "Rotate"};
// The one-electron and metric-inversion timers are absent because set-up issues their 'r' itself,
// right after the work they measure.
constexpr const char* kReported[] = {"Coulomb-type Integrals", "Grid Construction",
                                     "Numerical Integration",  "Diagonalize",
                                     "Matrix Multiply",        "Rotate",
                                     "SCF Equations"};

// Length of a packed symmetric matrix, e.g. n = 4 gives 10. The cast comes before the product
// because n * (n + 1) exceeds a 32-bit int from n = 46341 on.
constexpr i64 pk(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Offset and count are in doubles, while the record store works in bytes, hence the factors 8. A
// count of zero or less touches no record.
void read(const char* rec, i64 offset, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset, buf, 8 * n);
}

void write(const char* rec, i64 offset, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset, buf, 8 * n);
}

// Master: creates a record the loop writes when it does not exist yet, so
// that it lies below the step records, which are freed at the end.
void ensure(const char* name, i64 doubles) {
  // An existing record keeps its size and contents, and a null name is skipped. The minimum of one
  // double avoids a zero-length record, e.g. the orbital energies of an empty basis.
  if (name && !rec_exists(name)) rec_alloc(name, 8 * std::max<i64>(doubles, 1));
}

// Effective core potentials of every atom, read by the master and broadcast;
// *mode gets the first 32-bit word (0 without a record).
ecp_atom_rec* load_ecp(const char* name, int natom, int* mode) {
  *mode = 0;
  if (name == nullptr) return nullptr;
  const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
  auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
  // Only the master reads the record; the broadcast then gives every process the same entries, so
  // all of them derive the same mode from the first atom's kind.
  if (run_state.master) rec_read(name, 0, block, bytes);
  message(block, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
  *mode = block[0].kind;
  return block;
}

} // namespace

// Collective: every process must call it with the same settings. The field and the incoming *gnorm
// are taken from the master; energies and dipole are filled on the master only, while *gnorm and
// the return value are set on every process.
int scf_dft_iterations(const scf_dft_records& rec, const scf_data_rec& scf,
                       const functional_rec& functional, double* energies, double* dipole,
                       const double* field, double* gnorm, int* counters, int grid_adapt,
                       int four, const scf_dft_hooks* hooks) {
  const bool master = run_state.master != 0;
  // An xc hook replaces the whole grid path: no grid is loaded, so `grid` stays null and may be
  // used only where use_grid holds.
  const bool use_grid = !(hooks && hooks->xc);
  // The fit integrals of the relativistic one-component family are not part
  // of this version; the non-relativistic ones would give a wrong energy.
  if (four != 0) run_not_available("relativistic fitted Coulomb integrals (four != 0)");

  // Set-up 1-2: timers, records.
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  // The molecule must be the first block taken here, because the release at the end frees from
  // `mol` onwards and thereby drops the basis sets, the grid and the ECP entries too.
  molecule_rec* mol = mol_load(1, rec.Molecule);
  basis_rec* basis = bas_load(1, rec.Basis, mol);
  basis_rec* fit = bas_load(1, rec.Basis2, mol);
  grid_rec* grid = use_grid ? mol_load_grid(1, rec.Grid) : nullptr;

  const int natom = mol->natom;
  const int n = basis->nf, nfit = fit->nf;
  const int Na = scf.na, Nb = scf.nb, restricted = scf.restrict_;
  // Restricted with Na = Nb = 5 is closed and carries one spin set; restricted with Na = 5, Nb = 4
  // is rohf, with two densities and two Kohn-Sham matrices but both densities built from the alpha
  // orbitals.
  const bool closed = restricted && Na == Nb;
  const bool rohf = restricted && Na > Nb;
  const int nsets = closed ? 1 : 2;
  const i64 P = pk(n);
  const i64 nn = static_cast<i64>(n) * n;
  const double thr = scf.cutij[0];
  const int procedure = scf.procedure;

  // Set-up 3.
  bool field_on = false;
  double e_nn = 0.0;
  double gmax_in = 0.0;
  if (master) {
    std::printf("\n SCF\n");
    // field_on is set on the master only, so it may be tested only inside master blocks; a
    // collective call depending on it would leave the processes out of step.
    field_on = std::max({std::fabs(field[0]), std::fabs(field[1]), std::fabs(field[2])}) > 0.0;
    gmax_in = *gnorm;
    e_nn = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, natom);
  }
  message(&gmax_in, 1, MSG_DOUBLE, 0, 'b');
  // A start with a small gradient, e.g. 0.05, goes straight to the final grid stage. Otherwise the
  // loop begins in the coarse stage and cannot converge until it has switched.
  int grid_final = gmax_in < 0.1 ? 1 : 0;
  // With grid_adapt zero the first iteration uses the loaded grid as it is; a later switch to the
  // final stage rebuilds it all the same.
  int grid_rebuild = grid_adapt != 0 ? 1 : 0;

  // Set-up 4: effective core potentials (not with the relativistic family).
  int ecp_mode = 0;
  // The sign of the mode selects the treatment below: positive adds the semilocal and local ECP
  // matrices, negative a correction to the kinetic matrix, and zero neither.
  ecp_atom_rec* ecp = load_ecp(four == 0 ? rec.ECP : nullptr, natom, &ecp_mode);

  // Set-up 5: one-electron matrices.
  {
    // One block holds five packed matrices: overlap, one-electron Hamiltonian and the three dipole
    // components, in that order.
    double* S = mem_take_doubles_master(5 * P);
    double* H = master ? S + P : nullptr;
    double* M = master ? H + P : nullptr;
    timer_op("One-Electron Integrals", '0');
    if (four == 0) {
      int1e_overlap(S, basis, thr);
      int1e_kinetic(H, basis, thr);
      int1e_nuclear_attraction(H, basis, mol, thr);
      if (ecp_mode < 0) int1e_kinetic_correction(H, basis, ecp, thr);
      int1e_dipole(M, basis, thr);
    } else {
      int1e_overlap_rel(S, basis, 1, thr);
      int1e_kinetic_rel(H, basis, 1, thr);
      int1e_nuclear_attraction_rel(H, basis, mol, 1, thr);
      int1e_moments_rel(M, basis, 1, thr);
    }
    timer_op("One-Electron Integrals", 'r');
    if (master) {
      ensure(rec.S, P);
      write(rec.S, 0, S, P);
      ensure(rec.Sxyz, 3 * P);
      write(rec.Sxyz, 0, M, 3 * P);
      if (field_on) {
        double q[9];
        gint_point_moments(q, mol->coords, mol->charge, natom);
        // The signs match dipole[k] = q[k] - tr(D M_k) at the end, so the field adds field ·
        // dipole to the total energy: 0.01 along z with a z dipole of 0.5 gives 0.005. The nuclear
        // part stays in e_nn and is therefore also contained in energies[6].
        e_nn += field[0] * q[0] + field[1] * q[1] + field[2] * q[2];
        for (int k = 0; k < 3; ++k) vec_axpy(H, M + k * P, P, -field[k]);
      }
    }
    // This stands outside the master block because all processes take part in the ECP integrals. H
    // is written only afterwards, so the stored matrix includes them.
    if (ecp_mode > 0) {
      timer_op("ECP Integrals", '0');
      ecp_semilocal_matrix(H, basis, ecp, 0);
      ecp_local_matrix(H, basis, ecp);
      timer_op("ECP Integrals", 'r');
    }
    if (master) {
      ensure(rec.H, P);
      write(rec.H, 0, H, P);
    }
    mem_give_master(S);
  }

  // Set-up 6: factored fit metric.
  const i64 msize = scf_fit_metric_size(nfit, scf.invert);
  {
    timer_op("Inversion of V-Matrix", '0');
    timer_op("Inversion of V-Matrix", '-');
    double* A = mem_take_doubles_master(msize);
    // The metric is built and factored once; the loop reads the factor back for two solves per
    // iteration, one for the density and one for the potential.
    int2e_aux_coulomb_metric(A, fit, 0, 0.0);
    scf_fit_metric_factor(A, nfit, scf.invert);
    if (master) {
      ensure(rec.invA, msize);
      write(rec.invA, 0, A, msize);
    }
    mem_give_master(A);
    timer_op("Inversion of V-Matrix", '+');
    timer_op("Inversion of V-Matrix", 'r');
  }

  // Set-up 7: orthonormal starting orbitals.
  orth_rec_orthogonalize(rec.S, rec.Ca, n);
  if (!restricted) {
    orth_rec_orthogonalize(rec.S, rec.Cb, n);
  } else if (master) {
    ensure(rec.Cb, nn);
    rec_copy(rec.Cb, rec.Ca, 0, 0, 8 * nn);
  }

  // Set-up 8: records written by the loop, header, step records.
  scf_dft_step_state st;
  st.rec = &rec;
  st.scf = &scf;
  st.functional = &functional;
  st.mol = mol;
  st.basis = basis;
  st.fit = fit;
  st.grid = grid;
  st.n = n;
  st.nfit = nfit;
  st.Na = Na;
  st.Nb = Nb;
  st.restricted = restricted;
  st.four = four;
  st.counters = counters;
  st.response = hooks ? hooks->response : nullptr;
  if (master) {
    for (const char* r : {rec.ea, rec.eb}) ensure(r, n);
    for (const char* r : {rec.Da, rec.Db, rec.D, rec.Fa, rec.Fb, rec.W}) ensure(r, P);
    for (const char* r : {rec.da, rec.db, rec.d, rec.fa, rec.fb}) ensure(r, nfit);
    std::printf("\n  it          E            dE            g          x               t\n");
    std::fflush(stdout);
  }
  scf_dft_step_records_create(st);

  // Fit vectors of one iteration (master): c = ca + cb, ca, cb, d = da + db,
  // da (then fa), db (then fb), the atomic reference density.
  const i64 nf = nfit;
  // The order of the vectors matters: ca, cb and likewise da, db must be adjacent, since the fit,
  // the solver and the matrix build take each pair as one two-column block starting at ca or da.
  double* fv = mem_take_doubles_master(7 * nf + 1);
  double* c = fv;
  double* ca = master ? c + nf : nullptr;
  double* cb = master ? ca + nf : nullptr;
  double* dsum = master ? cb + nf : nullptr;
  double* da = master ? dsum + nf : nullptr;
  double* db = master ? da + nf : nullptr;
  double* atomic = master ? db + nf : nullptr;
  if (master && use_grid) read(rec.atomic_d, 0, atomic, nf);

  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_x = 0.0, e_c = 0.0;
  int status = 0;
  // The loop has no bound of its own and ends through `status`, so at least one iteration runs
  // even when the limit is zero.
  for (int it = 0;; ++it) {
    st.it = it;
    st.status = 0;

    // 1. Densities and the one-electron energy.
    scf_density_build(rec.Da, nullptr, rec.Ca, n, Na);
    if (!closed) scf_density_build(rec.Db, nullptr, rohf ? rec.Ca : rec.Cb, n, Nb);
    // Packed alpha, beta and total densities, one after the other.
    double* Dm = mem_take_doubles_master(3 * P);
    if (master) {
      double* Dam = Dm;
      double* Dbm = Dm + P;
      double* Dt = Dm + 2 * P;
      read(rec.Da, 0, Dam, P);
      if (closed) {
        vec_copy(Dbm, Dam, P);
        write(rec.Db, 0, Dbm, P);
      } else {
        read(rec.Db, 0, Dbm, P);
      }
      for (i64 k = 0; k < P; ++k) Dt[k] = Dam[k] + Dbm[k];
      write(rec.D, 0, Dt, P);
    }

    // 2. Coulomb fit of the spin densities.
    int2e_coulomb_fit_rhs(Dm, da, basis, fit, nsets, 0.0, thr);
    if (master) {
      // Only the alpha part is overwritten; the total density at 2 * P must survive for the
      // one-electron trace.
      double* Hm = Dm; // the spin densities are no longer needed
      read(rec.H, 0, Hm, P);
      e_one = mat_trace_product(Hm, Dm + 2 * P, n, 0, 0);
      if (closed) vec_copy(db, da, nf);
      double* A = mem_take_doubles(msize);
      read(rec.invA, 0, A, msize);
      // The count 2 * nf copies da and db together into ca and cb, which the solver then
      // overwrites in place. The right-hand sides stay in da and db for the Coulomb energy.
      vec_copy(ca, da, 2 * nf);
      scf_fit_metric_solve(scf.vcut[0], A, ca, ca, nfit, 2, scf.invert);
      mem(A, 0, -1);
      for (i64 k = 0; k < nf; ++k) {
        c[k] = ca[k] + cb[k];
        dsum[k] = da[k] + db[k];
      }
      // With c = A^-1 d this is half of d A^-1 d, the Coulomb energy of the fitted total density.
      // It has to be taken before da and db are reused for the potential.
      e_coul = 0.5 * vec_dot(c, dsum, nf);
    }
    mem_give_master(Dm);

    // 3-5. Grid, weights, exchange-correlation energy and potential
    // projections (into da, db).
    message(&grid_rebuild, 1, MSG_INT, 0, 'b');
    message(&grid_final, 1, MSG_INT, 0, 'b');
    st.grid_rebuilt = use_grid ? grid_rebuild : 0;
    if (use_grid) {
      if (grid_rebuild) {
        grid_construct(mol, fit, grid, ca, cb, atomic, functional, closed ? 1 : 0, grid_final);
        if (master) {
          mol_store_grid(rec.Grid, grid);
          std::printf(" grid: %8d  %3d\n", grid->npoints[0], grid->construct[0]);
          std::fflush(stdout);
        }
      }
      const int np0 = grid->npoints[0], np1 = grid->npoints[1];
      // The buffer serves both point sets in turn, so it is sized for the larger one.
      double* W = mem_take_doubles_master(std::max(np0, np1) + 1);
      // Weights depend on the grid and the atomic reference density, not on the current orbitals,
      // so between rebuilds the stored ones are read back.
      if (it == 0 || grid_rebuild) {
        // Procedure 2 needs a second weight set on np1 points. It is computed and stored first
        // because the next call reuses W, which must end up holding the np0 weights used for the
        // energy and potential.
        if (procedure == 2) {
          grid_xc_weights(mol, fit, grid, W, nullptr, atomic, 0);
          if (master) write(rec.grid_W1, 0, W, np1);
        }
        grid_xc_weights(mol, fit, grid, W, nullptr, atomic, 1);
        if (master) write(rec.grid_W, 0, W, np0);
      } else if (master) {
        read(rec.grid_W, 0, W, np0);
      }
      grid_xc_energy_potential(mol, fit, grid, W, ca, cb, da, db, &e_x, &e_c, functional, 1,
                               closed ? 1 : 0, 1);
      mem_give_master(W);
    } else {
      hooks->xc(ca, cb, da, db, &e_x, &e_c, nfit, closed ? 1 : 0);
    }

    // 6. Fitted Kohn-Sham potentials fa = A^-1 va + c, fb likewise.
    if (master) {
      double* A = mem_take_doubles(msize);
      read(rec.invA, 0, A, msize);
      scf_fit_metric_solve(scf.vcut[0], A, da, da, nfit, 2, scf.invert);
      mem(A, 0, -1);
      // Both spins get the same Coulomb part, the coefficients c of the total density, on top of
      // their own exchange-correlation part.
      vec_axpy(da, c, nf, 1.0);
      vec_axpy(db, c, nf, 1.0);
      // The records da, db and d receive the fitted density coefficients, not the arrays da and
      // db, which by now hold the potentials and go to fa and fb.
      write(rec.da, 0, ca, nf);
      write(rec.db, 0, cb, nf);
      write(rec.d, 0, c, nf);
      write(rec.fa, 0, da, nf);
      write(rec.fb, 0, db, nf);
    }

    // 7. Kohn-Sham matrices H + sum_P (mn|P) f_P.
    {
      double* F = mem_take_doubles_master(nsets * P);
      // Each spin set starts from its own copy of H, to which the fitted potential is added.
      if (master)
        for (int k = 0; k < nsets; ++k) read(rec.H, 0, F + k * P, P);
      int2e_coulomb_fit_jmat(F, da, basis, fit, nsets, 0.0, thr);
      if (master) {
        write(rec.Fa, 0, F, P);
        write(rec.Fb, 0, closed ? F : F + P, P);
        if (counters) counters[0] += 1;
        // Updated in every iteration, so after a run without convergence energies[0] still holds
        // the last energy.
        e_total = e_nn + e_one + e_coul + e_x + e_c;
        energies[0] = e_total;
      }
      mem_give_master(F);
    }

    // 8-9. Orbital energies, preconditioner, gradient, quasi-Newton step.
    scf_dft_block_analysis(st);
    // Built once, from the block analysis of the first iteration, and kept for the later steps.
    if (it == 0) scf_dft_preconditioner(st);
    scf_dft_gradient(st);
    {
      // Every process gets the master's gradient norm (the callers' convergence
      // checks run on all processes).
      double g = st.gmax;
      message(&g, 1, MSG_DOUBLE, 0, 'b');
      *gnorm = g;
    }
    // Procedure 2 takes its step only after the convergence test, so the last iteration is spared
    // that work; the x column of its line is blank for the same reason.
    if (procedure != 2) scf_dft_qn_step(st);

    // 10. Iteration line and convergence test.
    const double cpu = timer_op("SCF Equations", 't');
    if (master) {
      const double dE = it > 0 ? e_total - e_prev : 0.0;
      // A small gradient in the coarse grid stage does not count as converged. This test precedes
      // the limit, so the last allowed iteration can still succeed; with a limit of 30 that is it
      // = 29.
      if (st.gmax < scf.convergence[0] && grid_final)
        status = 1;
      else if (it + 1 >= scf.iterations[0])
        status = -1;
      else
        status = 0;
      if (procedure == 2)
        std::printf(" %3d %20.10lf %13.10lf %10.8lf %10s %8.1lf\n", it, e_total, dE, st.gmax, "",
                    cpu);
      else
        std::printf(" %3d %20.10lf %13.10lf %10.8lf %10.8lf %8.1lf\n", it, e_total, dE, st.gmax,
                    st.xn, cpu);
      if (status == 1) std::printf(" converged!\n");
      if (status == -1) std::printf(" no convergence!\n");
      std::fflush(stdout);
      e_prev = e_total;
    }
    // Every process must leave the loop in the same iteration, or the collective calls that follow
    // would not match.
    message(&status, 1, MSG_INT, 0, 'b');

    if (status != 0) {
      // 12. One more block analysis so that diagm 2 canonicalises.
      if (!st.canonical) {
        // A nonzero status tells the block analysis that this is the closing pass; it is reset to
        // 0 at the top of each iteration.
        st.status = status;
        scf_dft_block_analysis(st);
      }
      break;
    }

    // 11. Step, rotation and grid switch.
    if (procedure == 2) {
      st.energy = e_total;
      scf_dft_newton_step(st);
    }
    // The loop is left before this point, so no rotation follows the last energy and the stored
    // densities and matrices still belong to it.
    scf_dft_rotate(st);
    if (master) {
      if (!grid_final) {
        const double m = procedure == 2 ? st.rn : st.gmax;
        const double target = use_grid ? grid->accuracy[1] : hooks->switch_accuracy;
        // The switch is forced near the limit so that iterations remain on the final grid: with a
        // limit of 20 it happens at it = 17 at the latest, leaving 18 and 19.
        if (m < target || it + 3 >= scf.iterations[0]) {
          grid_final = 1;
          grid_rebuild = 1;
        } else {
          grid_rebuild = 0;
        }
      } else {
        // The final grid is built once; clearing the flag here keeps the next iterations on it and
        // on its stored weights.
        grid_rebuild = 0;
      }
    }
  }
  mem_give_master(fv);

  // Finish 1: step records.
  scf_dft_step_records_free(st);

  // A closed shell keeps one orbital set: the beta records follow it, so
  // that no stale guess orbitals are left behind.
  if (master && closed) {
    rec_copy(rec.Cb, rec.Ca, 0, 0, 8 * nn);
    rec_copy(rec.eb, rec.ea, 0, 0, 8 * static_cast<i64>(n));
  }

  // Finish 2: energy-weighted density.
  scf_energy_weighted_density(rec.W, rec.Fa, rec.Fb, rec.Ca, restricted ? rec.Ca : rec.Cb, n, Na,
                              Nb, restricted);

  // Finish 3-4: dipole, kinetic energy and energy parts.
  {
    double* D = mem_take_doubles_master(2 * P);
    // T first holds the kinetic matrix and is then overwritten by each dipole component, so the
    // kinetic trace has to be taken before that loop.
    double* T = master ? D + P : nullptr;
    if (four == 0)
      int1e_kinetic(T, basis, thr);
    else
      int1e_kinetic_rel(T, basis, 1, thr);
    if (master) {
      read(rec.D, 0, D, P);
      const double e_kin = mat_trace_product(D, T, n, 0, 0);
      double q[9];
      gint_point_moments(q, mol->coords, mol->charge, natom);
      for (int k = 0; k < 3; ++k) {
        read(rec.Sxyz, k * P, T, P);
        dipole[k] = q[k] - mat_trace_product(D, T, n, 0, 0);
      }
      energies[1] = e_kin;
      // The rest of the one-electron energy: nuclear attraction plus any ECP and field terms in H.
      // With e_one = -120 and e_kin = 70 it is -190. Entries 1 to 6 add up to energies[0].
      energies[2] = e_one - e_kin;
      energies[3] = e_coul;
      energies[4] = e_x;
      energies[5] = e_c;
      energies[6] = e_nn;
    }
    mem_give_master(D);
  }

  // Finish 5: memory (everything since the molecule), timers.
  mem(mol, 0, -1);
  timer_op("SCF Equations", '+');
  for (const char* t : kReported) timer_op(t, 'r');
  return status == 1 ? SCF_DFT_CONVERGED : SCF_DFT_NOT_CONVERGED;
}

} // namespace talvero
