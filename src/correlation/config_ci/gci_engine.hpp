// Configuration-class CI engine: Hamiltonian elements enumerated class pair
// by class pair (internal configurations compared first, then their
// virtual strings), the reference-block Hamiltonian, the diagonal, the
// sigma vector, the explicit element list "ci.HI" with its readers, the
// Davidson iterations over sigma vectors and over the stored list, vector
// operations on records, and the CI vector listing.
//
// Every vector of a record sits at byte offset 8 k NT. The integral records
// are "ci.Fm" (packed one-electron operator over the ncorr correlated
// orbitals) and "ci.Rmm" (packed twice); the list record is "ci.Ko".
#pragma once

#include "correlation/config_ci/gci_classes.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

// What the engine routines share: the class tables, the number of
// correlated orbitals and the names of the integral and list records. The
// optional lists: Kf (active-space lists) makes the Davidson iteration fold
// the inactive orbitals (corr_gci_sigma_closed); Kn (full determinant
// lists) feeds the explicit matrix, its products and the vector listing.
struct gci_engine_args {
  const gci_class_tables_rec* t = nullptr;
  int ncorr = 0;
  const char* Fm = nullptr;
  const char* Rmm = nullptr;
  const char* Ko = nullptr;
  const char* Kf = nullptr;
  const char* Kn = nullptr;
};

// Collective. The packed F x F Hamiltonian over the first F internal
// configurations (the reference class), written by the master to out.
void corr_gci_reference_hamiltonian(const char* out, const gci_engine_args& a, std::int64_t F);

// Determinant lists and integral prefixes for the explicit builders below:
// count entries of an alpha list of la ints followed by a beta list of lb
// ints, h packed over c orbitals and R packed twice over them.
struct corr_det_lists {
  const double* h = nullptr;
  const double* R = nullptr;
  const int* lists = nullptr;
  int c = 0, la = 0, lb = 0;
  std::int64_t count = 0;
};

// Collective. The packed count x count Hamiltonian (without the core
// energy) over lists and integrals held by the master (the others' pointers
// are not read): out, on the master, receives count(count+1)/2 doubles.
void corr_det_matrix_packed(double* out, const corr_det_lists& in);

// Collective. The count diagonal elements over the first count entries of
// the list record, the integral prefixes read from the records Fm and Rmm
// (c orbitals); written by the master to out.
void corr_det_diagonal_record(const char* out, const char* Fm, const char* Rmm, const char* list,
                              int c, int la, int lb, std::int64_t count);

// The Fock matrices of one determinant (alpha list of na, beta list of nb
// orbitals), packed over n orbitals: Fa(i,l) = h(i,l) + sum_o in alpha
// [(oo|il) - (oi|ol)] + sum_g in beta (gg|il), Fb likewise with the spins
// exchanged.
void corr_det_fock_pair(double* Fa, double* Fb, const double* h, const double* R,
                        const int* alpha, const int* beta, int na, int nb, int n);

// Collective. The NT diagonal elements, written by the master to out.
void corr_gci_diagonal(const char* out, const gci_engine_args& a);

// Collective. out vector oi := H (in vector ii), without the core energy.
void corr_gci_sigma(const char* out, const char* in, const gci_engine_args& a, int oi, int ii);

// Collective. As corr_gci_sigma, with the first nint - nexplicit internal
// orbitals folded into effective one-electron integrals and a constant for
// the diagonal pairs of the reference class and of the class with one alpha
// hole and no virtual electron, which then run over the active-space lists
// of record Kf ("ci.Kf" layout). The folded orbitals must be the whole
// inactive space (nexplicit = Nf): those lists hold active orbitals only.
void corr_gci_sigma_closed(const char* out, const char* in, const gci_engine_args& a,
                           const char* Kf, int nexplicit, int oi, int ii);

// Collective. B vectors out[o0 + k] := H in[i0 + k] from the same elements,
// without storing them.
void corr_gci_matrix_sigma(const char* out, const char* in, const gci_engine_args& a, int o0,
                           int i0, int B);

// Collective. Every process writes the elements it computed to its own
// record HI: count (8 bytes), then (value, lower index, higher index) in 16
// bytes each. Returns on the master the total count, printing one line per
// class pair.
std::int64_t corr_gci_build_matrix(const char* HI, const gci_engine_args& a);

// Collective. The same list format over NT determinants given as full
// occupation lists (la alpha then lb beta orbitals each, "ci.Kn" layout) in
// record list, with the integral prefixes over c orbitals (Fm packed, Rmm
// packed twice): the columns j are dealt over the processes by j modulo
// the process count, and each process stores the element of every row
// k <= j whose determinant differs from that of j in at most two spin
// orbitals (whatever its value), column by column, rows ascending, in its
// own out.
void corr_gci_sparse_matrix(const char* out, const char* Fm, const char* Rmm, const char* list,
                            int c, int la, int lb, std::int64_t NT);

// Collective readers of the per-process lists.
void corr_sparse_diagonal(const char* HI, const char* out, std::int64_t n);
// The master's out (packed n x n) receives the leading block.
void corr_sparse_leading_block(const char* HI, double* out, std::int64_t n);
void corr_sparse_sigma(const char* HI, const char* in, const char* out, int first, int k,
                       std::int64_t NT);

// Vector operations on records, on the calling process.
void corr_rec_combine(const char* dst, const char* src, const double* coef, int d0, int s0, int nd,
                      int ns, std::int64_t len, bool accumulate);
void corr_rec_dots(const char* A, const char* B, double* out, int a0, int b0, int na, int nb,
                   std::int64_t len);
void corr_rec_precondition(const char* dst, const char* src, const char* diag, int di, int si,
                           std::int64_t len, double shift);

struct gci_solver_args {
  gci_engine_args e;
  const char* T = nullptr; // n vectors out
  const char* E = nullptr; // n energies out (core energy included)
  double E0 = 0.0;
  double eps = 1e-6; // residual-norm threshold
  int n = 1;         // states
};

// The collective Hamiltonian services of a Davidson iteration: the packed
// reference block (F x F), the diagonal (NT) and sigma vector k of "ci.X"
// into vector k of "ci.Y", each written by the master to the named record.
struct ci_davidson_ops {
  std::function<void(const char* out)> reference_hamiltonian;
  std::function<void(const char* out)> diagonal;
  std::function<void(const char* out, const char* in, int k)> sigma;
};
struct ci_davidson_args {
  std::int64_t F = 0, NT = 0; // reference determinants (leading) and all
  const char* T = nullptr;    // n vectors out
  const char* E = nullptr;    // n energies out (E0 included)
  const char* T0 = nullptr;   // optional: the n reference eigenvectors (F each)
  double E0 = 0.0;
  double eps = 1e-6;
  int n = 1;
};
// Collective Davidson iteration started from the reference eigenvectors,
// preconditioned by the diagonal, one new vector per iteration after the
// first. Records "ci.A", "ci.G", "ci.X", "ci.Y" are made and freed here.
void corr_sigma_davidson(const ci_davidson_ops& ops, const ci_davidson_args& s);

// Collective Davidson iteration over sigma vectors (one new vector per
// iteration after the first). Records "ci.A", "ci.G", "ci.X", "ci.Y" are
// made and freed here.
void corr_gci_davidson(const gci_solver_args& s);

// Collective Davidson iteration over the stored list HI (NT determinants,
// reference block of Nref).
void mcscf_ci_list_davidson(const char* HI, const char* T, const char* E, double E0, double eps,
                            int M, std::int64_t NT, std::int64_t Nref);

// Master: the determinants whose largest coefficient over the n states is
// at least threshold, with their pictures.
void corr_gci_print_vectors(const char* T, const char* E, const gci_engine_args& a,
                            double threshold, int n);

} // namespace talvero
