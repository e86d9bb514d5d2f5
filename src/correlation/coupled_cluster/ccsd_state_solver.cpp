// Excited states on top of CCSD: the right vectors of the lowest states of
// the CCSD Jacobian together, by a subspace iteration for a non-symmetric
// matrix started from CIS states (the eigenvalue of a right vector the
// state's energy less the reference energy), then, when a density
// follows, the left vector of the selected state, with <V | U> = 1.
//
// The vectors are those of the closed-shell (spin-adapted) amplitudes:
// singles over spatial orbitals and doubles with U(ab, ij) = U(ba, ji).
// They describe singlets only, and every vector the iteration adds keeps
// that form, so no state leaves the spin of its CIS start.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/general_eigen.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

int dcc_ccsd_state_starts(int n_states, int o, int v) {
  return std::min(o * v, n_states + std::max(n_states, 8));
}

int dcc_ccsd_state_start_slots(int n_states, int o, int v) {
  return std::min(o * v, dcc_ccsd_state_starts(n_states, o, v) + 4);
}

namespace {

constexpr const char* kLine = " it.%3d: E = %15.10lf, G = %12.10lf\n";

// Trial vectors per state that the subspace takes beyond its starts before
// it restarts from the states' vectors.
constexpr int kTrialsPerState = 8;

// The residual norm below which a followed state above the asked ones
// counts as staying there (see state_solver::settled).
constexpr double kSettledResidual = 1e-3;

const char* const kTermTimers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                   "vvoooo terms", "vvvooo terms", "vvvvoo terms"};

// The residual and work records of the solver, created in their order and
// freed in reverse order.
struct work_records {
  explicit work_records(const dcc_ccsd_state_request& r) {
    const int N = r.N, V = r.V;
    scope.create_replicated(r.G1, V, N);
    scope.create_doubles(r.G2, N, V);
    scope.create_doubles(r.A, N, V);
    scope.create_replicated(r.Qoo, N, N);
    scope.create_replicated(r.Qvv, V, V);
    scope.create_replicated(r.Qvo, V, N);
    scope.create(r.Qoooo, N, N, N, N);
    scope.create(r.Qvooo, V, N, N, N);
    scope.create_doubles(r.Qvvoo, N, V);
  }
  ccs::record_scope scope;
};

// A state of the subspace matrix: eigenvalue e + i im; its vector y over
// the trial vectors (master), and for a member of a complex pair the
// vector p of the other member (y, p the real and imaginary parts of the
// eigenvector of e + i im, or of e - i im in the other order): J (Y y) =
// e (Y y) - im (Y p) in the subspace. res: the residual norm.
struct ritz_state {
  double e = 0.0, im = 0.0, res = 0.0;
  std::vector<double> y, p;
};

// The state's records and settings, bound once.
class state_solver {
public:
  explicit state_solver(const dcc_ccsd_state_request& r)
      : r_(r), N_(r.N), V_(r.V), work_(r), starts_(r.starts ? r.n_starts : 1),
        tracked_(std::max(starts_, std::max(r.n_states, 1))),
        roots_(static_cast<std::size_t>(tracked_)),
        cap_(tracked_ + r.n_states * kTrialsPerState) {}
  dcc_solver_result right();
  void summary() const;
  dcc_solver_result left();
  double overlap() const { return ccs::broadcast(product(r_.V1, r_.V2, r_.U1, r_.U2)); }

private:
  // 2 <X1 | Y1> + <X2 | Y2~> on the master.
  double product(const char* X1, const char* X2, const char* Y1, const char* Y2) const {
    return ccs::dot_singles(X1, Y1, N_, V_) + ccs::dot_doubles(X2, Y2, N_, V_);
  }
  // X = w X over both parts (w counts on the master).
  void scale(const char* X1, const char* X2, double w) const {
    ccs::set_singles(X1, X1, w, N_, V_);
    ccs::set_doubles(X2, X2, w, N_, V_);
  }
  // Slot d of (D1, D2) = s times itself + sum_k w[k] slot k0 + k of (S1, S2).
  void combine(const char* D1, const char* D2, int d, const char* S1, const char* S2,
               const double* w, int k0, int count, double s) const {
    drec_combine_replicated(D1, S1, w, d, k0, count, s, V_, N_);
    drec_combine_square_blocks(D2, S2, w, d, k0, count, s, N_, V_, 0);
  }
  // out[k] = <X[a + k] | Y[b]> for k < count (master).
  void dots(const char* X1, const char* X2, int a, int count, const char* Y1, const char* Y2,
            int b, double* out) const;
  void step(const ccs::vector_parts& v) const;
  dcc_state_records records(bool left) const;
  void energy_slope_terms(bool left) const;
  // (G1, G2) = the Jacobian times (U1, U2).
  void right_product() const;

  // The phases of the right iteration.
  void start();
  void image(int l) const;
  void extend_matrix(int from);
  void solve_subspace();
  void collapse();
  int corrections();
  int orthonormalise_new(int count, double smallest);
  void finish(const dcc_solver_result& out);
  // The states asked for, and those the subspace follows: as many as it
  // has starts, so that a state whose start lies above the asked ones
  // before correlation lowers it below them is not left out.
  int states() const { return std::min(r_.n_states, L_); }
  int tracked() const { return std::min(tracked_, L_); }
  bool settled(int k) const;

  const dcc_ccsd_state_request& r_;
  int N_, V_;
  work_records work_;
  int starts_, tracked_;
  std::vector<ritz_state> roots_;
  // Trial vectors in use (L_) and at most (cap_), and the subspace matrix
  // H(k, l) = <b_k | J b_l> at H_[k + cap_ l] (master).
  int L_ = 0, cap_ = 0;
  std::vector<double> H_;
  // The selected state's eigenvalue (its total energy less the reference
  // energy), the singles and doubles fractions of its right vector.
  double E_ = 0.0, f1_ = 0.0, f2_ = 0.0;
  // The ground state's correlation energy: an eigenvalue less it is the
  // excitation energy that shifts the step.
  double ec_ = 0.0;
};

dcc_state_records state_solver::records(bool left) const {
  dcc_state_records s;
  dcc_residual_records& b = s.base;
  b.eo = r_.eo;
  b.ev = r_.ev;
  b.Fvo = r_.Fvo;
  b.oooo = r_.oooo;
  b.vooo = r_.vooo;
  b.vvoo = r_.vvoo;
  b.vovo = r_.vovo;
  b.vvvo = r_.vvvo;
  b.vvvv = r_.ao_ladder ? nullptr : r_.vvvv;
  b.T1 = r_.T1;
  b.T2 = r_.T2;
  b.G1 = r_.G1;
  b.G2 = r_.G2;
  b.Qoo = r_.Qoo;
  b.Qvv = r_.Qvv;
  b.Qvo = r_.Qvo;
  b.Qoooo = r_.Qoooo;
  b.Qvooo = r_.Qvooo;
  b.Qvvoo = r_.Qvvoo;
  b.A = r_.A;
  b.No = N_;
  b.Nv = V_;
  if (left) {
    s.V1 = r_.V1;
    s.V2 = r_.V2;
  } else {
    s.U1 = r_.U1;
    s.U2 = r_.U2;
  }
  return s;
}

void state_solver::dots(const char* X1, const char* X2, int a, int count, const char* Y1,
                        const char* Y2, int b, double* out) const {
  if (count <= 0) return;
  std::vector<double> singles(static_cast<std::size_t>(count), 0.0);
  drec_dot_distributed(X2, Y2, out, a, b, count, N_, V_);
  drec_dot2_replicated(X1, Y1, singles.data(), a, b, count, V_, N_);
  if (run_state.master)
    for (int k = 0; k < count; ++k) out[k] += singles[std::size_t(k)];
}

// The residual G of the amplitude equations holds the doubles as the
// coefficients of exp(T) Phi0 and vanishes only with the energy shift:
// the equations are F(T) = G(T) - E(T) T with E(T) = 2 <T1 | Fvo> +
// <T2 | R~>. The states are the eigenvectors of dF/dT + E: the Jacobian of
// G (the assemblers) less the rank-one term of dE/dT, T (dE/dT . U) on the
// right and its transpose in the closed-shell metric, (Fvo, R) <T | V> on
// the left. Without it the states of the reference's symmetry, which
// couple to the reference through dE/dT, miss the exact excited states.
void state_solver::energy_slope_terms(bool left) const {
  double p = 0.0;
  if (left) {
    p = product(r_.T1, r_.T2, r_.V1, r_.V2);
    ccs::add_singles(r_.G1, r_.Fvo, -p, N_, V_);
    ccs::add_doubles(r_.G2, r_.vvoo, -p, N_, V_);
  } else {
    p = product(r_.Fvo, r_.vvoo, r_.U1, r_.U2);
    ccs::add_singles(r_.G1, r_.T1, -p, N_, V_);
    ccs::add_doubles(r_.G2, r_.T2, -p, N_, V_);
  }
}

void state_solver::right_product() const {
  dcc_residual_ccsd_state(records(false));
  if (r_.ao_ladder)
    dcc_ladder_ao(r_.eri, r_.coef, r_.Tao, r_.Gao, r_.U2, r_.G2, r_.n, r_.c0, N_, V_);
  energy_slope_terms(false);
}

// The step X = X - G / (D - w) from the extrapolated X and G: D the
// orbital-energy differences and w the excitation energy, so that D - w
// is the diagonal of the Jacobian less the state's eigenvalue. The ground
// state's step X - G / D overstates every denominator by w: its steps
// fall short, and those along the states below grow the iterate away from
// the state faster than a short history removes them. An element whose
// difference lies at or below w keeps half its unshifted denominator.
void state_solver::step(const ccs::vector_parts& v) const {
  const double w = E_ - ec_;
  drec_singles_shifted_divide(v.G1, v.G1, r_.eo, r_.ev, N_, V_, w);
  drec_doubles_shifted_divide(v.G2, v.G2, r_.eo, r_.ev, N_, V_, w);
  ccs::add_singles(v.T1, v.G1, -1.0, N_, V_);
  ccs::add_doubles(v.T2, v.G2, -1.0, N_, V_);
}

// The image s_l = J b_l of trial vector l, through (U, G).
void state_solver::image(int l) const {
  const double one[1] = {1.0};
  combine(r_.U1, r_.U2, 0, rec::dcc_T1K, rec::dcc_T2K, one, l, 1, 0.0);
  right_product();
  combine(rec::dcc_G1K, rec::dcc_G2K, l, r_.G1, r_.G2, one, 0, 1, 0.0);
}

// The columns and rows of H for the trial vectors from .. L_ - 1.
void state_solver::extend_matrix(int from) {
  std::vector<double> col(static_cast<std::size_t>(L_), 0.0);
  for (int l = from; l < L_; ++l) {
    // Column l: <b_k | s_l>, k < L_; row l: <b_l | s_k>, k < from.
    dots(rec::dcc_T1K, rec::dcc_T2K, 0, L_, rec::dcc_G1K, rec::dcc_G2K, l, col.data());
    if (run_state.master)
      for (int k = 0; k < L_; ++k)
        H_[std::size_t(k) + std::size_t(cap_) * l] = col[std::size_t(k)];
    dots(rec::dcc_G1K, rec::dcc_G2K, 0, from, rec::dcc_T1K, rec::dcc_T2K, l, col.data());
    if (run_state.master)
      for (int k = 0; k < from; ++k)
        H_[std::size_t(l) + std::size_t(cap_) * k] = col[std::size_t(k)];
  }
}

// The start: each CIS singles vector normalised, its doubles the first-
// order response, the pair scaled to a unit vector; the starts made
// orthonormal, and their images.
void state_solver::start() {
  H_.assign(run_state.master ? std::size_t(cap_) * std::size_t(cap_) : 0, 0.0);
  ec_ = ccs::broadcast(product(r_.T1, r_.T2, r_.Fvo, r_.vvoo));
  const int shown = std::min(r_.target, starts_ - 1);
  const double one[1] = {1.0};
  for (int k = 0; k < starts_; ++k) {
    if (r_.starts) drec_combine_replicated(r_.U1, r_.starts, one, 0, k, 1, 0.0, V_, N_);
    const double u = ccs::broadcast(ccs::dot_singles(r_.U1, r_.U1, N_, V_));
    if (!(u > 0.0)) {
      if (run_state.master)
        std::printf("\n CCSD excited state: the singles vector of the CIS state is zero\n");
      run_stop_all();
    }
    ccs::set_singles(r_.U1, r_.U1, run_state.master ? 1.0 / std::sqrt(u) : 0.0, N_, V_);
    dcc_residual_ccsd_state_extra(r_.Fvo, r_.vooo, r_.vvvo, r_.U1, r_.G2, N_, V_);
    drec_doubles_denominator_combine(r_.U2, r_.G2, r_.eo, r_.ev, N_, V_, 0.0, -1.0, -1);
    const double q1 = ccs::dot_singles(r_.U1, r_.U1, N_, V_);
    const double q2 = ccs::dot_doubles(r_.U2, r_.U2, N_, V_);
    const double e2 = ccs::dot_doubles(r_.U2, r_.G2, N_, V_);
    if (run_state.master && k == shown) {
      std::printf("\n T1=%10.8lf, T2=%10.8lf, E2=%10.8lf\n\n", std::sqrt(q1), std::sqrt(q2), e2);
      std::fflush(stdout);
    }
    const double w[1] = {run_state.master ? 1.0 / std::sqrt(q1 + q2) : 0.0};
    combine(rec::dcc_T1K, rec::dcc_T2K, k, r_.U1, r_.U2, w, 0, 1, 0.0);
  }
  L_ = orthonormalise_new(starts_, 1e-6);
  for (int l = 0; l < L_; ++l) image(l);
  extend_matrix(0);
}

// The shared two-sweep orthonormalisation of the count new vectors at
// slots L_ .. L_ + count - 1 of the trial records against the L_ trial
// vectors and each other; the kept ones move to the front. Returns their
// number.
int state_solver::orthonormalise_new(int count, double smallest) {
  const char* T1 = rec::dcc_T1K;
  const char* T2 = rec::dcc_T2K;
  std::vector<double> c(static_cast<std::size_t>(std::max(L_, count)), 0.0);
  corr_new_vector_ops ops;
  ops.sweep_trial = [&](int first, int n) {
    for (int l = first; l < first + n; ++l) {
      dots(T1, T2, 0, L_, T1, T2, L_ + l, c.data());
      for (int k = 0; k < L_; ++k) c[std::size_t(k)] = -c[std::size_t(k)];
      if (L_ > 0) combine(T1, T2, L_ + l, T1, T2, c.data(), 0, L_, 1.0);
    }
  };
  ops.sweep_kept = [&](int l, int n) {
    if (n <= 0) return;
    dots(T1, T2, L_, n, T1, T2, L_ + l, c.data());
    for (int q = 0; q < n; ++q) c[std::size_t(q)] = -c[std::size_t(q)];
    combine(T1, T2, L_ + l, T1, T2, c.data(), L_, n, 1.0);
  };
  ops.norm = [&](int l) {
    double x = 0.0;
    dots(T1, T2, L_ + l, 1, T1, T2, L_ + l, &x);
    return std::sqrt(std::max(ccs::broadcast(x), 0.0));
  };
  ops.move_scaled = [&](int l, double f, int q) {
    const double w[1] = {f};
    combine(T1, T2, L_ + q, T1, T2, w, L_ + l, 1, 0.0);
  };
  return corr_orthonormalise_new_vectors(count, smallest, ops);
}

// The states of the subspace matrix, ascending by energy: the lowest
// tracked() of them with their vectors (master) and their eigenvalues
// (every process).
void state_solver::solve_subspace() {
  const int L = L_, n = tracked();
  std::vector<double> e(2 * std::size_t(n), 0.0);
  int ok = 1;
  if (run_state.master) {
    const std::size_t l2 = static_cast<std::size_t>(L) * static_cast<std::size_t>(L);
    std::vector<double> A(l2), wr(static_cast<std::size_t>(L)), wi(wr), X(l2);
    for (int l = 0; l < L; ++l)
      for (int k = 0; k < L; ++k)
        A[std::size_t(k) + std::size_t(L) * l] = H_[std::size_t(k) + std::size_t(cap_) * l];
    ok = eig_general_sorted(A.data(), L, wr.data(), wi.data(), X.data()) ? 1 : 0;
    for (int k = 0; ok && k < n; ++k) {
      ritz_state& s = roots_[std::size_t(k)];
      const double* x = X.data() + std::size_t(L) * k;
      s.y.assign(x, x + L);
      s.p.clear();
      if (wi[std::size_t(k)] != 0.0) {
        const double* q = x + (wi[std::size_t(k)] > 0.0 ? L : -L);
        s.p.assign(q, q + L);
      }
      e[2 * std::size_t(k)] = wr[std::size_t(k)];
      e[2 * std::size_t(k) + 1] = wi[std::size_t(k)];
    }
  }
  if (!ccs::broadcast(ok)) {
    if (run_state.master)
      std::printf("\n CCSD excited states: no eigenvalues of the subspace matrix (%d trial"
                  " vectors): it holds a value that is not a number, or its QR iteration"
                  " did not converge\n",
                  L);
    run_stop_all();
  }
  for (int k = 0; k < n; ++k) {
    roots_[std::size_t(k)].e = ccs::broadcast(e[2 * std::size_t(k)]);
    roots_[std::size_t(k)].im = ccs::broadcast(e[2 * std::size_t(k) + 1]);
  }
}

// A full subspace restarts from the states' vectors (the real and
// imaginary parts for a complex pair) and their images, orthonormalised
// by the same combinations.
void state_solver::collapse() {
  const int n = tracked(), L = L_;
  for (int k = 0; k < n; ++k) {
    const std::vector<double>& y = roots_[std::size_t(k)].y;
    combine(rec::dcc_T1K, rec::dcc_T2K, L + k, rec::dcc_T1K, rec::dcc_T2K, y.data(), 0, L, 0.0);
    combine(rec::dcc_G1K, rec::dcc_G2K, L + k, rec::dcc_G1K, rec::dcc_G2K, y.data(), 0, L, 0.0);
  }
  const double one[1] = {1.0};
  int kept = 0;
  std::vector<double> c(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k) {
    combine(rec::dcc_T1K, rec::dcc_T2K, kept, rec::dcc_T1K, rec::dcc_T2K, one, L + k, 1, 0.0);
    combine(rec::dcc_G1K, rec::dcc_G2K, kept, rec::dcc_G1K, rec::dcc_G2K, one, L + k, 1, 0.0);
    for (int pass = 0; pass < 2 && kept > 0; ++pass) {
      dots(rec::dcc_T1K, rec::dcc_T2K, 0, kept, rec::dcc_T1K, rec::dcc_T2K, kept, c.data());
      for (int q = 0; q < kept; ++q) c[std::size_t(q)] = -c[std::size_t(q)];
      combine(rec::dcc_T1K, rec::dcc_T2K, kept, rec::dcc_T1K, rec::dcc_T2K, c.data(), 0, kept,
              1.0);
      combine(rec::dcc_G1K, rec::dcc_G2K, kept, rec::dcc_G1K, rec::dcc_G2K, c.data(), 0, kept,
              1.0);
    }
    double x = 0.0;
    dots(rec::dcc_T1K, rec::dcc_T2K, kept, 1, rec::dcc_T1K, rec::dcc_T2K, kept, &x);
    const double norm = std::sqrt(std::max(ccs::broadcast(x), 0.0));
    // The vectors of the states are independent: one that is not lies in
    // the others to within rounding.
    if (!(norm > 1e-8)) continue;
    const double w[1] = {1.0 / norm};
    combine(rec::dcc_T1K, rec::dcc_T2K, kept, rec::dcc_T1K, rec::dcc_T2K, w, kept, 1, 0.0);
    combine(rec::dcc_G1K, rec::dcc_G2K, kept, rec::dcc_G1K, rec::dcc_G2K, w, kept, 1, 0.0);
    ++kept;
  }
  L_ = kept;
  extend_matrix(0);
}

// A followed state above the asked ones lies there whatever its residual
// r still changes (its energy moves by about r, twice for a margin) once
// r is below kSettledResidual. Before, its energy can fall by far more
// than r: the pair of OH- 6-31G* grown from CIS states at 1.07 hartree
// ends at 0.81, below two of the five asked states, and was left above.
bool state_solver::settled(int k) const {
  const ritz_state& s = roots_[std::size_t(k)];
  return s.res < kSettledResidual && s.e - 2.0 * s.res > roots_[std::size_t(states() - 1)].e;
}

// The residual r = J x - e x of each followed state (x = Y y: r = S y - e
// Y y + im Y p over the trial vectors Y and their images S), its norm, and
// for an asked state above the threshold, or a further one not settled
// above them, the correction r / (D - w) at w its excitation energy,
// appended after the trial vectors with the doubles made pair-symmetric
// (the singlet form). Returns the corrections appended.
int state_solver::corrections() {
  const int n = tracked(), L = L_;
  const double one[1] = {1.0};
  int added = 0;
  std::vector<double> z(static_cast<std::size_t>(L), 0.0);
  for (int k = 0; k < n; ++k) {
    ritz_state& s = roots_[std::size_t(k)];
    if (run_state.master)
      for (std::size_t l = 0; l < std::size_t(L); ++l)
        z[l] = -s.e * s.y[l] + (s.p.empty() ? 0.0 : s.im * s.p[l]);
    combine(r_.G1, r_.G2, 0, rec::dcc_G1K, rec::dcc_G2K, s.y.data(), 0, L, 0.0);
    combine(r_.G1, r_.G2, 0, rec::dcc_T1K, rec::dcc_T2K, z.data(), 0, L, 1.0);
    s.res = std::sqrt(std::max(ccs::broadcast(product(r_.G1, r_.G2, r_.G1, r_.G2)), 0.0));
    if (s.res <= r_.threshold || (k >= states() && settled(k))) continue;
    const double w = s.e - ec_;
    drec_singles_shifted_divide(r_.G1, r_.G1, r_.eo, r_.ev, N_, V_, w);
    drec_doubles_shifted_divide(r_.G2, r_.G2, r_.eo, r_.ev, N_, V_, w);
    drec_symmetrize_pairs(r_.G2, N_, V_, 0);
    combine(rec::dcc_T1K, rec::dcc_T2K, L + added, r_.G1, r_.G2, one, 0, 1, 0.0);
    ++added;
  }
  return added;
}

dcc_solver_result state_solver::right() {
  const int n = r_.n_states;
  ccs::record_scope subspace;
  subspace.create_replicated(rec::dcc_T1K, V_, N_, cap_ + tracked_);
  subspace.create_replicated(rec::dcc_G1K, V_, N_, cap_ + tracked_);
  subspace.create_doubles(rec::dcc_T2K, N_, V_, cap_ + tracked_);
  subspace.create_doubles(rec::dcc_G2K, N_, V_, cap_ + tracked_);
  start();
  dcc_solver_result out;
  for (int it = 0;;) {
    solve_subspace();
    if (L_ + tracked() > cap_) {
      collapse();
      solve_subspace();
    }
    const ritz_state& t = roots_[std::size_t(std::min(r_.target, states() - 1))];
    const int added = corrections();
    double worst = 0.0;
    for (int k = 0; k < states(); ++k) worst = std::max(worst, roots_[std::size_t(k)].res);
    if (run_state.master) {
      *r_.total_energy = t.e + *r_.reference_energy;
      std::printf(kLine, it, t.e, t.res);
      std::printf(" K=%3d: w=", L_);
      for (int k = 0; k < states(); ++k) std::printf("%12.10lf,", roots_[std::size_t(k)].e - ec_);
      std::printf(" g=");
      for (int k = 0; k < states(); ++k)
        std::printf("%5.0e%c", roots_[std::size_t(k)].res, k + 1 < states() ? ',' : '\n');
      std::fflush(stdout);
    }
    out.passes = it + 1;
    out.residual = worst;
    bool guarded = true;
    for (int k = states(); k < tracked(); ++k)
      guarded = guarded && (roots_[std::size_t(k)].res <= r_.threshold || settled(k));
    if (states() == n && worst <= r_.threshold && guarded) {
      out.converged = 1;
      break;
    }
    if (++it == r_.iterations) break;
    const int kept = orthonormalise_new(added, 0.01 * r_.threshold);
    if (kept == 0) break;
    for (int l = L_; l < L_ + kept; ++l) image(l);
    L_ += kept;
    extend_matrix(L_ - kept);
  }
  finish(out);
  out.energy = E_;
  if (!out.converged)
    ccs::report_not_converged("CCSD excited states (right vectors)", out.passes, out.residual,
                              r_.threshold);
  return out;
}

// The selected state's vector into U (unit length), its energy and
// fractions; the energies of all states; a table of the states with the
// CIS start each resembles most.
void state_solver::finish(const dcc_solver_result& out) {
  const int n = states(), L = L_, sel = std::min(r_.target, n - 1);
  const double ref = *r_.reference_energy;
  if (run_state.master) {
    std::printf("\n CCSD excited states (singlets, in order of energy; state %d the result):\n",
                sel + 1);
    std::fflush(stdout);
  }
  std::vector<double> c(static_cast<std::size_t>(starts_), 0.0);
  for (int k = 0; k < n; ++k) {
    const ritz_state& s = roots_[std::size_t(k)];
    combine(r_.U1, r_.U2, 0, rec::dcc_T1K, rec::dcc_T2K, s.y.data(), 0, L, 0.0);
    const double q1 = ccs::dot_singles(r_.U1, r_.U1, N_, V_);
    int best = 0;
    if (r_.starts) drec_dot2_replicated(r_.starts, r_.U1, c.data(), 0, 0, starts_, V_, N_);
    if (run_state.master) {
      if (r_.state_energies) r_.state_energies[k] = s.e + ref;
      for (int j = 1; r_.starts && j < starts_; ++j)
        if (std::fabs(c[std::size_t(j)]) > std::fabs(c[std::size_t(best)])) best = j;
      std::printf(" state %3d: E = %15.10lf, excitation energy %12.10lf, residual %7.1e",
                  k + 1, s.e + ref, s.e - ec_, s.res);
      if (s.im != 0.0) std::printf(", imaginary part %9.2e", s.im);
      if (r_.starts && q1 > 0.0)
        std::printf(", singles most like CIS state %d (overlap %5.3lf)", best + 1,
                    std::fabs(c[std::size_t(best)]) / std::sqrt(q1));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  const ritz_state& t = roots_[std::size_t(sel)];
  combine(r_.U1, r_.U2, 0, rec::dcc_T1K, rec::dcc_T2K, t.y.data(), 0, L, 0.0);
  const double q1 = ccs::dot_singles(r_.U1, r_.U1, N_, V_);
  const double q2 = ccs::dot_doubles(r_.U2, r_.U2, N_, V_);
  if (run_state.master) {
    f1_ = q1 / (q1 + q2);
    f2_ = q2 / (q1 + q2);
    *r_.total_energy = t.e + ref;
  }
  scale(r_.U1, r_.U2, run_state.master ? 1.0 / std::sqrt(q1 + q2) : 0.0);
  E_ = t.e;
  // A converged state of a complex pair has no real energy to report.
  if (out.converged && std::fabs(t.im) > r_.threshold) {
    if (run_state.master)
      std::printf("\n CCSD excited states: state %d has the complex energy %.10lf %+.3e i (a"
                  " pair with state %d); no real state to report\n",
                  sel + 1, t.e + ref, t.im, t.im > 0.0 ? sel + 2 : sel);
    run_stop_all();
  }
}

void state_solver::summary() const {
  if (run_state.master) {
    std::printf(" Total Energy = %15.8lf\n", *r_.total_energy);
    std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(f1_), std::sqrt(f2_));
    std::fflush(stdout);
  }
  dcc_list_largest_singles(r_.U1, 0, N_, V_, 16, 0.1);
  dcc_list_largest_doubles(r_.U2, 0, N_, V_, 32, 0.1);
}

// The left vector of the selected state from V = U: per pass the left
// residual less E V and off U (the share <U | (J^T - E) V> = <(J - E) U |
// V> is the right vector's own residual seen by V, of the size of the
// threshold, which no left vector removes), its norm and line, the
// convergence test, DIIS on (V, G), the step and <V | U> = 1.
dcc_solver_result state_solver::left() {
  ccs::set_singles(r_.V1, r_.U1, 1.0, N_, V_);
  ccs::set_doubles(r_.V2, r_.U2, 1.0, N_, V_);
  const dcc_state_records s = records(true);
  const ccs::vector_parts v{r_.V2, r_.G2, r_.V1, r_.G1};
  // A history that spans the residuals from the start's to the
  // threshold's: weighted over residuals scaled to unit length, which
  // keeps the short ones the unscaled weights drop with the scale of the
  // longest.
  ccs::diis_history history(N_, V_, r_.K, true, true);
  dcc_solver_result out;
  double nG = 0.0;
  for (int it = 0;;) {
    dcc_ccsdsd_residual(s);
    if (r_.ao_ladder)
      dcc_ladder_ao(r_.eri, r_.coef, r_.Zao, r_.Yao, r_.V2, r_.G2, r_.n, r_.c0, N_, V_);
    energy_slope_terms(true);
    // The transition value with the right vector; the shift uses E.
    const double shown = product(r_.U1, r_.U2, r_.G1, r_.G2);
    ccs::shift_residual(v, E_, N_, V_);
    const double a = -product(r_.U1, r_.U2, v.G1, v.G2);
    ccs::add_singles(v.G1, r_.U1, a, N_, V_);
    ccs::add_doubles(v.G2, r_.U2, a, N_, V_);
    nG = ccs::residual_norm2(v, N_, V_);
    int converged = 0;
    if (run_state.master) {
      std::printf(kLine, it, shown, std::sqrt(nG));
      std::fflush(stdout);
      converged = r_.threshold >= std::sqrt(nG) ? 1 : 0;
    }
    converged = ccs::broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    if (++it == r_.iterations) break;
    history.extrapolate(v);
    step(v);
    const double b = product(r_.V1, r_.V2, r_.U1, r_.U2);
    scale(r_.V1, r_.V2, run_state.master ? 1.0 / b : 0.0);
  }
  out.residual = ccs::broadcast(std::sqrt(nG));
  out.energy = E_;
  if (!out.converged)
    ccs::report_not_converged("CCSD excited state (left vector)", out.passes, out.residual,
                              r_.threshold);
  return out;
}

} // namespace

dcc_ccsd_state_result dcc_solve_ccsd_state(const dcc_ccsd_state_request& r) {
  ccs::check_settings(r.K, r.iterations, dcc_max_diis_states);
  for (const char* t : kTermTimers) timer_op(t, '0');
  dcc_ccsd_state_result out;
  {
    state_solver s(r);
    out.right = s.right();
    s.summary();
    if (out.right.converged && r.left != 0) {
      out.left = s.left();
      out.overlap = s.overlap();
    }
  }
  for (const char* t : kTermTimers) timer_op(t, 'r');
  return out;
}

} // namespace talvero
