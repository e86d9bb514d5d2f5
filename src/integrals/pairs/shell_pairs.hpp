// Primitive shell pairs: the record that carries the Gaussian product data of
// one pair of primitive exponents on two centres (and, in the same layout,
// one primitive on one centre), the pair list of two atoms over their
// distinct exponents, and the block-significance scans of the three-centre
// drivers.
//
// List form shared by every pair-list builder: a contiguous array of records
// with a count, taken from the memory stack, followed by one buffer block in
// which the buffers of consecutive records lie back to back in record order.
// The array has room for one record past the last; releasing the array
// releases the buffers too. The second-centre exponent is the outer loop and
// the first-centre exponent the inner one.
#pragma once

#include <cstdint>

namespace talvero {

struct shell_set_rec;

// One primitive pair (80 bytes).
struct prim_pair_rec {
  double p;         // 0: total exponent a + b
  double K;         // 8: 2 pi^(5/2) exp(-ab|A-B|^2/p)/p^(3/2), later times the expansion size
  double P[3];      // 16: product centre (aA + bB)/p
  double magnitude; // 40: size of the expansion (set by some fillers only)
  std::int32_t Lsum; // 48: highest Hermite order held by the buffers
  std::int32_t ia;   // 52: exponent index on the first centre
  std::int32_t ib;   // 56: exponent index on the second centre
  std::int32_t pad_; // 60
  double* buf;       // 64: first expansion buffer
  double* buf2;      // 72: second expansion buffer (= buf when only one)
};
static_assert(sizeof(prim_pair_rec) == 80);

// One primitive on one centre, in the pair layout: p the exponent, P the
// centre, Lsum the angular momentum (or the highest one the buffer holds),
// ia the exponent index, buf the buffer.
using prim_centre_rec = prim_pair_rec;

// pi^(5/2) and 2 pi^(5/2).
inline constexpr double kPi52 = 17.493418327624862;
inline constexpr double kTwoPi52 = 34.986836655249725;

// Number of Hermite (Cartesian) terms of total order 0 ... L.
constexpr int gint_ncomp(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

// Pair list of two atoms over all distinct exponents (B's exponent outer, A's
// inner). A pair is dropped when ab|A-B|^2/p > 40 and, with test != 0, when
// threshold > |mA mB K| (m the largest |coefficient| of the exponent's row in
// the first coefficient matrix). Lsum = highest L of each exponent summed,
// plus Lextra. Each record owns (nb1 + nb2) ncomp(Lsum) zeroed doubles (with
// one of them zero: max(nb1, nb2) ncomp(Lsum)); buf2 = buf + nb1 ncomp(Lsum)
// when both are nonzero, else buf2 = buf. The spare record's buf marks the end
// of the buffer block. No surviving pair: *list_out = null, *count_out = 0 and
// nothing stays on the memory stack. Drivers pass as test the difference of
// the two atom indices, so pairs within one atom are never dropped by it.
void gint_pairs_by_exponent(prim_pair_rec** list_out, int* count_out, const double* A,
                            const double* B, const shell_set_rec* setA, const shell_set_rec* setB,
                            double threshold, int Lextra, int nb1, int nb2, int test);

// Scans nsets repetitions of a row-major table whose rows form nrowgroups
// groups (group s: rows row_start[s] ... row_start[s+1]-1) and whose row
// length is the sum of ncolgroups column groups (group k:
// col_start[k+1] - col_start[k] columns), and sets col_flags[k] = 1 and
// row_flags[s] = 1 for every group holding an element with |value| >
// threshold. Flags are only ever set.
void gint_block_mask(const double* values, int* col_flags, int* row_flags, const int* col_start,
                     const int* row_start, int ncolgroups, double threshold, int nrowgroups,
                     int nsets);

// The same over complex elements (real and imaginary parts interleaved),
// testing the modulus.
void gint_block_mask_complex(const double* values, int* col_flags, int* row_flags,
                             const int* col_start, const int* row_start, int ncolgroups,
                             double threshold, int nrowgroups, int nsets);

// Writes the positions of the nonzero entries of flags (n ints) in
// increasing order; returns their number.
int gint_nonzero_index(const int* flags, int* indices, int n);

// Writes the positions of the entries equal to value; returns their number.
int gint_index_of_value(const int* values, int* indices, int value, int n);

} // namespace talvero
