// First-set core matrix builder.
#include "models/qm_kernels/qm_core_matrix.hpp"

#include "models/qm_kernels/qm_two_centre.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int MAXF = 16;  // functions of a shell set with L = 3

std::size_t packed_index(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Puts the block (rows of atom a, columns of atom b, column-major) into H.
void place(double* H, const double* block, int row0, int nr, int col0, int nc) {
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) H[packed_index(row0 + i, col0 + j)] = block[i + nr * j];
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

void qm_build_1e_first(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms,
                       int mode) {
  if (q->options.f_kind != 0 || q->options.u_kind != 0)
    run_not_available("three-centre terms of the QM one-electron matrix (qm_three_centre_element)");
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  auto type = [&](int a) { return q->type_of_entry[entry(a)]; };
  const double* r0 = qm_doubles(q, QS_R0);
  double block[MAXF * MAXF];
  double onsite[MAXF * MAXF];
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
        qm_two_centre_args a;
        a.out = block;
        a.pos_a = pos + 3 * A;
        a.pos_b = pos + 3 * B;
        a.radial = qm_pair_blocks(q, QS_FB)[qm_packed(type(A), type(B))];
        a.scale_a = qm_entry_pairs(q, QS_AFB)[eA];
        a.scale_b = qm_entry_pairs(q, QS_AFB)[eB];
        a.rc = r0[eA] + r0[eB];
        a.la = la;
        a.lb = lb;
        a.full = 1;
        qm_two_centre_element(a);
      }
      place(H, block, off[A], na, off[B], nb);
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
        const int ej = entry(j);
        const qm_value_pair probe = qm_pairs(q, QS_BUB)[ej];
        const double p[2] = {probe.a, probe.c};
        qm_two_centre_args a;
        a.out = onsite;
        a.pos_a = pos + 3 * i;
        a.pos_b = pos + 3 * j;
        a.radial = qm_pair_blocks(q, QS_UB)[type(i) + q->n_types * type(j)];
        a.scale_a = qm_entry_pairs(q, QS_AUB)[ei];
        a.scale_b = qm_entry_pairs(q, QS_AUB)[ei];
        a.probe = p;
        a.rc = r0[ei] + r0[ej];
        a.la = L;
        a.lb = L;
        a.full = 0;
        qm_two_centre_element(a);
        for (int k = 0; k < n * n; ++k) block[k] += onsite[k];
      }
    place(H, block, off[i], n, off[i], n);
  }
}

namespace {

// The plain model's two-centre element of atoms A and B (A first).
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

void qm_build_1e_plain(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms) {
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  double block[MAXF * MAXF];
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      const int A = z[i] < z[j] ? i : j, B = A == i ? j : i;
      const int eA = entry(A), eB = entry(B);
      plain_element(block, pos, q, eA, eB, A, B, 0);
      place(H, block, off[A], off[A + 1] - off[A], off[B], off[B + 1] - off[B]);
    }
  for (int i = 0; i < natoms; ++i) {
    const int ei = entry(i), L = q->l1[ei];
    qm_onecentre_block(block, qm_entry_doubles(q, QS_FDA)[ei], L, L);
    place(H, block, off[i], off[i + 1] - off[i], off[i], off[i + 1] - off[i]);
  }
}

void qm_grad_1e_plain(double* grad, const double* D, const double* pos, const int* z, const qmdata_rec* q,
                      int natoms) {
  if (natoms < 2) return;
  std::vector<int> off(static_cast<std::size_t>(natoms) + 1);
  qm_first_set_offsets(q, z, natoms, off.data());
  auto entry = [&](int a) { return q->entry_of_z[z[a]]; };
  double block[3 * MAXF * MAXF];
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
          for (int r = 0; r < na; ++r) g += D[packed_index(off[A] + r, off[B] + c)] * d[r + na * c];
        grad[3 * A + k] += 2.0 * g;
        grad[3 * B + k] -= 2.0 * g;
      }
    }
}

} // namespace talvero
