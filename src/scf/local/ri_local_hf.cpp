// RI Hartree-Fock with the exchange fitted over localised orbitals: the
// block kernels of the pair exchange and of the full exchange matrix, and
// the Fock build of the rotation loop.
#include "scf/local/ri_local_hf.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_block_kernels.hpp"
#include "scf/local/local_three_index.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The packed metric of M functions, read by the master and broadcast.
std::vector<double> packed_metric(const char* metric, int M) {
  const i64 MM = i64{M} * (M + 1) / 2;
  std::vector<double> V(static_cast<std::size_t>(std::max<i64>(MM, 1)));
  if (run_state.master && MM > 0) rec_read(metric, 0, V.data(), 8 * MM);
  message_long(V.data(), MM, MSG_DOUBLE, 0, 'b');
  return V;
}

// The three-index chain of one spin over the k localised orbitals of
// loc.loc[s] up to the exchange intermediates W ("Pmaa"): (P|mn) -> (P|m k)
// (row form, orbital form, owned form) -> (P|l k) -> W, with the pair
// exchange matrix into `pairs` when named.
void forward_chain(const ri_local_hf_records& loc, int s, int k, record_name<double> pairs) {
  const double thr = loc.threshold;
  lri_transform_rmnn_cno(loc.Rman[s], loc.Iman[s], loc.values, loc.layout, loc.loc[s], 0, thr, k);
  lri_sort_rmon(loc.Rmna[s], loc.Imna[s], loc.Rman[s], loc.Iman[s]);
  lri_sort_rmno(loc.RMNa[s], loc.IMNa[s], loc.Rmna[s], loc.Imna[s]);
  lri_transform_rmno_cnv(loc.Rmaa[s], loc.Imaa[s], loc.RMNa[s], loc.IMNa[s], loc.loc[s], 0, thr,
                         k);
  ri_local_exchange_pairs(loc.Rmaa[s], loc.Pmaa[s], loc.Imaa[s], loc.metric, pairs, nullptr);
}

// The exchange chain of one spin over the k localised orbitals of loc.loc[s]:
// the pair exchange ("loc_Eaa"), Y = -K L in loc.Fn[s] and, when `full`, the
// full exchange matrix in K_rec; otherwise K_rec is expanded from Y.
void exchange_chain(const ri_local_hf_records& loc, const char* S, const char* K_rec, int s,
                    int k, int n, bool full) {
  forward_chain(loc, s, k, loc.E[s]);
  lri_contract_rmno_ynv(loc.Pmaa[s], loc.Imaa[s], loc.RMNa[s], loc.IMNa[s], loc.Fn[s], 0, 0);
  if (full)
    ri_local_exchange_matrix(loc.RMNa[s], loc.IMNa[s], loc.metric, K_rec, n);
  else
    scf_exchange_from_occ_block(K_rec, S, loc.Fn[s], loc.loc[s], n, k);
}

// The local records of one spin's chain, newest first.
void free_chain(const ri_local_hf_records& loc, int s) {
  for (const char* r : std::initializer_list<const char*>{loc.Pmaa[s], loc.Rmaa[s], loc.Imaa[s], loc.RMNa[s], loc.IMNa[s],
                        loc.Rmna[s], loc.Imna[s], loc.Rman[s], loc.Iman[s]})
    rec_free(r);
}

// The forward chain of one spin over its k localised orbitals up to the
// exchange intermediates W ("Pmaa"), then "PKoo": the Coulomb term of the
// fit coefficients with the factor a and the exchange with the factor x.
void gradient_chain(const ri_local_hf_records& loc, int s, int k, double a, double x) {
  forward_chain(loc, s, k, no_record);
  ri_local_exchange_gradient_terms(loc.Pmaa[s], loc.Imaa[s], loc.PMM, loc.d, a, x);
}

// The intermediates of one spin's chain back to the AO three-index layout,
// written over `out` (the value record or one of its layout).
void gradient_back_transform(const ri_local_hf_records& loc, int s, record_name<double> out) {
  lri_back_transform_pmvo_cnv(loc.Pmaa[s], loc.Imaa[s], loc.RMNa[s], loc.IMNa[s], loc.loc[s], 0);
  lri_sort_pmno(loc.RMNa[s], loc.IMNa[s], loc.Rmna[s], loc.Imna[s]);
  lri_sort_pmon(loc.Rmna[s], loc.Imna[s], loc.Rman[s], loc.Iman[s]);
  lri_back_transform_pmon_cno(loc.Rman[s], loc.Iman[s], out, loc.layout, loc.loc[s], 0);
}

// This process's record b added to its record a (the same length).
void add_own_record(record_name<double> a, record_name<double> b) {
  const i64 n = rec_size(a) / 8, chunk = i64{1} << 20;
  std::vector<double> x(static_cast<std::size_t>(std::min(n, chunk))),
      y(static_cast<std::size_t>(std::min(n, chunk)));
  for (i64 at = 0; at < n; at += chunk) {
    const i64 m = std::min(chunk, n - at);
    rec_read(a, 8 * at, x.data(), 8 * m);
    rec_read(b, 8 * at, y.data(), 8 * m);
    for (i64 i = 0; i < m; ++i) x[i] += y[i];
    rec_write(a, 8 * at, x.data(), 8 * m);
  }
}

// The gradient quantities from the converged orbitals: the chain once more
// over their localised occupied orbitals of each spin (a restricted open
// shell: the first Nb columns of its one set for beta), "PKoo" (closed
// shell: a = 1, x = 2; open shells: alpha a = 1, x = 1, then beta a = 0,
// x = 1 on the same "PMM") and the back-transformations into the
// three-index value record: Gamma(P, mn) = d_P D_mn + sum_spin x sum_kl
// L_mk L_nl W_kl,P. Both chains are made before the integral values are
// overwritten; the beta part goes through a record of their layout. "PMM"
// stays, the chain records are freed.
void gradient_preparation(const ri_local_hf_records& loc, const scf_hf_records& rec, int n,
                          int Na, int Nb, bool closed, bool restricted) {
  const int spins = closed ? 1 : 2;
  const int occ[2] = {Na, Nb};
  const char* C[2] = {rec.Ca, restricted ? rec.Ca : rec.Cb};
  if (run_state.master) {
    rec_alloc(loc.PMM, 8 * std::max<i64>(i64{loc.nfit} * (loc.nfit + 1) / 2, 1));
    for (int s = 0; s < spins; ++s) rec_alloc(loc.loc[s], 8 * std::max<i64>(i64{n} * occ[s], 1));
  }
  for (int s = 0; s < spins; ++s)
    lri_localize_orbitals_boys(loc.loc[s], nullptr, C[s], loc.Sxyz, 0, occ[s], n);
  if (closed) {
    gradient_chain(loc, 0, Na, 1.0, 2.0);
    gradient_back_transform(loc, 0, loc.values);
    free_chain(loc, 0);
  } else {
    gradient_chain(loc, 0, Na, 1.0, 1.0);
    gradient_chain(loc, 1, Nb, 0.0, 1.0);
    gradient_back_transform(loc, 0, loc.values);
    const i64 bytes = rec_size(loc.values);
    rec_alloc(rec::loc_Gmnb, bytes);
    {
      const std::vector<double> zero(static_cast<std::size_t>(std::min<i64>(bytes / 8, 1 << 20)),
                                     0.0);
      for (i64 at = 0; at < bytes / 8; at += i64(zero.size()))
        rec_write(rec::loc_Gmnb, 8 * at, zero.data(),
                  8 * std::min<i64>(i64(zero.size()), bytes / 8 - at));
    }
    gradient_back_transform(loc, 1, rec::loc_Gmnb);
    add_own_record(loc.values, rec::loc_Gmnb);
    rec_free(rec::loc_Gmnb);
    free_chain(loc, 1);
    free_chain(loc, 0);
  }
  if (run_state.master)
    for (int s = spins - 1; s >= 0; --s) rec_free(loc.loc[s]);
}

} // namespace

void ri_packed_scatter_add_by_shells(double* target, const double* block, const int* off,
                                     const int* shells, int count) {
  i64 r = 0; // compact row index
  for (int a = 0; a < count; ++a)
    for (int j = off[shells[a]]; j < off[shells[a] + 1]; ++j, ++r) {
      const double* src = block + r * (r + 1) / 2;
      double* dst = target + i64{j} * (j + 1) / 2;
      for (int b = 0; b <= a; ++b) {
        const int lo = off[shells[b]], hi = b == a ? j + 1 : off[shells[b] + 1];
        for (int c = lo; c < hi; ++c) dst[c] += *src++;
      }
    }
}

void ri_packed_scatter_add_rect(double* target, const double* block, const int* off,
                                const int* col_shells, const int* row_shells, int ncol,
                                int nrow) {
  i64 rows = 0;
  for (int a = 0; a < nrow; ++a) rows += off[row_shells[a] + 1] - off[row_shells[a]];
  i64 col = 0;
  for (int b = 0; b < ncol; ++b)
    for (int c = off[col_shells[b]]; c < off[col_shells[b] + 1]; ++c, ++col) {
      const double* src = block + col * rows;
      for (int a = 0; a < nrow; ++a)
        for (int j = off[row_shells[a]]; j < off[row_shells[a] + 1]; ++j) {
          const double x = *src++;
          if (j == c)
            target[i64{j} * (j + 1) / 2 + j] += 2.0 * x;
          else if (j > c)
            target[i64{j} * (j + 1) / 2 + c] += x;
          else
            target[i64{c} * (c + 1) / 2 + j] += x;
        }
    }
}

void ri_local_exchange_pairs(record_name<double> in_values, record_name<double> out_values, record_name<int> layout,
                             record_name<double> metric, record_name<double> pairs, double* e_exchange) {
  timer_op("EKoo", '-');
  const lri_target_layout T = lri_read_target_layout(layout);
  const int s = T.nt, M = T.offB.back();
  const std::vector<double> V = packed_metric(metric, M);
  std::vector<double> E(static_cast<std::size_t>(i64{s} * s), 0.0);
  rec_alloc(out_values, 8 * std::max<i64>(T.blockOff.back(), 1));
  std::vector<double> B, W, Vs;
  for (int q = 0; q < T.nOwned; ++q) {
    const int k = T.owned[q];
    const int* fit = T.listB.data() + i64{q} * T.nB;
    const int* partner = T.listT.data() + i64{q} * T.nt;
    const int m = lri_listed_functions(T.offB.data(), fit, T.tB[q]), np = T.tT[q];
    const i64 len = i64{m} * np;
    if (len == 0) continue;
    B.resize(static_cast<std::size_t>(len));
    W.resize(static_cast<std::size_t>(len));
    rec_read(in_values, 8 * T.blockOff[q], B.data(), 8 * len);
    Vs.resize(static_cast<std::size_t>(i64{m} * (m + 1) / 2));
    lri_packed_submatrix_by_shells(V.data(), Vs.data(), T.offB.data(), fit, T.tB[q]);
    mat_mult_blocked(Vs.data(), B.data(), W.data(), m, m, np, -1.0, 0.0, 0, 1, 1);
    for (int t = 0; t < np; ++t) {
      double e = 0.0;
      for (int f = 0; f < m; ++f) e += B[f + i64{m} * t] * W[f + i64{m} * t];
      E[partner[t] + i64{s} * k] += e;
    }
    rec_write(out_values, 8 * T.blockOff[q], W.data(), 8 * len);
  }
  message_long(E.data(), i64(E.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    double sum = 0.0;
    for (double x : E) sum += x;
    if (e_exchange) *e_exchange = sum;
    if (pairs) {
      if (!E.empty()) rec_write(pairs, 0, E.data(), 8 * i64(E.size()));
    }
  }
  timer_op("EKoo", '+');
}

void ri_local_exchange_matrix(const char* values, const char* layout, const char* metric,
                              const char* out, int n) {
  timer_op("ri_FKnn", '-');
  const lri_owned_layout L = lri_read_owned_layout(layout);
  const int M = L.offB.back();
  const std::vector<double> V = packed_metric(metric, M);
  std::vector<double> K(static_cast<std::size_t>(i64{n} * (n + 1) / 2), 0.0);
  std::vector<double> B, T, Vs, Mk;
  for (int q = 0; q < L.nOwned; ++q) {
    const int* fit = L.listB.data() + i64{q} * L.nB;
    const int* ao = L.listA.data() + i64{q} * L.nA;
    const int m = lri_listed_functions(L.offB.data(), fit, L.tB[q]);
    const int na = lri_listed_functions(L.offA.data(), ao, L.tA[q]);
    const i64 len = i64{m} * na;
    if (len == 0) continue;
    B.resize(static_cast<std::size_t>(len));
    T.resize(static_cast<std::size_t>(len));
    rec_read(values, 8 * L.blockOff[q], B.data(), 8 * len);
    Vs.resize(static_cast<std::size_t>(i64{m} * (m + 1) / 2));
    lri_packed_submatrix_by_shells(V.data(), Vs.data(), L.offB.data(), fit, L.tB[q]);
    mat_mult_blocked(Vs.data(), B.data(), T.data(), m, m, na, 1.0, 0.0, 0, 1, 1);
    Mk.resize(static_cast<std::size_t>(i64{na} * (na + 1) / 2));
    mat_mult_blocked(B.data(), T.data(), Mk.data(), na, m, na, -1.0, 0.0, -1, 1, 0);
    ri_packed_scatter_add_by_shells(K.data(), Mk.data(), L.offA.data(), ao, L.tA[q]);
  }
  message_long(K.data(), i64(K.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, K.data(), 8 * i64(K.size()));
  timer_op("ri_FKnn", '+');
}

void ri_local_exchange_gradient_terms(const char* W_values, const char* layout,
                                      const char* two_index, const char* d, double a, double x) {
  timer_op("PKoo", '-');
  const lri_target_layout T = lri_read_target_layout(layout);
  const int M = T.offB.back();
  const i64 MM = i64{M} * (M + 1) / 2;
  std::vector<double> c(static_cast<std::size_t>(std::max(M, 1)), 0.0);
  std::vector<double> P(static_cast<std::size_t>(std::max<i64>(MM, 1)), 0.0);
  if (run_state.master) {
    rec_read(d, 0, c.data(), 8 * i64{M});
    if (a != 0.0) {
      for (int p = 0; p < M; ++p)
        for (int q = 0; q <= p; ++q) P[i64{p} * (p + 1) / 2 + q] = -0.5 * a * c[p] * c[q];
    } else if (MM > 0) {
      rec_read(two_index, 0, P.data(), 8 * MM);
    }
  }
  message_long(c.data(), M, MSG_DOUBLE, 0, 'b');
  std::vector<double> W, WW;
  for (int q = 0; q < T.nOwned; ++q) {
    const int k = T.owned[q];
    const int* fit = T.listB.data() + i64{q} * T.nB;
    const int* partner = T.listT.data() + i64{q} * T.nt;
    const int m = lri_listed_functions(T.offB.data(), fit, T.tB[q]), np = T.tT[q];
    const i64 len = i64{m} * np;
    if (len == 0) continue;
    W.resize(static_cast<std::size_t>(len));
    rec_read(W_values, 8 * T.blockOff[q], W.data(), 8 * len);
    WW.resize(static_cast<std::size_t>(i64{m} * (m + 1) / 2));
    mat_mult_blocked(W.data(), W.data(), WW.data(), m, np, m, 0.5 * x, 0.0, 1, -1, 0);
    ri_packed_scatter_add_by_shells(P.data(), WW.data(), T.offB.data(), fit, T.tB[q]);
    for (double& w : W) w *= x;
    for (int t = 0; t < np; ++t) {
      if (partner[t] != k) continue;
      double* col = W.data() + i64{m} * t;
      for (int b = 0, f = 0; b < T.tB[q]; ++b)
        for (int p = T.offB[fit[b]]; p < T.offB[fit[b] + 1]; ++p, ++f) col[f] += x * c[p];
    }
    rec_write(W_values, 8 * T.blockOff[q], W.data(), 8 * len);
  }
  message_long(P.data(), MM, MSG_DOUBLE, 0, '+');
  if (run_state.master && MM > 0) rec_write(two_index, 0, P.data(), 8 * MM);
  timer_op("PKoo", '+');
}

scf_hf_result ri_hf_local_solver(const scf_hf_records& rec, const scf_hf_settings& set,
                                 const ri_local_hf_records& loc) {
  const int n = set.n, Na = set.Na, Nb = set.Nb;
  const bool closed = set.restricted && Na == Nb;
  // A restricted open shell has one orbital set: the beta chain localises
  // its first Nb columns (the closed-shell orbitals).
  const int spins = closed ? 1 : 2;
  const int occ[2] = {Na, Nb};
  // The results (the loop's and the fit vector and pair matrices) outlive
  // the solver: created first when missing, so that the work records above
  // them can be freed.
  if (run_state.master) {
    const i64 pk = i64{n} * (n + 1) / 2;
    const auto ensure = [](const char* name, i64 doubles) {
      if (!rec_exists(name)) rec_alloc(name, 8 * std::max<i64>(doubles, 1));
    };
    for (const char* r : {rec.ea, rec.Da, rec.Fa}) ensure(r, r == rec.ea ? n : pk);
    if (!closed)
      for (const char* r : {rec.eb, rec.Db, rec.Fb}) ensure(r, r == rec.eb ? n : pk);
    for (const char* r : {rec.D, rec.W, rec.FJ}) ensure(r, pk);
    for (int s = 0; s < spins; ++s) ensure(loc.E[s], i64{occ[s]} * occ[s]);
    ensure(loc.d, loc.nfit);
    for (int s = 0; s < spins; ++s) {
      rec_alloc(loc.loc[s], 8 * std::max<i64>(i64{n} * occ[s], 1));
      rec_alloc(loc.Fn[s], 8 * std::max<i64>(i64{n} * occ[s], 1));
    }
  }
  int last = 0;
  scf_hf_fock_hook hook;
  hook.title = "\n Hartree-Fock Equations (density-fitted, exchange over localised orbitals):\n";
  hook.max_step = 0.25;
  hook.last_pass = &last;
  hook.build = [&](const char* Ca, const char* Cb, int) {
    const char* C[2] = {Ca, Cb};
    const char* K[2] = {rec.Fa, rec.Fb};
    for (int s = 0; s < spins; ++s)
      lri_localize_orbitals_boys(loc.loc[s], nullptr, C[s], loc.Sxyz, 0, occ[s], n);
    timer_op("Coulomb", '-');
    ri_coulomb_matrix(rec.FJ, rec.Da, closed ? rec.Da : rec.Db, loc.layout, loc.values,
                      loc.metric, loc.d);
    timer_op("Coulomb", '+');
    // The chain records follow the orbitals' domains and are new in every
    // pass; the store is a stack, so they go before the loop's own records.
    timer_op("Exchange", '-');
    for (int s = 0; s < spins; ++s) {
      exchange_chain(loc, rec.S, K[s], s, occ[s], n, last != 0);
      free_chain(loc, s);
    }
    timer_op("Exchange", '+');
  };
  hook.finish = [] { return 0.0; };
  for (const char* t : {"Coulomb", "Exchange"}) timer_op(t, '0');
  const scf_hf_result r = scf_hf_loop_hooked(rec, set, hook);
  if (run_state.master) {
    for (int s = spins - 1; s >= 0; --s) {
      rec_free(loc.Fn[s]);
      rec_free(loc.loc[s]);
    }
  }
  if (loc.gradient) gradient_preparation(loc, rec, n, Na, Nb, closed, set.restricted != 0);
  return r;
}

} // namespace talvero
