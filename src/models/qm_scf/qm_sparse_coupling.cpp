// Per-entry sparse block operations and pair coupling contractions.
#include "models/qm_scf/qm_sparse_coupling.hpp"

#include "models/qm_scf/qm_pair_coupling.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// The (i, g) block of K as n_i x n_g row-major, computed on the fly.
Vec coupling_block(const double* pos, const int* z, const qmdata_rec* q, int i, int g) {
  // The range test comes first, so entry_of_z is not indexed with an atomic number outside
  // 0..QM_MAX_Z.
  auto entry = [&](int a) {
    const int e = (z[a] >= 0 && z[a] <= QM_MAX_Z) ? q->entry_of_z[z[a]] : -1;
    if (e < 0) {
      std::printf("\n QM model: element %d has no parameters\n", z[a]);
      run_abort();
    }
    return e;
  };
  const int ei = entry(i), eg = entry(g);
  // A first set up to l1 has (l1 + 1)^2 functions: l1 = 1 gives 4, l1 = 0 gives 1, and the block
  // is then 4 x 1.
  const int ni = (q->l1[ei] + 1) * (q->l1[ei] + 1), ng = (q->l1[eg] + 1) * (q->l1[eg] + 1);
  Vec b(static_cast<std::size_t>(ni) * ng, 0.0);
  const double* r0 = qm_doubles(q, QS_R0);
  // Column atom g first: an n_g x n_i column-major block, that is n_i x n_g row-major.
  qm_pair_coupling_block(b.data(), pos + 3 * g, pos + 3 * i, qm_entry_pairs(q, QS_AG6)[eg], qm_entry_pairs(q, QS_AG6)[ei],
                         q->l1[eg], r0[eg] + r0[ei], q->l1[ei], 1, 0);
  return b;
}

template <class Op>
void each_entry(const qm_pair_pattern& p, Op op) {
  // op gets the row atom, the column atom and the running entry number e, which indexes the block
  // arrays. Rows are visited in ascending order, and an empty row calls nothing.
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) op(i, p.columns[e], e);
}

// Adds K times the diagonal of one atom's square to the diagonal of the other's, in both
// directions from the single block K(i, g).
void diag_coupling(double* Ai, double* Ag, const double* Bi, const double* Bg, const double* K, int ni, int ng) {
  Vec bi(static_cast<std::size_t>(ni)), bg(static_cast<std::size_t>(ng));
  // Diagonal elements of a row-major n x n square lie n + 1 apart. Both diagonals are copied
  // before either output is touched, so the second sum does not see the first one's result.
  for (int a = 0; a < ni; ++a) bi[a] = Bi[a * ni + a];
  for (int b = 0; b < ng; ++b) bg[b] = Bg[b * ng + b];
  for (int a = 0; a < ni; ++a) {
    double s = 0.0;
    for (int b = 0; b < ng; ++b) s += K[a * ng + b] * bg[b];
    Ai[a * ni + a] += s;
  }
  for (int b = 0; b < ng; ++b) {
    double s = 0.0;
    // The same K is read down its columns here, which applies its transpose without storing a (g,
    // i) block.
    for (int a = 0; a < ni; ++a) s += K[a * ng + b] * bi[a];
    Ag[b * ng + b] += s;
  }
}

// y must not overlap x: yi is already updated when the second loop reads xi.
void offdiag_matvec(double* yi, double* yg, const double* xi, const double* xg, const double* K, int ni, int ng) {
  for (int a = 0; a < ni; ++a) {
    double s = 0.0;
    for (int b = 0; b < ng; ++b) s += K[a * ng + b] * xg[b];
    yi[a] += s;
  }
  for (int b = 0; b < ng; ++b) {
    double s = 0.0;
    for (int a = 0; a < ni; ++a) s += K[a * ng + b] * xi[a];
    yg[b] += s;
  }
}

} // namespace

void qm_sparse_divide_energy_diff(double* const* blocks, const double* v, const double* u, const int* off_col,
                                  const int* off_row, const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    const int ni = off_row[i + 1] - off_row[i], ng = off_col[g + 1] - off_col[g];
    // Rows take their level from u and columns from v, so the two sides may belong to different
    // function sets. No column level may equal a row level of a stored block.
    for (int a = 0; a < ni; ++a)
      for (int b = 0; b < ng; ++b) blocks[e][a * ng + b] /= v[off_col[g] + b] - u[off_row[i] + a];
  });
}

void qm_sparse_scale_rows(double* const* blocks, const double* w, const int* off_col, const int* off_row,
                          const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    const int ni = off_row[i + 1] - off_row[i], ng = off_col[g + 1] - off_col[g];
    for (int a = 0; a < ni; ++a)
      for (int b = 0; b < ng; ++b) blocks[e][a * ng + b] *= w[off_row[i] + a];
  });
}

// out is added to, so the caller sets its start values; the entries of one row atom all add into
// the same n_i places, which gives the dot product over the whole matrix row.
void qm_sparse_row_dots(double* out, const double* const* A, const double* const* B, const int* off_col,
                        const int* off_row, const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    const int ni = off_row[i + 1] - off_row[i], ng = off_col[g + 1] - off_col[g];
    for (int a = 0; a < ni; ++a) {
      double s = 0.0;
      for (int b = 0; b < ng; ++b) s += A[e][a * ng + b] * B[e][a * ng + b];
      out[off_row[i] + a] += s;
    }
  });
}

void qm_sparse_diag_coupling(double* const* A, const double* const* B, const double* const* K, const int* off,
                             const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    // A and B are indexed by atom and K by entry. The one-centre entry is passed over because the
    // pair coupling acts between different atoms.
    if (g == i) return;
    diag_coupling(A[i], A[g], B[i], B[g], K[e], off[i + 1] - off[i], off[g + 1] - off[g]);
  });
}

void qm_sparse_diag_coupling_direct(double* const* A, const double* const* B, const double* pos, const int* z,
                                    const qmdata_rec* q, const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int) {
    if (g == i) return;
    const Vec K = coupling_block(pos, z, q, i, g);
    // coupling_block has already checked both elements, so the table can be read directly. The
    // column size follows from the block: 4 values with ni = 4 mean ng = 1.
    const int ni = (q->l1[q->entry_of_z[z[i]]] + 1) * (q->l1[q->entry_of_z[z[i]]] + 1);
    diag_coupling(A[i], A[g], B[i], B[g], K.data(), ni, static_cast<int>(K.size()) / ni);
  });
}

void qm_sparse_offdiag_matvec(double* y, const double* x, const double* const* K, const int* off,
                              const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    if (g == i) return;
    // off turns atom numbers into positions in the full vectors; one entry updates the stretches
    // of both atoms.
    offdiag_matvec(y + off[i], y + off[g], x + off[i], x + off[g], K[e], off[i + 1] - off[i], off[g + 1] - off[g]);
  });
}

void qm_sparse_offdiag_matvec_direct(double* y, const double* x, const double* pos, const int* z, const qmdata_rec* q,
                                     const int* off, const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int) {
    if (g == i) return;
    // K lives for this entry only, so memory stays at one block while each call pays for computing
    // the blocks again.
    const Vec K = coupling_block(pos, z, q, i, g);
    offdiag_matvec(y + off[i], y + off[g], x + off[i], x + off[g], K.data(), off[i + 1] - off[i], off[g + 1] - off[g]);
  });
}

// A and B share the pattern pab and its entry numbers, while K has its own pattern pk. Only the
// stored orientation (i, g) is updated; (g, i) changes only through an entry of its own.
void qm_sparse_hadamard_add(double* const* A, const double* const* B, const double* const* K, const int* off,
                            const qm_pair_pattern& pab, const qm_pair_pattern& pk) {
  for (int i = 0; i < pab.n; ++i) {
    int ea = pab.row_offsets[i], ek = pk.row_offsets[i];
    const int fa = pab.row_offsets[i + 1], fk = pk.row_offsets[i + 1];
    // Merge of two rows, which needs ascending columns in both. With columns 0, 2, 5 in pab and 2,
    // 3, 5 in pk, the blocks for 2 and 5 are combined and 0 and 3 are passed over.
    while (ea < fa && ek < fk) {
      const int ca = pab.columns[ea], ck = pk.columns[ek];
      if (ca < ck) {
        ++ea;
      } else if (ck < ca) {
        ++ek;
      } else {
        if (ca != i) {
          const std::size_t m = static_cast<std::size_t>(off[i + 1] - off[i]) * (off[ca + 1] - off[ca]);
          for (std::size_t x = 0; x < m; ++x) A[ea][x] += K[ek][x] * B[ea][x];
        }
        ++ea;
        ++ek;
      }
    }
  }
}

void qm_sparse_hadamard_add_direct(double* const* A, const double* const* B, const double* pos, const int* z,
                                   const qmdata_rec* q, const qm_pair_pattern& p) {
  each_entry(p, [&](int i, int g, int e) {
    if (g == i) return;
    const Vec K = coupling_block(pos, z, q, i, g);
    // K, A and B have the same row-major layout, so one flat index runs over the whole block.
    for (std::size_t x = 0; x < K.size(); ++x) A[e][x] += K[x] * B[e][x];
  });
}

} // namespace talvero
