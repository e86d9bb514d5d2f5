// Orbital half of the density-fitted Kohn-Sham SCF loop (scf_dft_iterations):
// block analysis of the Kohn-Sham matrices (orbital energies, optional
// canonicalisation of the occupied and virtual blocks), the diagonal
// preconditioner, the orbital gradient, the quasi-Newton (BFGS) step, the
// trust-region Newton step in a Krylov subspace of linear-response products,
// and the rotation of the orbitals by the step.
//
// Rotation vectors have the layout of scf_records.hpp (closed: virtual x
// occupied; unrestricted: alpha block then beta block; restricted open
// shell: open x closed, virtual x closed, virtual x open). The orbitals
// change only by occupied-virtual (closed-open-virtual) plane rotations, so
// they stay orthonormal.
//
// Step records (L doubles per slot): "scfG" 3 slots (current gradient,
// previous gradient, previous H g), "scfX" 1 slot (the last step), "scfH"
// 2m + 1 slots (0: diagonal preconditioner h0; quasi-Newton: update pairs in
// slots 2k+1, 2k+2, m = iterations[0]; Newton: trial vector k in slot 2k+1
// and its response product in 2k+2, m = iterations[1] + 1).
// Fock blocks of the Newton step (packed lower triangles unless noted):
// closed/unrestricted with diagm < 3: "Fooa", "Fvva" (and "Foob", "Fvvb"
// unless closed); restricted open shell: "Fooa" (closed block of the
// average, then open block of Fa), "Foob" (closed then open block of Fb),
// "Fvoa" (virtual x closed then open x closed of Fa, dense), "Fvob" (virtual
// x closed then virtual x open of Fb, dense), "Fvva" (virtual block of Fa),
// "Fvvb" (virtual block of the average).
//
// Every section is collective: every process calls it with the same state;
// the master reads and writes the records, and matrix products,
// eigen-decompositions, rotations and the fit and grid operations run
// collectively with operands on the master.
#pragma once

#include <cstdint>

#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

namespace talvero {

struct scf_data_rec;
struct functional_rec;
struct molecule_rec;
struct basis_rec;
struct grid_rec;

// Record names of the DFT SCF, as the job driver passes them.
struct scf_dft_records {
  record_name<molecule_rec> Molecule = rec::Molecule;
  record_name<basis_rec> Basis = rec::Basis;
  record_name<basis_rec> Basis2 = rec::Basis2;
  record_name<ecp_atom_rec> ECP = rec::ECP; // may be null: no effective core potentials
  record_name<grid_rec> Grid = rec::Grid;
  record_name<double> grid_W = rec::grid_W;
  record_name<double> grid_W1 = rec::grid_W1;
  record_name<double> Ca = rec::Ca;
  record_name<double> Cb = rec::Cb;
  record_name<double> ea = rec::ea;
  record_name<double> eb = rec::eb;
  record_name<double> Da = rec::Da;
  record_name<double> Db = rec::Db;
  record_name<double> D = rec::D;
  record_name<double> Fa = rec::Fa;
  record_name<double> Fb = rec::Fb;
  record_name<double> W = rec::W;
  record_name<double> S = rec::S;
  record_name<double> H = rec::H;
  record_name<double> T = rec::T; // not used by the loop
  record_name<double> Sxyz = rec::Sxyz;
  record_name<double> invA = rec::invA;
  record_name<double> da = rec::da;
  record_name<double> db = rec::db;
  record_name<double> d = rec::d;
  record_name<double> fa = rec::fa;
  record_name<double> fb = rec::fb;
  record_name<double> atomic_d = rec::atomic_d;
  record_name<double> scfG = rec::scfG;
  record_name<double> scfX = rec::scfX;
  record_name<double> scfH = rec::scfH;
  record_name<double> Fooa = rec::Fooa;
  record_name<double> Foob = rec::Foob;
  record_name<double> Fvoa = rec::Fvoa;
  record_name<double> Fvob = rec::Fvob;
  record_name<double> Fvva = rec::Fvva;
  record_name<double> Fvvb = rec::Fvvb;
};

struct scf_dft_step_state;

// Response Fock matrices of nsets packed response densities D1 (master):
// F1 (nsets packed matrices, master) receives the response of the Kohn-Sham
// matrices. Collective. Null in the state selects the fitted Coulomb plus
// exchange-correlation response on the grid.
using scf_dft_response_fn = void (*)(const scf_dft_step_state& s, const double* D1, double* F1,
                                     int nsets);

// Loop state shared by the sections; every process holds the same scalar
// values (the master's outputs are broadcast where they steer control).
struct scf_dft_step_state {
  const scf_dft_records* rec = nullptr;
  const scf_data_rec* scf = nullptr;
  const functional_rec* functional = nullptr;
  const molecule_rec* mol = nullptr;
  const basis_rec* basis = nullptr;
  const basis_rec* fit = nullptr;
  const grid_rec* grid = nullptr;
  int n = 0;          // orbital basis functions
  int nfit = 0;       // fit functions
  int Na = 0, Nb = 0; // occupied alpha and beta orbitals, Na >= Nb
  int restricted = 0; // scf->restrict_
  int four = 0;       // Hamiltonian code (nonzero: relativistic fit integrals)
  int it = 0;         // iteration, from 0
  int fresh_it = 0;   // iteration that starts afresh: 0, or the one after a re-occupation
  int status = 0;     // 0 running; nonzero in the extra pass after the stop
  int canonical = 0;  // set by scf_dft_block_analysis
  int n_pairs = 0;    // stored quasi-Newton update pairs
  double gmax = 0.0;  // largest orbital-gradient element (everywhere)
  double xn = 0.0;    // largest step element (master)
  double rn = 0.0;    // last residual of the Newton step (everywhere)
  int grid_rebuilt = 0;          // the grid was rebuilt in this iteration
  // Trust region of the Newton step (master): the energy of the current
  // iteration, set by the loop before the step; the radius (0: xmax), and
  // the energy, predicted change and length of the last step, from which
  // the next step rescales the radius.
  double energy = 0.0;
  double radius = 0.0;
  double step_energy = 0.0;
  double step_de = 0.0;
  double step_length = 0.0;
  int step_taken = 0;
  int* counters = nullptr;       // master: [0] Kohn-Sham, [1] response builds
  scf_dft_response_fn response = nullptr;
};

// Length L of the rotation vector of the state.
std::int64_t scf_dft_rotation_length(const scf_dft_step_state& s);

// Master: creates the Fock-block records (procedure 2) and then "scfG",
// "scfX", "scfH"; scf_dft_step_records_free frees them in reverse order.
// Collective calls, records touched on the master only.
void scf_dft_step_records_create(const scf_dft_step_state& s);
void scf_dft_step_records_free(const scf_dft_step_state& s);

// Orbital energies of the current Kohn-Sham matrices; sets s.canonical
// (diagm <= 0: never; > 2: always; 1: iteration 0; 2: iteration 0 and the
// extra pass). Runs when it == 0, procedure == 2 or status != 0; otherwise
// returns with s.canonical = 0. After a re-occupation the iteration
// s.fresh_it counts as iteration 0 here and in the quasi-Newton step.
void scf_dft_block_analysis(scf_dft_step_state& s);

// Master: diagonal preconditioner h0(a, i) = 1 / (e_a - e_i + shift), the
// shift raising the smallest denominator of each block to gap_floor; the
// restricted open-shell virtual x closed block halved. Written to slot 0 of
// "scfH".
void scf_dft_preconditioner(const scf_dft_step_state& s);

// Orbital gradient (closed and unrestricted C_v^T F C_o per spin; restricted
// open shell C_s^T Fb C_c, C_v^T (Fa + Fb) C_c, C_v^T Fa C_s) to slot 0 of
// "scfG"; s.gmax its largest element (the virtual x closed block counted
// with half weight), broadcast.
void scf_dft_gradient(scf_dft_step_state& s);

// Master: quasi-Newton step -H g with the BFGS inverse Hessian, update pairs
// added unless it == 0, the grid was rebuilt or it + 1 >= iterations[0];
// step capped at xmax by its largest element; "scfX" written, s.xn set.
void scf_dft_qn_step(scf_dft_step_state& s);

// Trust-region Newton step in the Krylov subspace of response products;
// writes "scfX", sets s.xn and s.rn (broadcast). The response is integrated
// on the energy grid ("grid_W"), so the products are the derivatives of the
// gradient. The radius starts at xmax and follows the ratio of the actual
// energy change (s.energy against s.step_energy) to the one the last step
// predicted: a quarter of that step's length below 1/4, doubled up to xmax
// above 3/4 for a step on the radius; unchanged after a grid rebuild or for
// predicted changes below 1e-10. The step's energy, predicted change and
// length are left in the state for the next call. The restricted open-shell
// product takes its orbital part from "Fa" and "Fb" in the orbital basis
// (the exact second derivative of the energy, symmetric also when the two
// spins' Kohn-Sham matrices differ); the Fock-block records serve the
// closed and unrestricted cases.
void scf_dft_newton_step(scf_dft_step_state& s);

// Rotates "Ca" (and "Cb") by the step in "scfX".
void scf_dft_rotate(const scf_dft_step_state& s);

} // namespace talvero
