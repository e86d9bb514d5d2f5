// RI-DFT: the Fock build of the rotation loop from the fitted density
// (Coulomb, exchange-correlation on the grid, scaled exact exchange) and the
// driver around it.
#include "scf/ri/ri_dft.hpp"

#include "dft/grids/grid_weights.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/ri/ri_c6.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_expansion.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/gradient/dft_gradient.hpp"
#include "scf/ri/ri_gradient.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_hf.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/ks/xc_grid_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

void sum_onto_master_dft(double* a, i64 n) {
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, '+');
}

void broadcast_dft(double* a, i64 n) {
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, 'b');
}

void read_dft(const char* name, double* buf, i64 n) {
  if (n > 0) rec_read(name, 0, buf, 8 * n);
}

void write_dft(const char* name, const double* buf, i64 n) {
  if (n > 0) rec_write(name, 0, buf, 8 * n);
}

// Master: a record of n doubles, created when missing.
void ensure(const char* name, i64 n) {
  if (!rec_exists(name)) rec_alloc(name, 8 * std::max<i64>(n, 1));
}

// The core-potential record of the one-electron terms: none under the
// relativistic Hamiltonian, which has no core-potential form.
record_name<ecp_atom_rec> ecp_record(const scf_data_rec& d) {
  return d.necp != 0 && d.four == 0 ? rec::ECP : no_record;
}

// What the Fock builds of one SCF share: the tensor and factor, the loaded
// molecule, fit basis and grid, the reference density, and the
// exchange-correlation results of the latest build (master).
struct ri_dft_state {
  const ri_dft_settings& set;
  ri_fit_tensor& t;                       // empty for the integral-direct builds
  ri_fit_tensor* tx;                      // exchange tensor of a range-separated functional
  const ri_direct_records* direct;        // null: the stored tensor
  const ri_direct_records* direct_x;      // the direct exchange's records (its factor)
  const ri_metric_factor_rec& f;
  const scf_hf_records& r;
  molecule_rec* mol = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  int n = 0, M = 0, naux = 0, Na = 0, Nb = 0;
  i64 np = 0;
  bool first = true;
  std::vector<double> atomic{};  // every process
  std::vector<double> vxc{};     // master: the potential matrices of the two spins
  double ex = 0.0, ec = 0.0, e6 = 0.0, e6_second = 0.0;
  double e_dft_exchange = 0.0, e_correlation = 0.0, e_nonlocal = 0.0;
  // Orbital-basis partition weights of the grid points for the nonlocal
  // C6 term (every process), formed after the grid is final.
  std::vector<double> c6_weights{};
};

// The records of the nonlocal C6 term over the orbital densities.
scf_c6_records c6_records(const ri_dft_state& st, int closed) {
  scf_c6_records r;
  r.weight_values = st.c6_weights.data();
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.grid = rec::Grid;
  r.density_a = st.r.Da;
  r.density_b = st.r.Db;
  r.closed = closed;
  return r;
}

// A functional with a nonlocal C6 term (forms 1 to 3): its energy of the
// orbital density and its potential matrices, added to the
// exchange-correlation matrices of the build (master).
void nonlocal_correlation(ri_dft_state& st, int closed) {
  const bool master = run_state.master != 0;
  if (st.c6_weights.size() != static_cast<std::size_t>(st.grid->npoints[0])) {
    st.c6_weights.assign(static_cast<std::size_t>(st.grid->npoints[0]), 0.0);
    // A copy of the basis: the partition sets its cut-off radii.
    basis_rec* basis = bas_load(1, rec::Basis, st.mol);
    grid_build_points(st.c6_weights.data(), nullptr, nullptr, basis, st.grid, 1);
    mem(basis, 0, -1);
    message(st.c6_weights.data(), st.grid->npoints[0], MSG_DOUBLE, 0, 'b');
  }
  const i64 np = st.np;
  const int spins = closed ? 1 : 2;
  if (master) {
    std::vector<double> zero(static_cast<std::size_t>(np), 0.0);
    for (int s = 0; s < spins; ++s) write_dft(s == 0 ? rec::Fa_tmp.text : rec::Fb_tmp.text, zero.data(), np);
  }
  timer_op("C6", '-');
  scf_c6_potential(rec::Fa_tmp, rec::Fb_tmp, c6_records(st, closed), st.set.functional, &st.e6,
                   nullptr);
  timer_op("C6", '+');
  if (!master) return;
  std::vector<double> V(static_cast<std::size_t>(np));
  for (int s = 0; s < spins; ++s) {
    read_dft(s == 0 ? rec::Fa_tmp.text : rec::Fb_tmp.text, V.data(), np);
    vec_axpy(st.vxc.data() + s * np, V.data(), np, 1.0);
  }
}

// y (naux x count, column-major, complete on the master) = B . D_s for the
// count packed densities in D (npair each, every process).
std::vector<double> fit_projections(ri_fit_tensor& t, std::vector<double> D, int count) {
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  // Off-diagonal density elements count twice in the packed trace.
  for (int s = 0; s < count; ++s)
    for (int m = 0; m < t.nbf; ++m)
      vec_scale(D.data() + s * np + static_cast<i64>(m) * (m + 1) / 2, m, 2.0);
  std::vector<double> own(static_cast<std::size_t>(std::max(nq, 1)) * count, 0.0);
  if (nq > 0 && np > 0)
    mat_mult_blocked(t.B.data(), D.data(), own.data(), nq, static_cast<int>(np), count, 1.0, 0.0,
                     -1, 1, 1);
  std::vector<double> y(static_cast<std::size_t>(t.naux) * count, 0.0);
  for (int s = 0; s < count; ++s)
    for (int q = 0; q < nq; ++q) y[static_cast<std::size_t>(s) * t.naux + t.q0 + q] = own[q + static_cast<std::size_t>(s) * nq];
  sum_onto_master_dft(y.data(), static_cast<i64>(y.size()));
  return y;
}

// The packed matrices sum_Q B_Q y_Q of the count vectors in y (naux x count,
// the master's), complete on the master.
std::vector<double> expand_vectors(ri_fit_tensor& t, std::vector<double> y, int count) {
  broadcast_dft(y.data(), static_cast<i64>(y.size()));
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  std::vector<double> own(static_cast<std::size_t>(std::max(nq, 1)) * count, 0.0);
  for (int s = 0; s < count; ++s)
    for (int q = 0; q < nq; ++q)
      own[q + static_cast<std::size_t>(s) * nq] = y[static_cast<std::size_t>(s) * t.naux + t.q0 + q];
  std::vector<double> J(static_cast<std::size_t>(np) * count, 0.0);
  if (nq > 0 && np > 0)
    mat_mult_blocked(t.B.data(), own.data(), J.data(), static_cast<int>(np), nq, count, 1.0, 0.0,
                     1, 1, 1);
  sum_onto_master_dft(J.data(), static_cast<i64>(J.size()));
  return J;
}

// Master: out (M) = W^T y (transpose 0) or out (naux) = W x (transpose 1).
void apply_factor(const ri_metric_factor_rec& f, const double* in, double* out, bool to_fit);

// The integral-direct forms of the two: the three-centre integrals are
// recomputed; the work records "DJ" (densities, then matrices) and "dJ"
// (fit vectors) are created and freed around each call.
std::vector<double> fit_projections_direct(const ri_dft_state& st, const std::vector<double>& D,
                                           int count) {
  const ri_direct_records& d = *st.direct;
  const int M = st.M, A = st.naux;
  if (run_state.master) {
    rec_alloc(d.DJ, 8 * static_cast<i64>(D.size()));
    write_dft(d.DJ, D.data(), static_cast<i64>(D.size()));
    rec_alloc(d.dJ, 8 * std::max<i64>(i64{M} * count, 1));
  }
  ri_fit_density_direct(d.dJ, d.DJ, d.Molecule, d.Basis, d.Basis2, count, d.threshold,
                        st.set.scf.four);
  std::vector<double> y(static_cast<std::size_t>(A) * count, 0.0);
  if (run_state.master) {
    std::vector<double> g(static_cast<std::size_t>(M) * count);
    read_dft(d.dJ, g.data(), static_cast<i64>(g.size()));
    for (int s = 0; s < count; ++s) apply_factor(st.f, g.data() + s * M, y.data() + s * A, false);
    rec_free(d.dJ);
    rec_free(d.DJ);
  }
  return y;
}

std::vector<double> expand_vectors_direct(const ri_dft_state& st, const std::vector<double>& e,
                                          int count) {
  const ri_direct_records& d = *st.direct;
  const int M = st.M, A = st.naux;
  const i64 np = st.np;
  std::vector<double> J(run_state.master ? static_cast<std::size_t>(np) * count : 0);
  if (run_state.master) {
    std::vector<double> c(static_cast<std::size_t>(M) * count);
    for (int s = 0; s < count; ++s) apply_factor(st.f, e.data() + s * A, c.data() + s * M, true);
    rec_alloc(d.DJ, 8 * std::max<i64>(np * count, 1));
    rec_alloc(d.dJ, 8 * std::max<i64>(i64{M} * count, 1));
    write_dft(d.dJ, c.data(), static_cast<i64>(c.size()));
  }
  ri_coulomb_matrix_direct(d.DJ, d.dJ, d.Molecule, d.Basis, d.Basis2, count, d.threshold,
                           st.set.scf.four);
  if (run_state.master) {
    read_dft(d.DJ, J.data(), static_cast<i64>(J.size()));
    rec_free(d.dJ);
    rec_free(d.DJ);
  }
  return J;
}

// Master: out (M) = W^T y (transpose 0) or out (naux) = W x (transpose 1).
void apply_factor(const ri_metric_factor_rec& f, const double* in, double* out, bool to_fit) {
  const int M = f.M, A = f.naux;
  if (to_fit) {
    vec_fill(out, M, 0.0);
    for (int a = 0; a < A; ++a) vec_axpy(out, f.W.data() + static_cast<i64>(a) * M, M, in[a]);
  } else {
    for (int a = 0; a < A; ++a) out[a] = vec_dot(f.W.data() + static_cast<i64>(a) * M, in, M);
  }
}

// The "_1"/"_2" functionals: the XC energy expanded about the atomic
// reference density. Each spin gets half of the reference; the deviations of
// the fitted spin densities from it are integrated with the expansion, whose
// reference and expansion terms become the two energy results.
void expanded_exchange_correlation(ri_dft_state& st, const double* W, const double* ca,
                                   const double* cb, double* va, double* vb, int closed) {
  const int M = st.M;
  std::vector<double> half(static_cast<std::size_t>(M)), da(half.size()), db(half.size());
  if (run_state.master) {
    for (int k = 0; k < M; ++k) {
      half[k] = 0.5 * st.atomic[k];
      da[k] = ca[k] - half[k];
      db[k] = (closed ? ca[k] : cb[k]) - half[k];
    }
  }
  grid_xc_expanded(st.mol, st.fit, st.grid, run_state.master ? W : nullptr, da.data(), db.data(),
                   half.data(), va, vb, &st.ex, &st.ec, st.set.functional, closed, 1);
}

// Grid (rebuilt from the first fitted density when asked), the weights of
// its points (computed in the first build, read back later) and the
// exchange-correlation energy with the fit-space potentials va, vb.
void exchange_correlation(ri_dft_state& st, const double* ca, const double* cb, double* va,
                          double* vb, int closed) {
  const bool master = run_state.master != 0;
  timer_op("Numerical Integration", '-');
  std::vector<double> W = scf_xc_grid_weights(scf_xc_grid_args_of(st, ca, cb, closed, true));
  if (st.set.functional.variant != 0) {
    expanded_exchange_correlation(st, W.data(), ca, cb, va, vb, closed);
  } else {
    grid_xc_energy_potential(st.mol, st.fit, st.grid, master ? W.data() : nullptr, ca, cb, va,
                             vb, &st.ex, &st.ec, st.set.functional, 1, closed, 1);
  }
  timer_op("Numerical Integration", '+');
}

// The nonlocal C6 term of the fitted density in the fit basis: its energy
// and its fit-space potential, added to v (master), over the inverse
// overlap (block 1 of "VMM") and the kernel metrics (blocks 2 to 4 of
// "UMM"); "d6" keeps the fit densities of the last build.
void fit_basis_nonlocal(ri_dft_state& st, const std::vector<double>& c, std::vector<double>& v,
                        int closed) {
  const int M = st.M;
  if (run_state.master) {
    write_dft(rec::da, c.data(), M);
    write_dft(rec::db, c.data() + M, M);
    write_dft(rec::fa, v.data(), M);
    write_dft(rec::fb, v.data() + M, M);
  }
  ri_c6_records r;
  r.molecule = rec::Molecule;
  r.fit_basis = rec::Basis2;
  r.grid = rec::Grid;
  r.weights = rec::grid_W;
  r.output = rec::d6;
  r.density_a = rec::da;
  r.density_b = rec::db;
  r.potential_a = rec::fa;
  r.potential_b = rec::fb;
  r.inverse_overlap = rec::VMM;
  r.kernels = rec::UMM;
  r.closed = closed;
  timer_op("C6", '-');
  double e6[2] = {0.0, 0.0};
  ri_c6_fit_energy(r, st.set.functional, e6);
  timer_op("C6", '+');
  if (run_state.master) {
    read_dft(rec::fa, v.data(), M);
    read_dft(rec::fb, v.data() + M, M);
    st.e6 = e6[0];
    st.e6_second = e6[1];
  }
}

// The Fock build of one iteration (see the header for the algebra).
void fock_build(ri_dft_state& st, record_name<double> Ca, record_name<double> Cb, int closed) {
  const bool master = run_state.master != 0;
  ri_fit_tensor& t = st.t;
  const i64 np = st.np;
  const int M = st.M, A = st.naux;
  const int spins = closed ? 1 : 2;

  // The integral-direct exchange first: its build creates and frees work
  // records of its own (its Coulomb matrix is replaced below).
  const double ax = st.set.functional.exx_fraction;
  if (st.direct && ax != 0.0)
    ri_fock_jk_direct(*st.direct_x, st.r.FJ, st.r.Fa, st.r.Fb, st.r.Da, st.r.Db, Ca, Cb, st.n,
                      st.Na, st.Nb, closed);

  timer_op("Coulomb Matrix", '-');
  std::vector<double> D(static_cast<std::size_t>(np) * spins, 0.0);
  if (master) {
    read_dft(st.r.Da, D.data(), np);
    if (!closed) read_dft(st.r.Db, D.data() + np, np);
  }
  std::vector<double> y;
  if (st.direct) {
    y = fit_projections_direct(st, D, spins);
  } else {
    broadcast_dft(D.data(), static_cast<i64>(D.size()));
    y = fit_projections(t, std::move(D), spins);
  }
  timer_op("Coulomb Matrix", '+');

  // Fit coefficients per spin and the total projection (master).
  std::vector<double> c(2 * static_cast<std::size_t>(M), 0.0), v(2 * static_cast<std::size_t>(M), 0.0);
  std::vector<double> ytot(static_cast<std::size_t>(A), 0.0);
  if (master) {
    const double* ya = y.data();
    const double* yb = closed ? y.data() : y.data() + A;
    for (int a = 0; a < A; ++a) ytot[a] = ya[a] + yb[a];
    apply_factor(st.f, ya, c.data(), true);
    apply_factor(st.f, yb, c.data() + M, true);
  }
  exchange_correlation(st, c.data(), c.data() + M, v.data(), v.data() + M, closed);
  if (st.set.functional.np == 4) fit_basis_nonlocal(st, c, v, closed);

  // Vectors to expand: the total projection and W v_s per spin.
  std::vector<double> e(static_cast<std::size_t>(A) * (1 + spins), 0.0);
  if (master) {
    std::copy(ytot.begin(), ytot.end(), e.begin());
    for (int s = 0; s < spins; ++s) apply_factor(st.f, v.data() + s * M, e.data() + (1 + s) * A, false);
    // The fit records: spin coefficients, their sum, and the combined
    // vectors c + V^-1 v_s.
    std::vector<double> tot(static_cast<std::size_t>(M)), w(static_cast<std::size_t>(A));
    for (int k = 0; k < M; ++k) tot[k] = c[k] + c[M + k];
    for (const char* name : {rec::da.text, rec::db.text, rec::d.text, rec::fa.text, rec::fb.text})
      ensure(name, M);
    write_dft(rec::da, c.data(), M);
    write_dft(rec::db, c.data() + M, M);
    write_dft(rec::d, tot.data(), M);
    for (int s = 0; s < 2; ++s) {
      const double* u = e.data() + (1 + std::min(s, spins - 1)) * A;
      for (int a = 0; a < A; ++a) w[a] = ytot[a] + u[a];
      std::vector<double> fs(static_cast<std::size_t>(M));
      apply_factor(st.f, w.data(), fs.data(), true);
      write_dft(s == 0 ? rec::fa.text : rec::fb.text, fs.data(), M);
    }
  }
  timer_op("Coulomb Matrix", '-');
  const std::vector<double> mats =
      st.direct ? expand_vectors_direct(st, e, 1 + spins) : expand_vectors(t, std::move(e), 1 + spins);
  timer_op("Coulomb Matrix", '+');
  if (master) {
    write_dft(st.r.FJ, mats.data(), np);
    st.vxc.assign(mats.begin() + np, mats.end());
  }
  if (st.set.functional.np != 0 && st.set.functional.np != 4) nonlocal_correlation(st, closed);

  // Exact exchange, entering with the functional's fraction.
  if (!st.direct && ax != 0.0) {
    for (int s = 0; s < spins; ++s) {
      const int o = s == 0 ? st.Na : st.Nb;
      std::vector<double> C(static_cast<std::size_t>(st.n) * o);
      if (master && o > 0) read_dft(s == 0 ? Ca : Cb, C.data(), static_cast<i64>(C.size()));
      broadcast_dft(C.data(), static_cast<i64>(C.size()));
      std::vector<double> K(static_cast<std::size_t>(np), 0.0);
      ri_tensor_exchange_matrix(st.tx ? *st.tx : t, C.data(), o, K.data());
      if (master) {
        vec_scale(K.data(), np, -1.0);
        write_dft(s == 0 ? st.r.Fa : st.r.Fb, K.data(), np);
      }
    }
  }
  st.first = false;
}

// Master, after the assembly: the exchange-correlation potential matrices
// join the Fock matrices; returns the exchange-correlation energy.
double add_potentials(ri_dft_state& st, int closed) {
  scf_add_xc_potentials(st.r.Fa, st.r.Fb, st.vxc, st.np, closed);
  st.e_dft_exchange = st.ex;
  st.e_correlation = st.ec;
  st.e_nonlocal = st.set.functional.np != 0 ? st.e6 : 0.0;
  return st.ex + st.ec + st.e_nonlocal;
}

} // namespace

namespace {

ri_dft_energies run_solver(const ri_dft_settings& s, ri_fit_tensor& t, ri_fit_tensor* tx,
                           const ri_direct_records* direct, const ri_direct_records* direct_x,
                           const ri_metric_factor_rec& f, double e_nuc) {
  const scf_data_rec& d = s.scf;
  const bool master = run_state.master != 0;
  scf_hf_records r;
  ri_dft_state st{s, t, tx, direct, direct_x ? direct_x : direct, f, r};
  st.np = static_cast<i64>(d.nbasis) * (d.nbasis + 1) / 2;
  st.n = d.nbasis;
  st.M = f.M;
  st.naux = f.naux;
  st.Na = d.na;
  st.Nb = d.nb;
  for (const char* name : {"Coulomb Matrix", "Exchange Matrix", "Numerical Integration", "C6"})
    timer_op(name, '0');

  // Loaded once; everything the builds take from the stack lies above.
  st.mol = mol_load(1, rec::Molecule);
  st.fit = bas_load(1, rec::Basis2, st.mol);
  st.grid = mol_load_grid(1, rec::Grid.text);
  st.atomic.assign(static_cast<std::size_t>(st.M), 0.0);
  if (master) read_dft(rec::atomic_d, st.atomic.data(), st.M);
  broadcast_dft(st.atomic.data(), st.M);

  // The C6 potential records lie below the loop's work records.
  if (master && s.functional.np == 4)
    ensure(rec::d6, 8 * static_cast<i64>(st.M));
  if (master && s.functional.np != 0 && s.functional.np != 4)
    for (const char* name : {rec::Fa_tmp.text, rec::Fb_tmp.text})
      ensure(name, static_cast<i64>(st.n) * (st.n + 1) / 2);

  scf_hf_settings hs = scf_hf_settings_of(d, e_nuc);

  char title[64];
  std::snprintf(title, sizeof title, direct ? "\n ri-DFT: ax=%10.8lf\n" : "\n DFT: ax=%10.8lf\n",
                s.functional.exx_fraction);
  scf_hf_fock_hook hook;
  hook.build = [&st](record_name<double> Ca, record_name<double> Cb, int closed) { fock_build(st, Ca, Cb, closed); };
  hook.finish = [&st, &d]() {
    return add_potentials(st, d.restrict_ != 0 && d.na == d.nb ? 1 : 0);
  };
  hook.exchange_scale = s.functional.exx_fraction;
  hook.max_step = d.xmax > 0.0 ? d.xmax : 0.5;
  hook.title = title;
  const scf_hf_result hf = scf_hf_loop_hooked(r, hs, hook);
  // The molecular C6 coefficient of the final density.
  double c6 = st.e6_second;
  message(&c6, 1, MSG_DOUBLE, 0, 'b');
  if (s.functional.np != 0 && s.functional.np != 4)
    c6 = scf_c6_coefficient(c6_records(st, d.restrict_ != 0 && d.na == d.nb ? 1 : 0),
                            s.functional);
  mem(st.mol, 0, -1);

  double e[3] = {st.e_dft_exchange, st.e_correlation, st.e_nonlocal};
  message(e, 3, MSG_DOUBLE, 0, 'b');
  ri_dft_energies out;
  out.status = hf.status;
  out.total = hf.e_total;
  out.one = hf.e_one;
  out.coulomb = hf.e_coul;
  out.exchange = hf.e_exch + e[0];
  out.correlation = e[1];
  out.e6[0] = e[2];
  out.e6[1] = c6;
  for (const char* name : {"Coulomb Matrix", "Exchange Matrix", "Numerical Integration", "C6"})
    timer_op(name, 'r');
  return out;
}

} // namespace

ri_dft_energies ri_dft_scf_solver(const ri_dft_settings& s, ri_fit_tensor& t,
                                  const ri_metric_factor_rec& f, double e_nuc,
                                  ri_fit_tensor* exchange_tensor) {
  return run_solver(s, t, exchange_tensor, nullptr, nullptr, f, e_nuc);
}

ri_dft_energies ri_dft_scf_solver_direct(const ri_dft_settings& s, const ri_direct_records& d,
                                         const ri_metric_factor_rec& f, double e_nuc,
                                         const ri_direct_records* exchange) {
  ri_fit_tensor empty;
  return run_solver(s, empty, nullptr, &d, exchange, f, e_nuc);
}

namespace {

// SCF summary, energy records and "Dipole" (master).
void ri_dft_summary(const ri_dft_settings& s, const ri_dft_energies& E,
                    const double* nuclear_moments) {
  const int N = s.scf.nbasis;
  double et = 0.0;
  double moments[9];
  mat_rec_trace_products(rec::D, rec::T, &et, 0, 1, N);
  mat_rec_trace_products(rec::D, rec::Sxyz, moments, 0, 9, N);
  if (!run_state.master) return;
  vec_scale(moments, 9, -1.0);
  vec_axpy(moments, nuclear_moments, 9, 1.0);
  const double ev = E.one - et;
  const double* m = moments;
  std::printf(" Total   Energy = %15.8lf\n", E.total);
  std::printf(" Kinetic Energy = %15.8lf\n", et);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", m[0], m[1], m[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  std::fflush(stdout);
  rec_write_as(rec::Energy, &E.total, 1);
  rec_write_as(rec::ESCF, &E.total, 1);
  rec_write_as(rec::ET, &et, 1);
  rec_write_as(rec::Ev, &ev, 1);
  rec_write_as(rec::EJ, &E.coulomb, 1);
  rec_write_as(rec::Ex, &E.exchange, 1);
  rec_write_as(rec::Ec, &E.correlation, 1);
  rec_write_as(rec::E6, E.e6, 2);
  rec_write_as(rec::Dipole, moments, 9);
}

// The factor of the exchange metric of a range-separated functional:
// A^-1 (A - b U) A^-1 = A^-1 - b A^-1 U A^-1 with U the metric of
// erfc(r/omega)/r, the fitted form of the long-range operator erf(r/omega)/r
// (b = 1), and A = V + shift I the metric the factor inverts (shift > 0 for
// the shifted inverse), so that b = 0 gives the plain fitted exchange and
// the gradient, which differentiates A^-1 - b A^-1 U A^-1, belongs to this
// energy. With A^-1 = W^T W it is W^T L W, L = W (A - b U) W^T; L = R^T R
// from its eigenvectors (the eigenvalues below 1e-14 of the largest
// dropped), and the factor is R W, on every process.
ri_metric_factor_rec range_separated_factor(const ri_metric_factor_rec& f, const basis_rec* fit,
                                            double omega, double b, double shift) {
  const bool master = run_state.master != 0;
  const int M = f.M, A = f.naux;
  const i64 mp = i64{M} * (M + 1) / 2;
  std::vector<double> V(master ? static_cast<std::size_t>(mp) : 0),
      U(master ? static_cast<std::size_t>(mp) : 0);
  timer_op("Coulomb-type Integrals", '0');
  int2e_aux_coulomb_metric(master ? V.data() : nullptr, fit, 0, 0.0);
  int2e_aux_coulomb_metric(master ? U.data() : nullptr, fit, -1, 1.0 / (omega * omega));
  timer_op("Coulomb-type Integrals", 'r');
  ri_metric_factor_rec x;
  x.M = M;
  int rows = 0;
  if (master) {
    // X = V - b U (dense), T = W X, L = T W^T (packed).
    std::vector<double> X(static_cast<std::size_t>(M) * M);
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q <= P; ++Q) {
        const i64 k = i64{P} * (P + 1) / 2 + Q;
        X[i64{P} * M + Q] = X[i64{Q} * M + P] = V[k] - b * U[k];
      }
    for (int P = 0; P < M; ++P) X[i64{P} * M + P] += shift;
    std::vector<double> T(static_cast<std::size_t>(A) * M, 0.0);
    for (int a = 0; a < A; ++a)
      for (int P = 0; P < M; ++P) {
        const double w = f.W[i64{a} * M + P];
        if (w != 0.0) vec_axpy(T.data() + i64{a} * M, X.data() + i64{P} * M, M, w);
      }
    std::vector<double> L(static_cast<std::size_t>(A) * (A + 1) / 2);
    for (int a = 0; a < A; ++a)
      for (int c = 0; c <= a; ++c)
        L[i64{a} * (a + 1) / 2 + c] = vec_dot(T.data() + i64{a} * M, f.W.data() + i64{c} * M, M);
    std::vector<double> E(static_cast<std::size_t>(A) * A), w(static_cast<std::size_t>(A));
    eig_sym(L.data(), E.data(), w.data(), A);
    const double top = A > 0 ? std::max(w[A - 1], 0.0) : 0.0;
    for (int k = 0; k < A; ++k)
      if (w[k] > 1e-14 * top) {
        std::vector<double> row(static_cast<std::size_t>(M), 0.0);
        for (int a = 0; a < A; ++a)
          vec_axpy(row.data(), f.W.data() + i64{a} * M, M, E[i64{k} * A + a]);
        vec_scale(row.data(), M, std::sqrt(w[k]));
        x.W.insert(x.W.end(), row.begin(), row.end());
        ++rows;
      }
  }
  message(&rows, 1, MSG_INT, 0, 'b');
  x.naux = rows;
  x.W.resize(static_cast<std::size_t>(rows) * M);
  broadcast_dft(x.W.data(), static_cast<i64>(x.W.size()));
  return x;
}

// The fit-basis metrics of the nonlocal C6 term: the inverse overlap of the
// fit functions (block 1 of "VMM", block 0 the inverse Coulomb metric) and
// the kernel metrics of kinds 2, 3, 4 with parameter a^2 (a the damping
// length of the functional), scaled by 1/(k! x^3), as blocks 2 to 4 of
// "UMM". Collective; the master writes.
void fit_basis_nonlocal_setup(const ri_metric_factor_rec& f, basis_rec* fit, double a) {
  const bool master = run_state.master != 0;
  const int M = f.M;
  const i64 mp = i64{M} * (M + 1) / 2;
  std::vector<double> S(master ? static_cast<std::size_t>(mp) : 0);
  int1e_overlap(master ? S.data() : nullptr, fit, 0x1p-64);
  const double x = a * a;
  timer_op("V6", '0');
  timer_op("V6", '-');
  std::vector<double> U(master ? static_cast<std::size_t>(mp) : 0);
  // The master factors while the others wait: its stop ends every process.
  run_master_only([&] {
    rec_alloc(rec::VMM, 8 * 2 * mp);
    rec_alloc(rec::UMM, 8 * 5 * mp);
    std::vector<double> inv(static_cast<std::size_t>(mp));
    ri_metric_inverse_from_factor(inv.data(), f);
    rec_write(rec::VMM, 0, inv.data(), 8 * mp);
    ri_metric_inverse_from_factor(inv.data(), ri_metric_factor(S.data(), M, 0, 0.0));
    rec_write(rec::VMM, 8 * mp, inv.data(), 8 * mp);
  });
  for (int k = 2; k <= 4; ++k) {
    int2e_aux_coulomb_metric(master ? U.data() : nullptr, fit, k, x);
    if (master) {
      const double factorial = k == 2 ? 2.0 : k == 3 ? 6.0 : 24.0;
      vec_scale(U.data(), mp, 1.0 / (factorial * x * x * x));
      rec_write(rec::UMM, 8 * k * mp, U.data(), 8 * mp);
    }
  }
  timer_op("V6", '+');
  timer_op("V6", 'r');
}

// The packed inverse metric "VMM" of the factor and the atom owners and
// partner lists "Kpr", "Krr" (integral-direct builds and the exchange
// gradient).
void write_metric_and_lists(const ri_metric_factor_rec& f, double threshold) {
  if (run_state.master) {
    const i64 M = f.M;
    std::vector<double> Vinv(static_cast<std::size_t>(M * (M + 1) / 2));
    ri_metric_inverse_from_factor(Vinv.data(), f);
    ensure(rec::VMM, static_cast<i64>(Vinv.size()));
    write_dft(rec::VMM, Vinv.data(), static_cast<i64>(Vinv.size()));
    molecule_rec* mol = mol_load(0, rec::Molecule);
    const i64 natom = mol->natom;
    mem(mol, 0, -1);
    if (!rec_exists(rec::Kpr)) rec_alloc(rec::Kpr, 4 * natom);
    if (!rec_exists(rec::Krr)) rec_alloc(rec::Krr, 4 * natom * natom);
  }
  ri_fit_integrals_args lists;
  lists.molecule = rec::Molecule;
  lists.basis = rec::Basis;
  lists.fit_basis = rec::Basis2;
  lists.owners = rec::Kpr;
  lists.atom_pairs = rec::Krr;
  lists.threshold = threshold;
  ri_fit_integrals_driver(lists);
}

// The fit-basis C6 term's share of the gradient at fixed fit coefficients
// (the coefficients' response runs through the potential the last build
// added to "fa", "fb"), added to "Gradient".
void fit_basis_nonlocal_gradient(const ri_dft_settings& s, int closed) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  mem(mol, 0, -1);
  std::vector<double> G(static_cast<std::size_t>(n3), 0.0);
  if (run_state.master) read_dft(rec::Gradient, G.data(), n3);
  ri_c6_records r;
  r.molecule = rec::Molecule;
  r.fit_basis = rec::Basis2;
  r.grid = rec::Grid;
  r.output = rec::d6;
  r.density_a = rec::da;
  r.density_b = rec::db;
  r.closed = closed;
  ri_c6_fit_gradient(r, s.functional, s.functional.nl_param1, G.data());
  if (run_state.master) write_dft(rec::Gradient, G.data(), n3);
}

// The nuclear gradient of the converged SCF: the fitted Coulomb and
// exchange-correlation terms are those of the fitted-density Kohn-Sham
// energy, whose fit inverse K enters only through dK = -K V' K (the plain
// solve of every inversion mode here); the fitted exact exchange adds its
// three-centre and metric terms times the exact-exchange fraction, over
// the packed inverse "VMM" and the atom owners and partner lists.
void ri_dft_gradient(const ri_dft_settings& s, const ri_metric_factor_rec& f) {
  const scf_data_rec& d = s.scf;
  const int closed = d.restrict_ != 0 && d.na == d.nb ? 1 : 0;
  scf_data_rec plain = d;
  plain.invert = 0;
  // The fit-basis C6 term has its own gradient; the orbital-basis one of
  // the shared driver is not this energy's.
  const scf_dft_gradient_records r{rec::Molecule, rec::Basis, rec::Basis2,
                                   ecp_record(d),
                                   rec::Grid, rec::Gradient, rec::Da, rec::Db, rec::D, rec::W,
                                   rec::da, rec::db, rec::fa, rec::fb, rec::atomic_d, rec::invA,
                                   s.functional.np == 4 ? 0 : 1};
  scf_dft_gradient(r, d.cutij[0], plain, s.functional, s.field, d.four);
  if (s.functional.np == 4) fit_basis_nonlocal_gradient(s, closed);
  const double ax = s.functional.exx_fraction;
  if (ax == 0.0) return;
  if (!s.direct) write_metric_and_lists(f, d.cutij[0]);

  ri_hf_gradient_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.fit_basis = rec::Basis2;
  a.Vinv = rec::VMM;
  a.owners = rec::Kpr;
  a.pairs = rec::Krr;
  a.Ca = rec::Ca;
  a.Cb = d.restrict_ != 0 ? rec::Ca : rec::Cb;
  a.gradient = rec::Gradient;
  a.threshold = d.cutij[0];
  a.Na = d.na;
  a.Nb = d.nb;
  a.closed = closed;
  a.dual = d.four != 0 ? 1 : 0;
  ri_exchange_gradient(a, ax, s.omega, s.functional.x_scale);
}

} // namespace

void ri_xc_gradient_fitted(const ri_xc_gradient_records& r, const functional_rec& functional,
                           int closed) {
  constexpr const char* timer = "Ex. - Corr.  Gradient";
  timer_op(timer, '0');
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  const i64 nf = fit->nf;
  double* G = mem_take_doubles_master(n3 + 3 * nf);
  double *da = nullptr, *db = nullptr, *ref = nullptr;
  if (run_state.master) {
    da = G + n3;
    db = da + nf;
    ref = db + nf;
    rec_read(r.gradient, 0, G, 8 * n3);
    rec_read(r.da, 0, da, 8 * nf);
    rec_read(r.db, 0, db, 8 * nf);
    rec_read(r.atomic_d, 0, ref, 8 * nf);
  }
  if (functional.variant == 0) {
    grid_xc_gradient(mol, fit, grid, da, db, ref, G, functional, 1, closed);
  } else {
    if (run_state.master) {
      for (i64 k = 0; k < nf; ++k) {
        ref[k] *= 0.5;
        da[k] -= ref[k];
        db[k] -= ref[k];
      }
    }
    grid_xc_gradient_taylor(mol, fit, grid, da, db, ref, G, functional, closed);
  }
  if (run_state.master) rec_write(r.gradient, 0, G, 8 * n3);
  mem_give_master(G);
  mem(mol, 0, -1);
  timer_op(timer, 'r');
}

void ri_dft_driver(const ri_dft_settings& s) {
  const scf_data_rec& d = s.scf;
  const bool master = run_state.master != 0;
  const int N = d.nbasis;
  // The scalar-relativistic Hamiltonian (four = 1) changes the one-electron
  // matrices and the three-centre integrals of the fitted Coulomb term and
  // of the fitted exact exchange, which both take the scalar-relativistic
  // pair densities. Its orbital-density C6 term is not part of this
  // version.
  if (d.four >= 2)
    run_not_available("RIDFT with the Dirac-Coulomb Hamiltonians (four >= 2): its fitted exact"
                      " exchange has no four-component form; theory=dft runs the Dirac-Coulomb"
                      " Kohn-Sham SCF, four=1 runs RIDFT");
  const int dual = d.four != 0 ? 1 : 0;
  if (d.four != 0 && s.functional.np != 0 && s.functional.np != 4)
    run_not_available(scf_c6_scalar_relativistic_stop);

  // One-electron matrices, the nuclear repulsion and the nuclear moments.
  // Effective core potentials are not combined with the relativistic family.
  double enuc = 0.0;
  double nuclear_moments[9] = {};
  int1e_stv_driver(rec::Molecule, ecp_record(d), rec::Basis, rec::S, rec::H, rec::T,
                   d.cutij[0], rec::Sxyz, no_record, no_record, no_record, no_record, &enuc,
                   master ? s.field : nullptr, nuclear_moments, d.four);
  if (master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    gint_point_moments(nuclear_moments, mol->coords, mol->charge, mol->natom);
    mem(mol, 0, -1);
  }
  message(&enuc, 1, MSG_DOUBLE, 0, 'b');

  // The fit metric, the factor of its inverse and the fitted tensor.
  ri_dft_energies E;
  ri_metric_factor_rec f;
  {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* orbital = bas_load(1, rec::Basis, mol);
    basis_rec* fit = bas_load(1, rec::Basis2, mol);
    f = ri_metric_setup(d, mol, fit);
    if (s.direct) {
      // The C6 metrics first: they give "VMM" its second block.
      if (s.functional.np == 4) fit_basis_nonlocal_setup(f, fit, s.functional.nl_param1);
      ri_direct_records dr;
      dr.threshold = d.cutij[0];
      dr.nfit = f.M;
      dr.naux = f.naux;
      dr.W = f.W;
      dr.dual = dual;
      ri_direct_records dx = dr;
      const bool rs = s.omega > 0.0;
      if (rs) {
        ri_metric_factor_rec x = range_separated_factor(f, fit, s.omega, s.functional.x_scale,
                                                        d.invert > 0 ? d.vcut[0] : 0.0);
        dx.naux = x.naux;
        dx.W = std::move(x.W);
      }
      mem(mol, 0, -1);
      write_metric_and_lists(f, d.cutij[0]);
      E = ri_dft_scf_solver_direct(s, dr, f, enuc, rs ? &dx : nullptr);
    } else {
      if (s.functional.np == 4) fit_basis_nonlocal_setup(f, fit, s.functional.nl_param1);
      ri_fit_tensor t = ri_fit_tensor_build(orbital, fit, f, d.cutij[0], dual);
      ri_fit_tensor tx;
      const bool rs = s.omega > 0.0;
      if (rs)
        tx = ri_fit_tensor_build(orbital, fit, range_separated_factor(f, fit, s.omega, s.functional.x_scale,
                                                        d.invert > 0 ? d.vcut[0] : 0.0),
                                 d.cutij[0], dual);
      mem(mol, 0, -1);
      E = ri_dft_scf_solver(s, t, f, enuc, rs ? &tx : nullptr);
    }
  }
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

  const bool restricted = d.restrict_ != 0;
  if (!restricted) {
    double s2 = 0.0;
    prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, N, d.na, d.nb);
    if (master) {
      const double sz = 0.5 * (d.na - d.nb);
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - sz * (sz + 1.0));
    }
  }
  ri_dft_summary(s, E, nuclear_moments);
  // The orbital records and file while the others wait: a file that cannot
  // be written stops every process.
  run_master_only([&] {
    // One orbital set for both spins: the beta records follow it, so that
    // no guess orbitals are left behind.
    if (restricted) {
      ensure(rec::Cb, static_cast<i64>(N) * N);
      ensure(rec::eb, N);
      rec_copy(rec::Cb, rec::Ca, 0, 0, 8 * static_cast<i64>(N) * N);
      if (d.na == d.nb) rec_copy(rec::eb, rec::ea, 0, 0, 8 * static_cast<i64>(N));
    }
    out_write_orbitals(s.scfsave, rec::Ca, rec::Cb, rec::ea, rec::eb, N);
  });
  if (s.derivative == 1) ri_dft_gradient(s, f);
}

} // namespace talvero
