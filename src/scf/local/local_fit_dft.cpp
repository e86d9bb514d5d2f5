// Local-fit Kohn-Sham SCF: the Fock build of the rotation loop from the pair
// fit and the driver around it.
#include "scf/local/local_fit_dft.hpp"

#include "dft/grids/grid_weights.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_metric_terms.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "scf/record_names.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/ks/xc_grid_weights.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

void read_fit_dft(const char* name, double* buf, i64 n) {
  if (n > 0) rec_read(name, 0, buf, 8 * n);
}

void write_fit_dft(const char* name, const double* buf, i64 n) {
  if (n > 0) rec_write(name, 0, buf, 8 * n);
}

// Master: the record exists with at least n doubles.
void ensure_fit_dft(const char* name, i64 n) {
  if (!rec_exists(name)) rec_alloc(name, 8 * n);
}

void broadcast_fit_dft(double* a, i64 n) {
  if (n > 0) message(a, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

// What the Fock builds share: the loaded molecule, fit basis and grid and
// the exchange-correlation results of the latest build.
struct le_dft_state {
  const lri_le_dft_settings& set;
  const scf_hf_records& r;
  molecule_rec* mol = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  int n = 0, M = 0;
  i64 np = 0;
  bool first = true;
  std::vector<double> atomic{}; // every process
  std::vector<double> vxc{};    // master: the potential matrices of the spins
  double ex = 0.0, ec = 0.0;
};

// Grid (rebuilt from the first fitted density when asked), its weights
// (computed in the first build, read back later) and E_xc with the
// fit-space potentials va, vb.
void exchange_correlation(le_dft_state& st, const double* ca, const double* cb, double* va,
                          double* vb, int closed) {
  const bool master = run_state.master != 0;
  timer_op("Numerical Integration", '-');
  std::vector<double> W = scf_xc_grid_weights(scf_xc_grid_args_of(st, ca, cb, closed, false));
  grid_xc_energy_potential(st.mol, st.fit, st.grid, master ? W.data() : nullptr, ca, cb, va, vb,
                           &st.ex, &st.ec, st.set.functional, 1, closed, 1);
  timer_op("Numerical Integration", '+');
}

// One build: fitted spin densities, E_xc and its potentials on the grid,
// V d, and "FJxc" := C^T of (V d, v_a[, v_b]); the first is the loop's
// Coulomb matrix "FJ", the potential matrices wait for add_potentials.
void fock_build(le_dft_state& st, int closed) {
  const bool master = run_state.master != 0;
  const int M = st.M, spins = closed ? 1 : 2;
  const i64 np = st.np;
  if (master) {
    std::vector<double> D(static_cast<std::size_t>(np));
    for (int s = 0; s < spins; ++s) {
      read_fit_dft(s == 0 ? st.r.Da : st.r.Db, D.data(), np);
      rec_write(rec::DJ, 8 * s * np, D.data(), 8 * np);
    }
  }
  timer_op("Coulomb-type Integrals", '-');
  lri_fit_density_pair_fit(rec::ICmnn, rec::Cmnn, rec::DJ, rec::dJ, spins);
  timer_op("Coulomb-type Integrals", '+');

  std::vector<double> c(2 * static_cast<std::size_t>(M), 0.0), v(c.size(), 0.0);
  if (master) {
    read_fit_dft(rec::dJ, c.data(), static_cast<i64>(spins) * M);
    if (closed) std::copy(c.begin(), c.begin() + M, c.begin() + M);
    write_fit_dft(rec::da, c.data(), M);
    write_fit_dft(rec::db, c.data() + M, M);
  }
  exchange_correlation(st, c.data(), c.data() + M, v.data(), v.data() + M, closed);

  if (master) {
    // dJ := (d, v_a, v_b) then V d over its first vector.
    std::vector<double> d(static_cast<std::size_t>(M));
    for (int k = 0; k < M; ++k) d[k] = c[k] + c[M + k];
    write_fit_dft(rec::d, d.data(), M);
    write_fit_dft(rec::fa, v.data(), M);
    write_fit_dft(rec::fb, v.data() + M, M);
    rec_write(rec::dJ, 8 * static_cast<i64>(M), v.data(), 8 * static_cast<i64>(spins) * M);
  }
  lri_fit_coulomb_potential_direct(rec::Molecule, rec::Basis2, rec::dJ, rec::d);
  timer_op("Coulomb-type Integrals", '-');
  lri_coulomb_from_pair_fit(rec::ICmnn, rec::Cmnn, rec::FJxc, rec::dJ, 1 + spins);
  timer_op("Coulomb-type Integrals", '+');
  if (master) {
    std::vector<double> J(static_cast<std::size_t>(np));
    read_fit_dft(rec::FJxc, J.data(), np);
    write_fit_dft(st.r.FJ, J.data(), np);
    st.vxc.assign(static_cast<std::size_t>(spins * np), 0.0);
    rec_read(rec::FJxc, 8 * np, st.vxc.data(), 8 * spins * np);
  }
  st.first = false;
}

// Master, after the assembly (exchange weight 0: F = H + J): the
// exchange-correlation matrices join the Fock matrices; returns E_xc.
double add_potentials(le_dft_state& st, int closed) {
  scf_add_xc_potentials(st.r.Fa, st.r.Fb, st.vxc, st.np, closed);
  return st.ex + st.ec;
}

// The fit metric V (third packed block of "VMM", master) and the pair fit
// of every process's own atoms with the fit functions' nuclear attraction.
int pair_fit_setup(const scf_data_rec& s) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  for (int i = 0; i < mol->natom; ++i)
    if (mol->z[i] > 0 && fit->atom_first[i + 1] == fit->atom_first[i]) {
      if (run_state.master)
        std::printf("\n no fit functions on atom %d: the fit basis has no set for it; name one"
                    " that covers it (`set = orbital&fit` in $molecule)\n",
                    i + 1);
      run_stop_all();
    }
  const int M = fit->nf;
  const i64 MM = i64{M} * (M + 1) / 2;
  double* V = mem_take_doubles_master(MM);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  if (run_state.master) {
    ensure_fit_dft(rec::VMM, 3 * MM);
    rec_write(rec::VMM, 2 * 8 * MM, V, 8 * MM);
    mem_give_master(V);
  }
  mem(mol, 0, -1);
  ri_fit_integrals_args a = ri_pair_fit_args(s);
  a.nuclear_potential = rec::vmq;
  a.four = s.four;
  ri_fit_integrals_driver(a);
  return M;
}

// The derivative of the energy with respect to each spin's fitted density,
// w_s = V d + v_s (+ vmq; twice that for a closed shell), traced with that
// spin's density matrix over the pair-fit layout: "Cmnn" := the derivative
// of the energy with respect to each pair-fit coefficient, the weights of
// the gradient's coefficient-derivative term. Left after every run.
void derivative_density(const lri_le_dft_settings& s, int M, i64 np, int closed) {
  const bool master = run_state.master != 0;
  const int spins = closed ? 1 : 2;
  lri_fit_coulomb_potential_direct(rec::Molecule, rec::Basis2, rec::dJ, rec::d);
  if (master) {
    std::vector<double> Vd(static_cast<std::size_t>(M)), v(Vd.size()), w(2 * Vd.size(), 0.0),
        q(Vd.size(), 0.0), D(static_cast<std::size_t>(np));
    read_fit_dft(rec::dJ, Vd.data(), M);
    if (s.fit_nuclear != 0) read_fit_dft(rec::vmq, q.data(), M);
    for (int sp = 0; sp < spins; ++sp) {
      read_fit_dft(sp == 0 ? rec::fa : rec::fb, v.data(), M);
      for (int k = 0; k < M; ++k) w[sp * M + k] = (closed ? 2.0 : 1.0) * (v[k] + Vd[k] + q[k]);
      read_fit_dft(sp == 0 ? rec::Da : rec::Db, D.data(), np);
      rec_write(rec::DJ, 8 * sp * np, D.data(), 8 * np);
    }
    write_fit_dft(rec::dJ, w.data(), static_cast<i64>(spins) * M);
  }
  lri_three_index_density_pair_fit(rec::ICmnn, rec::Cmnn, rec::DJ, rec::dJ, spins);
}

// The gradient of the converged SCF (see the header).
void le_dft_gradient(const lri_le_dft_settings& s) {
  const scf_data_rec& d = s.scf;
  const bool master = run_state.master != 0;
  const int closed = d.restrict_ != 0 && d.na == d.nb ? 1 : 0;
  scf_grad_one_electron(rec::Molecule, rec::Basis, d.necp != 0 ? rec::ECP : no_record, rec::D,
                        rec::W, rec::Gradient, d.cutij[0], master ? s.field : nullptr, 1,
                        s.fit_nuclear == 0, d.four);
  lri_fit_coulomb_gradient(rec::Molecule, rec::Basis2, rec::d,
                           s.fit_nuclear != 0 ? rec::d : no_record, rec::Gradient);

  // The pair-fit coefficient derivatives traced with the derivative
  // density the SCF left in "Cmnn".
  ri_fit_integrals_args pf = ri_pair_fit_args(d);
  pf.four = d.four;
  ri_coulomb_metric_gradient(pf, rec::Gradient);

  // Exchange-correlation at fixed fit coefficients.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int M = fit->nf;
  grid_rec* grid = mol_load_grid(1, rec::Grid.text);
  std::vector<double> ca(static_cast<std::size_t>(M), 0.0), cb(ca.size(), 0.0), ref(ca.size(), 0.0),
      g(3 * static_cast<std::size_t>(mol->natom), 0.0);
  if (master) {
    read_fit_dft(rec::da, ca.data(), M);
    read_fit_dft(rec::db, cb.data(), M);
    read_fit_dft(rec::atomic_d, ref.data(), M);
  }
  broadcast_fit_dft(ref.data(), M);
  grid_xc_gradient(mol, fit, grid, ca.data(), cb.data(), ref.data(), g.data(), s.functional, 1,
                   closed);
  if (master) {
    std::vector<double> G(g.size());
    read_fit_dft(rec::Gradient, G.data(), static_cast<i64>(G.size()));
    vec_axpy(G.data(), g.data(), static_cast<i64>(G.size()), 1.0);
    write_fit_dft(rec::Gradient, G.data(), static_cast<i64>(G.size()));
  }
  mem(mol, 0, -1);
}

} // namespace

void lri_fit_coulomb_potential_direct(record_name<molecule_rec> molecule,
                                      record_name<basis_rec> fit_basis, record_name<double> output,
                                      record_name<double> input) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const int M = fit->nf;
  const bool master = run_state.master != 0;
  std::vector<double> x(master ? static_cast<std::size_t>(M) : 0),
      y(master ? static_cast<std::size_t>(M) : 0, 0.0);
  if (master) read_fit_dft(input, x.data(), M);
  int2e_fit_metric_apply(fit, x.data(), y.data(), 1);
  if (master) write_fit_dft(output, y.data(), M);
  mem(mol, 0, -1);
}

double lri_fit_coulomb_gradient(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<double> d,
                                record_name<double> d_nuclear, record_name<double> gradient) {
  constexpr const char* kTimer = "Coulomb-type Gradient";
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const int M = fit->nf;
  const bool master = run_state.master != 0;
  std::vector<double> c(static_cast<std::size_t>(M), 0.0), half(c.size(), 0.0),
      g(master ? 3 * static_cast<std::size_t>(mol->natom) : 0);
  if (master) {
    read_fit_dft(d, c.data(), M);
    read_fit_dft(gradient, g.data(), static_cast<i64>(g.size()));
    for (int k = 0; k < M; ++k) half[k] = 0.5 * c[k];
  }
  int2e_coulomb_fit_grad_pair(g.data(), c.data(), half.data(), fit, 1, 0.0);
  if (d_nuclear) {
    std::vector<double> e(static_cast<std::size_t>(M), 0.0);
    if (master) read_fit_dft(d_nuclear, e.data(), M);
    int2e_fit_nuclear_potential_grad(mol, fit, e.data(), g.data());
  }
  if (master) write_fit_dft(gradient, g.data(), static_cast<i64>(g.size()));
  mem(mol, 0, -1);
  timer_op(kTimer, '+');
  const double wall = timer_op(kTimer, 'T');
  timer_op(kTimer, 'r');
  return wall;
}

lri_le_dft_energies lri_le_dft_scf(const lri_le_dft_settings& s, double e_nuc) {
  const scf_data_rec& d = s.scf;
  const bool master = run_state.master != 0;
  for (const char* name : {"Coulomb-type Integrals", "Numerical Integration"}) timer_op(name, '0');
  scf_hf_records r;
  le_dft_state st{s, r};
  st.n = d.nbasis;
  st.np = static_cast<i64>(d.nbasis) * (d.nbasis + 1) / 2;
  st.mol = mol_load(1, rec::Molecule);
  st.fit = bas_load(1, rec::Basis2, st.mol);
  st.M = st.fit->nf;
  st.grid = mol_load_grid(1, rec::Grid.text);
  st.atomic.assign(static_cast<std::size_t>(st.M), 0.0);
  if (master) read_fit_dft(rec::atomic_d, st.atomic.data(), st.M);
  broadcast_fit_dft(st.atomic.data(), st.M);
  const int M = st.M;
  if (master) {
    ensure_fit_dft(rec::DJ, 2 * st.np);
    ensure_fit_dft(rec::FJxc, 3 * st.np);
    ensure_fit_dft(rec::dJ, 3 * static_cast<i64>(M));
    for (const char* name : {rec::d.text, rec::da.text, rec::db.text, rec::fa.text, rec::fb.text})
      ensure_fit_dft(name, M);
  }
  // LEDFT: "H" := T + C^T vmq, and the field term -F.r of the electrons.
  if (s.fit_nuclear != 0) {
    lri_coulomb_from_pair_fit(rec::ICmnn, rec::Cmnn, rec::H, rec::vmq, 1);
    if (master) {
      std::vector<double> H(static_cast<std::size_t>(st.np)), T(H.size());
      read_fit_dft(rec::H, H.data(), st.np);
      read_fit_dft(rec::T, T.data(), st.np);
      vec_axpy(H.data(), T.data(), st.np, 1.0);
      if (s.field != nullptr && vec_max_abs(s.field, 3) > 0.0) {
        std::vector<double> r(3 * H.size());
        read_fit_dft(rec::Sxyz, r.data(), 3 * st.np);
        for (int k = 0; k < 3; ++k) vec_axpy(H.data(), r.data() + k * st.np, st.np, -s.field[k]);
      }
      write_fit_dft(rec::H, H.data(), st.np);
    }
  }

  scf_hf_settings hs = scf_hf_settings_of(d, e_nuc);
  const int closed = d.restrict_ != 0 && d.na == d.nb ? 1 : 0;
  scf_hf_fock_hook hook;
  hook.build = [&st](const char*, const char*, int c) { fock_build(st, c); };
  hook.finish = [&st, closed]() { return add_potentials(st, closed); };
  hook.exchange_scale = 0.0;
  hook.max_step = d.xmax > 0.0 ? d.xmax : 0.5;
  hook.title = "\n le-DFT:\n";
  const scf_hf_result hf = scf_hf_loop_hooked(r, hs, hook);
  derivative_density(s, M, st.np, closed);
  mem(st.mol, 0, -1);

  double x[2] = {st.ex, st.ec};
  message(x, 2, MSG_DOUBLE, 0, 'b');
  lri_le_dft_energies out;
  out.status = hf.status;
  out.e[0] = hf.e_total;
  out.e[1] = hf.e_one;
  out.e[2] = hf.e_coul;
  out.e[3] = x[0];
  out.e[4] = x[1];
  for (const char* name : {"Coulomb-type Integrals", "Numerical Integration"}) timer_op(name, 'r');
  return out;
}

namespace {

// Summary, energy records and the orbitals file (master).
void summary(const lri_le_dft_settings& s, const lri_le_dft_energies& E, double et,
             double* moments, const double* nuclear_moments) {
  const scf_data_rec& d = s.scf;
  const int N = d.nbasis;
  vec_scale(moments, 9, -1.0);
  vec_axpy(moments, nuclear_moments, 9, 1.0);
  const double ev = E.e[1] - et;
  const double* m = moments;
  std::printf(" Total   Energy = %15.8lf\n", E.e[0]);
  std::printf(" Kinetic Energy = %15.8lf\n", et);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", m[0], m[1], m[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  std::fflush(stdout);
  rec_write_as(rec::Energy, &E.e[0], 1);
  rec_write_as(rec::ESCF, &E.e[0], 1);
  rec_write_as(rec::ET, &et, 1);
  rec_write_as(rec::Ev, &ev, 1);
  rec_write_as(rec::EJ, &E.e[2], 1);
  rec_write_as(rec::Ex, &E.e[3], 1);
  rec_write_as(rec::Ec, &E.e[4], 1);
  rec_write_as(rec::Dipole, moments, 9);
  if (d.restrict_ != 0) {
    ensure_fit_dft(rec::Cb, static_cast<i64>(N) * N);
    ensure_fit_dft(rec::eb, N);
    rec_copy(rec::Cb, rec::Ca, 0, 0, 8 * static_cast<i64>(N) * N);
    if (d.na == d.nb) rec_copy(rec::eb, rec::ea, 0, 0, 8 * static_cast<i64>(N));
  }
  out_write_orbitals(s.scfsave, rec::Ca, rec::Cb, rec::ea, rec::eb, N);
}

} // namespace

void lri_le_dft_driver(const lri_le_dft_settings& s) {
  const scf_data_rec& d = s.scf;
  const bool master = run_state.master != 0;
  const int N = d.nbasis;
  // The pair fit keeps the potentials of each product at both nuclei, and
  // those constraints have no relativistic form: a fit of non-relativistic
  // pair densities under the relativistic charge constraint misses the
  // relativistic energy (for HeH2 in a small basis its shift came out
  // +9e-5 hartree for LEDFT and -1.8e-4 for LE1DFT against -1.08e-4 for
  // DFT and RIDFT), so a relativistic Hamiltonian stops.
  if (d.four != 0)
    run_not_available("the local-fit Kohn-Sham SCF (LEDFT, LE1DFT) with a relativistic"
                      " Hamiltonian (four != 0): its pair fit has no relativistic form; DFT"
                      " and RIDFT run with four=1");
  double enuc = 0.0;
  double nuclear_moments[9] = {};
  int1e_stv_driver(rec::Molecule, d.necp != 0 ? rec::ECP : no_record, rec::Basis, rec::S,
                   rec::H, rec::T, d.cutij[0], rec::Sxyz, no_record, no_record, no_record, no_record,
                   &enuc, master ? s.field : nullptr, nuclear_moments, d.four);
  if (master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    gint_point_moments(nuclear_moments, mol->coords, mol->charge, mol->natom);
    mem(mol, 0, -1);
  }
  message(&enuc, 1, MSG_DOUBLE, 0, 'b');
  pair_fit_setup(d);
  const lri_le_dft_energies E = lri_le_dft_scf(s, enuc);
  if (E.status != SCF_HF_CONVERGED) {
    if (master) {
      std::printf(E.status == SCF_HF_NOT_GROUND_STATE
                      ? "\n SCF converged to a state above the ground state: no energy is reported\n"
                      : "\n SCF did not converge in %d iterations\n",
                  d.iterations[0]);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  if (d.restrict_ == 0) {
    double s2 = 0.0;
    prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, N, d.na, d.nb);
    if (master) {
      const double sz = 0.5 * (d.na - d.nb);
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - sz * (sz + 1.0));
    }
  }
  double et = 0.0;
  double moments[9];
  mat_rec_trace_products(rec::D, rec::T, &et, 0, 1, N);
  mat_rec_trace_products(rec::D, rec::Sxyz, moments, 0, 9, N);
  // The summary, records and orbital file while the others wait.
  run_master_only([&] { summary(s, E, et, moments, nuclear_moments); });
  if (s.derivative == 1) le_dft_gradient(s);
}

} // namespace talvero
