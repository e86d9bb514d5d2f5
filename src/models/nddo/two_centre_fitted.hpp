// Two-centre blocks of fitted NDDO terms in the molecular frame: the block
// between all functions l <= la of a first atom and l <= lb of a second
// atom ((la+1)^2 rows, (lb+1)^2 columns, column-major), built from a key's
// records evaluated at the distance, expanded in the bond frame and rotated
// with the real-harmonic rotation matrices of the frame whose z axis points
// from the second atom to the first.
#pragma once

namespace talvero {

struct nddo_fit_term_rec;

// Forms of the stored records, per shell pair (l1, l2) visited with
// l2 = 0..lb outer and l1 = 0..la inner: min(l1, l2)+1 records each.
enum : int {
  NDDO_BLOCK_MULTIPOLE_ALL = -1, // multipole coefficients, every pair
  NDDO_BLOCK_MULTIPOLE_SYM = 0,  // multipole, pairs l1 <= l2 (la = lb), transposes implied
  NDDO_BLOCK_AXIAL = 1,          // axial elements of the bond frame
};

// The real-harmonic rotation matrices D_l (row by row, l = 0..lmax) of the
// frame whose z axis is the vector r (first atom minus second) and, with
// deriv, the derivatives of each with respect to the three components of r
// after it.
struct nddo_bond_rotations {
  static constexpr int kLmax = 3;
  double store[(kLmax + 1) * 4 * 49];
  double* D[kLmax + 1];
  nddo_bond_rotations(const double* r, int lmax, int deriv);
  // Component c (0 the matrix, 1..3 its derivatives) of D_l.
  const double* get(int l, int c) const { return D[l] + c * (2 * l + 1) * (2 * l + 1); }
};

// out (n1 x n2, column-major) = P X Q^T: a bond-frame block X (column-major)
// moved into the molecular frame with the rotation matrices P and Q of its
// two degrees (stored row by row); added to out when add is set.
void nddo_rotate_bond_block(double* out, const double* P, const double* X, const double* Q,
                            int n1, int n2, bool add);

// Records a block of that form consumes.
int nddo_two_centre_block_count(int la, int lb, int mode);

// Writes the block (deriv 0) or its three derivative blocks with respect to
// the first atom's x, y, z one after another (deriv 1; the derivatives with
// respect to the second atom are their negatives). lb < 0 or la < 0 writes
// nothing. Returns the number of records used. A pair of s shells takes its
// one element in closed form (the same bits as the general path).
int nddo_two_centre_block_fitted(double* block, const double* A, const double* B,
                                 const nddo_fit_term_rec* terms, int la, int lb, int mode,
                                 int deriv);
// The same through the bond frame and its rotations for every pair of shells.
int nddo_two_centre_block_general(double* block, const double* A, const double* B,
                                  const nddo_fit_term_rec* terms, int la, int lb, int mode,
                                  int deriv);
// The value block alone.
int nddo_two_centre_block_simple(double* block, const double* A, const double* B,
                                 const nddo_fit_term_rec* terms, int la, int lb, int mode);
// Prints the analytic derivative blocks ("F%c:") and their central
// differences with step 1e-4 ("F%c':"); returns the largest difference.
double nddo_two_centre_block_test(const double* A, const double* B,
                                  const nddo_fit_term_rec* terms, int la, int lb, int mode);

} // namespace talvero
