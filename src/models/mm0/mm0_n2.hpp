// Theory MM0_N2: the MM0 energy and gradient from per-atom bond and near
// lists, with geometry-dependent charges and the bare Coulomb sum over all
// pairs in blocks of 128 atoms, computed by all processes together.
//
// Ownership: atom i belongs to the process of rank i mod P; every term and
// charge routine adds only the contributions of the atoms this process owns,
// the Coulomb sum only this process's share of blocks. The driver sums.
#pragma once

#include "models/mm0/mm0_params.hpp"

#include <vector>

namespace talvero {

constexpr int mm0_n2_block = 128;

// The shared inputs of every term routine: positions (3n, bohr), type
// indexes, the bond list (partner, order, offsets n + 1; each bond in the
// rows of both atoms) and the near list (partner, offsets n + 1; non-bonded
// pairs closer than the mean r0, each in both rows).
struct mm0_n2_system {
  const double* coords = nullptr;
  const int* type = nullptr;
  const int* bond_partner = nullptr;
  const int* bond_order = nullptr;
  const int* bond_offsets = nullptr;
  const int* near_partner = nullptr;
  const int* near_offsets = nullptr;
  const mm0data_rec* params = nullptr;
  int n = 0;
};

// The lists of one evaluation with the per-atom types and charge offsets.
struct mm0_n2_lists {
  std::vector<int> type, colon;
  std::vector<int> bond_partner, bond_order, bond_offsets;
  std::vector<int> near_partner, near_offsets;
  mm0_n2_system system(const double* coords, const mm0data_rec* params) const;
};

// radii[i] = r0 of atom i's type; -1 when some radius is below 0.5, else 0.
int mm0_atom_radii(double* radii, const int* type, const mm0data_rec* params, int n);

// Types, charge offsets, bond list and near list (collective). Two atoms
// are near when their distance is at most the mean of their r0 (the
// convention of the dense MM0 neighbour lists). A radius below 0.5 bohr
// names the atom and stops the run.
void mm0_n2_build_lists(mm0_n2_lists& lists, const double* coords, const int* z,
                        const char* type_names, const int* klist, const int* kmult,
                        const mm0data_rec* params, int K, int n);

// Two-centre terms of bonded and near pairs.
void mm0_n2_pair_terms(double* energy, double* gradient, const mm0_n2_system& s);
// Three-centre terms: two bonded arms, or one bonded and one near arm.
void mm0_n2_bend_terms(double* energy, double* gradient, const mm0_n2_system& s);
// Four-centre terms: tripods and torsions.
void mm0_n2_torsion_terms(double* energy, double* gradient, const mm0_n2_system& s);

// Pair charge transfer. Without a gradient qv holds the charges and receives
// the increments; with one qv holds the potentials and the gradient receives
// sum V_i dq_i/dx.
void mm0_n2_charge_pairs(double* qv, double* gradient, const mm0_n2_system& s);
// Three-centre charge redistribution, the same two modes.
void mm0_n2_charge_triples(double* qv, double* gradient, const mm0_n2_system& s);
// Charge-penetration corrections of bonded and near pairs, and the removal
// of excluded bonds, to energy, gradient and V.
void mm0_n2_near_coulomb(double* energy, double* gradient, double* V, const double* q,
                         const mm0_n2_system& s);
// Bare q_i q_j / r_ij of all pairs, 128-atom blocks dealt over the processes.
void mm0_n2_coulomb_all_pairs(double* energy, double* gradient, double* V, const double* q,
                              const double* coords, int n);
// The two inner loops: between blocks A and B, and within one block.
void mm0_coulomb_block_pair(double* energy, double* gradA, double* gradB, double* VA, double* VB,
                            const double* posA, const double* posB, const double* qA,
                            const double* qB, int nA, int nB);
void mm0_coulomb_block_self(double* energy, double* gradient, double* V, const double* pos,
                            const double* q, int n);

// The same electrostatics in one pass over the owned rows i (pairs j < i):
// listed pairs with the full damped kernel, excluded bonds with nothing,
// all others with the bare 1/r. Not used by the driver.
void mm0_n2_coulomb_one_pass(double* energy, double* gradient, double* V, const double* q,
                             const mm0_n2_system& s);
// The bare 1/r over all pairs j < i, row i on the process of rank i mod P.
void mm0_coulomb_all_pairs_plain(double* energy, double* gradient, double* V, const double* q,
                                 const double* coords, int n);

// Inputs of one MM0_N2 evaluation.
struct mm0_n2_input {
  const double* coords = nullptr; // 3n, bohr
  const int* z = nullptr;
  const char* type_names = nullptr; // n x 32, or null
  const int* klist = nullptr;       // n x K
  const int* kmult = nullptr;       // n x K
  const mm0data_rec* params = nullptr;
  int K = 0;
  int n = 0;
  int mode = 0; // negative: the tree self-test runs on the charges
};

// Every process calls it; on return the master holds the energy and the
// gradient (3n) summed over all processes, and every process the charges
// (optional, n).
void mm0_n2_driver(double* energy, double* gradient, const mm0_n2_input& in,
                   double* charges = nullptr);

struct molecule_rec;
// Theory MM0_N2 on every process: evaluates the molecule with the record and
// the master writes "Energy", a zero "Dipole" and "Gradient". Modes above 1
// (second derivatives) stop the run with a message.
void mm0_n2_run(int mode, const molecule_rec* mol, const mm0data_rec* params);

} // namespace talvero
