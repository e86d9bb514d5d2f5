#include "analysis/mbf/orbital_step.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

using mult_fn = void (*)(const double*, const double*, double*, int, int, int, double, double, int,
                         int, int);
using eig_fn = void (*)(double*, double*, double*, int);

// The collective or the serial kernels.
struct kernels {
  mult_fn mult;
  eig_fn eig;
  bool here;          // this process holds the data
  bool deal = false;  // the perturbations are dealt over the processes
};

// The orbitals of a step and their weighted first m columns, for the
// response to one perturbation.
struct step_basis {
  const double* Phi; // n x n
  const double* e;   // n
  const double* c;   // weights, m
  const double* Pc;  // Phi scaled by c, n x m
  const double* Pe;  // Phi scaled by c e, n x m
  int n, m;
};

// Packed symmetric part M + M^T of the dense n x n M, scaled by f.
void pack_symmetrized(double* P, const double* M, int n, double f) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[mbf_packed(i) + j] = f * (M[i + mbf_sz(j, n)] + M[j + mbf_sz(i, n)]);
}

// First-order changes of D and W along one perturbation (dF, dS), serial:
// the orbital response U, e1, then dD = sum c (phi1 phi^T + phi phi1^T) and
// dW = -sum c (e (...) + e1 phi phi^T) with phi1 = Phi U.
void direction_response(const step_basis& b, const double* dF, const double* dS, double* dD,
                        double* dW) {
  const int n = b.n, m = b.m;
  dvec T(mbf_sz(n, n)), F1(mbf_packed(n)), S1(mbf_packed(n)), U(mbf_sz(n, n)), e1(static_cast<std::size_t>(n)),
      P1(mbf_sz(n, std::max(m, 1))), M(mbf_sz(n, n));
  mat_mult_blocked(dF, b.Phi, T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(b.Phi, T.data(), F1.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  mat_mult_blocked(dS, b.Phi, T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(b.Phi, T.data(), S1.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  mbf_orbital_response(U.data(), e1.data(), F1.data(), S1.data(), b.e, n, mbf_response_threshold);
  mat_mult_blocked(b.Phi, U.data(), P1.data(), n, n, m, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(P1.data(), b.Pc, M.data(), n, m, n, 1.0, 0.0, 1, -1, 1);
  pack_symmetrized(dD, M.data(), n, 1.0);
  mat_mult_blocked(P1.data(), b.Pe, M.data(), n, m, n, 1.0, 0.0, 1, -1, 1);
  pack_symmetrized(dW, M.data(), n, -1.0);
  dvec Pd(b.Phi, b.Phi + mbf_sz(n, m));
  for (int i = 0; i < m; ++i) e1[i] *= b.c[i];
  mat_scale_rows(Pd.data(), nullptr, e1.data(), n, m);
  mat_mult_blocked(Pd.data(), b.Phi, dW, n, m, n, -1.0, 1.0, 1, -1, 0);
}

void orbital_step_orbital_step(const mbf_orbital_step_args& a, const kernels& K) {
  const int n = a.n;
  if (n < 1) return;
  auto work = [&](std::size_t m) { return K.here ? dvec(m) : dvec(); };
  dvec Sc = work(mbf_packed(n)), V = work(mbf_sz(n, n)), s = work(static_cast<std::size_t>(n));
  if (K.here) std::copy(a.S, a.S + mbf_packed(n), Sc.begin());
  K.eig(Sc.data(), V.data(), s.data(), n);
  if (K.here) mat_scale_rows_pow(V.data(), s.data(), n, n, 1);
  dvec T = work(mbf_sz(n, n)), A = work(mbf_packed(n)), Z = work(mbf_sz(n, n)), e = work(static_cast<std::size_t>(n)),
       Phi = work(mbf_sz(n, n));
  K.mult(a.F, V.data(), T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  K.mult(V.data(), T.data(), A.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  K.eig(A.data(), Z.data(), e.data(), n);
  K.mult(V.data(), Z.data(), Phi.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  // Orbital weights: occ_i counted once for i < na and once for i < nb.
  const int m = std::min(std::max(a.na, a.nb), n);
  dvec c = work(static_cast<std::size_t>(n)), ce = work(static_cast<std::size_t>(n));
  dvec Pc = work(mbf_sz(n, std::max(m, 1))), Pe = work(mbf_sz(n, std::max(m, 1)));
  if (K.here) {
    double E = 0.0;
    for (int i = 0; i < m; ++i) {
      const double o = a.occ ? a.occ[i] : 1.0;
      c[i] = o * ((i < a.na) + (i < a.nb));
      ce[i] = c[i] * e[i];
      E += ce[i];
    }
    *a.E = E;
    std::copy(Phi.begin(), Phi.begin() + static_cast<std::ptrdiff_t>(mbf_sz(n, m)), Pc.begin());
    std::copy(Pc.begin(), Pc.end(), Pe.begin());
    mat_scale_rows(Pc.data(), nullptr, c.data(), n, m);
    mat_scale_rows(Pe.data(), nullptr, ce.data(), n, m);
  }
  K.mult(Pc.data(), Phi.data(), a.D, n, m, n, 1.0, 0.0, 1, -1, 0);
  K.mult(Pe.data(), Phi.data(), a.W, n, m, n, -1.0, 0.0, 1, -1, 0);
  if (a.k < 1) return;
  // Every perturbation's response is formed serially by its owner, so that
  // the results do not depend on the number of processes.
  const int P = K.deal ? run_state.nproc : 1, me = K.deal ? run_state.rank : 0;
  const std::size_t p = mbf_packed(n), nm = mbf_sz(n, std::max(m, 1));
  if (P > 1) {
    if (!K.here) {
      Phi.assign(mbf_sz(n, n), 0.0);
      e.assign(static_cast<std::size_t>(n), 0.0);
      c.assign(static_cast<std::size_t>(n), 0.0);
      Pc.assign(nm, 0.0);
      Pe.assign(nm, 0.0);
    }
    for (dvec* v : {&Phi, &e, &c, &Pc, &Pe})
      message_long(v->data(), static_cast<std::int64_t>(v->size()), MSG_DOUBLE, 0, 'b');
  }
  const step_basis basis{Phi.data(), e.data(), c.data(), Pc.data(), Pe.data(), n, m};
  std::vector<dvec> in(static_cast<std::size_t>(a.k)), out(static_cast<std::size_t>(a.k));
  for (int t = 0; t < a.k; ++t) {
    const int owner = t % P;
    if (owner == 0 || (owner != me && me != 0)) continue;
    dvec& b = in[static_cast<std::size_t>(t)];
    b.assign(2 * p, 0.0);
    if (me == 0) {
      std::copy(a.dF + p * t, a.dF + p * (t + 1), b.begin());
      std::copy(a.dS + p * t, a.dS + p * (t + 1), b.begin() + static_cast<std::ptrdiff_t>(p));
      message_long(b.data(), static_cast<std::int64_t>(b.size()), MSG_DOUBLE, owner, 's');
    } else {
      message_long(b.data(), static_cast<std::int64_t>(b.size()), MSG_DOUBLE, 0, 'r');
    }
  }
  for (int t = 0; t < a.k; ++t) {
    if (t % P != me) continue;
    const std::size_t off = p * static_cast<std::size_t>(t);
    if (me == 0) {
      direction_response(basis, a.dF + off, a.dS + off, a.dD + off, a.dW + off);
    } else {
      dvec& r = out[static_cast<std::size_t>(t)];
      r.assign(2 * p, 0.0);
      const dvec& b = in[static_cast<std::size_t>(t)];
      direction_response(basis, b.data(), b.data() + p, r.data(), r.data() + p);
    }
  }
  for (int t = 0; t < a.k; ++t) {
    const int owner = t % P;
    if (owner == 0 || (owner != me && me != 0)) continue;
    const std::size_t off = p * static_cast<std::size_t>(t);
    dvec& r = out[static_cast<std::size_t>(t)];
    if (me != 0) {
      message_long(r.data(), static_cast<std::int64_t>(r.size()), MSG_DOUBLE, 0, 's');
      continue;
    }
    r.assign(2 * p, 0.0);
    message_long(r.data(), static_cast<std::int64_t>(r.size()), MSG_DOUBLE, owner, 'r');
    std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(p), a.dD + off);
    std::copy(r.begin() + static_cast<std::ptrdiff_t>(p), r.end(), a.dW + off);
  }
}

// Dense n x n copy of a packed symmetric matrix.
dvec unpack_orbital_step(const double* P, int n) {
  dvec M(mbf_sz(n, n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) M[i + mbf_sz(j, n)] = M[j + mbf_sz(i, n)] = P[mbf_packed(i) + j];
  return M;
}

// Packed lower triangle of the dense n x n M + f M^T (f = 0: M itself).
void pack_lower(double* P, const dvec& M, int n, double f) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[mbf_packed(i) + j] = M[i + mbf_sz(j, n)] + f * M[j + mbf_sz(i, n)];
}

// Serial dense product C = beta C + alpha op(A) op(B) (t: transposed).
void mm(const dvec& A, bool ta, const dvec& B, bool tb, dvec& C, int m, int k, int n,
        double alpha = 1.0, double beta = 0.0) {
  mat_mult_blocked(A.data(), B.data(), C.data(), m, k, n, alpha, beta, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// Dense block rows r0.., columns c0.. (m x k) of the n x n M.
dvec block_orbital_step(const dvec& M, int n, int r0, int c0, int m, int k) {
  dvec B(mbf_sz(m, k));
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < m; ++i) B[i + mbf_sz(j, m)] = M[r0 + i + mbf_sz(c0 + j, n)];
  return B;
}

// Zeroes the core-valence block (rows nc.., columns ..nc) of a packed matrix.
void zero_core_valence(double* P, int n, int nc) {
  for (int i = nc; i < n; ++i)
    for (int j = 0; j < nc; ++j) P[mbf_packed(i) + j] = 0.0;
}

// Adds the correction blocks of core_corrections to the packed W (both
// triangles share the core-valence block).
void add_core_terms(double* W, const dvec& corr_cv, const dvec& corr_cc, int n, int nc) {
  for (int i = nc; i < n; ++i)
    for (int j = 0; j < nc; ++j) W[mbf_packed(i) + j] += corr_cv[j + mbf_sz(i - nc, nc)];
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j) W[mbf_packed(i) + j] += corr_cc[i + mbf_sz(j, nc)];
}

// The S-dependence of T in W: with G the core-valence block of the gradient
// 2 F T D~ + 2 S T W~ over T, cv = -Si G / 2 and cc = Si (Scv G^T + G
// Scv^T)/2 Si (Si = Scc^-1, Scv dense nc x nv).
void core_corrections(dvec& cv, dvec& cc, const dvec& Si, const dvec& Scv, const dvec& G, int nc,
                      int nv) {
  cv.assign(mbf_sz(nc, nv), 0.0);
  mm(Si, false, G, false, cv, nc, nc, nv, -0.5);
  dvec Q(mbf_sz(nc, nc)), R(mbf_sz(nc, nc));
  mm(Scv, false, G, true, Q, nc, nv, nc, 0.5);
  mm(G, false, Scv, true, Q, nc, nv, nc, 0.5, 1.0);
  mm(Si, false, Q, false, R, nc, nc, nc);
  cc.assign(mbf_sz(nc, nc), 0.0);
  mm(R, false, Si, false, cc, nc, nc, nc);
}

// The orbital step with the first nc functions as core: the others made
// orthogonal to them by T = [[I, Y], [0, I]], Y = -Scc^-1 Scv, the Fock
// coupling of the two sets dropped, the step over (F~, S~) and its results
// carried back through T, including T's dependence on S. The algebra of T
// runs on the holder of the data; the step itself uses the given kernels.
void orbital_step_core(const mbf_orbital_step_args& a, int nc, const kernels& K) {
  const int n = a.n, nv = n - nc, k = a.k;
  if (nc <= 0 || nv <= 0) {
    orbital_step_orbital_step(a, K);
    return;
  }
  const std::size_t p = mbf_packed(n), nn = mbf_sz(n, n);
  auto work = [&](std::size_t m) { return K.here ? dvec(m) : dvec(); };
  dvec Sd, Fd, Si, Scv, T, ST, FT, St = work(p), Ft = work(p), dSt = work(p * k), dFt = work(p * k);
  std::vector<dvec> dT(static_cast<std::size_t>(k)), dSi(static_cast<std::size_t>(k)),
      dScv(static_cast<std::size_t>(k));
  if (K.here) {
    Sd = unpack_orbital_step(a.S, n);
    Fd = unpack_orbital_step(a.F, n);
    // Scc^-1 from the eigenpairs of the core block.
    dvec Scc(a.S, a.S + mbf_packed(nc)), Vc(mbf_sz(nc, nc)), sc(static_cast<std::size_t>(nc));
    eig_sym(Scc.data(), Vc.data(), sc.data(), nc);
    dvec Vs = Vc;
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i) Vs[i + mbf_sz(j, nc)] /= sc[j];
    Si.assign(mbf_sz(nc, nc), 0.0);
    mm(Vs, false, Vc, true, Si, nc, nc, nc);
    Scv = block_orbital_step(Sd, n, 0, nc, nc, nv);
    dvec Y(mbf_sz(nc, nv));
    mm(Si, false, Scv, false, Y, nc, nc, nv, -1.0);
    T.assign(nn, 0.0);
    for (int i = 0; i < n; ++i) T[i + mbf_sz(i, n)] = 1.0;
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nc; ++i) T[i + mbf_sz(nc + j, n)] = Y[i + mbf_sz(j, nc)];
    ST.assign(nn, 0.0);
    FT.assign(nn, 0.0);
    mm(Sd, false, T, false, ST, n, n, n);
    mm(Fd, false, T, false, FT, n, n, n);
    dvec M(nn);
    mm(T, true, ST, false, M, n, n, n);
    pack_lower(St.data(), M, n, 0.0);
    mm(T, true, FT, false, M, n, n, n);
    pack_lower(Ft.data(), M, n, 0.0);
    zero_core_valence(Ft.data(), n, nc);
    for (int t = 0; t < k; ++t) {
      const std::size_t off = p * static_cast<std::size_t>(t);
      const dvec dS = unpack_orbital_step(a.dS + off, n), dF = unpack_orbital_step(a.dF + off, n);
      // dSi = -Si dScc Si; dY = -Si (dScc Y + dScv).
      const dvec dScc = block_orbital_step(dS, n, 0, 0, nc, nc);
      dScv[t] = block_orbital_step(dS, n, 0, nc, nc, nv);
      dvec R(mbf_sz(nc, nc)), Z = dScv[t], dY(mbf_sz(nc, nv));
      mm(dScc, false, Si, false, R, nc, nc, nc);
      dSi[t].assign(mbf_sz(nc, nc), 0.0);
      mm(Si, false, R, false, dSi[t], nc, nc, nc, -1.0);
      mm(dScc, false, Y, false, Z, nc, nc, nv, 1.0, 1.0);
      mm(Si, false, Z, false, dY, nc, nc, nv, -1.0);
      dT[t].assign(nn, 0.0);
      for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nc; ++i) dT[t][i + mbf_sz(nc + j, n)] = dY[i + mbf_sz(j, nc)];
      // dS~ = dT^T S T + T^T S dT + T^T dS T, and so for F.
      for (int which = 0; which < 2; ++which) {
        const dvec& XT = which == 0 ? ST : FT;
        const dvec& dX = which == 0 ? dS : dF;
        dvec A(nn), B(nn);
        mm(dT[t], true, XT, false, A, n, n, n);
        mm(dX, false, T, false, B, n, n, n);
        mm(T, true, B, false, A, n, n, n, 0.5, 1.0);
        pack_lower((which == 0 ? dSt.data() : dFt.data()) + off, A, n, 1.0);
      }
      zero_core_valence(dFt.data() + off, n, nc);
    }
  }
  dvec Dt = work(p), Wt = work(p), dDt = work(p * k), dWt = work(p * k);
  mbf_orbital_step_args b = a;
  b.F = Ft.data();
  b.S = St.data();
  b.dF = dFt.data();
  b.dS = dSt.data();
  b.D = Dt.data();
  b.W = Wt.data();
  b.dD = dDt.data();
  b.dW = dWt.data();
  orbital_step_orbital_step(b, K);
  if (!K.here) return;
  // D = T D~ T^T; W = T W~ T^T plus the terms of T.
  const dvec Dd = unpack_orbital_step(Dt.data(), n), Wd = unpack_orbital_step(Wt.data(), n);
  dvec TD(nn), TW(nn), M(nn), G(nn);
  mm(T, false, Dd, false, TD, n, n, n);
  mm(TD, false, T, true, M, n, n, n);
  pack_lower(a.D, M, n, 0.0);
  mm(T, false, Wd, false, TW, n, n, n);
  mm(TW, false, T, true, M, n, n, n);
  pack_lower(a.W, M, n, 0.0);
  mm(FT, false, Dd, false, G, n, n, n, 2.0);
  mm(ST, false, Wd, false, G, n, n, n, 2.0, 1.0);
  const dvec Gcv = block_orbital_step(G, n, 0, nc, nc, nv);
  dvec cv, cc;
  core_corrections(cv, cc, Si, Scv, Gcv, nc, nv);
  add_core_terms(a.W, cv, cc, n, nc);
  for (int t = 0; t < k; ++t) {
    const std::size_t off = p * static_cast<std::size_t>(t);
    const dvec dDd = unpack_orbital_step(dDt.data() + off, n), dWd = unpack_orbital_step(dWt.data() + off, n);
    const dvec dS = unpack_orbital_step(a.dS + off, n), dF = unpack_orbital_step(a.dF + off, n);
    // dD = dT D~ T^T + T D~ dT^T + T dD~ T^T, and so for W.
    for (int which = 0; which < 2; ++which) {
      const dvec& TX = which == 0 ? TD : TW;
      const dvec& dX = which == 0 ? dDd : dWd;
      dvec A(nn), B(nn);
      mm(dT[t], false, TX, true, A, n, n, n);
      mm(T, false, dX, false, B, n, n, n);
      mm(B, false, T, true, A, n, n, n, 0.5, 1.0);
      pack_lower((which == 0 ? a.dD : a.dW) + off, A, n, 1.0);
    }
    // dG = 2 (dF T + F dT) D~ + 2 F T dD~ + 2 (dS T + S dT) W~ + 2 S T dW~.
    dvec dG(nn), A(nn);
    mm(dF, false, T, false, A, n, n, n);
    mm(Fd, false, dT[t], false, A, n, n, n, 1.0, 1.0);
    mm(A, false, Dd, false, dG, n, n, n, 2.0);
    mm(FT, false, dDd, false, dG, n, n, n, 2.0, 1.0);
    mm(dS, false, T, false, A, n, n, n);
    mm(Sd, false, dT[t], false, A, n, n, n, 1.0, 1.0);
    mm(A, false, Wd, false, dG, n, n, n, 2.0, 1.0);
    mm(ST, false, dWd, false, dG, n, n, n, 2.0, 1.0);
    const dvec dGcv = block_orbital_step(dG, n, 0, nc, nc, nv);
    // d(-Si G/2) and d(Si Q Si), Q = (Scv G^T + G Scv^T)/2: the product rule.
    dvec cv1, cc1, cv2, cc2, cv3, cc3;
    core_corrections(cv1, cc1, Si, Scv, dGcv, nc, nv);
    core_corrections(cv2, cc2, Si, dScv[t], Gcv, nc, nv);
    core_corrections(cv3, cc3, dSi[t], Scv, Gcv, nc, nv);
    // Core-valence: -(dSi G + Si dG)/2 = cv3 + cv1. Core-core: Si dQ Si
    // (cc1 + cc2) plus dSi Q Si + Si Q dSi.
    dvec dcv = cv1;
    for (std::size_t q = 0; q < dcv.size(); ++q) dcv[q] += cv3[q];
    dvec Qm(mbf_sz(nc, nc)), R(mbf_sz(nc, nc)), dcc(mbf_sz(nc, nc));
    mm(Scv, false, Gcv, true, Qm, nc, nv, nc, 0.5);
    mm(Gcv, false, Scv, true, Qm, nc, nv, nc, 0.5, 1.0);
    mm(dSi[t], false, Qm, false, R, nc, nc, nc);
    mm(R, false, Si, false, dcc, nc, nc, nc);
    mm(Si, false, Qm, false, R, nc, nc, nc);
    mm(R, false, dSi[t], false, dcc, nc, nc, nc, 1.0, 1.0);
    for (std::size_t q = 0; q < dcc.size(); ++q) dcc[q] += cc1[q] + cc2[q];
    add_core_terms(a.dW + off, dcv, dcc, n, nc);
  }
}

} // namespace

void mbf_orbital_response(double* U, double* e1, const double* F1, const double* S1,
                          const double* e, int n, double thr) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::size_t ij = i >= j ? mbf_packed(i) + j : mbf_packed(j) + i;
      if (i == j) {
        U[i + mbf_sz(j, n)] = -0.5 * S1[ij];
        continue;
      }
      double gap = e[j] - e[i];
      if (std::fabs(gap) < thr) gap = gap < 0.0 ? -thr : thr;
      U[i + mbf_sz(j, n)] = (F1[ij] - e[j] * S1[ij]) / gap;
    }
  for (int i = 0; i < n; ++i) e1[i] = F1[mbf_packed(i) + i] - e[i] * S1[mbf_packed(i) + i];
}

void mbf_orbital_step(const mbf_orbital_step_args& a) {
  orbital_step_orbital_step(a, kernels{mat_mult, eig_sym_mpi, run_state.master != 0, true});
}

void mbf_orbital_step_core(const mbf_orbital_step_args& a, int nc) {
  orbital_step_core(a, nc, kernels{mat_mult, eig_sym_mpi, run_state.master != 0, true});
}

void mbf_orbital_step_schmidt_core(const mbf_orbital_step_args& a, int nc) {
  mbf_orbital_step_args b = a;
  b.occ = nullptr;
  orbital_step_core(b, nc, kernels{mat_mult_blocked, eig_sym, true});
}

void mbf_density_response(const mbf_orbital_step_args& a) {
  mbf_orbital_step_args b = a;
  b.occ = nullptr;
  orbital_step_orbital_step(b, kernels{mat_mult_blocked, eig_sym, true});
}

void mbf_orbital_step_check(double* max_first, double* max_second, const double* F,
                            const double* S, int nc, int nv, int na, int nb, int kc) {
  const int n = nc + nv;
  const std::size_t p = mbf_packed(n);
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
  const auto step = [&](const mbf_orbital_step_args& a) {
    if (kc != 0)
      mbf_orbital_step_core(a, nc);
    else
      mbf_orbital_step(a);
  };
  const double h = 1.0 / 65536.0;
  double m1 = 0.0, m2 = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    // pass 0: elements of S (W), pass 1: elements of F (D).
    double* X = pass == 0 ? Sw.data() : Fw.data();
    const char tag = pass == 0 ? 'W' : 'D';
    dvec num_dD(p * p), num_dW(p * p), an_dD(p * p), an_dW(p * p);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const std::size_t q = mbf_packed(i) + j;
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
        step(a);
        const double analytic = (pass == 0 ? W : D)[q];
        std::copy(dD.begin(), dD.end(), an_dD.begin() + static_cast<std::ptrdiff_t>(q * p));
        std::copy(dW.begin(), dW.end(), an_dW.begin() + static_cast<std::ptrdiff_t>(q * p));
        dvec Dp(p), Wp(p);
        double Ep = 0.0, Em = 0.0;
        a.k = 0;
        const double x0 = master ? X[q] : 0.0;
        if (master) X[q] = x0 + h;
        a.E = &Ep;
        step(a);
        Dp = D;
        Wp = W;
        if (master) X[q] = x0 - h;
        a.E = &Em;
        step(a);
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
