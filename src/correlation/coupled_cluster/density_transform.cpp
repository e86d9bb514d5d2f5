// The density-matrix transformation: the integral-transformation chain
// walked backwards, each Lagrangian contribution formed before the step that
// overwrites the integral record it reads.
#include "correlation/coupled_cluster/density_transform.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;

namespace {

// Length of a packed lower triangle: N = 4 gives 10. The cast precedes the product, so N * (N + 1)
// is formed in 64 bits and does not overflow int.
i64 packed(int N) { return i64(N) * (N + 1) / 2; }

// The back-step pattern: P (N x width) broadcast; for every own dealt slot
// the source slice read, the target slice read when adding, f(src, dst, P,
// work, beta) and the target written.
template <class F>
void back_step(const char* src, const char* dst, const char* coef, int N, int first, int width,
               i64 s_in, i64 s_out, i64 extra, int dealt, int add, F f) {
  // One buffer holds four pieces in this order: coefficient columns P, source slice x, target
  // slice y and scratch t of length extra. All lengths count doubles. A callback that needs two
  // scratch arrays has to ask for their sum and split t itself.
  MemDoubles buf(i64(N) * width + s_in + s_out + extra);
  double* P = buf.data();
  double* x = P + i64(N) * width;
  double* y = x + s_in;
  double* t = y + s_out;
  // The broadcast stands outside the slot loop, so every process takes part in it, even one that
  // owns no slot. Columns first .. first + width - 1 start N * first doubles into coef.
  cck::read_broadcast(coef, P, i64(N) * width, i64(N) * first);
  for (int i = 0; i < dealt; ++i) {
    if (!drec_owns(i)) continue;
    slices{src, s_in, dealt}.read(i, x);
    // Without add, y is not loaded, so f receives beta = 0 and has to set every element of y. With
    // add, the stored slice is loaded and beta = 1 keeps it in the sum.
    if (add != 0) slices{dst, s_out, dealt}.read(i, y);
    f(x, y, P, t, add != 0 ? 1.0 : 0.0);
    slices{dst, s_out, dealt}.write(i, y);
  }
}

// Packed y (+)= (T + T^T) / 2 of the full N x N matrix T.
void add_symmetric_packed(const double* T, double* y, int N, double beta) {
  i64 e = 0;
  // The packed order is row by row, e = x(x+1)/2 + z with z <= x. For N = 2 and T = {1, 2, 3, 4}
  // by columns, the three entries are 1, (2 + 3)/2 = 2.5 and 4.
  for (i64 x = 0; x < N; ++x)
    for (i64 z = 0; z <= x; ++z, ++e) {
      const double s = 0.5 * (T[x + N * z] + T[z + N * x]);
      // beta is a switch here, not a factor: every nonzero value adds s to the old element
      // unscaled.
      y[e] = beta != 0.0 ? y[e] + s : s;
    }
}

} // namespace

// Takes the leading index of each slot from width to N. Because that index runs fastest, all d *
// inner columns go through a single product y = P x.
void dcc_left_multiply_blocks(const char* src, const char* dst, const char* coef, int N, int first,
                              int width, int d, int inner, int dealt, int add) {
  const i64 cols = i64(d) * inner;
  back_step(src, dst, coef, N, first, width, i64(width) * cols, i64(N) * cols, 0, dealt, add,
            [&](const double* x, double* y, const double* P, double*, double beta) {
              mm(P, x, y, N, width, cols, 1.0, beta, 1, 1, 1);
            });
}

// For each inner block, x is c x width and y is N x c, and the update is y -= P x^T. The add flag
// is fixed at 1 because a subtraction needs the stored target slice.
void dcc_subtract_left_times_transposed_blocks(const char* src, const char* dst, const char* coef,
                                               int N, int first, int c, int width, int inner,
                                               int dealt) {
  const i64 cw = i64(c) * width, Nc = i64(N) * c;
  back_step(src, dst, coef, N, first, width, cw * inner, Nc * inner, 0, dealt, 1,
            [&](const double* x, double* y, const double* P, double*, double) {
              for (int j = 0; j < inner; ++j)
                mm(P, x + j * cw, y + j * Nc, N, width, c, -1.0, 1.0, 1, -1, 1);
            });
}

// Takes the second index back: each N x width block times P^T becomes a full N x N block. The
// result is not symmetrised, unlike in the packed variants below.
void dcc_right_multiply_transposed_blocks(const char* src, const char* dst, const char* coef,
                                          int N, int first, int width, int inner, int dealt,
                                          int add) {
  const i64 Nw = i64(N) * width, N2 = i64(N) * N;
  back_step(src, dst, coef, N, first, width, Nw * inner, N2 * inner, 0, dealt, add,
            [&](const double* x, double* y, const double* P, double*, double beta) {
              for (int j = 0; j < inner; ++j)
                mm(x + j * Nw, P, y + j * N2, N, width, N, 1.0, beta, 1, -1, 1);
            });
}

// Same product as above, but the target keeps one triangle per block. The full square therefore
// goes to the scratch T, which is the N * N extra doubles, and is then folded into y.
void dcc_symmetric_back_blocks(const char* src, const char* dst, const char* coef, int N,
                               int first, int width, int inner, int dealt, int add) {
  const i64 Nw = i64(N) * width, Np = packed(N);
  back_step(src, dst, coef, N, first, width, Nw * inner, Np * inner, i64(N) * N, dealt, add,
            [&](const double* x, double* y, const double* P, double* T, double beta) {
              for (int j = 0; j < inner; ++j) {
                // T is overwritten for every j (beta 0 here); the caller's beta acts only in the
                // packed addition that follows. Passing it to this product would carry one block's
                // square into the next.
                mm(x + j * Nw, P, T, N, width, N, 1.0, 0.0, 1, -1, 1);
                add_symmetric_packed(T, y + j * Np, N, beta);
              }
            });
}

// For slots laid out N x inner x width, where the index to transform is the last one. The
// arguments inner and width come in the opposite order to dcc_symmetric_back_blocks; both are int,
// so a swap compiles silently.
void dcc_symmetric_back_blocks_general(const char* src, const char* dst, const char* coef, int N,
                                       int first, int inner, int width, int dealt, int add) {
  const i64 Nw = i64(N) * width, Np = packed(N);
  back_step(src, dst, coef, N, first, width, Nw * inner, Np * inner, i64(N) * N + Nw, dealt, add,
            [&](const double* x, double* y, const double* P, double* T, double beta) {
              // The extra space is split in two: the N x N square T first, then the N x width
              // gathered block S.
              double* S = T + i64(N) * N;
              for (int j = 0; j < inner; ++j) {
                // The columns of block j lie N * inner doubles apart, starting at row j * N, so
                // they are gathered into a contiguous S before the product.
                cck::cut_rows(x, i64(N) * inner, i64(j) * N, N, width, S);
                mm(S, P, T, N, width, N, 1.0, 0.0, 1, -1, 1);
                add_symmetric_packed(T, y + j * Np, N, beta);
              }
            });
}

// The case inner = N: a source slot of N x N x width becomes N packed triangles.
void dcc_symmetric_back_blocks_strided(const char* src, const char* dst, const char* coef, int N,
                                       int first, int width, int dealt, int add) {
  dcc_symmetric_back_blocks_general(src, dst, coef, N, first, N, width, dealt, add);
}

// The packed pair is left alone as the row index. Only the trailing index goes from width to N, so
// one product serves the whole slot.
void dcc_back_transform_packed_pairs(const char* src, const char* dst, const char* coef, int N,
                                     int first, int width, int dealt, int add) {
  const i64 Np = packed(N);
  back_step(src, dst, coef, N, first, width, Np * width, Np * N, 0, dealt, add,
            [&](const double* x, double* y, const double* P, double*, double beta) {
              mm(x, P, y, Np, width, N, 1.0, beta, 1, -1, 1);
            });
}

void dcc_columns_times_square(const char* out, const char* A, const char* M, int N, int first,
                              int c, double s) {
  // With no columns there is nothing to write. The products are made on the master alone, from
  // replicated records.
  if (!run_state.master || c <= 0) return;
  std::vector<double> a(std::size_t(N) * c), m(std::size_t(c) * c), y(std::size_t(N) * c);
  rec_read(A, 0, a.data(), 8 * i64(N) * c);
  rec_read(M, 0, m.data(), 8 * i64(c) * c);
  mm(a.data(), m.data(), y.data(), N, c, c, s, 0.0, 1, 1, 1);
  // This replaces columns first .. first + c - 1 of out and leaves the others as they were.
  // Anything accumulated in those columns earlier is lost, so the call belongs before the steps
  // that add to them. Record offsets count bytes, hence the factor 8.
  rec_write(out, 8 * i64(N) * first, y.data(), 8 * i64(N) * c);
}

void dcc_ao_density_from_mo_block(const char* out, const char* coef, const char* X, int N,
                                  int col_a, int col_b, double s, double keep, int f, int g) {
  if (!run_state.master) return;
  const i64 Np = packed(N);
  std::vector<double> Ca(std::size_t(N) * f), Cb(std::size_t(N) * g), x(std::size_t(f) * g),
      T(std::size_t(N) * g), F(std::size_t(N) * N), D(Np);
  rec_read(coef, 8 * i64(N) * col_a, Ca.data(), 8 * i64(N) * f);
  rec_read(coef, 8 * i64(N) * col_b, Cb.data(), 8 * i64(N) * g);
  rec_read(X, 0, x.data(), 8 * i64(f) * g);
  // With keep = 0 the old record is not read, so out need not hold a density yet.
  if (keep != 0.0) rec_read(out, 0, D.data(), 8 * Np);
  if (f > 0 && g > 0) {
    mm(Ca.data(), x.data(), T.data(), N, f, g, 1.0, 0.0, 1, 1, 1);
    mm(T.data(), Cb.data(), F.data(), N, g, N, s, 0.0, 1, -1, 1);
  } else {
    // An empty orbital range adds nothing, but the record is still written: zero for keep = 0, the
    // scaled old density otherwise.
    vec_fill(F.data(), i64(N) * N, 0.0);
  }
  i64 e = 0;
  for (i64 p = 0; p < N; ++p)
    for (i64 q = 0; q <= p; ++q, ++e) {
      // Each off-diagonal element stores the mean of the two triangles of F, not their sum; a
      // reader that contracts over one triangle has to count it twice.
      const double v = 0.5 * (F[p + N * q] + F[q + N * p]);
      D[e] = keep != 0.0 ? keep * D[e] + v : v;
    }
  rec_write(out, 0, D.data(), 8 * Np);
}

// Fills a symmetric n x n block: the diagonal comes from diag, the off-diagonal elements from the
// antisymmetric part of C^T W over orbital-energy differences. W has to hold all its contributions
// by then, which is why the dispatcher calls this after the transformation and the pair sums.
void dcc_pair_response_block(const char* out, const char* W, const char* coef, const char* diag,
                             const char* energies, int N, double s, double threshold, int n,
                             int first) {
  if (!run_state.master || n <= 0) return;
  std::vector<double> K(std::size_t(N) * n), w(std::size_t(N) * n), M(std::size_t(n) * n),
      d(n), e(n), X(std::size_t(n) * n);
  rec_read(coef, 8 * i64(N) * first, K.data(), 8 * i64(N) * n);
  rec_read(W, 8 * i64(N) * first, w.data(), 8 * i64(N) * n);
  rec_read(diag, 0, d.data(), 8 * i64(n));
  rec_read(energies, 0, e.data(), 8 * i64(n));
  // M(p, q) is the product of coefficient column p with column q of W, both counted from first.
  mm(K.data(), w.data(), M.data(), n, N, n, 1.0, 0.0, -1, 1, 1);
  for (int i = 0; i < n; ++i) {
    X[std::size_t(i) * n + i] = d[i];
    for (int j = 0; j < i; ++j) {
      const double de = e[j] - e[i];
      double x = 0.0;
      // Pairs closer in energy than the threshold keep x = 0, which avoids dividing by a vanishing
      // difference. Example with s = 1: e[j] = -0.7, e[i] = -0.5 and M(j,i) - M(i,j) = 0.04 give
      // de = -0.2 and x = -0.04 / -0.4 = 0.1.
      if (std::fabs(de) > threshold)
        x = -s * (M[std::size_t(j) + std::size_t(n) * i] - M[std::size_t(i) + std::size_t(n) * j]) /
            (2.0 * de);
      // Exchanging i and j flips the sign of both numerator and denominator, so one value serves
      // both triangles.
      X[std::size_t(i) + std::size_t(n) * j] = X[std::size_t(j) + std::size_t(n) * i] = x;
    }
  }
  rec_write(out, 0, X.data(), 8 * i64(n) * n);
}

namespace {

// The Fock part: W occupied columns = 2 Fno Doo, virtual columns = 2 Fnv
// Dvv, and the AO density Co Doo Co^T + Cv Dvv Cv^T.
void add_fock_part(const char* W, const char* coef, const char* dao, const char* Fno,
                   const char* Fnv, const char* Doo, const char* Dvv, int N, int o0, int o,
                   int v0, int v) {
  // These two calls overwrite their columns of W, so the Fock part runs before any level of the
  // chain.
  dcc_columns_times_square(W, Fno, Doo, N, o0, o, 2.0);
  dcc_columns_times_square(W, Fnv, Dvv, N, v0, v, 2.0);
  dcc_ao_density_from_mo_block(dao, coef, Doo, N, o0, o0, 1.0, 0.0, o, o);
  // The first density call has keep = 0 and starts dao afresh; this one has keep = 1 and adds the
  // virtual part. Their order cannot be exchanged.
  dcc_ao_density_from_mo_block(dao, coef, Dvv, N, v0, v0, 1.0, 1.0, v, v);
}

// One transformation chain over the occupied set o (columns nc ..) and the
// virtual set v (columns vfirst ..): the counts and the flags.
struct chain {
  const dcc_density_transform_records& r;
  int N, nc, o, v, vfirst;
  // L4 admits the four-virtual records, S the record Rvooo, S3 the three-virtual ones with one
  // occupied index. Singles at level 2 give S alone, at level 3 S and S3, at level 4 all three.
  bool L4, S, S3;
  int o0() const { return nc; }
  int v0() const { return vfirst; }

  void fock_part() const {
    if (r.Fno == nullptr) return;
    add_fock_part(r.W, r.coef, r.dao, r.Fno, r.Fnv, r.Doo, r.Dvv, N, o0(), o, v0(), v);
  }

  // The fully transformed blocks with their half-transformed partners, and
  // the first index back to the AO basis.
  void level0() const {
    // All W contributions of this level come first: they read the half-transformed records as
    // integrals, and the multiplications further down replace those integrals with density.
    if (L4) dcc_backtransform_step(r.Rvvvv, r.Rnvvv, r.W, N, v0(), v, v, v, v);
    if (S3) dcc_backtransform_step(r.Rvvvo, r.Rnvvo, r.W, N, v0(), v, v, v, o);
    dcc_backtransform_step(r.Rvovo, r.Rnovo, r.W, N, v0(), v, v, o, o);
    dcc_backtransform_step(r.Rvvoo, r.Rnvoo, r.W, N, v0(), v, v, o, o);
    if (S) dcc_backtransform_step(r.Rvooo, r.Rnooo, r.W, N, v0(), v, o, o, o);
    dcc_backtransform_step(r.Roooo, r.Rnooo, r.W, N, o0(), o, o, o, o);
    if (L4) dcc_left_multiply_blocks(r.Rvvvv, r.Rnvvv, r.coef, N, v0(), v, v, v, v, 0);
    if (S3) dcc_left_multiply_blocks(r.Rvvvo, r.Rnvvo, r.coef, N, v0(), v, v, v, o, 0);
    dcc_left_multiply_blocks(r.Rvovo, r.Rnovo, r.coef, N, v0(), v, v, o, o, 0);
    dcc_left_multiply_blocks(r.Rvvoo, r.Rnvoo, r.coef, N, v0(), v, v, o, o, 0);
    dcc_left_multiply_blocks(r.Roooo, r.Rnooo, r.coef, N, o0(), o, o, o, o, 0);
    // Rnooo collects two sources. The Roooo step before it overwrites the integrals (add 0) and
    // this one adds (add 1); in the other order the Rvooo part would be wiped out.
    if (S) dcc_left_multiply_blocks(r.Rvooo, r.Rnooo, r.coef, N, v0(), v, o, o, o, 1);
  }

  void level1() const {
    if (L4) dcc_backtransform_packed_blocks(r.Rnvvv, r.Rnvnv, r.W, N, v0(), v, v, v);
    if (S3) dcc_backtransform_packed_blocks(r.Rnvvo, r.Rnvno, r.W, N, v0(), v, v, o);
    dcc_backtransform_packed_blocks_inner(r.Rnovo, r.Rnono, r.W, N, v0(), v, o, o);
    dcc_backtransform_last_index(r.Rnooo, r.Rnnoo, r.W, N, o0(), o, o, o);
    dcc_backtransform_last_index(r.Rnvoo, r.Rnnoo, r.W, N, v0(), v, o, o);
    // In Rnvvv and Rnvvo the index taken back is the last of the slot, so the gathering variant is
    // needed; in Rnovo it is the second, and its blocks are already contiguous.
    if (L4) dcc_symmetric_back_blocks_general(r.Rnvvv, r.Rnvnv, r.coef, N, v0(), v, v, v, 0);
    if (S3) dcc_symmetric_back_blocks_general(r.Rnvvo, r.Rnvno, r.coef, N, v0(), v, v, o, 0);
    dcc_symmetric_back_blocks(r.Rnovo, r.Rnono, r.coef, N, v0(), v, o, o, 0);
    dcc_right_multiply_transposed_blocks(r.Rnvoo, r.Rnnoo, r.coef, N, v0(), v, o, o, 0);
    // Adds to the Rnnoo density that the Rnvoo step has just started with add 0.
    dcc_right_multiply_transposed_blocks(r.Rnooo, r.Rnnoo, r.coef, N, o0(), o, o, o, 1);
  }

  // Kept apart from level2_back because several terms read Rnnno as integrals, and the local
  // transformation has to place its own back-step between the two.
  void level2_lagrangian() const {
    if (L4) dcc_backtransform_unpacked_index(r.Rnvnv, r.Rnnnv, r.W, N, v0(), v, v);
    dcc_backtransform_unpacked_index(r.Rnono, r.Rnnno, r.W, N, o0(), o, o);
    if (S3) dcc_backtransform_unpacked_index(r.Rnvno, r.Rnnno, r.W, N, v0(), v, o);
    dcc_backtransform_second_index_from_packed(r.Rnnoo, r.Rnnno, r.W, N, o0(), o, o);
  }
  // add_first: Rnnno already holds density to add to.
  void level2_back(int add_first) const {
    if (L4) dcc_back_transform_packed_pairs(r.Rnvnv, r.Rnnnv, r.coef, N, v0(), v, v, 0);
    // Rnnno gathers up to three sources. Only the first may overwrite, and with add_first = 0 it
    // does, clearing the integrals; the later ones always add.
    dcc_back_transform_packed_pairs(r.Rnono, r.Rnnno, r.coef, N, o0(), o, o, add_first);
    if (S3) dcc_back_transform_packed_pairs(r.Rnvno, r.Rnnno, r.coef, N, v0(), v, o, 1);
    dcc_symmetric_back_blocks_strided(r.Rnnoo, r.Rnnno, r.coef, N, o0(), o, o, 1);
  }

  // The last W terms pair the back-transformed records with the stored AO integrals, so quartets
  // must still hold integrals here. dcc_density_transform_stored, which puts the density there,
  // has to come later.
  void level3() const {
    if (L4) mcscf_half_transform_stored_integrals(r.Rnnnv, r.quartets, r.W, N, v0(), v);
    mcscf_half_transform_stored_integrals(r.Rnnno, r.quartets, r.W, N, o0(), o);
  }
};

constexpr const char* kTimer = "density matrix transformation";

// The heading, the timer started and W (N x N, master) zeroed: the start of
// both transformation chains.
void begin_transform(const char* W, int N) {
  // Starts the timer but does not stop it: each caller closes with '+' and 'r'.
  if (run_state.master) {
    std::printf("\n Density Matrix Transformation:\n");
    std::fflush(stdout);
  }
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  if (run_state.master) {
    std::vector<double> zero(std::size_t(N) * N, 0.0);
    rec_write(W, 0, zero.data(), 8 * i64(N) * N);
  }
}

} // namespace

// Replaces the integrals in the transformed records with density as it goes, so a second call
// needs a fresh integral transformation. Rnnno and Rnnnv end as the half-transformed density that
// dcc_density_transform_stored reads.
void dcc_density_transform(const dcc_density_transform_records& r, int N, int nc, int o, int v,
                           int singles, int level) {
  begin_transform(r.W, N);
  const chain c{r, N, nc, o, v, nc + o, level == 4, singles != 0, singles != 0 && level > 2};
  c.fock_part();
  c.level0();
  c.level1();
  c.level2_lagrangian();
  c.level2_back(0);
  c.level3();
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void dcc_density_transform_local(const dcc_local_density_transform_records& r, int N, int nc,
                                 int o, int v, int O, int V, int singles, int level) {
  const dcc_density_transform_records& f = r.fragment;
  begin_transform(f.W, N);
  // The virtuals start after all O occupied orbitals, not after the fragment's o. With nc = 2, O =
  // 10 and o = 4 the fragment occupies columns 2..5 and the virtuals begin at 12; nc + o = 6 would
  // still be an occupied column.
  const int O0 = nc, V0 = nc + O;
  // The fragment's chain: its first-index density lands in the O-dealt
  // record, whose slots of the leading o orbitals sit where an o-dealt
  // record has them.
  const chain c{f, N, nc, o, v, V0, level == 4, singles != 0, singles != 0 && level > 2};
  // The Fock part spans the molecule's O and V orbitals, so it is called directly and the fragment
  // chain's fock_part is left out.
  add_fock_part(f.W, f.coef, r.dao, r.FnO, r.FnV, r.FOO, r.FVV, N, O0, O, V0, V);
  // Level 0 and the first back-step: the molecule's exchange block beside
  // the fragment's blocks.
  c.level0();
  dcc_backtransform_step(r.RVVOO, r.RnVOO, f.W, N, V0, V, V, O, O);
  dcc_left_multiply_blocks(r.RVVOO, r.RnVOO, f.coef, N, V0, V, V, O, O, 0);
  // Level 1 and the second back-step.
  c.level1();
  dcc_backtransform_last_index(r.RnVOO, r.RnnOO, f.W, N, V0, V, O, O);
  dcc_right_multiply_transposed_blocks(r.RnVOO, r.RnnOO, f.coef, N, V0, V, O, O, 0);
  // Level 2: every contribution that reads "RnnnO" as integrals before the
  // molecule's back-step overwrites it; the fragment's back-steps add.
  dcc_backtransform_second_index_from_packed(r.RnnOO, f.Rnnno, f.W, N, O0, O, O);
  c.level2_lagrangian();
  dcc_symmetric_back_blocks_strided(r.RnnOO, f.Rnnno, f.coef, N, O0, O, O, 0);
  c.level2_back(1);
  // Level 3: the AO integrals with the O columns and, at level 4, the v ones.
  if (level == 4) mcscf_half_transform_stored_integrals(f.Rnnnv, f.quartets, f.W, N, V0, v);
  // Runs over all O columns because Rnnno now holds the molecule's density as well; the chain's
  // level3 would cover only the first o.
  mcscf_half_transform_stored_integrals(f.Rnnno, f.quartets, f.W, N, O0, O);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

void dcc_density_transform_stored(const dcc_stored_density_records& r, int N, int nc, int o, int v,
                                  int level, int pair1, int pair2) {
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  mcscf_stored_pair_density(r.quartets, r.D0, r.D1, N);
  icc_transform_ao_eri_batches(r.Rnnno, r.quartets, r.coef, N, nc, o);
  if (level == 4) icc_transform_ao_eri_batches(r.Rnnnv, r.quartets, r.coef, N, nc + o, v);
  // The pair flags guard records that exist only for some methods: the dispatcher sets pair1 when
  // the ladder runs through the AO integrals, and pair2 when an excited state adds its own pair
  // records.
  if (pair1 != 0) mcscf_stored_pair_density_add_dist(r.Y1, r.X1, r.quartets, o, o, 2, 1.0);
  if (pair2 != 0) mcscf_stored_pair_density_add_dist(r.Y2, r.X2, r.quartets, o, o, 2, 1.0);
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

} // namespace talvero
