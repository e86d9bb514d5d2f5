/*
 * Compares the analytic derivatives of the two block energy terms with central differences. A test
 * evaluates the analytic arrays at the given point, moves one coordinate or one supplied step both
 * ways by kStep, and prints the analytic row beside the difference of the next lower derivative.
 * It returns the largest absolute deviation and leaves the judgement to the caller. test_term and
 * test_coord_hess drive either term through the TermFns table; the other tests call the inner Eda
 * routines, with Y held fixed, stepped on its own or rebuilt from the coordinates. Result arrays
 * start at zero because the term routines add into them.
 */
#include "models/dm_blocks/dm_occ_term_checks.hpp"
#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_eha_term.hpp"

#include "models/dm_pair/dm_objective.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
// A power of two, so scaling by it is exact barring underflow. The factors 0.5 * 4096 and 2048
// below are 1 / (2 kStep), and 1024 is half of that; a new step means changing them all.
constexpr double kStep = 1.0 / 4096.0;

// The routines of one term.
struct TermFns {
  void (*energy)(double*, double*, const double*, double*, const double*, const double*,
                 const double*, const int*, int);
  void (*grad)(double*, const double*, const double*, const double*, const double*, const int*, int);
  void (*hess)(double*, const double*, const double*, const double*, const double*, const int*, int);
  void (*cross)(double*, const double*, double*, const double*, const double*, const double*,
                const int*, int, int);
  void (*coord_hess)(double*, const double*, const double*, double*, const double*, const double*,
                     const double*, const double*, const int*, int, int, int);
};
// The parameter array differs behind the same pointer type: one value per p-atom for Eha, a pair
// (b, a) per atom for Eda.
constexpr TermFns kEha{dm_eha_energy, dm_eha_grad, dm_eha_hess, dm_eha_cross, dm_eha_coord_hess};
constexpr TermFns kEda{dm_eda_energy, dm_eda_grad, dm_eda_hess, dm_eda_cross, dm_eda_coord_hess};

// Prints the line "<label> max=" (just "max=" for an empty label) and the
// analytic and numerical rows; returns the largest deviation.
double compare(const char* label, const double* a, const double* q, int m) {
  double w = 0;
  for (int k = 0; k < m; ++k) w = std::max(w, std::fabs(a[k] - q[k]));
  if (*label)
    std::printf("%s max=%5.0e\n", label, w);
  else
    std::printf("max=%5.0e\n", w);
  out_print_matrix(a, 1, -m, 0);
  out_print_matrix(q, 1, -m, 0);
  return w;
}

// The product is formed in size_t, so large arrays do not overflow int. col(c, c + 1) / 2 is also
// the start of row c in packed storage, 6 for c = 3.
std::size_t col(int c, int stride) {
  return static_cast<std::size_t>(c) * static_cast<std::size_t>(stride);
}

// Row c of a packed lower-triangular n x n matrix.
Vec packed_row(const Vec& H, int c, int n) {
  Vec row(n);
  // Only the lower triangle is stored, so entries right of the diagonal come from row j. For n = 3
  // and c = 1 the indices are 1, 2 and 4.
  for (int j = 0; j < n; ++j) row[j] = H[c >= j ? col(c, c + 1) / 2 + j : col(j, j + 1) / 2 + c];
  return row;
}

// (E, gW, wY) of the inner energy at W, Y, X.
Vec eda_inner_set(const Vec& W, const Vec& Y, const Vec& X, const double* q, const int* flags,
                  int L, int N) {
  // Entry 0 is E, the next L are gW and the rest wY; the set_diff calls rely on these offsets.
  Vec out(1 + L + Y.size(), 0.0);
  dm_eda_energy_inner(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, Y.data(), X.data(),
                      q, flags, N);
  return out;
}

// Central differences of the entries [from, from + count) of two result sets.
Vec set_diff(const Vec& p, const Vec& m, int from, int count, double scale) {
  Vec d(count);
  for (int k = 0; k < count; ++k) d[k] = (p[from + k] - m[from + k]) * scale;
  return d;
}

// The occupation blocks (hard traces G) at W, X.
Vec eda_occ_blocks_at(const double* W, const double* G, const Vec& X, const int* flags, int N) {
  Vec Y(dm_block_vector_length(flags, N)), w(N, 1.0);
  dm_density_blocks(Y.data(), W, G, X.data(), w.data(), flags, 0.0, N);
  return Y;
}

// The full Eda gradient at fixed W, G (the occupation blocks follow X),
// assembled from the inner gradients and the occupation-block route, with
// wY = dEda/dY at fixed D.
Vec eda_full_grad(const double* W, const double* G, const Vec& X, const double* q,
                  const int* flags, int N, Vec* wY_out) {
  const Vec Y = eda_occ_blocks_at(W, G, X, flags, N);
  Vec g(3 * N, 0.0), wY(Y.size(), 0.0);
  // wY must be filled before dm_block_energy_grad_coord, which turns it into the part that runs
  // through dY/dX. dm_eda_grad_inner2 supplies the part at fixed Y, and both add up in g.
  dm_eda_grad_inner(W, wY.data(), Y.data(), X.data(), q, flags, N);
  dm_eda_grad_inner2(g.data(), W, Y.data(), X.data(), q, flags, N);
  dm_block_energy_grad_coord(g.data(), wY.data(), Y.data(), W, X.data(), flags, N);
  if (wY_out) *wY_out = wY;
  return g;
}

// (E, gW, phi) at W, G, X.
Vec energy_set(const TermFns& t, const Vec& W, const Vec& G, const Vec& X, const double* q,
               const int* flags, int L, int N) {
  // Same layout as eda_inner_set, with the N population derivatives phi in place of wY.
  Vec out(1 + L + N, 0.0);
  t.energy(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, G.data(), X.data(), q, flags, N);
  return out;
}

// One displaced pair per coordinate serves three checks: the energies give the gradient, the
// gradients give row c of the Hessian, and the gW and phi parts of the energy sets give the mixed
// blocks CX and Z.
double test_term(const TermFns& t, const double* W, const double* G, const double* X,
                 const double* q, const int* flags, int L, int N) {
  const int nc = 3 * N;
  const Vec W0(W, W + L), G0(G, G + N), X0(X, X + nc);
  Vec g(nc, 0.0), H(static_cast<std::size_t>(nc) * (nc + 1) / 2, 0.0),
      CX(static_cast<std::size_t>(nc) * L, 0.0), Z(static_cast<std::size_t>(nc) * N, 0.0);
  t.grad(g.data(), W, G, X, q, flags, N);
  t.hess(H.data(), W, G, X, q, flags, N);
  t.cross(CX.data(), W, Z.data(), G, X, q, flags, L, N);
  double worst = 0;
  for (int c = 0; c < nc; ++c) {
    Vec Xp = X0, Xm = X0;
    Xp[c] += kStep, Xm[c] -= kStep;
    const Vec ep = energy_set(t, W0, G0, Xp, q, flags, L, N), em = energy_set(t, W0, G0, Xm, q, flags, L, N);
    const double d = (ep[0] - em[0]) * 0.5 * 4096;
    std::printf("g(%3d) = %14.10lf (%13.10lf)\n", c + 1, g[c], g[c] - d);
    worst = std::max(worst, std::fabs(g[c] - d));
    Vec gp(nc, 0.0), gm(nc, 0.0), row(nc), qr(nc);
    t.grad(gp.data(), W, G, Xp.data(), q, flags, N);
    t.grad(gm.data(), W, G, Xm.data(), q, flags, N);
    for (int j = 0; j < nc; ++j) {
      row[j] = H[c >= j ? static_cast<std::size_t>(c) * (c + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + c];
      qr[j] = (gp[j] - gm[j]) * 2048;
    }
    worst = std::max(worst, compare("h:", row.data(), qr.data(), nc));
    Vec qu(N), qy(L);
    for (int a = 0; a < N; ++a) qu[a] = (ep[1 + L + a] - em[1 + L + a]) * 2048;
    for (int k = 0; k < L; ++k) qy[k] = (ep[1 + k] - em[1 + k]) * 2048;
    worst = std::max(worst, compare("u:", Z.data() + static_cast<std::size_t>(c) * N, qu.data(), N));
    worst = std::max(worst, compare("y:", CX.data() + static_cast<std::size_t>(c) * L, qy.data(), L));
  }
  return worst;
}

// Each step moves W and G together, so the differences include the coupling between them.
double test_coord_hess(const TermFns& t, const double* A, const double* W, const double* O,
                       const double* G, const double* X, const double* q, const int* flags, int L,
                       int N) {
  const int nc = 3 * N;
  const Vec W0(W, W + L), G0(G, G + N), X0(X, X + nc);
  Vec CX(static_cast<std::size_t>(nc) * L, 0.0), Z(static_cast<std::size_t>(nc) * N, 0.0);
  t.coord_hess(CX.data(), A, W, Z.data(), O, G, X, q, flags, L, N, nc);
  double worst = 0;
  for (int c = 0; c < nc; ++c) {
    Vec Wp = W0, Wm = W0, Gp = G0, Gm = G0;
    for (int k = 0; k < L; ++k) {
      Wp[k] += kStep * A[static_cast<std::size_t>(c) * L + k];
      Wm[k] -= kStep * A[static_cast<std::size_t>(c) * L + k];
    }
    for (int a = 0; a < N; ++a) {
      Gp[a] += kStep * O[static_cast<std::size_t>(c) * N + a];
      Gm[a] -= kStep * O[static_cast<std::size_t>(c) * N + a];
    }
    const Vec ep = energy_set(t, Wp, Gp, X0, q, flags, L, N), em = energy_set(t, Wm, Gm, X0, q, flags, L, N);
    Vec qu(N), qy(L);
    // 1024 and not 2048, because coord_hess returns half the Hessian times the step: where gW
    // changes at a rate of 3.0 along the step, CX must hold 1.5.
    for (int a = 0; a < N; ++a) qu[a] = (ep[1 + L + a] - em[1 + L + a]) * 1024;
    for (int k = 0; k < L; ++k) qy[k] = (ep[1 + k] - em[1 + k]) * 1024;
    worst = std::max(worst, compare("u:", Z.data() + static_cast<std::size_t>(c) * N, qu.data(), N));
    worst = std::max(worst, compare("y:", CX.data() + static_cast<std::size_t>(c) * L, qy.data(), L));
  }
  return worst;
}

} // namespace

// Y stays at the given blocks in both displaced evaluations, so only the explicit dependence on X
// is tested, and Y need not belong to W and X.
double dm_test_eda_grad(const double* W, const double* Y, const double* X, const double* q,
                        const int* flags, int L, int N) {
  const int nc = 3 * N, lb = dm_block_vector_length(flags, N);
  const Vec W0(W, W + L), Y0(Y, Y + lb), X0(X, X + nc);
  Vec g(nc, 0.0), H(col(nc, nc + 1) / 2, 0.0), CX(col(nc, L), 0.0), wYc(col(nc, lb), 0.0);
  dm_eda_grad_inner2(g.data(), W, Y, X, q, flags, N);
  dm_eda_hess_inner(H.data(), W, Y, X, q, flags, N);
  dm_eda_cross_inner(CX.data(), W, wYc.data(), Y, X, q, flags, L, N);
  double worst = 0;
  for (int c = 0; c < nc; ++c) {
    Vec Xp = X0, Xm = X0;
    Xp[c] += kStep, Xm[c] -= kStep;
    const Vec ep = eda_inner_set(W0, Y0, Xp, q, flags, L, N), em = eda_inner_set(W0, Y0, Xm, q, flags, L, N);
    const double d = (ep[0] - em[0]) * 0.5 * 4096;
    std::printf("g(%3d) = %14.10lf (%13.10lf)\n", c + 1, g[c], g[c] - d);
    worst = std::max(worst, std::fabs(g[c] - d));
    Vec gp(nc, 0.0), gm(nc, 0.0), qr(nc);
    dm_eda_grad_inner2(gp.data(), W, Y, Xp.data(), q, flags, N);
    dm_eda_grad_inner2(gm.data(), W, Y, Xm.data(), q, flags, N);
    for (int j = 0; j < nc; ++j) qr[j] = (gp[j] - gm[j]) * 2048;
    worst = std::max(worst, compare("", packed_row(H, c, nc).data(), qr.data(), nc));
    worst = std::max(worst, compare("", CX.data() + col(c, L), set_diff(ep, em, 1, L, 2048).data(), L));
    worst = std::max(worst, compare("", wYc.data() + col(c, lb), set_diff(ep, em, 1 + L, lb, 2048).data(), lb));
  }
  return worst;
}

// Takes n free steps at fixed X: row c of A moves W and row c of B moves Y. A may be null, and
// then only Y moves.
double dm_test_eda_dir(const double* A, const double* W, const double* B, const double* Y,
                       const double* X, const double* q, const int* flags, int L, int N, int n) {
  const int nc = 3 * N, lb = dm_block_vector_length(flags, N);
  const Vec W0(W, W + L), Y0(Y, Y + lb), X0(X, X + nc);
  Vec CX(col(n, L), 0.0), wYc(col(n, lb), 0.0);
  dm_eda_coord_hess_inner2(CX.data(), A, W, wYc.data(), B, Y, X, q, flags, L, N, n);
  // First derivatives at the point; wY folded to the packed convention for
  // the slope along a packed step of Y.
  const Vec e0 = eda_inner_set(W0, Y0, X0, q, flags, L, N);
  Vec wYf(e0.begin() + 1 + L, e0.end());
  // An off-diagonal packed entry stands for two equal matrix elements, so its derivative counts
  // twice in a plain dot product with a packed step. The rows compared as "u:" stay unfolded on
  // both sides.
  dm_blocks_offdiag_double(wYf.data(), flags, N, 1);
  double worst = 0;
  for (int c = 0; c < n; ++c) {
    Vec Wp = W0, Wm = W0, Yp = Y0, Ym = Y0;
    double slope = 0;
    for (int k = 0; A && k < L; ++k) {
      Wp[k] += kStep * A[col(c, L) + k];
      Wm[k] -= kStep * A[col(c, L) + k];
      slope += e0[1 + k] * A[col(c, L) + k];
    }
    for (int k = 0; k < lb; ++k) {
      Yp[k] += kStep * B[col(c, lb) + k];
      Ym[k] -= kStep * B[col(c, lb) + k];
      slope += wYf[k] * B[col(c, lb) + k];
    }
    const Vec ep = eda_inner_set(Wp, Yp, X0, q, flags, L, N), em = eda_inner_set(Wm, Ym, X0, q, flags, L, N);
    const double d = (ep[0] - em[0]) * 0.5 * 4096;
    // This checks gW and wY themselves: the energy difference along the step must equal their
    // product with it.
    worst = std::max(worst, compare("dx:", &slope, &d, 1));
    worst = std::max(worst, compare("u:", wYc.data() + col(c, lb), set_diff(ep, em, 1 + L, lb, 2048).data(), lb));
    worst = std::max(worst, compare("y:", CX.data() + col(c, L), set_diff(ep, em, 1, L, 2048).data(), L));
  }
  return worst;
}

// Lets Y follow the coordinates: B holds dY/dX, wYt the total change of wY and H the full Hessian.
// Each is compared with differences in which Y is rebuilt at the moved coordinates.
double dm_test_eda_inner(const double* W, const double* G, const double* X, const double* q,
                         const int* flags, int N) {
  const int nc = 3 * N, lb = dm_block_vector_length(flags, N);
  const Vec X0(X, X + nc);
  const Vec Y = eda_occ_blocks_at(W, G, X0, flags, N);
  Vec B(col(nc, lb)), wY(lb, 0.0);
  dm_density_blocks_dcoord(B.data(), W, Y.data(), X, flags, N);
  dm_eda_grad_inner(W, wY.data(), Y.data(), X, q, flags, N);
  // Total coordinate derivative of wY: at fixed Y, then along dY/dX.
  Vec wYt(col(nc, lb), 0.0);
  // CX is null and L is 0, since only the block rows are wanted; both calls add into wYt.
  dm_eda_cross_inner(nullptr, W, wYt.data(), Y.data(), X, q, flags, 0, N);
  dm_eda_coord_hess_inner(nullptr, W, wYt.data(), B.data(), Y.data(), X, q, flags, 0, N, nc);
  // Hessian: with the steps halved, B^T wYc + wYc^T B is the whole Y route.
  Vec wYc(col(nc, lb), 0.0), Bh = B, H(col(nc, nc + 1) / 2, 0.0);
  dm_eda_cross_inner(nullptr, W, wYc.data(), Y.data(), X, q, flags, 0, N);
  // A one-variable case shows why: for E = x y + y^2 with y = 3x, B = 3 and the mixed derivative
  // is 1, so wYc = 1 + 0.5 * 2 * 3 = 4 and 2 * 3 * 4 = 24, the second derivative of 12 x^2.
  // Unhalved steps would count the y^2 part twice.
  for (double& v : Bh) v *= 0.5;
  dm_eda_coord_hess_inner(nullptr, W, wYc.data(), Bh.data(), Y.data(), X, q, flags, 0, N, nc);
  // Folding waits until both contributions are in wYc, and is needed because the loop below takes
  // plain dot products of packed rows.
  dm_blocks_offdiag_double(wYc.data(), flags, N, nc);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int k = 0; k < lb; ++k)
        s += B[col(i, lb) + k] * wYc[col(j, lb) + k] + wYc[col(i, lb) + k] * B[col(j, lb) + k];
      H[col(i, i + 1) / 2 + j] += s;
    }
  // These two calls add what the loop lacks: the curvature in X at fixed Y, and wY times the
  // second derivatives of Y.
  dm_eda_hess_inner(H.data(), W, Y.data(), X, q, flags, N);
  dm_block_energy_hess_coord(H.data(), wY.data(), Y.data(), W, X, flags, N);
  double worst = 0;
  for (int c = 0; c < nc; ++c) {
    Vec Xp = X0, Xm = X0;
    Xp[c] += kStep, Xm[c] -= kStep;
    const Vec Yp = eda_occ_blocks_at(W, G, Xp, flags, N), Ym = eda_occ_blocks_at(W, G, Xm, flags, N);
    Vec qb(lb), wYp, wYm;
    for (int k = 0; k < lb; ++k) qb[k] = (Yp[k] - Ym[k]) * 2048;
    double w = 0;
    for (int k = 0; k < lb; ++k) w = std::max(w, std::fabs(B[col(c, lb) + k] - qb[k]));
    std::printf(" %3d: max=%5.0e\n", c + 1, w);
    out_print_matrix(B.data() + col(c, lb), 1, -lb, 0);
    out_print_matrix(qb.data(), 1, -lb, 0);
    worst = std::max(worst, w);
    // The same calls hand back wY at the moved points, which the last check needs for wYt.
    const Vec gp = eda_full_grad(W, G, Xp, q, flags, N, &wYp), gm = eda_full_grad(W, G, Xm, q, flags, N, &wYm);
    Vec qr(nc);
    for (int j = 0; j < nc; ++j) qr[j] = (gp[j] - gm[j]) * 2048;
    worst = std::max(worst, compare("dx:", packed_row(H, c, nc).data(), qr.data(), nc));
    for (int k = 0; k < lb; ++k) qb[k] = (wYp[k] - wYm[k]) * 2048;
    worst = std::max(worst, compare("ux:", wYt.data() + col(c, lb), qb.data(), lb));
  }
  return worst;
}

double dm_test_eha(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N) {
  return test_term(kEha, W, G, X, q, flags, L, N);
}
double dm_test_eda(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N) {
  return test_term(kEda, W, G, X, q, flags, L, N);
}
// A and O hold 3N steps as rows of L and N values; neither may be null, since the test reads them
// entry by entry.
double dm_test_eha_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N) {
  return test_coord_hess(kEha, A, W, O, G, X, q, flags, L, N);
}
double dm_test_eda_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N) {
  return test_coord_hess(kEda, A, W, O, G, X, q, flags, L, N);
}

} // namespace talvero
