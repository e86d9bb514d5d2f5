// Sparse-orbital analysis of a minimal-basis Fock matrix.
#include "analysis/mbf_density/sparsean_orbitals.hpp"

#include "analysis/mbf_models/eigfit_checks.hpp"
#include "analysis/mbf_models/eigfit_newton.hpp"
#include "analysis/mbf_models/eigfit_objectives.hpp"
#include "analysis/mbf_density/sparse_orb_coupling.hpp"
#include "analysis/mbf_density/sparse_orb_rotations.hpp"
#include "analysis/mbf_density/sparsean_block_localize.hpp"
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kPrintLimit = 128;                // matrices are printed up to this order
constexpr int kMaxPasses = 16;                  // occupied-virtual passes and clean-up calls
// Serves both as the threshold of the starting localisation and as the pruning threshold of the
// later sweeps on C.
constexpr double kPrune = 5.960464477539063e-8; // 2^-24
constexpr double kFineThreshold = 2.3283064365386963e-10; // 2^-32
// Lower bound of the rotation threshold in the occupied-virtual passes, and the fixed threshold of
// the sparsifying sweeps.
constexpr double kRotFloor = 1.52587890625e-5;            // 2^-16
constexpr double kLinkFloor = 0.015625;                   // 2^-6
constexpr double kLinkFraction = 0.7071067811865476;      // 1/sqrt(2)

// A request for no elements still takes one. The caller does not release the area by itself; it
// goes when the double area below it on the stack is given back.
int* take_ints(i64 n) { return static_cast<int*>(mem(nullptr, (n > 0 ? n : 1) * 4, 1)); }

// Every process: the analysis needs blocks and occupied and virtual orbitals.
void check_input(const int* offs, int No, int nblk) {
  // nblk is tested before offs[nblk] is read, so an empty block list is reported with 0 functions.
  // The caller reads offs[nblk] right after this check and relies on the stop not returning.
  const int n = nblk >= 1 ? offs[nblk] : 0;
  if (nblk >= 1 && No > 0 && No < n) return;
  if (run_state.master) {
    std::printf("\n sparse-orbital analysis: %d occupied orbitals, %d blocks, %d functions;"
                " it needs at least one block and 0 < No < n\n",
                No, nblk, n);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The master's work space: P packed, C and X n x n, e, and the transforms B.
struct SparseWork {
  // One allocation is carved into the arrays, so giving back area releases them together; there is
  // no destructor, and every exit of the driver has to do it. Where the allocation yields null the
  // pointers stay null. P, C and X are reused for different contents from step to step.
  int n = 0, No = 0, Nv = 0;
  double *area = nullptr, *P = nullptr, *C = nullptr, *X = nullptr, *e = nullptr, *B = nullptr;
  SparseWork(int n_, int No_, long M) : n(n_), No(No_), Nv(n_ - No_) {
    const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
    // For n = 4 this is 10 for P, 16 each for C and X, 4 for e, and M for the block transforms.
    area = mem_take_doubles_master(np + 2 * nn + n + M);
    if (!area) return;
    P = area;
    C = P + np;
    X = C + nn;
    e = X + nn;
    B = e + n;
  }
  double* Co() const { return C; }
  // Columns 0 .. No-1 of C are the occupied orbitals and the rest the virtual ones, so the virtual
  // set starts No*n elements in. The test avoids an offset from a null pointer.
  double* Cv() const { return C ? C + i64{No} * n : nullptr; }
};

void print_packed_blocks(const char* title, const double* A, const int* offs, int n) {
  std::printf("%s\n", title);
  out_print_partitioned_matrix(A, offs, offs, n, 0, 6);
}

// "c(%2d):" and the block's transform, block after block.
void print_transforms(const double* B, const int* offs, int nblk) {
  i64 at = 0;
  for (int b = 0; b < nblk; ++b) {
    const int m = offs[b + 1] - offs[b];
    std::printf("c(%2d):\n", b + 1);
    out_print_matrix(B + at, m, m, 0);
    at += i64{m} * m;
  }
}

// N0, its share of the nonzero elements, and the log2 histogram of C.
void print_sparsity(const double* C, int n) {
  // Only exact zeros count, so small elements matter here once pruning has cleared them. The share
  // is zeros per nonzero, not per element: 60 zeros among 100 elements print as 1.50.
  const i64 nn = i64{n} * n;
  i64 N0 = 0;
  for (i64 q = 0; q < nn; ++q)
    if (C[q] == 0.0) ++N0;
  const i64 nonzero = nn - N0;
  // No nonzero element at all: report the share as 0 instead of dividing by 0.
  const double share = nonzero > 0 ? static_cast<double>(N0) / static_cast<double>(nonzero) : 0.0;
  std::printf(" N0 = %lld (%6.2lf)\n", static_cast<long long>(N0), share);
  std::printf("log2(C):\n");
  out_print_log2_histogram(C, static_cast<int>(nn), 1, 64);
}

void print_orbital_state(const double* C, const int* offs, int nblk, int n) {
  if (n <= kPrintLimit) mbfx_print_block_norms(C, offs, nblk, n);
  print_sparsity(C, n);
}

// All: X = C^T C (packed); master: X - I, its largest magnitude and print.
void overlap_defect(SparseWork& w) {
  const int n = w.n;
  // The product is collective, so every process must come here although only the master goes on to
  // use X. The result is the packed lower triangle.
  mat_mult(w.C, w.C, w.X, n, n, n, 1.0, 0.0, -1, 1, 0);
  if (!run_state.master) return;
  double dS = 0.0;
  for (int i = 0; i < n; ++i) {
    // i(i+3)/2 is the packed position of the diagonal, i(i+1)/2 + i; for i = 2 it is 5. The 1 must
    // come off before the inner loop, which includes j = i.
    w.X[i64{i} * (i + 3) / 2] -= 1.0;
    for (int j = 0; j <= i; ++j) dS = std::fmax(dS, std::fabs(w.X[i64{i} * (i + 1) / 2 + j]));
  }
  std::printf("\n dS = %14.12lf\n", dS);
  if (n <= kPrintLimit) {
    std::printf("S:\n");
    out_print_matrix(w.X, n, 0, 4);
  }
  std::fflush(stdout);
}

// Steps before the sub-code branches: header, exact energy, start transforms.
double set_up(SparseWork& w, const double* F, const int* offs, const double* penalty, int nblk,
              long M) {
  const int n = w.n;
  const i64 np = i64{n} * (n + 1) / 2;
  if (run_state.master) {
    // L counts the function pairs inside the blocks: blocks of 2 and 3 functions give M = 13, n =
    // 5 and L = 4, that is 1 + 3.
    std::printf("\n N = %3d  No = %3d Nv = %3d\n M = %3ld\n L = %3ld\n", n, w.No, w.Nv, M,
                (M - n) / 2);
    std::printf(" wa = %12.10lf\n", penalty[0]);
    if (n <= kPrintLimit) print_packed_blocks("F:", F, offs, n);
    // The diagonalisation works on a copy in P, since F is needed unchanged by the later steps.
    for (i64 q = 0; q < np; ++q) w.P[q] = F[q];
  }
  eig_sym_mpi(w.P, w.C, w.e, n);
  // E0 stays 0 on the other processes; it is used just for the energy differences the master
  // prints.
  double E0 = 0.0;
  if (run_state.master) {
    for (int i = 0; i < w.No; ++i) E0 += w.e[i];
    std::printf(" E0 = %15.8lf\n", E0);
    std::fflush(stdout);
    mbfx_block_localize_start(w.B, F, offs, nblk, 256, kPrune);
  }
  return E0;
}

// Sub-codes 98 and 99: the pair-eigenvalue table and the greedy pairing.
void pair_report(SparseWork& w, const int* offs, int nblk) {
  const int n = w.n;
  const i64 nn = i64{n} * n;
  // Holds the sort index and its work array, n*n each, and 2n entries for the pairs. C serves as
  // the n x n table from here on, so the eigenvectors from the set-up are lost.
  int* idx = take_ints(2 * nn + 2 * i64{n});
  int* sortw = idx + nn;
  int* pairs = sortw + nn;
  oos_pair_eigenvalue_table(w.C, w.P, n);
  std::printf("\neij:\n");
  out_print_partitioned_matrix(w.C, offs, offs, n, -n, 6);
  // The table is printed before and after this fill, and it is the filled one that is sorted and
  // paired.
  oos_fill_block_offdiag(w.C, offs, nblk, 8.0);
  std::printf("\neij:\n");
  out_print_partitioned_matrix(w.C, offs, offs, n, -n, 6);
  vec_sort_index_double(w.C, idx, sortw, static_cast<int>(nn));
  oos_greedy_pairing(w.C, pairs, idx, n);
  std::fflush(stdout);
}

// Master, steps of the clusters: links, clusters, their eigenvectors and the
// orbitals C built from them in ascending energy order. Leaves the int area
// and the cluster vectors on the stack (released with the double area).
void cluster_orbitals(SparseWork& w, const int* offs, int nblk, double E0) {
  const int n = w.n;
  // This first call, without output lists, just gives the length LF needed to size the integer
  // area. The second call must use the same fraction and floor, or the lists would not fit that
  // size.
  const int LF =
      oos_coupling_links(w.P, nullptr, nullptr, nullptr, offs, nblk, kLinkFraction, kLinkFloor);
  std::printf("LF = %d\n", LF);
  int* links = take_ints(i64{LF} + (n + 1) + n + n + (n + 1) + 2 * i64{n});
  int* loff = links + LF;
  int* order = loff + (n + 1);
  int* members = order + n;
  int* goff = members + n;
  int* sorted = goff + (n + 1);
  int* sortw = sorted + n;
  oos_coupling_links(w.P, links, loff, order, offs, nblk, kLinkFraction, kLinkFloor);
  oos_coupling_links_print(w.P, links, loff, order, n);
  const int nc = oos_coupling_groups(members, goff, links, loff, order, n);
  if (nc < 0) {
    // The lists name a function outside 0 .. n-1: nothing sound can follow.
    std::printf("\n sparse-orbital analysis: the coupling lists name a function outside"
                " 1 .. %d\n",
                n);
    std::fflush(stdout);
    run_abort();
  }
  std::printf("\n\n");
  out_print_index_lists(members, goff, nc, 3);
  i64 nnc = 0;
  // Each cluster needs a square matrix of its own order: clusters of 3 and 1 functions take 9 + 1
  // = 10 elements.
  for (int g = 0; g < nc; ++g) nnc += i64{goff[g + 1] - goff[g]} * (goff[g + 1] - goff[g]);
  std::printf("nnc=%lld\n", static_cast<long long>(nnc));
  double* W = mem_take_doubles(nnc > 0 ? nnc : 1);
  oos_group_eigen(w.P, W, w.e, members, goff, nc);
  std::printf("e:\n");
  out_print_matrix(w.e, n, 1, 0);
  // The sort yields an order in sorted and leaves e in cluster order, hence the indirect access
  // below. The first No entries of that order make up the energy E.
  vec_sort_index_double(w.e, sorted, sortw, n);
  double E = 0.0;
  for (int c = 0; c < n; ++c) {
    std::printf(" %3d %12.8lf\n", sorted[c] + 1, w.e[sorted[c]]);
    if (c < w.No) E += w.e[sorted[c]];
  }
  std::printf("  E = %15.8lf\n", E);
  std::printf(" dE = %15.8lf\n", E - E0);
  // Passing the energy order is what puts the occupied orbitals in the first No columns of C, on
  // which the later passes and Co and Cv rely.
  oos_group_vectors_transform(w.C, w.B, W, offs, members, goff, sorted, nc);
  if (n <= kPrintLimit) {
    std::printf("C:\n");
    out_print_matrix(w.C, n, n, 0);
  }
  std::fflush(stdout);
}

// One occupied-virtual pass; returns Nt on every process.
int ov_pass(SparseWork& w, const double* F, const int* offs, int nblk, int k, double E0) {
  const int n = w.n, No = w.No, Nv = w.Nv;
  if (run_state.master) print_orbital_state(w.C, offs, nblk, n);
  // X = F C, then P = C^T X is the packed Fock matrix in the current orbitals. Both are rebuilt in
  // each pass because the sweep changes C.
  mat_mult(F, w.C, w.X, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.C, w.X, w.P, n, n, n, 1.0, 0.0, -1, 1, 0);
  int Nt = 0;
  if (run_state.master) {
    double E = 0.0, g = 0.0;
    for (int i = 0; i < n; ++i) w.e[i] = w.P[i64{i} * (i + 3) / 2];
    for (int i = 0; i < No; ++i) E += w.e[i];
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        // r = No + a exceeds every occupied i, so the element lies in the stored triangle: No = 2,
        // a = 1, i = 0 gives position 3*4/2 + 0 = 6. X can be overwritten with this Nv x No block
        // because F C has already been used.
        const int r = No + a;
        const double x = w.P[i64{r} * (r + 1) / 2 + i];
        w.X[i64{i} * Nv + a] = x;
        g = std::fmax(g, std::fabs(x));
      }
    // The threshold follows the largest coupling, so early passes skip small ones: g = 0.08 gives
    // 0.01. Below g = 2^-13 the floor takes over.
    const double s = std::fmax(g / 8.0, kRotFloor);
    std::printf("  E = %15.8lf\n", E);
    std::printf(" dE = %15.8lf\n", E - E0);
    std::printf(" g = %10.8lf\n", g);
    if (n <= kPrintLimit) {
      std::printf("F:\n");
      out_print_matrix(w.P, n, 0, 4);
      std::printf("Fvo:\n");
      out_print_matrix(w.X, Nv, No, 4);
      std::printf("log2(Fvo):\n");
      out_print_log2_histogram(w.X, Nv, No, 32);
    }
    std::printf("log2(Fvo):\n");
    out_print_log2_histogram(w.X, Nv * No, 1, 32);
    if (k == 1) {
      Nt = oos_ov_jacobi_sweep(w.C, w.P, n, No, s);
    } else {
      // Clearing small segments alters the vectors' lengths, so normalisation comes last, after
      // the sweep. The k = 1 sweep works from the full matrix P instead and does no pruning here.
      oos_vectors_segments_prune(w.C, offs, n, kPrune);
      Nt = oos_ov_rotation_sweep(w.C, w.X, w.e, offs, n, No, s, kPrune);
      oos_vectors_normalize(w.C, n);
    }
    std::printf("\n Nt = %d\n\n", Nt);
    std::fflush(stdout);
  }
  // Every process needs the master's count to decide whether to do another pass. Without it the
  // others would keep 0 and leave the loop while the master entered the next collective product.
  message(&Nt, 1, MSG_INT, 0, 'b');
  return Nt;
}

// Master: up to 16 block-localisation sweeps of m vectors until one rotates
// nothing, each reported with its label.
void sparsify(double* V, const int* offs, int nblk, int m, const char* label) {
  for (int it = 0; it < kMaxPasses; ++it) {
    const int Nt = oos_block_localize_sweep(V, offs, nblk, m, kRotFloor, kPrune);
    std::printf(" %s: Nt = %d\n", label, Nt);
    std::fflush(stdout);
    if (Nt == 0) break;
  }
}

// Steps of the clean-up: sparsifying rotations within the occupied and the
// virtual set, then pairwise orthogonalisation, each checked by dS.
void clean_up(SparseWork& w, const int* offs, int nblk) {
  const int n = w.n, No = w.No, Nv = w.Nv;
  const bool master = run_state.master != 0;
  overlap_defect(w);
  if (master) {
    // The two sets are swept separately, so occupied and virtual orbitals are not mixed with each
    // other.
    sparsify(w.Co(), offs, nblk, No, "o");
    sparsify(w.Cv(), offs, nblk, Nv, "v");
    print_orbital_state(w.C, offs, nblk, n);
  }
  overlap_defect(w);
  // Order matters: first the virtual set, then the occupied set against it, then the occupied set
  // within itself. Each overlap is formed anew, since the step before has changed vectors that
  // enter it.
  mat_mult(w.Cv(), w.Cv(), w.X, Nv, n, Nv, 1.0, 0.0, -1, 1, 0);
  if (master) {
    const int Ns = oos_pair_orthogonalize_sweep(w.Cv(), w.X, offs, n, Nv, kPrune, kPrune);
    std::printf(" vv: Ns = %d\n", Ns);
  }
  mat_mult(w.Cv(), w.Co(), w.X, Nv, n, No, 1.0, 0.0, -1, 1, 1);
  if (master) {
    const int Ns = oos_project_out_sweep(w.Co(), w.Cv(), w.X, offs, n, No, kPrune, kPrune, Nv);
    std::printf(" ov: Ns = %d\n", Ns);
  }
  mat_mult(w.Co(), w.Co(), w.X, No, n, No, 1.0, 0.0, -1, 1, 0);
  if (master) {
    const int Ns = oos_pair_orthogonalize_sweep(w.Co(), w.X, offs, n, No, kPrune, kPrune);
    std::printf(" oo: Ns = %d\n", Ns);
    print_sparsity(w.C, n);
    std::fflush(stdout);
  }
  overlap_defect(w);
}

} // namespace

void mbfx_sparse_orbitals(const double* F, const int* offs, const double* penalty, int No, int nblk,
                          int k) {
  check_input(offs, No, nblk);
  const int n = offs[nblk];
  const bool master = run_state.master != 0;
  long M = 0;
  eigfit_block_sizes(&M, nullptr, nullptr, offs, nblk);
  SparseWork w(n, No, M);
  const double E0 = set_up(w, F, offs, penalty, nblk, M);
  if (k == 0) {
    if (master) oos_block_quartic_check(w.B, F, offs, nblk, penalty[0], penalty[1]);
    mem_give_master(w.area);
    return;
  }
  // Odd k refines the transforms by serial sweeps on the master, while the even branch is entered
  // by every process. A negative odd k also counts as odd, because its remainder is -1.
  if (k % 2 != 0) {
    if (master) mbfx_block_localize_iterate(w.B, F, offs, nblk, 256, 64, kFineThreshold);
  } else {
    oos_block_quartic_solve(w.B, F, offs, nblk, 128, penalty[0], penalty[1], kFineThreshold);
  }
  if (master) {
    // P now holds F in the localised block functions; the pair table and the clusters are both
    // built from it.
    oos_blockdiag_transform(w.P, F, w.B, offs, nblk);
    if (n <= kPrintLimit) {
      print_transforms(w.B, offs, nblk);
      print_packed_blocks("F:", w.P, offs, n);
    }
    std::fflush(stdout);
  }
  // k = 96 and 97 end after the transforms; 98 and 99 add the pair report.
  if (k >= 96) {
    if (master && k >= 98) pair_report(w, offs, nblk);
    mem_give_master(w.area);
    return;
  }
  run_master_only([&] { cluster_orbitals(w, offs, nblk, E0); });
  // Stops at the first pass without rotations, or after 16 passes even if some remain; the
  // clean-up runs in both cases.
  for (int pass = 0; pass < kMaxPasses; ++pass)
    if (ov_pass(w, F, offs, nblk, k, E0) == 0) break;
  clean_up(w, offs, nblk);
  mem_give_master(w.area);
}

} // namespace talvero
