// Density-fitted CI singles over the fitted tensor of the RI-HF reference.
#include "correlation/excited/ri_cis.hpp"

#include "correlation/excited/davidson_step.hpp"
#include "correlation/excited/excitation_record.hpp"
#include "correlation/excited/singles_configurations.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/report_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master: n doubles of a record at element offset k n, or write them.
void read_slot_ricis(const char* name, i64 k, double* v, i64 n) {
  rec_read(name, 8 * k * n, v, 8 * n);
}
void write_slot_ricis(const char* name, i64 k, const double* v, i64 n) {
  rec_write(name, 8 * k * n, v, 8 * n);
}

// One spin block: its orbitals (every process), occupied and virtual
// counts over the active orbitals, where it starts in a vector, and the
// active-orbital blocks of this process's tensor rows.
struct RicisSpinBlock {
  std::vector<double> C, e; // N x N orbitals, N energies
  int no = 0, nv = 0;
  i64 off = 0;
  std::vector<double> oo, ov; // per row: no x no, nv x no (column-major)
  i64 size() const { return i64{no} * nv; }
};

// The occupied rows of the active-orbital blocks of the local tensor rows:
// Z = C_o^T B_Q C_act, cut into (P|i j) and (P|a i).
void transform_rows_ricis(RicisSpinBlock& b, const ri_fit_tensor& t, int nc) {
  const int N = t.nbf, nq = t.q1 - t.q0, no = b.no, nv = b.nv, m = no + nv;
  b.oo.assign(static_cast<std::size_t>(i64{nq} * no * no), 0.0);
  b.ov.assign(static_cast<std::size_t>(i64{nq} * nv * no), 0.0);
  if (no == 0 || N == 0) return;
  std::vector<double> T(static_cast<std::size_t>(i64{N} * no)),
      Z(static_cast<std::size_t>(i64{m} * no));
  const double* Ca = b.C.data() + i64{nc} * N;
  for (int q = 0; q < nq; ++q) {
    mat_mult_blocked(t.B.data() + i64{q} * t.npair, Ca, T.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Ca, T.data(), Z.data(), m, N, no, 1.0, 0.0, -1, 1, 1);
    double* oo = b.oo.data() + i64{q} * no * no;
    double* ov = b.ov.data() + i64{q} * nv * no;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) oo[i + i64{no} * j] = Z[i + i64{m} * j];
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) ov[a + i64{nv} * i] = Z[no + a + i64{m} * i];
  }
}

// M states asked; the iteration converges R roots (the M asked and a margin
// above them, corr_davidson_start_plan), whose lowest M are the states.
struct RicisProblem {
  std::vector<RicisSpinBlock> blocks;
  int N = 0, nc = 0, M = 0, R = 0, Kmax = 0, start = 0; // start: unit start vectors
  i64 L = 0;
  bool closed = true;
  double coulomb = 2.0; // weight of the Coulomb-type term: 2 for singlets, 1 per spin
};

// Collective: sigma vectors of trial vectors K .. K+n-1 of "itX" into the
// same slots of "itY". The exchange-type term of each row goes through the
// AO basis, (B_vv X B_oo) = C_v^T B_Q (C_v X B_oo), so that no
// virtual-virtual block is held; the n vectors side by side.
void sigma_ricis(const RicisProblem& p, const ri_fit_tensor& t, const double* De, int K, int n) {
  const i64 L = p.L;
  const int N = p.N;
  std::vector<double> X(static_cast<std::size_t>(n * L)), S(static_cast<std::size_t>(n * L), 0.0);
  if (run_state.master) rec_read(rec::itX, 8 * i64{K} * L, X.data(), 8 * n * L);
  message_long(X.data(), n * L, MSG_DOUBLE, 0, 'b');
  int omax = 0, vmax = 0;
  for (const RicisSpinBlock& b : p.blocks) {
    omax = std::max(omax, b.no);
    vmax = std::max(vmax, b.nv);
  }
  const i64 cols = i64{n} * omax;
  std::vector<double> Z(static_cast<std::size_t>(vmax * cols)),
      Y(static_cast<std::size_t>(N * cols)), T(static_cast<std::size_t>(N * cols)),
      U(static_cast<std::size_t>(vmax * cols)), g(n);
  const int nq = t.q1 - t.q0;
  for (int q = 0; q < nq; ++q) {
    const double* bq = t.B.data() + i64{q} * t.npair;
    std::fill(g.begin(), g.end(), 0.0);
    for (const RicisSpinBlock& b : p.blocks)
      for (int k = 0; k < n; ++k)
        g[k] += vec_dot(b.ov.data() + i64{q} * b.size(), X.data() + k * L + b.off, b.size());
    for (const RicisSpinBlock& b : p.blocks) {
      if (b.size() == 0) continue;
      const int no = b.no, nv = b.nv, w = n * no;
      const i64 size = b.size();
      const double* ov = b.ov.data() + i64{q} * size;
      const double* oo = b.oo.data() + i64{q} * no * no;
      const double* Cv = b.C.data() + i64{p.nc + no} * N;
      for (int k = 0; k < n; ++k) {
        vec_axpy(S.data() + k * L + b.off, ov, size, p.coulomb * g[k]);
        mat_mult_blocked(X.data() + k * L + b.off, oo, Z.data() + k * size, nv, no, no, 1.0, 0.0,
                         1, 1, 1);
      }
      mat_mult_blocked(Cv, Z.data(), Y.data(), N, nv, w, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(bq, Y.data(), T.data(), N, N, w, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(Cv, T.data(), U.data(), nv, N, w, 1.0, 0.0, -1, 1, 1);
      for (int k = 0; k < n; ++k)
        vec_axpy(S.data() + k * L + b.off, U.data() + k * size, size, -1.0);
    }
  }
  message_long(S.data(), n * L, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  for (int k = 0; k < n; ++k)
    for (i64 i = 0; i < L; ++i) S[k * L + i] += De[i] * X[k * L + i];
  rec_write(rec::itY, 8 * i64{K} * L, S.data(), 8 * n * L);
}

// The records of the solver, made by the master in this order and freed in
// the reverse one.
struct RicisRecords {
  const RicisProblem& p;
  explicit RicisRecords(const RicisProblem& q) : p(q) {
    if (!run_state.master) return;
    const i64 L = p.L;
    rec_alloc(rec::itE0, 8 * L);
    rec_alloc(rec::itX, 8 * (i64{p.Kmax} + p.R) * L);
    rec_alloc(rec::itY, 8 * i64{p.Kmax} * L);
    rec_alloc(rec::ricis_ritz, 8 * i64{p.R} * L);
    rec_alloc(rec::ricis_subspace, 8 * (i64{p.Kmax} * (p.Kmax + 1) / 2));
  }
  ~RicisRecords() {
    if (!run_state.master) return;
    rec_free(rec::ricis_subspace);
    rec_free(rec::ricis_ritz);
    rec_free(rec::itY);
    rec_free(rec::itX);
    rec_free(rec::itE0);
  }
  RicisRecords(const RicisRecords&) = delete;
  RicisRecords& operator=(const RicisRecords&) = delete;
};

// Collective: orbitals and energies of the spin blocks on every process,
// the orbital-energy differences into "itE0" (and De on the master), the
// unit start vectors into "itX", and the active-orbital blocks of the rows.
void ri_cis_prepare(RicisProblem& p, const scf_ricis_args& a, std::vector<double>& De) {
  const int N = a.N;
  const i64 n2 = i64{N} * N;
  for (std::size_t s = 0; s < p.blocks.size(); ++s) {
    RicisSpinBlock& b = p.blocks[s];
    b.C.resize(static_cast<std::size_t>(n2));
    b.e.resize(static_cast<std::size_t>(N));
    if (run_state.master) {
      rec_read(s == 0 ? rec::Ca : rec::Cb, 0, b.C.data(), 8 * n2);
      rec_read(s == 0 ? rec::ea : rec::eb, 0, b.e.data(), 8 * i64{N});
    }
    message_long(b.C.data(), n2, MSG_DOUBLE, 0, 'b');
    message_long(b.e.data(), N, MSG_DOUBLE, 0, 'b');
  }
  mcscf_excitation_energy_record(rec::itE0, rec::ea, rec::eb, a.nc, a.na, a.nb, N,
                                 p.closed ? 1 : 0);
  if (run_state.master) {
    De.resize(static_cast<std::size_t>(p.L));
    read_slot_ricis(rec::itE0, 0, De.data(), p.L);
  }
  // The start vectors of the roots converged (within the subspace limit).
  p.start = std::min(corr_davidson_start_plan(rec::itE0, static_cast<int>(p.L), p.M).vectors,
                     p.Kmax);
  corr_initial_unit_vectors(rec::itX, rec::itE0, static_cast<int>(p.L), p.start);
  timer_op("Transformation (m|nn) -> (m|oo)", '-');
  for (RicisSpinBlock& b : p.blocks) transform_rows_ricis(b, *a.tensor, a.nc);
  timer_op("Transformation (m|nn) -> (m|oo)", '+');
}

// Master: the Ritz vectors become trial vectors 0 .. R-1 (the restart of a
// full subspace).
void restart_from_ritz_ricis(const RicisProblem& p) {
  std::vector<double> x(static_cast<std::size_t>(p.L));
  for (int m = 0; m < p.R; ++m) {
    read_slot_ricis(rec::ricis_ritz, m, x.data(), p.L);
    write_slot_ricis(rec::itX, m, x.data(), p.L);
  }
}

// Master: the transition-moment norms of the states from the dipole
// integrals "Sxyz" (closed-shell singlets: sqrt 2 times the spin-orbital
// sum).
std::vector<double> transition_moments_ricis(const RicisProblem& p) {
  const int N = p.N;
  const i64 np = i64{N} * (N + 1) / 2;
  std::vector<double> S(static_cast<std::size_t>(3 * np)),
      full(static_cast<std::size_t>(i64{N} * N)),
      T(static_cast<std::size_t>(i64{N} * N)), x(static_cast<std::size_t>(p.L));
  rec_read(rec::Sxyz, 0, S.data(), 8 * 3 * np);
  // mu_c(a, i) over each spin block, nv x no.
  std::vector<std::vector<double>> mu(3 * p.blocks.size());
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < N; ++r)
      for (int s = 0; s <= r; ++s)
        full[r + i64{N} * s] = full[s + i64{N} * r] = S[c * np + i64{r} * (r + 1) / 2 + s];
    for (std::size_t q = 0; q < p.blocks.size(); ++q) {
      const RicisSpinBlock& b = p.blocks[q];
      std::vector<double>& m = mu[3 * q + c];
      m.resize(static_cast<std::size_t>(b.size()));
      const double* Co = b.C.data() + i64{p.nc} * N;
      const double* Cv = Co + i64{b.no} * N;
      mat_mult_blocked(full.data(), Co, T.data(), N, N, b.no, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Cv, T.data(), m.data(), b.nv, N, b.no, 1.0, 0.0, -1, 1, 1);
    }
  }
  std::vector<double> moments(p.M);
  const double f = p.closed ? std::sqrt(2.0) : 1.0;
  for (int k = 0; k < p.M; ++k) {
    read_slot_ricis(rec::ricis_ritz, k, x.data(), p.L);
    double R[3] = {0.0, 0.0, 0.0};
    for (std::size_t q = 0; q < p.blocks.size(); ++q)
      for (int c = 0; c < 3; ++c)
        R[c] += f * vec_dot(mu[3 * q + c].data(), x.data() + p.blocks[q].off, p.blocks[q].size());
    moments[k] = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  }
  return moments;
}

// Master: the state table and the dominant configurations of each state.
void report_ricis(const RicisProblem& p, const std::vector<double>& omega, double e_ref) {
  const std::vector<double> moments = transition_moments_ricis(p);
  std::printf("\n st.      Total       Excitation   Wavelength   Transition\n"
              " No.      Energy      Energy         (nm)       Moment\n");
  for (int k = 0; k < p.M; ++k)
    std::printf(" %3d %14.8lf %12.8lf %s %12.8lf\n", k + 1, e_ref + omega[k], omega[k],
                out_wavelength_field(omega[k], 12, 6).c_str(), moments[k]);
  std::printf("\n dominant configurations:\n");
  std::vector<double> x(static_cast<std::size_t>(p.L));
  const RicisSpinBlock& a = p.blocks[0];
  const RicisSpinBlock& b = p.blocks.back();
  for (int k = 0; k < p.M; ++k) {
    std::printf("\n st. %2d : E = %11.7lf\n\n", k + 1, omega[k]);
    read_slot_ricis(rec::ricis_ritz, k, x.data(), p.L);
    corr_print_singles_configurations(x.data(), p.nc, a.no, a.nv, b.no, b.nv, p.closed);
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace

std::vector<double> scf_ricis(const scf_ricis_args& a) {
  if (a.restricted != 0 && a.na != a.nb) {
    if (run_state.master)
      std::printf("\n theory RICIS: a restricted open-shell reference is not supported;"
                  " use restrict=0\n");
    run_stop_all();
  }
  timer_op("CI-Singles", '0');
  timer_op("Transformation (m|nn) -> (m|oo)", '0');
  timer_op("CI-Singles", '-');
  RicisProblem p;
  p.N = a.N;
  p.nc = a.nc;
  p.closed = a.restricted != 0;
  p.coulomb = p.closed ? 2.0 : 1.0;
  const int act = a.N - a.nc;
  p.blocks.resize(p.closed ? 1 : 2);
  p.blocks[0].no = a.na;
  p.blocks[0].nv = act - a.na;
  if (!p.closed) {
    p.blocks[1].no = a.nb;
    p.blocks[1].nv = act - a.nb;
    p.blocks[1].off = p.blocks[0].size();
  }
  for (const RicisSpinBlock& b : p.blocks) p.L += b.size();
  std::vector<double> omega;
  if (p.L == 0) {
    if (run_state.master) std::printf("\n theory RICIS: no single excitation\n");
    run_stop_all();
  }
  p.M = static_cast<int>(std::min<i64>(std::max(a.states, 1), p.L));
  // More roots converged than states, so that no state below the highest
  // one asked is left out.
  p.R = corr_davidson_roots(p.M, static_cast<int>(p.L));
  p.Kmax = static_cast<int>(std::min<i64>(p.L, std::max<i64>(8 * i64{p.R}, 24)));
  if (run_state.master)
    std::printf("\n Density-fitted CI singles: N = %4d, Nc = %3d, Na = %3d, Nb = %3d,"
                " Nvo = %6lld, Nfit = %4d\n",
                a.N, a.nc, a.na, a.nb, static_cast<long long>(p.L), a.tensor->naux);
  const RicisRecords records(p);
  std::vector<double> De;
  ri_cis_prepare(p, a, De);

  const corr_davidson_records dr{rec::ricis_ritz, rec::itX, rec::itY, rec::itE0,
                                 rec::ricis_subspace};
  const corr_davidson_sizes ds{static_cast<int>(p.L), p.R, p.R, 1};
  // The eigenvalues are correct to the square of the residual norms: below
  // 1e-8 the subspace would only gather rounding. The step takes residuals
  // down to a hundredth of the threshold, so that a preconditioned residual
  // (the residual over orbital-energy differences up to some hartree) is
  // not dropped as too small while the state is not yet converged.
  const double eps = std::max(a.eps, 1e-8);
  std::vector<double> rho(p.R, 0.0);
  omega.assign(p.R, 0.0);
  int K = 0, n = p.start, iteration = 0;
  bool converged = false;
  for (;;) {
    sigma_ricis(p, *a.tensor, De.data(), K, n);
    corr_davidson_subspace_step(dr, omega.data(), rho.data(), 0.01 * eps, &K, &n, ds);
    const double cpu = timer_op("CI-Singles", 't');
    // Every residual at or below the threshold (one that is not a number is
    // not): decided on the master, which holds them.
    int all_below = 1;
    if (run_state.master)
      for (double r : rho) all_below = all_below && eps >= r ? 1 : 0;
    message(&all_below, 1, MSG_INT, 0, 'b');
    if (run_state.master) {
      const double worst = *std::max_element(rho.begin(), rho.end());
      std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n E:", iteration,
                  K, worst, cpu);
      for (int m = 0; m < p.M; ++m) std::printf("%11.7lf", omega[m]);
      std::printf("\n");
      std::fflush(stdout);
    }
    ++iteration;
    // Converged; or no new direction, stalled with a residual above the
    // threshold.
    if (all_below != 0 || n == 0) {
      converged = all_below != 0;
      break;
    }
    if (iteration >= std::max(a.iterations, 1)) break;
    if (K + n > p.Kmax) {
      if (run_state.master) restart_from_ritz_ricis(p);
      K = 0;
      n = p.R;
    }
  }
  if (!converged) {
    if (run_state.master) {
      std::printf("\n theory RICIS: the states did not converge in %d iterations; residual"
                  " norms:",
                  iteration);
      for (double r : rho) std::printf(" %7.1e", r);
      std::printf("\n");
    }
    run_stop_all();
  }
  omega.resize(p.M);
  if (run_state.master) report_ricis(p, omega, a.e_ref);
  timer_op("CI-Singles", '+');
  timer_op("Transformation (m|nn) -> (m|oo)", 'r');
  timer_op("CI-Singles", 'r');
  if (!run_state.master) omega.clear();
  return omega;
}

} // namespace talvero
