// Closed-shell MP2 with an optimised virtual space: the virtual orbitals that
// take part in the correlation (the first nva of the virtual space) are
// rotated against the others until the orbital gradient of the MP2 energy
// vanishes. The occupied orbitals stay the Hartree-Fock ones, so the Fock
// operator stays fixed: its virtual block and the integrals (ia|jb) are
// carried along by the virtual rotation U alone. The starting virtuals need
// not be canonical (the reference keeps only some of them converged), so
// the full virtual Fock block is carried, and each evaluation rotates both
// virtual blocks into their own eigenvectors before the amplitudes.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

// One spin's part of a virtual space (the closed shell has one, the open
// shell one per spin).
struct corr_omp2_spin {
  int no = 0;              // correlated occupied orbitals
  int nvir = 0;            // all virtual orbitals
  int nva = 0;             // correlated virtuals
  std::vector<double> eo;   // occupied orbital energies (canonical occupied orbitals)
  std::vector<double> fvv0; // virtual Fock block of the starting virtuals, column-major
};

struct corr_omp2_space : corr_omp2_spin {
  // (ia|jb) over the starting virtuals: ((i nvir + a) no + j) nvir + b.
  std::vector<double> K0;
};

struct corr_omp2_point {
  double e2 = 0.0;           // MP2 energy of the correlated virtual space
  double e_ss = 0.0, e_os = 0.0, t_ss = 0.0, t_os = 0.0; // pair sums (one same-spin part)
  std::vector<double> U;     // nvir x nvir, column-major, block-canonical on return
  std::vector<double> F;     // virtual Fock block in the basis of U
  std::vector<double> grad;  // dE2/dkappa(u, e) at (u - nva) nva + e, u outside, e inside
  std::vector<double> diag;  // a positive diagonal estimate of the Hessian, same layout
  std::vector<double> grad_in; // the gradient for rotations of the U given on entry
};

// The virtual Fock block U^T f0 U (column-major m x m).
std::vector<double> corr_omp2_virtual_fock(const std::vector<double>& f0,
                                           const std::vector<double>& U, int m);

// Rotates the columns lo..hi-1 of U into the eigenvectors of that block of F
// (the Fock block in the basis of U); with energies, their eigenvalues go to
// energies[lo..hi-1].
void corr_omp2_canonicalise_block(std::vector<double>& U, const std::vector<double>& F, int m,
                                  int lo, int hi, double* energies = nullptr);

// Canonicalises U within both virtual blocks and evaluates E2, the pair sums,
// the gradient with respect to the rotation C_e -> C_e + kappa C_u and the
// diagonal estimate. U on entry: any orthogonal nvir x nvir matrix.
corr_omp2_point corr_omp2_evaluate(const corr_omp2_space& s, std::vector<double> U);

// U exp(K), K(u, e) = x(u, e), K(e, u) = -x(u, e) for the step x of the
// layout of corr_omp2_point::grad.
std::vector<double> corr_omp2_rotate(const corr_omp2_spin& s, const std::vector<double>& U,
                                     const std::vector<double>& x);

// The Fock blocks of the orbitals C (column-major n x n) from the packed AO
// Fock matrix F: the occupied columns nc..no_end-1 of C are rotated among
// themselves into the eigenvectors of their block (ascending energies into
// eo), so that the occupied denominators are exact whatever the reference;
// fvv takes the virtual block (columns no_end..n-1) as it is.
// With occ_rotation, it takes that rotation: new occupied orbital i is
// sum_k C_k R[i no + k] over the occupied orbitals k as given.
void corr_omp2_fock_blocks(const double* F, double* C, int n, int nc, int no_end,
                           std::vector<double>& eo, std::vector<double>& fvv,
                           std::vector<double>* occ_rotation = nullptr);

// K (layout of corr_omp2_space::K0, o1 x m1 x o2 x m2) with the occupied
// orbitals of i turned by R1 and those of j by R2 (the layout of
// corr_omp2_fock_blocks's occ_rotation).
std::vector<double> corr_omp2_rotate_occupied(const std::vector<double>& K, int o1, int m1,
                                              const std::vector<double>& R1, int o2, int m2,
                                              const std::vector<double>& R2);

// (ia|jb) in the layout of corr_omp2_space::K0 for the occupied orbitals
// nc..na-1 and the virtual ones na..n-1 of C (column-major n x n) from the
// in-core AO integrals (int2e_eri_full_incore).
std::vector<double> corr_omp2_integrals(const double* eri, const double* C, int n, int nc, int na);

// (ia|jb) at ((i m1 + a) o2 + j) m2 + b for i a over the occupied orbitals
// nc..n1-1 and the virtual ones n1..n-1 of C1 and j b over nc..n2-1, n2..n-1
// of C2 (column-major n x n) from the in-core AO integrals.
std::vector<double> corr_omp2_integrals_pair(const double* eri, const double* C1, int n1,
                                             const double* C2, int n2, int n, int nc);

// Both virtual indices of K0 (layout of corr_omp2_integrals_pair, o1 x m1 x
// o2 x m2) rotated: (ia|jb) = sum U1(x,a) U2(y,b) (ix|jy).
std::vector<double> corr_omp2_rotate_virtuals(const std::vector<double>& K0, int o1, int m1,
                                              int o2, int m2, const std::vector<double>& U1,
                                              const std::vector<double>& U2);

// The gradient g (layout of corr_omp2_point::grad) for rotations of U is
// turned into the one for rotations of U_in, where U = U_in B with B block
// diagonal: g_in = B_out g B_in^T. U_in and U: m x m, column-major.
std::vector<double> corr_omp2_gradient_for_entry(const std::vector<double>& U_in,
                                                 const std::vector<double>& U,
                                                 const std::vector<double>& g, int m, int na);

// The virtual columns o..n-1 of the orbitals C (column-major n x n) turned
// by U ((n - o) x (n - o)) and their energies ev into e[o..n-1]; both are
// written to the records Cname and ename.
void corr_omp2_write_virtuals(const char* Cname, const char* ename, const std::vector<double>& U,
                              const std::vector<double>& ev, std::vector<double>& C,
                              std::vector<double>& e, int n, int o);

// The in-core AO integrals (int2e_eri_full_incore) of the n basis functions
// of the molecule and basis records.
std::vector<double> corr_omp2_incore_eri(const char* molecule, const char* basis, int n);

// Stops the run with a message when need bytes would not fit into what the
// memory stack has left; what names the method and what it holds in core.
void corr_omp2_check_memory(double need, const char* what);

// The table of pair energies and squared amplitude norms (alpha-alpha,
// beta-beta, alpha-beta) with their totals e2 and t2.
void corr_omp2_print_pairs(const double e[3], const double t[3], double e2, double t2);

// The heading of a method with its orbital counts (occupied and correlated
// virtual per spin); NT is the count of opposite-spin pair amplitudes.
void corr_omp2_print_dims(const char* title, int nc, int noa, int nob, int nva, int nvb);

// The second-order energy of the final basis split by how many virtuals of
// a pair are correlated (both, one, none), and its total e2.
void corr_omp2_print_split(double vv, double vu, double uu, double e2);

// The Euclidean norm of v.
double corr_omp2_norm(const std::vector<double>& v);

// Collective: the end of a driver: total from the master on every process,
// the driver's timer stopped and reported. Returns total.
double corr_omp2_driver_end(double total, const char* timer);

// The reference weight from the squared amplitude norm t2 and the total energy.
void corr_omp2_print_total(double t2, double total);

// A minimisation over virtual rotations as the quasi-Newton loop sees it:
// the current point and trial steps from it, through callbacks.
struct corr_omp2_qn_problem {
  std::int64_t nr = 0;                                      // rotation parameters
  std::function<void()> print;                              // the current point's energy lines
  std::function<double()> energy;                           // E2 at the current point
  std::function<const std::vector<double>&()> gradient;     // for rotations of the current basis
  std::function<const std::vector<double>&()> diagonal;     // positive Hessian estimate there
  std::function<double(const std::vector<double>&)> trial;  // E2 of the current basis turned by x
  std::function<void()> accept;                             // the last trial becomes current
  // Optional: the gradient norm at the last trial. Where the predicted
  // energy change is below rounding (1e-12) a trial is then accepted when it
  // shortens the gradient instead.
  std::function<double()> trial_gradient_norm;
  bool stop_when_converged = false; // no final cycle after convergence
};

// Quasi-Newton (BFGS from the diagonal estimate) minimisation: each step at
// most 0.5 long and cut back until the energy falls enough, until the
// gradient norm is at most threshold (then one final cycle) or 64 cycles;
// prints each cycle. Returns the number of cycles; *converged (may be null)
// tells whether the last cycle met the threshold.
int corr_omp2_qn_minimise(const corr_omp2_qn_problem& q, double threshold,
                          bool* converged = nullptr);

// A minimisation over virtual rotations by Newton steps solved in a Krylov
// subspace. Callbacks marked collective are called on every process, the
// others on the master only.
struct corr_omp2_newton_problem {
  std::int64_t nr = 0;                                  // rotation parameters
  std::function<void()> print;                          // the current point's energy lines
  std::function<const std::vector<double>&()> gradient; // for rotations of the current basis
  std::function<const std::vector<double>&()> diagonal; // positive Hessian estimate there
  // Collective: the Hessian product H v at the current point; v given and
  // the product returned on the master.
  std::function<std::vector<double>(const std::vector<double>&)> hessian_product;
  // Collective: the current basis turned by the step x (given on the master)
  // becomes the current point.
  std::function<void(const std::vector<double>&)> step;
  double solver_threshold = 1e-8; // on the residual norm of the Newton equations
  int cycles = 32;                // at most
  int last_cycle = 30;            // a cycle that forces the final one
  bool strict = false;            // converged: threshold > g (else g <= threshold)
};

// Collective. Each cycle prints the point, solves H x = -g with the inverse
// diagonal as preconditioner in at most 32 trial vectors with the step
// length held to 0.5 by a level shift (printing each subspace), prints the
// cycle and takes the step; after convergence (or the forced cycle) one
// final cycle evaluates and ends. Returns the number of cycles on every
// process.
int corr_omp2_newton_minimise(const corr_omp2_newton_problem& q, double threshold);

// The Hessian product of a gradient g(x) at the current basis turned by x
// by central differences of step 1e-4 along v: the two gradients on two
// processes when there are several. Collective; v given and the product
// returned on the master; gradient_at is called on the process(es) that
// evaluate.
std::vector<double> corr_omp2_difference_product(
    const std::vector<double>& v, std::int64_t nr,
    const std::function<std::vector<double>(const std::vector<double>&)>& gradient_at);

// Collective (s on every process). Newton minimisation of E2 over the
// rotations (corr_omp2_newton_minimise, solver threshold a hundredth of the
// gradient threshold, at most 32 cycles); the master prints. Returns on the
// master the last point (its U the optimised, block-canonical virtual
// basis); cycles, when given, receives the number of cycles.
corr_omp2_point corr_omp2_optimise(const corr_omp2_space& s, double threshold, double e_ref,
                                   int* cycles = nullptr);

// Master: the records of one orbital step ("Xuv" zero, so that a step
// without trial vectors is no rotation), the Krylov subspace of at most
// vectors trials over nr rotations; and their release.
void corr_ovos_step_records(std::int64_t nr, int n, int vectors);
void corr_ovos_free_step_records();

// The Newton cycles of an optimised virtual space on the orbital record Ca
// (energies ea, packed AO Fock matrix Fa; na occupied, nva active virtuals of
// n), the method's part through callbacks called on the master only.
struct corr_ovos_cycles {
  const char* Ca = nullptr;
  const char* ea = nullptr;
  const char* Fa = nullptr;
  int na = 0, nva = 0, n = 0;
  double threshold = 1e-6;        // on the gradient norm
  double solver_threshold = 1e-8; // on the residual norm of the Newton equations
  int cycles = 32;                // at most
  int last_cycle = 30;            // a cycle that forces the final one
  bool strict = false;            // converged: threshold > g (else g <= threshold)
  const char* equations = "virtual-orbital equations"; // the not-converged stop's name
  // Collective, after the semicanonicalisation of both blocks: the energy of
  // the orbitals of Ca, the gradient intermediate into "Ynop" and the density
  // into "ovos.D" (the master's records).
  std::function<void()> point;
  // Collective: the change of the gradient intermediate along the
  // first-order orbitals of "C1p" into "Y1p" (the density term 2 F C1 D
  // excluded).
  std::function<void()> response;
  // Optional: after the rotation, the step taken (layout of "Xuv").
  std::function<void(const std::vector<double>&)> stepped;
};

// Collective. Each cycle: both virtual blocks semicanonical, the point, the
// gradient and preconditioner, H x = -g in a Krylov subspace of at most 32
// trials (trust radius 0.5, printing each subspace), the cycle line and the
// rotation; after convergence one final cycle evaluates and ends; a forced
// final cycle (the limit reached above the threshold) stops the run with
// status 1 and no result, the line naming q.equations. Allocates and frees
// "Ynop" and "ovos.D". Returns the number of cycles.
int corr_ovos_newton_cycles(const corr_ovos_cycles& q);

// Collective: the record name (created) of nd indices dealt over the
// processes (index d on process d mod P at slot d div P, L doubles each),
// filled from the master: block(d, out) writes the L doubles of index d
// there (called on the master only), and they go to their owner.
void corr_ovos_scatter_blocks(record_name<double> name, int nd, std::int64_t L,
                              const std::function<void(int, double*)>& block);

// Collective: the master's closed-shell amplitudes t (layout
// ((i nva + a) no + j) nva + b) into "Tvovopq" (dealt over j, matrix i
// element (a, b)) and the vovo density of the whole derivative of the
// Hylleraas functional, "Pvovopq" = 4 (2 T - T^T) per matrix, so that the
// density step over the occupied records "Rnonopq" gives the gradient
// intermediate of the OMP2 orbital steps for the orbitals of its
// coefficient record (at fixed amplitudes). Both records exist.
void corr_omp2_point_records(const std::vector<double>& t, int no, int nva);

struct corr_omp2_args {
  const char* integrals = nullptr; // every process's stored AO integral record (null: direct)
  const char* molecule = nullptr; // records
  const char* basis = nullptr;
  const char* Fa = nullptr; // the AO Fock matrix of the reference, packed
  const char* Ca = nullptr;
  const char* ea = nullptr;
  int nc = 0, na = 0, nh = 0, n = 0; // core, occupied (core included), correlation space, all
  double threshold = 1e-6;           // on the orbital gradient norm
  double e_ref = 0.0;
};

// Collective: the half-transformed integrals (i mu|nu j) of the occupied
// orbitals from the stored AO integral records (dealt over the processes) or,
// without them, from in-core AO integrals on the master; then at most 32
// cycles on the orbital record "Ca": both virtual blocks semicanonical, the
// amplitudes, the gradient intermediate "Ynop" and the correlation density
// on the master, and a Newton step of the optimised-virtual-space orbital
// steps (corr_ovos_newton_cycles, solver threshold a hundredth of the
// gradient threshold) until the gradient norm is at most the threshold
// (then one final cycle). The Hessian products take the density step over
// the dealt amplitudes and occupied integrals (corr_omp2_point_records, the
// change at fixed amplitudes) and, on the master, the part of the
// first-order amplitudes. "Ca" and "ea" end with the optimised,
// block-canonical virtual orbitals. Returns the total energy
// E_ref + E2 on every process.
double corr_omp2_driver(const corr_omp2_args& a);

} // namespace talvero
