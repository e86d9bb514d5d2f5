// Minimal-basis atomic orbitals. The master holds all matrices (column-major,
// column j of an r-row matrix at j*r); the diagonalisations are collective.
#include "analysis/minimal_basis/minimal_basis_orbitals.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atomic_records.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

std::size_t at(i64 i) { return static_cast<std::size_t>(i); }

// C (r x c) = A^T B with A (k x r) and B (k x c), all column-major.
Mat tmul(const double* A, const double* B, int k, int r, int c) {
  Mat C(at(i64(r) * c), 0.0);
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) {
      double s = 0.0;
      for (int t = 0; t < k; ++t) s += A[i64(i) * k + t] * B[i64(j) * k + t];
      C[at(i64(j) * r + i)] = s;
    }
  return C;
}

// C (r x c) = A B with A (r x k) and B (k x c).
Mat mul(const double* A, const double* B, int r, int k, int c) {
  Mat C(at(i64(r) * c), 0.0);
  for (int j = 0; j < c; ++j)
    for (int t = 0; t < k; ++t) {
      const double b = B[i64(j) * k + t];
      if (b == 0.0) continue;
      for (int i = 0; i < r; ++i) C[at(i64(j) * r + i)] += A[i64(t) * r + i] * b;
    }
  return C;
}

// S V for the packed symmetric S (n x n) and V (n x c).
Mat sym_mul(const double* S, const double* V, int n, int c) {
  Mat W(at(i64(n) * c), 0.0);
  for (int j = 0; j < c; ++j) {
    const double* v = V + i64(j) * n;
    double* w = W.data() + i64(j) * n;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k <= i; ++k) {
        const double s = S[i64(i) * (i + 1) / 2 + k];
        w[i] += s * v[k];
        if (k != i) w[k] += s * v[i];
      }
  }
  return W;
}

// Packed copy of the symmetric m x m column-major matrix A.
Mat packed(const Mat& A, int m) {
  Mat P(at(i64(m) * (m + 1) / 2));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) P[at(i64(i) * (i + 1) / 2 + j)] = A[at(i64(j) * m + i)];
  return P;
}

// Collective: eigenpairs of the master's symmetric m x m matrix A (vector
// k at V[k m]), eigenvalues ascending.
void eigen(const Mat& A, Mat& V, Mat& w, int m) {
  Mat P = run_state.master ? packed(A, m) : Mat(1);
  V.assign(at(std::max<i64>(i64(m) * m, 1)), 0.0);
  w.assign(at(std::max(m, 1)), 0.0);
  eig_sym_mpi(P.data(), V.data(), w.data(), m);
}

// Collective: the eigenvectors of A sorted by decreasing eigenvalue (largest
// component positive) and scaled by lambda^(-1/2), as the columns of the
// returned m x m matrix; directions with non-positive eigenvalue are zero.
Mat scaled_descending(const Mat& A, int m) {
  Mat V, w;
  eigen(A, V, w, m);
  if (!run_state.master) return {};
  eig_sort_vectors(V.data(), w.data(), m, m, -1);
  for (int k = 0; k < m; ++k) {
    const double f = w[at(k)] > 0.0 ? 1.0 / std::sqrt(w[at(k)]) : 0.0;
    for (int i = 0; i < m; ++i) V[at(i64(k) * m + i)] *= f;
  }
  return V;  // vector k contiguous = column k
}

// Stable order of decreasing weight.
std::vector<int> argsort_desc(const Mat& w) {
  std::vector<int> idx(w.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return w[at(a)] > w[at(b)]; });
  return idx;
}

// Minimal functions per atom: (l* + 1)^2 of its atomic orbitals.
int minimal_count(const shell_set_rec* set) {
  const int lv = set->l_star + 1;
  return set->nf_active - std::clamp(set->nf_active - lv * lv, 0, set->nf_active);
}

} // namespace

void prop_jacobi_polar_rotation(double* B, double* X, int m, int ld) {
  if (m < 2) return;
  for (int sweep = 0; sweep < 16; ++sweep) {
    // A step that only changes signs (s = 0 with c < 0, or the negation of
    // a line) still changes the block, so such a sweep does not end the
    // iteration.
    double largest = 0.0;
    bool reflected = false;
    for (int i = 0; i < m; ++i)
      for (int j = i + 1; j < m; ++j) {
        double* bi = B + i64(i) * ld;
        double* bj = B + i64(j) * ld;
        const double x = bi[j], y = bj[i];
        const double delta = bi[i] * bj[j] - x * y;
        double c, s;
        if (delta >= 0.0) {
          c = bi[i] + bj[j];
          s = y - x;
        } else {
          c = bj[j] - bi[i];
          s = -y - x;
        }
        const double h = std::hypot(c, s);
        if (h > 0.0) {
          c /= h;
          s /= h;
        } else {
          c = 1.0;
          s = 0.0;
        }
        vec_plane_rotate(bi, bj, m, s, c);
        vec_plane_rotate(X + i64(i) * ld, X + i64(j) * ld, m, s, c);
        // With a negative determinant the rotation is followed by the
        // negation of line i: the pair block then has a positive trace as
        // well as a positive determinant (negating line j instead leaves a
        // negative trace, and the sweeps cycle between sign patterns).
        if (delta < 0.0)
          for (int k = 0; k < m; ++k) {
            bi[k] = -bi[k];
            X[i64(i) * ld + k] = -X[i64(i) * ld + k];
          }
        largest = std::max(largest, std::fabs(s));
        reflected = reflected || delta < 0.0 || c < 0.0;
      }
    if (largest <= 1e-14 && !reflected) break;
  }
}

void prop_minimal_atomic_orbitals(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name,
                                  record_name<double> out_rec, record_name<double> orbital_rec,
                                  record_name<double> overlap_rec, int* nc_out, int* nf_out, int No,
                                  int mode) {
  (void)mode;  // the complementary set decides which occupied orbitals stay aside
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int n = basis->nf, N = basis->natom;
  std::vector<int> first(at(N) + 1, 0);
  int nc = 0;
  for (int A = 0; A < N; ++A) {
    const shell_set_rec* set = basis->sets[A];
    const int m = minimal_count(set);
    first[at(A) + 1] = first[at(A)] + m;
    nc += set->nf_active - m;
  }
  const int nf = first[at(N)];

  Mat Phi(at(i64(n) * n), 0.0), S, SPhi(Phi);
  if (master) {
    S.resize(at(i64(n) * (n + 1) / 2));
    rec_read(orbital_rec, 0, Phi.data(), i64(Phi.size()) * 8);
    rec_read(overlap_rec, 0, S.data(), i64(S.size()) * 8);
    std::printf("\n N=%d, Nf=%d, No=%d, Nc=%d, Nr=%d\n", n, nf, No, nc, N);
    SPhi = sym_mul(S.data(), Phi.data(), n, n);
  }
  orth_gram_schmidt_mpi(Phi.data(), SPhi.data(), n, n);

  Mat M;
  // The master's columns while the others wait: its stops end every process.
  run_master_only([&] {
    // Occupied orbitals with the largest weight in the complementary set go
    // first and are kept aside.
    Mat Xc(at(i64(n) * nc));
    if (nc > 0) scf_atomic_orbital_blocks(Xc.data(), nullptr, basis, 0, 2);
    const Mat SX = sym_mul(S.data(), Xc.data(), n, nc);
    const Mat Y = tmul(SX.data(), Phi.data(), n, nc, No);
    Mat w(at(No), 0.0);
    for (int i = 0; i < No; ++i)
      for (int k = 0; k < nc; ++k) w[at(i)] += Y[at(i64(i) * nc + k)] * Y[at(i64(i) * nc + k)];
    const std::vector<int> order = argsort_desc(w);
    std::vector<char> marked(at(No), 0);
    for (int k = 0; k < std::min(nc, No); ++k) marked[at(order[at(k)])] = 1;
    Mat occ(Phi.begin(), Phi.begin() + i64(n) * No);
    int col = 0;
    for (int pass = 1; pass >= 0; --pass)
      for (int i = 0; i < No; ++i)
        if (marked[at(i)] == pass)
          std::copy_n(occ.data() + i64(i) * n, n, Phi.data() + i64(col++) * n);
    M.resize(at(i64(n) * nf));
    scf_atomic_orbital_blocks(M.data(), nullptr, basis, 2, 3);
  });

  // Loewdin-orthonormal minimal set.
  Mat Sm, SM;
  if (master) {
    SM = sym_mul(S.data(), M.data(), n, nf);
    Sm = tmul(M.data(), SM.data(), n, nf, nf);
  }
  Mat V, w;
  eigen(Sm, V, w, nf);
  Mat Mt;
  if (master) {
    Mat half(at(i64(nf) * nf), 0.0);
    for (int k = 0; k < nf; ++k) {
      const double f = 1.0 / std::sqrt(std::fabs(w[at(k)]));
      for (int i = 0; i < nf; ++i)
        for (int j = 0; j < nf; ++j)
          half[at(i64(j) * nf + i)] += f * V[at(i64(k) * nf + i)] * V[at(i64(k) * nf + j)];
    }
    Mt = mul(M.data(), half.data(), n, nf, nf);
  }

  // Virtual combinations in decreasing overlap with the minimal space.
  const int nv = n - No;
  Mat O, K;
  if (master) {
    const Mat SMt = sym_mul(S.data(), Mt.data(), n, nf);
    O = tmul(Phi.data() + i64(n) * No, SMt.data(), n, nv, nf);
    K = tmul(O.data(), O.data(), nv, nf, nf);
  }
  const Mat Vk = scaled_descending(K, nf);
  Mat E;
  if (master) {
    const Mat OV = mul(O.data(), Vk.data(), nv, nf, nf);
    const Mat U = mul(Phi.data() + i64(n) * No, OV.data(), n, nv, nf);
    const int take = std::clamp(nc + nf - No, 0, std::min(nf, nv));
    std::copy_n(U.data(), i64(n) * take, Phi.data() + i64(n) * No);
    E.assign(Phi.begin() + i64(n) * nc, Phi.begin() + i64(n) * (nc + nf));
  }

  // Per atom: the normalised projections onto its minimal directions.
  Mat D;
  if (master) D = tmul(E.data(), SM.data(), n, nf, nf);
  for (int A = 0; A < N; ++A) {
    const int o = first[at(A)], m = first[at(A) + 1] - o;
    Mat Q;
    if (master) Q = tmul(D.data() + i64(o) * nf, D.data() + i64(o) * nf, nf, m, m);
    const Mat Vq = scaled_descending(Q, m);
    if (master) {
      const Mat DA = mul(D.data() + i64(o) * nf, Vq.data(), nf, m, m);
      std::copy(DA.begin(), DA.end(), D.begin() + i64(o) * nf);
    }
  }
  if (master) {
    E = mul(E.data(), D.data(), n, nf, nf);
    // Each atom's orbitals turned so that orbital k overlaps minimal
    // function k most.
    const Mat D2 = tmul(E.data(), SM.data(), n, nf, nf);
    for (int A = 0; A < N; ++A) {
      const int o = first[at(A)], m = first[at(A) + 1] - o;
      Mat B(at(i64(m) * m)), X(at(i64(m) * m), 0.0);
      for (int i = 0; i < m; ++i) {
        X[at(i64(i) * m + i)] = 1.0;
        for (int j = 0; j < m; ++j) B[at(i64(i) * m + j)] = D2[at(i64(o + j) * nf + o + i)];
      }
      prop_jacobi_polar_rotation(B.data(), X.data(), m, m);
      double r = 0.0;
      for (int j = 0; j < m; ++j) r = std::max(r, 1.0 - B[at(i64(j) * m + j)]);
      std::printf(" atom %3d: r=%8.6lf\n", A + 1, r);
      out_print_matrix(B.data(), m, -m, 0);
      Mat EA(E.begin() + i64(o) * n, E.begin() + i64(o + m) * n);
      for (int k = 0; k < m; ++k) {
        double* e = E.data() + i64(o + k) * n;
        std::fill_n(e, n, 0.0);
        for (int j = 0; j < m; ++j) {
          const double x = X[at(i64(k) * m + j)];
          for (int i = 0; i < n; ++i) e[i] += x * EA[at(i64(j) * n + i)];
        }
      }
    }
    rec_write(out_rec, 0, E.data(), i64(n) * nf * 8);
    std::fflush(stdout);
  }
  *nc_out = nc;
  *nf_out = nf;
  mem(mol, 0, -1);
}

} // namespace talvero
