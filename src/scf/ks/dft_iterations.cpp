// Density-fitted Kohn-Sham SCF loop: set-up (one-electron matrices, factored
// fit metric, orthonormal orbitals), iterations (densities, Coulomb fit,
// grid exchange-correlation, fitted potential, Kohn-Sham matrices, orbital
// step) and the finishing records (energy-weighted density, dipole, energy
// parts).
#include "scf/ks/dft_iterations.hpp"

#include "dft/basis_values/grid_value_cache.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/steps/scf_aufbau.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimers[] = {"SCF Equations",         "One-Electron Integrals",
                                   "Inversion of V-Matrix", "Orthogonalize",
                                   "Coulomb-type Integrals", "Grid Construction",
                                   "Numerical Integration", "Diagonalize",
                                   "Matrix Multiply",       "Rotate"};
constexpr const char* kReported[] = {"Coulomb-type Integrals", "Grid Construction",
                                     "Numerical Integration",  "Diagonalize",
                                     "Matrix Multiply",        "Rotate",
                                     "SCF Equations"};

constexpr i64 pk_dft_iterations(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

void read_dft_iterations(const char* rec, i64 offset, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset, buf, 8 * n);
}

void write_dft_iterations(const char* rec, i64 offset, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset, buf, 8 * n);
}

// Master: creates a record the loop writes when it does not exist yet, so
// that it lies below the step records, which are freed at the end.
void ensure_dft_iterations(const char* name, i64 doubles) {
  if (name && !rec_exists(name)) rec_alloc(name, 8 * std::max<i64>(doubles, 1));
}

// Effective core potentials of every atom, read by the master and broadcast;
// *mode gets the first 32-bit word (0 without a record).
ecp_atom_rec* load_ecp(const char* name, int natom, int* mode) {
  *mode = 0;
  if (name == nullptr) return nullptr;
  const i64 bytes = static_cast<i64>(natom) * sizeof(ecp_atom_rec);
  auto* block = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
  if (run_state.master) rec_read(name, 0, block, bytes);
  message(block, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
  *mode = block[0].kind;
  return block;
}

// Everything the phases of one SCF run share: the caller's arguments, the
// loaded records and dimensions, the grid switch, the fit vectors of the
// current iteration and the energy parts.
struct dft_loop {
  const scf_dft_records& rec;
  const scf_data_rec& scf;
  const functional_rec& functional;
  const scf_dft_hooks* hooks;
  double* energies;
  double* dipole;
  const double* field;
  double* gnorm;
  int* counters;
  int four;
  bool master;
  bool use_grid;

  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  int natom = 0, n = 0, nfit = 0, Na = 0, Nb = 0, restricted = 0;
  bool closed = false, rohf = false;
  int nsets = 1;
  i64 P = 0, nn = 0, msize = 0;
  double thr = 0.0;
  int procedure = 0;

  bool field_on = false;
  double e_nn = 0.0;
  int grid_final = 0, grid_rebuild = 0;
  int ecp_mode = 0;
  ecp_atom_rec* ecp = nullptr;

  scf_dft_step_state st{};

  // Fit vectors of one iteration (master): c = ca + cb, ca, cb, d = da + db,
  // da (then fa), db (then fb), the atomic reference density.
  i64 nf = 0;
  double* fv = nullptr;
  double *c = nullptr, *ca = nullptr, *cb = nullptr, *dsum = nullptr;
  double *da = nullptr, *db = nullptr, *atomic = nullptr;

  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_x = 0.0, e_c = 0.0;
  // Nonlocal C6 correlation energy and molecular C6 coefficient (master).
  double e_c6 = 0.0, c6 = 0.0;
  // Orbital-basis partition weights of the C6 points (every process), formed
  // again after every new grid.
  std::vector<double> c6_weights{};
  int status = 0;

  // Ground-state check at convergence, and whether the converged orbitals
  // were found not to be the ground state.
  scf_aufbau_progress aufbau = {};
  int not_ground_state = 0;
};

// Loads molecule, orbital and fit basis and (unless the hooks replace it)
// the grid; everything the run takes from the memory stack lies above the
// molecule, so that one release at the end frees it all.
void load_records(dft_loop& L) {
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  L.mol = mol_load(1, L.rec.Molecule);
  L.basis = bas_load(1, L.rec.Basis, L.mol);
  L.fit = bas_load(1, L.rec.Basis2, L.mol);
  L.grid = L.use_grid ? mol_load_grid(1, L.rec.Grid) : nullptr;

  L.natom = L.mol->natom;
  L.n = L.basis->nf;
  L.nfit = L.fit->nf;
  L.Na = L.scf.na;
  L.Nb = L.scf.nb;
  L.restricted = L.scf.restrict_;
  L.closed = L.restricted && L.Na == L.Nb;
  L.rohf = L.restricted && L.Na > L.Nb;
  L.nsets = L.closed ? 1 : 2;
  L.P = pk_dft_iterations(L.n);
  L.nn = static_cast<i64>(L.n) * L.n;
  L.thr = L.scf.cutij[0];
  L.procedure = L.scf.procedure;
}

// Nuclear repulsion and the grid switch: the run starts on the incoming
// (coarse) grid unless the previous gradient is already small, and builds a
// new grid first when the caller asks for it.
void start_grid_switch(dft_loop& L, int grid_adapt) {
  double gmax_in = 0.0;
  if (L.master) {
    std::printf("\n SCF\n");
    L.field_on =
        std::max({std::fabs(L.field[0]), std::fabs(L.field[1]), std::fabs(L.field[2])}) > 0.0;
    gmax_in = *L.gnorm;
    L.e_nn = gint_nuclear_repulsion(nullptr, nullptr, L.mol->coords, L.mol->charge, L.natom);
  }
  message(&gmax_in, 1, MSG_DOUBLE, 0, 'b');
  L.grid_final = gmax_in < 0.1 ? 1 : 0;
  L.grid_rebuild = grid_adapt != 0 ? 1 : 0;
}

// Overlap, core Hamiltonian (with the field and the effective core
// potentials) and dipole integrals, stored as "S", "H" and "Sxyz".
void one_electron_matrices(dft_loop& L) {
  const bool master = L.master;
  const i64 P = L.P;
  const double thr = L.thr;
  double* S = mem_take_doubles_master(5 * P);
  double* H = master ? S + P : nullptr;
  double* M = master ? H + P : nullptr;
  timer_op("One-Electron Integrals", '0');
  if (L.four == 0) {
    int1e_overlap(S, L.basis, thr);
    int1e_kinetic(H, L.basis, thr);
    int1e_nuclear_attraction(H, L.basis, L.mol, thr);
    if (L.ecp_mode < 0) int1e_kinetic_correction(H, L.basis, L.ecp, thr);
    int1e_dipole(M, L.basis, thr);
  } else {
    int1e_overlap_rel(S, L.basis, 1, thr);
    int1e_kinetic_rel(H, L.basis, 1, thr);
    int1e_nuclear_attraction_rel(H, L.basis, L.mol, 1, thr);
    int1e_moments_rel(M, L.basis, 1, thr);
  }
  timer_op("One-Electron Integrals", 'r');
  if (master) {
    ensure_dft_iterations(L.rec.S, P);
    write_dft_iterations(L.rec.S, 0, S, P);
    ensure_dft_iterations(L.rec.Sxyz, 3 * P);
    write_dft_iterations(L.rec.Sxyz, 0, M, 3 * P);
    if (L.field_on) {
      // The homogeneous field adds -F . mu to the core Hamiltonian and
      // F . (nuclear dipole) to the nuclear energy.
      double q[9];
      gint_point_moments(q, L.mol->coords, L.mol->charge, L.natom);
      L.e_nn += L.field[0] * q[0] + L.field[1] * q[1] + L.field[2] * q[2];
      for (int k = 0; k < 3; ++k) vec_axpy(H, M + k * P, P, -L.field[k]);
    }
  }
  if (L.ecp_mode > 0) {
    timer_op("ECP Integrals", '0');
    ecp_semilocal_matrix(H, L.basis, L.ecp, 0);
    ecp_local_matrix(H, L.basis, L.ecp);
    timer_op("ECP Integrals", 'r');
  }
  if (master) {
    ensure_dft_iterations(L.rec.H, P);
    write_dft_iterations(L.rec.H, 0, H, P);
  }
  mem_give_master(S);
}

// The Coulomb metric of the fit functions, factored once and stored as
// "invA"; every fit solve of the run reads it back.
void factor_fit_metric(dft_loop& L) {
  L.msize = scf_fit_metric_size(L.nfit, L.scf.invert);
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  double* A = mem_take_doubles_master(L.msize);
  int2e_aux_coulomb_metric(A, L.fit, 0, 0.0);
  scf_fit_metric_factor(A, L.nfit, L.scf.invert);
  if (L.master) {
    ensure_dft_iterations(L.rec.invA, L.msize);
    write_dft_iterations(L.rec.invA, 0, A, L.msize);
  }
  mem_give_master(A);
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

// The orbital steps are rotations, which keep orbitals orthonormal only if
// they start so; a restricted run copies the alpha set to "Cb".
void orthonormal_start(dft_loop& L) {
  orth_rec_orthogonalize(L.rec.S, L.rec.Ca, L.n);
  if (!L.restricted) {
    orth_rec_orthogonalize(L.rec.S, L.rec.Cb, L.n);
  } else if (L.master) {
    ensure_dft_iterations(L.rec.Cb, L.nn);
    rec_copy(L.rec.Cb, L.rec.Ca, 0, 0, 8 * L.nn);
  }
}

// Step state, the records the loop writes (created before the step records
// so that they outlive them), the table header, the step records and the
// fit vectors of the iterations.
void prepare_loop(dft_loop& L) {
  const scf_dft_records& rec = L.rec;
  scf_dft_step_state& st = L.st;
  st.rec = &rec;
  st.scf = &L.scf;
  st.functional = &L.functional;
  st.mol = L.mol;
  st.basis = L.basis;
  st.fit = L.fit;
  st.grid = L.grid;
  st.n = L.n;
  st.nfit = L.nfit;
  st.Na = L.Na;
  st.Nb = L.Nb;
  st.restricted = L.restricted;
  st.four = L.four;
  st.counters = L.counters;
  st.response = L.hooks ? L.hooks->response : nullptr;
  if (L.master) {
    for (const char* r : {rec.ea, rec.eb}) ensure_dft_iterations(r, L.n);
    for (const char* r : {rec.Da, rec.Db, rec.D, rec.Fa, rec.Fb, rec.W}) ensure_dft_iterations(r, L.P);
    for (const char* r : {rec.da, rec.db, rec.d, rec.fa, rec.fb}) ensure_dft_iterations(r, L.nfit);
    std::printf("\n  it          E            dE            g          x               t\n");
    std::fflush(stdout);
  }
  scf_dft_step_records_create(st);

  const bool master = L.master;
  const i64 nf = L.nf = L.nfit;
  L.fv = mem_take_doubles_master(7 * nf + 1);
  L.c = L.fv;
  L.ca = master ? L.c + nf : nullptr;
  L.cb = master ? L.ca + nf : nullptr;
  L.dsum = master ? L.cb + nf : nullptr;
  L.da = master ? L.dsum + nf : nullptr;
  L.db = master ? L.da + nf : nullptr;
  L.atomic = master ? L.db + nf : nullptr;
  // Read while the others wait: a record that is not there stops every
  // process.
  if (L.use_grid) run_master_only([&] { read_dft_iterations(rec.atomic_d, 0, L.atomic, nf); });
}

// Spin densities of the current orbitals ("Da", "Db", "D"), their Coulomb
// fit (ca, cb, c = ca + cb and the projections da, db, d) and the
// one-electron and Coulomb energies.
void densities_and_coulomb_fit(dft_loop& L) {
  const bool master = L.master;
  const scf_dft_records& rec = L.rec;
  const i64 P = L.P, nf = L.nf;
  scf_density_build(rec.Da, nullptr, rec.Ca, L.n, L.Na);
  if (!L.closed) scf_density_build(rec.Db, nullptr, L.rohf ? rec.Ca : rec.Cb, L.n, L.Nb);
  double* Dm = mem_take_doubles_master(3 * P);
  if (master) {
    double* Dam = Dm;
    double* Dbm = Dm + P;
    double* Dt = Dm + 2 * P;
    read_dft_iterations(rec.Da, 0, Dam, P);
    if (L.closed) {
      vec_copy(Dbm, Dam, P);
      write_dft_iterations(rec.Db, 0, Dbm, P);
    } else {
      read_dft_iterations(rec.Db, 0, Dbm, P);
    }
    for (i64 k = 0; k < P; ++k) Dt[k] = Dam[k] + Dbm[k];
    write_dft_iterations(rec.D, 0, Dt, P);
  }

  // The relativistic family fits the density of the summed functions.
  if (L.four == 0)
    int2e_coulomb_fit_rhs(Dm, L.da, L.basis, L.fit, L.nsets, 0.0, L.thr);
  else
    int2e_coulomb_fit_rhs_rel(Dm, L.da, L.basis, L.fit, L.nsets, 1, L.thr);
  if (master) {
    double* Hm = Dm; // the spin densities are no longer needed
    read_dft_iterations(rec.H, 0, Hm, P);
    L.e_one = mat_trace_product(Hm, Dm + 2 * P, L.n, 0, 0);
    if (L.closed) vec_copy(L.db, L.da, nf);
    double* A = mem_take_doubles(L.msize);
    read_dft_iterations(rec.invA, 0, A, L.msize);
    vec_copy(L.ca, L.da, 2 * nf);
    scf_fit_metric_solve(L.scf.vcut[0], A, L.ca, L.ca, L.nfit, 2, L.scf.invert);
    mem(A, 0, -1);
    for (i64 k = 0; k < nf; ++k) {
      L.c[k] = L.ca[k] + L.cb[k];
      L.dsum[k] = L.da[k] + L.db[k];
    }
    L.e_coul = 0.5 * vec_dot(L.c, L.dsum, nf);
  }
  mem_give_master(Dm);
}

// Grid (rebuilt when the switch asks for it), integration weights and the
// exchange-correlation energy of the fitted density with the projections of
// its potentials on the fit functions (into da, db), or the hook in their
// place. The weights are recomputed only with a new grid.
void exchange_correlation(dft_loop& L, int it) {
  const bool master = L.master;
  message(&L.grid_rebuild, 1, MSG_INT, 0, 'b');
  message(&L.grid_final, 1, MSG_INT, 0, 'b');
  L.st.grid_rebuilt = L.use_grid ? L.grid_rebuild : 0;
  if (!L.use_grid) {
    L.hooks->xc(L.ca, L.cb, L.da, L.db, &L.e_x, &L.e_c, L.nfit, L.closed ? 1 : 0);
    return;
  }
  grid_rec* grid = L.grid;
  if (L.grid_rebuild) {
    grid_construct(L.mol, L.fit, grid, L.ca, L.cb, L.atomic, L.functional, L.closed ? 1 : 0,
                   L.grid_final);
    if (master) {
      mol_store_grid(L.rec.Grid, grid);
      std::printf(" grid: %8d  %3d\n", grid->npoints[0], grid->construct[0]);
      std::fflush(stdout);
    }
  }
  const int np0 = grid->npoints[0], np1 = grid->npoints[1];
  double* W = mem_take_doubles_master(std::max(np0, np1) + 1);
  if (it == 0 || L.grid_rebuild) {
    // The Newton response also needs the weights of the second point set.
    if (L.procedure == 2) {
      grid_xc_weights(L.mol, L.fit, grid, W, nullptr, L.atomic, 0);
      if (master) write_dft_iterations(L.rec.grid_W1, 0, W, np1);
    }
    grid_xc_weights(L.mol, L.fit, grid, W, nullptr, L.atomic, 1);
    if (master) write_dft_iterations(L.rec.grid_W, 0, W, np0);
  } else if (master) {
    read_dft_iterations(L.rec.grid_W, 0, W, np0);
  }
  grid_xc_energy_potential(L.mol, L.fit, grid, W, L.ca, L.cb, L.da, L.db, &L.e_x, &L.e_c,
                           L.functional, 1, L.closed ? 1 : 0, 1);
  mem_give_master(W);
}

// Fitted Kohn-Sham potentials fa = A^-1 va + c and fb likewise (in da, db);
// the fit vectors of the iteration are stored for the response and the
// callers.
void fitted_potentials(dft_loop& L) {
  if (!L.master) return;
  const scf_dft_records& rec = L.rec;
  const i64 nf = L.nf;
  double* A = mem_take_doubles(L.msize);
  read_dft_iterations(rec.invA, 0, A, L.msize);
  scf_fit_metric_solve(L.scf.vcut[0], A, L.da, L.da, L.nfit, 2, L.scf.invert);
  mem(A, 0, -1);
  vec_axpy(L.da, L.c, nf, 1.0);
  vec_axpy(L.db, L.c, nf, 1.0);
  write_dft_iterations(rec.da, 0, L.ca, nf);
  write_dft_iterations(rec.db, 0, L.cb, nf);
  write_dft_iterations(rec.d, 0, L.c, nf);
  write_dft_iterations(rec.fa, 0, L.da, nf);
  write_dft_iterations(rec.fb, 0, L.db, nf);
}

// A functional with a nonlocal C6 term: its energy of the orbital density
// of the iteration and its potential matrix, added to both Kohn-Sham
// records (a closed shell keeps Db = Da there, so the total density is
// Da + Db either way).
void nonlocal_correlation(dft_loop& L) {
  if (L.functional.np == 0 || !L.use_grid) return;
  if (L.st.grid_rebuilt || L.c6_weights.size() != static_cast<std::size_t>(L.grid->npoints[0])) {
    L.c6_weights.assign(static_cast<std::size_t>(L.grid->npoints[0]), 0.0);
    // A copy of the basis: the partition sets its cut-off radii.
    basis_rec* basis = bas_load(1, L.rec.Basis, L.mol);
    grid_build_points(L.c6_weights.data(), nullptr, nullptr, basis, L.grid, 1);
    mem(basis, 0, -1);
    message(L.c6_weights.data(), L.grid->npoints[0], MSG_DOUBLE, 0, 'b');
  }
  scf_c6_records r;
  r.weight_values = L.c6_weights.data();
  r.molecule = L.rec.Molecule;
  r.basis = L.rec.Basis;
  r.grid = L.rec.Grid;
  r.density_a = L.rec.Da;
  r.density_b = L.rec.Db;
  r.closed = 0;
  scf_c6_potential(L.rec.Fa, L.rec.Fb, r, L.functional, &L.e_c6, nullptr);
}

// Kohn-Sham matrices H + sum_P (mn|P) f_P per spin ("Fa", "Fb") and the
// total energy of the iteration.
void kohn_sham_matrices(dft_loop& L) {
  const bool master = L.master;
  const i64 P = L.P;
  double* F = mem_take_doubles_master(L.nsets * P);
  if (master)
    for (int k = 0; k < L.nsets; ++k) read_dft_iterations(L.rec.H, 0, F + k * P, P);
  if (L.four == 0)
    int2e_coulomb_fit_jmat(F, L.da, L.basis, L.fit, L.nsets, 0.0, L.thr);
  else
    int2e_coulomb_fit_jmat_rel(F, L.da, L.basis, L.fit, L.nsets, 1, L.thr);
  if (master) {
    write_dft_iterations(L.rec.Fa, 0, F, P);
    write_dft_iterations(L.rec.Fb, 0, L.closed ? F : F + P, P);
    if (L.counters) L.counters[0] += 1;
  }
  mem_give_master(F);
  nonlocal_correlation(L);
  if (master) {
    L.e_total = L.e_nn + L.e_one + L.e_coul + L.e_x + L.e_c + L.e_c6;
    L.energies[0] = L.e_total;
  }
}

// Orbital energies, the preconditioner (first iteration), the orbital
// gradient and, for the quasi-Newton procedure, its step.
void orbital_gradient(dft_loop& L, int it) {
  scf_dft_step_state& st = L.st;
  scf_dft_block_analysis(st);
  if (it == st.fresh_it) scf_dft_preconditioner(st);
  scf_dft_gradient(st);
  // Every process gets the master's gradient norm (the callers' convergence
  // checks run on all processes).
  double g = st.gmax;
  message(&g, 1, MSG_DOUBLE, 0, 'b');
  *L.gnorm = g;
  if (L.procedure != 2) scf_dft_qn_step(st);
}

// Iteration line and convergence test: converged only on the final grid,
// stopped at the iteration limit. The master's verdict is broadcast.
void convergence_test(dft_loop& L, int it) {
  const double cpu = timer_op("SCF Equations", 't');
  if (L.master) {
    const scf_dft_step_state& st = L.st;
    const double dE = it > 0 ? L.e_total - L.e_prev : 0.0;
    if (st.gmax < L.scf.convergence[0] && L.grid_final)
      L.status = 1;
    else if (it + 1 >= L.scf.iterations[0])
      L.status = -1;
    else
      L.status = 0;
    if (L.procedure == 2)
      std::printf(" %3d %20.10lf %13.10lf %10.8lf %10s %8.1lf\n", it, L.e_total, dE, st.gmax, "",
                  cpu);
    else
      std::printf(" %3d %20.10lf %13.10lf %10.8lf %10.8lf %8.1lf\n", it, L.e_total, dE, st.gmax,
                  st.xn, cpu);
    if (L.status == 1) std::printf(" converged!\n");
    if (L.status == -1) std::printf(" no convergence!\n");
    std::fflush(stdout);
    L.e_prev = L.e_total;
  }
  message(&L.status, 1, MSG_INT, 0, 'b');
}

// Newton step (the quasi-Newton one is already taken), rotation of the
// orbitals and the switch to the final grid: when the gradient (Newton: the
// step's residual) falls below the switch accuracy, or three iterations
// before the limit, so that the last iterations run on the final grid.
void step_and_grid_switch(dft_loop& L, int it) {
  scf_dft_step_state& st = L.st;
  if (L.procedure == 2) {
    st.energy = L.e_total;
    scf_dft_newton_step(st);
  }
  scf_dft_rotate(st);
  if (!L.master) return;
  if (L.grid_final) {
    L.grid_rebuild = 0;
    return;
  }
  const double m = L.procedure == 2 ? st.rn : st.gmax;
  const double target = L.use_grid ? L.grid->accuracy[1] : L.hooks->switch_accuracy;
  if (m < target || it + 3 >= L.scf.iterations[0]) {
    L.grid_final = 1;
    L.grid_rebuild = 1;
  } else {
    L.grid_rebuild = 0;
  }
}

// Converged orbitals of a ground-state run must occupy the lowest levels.
// Where a virtual orbital lies below an occupied one the orbitals are
// re-occupied and the loop goes on as from a new start (canonical blocks,
// new preconditioner, no update pairs, a fresh trust radius); returns true
// then. A state that cannot be mended so is marked as not the ground state.
bool reoccupied(dft_loop& L, int it) {
  if (L.status != 1) return false;
  scf_aufbau_orbitals orb;
  orb.Fa = L.rec.Fa;
  orb.Fb = L.rec.Fb;
  orb.Ca = L.rec.Ca;
  orb.Cb = L.rec.Cb;
  orb.n = L.n;
  orb.Na = L.Na;
  orb.Nb = L.Nb;
  orb.restricted = L.restricted;
  const int room = it + 2 < L.scf.iterations[0];
  const int next = scf_aufbau_at_convergence(L.aufbau, orb, L.e_total, room);
  if (next == SCF_AUFBAU_FAILED) L.not_ground_state = 1;
  if (next != SCF_AUFBAU_REOCCUPIED) return false;
  L.status = 0;
  scf_dft_step_state& st = L.st;
  st.fresh_it = it + 1;
  st.n_pairs = 0;
  st.radius = 0.0;
  st.step_taken = 0;
  return true;
}

// What the iterations compute again and again is kept in what the memory
// stack has left beyond a generous reserve for their own work: the
// three-centre integrals of the fitted Coulomb builds at the threshold of
// the calls that come most often (the Newton response's, which makes
// several calls per iteration, else the iterations' own), then the basis
// values on the grid.
void keep_integrals(dft_loop& L) {
  const i64 reserve = (i64{128} << 20) + 128 * (L.nn + static_cast<i64>(L.nfit) * L.nfit);
  const double thr = L.procedure == 2 ? L.scf.cutij[1] : L.thr;
  int2e_coulomb_fit_store_open(L.basis, L.fit, thr, reserve);
  grid_value_cache_open(reserve);
}

// Fit vectors and step records go in the reverse order of their creation.
// A closed shell keeps one orbital set: the beta records follow it, so that
// no stale guess orbitals are left behind.
void release_loop(dft_loop& L) {
  mem_give_master(L.fv);
  scf_dft_step_records_free(L.st);
  if (L.master && L.closed) {
    rec_copy(L.rec.Cb, L.rec.Ca, 0, 0, 8 * L.nn);
    rec_copy(L.rec.eb, L.rec.ea, 0, 0, 8 * static_cast<i64>(L.n));
  }
}

// Dipole moment (nuclear minus electronic), kinetic energy and the energy
// parts of the last iteration.
void dipole_and_energy_parts(dft_loop& L) {
  const bool master = L.master;
  const i64 P = L.P;
  const int n = L.n;
  double* D = mem_take_doubles_master(2 * P);
  double* T = master ? D + P : nullptr;
  if (L.four == 0)
    int1e_kinetic(T, L.basis, L.thr);
  else
    int1e_kinetic_rel(T, L.basis, 1, L.thr);
  if (master) {
    read_dft_iterations(L.rec.D, 0, D, P);
    const double e_kin = mat_trace_product(D, T, n, 0, 0);
    double q[9];
    gint_point_moments(q, L.mol->coords, L.mol->charge, L.natom);
    for (int k = 0; k < 3; ++k) {
      read_dft_iterations(L.rec.Sxyz, k * P, T, P);
      L.dipole[k] = q[k] - mat_trace_product(D, T, n, 0, 0);
    }
    double* energies = L.energies;
    energies[1] = e_kin;
    energies[2] = L.e_one - e_kin;
    energies[3] = L.e_coul;
    energies[4] = L.e_x;
    energies[5] = L.e_c;
    energies[6] = L.e_nn;
  }
  mem_give_master(D);
}

} // namespace

int scf_dft_iterations(const scf_dft_records& rec, const scf_data_rec& scf,
                       const functional_rec& functional, double* energies, double* dipole,
                       const double* field, double* gnorm, int* counters, int grid_adapt,
                       int four, const scf_dft_hooks* hooks) {
  dft_loop L{rec,  scf,  functional, hooks, energies, dipole, field, gnorm, counters,
             four, run_state.master != 0, !(hooks && hooks->xc)};
  // The nonlocal correlation is evaluated over the orbital basis without the
  // small components.
  if (four != 0 && functional.np != 0)
    run_not_available(scf_c6_scalar_relativistic_stop);

  load_records(L);
  start_grid_switch(L, grid_adapt);
  // Effective core potentials are not combined with the relativistic family.
  L.ecp = load_ecp(four == 0 ? rec.ECP : no_record, L.natom, &L.ecp_mode);
  one_electron_matrices(L);
  factor_fit_metric(L);
  orthonormal_start(L);
  prepare_loop(L);
  keep_integrals(L);
  L.aufbau.wanted = scf_aufbau_wanted(L.n);

  for (int it = 0;; ++it) {
    L.st.it = it;
    L.st.status = 0;
    densities_and_coulomb_fit(L);
    exchange_correlation(L, it);
    fitted_potentials(L);
    kohn_sham_matrices(L);
    orbital_gradient(L, it);
    convergence_test(L, it);
    if (L.status != 0) {
      // One more block analysis, so that diagm 2 leaves canonical orbitals.
      if (!L.st.canonical) {
        L.st.status = L.status;
        scf_dft_block_analysis(L.st);
      }
      if (reoccupied(L, it)) continue;
      break;
    }
    step_and_grid_switch(L, it);
  }

  grid_value_cache_close();
  int2e_coulomb_fit_store_close();
  release_loop(L);
  scf_energy_weighted_density(rec.W, rec.Fa, rec.Fb, rec.Ca, L.restricted ? rec.Ca : rec.Cb, L.n,
                              L.Na, L.Nb, L.restricted);
  dipole_and_energy_parts(L);
  if (functional.np != 0 && L.use_grid) {
    scf_c6_records r;
    r.molecule = rec.Molecule;
    r.basis = rec.Basis;
    r.grid = rec.Grid;
    r.density_a = rec.Da;
    r.density_b = rec.Db;
    r.closed = 0;
    r.weight_values = L.c6_weights.data();
    L.c6 = scf_c6_coefficient(r, functional);
  }
  if (L.master && functional.np != 0 && L.use_grid) {
    const double e6[2] = {L.e_c6, L.c6};
    rec_write_as(rec::E6, e6, 2);
  }

  // Everything taken since the molecule goes at once.
  mem(L.mol, 0, -1);
  timer_op("SCF Equations", '+');
  for (const char* t : kReported) timer_op(t, 'r');
  if (L.not_ground_state) return SCF_DFT_NOT_GROUND_STATE;
  return L.status == 1 ? SCF_DFT_CONVERGED : SCF_DFT_NOT_CONVERGED;
}

} // namespace talvero
