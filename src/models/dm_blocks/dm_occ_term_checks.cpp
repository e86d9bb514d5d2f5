#include "models/dm_blocks/dm_occ_term_checks.hpp"
#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_eha_term.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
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
constexpr TermFns kEha{dm_eha_energy, dm_eha_grad, dm_eha_hess, dm_eha_cross, dm_eha_coord_hess};
constexpr TermFns kEda{dm_eda_energy, dm_eda_grad, dm_eda_hess, dm_eda_cross, dm_eda_coord_hess};

double compare(const char* label, const double* a, const double* q, int m) {
  double w = 0;
  for (int k = 0; k < m; ++k) w = std::max(w, std::fabs(a[k] - q[k]));
  std::printf("%s max=%5.0e\n", label, w);
  out_print_matrix(a, 1, -m, 0);
  out_print_matrix(q, 1, -m, 0);
  return w;
}

// (E, gW, phi) at W, G, X.
Vec energy_set(const TermFns& t, const Vec& W, const Vec& G, const Vec& X, const double* q,
               const int* flags, int L, int N) {
  Vec out(1 + L + N, 0.0);
  t.energy(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, G.data(), X.data(), q, flags, N);
  return out;
}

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
    for (int a = 0; a < N; ++a) qu[a] = (ep[1 + L + a] - em[1 + L + a]) * 1024;
    for (int k = 0; k < L; ++k) qy[k] = (ep[1 + k] - em[1 + k]) * 1024;
    worst = std::max(worst, compare("u:", Z.data() + static_cast<std::size_t>(c) * N, qu.data(), N));
    worst = std::max(worst, compare("y:", CX.data() + static_cast<std::size_t>(c) * L, qy.data(), L));
  }
  return worst;
}

} // namespace

double dm_test_eha(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N) {
  return test_term(kEha, W, G, X, q, flags, L, N);
}
double dm_test_eda(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N) {
  return test_term(kEda, W, G, X, q, flags, L, N);
}
double dm_test_eha_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N) {
  return test_coord_hess(kEha, A, W, O, G, X, q, flags, L, N);
}
double dm_test_eda_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N) {
  return test_coord_hess(kEda, A, W, O, G, X, q, flags, L, N);
}

} // namespace talvero
