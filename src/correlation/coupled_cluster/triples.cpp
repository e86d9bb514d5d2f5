// Triples energies: the W array of one occupied triple from Nv x Nv and
// Nv x No slab products, its energy and derivatives, the back-contraction,
// and the loop over triples that deals the third index over the processes.
#include "correlation/coupled_cluster/triples.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using cck::i64;

// Slabs of a three-index block X(p, y, s) (n1 x n2 x n3, p fastest) at a
// fixed middle index y = x, out(p, s) (n1 x n3); or at a fixed first index
// p = x, out(y, s) (n2 x n3).
void slab_middle(const double* X, int n1, int n2, int n3, int x, double* out) {
  for (int s = 0; s < n3; ++s) vec_copy(out + i64(n1) * s, X + i64(n1) * x + i64(n1) * n2 * s, n1);
}
void slab_first(const double* X, int n1, int n2, int n3, int x, double* out) {
  for (int s = 0; s < n3; ++s)
    for (int y = 0; y < n2; ++y) out[y + i64(n2) * s] = X[x + i64(n1) * y + i64(n1) * n2 * s];
}
// X(., x, .) += f M and X(x, ., .) += g M for an n1 x n3 matrix M (n1 = n2).
void add_slab_middle(double* X, int n1, int n2, int n3, int x, const double* M, double f) {
  for (int s = 0; s < n3; ++s) vec_axpy(X + i64(n1) * x + i64(n1) * n2 * s, M + i64(n1) * s, n1, f);
}
void add_slab_first(double* X, int n1, int n2, int n3, int x, const double* M, double f) {
  for (int s = 0; s < n3; ++s)
    for (int y = 0; y < n2; ++y) X[x + i64(n1) * y + i64(n1) * n2 * s] += f * M[y + i64(n2) * s];
}

// C (m x n) = beta C + alpha op(A) op(B); ta, tb: transposed operands.
void gemm(const double* A, bool ta, const double* B, bool tb, double* C, int m, int k, int n,
          double alpha, double beta) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// Work arrays of the per-triple steps, kept between calls.
struct work_arrays {
  std::vector<double> a, b, c, d, e, f, m, o, y, w0, wc;
  void size(int No, int Nv) {
    const std::size_t vv = std::size_t(Nv) * Nv, vo = std::size_t(Nv) * No;
    const std::size_t big = std::max(vv, vo);
    for (auto* x : {&a, &b, &c, &d, &e, &f, &m, &o, &y})
      if (x->size() < big) x->resize(big);
    if (w0.size() < vv * Nv) w0.resize(vv * Nv);
    if (wc.size() < vv * Nv) wc.resize(vv * Nv);
  }
};
work_arrays& work(int No, int Nv) {
  static work_arrays w;
  w.size(No, Nv);
  return w;
}

// o = T_Q[P] - T_Q[P]^T, M = R1_Q[P] - R1_P[Q].
void pair_differences(const dcc_triples_index_blocks& p, const dcc_triples_index_blocks& q, int P,
                      int Q, int No, int Nv, double* o, double* M) {
  const i64 vv = i64(Nv) * Nv, vo = i64(Nv) * No;
  const double* t = q.T + vv * P;
  for (int b = 0; b < Nv; ++b)
    for (int a = 0; a < Nv; ++a) o[a + i64(Nv) * b] = t[a + i64(Nv) * b] - t[b + i64(Nv) * a];
  const double* r1 = q.R1 + vo * P;
  const double* r2 = p.R1 + vo * Q;
  for (i64 e = 0; e < vo; ++e) M[e] = r1[e] - r2[e];
}

[[noreturn]] void zero_delta(int P, int Q, int S, int a, int b, int c, double d) {
  std::printf("\n triples: orbital-energy denominator %.3e of occupied orbitals %d, %d, %d and"
              " virtual orbitals %d, %d, %d: degenerate occupied and virtual orbitals\n",
              d, P + 1, Q + 1, S + 1, a + 1, b + 1, c + 1);
  std::fflush(stdout);
  run_abort();
}

constexpr double kSmallestDelta = 1e-12;

} // namespace

void dcc_triples_w_build(double* W, const dcc_triples_index_blocks& p,
                         const dcc_triples_index_blocks& q, const dcc_triples_index_blocks& s,
                         int P, int Q, int S, int No, int Nv) {
  work_arrays& w = work(No, Nv);
  const int v = Nv;
  const i64 vv = i64(v) * v, vo = i64(v) * No;
  double *AP = w.a.data(), *AQ = w.b.data(), *C = w.c.data(), *Tf = w.d.data();
  double *TxP = w.e.data(), *TxQ = w.f.data(), *M = w.m.data(), *o = w.o.data(), *D = w.y.data();
  double* W0 = w.w0.data();
  pair_differences(p, q, P, Q, No, v, o, M);
  const double* B_QS = s.T + vv * Q;
  const double* B_PS = s.T + vv * P;
  for (int x = 0; x < v; ++x) {
    slab_middle(p.R3, v, v, v, x, AP);
    slab_middle(q.R3, v, v, v, x, AQ);
    slab_first(s.R3, v, v, v, x, C);
    slab_first(s.T, v, v, No, x, Tf);
    slab_middle(p.T, v, v, No, x, TxP);
    slab_middle(q.T, v, v, No, x, TxQ);
    gemm(AP, false, B_QS, false, D, v, v, v, -1.0, 0.0);
    gemm(B_QS, false, AP, true, D, v, v, v, -1.0, 1.0);
    gemm(AQ, false, B_PS, false, D, v, v, v, 1.0, 1.0);
    gemm(B_PS, false, AQ, true, D, v, v, v, 1.0, 1.0);
    gemm(o, false, C, true, D, v, v, v, 1.0, 1.0);
    gemm(M, false, Tf, true, D, v, No, v, -1.0, 1.0);
    gemm(TxP, false, q.R1 + vo * S, true, D, v, No, v, 1.0, 1.0);
    gemm(s.R1 + vo * Q, false, TxP, true, D, v, No, v, 1.0, 1.0);
    gemm(TxQ, false, p.R1 + vo * S, true, D, v, No, v, -1.0, 1.0);
    gemm(s.R1 + vo * P, false, TxQ, true, D, v, No, v, -1.0, 1.0);
    // W0(p, x, q) = D(p, q).
    for (int c = 0; c < v; ++c) vec_copy(W0 + i64(v) * x + vv * c, D + i64(v) * c, v);
  }
  for (int c = 0; c < v; ++c)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a)
        W[a + v * b + vv * c] = W0[a + v * b + vv * c] - W0[b + v * a + vv * c];
}

void dcc_triples_singles_term(double* V, const double* R_P, const double* R_Q, const double* R_S,
                              const double* t, int P, int Q, int S, int No, int Nv) {
  (void)No;
  const int v = Nv;
  const i64 vv = i64(v) * v;
  const double* rpq = R_Q + vv * P; // R(a,b,P,Q)
  const double* rqs = R_S + vv * Q; // R(b,c,Q,S)
  const double* rsp = R_P + vv * S; // R(c,a,S,P)
  const double* tS = t + i64(v) * S;
  const double* tP = t + i64(v) * P;
  const double* tQ = t + i64(v) * Q;
  auto v0 = [&](int a, int b, int c) {
    return rpq[a + v * b] * tS[c] + rqs[b + v * c] * tP[a] + rsp[c + v * a] * tQ[b];
  };
  for (int c = 0; c < v; ++c)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) V[a + v * b + vv * c] = v0(a, b, c) - v0(b, a, c);
}

void dcc_triples_point(const double* W, const double* e_occ, const double* e_vir,
                       const dcc_triples_point_out& out, int P, int Q, int S, int Nv) {
  const double w1 = P == Q ? 0.5 : 1.0, w2 = P == Q ? 1.0 / 18.0 : 1.0 / 9.0;
  const int v = Nv;
  const i64 vv = i64(v) * v;
  double* Wb = out.Wb;
  vec_fill(Wb, vv * v, 0.0);
  const double eijk = e_occ[P] + e_occ[Q] + e_occ[S];
  double A = 0.0, B = 0.0, hsum = 0.0;
  for (int c = 0; c < v; ++c)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) {
        const double delta = eijk - e_vir[a] - e_vir[b] - e_vir[c];
        if (std::fabs(delta) < kSmallestDelta) zero_delta(P, Q, S, a, b, c, delta);
        const i64 abc = a + v * b + vv * c;
        const double Wv = W[abc];
        const double I = Wv - W[c + v * b + vv * a] - W[a + v * c + vv * b];
        B += w1 * Wv * Wv / delta;
        A += w2 * I * I / delta;
        const double h = (w1 * Wv * Wv + w2 * I * I) / (delta * delta);
        hsum += h;
        out.d_vir[a] += h;
        out.d_vir[b] += h;
        out.d_vir[c] += h;
        Wb[abc] += 2.0 * w1 * Wv / delta + 2.0 * w2 * I / delta;
        Wb[c + v * b + vv * a] -= 2.0 * w2 * I / delta;
        Wb[a + v * c + vv * b] -= 2.0 * w2 * I / delta;
      }
  out.d_occ[P] -= hsum;
  out.d_occ[Q] -= hsum;
  out.d_occ[S] -= hsum;
  out.sums[0] += A;
  out.sums[1] += B;
}

dcc_triples_point_check_result
dcc_triples_point_check(const double* W, const double* e_occ, const double* e_vir,
                        const dcc_triples_point_out& out, int P, int Q, int S, int Nv, int No,
                        dcc_triples_point_routine point) {
  constexpr double h = 1e-4;
  const i64 n3 = i64(Nv) * Nv * Nv;
  // Work: W and the virtual energies varied, the numerical derivatives, the
  // analytic Wb and scratch accumulators.
  const auto n3s = static_cast<std::size_t>(n3), nvs = static_cast<std::size_t>(Nv);
  std::vector<double> w(W, W + n3), ev(e_vir, e_vir + Nv), dw(n3s, 0.0), dvn(nvs, 0.0),
      wb(n3s, 0.0), d_occ(static_cast<std::size_t>(std::max(No, 1)), 0.0), d_vir(nvs, 0.0);
  auto energy = [&]() {
    double sums[2] = {0.0, 0.0};
    std::fill(d_occ.begin(), d_occ.end(), 0.0);
    std::fill(d_vir.begin(), d_vir.end(), 0.0);
    point(w.data(), e_occ, ev.data(), {wb.data(), nullptr, d_occ.data(), d_vir.data(), sums}, P,
          Q, S, Nv);
    return sums[0] + sums[1];
  };
  auto central = [&](double& x) {
    const double x0 = x;
    x = x0 + h;
    const double ep = energy();
    x = x0 - h;
    const double em = energy();
    x = x0;
    return (ep - em) / (2.0 * h);
  };
  for (i64 k = 0; k < n3; ++k) dw[std::size_t(k)] = central(w[std::size_t(k)]);
  for (int a = 0; a < Nv; ++a) dvn[std::size_t(a)] = central(ev[std::size_t(a)]);
  energy();
  dcc_triples_point_check_result r;
  for (int a = 0; a < Nv; ++a)
    r.vir_diff = std::max(r.vir_diff, std::fabs(dvn[std::size_t(a)] - d_vir[std::size_t(a)]));
  const bool master = run_state.master != 0;
  if (master) std::printf("dv:\n");
  out_print_matrix(dvn.data(), Nv, 1, 0);
  if (master) std::printf("diff=%8.1e\n", r.vir_diff);
  for (i64 k = 0; k < n3; ++k) {
    dw[std::size_t(k)] -= wb[std::size_t(k)];
    r.w_diff = std::max(r.w_diff, std::fabs(dw[std::size_t(k)]));
  }
  if (master) std::printf("P:\n");
  for (i64 k = 0; k < n3; ++k) wb[std::size_t(k)] += dw[std::size_t(k)];
  out_print_matrix(wb.data(), Nv * Nv, Nv, 0);
  if (master) std::printf("P(diff): max=%8.1e\n", r.w_diff);
  out_print_matrix(dw.data(), Nv * Nv, Nv, 0);
  std::fflush(stdout);
  point(W, e_occ, e_vir, out, P, Q, S, Nv);
  return r;
}

void dcc_triples_st_point(const double* W, const double* V, const double* e_occ,
                          const double* e_vir, const dcc_triples_point_out& out, int P, int Q,
                          int S, int Nv) {
  const double w1 = P == Q ? 0.5 : 1.0, w2 = P == Q ? 1.0 / 18.0 : 1.0 / 9.0;
  const int v = Nv;
  const i64 vv = i64(v) * v;
  double *Wb = out.Wb, *Vb = out.Vb;
  vec_fill(Wb, vv * v, 0.0);
  vec_fill(Vb, vv * v, 0.0);
  const double eijk = e_occ[P] + e_occ[Q] + e_occ[S];
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, hsum = 0.0;
  for (int c = 0; c < v; ++c)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) {
        const double delta = eijk - e_vir[a] - e_vir[b] - e_vir[c];
        if (std::fabs(delta) < kSmallestDelta) zero_delta(P, Q, S, a, b, c, delta);
        const i64 abc = a + v * b + vv * c, cba = c + v * b + vv * a, acb = a + v * c + vv * b;
        const double Wv = W[abc], Vv = V[abc];
        const double Iw = Wv - W[cba] - W[acb];
        const double Iv = Vv - V[cba] - V[acb];
        s1 += w2 * Iw * Iw / delta;
        s2 += w1 * Wv * Wv / delta;
        s3 += w2 * Iw * Iv / delta;
        s4 += w1 * Vv * Wv / delta;
        const double h = (w1 * (Wv * Wv + Wv * Vv) + w2 * (Iw * Iw + Iw * Iv)) / (delta * delta);
        hsum += h;
        out.d_vir[a] += h;
        out.d_vir[b] += h;
        out.d_vir[c] += h;
        const double gw = w2 * (2.0 * Iw + Iv) / delta;
        Wb[abc] += w1 * (2.0 * Wv + Vv) / delta + gw;
        Wb[cba] -= gw;
        Wb[acb] -= gw;
        const double gv = w2 * Iw / delta;
        Vb[abc] += w1 * Wv / delta + gv;
        Vb[cba] -= gv;
        Vb[acb] -= gv;
      }
  out.d_occ[P] -= hsum;
  out.d_occ[Q] -= hsum;
  out.d_occ[S] -= hsum;
  out.sums[0] += s1;
  out.sums[1] += s2;
  out.sums[2] += s3;
  out.sums[3] += s4;
}

void dcc_triples_backcontract(const double* Wb, const dcc_triples_index_blocks& p,
                              const dcc_triples_index_blocks& q, const dcc_triples_index_blocks& s,
                              const dcc_triples_index_accumulators& gp,
                              const dcc_triples_index_accumulators& gq,
                              const dcc_triples_index_accumulators& gs, int P, int Q, int S, int No,
                              int Nv) {
  work_arrays& w = work(No, Nv);
  const int v = Nv;
  const i64 vv = i64(v) * v, vo = i64(v) * No;
  double *A = w.a.data(), *Y = w.b.data(), *D = w.c.data(), *Tk = w.d.data();
  double *M = w.m.data(), *o = w.o.data(), *Y2 = w.y.data();
  double* Wc = w.wc.data();
  pair_differences(p, q, P, Q, No, v, o, M);
  // Wc_x(p, q) = Wb(p, x, q), one v x v matrix per x.
  for (int x = 0; x < v; ++x) slab_middle(Wb, v, v, v, x, Wc + vv * x);
  // Y := Y (a Y + b Y^T) in place (Y2 scratch).
  auto combine = [&](double* X, double a, double b) {
    for (int j = 0; j < v; ++j)
      for (int i = 0; i < v; ++i)
        Y2[i + i64(v) * j] = a * X[i + i64(v) * j] + b * X[j + i64(v) * i];
    vec_copy(X, Y2, vv);
  };
  for (int x = 0; x < v; ++x) {
    const double* Wbx = Wb + vv * x;
    const double* Wcx = Wc + vv * x;
    // 1.
    slab_middle(s.R3, v, v, v, x, A);
    gemm(Wbx, false, A, false, Y, v, v, v, 2.0, 0.0);
    combine(Y, 1.0, -1.0);
    vec_axpy(gq.G + vv * P, Y, vv, 1.0 / 3.0);
    // 2.
    slab_middle(q.R3, v, v, v, x, A);
    gemm(Wcx, false, A, false, Y, v, v, v, 2.0, 0.0);
    combine(Y, 2.0, 1.0);
    vec_axpy(gs.G + vv * P, Y, vv, 1.0 / 3.0);
    gemm(Wcx, true, A, false, Y, v, v, v, 2.0, 0.0);
    combine(Y, 1.0, 2.0);
    vec_axpy(gs.G + vv * P, Y, vv, 1.0 / 3.0);
    // 3.
    slab_middle(p.R3, v, v, v, x, A);
    gemm(Wcx, false, A, false, Y, v, v, v, 2.0, 0.0);
    combine(Y, 2.0, 1.0);
    vec_axpy(gs.G + vv * Q, Y, vv, -1.0 / 3.0);
    gemm(Wcx, true, A, false, Y, v, v, v, 2.0, 0.0);
    combine(Y, 1.0, 2.0);
    vec_axpy(gs.G + vv * Q, Y, vv, -1.0 / 3.0);
    // 4.
    gemm(Wbx, true, M, false, D, v, v, No, 2.0, 0.0);
    add_slab_middle(gs.G, v, v, No, x, D, -2.0 / 3.0);
    add_slab_first(gs.G, v, v, No, x, D, -1.0 / 3.0);
    // 5.
    gemm(Wcx, false, q.R1 + vo * S, false, D, v, v, No, 2.0, 0.0);
    gemm(Wcx, true, s.R1 + vo * Q, false, D, v, v, No, 2.0, 1.0);
    add_slab_middle(gp.G, v, v, No, x, D, 2.0 / 3.0);
    add_slab_first(gp.G, v, v, No, x, D, 1.0 / 3.0);
    // 6.
    gemm(Wcx, false, p.R1 + vo * S, false, D, v, v, No, 2.0, 0.0);
    gemm(Wcx, true, s.R1 + vo * P, false, D, v, v, No, 2.0, 1.0);
    add_slab_middle(gq.G, v, v, No, x, D, -2.0 / 3.0);
    add_slab_first(gq.G, v, v, No, x, D, -1.0 / 3.0);
    // 7.
    gemm(Wcx, false, s.T + vv * Q, true, Y, v, v, v, 2.0, 0.0);
    gemm(Wcx, true, s.T + vv * Q, false, Y, v, v, v, 2.0, 1.0);
    add_slab_middle(gp.Gvvvo, v, v, v, x, Y, -1.0);
    // 8.
    gemm(Wcx, false, s.T + vv * P, true, Y, v, v, v, 2.0, 0.0);
    gemm(Wcx, true, s.T + vv * P, false, Y, v, v, v, 2.0, 1.0);
    add_slab_middle(gq.Gvvvo, v, v, v, x, Y, 1.0);
    // 9.
    gemm(Wbx, true, o, false, Y, v, v, v, 2.0, 0.0);
    add_slab_middle(gs.Gvvvo, v, v, v, x, Y, 1.0);
    // 10.
    slab_first(s.T, v, v, No, x, Tk);
    gemm(Wcx, false, Tk, false, D, v, v, No, 2.0, 0.0);
    vec_axpy(gq.Gvooo + vo * P, D, vo, -1.0);
    vec_axpy(gp.Gvooo + vo * Q, D, vo, 1.0);
    // 11.
    slab_middle(p.T, v, v, No, x, Tk);
    gemm(Wcx, false, Tk, false, gs.Gvooo + vo * Q, v, v, No, 2.0, 1.0);
    gemm(Wcx, true, Tk, false, gq.Gvooo + vo * S, v, v, No, 2.0, 1.0);
    // 12.
    slab_middle(q.T, v, v, No, x, Tk);
    gemm(Wcx, false, Tk, false, gs.Gvooo + vo * P, v, v, No, -2.0, 1.0);
    gemm(Wcx, true, Tk, false, gp.Gvooo + vo * S, v, v, No, -2.0, 1.0);
  }
}

void dcc_triples_st_backcontract(const double* Vb, const double* R_P, const double* R_Q,
                                 const double* R_S, const double* t, double* Gr_P, double* Gr_Q,
                                 double* Gr_S, double* Gvo, int P, int Q, int S, int No, int Nv) {
  (void)No;
  const int v = Nv;
  const i64 vv = i64(v) * v;
  const double* rpq = R_Q + vv * P;
  const double* rqs = R_S + vv * Q;
  const double* rsp = R_P + vv * S;
  double* gpq = Gr_Q + vv * P;
  double* gqs = Gr_S + vv * Q;
  double* gsp = Gr_P + vv * S;
  const double* tS = t + i64(v) * S;
  const double* tP = t + i64(v) * P;
  const double* tQ = t + i64(v) * Q;
  double* gS = Gvo + i64(v) * S;
  double* gP = Gvo + i64(v) * P;
  double* gQ = Gvo + i64(v) * Q;
  for (int c = 0; c < v; ++c)
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) {
        const double x = Vb[a + v * b + vv * c];
        gpq[a + v * b] += 2.0 * x * tS[c];
        gqs[b + v * c] += 2.0 * x * tP[a];
        gsp[c + v * a] += 2.0 * x * tQ[b];
        gS[c] += x * rpq[a + v * b];
        gP[a] += x * rqs[b + v * c];
        gQ[b] += x * rsp[c + v * a];
      }
}

namespace {

// The loop over triples shared by both energies. The triples (j, i, k),
// j < i, are dealt by k: the owner of k does it from its own blocks, while
// the blocks of i and j are broadcast and their accumulators summed onto
// their owners after each group of pairs. The o mod P indices k left over
// after dealing (owned by the first processes) would leave the other
// processes idle at every group; their blocks are therefore copied to every
// process once, their triples dealt in turn over all processes, and their
// accumulators summed onto the owners at the end. A group holds P / gcd(o
// mod P, P) pairs (i, j) of one i, so that the left-over triples of a full
// group share out evenly. Without the memory for the copies and the group,
// every k is done by its owner, one pair at a time.
class triples_loop {
public:
  triples_loop(const dcc_triples_records& r, int No, int Nv, bool singles)
      : r_(r), o_(No), v_(Nv), singles_(singles), vv_(i64(Nv) * Nv), nT_(i64(No) * vv_),
        n3_(vv_ * Nv), n1_(i64(Nv) * No * No), n_blocks_(2 * nT_ + n3_ + n1_),
        n_acc_(2 * nT_ + n3_ + n1_) {}

  // sums[0..3]; do, dv (and Gvo) written by the master.
  void run(double* sums);

private:
  dcc_triples_index_blocks blocks_of(const double* b) const {
    return {b, b + nT_, b + nT_ + n3_, singles_ ? b + nT_ + n3_ + n1_ : nullptr};
  }
  dcc_triples_index_accumulators acc_of(double* g) const {
    return {g, g + nT_, g + nT_ + n3_, singles_ ? g + nT_ + n3_ + n1_ : nullptr};
  }
  cck::slices rec_slices(const char* name, i64 size) const { return {name, size, o_}; }
  void read_blocks(int m, double* b) const;
  void read_acc(int m, double* g) const;
  void write_acc(int m, const double* g) const;
  void zero_own_accumulators() const;
  // The accumulator sums of index m onto its owner, added into the stored blocks.
  void fold(int m, double* g, double* scratch) const;
  // Collective: the first left-over index (o when none is shared out) and
  // the pairs of a group.
  struct dealing {
    int full = 0;
    int group = 1;
  };
  dealing choose_dealing() const;
  // The blocks (b) and accumulators (g) of the indices of one triple.
  struct triple_data {
    const double *bj, *bi, *bk;
    double *gj, *gi, *gk;
  };
  void triple(int j, int i, int k, const triple_data& d);
  // The triples of the pairs (i, j0) .. (i, j0 + n_pairs - 1): the owned
  // ones, the left-over ones of this process's turns, then the pair
  // accumulators onto their owners. turn counts the left-over triples.
  void pair_group(int i, int j0, int n_pairs, i64& turn);

  const dcc_triples_records& r_;
  int o_, v_;
  bool singles_;
  i64 vv_, nT_, n3_, n1_, n_blocks_, n_acc_;
  // Per-run work: orbital energies, singles, their accumulator, the arrays
  // of one triple and the energy outputs.
  const double *eo_ = nullptr, *ev_ = nullptr, *t_ = nullptr;
  double *gvo_ = nullptr, *W_ = nullptr, *V_ = nullptr;
  dcc_triples_point_out out_{};
  // The blocks and accumulators of i, of an owned k, of the pairs of a
  // group and of the left-over indices, and the fold's scratch.
  dealing deal_{};
  double *bi_ = nullptr, *gi_ = nullptr, *bk_ = nullptr, *gk_ = nullptr, *bj_ = nullptr,
         *gj_ = nullptr, *bl_ = nullptr, *gl_ = nullptr, *scratch_ = nullptr;
};

void triples_loop::read_blocks(int m, double* b) const {
  rec_slices(r_.T, nT_).read(m, b);
  rec_slices(r_.vvvo, n3_).read(m, b + nT_);
  rec_slices(r_.vooo, n1_).read(m, b + nT_ + n3_);
  if (singles_) rec_slices(r_.vvoo, nT_).read(m, b + nT_ + n3_ + n1_);
}
void triples_loop::read_acc(int m, double* g) const {
  rec_slices(r_.G, nT_).read(m, g);
  rec_slices(r_.Gvvvo, n3_).read(m, g + nT_);
  rec_slices(r_.Gvooo, n1_).read(m, g + nT_ + n3_);
  if (singles_) rec_slices(r_.Gr, nT_).read(m, g + nT_ + n3_ + n1_);
}
void triples_loop::write_acc(int m, const double* g) const {
  rec_slices(r_.G, nT_).write(m, g);
  rec_slices(r_.Gvvvo, n3_).write(m, g + nT_);
  rec_slices(r_.Gvooo, n1_).write(m, g + nT_ + n3_);
  if (singles_) rec_slices(r_.Gr, nT_).write(m, g + nT_ + n3_ + n1_);
}
void triples_loop::zero_own_accumulators() const {
  MemDoubles z(n_acc_);
  vec_fill(z.data(), n_acc_, 0.0);
  for (int m = 0; m < o_; ++m)
    if (drec_owns(m)) write_acc(m, z.data());
}
void triples_loop::fold(int m, double* g, double* scratch) const {
  cck::reduce(g, n_acc_, drec_owner(m));
  if (!drec_owns(m)) return;
  read_acc(m, scratch);
  vec_axpy(scratch, g, n_acc_, 1.0);
  write_acc(m, scratch);
}

triples_loop::dealing triples_loop::choose_dealing() const {
  const int np = run_state.nproc, left = o_ % np;
  dealing d;
  d.full = o_;
  if (left == 0) return d;
  const int group = np / std::gcd(left, np);
  // The group's pair blocks and accumulators and the copies of the
  // left-over blocks with their accumulators, in one block of the stack
  // (64 bytes of rounding, and strictly below the top).
  const i64 extra = i64(group + left) * (n_blocks_ + n_acc_) + 16;
  std::int64_t bytes = 0;
  mem(&bytes, 0, 'm');
  double fits = bytes / 8 > extra ? 1.0 : 0.0;
  message(&fits, 1, MSG_DOUBLE, 0, '<');
  message(&fits, 1, MSG_DOUBLE, 0, 'b');
  if (fits < 1.0) return d;
  d.full = o_ - left;
  d.group = group;
  return d;
}

void triples_loop::triple(int j, int i, int k, const triple_data& d) {
  const auto p = blocks_of(d.bj), q = blocks_of(d.bi), s = blocks_of(d.bk);
  dcc_triples_w_build(W_, p, q, s, j, i, k, o_, v_);
  if (singles_) {
    dcc_triples_singles_term(V_, p.R, q.R, s.R, t_, j, i, k, o_, v_);
    dcc_triples_st_point(W_, V_, eo_, ev_, out_, j, i, k, v_);
  } else {
    dcc_triples_point(W_, eo_, ev_, out_, j, i, k, v_);
  }
  const auto aj = acc_of(d.gj), ai = acc_of(d.gi), ak = acc_of(d.gk);
  dcc_triples_backcontract(out_.Wb, p, q, s, aj, ai, ak, j, i, k, o_, v_);
  if (singles_)
    dcc_triples_st_backcontract(out_.Vb, p.R, q.R, s.R, t_, aj.Gr, ai.Gr, ak.Gr, gvo_, j, i, k,
                                o_, v_);
}

void triples_loop::pair_group(int i, int j0, int n_pairs, i64& turn) {
  const int np = run_state.nproc, me = run_state.rank, left = o_ - deal_.full;
  for (int s = 0; s < n_pairs; ++s) {
    if (drec_owns(j0 + s)) read_blocks(j0 + s, bj_ + s * n_blocks_);
    cck::bcast(bj_ + s * n_blocks_, n_blocks_, drec_owner(j0 + s));
  }
  vec_fill(gj_, n_pairs * n_acc_, 0.0);
  for (int s = 0; s < n_pairs; ++s)
    for (int k = me; k < deal_.full; k += np) {
      read_blocks(k, bk_);
      read_acc(k, gk_);
      triple(j0 + s, i, k, {bj_ + s * n_blocks_, bi_, bk_, gj_ + s * n_acc_, gi_, gk_});
      write_acc(k, gk_);
    }
  for (int s = 0; s < n_pairs; ++s)
    for (int l = 0; l < left; ++l, ++turn)
      if (turn % np == me)
        triple(j0 + s, i, deal_.full + l,
               {bj_ + s * n_blocks_, bi_, bl_ + l * n_blocks_, gj_ + s * n_acc_, gi_,
                gl_ + l * n_acc_});
  for (int s = 0; s < n_pairs; ++s) fold(j0 + s, gj_ + s * n_acc_, scratch_);
}

void triples_loop::run(double* sums) {
  const i64 nvo = i64(v_) * o_;
  MemDoubles buf(2 * o_ + 2 * v_ + 2 * nvo + 2 * n_blocks_ + 3 * n_acc_ + 4 * n3_);
  double* eo = buf.data();
  double* ev = eo + o_;
  double* d_occ = ev + v_;
  double* d_vir = d_occ + o_;
  double* t = d_vir + v_;
  gvo_ = t + nvo;
  bi_ = gvo_ + nvo;
  bk_ = bi_ + n_blocks_;
  gi_ = bk_ + n_blocks_;
  gk_ = gi_ + n_acc_;
  scratch_ = gk_ + n_acc_;
  W_ = scratch_ + n_acc_;
  V_ = W_ + n3_;
  double* Wb = V_ + n3_;
  double* Vb = Wb + n3_;
  deal_ = choose_dealing();
  const int left = o_ - deal_.full, group = deal_.group;
  // The pair blocks and accumulators of a group, then the copies of the
  // left-over blocks and their accumulators.
  MemDoubles more(i64(group + left) * (n_blocks_ + n_acc_));
  bj_ = more.data();
  gj_ = bj_ + group * n_blocks_;
  bl_ = gj_ + group * n_acc_;
  gl_ = bl_ + left * n_blocks_;
  cck::read_broadcast(r_.eo, eo, o_);
  cck::read_broadcast(r_.ev, ev, v_);
  if (singles_) cck::read_broadcast(r_.t, t, nvo);
  eo_ = eo;
  ev_ = ev;
  t_ = t;
  vec_fill(d_occ, o_ + v_, 0.0);
  vec_fill(gvo_, nvo, 0.0);
  vec_fill(sums, 4, 0.0);
  out_ = {Wb, Vb, d_occ, d_vir, sums};
  zero_own_accumulators();
  for (int l = 0; l < left; ++l) {
    const int k = deal_.full + l;
    if (drec_owns(k)) read_blocks(k, bl_ + l * n_blocks_);
    cck::bcast(bl_ + l * n_blocks_, n_blocks_, drec_owner(k));
  }
  vec_fill(gl_, left * n_acc_, 0.0);
  i64 turn = 0;
  for (int i = 0; i < o_; ++i) {
    if (drec_owns(i)) read_blocks(i, bi_);
    cck::bcast(bi_, n_blocks_, drec_owner(i));
    vec_fill(gi_, n_acc_, 0.0);
    for (int j0 = 0; j0 < i; j0 += group) pair_group(i, j0, std::min(group, i - j0), turn);
    fold(i, gi_, scratch_);
  }
  for (int l = 0; l < left; ++l) fold(deal_.full + l, gl_ + l * n_acc_, scratch_);
  cck::reduce(sums, 4, 0);
  cck::reduce(d_occ, o_ + v_, 0);
  if (singles_) cck::reduce(gvo_, nvo, 0);
  if (run_state.master) {
    rec_write(r_.do_, 0, d_occ, 8 * i64(o_));
    rec_write(r_.dv, 0, d_vir, 8 * i64(v_));
    if (singles_) rec_write(r_.Gvo, 0, gvo_, 8 * nvo);
  }
}

double run_triples(const dcc_triples_records& r, int No, int Nv, bool singles, double* sums) {
  timer_op("Evvvooo", '-');
  timer_op("vvvvooo terms", '-');
  triples_loop loop(r, No, Nv, singles);
  loop.run(sums);
  timer_op("vvvvooo terms", '+');
  timer_op("Evvvooo", '+');
  return run_state.master ? sums[0] + sums[1] : 0.0;
}

} // namespace

double dcc_triples_energy(const dcc_triples_records& r, int No, int Nv) {
  double sums[4];
  return run_triples(r, No, Nv, false, sums);
}

dcc_triples_st_energies dcc_triples_st_energy(const dcc_triples_records& r, int No, int Nv) {
  double sums[4];
  dcc_triples_st_energies e;
  e.triples = run_triples(r, No, Nv, true, sums);
  if (run_state.master) e.singles = sums[2] + sums[3];
  return e;
}

} // namespace talvero
