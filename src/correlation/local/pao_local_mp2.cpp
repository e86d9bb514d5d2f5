// Local RI-MP2 over projected atomic orbitals: the pair-canonical bases,
// the overlap-carrying terms of the pair equations and the energy driver.
#include "correlation/local/pao_local_mp2.hpp"

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "correlation/local/local_mp2_pairs.hpp"
#include "correlation/local/pao_pair_kernels.hpp"
#include "correlation/record_names.hpp"
#include "correlation/local/ri_local_mp2.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_block_kernels.hpp"
#include "scf/local/local_three_index.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/local/ri_local_hf.hpp"
#include "scf/record_names.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The nbf of a layout over single projected functions.
int packed_order(const lri_pair_layout& L) { return L.W; }

// Every stored pair in block order: f(i, p, domain, n, canon offset).
template <class F>
void walk_pao_local_mp2(const lri_pair_layout& L, F&& f) {
  // Room for two orbital domains of up to W functions, as pair_domain requires; the extra slot
  // keeps the buffer non-empty when W is 0.
  std::vector<int> D(2 * static_cast<std::size_t>(L.W) + 1);
  // Offset in doubles into the canonical record, where a pair holds n orbital energies followed by
  // its n x n vectors. Pairs of size 3, 2, ... start at 0, 12, 18, ... The writer and the reader
  // of that record both take the offset from this walk, so they cannot disagree on it.
  i64 co = 0;
  // The held orbital runs slowest, in the order of offsets[i + p N_o]. Pairs with an empty domain
  // are passed on too, with n = 0, so callbacks that touch blocks return early for them.
  for (int p = 0; p < L.Nl; ++p)
    for (int i = 0; i < L.No; ++i) {
      const int n = L.pair_domain(i, L.items[p], D.data());
      f(i, p, D.data(), n, co);
      co += n + i64(n) * n;
    }
}

// Sizes each work block to nn doubles (storage kept across pairs).
void size_blocks(i64 nn, std::initializer_list<std::vector<double>*> blocks) {
  // Growing or shrinking leaves old values from the previous pair in place, so the first use of a
  // block has to overwrite it, by a read or by a product with beta = 0.
  for (std::vector<double>* b : blocks) b->resize(static_cast<std::size_t>(nn));
}

// Dense rows x cols sub-matrix of a packed matrix over index lists.
void packed_sub_pao_local_mp2(const std::vector<double>& A, const int* r, int nr, const int* c, int nc,
                std::vector<double>& out) {
  out.resize(static_cast<std::size_t>(i64(nr) * nc));
  // lri_pk accepts either index order, so the result is the full rectangle although A stores one
  // triangle; with equal lists it is a full symmetric matrix.
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) out[i + i64(nr) * j] = A[lri_pk(r[i], c[j])];
}

// C (m x n) := alpha op(A) op(B) + beta C with inner dimension k; the callers pass ca or cb = -1
// to use that factor transposed. An empty result is skipped here, so callers need no guard for it.
void mult(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
          double beta, int ca = 1, int cb = 1) {
  if (m > 0 && n > 0) mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ca, cb, 1);
}

} // namespace

// Builds for each stored pair a basis U with U^T S U = 1 and U^T F U = diag(e) on the
// non-redundant part of its domain. The projected functions are linearly dependent, so the overlap
// is diagonalised first and its small eigenvalues are dropped; the Fock matrix is then
// diagonalised in what is left. Writes e and U per pair and puts the number of kept directions
// into the layout record, which is therefore changed by this call.
void lri_pao_pair_canonical_virtuals(const char* canon, const char* layout, const char* s,
                                     const char* f, double threshold) {
  const lri_pao_pair_layout PL = lri_read_pao_pair_layout(layout);
  const lri_pair_layout L = PL.functions();
  const int nbf = packed_order(L);
  // A first walk that just adds up sizes, because the record is allocated in one piece before the
  // pairs are written.
  i64 total = 0;
  walk_pao_local_mp2(L, [&](int, int, const int*, int n, i64) { total += n + i64(n) * n; });
  rec_alloc(canon, 8 * total);
  // Collective reads: a process that holds no orbital must still get here, or the others would
  // wait for it.
  const std::vector<double> S = lri_read_shared(s, i64(nbf) * (nbf + 1) / 2);
  const std::vector<double> F = lri_read_shared(f, i64(nbf) * (nbf + 1) / 2);
  std::vector<int> counts(static_cast<std::size_t>(i64(L.No) * L.Nl), 0);
  std::vector<double> Sp, Fp, V, w, FX, Ft, e;
  walk_pao_local_mp2(L, [&](int i, int p, const int* D, int n, i64 co) {
    if (n == 0) return;
    // The pair's overlap as a packed lower triangle. S is looked up through the domain list, so
    // element (r, c) is the overlap of functions D[r] and D[c].
    Sp.resize(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c) Sp[lri_pk(r, c)] = S[lri_pk(D[r], D[c])];
    V.assign(static_cast<std::size_t>(i64(n) * n), 0.0);
    w.assign(n, 0.0);
    eig_jacobi(Sp.data(), V.data(), w.data(), n, 0);
    // The count below stops at the first eigenvalue under the threshold, so they must come in
    // descending order. With 1.9, 0.1, 1e-10 and a threshold of 1e-8, m becomes 2.
    eig_sort_vectors(V.data(), w.data(), n, n, -1);
    int m = 0;
    while (m < n && w[m] >= threshold) ++m;
    for (int c = 0; c < m; ++c) {
      // Scaling by 1/sqrt(w) gives X^T S X = 1 for the kept vectors. The threshold has to be
      // positive, since it is what keeps w away from zero here.
      const double sc = 1.0 / std::sqrt(w[c]);
      for (int r = 0; r < n; ++r) V[r + i64(n) * c] *= sc;
    }
    // The dropped directions stay in the record as zero columns with energy 0. Blocks thus keep
    // the size n x n for every pair, and the back transformation gets no contribution from them.
    std::fill(V.begin() + i64(n) * m, V.end(), 0.0);
    e.assign(n, 0.0);
    if (m > 0) {
      // F~ = X^T F_p X in the non-redundant basis, then its eigenvectors.
      packed_sub_pao_local_mp2(F, D, n, D, n, Fp);
      FX.resize(static_cast<std::size_t>(i64(n) * m));
      mult(Fp.data(), V.data(), FX.data(), n, n, m, 1.0, 0.0);
      Ft.resize(static_cast<std::size_t>(i64(m) * (m + 1) / 2));
      // The transformed Fock matrix is symmetric, so its lower triangle is enough; it is also the
      // packed form the eigenvalue routine takes.
      for (int r = 0; r < m; ++r)
        for (int c = 0; c <= r; ++c) {
          double d = 0.0;
          for (int k = 0; k < n; ++k) d += V[k + i64(n) * r] * FX[k + i64(n) * c];
          Ft[lri_pk(r, c)] = d;
        }
      // The rotations are applied to the first m columns of V, which have n rows, so V turns from
      // the orthonormal basis X into X times the eigenvectors. That product is what gets stored as
      // U.
      eig_jacobi(Ft.data(), V.data(), e.data(), m, n);
    }
    // Same index order as the block offsets. A pair with an empty domain keeps the initial 0.
    counts[i + i64(L.No) * p] = m;
    rec_write(canon, 8 * co, e.data(), 8 * i64(n));
    rec_write(canon, 8 * (co + n), V.data(), 8 * i64(n) * n);
  });
  lri_write_pao_pair_counts(layout, PL, counts);
  // The counts of the master's own pairs (N_o x N_local).
  if (!run_state.master) return;
  std::printf("nv:\n");
  out_print_int_matrix(counts.data(), L.No, L.Nl, 4);
}

// Turns the gradient into a step: x = U H U^T with H(a, b) = (U^T g U)(a, b) / (F_ii + F_jj - e_a
// - e_b). In the pair-canonical basis the diagonal part of the pair equations is inverted exactly;
// what remains is the coupling to other occupied orbitals. Needs the record of
// lri_pao_pair_canonical_virtuals for the same layout.
void lri_pao_pair_blocks_precondition(record_name<double> x, record_name<double> g, record_name<double> canon,
                                      record_name<int> layout, record_name<double> foo) {
  const lri_pair_layout L = lri_read_pao_pair_layout(layout).functions();
  const std::vector<double> Fo = lri_read_shared(foo, i64(L.No) * (L.No + 1) / 2);
  // The last offset is the total length in doubles of this process's blocks.
  if (!rec_exists(x)) rec_alloc(x, 8 * L.off.back());
  std::vector<double> e, U, G, T, H;
  walk_pao_local_mp2(L, [&](int i, int p, const int*, int n, i64 co) {
    if (n == 0) return;
    const i64 nn = i64(n) * n;
    e.resize(n);
    size_blocks(nn, {&U, &G, &T, &H});
    rec_read(canon, 8 * co, e.data(), 8 * i64(n));
    rec_read(canon, 8 * (co + n), U.data(), 8 * nn);
    lri_read_pair_block(g, L, i, p, G.data(), n);
    // The occupied part comes first in the denominator, so with occupied energies below the
    // virtual ones the quotient is negative and x points against the gradient. For F_ii = F_jj =
    // -0.5, e_a = 0.3 and e_b = 0.7 the divisor is -1 - 1 = -2.
    const double fij = Fo[lri_pk(i, i)] + Fo[lri_pk(L.items[p], L.items[p])];
    mult(G.data(), U.data(), T.data(), n, n, n, 1.0, 0.0);
    mult(U.data(), T.data(), H.data(), n, n, n, 1.0, 0.0, -1, 1);
    // Dropped directions have zero columns in U: their entries vanish.
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a) H[a + i64(n) * b] /= fij - e[a] - e[b];
    mult(U.data(), H.data(), T.data(), n, n, n, 1.0, 0.0);
    mult(T.data(), U.data(), G.data(), n, n, n, 1.0, 0.0, 1, -1);
    lri_write_pair_block(x, L, i, p, G.data(), n);
  });
}

// Adds the terms of the pair's own block, y += F x S + S x F. The overlap appears because the
// projected functions are not orthogonal; with S = 1 this reduces to F x + x F. It adds to y, so
// it has to run after the occupied coupling, which overwrites y.
void lri_pao_pair_blocks_add_fock_overlap(record_name<double> y, record_name<double> x, record_name<int> layout,
                                          record_name<double> s, record_name<double> f) {
  const lri_pair_layout L = lri_read_pao_pair_layout(layout).functions();
  const int nbf = packed_order(L);
  const std::vector<double> S = lri_read_shared(s, i64(nbf) * (nbf + 1) / 2);
  const std::vector<double> F = lri_read_shared(f, i64(nbf) * (nbf + 1) / 2);
  std::vector<double> Sp, Fp, X, Y, T;
  walk_pao_local_mp2(L, [&](int i, int p, const int* D, int n, i64) {
    if (n == 0) return;
    const i64 nn = i64(n) * n;
    packed_sub_pao_local_mp2(S, D, n, D, n, Sp);
    packed_sub_pao_local_mp2(F, D, n, D, n, Fp);
    size_blocks(nn, {&X, &Y, &T});
    lri_read_pair_block(x, L, i, p, X.data(), n);
    lri_read_pair_block(y, L, i, p, Y.data(), n);
    // T is used for both half products in turn: F x is finished with before S x replaces it.
    mult(Fp.data(), X.data(), T.data(), n, n, n, 1.0, 0.0);
    mult(T.data(), Sp.data(), Y.data(), n, n, n, 1.0, 1.0);
    mult(Sp.data(), X.data(), T.data(), n, n, n, 1.0, 0.0);
    mult(T.data(), Fp.data(), Y.data(), n, n, n, 1.0, 1.0);
    lri_write_pair_block(y, L, i, p, Y.data(), n);
  });
}

namespace {

// Runs a block step of the orthogonal form on the layout over single
// functions, written for the step into "tmp_Innoo" and freed after it.
template <class F>
void on_function_layout(const char* layout, F&& step) {
  // The orthogonal-form routines expect lists of single functions, whereas the layout here groups
  // them by atom. The amplitude and gradient blocks are the same in both views, so only the layout
  // is rewritten. There is one temporary record, so these steps must not be nested.
  lri_write_pair_layout(rec::tmp_Innoo, lri_read_pao_pair_layout(layout).functions());
  step(rec::tmp_Innoo.text);
  rec_free(rec::tmp_Innoo);
}

} // namespace

void lri_pao_pair_blocks_axpby(const char* y, const char* x, const char* layout, double a,
                               double b) {
  // y first, so that the temporary layout is the newest record.
  rec_alloc(y, 8 * lri_read_pao_pair_layout(layout).off.back());
  on_function_layout(layout, [&](const char* fl) { lri_pair_blocks_axpby(y, x, fl, a, b); });
}

// The value arrives on the master alone; elsewhere *result keeps what the caller put there.
void lri_pao_pair_blocks_dot(const char* x, const char* y, const char* layout, double* result) {
  on_function_layout(layout, [&](const char* fl) { lri_pair_blocks_dot(x, y, fl, result); });
}

// Makes y_ji the transpose of y_ij. The one-sided factor in lri_pao_pair_blocks_occupied_coupling
// relies on this step.
void lri_pao_pair_blocks_symmetrize(const char* y, const char* layout) {
  on_function_layout(layout, [&](const char* fl) { lri_pair_blocks_symmetrize(y, fl); });
}

namespace {

// Shared overlap S and occupied Fock matrix with the coupling lists N(k)
// and, per atom, the atoms whose overlap block reaches the threshold in
// its sum of squares.
struct pao_coupling {
  // The members are initialised in the order of declaration, and Nk is built from Fo, so Fo has to
  // stay declared before Nk.
  std::vector<double> S, Fo;
  std::vector<std::vector<int>> Nk;
  // nb holds W slots per atom for its list of overlapping atoms, and nbc the number of slots in
  // use; W is the number of atoms in this layout.
  std::vector<int> nb, nbc;
  // Collective through the two shared reads. One threshold serves both screenings, that of the
  // Fock elements and that of the overlap blocks.
  pao_coupling(const lri_pao_pair_layout& P, const char* s, const char* foo, double threshold)
      : S(lri_read_shared(s, i64(P.nbf()) * (P.nbf() + 1) / 2)),
        Fo(lri_read_shared(foo, i64(P.No) * (P.No + 1) / 2)),
        Nk(lri_fock_coupling_lists(Fo, P.No, threshold)),
        nb(static_cast<std::size_t>(i64(P.W) * P.W)), nbc(P.W) {
    lri_significant_packed_blocks(S.data(), P.aoff.data(), nb.data(), nbc.data(), P.W, threshold);
  }
};

// Pair domains D_ij and overlap-extended domains E_ij (atoms) of every i
// with one held j, and their function counts.
struct pao_item_domains {
  std::vector<std::vector<int>> D, E;
  // Function counts of D and E, the dimensions of the matrices; nd() and ne() give the atom counts
  // that go with the lists. The two kinds must not be mixed up in the block routines, which take
  // lists and atom counts.
  std::vector<int> n, m;
  void build(const lri_pao_pair_layout& P, const pao_coupling& c, int j) {
    D.resize(P.No);
    E.resize(P.No);
    n.resize(P.No);
    m.resize(P.No);
    // E is the union of the overlap neighbours of the atoms in D. With D = {0, 1}, neighbours {0,
    // 1, 2} of atom 0 and {0, 1, 3} of atom 1, E = {0, 1, 2, 3}. The lists are filled at their
    // largest possible length and then cut to the atoms found.
    for (int i = 0; i < P.No; ++i) {
      D[i].resize(static_cast<std::size_t>(P.W) + 1);
      D[i].resize(P.pair_atoms(i, j, D[i].data()));
      E[i].resize(static_cast<std::size_t>(P.W) + 1);
      int ne = 0;
      const int nd = static_cast<int>(D[i].size());
      lri_row_union_lists(E[i].data(), &ne, c.nb.data(), c.nbc.data(), D[i].data(), &nd, P.W, P.W,
                          1);
      E[i].resize(ne);
      n[i] = vec_segment_total(P.aoff.data(), D[i].data(), nd);
      m[i] = vec_segment_total(P.aoff.data(), E[i].data(), ne);
    }
  }
  int nd(int i) const { return static_cast<int>(D[i].size()); }
  int ne(int i) const { return static_cast<int>(E[i].size()); }
};

// S(D_kj, E_kj), n_k x m_k.
void overlap_to_extended(const lri_pao_pair_layout& P, const pao_coupling& c,
                         const pao_item_domains& d, int k, std::vector<double>& out) {
  // Valid for the orbital j last passed to build(), whose lists and counts it uses.
  out.resize(static_cast<std::size_t>(i64(d.n[k]) * d.m[k]));
  lri_packed_submatrix_by_shell_pairs(c.S.data(), out.data(), P.aoff.data(), d.D[k].data(),
                                      d.E[k].data(), d.nd(k), d.ne(k));
}

} // namespace

// Forms y_ij = -2 sum_k F_ik S(D_ij, D_kj) x_kj S(D_kj, D_ij). The dressed block Z depends on k
// and j but not on i, so it is made once per k over the extended domain and then cut to each
// coupled D_ij. As j is fixed, the blocks x_kj needed are on this process and nothing is sent.
void lri_pao_pair_blocks_occupied_coupling(record_name<double> y, record_name<double> x, record_name<int> layout,
                                           record_name<double> s, record_name<double> foo, double threshold) {
  const lri_pao_pair_layout P = lri_read_pao_pair_layout(layout);
  const lri_pair_layout L = P.functions();
  const int No = P.No;
  const pao_coupling c(P, s, foo, threshold);
  if (!rec_exists(y)) rec_alloc(y, 8 * L.off.back());
  pao_item_domains d;
  std::vector<std::vector<double>> Y(No);
  std::vector<double> Xk, Sde, T, Z;
  for (int p = 0; p < P.Nl; ++p) {
    d.build(P, c, P.items[p]);
    // The blocks gather contributions from several k, so they start at zero and are written after
    // the k loop. A pair without any coupling is thereby written as zeros, which matters since y
    // may hold values of an earlier iteration.
    for (int i = 0; i < No; ++i) Y[i].assign(static_cast<std::size_t>(i64(d.n[i]) * d.n[i]), 0.0);
    for (int k = 0; k < No; ++k) {
      const int nk = d.n[k], mk = d.m[k];
      if (nk == 0) continue;
      Xk.resize(static_cast<std::size_t>(i64(nk) * nk));
      lri_read_pair_block(x, L, k, p, Xk.data(), nk);
      // Z = S(E_kj, D_kj) x_kj S(D_kj, E_kj), then its part on each D_ij.
      overlap_to_extended(P, c, d, k, Sde);
      T.resize(static_cast<std::size_t>(i64(nk) * mk));
      Z.resize(static_cast<std::size_t>(i64(mk) * mk));
      mult(Xk.data(), Sde.data(), T.data(), nk, nk, mk, 1.0, 0.0);
      mult(Sde.data(), T.data(), Z.data(), mk, nk, mk, 1.0, 0.0, -1, 1);
      // The list includes k itself, which gives the diagonal term. Atoms of D_ij outside E_kj
      // receive nothing, their overlap with D_kj being below the threshold. The factor -2 covers
      // the F_ik and the F_jk sums together: the later symmetrisation averages y_ij with y_ji^T,
      // leaving each with a factor of -1.
      for (int i : c.Nk[k])
        if (d.n[i] > 0)
          ri_block_matrix_add_segments(Y[i].data(), Z.data(), P.aoff.data(), d.D[i].data(),
                                       d.E[k].data(), d.nd(i), -2.0 * c.Fo[lri_pk(k, i)], d.ne(k));
    }
    for (int i = 0; i < No; ++i) lri_write_pair_block(y, L, i, p, Y[i].data(), d.n[i]);
  }
}

// Sums over the stored pairs D = 2 T~^T S T and W = 2 T~^T F T, with T~ from
// lri_pao_amplitude_combination, and collects both on the master as packed matrices over the
// projected functions. In the gradient D multiplies F and W multiplies S. The record w_out is
// completed by lri_pao_occupied_density, which must come later.
void lri_pao_pair_densities(record_name<double> t, record_name<int> layout, record_name<double> s, record_name<double> f,
                            record_name<double> w_out, record_name<double> d_out) {
  const lri_pao_pair_layout P = lri_read_pao_pair_layout(layout);
  const lri_pair_layout L = P.functions();
  const int nbf = P.nbf();
  const i64 np = i64(nbf) * (nbf + 1) / 2;
  const std::vector<double> S = lri_read_shared(s, np);
  const std::vector<double> F = lri_read_shared(f, np);
  std::vector<double> D(static_cast<std::size_t>(np), 0.0), W(D);
  std::vector<double> T, Tt, Sp, Fp, X, Dp, Wp, Pk;
  std::vector<int> A(static_cast<std::size_t>(P.W) + 1);
  walk_pao_local_mp2(L, [&](int i, int p, const int* U, int n, i64) {
    if (n == 0) return;
    const i64 nn = i64(n) * n;
    size_blocks(nn, {&T, &X, &Dp, &Wp});
    lri_read_pair_block(t, L, i, p, T.data(), n);
    lri_pao_amplitude_combination(T.data(), n, Tt);
    packed_sub_pao_local_mp2(S, U, n, U, n, Sp);
    packed_sub_pao_local_mp2(F, U, n, U, n, Fp);
    // X serves both products: S T goes into D, then F T takes its place and goes into W.
    mult(Sp.data(), T.data(), X.data(), n, n, n, 1.0, 0.0);
    mult(Tt.data(), X.data(), Dp.data(), n, n, n, 2.0, 0.0, -1, 1);
    mult(Fp.data(), T.data(), X.data(), n, n, n, 1.0, 0.0);
    mult(Tt.data(), X.data(), Wp.data(), n, n, n, 2.0, 0.0, -1, 1);
    // Lower triangles of the products onto the pair domain's functions.
    const int na = P.pair_atoms(i, P.items[p], A.data());
    for (const auto& [full, B] : {std::pair{&D, &Dp}, std::pair{&W, &Wp}}) {
      Pk.resize(static_cast<std::size_t>(nn + n) / 2);
      i64 e = 0;
      // Row by row the running index e equals r(r+1)/2 + c; element (2, 1), for example, is the
      // fifth one and lands at 4.
      for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c) Pk[e++] = (*B)[r + i64(n) * c];
      ri_packed_scatter_add_by_shells(full->data(), Pk.data(), P.aoff.data(), A.data(), na);
    }
  });
  if (np > 0) {
    // Sums over the processes onto process 0. These are collective and must stay ahead of the
    // return of the other processes below.
    message_long(D.data(), np, MSG_DOUBLE, 0, '+');
    message_long(W.data(), np, MSG_DOUBLE, 0, '+');
  }
  if (!run_state.master) return;
  for (const auto& [name, v] : {std::pair{w_out, &W}, std::pair{d_out, &D}}) {
    if (!rec_exists(name)) rec_alloc(name, 8 * np);
    if (np > 0) rec_write(name, 0, v->data(), 8 * np);
  }
  std::printf("Wnn:\n");
  out_print_matrix(W.data(), nbf, 0, 0);
  std::printf("Dnn:\n");
  out_print_matrix(D.data(), nbf, 0, 0);
}

// Handles the occupied coupling term of the energy, whose value depends on F_oo and on S. The
// derivative with respect to F_oo gives d_oo, and the one with respect to S is added to the record
// w. As w is read, increased and written back, lri_pao_pair_densities has to fill it first, and a
// second call would add the contribution again.
void lri_pao_occupied_density(record_name<double> t, record_name<int> layout, record_name<double> s, record_name<double> foo,
                              record_name<double> w, record_name<double> d_oo, double threshold) {
  const lri_pao_pair_layout P = lri_read_pao_pair_layout(layout);
  const lri_pair_layout L = P.functions();
  const int No = P.No, nbf = P.nbf();
  const i64 np = i64(nbf) * (nbf + 1) / 2;
  const pao_coupling c(P, s, foo, threshold);
  // acc(k, o): the derivative with respect to F_ko; W: with respect to the
  // symmetric S, the master's from the densities already there.
  std::vector<double> acc(static_cast<std::size_t>(i64(No) * No), 0.0);
  std::vector<double> W(static_cast<std::size_t>(np), 0.0);
  // The other processes keep zeros, so the sum over processes below counts the stored part once.
  if (run_state.master && np > 0) rec_read(w, 0, W.data(), 8 * np);
  pao_item_domains d;
  std::vector<std::vector<double>> T(No);
  std::vector<double> Tt, Sde, A, Z, Q, B, C, R;
  for (int p = 0; p < P.Nl; ++p) {
    d.build(P, c, P.items[p]);
    // All blocks of this j are loaded before the k loop, because the inner loop combines the block
    // of k with those of its coupled orbitals o.
    for (int i = 0; i < No; ++i) {
      T[i].resize(static_cast<std::size_t>(i64(d.n[i]) * d.n[i]));
      lri_read_pair_block(t, L, i, p, T[i].data(), d.n[i]);
    }
    for (int k = 0; k < No; ++k) {
      const int nk = d.n[k], mk = d.m[k];
      if (nk == 0) continue;
      lri_pao_amplitude_combination(T[k].data(), nk, Tt);
      // A = S(E, D) T~, Z = A S(D, E) over the extended domain E = E_kj.
      overlap_to_extended(P, c, d, k, Sde);
      A.resize(static_cast<std::size_t>(i64(mk) * nk));
      Z.resize(static_cast<std::size_t>(i64(mk) * mk));
      mult(Sde.data(), Tt.data(), A.data(), mk, nk, nk, 1.0, 0.0, -1, 1);
      mult(A.data(), Sde.data(), Z.data(), mk, nk, mk, 1.0, 0.0);
      // Q gathers -sum_o F_ko T_oj on the extended domain of k, so that the overlap derivative
      // takes one pair of products per k instead of one per (k, o).
      Q.assign(static_cast<std::size_t>(i64(mk) * mk), 0.0);
      for (int o : c.Nk[k]) {
        const int no = d.n[o];
        if (no == 0) continue;
        const double fko = c.Fo[lri_pk(k, o)];
        // B is Z cut to D_oj. Its elementwise product with T_oj is the coupling integral of the
        // two amplitude blocks, that is, the factor that multiplies F_ko in the energy.
        B.assign(static_cast<std::size_t>(i64(no) * no), 0.0);
        ri_block_matrix_add_segments(B.data(), Z.data(), P.aoff.data(), d.D[o].data(),
                                     d.E[k].data(), d.nd(o), 1.0, d.ne(k));
        double dot = 0.0;
        for (i64 e = 0; e < i64(no) * no; ++e) dot += T[o][e] * B[e];
        acc[k + i64(No) * o] -= 2.0 * dot;
        ri_block_matrix_add_segments(Q.data(), T[o].data(), P.aoff.data(), d.E[k].data(),
                                     d.D[o].data(), d.ne(k), -fko, d.nd(o));
      }
      // R = Q^T A + Q S(E, D) T~^T onto rows E, columns D of W.
      C.resize(static_cast<std::size_t>(i64(mk) * nk));
      R.resize(C.size());
      mult(Sde.data(), Tt.data(), C.data(), mk, nk, nk, 1.0, 0.0, -1, -1);
      mult(Q.data(), A.data(), R.data(), mk, mk, nk, 1.0, 0.0, -1, 1);
      mult(Q.data(), C.data(), R.data(), mk, mk, nk, 1.0, 1.0);
      ri_packed_scatter_add_rect(W.data(), R.data(), P.aoff.data(), d.D[k].data(), d.E[k].data(),
                                 d.nd(k), d.ne(k));
    }
  }
  if (!acc.empty()) message_long(acc.data(), i64(acc.size()), MSG_DOUBLE, 0, '+');
  if (np > 0) message_long(W.data(), np, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  // A slot of the symmetric F_oo stands for (k, o) and (o, k), whose
  // accumulators differ where the extended domains drop atoms: their mean.
  std::vector<double> Doo(static_cast<std::size_t>(i64(No) * (No + 1) / 2), 0.0);
  // With acc(2, 1) = -0.03 and acc(1, 2) = -0.05 the slot gets -0.04; a diagonal element is
  // averaged with itself and stays as it is.
  for (int k = 0; k < No; ++k)
    for (int o = 0; o <= k; ++o)
      Doo[lri_pk(k, o)] = 0.5 * (acc[k + i64(No) * o] + acc[o + i64(No) * k]);
  if (!rec_exists(d_oo)) rec_alloc(d_oo, 8 * i64(Doo.size()));
  if (!Doo.empty()) rec_write(d_oo, 0, Doo.data(), 8 * i64(Doo.size()));
  if (np > 0) rec_write(w, 0, W.data(), 8 * np);
}

namespace {

// Master: the atoms of each localised orbital whose population
// sum over mu in A of (S^1/2 c)_mu^2 reaches factor times its largest one,
// written as the atom domains (sizes, then lists of natoms slots padded
// with 0); prints "Qro:" and "kro:".
void orbital_atom_domains(const double* S12, const double* C, const int* off, int L,
                          int natoms, int nbf, double factor, const char* atoms) {
  // Q(A, o) is the share of orbital o on atom A. For an orbital normalised with the overlap matrix
  // the shares add up to 1.
  std::vector<double> Q(static_cast<std::size_t>(i64(natoms) * L), 0.0);
  for (int o = 0; o < L; ++o)
    for (int mu = 0; mu < nbf; ++mu) {
      double y = 0.0;
      for (int nu = 0; nu < nbf; ++nu) y += S12[lri_pk(mu, nu)] * C[nu + i64(nbf) * o];
      // Finds the atom whose range off[A] .. off[A+1]-1 contains mu. With off = {0, 5, 10}, mu = 4
      // belongs to atom 0 and mu = 5 to atom 1. The last offset has to exceed every mu, since
      // nothing else ends the search.
      int A = 0;
      while (off[A + 1] <= mu) ++A;
      Q[A + i64(natoms) * o] += y * y;
    }
  // L sizes, then L lists of natoms slots: for L = 2 and natoms = 3 the list of orbital 1 starts
  // at 5. The padding 0 is also a valid atom number, so a reader has to go by the sizes.
  std::vector<int> k(static_cast<std::size_t>(L) * (natoms + 1), 0);
  for (int o = 0; o < L; ++o) {
    const double* q = Q.data() + i64(natoms) * o;
    // Relative to the orbital's own largest share, so with a factor of at most 1 the leading atom
    // is kept and no domain is empty. Shares 0.60, 0.35, 0.02 and a factor of 0.1 give t = 0.06
    // and the atoms 0 and 1.
    const double t = factor * *std::max_element(q, q + natoms);
    int* list = k.data() + L + i64(o) * natoms;
    for (int A = 0; A < natoms; ++A)
      if (q[A] >= t) list[k[o]++] = A;
  }
  if (!k.empty()) rec_write(atoms, 0, k.data(), 4 * i64(k.size()));
  std::printf("Qro:\n");
  for (int A = 0; A < natoms; ++A) {
    for (int o = 0; o < L; ++o) std::printf(" %11.8f", Q[A + i64(natoms) * o]);
    std::printf("\n");
  }
  std::printf("kro:\n");
  for (int A = 0; A < natoms; ++A) {
    for (int o = 0; o < L; ++o) std::printf(" %6d", k[L + i64(o) * natoms + A]);
    std::printf("\n");
  }
}

} // namespace

// Completes the orbital gradient on the master. The record a.gradient enters with the contribution
// of the occupied transformation; added to it are the response of the projected functions, which
// depend on the occupied orbitals, and the response of the occupied Fock block. Other processes
// return at once.
void orth_rec_pao_gradient(const orth_pao_gradient_args& a) {
  if (!run_state.master) return;
  const int n = a.n, k = a.frozen + a.L, L = a.L;
  const i64 nn = i64(n) * n, np = i64(n) * (n + 1) / 2;
  auto dense = [&](const char* name) { // packed n x n record as a full matrix
    std::vector<double> p(static_cast<std::size_t>(np)), d(static_cast<std::size_t>(nn));
    if (np > 0) rec_read(name, 0, p.data(), 8 * np);
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) d[r + i64(n) * c] = p[lri_pk(r, c)];
    return d;
  };
  auto full = [&](const char* name, i64 count) {
    std::vector<double> d(static_cast<std::size_t>(count));
    if (count > 0) rec_read(name, 0, d.data(), 8 * count);
    return d;
  };
  const std::vector<double> S = dense(a.s), F = dense(a.f), D = dense(a.dnn), W = dense(a.wnn);
  // The occupied orbitals, frozen ones included, as the projector is built from them too; Q is the
  // full n x n coefficient matrix of the projected functions.
  const std::vector<double> C = full(a.orbitals, i64(n) * k), Q = full(a.q, nn);
  const std::vector<double> Yvv = full(a.yvv, nn);
  std::vector<double> Y = full(a.gradient, nn);
  std::vector<double> Doo(static_cast<std::size_t>(i64(L) * L));
  {
    const std::vector<double> p = full(a.doo, i64(L) * (L + 1) / 2);
    for (int c = 0; c < L; ++c)
      for (int r = 0; r < L; ++r) Doo[r + i64(L) * c] = p[lri_pk(r, c)];
  }
  // Nothing is written in this case; the gradient record keeps its contents.
  if (n == 0 || k == 0) return;
  // Z = Yvv + (S Q W + F Q D) / 2.
  std::vector<double> Z(Yvv), T(static_cast<std::size_t>(nn)), ZS(static_cast<std::size_t>(nn));
  mult(Q.data(), W.data(), T.data(), n, n, n, 1.0, 0.0);
  // beta = 1 keeps Yvv, with which Z was initialised, and adds to it.
  mult(S.data(), T.data(), Z.data(), n, n, n, 0.5, 1.0);
  mult(Q.data(), D.data(), T.data(), n, n, n, 1.0, 0.0);
  mult(F.data(), T.data(), Z.data(), n, n, n, 0.5, 1.0);
  // Y(:, 0..k-1) -= (Z S + S Z^T) C.
  mult(Z.data(), S.data(), ZS.data(), n, n, n, 1.0, 0.0);
  // Adds S Z^T to Z S from the line before. The sum is symmetric because S is, and it is applied
  // to the k occupied columns, leaving the virtual columns of Y as read.
  mult(S.data(), Z.data(), ZS.data(), n, n, n, 1.0, 1.0, 1, -1);
  mult(ZS.data(), C.data(), Y.data(), n, n, k, -1.0, 1.0);
  // Active columns: + F C_act Doo / 2.
  if (L > 0) {
    std::vector<double> FC(static_cast<std::size_t>(i64(n) * L));
    // The frozen orbitals have no row or column in Doo, so this term starts behind them, at column
    // a.frozen of both C and Y.
    mult(F.data(), C.data() + i64(n) * a.frozen, FC.data(), n, n, L, 1.0, 0.0);
    mult(FC.data(), Doo.data(), Y.data() + i64(n) * a.frozen, n, L, L, 0.5, 1.0);
  }
  rec_write(a.gradient, 0, Y.data(), 8 * nn);
  std::printf("%s:\n", a.gradient);
  out_print_matrix(Y.data(), n, k, 8);
}

namespace {

// The chain and pair records of one energy evaluation (every process).
constexpr const char* kPairRecords[] = {
    rec::Ynnoo.text, rec::Xnnoo.text, rec::Gnnoo.text, rec::Tnnoo.text, rec::Cnnoo.text,
    rec::Rnnoo.text, rec::Innoo.text, rec::Rmva.text,  rec::Imva.text,  rec::RMNa.text,
    rec::IMNa.text,  rec::Rmna.text,  rec::Imna.text,  rec::Rman.text,  rec::Iman.text};

// pao_pair_energy leaves these records behind for its caller. Freeing them ends an evaluation, so
// it must wait until the amplitudes and integrals have been used for the last time.
void free_pair_records() {
  for (const char* r : kPairRecords) rec_free(r);
}

// The occupied Fock block and the projected functions of the orbitals in
// "loc_Ca".
void pao_orbital_blocks(int n, int f, int L) {
  // Must be repeated after any change of "loc_Ca", as the energy reads the derived records and not
  // the orbitals alone. The Fock block covers the L active orbitals, while the projector removes
  // all f + L occupied ones.
  lri_mo_block_transform(rec::loc_Foo, rec::Fa, rec::loc_Ca, n, f, L);
  orth_rec_complement_projector(rec::S, rec::Fa, rec::loc_Ca, rec::loc_Snn, rec::loc_Fnn,
                                rec::loc_Cnv, n, f + L);
}

// E(orbitals) over the atom domains "loc_Kro": the three-index chain to
// (m|p o) over the projected functions p grouped by atom, the pair
// integrals, the pair-canonical bases and the iterations. The chain and pair
// records stay.
double pao_pair_energy(const ri_lmp2_pao_args& a) {
  // The half-transformed integrals are re-sorted twice before the second index can be transformed,
  // so each call takes the output of the one before and the order is fixed.
  lri_transform_rmnn_cno(rec::Rman, rec::Iman, rec::VMNN, rec::IMNN, rec::loc_Ca, a.f,
                         a.threshold, a.L);
  lri_sort_rmon(rec::Rmna, rec::Imna, rec::Rman, rec::Iman);
  lri_sort_rmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna);
  lri_transform_rmno_cnn(rec::Rmva, rec::Imva, rec::RMNa, rec::IMNa, rec::loc_Cnv, rec::nr_b,
                         a.threshold, a.natoms);
  ri_lmp2_pair_integrals_pao(rec::Rnnoo, rec::Innoo, rec::Rmva, rec::Imva, rec::VMM,
                             rec::loc_Kro);
  // From here on this record is the pair layout that the block routines read; the pair integrals
  // are in rec::Rnnoo.
  record_name<int> lay = rec::Innoo;
  lri_pao_pair_canonical_virtuals(rec::Cnnoo, lay, rec::loc_Snn, rec::loc_Fnn, 1e-8);

  // Preconditioned steepest descent on the Hylleraas functional.
  lri_pao_pair_blocks_axpby(rec::Tnnoo, rec::Tnnoo, lay, 0.0, 0.0);
  // With T = 0 the gradient of the functional is the integral block itself, so G starts as a copy
  // of R.
  lri_pao_pair_blocks_axpby(rec::Gnnoo, rec::Rnnoo, lay, 1.0, 0.0);
  double E = 0.0, measure = 0.0;
  int converged = 0;
  timer_op("Pair Iterations", '-');
  for (int it = 0; it < a.iterations; ++it) {
    // One step: X is the preconditioned direction, and Y its image under the linear pair
    // equations. Y is overwritten by the coupling, completed by the Fock-overlap terms and
    // symmetrised last, so these three calls cannot be reordered.
    lri_pao_pair_blocks_precondition(rec::Xnnoo, rec::Gnnoo, rec::Cnnoo, lay, rec::loc_Foo);
    lri_pao_pair_blocks_occupied_coupling(rec::Ynnoo, rec::Xnnoo, lay, rec::loc_Snn,
                                          rec::loc_Foo, a.threshold);
    lri_pao_pair_blocks_add_fock_overlap(rec::Ynnoo, rec::Xnnoo, lay, rec::loc_Snn,
                                         rec::loc_Fnn);
    lri_pao_pair_blocks_symmetrize(rec::Ynnoo, lay);
    // Along X the gradient is G + alpha Y, and the minimum lies where <X, G + alpha Y>~ = 0, so
    // alpha = -xg / xx. With xg = -0.2 and xx = 0.1 the step is 2. A vanishing X gives xx = 0 and
    // a step of 0 instead of 0/0.
    double xx = 0.0, xg = 0.0, tr = 0.0, tg = 0.0, gg = 0.0;
    lri_pao_pair_blocks_dot(rec::Xnnoo, rec::Ynnoo, lay, &xx);
    lri_pao_pair_blocks_dot(rec::Xnnoo, rec::Gnnoo, lay, &xg);
    // The dots live on the master; the block updates take the master's step.
    const double alpha = xx != 0.0 ? -xg / xx : 0.0;
    lri_pao_pair_blocks_axpby(rec::Tnnoo, rec::Xnnoo, lay, alpha, 1.0);
    // The equations are linear in T, so the gradient at the new amplitudes follows from Y without
    // applying them again.
    lri_pao_pair_blocks_axpby(rec::Gnnoo, rec::Ynnoo, lay, alpha, 1.0);
    lri_pao_pair_blocks_dot(rec::Tnnoo, rec::Rnnoo, lay, &tr);
    lri_pao_pair_blocks_dot(rec::Tnnoo, rec::Gnnoo, lay, &tg);
    lri_pao_pair_blocks_dot(rec::Gnnoo, rec::Gnnoo, lay, &gg);
    int done = 0;
    if (run_state.master) {
      // <T, R>~ + <T, G>~ with the updated T and G, so the printed energy already includes this
      // step.
      E = tr + tg;
      std::printf(" it=%2d: E =%22.15e, xg=%11.4e, gg=%11.4e\n", it, E, xg, gg);
      // xg is quadratic in the error, hence the squared threshold: conv = 1e-6 asks for |xg| below
      // 1e-12. It was measured before the step was taken.
      if (a.conv * a.conv > std::fabs(xg)) {
        std::printf(" conv.!\n");
        done = 1;
      }
      std::fflush(stdout);
    }
    // The test is made on the master, but the calls in the loop are collective, so all processes
    // have to leave it in the same iteration.
    message(&done, 1, MSG_INT, 0, 'b');
    if (done) {
      converged = 1;
      break;
    }
    // Kept for the message below; it is meaningful on the master alone until it is broadcast.
    measure = xg;
  }
  timer_op("Pair Iterations", '+');
  // Pair amplitudes that missed the threshold in the iterations allowed give
  // no energy (the flag is every process's).
  if (!converged) {
    // The square root puts the reported figure on the scale of conv. With no iterations allowed it
    // is 0 and the run still stops here.
    message(&measure, 1, MSG_DOUBLE, 0, 'b');
    run_stop_not_converged("local MP2 pair equations", a.iterations, "iterations",
                           "key iterations of the scf group", std::sqrt(std::fabs(measure)));
  }
  // Makes the return value the same on every process.
  message(&E, 1, MSG_DOUBLE, 0, 'b');
  return E;
}

// The gradient intermediates of the converged amplitudes of the current
// evaluation, assembled into "loc_Yno" (n x n); returns on the master
// G = W^T Y with W the orbitals "loc_Ca" and Y the gradient (its occupied
// columns). The intermediate records are freed again.
std::vector<double> pao_orbital_gradient(const ri_lmp2_pao_args& a) {
  const int n = a.n, f = a.f, L = a.L, k = f + L;
  const i64 nn = i64(n) * n;
  record_name<int> lay = rec::Innoo;
  // This call creates the overlap-weighted matrix, and the next one adds the occupied coupling
  // part to it; hence the order.
  lri_pao_pair_densities(rec::Tnnoo, lay, rec::loc_Snn, rec::loc_Fnn, rec::loc_Wnn, rec::loc_Dnn);
  lri_pao_occupied_density(rec::Tnnoo, lay, rec::loc_Snn, rec::loc_Foo, rec::loc_Wnn,
                           rec::loc_Doo, a.threshold);
  ri_lmp2_three_index_density_pao(rec::Tnnoo, rec::Pmva, rec::Rmva, rec::Imva, rec::PMM,
                                  rec::VMM, rec::loc_Kro);
  // Both targets start from zero on the master. The contraction fills the active columns of
  // "loc_Yno", while orth_rec_pao_gradient adds to the frozen ones as well, which therefore need
  // defined values.
  if (run_state.master) {
    const std::vector<double> zero(static_cast<std::size_t>(nn), 0.0);
    for (const char* r : {rec::loc_Yvv.text, rec::loc_Yno.text}) {
      rec_alloc(r, 8 * nn);
      if (nn > 0) rec_write(r, 0, zero.data(), 8 * nn);
    }
  }
  // Through the projected functions: Yvv(n, v) = sum R(m|n o) P(m|v o);
  // through the occupied transformation: P back to (m|o n) and contracted
  // with the integrals into the active columns of "loc_Yno".
  lri_contract_rmno_ynv_groups(rec::Pmva, rec::Imva, rec::RMNa, rec::IMNa, rec::loc_Yvv);
  // The chain records are reused for the back-transformed densities from here on, so the
  // contraction into "loc_Yvv", which needs the integrals in them, has to come first.
  lri_back_transform_pmvo_cnn(rec::Pmva, rec::Imva, rec::RMNa, rec::IMNa, rec::loc_Cnv,
                              a.threshold);
  lri_sort_pmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna);
  lri_sort_pmon(rec::Rmna, rec::Imna, rec::Rman, rec::Iman);
  lri_contract_rmnn_yno(rec::Rman, rec::Iman, rec::VMNN, rec::IMNN, rec::loc_Yno, f);
  orth_pao_gradient_args g;
  g.gradient = rec::loc_Yno;
  g.orbitals = rec::loc_Ca;
  g.s = rec::S;
  g.f = rec::Fa;
  g.yvv = rec::loc_Yvv;
  g.dnn = rec::loc_Dnn;
  g.doo = rec::loc_Doo;
  g.wnn = rec::loc_Wnn;
  g.q = rec::loc_Cnv;
  g.n = n;
  g.frozen = f;
  g.L = L;
  orth_rec_pao_gradient(g);
  // Stays empty on the other processes; callers may index it on the master alone.
  std::vector<double> G;
  if (run_state.master) {
    std::vector<double> W(static_cast<std::size_t>(nn)), Y(W);
    rec_read(rec::loc_Ca, 0, W.data(), 8 * nn);
    rec_read(rec::loc_Yno, 0, Y.data(), 8 * nn);
    G.assign(static_cast<std::size_t>(nn), 0.0);
    // Fills the first k columns: G(v, j) belongs to orbital v in the gradient of occupied orbital
    // j. The remaining columns stay zero.
    if (k > 0) mult(W.data(), Y.data(), G.data(), n, n, k, 1.0, 0.0, -1, 1);
    for (const char* r : {rec::loc_Yno.text, rec::loc_Yvv.text, rec::PMM.text})
      rec_free(r);
  }
  rec_free(rec::Pmva);
  if (run_state.master)
    for (const char* r : {rec::loc_Doo.text, rec::loc_Dnn.text, rec::loc_Wnn.text}) rec_free(r);
  return G;
}

// Central differences of the energy over plane rotations of occupied j and
// virtual k of the orbitals "loc_Ca" (domains fixed) against the analytic
// G of pao_orbital_gradient; the orbitals and their blocks are restored.
void pao_gradient_check(const ri_lmp2_pao_args& a, const std::vector<double>& G) {
  // Costs 2 k (n - k) energy evaluations, 200 for k = 5 and n = 25, so it suits small systems.
  // Frozen orbitals are rotated as well, because they enter through the projector.
  const int n = a.n, k = a.f + a.L;
  const i64 nn = i64(n) * n;
  std::vector<double> W;
  if (run_state.master) {
    W.resize(static_cast<std::size_t>(nn));
    rec_read(rec::loc_Ca, 0, W.data(), 8 * nn);
  }
  // Sine and cosine of the angle 1e-4, so the rotated orbitals stay orthonormal and the two sides
  // lie 2e-4 apart, the divisor used below.
  const double sn = 0.00009999999983333334, cs = 0.999999995;
  double worst = 0.0;
  for (int j = 0; j < k; ++j)
    for (int v = k; v < n; ++v) {
      double e[2] = {0.0, 0.0};
      for (int side = 0; side < 2; ++side) {
        if (run_state.master) {
          // Each rotation starts from the untouched copy W, so errors of earlier rotations do not
          // add up.
          std::vector<double> R(W);
          const double s = side == 0 ? sn : -sn;
          double* x = R.data() + i64(n) * j;
          double* y = R.data() + i64(n) * v;
          for (int r = 0; r < n; ++r) {
            // Both old values are taken before either column is changed; the second line needs the
            // unrotated x.
            const double xr = x[r], yr = y[r];
            x[r] = cs * xr + s * yr;
            y[r] = cs * yr - s * xr;
          }
          rec_write(rec::loc_Ca, 0, R.data(), 8 * nn);
        }
        // Runs on every process although the master alone wrote the orbitals. The atom domains are
        // not rebuilt, since a changed domain would make the energy jump and spoil the difference.
        pao_orbital_blocks(n, a.f, a.L);
        e[side] = pao_pair_energy(a);
        free_pair_records();
      }
      if (run_state.master) {
        // Side 0 turns j towards +v, so the difference is the derivative by the angle, to be
        // compared with 4 G(v, j). Energies that differ by 2e-6 give num = 0.01.
        const double num = (e[0] - e[1]) / 2e-4, dev = 4.0 * G[v + i64(n) * j] - num;
        worst = std::max(worst, std::fabs(dev));
        std::printf("Y(%2d,%2d)=%15.12lf (%15.12lf)\n", v, j, num, dev);
      }
    }
  if (run_state.master) {
    rec_write(rec::loc_Ca, 0, W.data(), 8 * nn);
    std::printf(" orbital gradient check: largest deviation %.3e\n", worst);
  }
  // Brings the Fock block and the projected functions back in line with the restored orbitals.
  pao_orbital_blocks(n, a.f, a.L);
}

} // namespace

// Localises the occupied orbitals, chooses an atom domain for each, solves the pair equations and
// returns the energy on every process. With a.check the analytic orbital gradient is compared with
// finite differences; without it the pair densities are formed and printed. The "loc_" records
// live on the master from the start of this call to its end.
double ri_lmp2_pao_check_driver(const ri_lmp2_pao_args& a) {
  const int f = a.f, L = a.L, n = a.n, nat = a.natoms;
  const i64 nn = i64(n) * n, np = i64(n) * (n + 1) / 2;
  if (run_state.master) {
    std::printf("\n AAAAAAAAAAAAAAA\n local RI-MP2 over projected atomic orbitals: %d occupied,"
                " %d functions\n",
                L, n);
    for (const char* r : {rec::loc_Ca.text, rec::loc_Caa.text, rec::loc_Cnv.text})
      rec_alloc(r, 8 * nn);
    for (const char* r : {rec::loc_Snn.text, rec::loc_Fnn.text}) rec_alloc(r, 8 * np);
    rec_alloc(rec::loc_Foo, 8 * (i64(L) * (L + 1) / 2));
    // One size per orbital, then nat slots for each list, as orbital_atom_domains writes them.
    rec_alloc(rec::loc_Kro, 4 * (i64(L) + i64(L) * nat));
    std::vector<double> C(static_cast<std::size_t>(nn));
    rec_read(rec::Ca, 0, C.data(), 8 * nn);
    rec_write(rec::loc_Ca, 0, C.data(), 8 * nn);
  }
  // Localised occupied orbitals, their Fock block and the projected functions.
  lri_localize_orbitals_boys(rec::loc_Ca, rec::loc_Caa, rec::Ca, rec::Sxyz, f, L, n);
  // Has to follow the localisation, which changes the occupied orbitals these blocks are built
  // from.
  pao_orbital_blocks(n, f, L);
  // Atom domains.
  if (run_state.master) {
    std::vector<int> off(static_cast<std::size_t>(nat) + 1);
    std::vector<double> S12(static_cast<std::size_t>(np)), C(static_cast<std::size_t>(i64(n) * L));
    rec_read(rec::nr_b, 0, off.data(), 4 * i64(off.size()));
    rec_read(rec::S12, 0, S12.data(), 8 * np);
    // Skips the f frozen columns: with n = 25 and f = 1 the read starts at byte 200. Domains are
    // made for the active orbitals only.
    if (L > 0) rec_read(rec::loc_Ca, 8 * i64(n) * f, C.data(), 8 * i64(n) * L);
    orbital_atom_domains(S12.data(), C.data(), off.data(), L, nat, n, a.domain_factor,
                         rec::loc_Kro);
  }

  const double E = pao_pair_energy(a);
  if (a.check) {
    // The gradient needs the amplitudes and the integral chain of the evaluation just done, so the
    // records are freed after it and before the check, which builds its own for each displaced
    // energy.
    const std::vector<double> G = pao_orbital_gradient(a);
    free_pair_records();
    pao_gradient_check(a, G);
  } else {
    // Called for the matrices it prints; the two records are dropped right after.
    lri_pao_pair_densities(rec::Tnnoo, rec::Innoo, rec::loc_Snn, rec::loc_Fnn, rec::loc_Wnn,
                           rec::loc_Dnn);
    if (run_state.master) {
      rec_free(rec::loc_Dnn);
      rec_free(rec::loc_Wnn);
    }
    free_pair_records();
  }
  if (run_state.master)
    for (const char* r : {rec::loc_Kro.text, rec::loc_Foo.text,
                          rec::loc_Fnn.text, rec::loc_Snn.text, rec::loc_Cnv.text,
                          rec::loc_Caa.text, rec::loc_Ca.text})
      rec_free(r);
  return E;
}

} // namespace talvero
