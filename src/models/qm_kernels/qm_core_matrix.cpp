// First-set core matrix builder.
#include "models/qm_kernels/qm_core_matrix.hpp"

#include "models/qm_kernels/qm_three_centre_element.hpp"
#include "models/qm_kernels/qm_three_centre_product.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr int MAXF_core_matrix = 16;  // functions of a shell set with L = 3

std::size_t packed_index_core_matrix(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Puts the block (rows of atom a, columns of atom b, column-major) into H.
void place_core_matrix(double* H, const double* block, int row0, int nr, int col0, int nc) {
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) H[packed_index_core_matrix(row0 + i, col0 + j)] = block[i + nr * j];
}

} // namespace

int qm_first_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets) {
  offsets[0] = 0;
  for (int a = 0; a < natoms; ++a) {
    const int e = (z[a] >= 0 && z[a] <= QM_MAX_Z) ? q->entry_of_z[z[a]] : -1;
    if (e < 0) {
      std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z[a], a + 1);
      std::fflush(stdout);
      run_abort();
    }
    offsets[a + 1] = offsets[a] + (q->l1[e] + 1) * (q->l1[e] + 1);
  }
  return offsets[natoms];
}

void qm_onecentre_block(double* block, const double* levels, int L, int n) {
  const int rows = (L + 1) * (L + 1), cols = (n + 1) * (n + 1);
  std::fill(block, block + rows * cols, 0.0);
  for (int l = 0; l <= std::min(L, n); ++l)
    for (int f = l * l; f < (l + 1) * (l + 1); ++f) block[f + rows * f] = levels[l];
}

void qm_expand_shell_values(double* out, const double* values, int L) {
  for (int l = 0; l <= L; ++l)
    for (int f = l * l; f < (l + 1) * (l + 1); ++f) out[f] = values[l];
}

namespace {

// One three-centre element call: centres A, B and T, the record array and
// the shells; out gets 1 block (order 0) or 6 (by A, then by B).
void element_call(double* out, const double* pos, const qm_triad_rec* params, int A, int B, int T, int la, int lb,
                  int flag, int order) {
  qm_three_centre_element_args a;
  a.out = out;
  a.pos_a = pos + 3 * A;
  a.pos_b = pos + 3 * B;
  a.pos_t = pos + 3 * T;
  a.params = params;
  a.la = la;
  a.lb = lb;
  a.flag = flag;
  a.order = order;
  qm_three_centre_element(a);
}

// Block of a two-position result with the positions exchanged that pairs
// with block d: by A <-> by B (order 1); A-A <-> B-B and the mixed block
// (a of A, b of B) <-> (b of the first, a of the second) (order 2).
int swapped_block(int d, int order) {
  if (order == 0) return 0;
  if (order == 1) return (d + 3) % 6;
  if (d < 6) return d + 15;
  if (d >= 15) return d - 15;
  const int m = d - 6, a = m % 3, b = m / 3;
  return 6 + 3 * a + b;
}

// Each of the blocks (n x n) replaced by its symmetric part.
void symmetrise_blocks(double* out, int n, int nblocks) {
  for (int d = 0; d < nblocks; ++d) {
    double* x = out + static_cast<std::size_t>(d) * n * n;
    for (int c = 0; c < n; ++c)
      for (int r = c + 1; r < n; ++r) {
        const double m = 0.5 * (x[r + n * c] + x[c + n * r]);
        x[r + n * c] = m;
        x[c + n * r] = m;
      }
  }
}

} // namespace

int qm_core_term_blocks(int order) { return order == 0 ? 1 : order == 1 ? 6 : 21; }

// Three-centre element term of the pair block of A (rows) and B through
// the third atom k ("fc" records of the entry triple); order 1 the
// derivatives by A and by B. For two atoms of one element the term is the
// mean of both orientations (the second transposed), so that it does not
// depend on the atom order.
void qm_core_pair_element(double* out, const double* pos, const int* z, const qmdata_rec* q, int A, int B, int k,
                  int order) {
  const int eA = q->entry_of_z[z[A]], eB = q->entry_of_z[z[B]], ek = q->entry_of_z[z[k]];
  const qm_triad_rec* params =
      qm_triad_blocks(q, QS_FC)[ek + static_cast<std::int64_t>(q->n_entries) * qm_packed(eA, eB)];
  const int la = q->l1[eA], lb = q->l1[eB];
  element_call(out, pos, params, A, B, k, la, lb, 1, order);
  if (z[A] != z[B]) return;
  const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1), n = na * nb;
  double other[21 * MAXF_core_matrix * MAXF_core_matrix];
  element_call(other, pos, params, B, A, k, lb, la, 1, order);
  // Block d of out pairs with the transposed block of other by the same atom.
  const int nblocks = qm_core_term_blocks(order);
  for (int d = 0; d < nblocks; ++d) {
    const int od = swapped_block(d, order);
    for (int c = 0; c < nb; ++c)
      for (int r = 0; r < na; ++r) {
        double& x = out[d * n + r + na * c];
        x = 0.5 * (x + other[od * n + c + nb * r]);
      }
  }
}

// Three-centre element term of the diagonal block of atom i through its
// neighbours j and k ("uc" records; the neighbour with the smaller atomic
// number is the first centre; for two neighbours of one element the mean
// of both orders); symmetric. Order 1 the derivatives by the first and the
// second neighbour, whose atoms are returned in first and second.
static void qm_core_field_element(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                   int order, int& first, int& second) {
  first = z[j] < z[k] ? j : k;
  second = first == j ? k : j;
  const int ei = q->entry_of_z[z[i]], e1 = q->entry_of_z[z[first]], e2 = q->entry_of_z[z[second]];
  const qm_triad_rec* params =
      qm_triad_blocks(q, QS_UC)[ei + static_cast<std::int64_t>(q->n_entries) * qm_packed(e1, e2)];
  const int L = q->l1[ei], n = (L + 1) * (L + 1) * (L + 1) * (L + 1);
  element_call(out, pos, params, first, second, i, L, L, 0, order);
  if (z[j] != z[k]) return;
  double other[21 * MAXF_core_matrix * MAXF_core_matrix];
  element_call(other, pos, params, second, first, i, L, L, 0, order);
  const int nblocks = qm_core_term_blocks(order);
  for (int d = 0; d < nblocks; ++d) {
    const int od = swapped_block(d, order);
    for (int e = 0; e < n; ++e) out[d * n + e] = 0.5 * (out[d * n + e] + other[od * n + e]);
  }
}

// Product term of the pair block with rows j and columns i through the
// third atom k: V_jk W V_ik^T over k's third set ("fo" both links; "fs" the
// mean of the two mixed links; "fb" the "fo" product times the pair factor
// of j and i). Order 0 one block, order 1 the derivatives
// by j (three blocks) and by i (three blocks).
void qm_core_pair_product(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                  int order) {
  const int ei = q->entry_of_z[z[i]], ej = q->entry_of_z[z[j]], ek = q->entry_of_z[z[k]];
  const int ti = q->type_of_entry[ei], tj = q->type_of_entry[ej], tk = q->type_of_entry[ek], nt = q->n_types;
  const double* r0 = qm_doubles(q, QS_R0);
  qm_three_centre_product_args a;
  a.pos_a = pos + 3 * j;
  a.pos_b = pos + 3 * i;
  a.pos_t = pos + 3 * k;
  a.rc_at = r0[ej] + r0[ek];
  a.rc_bt = r0[ei] + r0[ek];
  a.w_t = qm_entry_doubles(q, QS_CF)[ek];
  a.s_a = qm_entry_pairs(q, QS_AFO)[ej];
  a.s_b = qm_entry_pairs(q, QS_AFO)[ei];
  a.s_t = qm_entry_pairs(q, QS_AOF)[ek];
  a.la = q->l1[ej];
  a.lb = q->l1[ei];
  a.lt = q->l3[ek];
  a.order = order;
  const int size = qm_core_term_blocks(order) * (a.la + 1) * (a.la + 1) * (a.lb + 1) * (a.lb + 1);
  const qm_radial_rec* o_j = qm_pair_blocks(q, QS_FO)[tj + nt * tk];
  const qm_radial_rec* o_i = qm_pair_blocks(q, QS_FO)[ti + nt * tk];
  a.out = out;
  if (q->options.f_kind == 1) {
    a.p_at = o_j;
    a.p_bt = o_i;
    qm_three_centre_product(a);
    return;
  }
  if (q->options.f_kind == 5) {
    // Scaled by the pair factor of j and i with the exponents "aff".
    a.p_at = o_j;
    a.p_bt = o_i;
    a.rc_ab = r0[ei] + r0[ej];
    a.e_a = qm_entry_doubles(q, QS_AFF)[ej];
    a.e_b = qm_entry_doubles(q, QS_AFF)[ei];
    qm_three_centre_product_scaled(a);
    return;
  }
  double second[21 * MAXF_core_matrix * MAXF_core_matrix];
  a.p_at = o_j;
  a.p_bt = qm_pair_blocks(q, QS_FS)[ti + nt * tk];
  qm_three_centre_product(a);
  a.out = second;
  a.p_at = qm_pair_blocks(q, QS_FS)[tj + nt * tk];
  a.p_bt = o_i;
  qm_three_centre_product(a);
  for (int n = 0; n < size; ++n) out[n] = 0.5 * (out[n] + second[n]);
}

// Product term of the diagonal block of atom i through its neighbours j and
// k ("uo"): V_ji W V_ki^T of i's first by third set in the on-site
// rectangular form, no cut-off and no per-shell pairs; order 1 the
// derivatives by j and by k.
static void qm_core_field_product(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                   int order) {
  const int ei = q->entry_of_z[z[i]], ej = q->entry_of_z[z[j]], ek = q->entry_of_z[z[k]];
  const int ti = q->type_of_entry[ei], nt = q->n_types;
  qm_three_centre_product_args a;
  a.out = out;
  a.pos_a = pos + 3 * j;
  a.pos_b = pos + 3 * k;
  a.pos_t = pos + 3 * i;
  a.p_at = qm_pair_blocks(q, QS_UO)[ti + nt * q->type_of_entry[ej]];
  a.p_bt = qm_pair_blocks(q, QS_UO)[ti + nt * q->type_of_entry[ek]];
  a.w_t = qm_entry_doubles(q, QS_CU)[ei];
  a.la = a.lb = q->l1[ei];
  a.lt = q->l3[ei];
  a.full_at = a.full_bt = -1;
  a.order = order;
  qm_three_centre_product(a);
  symmetrise_blocks(out, (a.la + 1) * (a.la + 1), qm_core_term_blocks(order));
}

static void qm_core_field_chain(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                         int order, int& first, int& second) {
  first = z[j] < z[k] ? j : k;
  second = first == j ? k : j;
  const int ei = q->entry_of_z[z[i]], e1 = q->entry_of_z[z[first]], e2 = q->entry_of_z[z[second]];
  const int ti = q->type_of_entry[ei], t1 = q->type_of_entry[e1], t2 = q->type_of_entry[e2], nt = q->n_types;
  const double* r0 = qm_doubles(q, QS_R0);
  qm_three_centre_chain_args a;
  a.out = out;
  a.pos_a = pos + 3 * first;
  a.pos_b = pos + 3 * second;
  a.pos_t = pos + 3 * i;
  a.p_ta = qm_pair_blocks(q, QS_US)[ti + nt * t1];
  a.p_tb = qm_pair_blocks(q, QS_US)[ti + nt * t2];
  a.p_ab = qm_pair_blocks(q, QS_SO)[qm_packed(t1, t2)];
  a.rc_ab = r0[e1] + r0[e2];
  a.rc_ta = r0[ei] + r0[e1];
  a.rc_tb = r0[ei] + r0[e2];
  a.la = q->l3[e1];
  a.lb = q->l3[e2];
  a.lt = q->l1[ei];
  a.order = order;
  qm_three_centre_chain(a);
  symmetrise_blocks(out, (a.lt + 1) * (a.lt + 1), qm_core_term_blocks(order));
}

void qm_core_field_term(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                        int order, int& first, int& second) {
  const int kind = q->options.u_kind;
  if (kind == 3) {
    qm_core_field_element(out, pos, z, q, i, j, k, order, first, second);
  } else if (kind == 2) {
    qm_core_field_chain(out, pos, z, q, i, j, k, order, first, second);
  } else {
    first = j;
    second = k;
    qm_core_field_product(out, pos, z, q, i, j, k, order);
  }
}

void qm_build_1e_first(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms,
                       int mode) {
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  double block[MAXF_core_matrix * MAXF_core_matrix];
  double onsite[MAXF_core_matrix * MAXF_core_matrix];
  // Pair blocks; the first centre is the atom with the smaller atomic
  // number (the earlier atom on a tie).
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int eA = entry(A), eB = entry(B), la = q->l1[eA], lb = q->l1[eB];
      const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1);
      if (mode < -1) {
        std::fill(block, block + na * nb, 0.0);
      } else {
        qm_two_centre_args a = qm_core_pair_args(pos, z, q, 0, A, B);
        a.out = block;
        qm_two_centre_element(a);
      }
      if (q->options.f_kind == 3) {
        // Element terms through every third atom, in the orientation of A.
        double extra[MAXF_core_matrix * MAXF_core_matrix];
        for (int k = 0; k < natoms; ++k) {
          if (k == i || k == j) continue;
          qm_core_pair_element(extra, pos, z, q, A, B, k, 0);
          for (int e = 0; e < na * nb; ++e) block[e] += extra[e];
        }
      }
      place_core_matrix(H, block, off[A], na, off[B], nb);
      if (q->options.f_kind == 0 || q->options.f_kind == 3) continue;
      // Paths through every third atom, added to the block of rows j.
      const int nj = off[j + 1] - off[j], ni = off[i + 1] - off[i];
      for (int k = 0; k < natoms; ++k) {
        if (k == i || k == j) continue;
        qm_core_pair_product(block, pos, z, q, i, j, k, 0);
        for (int c = 0; c < ni; ++c)
          for (int r = 0; r < nj; ++r) H[packed_index_core_matrix(off[j] + r, off[i] + c)] += block[r + nj * c];
      }
    }
  // Diagonal blocks: levels and the neighbours' field.
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry(i), L = q->l1[ei], n = (L + 1) * (L + 1);
    if (mode >= 0) {
      qm_onecentre_block(block, qm_entry_doubles(q, QS_FA)[ei], L, L);
    } else {
      std::fill(block, block + n * n, 0.0);
    }
    if (mode >= -1)
      for (int j = 0; j < natoms; ++j) {
        if (j == i) continue;
        double p[2];
        qm_two_centre_args a = qm_core_field_args(pos, z, q, 0, i, j, p);
        a.out = onsite;
        qm_two_centre_element(a);
        for (int k = 0; k < n * n; ++k) block[k] += onsite[k];
      }
    // Three-centre terms through every pair of neighbours (symmetric).
    if (q->options.u_kind != 0)
      for (int j = 1; j < natoms; ++j) {
        if (j == i) continue;
        for (int k = 0; k < j; ++k) {
          if (k == i) continue;
          int first = 0, second = 0;
          qm_core_field_term(onsite, pos, z, q, i, j, k, 0, first, second);
          for (int e = 0; e < n * n; ++e) block[e] += onsite[e];
        }
      }
    place_core_matrix(H, block, off[i], n, off[i], n);
  }
}

namespace {

// The plain model's two-centre element of atoms A and B (A first).
void plain_element(double* out, const double* pos, const qmdata_rec* q, int eA, int eB, int A, int B, int order);

} // namespace

void qm_plain_pair_element(double* out, const double* pos, const int* z, const qmdata_rec* q, int A, int B,
                           int order) {
  plain_element(out, pos, q, q->entry_of_z[z[A]], q->entry_of_z[z[B]], A, B, order);
}

namespace {

void plain_element(double* out, const double* pos, const qmdata_rec* q, int eA, int eB, int A, int B, int order) {
  const double* r0 = qm_doubles(q, QS_R0);
  qm_two_centre_args a;
  a.out = out;
  a.pos_a = pos + 3 * A;
  a.pos_b = pos + 3 * B;
  a.radial = qm_pair_blocks(q, QS_FDB)[qm_packed(q->type_of_entry[eA], q->type_of_entry[eB])];
  a.scale_a = qm_entry_pairs(q, QS_AFDB)[eA];
  a.scale_b = qm_entry_pairs(q, QS_AFDB)[eB];
  a.rc = r0[eA] + r0[eB];
  a.la = q->l1[eA];
  a.lb = q->l1[eB];
  a.full = 1;
  a.order = order;
  qm_two_centre_element(a);
}

} // namespace

std::string qm_core_records_fault(const qmdata_rec* q, const int* z, int natoms, bool plain) {
  const int level_slot = plain ? QS_FDA : QS_FA, scale_slot = plain ? QS_AFDB : QS_AFB;
  const int pair_slot = plain ? QS_FDB : QS_FB;
  std::vector<int> entries;
  for (int a = 0; a < natoms; ++a) {
    const int e = z[a] >= 0 && z[a] <= QM_MAX_Z ? q->entry_of_z[z[a]] : -1;
    if (e >= 0 && std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
  }
  auto scaled = [&](int e) {
    const qm_value_pair* s = qm_entry_pairs(q, scale_slot)[e];
    for (int l = 0; l <= q->l1[e]; ++l)
      if (s[l].c != 0.0) return true;
    return false;
  };
  auto coupled = [&](int e, int f) {
    const int t = q->type_of_entry[e], u = q->type_of_entry[f];
    const qm_radial_rec* r = qm_pair_blocks(q, pair_slot)[qm_packed(t, u)];
    const int n = qm_pair_block_length(q, pair_slot, std::max(t, u), std::min(t, u));
    for (int k = 0; k < n; ++k) {
      const bool given = std::any_of(r[k].d, r[k].d + 5, [](double v) { return v != 0.0; });
      if (given && (r[k].marks == 0 || (scaled(e) && scaled(f)))) return true;
    }
    return false;
  };
  for (const int e : entries) {
    const double* levels = qm_entry_doubles(q, level_slot)[e];
    if (std::any_of(levels, levels + q->l1[e] + 1, [](double v) { return v != 0.0; })) continue;
    if (std::any_of(entries.begin(), entries.end(), [&](int f) { return coupled(e, f); })) continue;
    char text[360];
    std::snprintf(text, sizeof text,
                  "element %d has no %s core in the parameter set: no level '%s' and no pair record '%s' (with a "
                  "prefactor '%s') with an element of the molecule%s",
                  q->z_of_entry[e], plain ? "plain" : "first-set", plain ? "fda" : "fa", plain ? "fdb" : "fb",
                  plain ? "afdb" : "afb",
                  plain ? " (models -1 and -16 of the field 'model' of the 'm' line, and its d option, take the"
                          " plain core)"
                        : "");
    return text;
  }
  return {};
}

void qm_build_1e_plain(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms) {
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  double block[MAXF_core_matrix * MAXF_core_matrix];
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int eA = entry(A), eB = entry(B);
      plain_element(block, pos, q, eA, eB, A, B, 0);
      place_core_matrix(H, block, off[A], off[A + 1] - off[A], off[B], off[B + 1] - off[B]);
    }
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry(i), L = q->l1[ei];
    qm_onecentre_block(block, qm_entry_doubles(q, QS_FDA)[ei], L, L);
    place_core_matrix(H, block, off[i], off[i + 1] - off[i], off[i], off[i + 1] - off[i]);
  }
}

void qm_grad_1e_plain(double* grad, const double* D, const double* pos, const int* z, const qmdata_rec* q,
                      int natoms) {
  if (natoms < 2) return;
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  double block[3 * MAXF_core_matrix * MAXF_core_matrix];
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int na = off[A + 1] - off[A], nb = off[B + 1] - off[B];
      plain_element(block, pos, q, entry(A), entry(B), A, B, 1);
      for (int k = 0; k < 3; ++k) {
        // 2 <dH_AB/dv, D_AB>, v = posA - posB: both mirror blocks of the sum.
        double g = 0.0;
        const double* d = block + k * na * nb;
        for (int c = 0; c < nb; ++c)
          for (int r = 0; r < na; ++r) g += D[packed_index_core_matrix(off[A] + r, off[B] + c)] * d[r + na * c];
        grad[3 * A + k] += 2.0 * g;
        grad[3 * B + k] -= 2.0 * g;
      }
    }
}

void qm_three_centre_core_gradient(double* grad, const double* D, const double* pos, const int* z,
                                   const qmdata_rec* q, int natoms) {
  if (natoms < 3 || (q->options.f_kind == 0 && q->options.u_kind == 0)) return;
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  double blocks[6 * MAXF_core_matrix * MAXF_core_matrix];
  // sum over the block (rows r0, columns c0) of D times each derivative
  // block; the derivatives by the two outer atoms and minus their sum by
  // the third.
  auto add = [&](double f, int r0, int nr, int c0, int nc, int first, int second, int third) {
    for (int d = 0; d < 6; ++d) {
      double s = 0.0;
      const double* x = blocks + d * nr * nc;
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) s += D[packed_index_core_matrix(r0 + r, c0 + c)] * x[r + nr * c];
      const int atom = d < 3 ? first : second;
      grad[3 * atom + d % 3] += f * s;
      grad[3 * third + d % 3] -= f * s;
    }
  };
  if (q->options.f_kind == 3)
    for (int i = 1; i < natoms; ++i)
      for (int j = 0; j < i; ++j) {
        const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
        for (int k = 0; k < natoms; ++k) {
          if (k == i || k == j) continue;
          qm_core_pair_element(blocks, pos, z, q, A, B, k, 1);
          add(2.0, off[A], off[A + 1] - off[A], off[B], off[B + 1] - off[B], A, B, k);
        }
      }
  else if (q->options.f_kind != 0)
    for (int i = 1; i < natoms; ++i)
      for (int j = 0; j < i; ++j)
        for (int k = 0; k < natoms; ++k) {
          if (k == i || k == j) continue;
          qm_core_pair_product(blocks, pos, z, q, i, j, k, 1);
          // Both mirror blocks of the symmetric sum.
          add(2.0, off[j], off[j + 1] - off[j], off[i], off[i + 1] - off[i], j, i, k);
        }
  if (q->options.u_kind != 0)
    for (int i = 0; i < natoms; ++i)
      for (int j = 1; j < natoms; ++j) {
        if (j == i) continue;
        for (int k = 0; k < j; ++k) {
          if (k == i) continue;
          int first = 0, second = 0;
          qm_core_field_term(blocks, pos, z, q, i, j, k, 1, first, second);
          const int n = off[i + 1] - off[i];
          add(1.0, off[i], n, off[i], n, first, second, i);
        }
      }
}

} // namespace talvero
