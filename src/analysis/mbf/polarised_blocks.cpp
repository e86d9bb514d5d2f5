/*
 * Works on one square coefficient block B_i per atom, whose leading columns are the kept functions
 * (core, then valence) and whose remaining columns are discarded. Angles define an antisymmetric
 * generator per atom, and the blocks are rotated from the right by it. Packed AO matrices are
 * transformed into the kept basis, and derivatives travel back the same way: from the transformed
 * matrix to the blocks, then from the blocks to the angles. The angle vector runs atom by atom in
 * one layout that the generator, the gradient and the curvature must share.
 */
#include "analysis/mbf/polarised_blocks.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Offsets of every atom in the AO order and in the two classes.
struct offsets {
  // ao has to stay declared before core and val, because the constructor initialises these two as
  // copies of it.
  std::vector<int> ao, core, val;
  int Nc = 0;
  explicit offsets(const mbf_polar_counts& k)
      : ao(static_cast<std::size_t>(k.natoms)), core(ao), val(ao) {
    int a = 0, c = 0, v = 0;
    for (int i = 0; i < k.natoms; ++i) {
      ao[i] = a, core[i] = c, val[i] = v;
      a += k.n[i], c += k.c[i], v += k.v[i];
    }
    Nc = c;
    // Valence positions start after the cores of all atoms. For c = {1,1}, v = {4,4}: Nc = 2 and
    // val = {2,6}, so function 1 of atom 1 lands at position 6.
    for (int& x : val) x += Nc;
  }
  // Class-basis position of function q (< m_i) of atom i.
  int pos(const mbf_polar_counts& k, int i, int q) const {
    return q < k.c[i] ? core[i] + q : val[i] + (q - k.c[i]);
  }
};

// T (nj x ni) = the AO block of rows of atom j, columns of atom i.
void copy_block(dvec& T, const double* A, int oj, int nj, int oi, int ni) {
  T.resize(static_cast<std::size_t>(nj) * ni);
  // A is packed, so mbf_pk has to accept the indices in either order; in a diagonal block both
  // triangles are read from the same elements.
  for (int q = 0; q < ni; ++q)
    for (int p = 0; p < nj; ++p) T[mbf_at(p, q, nj)] = A[mbf_pk(oj + p, oi + q)];
}

// C (m x n) = op(A) op(B) + beta C: ta, tb transpose; A is (ta ? k x m : m x
// k) with leading dimension lda, B (tb ? n x k : k x n) with ldb.
void gemm(double* C, int ldc, const double* A, int lda, bool ta, const double* B, int ldb, bool tb,
          int m, int kk, int n, double alpha, double beta) {
  for (int j = 0; j < n; ++j) {
    double* Cj = C + mbf_at(0, j, ldc);
    // With beta zero C is overwritten without being read, so callers may pass work arrays holding
    // old values. C must not overlap A or B, as it is filled while they are read.
    if (beta == 0.0)
      std::fill(Cj, Cj + m, 0.0);
    else if (beta != 1.0)
      for (int i = 0; i < m; ++i) Cj[i] *= beta;
    for (int p = 0; p < kk; ++p) {
      const double b = alpha * (tb ? B[mbf_at(j, p, ldb)] : B[mbf_at(p, j, ldb)]);
      if (b == 0.0) continue;
      if (!ta) {
        const double* Ap = A + mbf_at(0, p, lda);
        for (int i = 0; i < m; ++i) Cj[i] += Ap[i] * b;
      } else {
        for (int i = 0; i < m; ++i) Cj[i] += A[mbf_at(p, i, lda)] * b;
      }
    }
  }
}

// The antisymmetric generator of atom i (n x n) from its angles.
void generator(dvec& K, const double* x, const mbf_polar_counts& k, int i) {
  // The angles of an atom are an r x m block (discarded by kept) in column order, followed for a
  // split set by a v x c block (valence by core). With n = 5, c = 1, v = 1 and two kept functions
  // that is 6 + 1 = 7 angles. Pairs inside one class get no angle, and their elements stay zero.
  const int n = k.n[i], c = k.c[i], m = k.kept(i), r = n - m;
  K.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < m; ++j)
    for (int a = 0; a < r; ++a) {
      const double t = x[a + r * j];
      K[mbf_at(m + a, j, n)] = t;
      K[mbf_at(j, m + a, n)] = -t;
    }
  if (!k.split) return;
  const double* xs = x + static_cast<std::ptrdiff_t>(r) * m;
  const int v = k.v[i];
  for (int j = 0; j < c; ++j)
    for (int a = 0; a < v; ++a) {
      const double t = xs[a + v * j];
      K[mbf_at(c + a, j, n)] = t;
      K[mbf_at(j, c + a, n)] = -t;
    }
}

// The angle blocks of the n x n matrix Z of atom i: out[...] (+)= Z.
void angle_blocks(double* out, const dvec& Z, const mbf_polar_counts& k, int i, bool add) {
  // Reads a matrix back in the layout that generator takes in. Only the lower blocks are used, so
  // Z must already be antisymmetrised.
  const int n = k.n[i], c = k.c[i], m = k.kept(i), r = n - m;
  for (int j = 0; j < m; ++j)
    for (int a = 0; a < r; ++a) {
      double& o = out[a + r * j];
      o = (add ? o : 0.0) + Z[mbf_at(m + a, j, n)];
    }
  if (!k.split) return;
  double* xs = out + static_cast<std::ptrdiff_t>(r) * m;
  const int v = k.v[i];
  for (int j = 0; j < c; ++j)
    for (int a = 0; a < v; ++a) {
      double& o = xs[a + v * j];
      o = (add ? o : 0.0) + Z[mbf_at(c + a, j, n)];
    }
}

} // namespace

int mbf_polar_counts::core_total() const {
  int s = 0;
  for (int i = 0; i < natoms; ++i) s += c[i];
  return s;
}
int mbf_polar_counts::valence_total() const {
  int s = 0;
  for (int i = 0; i < natoms; ++i) s += v[i];
  return s;
}
int mbf_polar_counts::ao_total() const {
  int s = 0;
  for (int i = 0; i < natoms; ++i) s += n[i];
  return s;
}
int mbf_polar_counts::atom_angles(int i) const {
  // This count sets the stride through every angle vector and must match what generator reads.
  return (n[i] - kept(i)) * kept(i) + (split ? c[i] * v[i] : 0);
}
int mbf_polar_counts::angles() const {
  int s = 0;
  for (int i = 0; i < natoms; ++i) s += atom_angles(i);
  return s;
}

mbf_polar_blocks::mbf_polar_blocks(const mbf_polar_counts& k) {
  std::size_t total = 0;
  for (int i = 0; i < k.natoms; ++i) total += static_cast<std::size_t>(k.n[i]) * k.n[i];
  // The storage gets its full size before any pointer into it is taken; resizing data later would
  // leave the entries of at dangling.
  data.assign(total, 0.0);
  std::size_t o = 0;
  for (int i = 0; i < k.natoms; ++i) {
    at.push_back(data.data() + o);
    o += static_cast<std::size_t>(k.n[i]) * k.n[i];
  }
}
mbf_polar_blocks::mbf_polar_blocks(const mbf_polar_blocks& o) : data(o.data) {
  // Each pointer is rebuilt from its offset in the source storage; copying at as it is would make
  // the new object point into the old one.
  for (double* p : o.at) at.push_back(data.data() + (p - o.data.data()));
}
mbf_polar_blocks& mbf_polar_blocks::operator=(const mbf_polar_blocks& o) {
  if (this != &o) {
    data = o.data;
    // Assigning data may move the storage, so the old pointers are dropped and rebuilt.
    at.clear();
    for (double* p : o.at) at.push_back(data.data() + (p - o.data.data()));
  }
  return *this;
}
void mbf_polar_blocks::zero() { std::fill(data.begin(), data.end(), 0.0); }

void mbf_block_transform_sym(double* Y, const double* A, mbf_polar_set B,
                             const std::vector<double*>* I, const mbf_polar_counts& k) {
  const offsets o(k);
  dvec Aji, T, Z;
  for (int i = 0; i < k.natoms; ++i) {
    const int ni = k.n[i], mi = k.kept(i);
    for (int j = 0; j <= i; ++j) {
      const int nj = k.n[j], mj = k.kept(j);
      if (mi < 1 || mj < 1) continue;
      copy_block(Aji, A, o.ao[j], nj, o.ao[i], ni);
      T.resize(static_cast<std::size_t>(nj) * mi);
      Z.resize(static_cast<std::size_t>(mj) * mi);
      gemm(T.data(), nj, Aji.data(), nj, false, B[i], ni, false, nj, ni, mi, 1.0, 0.0);
      if (!I) {
        gemm(Z.data(), mj, B[j], nj, true, T.data(), nj, false, mj, nj, mi, 1.0, 0.0);
      } else {
        gemm(Z.data(), mj, (*I)[j], nj, true, T.data(), nj, false, mj, nj, mi, 1.0, 0.0);
        gemm(T.data(), nj, Aji.data(), nj, false, (*I)[i], ni, false, nj, ni, mi, 1.0, 0.0);
        gemm(Z.data(), mj, B[j], nj, true, T.data(), nj, false, mj, nj, mi, 1.0, 1.0);
      }
      // A core function of atom i can precede a valence function of atom j although j <= i, so the
      // packed index is formed from both positions. In a diagonal block each off-diagonal element
      // is written twice, with equal values up to rounding.
      for (int q = 0; q < mi; ++q)
        for (int p = 0; p < mj; ++p) Y[mbf_pk(o.pos(k, j, p), o.pos(k, i, q))] = Z[mbf_at(p, q, mj)];
    }
  }
}

void mbf_block_transform_sym_grad(const double* W, const double* A, mbf_polar_set B,
                                  mbf_polar_set G, const mbf_polar_counts& k) {
  const offsets o(k);
  dvec Aji, T, X;
  for (int i = 0; i < k.natoms; ++i) {
    const int ni = k.n[i], mi = k.kept(i);
    for (int j = 0; j <= i; ++j) {
      const int nj = k.n[j], mj = k.kept(j);
      if (mi < 1 || mj < 1) continue;
      X.resize(static_cast<std::size_t>(mj) * mi);
      // W counts over both triangles, so a pair of different atoms gets 2. A diagonal pair gets 1
      // because both updates below then add to the same block, which gives 2 A B W there as well.
      const double f = i == j ? 1.0 : 2.0;
      for (int q = 0; q < mi; ++q)
        for (int p = 0; p < mj; ++p)
          X[mbf_at(p, q, mj)] = f * W[mbf_pk(o.pos(k, j, p), o.pos(k, i, q))];
      copy_block(Aji, A, o.ao[j], nj, o.ao[i], ni);
      // T holds an nj x mi product first and an ni x mj one later, so it is sized for both.
      T.resize(static_cast<std::size_t>(std::max(nj, ni)) * std::max(mi, mj));
      // G_j += (A_ji B_i) X^T
      gemm(T.data(), nj, Aji.data(), nj, false, B[i], ni, false, nj, ni, mi, 1.0, 0.0);
      // Adds to G, so the caller sets the starting value; columns of discarded functions are not
      // touched.
      gemm(G[j], nj, T.data(), nj, false, X.data(), mj, true, nj, mi, mj, 1.0, 1.0);
      // G_i += (A_ji^T B_j) X
      gemm(T.data(), ni, Aji.data(), nj, true, B[j], nj, false, ni, nj, mj, 1.0, 0.0);
      gemm(G[i], ni, T.data(), ni, false, X.data(), mj, false, ni, mj, mi, 1.0, 1.0);
    }
  }
}

void mbf_block_rotate(const double* x, mbf_polar_set B_out, mbf_polar_set B_in,
                      const mbf_polar_counts& k, int mode) {
  dvec K, K2, T;
  const double* xi = x;
  for (int i = 0; i < k.natoms; ++i) {
    const int n = k.n[i];
    generator(K, xi, k, i);
    xi += k.atom_angles(i);
    if (n < 1) continue;
    // A negative mode gives B K, the first-order change alone; zero gives B (1 + K); a positive
    // mode gives B (1 + K + K^2/2) with the rotation orthonormalised. The square is formed before
    // the unit matrix is added.
    if (mode > 0) {
      K2.resize(K.size());
      gemm(K2.data(), n, K.data(), n, false, K.data(), n, false, n, n, n, 0.5, 0.0);
      for (std::size_t q = 0; q < K.size(); ++q) K[q] += K2[q];
    }
    if (mode >= 0)
      for (int q = 0; q < n; ++q) K[mbf_at(q, q, n)] += 1.0;
    // The truncated series is not exactly orthogonal: one angle of 0.1 gives a column (0.995, 0.1)
    // with squared norm 1.000025.
    if (mode > 0) orth_gram_schmidt_drop(nullptr, K.data(), n, n, 0.0);
    // The copy allows B_out and B_in to be the same blocks.
    T.assign(B_in[i], B_in[i] + static_cast<std::ptrdiff_t>(n) * n);
    gemm(B_out[i], n, T.data(), n, false, K.data(), n, false, n, n, n, 1.0, 0.0);
  }
}

void mbf_block_rotation_gradient(double* g, mbf_polar_set G, mbf_polar_set B,
                                 const mbf_polar_counts& k) {
  double* gi = g;
  for (int i = 0; i < k.natoms; ++i) {
    const int n = k.n[i], c = k.c[i], m = k.kept(i), r = n - m, v = k.v[i];
    const double* Bi = B[i];
    const double* Gi = G[i];
    for (int j = 0; j < m; ++j)
      for (int a = 0; a < r; ++a) {
        double s = 0.0;
        // The angle also turns the discarded column by -t, but that column does not enter the
        // transformed matrices, so there is no second term.
        for (int p = 0; p < n; ++p) s += Bi[mbf_at(p, m + a, n)] * Gi[mbf_at(p, j, n)];
        gi[a + r * j] += s;
      }
    if (k.split) {
      double* gs = gi + static_cast<std::ptrdiff_t>(r) * m;
      for (int j = 0; j < c; ++j)
        for (int a = 0; a < v; ++a) {
          // Core and valence columns are both kept and turn in opposite senses, hence the
          // difference of two products.
          double s = 0.0;
          for (int p = 0; p < n; ++p)
            s += Bi[mbf_at(p, c + a, n)] * Gi[mbf_at(p, j, n)] - Gi[mbf_at(p, c + a, n)] * Bi[mbf_at(p, j, n)];
          gs[a + v * j] += s;
        }
    }
    gi += k.atom_angles(i);
  }
}

// Adds to h the gradient of the second-order term K^2/2 of the rotation, contracted with the block
// derivative G. On entry x holds the angles of K; on return it holds this contribution instead, so
// a caller that still needs the angles must keep a copy.
void mbf_block_rotation_curvature(double* h, double* x, mbf_polar_set G, mbf_polar_set B,
                                  const mbf_polar_counts& k) {
  dvec Q, K, Z;
  double* xi = x;
  double* hi = h;
  for (int i = 0; i < k.natoms; ++i) {
    const int n = k.n[i], m = k.kept(i);
    const int na = k.atom_angles(i);
    if (n < 1) continue;
    Q.assign(static_cast<std::size_t>(n) * n, 0.0);
    // Only the kept columns of G are used; the other columns of Q stay zero from the assign.
    gemm(Q.data(), n, B[i], n, true, G[i], n, false, n, n, m, 1.0, 0.0);
    generator(K, xi, k, i);
    // Z = -(K Q^T + Q^T K)/2, then Z - Z^T.
    Z.resize(K.size());
    gemm(Z.data(), n, K.data(), n, false, Q.data(), n, true, n, n, n, -0.5, 0.0);
    gemm(Z.data(), n, Q.data(), n, true, K.data(), n, false, n, n, n, -0.5, 1.0);
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < q; ++p) {
        const double d = Z[mbf_at(p, q, n)] - Z[mbf_at(q, p, n)];
        Z[mbf_at(p, q, n)] = d;
        Z[mbf_at(q, p, n)] = -d;
      }
    for (int q = 0; q < n; ++q) Z[mbf_at(q, q, n)] = 0.0;
    // The angles of this atom are overwritten here, which is why generator reads them first.
    angle_blocks(xi, Z, k, i, false);
    for (int t = 0; t < na; ++t) hi[t] += xi[t];
    xi += na;
    hi += na;
  }
}

void mbf_atom_block_canonicalize(mbf_polar_set B, mbf_polar_set eps, const double* Fa,
                                 const double* Fb, const mbf_polar_counts& k) {
  const offsets o(k);
  dvec F, FB, Fp, P, V, w, Bg;
  for (int i = 0; i < k.natoms; ++i) {
    const int n = k.n[i], c = k.c[i], m = k.kept(i);
    if (n < 1) continue;
    F.resize(static_cast<std::size_t>(n) * n);
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) {
        const std::size_t e = mbf_pk(o.ao[i] + p, o.ao[i] + q);
        F[mbf_at(p, q, n)] = 0.5 * (Fa[e] + Fb[e]);
      }
    FB.resize(F.size());
    Fp.resize(F.size());
    // Fp = B^T F B is formed once, before any column changes. It stays valid for later groups
    // because each group changes only its own columns.
    gemm(FB.data(), n, F.data(), n, false, B[i], n, false, n, n, n, 1.0, 0.0);
    gemm(Fp.data(), n, B[i], n, true, FB.data(), n, false, n, n, n, 1.0, 0.0);
    int bounds[4] = {0, m, n, n};
    int ng = 2;
    // Groups are diagonalised separately, so the span of each is preserved and couplings between
    // groups remain. With n = 5, c = 1 and three kept functions a split set has groups of 1, 2 and
    // 2; unsplit, they are 3 and 2.
    if (k.split) bounds[0] = 0, bounds[1] = c, bounds[2] = m, bounds[3] = n, ng = 3;
    for (int g = 0; g < ng; ++g) {
      const int b0 = bounds[g], s = bounds[g + 1] - b0;
      if (s < 1) continue;
      P.resize(static_cast<std::size_t>(s) * (s + 1) / 2);
      for (int p = 0; p < s; ++p)
        for (int q = 0; q <= p; ++q) P[mbf_pk(p, q)] = Fp[mbf_at(b0 + p, b0 + q, n)];
      V.assign(static_cast<std::size_t>(s) * s, 0.0);
      w.resize(static_cast<std::size_t>(s));
      eig_jacobi(P.data(), V.data(), w.data(), s, 0);
      // Columns b0.. of B become B[:, group] V (vector t at V[t s]).
      Bg.assign(B[i] + mbf_at(0, b0, n), B[i] + mbf_at(0, b0 + s, n));
      gemm(B[i] + mbf_at(0, b0, n), n, Bg.data(), n, false, V.data(), s, false, n, s, s, 1.0, 0.0);
      // Energies are stored at the column positions of their vectors, so eps[i] needs room for n
      // values.
      std::copy(w.begin(), w.end(), eps[i] + b0);
    }
  }
}

} // namespace talvero
