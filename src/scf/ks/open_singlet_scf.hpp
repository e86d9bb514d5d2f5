// Open-shell singlet Kohn-Sham SCF: one set of spatial orbitals, nc doubly
// occupied and two singly occupied ones (o, o+1), with the energy 2 E_0 -
// E_1 of the mixed determinant (o alpha, o+1 beta) and the triplet one
// (both alpha). Quasi-Newton steps over plane rotations.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"
#include "molecule/ecp_record.hpp"

namespace talvero {

// Energies of the two determinants (index 0 mixed, 1 triplet): total,
// one-electron, Coulomb, exchange, correlation.
struct os_singlet_energies {
  double total[2], one[2], coulomb[2], exchange[2], correlation[2];
};

// Collective. Densities of both determinants from the first nc + 2
// orbitals of "Ca" (into "os.Da", "os.Db"), their fitted Coulomb and
// exchange-correlation terms and Fock matrices (into "os.Fa", "os.Fb", slot
// 0 mixed, slot 1 triplet); rebuild != 0 builds the grid from the triplet
// density, weights != 0 recomputes the weights of point set 0.
void grid_open_singlet_step(const scf_data_rec& scf, const functional_rec& functional, int nc,
                            double e_nn, int rebuild, int weights, os_singlet_energies* out);

// Collective. Orbital gradient of the model into slot 0 of G_rec (layout:
// virtual x closed, open x closed, virtual x open, open-pair angle; upper
// orbital fastest); with canonicalise the closed and virtual blocks are
// first rotated to eigenvectors of the averaged Fock matrix ("Ca", "ea"
// rewritten) and slot 0 of Z_rec receives the preconditioner. Returns the
// largest |element| (every process).
double scf_os_singlet_gradient(const char* G_rec, const char* Z_rec, int n, int nc,
                               int canonicalise);

// Collective. Applies the plane rotations of the step (same layout) to
// "Ca": virtual with closed, open with closed, virtual with open, then the
// open pair.
void scf_os_singlet_rotate(const char* step_rec, int n, int nc);

// Collective. W = 2 C_occ E C_occ^T with E = -C_occ^T [F_avg C_c, F_o c_o,
// F_o1 c_o1] (symmetrised), into W_rec.
void scf_os_singlet_energy_weighted_density(const char* W_rec, int n, int nc);

// Collective. The SCF: at most maxit passes to the orbital-gradient
// threshold of scf.convergence[0]; E (6 doubles) receives the total,
// one-electron, Coulomb, exchange and correlation energies (2 E_0 - E_1
// each) and the kinetic energy; dipole (3 doubles, every process) the
// dipole moment about the origin of the nuclei and the final density (zero
// when maxit < 1). Returns 1 when converged.
int scf_os_singlet_loop(const scf_data_rec& scf, const functional_rec& functional,
                        record_name<ecp_atom_rec> ecp, int maxit, int grid_adapt, double* E, double* dipole);

} // namespace talvero
