// Point kernels of the grid integrations: the density at a point (with its
// gradient, kinetic term, Laplacian terms and first and second derivatives
// with respect to the atoms whose functions reach the point) from a packed
// density matrix, and the point's contributions w v chi chi to packed
// potential matrices and nuclear-derivative matrices.
//
// Common arguments: D and F packed symmetric over all basis functions,
// (k, l) with k >= l at k(k+1)/2 + l; chi holds n rows of m components (value;
// x, y, z; xx, yy, zz, xy, xz, yz; xxx, yyy, zzz, xxy, xxz, xyy, yyz, xzz,
// yzz, xyz) for the listed functions; idx their global indices, strictly
// ascending; off the na + 1 offsets of the list atoms' functions in the
// list (off[na] = n). Per-atom derivative blocks hold 3 rows (x, y, z of the
// atom) of 8 doubles per list atom; pair blocks a (3na) x (3na) row-major
// matrix of 8-double entries, of which the entries with column atom not
// after the row atom are written. Only the slots a kernel names are written;
// matrices are added to. Work space comes from the memory stack.
#pragma once

namespace talvero {

struct basis_rec;

// out[0] = rho.
void grid_density_point(double* out, const double* D, const double* chi, const int* idx, int m,
                        int n);
// out[0..3] = rho and its gradient (m >= 4).
void grid_density_grad_point(double* out, const double* D, const double* chi, const int* idx, int m,
                             int n);
// out[0..3] as above and out[4] = sum over d of grad_d chi . D grad_d chi.
void grid_density_tau_point(double* out, const double* D, const double* chi, const int* idx, int m,
                            int n);
// out[0..4] as above, out[5] = L . D chi and out[6] = L . D L with L the
// Laplacians of the functions (m >= 10).
void grid_density_lapl_point(double* out, const double* D, const double* chi, const int* idx, int m,
                             int n);

// out[0] = rho; slot 0 of each atom row: d rho / d(atom coordinate) (m >= 4).
void grid_density_d1_lda(double* out, double* atoms, const double* D, const double* chi,
                         const int* idx, const int* off, int m, int n, int na);
// out[0..3]; slots 0..3 of each atom row: derivatives of rho and of its
// gradient (m >= 10).
void grid_density_d1_gga(double* out, double* atoms, const double* D, const double* chi,
                         const int* idx, const int* off, int m, int n, int na);
// As grid_density_d1_lda, plus slot 0 of the pair entries: second
// derivatives of rho (m >= 10).
void grid_density_d2_lda(double* out, double* atoms, double* pairs, const double* D,
                         const double* chi, const int* idx, const int* off, int m, int n, int na);
// As grid_density_d1_gga, plus slots 0..3 of the pair entries (m >= 20).
void grid_density_d2_gga(double* out, double* atoms, double* pairs, const double* D,
                         const double* chi, const int* idx, const int* off, int m, int n, int na);

// v = (v_rho, v_x, v_y, v_z, v_t) at the point, w its quadrature weight.
// F_kl += w v_rho chi_k chi_l.
void grid_vxc_matrix_point(double w, double* F, const double* v, const double* chi, const int* idx,
                           int m, int n);
// F_kl += u_k chi_l + chi_k u_l, u = w (v_rho chi / 2 + v . grad chi) (m >= 4).
void grid_vxc_matrix_gga_point(double w, double* F, const double* v, const double* chi,
                               const int* idx, int m, int n);
// As the gradient form plus w v_t grad chi_k . grad chi_l (m >= 4).
void grid_vxc_matrix_tau_point(double w, double* F, const double* v, const double* chi,
                               const int* idx, int m, int n);
// Nuclear-derivative matrices F1 (3 packed nbf matrices per molecule atom,
// atom g direction d at 3g + d) of the local form: the derivatives for every
// list atom other than c0 (whose shell carries the point), the opposite
// terms to c0's matrices. atom_numbers maps list atoms to molecule atoms.
void grid_vxc_matrix_d1_point(double w, double* F1, const double* v, const double* chi,
                              const int* idx, const int* off, const int* atom_numbers, int nbf,
                              int m, int n, int c0, int na);
// The same for the gradient form (m >= 10).
void grid_vxc_matrix_d1_gga_point(double w, double* F1, const double* v, const double* chi,
                                  const int* idx, const int* off, const int* atom_numbers, int nbf,
                                  int m, int n, int c0, int na);

// y[idx[j]] += a x[j] + b z[j] for j < n.
void grid_scatter_axpy2(double* y, const int* idx, int n, double a, const double* x, double b,
                        const double* z);
// y[idx[j]] += sum over q < 5 of s[q] v[q][j] for j < n.
void grid_scatter_axpy5(double* y, const int* idx, int n, const double* s, const double* const* v);

// Developer checks. The density at a point from the basis values of the
// listed atoms (list ended by -1) with derivatives to order L: 0 rho and
// gradient (out), 1 also the atom rows (atoms), 2 also the pair entries
// (pairs).
void grid_density_derivs_at_point(double* out, double* atoms, double* pairs, const basis_rec* basis,
                                  const double* point, const double* D, const int* list, int L);
// Compares the order-L derivatives at the point (atoms near it by the basis
// cut-off radii) with central differences of order L - 1 over the
// coordinates of those atoms (step 1e-4 bohr in the basis's coordinate
// array, restored afterwards) and prints the differences.
void grid_density_derivs_fd_check(basis_rec* basis, const double* point, const double* D, int L);

} // namespace talvero
