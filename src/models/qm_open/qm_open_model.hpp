// The model terms of the QM model's open-shell SCF (theory QM_N3) on
// dense matrices: the fixed one-electron matrix with the field, the
// reference energy, the two-electron block tensor and the pair coupling
// matrix, and from them, for a set of orbitals, the densities, the pass
// energy, the total and spin Fock matrices, the orbital-rotation gradient,
// the dipole and the nuclear gradient.
//
// Orbitals: one column of n coefficients per orbital; unrestricted the
// alpha set (n x n) then the beta set, occupied orbitals first; restricted
// one set of nb closed, ns open and n - na virtual orbitals. Densities and
// Fock matrices are packed symmetric: D the total and Ds the spin density,
// F = dE/dD and Fs = dE/dDs, so the alpha Fock matrix is F + Fs and the
// beta one F - Fs. The energy is
//   E = E0 + Tr(H D) + Tr(J(dD) dD)/2 - Tr(K(dD) dD)/4 - Tr(K(Ds) Ds)/4
//       + D^T P D/2 - <P o D, D>/4 - <P o Ds, Ds>/4,
// dD = D - diag(ref), J and K the Coulomb and exchange builds of the
// block tensor, P the pair coupling matrix acting on the function
// populations (Coulomb) and on the off-atom density blocks (exchange).
// The two-electron terms are those the sparse builds hold: the one-centre
// tensors with their field terms, [AA|BB] and the cross [A1A1|B1B2]; the
// hybrid [AA|AB] sub-blocks of theory QM take no part (and the set needs
// no hybrid records). The dense terms here serve one process and the
// tests; the SCF builds through qm_open_sparse_builds.
// A second function set carries no orbitals. Its coupling to the first set,
// G = H_12 + J_12(dD) - K_12(dD)/2 with the spin part Gs = -K_12(Ds)/2
// (the mixed core block with its field terms and the cross tensor's
// builds; alpha G + Gs, beta G - Gs), is folded into the first set per spin
// at second order with the shell-normalised level denominators: E gains
// Tr(F2_a P_a) + Tr(F2_b P_b) (P_a, P_b the spin densities), and F and Fs
// gain the fold and its back-coupling through the density in G.
//
// Rotation parameters (n_rot values): unrestricted the alpha block (virtual
// fastest, one entry per virtual-occupied pair) then the beta block;
// restricted closed-to-open, closed-to-virtual, open-to-virtual (the
// second index fastest). A parameter t rotates its (lower, upper) orbital
// pair as lower' = cos t lower + sin t upper, upper' = cos t upper - sin t
// lower; the orbital gradient g is half the derivative of E by t.
#pragma once

#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"

#include <vector>

namespace talvero {

struct qm_open_counts {
  int n = 0;      // first-set functions
  int n2 = 0;     // second-set functions
  int n3 = 0;     // third-set functions
  int nel = 0;    // model electrons of the molecule (charge applied)
  int na = 0, nb = 0, ns = 0;
  int unrestricted = 0;
  int open = 0;   // unrestricted or Na != Nb: a spin density exists
  int n_rot = 0;
};

// Checks the electron counts against the function set: nel >= 0, parity
// and multiplicity (0 <= Nb <= Na <= N); returns an empty string or the
// reason, one line.
const char* qm_open_count_fault(const qm_open_counts& k, int multiplicity);
// Fills the counts from the parameter set (no check).
qm_open_counts qm_open_count(const int* z, const qmdata_rec* q, int natoms, int charge, int multiplicity,
                             int restricted);

struct qm_open_model {
  const double* coords = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  const double* field = nullptr;  // 3, or null
  int natoms = 0;
  int direct = 0;                 // nonzero: the tensor and pair matrix are rebuilt at every use
  qm_open_counts k;
  std::vector<int> offsets;       // first-set block starts (2 natoms + 1)
  std::vector<double> ref;        // reference occupations (n)
  std::vector<double> H;          // packed one-electron matrix with the field
  std::vector<double> X;          // the three packed dipole matrices
  std::vector<double> tensor;     // stored mode: first-set block tensor, then the cross tensor
  std::vector<double> pair;       // stored mode: packed pair coupling matrix
  std::vector<double> onecentre;  // every atom's [AA|AA] tensor of the spin term ("za")
  // With a second set (k.n2 > 0):
  std::vector<double> H12;        // mixed core block with the field (n x n2, [i][a] at i n2 + a)
  std::vector<double> X12;        // the three mixed dipole blocks, each in the layout of H12
  std::vector<double> levels;     // levels of the first-set then the second-set functions
  std::vector<int> shells;        // zero-terminated first-set shell sizes
  long long tensor_first = 0;     // length of the first-set part of the block tensor
  double E0 = 0;                  // reference energy with the field constant
  // Distributed two-electron builds in place of the dense terms (tensor and
  // pair are then not used), or null. With them qm_open_build is run by
  // every process on a model set up on every process.
  const qm_two_electron_builds* builds = nullptr;
};

// Set-up of the fixed terms (one process): the one-electron part; then,
// in stored mode, the two-electron tensor and the pair coupling matrix.
void qm_open_setup(qm_open_model& m, const double* coords, const double* field, const int* z, const qmdata_rec* q,
                   int natoms, const qm_open_counts& k, int direct);
void qm_open_store_tensors(qm_open_model& m);

struct qm_open_fock {
  std::vector<double> D, Ds, F, Fs;
  std::vector<double> W, Ws;      // second set: the mixed density blocks of D and Ds (n x n2)
  double E = 0;
};
// Densities, energy and Fock matrices of the orbitals C. Collective (the
// density products): C on the master; the results on the master, where
// the model's terms are, or with distributed builds on every process.
void qm_open_build(const qm_open_model& m, const double* C, qm_open_fock& out);
// The densities alone (collective; the data on the master).
void qm_open_densities(const qm_open_counts& k, const double* C, double* D, double* Ds);
// Orbital gradient (n_rot values) of the orbitals C with the Fock matrices
// (collective products; the data on the master).
void qm_open_orbital_gradient(const qm_open_counts& k, const double* C, const double* F, const double* Fs,
                              double* g);
// Rotates the orbitals by the parameters t (pair by pair, in order).
void qm_open_rotate(const qm_open_counts& k, double* C, const double* t);
// Orbital energy differences (upper minus lower) of every rotation pair.
void qm_open_energy_differences(const qm_open_counts& k, const double* e, double* diff);
// Dipole (3) of the densities: Tr(X_c dD), plus 2 <X12_c, W> with a
// second set (W the mixed density block of qm_open_build, else null).
void qm_open_dipole(const qm_open_model& m, const double* D, double* dipole, const double* W = nullptr);
// Nuclear gradient dE/dR (3 natoms, overwritten) at fixed densities:
// what = 1 the field, reference and one-electron terms, 2 the two-electron
// terms (added), 3 both; 4 the cross-tensor terms alone (added); 8 added
// to 1 leaves out the pair terms that qm_open_sparse_gradient shares out
// (the reference energy's pair and environment terms, the first-set
// two-centre core terms and the mixed core block's terms). With a
// second set the build's mixed blocks W and Ws carry the mixed core block
// (what 1) and the cross tensor (what 2 or 4).
void qm_open_nuclear_gradient(const qm_open_model& m, const double* D, const double* Ds, double* grad, int what = 3,
                              const double* W = nullptr, const double* Ws = nullptr);

// Orbital energies within a subspace: A = C^T F C (m x m) is diagonalised,
// e its eigenvalues ascending and C = C Y. F packed n x n, C n x m.
// Collective: F, C and e on the master; every process passes n and m.
void qm_subspace_canonicalise(const double* F, double* C, double* e, int n, int m);

} // namespace talvero
