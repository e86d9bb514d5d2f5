/*
 * Minimises the block energy plus an optional penalty by Newton steps in the angles. An evaluation
 * transforms S and F with B, runs the orbital step, carries the returned D and W back through the
 * adjoint to block gradients and projects these onto the angles; the Hessian repeats this along
 * unit angle directions. Block work is done on the master, but the other ranks have to make the
 * same calls in the same order, since they take part in the orbital steps and the diagonalisation.
 * The derivative check tests the same objective by finite differences.
 */
#include "analysis/mbf/polarised_newton.hpp"

#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/orbital_step.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using set = std::vector<double*>;
using sets = std::vector<std::vector<double*>>;

constexpr double trust_radius_polarised_newton = 0.03125;
constexpr int batch_polarised_newton = 16;

// One spin's orbital step over the class-ordered basis.
void orbital_step(double* E, dvec& D, dvec& dD, dvec& W, dvec& dW, const double* occ,
                  const dvec& F, const dvec& S, const dvec& dF, const dvec& dS, int n, int na,
                  int nb, int nd, int nc, int split) {
  mbf_orbital_step_args s;
  s.E = E;
  s.D = D.data();
  s.W = W.data();
  s.dD = nd > 0 ? dD.data() : nullptr;
  s.dW = nd > 0 ? dW.data() : nullptr;
  s.occ = occ;
  s.F = F.data();
  s.S = S.data();
  s.dF = nd > 0 ? dF.data() : nullptr;
  s.dS = nd > 0 ? dS.data() : nullptr;
  s.n = n;
  s.na = na;
  s.nb = nb;
  s.k = nd;
  if (split)
    mbf_orbital_step_core(s, nc);
  else
    mbf_orbital_step(s);
}

// Views of the t-th block of k packed matrices of size p.
set blocks_of(mbf_polar_blocks& b) { return b.at; }

} // namespace

void mbf_block_energy_derivs(double* E, const std::vector<double*>* G,
                             const std::vector<std::vector<double*>>* H,
                             const std::vector<double*>& B,
                             const std::vector<std::vector<double*>>* I, int nd,
                             const mbf_block_energy_data& d) {
  const bool master = run_state.master != 0;
  const mbf_polar_counts& k = d.k;
  const int Nc = k.core_total(), n = Nc + k.valence_total();
  const std::size_t p = mbf_packed(n);
  const int nspin = d.two_spin ? 2 : 1;
  const double* F[2] = {d.Fa, d.Fb};
  const double* occ[2] = {d.occ_a, d.occ_b};
  dvec Sp(p), dS(p * static_cast<std::size_t>(nd));
  dvec Fp[2], dF[2], D[2], dD[2], W[2], dW[2];
  for (int s = 0; s < nspin; ++s) {
    Fp[s].assign(p, 0.0);
    dF[s].assign(p * static_cast<std::size_t>(nd), 0.0);
    D[s].assign(p, 0.0);
    W[s].assign(p, 0.0);
    dD[s].assign(p * static_cast<std::size_t>(nd), 0.0);
    dW[s].assign(p * static_cast<std::size_t>(nd), 0.0);
  }
  if (master) {
    mbf_block_transform_sym(Sp.data(), d.S, B, nullptr, k);
    for (int t = 0; t < nd; ++t) mbf_block_transform_sym(dS.data() + p * t, d.S, B, &(*I)[t], k);
    for (int s = 0; s < nspin; ++s) {
      mbf_block_transform_sym(Fp[s].data(), F[s], B, nullptr, k);
      for (int t = 0; t < nd; ++t)
        mbf_block_transform_sym(dF[s].data() + p * t, F[s], B, &(*I)[t], k);
    }
  }
  double Es[2] = {0.0, 0.0};
  if (nspin == 1) {
    // One call takes both counts, na and nb. With two spins each call has its own F and
    // occupations and passes its count with nb = 0.
    orbital_step(&Es[0], D[0], dD[0], W[0], dW[0], d.occ_a, Fp[0], Sp, dF[0], dS, n, d.na, d.nb,
                 nd, Nc, k.split);
  } else {
    orbital_step(&Es[0], D[0], dD[0], W[0], dW[0], occ[0], Fp[0], Sp, dF[0], dS, n, d.na, 0, nd,
                 Nc, k.split);
    orbital_step(&Es[1], D[1], dD[1], W[1], dW[1], occ[1], Fp[1], Sp, dF[1], dS, n, d.nb, 0, nd,
                 Nc, k.split);
  }
  if (!master) return;
  *E = Es[0] + Es[1];
  if (nspin == 2) {
    // Both spins share one S, so their W can be summed and carried back once; D stays per spin
    // because it pairs with that spin's F.
    for (std::size_t q = 0; q < W[0].size(); ++q) W[0][q] += W[1][q];
    for (std::size_t q = 0; q < dW[0].size(); ++q) dW[0][q] += dW[1][q];
  }
  if (G) {
    mbf_block_transform_sym_grad(W[0].data(), d.S, B, *G, k);
    for (int s = 0; s < nspin; ++s) mbf_block_transform_sym_grad(D[s].data(), F[s], B, *G, k);
  }
  for (int t = 0; t < nd; ++t) {
    const set& It = (*I)[t];
    const set& Ht = (*H)[t];
    // Product rule for the gradient 2 A B W along I_t: 2 A I_t W from the moved blocks plus 2 A B
    // dW from the changed weights. The spin loop does the same with F and D.
    mbf_block_transform_sym_grad(W[0].data(), d.S, It, Ht, k);
    mbf_block_transform_sym_grad(dW[0].data() + p * t, d.S, B, Ht, k);
    for (int s = 0; s < nspin; ++s) {
      mbf_block_transform_sym_grad(D[s].data(), F[s], It, Ht, k);
      mbf_block_transform_sym_grad(dD[s].data() + p * t, F[s], B, Ht, k);
    }
  }
}

void mbf_block_energy_gradient(double* E, const std::vector<double*>* G,
                               const std::vector<double*>& B, const mbf_block_energy_data& d) {
  mbf_block_energy_derivs(E, G, nullptr, B, nullptr, 0, d);
}

double mbf_block_objective(double* g, double* H, double* penalty, const std::vector<double*>& B,
                           const mbf_block_energy_data& d, const mbf_shell_atoms* pen) {
  const bool master = run_state.master != 0;
  const mbf_polar_counts& k = d.k;
  const int nx = k.angles();
  const bool on = pen && pen->ws > 0.0;
  mbf_polar_blocks G(k);
  double E = 0.0, P = 0.0;
  mbf_block_energy_gradient(&E, &G.at, B, d);
  // The penalty goes into G but not into E: g belongs to E + P, while the return value is the bare
  // energy (0 off the master).
  if (master && on) mbf_shell_penalty(&P, &G.at, nullptr, B, nullptr, *pen, 0);
  if (master) {
    std::fill(g, g + nx, 0.0);
    mbf_block_rotation_gradient(g, G.at, B, k);
  }
  if (penalty) *penalty = P;
  if (!H) return E;
  std::vector<mbf_polar_blocks> Ib(static_cast<std::size_t>(batch_polarised_newton), G), Hb(Ib);
  sets I(batch_polarised_newton), Hs(batch_polarised_newton);
  for (int t = 0; t < batch_polarised_newton; ++t) I[t] = Ib[t].at, Hs[t] = Hb[t].at;
  dvec x(static_cast<std::size_t>(nx), 0.0), h(x.size());
  for (int j0 = 0; j0 < nx; j0 += batch_polarised_newton) {
    const int J = std::min(batch_polarised_newton, nx - j0);
    if (master) {
      // The batch call accumulates the gradient anew and the curvature term needs it once, so G is
      // cleared per batch.
      G.zero();
      for (int t = 0; t < J; ++t) {
        std::fill(x.begin(), x.end(), 0.0);
        x[j0 + t] = 1.0;
        // Mode -1 gives B K(x) alone, the first-order change of B; the K^2 part enters through the
        // curvature call.
        mbf_block_rotate(x.data(), I[t], B, k, -1);
        Hb[t].zero();
      }
    }
    double scratch = 0.0;
    mbf_block_energy_derivs(&scratch, &G.at, &Hs, B, &I, J, d);
    if (!master) continue;
    if (on) mbf_shell_penalty(&scratch, &G.at, &Hs, B, &I, *pen, J);
    for (int t = 0; t < J; ++t) {
      std::fill(h.begin(), h.end(), 0.0);
      mbf_block_rotation_gradient(h.data(), Hs[t], B, k);
      // The unit vector is rebuilt per direction because the curvature call overwrites x.
      std::fill(x.begin(), x.end(), 0.0);
      x[j0 + t] = 1.0;
      mbf_block_rotation_curvature(h.data(), x.data(), G.at, B, k);
      std::copy(h.begin(), h.end(), H + static_cast<std::ptrdiff_t>(nx) * (j0 + t));
    }
  }
  return E;
}

int mbf_mpbf_newton(const mbf_mpbf_newton_args& a) {
  const bool master = run_state.master != 0;
  const mbf_block_energy_data& d = a.energy;
  const mbf_polar_counts& k = d.k;
  int nx = k.angles();
  // Reference for the printed energy change, read before the loop overwrites *a.E.
  const double E0 = *a.E;
  if (master) std::printf(" nx = %d\n", nx);
  message(&nx, 1, MSG_INT, 0, 'b');
  if (a.maxit <= 0) return 0;
  const bool on = a.penalty && a.penalty->ws > 0.0;
  const std::size_t nn = static_cast<std::size_t>(nx) * nx;
  dvec H(nn), Hp(mbf_packed(nx)), lam(static_cast<std::size_t>(nx)), g(lam.size()), p(lam.size()),
      gt(lam.size()), q(lam.size());
  // Copies the pointers, not the blocks, so the rotations below change the caller's a.B.
  set B = blocks_of(*a.B);
  int converged = 0, it = 0, result = 0;
  for (;;) {
    double P = 0.0;
    const double E = mbf_block_objective(g.data(), nullptr, &P, B, d, a.penalty);
    if (master) {
      *a.E = E;
      double dE = E - E0;
      // Keeps a change such as -4e-11 from printing as -0.0000000000.
      if (std::fabs(dE) < 1e-10) dE = 0.0;
      double gn = 0.0;
      for (double v : g) gn += v * v;
      std::printf(" it=%2d: E=%12.10lf", it, dE);
      if (on) std::printf(",%12.10lf", P);
      std::printf(" g=%10.8lf", std::sqrt(gn));
    }
    // The flag stems from the previous pass, so the final blocks are evaluated and printed before
    // leaving. Testing it ahead of the limit lets a last step count: maxit = 2 allows one step,
    // and the second pass returns 1 if that step was short enough. maxit = 1 evaluates without
    // stepping.
    if (converged) {
      if (master) std::printf(" conv!\n");
      result = 1;
      break;
    }
    if (++it == a.maxit) {
      if (master) std::printf(" ?\n");
      break;
    }
    mbf_block_objective(g.data(), H.data(), nullptr, B, d, a.penalty);
    if (master) {
      for (int j = 0; j < nx; ++j)
        for (int i = 0; i <= j; ++i) {
          // The columns of H come from separate directional derivatives, so the two triangles are
          // averaged.
          const double s = 0.5 * (H[i + static_cast<std::size_t>(j) * nx] + H[j + static_cast<std::size_t>(i) * nx]);
          Hp[static_cast<std::size_t>(j) * (j + 1) / 2 + i] = s;
        }
    }
    eig_sym_mpi(Hp.data(), H.data(), lam.data(), nx);
    if (master) {
      for (int e = 0; e < nx; ++e) {
        double s = 0.0;
        // H now holds the eigenvectors as columns, and gt is the gradient in that basis.
        for (int i = 0; i < nx; ++i) s += H[static_cast<std::size_t>(e) * nx + i] * g[i];
        gt[e] = s;
      }
      vec_trust_step_eigbasis(p.data(), q.data(), gt.data(), lam.data(), H.data(), nullptr,
                              trust_radius_polarised_newton, nx, nx, 1);
      double dn = 0.0;
      for (double v : p) dn += v * v;
      dn = std::sqrt(dn);
      // Convergence is judged by the step length; the step is applied either way.
      converged = dn <= a.tol ? 1 : 0;
      mbf_block_rotate(p.data(), B, B, k, 1);
      // Turning functions within their classes changes what each angle mixes, so g and H of this
      // pass do not carry over to the next. With one spin Fa is passed twice and the average is Fa
      // itself.
      mbf_atom_block_canonicalize(B, a.eps->at, d.Fa, d.two_spin ? d.Fb : d.Fa, k);
      std::printf(" d=%10.8lf\n", dn);
      std::fflush(stdout);
    }
    // All ranks have to leave the loop on the same pass.
    message(&converged, 1, MSG_INT, 0, 'b');
  }
  return result;
}

void mbf_block_derivative_check(double* max_gradient, double* max_hessian,
                                const std::vector<double*>& B, const mbf_block_energy_data& d,
                                const mbf_shell_atoms* pen) {
  const bool master = run_state.master != 0;
  const mbf_polar_counts& k = d.k;
  const int nx = k.angles();
  const std::size_t nn = static_cast<std::size_t>(nx) * nx;
  dvec g(static_cast<std::size_t>(nx)), H(nn), gs(g.size()), x(g.size(), 0.0);
  mbf_block_objective(g.data(), H.data(), nullptr, B, d, pen);
  mbf_polar_blocks R(k);
  // f at B U(x) (energy plus penalty).
  auto f = [&](const dvec& y) {
    // Mode 1 agrees with exp K to second order, as far as the differences below need. R takes the
    // rotated blocks and gs the gradient, so B and g stay intact.
    if (master) mbf_block_rotate(y.data(), R.at, B, k, 1);
    double P = 0.0;
    const double E = mbf_block_objective(gs.data(), nullptr, &P, R.at, d, pen);
    return E + P;
  };
  const double h = 1.0 / 65536.0, h2 = 1.0 / 4096.0;
  double dg = 0.0, dh = 0.0;
  for (int j = 0; j < nx; ++j) {
    x[j] = h;
    const double fp = f(x);
    x[j] = -h;
    const double fm = f(x);
    x[j] = 0.0;
    // This is (fp - fm) / (2h) with h = 1/65536.
    const double diff = g[j] - (fp - fm) * 0.5 * 65536.0;
    if (master) std::printf(" g(%3d)=%12.8lf (%11.8lf)\n", j + 1, g[j], diff);
    dg = std::max(dg, std::fabs(diff));
  }
  for (int j = 0; j < nx; ++j)
    for (int i = 0; i <= j; ++i) {
      double s = 0.0;
      for (int a = -1; a <= 1; a += 2)
        for (int b = -1; b <= 1; b += 2) {
          // Adding rather than assigning covers i = j: x[i] becomes 2 h2, 0, 0 or -2 h2, and s /
          // (4 h2^2) is the second difference (f(2 h2) - 2 f(0) + f(-2 h2)) / (2 h2)^2.
          x[i] += a * h2;
          x[j] += b * h2;
          s += a * b * f(x);
          x[i] = 0.0;
          x[j] = 0.0;
        }
      const double num = s / (4.0 * h2 * h2);
      const double ana = 0.5 * (H[i + static_cast<std::size_t>(j) * nx] + H[j + static_cast<std::size_t>(i) * nx]);
      dh = std::max(dh, std::fabs(num - ana));
    }
  if (master) {
    std::printf("H:\n");
    out_print_matrix(H.data(), nx, nx, 8);
    std::printf("max=%5.0e\n", dh);
  }
  if (max_gradient) *max_gradient = dg;
  if (max_hessian) *max_hessian = dh;
}

} // namespace talvero
