// Unrestricted determinant CI: string spaces, vector layout and the active
// Hamiltonian relative to one reference determinant.
//
// Orbitals: n active per spin, occupied first (0..No-1), then virtual
// (No..n-1). A determinant is, per spin, a hole string (reference-occupied
// orbitals it empties) and a particle string (virtual orbitals it fills,
// relative numbers 0..Nv-1) of equal length, its level. Strings are ranked
// colexicographically: rank = sum_t binom(s_t, t + 1).
//
// A vector is the sequence of levels L = 0..K; level L holds blocks
// m = 0..L with alpha level L - m and beta level m. Inside block (p, q) the
// determinant (alpha particle ap, beta particle bp, alpha hole ah, beta hole
// bh ranks) stands at ap + Cva (bp + Cvb (ah + Coa bh)), C the string counts.
//
// Phase: per spin a+(x_1) .. a+(x_k) a(h_k) .. a(h_1) on the reference.
//
// Operands: fock_a, fock_b packed (r >= s at r(r+1)/2 + s); eri_aa, eri_bb
// packed twice over pairs; eri_ab dense, beta pair * npair + alpha pair.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

std::int64_t uci_binom(int n, int k);

// Strings hold k elements followed by the sentinel s[k] = size.
void uci_string_first(int* s, int k, int size);
// Steps s to its colexicographic successor; false (s unchanged) at the last.
bool uci_string_next(int* s, int k, int size);
std::int64_t uci_string_rank(const int* s, int k);

struct uci_space_rec {
  int noa = 0, nob = 0, nva = 0, nvb = 0, K = 0;
  std::vector<std::int64_t> NAA, NBB, NT; // k = 0..K
  std::vector<std::int64_t> level_start;  // K + 2 entries
  std::vector<std::int64_t> block_start;  // (L, m) at L (K + 1) + m
  std::int64_t NK = 0;
  std::int64_t block(int p, int q) const { return block_start[(p + q) * (K + 1) + q]; }
};

uci_space_rec uci_space(int noa, int nob, int nva, int nvb, int K);

// Share of a kernel's work: the kernels walk their determinants (or strings)
// in a fixed order and do step t only when t % parts == part, so the parts
// 0..parts-1 of one call add up to the whole call.
struct uci_slice {
  int part = 0, parts = 1;
  bool mine(std::int64_t t) const { return parts == 1 || t % parts == part; }
};

// Active Hamiltonian of the unrestricted CI (one process).
struct uci_operands_rec {
  int n = 0, noa = 0, nob = 0;
  double energy = 0.0; // E[0]: total energy of the reference determinant
  std::vector<double> fock_a, fock_b, eri_aa, eri_bb, eri_ab;
};

struct uci_transform_args {
  double energy_nuc = 0.0;
  const double* Ca = nullptr; // n_bf x n_bf column-major, frozen core first
  const double* Cb = nullptr;
  const double* H = nullptr;   // packed core Hamiltonian over basis functions
  const double* eri = nullptr; // packed twice over basis functions
  int ncore = 0, nocc_a = 0, nocc_b = 0, nbf = 0;
  bool print = true;
};

// Folds the frozen core into E[0] and the Fock matrices, transforms the
// integrals to the active orbitals of both spins and builds the Fock
// matrices of the reference. Prints "H:", "R:", "E[0] = ..." and "Foo:".
uci_operands_rec uci_integral_transform(const uci_transform_args& a);

} // namespace talvero
