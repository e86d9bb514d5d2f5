// Kernels of the orbital-optimised doubles models over three orbital
// spaces: core (nc orbitals, doubly occupied, not correlated), occupied (no,
// doubly occupied, correlated) and virtual (nv). They take the core
// Hamiltonian and the two-electron integrals transformed into blocks over
// the spaces and do the algebra of the CC02 equations, its linear response,
// its multiplier equations and its densities in the orbital basis.
//
// A block is named by the space of each index, slowest first; a
// four-index block holds <pq|rs> = (pr|qs) at [p][q][r][s] (the rule of the
// other in-core kernels): element [i][p][q][a] of block (c,o,o,v) is
// <ip|qa>. Arrays are dense, row-major; doubles arrays (no, no, nv, nv).
#pragma once

namespace talvero {

// The blocks of the core Hamiltonian and of the integrals; a kernel reads
// only the ones its comment names.
struct ick_three_space_blocks {
  int nc = 0, no = 0, nv = 0;
  const double *hcc = nullptr, *hco = nullptr, *hcv = nullptr, *hoo = nullptr, *hov = nullptr,
               *hvv = nullptr;
  const double *cccc = nullptr, *ccco = nullptr, *cccv = nullptr, *coco = nullptr,
               *ccoo = nullptr, *cocv = nullptr, *ccov = nullptr, *cvcv = nullptr,
               *ccvv = nullptr, *cooo = nullptr, *coov = nullptr, *covo = nullptr,
               *cvov = nullptr, *covv = nullptr, *cvvv = nullptr, *oooo = nullptr,
               *ooov = nullptr, *ovov = nullptr, *oovv = nullptr, *ovvv = nullptr,
               *vvvv = nullptr;
};

// Density blocks with the layouts of the integral blocks of the same
// spaces: one-particle D.., two-particle G.....
struct ick_three_space_density_blocks {
  int nc = 0, no = 0, nv = 0;
  double *Dcc = nullptr, *Dco = nullptr, *Dcv = nullptr, *Doo = nullptr, *Dov = nullptr,
         *Dvv = nullptr;
  double *Gcccc = nullptr, *Gccco = nullptr, *Gcccv = nullptr, *Gcoco = nullptr,
         *Gccoo = nullptr, *Gcocv = nullptr, *Gccov = nullptr, *Gcvcv = nullptr,
         *Gccvv = nullptr, *Gcooo = nullptr, *Gcoov = nullptr, *Gcovo = nullptr,
         *Goooo = nullptr, *Gooov = nullptr, *Govov = nullptr, *Goovv = nullptr,
         *Govvv = nullptr;
};

// Overwrites: the reference energy E0 (without the constant term), the
// doubles energy E2, the Fock blocks Fco, Fcv, Fcc, Foo, Fvv of the
// reference, the singles residual R1 (Fov and the doubles terms) and the
// first-order doubles residual R2. Reads the six h blocks and the
// seventeen blocks cccc .. covo, oooo .. ovvv.
void ick_three_space_fock_residuals(double* E0, double* E2, double* Fco, double* Fcv, double* R1,
                                    double* R2, double* Fcc, double* Foo, double* Fvv,
                                    const double* T, const ick_three_space_blocks& b);

// Adds to (Gco, Gcv, Rov, Roovv) the linear response of the CC02 residuals
// to the rotations (Zco, Zcv, Zov) and the doubles step U. Reads every
// block.
void ick_three_space_response(double* Gco, double* Gcv, double* Rov, double* Roovv,
                              const double* T, const double* Zco, const double* Zcv,
                              const double* Zov, const double* U, const ick_three_space_blocks& b);

// Adds the reference part and the correlation part of the densities built
// from the doubles Pd and Qd, the core couplings Zco, Zcv and the
// singles-like S1. Writes every block of d.
void ick_three_space_densities(const ick_three_space_density_blocks& d, const double* Pd,
                               const double* Zco, const double* Zcv, const double* S1,
                               const double* Qd);

// Overwrites the right-hand side (Zco, Zcv, Zov, Z2) of the CC02 multiplier
// equations. Reads hcv, hov and cccv, cocv, ccov, coov, covo, covv, ooov,
// oovv, ovvv.
void ick_three_space_gradient(double* Zco, double* Zcv, double* Zov, double* Z2, const double* T,
                              const ick_three_space_blocks& b);

// Adds to (Wco, Wcv, Wov, W2) the multiplier-dependent part of the CC02
// multiplier equations for the multipliers (Xco, Xcv, Xov, X2). Reads
// every block.
void ick_three_space_linear_terms(double* Wco, double* Wcv, double* Wov, double* W2,
                                  const double* T, const double* Xco, const double* Xcv,
                                  const double* Xov, const double* X2,
                                  const ick_three_space_blocks& b);

} // namespace talvero
