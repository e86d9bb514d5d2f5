// Two-centre (pair) fit: the product m n of an orbital function m on atom J
// and n on atom I expanded in the fit functions of J and I alone, with the
// Coulomb energy of the residual minimised under constraints on the
// product's charge (and, by mode, its potential at the two nuclei or its
// dipole), and the per-process records of all such blocks.
//
// Product index of the block (J, I): pi = m + nJ n (nJ orbital functions of
// J). Coefficient block: nfit(X) x (nJ nI) doubles, fit index fastest.
//
// Index record (int32): n atoms, nmine, orbital first-function table
// (n + 1), fit first-function table (n + 1), this process's atoms ascending
// (n slots, -1 beyond nmine), the partner table (n x n, row a ascending,
// ended by a negative entry when shorter). Created with n^2 + 5n + 4 ints.
// Coefficient record (doubles, in sequence): per listed atom I, per partner
// J of row I: J's fit block, then (J != I) I's fit block.
//
// Modes: 0 no constraint; 1 charge; 3 charge and the potentials at R_J and
// (J != I) R_I; 4 charge and the first moments about R_J.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// (P|mn) of the pair's products with the fit functions of J, then of I
// (only J's when RJ == RI as pointers): V[P + F (m + nJ n)], F the fit
// count. U (optional): per centre R_J, then (J != I) R_I, the potential
// (positive) of every product, U[c nJ nI + m + nJ n]. thr screens primitive
// pairs and blocks.
void int2e_pair_fit_3c(double* V, double* U, const shell_set_rec* orbJ, const shell_set_rec* orbI,
                       const shell_set_rec* fitJ, const shell_set_rec* fitI, double thr,
                       const double* RJ, const double* RI);

// (P|Q) between the fit functions of two atoms, P on X (rows), Q on Y:
// W[(c fX + P) fY + Q] for the components c: the value (order 0), then its
// derivatives with respect to RX, x y z (order 1).
void int2e_fit_pair_block_multi(double* W, const shell_set_rec* X, const shell_set_rec* Y,
                                const double* RX, const double* RY, int order);

// Self-checks against central differences (step 1e-4) of the moving
// centre; they print their report ("Ui:", "rv=", "ru=" and "r=", "Vx:" ...)
// and return the largest difference of the values (and of the potentials
// for the first).
double int2e_pair_fit_3c_test(const shell_set_rec* orbJ, const shell_set_rec* orbI,
                              const shell_set_rec* fitJ, const shell_set_rec* fitI, double* RJ,
                              double* RI, double thr);
double int2e_fit_pair_block_multi_test(const shell_set_rec* X, const shell_set_rec* Y, double* RX,
                                       const double* RY);

// Coefficient blocks of one atom pair: out1 J's (nfit(J) nJ nI), out2 I's
// (J != I only). cut: metric eigenvalues below it are dropped. rel != 0:
// the kept charges (and moments) are those of the four-component products,
// S_LL + 1/2 T_SS.
void gint_fit2c_block(double threshold, double cut, double* out1, double* out2,
                      const shell_set_rec* orbJ, const shell_set_rec* orbI,
                      const shell_set_rec* fitJ, const shell_set_rec* fitI, const double* RJ,
                      const double* RI, int mode, int rel);

// Values and derivatives with respect to R_J (the functions of J moving,
// J != I): V 4 blocks of the int2e_pair_fit_3c layout (value, x, y, z); U
// (optional) 8 blocks of nJ nI: the potentials at R_J and R_I, then the
// derivatives of the one at R_J (the point moving with J), then of the one
// at R_I.
void int2e_pair_fit_3c_grad(double* V, double* U, const shell_set_rec* orbJ,
                            const shell_set_rec* orbI, const shell_set_rec* fitJ,
                            const shell_set_rec* fitI, double thr, const double* RJ,
                            const double* RI);

// Derivatives of the two coefficient blocks with respect to R_J: out1 3
// blocks (x, y, z) of J's block, out2 3 blocks of I's. One atom (RJ == RI):
// out1 is zeroed and out2 not touched. rel != 0 with mode 4 stops the run.
void gint_fit2c_block_deriv(double threshold, double cut, double* out1, double* out2,
                            const shell_set_rec* orbJ, const shell_set_rec* orbI,
                            const shell_set_rec* fitJ, const shell_set_rec* fitI,
                            const double* RJ, const double* RI, int mode, int rel);

// Collective set-up ("Two-Center Fit"): every process writes the index
// record and the coefficient blocks of the atoms it owns (owner[a] == its
// rank) with each partner of nbr. threshold: the integral threshold, of
// which one thousandth screens the blocks.
void gint_fit2c_build(const char* data, const char* index, const basis_rec* orbital,
                      const basis_rec* fit, const int* owner, const int* nbr, double threshold,
                      double cut, int mode, int rel);

// Collective ("Two-Center Fit Gradient"): gradient (3 per atom, master)
// += sum over this process's blocks of the weights (the derivative of an
// energy with respect to each coefficient, in the coefficient record's
// layout) times the coefficient derivatives; each block's part goes to J
// and its negative to I. index: the record the build wrote.
void gint_fit2c_grad(const char* weights, const char* index, const basis_rec* orbital,
                     const basis_rec* fit, double* gradient, int mode, double threshold,
                     double cut, int rel);

// Jacobi-preconditioned conjugate gradients for A x = b, A packed
// symmetric positive definite of order n, from x = 0; stops when the
// preconditioned residual norm sqrt(z.r) falls to tol times its first value
// (at once when b = 0) or after maxit steps.
void gint_pcg_packed(double tol, const double* A, double* x, const double* b, int n, int maxit);

// Developer checks of a fit in the overlap metric (no constraints): coef
// (M x nA nB, fit index fastest, product m + nA n) = G^-1 P, G the overlap
// metric of the fit functions (of fitA, then fitB for a pair) and P their
// triple overlaps with the products; the master prints the charge error of
// every product, S - coef^T (integrals of the fit functions), as "Q:". The
// one-atom check first prints the overlaps ("Q:") and P ("P:").
void gint_fit_test_atom(const double* R, const shell_set_rec* orb, const shell_set_rec* fit,
                        double* coef, double threshold);
void gint_fit_test_pair(const double* RA, const double* RB, const shell_set_rec* orbA,
                        const shell_set_rec* orbB, const shell_set_rec* fitA,
                        const shell_set_rec* fitB, double threshold, double* coef);

} // namespace talvero
