// Occupied-virtual transition dipoles of closed-shell SCF orbitals and the
// E2r6 coefficient: the R^-6 coefficient of the uncoupled second-order
// dispersion energy of two such molecules, averaged over orientations.
//
// Transition dipoles mu_k(a, i) (k = x, y, z): three nv x no matrices one
// after the other, component k at k no nv, then column i, then a.
#pragma once

namespace talvero {

// Collective. Moment record: packed N x N x, y and z dipole matrices first;
// coefficients and orbital energies of the nc .. nc+no-1 occupied and the
// following virtual orbitals. The master prints the tensors, the result
// line "e2r6>$E2r6 E=... $end" and the "revo>" listing. Changes no record.
void mcscf_e2r6_dipole_analysis(const char* moments, const char* coef, const char* energies,
                                int N, int nc, int no);

// A3 packed 3 x 3 (xx, yx, yy, zx, zy, zz): sum_ia mu_k mu_l / (e_i - e_a).
void mcscf_e2r6_polarizability3(double* A3, const double* mu, const double* e_occ,
                                const double* e_virt, int no, int nv);

// T (81 doubles): T[27 l + 9 k + 3 alpha + beta] = sum over transitions
// (j -> a) of A and (i -> b) of B of muA_alpha muA_beta muB_k muB_l /
// (eA_j + eB_i - eA_a - eB_b).
void mcscf_e2r6_tensor9(double* T, const double* muA, const double* muB, const double* eA_occ,
                        const double* eA_virt, const double* eB_occ, const double* eB_virt,
                        int noA, int nvA, int noB, int nvB);

// (2/3) sum over the transition pairs of |muA|^2 |muB|^2 / denominator.
double mcscf_e2r6_isotropic_sum(const double* muA, const double* muB, const double* eA_occ,
                                const double* eA_virt, const double* eB_occ,
                                const double* eB_virt, int noA, int nvA, int noB, int nvB);

// The listing: header, occupied and virtual energies, one line per
// transition (i outer, a inner), each line starting with the prefix.
void mcscf_e2r6_print_transitions(const char* prefix, const double* mu, const double* e_occ,
                                  const double* e_virt, int no, int nv);

} // namespace talvero
