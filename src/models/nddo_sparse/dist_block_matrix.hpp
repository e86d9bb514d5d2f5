// Distributed sparse block matrices: basis functions grouped into n block
// rows (boxes or atoms), only the blocks of a fixed pattern stored, every
// block row held by one process. The pattern, sizes and owners are the same
// on every process; each process stores the blocks of its own rows only,
// row after row in one contiguous array, each block dense and row-major
// (the column index runs fastest).
//
// Every operation is called by all processes in the same order: scalars are
// broadcast from the master before use, and reductions land on the master
// (the other processes' result arguments are left unchanged).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace talvero {

// The replicated part of a block matrix.
struct nddo_block_pattern {
  std::vector<int> size;  // functions of each block row
  std::vector<int> owner; // process that stores each block row
  std::vector<int> start; // n + 1 offsets into cols
  std::vector<int> cols;  // ascending column lists of all rows, row after row

  int n() const { return static_cast<int>(size.size()); }
  int ncols(int i) const { return start[i + 1] - start[i]; }
  const int* row(int i) const { return cols.data() + start[i]; }
  // Builds the pattern from per-row column lists (each ascending).
  static nddo_block_pattern from_rows(std::vector<int> size, std::vector<int> owner,
                                      const std::vector<std::vector<int>>& rows);
};

// Sizes of a pattern on this process.
struct nddo_block_counts {
  long long dimension = 0;     // sum of the row sizes
  long long total_blocks = 0;  // blocks of the whole pattern
  long long local_doubles = 0; // doubles this process stores
};
nddo_block_counts nddo_dist_block_counts(const nddo_block_pattern& p);

// One matrix over a pattern. block(i, k) is the k-th block of row i (column
// p.row(i)[k]); it exists only for rows this process owns.
class nddo_block_matrix {
public:
  explicit nddo_block_matrix(const nddo_block_pattern& p);
  const nddo_block_pattern& pattern() const { return *p_; }
  double* block(int i, int k) { return data_.data() + offset_[p_->start[i] + k]; }
  const double* block(int i, int k) const { return data_.data() + offset_[p_->start[i] + k]; }
  // All stored doubles of row i (its blocks one after the other).
  std::span<double> row_data(int i);
  std::span<const double> row_data(int i) const;
  std::span<double> data() { return data_; }
  std::span<const double> data() const { return data_; }
  bool owned(int i) const;

private:
  const nddo_block_pattern* p_;
  std::vector<std::size_t> offset_; // per pattern slot; rows held elsewhere repeat the running offset
  std::vector<double> data_;
};

// Element-wise and reducing operations; no data leaves its process except
// through the reductions.
void nddo_dist_block_scale(nddo_block_matrix& A, double a);
void nddo_dist_block_axpy(nddo_block_matrix& Y, const nddo_block_matrix& X, double a);
void nddo_dist_block_shift_diagonal(nddo_block_matrix& A, double a);
double nddo_dist_block_trace(const nddo_block_matrix& A);
double nddo_dist_block_dot(const nddo_block_matrix& A, const nddo_block_matrix& B);
double nddo_dist_block_max_abs(const nddo_block_matrix& A);
// The lower triangle (blocks j <= i) as a packed matrix of the dimension on
// the master; packed may be empty on the other processes.
void nddo_dist_block_gather_packed(std::span<double> packed, const nddo_block_matrix& A);

// Operations that exchange blocks between processes.
// C = alpha A B + beta C over C's pattern (products outside it are dropped).
void nddo_dist_block_multiply(const nddo_block_matrix& B, const nddo_block_matrix& A,
                              nddo_block_matrix& C, double alpha, double beta);
// Y(i, j) += a X(j, i)^T for every block of Y whose mirror X holds.
void nddo_dist_block_add_transpose(nddo_block_matrix& Y, const nddo_block_matrix& X, double a);
// Fills every block of a box-blocked matrix from an atom-blocked one that
// stores only its blocks (a, b) with b <= a (a pair a < b is read from
// (b, a) transposed). Box I holds the atoms atoms[box_start[I] ..
// box_start[I+1] - 1] in that order. Prints the traffic table and the pair
// order on the master.
void nddo_dist_block_from_atom_blocks(nddo_block_matrix& box, const nddo_block_matrix& atom,
                                      std::span<const int> atoms, std::span<const int> box_start);
// Pattern of the product A B (owners and sizes of A): the union of B's rows
// over the columns of each row of A.
nddo_block_pattern nddo_dist_block_product_pattern(const nddo_block_pattern& B,
                                                   const nddo_block_pattern& A);

// Exchange of packed block data between process pairs, ordered by volume.
// traffic[d*P + s] = doubles process d receives from process s on this
// process's row only (the others zero); it is summed and broadcast here.
// pack(dest, buffer) fills the buffer for dest; unpack(src, buffer) consumes
// what src sent.
template <class Pack, class Unpack>
void nddo_block_exchange(std::vector<int>& traffic, Pack&& pack, Unpack&& unpack, bool print = false);
// Non-template core of the schedule: the sum-broadcast traffic table and the
// pair order (P(P-1) ints), printed on the master when asked.
std::vector<int> nddo_block_exchange_schedule(std::vector<int>& traffic, bool print);
void nddo_block_send(std::span<double> buffer, int peer);
void nddo_block_receive(std::span<double> buffer, int peer);
int nddo_block_rank();
int nddo_block_nproc();

template <class Pack, class Unpack>
void nddo_block_exchange(std::vector<int>& traffic, Pack&& pack, Unpack&& unpack, bool print) {
  const std::vector<int> pairs = nddo_block_exchange_schedule(traffic, print);
  const int P = nddo_block_nproc(), me = nddo_block_rank();
  std::vector<double> buffer;
  const std::size_t steps = pairs.size();
  for (std::size_t t = 0; t < steps; ++t) {
    const int a = pairs[2 * (t / 2)], b = pairs[2 * (t / 2) + 1];
    const int from = t % 2 == 0 ? a : b, to = t % 2 == 0 ? b : a;
    if (me != from && me != to) continue;
    const int count = traffic[static_cast<std::size_t>(to) * P + from];
    if (count == 0) continue;
    buffer.assign(static_cast<std::size_t>(count), 0.0);
    if (me == from) {
      pack(to, std::span<double>(buffer));
      nddo_block_send(buffer, to);
    } else {
      nddo_block_receive(buffer, from);
      unpack(from, std::span<const double>(buffer));
    }
  }
}

} // namespace talvero
