// Density-traced drivers over atom pairs: the master deals the density
// strips of each pass's row atoms to the processes, every process walks the
// column atoms of its row atom with the density blocks (doubled off the
// diagonal), and the per-process sums are added onto the master.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero::row_density {

using i64 = std::int64_t;

// Density strips of the master's input matrices for the row atoms of one
// pass (atoms base ... base + P - 1, atom base + u on process u): strip k of
// row atom d holds matrix k's rows 0 ... first[d+1]-1 and the columns of atom
// d, column-major (storage code codes[k] of the input).
class DensityRows {
public:
  DensityRows(const basis_rec* basis, const double* const* mats, const int* codes, int nmat)
      : basis_(basis), mats_(mats), codes_(codes), nmat_(nmat) {
    strip_ = mem_take_doubles(static_cast<i64>(nmat) * basis->nf * basis->nf_max + 1);
  }
  ~DensityRows() { mem(strip_, 0, -1); }
  DensityRows(const DensityRows&) = delete;
  DensityRows& operator=(const DensityRows&) = delete;

  // Collective: the master sends the strips of the pass's row atoms (the
  // last process's first, its own last, the strip buffer being reused);
  // returns whether this process has a row atom in the pass.
  bool pass(int base) {
    const int natom = basis_->natom, nproc = run_state.nproc, rank = run_state.rank;
    if (run_state.master) {
      for (int u = nproc - 1; u >= 0; --u) {
        const int d = base + u;
        if (d >= natom) continue;
        fill(d);
        if (u > 0) message(strip_, static_cast<int>(nmat_ * part(d)), MSG_DOUBLE, u, 's');
      }
    } else if (base + rank < natom) {
      const int d = base + rank;
      message(strip_, static_cast<int>(nmat_ * part(d)), MSG_DOUBLE, 0, 'r');
    }
    d_ = base + rank;
    return d_ < natom;
  }

  // Matrix k's block of column atom c and the row atom: nf_c x nf_d,
  // column-major (functions of c fastest), doubled when c != d.
  void block(int k, int c, double* out) const {
    const int* first = basis_->atom_first;
    const int rows = first[d_ + 1], nfd = first[d_ + 1] - first[d_];
    const int nfc = first[c + 1] - first[c];
    const double* s = strip_ + k * part(d_) + first[c];
    const double f = c == d_ ? 1.0 : 2.0;
    for (int j = 0; j < nfd; ++j) {
      const double* col = s + static_cast<i64>(rows) * j;
      double* dst = out + static_cast<i64>(nfc) * j;
      for (int i = 0; i < nfc; ++i) dst[i] = f * col[i];
    }
  }

  int row_atom() const { return d_; }

private:
  i64 part(int d) const {
    const int* first = basis_->atom_first;
    return static_cast<i64>(first[d + 1]) * (first[d + 1] - first[d]);
  }
  void fill(int d) {
    const int* first = basis_->atom_first;
    const int n = basis_->nf, rows = first[d + 1], nfd = first[d + 1] - first[d];
    for (int k = 0; k < nmat_; ++k)
      mat_block_copy(const_cast<double*>(mats_[k]), strip_ + k * part(d), n, n, codes_[k], 0,
                     first[d], rows, nfd, 1);
  }

  const basis_rec* basis_;
  const double* const* mats_;
  const int* codes_;
  int nmat_;
  double* strip_ = nullptr;
  int d_ = 0;
};

// The master's array, or a zeroed private copy on the other processes;
// summed onto the master by finish().
class SummedArray {
public:
  SummedArray(double* master_array, i64 n) : n_(n) {
    if (run_state.master) {
      data_ = master_array;
    } else {
      own_ = mem_take_doubles(n > 0 ? n : 1);
      vec_fill(own_, n, 0.0);
      data_ = own_;
    }
  }
  void finish() {
    if (n_ > 0) message(data_, static_cast<int>(n_), MSG_DOUBLE, 0, '+');
  }
  void release() {
    if (own_ != nullptr) mem(own_, 0, -1);
  }
  double* data() const { return data_; }

private:
  i64 n_;
  double* data_ = nullptr;
  double* own_ = nullptr;
};

// Pair list of atoms (c, d) with the Hermite raise and buffer blocks; the
// diagonal atom block is never screened.
struct Pairs {
  prim_pair_rec* list = nullptr;
  int n = 0;
  Pairs(const basis_rec* basis, int c, int d, int raise, int blocks, double threshold) {
    gint_pairs_by_exponent(&list, &n, basis->coords + 3 * c, basis->coords + 3 * d, basis->sets[c],
                           basis->sets[d], threshold, raise, blocks, 0, c - d);
  }
  ~Pairs() {
    if (list != nullptr) mem(list, 0, -1);
  }
  Pairs(const Pairs&) = delete;
  Pairs& operator=(const Pairs&) = delete;
};

// Walks the own row atoms and their column atoms c <= d with the density
// blocks of the input matrices: visit(c, d, blocks) (nmat blocks of
// nf_c nf_d one after another).
template <class Visit>
void density_rows(const basis_rec* basis, const double* const* mats, const int* codes, int nmat,
                  Visit&& visit) {
  const int natom = basis->natom;
  const int* first = basis->atom_first;
  const i64 nb = static_cast<i64>(basis->nf_max) * basis->nf_max;
  DensityRows rows(basis, mats, codes, nmat);
  // Room for two blocks also with one matrix: the relativistic forms add a
  // scaled copy.
  double* blocks = mem_take_doubles(std::max(nmat, 2) * nb + 1);
  for (int base = 0; base < natom; base += run_state.nproc) {
    if (!rows.pass(base)) continue;
    const int d = rows.row_atom();
    if (first[d + 1] == first[d]) continue;
    for (int c = 0; c <= d; ++c) {
      if (first[c + 1] == first[c]) continue;
      const i64 size = static_cast<i64>(first[c + 1] - first[c]) * (first[d + 1] - first[d]);
      for (int k = 0; k < nmat; ++k) rows.block(k, c, blocks + k * size);
      visit(c, d, blocks);
    }
  }
  mem(blocks, 0, -1);
}

} // namespace talvero::row_density
