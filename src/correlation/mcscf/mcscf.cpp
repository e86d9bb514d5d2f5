// MCSCF driver: CI of a (possibly level-truncated) active space and
// quasi-Newton orbital steps with the active-active rotations between the
// three reference-occupation classes of the active orbitals; a saddle point
// of the orbital rotations is left along its negative curvature.
#include "correlation/mcscf/casscf.hpp"
#include "correlation/mcscf/orbital_symmetry.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// CI threshold of an iteration as a fraction of its largest orbital
// gradient element (never below a tenth of the convergence threshold).
constexpr double kCiFraction = 1e-4;
// The largest element of a Newton step that still follows the stationary
// point of the start orbitals (the quasi-Newton step limit).
constexpr double kFollowStep = 0.25;
// Length of the step that leaves a saddle point of the orbital rotations
// along its direction of negative curvature.
constexpr double kEscapeStep = 0.25;
// Determinants up to which the curvature check takes the response of the
// CI states (from the explicit CI of every state).
constexpr i64 kResponseDeterminants = 1000;

std::size_t sz_mcscf(i64 n) { return static_cast<std::size_t>(n); }

i64 pair_mcscf(int i, int j) { return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i; }

// Reference-occupation class of active orbital t: doubly occupied (0),
// singly occupied (1) or empty (2) in the reference determinant.
int occupation_class(int t, int na, int nb) { return t < nb ? 0 : (t < na ? 1 : 2); }

// C^T A B for column blocks: out (m x n) = A^T B with A (N x m), B (N x n).
void at_b(double* out, const double* A, const double* B, int N, int m, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int k = 0; k < N; ++k) s += A[i64(i) * N + k] * B[i64(j) * N + k];
      out[i + i64(m) * j] = s;
    }
}

struct Layout {
  int N, nc, no, nv;
  i64 D() const { return i64(nc) * no + i64(no) * (no + 1) / 2 + i64(nc) * nv + i64(no) * nv; }
  i64 oo() const { return i64(nc) * no; }
  i64 vc() const { return oo() + i64(no) * (no + 1) / 2; }
  i64 vo() const { return vc() + i64(nc) * nv; }
};

// Master: G' = C^T G (N x (nc + no)) and the gradient in the driver's
// layout, g_pq = G'_pq - G'_qp, the active pairs inside one class zero.
// While every orbital keeps a definite sign under every two-fold operation
// of the molecule (sym), rotations between orbitals of different signs are
// zero: their gradient is zero in exact arithmetic, and the noise of the CI
// and of the sums (of another size on every process count) would otherwise
// grow along the negative curvature of a saddle point of symmetric orbitals
// and take the steps away before it is reached. Returns the largest |g|.
double gradient_mcscf(double* g, const mcscf_casscf_state& st, const Layout& l,
                      const mcscf_orbital_symmetry& sym) {
  const int N = l.N, nc = l.nc, no = l.no, nv = l.nv, nocc = nc + no;
  Mat Gp(sz_mcscf(i64(N) * nocc));
  at_b(Gp.data(), st.C.data(), st.G.data(), N, N, nocc);
  auto at = [&](int p, int q) { return Gp[sz_mcscf(p + i64(N) * q)]; };
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t) g[t + i64(no) * i] = at(nc + t, i) - at(i, nc + t);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u)
      g[l.oo() + pair_mcscf(t, u)] = occupation_class(t, st.na, st.nb) == occupation_class(u, st.na, st.nb)
                                   ? 0.0
                                   : at(nc + t, nc + u) - at(nc + u, nc + t);
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) g[l.vc() + a + i64(nv) * i] = at(nocc + a, i);
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) g[l.vo() + a + i64(nv) * t] = at(nocc + a, nc + t);
  std::vector<std::uint32_t> signs;
  if (mcscf_orbital_symmetry_signs(sym, st.C.data(), signs)) {
    const auto zero_unless_alike = [&](i64 k, int p, int q) {
      if (signs[sz_mcscf(p)] != signs[sz_mcscf(q)]) g[k] = 0.0;
    };
    for (int i = 0; i < nc; ++i)
      for (int t = 0; t < no; ++t) zero_unless_alike(t + i64(no) * i, nc + t, i);
    for (int t = 0; t < no; ++t)
      for (int u = 0; u <= t; ++u) zero_unless_alike(l.oo() + pair_mcscf(t, u), nc + t, nc + u);
    for (int i = 0; i < nc; ++i)
      for (int a = 0; a < nv; ++a) zero_unless_alike(l.vc() + a + i64(nv) * i, nocc + a, i);
    for (int t = 0; t < no; ++t)
      for (int a = 0; a < nv; ++a) zero_unless_alike(l.vo() + a + i64(nv) * t, nocc + a, nc + t);
  }
  // Round-off elements (rotations the symmetry of the orbitals forbids)
  // are exactly zero, so that the steps keep that symmetry.
  double gmax = 0.0;
  for (i64 k = 0; k < l.D(); ++k) {
    if (std::fabs(g[k]) < 1e-11) g[k] = 0.0;
    gmax = std::max(gmax, std::fabs(g[k]));
  }
  return gmax;
}

// Master: closed and virtual orbitals turned into eigenvectors of their
// blocks of the total Fock matrix; the closed columns of G follow. Orbital
// energies: block eigenvalues, and G'_tt for the active orbitals.
void semicanonical(mcscf_casscf_state& st, const Layout& l) {
  const int N = l.N;
  mcscf_canonicalize_orbitals(st.Ft.data(), st.C.data(), st.e.data(), st.s, -2);
  // G_c = F_t C_c with the rotated closed orbitals.
  for (int i = 0; i < l.nc; ++i)
    for (int mu = 0; mu < N; ++mu) {
      double s = 0.0;
      for (int nu = 0; nu < N; ++nu) s += st.Ft[sz_mcscf(mu + i64(N) * nu)] * st.C[sz_mcscf(nu + i64(N) * i)];
      st.G[sz_mcscf(mu + i64(N) * i)] = s;
    }
  for (int t = 0; t < l.no; ++t) {
    double s = 0.0;
    for (int mu = 0; mu < N; ++mu)
      s += st.C[sz_mcscf(mu + i64(N) * (l.nc + t))] * st.G[sz_mcscf(mu + i64(N) * (l.nc + t))];
    st.e[sz_mcscf(l.nc + t)] = s;
  }
}

// Master: per block 1/(d + s), d the diagonal of the orbital Hessian in
// the one-particle approximation and s = 0.125 - min d when min d < 0.125.
// With the quarter-derivative gradient, F the total Fock matrix, n_t the
// active occupations and g_t = G'_tt (half the generalised Fock diagonal):
// closed-virtual F_aa - F_ii; virtual-active n_t F_aa / 2 - g_t;
// active-closed F_tt - F_ii + n_t F_ii / 2 - g_t; active-active
// n_t F_uu / 2 + n_u F_tt / 2 - g_t - g_u. For a doubly occupied active
// orbital these are plain orbital-energy differences; a weakly occupied one
// has a small curvature against the virtual orbitals, and the plain
// differences would make the steps along those rotations far too short.
void preconditioner_mcscf(double* Z, const mcscf_casscf_state& st, const Layout& l) {
  const int N = l.N, nc = l.nc, no = l.no, nv = l.nv, nocc = nc + no;
  const double* e = st.e.data();
  Mat F(sz_mcscf(no)), n(sz_mcscf(no));
  for (int t = 0; t < no; ++t) {
    const double* Ct = st.C.data() + i64(N) * (nc + t);
    double s = 0.0;
    for (int mu = 0; mu < N; ++mu) {
      double r = 0.0;
      for (int nu = 0; nu < N; ++nu) r += st.Ft[sz_mcscf(mu + i64(N) * nu)] * Ct[nu];
      s += Ct[mu] * r;
    }
    F[sz_mcscf(t)] = s;
    n[sz_mcscf(t)] = st.gamma[sz_mcscf(t * no + t)];
  }
  auto g = [&](int t) { return e[nc + t]; };
  for (int i = 0; i < nc; ++i)
    for (int t = 0; t < no; ++t)
      Z[t + i64(no) * i] = F[sz_mcscf(t)] - e[i] + 0.5 * n[sz_mcscf(t)] * e[i] - g(t);
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u)
      Z[l.oo() + pair_mcscf(t, u)] =
          0.5 * n[sz_mcscf(t)] * F[sz_mcscf(u)] + 0.5 * n[sz_mcscf(u)] * F[sz_mcscf(t)] - g(t) - g(u);
  for (int i = 0; i < nc; ++i)
    for (int a = 0; a < nv; ++a) Z[l.vc() + a + i64(nv) * i] = e[nocc + a] - e[i];
  for (int t = 0; t < no; ++t)
    for (int a = 0; a < nv; ++a) Z[l.vo() + a + i64(nv) * t] = 0.5 * n[sz_mcscf(t)] * e[nocc + a] - g(t);
  const i64 bounds[5] = {0, l.oo(), l.vc(), l.vo(), l.D()};
  for (int b = 0; b < 4; ++b) {
    if (bounds[b + 1] == bounds[b]) continue;
    const double dmin = *std::min_element(Z + bounds[b], Z + bounds[b + 1]);
    const double shift = dmin > 0.125 ? 0.0 : 0.125 - dmin;
    for (i64 k = bounds[b]; k < bounds[b + 1]; ++k) Z[k] = 1.0 / (Z[k] + shift);
  }
}

// Master: the step in the driver's layout as a rotation vector with the
// active-active block (t > u only) and its application to C.
void rotate_mcscf(const double* x, mcscf_casscf_state& st, const Layout& l) {
  Mat r;
  r.reserve(sz_mcscf(l.D()));
  r.insert(r.end(), x, x + l.oo());
  for (int t = 1; t < l.no; ++t)
    for (int u = 0; u < t; ++u) r.push_back(x[l.oo() + pair_mcscf(t, u)]);
  r.insert(r.end(), x + l.vc(), x + l.D());
  mcscf_rotate_orbitals(r.data(), st.C.data(), st.s, 1);
}

// Master: active orbitals turned into natural orbitals of the averaged
// density, class by class for a truncated space; prints the occupations.
void natural_orbitals(mcscf_casscf_state& st, const Layout& l, bool truncated) {
  const int N = l.N, no = l.no;
  Mat occ(sz_mcscf(no), 0.0);
  for (int c = 0; c < 3; ++c) {
    std::vector<int> idx;
    for (int t = 0; t < no; ++t)
      if (!truncated || occupation_class(t, st.na, st.nb) == c) idx.push_back(t);
    if (idx.empty() || (!truncated && c > 0)) continue;
    const int n = static_cast<int>(idx.size());
    Mat P(sz_mcscf(i64(n) * (n + 1) / 2)), V(sz_mcscf(i64(n) * n)), w(sz_mcscf(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) P[sz_mcscf(pair_mcscf(i, j))] = -st.gamma[sz_mcscf(idx[i] * no + idx[j])];
    eig_sym(P.data(), V.data(), w.data(), n);
    Mat old(sz_mcscf(i64(N) * n));
    for (int i = 0; i < n; ++i)
      std::copy_n(st.C.begin() + i64(l.nc + idx[i]) * N, N, old.begin() + i64(i) * N);
    for (int k = 0; k < n; ++k) {
      double* out = st.C.data() + i64(l.nc + idx[k]) * N;
      std::fill(out, out + N, 0.0);
      for (int j = 0; j < n; ++j)
        for (int mu = 0; mu < N; ++mu) out[mu] += V[sz_mcscf(i64(k) * n + j)] * old[sz_mcscf(i64(j) * N + mu)];
      occ[sz_mcscf(idx[k])] = -w[sz_mcscf(k)];
    }
  }
  std::printf("o:\n");
  out_print_matrix(occ.data(), no, 1, 8);
  std::fflush(stdout);
}

// Collective. The lowest curvature of the orbital rotations at the orbitals
// of the last CI step (mcscf_lowest_orbital_curvature), with the response
// of the CI states from the explicit CI of a copy of the step when the space
// has few determinants: the curvature of the energy whose CI follows the
// orbitals, as the iterations minimise it. Master: its unit direction d.
double lowest_curvature(mcscf_casscf_state& st, Mat& d) {
  Mat hd;
  if (st.NT > kResponseDeterminants) return mcscf_lowest_orbital_curvature(st, d, hd);
  mcscf_casscf_state relaxed = st;
  relaxed.diag = 1;
  corr_casscf_ci_step(relaxed);
  return mcscf_lowest_orbital_curvature(relaxed, d, hd);
}

// Master: the step of length kEscapeStep along the unit direction d of
// negative curvature theta, to the side of mcscf_escape_side (downhill, or
// the same side on every run when the slope along d is round-off).
Mat escape_step(const mcscf_casscf_state& st, Mat d, double theta) {
  Mat g(d.size(), 0.0);
  mcscf_casscf_orbital_gradient(g.data(), st);
  double slope = 0.0;
  for (std::size_t k = 0; k < d.size(); ++k) slope += g[k] * d[k];
  const double side = mcscf_escape_side(st.s, st.C.data(), d.data(), slope, theta, kEscapeStep);
  for (double& v : d) v *= side * kEscapeStep;
  return d;
}

} // namespace

mcscf_casscf_result corr_mcscf_driver(const corr_mcscf_args& a) {
  mcscf_casscf_state st;
  st.s = {a.N, a.nc, a.no, a.N - a.nc - a.no};
  st.na = a.na;
  st.nb = a.nb;
  st.M = a.M;
  st.diag = 0;
  const int full_level = std::min(a.na, a.no - a.na) + std::min(a.nb, a.no - a.nb);
  const bool truncated = a.K >= 0 && a.K < full_level;
  st.level = truncated ? a.K : -1;
  // A level-truncated space is not invariant under rotations between the
  // occupation classes of the active orbitals: the curvature check takes
  // them.
  if (truncated) {
    st.s.E = 1;
    st.s.na = a.na;
    st.s.nb = a.nb;
  }
  st.NT = dci_level_space_tables(a.na, a.nb, a.no, truncated ? a.K : full_level).dimension;
  mcscf_check_state_count(a.word, a.target, a.M, st);
  st.eri = a.eri;
  st.e_nuc = a.e_nuc;
  st.weights = a.weights;
  st.weights.resize(sz_mcscf(a.M), 0.0);
  message(st.weights.data(), a.M, MSG_DOUBLE, 0, 'b');
  const Layout l{a.N, a.nc, a.no, st.s.nv};
  const i64 D = l.D(), N2 = i64(a.N) * a.N;
  const int I = std::max(a.Niter, 1);

  if (run_state.master) {
    std::printf("\n MCSCF Calculation:\n Nc = %3d, No = %2d, Na = %2d, Nb = %2d, Nv = %3d, NT=%lld\n",
                a.nc, a.no, a.na, a.nb, st.s.nv, static_cast<long long>(st.NT));
    std::fflush(stdout);
    rec_alloc(rec::mc_G, 8 * 3 * D);
    rec_alloc(rec::mc_X, 8 * D);
    rec_alloc(rec::mc_Z, 8 * 2 * i64(I) * D);
  }
  for (const char* t : {"Integral Transformation", "Configuration Interaction", "MCSCF Calculation"})
    timer_op(t, '0');
  timer_op("MCSCF Calculation", '-');
  orth_rec_orthogonalize(rec::S, rec::Ca, a.N);
  if (run_state.master) {
    const i64 np = i64(a.N) * (a.N + 1) / 2;
    Mat P(sz_mcscf(np));
    rec_read(rec::H, 0, P.data(), 8 * np);
    st.h.assign(sz_mcscf(N2), 0.0);
    for (int i = 0; i < a.N; ++i)
      for (int j = 0; j < a.N; ++j) st.h[sz_mcscf(i + i64(a.N) * j)] = P[sz_mcscf(pair_mcscf(i, j))];
    st.C.assign(sz_mcscf(N2), 0.0);
    rec_read(rec::Ca, 0, st.C.data(), 8 * N2);
    st.e.assign(sz_mcscf(a.N), 0.0);
  }
  // A complete space keeps to the symmetry of its start orbitals until it
  // reaches their stationary point (a level-truncated space, whose energy
  // changes under the active rotations, takes its steps as they come).
  const mcscf_orbital_symmetry sym = run_state.master && !truncated
                                         ? mcscf_orbital_symmetry_setup(a.N)
                                         : mcscf_orbital_symmetry{};

  Mat g(sz_mcscf(D)), Z(sz_mcscf(D)), x(sz_mcscf(D));
  mcscf_casscf_result res;
  double gmax = 0.0, e_prev = 0.0;
  int f = 0, pairs = 0, fresh = 0, escapes = 0;
  // After a saddle point: second-order steps within a trust radius.
  int second = 0;
  mcscf_orbital_trust trust;
  trust.grow_near_stationary_points();
  if (truncated) trust.keep_start_radius();
  // Newton steps from orbitals of a nearby geometry (complete spaces).
  int follow = a.follow && !truncated ? 1 : 0;
  message(&follow, 1, MSG_INT, 0, 'b');
  // The natural-orbital pass always repeats the CI, even after the last
  // iteration of the limit.
  for (int i = 0; i < I + f; ++i) {
    // The quasi-Newton update takes differences of gradients from one
    // iteration to the next: a CI converged only to a few percent of the
    // gradient puts noise of that size into them, which near a stationary
    // point of symmetric orbitals corrupts the update pairs and lets the
    // steps drift along directions of zero gradient (away from it, or to
    // another stationary point, differently for every process count). The
    // CI is therefore converged well below the orbital gradient.
    st.ci_threshold = i == 0 ? 0.1 * a.conv : std::max(kCiFraction * gmax, 0.1 * a.conv);
    message(&st.ci_threshold, 1, MSG_DOUBLE, 0, 'b');
    corr_casscf_ci_step(st);
    double time = 0.0;
    if (run_state.master) {
      if (i == 0) semicanonical(st, l);
      gmax = gradient_mcscf(g.data(), st, l, sym);
      if (i == 0) {
        preconditioner_mcscf(Z.data(), st, l);
        rec_write(rec::mc_Z, 0, Z.data(), 8 * D);
      }
    }
    message(&gmax, 1, MSG_DOUBLE, 0, 'b');
    time = timer_op("MCSCF Calculation", 't');
    if (run_state.master) {
      res.energies.assign(st.eci.begin(), st.eci.begin() + a.M);
      double e = 0.0;
      for (int k = 0; k < a.M; ++k) e += st.weights[sz_mcscf(k)] * res.energies[sz_mcscf(k)];
      std::printf("\n ITERATION %2d: E = %18.10lf (%13.10lf), g = %10.8lf, time = %6.1lf\n", i, e,
                  i == 0 ? 0.0 : e - e_prev, gmax, time);
      std::fflush(stdout);
      e_prev = e;
      if (second) trust.arrived(e);
    }
    res.iterations = i + 1;
    res.gmax = gmax;
    if (f) {
      // The pass with the natural orbitals is the last one: when it meets
      // the threshold that an iteration before it missed (the limit came
      // first), the orbitals are converged all the same, without negative
      // curvature.
      if (!res.converged && res.saddle == 0.0 && a.conv > gmax) {
        Mat d;
        const double theta = lowest_curvature(st, d);
        const bool saddle = theta < mcscf_negative_curvature && a.escape;
        res.converged = saddle ? 0 : 1;
        res.saddle = saddle ? theta : 0.0;
        if (!saddle && theta < mcscf_negative_curvature && run_state.master)
          mcscf_print_kept_saddle(e_prev, theta);
      }
      break;
    }
    // Orbitals that meet the threshold are a minimum only without negative
    // curvature of the orbital rotations. The quasi-Newton steps, driven by
    // a positive inverse Hessian, converge to a saddle point whose downhill
    // direction the gradient does not touch (one that lowers the symmetry
    // of the orbitals), and from one they crawl along negative curvature,
    // where no update pair has the curvature to enter. A step along that
    // direction leaves it, and the second-order steps of CAS-SCF, whose
    // trust radius follows negative curvature, go on to the minimum. A
    // saddle point that the run cannot leave gives no result.
    double theta = 0.0;
    if (a.conv > gmax) {
      Mat d;
      theta = lowest_curvature(st, d);
      if (a.escape && theta < mcscf_negative_curvature && escapes < mcscf_max_saddle_escapes &&
          i < I - 2) {
        ++escapes;
        if (run_state.master) {
          std::printf(" saddle point of the orbital rotations: E = %.10lf, curvature %11.4e, a step"
                      " of %4.2lf along it\n", e_prev, theta, kEscapeStep);
          std::fflush(stdout);
          const Mat step = escape_step(st, std::move(d), theta);
          mcscf_rotate_orbitals(step.data(), st.C.data(), st.s, st.s.E);
        }
        second = 1;
        follow = 0;
        continue;
      }
    }
    // One iteration before the limit the natural-orbital pass ends the run
    // as well, but unconverged orbitals give no result (the caller stops).
    if (a.conv > gmax || i == I - 2) {
      // escape=0: a saddle point that meets the threshold is the solution.
      const bool kept = !a.escape && a.conv > gmax && theta < mcscf_negative_curvature;
      const bool saddle = theta < mcscf_negative_curvature && !kept;
      res.converged = a.conv > gmax && !saddle ? 1 : 0;
      res.saddle = saddle ? theta : 0.0;
      if (kept && run_state.master) mcscf_print_kept_saddle(e_prev, theta);
      if (run_state.master) natural_orbitals(st, l, truncated);
      f = 1;
      continue;
    }
    // From the converged orbitals of a nearby geometry: Newton steps keep to
    // their stationary point (quasi-Newton steps, driven by a positive
    // inverse Hessian, leave a saddle point of the orbital rotations for
    // another solution). One longer than the quasi-Newton step limit shows
    // a start that is not near one: the quasi-Newton steps take over.
    if (follow) {
      const double threshold = std::max(0.1 * a.conv, std::min(gmax * gmax, 1e-3));
      Mat step;
      mcscf_newton_orbital_step(st, threshold, step);
      int near = 0;
      if (run_state.master) {
        double top = 0.0;
        for (double v : step) top = std::max(top, std::fabs(v));
        near = top <= kFollowStep ? 1 : 0;
        if (near) mcscf_rotate_orbitals(step.data(), st.C.data(), st.s, st.s.E);
      }
      message(&near, 1, MSG_INT, 0, 'b');
      follow = near;
      if (near) continue;
      fresh = 1;
    }
    if (second) {
      const double threshold = std::max(0.1 * a.conv, std::min(gmax * gmax, 1e-3));
      Mat step, hstep;
      mcscf_trust_orbital_step(st, threshold, trust.radius(gmax), step, hstep);
      if (run_state.master) {
        Mat gs(step.size());
        mcscf_casscf_orbital_gradient(gs.data(), st);
        trust.stepped(gs, step, hstep);
        mcscf_rotate_orbitals(step.data(), st.C.data(), st.s, st.s.E);
      }
      continue;
    }
    if (run_state.master) {
      rec_write(rec::mc_G, 0, g.data(), 8 * D);
      // A pair enters the inverse Hessian only with positive curvature
      // along the last step, s.(g - g_old) > 0: otherwise the update can
      // lose positive definiteness and the following steps climb.
      int update = 0;
      if (i >= 1 && !fresh) {
        Mat g_old(sz_mcscf(D));
        rec_read(rec::mc_G, 8 * D, g_old.data(), 8 * D);
        double sy = 0.0;
        for (i64 k = 0; k < D; ++k) sy += x[sz_mcscf(k)] * (g[sz_mcscf(k)] - g_old[sz_mcscf(k)]);
        update = sy > 0.0 ? 1 : 0;
      }
      double max_step = 0.25;
      scf_subspace_append(rec::mc_X, rec::mc_G, rec::mc_Z, &max_step, &pairs,
                          static_cast<int>(D), update);
      rec_read(rec::mc_X, 0, x.data(), 8 * D);
      rotate_mcscf(x.data(), st, l);
    }
    fresh = 0;
  }

  mcscf_print_ci_states(st, a.M);
  if (run_state.master) rec_write(rec::Ca, 0, st.C.data(), 8 * N2);
  if (a.final_density) mcscf_write_gradient_densities(st);
  if (run_state.master) {
    rec_free(rec::mc_Z);
    rec_free(rec::mc_X);
    rec_free(rec::mc_G);
  }
  // The densities over basis functions on every run (made after the work
  // records are freed: new records go on top of the store); the
  // two-particle density of a gradient only when asked (above).
  mcscf_gradient_densities(st);
  timer_op("MCSCF Calculation", '+');
  for (const char* t : {"Integral Transformation", "Configuration Interaction", "MCSCF Calculation"})
    timer_op(t, 'r');
  return res;
}

} // namespace talvero
