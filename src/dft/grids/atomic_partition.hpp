// Atomic partition weights of the molecular grid, W = w0 P_own / sum_B P_B,
// with their first and second derivatives with respect to the nuclear
// positions of the listed atoms.
//
// Layouts: gradient 3n doubles (entry 3i + a: component a of the nucleus at
// list position i); Hessian 3n x 3n row by row, only the lower triangle
// written (blocks j < i in full, diagonal blocks with b <= a). The entries of
// the own atom are the derivatives of 1/S alone; callers rebuild them by
// translational invariance. order 0: weight; 1: and gradient; 2: and Hessian
// (gradient may be null for order 0, Hessian for orders 0 and 1).
#pragma once

namespace talvero {

// Distance-based atomic functions P_B = d^-p exp(-(a_B d^2)^2), d = |r - R_B|.
// weight: in w0, out W. a: size factor per atom number; coords: 3 per atom
// number; list: n atom numbers; own: the own atom's list position. A point
// within 2^-20 of a listed nucleus gets W = 0 (foreign) or w0 (own) and zero
// derivatives. Orders above 2 count as 2. dpoint (order >= 1, may be null):
// the gradient of W with respect to the point, the nuclei held fixed.
void bfg_partition_weight_grad(double* weight, double* grad, double* hess, const double* a,
                               const double* point, const double* coords, double p,
                               const int* list, int own, int n, int order,
                               double* dpoint = nullptr);
// The same scheme, weight and gradient only.
void bfg_partition_weight_grad_only(double* weight, double* grad, const double* a,
                                    const double* point, const double* coords, const int* list,
                                    double p, int own, int n);
// Prints the analytic gradient and Hessian of bfg_partition_weight_grad next
// to central differences (step 1e-4) for every nucleus but the own one.
void bfg_partition_weight_check(const double* a, const double* point, double* coords,
                                const int* list, int own, int n, double p);

// Density-based atomic functions P_B = F(rho_B)^(4/3), rho_B = sum of c[f]
// times the values of the functions f of list position B (rows of table, a
// stride apart: value, x, y, z, xx, yy, zz, xy, xz, yz), F the smooth density
// floor with scale 1e-7 and floor 1e-16. ranges: n + 1 row offsets per list
// position; index: function number of each row. dpoint as above (the rows'
// first derivatives are those with respect to the point).
void bfg_partition_weight_hess(double* weight, double* grad, double* hess, const double* c,
                               const double* table, const int* index, const int* ranges, int own,
                               int stride, int n, int order, double* dpoint = nullptr);

// Orbital-density atomic functions P_B = max(1e-10, rho_B)^(4/3), rho_B =
// sum_j occ[first[B] + j] phi_j^2 over the atomic orbitals of atom B = list[i]
// (column j of the nf_B x nf_B block at coefs + offset[B]; nf_B =
// first[B+1] - first[B]). table holds component q of entry k at
// table[q stride + k], components value, x, y, z, xx, xy, yy, xz, yz, zz.
void bfg_partition_weight_orbital(int own, int n, const int* list, const int* ranges,
                                  const int* index, const double* table, int stride,
                                  const int* first, const int* offset, const double* occ,
                                  const double* coefs, double* weight, double* grad, double* hess,
                                  int order);

} // namespace talvero
