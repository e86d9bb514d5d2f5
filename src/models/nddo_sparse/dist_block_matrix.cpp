// Distributed sparse block matrices: layout, local operations, reductions,
// and the operations that exchange blocks (product, transposed addition,
// product pattern).
#include "models/nddo_sparse/dist_block_matrix.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Every process returns the value held by process 0. Callers may therefore pass a factor that is
// meaningful on the master only, such as one derived from a reduction.
double broadcast_scalar(double a) {
  message(&a, 1, MSG_DOUBLE, 0, 'b');
  return a;
}

// The factors are widened before multiplying, so the product is not formed in int. A block with an
// empty side counts as 0 doubles.
std::size_t block_doubles(const nddo_block_pattern& p, int i, int j) {
  return static_cast<std::size_t>(p.size[i]) * static_cast<std::size_t>(p.size[j]);
}

// Position of column c in row i of p, -1 when absent (rows are ascending).
int find_column(const nddo_block_pattern& p, int i, int c) {
  const int* b = p.row(i);
  const int* e = b + p.ncols(i);
  const int* it = std::lower_bound(b, e, c);
  return it != e && *it == c ? static_cast<int>(it - b) : -1;
}

// Sizes and owners must agree, but the column lists may differ. Equal owners let the elementwise
// operations run without exchanging blocks, and equal sizes let one element count serve both
// operands.
void check_same_rows(const nddo_block_pattern& a, const nddo_block_pattern& b) {
  if (a.size != b.size || a.owner != b.owner) {
    std::printf(" block matrices with different block rows\n");
    run_abort();
  }
}

// C(j, l) += alpha A(j, k) B(k, l), all row-major: the column-major product
// C^T = B^T A^T of the serial kernel.
void block_product(const double* Ajk, const double* Bkl, double* Cjl, int sj, int sk, int sl,
                   double alpha) {
  // Blocks with an empty side contribute nothing and never reach the kernel.
  if (sj == 0 || sk == 0 || sl == 0) return;
  // A row-major sk x sl block read in column-major order is its sl x sk transpose, which is why B
  // comes first and the dimensions run sl, sk, sj. The factor 1.0 accumulates into C, as several k
  // contribute to the same block.
  mat_mult_blocked(Bkl, Ajk, Cjl, sl, sk, sj, alpha, 1.0, 1, 1, 1);
}

} // namespace

int nddo_block_rank() { return run_state.rank; }
int nddo_block_nproc() { return run_state.nproc; }

// The message count is an int, which bounds one buffer to 2^31 - 1 doubles. The receiving side
// must give a buffer of the same length.
void nddo_block_send(std::span<double> buffer, int peer) {
  message(buffer.data(), static_cast<int>(buffer.size()), MSG_DOUBLE, peer, 's');
}
void nddo_block_receive(std::span<double> buffer, int peer) {
  message(buffer.data(), static_cast<int>(buffer.size()), MSG_DOUBLE, peer, 'r');
}

// Collective, and traffic is changed in place. Each process enters only its own receiver row, so
// the sum merges the rows and the broadcast gives everyone the global table. With 3 processes,
// process 1 expecting 40 doubles from process 2 sets traffic[1 * 3 + 2] = 40.
std::vector<int> nddo_block_exchange_schedule(std::vector<int>& traffic, bool print) {
  const int P = run_state.nproc;
  message(traffic.data(), P * P, MSG_INT, 0, '+');
  message(traffic.data(), P * P, MSG_INT, 0, 'b');
  // Two ints for each of the P(P - 1)/2 unordered pairs: 3 processes give 3 pairs in 6 ints, and a
  // single process gives an empty list.
  std::vector<int> pairs(static_cast<std::size_t>(P) * (P - 1));
  if (run_state.master && P > 1) {
    // The key sums both directions, so the table's orientation is immaterial.
    mat_pair_list_by_key(pairs.data(), traffic.data(), P);
  }
  // The list is built once on the master and then shared, so all processes work from one order of
  // pairs.
  message(pairs.data(), P * (P - 1), MSG_INT, 0, 'b');
  if (print && run_state.master) {
    // The table is stored receiver-major: printed as its P x P transpose
    // in column-major order, row d lists what d receives.
    std::printf("npp:\n");
    out_print_int_matrix(traffic.data(), P, -P, 0);
    std::fflush(stdout);
    std::printf("kpp:\n");
    out_print_int_matrix(pairs.data(), P * (P - 1) / 2, -2, 0);
    std::fflush(stdout);
  }
  return pairs;
}

// Builds compressed rows: {0,2}, {1}, {0,2} give start = 0, 2, 3, 5 and cols = 0, 2, 1, 0, 2. The
// column lists are stored as given and must be ascending, because find_column searches them by
// bisection.
nddo_block_pattern nddo_block_pattern::from_rows(std::vector<int> size, std::vector<int> owner,
                                                 const std::vector<std::vector<int>>& rows) {
  nddo_block_pattern p;
  p.size = std::move(size);
  p.owner = std::move(owner);
  p.start.assign(p.size.size() + 1, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    p.start[i + 1] = p.start[i] + static_cast<int>(rows[i].size());
    p.cols.insert(p.cols.end(), rows[i].begin(), rows[i].end());
  }
  return p;
}

// Needs no messages, since every process holds the whole pattern. The dimension and block total
// are global, while local_doubles covers just the rows of the calling process.
nddo_block_counts nddo_dist_block_counts(const nddo_block_pattern& p) {
  nddo_block_counts c;
  for (int i = 0; i < p.n(); ++i) {
    c.dimension += p.size[i];
    c.total_blocks += p.ncols(i);
    if (p.owner[i] != run_state.rank) continue;
    for (int k = 0; k < p.ncols(i); ++k) c.local_doubles += static_cast<long long>(block_doubles(p, i, p.row(i)[k]));
  }
  return c;
}

// The matrix keeps a pointer to p, so the pattern must outlive it and stay unchanged. Offsets
// exist for all blocks, but only owned ones take space. With sizes {2, 1}, two full rows and only
// row 1 owned, the offsets are 0, 0, 0, 2, 3 and the data has 3 doubles.
nddo_block_matrix::nddo_block_matrix(const nddo_block_pattern& p) : p_(&p) {
  offset_.assign(p.cols.size() + 1, 0);
  std::size_t a = 0;
  for (int i = 0; i < p.n(); ++i) {
    const bool mine = p.owner[i] == run_state.rank;
    for (int k = 0; k < p.ncols(i); ++k) {
      offset_[p.start[i] + k] = a;
      if (mine) a += block_doubles(p, i, p.row(i)[k]);
    }
  }
  // The closing entry lets row_data find the end of the last row in the same way as that of the
  // others.
  offset_[p.cols.size()] = a;
  data_.assign(a, 0.0);
}

bool nddo_block_matrix::owned(int i) const { return p_->owner[i] == run_state.rank; }

// The blocks of an owned row lie back to back in column-list order, so one span covers them. The
// product relies on this layout when it sends whole rows. A row held elsewhere gives an empty
// span.
std::span<double> nddo_block_matrix::row_data(int i) {
  if (!owned(i)) return {};
  const std::size_t b = offset_[p_->start[i]], e = offset_[p_->start[i + 1]];
  return std::span<double>(data_).subspan(b, e - b);
}
std::span<const double> nddo_block_matrix::row_data(int i) const {
  if (!owned(i)) return {};
  const std::size_t b = offset_[p_->start[i]], e = offset_[p_->start[i + 1]];
  return std::span<const double>(data_).subspan(b, e - b);
}

void nddo_dist_block_scale(nddo_block_matrix& A, double a) {
  a = broadcast_scalar(a);
  // Zero is filled in instead of multiplied, since 0 times an infinity or NaN would leave NaN.
  // This makes a call with 0 a true reset of a work matrix.
  if (a == 0.0) std::fill(A.data().begin(), A.data().end(), 0.0);
  else
    for (double& x : A.data()) x *= a;
}

// Adds just the blocks that both patterns contain: a block of X without a place in Y is dropped,
// and a block of Y missing in X stays as it is.
void nddo_dist_block_axpy(nddo_block_matrix& Y, const nddo_block_matrix& X, double a) {
  a = broadcast_scalar(a);
  const nddo_block_pattern& py = Y.pattern();
  const nddo_block_pattern& px = X.pattern();
  check_same_rows(py, px);
  std::vector<int> map(static_cast<std::size_t>(py.n()), -1);
  for (int i = 0; i < py.n(); ++i) {
    if (!Y.owned(i)) continue;
    // map turns a block column into its slot in X's row i, with -1 for absent. Undoing just these
    // entries after the row restores the all -1 state without sweeping n entries for each row.
    for (int k = 0; k < px.ncols(i); ++k) map[px.row(i)[k]] = k;
    for (int k = 0; k < py.ncols(i); ++k) {
      const int j = py.row(i)[k];
      if (map[j] < 0) continue;
      const std::size_t m = block_doubles(py, i, j);
      double* y = Y.block(i, k);
      const double* x = X.block(i, map[j]);
      for (std::size_t e = 0; e < m; ++e) y[e] += a * x[e];
    }
    for (int k = 0; k < px.ncols(i); ++k) map[px.row(i)[k]] = -1;
  }
}

void nddo_dist_block_shift_diagonal(nddo_block_matrix& A, double a) {
  a = broadcast_scalar(a);
  const nddo_block_pattern& p = A.pattern();
  for (int i = 0; i < p.n(); ++i) {
    if (!A.owned(i)) continue;
    const int k = find_column(p, i, i);
    if (k < 0) continue;
    double* b = A.block(i, k);
    // Diagonal elements of a row-major square block lie size + 1 apart, for example at 0, 4 and 8
    // for size 3.
    for (int r = 0; r < p.size[i]; ++r) b[r * (p.size[i] + 1)] += a;
  }
}

double nddo_dist_block_trace(const nddo_block_matrix& A) {
  const nddo_block_pattern& p = A.pattern();
  double t = 0;
  for (int i = 0; i < p.n(); ++i) {
    if (!A.owned(i)) continue;
    const int k = find_column(p, i, i);
    if (k < 0) continue;
    const double* b = A.block(i, k);
    for (int r = 0; r < p.size[i]; ++r) t += b[r * (p.size[i] + 1)];
  }
  // The sum arrives on process 0; the other processes must not use the returned value as the
  // trace.
  message(&t, 1, MSG_DOUBLE, 0, '+');
  return t;
}

// Sums elementwise products, which is Tr(A^T B) and so Tr(A B) when either matrix is symmetric.
// Blocks present in one pattern only count as zero. The total is valid on the master.
double nddo_dist_block_dot(const nddo_block_matrix& A, const nddo_block_matrix& B) {
  const nddo_block_pattern& pa = A.pattern();
  const nddo_block_pattern& pb = B.pattern();
  check_same_rows(pa, pb);
  std::vector<int> map(static_cast<std::size_t>(pa.n()), -1);
  double t = 0;
  for (int i = 0; i < pa.n(); ++i) {
    if (!A.owned(i)) continue;
    for (int k = 0; k < pa.ncols(i); ++k) map[pa.row(i)[k]] = k;
    for (int k = 0; k < pb.ncols(i); ++k) {
      const int j = pb.row(i)[k];
      if (map[j] < 0) continue;
      const std::size_t m = block_doubles(pa, i, j);
      const double* a = A.block(i, map[j]);
      const double* b = B.block(i, k);
      for (std::size_t e = 0; e < m; ++e) t += a[e] * b[e];
    }
    for (int k = 0; k < pa.ncols(i); ++k) map[pa.row(i)[k]] = -1;
  }
  message(&t, 1, MSG_DOUBLE, 0, '+');
  return t;
}

double nddo_dist_block_max_abs(const nddo_block_matrix& A) {
  double m = 0;
  // A process without rows contributes 0, which cannot disturb the maximum of absolute values.
  for (double x : A.data()) m = std::max(m, std::fabs(x));
  message(&m, 1, MSG_DOUBLE, 0, '>');
  return m;
}

// Collective. Each process writes its elements into a full-length zeroed triangle and the sum
// joins them on the master. The other processes may pass an empty span, as they work in their own
// scratch, which needs the same memory as the packed matrix.
void nddo_dist_block_gather_packed(std::span<double> packed, const nddo_block_matrix& A) {
  const nddo_block_pattern& p = A.pattern();
  const long long nf = nddo_dist_block_counts(p).dimension;
  const std::size_t np = static_cast<std::size_t>(nf * (nf + 1) / 2);
  std::vector<double> scratch;
  std::span<double> out = packed;
  if (!run_state.master) {
    scratch.assign(np, 0.0);
    out = scratch;
  } else {
    if (packed.size() < np) {
      std::printf(" packed matrix too small for the gather\n");
      run_abort();
    }
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(np), 0.0);
  }
  std::vector<long long> off(static_cast<std::size_t>(p.n()) + 1, 0);
  for (int i = 0; i < p.n(); ++i) off[i + 1] = off[i] + p.size[i];
  for (int i = 0; i < p.n(); ++i) {
    if (!A.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      // Only the lower triangle is read, so the result takes A as symmetric and ignores the mirror
      // blocks above the diagonal.
      if (j > i) continue;
      const double* b = A.block(i, k);
      for (int r = 0; r < p.size[i]; ++r)
        for (int s = 0; s < p.size[j]; ++s) {
          const long long R = off[i] + r, S = off[j] + s;
          if (S > R) continue; // upper half of a diagonal block
          // Row R of the packed triangle starts at R(R + 1)/2, so element (2, 1) goes to 3 + 1 =
          // 4.
          out[static_cast<std::size_t>(R * (R + 1) / 2 + S)] = b[r * p.size[j] + s];
        }
    }
  }
  // The 64-bit count matters for large matrices: dimension 65536 already has 2147516416 packed
  // elements, more than an int can hold.
  message_long(out.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
}

// Forms C = beta C + alpha A B, with the right factor as the first argument. C must be a different
// matrix from A and B, because its rows are cleared or scaled while the factors are still being
// read and before B's rows are sent.
void nddo_dist_block_multiply(const nddo_block_matrix& B, const nddo_block_matrix& A,
                              nddo_block_matrix& C, double alpha, double beta) {
  alpha = broadcast_scalar(alpha);
  beta = broadcast_scalar(beta);
  const nddo_block_pattern& pb = B.pattern();
  const nddo_block_pattern& pa = A.pattern();
  const nddo_block_pattern& pc = C.pattern();
  check_same_rows(pa, pb);
  check_same_rows(pa, pc);
  const int n = pa.n(), P = run_state.nproc, me = run_state.rank;
  // One line of n flags per process: need[q * n + k] is set when process q lacks row k of B.
  std::vector<int> need(static_cast<std::size_t>(n) * P, 0);
  std::vector<int> map(static_cast<std::size_t>(n), -1);

  // C(j, .) += alpha A(j, k) B(k, .) with B's row k at brow (block after
  // block in column-list order).
  auto add_row_product = [&](int j, int ka, const double* brow) {
    const int k = pa.row(j)[ka];
    const double* Ajk = A.block(j, ka);
    for (int kb = 0; kb < pb.ncols(k); ++kb) {
      const int l = pb.row(k)[kb];
      // Products that fall outside C's pattern are skipped, which is where sparsity truncation
      // happens. The pointer still has to advance past the skipped block, since the row of B is
      // packed without gaps.
      if (map[l] >= 0) block_product(Ajk, brow, C.block(j, map[l]), pa.size[j], pa.size[k], pa.size[l], alpha);
      brow += block_doubles(pb, k, l);
    }
  };

  // Local phase: blocks of B that this process holds.
  for (int j = 0; j < n; ++j) {
    if (!C.owned(j)) continue;
    std::span<double> crow = C.row_data(j);
    // With beta = 0 the old contents are discarded and never multiplied, so they may hold
    // anything. Scaling is done in this phase only; the remote phase just adds.
    if (beta == 0.0) std::fill(crow.begin(), crow.end(), 0.0);
    else
      for (double& x : crow) x *= beta;
    for (int k = 0; k < pc.ncols(j); ++k) map[pc.row(j)[k]] = k;
    for (int ka = 0; ka < pa.ncols(j); ++ka) {
      const int k = pa.row(j)[ka];
      // Each pair (j, k) is handled in exactly one phase: at once if row k of B is held here,
      // otherwise after the exchange.
      if (pb.owner[k] != me) need[static_cast<std::size_t>(me) * n + k] = 1;
      else add_row_product(j, ka, B.row_data(k).data());
    }
    for (int k = 0; k < pc.ncols(j); ++k) map[pc.row(j)[k]] = -1;
  }
  // The owners must learn which rows to send. Each process has set flags in its own line only, so
  // the sum merges the lines without overlap.
  message(need.data(), n * P, MSG_INT, 0, '+');
  message(need.data(), n * P, MSG_INT, 0, 'b');

  // Receive area: the needed rows of B, ascending, each laid out as owned.
  std::vector<std::size_t> bsize(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < pb.ncols(i); ++k) bsize[i] += block_doubles(pb, i, pb.row(i)[k]);
  std::vector<int> traffic(static_cast<std::size_t>(P) * P, 0);
  std::vector<std::size_t> roff(static_cast<std::size_t>(n), 0);
  std::size_t total = 0;
  for (int i = 0; i < n; ++i)
    if (need[static_cast<std::size_t>(me) * n + i]) {
      traffic[static_cast<std::size_t>(me) * P + pb.owner[i]] += static_cast<int>(bsize[i]);
      // Place of row i in the receive area. If rows 1 and 4 are needed with 12 and 8 doubles, they
      // start at 0 and 12 and total is 20.
      roff[i] = total;
      total += bsize[i];
    }
  std::vector<double> received(total);
  nddo_block_exchange(
      traffic,
      [&](int dest, std::span<double> buf) {
        std::size_t at = 0;
        // Sender and receiver both walk the needed rows in ascending order from the shared table,
        // so no row numbers travel with the data. Changing one loop means changing the other.
        for (int i = 0; i < n; ++i)
          if (need[static_cast<std::size_t>(dest) * n + i] && pb.owner[i] == me) {
            std::span<const double> r = B.row_data(i);
            std::copy(r.begin(), r.end(), buf.begin() + static_cast<std::ptrdiff_t>(at));
            at += r.size();
          }
      },
      [&](int src, std::span<const double> buf) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i)
          if (need[static_cast<std::size_t>(me) * n + i] && pb.owner[i] == src) {
            std::copy(buf.begin() + static_cast<std::ptrdiff_t>(at),
                      buf.begin() + static_cast<std::ptrdiff_t>(at + bsize[i]),
                      received.begin() + static_cast<std::ptrdiff_t>(roff[i]));
            at += bsize[i];
          }
      });

  // Remote phase: the received rows.
  for (int j = 0; j < n; ++j) {
    if (!C.owned(j)) continue;
    // The map was reset after the local phase and is rebuilt here, because add_row_product looks
    // up C's columns through it.
    for (int k = 0; k < pc.ncols(j); ++k) map[pc.row(j)[k]] = k;
    for (int ka = 0; ka < pa.ncols(j); ++ka) {
      const int k = pa.row(j)[ka];
      if (pb.owner[k] != me) add_row_product(j, ka, received.data() + roff[k]);
    }
    for (int k = 0; k < pc.ncols(j); ++k) map[pc.row(j)[k]] = -1;
  }
}

// Adds a X^T to Y within Y's pattern. Y and X must be different matrices, otherwise a block would
// be read after its mirror had already been added to it. Callers symmetrise through a zeroed work
// matrix for this reason.
void nddo_dist_block_add_transpose(nddo_block_matrix& Y, const nddo_block_matrix& X, double a) {
  a = broadcast_scalar(a);
  const nddo_block_pattern& py = Y.pattern();
  const nddo_block_pattern& px = X.pattern();
  check_same_rows(py, px);
  const int n = py.n(), P = run_state.nproc, me = run_state.rank;
  std::vector<int> traffic(static_cast<std::size_t>(P) * P, 0);
  // Y(i, j) += a T^T with T the size[j] x size[i] block at t.
  auto add_transposed = [&](double* y, const double* t, int si, int sj) {
    for (int r = 0; r < si; ++r)
      for (int s = 0; s < sj; ++s) y[r * sj + s] += a * t[s * si + r];
  };
  for (int i = 0; i < n; ++i) {
    if (!Y.owned(i)) continue;
    for (int k = 0; k < py.ncols(i); ++k) {
      const int j = py.row(i)[k];
      // Block (i, j) of Y needs block (j, i) of X, which lives with the owner of row j. The
      // pattern is known everywhere, so the receiver can tell without asking whether that block
      // exists.
      const int m = find_column(px, j, i);
      if (m < 0) continue;
      if (px.owner[j] == me) add_transposed(Y.block(i, k), X.block(j, m), py.size[i], py.size[j]);
      else traffic[static_cast<std::size_t>(me) * P + px.owner[j]] += static_cast<int>(block_doubles(py, i, j));
    }
  }
  nddo_block_exchange(
      traffic,
      [&](int dest, std::span<double> buf) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
          if (py.owner[i] != dest) continue;
          for (int k = 0; k < py.ncols(i); ++k) {
            const int j = py.row(i)[k];
            if (px.owner[j] != me) continue;
            const int m = find_column(px, j, i);
            if (m < 0) continue;
            const double* x = X.block(j, m);
            const int si = py.size[i], sj = py.size[j];
            // The sender transposes, so the buffer already has Y's row-major layout. For si = 2
            // and sj = 3, element (0, 2) goes to position 2 and comes from x[2 * 2 + 0] = x[4].
            // The factor a is applied on arrival.
            for (int r = 0; r < si; ++r)
              for (int s = 0; s < sj; ++s) buf[at + static_cast<std::size_t>(r) * sj + s] = x[s * si + r];
            at += block_doubles(py, i, j);
          }
        }
      },
      [&](int src, std::span<const double> buf) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
          if (!Y.owned(i)) continue;
          for (int k = 0; k < py.ncols(i); ++k) {
            const int j = py.row(i)[k];
            // These tests mirror those of the packing loop, so at advances over the same blocks in
            // the same order on both sides.
            if (px.owner[j] != src || find_column(px, j, i) < 0) continue;
            double* y = Y.block(i, k);
            const std::size_t m = block_doubles(py, i, j);
            for (std::size_t e = 0; e < m; ++e) y[e] += a * buf[at + e];
            at += m;
          }
        }
      });
}

void nddo_dist_block_from_atom_blocks(nddo_block_matrix& box, const nddo_block_matrix& atom,
                                      std::span<const int> atoms, std::span<const int> box_start) {
  const nddo_block_pattern& pbx = box.pattern();
  const nddo_block_pattern& pat = atom.pattern();
  const int nbox = pbx.n(), P = run_state.nproc, me = run_state.rank;
  if (static_cast<int>(box_start.size()) != nbox + 1) {
    std::printf(" box offsets do not match the box matrix\n");
    run_abort();
  }
  std::vector<int> traffic(static_cast<std::size_t>(P) * P, 0);
  // Walks the atom pairs of box block (I, k): visit(block, a, b, r, c,
  // source row, source slot, transposed) for every held source block.
  auto walk = [&](int I, int k, auto&& visit) {
    const int J = pbx.row(I)[k];
    const int wide = pbx.size[J];
    int r = 0;
    for (int x = box_start[I]; x < box_start[I + 1]; ++x) {
      const int a = atoms[x];
      int c = 0;
      for (int y = box_start[J]; y < box_start[J + 1]; ++y) {
        const int b = atoms[y];
        const bool transposed = a < b;
        // Only the atom block with row >= column is looked up. For a = 2 and b = 5 the source is
        // block (5, 2), used transposed, so the atom matrix needs just its lower triangle.
        const int row = transposed ? b : a, col = transposed ? a : b;
        const int slot = find_column(pat, row, col);
        if (slot >= 0) visit(a, b, r, c, wide, row, slot, transposed);
        // The column offset moves on even when the atom block is absent. Atoms of sizes 4, 1 and 4
        // start at columns 0, 4 and 5 whichever blocks exist.
        c += pat.size[b];
      }
      r += pat.size[a];
    }
  };
  // Places a source block (as stored) at rows r, columns c of the target.
  auto place = [&](double* target, const double* src, int a, int b, int r, int c, int wide, bool transposed) {
    const int sa = pat.size[a], sb = pat.size[b];
    for (int u = 0; u < sa; ++u)
      for (int v = 0; v < sb; ++v)
        target[static_cast<std::size_t>(r + u) * wide + c + v] = transposed ? src[v * sa + u] : src[u * sb + v];
  };
  for (int I = 0; I < nbox; ++I) {
    if (!box.owned(I)) continue;
    for (int k = 0; k < pbx.ncols(I); ++k) {
      double* target = box.block(I, k);
      // Absent atom pairs are never visited, so their elements must be zeroed here.
      std::fill(target, target + block_doubles(pbx, I, pbx.row(I)[k]), 0.0);
      walk(I, k, [&](int a, int b, int r, int c, int wide, int row, int slot, bool transposed) {
        // A source block may be counted twice, for instance for pairs (a, b) and (b, a) inside one
        // diagonal box. Each visit gets its own copy in the buffer, which keeps the count equal to
        // what is packed.
        if (pat.owner[row] == me) place(target, atom.block(row, slot), a, b, r, c, wide, transposed);
        else traffic[static_cast<std::size_t>(me) * P + pat.owner[row]] += pat.size[a] * pat.size[b];
      });
    }
  }
  nddo_block_exchange(
      traffic,
      [&](int dest, std::span<double> buf) {
        std::size_t at = 0;
        for (int I = 0; I < nbox; ++I) {
          if (pbx.owner[I] != dest) continue;
          for (int k = 0; k < pbx.ncols(I); ++k)
            walk(I, k, [&](int a, int b, int, int, int, int row, int slot, bool) {
              if (pat.owner[row] != me) return;
              const double* src = atom.block(row, slot);
              const std::size_t m = static_cast<std::size_t>(pat.size[a]) * pat.size[b];
              // Blocks travel as stored; the receiver's call of place does any transposing.
              std::copy(src, src + m, buf.begin() + static_cast<std::ptrdiff_t>(at));
              at += m;
            });
        }
      },
      [&](int src, std::span<const double> buf) {
        std::size_t at = 0;
        for (int I = 0; I < nbox; ++I) {
          if (!box.owned(I)) continue;
          for (int k = 0; k < pbx.ncols(I); ++k) {
            double* target = box.block(I, k);
            walk(I, k, [&](int a, int b, int r, int c, int wide, int row, int, bool transposed) {
              if (pat.owner[row] != src) return;
              place(target, buf.data() + at, a, b, r, c, wide, transposed);
              at += static_cast<std::size_t>(pat.size[a]) * pat.size[b];
            });
          }
        }
      },
      true);
}

// Row i of the result is the union of B's rows k over the columns k in A's row i. It is purely
// structural, so a listed block may still come out as zero.
nddo_block_pattern nddo_dist_block_product_pattern(const nddo_block_pattern& B,
                                                   const nddo_block_pattern& A) {
  check_same_rows(A, B);
  const int n = A.n();
  std::vector<int> counts(static_cast<std::size_t>(n), 0);
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(n));
  std::vector<int> merged(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (A.owner[i] != run_state.rank) continue;
    std::vector<int>& u = rows[i];
    for (int ka = 0; ka < A.ncols(i); ++ka) {
      const int k = A.row(i)[ka];
      // With A's row {0, 2} and B's rows 0 = {0, 1} and 2 = {1, 2}, u becomes {0, 1} and then {0,
      // 1, 2}. Merging sorted lists keeps the columns ascending, as find_column requires.
      const int len = vec_sorted_list_merge(merged.data(), u.data(), B.row(k),
                                            static_cast<int>(u.size()), B.ncols(k), 0);
      u.assign(merged.begin(), merged.begin() + len);
    }
    counts[i] = static_cast<int>(u.size());
  }
  // Counts have to be global before the column lists, because each process needs the start of its
  // rows in the common array.
  message(counts.data(), n, MSG_INT, 0, '+');
  message(counts.data(), n, MSG_INT, 0, 'b');
  nddo_block_pattern C;
  C.size = A.size;
  C.owner = A.owner;
  C.start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) C.start[i + 1] = C.start[i] + counts[i];
  C.cols.assign(static_cast<std::size_t>(C.start[n]), 0);
  for (int i = 0; i < n; ++i)
    if (A.owner[i] == run_state.rank) std::copy(rows[i].begin(), rows[i].end(), C.cols.begin() + C.start[i]);
  // Every process wrote its own rows into a zeroed array, so the sum assembles the lists and the
  // broadcast leaves an identical pattern everywhere.
  message(C.cols.data(), C.start[n], MSG_INT, 0, '+');
  message(C.cols.data(), C.start[n], MSG_INT, 0, 'b');
  return C;
}

} // namespace talvero
