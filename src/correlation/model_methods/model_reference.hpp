// Hartree-Fock references over the full in-core model arrays ("ci_Snn",
// "ci_Hnn", "ci_Vnnnn"): closed shells by first-order rotations, open shells
// (restricted, singly occupied orbitals) by second-order rotations, and the
// derivatives of their energy with respect to S, H and V.
//
// Orbitals are stored orbital by orbital (element [i][p]), in the order
// core and doubly occupied (nd), singly occupied (ns), virtual.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// The whole of a record of doubles, `count` values.
std::vector<double> mcm_read_all(record_name<double> name, std::int64_t count);

struct mcm_model_records {
  record_name<double> S, H, V;        // full overlap, core Hamiltonian, integrals
  record_name<double> orbitals, energies;
};

// Closed-shell Hartree-Fock from the orbitals of the record: canonicalises
// the occupied and the virtual block and rotates by X[i][a] = F_ia/(e_i -
// e_a) until |F_ov| < 1e-9; prints " It=%2d: E=%17.12lf g=%12.10lf" per
// iteration; writes the orbitals and the orbital energies (the eigenvalues
// of the occupied and virtual Fock blocks). *energy: the total energy.
// Without convergence in 64 iterations the run stops with a message.
void mcm_hf_closed(const mcm_model_records& r, double* energy, double enuc, int n, int nocc);

// Second-order fit of the occupied density D = Co^T Co (no factor 2) of
// orthonormal orbitals to a target M/2 in the Coulomb metric of the
// integrals V: with A = D - M/2 and B = 2 J(A), B[i][j] = 2 sum_kl A[k][l]
// V[k][l][i][j], the value f = sum_pq B[p][q] A[p][q] and the gradient
// G[i][a] = (Co B Cv^T)[i][a] (nocc x nv; a quarter of df/dX for the
// occupied-virtual rotation X of vec_rotate_by_angles).
void mcm_density_fit_value_gradient(const double* V, const double* M, const double* C, double* f,
                                    double* G, int n, int nocc);
// Z = the derivative of G along the rotation z (nocc x nv): with
// dCo = z Cv, dCv = -z^T Co, dD = dCo^T Co + Co^T dCo and B' = 2 J(dD),
// Z = Co B dCv^T + dCo B Cv^T + Co B' Cv^T.
void mcm_density_fit_hessian_product(const double* V, const double* M, const double* C,
                                     double* Z, const double* z, int n, int nocc);

// Records of the density fit: an n x n record that is read and not used
// (the overlap of the model arrays), the integrals, the target M (n x n)
// and the orbitals (orbital by orbital, occupied first).
struct mcm_density_fit_records {
  record_name<double> metric, V, M, orbitals;
};
// At most 8 Newton steps on f from the orbitals of the record: prints
// " It=%2d: f=%14.12lf g=%12.10lf" with f and |G| per step, stops at
// |G| <= 1e-10; each step solves H x = -G by at most 128 conjugate
// directions over mcm_density_fit_hessian_product (" it=%2d: g=%14.12lf"
// with the residual norm, stop at 1e-10), prints " x=%14.12lf" with |x|
// and rotates the orbitals by x. Writes no record.
void mcm_density_fit_newton(const mcm_density_fit_records& r, int n, int nocc);

// Restricted open-shell Hartree-Fock (nd doubly, ns singly occupied
// orbitals) minimised by Newton steps solved with preconditioned conjugate
// directions over the exact orbital Hessian product; the orbitals are then
// semicanonicalised (doubly, singly and virtual blocks of (Fa + Fb)/2) and
// written with their energies. Stops with a message when 64 steps do not
// bring the gradient to 1e-10.
void icc_model_rohf_optimize(const mcm_model_records& r, double* energy, double enuc, int n,
                             int nd, int ns);

// E (electronic) = (H.Da + H.Db + Fa.Da + Fb.Db)/2 and the gradient blocks
// g_ds = c_i Fb c_k, g_dv = c_i (Fa + Fb) c_a, g_sv = c_k Fa c_a; F_dd, F_ss,
// F_vv the blocks of (Fa + Fb)/2. Arrays over the full basis.
void icc_model_rohf_energy_gradient(double* energy, double* g_ds, double* g_dv, double* g_sv,
                                    double* F_dd, double* F_ss, double* F_vv, const double* H,
                                    const double* V, const double* c, int n, int nd, int ns);
// sigma = A p, A the derivative of the gradient blocks along the rotation p.
void icc_model_rohf_hessian_product(double* s_ds, double* s_dv, double* s_sv, const double* p_ds,
                                    const double* p_dv, const double* p_sv, const double* H,
                                    const double* V, const double* c, int n, int nd, int ns);

// Diagnostic: the whole Hessian, column m the product with unit vector m
// (blocks ds, dv, sv), printed after "A:", then A - A^T after "A:". The
// Hessian is returned column by column.
std::vector<double> icc_model_rohf_hessian_check(const double* H, const double* V,
                                                 const double* c, int n, int nd, int ns);

// The derivatives of the (restricted, closed- or open-shell) Hartree-Fock
// energy of the orbitals with respect to S, H and V, written to W, D and P
// (n^2, n^2, n^4): D = Da + Db, P from the Coulomb and exchange terms with
// the eight-fold symmetry, W = -1/2 sym(C^T M C) with M[p][q] = c_q.dE/dc_p,
// the response of the orbitals to the metric at a stationary point.
void icc_model_rohf_densities(record_name<double> W, record_name<double> D,
                              record_name<double> P, const mcm_model_records& r, int n, int nd,
                              int ns);

// Second-order energy of the open-shell reference: alpha and beta Fock
// operators, each spin's occupied and virtual orbitals semicanonicalised
// apart, singles and doubles of the unrestricted expansion (nc frozen core
// orbitals, d doubly, s singly occupied). Prints its energy lines and adds
// E1 + E2 to *energy.
void icc_model_rohf_mp2(const mcm_model_records& r, double* energy, int n, int nc, int d, int s);

// The Fock-operator part of the singles matrix out of the open-shell
// reference (blocks doubly->singly, doubly->virtual alpha and beta,
// singly->virtual), printed, diagonalised and its eigenvalues and vectors
// printed. No energy is set.
void icc_model_rohf_cis(const mcm_model_records& r, int n, int nc, int d, int s);
// Adds the product of that matrix with x = (x1, x2, x3, x4) to sigma.
void icc_rohf_cis_sigma(double* s1, double* s2, double* s3, double* s4, const double* x1,
                        const double* x2, const double* x3, const double* x4, const double* Fa_dd,
                        const double* Fb_dd, const double* Fa_ds, const double* Fa_ss,
                        const double* Fb_ss, const double* Fb_sv, const double* Fa_vv,
                        const double* Fb_vv, int d, int s, int v);


// E01 = sqrt(2) sum_ia x[i][a] F[i][a], the coupling of the closed-shell
// determinant of the orbitals (symmetrically orthonormalised first) with
// its lowest singlet CIS state x (nc core orbitals left out, no active
// occupied ones). Prints " E01 = %15.12lf". With W non-null, writes the
// derivatives of E01 with respect to S, H and V at fixed x (n^2, n^2, n^4)
// to W, D and P. The CIS vectors over the orbital pairs (root k in row k,
// times 1/sqrt(2)) are returned.
std::vector<double> mcm_cis01_coupling(const mcm_model_records& r, record_name<double> W,
                                       record_name<double> D, record_name<double> P,
                                       double* energy, int n, int nc, int no);

// The response of the SCF orbitals to E01 for its nuclear gradient, added
// to the fixed-vector derivatives W, D and P that mcm_cis01_coupling wrote:
// the orbitals of r are taken as those of the closed-shell SCF (occupied-
// virtual Fock block zero at every geometry), T the CIS vectors it
// returned. At such orbitals the totals vanish: E01 is zero at every
// geometry.
void mcm_cis01_orbital_response(const mcm_model_records& r, const std::vector<double>& T,
                                record_name<double> W, record_name<double> D,
                                record_name<double> P, int n, int nc, int no);

} // namespace talvero
