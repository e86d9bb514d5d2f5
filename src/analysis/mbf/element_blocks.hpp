// Per-entry, per-angular-momentum block tables (one small matrix or vector
// per element and l, or per atom and l, or per list entry), the component
// expansion of radial coefficient blocks and the rotations of the MBF blocks
// U(Z,l) by a parameter vector with their gradient and curvature kernels.
//
// A block table keeps all blocks in one contiguous data block (entry after
// entry, l after l, no gaps), so that a whole table moves in one message.
// Blocks of mode 1 are square c x c (column-major), mode 0 packed symmetric
// c(c+1)/2, mode -1 vectors of c.
//
// Rotation parameters, per present entry z ascending and l = 0..lmax(z), with
// O = nc + no (kept columns, core included) and R = n - O: first the R x O
// block (rest index fastest, x[j R + r] mixes rest column O + r into kept
// column j), then with core rotations on (k = 1) the no x nc block (x[j no +
// v] mixes valence column nc + v into core column j).
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct mbf_block_table {
  mbf_block_table() = default;
  // Copies own their data: the block starts are rebased onto the copy.
  mbf_block_table(const mbf_block_table& o) : data(o.data), first(o.first) { rebase(o); }
  mbf_block_table& operator=(const mbf_block_table& o) {
    if (this != &o) {
      data = o.data;
      first = o.first;
      rebase(o);
    }
    return *this;
  }
  mbf_block_table(mbf_block_table&&) = default;
  mbf_block_table& operator=(mbf_block_table&&) = default;
  std::vector<double> data;
  // Block starts, one per (entry, l), then the end of the data.
  std::vector<double*> ptr;
  // Per entry: its first slot in ptr (absent entries take no slots).
  std::vector<int> first;
  double* at(int entry, int l) const { return ptr[static_cast<std::size_t>(first[entry] + l)]; }

 private:
  void rebase(const mbf_block_table& o) {
    ptr.resize(o.ptr.size());
    if (ptr.empty()) return;
    for (std::size_t i = 0; i < ptr.size(); ++i) ptr[i] = data.data() + (o.ptr[i] - o.ptr.front());
  }
};

// Count tables of a set of entries (elements or atoms): per entry its lmax
// (negative: absent) and per l rows of counts. nv may be null (no virtual
// class kept); the others must be given where they are read.
struct mbf_count_tables {
  const int* lmax = nullptr;
  const int* const* n = nullptr;
  const int* const* nc = nullptr;
  const int* const* no = nullptr;
  const int* const* nv = nullptr;
  int count = 0;
};

// Table of blocks of counts count[z][l] for l <= lmax[z]; returns the total
// number of doubles (with out null, only counts).
std::int64_t mbf_alloc_element_blocks(mbf_block_table* out, const int* const* count,
                                      const int* lmax, int n_entries, int mode);
// One block per list entry of size s_i (same modes); returns the total.
std::int64_t mbf_alloc_blocks(mbf_block_table* out, const int* sizes, int n_entries, int mode);
// One square a x a block per entry, a = rows[i][0]; returns the total.
std::int64_t mbf_alloc_square_blocks(mbf_block_table* out, const int* const* rows, int n_entries);

// E (n(2l+1) x k(2l+1), zeroed first): E[q(2l+1)+m, i(2l+1)+m] = B[q, i]
// for the n x k column-major block B.
void mbf_expand_shell_coef(double* E, const double* B, int n, int k, int l);
// Adjoint: B[q, i] += sum_m W[q(2l+1)+m, i(2l+1)+m] (B with leading
// dimension n); nothing when n < 1.
void mbf_reduce_shell_grad(const double* W, double* B, int n, int k, int l);

// U_out(z,l) = U_in(z,l) M for every present entry and l; mode > 0: M = I +
// A + A^2/2 with its columns orthonormalised in order, mode 0: M = I + A,
// mode < 0: M = A, where A is the antisymmetric generator of the entry's
// parameters. U_out may be U_in. Nothing happens when t.no is null.
void mbf_rotate_coefficients(const double* x, const mbf_block_table& U_out,
                             const mbf_block_table& U_in, const mbf_count_tables& t, int k,
                             int mode);
// g += d f(U(I + A)) / dx at x = 0, given the gradient G of f over U.
void mbf_rotation_gradient(double* g, const mbf_block_table& G, const mbf_block_table& U,
                           const mbf_count_tables& t, int k);
// Curvature term of a function of U along the parameter direction x: with Q
// = U^T G_occ and A the generator of x, T = -(A Q^T + Q^T A)/2, T <- T -
// T^T; the parameter blocks of T overwrite x and are added to out.
void mbf_rotation_curvature(double* out, double* x, const mbf_block_table& G,
                            const mbf_block_table& U, const mbf_count_tables& t, int k);

// Number of rotation parameters of the tables (the layout above).
int mbf_rotation_param_count(const mbf_count_tables& t, int k);

} // namespace talvero
