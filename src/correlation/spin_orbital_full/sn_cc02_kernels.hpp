// Term-list kernels of CC02 and CC02C over molecular-orbital blocks: the
// energy and residuals of one evaluation, the constant and the
// multiplier-dependent parts of the multiplier equations, and the density
// blocks. Spaces: core c (nc), occupied o (No), virtual v (Nv); for CC02
// (no core space) o holds every occupied spin orbital. Every block is flat
// with its first index fastest: (p, q) at p + |x| q, <pq||rs> of the block
// <xy||zw> at p + |x| (q + |y| (r + |z| s)), <pq||rs> = (pr|qs) - (ps|qr);
// doubles (a, b, i, j) in vvoo layout, antisymmetric in both pairs. The
// blocks are passed in named structs, so that two blocks of equal shape
// cannot be swapped unnoticed.
#pragma once

#include "correlation/spin_orbital_full/sn_cc02.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

struct so_cc02_counts {
  int nc = 0, No = 0, Nv = 0;
};

// Core-Hamiltonian blocks h_xy.
struct so_cc02_one_electron {
  const double *cc = nullptr, *oc = nullptr, *vc = nullptr, *oo = nullptr, *vo = nullptr,
               *vv = nullptr;
};

// Antisymmetrised two-electron blocks <xy||zw>, named by their spaces; a
// kernel reads only those it needs (the others may stay null).
struct so_cc02_two_electron {
  const double *cccc = nullptr, *occc = nullptr, *vccc = nullptr, *ococ = nullptr,
               *vcoc = nullptr, *vocc = nullptr, *vcvc = nullptr, *vvcc = nullptr,
               *oooc = nullptr, *vooc = nullptr, *oovc = nullptr, *vovc = nullptr,
               *vvoc = nullptr, *vvvc = nullptr, *oooo = nullptr, *vooo = nullptr,
               *vovo = nullptr, *vvoo = nullptr, *vvvo = nullptr, *vvvv = nullptr;
};

// Blocks over the rotation parameters and the doubles: (i, I) o x c,
// (a, I) v x c, (a, i) v x o, and vvoo.
struct so_cc02_parameter_blocks {
  double *oc = nullptr, *vc = nullptr, *vo = nullptr, *vvoo = nullptr;
};

// E0 (electronic energy of the determinant of the core and occupied
// orbitals), E2 = 1/4 sum T2 <ab||ij>, the Fock blocks, the gradient blocks
// Roc, Rvc (plain Fock couplings), Rvo (with the doubles terms) and the
// first-order doubles residual R2. Reads <cc||cc>, <oc||cc>, <vc||cc>,
// <oc||oc>, <vc||oc>, <vc||vc>, <oo||oc>, <vo||oc>, <oo||oo>, <vo||oo>,
// <vo||vo>, <vv||oo>, <vv||vo>. Every output element is assigned.
void so_cc02c_energy_and_residuals(so_cc02_evaluation& out, const double* T2,
                                   const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                   so_cc02_counts c);

// The constant part of the multiplier equations: the derivatives of E0 + E2
// with respect to the rotations (element (y, x) for x rotated towards y, x
// in the lower space) and 1/4 <ab||ij> for the doubles. Reads h_vc, h_vo,
// <vc||cc>, <vc||oc>, <vo||oc>, <oo||vc>, <vv||oc>, <vo||oo>, <vv||oo>,
// <vv||vo>. Outputs are overwritten.
void so_cc02c_multiplier_rhs(const so_cc02_parameter_blocks& Z, const double* T2,
                             const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                             so_cc02_counts c);
// CC02: Z.vo and Z.vvoo, no core (c.nc is ignored); reads h_vo, <vo||oo>,
// <vv||oo>, <vv||vo>.
void so_cc02_multiplier_rhs(const so_cc02_parameter_blocks& Z, const double* T2,
                            const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                            so_cc02_counts c);

// The multipliers of the rotation blocks and of the doubles.
struct so_cc02_multiplier_blocks {
  const double *oc = nullptr, *vc = nullptr, *vo = nullptr, *vvoo = nullptr;
};

// The multiplier-dependent part: the derivatives of sum L R (R the
// residuals of so_cc02c_energy_and_residuals) in the layouts of the
// constant part, added to R (the caller clears it). Reads all six
// one-electron blocks and the twenty two-electron blocks; scratch from the
// memory stack.
void so_cc02c_multiplier_residual(const so_cc02_parameter_blocks& R, const double* T2,
                                  const so_cc02_multiplier_blocks& L,
                                  const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                  so_cc02_counts c);
// CC02: R.vo and R.vvoo, overwritten; the same terms without a core space
// (c.nc is ignored).
void so_cc02_multiplier_residual(const so_cc02_parameter_blocks& R, const double* T2,
                                 const so_cc02_multiplier_blocks& L,
                                 const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                 so_cc02_counts c);

// MO density blocks; each two-particle block pairs with the integral block
// of the same spaces, so that sum h D (h_vo once for Dvo) + sum <||> P over
// the blocks is E0 + E2 + sum L R.
struct so_cc02_density_blocks {
  double *Dcc = nullptr, *Doc = nullptr, *Dvc = nullptr, *Doo = nullptr, *Dvo = nullptr,
         *Dvv = nullptr;
  double *Pcccc = nullptr, *Poccc = nullptr, *Pvccc = nullptr, *Pococ = nullptr,
         *Pvcoc = nullptr, *Pvcvc = nullptr, *Poooc = nullptr, *Pvooc = nullptr,
         *Poooo = nullptr, *Pvooo = nullptr, *Pvovo = nullptr, *Pvvoo = nullptr,
         *Pvvvo = nullptr;
};
// CC02C: adds to all nineteen blocks (the caller clears them).
void so_cc02c_densities(const so_cc02_density_blocks& P, const double* T2,
                        const so_cc02_multiplier_blocks& L, so_cc02_counts c);
// CC02: clears and fills Doo, Dvo, Dvv, Poooo, Pvooo, Pvovo, Pvvoo, Pvvvo
// (c.nc is ignored, L.oc and L.vc unused).
void so_cc02_densities(const so_cc02_density_blocks& P, const double* T2,
                       const so_cc02_multiplier_blocks& L, so_cc02_counts c);

// The MO blocks of the multiplier equations at the fixed final orbitals,
// transformed once per multiplier solve into one piece of the memory stack
// (the orbitals do not change while the multipliers are solved). CC02C
// (core): all six one-electron and twenty two-electron blocks that
// so_cc02c_multiplier_residual reads (those of so_cc02c_multiplier_rhs among
// them); CC02: h_oo, h_vo, h_vv, <oo||oo>, <vo||oo>, <vo||vo>, <vv||oo>,
// <vv||vo>, <vv||vv> over its occupied space (in.nc = 0).
class so_cc02_fixed_mo_blocks {
public:
  so_cc02_fixed_mo_blocks(const so_cc02_inputs& in, bool core);
  so_cc02_one_electron h;
  so_cc02_two_electron g;
  so_cc02_counts c;
  bool core;

private:
  MemDoubles space_;
};

// The constant part of the multiplier equations (CC02: Z.vo, Z.vvoo;
// CC02C: all four blocks) and the multiplier-dependent part (added to R,
// which the caller clears) over the fixed blocks.
void so_cc02_build_multiplier_rhs(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                  const so_cc02_parameter_blocks& Z);
void so_cc02c_build_multiplier_rhs(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                   const so_cc02_parameter_blocks& Z);
void so_cc02_build_multiplier_residual(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                       const so_cc02_parameter_blocks& R,
                                       const so_cc02_multiplier_blocks& L);
void so_cc02c_build_multiplier_residual(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                        const so_cc02_parameter_blocks& R,
                                        const so_cc02_multiplier_blocks& L);

// The multipliers from zero: each pass forms the residual (multiplier part
// plus constant part), prints "it=%2d: g=" with its norms (CC02C: four,
// the doubles one half the Euclidean norm; CC02: two), stops when their sum
// is below the tolerance, else adds the residual over the Fock-diagonal
// denominators of the last orbital pass. Returns whether it stopped so.
struct so_cc02_fock_blocks {
  const double *Fcc = nullptr, *Foo = nullptr, *Fvv = nullptr;
};
struct so_cc02_multiplier_arrays {
  double *Loc = nullptr, *Lvc = nullptr, *Lvo = nullptr, *L2 = nullptr;
};
bool so_cc02_solve_multipliers(const so_cc02_fixed_mo_blocks& B, const double* T2,
                               const so_cc02_fock_blocks& F, const so_cc02_multiplier_arrays& L,
                               double tolerance, int passes);

// The AO densities from the MO density blocks of the kernels at the
// orbitals Cno: D (n x n, exactly symmetric) from the one-particle blocks,
// P (n^4, eight-fold symmetric) from the two-particle blocks, so that
// E = E_nuc + sum H D + sum V P. CC02 (no occupied orbitals, core included)
// prints its MO blocks ("Doo:" ... "Pvvvo:") and "Dnn:".
void so_cc02_build_densities(double* D, double* P, const double* Cno, const double* T2,
                             const so_cc02_multiplier_blocks& L, int n, int no);
void so_cc02c_build_densities(double* D, double* P, const double* Cno, const double* T2,
                              const so_cc02_multiplier_blocks& L, int n, int nc, int No);

} // namespace talvero
