// Four-component Dirac-Coulomb Kohn-Sham SCF with complex spinors over the
// two-spinor basis (dimension ns = 2 nbf), the Coulomb and exchange-
// correlation terms taken from the fitted density, and its analytic nuclear
// gradient.
//
// Records: "df4.S", "df4.T", "df4.H", "df4.F", "df4.D", "df4.W" packed
// Hermitian (numeric/linear_algebra/complex_matrix.hpp); "df4.C0" the starting spinors;
// "df4.FI", "df4.GI" 8-slot Fock and error histories. The spinor record
// holds ns spinors of ns complex coefficients, ascending in energy.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct basis_rec;
struct molecule_rec;

// The spinor integrals the SCF and its gradient use. Matrices are packed
// Hermitian of order ns on the master; every routine is collective.
struct scf_dc4_spinor_integrals {
  // out = metric (overlap-type) matrix; out = kinetic-type matrix.
  void (*overlap)(const basis_rec* basis, double* out, double thr);
  void (*kinetic)(const basis_rec* basis, double* out, double thr);
  // out += nuclear-potential matrix.
  void (*potential)(double* out, const basis_rec* basis, const molecule_rec* mol, double thr);
  // b (nfit x sets) = (P|rho) of the densities D.
  void (*fit_rhs)(const basis_rec* basis, const basis_rec* fit, const double* D, double* b,
                  int sets, double thr);
  // J += the Coulomb matrices of the fit coefficients c.
  void (*fit_jmat)(const basis_rec* basis, const basis_rec* fit, double* J, const double* c,
                   int sets, double thr);
  // G += Re Tr(W dS/dR); G += Re Tr(D dT/dR); G += Re Tr(D dV/dR).
  void (*overlap_grad)(double* G, const double* W, const basis_rec* basis, double thr);
  void (*kinetic_grad)(double* G, const double* D, const basis_rec* basis, double thr);
  void (*potential_grad)(double* G, const double* D, const basis_rec* basis,
                         const molecule_rec* mol, double thr);
  // G += sum_P c_P Re Tr(D d(P|..)/dR), the three-centre fit term.
  void (*fit_grad)(double* G, const double* D, const double* c, const basis_rec* basis,
                   const basis_rec* fit, int sets, double thr);
};

// The two-spinor integral routines of the program.
const scf_dc4_spinor_integrals& scf_dc4_default_integrals();

// Record names of the SCF.
struct scf_dc4_records {
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit{};
  record_name<double> spinors;   // "Ca": S-orthonormal starting spinors on entry
  record_name<double> energies{};  // "ea"
  record_name<double> density{};   // "df4.D"
  record_name<double> weighted{};  // "df4.W"
  record_name<double> d{};         // fit coefficients of the total density
  record_name<double> fa{};        // d + fitted exchange-correlation potential
};

// Names of one Fock build. Set-up mode (S given) writes S, T and H and,
// with metric given, the factorised fit metric of the geometry into it;
// iteration mode (D and metric given) reads that factor, writes F, d,
// fa and fills E = (total, one-electron, Coulomb, exchange, correlation,
// nuclear repulsion). With new_grid the build makes the grid from its
// fitted density and stores it with its point weights in "Grid" and
// "grid_W"; otherwise it integrates on the stored grid and weights.
struct scf_dc4_fock_names {
  const char* F;
  const char* H;
  const char* T;
  const char* S;       // set-up mode only
  const char* D;       // iteration mode only
  const char* metric;  // factorised fit metric: written at set-up, read per build
  const char* d;
  const char* fa;
  const char* atomic_d;
  const char* molecule;
  const char* basis;
  const char* fit;
  bool new_grid;       // iteration mode only
  bool new_weights = false;  // point weights of this geometry (always with new_grid)
};

// Collective.
void scf_dc4_fock_energy(const scf_dc4_fock_names& names, double threshold,
                         const functional_rec* functional, double* E,
                         const scf_dc4_spinor_integrals& ints = scf_dc4_default_integrals());

// Names of a stand-alone four-component Fock build. It writes the
// overlap-type, kinetic-type and nuclear-attraction matrices to overlap,
// kinetic and potential and F = V + J(x) to fock. With a density, x is the
// fitted density (solved with the factorised metric) plus the fitted
// exchange-correlation potential on the stored grid with the stored point
// weights; without one, x is read from coefficients and no grid record is
// touched. The kinetic-type matrix is kept apart from F.
struct grid_rel4_fock_names {
  const char* fock;          // "df4.F"
  const char* potential;     // "df4.V"
  const char* kinetic;       // "df4.T"
  const char* overlap;       // "df4.S"
  const char* density;       // packed Hermitian, or null
  const char* metric;        // factorised fit metric (with a density)
  const char* coefficients;  // nfit fit coefficients (without a density)
  const char* grid;          // with a density
  const char* weights;       // npoints[0] point weights (with a density)
  const char* molecule;
  const char* basis;
  const char* fit;
};

// Collective; functional is read only with a density.
void grid_rel4_fock_build(const grid_rel4_fock_names& names, double threshold,
                          const functional_rec* functional,
                          const scf_dc4_spinor_integrals& ints = scf_dc4_default_integrals());

// Selects the build over the n real functions of the basis (each with its
// large- and small-component contraction) in place of the two-spinors.
struct rel4_spin_blocks_t {};
inline constexpr rel4_spin_blocks_t rel4_spin_blocks{};

// The same build over the functions: overlap S_LL + T_SS/2 and kinetic
// c (T_LS + T_SL) - c^2 T_SS one packed block each; potential and fock four
// packed blocks: the spin-free block V_L + W/4 (plus J1 + J2/4 in fock),
// then the z, x and y spin-orbit blocks, packed antisymmetric (storage code
// 2). A density has the same four blocks. Collective; functional is read
// only with a density.
void grid_rel4_fock_build(const grid_rel4_fock_names& names, double threshold,
                          const functional_rec* functional, rel4_spin_blocks_t);

// Collective. Iterates Fock build, DIIS and diagonalisation up to maxit
// times; converged when the error norm is at most `convergence`, after
// which one more Fock build stores the final energy in "Energy". The grid
// is made by the first Fock build and once more, from the density of that
// moment, when the error norm falls below the grid's switch accuracy (or
// three builds before the limit), unless the build below it made its grid
// from its own density; convergence counts only on that final grid, which
// the gradient at the same geometry uses too. When the job keeps its grid
// ("grid_adapt" 0) and the stored one belongs to the molecule, that grid is
// final from the start and only its point weights are made anew. Leaves the
// spinors, energies, density and energy-weighted density. The starting
// spinors must be S-orthonormal: otherwise the run stops with a message.
// Returns 1 when converged, 0 at the iteration limit (every process).
int scf_dc4_iterate(const scf_dc4_records& r, double threshold, double convergence,
                     const functional_rec& functional, int nel, int ns, int maxit,
                     const scf_dc4_spinor_integrals& ints = scf_dc4_default_integrals());

// Record names of the gradient.
struct scf_dc4_gradient_records {
  const char* molecule;
  const char* basis;
  const char* fit;
  const char* grid;
  const char* density;   // "df4.D"
  const char* weighted;  // "df4.W"
  const char* d;
  const char* fa;
  const char* atomic_d;
  const char* result;    // "Gradient": 3N doubles
};

// Collective. Nuclear gradient of the energy of a finished scf_dc4_iterate.
void scf_dc4_gradient(const scf_dc4_gradient_records& r, double threshold,
                      const functional_rec& functional,
                      const scf_dc4_spinor_integrals& ints = scf_dc4_default_integrals());

} // namespace talvero
