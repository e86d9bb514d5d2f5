#include "analysis/mbf/orbital_step.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

std::size_t sz(int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); }
std::size_t packed(int a) { return static_cast<std::size_t>(a) * (a + 1) / 2; }

using mult_fn = void (*)(const double*, const double*, double*, int, int, int, double, double, int,
                         int, int);
using eig_fn = void (*)(double*, double*, double*, int);

// The collective or the serial kernels.
struct kernels {
  mult_fn mult;
  eig_fn eig;
  bool here; // this process holds the data
};

// Packed symmetric part M + M^T of the dense n x n M, scaled by f.
void pack_symmetrized(double* P, const double* M, int n, double f) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[packed(i) + j] = f * (M[i + sz(j, n)] + M[j + sz(i, n)]);
}

void orbital_step(const mbf_orbital_step_args& a, const kernels& K) {
  const int n = a.n;
  if (n < 1) return;
  auto work = [&](std::size_t m) { return K.here ? dvec(m) : dvec(); };
  dvec Sc = work(packed(n)), V = work(sz(n, n)), s = work(static_cast<std::size_t>(n));
  if (K.here) std::copy(a.S, a.S + packed(n), Sc.begin());
  K.eig(Sc.data(), V.data(), s.data(), n);
  if (K.here) mat_scale_rows_pow(V.data(), s.data(), n, n, 1);
  dvec T = work(sz(n, n)), A = work(packed(n)), Z = work(sz(n, n)), e = work(static_cast<std::size_t>(n)),
       Phi = work(sz(n, n));
  K.mult(a.F, V.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  K.mult(V.data(), T.data(), A.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  K.eig(A.data(), Z.data(), e.data(), n);
  K.mult(V.data(), Z.data(), Phi.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  // Orbital weights: occ_i counted once for i < na and once for i < nb.
  const int m = std::min(std::max(a.na, a.nb), n);
  dvec c = work(static_cast<std::size_t>(n)), ce = work(static_cast<std::size_t>(n));
  dvec Pc = work(sz(n, std::max(m, 1))), Pe = work(sz(n, std::max(m, 1)));
  if (K.here) {
    double E = 0.0;
    for (int i = 0; i < m; ++i) {
      const double o = a.occ ? a.occ[i] : 1.0;
      c[i] = o * ((i < a.na) + (i < a.nb));
      ce[i] = c[i] * e[i];
      E += ce[i];
    }
    *a.E = E;
    std::copy(Phi.begin(), Phi.begin() + static_cast<std::ptrdiff_t>(sz(n, m)), Pc.begin());
    std::copy(Pc.begin(), Pc.end(), Pe.begin());
    mat_scale_rows(Pc.data(), nullptr, c.data(), n, m);
    mat_scale_rows(Pe.data(), nullptr, ce.data(), n, m);
  }
  K.mult(Pc.data(), Phi.data(), a.D, n, m, n, 1.0, 0.0, 1, -1, 0);
  K.mult(Pe.data(), Phi.data(), a.W, n, m, n, -1.0, 0.0, 1, -1, 0);
  for (int t = 0; t < a.k; ++t) {
    const std::size_t off = packed(n) * static_cast<std::size_t>(t);
    dvec F1 = work(packed(n)), S1 = work(packed(n)), U = work(sz(n, n)), e1 = work(static_cast<std::size_t>(n)),
         P1 = work(sz(n, n)), M = work(sz(n, n));
    K.mult(a.dF + (K.here ? off : 0), Phi.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
    K.mult(Phi.data(), T.data(), F1.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
    K.mult(a.dS + (K.here ? off : 0), Phi.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
    K.mult(Phi.data(), T.data(), S1.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
    if (K.here) mbf_orbital_response(U.data(), e1.data(), F1.data(), S1.data(), e.data(), n,
                                     mbf_response_threshold);
    K.mult(Phi.data(), U.data(), P1.data(), n, n, m, 1.0, 0.0, 1, 1, 1);
    // dD = sum c (phi1 phi^T + phi phi1^T); dW = -sum c (e (...) + e1 phi phi^T).
    K.mult(P1.data(), Pc.data(), M.data(), n, m, n, 1.0, 0.0, 1, -1, 1);
    if (K.here) pack_symmetrized(a.dD + off, M.data(), n, 1.0);
    K.mult(P1.data(), Pe.data(), M.data(), n, m, n, 1.0, 0.0, 1, -1, 1);
    if (K.here) {
      pack_symmetrized(a.dW + off, M.data(), n, -1.0);
      dvec Pd(Pc.size());
      std::copy(Phi.begin(), Phi.begin() + static_cast<std::ptrdiff_t>(sz(n, m)), Pd.begin());
      for (int i = 0; i < m; ++i) e1[i] *= c[i];
      mat_scale_rows(Pd.data(), nullptr, e1.data(), n, m);
      mat_mult_blocked(Pd.data(), Phi.data(), a.dW + off, n, m, n, -1.0, 1.0, 1, -1, 0);
    }
  }
}

} // namespace

void mbf_orbital_response(double* U, double* e1, const double* F1, const double* S1,
                          const double* e, int n, double thr) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::size_t ij = i >= j ? packed(i) + j : packed(j) + i;
      if (i == j) {
        U[i + sz(j, n)] = -0.5 * S1[ij];
        continue;
      }
      double gap = e[j] - e[i];
      if (std::fabs(gap) < thr) gap = gap < 0.0 ? -thr : thr;
      U[i + sz(j, n)] = (F1[ij] - e[j] * S1[ij]) / gap;
    }
  for (int i = 0; i < n; ++i) e1[i] = F1[packed(i) + i] - e[i] * S1[packed(i) + i];
}

void mbf_orbital_step(const mbf_orbital_step_args& a) {
  orbital_step(a, kernels{mat_mult, eig_sym_mpi, run_state.master != 0});
}

void mbf_density_response(const mbf_orbital_step_args& a) {
  mbf_orbital_step_args b = a;
  b.occ = nullptr;
  orbital_step(b, kernels{mat_mult_blocked, eig_sym, true});
}

void mbf_orbital_step_check(double* max_first, double* max_second, const double* F,
                            const double* S, int nc, int nv, int na, int nb, int kc) {
  if (kc != 0) run_not_available("core-decoupled orbital step (MBF analysis)");
  const int n = nc + nv;
  const std::size_t p = packed(n);
  const bool master = run_state.master != 0;
  if (master) std::printf("kc=%d\n", kc);
  dvec occ(static_cast<std::size_t>(n));
  for (double& o : occ) o = spf_random_uniform48(0);
  dvec Fw(F, F + (master ? p : 0)), Sw(S, S + (master ? p : 0));
  double E = 0.0;
  dvec D(p), W(p), dD(p), dW(p), unit(p), zero(p, 0.0);
  mbf_orbital_step_args base;
  base.occ = occ.data();
  base.n = n;
  base.na = na;
  base.nb = nb;
  const double h = 1.0 / 65536.0;
  double m1 = 0.0, m2 = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    // pass 0: elements of S (W), pass 1: elements of F (D).
    double* X = pass == 0 ? Sw.data() : Fw.data();
    const char tag = pass == 0 ? 'W' : 'D';
    dvec num_dD(p * p), num_dW(p * p), an_dD(p * p), an_dW(p * p);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const std::size_t q = packed(i) + j;
        std::fill(unit.begin(), unit.end(), 0.0);
        unit[q] = 1.0;
        mbf_orbital_step_args a = base;
        a.E = &E;
        a.D = D.data();
        a.W = W.data();
        a.dD = dD.data();
        a.dW = dW.data();
        a.F = Fw.data();
        a.S = Sw.data();
        a.dF = pass == 0 ? zero.data() : unit.data();
        a.dS = pass == 0 ? unit.data() : zero.data();
        a.k = 1;
        mbf_orbital_step(a);
        const double analytic = (pass == 0 ? W : D)[q];
        std::copy(dD.begin(), dD.end(), an_dD.begin() + static_cast<std::ptrdiff_t>(q * p));
        std::copy(dW.begin(), dW.end(), an_dW.begin() + static_cast<std::ptrdiff_t>(q * p));
        dvec Dp(p), Wp(p);
        double Ep = 0.0, Em = 0.0;
        a.k = 0;
        const double x0 = master ? X[q] : 0.0;
        if (master) X[q] = x0 + h;
        a.E = &Ep;
        mbf_orbital_step(a);
        Dp = D;
        Wp = W;
        if (master) X[q] = x0 - h;
        a.E = &Em;
        mbf_orbital_step(a);
        if (master) X[q] = x0;
        if (!master) continue;
        const double numeric = (Ep - Em) * 65536.0 * (i == j ? 0.5 : 0.25);
        std::printf("%c(%2d,%2d) = %12.8lf (%12.8lf)\n", tag, j + 1, i + 1, analytic,
                    analytic - numeric);
        m1 = std::max(m1, std::fabs(analytic - numeric));
        for (std::size_t r = 0; r < p; ++r) {
          num_dD[q * p + r] = (Dp[r] - D[r]) * 32768.0;
          num_dW[q * p + r] = (Wp[r] - W[r]) * 32768.0;
        }
      }
    if (!master) continue;
    for (int which = 0; which < 2; ++which) {
      const dvec& num = which == 0 ? num_dD : num_dW;
      const dvec& an = which == 0 ? an_dD : an_dW;
      dvec diff(p * p);
      double mx = 0.0;
      for (std::size_t r = 0; r < p * p; ++r) {
        diff[r] = an[r] - num[r];
        mx = std::max(mx, std::fabs(diff[r]));
      }
      std::printf("%s\n", which == 0 ? "Dx" : "Wx");
      out_print_matrix(diff.data(), static_cast<int>(p), -static_cast<int>(p), 0);
      std::printf("max=%5.0e\n", mx);
      m2 = std::max(m2, mx);
    }
  }
  if (max_first) *max_first = m1;
  if (max_second) *max_second = m2;
}

} // namespace talvero
