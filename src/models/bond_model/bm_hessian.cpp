// Analytic Hessian of the bond model's pair terms and per-atom sums: the
// derivative columns of the sums, the adjoint-weighted second derivatives
// of the sum functions, the pair terms Eb, the one-centre terms Ep and Es,
// the scatter of local Hessians and the assembly of the chain terms.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_local_jet.hpp"
#include "models/bond_model/bm_terms.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace talvero {

// Splits one local Hessian over three targets by kind of variable. The local order must be
// Cartesian coordinates first, then sums, since base = 3 na separates the two groups.
void bm_lj_scatter(const bm_hessian_sink& sink, const bm_local_vars& lv, const double* h, int nv) {
  const int n = sink.n, na = lv.atoms;
  const std::size_t N = static_cast<std::size_t>(n);
  // The upper triangle holds the Hessian.
  auto at = [h, nv](int p, int q) { return p <= q ? h[p * nv + q] : h[q * nv + p]; };
  for (int A = 0; A < na; ++A)
    for (int B = 0; B <= A; ++B) {
      // M is column-major, with rows for the coordinates of atom A and columns for those of atom
      // B. Only B <= A is visited, so an off-diagonal pair is passed once with weight 1, while a
      // diagonal block is passed as a full symmetric 3x3 with weight 0.5.
      double M[9];
      for (int s = 0; s < 3; ++s)
        for (int r = 0; r < 3; ++r) M[r + 3 * s] = at(3 * A + r, 3 * B + s);
      mat_hessian_add_block(sink.H, M, lv.atom[A], lv.atom[B], A == B ? 0.5 : 1.0);
    }
  const int base = 3 * na;
  // A Cartesian index is always below base + k, so these entries lie in the upper triangle and h
  // can be read without the mirror lookup.
  for (int k = 0; k < lv.sums; ++k) {
    double* C = sink.C[lv.q[k]];
    for (int A = 0; A < na; ++A)
      for (int r = 0; r < 3; ++r)
        C[(3 * static_cast<std::size_t>(lv.atom[A]) + r) * N + lv.at[k]] +=
            h[(3 * A + r) * nv + base + k];
  }
  const std::size_t row = kBmQuantities * N;
  for (int k = 0; k < lv.sums; ++k) {
    double* Sk = sink.S + (lv.q[k] * N + lv.at[k]) * row;
    // Both (k, l) and (l, k) are written, which keeps S a full symmetric matrix.
    // bm_hessian_chain_assembly relies on that when it reads rows of S as columns.
    for (int l = 0; l < lv.sums; ++l) Sk[lv.q[l] * N + lv.at[l]] += at(base + k, base + l);
  }
}

namespace {

// Column col of J gets the direct derivative of a pair quantity whose
// gradient by R_j is g (that by R_i its negative).
void add_direct(double* J, int n, int col, int j, int i, const double* g, double w) {
  // Coordinate c of column col sits at c N + col, so one atom's three entries are N apart. The
  // opposite signs express that a pair quantity depends on R_j - R_i only.
  const std::size_t N = static_cast<std::size_t>(n);
  for (int a = 0; a < 3; ++a) {
    J[(3 * static_cast<std::size_t>(j) + a) * N + col] += w * g[a];
    J[(3 * static_cast<std::size_t>(i) + a) * N + col] -= w * g[a];
  }
}

// Column col of J += w times column src of Jin (all 3N rows).
void add_column(double* J, int n, int col, const double* Jin, int src, double w) {
  if (w == 0) return;
  // A column is not contiguous: its 3N entries are n apart in both arrays, which is why the stride
  // is n on each side.
  vec_axpy_strided(J + col, Jin + src, n, n, 3 * n, w);
}

// Both columns (i and j) of J get w times the total derivative of the pair
// block b (j first): direct, and through the raw sums of both atoms.
void add_pair_columns(double* J, const double* Js, int n, int j, int i, const double* b, double w) {
  // A pair quantity is added to the sums of both its atoms, so its full derivative goes into both
  // columns. Js must already be complete over all pairs, because b[1] and b[2] multiply whole
  // columns of it.
  for (const int col : {i, j}) {
    add_direct(J, n, col, j, i, b + 3, w);
    add_column(J, n, col, Js, j, w * b[1]);
    add_column(J, n, col, Js, i, w * b[2]);
  }
}

// Local variables of a pair (j first, i second) with the raw sums of both.
bm_local_vars pair_vars(int j, int i) {
  // Six Cartesian variables come first, so the raw sums of j and i become variables 6 and 7, the
  // indices handed to bm_lj_bond in the kernels below. Sums added afterwards get 8 and 9.
  bm_local_vars lv;
  lv.atoms = 2;
  lv.atom[0] = j;
  lv.atom[1] = i;
  lv.add_sum(kBmQs, j);
  lv.add_sum(kBmQs, i);
  return lv;
}

} // namespace

void bm_raw_bo_sums(double* s, double* J_s, const bm_system& m) {
  // Without J_s only the values are formed, by the template kernel. The path below adds into s and
  // J_s, so both must hold zeros on entry.
  if (!J_s) {
    bm_raw_bo_sums<double>(s, m);
    return;
  }
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      const int channels = bm_three_channel(p, tj, ti) ? 3 : 1;
      double raw[12];
      bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                    channels, 1);
      // The value summed as bm_raw_bo_sums sums it.
      double b = raw[0], g[3] = {0, 0, 0};
      // The two extra channels are added to each other first and then to raw[0]; a plain running
      // sum could differ in the last bits.
      if (channels == 3) b += raw[4] + raw[8];
      for (int c = 0; c < channels; ++c)
        for (int a = 0; a < 3; ++a) g[a] += raw[4 * c + 1 + a];
      s[i] += b;
      s[j] += b;
      // The raw pair value depends on positions alone, so there is no chain part and the direct
      // derivative is the total one.
      add_direct(J_s, m.n, i, j, i, g, 1);
      add_direct(J_s, m.n, j, j, i, g, 1);
    }
}

void bm_bo_sums(double* so, double* sa, double* J_so, double* J_sa, const double* s,
                const double* J_s, const bm_system& m) {
  // J_so selects the derivative path, which then also needs J_s finished by bm_raw_bo_sums, since
  // every pair pulls in columns of it.
  if (!J_so) {
    bm_bo_sums<double>(so, sa, s, m);
    return;
  }
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 1, 1);
      so[i] += r.c[0][0];
      so[j] += r.c[0][0];
      add_pair_columns(J_so, J_s, m.n, j, i, r.c[0], 1);
      // Pairs with fewer than three channels contribute nothing to sa.
      if (r.channels < 3) continue;
      sa[i] += r.c[1][0];
      sa[j] += r.c[1][0];
      add_pair_columns(J_sa, J_s, m.n, j, i, r.c[1], 1);
    }
}

void bm_weighted_bo_sums(double* sb, double* sc, double* J_sb, double* J_sc, const double* so,
                         const double* s, const double* J_so, const double* J_s,
                         const bm_system& m) {
  if (!J_sb) {
    bm_weighted_bo_sums<double>(sb, sc, so, s, m);
    return;
  }
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 1, 1);
      const double* eb = p->eb[bm_pair(tj, ti)];
      // This factor is constant for the pair, so it scales the value and every derivative alike.
      const double w = eb[5] * eb[0];
      sb[i] += w * r.c[0][0];
      sb[j] += w * r.c[0][0];
      add_pair_columns(J_sb, J_s, m.n, j, i, r.c[0], w);
      if (r.channels < 3) continue;
      double gj[3], gi[3];
      bm_sf_stair(gj, p->ea[tj], p->n[tj], 1, 1, so[j]);
      bm_sf_stair(gi, p->ea[ti], p->n[ti], 1, 1, so[i]);
      const double* pi = r.c[1];
      // The weights are crossed: each atom's sum is weighted by the function of its partner's so.
      // With gj[0] = 0.2, gi[0] = 0.5 and pi[0] = 0.4, sc[i] grows by 0.08 and sc[j] by 0.2.
      sc[i] += gj[0] * pi[0];
      sc[j] += gi[0] * pi[0];
      // Column i: g(so_j) BOpi; column j: g(so_i) BOpi.
      for (const int col : {i, j}) {
        const double* gp = col == i ? gj : gi;
        add_direct(J_sc, m.n, col, j, i, pi + 3, gp[0]);
        add_column(J_sc, m.n, col, J_s, j, gp[0] * pi[1]);
        add_column(J_sc, m.n, col, J_s, i, gp[0] * pi[2]);
        // Second half of the product rule: the weight itself varies through the partner's so, so
        // that atom's column of J_so enters. Both so and J_so must therefore be complete before
        // this function runs.
        add_column(J_sc, m.n, col, J_so, col == i ? j : i, gp[1] * pi[0]);
      }
    }
}

void bm_bo8_sums(double* s8, double* J_s8, const double* s, const double* J_s,
                 const bm_system& m) {
  if (!J_s8) {
    bm_bo8_sums<double>(s8, s, m);
    return;
  }
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 1, 1);
      // The power formed as bm_bo8_sums and its gradient kernel form it.
      const double b8 = std::pow(r.c[0][0], 8);
      s8[i] += b8;
      s8[j] += b8;
      // The slope of b^8 turns the gradient of b into that of the power: for b = 0.5 the value is
      // 1/256 and the weight 8/128 = 0.0625.
      add_pair_columns(J_s8, J_s, m.n, j, i, r.c[0], 8 * std::pow(r.c[0][0], 7));
    }
}

void bm_raw_bo_sums_hessian(double* H, const double* ds, const bm_system& m) {
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      // The pair value enters the sums of both atoms, so its second derivative is weighted by both
      // adjoints added together. If they cancel, the pair adds nothing and is skipped.
      const double u = ds[i] + ds[j];
      if (u == 0) continue;
      const int tj = m.type[j], ti = m.type[i];
      const int channels = bm_three_channel(p, tj, ti) ? 3 : 1;
      // Ten numbers per channel: value, three gradient entries and six packed second derivatives,
      // so the latter start at 10 c + 4.
      double raw[30];
      bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                    channels, 2);
      double B[6] = {0, 0, 0, 0, 0, 0};
      for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 6; ++k) B[k] += raw[10 * c + 4 + k];
      // Since the value depends on R_j - R_i, both diagonal blocks equal B and the mixed block is
      // -B. No sum variables occur, so H is the only target.
      mat_hessian_add_block_sym(H, B, j, j, u);
      mat_hessian_add_block_sym(H, B, i, i, u);
      mat_hessian_add_block_sym(H, B, j, i, -u);
    }
}

void bm_bo_sums_hessian(const bm_hessian_sink& sink, const double* dso, const double* dsa,
                        const double* s, const bm_system& m) {
  using J = bm_ljet<8>;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const double u = dso[i] + dso[j], v = dsa[i] + dsa[j];
      // The pair is skipped only if both adjoint sums vanish; either one alone still gives a
      // contribution.
      if (u == 0 && v == 0) continue;
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 2, 2);
      // The adjoints are constants here, so scaling the jets is enough. The jet carries the
      // derivatives by both raw sums too, and the scatter sends those to the chain columns and S.
      J E = u * bm_lj_bond<8>(r.c[0], 0, 3, 6, 7);
      if (r.channels == 3) E = E + v * bm_lj_bond<8>(r.c[1], 0, 3, 6, 7);
      bm_lj_scatter(sink, pair_vars(j, i), E);
    }
}

void bm_weighted_bo_sums_hessian(const bm_hessian_sink& sink, const double* dsb,
                                 const double* dsc, const double* so, const double* s,
                                 const bm_system& m) {
  using J = bm_ljet<10>;
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      const double* eb = p->eb[bm_pair(tj, ti)];
      const double u = eb[5] * eb[0] * (dsb[i] + dsb[j]);
      const bool three = bm_three_channel(p, tj, ti);
      // Tested before the bond orders are computed. dsc is checked per atom rather than as a sum,
      // because dsc[i] and dsc[j] multiply different functions and cannot cancel in general.
      if (u == 0 && (!three || (dsc[i] == 0 && dsc[j] == 0))) continue;
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 2, 2);
      bm_local_vars lv = pair_vars(j, i);
      // These become variables 8 and 9, which is why the jets here have ten variables instead of
      // eight.
      const int xoj = lv.add_sum(kBmQso, j), xoi = lv.add_sum(kBmQso, i);
      J E = u * bm_lj_bond<10>(r.c[0], 0, 3, 6, 7);
      if (three) {
        double gj[3], gi[3];
        bm_sf_stair(gj, p->ea[tj], p->n[tj], 1, 2, so[j]);
        bm_sf_stair(gi, p->ea[ti], p->n[ti], 1, 2, so[i]);
        const J pi = bm_lj_bond<10>(r.c[1], 0, 3, 6, 7);
        const J Gj = bm_lj_compose(bm_lj_variable<10>(xoj, so[j]), gj[0], gj[1], gj[2]);
        const J Gi = bm_lj_compose(bm_lj_variable<10>(xoi, so[i]), gi[0], gi[1], gi[2]);
        // dsc[i] goes with Gj because sc[i] collects the function of so[j] times the pair value,
        // and likewise the other way round. The jet product supplies the mixed derivatives between
        // the so variables, the raw sums and the positions.
        E = E + (dsc[i] * Gj + dsc[j] * Gi) * pi;
      }
      bm_lj_scatter(sink, lv, E);
    }
}

void bm_bo8_sums_hessian(const bm_hessian_sink& sink, const double* ds8, const double* s,
                         const bm_system& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const double u = ds8[i] + ds8[j];
      if (u == 0) continue;
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 2, 2);
      double b8[3];
      bm_pow8(b8, 2, r.c[0][0]);
      // Composition is linear in the outer value and derivatives, so multiplying them by u weights
      // the whole jet at once.
      const bm_ljet<8> E = bm_lj_compose(bm_lj_bond<8>(r.c[0], 0, 3, 6, 7), u * b8[0], u * b8[1],
                                         u * b8[2]);
      bm_lj_scatter(sink, pair_vars(j, i), E);
    }
}

void bm_eb_hessian(const bm_hessian_sink& sink, const double* s, const bm_system& m) {
  using J = bm_ljet<8>;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const double* eb = m.rec->eb[bm_pair(m.type[j], m.type[i])];
      bm_bo_result_rec r;
      // Unlike the sum kernels, this one uses bm_pair_bond_order, because the energy form takes
      // the three channels as separate arguments.
      bm_pair_bond_order(r, m, s, j, i, 2, 2);
      const bool three = r.channels == 3;
      double f[5];
      bm_sf_pexp_linear(f, eb, 2, r.c[0][0], three ? r.c[1][0] : 0, three ? r.c[2][0] : 0);
      const J bs = bm_lj_bond<8>(r.c[0], 0, 3, 6, 7);
      // f[4] is the second derivative by the first argument, the only one the form returns. The
      // other two channels enter linearly, so scaling their jets by f[2] and f[3] is complete.
      J E = bm_lj_compose(bs, f[0], f[1], f[4]);
      if (three) {
        E = E + f[2] * bm_lj_bond<8>(r.c[1], 0, 3, 6, 7);
        E = E + f[3] * bm_lj_bond<8>(r.c[2], 0, 3, 6, 7);
      }
      bm_lj_scatter(sink, pair_vars(j, i), E);
    }
}

void bm_eb_stab_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                        const bm_system& m) {
  using J = bm_ljet<10>;
  const bmdata_rec* p = m.rec;
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      const int tj = m.type[j], ti = m.type[i];
      const double* eb = p->eb[bm_pair(tj, ti)];
      // Pairs whose eb[6] is zero are dropped before any bond order is computed.
      if (eb[6] == 0) continue;
      bm_bo_result_rec r;
      bm_pair_total_order(r, m, s, j, i, 2, 2);
      bm_local_vars lv = pair_vars(j, i);
      const int xoj = lv.add_sum(kBmQso, j), xoi = lv.add_sum(kBmQso, i);
      double f[10];
      bm_sf_gauss_exp3(f, eb, p->n[tj], p->n[ti], 2, r.c[0][0], so[j], so[i]);
      const J bo = bm_lj_bond<10>(r.c[0], 0, 3, 6, 7);
      const J yj = bm_lj_variable<10>(xoj, so[j]), zi = bm_lj_variable<10>(xoi, so[i]);
      // The order must match the call above: f holds the value, three first derivatives and the
      // packed second ones (00, 10, 11, 20, 21, 22) for bond order, so[j], so[i].
      const J* args[3] = {&bo, &yj, &zi};
      bm_lj_scatter(sink, lv, bm_lj_compose(args, f));
    }
}

double bm_ep_term(double* dso, const double* so, const bm_system& m,
                  const bm_hessian_sink* sink) {
  // Energy and adjoints come from the template kernel; the loop below runs only if a sink is given
  // and adds second derivatives alone.
  const double E = bm_ep_term<double>(dso, so, m);
  if (!sink) return E;
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    double u[3], v[3];
    bm_sf_stair(u, m.rec->ea[t], m.rec->n[t], 0, 2, so[i]);
    bm_sf_ramp(v, m.rec->ea[t], 2, u[0]);
    // There are no atoms in this local problem, so its single variable has index 0 and the scatter
    // touches only the diagonal of S at so[i].
    bm_local_vars lv;
    lv.add_sum(kBmQso, i);
    // Two nested functions of so: composing twice yields the curvature v[2] u[1]^2 + v[1] u[2].
    const bm_ljet<1> U = bm_lj_compose(bm_lj_variable<1>(0, so[i]), u[0], u[1], u[2]);
    bm_lj_scatter(*sink, lv, bm_lj_compose(U, v[0], v[1], v[2]));
  }
  return E;
}

double bm_es_term(double* dsb, double* dsc, double* dso, const double* sb, const double* sc,
                  const double* so, const bm_system& m, const bm_hessian_sink* sink) {
  const double E = bm_es_term<double>(dsb, dsc, dso, sb, sc, so, m);
  if (!sink) return E;
  using J = bm_ljet<3>;
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    const double* ea = m.rec->ea[t];
    const int32_t* nt = m.rec->n[t];
    bm_local_vars lv;
    // With no atoms the indices are 0, 1 and 2, and the result ends up in S alone, in the entries
    // among this atom's sb, sc and so.
    const int kb = lv.add_sum(kBmQsb, i), kc = lv.add_sum(kBmQsc, i), ko = lv.add_sum(kBmQso, i);
    double u[3], w0[3], w1[3], P[3], Q[3];
    bm_sf_stair(u, ea, nt, 0, 2, so[i]);
    bm_sf_fermi(w0, ea, 0, 2, sc[i]);
    bm_sf_fermi(w1, ea, 1, 2, sc[i]);
    const J B = bm_lj_variable<3>(kb, sb[i]), Cv = bm_lj_variable<3>(kc, sc[i]),
            O = bm_lj_variable<3>(ko, so[i]);
    const J U = bm_lj_compose(O, u[0], u[1], u[2]);
    const J W0 = bm_lj_compose(Cv, w0[0], w0[1], w0[2]);
    const J W1 = bm_lj_compose(Cv, w1[0], w1[1], w1[2]);
    // Excess of so over nt[3], reduced by U W0. With so = 4.5, nt[3] = 4, U = 0.3 and W0 = 0.5 it
    // is 0.35. P and Q are evaluated at X.v, so X has to be formed first.
    const J X = O + bm_lj_constant<3>(-nt[3]) + (-1.0) * (U * W0);
    bm_sf_ratio_fermi(P, ea, nt, 2, X.v);
    bm_sf_expm1_fermi(Q, ea, 2, X.v);
    const J E3 = B * bm_lj_compose(X, P[0], P[1], P[2]) + W1 * bm_lj_compose(X, Q[0], Q[1], Q[2]);
    bm_lj_scatter(*sink, lv, E3);
  }
  return E;
}

// Run this after every kernel has added into the sink, since it folds S into C and then C into H.
// It changes C in place, so a second call on the same arrays would count the S part twice.
void bm_hessian_chain_assembly(double* H, double* const* C, const double* const* Jq,
                               const double* S, int n) {
  if (n <= 0) return;
  const std::size_t N = static_cast<std::size_t>(n), n3 = 3 * N, row = kBmQuantities * N;
  // Whole-column chain terms: C_q[:, a] += 1/2 sum over (q', b) of
  // S[(q, a), (q', b)] J_q'[:, b].
  for (int q = 0; q < kBmQuantities; ++q)
    for (int r = 0; r < kBmQuantities; ++r) {
      const double* Srq = S + r * N * row + q * N; // row (r, b), column (q, a)
      // Blocks of S that no kernel filled are found by this scan and skipped, saving the triple
      // loop over coordinates and atoms.
      bool any = false;
      for (std::size_t b = 0; b < N && !any; ++b)
        for (std::size_t a = 0; a < N; ++a)
          if (Srq[b * row + a] != 0) {
            any = true;
            break;
          }
      if (!any) continue;
      for (std::size_t c = 0; c < n3; ++c) {
        const double* Jr = Jq[r] + c * N;
        double* Cq = C[q] + c * N;
        for (std::size_t b = 0; b < N; ++b) {
          // The half offsets the final M + M^T, which counts the S part twice. With one sum and
          // one coordinate, J = 2, S = 3 and C = 0: C becomes 3, M is 6 and H gains 12 = J S J.
          const double w = 0.5 * Jr[b];
          if (w == 0) continue;
          const double* Sb = Srq + b * row;
          for (std::size_t a = 0; a < N; ++a) Cq[a] += w * Sb[a];
        }
      }
    }
  // H += J_q C_q^T + C_q J_q^T: M = sum_q J_q C_q^T (column-major 3N x 3N),
  // then the packed lower triangle of M + M^T.
  std::vector<double> M(n3 * n3);
  const int m3 = static_cast<int>(n3);
  for (int q = 0; q < kBmQuantities; ++q)
    mat_mult_blocked(Jq[q], C[q], M.data(), m3, n, m3, 1.0, q == 0 ? 0.0 : 1.0, -1, 1, 1);
  for (std::size_t p = 0; p < n3; ++p)
    for (std::size_t c = 0; c <= p; ++c) H[p * (p + 1) / 2 + c] += M[p + n3 * c] + M[c + n3 * p];
}

} // namespace talvero
