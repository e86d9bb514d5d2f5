// Whole-record arithmetic on the pair records of the spin-blocked family.
//
// A pair record of shape (n_j, n_i, n_a, n_b) is created by
// drec_create(name, n_a, n_b, n_j, n_i, slots): its last index i is dealt
// over the processes, and one block of L = n_j n_b n_a doubles per dealt
// index holds the element (a, b, j) at (j n_b + b) n_a + a. The block of slot
// s lies after the s * (local count) blocks of the slots before it. Sizes
// and offsets are 64-bit. Every operation streams the process's own blocks
// one at a time through two buffers; all are collective.
#pragma once

namespace talvero {

// The four extents of a pair record, in the order of the operations below.
struct sbcc_shape {
  int n_j, n_i, n_a, n_b;
};

// Every block of slot z_slot of z becomes s Z + sum_{k < n_w} w[k] Y(slot
// y_slot + k). The master's s and w govern (broadcast first); s = 0 does not
// read z (a NaN s counts as nonzero), a zero w[k] does not read its slot.
void sbcc_dist_combine(const char* z, const char* y, const double* w, int z_slot, int y_slot,
                       int n_w, double s, const sbcc_shape& shape);

// On the master out[k] = <X(slot x_slot + k), Y(slot y_slot)> over every
// element of every dealt index, k < k_count (not added to what out held).
// Other processes' out is left as it was.
void sbcc_dist_dots(const char* x, const char* y, double* out, int x_slot, int y_slot, int k_count,
                    const sbcc_shape& shape);

// <X, Y> over slot 0 of both on the master; 0 on the other processes.
double sbcc_dist_dot(const char* x, const char* y, const sbcc_shape& shape);

// sum_k w_k <X_k, Y_k> over blocks with members weight and shape, on the
// master; x(k), y(k) pick the records of block k.
template <class Blocks, class X, class Y>
double sbcc_weighted_dot(const Blocks& b, X x, Y y) {
  double sum = 0.0;
  for (const auto& k : b) sum += k.weight * sbcc_dist_dot(x(k), y(k), k.shape);
  return sum;
}

// One DIIS step of the master: row[m] = <G(m), G(slot)> for m < stored goes
// into the packed subspace matrix B at (max(m, slot), min(m, slot)); c gets
// the extrapolation weights of the first `stored` slots, which are printed.
// Not collective.
void sbcc_diis_weights(double* B, const double* row, double* c, int slot, int stored);

// The diagonal occupation sums of c X.Y (slot 0 of both): with
// t = c X(a, b, j, i) Y(a, b, j, i), d_j[j] -= t, d_i[i] -= t, d_a[a] += t,
// d_b[b] += t, on top of s times the old d_j, d_a (and d_i, d_b) contents
// (s = 0: not read). The same record named for d_j and d_i (a same-spin
// call) folds the i and b sums into d_j and d_a and leaves d_i, d_b alone.
// The vector records are replicated (master).
void sbcc_dist_density_diagonals(const char* x, const char* y, const char* d_j, const char* d_i,
                                 const char* d_a, const char* d_b, double c, double s,
                                 const sbcc_shape& shape);

// Every block of z (slot 0) becomes s Z + c Y / D (flag < 0) or s Z + c Y D
// (flag >= 0), D = e_a[a] + e_b[b] - e_j[j] - e_i[i] from the replicated
// orbital-energy records. A division by a denominator below 1e-12 in size
// stops the run naming the four orbitals.
void sbcc_dist_denominator_combine(const char* z, const char* y, const char* e_j, const char* e_i,
                                   const char* e_a, const char* e_b, double s, double c,
                                   const sbcc_shape& shape, int flag);

} // namespace talvero
