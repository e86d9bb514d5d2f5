// Orbital, density and rotation records of the SCF solvers: the occupation
// cases, the layout of orbital-rotation vectors and the offsets of orbital
// columns and vector slots within their records.
//
// Records (little-endian doubles; "packed" = lower triangle of a symmetric
// n x n matrix, (mu, nu), mu >= nu, at mu(mu+1)/2 + nu):
//   "Ca", "Cb"   n*n, column-major, coefficient of function mu in orbital j
//                at mu + n*j; restricted solvers use "Ca" for both spins
//   "ea", "eb"   n orbital energies in column order
//   "Da", "Db"   packed spin densities sum_{j < N_sigma} C(mu,j) C(nu,j)
//   "D"          packed total density "Da" + "Db"
//   "S", "H"     packed overlap and core Hamiltonian
//   "Fa", "Fb"   packed Fock matrices H + J + K_sigma
//   "FJ"         packed H + J after the Fock assembly
//   "W"          packed energy-weighted density
// Orbitals are ordered occupied (closed, then open) before virtual. Only the
// master reads and writes these records.
//
// Rotation vectors x(p, q) between an upper orbital p (virtual or open) and a
// lower orbital q (occupied or closed), per block column-major with the upper
// orbital fastest, indices counted from the start of their block. With
// o = Na, v = nmo - Na, c = Nb, s = Na - Nb, vb = nmo - Nb:
//   closed shell            (v x o)
//   restricted open shell   (s x c), (v x c), (v x s)
//   unrestricted            alpha (v x Na), beta (vb x Nb)
// Gradients, steps, preconditioners and denominators share this layout.
// Slot k of a vector record starts at byte 8 L k.
#pragma once

#include <cstdint>

#include "scf/record_names.hpp"

namespace talvero {

// The three occupation cases of the SCF algebra.
enum class scf_occupation {
  closed_shell,    // restricted and Na == Nb
  restricted_open, // restricted and Na > Nb
  unrestricted,    // not restricted
};

// Case of (Na, Nb, restricted); restricted != 0 means one orbital set.
scf_occupation scf_occupation_case(int na, int nb, int restricted);

// One block of a rotation vector: rows are the upper orbitals
// upper_first .. upper_first + upper_count - 1, columns the lower orbitals
// lower_first .. lower_first + lower_count - 1 (orbital indices within the
// window), element (a, i) at offset + a + upper_count * i; spin 0 acts on
// "Ca", 1 on "Cb".
struct scf_rotation_block {
  int upper_first;
  int upper_count;
  int lower_first;
  int lower_count;
  std::int64_t offset;
  int spin;
};

// Blocks of the rotation vector of the case, in storage order, and its
// length L. Empty blocks are kept (count 0), so the block number of each
// role is fixed: closed shell 1 block, the other cases 3 (restricted open)
// or 2 (unrestricted).
struct scf_rotation_layout {
  scf_occupation occupation;
  int nblocks;
  scf_rotation_block block[3];
  std::int64_t length;
};

// Layout for nmo orbitals of the window with Na >= Nb occupied.
scf_rotation_layout scf_rotation_layout_of(int nmo, int na, int nb, int restricted);

// Length L of the rotation vector (doubles).
std::int64_t scf_rotation_length(int nmo, int na, int nb, int restricted);

// Doubles of a packed symmetric n x n matrix.
constexpr std::int64_t scf_packed_size(int n) {
  return static_cast<std::int64_t>(n) * (n + 1) / 2;
}

// Byte offset of column `first` of an orbital record with columns of n.
constexpr std::int64_t scf_column_offset(int n, int first) {
  return 8 * static_cast<std::int64_t>(n) * first;
}

// Byte offset of slot k of a record of vectors of length L.
constexpr std::int64_t scf_slot_offset(std::int64_t L, int k) { return 8 * L * k; }

// Master: reads (writes) columns first .. first + count - 1 of the orbital
// record (columns of n doubles) into (from) buf, count*n doubles.
void scf_read_columns(const char* rec, double* buf, int n, int first, int count);
void scf_write_columns(const char* rec, const double* buf, int n, int first, int count);

} // namespace talvero
