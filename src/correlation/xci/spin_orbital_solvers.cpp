// Small in-core spin-orbital solvers: every sigma vector comes from the tuple
// kernels level by level; the Davidson steps share one subspace routine.
#include "correlation/xci/spin_orbital_solvers.hpp"

#include "correlation/xci/ccd_quadratic.hpp"
#include "correlation/xci/level_davidson.hpp"
#include "correlation/xci/xci_closed_kernels.hpp"
#include "correlation/xci/xci_tuple_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/report_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace talvero {
namespace {

using i64 = std::int64_t;

double dot_spin_orbital_solvers(const double* a, const double* b, i64 n) {
  double s = 0.0;
  for (i64 x = 0; x < n; ++x) s += a[x] * b[x];
  return s;
}
void axpy(double* y, double a, const double* x, i64 n) {
  for (i64 u = 0; u < n; ++u) y[u] += a * x[u];
}
void scale(double* x, double a, i64 n) {
  for (i64 u = 0; u < n; ++u) x[u] *= a;
}

// Lists the determinants of every level 0..L of v above threshold.
void list_levels(const xci_operator_set_rec& s, const double* v, const i64* start, int L,
                 double threshold) {
  for (int k = 0; k <= L; ++k)
    out_print_ci_determinants(v + start[k], s.no, s.nv, k, threshold);
}

} // namespace

void level_print_extension_table(const double* E0, const double* E2, const double* E, int nst) {
  std::printf("    E0          E2          E0+ E2      E          dE0         dE2         "
              "dE0+dE2     dE       \n");
  for (int st = 0; st < nst; ++st)
    std::printf("%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf%12.8lf\n", E0[st], E2[st],
                E0[st] + E2[st], E[st], E0[st] - E0[0], E2[st] - E2[0],
                (E0[st] - E0[0]) + E2[st] - E2[0], E[st] - E[0]);
}

// Each overlap uses the already reduced x. Sigma is linear in x, so giving S the same subtractions
// and scaling keeps S = H X without another sigma call.
void level_orthonormalise_with_sigma(std::vector<double>& X, std::vector<double>& S, int nst,
                                     i64 n) {
  for (int st = 0; st < nst; ++st) {
    double* x = &X[std::size_t(st * n)];
    double* s = &S[std::size_t(st * n)];
    for (int r = 0; r < st; ++r) {
      const double o = dot_spin_orbital_solvers(&X[std::size_t(r * n)], x, n);
      axpy(x, -o, &X[std::size_t(r * n)], n);
      axpy(s, -o, &S[std::size_t(r * n)], n);
    }
    const double nx = 1.0 / std::sqrt(dot_spin_orbital_solvers(x, x, n));
    scale(x, nx, n);
    scale(s, nx, n);
  }
}

// Each pass computes sigma for the new vectors, diagonalises the projected matrix, rotates X and S
// into Ritz vectors and appends corrections behind them. The first pass has a = 0, so the start
// vectors get fresh sigma vectors and the incoming S is overwritten. header is a printf format
// that receives one int.
void davidson_run(const Davidson& d, std::vector<double>& X, std::vector<double>& S,
                  std::vector<double>& E, const char* header, bool print_vectors_energy) {
  const i64 n = d.n;
  const int m = d.nroots;
  // One slot beyond room, because the residual and correction of a root are built at index j, and
  // the residual is formed even when j equals room.
  X.resize((d.room + 1) * n);
  S.resize((d.room + 1) * n);
  E.assign(m, 0.0);
  std::vector<double> E_old(m, 0.0), g(m, 0.0);
  int j = m, a = 0; // vectors in the subspace; first vector without sigma
  std::vector<double> U, P, w, XR, SR;
  for (int it = 0; it < d.max_iterations; ++it) {
    std::printf(header, it);
    for (int s = 0; s < m; ++s) E_old[s] = E[s];
    for (int v = a; v < j; ++v) d.sigma(&X[v * n], &S[v * n]);
    // Lower triangle packed by rows, so element (r, c) with c <= r is at r (r + 1) / 2 + c: (2, 1)
    // lies at 4.
    U.assign(i64{j} * (j + 1) / 2, 0.0);
    for (int r = 0; r < j; ++r)
      for (int c = 0; c <= r; ++c) U[i64{r} * (r + 1) / 2 + c] = dot_spin_orbital_solvers(&X[c * n], &S[r * n], n);
    P.assign(i64{j} * j, 0.0);
    w.assign(j, 0.0);
    eig_sym(U.data(), P.data(), w.data(), j);
    int kept = j;
    // d.keep counts only under collapse_always. Otherwise the subspace grows until m more vectors
    // would not fit, then shrinks to room - m. With m = 2, room = 8 and both corrections accepted,
    // the size runs 2, 4, 6, 8; the rotation at 8 keeps 6, which leaves space for two more.
    if (d.collapse_always)
      kept = d.keep;
    else if (j + m > d.room)
      kept = d.room - m;
    kept = std::min(kept, j);
    // Separate buffers are needed because each Ritz vector mixes all j old vectors. Row k of P
    // holds the coefficients of vector k, and S gets the same mix, so the kept vectors need no new
    // sigma call.
    XR.assign(kept * n, 0.0);
    SR.assign(kept * n, 0.0);
    for (int k = 0; k < kept; ++k)
      for (int c = 0; c < j; ++c) {
        axpy(&XR[k * n], P[i64{k} * j + c], &X[c * n], n);
        axpy(&SR[k * n], P[i64{k} * j + c], &S[c * n], n);
      }
    std::copy(XR.begin(), XR.end(), X.begin());
    std::copy(SR.begin(), SR.end(), S.begin());
    for (int s = 0; s < m; ++s) E[s] = w[s];
    j = kept;
    a = j;
    int accepted = 0;
    for (int s = 0; s < m; ++s) {
      // The free slot j of S serves as scratch for the residual; if the correction is accepted,
      // the next pass writes its sigma vector over it.
      double* r = &S[j * n];
      double* x = &X[j * n];
      for (i64 u = 0; u < n; ++u) r[u] = S[s * n + u] - E[s] * X[s * n + u];
      g[s] = std::sqrt(dot_spin_orbital_solvers(r, r, n));
      if (g[s] < d.tol || j >= d.room) continue;
      // The preconditioner adds to x, so old contents of the slot are cleared first.
      std::fill(x, x + n, 0.0);
      d.precondition(r, x, E[s]);
      double nx = std::sqrt(dot_spin_orbital_solvers(x, x, n));
      if (nx == 0.0) continue;
      // Scaled to unit length first, so that the norm after the projection measures how much of
      // the direction lies outside the subspace; a remainder below tol is nearly dependent and is
      // dropped. The projection runs to the current j, so corrections accepted earlier in this
      // pass are removed too.
      scale(x, 1.0 / nx, n);
      for (int c = 0; c < j; ++c) axpy(x, -dot_spin_orbital_solvers(&X[c * n], x, n), &X[c * n], n);
      nx = std::sqrt(dot_spin_orbital_solvers(x, x, n));
      if (nx < d.tol) continue;
      scale(x, 1.0 / nx, n);
      ++j;
      ++accepted;
    }
    if (print_vectors_energy) {
      std::printf("    E          dE           g       \n");
      for (int s = 0; s < m; ++s)
        std::printf("%12.8lf%12.8lf%12.8lf\n", E[s], E[s] - E_old[s], g[s]);
    } else {
      for (int s = 0; s < m; ++s) std::printf(" g=%10.8lf\n", g[s]);
    }
    std::fflush(stdout);
    // With nothing appended the subspace cannot change any more. On this exit and at the iteration
    // limit alike, the first m slots hold the Ritz vectors that belong to E.
    if (accepted == 0) break;
  }
  X.resize(m * n);
  S.resize(m * n);
}

namespace {

// Orbital energies from the Fock diagonals.
void orbital_energies(const xci_operator_set_rec& s, std::vector<double>& eo,
                      std::vector<double>& ev) {
  eo.resize(s.no);
  ev.resize(s.nv);
  // Diagonal of a packed lower triangle: i (i + 1) / 2 + i = i (i + 3) / 2, so i = 2 reads element
  // 5.
  for (int i = 0; i < s.no; ++i) eo[i] = s.foo[i64{i} * (i + 3) / 2];
  for (int a = 0; a < s.nv; ++a) ev[a] = s.fvv[i64{a} * (a + 3) / 2];
}

// CIS with or without the reference: explicit matrix from unit vectors.
void cis_matrix(const xci_operator_set_rec& s, bool with_reference, std::vector<double>& vectors,
                std::vector<double>& values) {
  const int no = s.no, nv = s.nv;
  const i64 t = i64{no} * nv, off = with_reference ? 1 : 0, N = t + off;
  const std::vector<i64> start = xci_level_starts(no, nv, 1);
  // e and col hold the reference slot plus t singles even when H covers only the singles; this is
  // why indices shift by one when the reference is left out.
  std::vector<double> H(N * (N + 1) / 2, 0.0), e(start[2], 0.0), col(start[2], 0.0);
  for (i64 c = 0; c < N; ++c) {
    std::fill(e.begin(), e.end(), 0.0);
    e[with_reference ? c : c + 1] = 1.0;
    if (with_reference) {
      xci_sigma_levels(s, col.data(), e.data(), start.data(), 1);
    } else {
      // The kernels below add into col, so it is cleared here; xci_sigma_levels clears its own
      // output.
      std::fill(col.begin(), col.end(), 0.0);
      xci_singles_fock_oo(col.data() + 1, s.foo.data(), e.data() + 1, no, nv);
      xci_singles_fock_vv(col.data() + 1, s.fvv.data(), e.data() + 1, no, nv);
      xci_singles_ovov(col.data() + 1, s.wovov.data(), e.data() + 1, no, nv);
    }
    // Sigma of unit vector c is column c of H, and by symmetry the rows from c down are enough.
    for (i64 r = c; r < N; ++r) H[r * (r + 1) / 2 + c] = col[with_reference ? r : r + 1];
  }
  vectors.assign(N * N, 0.0);
  values.assign(N, 0.0);
  eig_sym(H.data(), vectors.data(), values.data(), static_cast<int>(N));
}

// Doubles residual of CID and CCD: G = W + (H - E[0]) on the doubles T.
void doubles_linear(const xci_operator_set_rec& s, const double* T, double* G) {
  const int no = s.no, nv = s.nv;
  const i64 n = xci_level_size(no, nv, 2);
  // The coupling to the reference comes first because this copy overwrites G; the kernels after it
  // add their shares.
  std::copy(s.woovv.begin(), s.woovv.begin() + n, G);
  xci_doubles_fock_vir(G, s.fvv.data(), T, no, nv);
  xci_doubles_fock_occ(G, s.foo.data(), T, no, nv);
  xci_doubles_oooo_ladder(G, s.woooo.data(), T, no, nv);
  xci_doubles_ovov_ring(G, s.wovov.data(), T, no, nv);
  xci_doubles_vvvv_ladder(G, s.wvvvv.data(), T, no, nv);
}

void print_pair_energies(const xci_operator_set_rec& s, const double* T) {
  const int no = s.no;
  const i64 V = i64{s.nv} * (s.nv - 1) / 2;
  std::vector<double> e(std::max<i64>(i64{no} * (no - 1) / 2, 1), 0.0);
  // Each occupied pair owns V consecutive elements, so its energy is one dot product, and the pair
  // values add up to T . W.
  for (i64 p = 0; p < i64{no} * (no - 1) / 2; ++p) e[p] = dot_spin_orbital_solvers(&s.woovv[p * V], T + p * V, V);
  std::printf("E:\n");
  if (no > 1) out_print_matrix(e.data(), no - 1, 0, 0);
}

} // namespace

// start[k] is where level k begins and start[K + 1] is the total length. For no = 2, nv = 2, K = 2
// the sizes 1, 4, 1 give 0, 1, 5, 6.
std::vector<i64> xci_level_starts(int no, int nv, int K) {
  std::vector<i64> start(K + 2, 0);
  for (int k = 0; k <= K; ++k) start[k + 1] = start[k] + xci_level_size(no, nv, k);
  return start;
}

// Applies H - E[0] to a vector over levels 0..L. One- and two-body operators change the excitation
// level by at most two, so level k collects from k - 2 to k + 2, cut off at 0 and L. sigma is
// cleared first and must not overlap v.
void xci_sigma_levels(const xci_operator_set_rec& s, double* sigma, const double* v,
                      const i64* start, int L) {
  const int no = s.no, nv = s.nv;
  std::fill(sigma, sigma + start[L + 1], 0.0);
  for (int k = 0; k <= L; ++k) {
    double* sk = sigma + start[k];
    const double* vk = v + start[k];
    xci_level_sigma_foo(sk, s.foo.data(), vk, no, nv, k);
    xci_level_sigma_fvv(sk, s.fvv.data(), vk, no, nv, k);
    xci_level_sigma_oooo(sk, s.woooo.data(), vk, no, nv, k);
    xci_level_sigma_ovov(sk, s.wovov.data(), vk, no, nv, k);
    xci_level_sigma_vvvv(sk, s.wvvvv.data(), vk, no, nv, k);
    if (k >= 1) {
      const double* vl = v + start[k - 1];
      xci_level_sigma_fov_from_lower(sk, s.fov.data(), vl, no, nv, k);
      xci_level_sigma_ooov_from_lower(sk, s.wooov.data(), vl, no, nv, k);
      xci_level_sigma_vvov_from_lower(sk, s.wvvov.data(), vl, no, nv, k);
    }
    if (k >= 2) xci_level_sigma_oovv_from_lower2(sk, s.woovv.data(), v + start[k - 2], no, nv, k);
    if (k < L) {
      const double* vu = v + start[k + 1];
      // The coupling kernels are given the higher of the two levels: k when reading from below, k
      // + 1 or k + 2 when reading from above.
      xci_level_sigma_fov_from_upper(sk, s.fov.data(), vu, no, nv, k + 1);
      xci_level_sigma_ooov_from_upper(sk, s.wooov.data(), vu, no, nv, k + 1);
      xci_level_sigma_vvov_from_upper(sk, s.wvvov.data(), vu, no, nv, k + 1);
    }
    if (k + 2 <= L)
      xci_level_sigma_oovv_from_upper2(sk, s.woovv.data(), v + start[k + 2], no, nv, k + 2);
  }
}

// Solves CI level by level: CIS first, then for L = 2..K the states found at level L - 1 are
// extended by a perturbative guess and refined by Davidson. E stays relative to s.energy; totals
// are formed only for printing and for the return value.
std::vector<double> corr_ci_level_solver(const xci_operator_set_rec& s, int K, int nstate) {
  const int no = s.no, nv = s.nv;
  if (K < 1) {
    std::printf("\n CI(n): the excitation level must be at least 1 (got %d)\n", K);
    run_abort();
  }
  // An excitation cannot move more particles than there are occupied or virtual orbitals: K = 4
  // with no = 2 becomes 2. The check before this catches a bad argument, the one after it a system
  // without excitations.
  K = std::min({K, no, nv});
  if (K < 1) {
    std::printf("\n CI(n): no single excitation exists (no=%d nv=%d)\n", no, nv);
    run_abort();
  }
  const i64 t = i64{no} * nv;
  // CIS supplies t + 1 start vectors including the reference, so no more states can be followed:
  // no = 2, nv = 2 allows at most 5.
  const int nst = static_cast<int>(std::min<i64>(std::max(nstate, 1), t + 1));
  const std::vector<i64> start = xci_level_starts(no, nv, K);
  std::printf("\n Configuration Interaction:\n");
  for (int k = 1; k <= K; ++k)
    std::printf(" N = %2d: No = %4lld, Nv = %4lld, No*Nv = %8lld\n", k,
                static_cast<long long>(xci_binomial(no, k)),
                static_cast<long long>(xci_binomial(nv, k)),
                static_cast<long long>(xci_level_size(no, nv, k)));
  std::printf("         NT = %8lld\n", static_cast<long long>(start[K + 1]));

  // CIS with the reference.
  std::vector<double> C, e;
  cis_matrix(s, true, C, e);
  std::printf(" E(CIS):\n");
  out_print_matrix(e.data(), 1, 1, 0);
  out_print_matrix(e.data() + 1, nv, no, 0);
  const i64 NT = start[K + 1];
  std::vector<double> X(nst * NT, 0.0), S(nst * NT, 0.0), E(nst), E0(nst), E2(nst);
  for (int st = 0; st < nst; ++st) {
    std::copy(&C[st * (t + 1)], &C[st * (t + 1)] + t + 1, &X[st * NT]);
    for (i64 u = 0; u <= t; ++u) S[st * NT + u] = e[st] * X[st * NT + u];
    E[st] = e[st];
    std::printf("  E(%2d) = %12.8lf\n", st, e[st]);
    list_levels(s, &X[st * NT], start.data(), 1, 0.03);
  }

  for (int L = 2; L <= K; ++L) {
    std::printf("\n excitation level = %2d\n", L);
    const i64 Z = start[L + 1];
    std::vector<double> Xz(nst * Z), Sz(nst * Z);
    for (int st = 0; st < nst; ++st) {
      double* x = &Xz[st * Z];
      double* sg = &Sz[st * Z];
      std::copy(&X[st * NT], &X[st * NT] + start[L], x);
      std::fill(x + start[L], x + Z, 0.0);
      E0[st] = E[st];
      // Only levels L - 2 and L - 1 feed level L while its own amplitudes are still zero, so these
      // four kernels give the whole coupling. Its product with the new amplitudes is the
      // second-order energy E2.
      std::vector<double> lvl(Z - start[L], 0.0);
      xci_level_sigma_oovv_from_lower2(lvl.data(), s.woovv.data(), x + start[L - 2], no, nv, L);
      xci_level_sigma_fov_from_lower(lvl.data(), s.fov.data(), x + start[L - 1], no, nv, L);
      xci_level_sigma_ooov_from_lower(lvl.data(), s.wooov.data(), x + start[L - 1], no, nv, L);
      xci_level_sigma_vvov_from_lower(lvl.data(), s.wvvov.data(), x + start[L - 1], no, nv, L);
      xci_level_denominator_update(x + start[L], lvl.data(), s.foo.data(), s.fvv.data(), no, nv,
                                   E[st], L);
      E2[st] = dot_spin_orbital_solvers(x + start[L], lvl.data(), Z - start[L]);
      const double xl = dot_spin_orbital_solvers(x + start[L], x + start[L], Z - start[L]);
      // The lower levels have unit norm, so the squared norm is now 1 + xl; xl = 0.21 gives the
      // factor 1 / 1.1 = 0.909. With the vector normalised, x . sigma is directly its energy.
      scale(x, std::sqrt(1.0 / (1.0 + xl)), Z);
      xci_sigma_levels(s, sg, x, start.data(), L);
      E[st] = dot_spin_orbital_solvers(x, sg, Z);
    }
    level_print_extension_table(E0.data(), E2.data(), E.data(), nst);
    // The extended vectors of different states need not be orthogonal any more, while davidson_run
    // solves a plain symmetric eigenproblem and needs an orthonormal start.
    level_orthonormalise_with_sigma(Xz, Sz, nst, Z);
    Davidson d{Z, nst, 4 * nst, 0, false, 1e-4, 64, nullptr, nullptr};
    d.sigma = [&](const double* x, double* sg) { xci_sigma_levels(s, sg, x, start.data(), L); };
    d.precondition = [&](const double* r, double* x, double En) {
      for (int k = 1; k <= L; ++k)
        xci_level_denominator_update(x + start[k], r + start[k], s.foo.data(), s.fvv.data(), no,
                                     nv, En, k);
    };
    std::vector<double> Xd = Xz, Sd = Sz, Ed;
    davidson_run(d, Xd, Sd, Ed, " iteration %2d:\n", true);
    for (int st = 0; st < nst; ++st) {
      E[st] = Ed[st];
      std::fill(&X[st * NT], &X[st * NT] + NT, 0.0);
      std::copy(&Xd[st * Z], &Xd[st * Z] + Z, &X[st * NT]);
      std::printf("   E = %15.10lf, dE = %13.10lf\n", s.energy + E[st], E[st] - E[0]);
      list_levels(s, &X[st * NT], start.data(), L, 0.03);
    }
    std::fflush(stdout);
  }
  std::vector<double> total(nst);
  for (int st = 0; st < nst; ++st) total[st] = s.energy + E[st];
  std::fflush(stdout);
  return total;
}

// Diagonalises H over the singles alone, without the reference. The returned values are excitation
// energies; s.energy enters only the printed totals.
std::vector<double> corr_cis_full_diag(const xci_operator_set_rec& s) {
  const int no = s.no, nv = s.nv;
  const i64 t = i64{no} * nv;
  std::vector<double> C, e;
  cis_matrix(s, false, C, e);
  std::vector<double> diag(t);
  // Diagonal of H over the singles (the eigen-solver destroyed the matrix).
  for (i64 x = 0; x < t; ++x) {
    const int i = static_cast<int>(x / nv), a = static_cast<int>(x % nv);
    const i64 c = x;
    diag[x] = s.fvv[i64{a} * (a + 3) / 2] - s.foo[i64{i} * (i + 3) / 2] +
              s.wovov[c * (c + 3) / 2];
  }
  std::printf("h:\n");
  out_print_matrix(diag.data(), nv, no, 0);
  for (i64 k = 0; k < t; ++k) {
    std::printf(" E = %15.8lf  dE = %11.8lf\n", s.energy + e[k], e[k]);
    out_print_ci_determinants(&C[k * t], no, nv, 1, 0.01);
  }
  std::fflush(stdout);
  return e;
}

// Sigma vector over reference, singles and doubles, whose blocks start at 0, 1 and 1 + t. The
// kernels add to the cleared output, so the order of the calls does not matter, but sigma must not
// overlap v.
void xci_cisd_sigma(const xci_operator_set_rec& s, double* sigma, const double* v) {
  const int no = s.no, nv = s.nv;
  const i64 t = i64{no} * nv;
  const i64 n2 = xci_level_size(no, nv, 2);
  std::fill(sigma, sigma + 1 + t + n2, 0.0);
  const double c0 = v[0];
  const double* c1 = v + 1;
  const double* c2 = v + 1 + t;
  double* s0 = sigma;
  double* s1 = sigma + 1;
  double* s2 = sigma + 1 + t;
  // Reference and singles coupled through F_ov.
  xci_ref_from_singles(s0, s.fov.data(), c1, no, nv);
  xci_singles_from_ref(s1, s.fov.data(), c0, no, nv);
  xci_level_sigma_foo(s1, s.foo.data(), c1, no, nv, 1);
  xci_level_sigma_fvv(s1, s.fvv.data(), c1, no, nv, 1);
  xci_level_sigma_ovov(s1, s.wovov.data(), c1, no, nv, 1);
  // Reference and doubles through <ij||ab>.
  xci_ref_from_doubles(s0, s.woovv.data(), c2, no, nv);
  xci_doubles_from_ref(s2, s.woovv.data(), c0, no, nv);
  // Singles and doubles through F_ov, <ij||ka> and <ab||ic>.
  xci_singles_from_doubles_contract(s1, s.fov.data(), c2, no, nv);
  xci_doubles_from_singles_product(s2, s.fov.data(), c1, no, nv);
  xci_level_sigma_ooov_from_upper(s1, s.wooov.data(), c2, no, nv, 2);
  xci_level_sigma_ooov_from_lower(s2, s.wooov.data(), c1, no, nv, 2);
  xci_level_sigma_vvov_from_upper(s1, s.wvvov.data(), c2, no, nv, 2);
  xci_level_sigma_vvov_from_lower(s2, s.wvvov.data(), c1, no, nv, 2);
  // Doubles among themselves.
  xci_doubles_fock_vir(s2, s.fvv.data(), c2, no, nv);
  xci_doubles_fock_occ(s2, s.foo.data(), c2, no, nv);
  xci_level_sigma_oooo(s2, s.woooo.data(), c2, no, nv, 2);
  xci_level_sigma_ovov(s2, s.wovov.data(), c2, no, nv, 2);
  xci_level_sigma_vvvv(s2, s.wvvvv.data(), c2, no, nv, 2);
}

std::vector<double> corr_cisd_davidson(const xci_operator_set_rec& s) {
  const int no = s.no, nv = s.nv, roots = 16;
  const i64 t = i64{no} * nv;
  // The start space is the reference plus 15 CIS vectors: no = 2, nv = 7 has 14 singles and stops,
  // nv = 8 has 16 and runs.
  if (t < roots - 1) {
    std::printf("\n CISD follows 16 states and needs at least 15 single excitations (has %lld)\n",
                static_cast<long long>(t));
    run_abort();
  }
  const std::vector<i64> start = xci_level_starts(no, nv, 2);
  const i64 NT = start[3];
  std::vector<double> C, e;
  cis_matrix(s, false, C, e);
  std::vector<double> X(roots * NT, 0.0), S(roots * NT, 0.0), E;
  X[0] = 1.0;
  for (int k = 0; k < roots - 1; ++k) {
    // Singles begin at element 1, after the reference. The CIS vectors are orthonormal and have no
    // reference part, so together with X[0] they form an orthonormal start.
    std::copy(&C[k * t], &C[k * t] + t, &X[(k + 1) * NT + 1]);
    std::printf(" E = %11.8lf:\n", s.energy + e[k]);
    out_print_ci_determinants(&C[k * t], no, nv, 1, 0.01);
  }
  // Collapsing to the 16 Ritz vectors in each pass keeps the subspace at 32 vectors or fewer,
  // below the room of 48.
  Davidson d{NT, roots, 3 * roots, roots, true, 1e-8, 256, nullptr, nullptr};
  d.sigma = [&](const double* x, double* sg) { xci_cisd_sigma(s, sg, x); };
  // The root energy is ignored: 0.0 goes into the denominators for every root, and the reference
  // element gets no correction.
  d.precondition = [&](const double* r, double* x, double) {
    xci_level_denominator_update(x + start[1], r + start[1], s.foo.data(), s.fvv.data(), no, nv,
                                 0.0, 1);
    xci_level_denominator_update(x + start[2], r + start[2], s.foo.data(), s.fvv.data(), no, nv,
                                 0.0, 2);
  };
  davidson_run(d, X, S, E, "\nITERATION %3d:\n", false);
  std::vector<double> total(roots);
  for (int k = 0; k < roots; ++k) {
    total[k] = s.energy + E[k];
    std::printf(" E = %15.10lf\n", total[k]);
    list_levels(s, &X[k * NT], start.data(), 2, 0.01);
  }
  std::fflush(stdout);
  return total;
}

namespace {

// The doubles scheme of CID and CCD; quadratic adds the coupled-cluster terms.
double doubles_iterations(const xci_operator_set_rec& s, bool quadratic, double threshold,
                          std::vector<double>& T) {
  const int no = s.no, nv = s.nv;
  const i64 n = xci_level_size(no, nv, 2), U = i64{no} * (no - 1) / 2;
  std::vector<double> eo, ev, G(n), X, Y4, Yoo, Yvv;
  if (quadratic) {
    X.resize(U * U);
    Y4.resize(i64{no} * no * nv * nv);
    Yoo.resize(i64{no} * no);
    Yvv.resize(i64{nv} * nv);
  }
  orbital_energies(s, eo, ev);
  T.assign(n, 0.0);
  // T is zero before this call, so it leaves the first-order doubles, whose product with W is E2.
  xci_doubles_denominator_update(T.data(), s.woovv.data(), eo.data(), ev.data(), no, nv);
  std::printf("E2        = %12.8lf\n", dot_spin_orbital_solvers(T.data(), s.woovv.data(), n));
  if (!quadratic) {
    std::printf("R:\n");
    out_print_ci_determinants(s.woovv.data(), no, nv, 2, 0.01);
  }
  double E = 0.0;
  for (int it = 0; it < 64; ++it) {
    std::printf("T:\n");
    out_print_ci_determinants(T.data(), no, nv, 2, threshold);
    doubles_linear(s, T.data(), G.data());
    if (quadratic) {
      // <D| H (T^2 / 2) |ref>, the disconnected part included.
      double e_scratch = 0.0;
      // doubles_linear overwrites G, so the quadratic terms must come after it. The ring kernel
      // also adds the disconnected part E t, which the subtraction of E T below cancels at
      // convergence.
      corr_ccd_quadratic_ladder(G.data(), s.woovv.data(), T.data(), X.data(), no, nv);
      corr_ccd_quadratic_ring(G.data(), s.woovv.data(), T.data(), Y4.data(), Yoo.data(),
                              Yvv.data(), &e_scratch, no, nv);
    }
    if (quadratic) {
      std::printf("G:\n");
      out_print_ci_determinants(G.data(), no, nv, 2, threshold);
    }
    const double tt = dot_spin_orbital_solvers(T.data(), T.data(), n);
    // For CID this is the expectation value of H - E[0] for the vector (1, T), with T . W as its
    // reference row. For one amplitude with W = -0.1, T = 0.1 and diagonal element 1, G is 0 and E
    // = -0.01 / 1.01 = -0.0099. Once the residual vanishes, G = E T and the formula reduces to E =
    // T . W.
    E = (dot_spin_orbital_solvers(T.data(), s.woovv.data(), n) + dot_spin_orbital_solvers(T.data(), G.data(), n)) / (1.0 + tt);
    axpy(G.data(), -E, T.data(), n);
    const double g = std::sqrt(dot_spin_orbital_solvers(G.data(), G.data(), n));
    std::printf(" iter = %2d  E = %12.8lf  g = %10.7lf\n", it, E, g);
    std::fflush(stdout);
    // Tested before the update, so on convergence T and E belong together.
    if (g < 1e-8) break;
    xci_doubles_denominator_update(T.data(), G.data(), eo.data(), ev.data(), no, nv);
  }
  return E;
}

} // namespace

double corr_cid_solver(const xci_operator_set_rec& s) {
  std::vector<double> T;
  const double E = doubles_iterations(s, false, 0.01, T);
  std::printf("\n E = %15.10lf\n\n", s.energy + E);
  print_pair_energies(s, T.data());
  std::fflush(stdout);
  return s.energy + E;
}

double corr_ccd_solver(const xci_operator_set_rec& s) {
  std::vector<double> T;
  const double E = doubles_iterations(s, true, 0.025, T);
  // Projected energy T . W. It agrees with E once the residual vanishes, so the two printed totals
  // show how well the iteration converged; this one is returned.
  const double ecc = dot_spin_orbital_solvers(T.data(), s.woovv.data(), static_cast<i64>(T.size()));
  std::printf("\n E = %15.10lf\n\n", s.energy + E);
  std::printf("\n E = %15.10lf\n\n", s.energy + ecc);
  std::fflush(stdout);
  return s.energy + ecc;
}

double corr_cisdt_solver(const xci_operator_set_rec& s) {
  const int no = s.no, nv = s.nv;
  const std::vector<i64> start = xci_level_starts(no, nv, 3);
  const i64 NT = start[4];
  std::vector<double> c(NT, 0.0), R(NT, 0.0), eo, ev;
  orbital_energies(s, eo, ev);
  // The reference coefficient is fixed at 1, as the updates below begin at level 1. Singles and
  // triples start at zero, doubles at first order.
  c[0] = 1.0;
  xci_doubles_denominator_update(c.data() + start[2], s.woovv.data(), eo.data(), ev.data(), no, nv);
  std::printf("E2        = %12.8lf\n",
              dot_spin_orbital_solvers(c.data() + start[2], s.woovv.data(), start[3] - start[2]));
  double E = 0.0;
  const i64 na = NT - 1; // amplitudes: levels 1..3
  for (int it = 0; it < 64; ++it) {
    std::printf("T:\n");
    for (int k = 1; k <= 3; ++k)
      out_print_ci_determinants(c.data() + start[k], no, nv, k, 0.01);
    // R = (H - E[0]) (1, T) over levels 1..3; level 0 holds T1.Fov + T2.W.
    xci_sigma_levels(s, R.data(), c.data(), start.data(), 3);
    std::printf("G:\n");
    for (int k = 1; k <= 3; ++k)
      out_print_ci_determinants(R.data() + start[k], no, nv, k, 0.01);
    // R[0] is the reference row, and c[0] = 1 supplies the 1 in the denominator. At convergence R
    // = E c on levels 1..3, which leaves E = R[0].
    E = (R[0] + dot_spin_orbital_solvers(c.data() + 1, R.data() + 1, na)) / (1.0 + dot_spin_orbital_solvers(c.data() + 1, c.data() + 1, na));
    axpy(R.data() + 1, -E, c.data() + 1, na);
    const double g = std::sqrt(dot_spin_orbital_solvers(R.data() + 1, R.data() + 1, na));
    std::printf(" iter = %2d  E = %12.8lf  g = %10.7lf\n", it, E, g);
    std::fflush(stdout);
    if (g < 1e-8) break;
    for (int k = 1; k <= 3; ++k)
      xci_level_denominator_update(c.data() + start[k], R.data() + start[k], s.foo.data(),
                                   s.fvv.data(), no, nv, 0.0, k);
  }
  std::printf("\n E = %15.10lf\n\n", s.energy + E);
  std::fflush(stdout);
  return s.energy + E;
}

// Solves W + F T = 0 for the doubles with the full Fock blocks; their off-diagonal elements are
// what makes iteration necessary. Unlike in CID, no E T term is subtracted. The returned value is
// the correlation energy without s.energy.
double corr_mp2_doubles_iterative(const xci_operator_set_rec& s) {
  const int no = s.no, nv = s.nv;
  const i64 n = xci_level_size(no, nv, 2);
  std::vector<double> eo, ev, T(n, 0.0), R(n);
  orbital_energies(s, eo, ev);
  xci_doubles_denominator_update(T.data(), s.woovv.data(), eo.data(), ev.data(), no, nv);
  std::printf("E2        = %12.8lf\n", dot_spin_orbital_solvers(T.data(), s.woovv.data(), n));
  double E = 0.0;
  for (int it = 0; it < 64; ++it) {
    E = dot_spin_orbital_solvers(T.data(), s.woovv.data(), n);
    std::copy(s.woovv.begin(), s.woovv.begin() + n, R.begin());
    xci_doubles_fock_vir(R.data(), s.fvv.data(), T.data(), no, nv);
    xci_doubles_fock_occ(R.data(), s.foo.data(), T.data(), no, nv);
    const double g = std::sqrt(dot_spin_orbital_solvers(R.data(), R.data(), n));
    std::printf(" iter = %2d  E = %12.8lf  g = %10.7lf\n", it, E, g);
    std::fflush(stdout);
    if (g < 1e-5) break;
    xci_doubles_denominator_update(T.data(), R.data(), eo.data(), ev.data(), no, nv);
  }
  print_pair_energies(s, T.data());
  return E;
}

} // namespace talvero
