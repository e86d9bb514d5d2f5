/*
 * Compares the analytic derivative drivers of the density blocks with central differences. A small
 * helper binds G and the atom kinds, and rebuilds the blocks, their contraction with G and the
 * gradients at whatever parameters, targets or coordinates it is handed. A check evaluates its
 * driver at the unshifted point, then moves one parameter, coordinate or direction at a time both
 * ways, prints what it finds and returns the largest absolute deviation. G stays constant
 * throughout, so the differentiated quantity is linear in the blocks and its second derivatives
 * come from the response of D alone.
 */
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Holds pointers only, so the caller's arrays must stay alive as long as the object does. The
// methods take p, the targets and R as arguments, which lets a check pass shifted copies and leave
// the caller's data alone.
struct CheckSystem {
  const double *G, *R0;
  const int* L;
  int n, lb, P;
  CheckSystem(const double* G_, const double* R_, const int* L_, int n_)
      : G(G_), R0(R_), L(L_), n(n_), lb(dm_block_vector_length(L_, n_)) {
    int b = 0;
    for (int a = 0; a < n; ++a) b += L[a] != 0;
    // Length of p, with b the number of atoms of nonzero L: n = 3 and b = 2 give 2 + 3 + 3 = 8. It
    // has to agree with param_length in the derivative drivers, because directions are laid out
    // with a stride built on it.
    P = b + n * (n - 1) / 2 + 3 * b * (b - 1) / 2;
  }
  Vec blocks(const Vec& p, const Vec& ne, const Vec& R) const {
    Vec D(lb), w(n, 1.0);
    dm_density_blocks(D.data(), p.data(), ne.data(), R.data(), w.data(), L, 0.0, n);
    return D;
  }
  double energy(const Vec& p, const Vec& ne, const Vec& R) const {
    // D is recomputed for the arguments given, while G is not, so a difference of two energies
    // tests the chain through D.
    const Vec D = blocks(p, ne, R);
    return dm_blocks_dot(nullptr, G, D.data(), L, n);
  }
  // (gp, gn).
  Vec grad_params(const Vec& p, const Vec& ne, const Vec& R) const {
    // The driver expects blocks that belong to its p and R, so D is rebuilt here at the shifted
    // point; reusing the unshifted blocks would spoil the quotients.
    const Vec D = blocks(p, ne, R);
    // One vector holds both gradients, P parameter entries and then n target entries from index P.
    // It starts at zero because the driver adds to it.
    Vec g(P + n, 0.0);
    dm_block_energy_grad_params(g.data(), p.data(), g.data() + P, G, D.data(), R.data(), L, n);
    return g;
  }
  Vec grad_coord(const Vec& p, const Vec& ne, const Vec& R) const {
    const Vec D = blocks(p, ne, R);
    Vec g(3 * n, 0.0);
    dm_block_energy_grad_coord(g.data(), G, D.data(), p.data(), R.data(), L, n);
    return g;
  }
};

// Returns the largest |a - b| over m entries, 0 for m = 0. If d is given it is resized and
// receives the signed differences, so one vector can serve for lengths nc and lb in turn.
double max_diff(const double* a, const double* b, int m, Vec* d = nullptr) {
  double w = 0;
  if (d) d->resize(m);
  for (int k = 0; k < m; ++k) {
    w = std::max(w, std::fabs(a[k] - b[k]));
    if (d) (*d)[k] = a[k] - b[k];
  }
  return w;
}
void row(const double* v, int m) { out_print_matrix(v, 1, -m, 0); }

// The step is a power of two, so the factor 2048 in the quotients is exactly 1 / (2 h) for h =
// 1/4096.
constexpr double kStep12 = 1.0 / 4096.0;

} // namespace

double dm_check_grad_params(const double* G, const double* p, const double* n_el,
                            const double* R, const int* L, int n) {
  const CheckSystem s(G, R, L, n);
  const Vec p0(p, p + s.P), ne(n_el, n_el + n), R0(R, R + 3 * n);
  const Vec g = s.grad_params(p0, ne, R0);
  // This is 2^-16, which makes the 32768 = 2^15 below exactly 1 / (2 h).
  const double h = 1.52587890625e-05;
  double worst = 0;
  for (int i = 0; i < s.P; ++i) {
    Vec pp = p0, pm = p0;
    pp[i] += h, pm[i] -= h;
    const double q = (s.energy(pp, ne, R0) - s.energy(pm, ne, R0)) * 32768;
    std::printf("y(%3d) = %13.10lf (%13.10lf)\n", i + 1, g[i], g[i] - q);
    worst = std::max(worst, std::fabs(g[i] - q));
  }
  return worst;
}

double dm_check_coord_derivs(const double* G, const double* p, const double* n_el,
                             const double* R, const int* L, int n) {
  const CheckSystem s(G, R, L, n);
  const Vec p0(p, p + s.P), ne(n_el, n_el + n), R0(R, R + 3 * n);
  const int nc = 3 * n;
  const Vec D0 = s.blocks(p0, ne, R0), g = s.grad_coord(p0, ne, R0);
  // Hc has to start at zero because its driver accumulates, while dD is overwritten by its own. Hc
  // stores the lower triangle row by row: two atoms give nc = 6 and 21 values.
  Vec Hc(static_cast<std::size_t>(nc) * (nc + 1) / 2, 0.0), dD(static_cast<std::size_t>(nc) * s.lb);
  dm_block_energy_hess_coord(Hc.data(), G, D0.data(), p0.data(), R0.data(), L, n);
  dm_density_blocks_dcoord(dD.data(), p0.data(), D0.data(), R0.data(), L, n);
  double worst = 0;
  Vec diff;
  for (int i = 0; i < nc; ++i) {
    Vec Rp = R0, Rm = R0;
    Rp[i] += kStep12, Rm[i] -= kStep12;
    const double q = (s.energy(p0, ne, Rp) - s.energy(p0, ne, Rm)) * 0.5 * 4096;
    std::printf("g(%2d) = %13.10lf (%13.10lf)\n", i + 1, g[i], g[i] - q);
    worst = std::max(worst, std::fabs(g[i] - q));
    // Hessian columns are compared with differences of the analytic gradient, which was itself
    // tested against the energy just above. Second differences of the energy would divide
    // round-off by h squared.
    const Vec gp = s.grad_coord(p0, ne, Rp), gm = s.grad_coord(p0, ne, Rm);
    Vec col(nc), qc(nc);
    for (int j = 0; j < nc; ++j) {
      // Only pairs with row >= column are stored, so the indices swap beyond the diagonal: i = 1,
      // j = 4 reads element 4 * 5 / 2 + 1 = 11.
      col[j] = Hc[i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i];
      qc[j] = (gp[j] - gm[j]) * 2048;
    }
    double m = max_diff(col.data(), qc.data(), nc, &diff);
    std::printf("max=%5.0e\n", m);
    row(col.data(), nc);
    row(diff.data(), nc);
    worst = std::max(worst, m);
    const Vec Dp = s.blocks(p0, ne, Rp), Dm = s.blocks(p0, ne, Rm);
    Vec qd(s.lb);
    for (int e = 0; e < s.lb; ++e) qd[e] = (Dp[e] - Dm[e]) * 2048;
    const double* a = dD.data() + static_cast<std::size_t>(i) * s.lb;
    m = max_diff(a, qd.data(), s.lb, &diff);
    std::printf("dx: max=%5.0e\n", m);
    row(a, s.lb);
    row(diff.data(), s.lb);
    worst = std::max(worst, m);
  }
  return worst;
}

double dm_check_hess_coord_param(const double* G, const double* p, const double* n_el,
                                 const double* R, const int* L, int n) {
  const CheckSystem s(G, R, L, n);
  const Vec p0(p, p + s.P), ne(n_el, n_el + n), R0(R, R + 3 * n);
  const int nc = 3 * n;
  const Vec D0 = s.blocks(p0, ne, R0);
  // Both outputs are accumulated by the driver and so start at zero. Coordinate i owns P
  // consecutive values in gp1 and n in gn1.
  Vec gp1(static_cast<std::size_t>(nc) * s.P, 0.0), gn1(static_cast<std::size_t>(nc) * n, 0.0);
  dm_block_energy_hess_coord_param(gp1.data(), p0.data(), gn1.data(), G, D0.data(), R0.data(), L,
                                   s.P, n);
  double worst = 0;
  for (int i = 0; i < nc; ++i) {
    Vec Rp = R0, Rm = R0;
    Rp[i] += kStep12, Rm[i] -= kStep12;
    const Vec a = s.grad_params(p0, ne, Rp), b = s.grad_params(p0, ne, Rm);
    // The quotients keep the joint layout of grad_params: the first P are compared with gp1, the n
    // behind them with gn1.
    Vec q(s.P + n);
    for (std::size_t k = 0; k < q.size(); ++k) q[k] = (a[k] - b[k]) * 2048;
    const double* x = gp1.data() + static_cast<std::size_t>(i) * s.P;
    const double* y = gn1.data() + static_cast<std::size_t>(i) * n;
    const double mg = max_diff(x, q.data(), s.P), mv = max_diff(y, q.data() + s.P, n);
    std::printf("gx(%2d): max=%5.0e\n", i + 1, mg);
    row(x, s.P);
    row(q.data(), s.P);
    std::printf("vx(%2d): max=%5.0e\n", i + 1, mv);
    row(y, n);
    row(q.data() + s.P, n);
    worst = std::max({worst, mg, mv});
  }
  return worst;
}

double dm_check_hess_param(const double* G, const double* p, const double* dirs,
                           const double* n_el, const double* dn, const double* R, const int* L,
                           int n) {
  const CheckSystem s(G, R, L, n);
  const Vec p0(p, p + s.P), ne(n_el, n_el + n), R0(R, R + 3 * n);
  // A direction takes P + lb slots in dirs, of which the first P are read here as the parameter
  // shift. gp1 uses the same stride.
  const int k = 3 * n, stride = s.P + s.lb;
  const Vec D0 = s.blocks(p0, ne, R0);
  Vec dD(static_cast<std::size_t>(k) * s.lb), gp1(static_cast<std::size_t>(k) * stride, 0.0),
      gn1(static_cast<std::size_t>(k) * n, 0.0);
  dm_density_blocks_dparam(dD.data(), dirs, p0.data(), D0.data(), dn, R0.data(), L, n, k);
  dm_block_energy_hess_param(gp1.data(), dirs, p0.data(), gn1.data(), dn, G, D0.data(), R0.data(),
                             L, stride, n, k);
  double worst = 0;
  for (int i = 0; i < k; ++i) {
    Vec pp = p0, pm = p0, np = ne, nm = ne;
    for (int j = 0; j < s.P; ++j) {
      pp[j] += kStep12 * dirs[static_cast<std::size_t>(i) * stride + j];
      pm[j] -= kStep12 * dirs[static_cast<std::size_t>(i) * stride + j];
    }
    // A null dn means fixed targets; the loop condition then fails before dn is read.
    for (int a = 0; a < n && dn; ++a) {
      np[a] += kStep12 * dn[static_cast<std::size_t>(i) * n + a];
      nm[a] -= kStep12 * dn[static_cast<std::size_t>(i) * n + a];
    }
    // Blocks and gradients are taken at the same two shifted points, so a deviation in the dx line
    // points to the block response, and one in gx or vx alone to the second-order part.
    const Vec Dp = s.blocks(pp, np, R0), Dm = s.blocks(pm, nm, R0);
    Vec qd(s.lb);
    for (int e = 0; e < s.lb; ++e) qd[e] = (Dp[e] - Dm[e]) * 2048;
    const double* a = dD.data() + static_cast<std::size_t>(i) * s.lb;
    const double md = max_diff(a, qd.data(), s.lb);
    std::printf("dx(%2d): max=%5.0e\n", i + 1, md);
    row(a, s.lb);
    row(qd.data(), s.lb);
    const Vec ga = s.grad_params(pp, np, R0), gb = s.grad_params(pm, nm, R0);
    Vec q(s.P + n);
    for (std::size_t e = 0; e < q.size(); ++e) q[e] = (ga[e] - gb[e]) * 2048;
    const double* x = gp1.data() + static_cast<std::size_t>(i) * stride;
    const double* y = gn1.data() + static_cast<std::size_t>(i) * n;
    const double mg = max_diff(x, q.data(), s.P), mv = max_diff(y, q.data() + s.P, n);
    std::printf("gx(%2d): max=%5.0e\n", i + 1, mg);
    row(x, s.P);
    row(q.data(), s.P);
    std::printf("vx(%2d): max=%5.0e\n", i + 1, mv);
    row(y, n);
    row(q.data() + s.P, n);
    worst = std::max({worst, md, mg, mv});
  }
  return worst;
}

} // namespace talvero
