// Sparse two-electron Fock builds from stored per-entry tensors.
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {
namespace qm_sparse_fock_impl {

// Block-local pair number of (i, j).
int pn(int i, int j) {
  // Order of i and j does not matter: (2, 1) and (1, 2) both give 3 + 1 = 4. A block of n
  // functions has n(n + 1)/2 pairs.
  const int hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

int size_of(const int* s, int a) { return s[a + 1] - s[a]; }

// Element (ij|kl) of an 8-fold one-block tensor.
double eightfold(const double* t, int i, int j, int k, int l) {
  // The two pairs are themselves packed as a triangle, so swapping bra and ket finds the same
  // element: (10|00) and (00|10) both sit at 1 * 2 / 2 + 0 = 1.
  const int p = pn(i, j), q = pn(k, l);
  return p >= q ? t[static_cast<std::size_t>(p) * (p + 1) / 2 + q] : t[static_cast<std::size_t>(q) * (q + 1) / 2 + p];
}

// Element (ij|y1 y2) of a pair x mixed tensor.
double pair_mixed(const double* t, int i, int j, int y1, int y2, int n1, int n2) {
  // Only i and j may be swapped; y1 and y2 run over different sets and keep their order. With n1 =
  // 4 and n2 = 1, element (10|2 0) is at (1 * 4 + 2) * 1 + 0 = 6.
  return t[(static_cast<std::size_t>(pn(i, j)) * n1 + y1) * n2 + y2];
}

// Sizes of the blocks of entry (A, B).
struct entry_dims {
  // First-set sizes of both atoms, then second-set sizes, which stay 0 in mode 0.
  int nA = 0, nB = 0, nA2 = 0, nB2 = 0;
};

// Coulomb terms of one entry (A, B) with its gathered tensor t.
void coulomb_entry(double* const* F, const double* const* P, const double* t, int A, int B, const entry_dims& d,
                   int mode) {
  // F and P are indexed by atom here, not by entry, and must be separate storage, since F blocks
  // are written before all P blocks have been read. Only the sign of a cross mode matters in this
  // routine; +-1 and +-2 act alike.
  const int nA = d.nA, nB = d.nB, nA2 = d.nA2, nB2 = d.nB2;
  if (mode == 0) {
    if (B == A) {
      for (int i = 0; i < nA; ++i)
        for (int j = 0; j < nA; ++j) {
          double s = 0.0;
          // The sums run over full squares, so an off-diagonal pair enters through both (k, l) and
          // (l, k) and needs no factor 2.
          for (int k = 0; k < nA; ++k)
            for (int l = 0; l < nA; ++l) s += eightfold(t, i, j, k, l) * P[A][k * nA + l];
          F[A][i * nA + j] += s;
        }
      return;
    }
    // Row length of the tensor, which is stored as pairs of A times pairs of B: nB = 4 gives 10.
    // Both atoms are updated from this one entry, so a pattern that also lists (B, A) would count
    // the pair twice.
    const int oB = nB * (nB + 1) / 2;
    // F_B += W^T P_A, then F_A += W P_B.
    for (int k = 0; k < nB; ++k)
      for (int l = 0; l < nB; ++l) {
        double s = 0.0;
        for (int i = 0; i < nA; ++i)
          for (int j = 0; j < nA; ++j) s += t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)] * P[A][i * nA + j];
        F[B][k * nB + l] += s;
      }
    for (int i = 0; i < nA; ++i)
      for (int j = 0; j < nA; ++j) {
        double s = 0.0;
        for (int k = 0; k < nB; ++k)
          for (int l = 0; l < nB; ++l) s += t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)] * P[B][k * nB + l];
        F[A][i * nA + j] += s;
      }
    return;
  }
  // Cross modes: the (pair atom x, mixed atom y) sub-blocks of the entry.
  auto part = [&](const double* w, int x, int nx, int y, int ny1, int ny2) {
    // A positive mode contracts the square density of x into the mixed block of y; a negative one
    // contracts the mixed density of y into the square block of x.
    if (mode > 0) {
      for (int a = 0; a < ny1; ++a)
        for (int b = 0; b < ny2; ++b) {
          double s = 0.0;
          for (int i = 0; i < nx; ++i)
            for (int j = 0; j < nx; ++j) s += pair_mixed(w, i, j, a, b, ny1, ny2) * P[x][i * nx + j];
          F[y][a * ny2 + b] += s;
        }
    } else {
      for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nx; ++j) {
          double s = 0.0;
          for (int a = 0; a < ny1; ++a)
            for (int b = 0; b < ny2; ++b) s += pair_mixed(w, i, j, a, b, ny1, ny2) * P[y][a * ny2 + b];
          // P[y] holds each first-second product once, as ny1 x ny2; the factor 2 adds the product
          // in the other order.
          F[x][i * nx + j] += 2.0 * s;
        }
    }
  };
  if (B == A) {
    part(t, A, nA, A, nA, nA2);
  } else {
    // An off-diagonal cross tensor has two parts: pairs of A with mixed products of B, then pairs
    // of B with mixed products of A.
    part(t, A, nA, B, nB, nB2);
    // Skips the first part: nA = 4, nB = 1 and nB2 = 4 put the second at 10 * 1 * 4 = 40.
    part(t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, B, nB, A, nA, nA2);
  }
}

// Exchange terms of one entry (A, B) into its output block out from its
// input block in. The second part of an off-diagonal cross entry is
// written to second_out (mode > 0) or read from second_in (mode < 0).
void exchange_entry(double* out, const double* in, const double* t, int A, int B, const entry_dims& d, int mode,
                    double* second_out, const double* second_in) {
  // In contrast to the Coulomb terms, out and in are the blocks of the pair (A, B) itself, and the
  // results are added to out.
  const int nA = d.nA, nB = d.nB, nA2 = d.nA2, nB2 = d.nB2;
  if (mode == 0) {
    if (B == A) {
      // out[j][l] += sum_ik P[i][k] (ij|kl)
      for (int j = 0; j < nA; ++j)
        for (int l = 0; l < nA; ++l) {
          double s = 0.0;
          for (int i = 0; i < nA; ++i)
            for (int k = 0; k < nA; ++k) s += in[i * nA + k] * eightfold(t, i, j, k, l);
          out[j * nA + l] += s;
        }
    } else {
      const int oB = nB * (nB + 1) / 2;
      for (int j = 0; j < nA; ++j)
        for (int l = 0; l < nB; ++l) {
          // Only the (A, B) block is built; its transpose is left to the caller's pattern.
          double s = 0.0;
          for (int i = 0; i < nA; ++i)
            for (int k = 0; k < nB; ++k) s += in[i * nB + k] * t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)];
          out[j * nB + l] += s;
        }
    }
    return;
  }
  if (mode > 0) {
    // rows: out[j][l] += sum_ik D[i][k] T[i][j][k][l], T pair x mixed.
    auto rows_into = [&](double* o, const double* w, int nx, int ny1, int ny2, auto dv) {
      for (int j = 0; j < nx; ++j)
        for (int l = 0; l < ny2; ++l) {
          double s = 0.0;
          for (int i = 0; i < nx; ++i)
            for (int k = 0; k < ny1; ++k) s += dv(i, k) * pair_mixed(w, i, j, k, l, ny1, ny2);
          o[j * ny2 + l] += s;
        }
    };
    if (B == A) {
      // For one atom the tensor has a single part, and second_out is not used.
      rows_into(out, t, nA, nA, nA2, [&](int i, int k) { return in[i * nA + k]; });
    } else {
      rows_into(out, t, nA, nB, nB2, [&](int i, int k) { return in[i * nB + k]; });
      // The roles of the atoms are exchanged: the result is the nB x nA2 block, and the density is
      // still the (A, B) block, so it is read transposed as in[k * nB + i].
      rows_into(second_out, t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, nB, nA, nA2,
                [&](int i, int k) { return in[k * nB + i]; });
    }
    return;
  }
  // dots: S[i][k] = sum_jl T[i][j][k][l] D[j][l].
  auto dots = [&](const double* w, int nx, int ny1, int ny2, const double* dm, auto put) {
    for (int i = 0; i < nx; ++i)
      for (int k = 0; k < ny1; ++k) {
        double s = 0.0;
        for (int j = 0; j < nx; ++j)
          for (int l = 0; l < ny2; ++l) s += pair_mixed(w, i, j, k, l, ny1, ny2) * dm[j * ny2 + l];
        put(i, k, s);
      }
  };
  if (B == A) {
    // S is completed first because the output adds S and its transpose: element (i, k) also needs
    // S[k][i], which the loop reaches at another time.
    std::vector<double> S(static_cast<std::size_t>(nA) * nA, 0.0);
    dots(t, nA, nA, nA2, in, [&](int i, int k, double s) { S[i * nA + k] += s; });
    for (int i = 0; i < nA; ++i)
      for (int k = 0; k < nA; ++k) out[i * nA + k] += S[i * nA + k] + S[k * nA + i];
  } else {
    dots(t, nA, nB, nB2, in, [&](int i, int k, double s) { out[i * nB + k] += s; });
    // Here i runs over B and k over A, so the result is put transposed into the same nA x nB
    // block; the two parts together replace the S + S^T of the one-atom case.
    dots(t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, nB, nA, nA2, second_in,
         [&](int i, int k, double s) { out[k * nB + i] += s; });
  }
}

// Forward search for the partner entries (B, A) of modes +-2: one cursor
// per row, which never moves back while rows are visited in order.
class partner_cursors {
public:
  // Keeps the pattern pointers without copying them, so the arrays must outlive the object; only
  // the cursors, started at the row starts, are its own. With n_at = 0 there are no cursors and
  // find must not be called.
  partner_cursors(const int* cols, const int* rows, int n_at) : cols_(cols), rows_(rows), at_(rows, rows + n_at) {}
  // For a given B the requested A must not decrease between calls, and the columns of a row must
  // ascend; a column already passed is not found again. The cursor stays on a hit, so asking for
  // the same A twice works.
  int find(int B, int A) {
    int& c = at_[static_cast<std::size_t>(B)];
    while (c < rows_[B + 1] && cols_[c] < A) ++c;
    // A partner entry missing from the pattern ends the run, as its half of the result would have
    // no block.
    if (c >= rows_[B + 1] || cols_[c] != A) run_abort();
    return c;
  }

private:
  const int* cols_;
  const int* rows_;
  std::vector<int> at_;
};

// Block sizes of the atoms from their parameter entries (first set, and
// the second set in the cross modes) as block starts.
std::vector<int> direct_block_starts(const int* elem, const qmdata_rec* q, int n_at, int second) {
  std::vector<int> s(static_cast<std::size_t>(n_at) + 1, 0);
  for (int a = 0; a < n_at; ++a) {
    const int e = qm_atom_entry(q, elem[a], a);
    const int L = second ? q->l2[e] : q->l1[e];
    // An L of -1 adds 0, so an atom without a second set has an empty range. L = 1 followed by L =
    // 0 gives the starts 0, 4, 5.
    s[static_cast<std::size_t>(a) + 1] = s[static_cast<std::size_t>(a)] + (L + 1) * (L + 1);
  }
  return s;
}

// s2 is read only in the cross modes and may be null in mode 0.
entry_dims dims_of(const int* s1, const int* s2, int A, int B, int mode) {
  entry_dims d;
  d.nA = size_of(s1, A);
  d.nB = size_of(s1, B);
  if (mode != 0) {
    d.nA2 = size_of(s2, A);
    d.nB2 = size_of(s2, B);
  }
  return d;
}

// Offset of the second part of an off-diagonal cross entry's block.
std::size_t second_part(const entry_dims& d) { return static_cast<std::size_t>(d.nA) * d.nB2; }

} // namespace qm_sparse_fock_impl
} // namespace

void qm_sparse_fock_coulomb(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                            const int* s2, const int* cols, const int* rows, int mode, int n_at) {
  using namespace qm_sparse_fock_impl;
  // Tensors are taken by entry number, so they must follow the same pattern as cols and rows. F is
  // added to and not cleared.
  for (int A = 0; A < n_at; ++A)
    for (int e = rows[A]; e < rows[A + 1]; ++e)
      coulomb_entry(F, P, tensors[e], A, cols[e], dims_of(s1, s2, A, cols[e], mode), mode);
}

void qm_sparse_fock_exchange(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                             const int* s2, qm_sparse_pattern fp, qm_sparse_pattern pp, qm_sparse_pattern tp, int mode,
                             int n_at) {
  using namespace qm_sparse_fock_impl;
  // Partner cursors of modes +-2 (over the output or the input pattern).
  const qm_sparse_pattern* partner = mode == 2 ? &fp : mode == -2 ? &pp : nullptr;
  // In the other modes the object gets no cursors and the pattern passed is only a placeholder.
  partner_cursors cursors(partner ? partner->cols : fp.cols, partner ? partner->rows : fp.rows, partner ? n_at : 0);
  for (int A = 0; A < n_at; ++A) {
    int ef = fp.rows[A], ep = pp.rows[A], et = tp.rows[A];
    const int ff = fp.rows[A + 1], pf = pp.rows[A + 1], tf = tp.rows[A + 1];
    // Merge of three rows with ascending columns; a block is built only where Fock, density and
    // tensor entries all exist. With Fock columns 0, 1, 3, density 0, 3 and tensors 1, 3, only
    // column 3 is built.
    while (ef < ff && ep < pf && et < tf) {
      const int cf = fp.cols[ef], cp = pp.cols[ep];
      if (cp < cf) {
        ++ep;
        continue;
      }
      if (cf < cp) {
        ++ef;
        continue;
      }
      while (et < tf && tp.cols[et] < cf) ++et;
      // The tensor row is used up, so no later column of this row can match.
      if (et >= tf) break;
      // The tensor cursor already stands beyond cf and stays there, since its column may match the
      // next common one.
      if (tp.cols[et] != cf) {
        ++ef;
        ++ep;
        continue;
      }
      const int B = cf;
      const entry_dims d = dims_of(s1, s2, A, B, mode);
      double* second_out = nullptr;
      const double* second_in = nullptr;
      // Mode 1 keeps the second part in the same block behind the first; mode 2 keeps it in the
      // block of the entry (B, A), looked up in the Fock pattern.
      if (B != A && mode > 0) second_out = mode == 1 ? F[ef] + second_part(d) : F[cursors.find(B, A)];
      // Same choice for the input, with the partner looked up in the density pattern.
      if (B != A && mode < 0) second_in = mode == -1 ? P[ep] + second_part(d) : P[cursors.find(B, A)];
      exchange_entry(F[ef], P[ep], tensors[et], A, B, d, mode, second_out, second_in);
      ++ef;
      ++ep;
      ++et;
    }
  }
}

int qm_sparse_fock_coulomb_direct(double* const* F, const double* const* P, const double* pos, const int* elem,
                                  const qmdata_rec* q, const int* cols, const int* rows, const int* env_cols,
                                  const int* env_rows, int mode, int n_at) {
  using namespace qm_sparse_fock_impl;
  // The starts come from the parameter entries, so the caller's blocks must have these same sizes.
  const std::vector<int> s1 = direct_block_starts(elem, q, n_at, 0), s2 = direct_block_starts(elem, q, n_at, 1);
  const int mixed = mode != 0 ? 1 : 0;
  std::vector<double> t;
  for (int A = 0; A < n_at; ++A)
    for (int e = rows[A]; e < rows[A + 1]; ++e) {
      const int B = cols[e];
      // One buffer serves all entries; resize keeps old values, so the tensor of the previous
      // entry is still in it until the next call fills it.
      t.resize(static_cast<std::size_t>(qm_pair_2e_entry_size(elem, q, A, B, mixed)));
      qm_pair_2e_entry_tensor(t.data(), pos, elem, q, A, B, env_cols, env_rows, mixed, 1);
      coulomb_entry(F, P, t.data(), A, B, dims_of(s1.data(), s2.data(), A, B, mode), mode);
    }
  return n_at;
}

int qm_sparse_fock_exchange_direct(double* const* F, const double* const* P, const double* pos, const int* elem,
                                   const qmdata_rec* q, const int* cols, const int* rows, const int* env_cols,
                                   const int* env_rows, int mode, int n_at) {
  using namespace qm_sparse_fock_impl;
  const std::vector<int> s1 = direct_block_starts(elem, q, n_at, 0), s2 = direct_block_starts(elem, q, n_at, 1);
  const int mixed = mode != 0 ? 1 : 0;
  // One pattern serves both F and P here, so the partner search uses it for mode 2 and mode -2
  // alike.
  partner_cursors cursors(cols, rows, mode == 2 || mode == -2 ? n_at : 0);
  std::vector<double> t;
  for (int A = 0; A < n_at; ++A)
    for (int e = rows[A]; e < rows[A + 1]; ++e) {
      const int B = cols[e];
      // The sizes are needed before the contraction, because second_part uses them to find the
      // second half in modes +-1.
      const entry_dims d = dims_of(s1.data(), s2.data(), A, B, mode);
      t.resize(static_cast<std::size_t>(qm_pair_2e_entry_size(elem, q, A, B, mixed)));
      qm_pair_2e_entry_tensor(t.data(), pos, elem, q, A, B, env_cols, env_rows, mixed, 1);
      double* second_out = nullptr;
      const double* second_in = nullptr;
      if (B != A && mode > 0) second_out = mode == 1 ? F[e] + second_part(d) : F[cursors.find(B, A)];
      if (B != A && mode < 0) second_in = mode == -1 ? P[e] + second_part(d) : P[cursors.find(B, A)];
      // F[e] and P[e] share the entry number, so no merge is needed as in the stored form.
      exchange_entry(F[e], P[e], t.data(), A, B, d, mode, second_out, second_in);
    }
  return n_at;
}

} // namespace talvero
