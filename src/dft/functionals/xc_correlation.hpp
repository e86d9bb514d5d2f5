// Correlation functionals of one grid point.
//
// Uniform-gas forms eps_c(rs, zeta) (PW92, VWN with RPA fits, VWN5) with
// their partial derivatives to third order, and the point kernels built on
// them: local spin-density correlation, LYP and PBE correlation.
//
// Point kernels read one spin input per spin (4 doubles: rho_s and the x, y,
// z components of its gradient) and add (+=) the derivatives of their energy
// density into the nine XC derivative blocks (layout in xc_blocks.hpp:
// d1a/d1b 4, d2aa/d2bb 10, d2ab 16, d3aaa/d3bbb 20, d3aab/d3abb 40). Order
// 0 energy only, 1 adds the first-order blocks, 2 also the second-order ones,
// any other value all three orders; blocks above the order are neither read
// nor written (callers may pass null for them). The returned value is the
// energy density (hartree/bohr^3), weighted where the kernel takes a weight.
// No kernel checks for a positive total density: the caller screens the
// densities first.
#pragma once

namespace talvero {

// ---------------------------------------------------------------------------
// Uniform electron gas correlation energy per electron eps_c(rs, zeta).
// Outputs, as the order (0..3) asks: order 1 writes e_r, e_z; order 2 also
// e_rr, e_rz, e_zz; order 3 also e_rrr, e_rrz, e_rzz, e_zzz. Outputs beyond
// the order are not touched. rs > 0, zeta in [-1, 1].

// Perdew-Wang 1992, with spin stiffness.
double xc_c_pw92(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                 double rs, double zeta, double* e_rrz, double* e_rzz, double* e_zzz, int order);
// Vosko-Wilk-Nusair, RPA fits, f(zeta) interpolation only.
double xc_c_vwn_rpa(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz,
                    double* e_rrr, double rs, double zeta, double* e_rrz, double* e_rzz,
                    double* e_zzz, int order);
// Vosko-Wilk-Nusair fit 5 (Ceperley-Alder energies), with spin stiffness.
double xc_c_vwn5(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                 double rs, double zeta, double* e_rrz, double* e_rzz, double* e_zzz, int order);

// VWN interpolation function G(rs; A, b, c, x0) in result[0] and its rs
// derivatives in result[1..order] (order 0..3).
void xc_vwn_g(double result[4], int order, double rs, double A, double b, double c, double x0);

// Prints a central-difference check (step 1e-4) of xc_vwn_g at rs: three
// lines "e1=", "e2=", "e3=" with the analytic derivative and its difference
// from the differenced lower derivative.
void xc_vwn_g_check(double rs, double A, double b, double c, double x0);

// ---------------------------------------------------------------------------
// Point kernels. alpha, beta: spin inputs (4 doubles each).

// Local spin-density correlation f = w rho eps(rs, zeta); selector 0 PW92,
// 1 VWN (RPA), any other value VWN5. Adds only into element 0 (the density
// derivative) of each block.
double xc_lsd_correlation(const double* alpha, const double* beta, double* d1a, double* d1b,
                          double* d2aa, double* d2ab, double w, double* d2bb, double* d3aaa,
                          double* d3aab, double* d3abb, double* d3bbb, int selector, int order);

// Lee-Yang-Parr correlation times w, all density and gradient derivatives.
// Returns 0 and changes nothing when either spin density is below 1e-10.
double xc_lyp(const double* alpha, const double* beta, double* d1a, double* d1b, double* d2aa,
              double* d2ab, double w, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
              double* d3bbb, int order);

// The density-only part of LYP (gradient invariants set to zero), unweighted;
// adds only into element 0 of each block. Same density test as xc_lyp.
double xc_lyp_local(const double* alpha, const double* beta, double* d1a, double* d1b, double* d2aa,
                    double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                    double* d3bbb, int order);

// PBE correlation f = rho (eps_PW92 + w H), the weight on the gradient term H
// only; H depends on the gradients through |grad rho_a + grad rho_b|^2.
double xc_pbe_correlation(const double* alpha, const double* beta, double* d1a, double* d1b,
                          double* d2aa, double* d2ab, double w, double* d2bb, double* d3aaa,
                          double* d3aab, double* d3abb, double* d3bbb, int order);

} // namespace talvero
