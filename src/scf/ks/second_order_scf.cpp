// Quasi-Newton Kohn-Sham SCF over four-centre integrals and its analytic
// nuclear gradient.
//
// Record lifetimes follow the stack discipline of the scratch store: every
// record a pass writes (densities, Fock matrices, orbital energies, grid
// and weights) exists before the work records are created, so that the
// work records can be released again in reverse order after the passes.
#include "scf/ks/second_order_scf.hpp"

#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_scalar_relativistic.hpp"
#include "molecule/grid_record.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/records/record_operators.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/gradient/derivative_stages.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "scf/hf/spin_squared.hpp"
#include "molecule/ecp_record.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kScfTimer = "SCF Equations";
constexpr const char* kResetTimers[] = {kScfTimer,        "Coulomb-type Integrals",
                                        "Two-Electron Integrals", "Numerical Integration",
                                        "C6 Potential",   "C6 density",
                                        "C6 potential",   "6D Integral"};
constexpr const char* kReportTimers[] = {"Coulomb-type Integrals", "Two-Electron Integrals",
                                         "Numerical Integration",  "C6 density",
                                         "C6 potential",           "6D Integral",
                                         kScfTimer};

// Sizes and occupation case of one run.
struct Shape {
  int n = 0, Na = 0, Nb = 0, natom = 0;
  int restricted = 1;
  bool closed = true;
  i64 np = 0;
  i64 L = 0; // rotation parameters
  bool stored = false; // Coulomb and exchange from the stored integrals (four = 1)
};

Shape shape_of(const scf_data_rec& s) {
  Shape z;
  z.n = s.nbasis;
  z.Na = s.na;
  z.Nb = s.nb;
  z.natom = s.natom;
  z.restricted = s.restrict_ != 0 ? 1 : 0;
  z.closed = z.restricted && z.Na == z.Nb;
  z.stored = s.four == 1;
  z.np = static_cast<i64>(z.n) * (z.n + 1) / 2;
  z.L = static_cast<i64>(z.Na) * (z.n - z.Na) +
        (z.restricted ? static_cast<i64>(z.Nb) * (z.Na - z.Nb)
                      : static_cast<i64>(z.Nb) * (z.n - z.Nb));
  return z;
}

// The orbitals of the beta spin: one set for both when restricted.
record_name<double> beta_orbitals_second_order_scf(const scf_second_order_records& r, const Shape& z) {
  return z.restricted ? r.Ca : r.Cb;
}

// Master: creates a record of the given size unless it exists.
void ensure_second_order_scf(const char* name, i64 bytes) {
  if (!rec_exists(name)) rec_alloc(name, bytes);
}

// The exact-exchange settings: the screening records, the attenuated
// operator erf(r/mu)/r of a range-separated functional (parameter block
// (1/mu^2, 0, 1)) and one density for both spins of a closed shell.
struct Exchange {
  double op[3] = {0.0, 0.0, 1.0};
  scf_exchange_stage x;
};

void exchange_settings(Exchange& e, const scf_second_order_records& r,
                       const scf_second_order_settings& s, const Shape& z) {
  e.x.estimates = r.QNN;
  e.x.owners = r.Kll;
  e.x.scale = 1.0;
  e.x.cut = s.scf.cutij[0];
  e.x.restricted = z.closed ? 1 : 0;
  const double mu = s.functional.x_param;
  if (mu > 0.0) {
    e.op[0] = 1.0 / (mu * mu);
    e.x.op = e.op;
  }
}

scf_xc_stage xc_settings(const scf_second_order_records& r, const scf_second_order_settings& s,
                         const Shape& z) {
  scf_xc_stage x;
  x.molecule = r.molecule;
  x.basis = r.basis;
  x.grid = r.grid;
  x.functional = s.functional;
  x.restricted = z.closed ? 1 : 0;
  return x;
}

scf_c6_records c6_settings(const scf_second_order_records& r, const Shape& z) {
  scf_c6_records c;
  c.molecule = r.molecule;
  c.basis = r.basis;
  c.grid = r.grid;
  c.weights = r.grid_W;
  c.density_a = r.Da;
  c.density_b = r.Db;
  c.closed = z.closed ? 1 : 0;
  return c;
}

// State carried from pass to pass.
struct Pass {
  double energy = 0.0, previous = 0.0;
  double e_one = 0.0, e_coul = 0.0, e_exch = 0.0, e_x = 0.0, e_c = 0.0, e6 = 0.0, c6 = 0.0;
  double g = 0.0;
};

// Spin densities of the current orbitals; "DJ" the total density.
void densities_second_order_scf(const scf_second_order_records& r, const Shape& z, bool with_total) {
  scf_density_build(r.Da, nullptr, r.Ca, z.n, z.Na);
  if (!z.closed) scf_density_build(r.Db, nullptr, beta_orbitals_second_order_scf(r, z), z.n, z.Nb);
  if (!with_total || !run_state.master) return;
  std::vector<double> a(static_cast<std::size_t>(z.np)), b(a.size());
  rec_read(r.Da, 0, a.data(), 8 * z.np);
  if (z.closed) {
    vec_scale(a.data(), z.np, 2.0);
  } else {
    rec_read(r.Db, 0, b.data(), 8 * z.np);
    vec_axpy(a.data(), b.data(), z.np, 1.0);
  }
  rec_write(r.DJ, 0, a.data(), 8 * z.np);
}

// Exchange-correlation potential into "Fa", "Fb" with its exchange and
// correlation energies. The first call builds the grid (when asked) and the
// integration weights.
bool has_grid_term(const functional_rec& f) {
  return f.x_code != XC_X_NONE || f.c_code != XC_C_NONE || f.poly_flag != 0 || f.np != 0 ||
         f.nl_vv1 != 0;
}

// The grid term of the scalar-relativistic pair densities: the large and
// the small components of the basis, the grid (adapted to the density on
// the first pass when asked) and its points.
void xc_potential_relativistic(const scf_second_order_records& r,
                               const scf_second_order_settings& s, const Shape& z, bool first,
                               Pass& p) {
  const bool master = run_state.master != 0;
  timer_op("Numerical Integration", '-');
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* large = bas_load(1, r.basis, mol);
  basis_rec* small = bas_load(1, r.basis, mol);
  grid_small_component_basis(small);
  grid_rec* grid = mol_load_grid(1, r.grid);
  std::vector<double> D(master ? 2 * static_cast<std::size_t>(z.np) : 0);
  double* Da = master ? D.data() : nullptr;
  double* Db = master ? D.data() + z.np : nullptr;
  if (master) {
    rec_read(r.Da, 0, Da, 8 * z.np);
    if (!z.closed) rec_read(r.Db, 0, Db, 8 * z.np);
  }
  if (first && s.grid_adapt != 0) {
    grid_construct_adaptive(large, grid, Da, z.closed ? Da : Db, z.closed ? 1 : 0, 1,
                            &s.functional);
    if (master) {
      mol_store_grid(r.grid, grid);
      std::printf(" grid: %8d  %3d\n", grid->npoints[0], grid->construct[0]);
      std::fflush(stdout);
    }
  }
  const int npts = grid->npoints[0];
  std::vector<double> W(static_cast<std::size_t>(npts) + 1), xyz(3 * W.size());
  std::vector<int> owner(W.size());
  grid_build_points(W.data(), xyz.data(), owner.data(), large, grid, 1);
  std::vector<double> F(master ? 2 * static_cast<std::size_t>(z.np) : 0);
  double* Fa = master ? F.data() : nullptr;
  double* Fb = master ? F.data() + z.np : nullptr;
  grid_xc_energy_matrices_rel(&p.e_x, &p.e_c, Fa, Fb, Da, Db, large, small, W.data(), xyz.data(),
                              npts, grid->cutoff[0], &s.functional, z.closed ? 1 : 0);
  if (master) {
    rec_write(r.Fa, 0, Fa, 8 * z.np);
    if (!z.closed) rec_write(r.Fb, 0, Fb, 8 * z.np);
  }
  mem(mol, 0, -1);
  timer_op("Numerical Integration", '+');
}

void xc_potential(const scf_second_order_records& r, const scf_second_order_settings& s,
                  const Shape& z, bool first, Pass& p) {
  if (z.stored && has_grid_term(s.functional)) {
    xc_potential_relativistic(r, s, z, first, p);
    return;
  }
  if (z.stored) {
    // Exact exchange alone: no grid term.
    p.e_x = 0.0;
    p.e_c = 0.0;
    if (run_state.master) {
      const std::vector<double> zero(static_cast<std::size_t>(z.np), 0.0);
      rec_write(r.Fa, 0, zero.data(), 8 * z.np);
      if (!z.closed) rec_write(r.Fb, 0, zero.data(), 8 * z.np);
    }
    return;
  }
  scf_xc_weights w;
  w.main = r.grid_W;
  w.construct = first ? s.grid_adapt : 0;
  w.new_weights = first ? 1 : 0;
  timer_op("Numerical Integration", '-');
  scf_stage_xc_potential(r.Fa, r.Fb, r.Da, r.Db, xc_settings(r, s, z), w, &p.e_x, &p.e_c);
  timer_op("Numerical Integration", '+');
}

// Coulomb, exact exchange, C6 and the Fock assembly with the energy.
void fock_and_energy(const scf_second_order_records& r, const scf_second_order_settings& s,
                     const Shape& z, const Exchange& ex, double e_nuc, bool first, bool last,
                     Pass& p) {
  const double ax = s.functional.exx_fraction;
  if (z.stored) {
    // J of the total density and -K of each spin density from one sweep
    // over the stored integrals.
    timer_op("Two-Electron Integrals", '-');
    if (z.closed)
      int2e_stored_jk(r.FJ, r.FKa, r.Da, r.eri, z.n);
    else
      int2e_stored_jk_uhf(r.FJ, r.FKa, r.FKb, r.Da, r.Db, r.eri, z.n);
    timer_op("Two-Electron Integrals", '+');
  } else {
    // A global hybrid (exchange over 1/r) takes J from the exchange walk
    // over the same integrals; an attenuated exchange operator cannot.
    const bool joint = ax != 0.0 && ex.x.op == nullptr;
    if (!joint) scf_stage_coulomb_matrices(r.FJ, r.DJ, 1, s.scf.cutij[0]);
    if (ax != 0.0)
      scf_stage_exchange_matrices(r.FKa, r.FKb, r.Da, r.Db, ex.x, first ? 1 : 0, 1, 0,
                                  joint ? static_cast<const char*>(r.FJ) : nullptr);
  }
  p.e6 = 0.0;
  p.c6 = 0.0;
  if (s.functional.np != 0)
    scf_c6_potential(r.Fa, r.Fb, c6_settings(r, z), s.functional, &p.e6, last ? &p.c6 : nullptr);
  double total = 0.0;
  scf_assemble_fock_and_energy(r.H, no_record, r.FJ, r.FKa, z.closed ? no_record : r.FKb, r.Fa, ax,
                               r.Fb, r.Da, z.closed ? no_record : r.Db, r.D, e_nuc, &p.e_one,
                               &p.e_coul, &p.e_exch, &total, z.n, z.closed ? 1 : 0);
  if (run_state.master) p.energy = total + p.e_x + p.e_c + p.e6;
}

// Canonical orbitals within their blocks and a fresh preconditioner.
void canonicalize_second_order_scf(const scf_second_order_records& r, const Shape& z) {
  if (z.closed) {
    eig_rec_block_canonicalize(r.Fa, no_record, r.Ca, r.ea, no_record, z.n, z.Na, 0);
  } else if (z.restricted) {
    eig_rec_block_canonicalize(r.Fa, r.Fb, r.Ca, r.ea, r.eb, z.n, z.Nb, z.Na - z.Nb);
  } else {
    eig_rec_block_canonicalize(r.Fa, no_record, r.Ca, r.ea, no_record, z.n, z.Na, 0);
    eig_rec_block_canonicalize(r.Fb, no_record, r.Cb, r.eb, no_record, z.n, z.Nb, 0);
  }
  scf_rotation_step(r.scfH, nullptr, r.ea, r.eb, 0, z.n, 0.25, z.Na, z.Nb, z.restricted, 0);
}

// Master: every record a pass writes exists before the work records.
void create_pass_records(const scf_second_order_records& r, const Shape& z) {
  const i64 nn = static_cast<i64>(z.n) * z.n;
  ensure_second_order_scf(r.D, 8 * z.np);
  ensure_second_order_scf(r.ea, 8 * static_cast<i64>(z.n));
  if (!z.closed) ensure_second_order_scf(r.eb, 8 * static_cast<i64>(z.n));
  if (!z.restricted) ensure_second_order_scf(r.Cb, 8 * nn);
}

// Master: the exchange screening records, shell-pair estimates and the
// owner table of the (atom, L) unit pairs.
void create_screening_records(const scf_second_order_records& r) {
  molecule_rec* mol = mol_load(0, r.molecule);
  basis_rec* basis = bas_load(0, r.basis, mol);
  const i64 S = basis->nshell;
  const i64 U = bas_block_offsets(nullptr, basis->sets, basis->natom);
  mem(mol, 0, -1);
  rec_alloc(r.QNN, 8 * S * (S + 1) / 2);
  rec_alloc(r.Kll, 4 * U * (U + 1) / 2);
}

void create_work_records(const scf_second_order_records& r, const scf_second_order_settings& s,
                         const Shape& z) {
  if (s.functional.exx_fraction != 0.0 && !z.stored) create_screening_records(r);
  rec_alloc(r.DJ, 8 * 2 * z.np);
  rec_alloc(r.FJ, 8 * 3 * z.np);
  rec_alloc(r.FKa, 8 * z.np);
  rec_alloc(r.FKb, 8 * z.np);
  const i64 L = std::max<i64>(z.L, 1);
  rec_alloc(r.scfG, 8 * 3 * L);
  rec_alloc(r.scfX, 8 * L);
  rec_alloc(r.scfH, 8 * (2 * static_cast<i64>(std::max(s.scf.iterations[0], 1)) + 1) * L);
}

void free_work_records(const scf_second_order_records& r, const scf_second_order_settings& s,
                       const Shape& z) {
  for (const char* name : {r.scfH, r.scfX, r.scfG, r.FKb, r.FKa, r.FJ, r.DJ}) rec_free(name);
  if (s.functional.exx_fraction != 0.0 && !z.stored) {
    rec_free(r.Kll);
    rec_free(r.QNN);
  }
}

// What the Hamiltonian code allows, checked before any work: four = 1 has
// its two-electron integrals stored over the scalar-relativistic pair
// densities, but neither the nonlocal C6 term of these densities nor an
// attenuated exchange operator over them.
void check_hamiltonian(const scf_second_order_settings& s) {
  const int four = s.scf.four;
  if (four >= 2)
    run_not_available("DFT_N4 with the Dirac-Coulomb Hamiltonians (four >= 2): the quasi-Newton"
                      " SCF over four-centre integrals has no four-component form; theory=dft"
                      " runs the Dirac-Coulomb Kohn-Sham SCF");
  if (four != 1) return;
  if (s.functional.np != 0)
    run_not_available(scf_c6_scalar_relativistic_stop);
  if (s.functional.exx_fraction != 0.0 && s.functional.x_param > 0.0)
    run_not_available("range-separated exchange over scalar-relativistic four-centre integrals:"
                      " the attenuated operator has no scalar-relativistic integrals; four=0"
                      " takes it, and four=1 a global hybrid");
}

// Collective: the shell-pair estimates (master) and each process's stored
// integral record of the scalar-relativistic pair densities.
void store_integrals(const scf_second_order_records& r, const scf_second_order_settings& s) {
  int fallback = 0;
  int2e_stored_driver(r.molecule, r.basis, r.QNN, r.eri, no_record, 1, s.scf.cutij[0], 0, 0,
                      &fallback);
  // There is no integral-direct build of these integrals to fall back on;
  // the master has said that the record does not fit.
  if (fallback != 0) run_abort();
}

void free_integrals(const scf_second_order_records& r) {
  rec_free(r.eri);
  if (run_state.master) rec_free(r.QNN);
}

// The pass loop; returns 1 when the gradient met the threshold.
int passes(const scf_second_order_records& r, const scf_second_order_settings& s, const Shape& z,
           double e_nuc, Pass& p) {
  const bool master = run_state.master != 0;
  const int maxit = s.scf.iterations[0];
  const record_name<double> Cb = beta_orbitals_second_order_scf(r, z);
  Exchange ex;
  exchange_settings(ex, r, s, z);
  int last = maxit < 2 ? 1 : 0;
  int converged = 0;
  int n_pairs = 0;
  for (int i = 0;; ++i) {
    // The first pass has its exchange-correlation potential already
    // (formed before the work records).
    densities_second_order_scf(r, z, !z.stored);
    if (i > 0) xc_potential(r, s, z, false, p);
    fock_and_energy(r, s, z, ex, e_nuc, i == 0, last != 0, p);
    if (i == 0 || last) {
      canonicalize_second_order_scf(r, z);
      n_pairs = 0;
    }
    scf_orbital_gradient_blocks(r.scfG, r.Fa, r.Fb, r.Ca, Cb, &p.g, z.n, 0, z.n, z.Na, z.Nb,
                                z.restricted);
    message(&p.g, 1, MSG_DOUBLE, 0, 'b');
    double step = s.scf.xmax;
    scf_subspace_append(r.scfX, r.scfG, r.scfH, &step, &n_pairs, static_cast<int>(z.L),
                        i > 0 ? 1 : 0);
    const double cpu = timer_op(kScfTimer, 't');
    if (master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", i, p.energy,
                  i > 0 ? p.energy - p.previous : 0.0, p.g, step, cpu);
      std::fflush(stdout);
    }
    p.previous = p.energy;
    if (last) {
      // The pass at the limit counts as converged when it meets the
      // threshold, as any other pass does.
      if (master && !converged && s.scf.convergence[0] > p.g) {
        converged = 1;
        std::printf(" converged!\n");
        std::fflush(stdout);
      }
      break;
    }
    scf_rotate_orbitals(r.scfX, r.Ca, Cb, z.n, 0, z.n, z.Na, z.Nb, z.restricted);
    if (master) {
      if (s.scf.convergence[0] > p.g) {
        converged = 1;
        last = 1;
        std::printf(" converged!\n");
        std::fflush(stdout);
      } else if (i + 2 >= maxit) {
        last = 1;
      }
    }
    message(&last, 1, MSG_INT, 0, 'b');
  }
  message(&converged, 1, MSG_INT, 0, 'b');
  return converged;
}

// Master: the result records and the summary lines.
void store_results(const scf_second_order_records& r, const Pass& p, const double* moments,
                   double et) {
  const double ev = p.e_one - et;
  const double ex = p.e_exch + p.e_x;
  const double e6[2] = {p.e6, p.c6};
  std::printf(" Total   Energy = %15.8lf\n", p.energy);
  std::printf(" Kinetic Energy = %15.8lf\n", et);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", moments[0], moments[1],
              moments[2],
              std::sqrt(moments[0] * moments[0] + moments[1] * moments[1] +
                        moments[2] * moments[2]));
  std::fflush(stdout);
  rec_write(r.energy, 0, &p.energy, 8);
  rec_write(r.escf, 0, &p.energy, 8);
  rec_write(r.ET, 0, &et, 8);
  rec_write(r.Ev, 0, &ev, 8);
  rec_write(r.EJ, 0, &p.e_coul, 8);
  rec_write(r.Ex, 0, &ex, 8);
  rec_write(r.Ec, 0, &p.e_c, 8);
  rec_write(r.E6, 0, e6, sizeof e6);
  rec_write(r.dipole, 0, moments, 8 * 9);
}

} // namespace

scf_second_order_records scf_second_order_default_records(record_name<ecp_atom_rec> ecp, record_name<double> gradient,
                                                          record_name<double> hessian,
                                                          record_name<double> dipole_deriv,
                                                          record_name<double> polariz) {
  scf_second_order_records r{};
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.ecp = ecp;
  r.grid = rec::Grid;
  r.gradient = gradient;
  r.dipole = rec::Dipole;
  r.hessian = hessian;
  r.dipole_deriv = dipole_deriv;
  r.polariz = polariz;
  r.Ca = rec::Ca;
  r.Cb = rec::Cb;
  r.ea = rec::ea;
  r.eb = rec::eb;
  r.Da = rec::Da;
  r.Db = rec::Db;
  r.D = rec::D;
  r.W = rec::W;
  r.S = rec::S;
  r.H = rec::H;
  r.T = rec::T;
  r.Sxyz = rec::Sxyz;
  r.Fa = rec::Fa;
  r.Fb = rec::Fb;
  r.DJ = rec::DJ;
  r.FJ = rec::FJ;
  r.FKa = rec::FKa;
  r.FKb = rec::FKb;
  r.scfG = rec::scfG;
  r.scfX = rec::scfX;
  r.scfH = rec::scfH;
  r.QNN = rec::QNN;
  r.Kll = rec::Kll;
  r.eri = rec::VNNNN;
  r.grid_W = rec::grid_W;
  r.energy = rec::Energy;
  r.escf = rec::ESCF;
  r.ET = rec::ET;
  r.Ev = rec::Ev;
  r.EJ = rec::EJ;
  r.Ex = rec::Ex;
  r.Ec = rec::Ec;
  r.E6 = rec::E6;
  return r;
}

int scf_second_order_driver(const scf_second_order_records& r, const scf_second_order_settings& s,
                            double* E) {
  const bool master = run_state.master != 0;
  const Shape z = shape_of(s.scf);
  check_hamiltonian(s);
  for (const char* t : kResetTimers) timer_op(t, '0');
  timer_op(kScfTimer, '-');

  // One-electron matrices, nuclear repulsion and nuclear moments.
  double e_nuc = 0.0;
  double nuclear[9] = {};
  int1e_stv_driver(r.molecule, r.ecp, r.basis, r.S, r.H, r.T, s.scf.cutij[0], r.Sxyz, no_record,
                   no_record, no_record, no_record, &e_nuc, master ? s.field : nullptr, nuclear,
                   z.stored ? 1 : 0);
  if (master) {
    molecule_rec* mol = mol_load(0, r.molecule);
    gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
    mem(mol, 0, -1);
  }
  message(&e_nuc, 1, MSG_DOUBLE, 0, 'b');
  orth_rec_orthogonalize(r.S, r.Ca, z.n);
  if (!z.restricted) orth_rec_orthogonalize(r.S, r.Cb, z.n);

  // The first densities and exchange-correlation potential (grid and
  // weights) come before the work records.
  Pass p;
  if (master) create_pass_records(r, z);
  densities_second_order_scf(r, z, false);
  xc_potential(r, s, z, true, p);
  if (master) {
    std::printf("\n it.       energy         change         gradient     change       time\n");
    std::fflush(stdout);
  }
  if (z.stored) store_integrals(r, s);
  if (master) create_work_records(r, s, z);
  const int converged = passes(r, s, z, e_nuc, p);
  if (master) free_work_records(r, s, z);
  if (z.stored) free_integrals(r);
  scf_energy_weighted_density(r.W, r.Fa, r.Fb, r.Ca, beta_orbitals_second_order_scf(r, z), z.n, z.Na, z.Nb,
                              z.restricted);
  timer_op(kScfTimer, '+');
  for (const char* t : kReportTimers) timer_op(t, 'r');
  if (!converged) {
    if (master) {
      std::printf("\n SCF not converged after %d passes\n", s.scf.iterations[0]);
      std::fflush(stdout);
    }
    return 0;
  }

  if (!z.restricted) {
    double s2 = 0.0;
    prop_spin_squared(r.S, r.Ca, r.Cb, &s2, z.n, z.Na, z.Nb);
    if (master) {
      const double sz = 0.5 * (z.Na - z.Nb);
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - sz * (sz + 1.0));
    }
  }
  double et = 0.0;
  double moments[9];
  mat_rec_trace_products(r.D, r.T, &et, 0, 1, z.n);
  mat_rec_trace_products(r.D, r.Sxyz, moments, 0, 9, z.n);
  // The results on the master while the others wait: an orbital file that
  // cannot be written stops every process.
  run_master_only([&] {
    for (int k = 0; k < 9; ++k) moments[k] = nuclear[k] - moments[k];
    store_results(r, p, moments, et);
    // One orbital set for both spins: the beta records follow it.
    if (z.restricted) {
      const i64 n = z.n;
      rec_copy(r.Cb, r.Ca, 0, 0, 8 * n * n);
      if (z.closed) rec_copy(r.eb, r.ea, 0, 0, 8 * n);
    }
    if (s.orbitals_path && *s.orbitals_path)
      out_write_orbitals(s.orbitals_path, r.Ca, r.Cb, r.ea, r.eb, z.n);
    E[0] = p.energy;
    E[1] = p.e_one;
    E[2] = p.e_coul;
    E[3] = p.e_exch + p.e_x;
    E[4] = p.e_c;
    E[5] = p.e6;
  });
  return 1;
}

void scf_second_order_gradient(const scf_second_order_records& r,
                               const scf_second_order_settings& s) {
  const Shape z = shape_of(s.scf);
  const double cut = s.scf.cutij[0];
  scf_grad_one_electron(r.molecule, r.basis, r.ecp, r.D, r.W, r.gradient, cut,
                        run_state.master ? s.field : nullptr, 1, 1, 0);
  scf_stage_coulomb_gradient(r.gradient, r.D, cut);
  scf_stage_xc_gradient(r.gradient, r.Da, r.Db, r.molecule, r.basis, r.grid, s.functional,
                        z.closed ? 1 : 0);
  if (s.functional.np != 0) scf_c6_gradient(r.gradient, c6_settings(r, z), s.functional);
  const double ax = s.functional.exx_fraction;
  if (ax == 0.0) return;
  // The screening records of this geometry, for the exchange term only.
  Exchange ex;
  exchange_settings(ex, r, s, z);
  if (run_state.master) create_screening_records(r);
  scf_stage_exchange_estimates(ex.x);
  ex.x.scale = ax;
  scf_stage_exchange_gradient(r.gradient, r.Da, r.Db, ex.x);
  if (run_state.master) {
    rec_free(r.Kll);
    rec_free(r.QNN);
  }
}

} // namespace talvero
