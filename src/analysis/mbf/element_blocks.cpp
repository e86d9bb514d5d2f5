/*
 * Lays out tables of small blocks in one contiguous array, and applies and differentiates
 * block-wise orbital rotations. The allocators turn counts into a list of block sizes, which one
 * shared routine places in memory. The rotation routines walk entries and l in the same order and
 * move an offset through one flat parameter vector, so that offset rule must stay identical in
 * each of them and in the parameter count.
 */
#include "analysis/mbf/element_blocks.hpp"

#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <algorithm>

namespace talvero {

namespace {

// A negative count gives an empty block rather than a negative size. For c = 3 the sizes are 9
// (mode 1), 6 (mode 0) and 3 (mode -1).
std::int64_t block_doubles(int c, int mode) {
  const std::int64_t n = c > 0 ? c : 0;
  if (mode > 0) return n * n;
  if (mode == 0) return n * (n + 1) / 2;
  return n;
}

// Lays out the table from the block sizes listed entry by entry.
std::int64_t lay_out(mbf_block_table* out, const std::vector<std::int64_t>& sizes,
                     std::vector<int> first) {
  std::int64_t total = 0;
  for (std::int64_t s : sizes) total += s;
  if (!out) return total;
  // Replaces earlier contents with zeros and may move the storage, so block pointers taken from
  // the table before this call must not be used again.
  out->data.assign(static_cast<std::size_t>(total), 0.0);
  out->ptr.resize(sizes.size() + 1);
  double* p = out->data.data();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out->ptr[i] = p;
    p += sizes[i];
  }
  out->ptr[sizes.size()] = p;
  out->first = std::move(first);
  return total;
}

int kept_element_blocks(const mbf_count_tables& t, int z, int l) { return t.nc[z][l] + t.no[z][l]; }

// Antisymmetric generator A = K - K^T (n x n) of one (entry, l) from x.
void build_generator(double* A, const double* x, int n, int nc, int no, int k) {
  // With n = 3, nc = no = 1 and k = 1, O = 2 and R = 1: x[0] goes to A(2,0), x[1] to A(2,1) and
  // x[2] to A(1,0), each with its negative mirrored. Mixing inside one class has no parameter and
  // stays zero.
  const int O = nc + no, R = n - O;
  std::fill(A, A + static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < O; ++j)
    for (int r = 0; r < R; ++r) {
      const double v = x[j * R + r];
      A[(O + r) + j * n] += v;
      A[j + (O + r) * n] -= v;
    }
  if (k == 1) {
    const double* y = x + R * O;
    for (int j = 0; j < nc; ++j)
      for (int v = 0; v < no; ++v) {
        const double a = y[j * no + v];
        A[(nc + v) + j * n] += a;
        A[j + (nc + v) * n] -= a;
      }
  }
}

// Must match the slots that build_generator and extract_params use, because the loops advance
// their offset by it. For n = 5, nc = 1, no = 2 it gives 2 * 3 = 6, plus 2 with k = 1.
int block_params(int n, int nc, int no, int k) {
  const int O = nc + no;
  return (n - O) * O + (k == 1 ? no * nc : 0);
}

// Copies the parameter blocks of the n x n matrix T into x (layout above).
void extract_params(double* x, const double* T, int n, int nc, int no, int k) {
  const int O = nc + no, R = n - O;
  for (int j = 0; j < O; ++j)
    for (int r = 0; r < R; ++r) x[j * R + r] = T[(O + r) + j * n];
  if (k == 1)
    for (int j = 0; j < nc; ++j)
      for (int v = 0; v < no; ++v) x[R * O + j * no + v] = T[(nc + v) + j * n];
}

} // namespace

std::int64_t mbf_alloc_element_blocks(mbf_block_table* out, const int* const* count,
                                      const int* lmax, int n_entries, int mode) {
  std::vector<std::int64_t> sizes;
  std::vector<int> first(static_cast<std::size_t>(std::max(n_entries, 0)));
  for (int z = 0; z < n_entries; ++z) {
    // Also set for absent entries, where it points at whatever follows, so at() must not be used
    // on them. An l with count zero still takes a slot, which keeps first + l valid.
    first[z] = static_cast<int>(sizes.size());
    for (int l = 0; l <= lmax[z]; ++l) sizes.push_back(block_doubles(count[z][l], mode));
  }
  return lay_out(out, sizes, std::move(first));
}

std::int64_t mbf_alloc_blocks(mbf_block_table* out, const int* sizes, int n_entries, int mode) {
  std::vector<std::int64_t> s;
  std::vector<int> first;
  for (int i = 0; i < n_entries; ++i) {
    first.push_back(i);
    s.push_back(block_doubles(sizes[i], mode));
  }
  return lay_out(out, s, std::move(first));
}

std::int64_t mbf_alloc_square_blocks(mbf_block_table* out, const int* const* rows, int n_entries) {
  std::vector<std::int64_t> s;
  std::vector<int> first;
  for (int i = 0; i < n_entries; ++i) {
    first.push_back(i);
    s.push_back(block_doubles(rows[i][0], 1));
  }
  return lay_out(out, s, std::move(first));
}

void mbf_expand_shell_coef(double* E, const double* B, int n, int k, int l) {
  const int d = 2 * l + 1;
  const std::size_t rows = static_cast<std::size_t>(n) * d, cols = static_cast<std::size_t>(k) * d;
  std::fill(E, E + rows * cols, 0.0);
  for (int i = 0; i < k; ++i)
    for (int q = 0; q < n; ++q) {
      // One radial coefficient serves all 2l+1 components, which do not mix. With n = 2, k = 1, l
      // = 1, E is 6 x 3 and B(1,0) lands at (3,0), (4,1) and (5,2).
      const double b = B[q + static_cast<std::size_t>(i) * n];
      for (int m = 0; m < d; ++m)
        E[(static_cast<std::size_t>(q) * d + m) + (static_cast<std::size_t>(i) * d + m) * rows] = b;
    }
}

void mbf_reduce_shell_grad(const double* W, double* B, int n, int k, int l) {
  if (n < 1) return;
  const int d = 2 * l + 1;
  const std::size_t rows = static_cast<std::size_t>(n) * d;
  for (int i = 0; i < k; ++i)
    for (int q = 0; q < n; ++q) {
      double s = 0.0;
      for (int m = 0; m < d; ++m)
        s += W[(static_cast<std::size_t>(q) * d + m) + (static_cast<std::size_t>(i) * d + m) * rows];
      B[q + static_cast<std::size_t>(i) * n] += s;
    }
}

void mbf_rotate_coefficients(const double* x, const mbf_block_table& U_out,
                             const mbf_block_table& U_in, const mbf_count_tables& t, int k,
                             int mode) {
  if (!t.no) return;
  std::size_t off = 0;
  std::vector<double> A, M, W;
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l], nc = t.nc[z][l], no = t.no[z][l];
      if (n < 1) continue;
      const std::size_t nn = static_cast<std::size_t>(n) * n;
      A.resize(nn);
      M.assign(nn, 0.0);
      W.resize(nn);
      build_generator(A.data(), x + off, n, nc, no, k);
      if (mode < 0) {
        M = A;
      } else {
        for (int i = 0; i < n; ++i) M[i + static_cast<std::size_t>(i) * n] = 1.0;
        for (std::size_t e = 0; e < nn; ++e) M[e] += A[e];
        if (mode > 0) {
          // With the half square, M^T M = I + A^4/4. For a single pair turned by 0.1 the squared
          // column norms are 1.000025, and the orthonormalisation below removes this remainder.
          mat_mult_blocked(A.data(), A.data(), W.data(), n, n, n, 0.5, 0.0, 1, 1, 1);
          for (std::size_t e = 0; e < nn; ++e) M[e] += W[e];
          orth_gram_schmidt_drop(nullptr, M.data(), n, n, 0.0);
        }
      }
      // The product goes through W because U_out may share storage with U_in.
      mat_mult_blocked(U_in.at(z, l), M.data(), W.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
      std::copy(W.begin(), W.end(), U_out.at(z, l));
      off += static_cast<std::size_t>(block_params(n, nc, no, k));
    }
}

void mbf_rotation_gradient(double* g, const mbf_block_table& G, const mbf_block_table& U,
                           const mbf_count_tables& t, int k) {
  std::size_t off = 0;
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l], nc = t.nc[z][l], no = t.no[z][l], O = kept_element_blocks(t, z, l), R = n - O;
      if (n < 1) continue;
      const double* u = U.at(z, l);
      // The kept-rest block uses the kept columns of G alone, which assumes that f does not depend
      // on the rest columns.
      const double* gu = G.at(z, l);
      // U_rest^T G_occ into the R x O block.
      mat_mult_blocked(u + static_cast<std::size_t>(O) * n, gu, g + off, R, n, O, 1.0, 1.0, -1, 1,
                       1);
      if (k == 1) {
        double* y = g + off + static_cast<std::size_t>(R) * O;
        const std::size_t vo = static_cast<std::size_t>(nc) * n;
        // Core and valence columns both carry a gradient: the turn adds valence to the core column
        // and takes core out of the valence column, hence the second product with its minus sign.
        mat_mult_blocked(u + vo, gu, y, no, n, nc, 1.0, 1.0, -1, 1, 1);
        mat_mult_blocked(gu + vo, u, y, no, n, nc, -1.0, 1.0, -1, 1, 1);
      }
      off += static_cast<std::size_t>(block_params(n, nc, no, k));
    }
}

void mbf_rotation_curvature(double* out, double* x, const mbf_block_table& G,
                            const mbf_block_table& U, const mbf_count_tables& t, int k) {
  std::size_t off = 0;
  std::vector<double> Q, A, T;
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l], nc = t.nc[z][l], no = t.no[z][l], O = kept_element_blocks(t, z, l);
      if (n < 1) continue;
      const std::size_t nn = static_cast<std::size_t>(n) * n;
      // The product below fills O columns; the others must be zero because the later products read
      // all n.
      Q.assign(nn, 0.0);
      A.resize(nn);
      T.resize(nn);
      mat_mult_blocked(U.at(z, l), G.at(z, l), Q.data(), n, n, O, 1.0, 0.0, -1, 1, 1);
      // Has to come before extract_params, which overwrites this stretch of x.
      build_generator(A.data(), x + off, n, nc, no, k);
      mat_mult_blocked(A.data(), Q.data(), T.data(), n, n, n, -0.5, 0.0, 1, -1, 1);
      mat_mult_blocked(Q.data(), A.data(), T.data(), n, n, n, -0.5, 1.0, -1, 1, 1);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) {
          // Both elements of the pair are read before either is overwritten, so T - T^T needs no
          // second matrix.
          const double d = T[i + j * n] - T[j + i * n];
          T[i + j * n] = d;
          T[j + i * n] = -d;
        }
      for (int i = 0; i < n; ++i) T[i + static_cast<std::size_t>(i) * n] = 0.0;
      const int np = block_params(n, nc, no, k);
      extract_params(x + off, T.data(), n, nc, no, k);
      for (int p = 0; p < np; ++p) out[off + p] += x[off + p];
      off += static_cast<std::size_t>(np);
    }
}

int mbf_rotation_param_count(const mbf_count_tables& t, int k) {
  int total = 0;
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l) total += block_params(t.n[z][l], t.nc[z][l], t.no[z][l], k);
  return total;
}

} // namespace talvero
