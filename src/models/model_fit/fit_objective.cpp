// The parametrisation objective: per-molecule weighting of residuals and
// derivative rows, the penalty of a function value, and the collective
// assembly of F, its gradient and its Gauss-Newton Hessian.
#include "models/model_fit/fit_objective.hpp"

#include "models/model_fit/fit_evaluate.hpp"
#include "models/model_fit/fit_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

namespace talvero {

namespace fit_objective_impl {

using i64 = std::int64_t;

// Weight indices of the 17 categories.
enum : int { we = 0, wg, wr, wh, wq, wa, wc6, wv, wu, wp, wc, wcc, wb, wf, wd, wff, wzz };

// Index into a packed lower triangle, symmetric in its arguments: pk(2,1) and pk(1,2) both give 3
// + 1 = 4. The 64-bit arguments keep the product from overflowing int.
inline i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Column c of the rows [first, first + count) of a block with k columns.
void gather_column(double* v, const double* block, int first, int count, int k, int c) {
  for (int i = 0; i < count; ++i) v[i] = block[static_cast<i64>(first + i) * k + c];
}
void scatter_column(double* block, const double* v, int first, int count, int k, int c) {
  for (int i = 0; i < count; ++i) block[static_cast<i64>(first + i) * k + c] = v[i];
}

// The k columns of a row lie next to each other, so consecutive rows form one run and a single
// loop covers them.
void scale_rows(double* block, int first, int count, int k, double w) {
  double* p = block + static_cast<i64>(first) * k;
  for (i64 i = 0; i < static_cast<i64>(count) * k; ++i) p[i] *= w;
}

// Every column's n-vector v replaced by S v, S packed symmetric n x n.
void metric_vector(double* block, const double* S, int first, int n, int k, int times) {
  std::vector<double> v(n), t(n);
  for (int c = 0; c < k; ++c) {
    gather_column(v.data(), block, first, n, k, c);
    // The swap leaves the newest product in v, so times = 2 yields S S v and the scatter below
    // reads v whatever the count.
    for (int r = 0; r < times; ++r) {
      mat_vec_mult(S, v.data(), t.data(), n, n, 0, 1.0, 0.0);
      v.swap(t);
    }
    scatter_column(block, v.data(), first, n, k, c);
  }
}

// Every column's packed n x n matrix M replaced by S M S, S packed n x n.
void metric_matrix(double* block, const double* S, int first, int n, int k) {
  const i64 t = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> m(t), full(static_cast<std::size_t>(n) * n), tmp(full.size()), sfull(full.size());
  // The metric is unpacked once, ahead of the column loop, because it is the same for every
  // column; only M changes.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) sfull[static_cast<std::size_t>(p) * n + q] = S[pk(p, q)];
  for (int c = 0; c < k; ++c) {
    gather_column(m.data(), block, first, static_cast<int>(t), k, c);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) full[static_cast<std::size_t>(p) * n + q] = m[pk(p, q)];
    // tmp = S M, then the lower triangle of tmp S.
    mat_mult_blocked(sfull.data(), full.data(), tmp.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(tmp.data(), sfull.data(), m.data(), n, n, n, 1.0, 0.0, 1, 1, 0);
    scatter_column(block, m.data(), first, static_cast<int>(t), k, c);
  }
}

// Rows of a packed n x n block: diagonal times w, off-diagonal times 2w.
void scale_packed_rows(double* block, int first, int n, int k, double w) {
  // A stored off-diagonal element stands for two equal elements of the full matrix. Doubling its
  // weight makes a dot product over packed rows equal the sum over the full matrix: for n = 2 the
  // rows get w, 2w, w.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) scale_rows(block, first + static_cast<int>(pk(p, q)), 1, k, p == q ? w : 2 * w);
}

} // namespace fit_objective_impl

// Penalty 0.5 k d^2 / sqrt(1 + b d^2), where d is the distance of y outside [lo, hi]. It is
// quadratic near the bounds and, for b > 0, grows only linearly far away. With lo = 1, hi = 3, k =
// 2, b = 0 and y = 5, d is 2 and value, first and second are 4, 4 and 2.
void qm_fit_penalty(double* value, double* first, double* second, const double* record, double y) {
  const double lo = record[0], hi = record[1], k = record[2], b = record[3];
  double d = 0.0;
  if (y < lo) d = y - lo;
  else if (y > hi) d = y - hi;
  else {
    *value = 0.0;
    // The derivative pointers may be null, but value is written unconditionally and must be valid.
    if (first) *first = 0.0;
    if (second) *second = 0.0;
    return;
  }
  // A negative b counts as 0, which keeps the argument of the root at 1 or more.
  const double t = std::max(b, 0.0) * d * d;
  const double c = 1.0 / (1.0 + t);
  const double s = std::sqrt(c);
  const double tc = t * c;
  *value = 0.5 * k * d * d * s;
  if (first) *first = 0.5 * k * d * s * (2.0 - tc);
  // This is the exact second derivative, proportional to (1 - tc)(2 - 3 tc), so it turns negative
  // once b d^2 exceeds 2.
  if (second) *second = 0.5 * k * s * (2.0 - 5.0 * tc + 3.0 * tc * tc);
}

// Multiplies the rows of a block in place by the symmetric weight matrix W of the objective 1/2
// r^T W r. The layout is rebuilt from the plain sizes passed in, so these must describe the same
// rows as the block itself; the row count is returned.
int qm_fit_weight_residuals(double* block, const fit_weight_rec& w, const double* P, const double* V,
                            const double* point_weights, int k, int N, int deriv, int bond_flag, int single,
                            int level, int has_r, int has_z, int esp_mode, int G, int n, int n_x, int M) {
  using namespace fit_objective_impl;
  fit_ref_rec shape;
  shape.N = N;
  shape.deriv_level = deriv;
  // The bond block is taken to hold one row per atom pair, 3 for N = 3. Any other length would
  // misplace the blocks behind it.
  shape.bond_count = bond_flag ? N * (N - 1) / 2 : 0;
  shape.single = single;
  shape.esp_mode = esp_mode;
  shape.G = G;
  shape.n = n;
  shape.n_x = n_x;
  shape.M = M;
  const int t = n * (n + 1) / 2;
  shape.r_size = has_r ? t * (t + 1) / 2 : 0;
  shape.z_size = has_z ? t * (t + 1) / 2 : 0;
  const fit_layout L = qm_fit_layout(shape, G > 0, level);
  const double* wt = w.w;

  scale_rows(block, L.energy, 1, k, wt[we]);

  const int n3 = 3 * N;
  // One application of P makes the gradient term g^T P g; two make it g^T P P g, the squared
  // length of P g.
  if (w.h0 > 0.0 && n3 > 0) metric_vector(block, P, L.gradient, n3, k, w.hg[0] > 1 ? 2 : 1);
  scale_rows(block, L.gradient, n3, k, wt[wg]);

  if (L.dipole_derivs >= 0) scale_rows(block, L.dipole_derivs, L.n_dipole_derivs, k, wt[wq]);
  if (L.hessian >= 0) {
    if (w.h0 > 0.0) metric_matrix(block, P, L.hessian, n3, k);
    // The doubling of off-diagonal rows has to follow the metric, since metric_matrix unpacks the
    // rows as plain matrix elements.
    scale_packed_rows(block, L.hessian, n3, k, wt[wh]);
  }

  scale_rows(block, L.dipole, 3, k, wt[wr]);
  // The six rows are a packed 3 x 3 matrix, hence the dimension 3 here and not a row count.
  scale_packed_rows(block, L.polarisability, 3, k, wt[wa]);
  scale_rows(block, L.c6, 1, k, wt[wc6]);
  scale_rows(block, L.charges, L.n_charges, k, wt[wp]);

  if (G > 0) {
    metric_vector(block, V, L.mdf, G, k, 1);
    scale_rows(block, L.mdf, G, k, wt[wc]);
    metric_matrix(block, V, L.mdf_pairs, G, k);
    scale_packed_rows(block, L.mdf_pairs, G, k, wt[wcc]);
  }

  if (L.bonds >= 0) scale_rows(block, L.bonds, L.n_bonds, k, wt[wb]);

  if (level != 0 && L.mbf2 >= 0) {
    // The last n_x of the n indices count as extra: with n = 5 and n_x = 2 these are 3 and 4. An
    // element with more extra indices than the order allows gets weight 0.
    const int first_extra = n - n_x;
    auto extra = [first_extra](int i) { return i >= first_extra ? 1 : 0; };
    const double s = single ? 2.0 : 1.0;
    const int fock_blocks = single ? 1 : 2;
    for (int blk = 0; blk < L.mbf2_blocks; ++blk) {
      // The first one or two blocks take wf and the rest wd. At level 2 without single, blocks 0
      // and 1 use wf, 2 and 3 use wd; with single there is one of each, and s doubles its weight.
      const double wgt = blk < fock_blocks ? wt[wf] : wt[wd];
      const int base = L.mbf2 + blk * t;
      for (int p = 0; p < n; ++p)
        for (int q = 0; q <= p; ++q) {
          const double f = extra(p) + extra(q) > w.f_order ? 0.0 : (p == q ? s * wgt : 2.0 * s * wgt);
          scale_rows(block, base + static_cast<int>(pk(p, q)), 1, k, f);
        }
    }
    // Four-index blocks: pairs (a,b) of the packed pair index, pairs of pairs.
    auto four = [&](int first, double wgt) {
      // Inverse of pk for a >= b: packed index 4 maps back to the pair (2, 1).
      std::vector<int> pa(t), pb(t);
      for (int a = 0, i = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b, ++i) {
          pa[i] = a;
          pb[i] = b;
        }
      for (int P1 = 0; P1 < t; ++P1)
        for (int Q1 = 0; Q1 <= P1; ++Q1) {
          const int kk = pa[P1], l = pb[P1], mm = pa[Q1], o = pb[Q1];
          const int ne = extra(kk) + extra(l) + extra(mm) + extra(o);
          double f = 0.0;
          // The three factors count the index orders that share one stored element: 8 when both
          // pairs have unequal members and differ from each other, 4 for (1,0) paired with itself,
          // 1 when all four indices agree.
          if (ne <= w.ff_order)
            f = wgt * (mm == o ? 1.0 : 2.0) * (kk == l ? 1.0 : 2.0) * (P1 == Q1 ? 1.0 : 2.0);
          scale_rows(block, first + static_cast<int>(pk(P1, Q1)), 1, k, f);
        }
    };
    if (L.mbf_r >= 0) four(L.mbf_r, wt[wff]);
    if (L.mbf_z >= 0) four(L.mbf_z, wt[wzz]);
  }

  for (int j = 0; j < M; ++j) scale_rows(block, L.esp + j, 1, k, wt[wv] * point_weights[j]);
  if (L.esp_pairs >= 0)
    for (int j = 0; j < M; ++j)
      for (int l = 0; l <= j; ++l) {
        // A pair row carries the weights of both its points, and an off-diagonal pair counts twice
        // as in the other packed blocks.
        const double f = wt[wu] * point_weights[j] * point_weights[l];
        scale_rows(block, L.esp_pairs + static_cast<int>(pk(j, l)), 1, k, j == l ? f : 2.0 * f);
      }
  return L.count;
}

namespace fit_objective_impl {

// Used with k = m for derivative rows and k = 1 for the residuals, so that F, gradient and Hessian
// share the same W.
int weight_molecule(double* block, const fit_ref_rec& ref, const fit_weight_rec& w, int k, int flag_c,
                    int level) {
  return qm_fit_weight_residuals(block, w, ref.gradient_metric.data(), ref.mdf_metric.data(),
                                 ref.point_weights.data(), k, ref.N, ref.deriv_level, ref.bond_count > 0,
                                 ref.single, level, ref.r_size > 0, ref.z_size > 0, ref.esp_mode,
                                 flag_c ? ref.G : 0, ref.n, ref.n_x, ref.M);
}

// Sums of the per-process partial results, accumulated on every process.
struct partial_sums {
  // Each process fills in only what its own molecules contribute and leaves zeros elsewhere, so a
  // plain sum over the processes also gathers the per-molecule entries.
  std::vector<int> status;
  std::vector<double> errors, jacobian, g, H, seconds;
};

// The master's x broadcast (into x on every process; a worker may pass no
// buffer) and written into the model record.
void write_parameters(std::vector<double>& x, const fit_objective_args& a) {
  x.assign(a.nf, 0.0);
  if (run_state.master && a.nf > 0) std::copy(a.x, a.x + a.nf, x.begin());
  if (a.nf > 0) message(x.data(), a.nf, MSG_DOUBLE, 0, 'b');
  if (!run_state.master && a.x != nullptr) std::copy(x.begin(), x.end(), a.x);
  for (int i = 0; i < a.nnames; ++i) {
    // The index is signed and 1-based: -3 stores -x[2]. Zero is not allowed, as it would read
    // before the start of x.
    const int j = a.index[i];
    const double v = x[std::abs(j) - 1];
    *a.params[i].value = j < 0 ? -v : v;
  }
}

// The relevant independent parameters of a molecule: any of the names'
// patterns concerns it.
void relevant_parameters(std::vector<int>& out, const fit_objective_args& a, const molecule_rec& mol) {
  // Leaving the inner loop at the first match lists each parameter once, in ascending order. The
  // names of parameter j must sit together in params, from lists[j] up to lists[j + 1].
  out.clear();
  for (int j = 0; j < a.nf; ++j)
    for (int i = a.lists[j]; i < a.lists[j + 1]; ++i)
      if (qm_fit_param_touches(mol.z, a.params[i].q, mol.natom)) {
        out.push_back(j);
        break;
      }
}

} // namespace fit_objective_impl

// Processes evaluate their own molecules, sum the partial results, and the master adds reactions,
// residuals and penalties. Every message here needs its counterpart on the other processes, so the
// conditions around them must come out the same everywhere.
void qm_fit_objective(const fit_objective_args& a) {
  using namespace fit_objective_impl;
  timer_op("function", '0');
  timer_op("function", '-');
  const bool master = run_state.master != 0;
  const int me = run_state.rank;
  // An owner outside the processes would leave its slices unsent and the
  // others waiting; every process holds the same owners and stops alike.
  for (int k = 0; k < a.n; ++k)
    if (a.owners[k] < 0 || a.owners[k] >= run_state.nproc) {
      if (master)
        std::printf("\n molecule %d has no valid owner process (%d of %d)\n", k + 1, a.owners[k],
                    run_state.nproc);
      run_stop_all();
    }
  int mode = 0;
  // The master's pointers alone decide what is computed, and workers learn it by the broadcast. A
  // request for H needs g as well, since mode 2 also writes the gradient.
  if (master) mode = a.H ? 2 : (a.g ? 1 : 0);
  message(&mode, 1, MSG_INT, 0, 'b');
  std::vector<double> x;
  write_parameters(x, a);

  const int n = a.n, nf = a.nf, nreact = a.nreact;
  std::vector<int> counts(n), offsets(n + 1, 0);
  for (int k = 0; k < n; ++k) {
    fit_eval_args e;
    e.molecule = a.molecules[k];
    e.ref = &a.refs[k];
    e.weights = &a.weights[k];
    e.model_code = a.model_code;
    e.deriv = a.refs[k].deriv_level;
    e.flag_c = a.flag_c;
    e.level = a.level;
    // Only the returned row count is used from this pass. Counts of 20 and 30 give offsets 0, 20,
    // 50.
    counts[k] = qm_fit_eval_molecule(e);
    offsets[k + 1] = offsets[k] + counts[k];
  }

  // Reaction coefficients, then the reference slices to the owners.
  std::vector<double> coefs(static_cast<std::size_t>(nreact) * n);
  if (master && !coefs.empty()) std::copy(a.reaction_coefs, a.reaction_coefs + coefs.size(), coefs.begin());
  if (!coefs.empty()) message(coefs.data(), static_cast<int>(coefs.size()), MSG_DOUBLE, 0, 'b');
  std::vector<double> own;  // a worker's slices, its molecules one after another
  std::vector<i64> own_at(n, -1);
  {
    i64 at = 0;
    for (int k = 0; k < n; ++k)
      if (a.owners[k] == me && !master) {
        own_at[k] = at;
        at += counts[k];
      }
    own.resize(static_cast<std::size_t>(at));
  }
  // Both sides walk the molecules in ascending order, so sends and receives pair up. Afterwards
  // each owner's residual slot holds the reference values; the master's own molecules use
  // a.residuals directly.
  for (int k = 0; k < n; ++k) {
    if (master) {
      if (a.owners[k] == 0) std::copy(a.reference + offsets[k], a.reference + offsets[k + 1], a.residuals + offsets[k]);
      else message(const_cast<double*>(a.reference + offsets[k]), counts[k], MSG_DOUBLE, a.owners[k], 's');
    } else if (a.owners[k] == me) {
      message(own.data() + own_at[k], counts[k], MSG_DOUBLE, 0, 'r');
    }
  }

  // The status sum carries one fault entry per process after the
  // molecules' entries (run_own_work_meet).
  const int nproc = run_state.nproc;
  partial_sums s;
  s.status.assign(static_cast<std::size_t>(n + nproc), 0);
  s.errors.assign(nreact, 0.0);
  s.seconds.assign(n, 0.0);
  if (mode >= 1) {
    s.jacobian.assign(static_cast<std::size_t>(nreact) * nf, 0.0);
    s.g.assign(nf, 0.0);
  }
  if (mode == 2) s.H.assign(static_cast<std::size_t>(nf) * (nf + 1) / 2, 0.0);

  double clock = run_cpu_seconds();
  std::vector<int> relevant;
  std::vector<double> values, derivs, weighted, grad_rel, hess_rel;
  for (int k = 0; k < n; ++k) {
    if (a.owners[k] != me) continue;
    const molecule_rec& mol = *a.molecules[k];
    const fit_ref_rec& ref = a.refs[k];
    if (master && a.print > 1) std::printf(" %s\n", a.names[k]);
    // In mode 0 the list stays empty, so m is 0 and the derivative work below is skipped.
    relevant.clear();
    if (mode >= 1) relevant_parameters(relevant, a, mol);
    const int m = static_cast<int>(relevant.size());
    const int nk = counts[k];
    values.assign(nk, 0.0);
    derivs.assign(static_cast<std::size_t>(nk) * m, 0.0);
    fit_eval_args e;
    e.values = values.data();
    e.derivs = m > 0 ? derivs.data() : nullptr;
    e.status = &s.status[k];
    e.molecule = &mol;
    e.ref = &ref;
    e.weights = &a.weights[k];
    e.d1 = a.d1;
    e.model = a.model;
    e.model_control = a.model_control;
    e.params = a.params;
    e.index = a.index;
    e.names = a.lists;
    e.relevant = relevant.data();
    e.m = m;
    e.nnames = mode >= 1 ? a.nnames : 0;
    e.model_code = a.model_code;
    e.deriv = ref.deriv_level;
    e.flag_c = a.flag_c;
    e.level = a.level;
    e.print = std::max(a.print - 1, 0);
    char place[fit_place_bytes];
    if (a.places) std::snprintf(place, sizeof place, "%s", a.places + static_cast<i64>(k) * fit_place_bytes);
    else std::snprintf(place, sizeof place, "molecule %d", k + 1);
    // A molecule whose work fails is passed over without leaving the loop, so this process still
    // reaches the sums that the others wait in.
    if (!run_own_work(place, [&e] { qm_fit_eval_molecule(e); })) continue;

    double* r = master ? a.residuals + offsets[k] : own.data() + own_at[k];
    // The slot held the reference until now and becomes value minus reference, so this may run
    // only once per molecule and call.
    for (int i = 0; i < nk; ++i) r[i] = values[i] - r[i];

    for (int q = 0; q < nreact; ++q) {
      const double c = coefs[static_cast<i64>(q) * n + k];
      // Each molecule adds its share of the reaction error: coefficients -1 and 2 with energy
      // residuals 0.1 and 0.3 give 0.5.
      s.errors[q] += c * r[0];
      // The energy row is the block's first row.
      if (m > 0 && c != 0.0)
        vec_scatter_axpy(s.jacobian.data() + static_cast<i64>(q) * nf, derivs.data(), relevant.data(), m, c);
    }

    if (m > 0) {
      // W is applied to a copy because the Hessian D^T W D needs the plain rows as its other
      // factor; the gradient D^T W r needs only the weighted one.
      weighted = derivs;
      weight_molecule(weighted.data(), ref, a.weights[k], m, a.flag_c, a.level);
      grad_rel.assign(m, 0.0);
      mat_vec_mult(weighted.data(), r, grad_rel.data(), m, nk, 1, 1.0, 0.0);
      vec_scatter_axpy(s.g.data(), grad_rel.data(), relevant.data(), m, 1.0);
      if (mode == 2) {
        hess_rel.assign(static_cast<std::size_t>(m) * (m + 1) / 2, 0.0);
        mat_mult_blocked(weighted.data(), derivs.data(), hess_rel.data(), m, nk, m, 1.0, 0.0, 1, -1, 0);
        // relevant maps local to global positions: with relevant = {1, 4}, local element (1,0)
        // belongs to H[pk(4,1)] = H[11].
        mat_packed_scatter_add_sub(s.H.data(), hess_rel.data(), relevant.data(), m, 1.0);
      }
    }
    const double now = run_cpu_seconds();
    s.seconds[k] = now - clock;
    clock = now;
    if (master && a.print >= 0) {
      std::printf(".");
      std::fflush(stdout);
    }
  }
  if (master && a.print >= 0) std::printf("\n");

  s.status[static_cast<std::size_t>(n + me)] = run_own_work_flag();
  message(s.status.data(), n + nproc, MSG_INT, 0, '+');
  // The fault entries are complete only after the status sum, and they are dealt with before any
  // further results are combined.
  run_own_work_meet(std::span<int>(s.status).subspan(static_cast<std::size_t>(n)));
  if (nreact > 0) message(s.errors.data(), nreact, MSG_DOUBLE, 0, '+');
  if (mode >= 1) {
    if (nreact > 0 && nf > 0) message(s.jacobian.data(), nreact * nf, MSG_DOUBLE, 0, '+');
    if (nf > 0) message(s.g.data(), nf, MSG_DOUBLE, 0, '+');
  }
  // The packed length can pass the int range, for instance at nf = 70000 with about 2.45e9
  // elements, hence the long variant.
  if (mode == 2 && nf > 0) message_long(s.H.data(), static_cast<i64>(s.H.size()), MSG_DOUBLE, 0, '+');
  if (n > 0) message(s.seconds.data(), n, MSG_DOUBLE, 0, '+');

  // Return trip of the earlier deal, in the same molecule order; the master's own residuals are
  // already in place.
  for (int k = 0; k < n; ++k) {
    if (a.owners[k] == 0) continue;
    if (master) message(a.residuals + offsets[k], counts[k], MSG_DOUBLE, a.owners[k], 'r');
    else if (a.owners[k] == me) message(own.data() + own_at[k], counts[k], MSG_DOUBLE, 0, 's');
  }

  if (master) {
    std::copy(s.status.begin(), s.status.begin() + n, a.status);
    std::copy(s.seconds.begin(), s.seconds.end(), a.seconds);
    std::copy(s.errors.begin(), s.errors.end(), a.reaction_errors);
    if (mode >= 1) std::copy(s.g.begin(), s.g.end(), a.g);
    if (mode == 2) std::copy(s.H.begin(), s.H.end(), a.H);

    // Reactions: F = 1/2 sum w e^2, g += (W J)^T e, H += (W J)^T J.
    double F = 0.0;
    // Reactions have to wait for the summed errors because they enter squared: shares of 0.3 and
    // -0.1 give 0.2^2 = 0.04, not 0.09 + 0.01.
    for (int q = 0; q < nreact; ++q) {
      const double wq = a.reaction_weights[q], eq = s.errors[q];
      F += 0.5 * wq * eq * eq;
      if (mode == 0) continue;
      const double* J = s.jacobian.data() + static_cast<i64>(q) * nf;
      for (int j = 0; j < nf; ++j) a.g[j] += wq * J[j] * eq;
      if (mode == 2)
        for (int i = 0; i < nf; ++i)
          for (int j = 0; j <= i; ++j) a.H[pk(i, j)] += wq * J[i] * J[j];
    }

    // Residuals: F += 1/2 (weighted copy . residuals).
    std::copy(a.residuals, a.residuals + a.nres, a.scratch);
    // Weighting is done in scratch, which needs nres entries, so that a.residuals goes back to the
    // caller unweighted.
    for (int k = 0; k < n; ++k) weight_molecule(a.scratch + offsets[k], a.refs[k], a.weights[k], 1, a.flag_c, a.level);
    // The dot product stops at offsets[n], the end of the molecule rows. The matching gradient and
    // Hessian parts were already summed in the molecule loop.
    F += 0.5 * vec_dot(a.scratch, a.residuals, offsets[n]);

    // Penalties of the functions y = A x.
    for (int f = 0; f < a.nfunc; ++f) {
      const double* row = a.function_coefs + static_cast<i64>(f) * nf;
      const double y = vec_dot(row, a.x, nf);
      double p = 0.0, d1 = 0.0, d2 = 0.0;
      qm_fit_penalty(&p, &d1, &d2, a.functions + 4 * f, y);
      F += p;
      // Chain rule for y = A x: the slope d1 times the row goes to g, and d2 times the row's outer
      // product goes to H.
      if (mode >= 1) vec_axpy(a.g, row, nf, d1);
      if (mode == 2)
        for (int i = 0; i < nf; ++i)
          for (int j = 0; j <= i; ++j) a.H[pk(i, j)] += d2 * row[i] * row[j];
    }
    *a.F = F;
  }
  timer_op("function", '+');
  if (a.print >= 0) timer_op("function", 'r');
}

} // namespace talvero
