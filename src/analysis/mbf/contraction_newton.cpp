/*
 * Lowers the MBF energy over rotations of the per-atom contraction blocks by a trust-limited
 * Newton iteration, optionally with an added atom energy of weight w. Each pass evaluates energy
 * and gradient at the current blocks, builds the full Hessian in batches of columns, diagonalises
 * it and rotates X by the resulting step, after which X is canonicalised again. The master decides
 * and updates; the other processes take part in the shared transforms and the eigenvalue solve, so
 * the collective calls and the exit from the loop have to stay in step everywhere.
 */
#include "analysis/mbf/contraction_newton.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/contraction_energy.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Directions per Hessian pass; it bounds the number of direction and result tables held in D and
// H.
constexpr int batch = 16;
constexpr double trust_radius = 0.125;

// One atom's kept-column energy and derivatives, weight x.
void atom_energy_block(double* E, const mbf_block_table* G, const std::vector<mbf_block_table>* D,
                       const mbf_block_table& X, const std::vector<mbf_block_table>* H,
                       const mbf_block_table& A, double x, const int* n_l, const int* c,
                       const int* o, int lmax, int atom, int k) {
  dvec R;
  for (int l = 0; l <= lmax; ++l) {
    const int n = n_l[l], m = c[l] + o[l], d = 2 * l + 1;
    if (n < 1 || m < 1) continue;
    const double* Al = A.at(atom, l);
    const double* Xl = X.at(atom, l);
    R.assign(static_cast<std::size_t>(n) * m, 0.0);
    mat_mult_blocked(Al, Xl, R.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
    // For the kept columns X of one shell the energy is x (2l+1) tr(X^T A X), so with symmetric A
    // the gradient is 2x (2l+1) A X, and its change along D_t is the same expression with D_t,
    // exact because the form is quadratic. With l = 1 and w = 0.5, x is 1 and the two factors are
    // 3 and 6.
    double tr = 0.0;
    for (std::size_t i = 0; i < R.size(); ++i) tr += Xl[i] * R[i];
    *E += x * d * tr;
    if (G) {
      double* Gl = G->at(atom, l);
      for (std::size_t i = 0; i < R.size(); ++i) Gl[i] += 2.0 * x * d * R[i];
    }
    for (int t = 0; t < k; ++t)
      mat_mult_blocked(Al, (*D)[static_cast<std::size_t>(t)].at(atom, l),
                       (*H)[static_cast<std::size_t>(t)].at(atom, l), n, n, m, 2.0 * x * d, 1.0, 0, 1, 1);
  }
}

// Runs on the master, the only process with Fbar filled. Fbar stays fixed during the iteration
// because the AO Fock matrices do not change.
void canonicalize(const mbf_contract_args& a, const mbf_block_table& Fbar) {
  mbf_natural_blocks_args n;
  n.X = a.X;
  n.e = a.e;
  n.A = &Fbar;
  n.n_l = a.n_l;
  n.c = a.c;
  n.o = a.o;
  n.lmax = a.lmax;
  n.count = a.count;
  n.split = a.split;
  mbf_atom_natural_blocks(n);
}

void zero_contraction_newton(const mbf_block_table& t) {
  // The last pointer marks the end of the data, so front to back spans all blocks; a table that
  // was never allocated has no pointers and is left alone.
  if (!t.ptr.empty()) std::fill(t.ptr.front(), t.ptr.back(), 0.0);
}

// The master's packed AO matrix of N functions on every process: the
// others receive a copy (returned; the master's is empty).
std::vector<double> share_matrix(const double* A, int N) {
  const std::int64_t p = static_cast<std::int64_t>(N) * (N + 1) / 2;
  std::vector<double> copy(static_cast<std::size_t>(p));
  if (run_state.master) std::copy(A, A + p, copy.begin());
  message_long(copy.data(), p, MSG_DOUBLE, 0, 'b');
  if (run_state.master) copy.clear();
  return copy;
}

// The master's blocks to every process.
void share_blocks(const mbf_block_table& X) {
  if (!X.ptr.empty()) message_long(X.ptr.front(), X.ptr.back() - X.ptr.front(), MSG_DOUBLE, 0, 'b');
}

} // namespace

void mbf_atom_energy(double* E, const mbf_block_table* G,
                     const std::vector<mbf_block_table>* D, const mbf_block_table& X,
                     const std::vector<mbf_block_table>* H, const mbf_block_table& A, double w,
                     const int* const* n_l, const int* const* c, const int* const* o,
                     const int* lmax, int count, int k) {
  for (int atom = 0; atom < count; ++atom)
    atom_energy_block(E, G, D, X, H, A, 2.0 * w, n_l[atom], c[atom], o[atom], lmax[atom], atom, k);
}

void mbf_contract_newton(const mbf_contract_args& a) {
  const bool master = run_state.master != 0;
  const int flag = a.split ? 1 : 0;
  mbf_count_tables t;
  t.lmax = a.lmax;
  t.n = a.n_l;
  t.nc = a.c;
  t.no = a.o;
  t.count = a.count;
  // Shell-averaged Fock blocks (both spins averaged) for the canonicalisation.
  mbf_block_table Fbar, G;
  if (master) {
    mbf_alloc_element_blocks(&Fbar, a.n_l, a.lmax, a.count, 0);
    mbf_shell_average(Fbar, a.Fa, a.n_l, a.lmax, nullptr, a.count, 1.0);
    if (a.two_spin) {
      mbf_shell_average(Fbar, a.Fb, a.n_l, a.lmax, nullptr, a.count, 1.0);
      for (double& v : Fbar.data) v *= 0.5;
    }
    // With maxit = 1 the blocks are only evaluated, so they are left as given; steps, and with
    // them canonicalisation, take place from maxit = 2 on.
    if (a.maxit > 1) canonicalize(a, Fbar);
    G = *a.X;
  }
  int nx = master ? mbf_count_rotation_params(nullptr, a.n_l, a.c, a.o, a.lmax, a.count, flag) : 0;
  const double E0 = master ? *a.E : 0.0;
  const double E2_0 = master && a.E2 ? *a.E2 : 0.0;
  if (master) std::printf(" nx = %d\n", nx);
  message(&nx, 1, 1, 0, 'b');
  const std::size_t nxs = static_cast<std::size_t>(nx);
  // On several processes every one holds S, F and the blocks, and the
  // transforms of the Hessian directions are dealt over them.
  const bool shared = run_state.nproc > 1;
  std::vector<double> Sl, Fal, Fbl;
  if (shared && a.maxit > 0) {
    const int N = mbf_count_functions(nullptr, a.n_l, a.lmax, nullptr, a.count);
    Sl = share_matrix(a.S, N);
    Fal = share_matrix(a.Fa, N);
    if (a.two_spin) Fbl = share_matrix(a.Fb, N);
  }
  std::vector<mbf_block_table> D, H;
  if (master || shared) {
    D.assign(static_cast<std::size_t>(std::min(nx, batch)), *a.X);
    H = D;
  }
  dvec g(nxs), Hd(nxs * nxs), Hp(mbf_packed(nx)), V(nxs * nxs), lam(nxs), gt(nxs), p(nxs), q(nxs);
  mbf_energy_args ea;
  ea.E = a.E;
  ea.X = a.X;
  ea.Fa = a.Fa;
  ea.Fb = a.Fb;
  ea.S = a.S;
  ea.occ_a = a.oa;
  ea.occ_b = a.ob;
  ea.lmax = a.lmax;
  ea.n_l = a.n_l;
  ea.c_l = a.c;
  ea.o_l = a.o;
  ea.natoms = a.count;
  ea.na = a.na;
  ea.nb = a.nb;
  ea.two_spin = a.two_spin;
  ea.split = a.split;
  ea.shared = shared ? 1 : 0;
  if (shared && !master) {
    ea.S = Sl.data();
    ea.Fa = Fal.data();
    ea.Fb = Fbl.data();
  }
  int converged = 0;
  for (int it = 0; a.maxit > 0;) {
    if (master) zero_contraction_newton(G);
    // The master has rotated X since the last pass, or canonicalised it before the first, so the
    // other copies are out of date.
    if (shared) share_blocks(*a.X);
    ea.G = master ? &G : nullptr;
    ea.k = 0;
    mbf_energy_gradient(ea);
    if (master) {
      // The atom energy is reported in E2 and not in E, but its gradient joins G, so the steps act
      // on the sum of both. E2 is cleared first since mbf_atom_energy adds to it.
      if (a.w > 0.0) {
        *a.E2 = 0.0;
        mbf_atom_energy(a.E2, &G, nullptr, *a.X, nullptr, *a.A, a.w, a.n_l, a.c, a.o, a.lmax,
                        a.count, 0);
      }
      std::fill(g.begin(), g.end(), 0.0);
      mbf_rotation_gradient(g.data(), G, *a.X, t, flag);
      double gn = 0.0;
      for (double v : g) gn += v * v;
      std::printf(" it=%2d: E=%12.10lf", it, *a.E - E0);
      if (a.w > 0.0) {
        const double d2 = *a.E2 - E2_0;
        std::printf(",%12.10lf", std::fabs(d2) > 1e-10 ? d2 : 0.0);
      }
      std::printf(" g=%10.8lf", std::sqrt(gn));
    }
    if (converged) {
      if (master) std::printf(" conv!\n");
      break;
    }
    // The limit maxit counts evaluations: with maxit = 3 they are printed as it = 0, 1 and 2, with
    // at most two steps in between.
    if (++it == a.maxit) {
      if (master) std::printf(" ?\n");
      break;
    }
    // Hessian columns from directional derivatives, 16 at a time.
    for (int j0 = 0; j0 < nx; j0 += batch) {
      const int kb = std::min(batch, nx - j0);
      // Each batch adds the gradient to G once more; without the clearing the curvature term would
      // see it several times over.
      if (master) zero_contraction_newton(G);
      if (master || shared) {
        for (int s = 0; s < kb; ++s) {
          dvec x(nxs, 0.0);
          x[static_cast<std::size_t>(j0 + s)] = 1.0;
          mbf_rotate_coefficients(x.data(), D[static_cast<std::size_t>(s)], *a.X, t, flag, -1);
          zero_contraction_newton(H[static_cast<std::size_t>(s)]);
        }
      }
      std::vector<mbf_block_table> Dk, Hk;
      if (master || shared) {
        Dk.assign(D.begin(), D.begin() + kb);
        Hk.assign(H.begin(), H.begin() + kb);
      }
      ea.I = &Dk;
      ea.H = &Hk;
      ea.k = kb;
      // The energy at X is known already; the throwaway Ed and E2d keep the reported E and E2
      // untouched.
      double Ed = 0.0;
      ea.E = &Ed;
      mbf_energy_gradient(ea);
      ea.E = a.E;
      if (!master) continue;
      if (a.w > 0.0) {
        double E2d = 0.0;
        mbf_atom_energy(&E2d, &G, &Dk, *a.X, &Hk, *a.A, a.w, a.n_l, a.c, a.o, a.lmax, a.count, kb);
      }
      for (int s = 0; s < kb; ++s) {
        dvec h(nxs, 0.0), x(nxs, 0.0);
        x[static_cast<std::size_t>(j0 + s)] = 1.0;
        mbf_rotation_gradient(h.data(), Hk[static_cast<std::size_t>(s)], *a.X, t, flag);
        mbf_rotation_curvature(h.data(), x.data(), G, *a.X, t, flag);
        std::copy(h.begin(), h.end(), Hd.begin() + static_cast<std::ptrdiff_t>(nxs * static_cast<std::size_t>(j0 + s)));
      }
    }
    if (master)
      for (int i = 0; i < nx; ++i)
        for (int j = 0; j <= i; ++j)
          Hp[mbf_packed(i) + static_cast<std::size_t>(j)] =
              0.5 * (Hd[static_cast<std::size_t>(i) + nxs * static_cast<std::size_t>(j)] +
                     Hd[static_cast<std::size_t>(j) + nxs * static_cast<std::size_t>(i)]);
    eig_sym_mpi(Hp.data(), V.data(), lam.data(), nx);
    if (master) {
      for (int i = 0; i < nx; ++i) {
        // The plain Newton step -g/lambda climbs along a direction of negative curvature. With g =
        // 0.1 and lambda = -0.5 it is +0.2; with the absolute value it is -0.2 and goes downhill.
        lam[static_cast<std::size_t>(i)] = std::fabs(lam[static_cast<std::size_t>(i)]);
        double s = 0.0;
        for (int r = 0; r < nx; ++r)
          s += V[static_cast<std::size_t>(r) + nxs * static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(r)];
        gt[static_cast<std::size_t>(i)] = s;
      }
      double mu = 0.0;
      vec_trust_step_eigbasis(p.data(), q.data(), gt.data(), lam.data(), V.data(), &mu, trust_radius,
                              nx, nx, 1);
      double d = 0.0;
      for (double v : p) d += v * v;
      d = std::sqrt(d);
      // The step is applied even when it is short enough to converge; the loop then makes one last
      // evaluation, so the reported E belongs to the final blocks.
      converged = d <= a.tol;
      mbf_rotate_coefficients(p.data(), *a.X, *a.X, t, flag, 1);
      canonicalize(a, Fbar);
      std::printf(" d=%10.8lf\n", d);
      std::fflush(stdout);
    }
    // Only the master knows the step length; without this message the others would stay in the
    // loop and wait in a collective call.
    message(&converged, 1, 1, 0, 'b');
  }
}

} // namespace talvero
