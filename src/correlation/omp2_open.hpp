// Unrestricted MP2 with an optimised virtual space: for each spin the
// virtual orbitals that take part in the correlation (the first nva of that
// spin's virtual space) are rotated against the others until the orbital
// gradient of the unrestricted MP2 energy vanishes. The occupied orbitals
// stay the Hartree-Fock ones, so each spin's Fock operator stays fixed: its
// virtual block and the integrals are carried along by the rotations alone.
// The starting virtuals need not be canonical: the full virtual Fock block
// of each spin is carried and both of its blocks are canonicalised before
// the amplitudes.
#pragma once

#include <vector>

namespace talvero {

struct corr_omp2u_spin {
  int no = 0;              // correlated occupied orbitals
  int nvir = 0;            // all virtual orbitals
  int nva = 0;             // correlated virtuals
  std::vector<double> eo;   // occupied orbital energies (canonical occupied orbitals)
  std::vector<double> fvv0; // virtual Fock block of the starting virtuals, column-major
};

struct corr_omp2u_space {
  corr_omp2u_spin s[2]; // alpha, beta
  // (ia|jb) over the starting virtuals, i a of spin x and j b of spin y,
  // at ((i nvir_x + a) no_y + j) nvir_y + b: [0] alpha-alpha, [1] beta-beta,
  // [2] alpha-beta.
  std::vector<double> K0[3];
};

struct corr_omp2u_point {
  double e2 = 0.0, e_aa = 0.0, e_bb = 0.0, e_ab = 0.0; // E2 and its spin parts
  double t_aa = 0.0, t_bb = 0.0, t_ab = 0.0;          // squared amplitude norms
  std::vector<double> U[2];  // nvir x nvir per spin, column-major, block-canonical
  std::vector<double> F[2];  // virtual Fock block per spin in the basis of U
  // dE2/dkappa(u, e) for C_e -> C_e + kappa C_u, alpha then beta, each at
  // (u - nva) nva + e; a positive diagonal Hessian estimate; the gradient
  // for rotations of the matrices given on entry.
  std::vector<double> grad, diag, grad_in;
};

// Canonicalises both spins' virtual blocks and evaluates E2, its parts and
// the gradient. Ua, Ub: any orthogonal nvir x nvir matrices.
corr_omp2u_point corr_omp2u_evaluate(const corr_omp2u_space& s, std::vector<double> Ua,
                                     std::vector<double> Ub);

// (ia|jb) in the layout of corr_omp2u_space::K0 for the occupied orbitals
// nc..n1-1 and the virtual ones n1..n-1 of C1 and nc..n2-1, n2..n-1 of C2
// (column-major n x n) from the in-core AO integrals.
std::vector<double> corr_omp2u_integrals(const double* eri, const double* C1, int n1,
                                         const double* C2, int n2, int n, int nc);

// Quasi-Newton minimisation of E2 over the rotations of both spins, as the
// closed-shell one: steps of at most 0.5, cut back until the energy falls
// enough, until the gradient norm is at most threshold (then one final
// cycle) or 64 cycles; prints each cycle.
corr_omp2u_point corr_omp2u_optimise(const corr_omp2u_space& s, double threshold, double e_ref);

struct corr_omp2u_args {
  const char* integrals = nullptr; // every process's stored AO integral record (null: direct)
  const char* molecule = nullptr; // records
  const char* basis = nullptr;
  const char* Fa = nullptr; // the AO Fock matrices of the reference, packed
  const char* Fb = nullptr;
  const char* Ca = nullptr;
  const char* Cb = nullptr;
  const char* ea = nullptr;
  const char* eb = nullptr;
  int nc = 0, na = 0, nb = 0; // core; alpha and beta occupied (core included)
  int nh = 0, n = 0;          // correlation space (orbitals per spin), all
  double threshold = 1e-6;    // on the orbital gradient norm
  double e_ref = 0.0;
};

// Collective: the integrals from the stored AO integral records
// (corr_ocid_integrals, dealt over the processes) or, without them, from
// in-core AO integrals on the master; then on the master the optimisation,
// printing the cycles, and the virtual orbitals of "Ca", "Cb", "ea", "eb"
// rewritten. Returns the total energy E_ref + E2 on every process.
double corr_omp2_unrestricted_driver(const corr_omp2u_args& a);

} // namespace talvero
