/*
 * Fills per-atom, per-l matrix blocks by handing the block pointers of each atom to the radial
 * integral routines of the atomic SCF. The value of four in the shell set selects the routine
 * family, 0 for the plain ones and 1 for the _sr ones, and larger values are refused first.
 * Overlap and Hamiltonian make the same choice, so the two belong to the same metric.
 */
#include "analysis/mbf/atom_model.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "runtime/run.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "scf/atom/model_densities.hpp"

namespace talvero {

namespace {

// The per-l block pointers of one atom.
double* const* atom_blocks_atom_model(const mbf_block_table& t, int atom) {
  // first[atom] is the position of the atom's l = 0 pointer, so the result is indexed directly by
  // l.
  return t.ptr.data() + t.first[static_cast<std::size_t>(atom)];
}

// The model atoms of the analyses are built per angular momentum l; a
// four-component shell set holds its functions per relativistic symmetry
// (two blocks per l), which no analysis lays out.
void refuse_four_component(const shell_set_rec* s) {
  if (s->four > 1)
    run_not_available_alone("the minimal-basis-function (MBF) analyses with a four-component"
                            " basis (four >= 2): their model atoms are built per angular"
                            " momentum; four=0 and four=1 run them");
}

} // namespace

void mbf_atom_shell_overlap(const mbf_block_table& S, const shell_set_rec* const* sets,
                            int natoms) {
  for (int a = 0; a < natoms; ++a) {
    const shell_set_rec* s = sets[a];
    // An entry without shells is passed over and its blocks are left untouched.
    if (s->lmax < 0) continue;
    refuse_four_component(s);
    if (s->four != 0)
      scf_atom_overlap_sr(atom_blocks_atom_model(S, a), s);
    else
      scf_atom_overlap(atom_blocks_atom_model(S, a), s);
  }
}

void mbf_atom_model_hamiltonian(const mbf_block_table& H, const shell_set_rec* const* sets,
                                const int* Z, const double* zeta, const ecp_atom_rec* ecp,
                                int natoms, double c) {
  for (int a = 0; a < natoms; ++a) {
    const shell_set_rec* s = sets[a];
    if (s->lmax < 0) continue;
    refuse_four_component(s);
    const int n_core = ecp ? ecp[a].ncore : 0;
    // The nucleus is screened by the electrons the ECP replaces: Z = 26 with ncore = 10 leaves q =
    // 16. The model density receives the same n_core, so both describe the same ion core.
    const double q = Z[a] - n_core;
    const double ze = zeta ? zeta[a] : 0.0;
    double alpha[SCF_MODEL_MAX_GAUSSIANS], weight[SCF_MODEL_MAX_GAUSSIANS];
    const int K = scf_atom_density_gaussians(alpha, weight, Z[a], n_core);
    double* const* out = atom_blocks_atom_model(H, a);
    if (s->four == 0) {
      // All terms go to the same blocks, the kinetic one first; nothing in this routine clears
      // them.
      scf_atom_kinetic(out, s);
      scf_atom_nuclear(out, s, q, ze);
      if (ecp) scf_atom_ecp_matrix(out, s, &ecp[a]);
      scf_atom_density_potential(out, s, alpha, weight, K);
    } else {
      scf_atom_kinetic_sr(out, s, c);
      scf_atom_nuclear_sr(out, s, q, ze);
      scf_atom_density_potential_sr(out, s, alpha, weight, K);
    }
  }
}

} // namespace talvero
