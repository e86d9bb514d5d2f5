// Sparse atom-pair block matrices: layouts, moves, element operations and
// dense copies.
#include "models/qm_model/qm_sparse_blocks.hpp"

#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The offset table needs one entry past the last atom, and an atom without functions has size 0,
// so its blocks are empty and the loops over them do nothing.
int size_of_sparse_blocks(const int* off, int a) { return off[a + 1] - off[a]; }

// Calls f(e, i, j) for every entry in entry order.
template <class F>
void for_entries(const qm_pair_pattern& p, F&& f) {
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) f(e, i, p.columns[e]);
}

// Shared by the layouts that follow a pattern: a running total of size(i, j) in entry order gives
// each block's start, so a block begins where the previous one ends. Without a table the same pass
// just counts, which lets a caller size the storage first and set the pointers in a second call.
template <class Size>
i64 lay_out(double** blocks, const qm_pair_pattern& p, Size&& size) {
  i64 total = 0;
  // The start is read before the loop overwrites the table. It is read even when the pattern has
  // no entries, so a table that is given needs at least one slot.
  double* start = blocks ? blocks[0] : nullptr;
  for_entries(p, [&](int e, int i, int j) {
    if (blocks) blocks[e] = start + total;
    total += size(i, j);
  });
  return total;
}

// Calls f(ey, ex, i, j) for every entry (i, j) of both patterns.
template <class F>
void for_common(const qm_pair_pattern& py, const qm_pair_pattern& px, F&& f) {
  for (int i = 0; i < py.n; ++i) {
    int y = py.row_offsets[i], x = px.row_offsets[i];
    const int ye = py.row_offsets[i + 1], xe = px.row_offsets[i + 1];
    // Merge of two ascending rows: the side with the smaller column advances, so columns 0, 2, 3
    // against 1, 2 meet only at 2. Unsorted columns would make it step over common entries.
    while (y < ye && x < xe) {
      if (py.columns[y] < px.columns[x]) {
        ++y;
      } else if (py.columns[y] > px.columns[x]) {
        ++x;
      } else {
        f(y, x, i, py.columns[y]);
        ++y;
        ++x;
      }
    }
  }
}

// Calls f(e, i) for the diagonal entry of each row that has one. Callers therefore get no call for
// an atom whose diagonal entry is absent, and its data stay as they were.
template <class F>
void for_diagonal(const qm_pair_pattern& p, F&& f) {
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e)
      if (p.columns[e] == i) f(e, i);
}

// Flushes before the abort so that the line naming the pair is not lost in the output buffer.
// Being noreturn, it lets the search in qm_movmm1 go on to return a valid entry index.
[[noreturn]] void missing(int i, int j, int location) {
  std::printf("%d: i,j=%d,%d f=%s l=%d\n", run_state.rank, j, i, "qm_movmm1", location);
  std::fflush(stdout);
  run_abort();
}

} // namespace

std::int64_t qm_block_layout(double** blocks, const int* off1, const int* off2, const qm_pair_pattern& p, int paired) {
  return lay_out(blocks, p, [&](int i, int j) {
    // One factor is widened before the multiplication so the product is formed in 64 bits. With p
    // = (2, 3) and q = (1, 4), entry (0, 1) takes 1 * 3 = 3 doubles, and the paired form adds 2 *
    // 4 = 8 for the mirror, 11 in all.
    i64 s = static_cast<i64>(size_of_sparse_blocks(off2, i)) * size_of_sparse_blocks(off1, j);
    if (paired) s += static_cast<i64>(size_of_sparse_blocks(off1, i)) * size_of_sparse_blocks(off2, j);
    return s;
  });
}

// One block per atom, indexed by atom and not by pattern entry, so these tables have n pointers
// whatever the sparsity.
std::int64_t qm_diag_block_layout(double** blocks, const int* off1, const int* off2, int n) {
  i64 total = 0;
  double* start = blocks ? blocks[0] : nullptr;
  for (int i = 0; i < n; ++i) {
    if (blocks) blocks[i] = start + total;
    total += static_cast<i64>(size_of_sparse_blocks(off1, i)) * size_of_sparse_blocks(off2, i);
  }
  return total;
}

std::int64_t qm_moment_block_layout(double** blocks, const int* orders, int n) {
  i64 total = 0;
  double* start = blocks ? blocks[0] : nullptr;
  for (int i = 0; i < n; ++i) {
    if (blocks) blocks[i] = start + total;
    const i64 L = orders[i];
    // The product of three consecutive integers is divisible by 6, so the division is exact: L = 2
    // gives 3 * 4 * 5 / 6 = 10, and L = 0 gives 1.
    total += (L + 1) * (L + 2) * (L + 3) / 6;
  }
  return total;
}

std::int64_t qm_pair_packed_layout(double** blocks, const int* off1, const int* off2, const qm_pair_pattern& p) {
  // t(k) counts the pairs r >= c within atom k, and r(k) the products of a first-set with a
  // second-set function.
  auto t = [&](int k) { return static_cast<i64>(size_of_sparse_blocks(off1, k)) * (size_of_sparse_blocks(off1, k) + 1) / 2; };
  auto r = [&](int k) { return static_cast<i64>(size_of_sparse_blocks(off1, k)) * size_of_sparse_blocks(off2, k); };
  return lay_out(blocks, p, [&](int i, int j) -> i64 {
    // On the diagonal both pairs belong to one atom, so only the triangle over pairs is kept. With
    // 2 and 3 functions, t is 3 and 6: entry (0, 0) takes 3 * 4 / 2 = 6 doubles and entry (0, 1)
    // takes 3 * 6 = 18.
    if (!off2) return j == i ? t(i) * (t(i) + 1) / 2 : t(i) * t(j);
    // Off the diagonal two parts lie back to back, each with the plain pair on one atom and the
    // mixed pair on the other.
    return j == i ? t(i) * r(i) : t(j) * r(i) + r(j) * t(i);
  });
}

// B's pattern drives the move: each of its entries must be found in A, while blocks of A without a
// partner in B are neither read nor written.
void qm_movmm1(const qm_block_move_args& m) {
  const qm_pair_pattern &A = m.pa, &B = m.pb;
  const int n = B.n;
  // One search position per row of A for the transposed look-ups. The outer loop raises i, so the
  // column sought in a given row j only grows and no search has to restart.
  std::vector<int> cursor(A.row_offsets, A.row_offsets + n);
  const bool from_a = m.direction >= 1;
  auto same = [&](double* b, double* a, i64 len) {
    if (from_a) std::copy(a, a + len, b);
    else std::copy(b, b + len, a);
  };
  // B's block q(i) x p(j) against A's block of (j, i) read as its transpose.
  auto transposed = [&](double* b, double* a, int qi, int pj) {
    for (int x = 0; x < qi; ++x)
      for (int y = 0; y < pj; ++y) {
        // With qi = 2 and pj = 3, element x = 1, y = 0 is b[3] and a[1]: the fast index of one
        // block is the slow index of the other.
        double& bv = b[static_cast<i64>(x) * pj + y];
        double& av = a[static_cast<i64>(y) * qi + x];
        if (from_a) bv = av;
        else av = bv;
      }
  };
  // Forward scan of A's row r from the cursor c for column col.
  auto find = [&](int& c, int r, int col, int i, int j, int location) {
    while (c < A.row_offsets[r + 1] && A.columns[c] < col) ++c;
    // The end-of-row test comes first, so the column list is not read past the row. The cursor
    // stays on the hit, since the next column sought in this row is larger.
    if (c >= A.row_offsets[r + 1] || A.columns[c] != col) missing(i, j, location);
    return c;
  };
  for (int i = 0; i < n; ++i) {
    int own = A.row_offsets[i];
    for (int e = B.row_offsets[i]; e < B.row_offsets[i + 1]; ++e) {
      const int j = B.columns[e], qi = size_of_sparse_blocks(m.off2, i), pj = size_of_sparse_blocks(m.off1, j);
      // The location passed to the search tells the cases apart in the message: 32 and 61 for the
      // pure same-entry and transposed forms, 92 and 112 for the lower and upper part of
      // orientation 0.
      if (m.orientation >= 1 || (m.orientation == 0 && j <= i)) {
        const int at = find(own, i, j, i, j, m.orientation >= 1 ? 32 : 92);
        same(m.b[e], m.a[at], static_cast<i64>(qi) * pj);
      } else {
        const int at = find(cursor[static_cast<std::size_t>(j)], j, i, i, j, m.orientation < 0 ? 61 : 112);
        transposed(m.b[e], m.a[at], qi, pj);
      }
    }
  }
}

void qm_sparse_diag_axpy(double** S, double** D, const int* off1, const int* off2, const qm_pair_pattern& p,
                         double a, int direction) {
  for_diagonal(p, [&](int e, int i) {
    const i64 len = static_cast<i64>(size_of_sparse_blocks(off1, i)) * size_of_sparse_blocks(off2, i);
    for (i64 k = 0; k < len; ++k) {
      // A positive direction accumulates into the atom blocks D; zero or a negative one
      // accumulates into S. The other side is only read.
      if (direction > 0) D[i][k] += a * S[e][k];
      else S[e][k] += a * D[i][k];
    }
  });
}

void qm_sparse_zero_diag(double** S, const int* off1, const int* off2, const qm_pair_pattern& p) {
  for_diagonal(p, [&](int e, int i) {
    std::fill(S[e], S[e] + static_cast<i64>(size_of_sparse_blocks(off1, i)) * size_of_sparse_blocks(off2, i), 0.0);
  });
}

void qm_sparse_shift_diag(double** S, const int* off, const qm_pair_pattern& p, double a) {
  for_diagonal(p, [&](int e, int i) {
    const int ni = size_of_sparse_blocks(off, i);
    // Diagonal elements of a square row-major block lie ni + 1 apart, at 0, 4 and 8 for ni = 3.
    for (int k = 0; k < ni; ++k) S[e][static_cast<i64>(k) * ni + k] += a;
  });
}

// Y's pattern is never extended: an entry only X holds contributes nothing, and one only Y holds
// keeps its value.
void qm_sparse_axpy_common(double** Y, double** X, const int* off1, const int* off2, const qm_pair_pattern& py,
                           const qm_pair_pattern& px, double a) {
  for_common(py, px, [&](int y, int x, int i, int j) {
    const i64 len = static_cast<i64>(size_of_sparse_blocks(off2, i)) * size_of_sparse_blocks(off1, j);
    for (i64 k = 0; k < len; ++k) Y[y][k] += a * X[x][k];
  });
}

void qm_sparse_dot_common(double* sum, double** Y, double** X, const int* off1, const int* off2,
                          const qm_pair_pattern& py, const qm_pair_pattern& px) {
  double s = 0.0;
  for_common(py, px, [&](int y, int x, int i, int j) {
    const i64 len = static_cast<i64>(size_of_sparse_blocks(off2, i)) * size_of_sparse_blocks(off1, j);
    double d = 0.0;
    for (i64 k = 0; k < len; ++k) d += Y[y][k] * X[x][k];
    // The factor 2 stands for the mirror block, so the patterns should hold just one of (i, j) and
    // (j, i) for a symmetric pair.
    s += (j == i ? 1.0 : 2.0) * d;
  });
  *sum += s;
}

double qm_sparse_max_abs(double** S, const int* off, const qm_pair_pattern& p) {
  double m = 0.0;
  for_entries(p, [&](int e, int i, int j) {
    const i64 len = static_cast<i64>(size_of_sparse_blocks(off, i)) * size_of_sparse_blocks(off, j);
    for (i64 k = 0; k < len; ++k) m = std::max(m, std::fabs(S[e][k]));
  });
  // Every process has to reach these two calls, including one with an empty pattern, which
  // contributes 0.
  message(&m, 1, MSG_DOUBLE, 0, '>');
  message(&m, 1, MSG_DOUBLE, 0, 'b');
  return m;
}

void qm_sparse_rank1_update(double** S, const double* x, const double* y, const int* off, const qm_pair_pattern& p,
                            double a) {
  for_entries(p, [&](int e, int i, int j) {
    const int qi = size_of_sparse_blocks(off, i), pj = size_of_sparse_blocks(off, j);
    for (int r = 0; r < qi; ++r) {
      // y runs over the functions of the row atom and x over those of the column atom, so the two
      // are not interchangeable.
      const double f = a * y[off[i] + r];
      double* row = S[e] + static_cast<i64>(r) * pj;
      for (int c = 0; c < pj; ++c) row[c] += f * x[off[j] + c];
    }
  });
}

void qm_sparse_add_vector_sum(double** S, const double* v, const int* off, const qm_pair_pattern& p, double a) {
  for_entries(p, [&](int e, int i, int j) {
    const int qi = size_of_sparse_blocks(off, i), pj = size_of_sparse_blocks(off, j);
    for (int r = 0; r < qi; ++r) {
      double* row = S[e] + static_cast<i64>(r) * pj;
      for (int c = 0; c < pj; ++c) row[c] += a * (v[off[i] + r] + v[off[j] + c]);
    }
  });
}

void qm_sparse_add_diag_vector(double** S, const double* v, const int* off, const qm_pair_pattern& p, double a) {
  for_diagonal(p, [&](int e, int i) {
    const int ni = size_of_sparse_blocks(off, i);
    for (int k = 0; k < ni; ++k) S[e][static_cast<i64>(k) * ni + k] += a * v[off[i] + k];
  });
}

// The segment of v belonging to an atom without a diagonal entry is not written, so the caller
// must preset it if it is read later.
void qm_sparse_get_diag(double** S, double* v, const int* off, const qm_pair_pattern& p) {
  for_diagonal(p, [&](int e, int i) {
    const int ni = size_of_sparse_blocks(off, i);
    for (int k = 0; k < ni; ++k) v[off[i] + k] = S[e][static_cast<i64>(k) * ni + k];
  });
}

void qm_diag_blocks_add_diag_vector(double** D, const double* v, const int* off, int n, double a) {
  for (int i = 0; i < n; ++i) {
    const int ni = size_of_sparse_blocks(off, i);
    for (int k = 0; k < ni; ++k) D[i][static_cast<i64>(k) * ni + k] += a * v[off[i] + k];
  }
}

void qm_sparse_scale_columns(double** S, const double* v, const int* off1, const int* off2, const qm_pair_pattern& p) {
  for_entries(p, [&](int e, int i, int j) {
    const int qi = size_of_sparse_blocks(off2, i), pj = size_of_sparse_blocks(off1, j);
    for (int r = 0; r < qi; ++r)
      for (int c = 0; c < pj; ++c) S[e][static_cast<i64>(r) * pj + c] *= v[off1[j] + c];
  });
}

void qm_sparse_dense_copy(double* M, double** S, const int* off1, const int* off2, const qm_pair_pattern& p,
                          int code, int paired, int direction) {
  const int N1 = off1[p.n], N2 = off2[p.n];
  for_entries(p, [&](int e, int i, int j) {
    const int qi = size_of_sparse_blocks(off2, i), pj = size_of_sparse_blocks(off1, j);
    mat_block_copy(M, S[e], N1, N2, code, off1[j], off2[i], pj, qi, direction);
    // The mirror part starts right behind the qi * pj doubles of the plain block. For a diagonal
    // entry both parts address the same region of M, so when copying into M the second part is the
    // one that remains.
    if (paired)
      mat_block_copy(M, S[e] + static_cast<i64>(qi) * pj, N1, N2, code, off1[i], off2[j], size_of_sparse_blocks(off1, i),
                     size_of_sparse_blocks(off2, j), direction);
  });
}

void qm_diag_blocks_dense_copy(double* M, double** D, const int* off1, const int* off2, int n, int code,
                               int direction) {
  for (int i = 0; i < n; ++i)
    mat_block_copy(M, D[i], off1[n], off2[n], code, off1[i], off2[i], size_of_sparse_blocks(off1, i), size_of_sparse_blocks(off2, i), direction);
}

// Row r of the packed lower triangle starts at r(r + 1)/2. An atom with functions 2 and 3 clears
// elements 5, 8 and 9.
void qm_zero_atom_diag_blocks(double* M, const int* off, int n) {
  for (int i = 0; i < n; ++i)
    for (int r = off[i]; r < off[i + 1]; ++r)
      for (int c = off[i]; c <= r; ++c) M[static_cast<i64>(r) * (r + 1) / 2 + c] = 0.0;
}

void qm_print_sparse_grid(double** S, const int* off1, const int* off2, const qm_pair_pattern& p) {
  auto separator = [&]() {
    for (int l = 0; l < p.n; ++l) {
      std::printf("+");
      // Eight dashes match the eight characters printed per element, a blank and a field of seven,
      // as do the blanks for absent blocks.
      for (int k = 0; k < size_of_sparse_blocks(off1, l); ++k) std::printf("--------");
    }
    std::printf("+\n");
  };
  for (int i = 0; i < p.n; ++i) {
    separator();
    for (int a = 0; a < size_of_sparse_blocks(off2, i); ++a) {
      // The entry index restarts for each printed line and advances only when its column is
      // reached, which works because columns ascend.
      int e = p.row_offsets[i];
      for (int l = 0; l < p.n; ++l) {
        std::printf("|");
        const int pl = size_of_sparse_blocks(off1, l);
        if (e < p.row_offsets[i + 1] && p.columns[e] == l) {
          for (int b = 0; b < pl; ++b) std::printf(" %7.4lf", S[e][static_cast<i64>(a) * pl + b]);
          ++e;
        } else {
          for (int b = 0; b < pl; ++b) std::printf("        ");
        }
      }
      std::printf("|\n");
    }
  }
  separator();
  std::fflush(stdout);
}

void qm_print_diag_blocks(double** D, const int* off1, const int* off2, int n) {
  for (int i = 0; i < n; ++i) {
    std::printf("%4d:\n", i + 1);
    // A column count of 0 would read as the packed layout.
    if (size_of_sparse_blocks(off2, i) > 0) out_print_matrix(D[i], size_of_sparse_blocks(off1, i), size_of_sparse_blocks(off2, i), 0);
  }
  std::fflush(stdout);
}

} // namespace talvero
