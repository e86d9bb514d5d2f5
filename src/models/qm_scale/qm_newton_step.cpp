// Newton step of the large-system SCF: Hessian terms, preconditioner and
// the preconditioned conjugate-gradient solve.
#include "models/qm_scale/qm_newton_step.hpp"

#include "models/qm_large/qm_sparse_multiply.hpp"
#include "models/qm_model/qm_sparse_blocks.hpp"
#include "models/qm_scale/qm_switch_blocks.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace talvero {

namespace {

using i64 = std::int64_t;

int size_of(const int* off, int i) { return off[i + 1] - off[i]; }

// Doubles of the blocks over a local pattern.
i64 doubles_of(const qm_newton_layout& s, const qm_pair_pattern& p) {
  return p.row_offsets[p.n] > 0 ? qm_block_layout(nullptr, s.offsets, s.offsets, p, 0) : 0;
}

void lay_out_store(qm_newton_work::store& st, const qm_newton_layout& s, const qm_pair_pattern& p) {
  st.data.assign(static_cast<std::size_t>(std::max<i64>(doubles_of(s, p), 1)), 0.0);
  st.table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, nullptr);
  st.table[0] = st.data.data();
  if (p.row_offsets[p.n] > 0) qm_block_layout(st.table.data(), s.offsets, s.offsets, p, 0);
}

qm_distributed_matrix sym_d(const qm_newton_layout& s, double** b) {
  return {b, s.d_local, s.d_global, s.d_owners};
}
qm_distributed_matrix sym_dd(const qm_newton_layout& s, double** b) {
  return {b, s.dd_local, s.dd_global, s.dd_owners};
}
qm_distributed_matrix full_dd(const qm_newton_layout& s, double** b) {
  return {b, s.ddf_local, s.dd_global, s.dd_owners};
}

void multiply(const qm_newton_layout& s, double** W, const qm_pair_pattern& w, const qm_distributed_matrix& A,
              const qm_distributed_matrix& B, double a, int oa, int ob) {
  qm_sparse_multiply(A, B, W, w, s.offsets, s.offsets, s.offsets, a, oa, ob, s.plans);
}

// Total doubles of a store over d (the blocks lie contiguously from table[0]).
i64 d_doubles(const qm_newton_layout& s) { return doubles_of(s, s.d_local); }

void truncate(const qm_newton_layout& s, double** B) {
  qm_switch_blocks(B, nullptr, nullptr, s.coords, s.radii, s.offsets, s.w, 0.0, s.d_local.columns,
                   s.d_local.row_offsets, s.natoms, 1);
}

// (B + B^T)/2 on the atom-diagonal blocks.
void symmetrise_diag(const qm_newton_layout& s, double** B) {
  const qm_pair_pattern& p = s.d_local;
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      if (p.columns[e] != i) continue;
      const int m = size_of(s.offsets, i);
      double* b = B[e];
      for (int r = 0; r < m; ++r)
        for (int c = 0; c < r; ++c) b[r * m + c] = b[c * m + r] = 0.5 * (b[r * m + c] + b[c * m + r]);
    }
}

// Global trace products Tr(U V) of symmetric lower-triangle stores over d,
// several in one reduction.
void traces(const qm_newton_layout& s, double* out, double** const* u, double** const* v, int count) {
  for (int k = 0; k < count; ++k) {
    out[k] = 0.0;
    qm_sparse_dot_common(out + k, u[k], v[k], s.offsets, s.offsets, s.d_local, s.d_local);
  }
  message(out, count, MSG_DOUBLE, 0, '+');
  message(out, count, MSG_DOUBLE, 0, 'b');
}

// The global diagonal (all first-set functions) of a store over the local
// pattern p, on every process.
std::vector<double> diagonal(const qm_newton_layout& s, double** B, const qm_pair_pattern& p) {
  std::vector<double> v(static_cast<std::size_t>(std::max(s.offsets[s.natoms], 1)), 0.0);
  qm_sparse_get_diag(B, v.data(), s.offsets, p);
  message(v.data(), s.offsets[s.natoms], MSG_DOUBLE, 0, '+');
  message(v.data(), s.offsets[s.natoms], MSG_DOUBLE, 0, 'b');
  return v;
}

// V = H(Z) for the direction d: Z the truncated d, T = P Z, V truncated
// with the zone penalty b sigma d and symmetric atom-diagonal blocks.
void hessian_product(const qm_newton_layout& s, const qm_newton_matrices& m, qm_newton_work& w, double b) {
  const i64 nd = d_doubles(s);
  std::copy(w.D.data.begin(), w.D.data.begin() + nd, w.Z.data.begin());
  truncate(s, w.Z.table.data());
  std::fill(w.T.data.begin(), w.T.data.end(), 0.0);
  multiply(s, w.T.table.data(), s.ddf_local, sym_d(s, m.P), sym_d(s, w.Z.table.data()), 1.0, 0, 0);
  std::fill(w.V.data.begin(), w.V.data.begin() + nd, 0.0);
  double** V = w.V.table.data();
  multiply(s, V, s.d_local, sym_d(s, m.A1), full_dd(s, w.T.table.data()), 1.0, 0, -1);
  multiply(s, V, s.d_local, full_dd(s, w.T.table.data()), sym_d(s, m.A1), 1.0, 1, 0);
  multiply(s, V, s.d_local, sym_dd(s, m.A2), sym_d(s, w.Z.table.data()), 1.0, 0, 0);
  multiply(s, V, s.d_local, sym_d(s, w.Z.table.data()), sym_dd(s, m.A2), 1.0, 0, 0);
  if (m.response) (*m.response)(V, w.Z.table.data(), w.T.table.data());
  truncate(s, V);
  qm_switch_blocks(V, w.D.table.data(), nullptr, s.coords, s.radii, s.offsets, s.w, b, s.d_local.columns,
                   s.d_local.row_offsets, s.natoms, -1);
  symmetrise_diag(s, V);
}


} // namespace

void qm_newton_work::lay_out(const qm_newton_layout& s) {
  for (store* st : {&R, &Z, &D, &S, &V}) lay_out_store(*st, s, s.d_local);
  lay_out_store(T, s, s.ddf_local);
}

void qm_newton_terms(const qm_newton_layout& s, const qm_newton_matrices& m, double a, double b) {
  const i64 nd = d_doubles(s);
  // A1 = -2F + 2aP: the stores over d lie contiguously from their first block.
  {
    double* A1 = m.A1[0];
    const double* F = m.F[0];
    const double* P = m.P[0];
    for (i64 k = 0; k < nd; ++k) A1[k] = -2.0 * F[k] + 2.0 * a * P[k];
  }
  // A2 = 3F - 2FP - 2(FP)^T + aI - 6aP + 4aP^2 over dd.
  const i64 ndd = doubles_of(s, s.dd_local);
  std::fill(m.A2[0], m.A2[0] + ndd, 0.0);
  if (ndd > 0) {
    const double* P2 = m.P2[0];
    for (i64 k = 0; k < ndd; ++k) m.A2[0][k] = 4.0 * a * P2[k];
  }
  qm_sparse_add_distributed(m.A2, sym_d(s, m.F), s.offsets, s.offsets, s.dd_local, 3.0, 0, s.plans);
  qm_sparse_add_distributed(m.A2, sym_d(s, m.P), s.offsets, s.offsets, s.dd_local, -6.0 * a, 0, s.plans);
  qm_sparse_add_distributed(m.A2, full_dd(s, m.FP), s.offsets, s.offsets, s.dd_local, -2.0, 1, s.plans);
  qm_sparse_add_distributed(m.A2, full_dd(s, m.FP), s.offsets, s.offsets, s.dd_local, -2.0, -1, s.plans);
  qm_sparse_shift_diag(m.A2, s.offsets, s.dd_local, a);
  // The Hessian's diagonal for element (x, y), from the global diagonals of
  // A1, P and A2.
  const std::vector<double> d1 = diagonal(s, m.A1, s.d_local), p = diagonal(s, m.P, s.d_local),
                            d2 = diagonal(s, m.A2, s.dd_local);
  const qm_pair_pattern& dl = s.d_local;
  for (int i = 0; i < dl.n; ++i)
    for (int e = dl.row_offsets[i]; e < dl.row_offsets[i + 1]; ++e) {
      const int j = dl.columns[e];
      const int ni = size_of(s.offsets, i), nj = size_of(s.offsets, j);
      const double* A1 = m.A1[e];
      const double* P = m.P[e];
      double* M = m.M[e];
      for (int r = 0; r < ni; ++r) {
        const std::size_t x = static_cast<std::size_t>(s.offsets[i] + r);
        for (int c = 0; c < nj; ++c) {
          const std::size_t y = static_cast<std::size_t>(s.offsets[j] + c);
          const int k = r * nj + c;
          M[k] = (x == y ? 0.0 : 2.0 * A1[k] * P[k]) + d1[x] * p[y] + p[x] * d1[y] + d2[x] + d2[y];
        }
      }
    }
  truncate(s, m.M);
  qm_switch_blocks(m.M, nullptr, nullptr, s.coords, s.radii, s.offsets, s.w, b, dl.columns, dl.row_offsets,
                   s.natoms, -1);
  double* M = m.M[0];
  for (i64 k = 0; k < nd; ++k) M[k] = 1.0 / std::sqrt(M[k] * M[k] + 0.0625);
}

namespace {

// The largest t >= 0 with |x + t sign d| <= bound in every element (x
// inside the bound), over all processes.
double to_edge(const double* x, const double* d, double sign, i64 nd, double bound) {
  double u = std::numeric_limits<double>::max();
  for (i64 e = 0; e < nd; ++e) {
    const double v = sign * d[e];
    if (v > 0.0) u = std::min(u, (bound - x[e]) / v);
    if (v < 0.0) u = std::min(u, (bound + x[e]) / -v);
  }
  u = -u;
  message(&u, 1, MSG_DOUBLE, 0, '>');
  message(&u, 1, MSG_DOUBLE, 0, 'b');
  return std::max(-u, 0.0);
}

} // namespace

int qm_newton_cg(const qm_newton_layout& s, const qm_newton_matrices& m, qm_newton_work& work, double** X,
                 double** G, double b, double tol, int maxit, int print, double bound) {
  const i64 nd = d_doubles(s);
  double* x = X[0];
  std::fill(x, x + nd, 0.0);
  if (maxit <= 0) return 0;
  double* R = work.R.table[0];
  double* z = work.S.table[0];
  double* d = work.D.table[0];
  const double* V = work.V.table[0];
  const double* M = m.M[0];
  std::copy(G[0], G[0] + nd, R);
  int steps = 0;
  for (int k = 0; k < maxit; ++k) {
    for (i64 e = 0; e < nd; ++e) z[e] = R[e] * M[e];
    if (k > 0) {
      // beta keeps the new direction conjugate to the last one: z.V and
      // d.V with V = H(d) of the last cycle.
      double t[2];
      double** const u[2] = {work.S.table.data(), work.D.table.data()};
      double** const v[2] = {work.V.table.data(), work.V.table.data()};
      traces(s, t, u, v, 2);
      const double beta = t[1] != 0.0 ? -t[0] / t[1] : 0.0;
      for (i64 e = 0; e < nd; ++e) z[e] += beta * d[e];
    }
    std::copy(z, z + nd, d);
    hessian_product(s, m, work, b);
    double t[2];
    double** const u[2] = {work.D.table.data(), work.D.table.data()};
    double** const v[2] = {work.R.table.data(), work.V.table.data()};
    traces(s, t, u, v, 2);
    // Without a bound a direction of negative curvature ends the solve: the
    // steps so far stand, or on the first cycle a step of largest element
    // 1/8 downhill. With one it is followed downhill to the edge of the
    // region, as is a step that would leave it.
    const bool negative = !(t[1] > 0.0);
    double alpha = negative ? 0.0 : -t[0] / t[1];
    bool edge = false;
    if (bound > 0.0) {
      // Downhill along d: the sign of -d.R, or of alpha.
      const double sign = negative ? (t[0] > 0.0 ? -1.0 : 1.0) : (alpha < 0.0 ? -1.0 : 1.0);
      const double reach = to_edge(x, d, sign, nd, bound);
      if (negative || std::fabs(alpha) > reach) {
        alpha = sign * reach;
        edge = true;
      }
    } else if (negative && k == 0) {
      const double dmax = qm_sparse_max_abs(work.D.table.data(), s.offsets, s.d_local);
      alpha = dmax > 0.0 ? (t[0] > 0.0 ? -0.125 : 0.125) / dmax : 0.0;
    }
    if (negative && k > 0 && bound <= 0.0) {
      const double gres = qm_sparse_max_abs(work.R.table.data(), s.offsets, s.d_local);
      if (run_state.master && print) {
        std::printf("cx=%12.8lf g=%10.8lf\n", 0.0, gres);
        std::fflush(stdout);
      }
      break;
    }
    for (i64 e = 0; e < nd; ++e) {
      x[e] += alpha * d[e];
      R[e] += alpha * V[e];
    }
    steps = k + 1;
    const double gres = qm_sparse_max_abs(work.R.table.data(), s.offsets, s.d_local);
    int done = gres <= tol || negative || edge ? 1 : 0;
    if (run_state.master && print) {
      std::printf("cx=%12.8lf g=%10.8lf\n", alpha, gres);
      std::fflush(stdout);
    }
    message(&done, 1, MSG_INT, 0, 'b');
    if (done) break;
  }
  return steps;
}

double qm_newton_negative_curvature(const qm_newton_layout& s, const qm_newton_matrices& m, qm_newton_work& work,
                                     double** Y, double** B, double b, int maxit) {
  const i64 nd = d_doubles(s);
  double* y = Y[0];
  double* R = work.R.table[0];
  double* z = work.S.table[0];
  double* d = work.D.table[0];
  const double* V = work.V.table[0];
  const double* M = m.M[0];
  std::copy(B[0], B[0] + nd, R);  // before Y is cleared: Y may be B
  std::fill(y, y + nd, 0.0);
  for (int k = 0; k < maxit; ++k) {
    for (i64 e = 0; e < nd; ++e) z[e] = R[e] * M[e];
    if (k > 0) {
      double t[2];
      double** const u[2] = {work.S.table.data(), work.D.table.data()};
      double** const v[2] = {work.V.table.data(), work.V.table.data()};
      traces(s, t, u, v, 2);
      const double beta = t[1] != 0.0 ? -t[0] / t[1] : 0.0;
      for (i64 e = 0; e < nd; ++e) z[e] += beta * d[e];
    }
    std::copy(z, z + nd, d);
    hessian_product(s, m, work, b);
    double t[3];
    double** const u[3] = {work.D.table.data(), work.D.table.data(), work.D.table.data()};
    double** const v[3] = {work.R.table.data(), work.V.table.data(), work.D.table.data()};
    traces(s, t, u, v, 3);
    if (!(t[2] > 0.0)) break;
    if (t[1] < 0.0) {
      std::copy(d, d + nd, y);
      return t[1] / t[2];
    }
    const double alpha = -t[0] / t[1];
    for (i64 e = 0; e < nd; ++e) R[e] += alpha * V[e];
  }
  return 0.0;
}

} // namespace talvero
