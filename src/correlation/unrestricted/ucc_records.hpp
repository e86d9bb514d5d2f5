// The record set of the unrestricted spin-orbital family ("U_" words): the
// Fock, integral, amplitude and density blocks over the active occupied and
// virtual orbitals of each spin, each a dense array with its first index
// fastest (element (p, q, r, s) at p + P (q + Q (r + R s))).
//
// Two-index blocks carry one spin letter for both indices. Four-index blocks
// carry the spins of electron 1 (indices 1 and 3) and electron 2 (indices 2
// and 4): "ab" has indices 1 and 3 alpha, 2 and 4 beta. Same-spin integral
// blocks hold <pq||rs> = <pq|rs> - <qp|rs>, mixed-spin ones <pq|rs>.
#pragma once

#include "correlation/record_names.hpp"

#include <array>
#include <cstdint>

namespace talvero {

// Active occupied and virtual orbitals of each spin.
struct ucc_dims {
  int oa = 0, ob = 0, va = 0, vb = 0;
};

// Classes of the four-index blocks, in the order the family lists them, and
// the spin pairs of one class (electron 1, electron 2).
enum class ucc_class : int { oooo, vooo, vvoo, vovo, vvvo, vvvv };
enum class ucc_spin : int { aa, ba, bb, ab };
inline constexpr int kUccClasses = 6;
inline constexpr int kUccSpins = 4;

// Classes of the two-index blocks.
enum class ucc_pair : int { oo, vo, vv };

struct ucc_record_set {
  // F[pair][spin]: "ci_Fooa", "ci_Foob", "ci_Fvoa", ...
  std::array<std::array<record_name<double>, 2>, 3> F{};
  // R[class][spin]: all 24 integral blocks.
  std::array<std::array<record_name<double>, kUccSpins>, kUccClasses> R{};
  // Singles "ci_Tvoa", "ci_Tvob" and doubles "ci_Tvvooaa", "ci_Tvvoobb",
  // "ci_Tvvooab".
  std::array<record_name<double>, 2> T1{};
  std::array<record_name<double>, 3> T2{};
  // One-particle densities D[pair][spin], two-particle P[class][spin]; the
  // "ba" blocks of oooo, vvoo and vvvv do not exist (null names).
  std::array<std::array<record_name<double>, 2>, 3> D{};
  std::array<std::array<record_name<double>, kUccSpins>, kUccClasses> P{};
};

// The family's names.
const ucc_record_set& ucc_records();

// Element counts (64-bit) of the blocks for the dimensions d.
std::int64_t ucc_pair_elements(const ucc_dims& d, ucc_pair k, int spin);
std::int64_t ucc_block_elements(const ucc_dims& d, ucc_class c, ucc_spin s);
// Extents of the four positions of a block, fastest first.
std::array<int, 4> ucc_block_extents(const ucc_dims& d, ucc_class c, ucc_spin s);

// Bytes of the 30 Fock and integral records, and of the 30 amplitude and
// density records that the driver adds for a method.
std::int64_t ucc_integral_record_bytes(const ucc_dims& d);
std::int64_t ucc_method_record_bytes(const ucc_dims& d);

// Creates the 30 amplitude and density records (the doubles and the 27
// density blocks), in the family's order, without writing them.
void ucc_create_method_records(const ucc_dims& d);

// Release the records of ucc_create_method_records, and the 30 Fock and
// integral records, in the reverse order of their creation (each set must
// be on top of the record stack).
void ucc_free_method_records();
void ucc_free_integral_records();

} // namespace talvero
