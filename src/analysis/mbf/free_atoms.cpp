/*
 * Loads the molecule, basis and optional pseudopotentials, then solves each free atom in its own
 * shells. The orbital step allocates its tables on every caller but fills them where compute is
 * set; the moments step reads the orbitals left there and must follow it.
 */
#include "analysis/mbf/free_atoms.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_model.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "molecule/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <cstdint>

namespace talvero {

void mbf_load_atom_inputs(mbf_atom_inputs& in, record_name<molecule_rec> molecule,
                          record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp) {
  in.mol = mol_load(1, molecule);
  in.basis = bas_load(1, basis, in.mol);
  in.K = in.basis->natom;
  // Without a record name in.ecp stays empty. Otherwise the master reads and the broadcast fills
  // the others, so every process has to enter with the same name.
  if (ecp.text) {
    const std::int64_t bytes = static_cast<std::int64_t>(sizeof(ecp_atom_rec)) * in.K;
    in.ecp.resize(static_cast<std::size_t>(in.K));
    if (run_state.master) rec_read(ecp, 0, in.ecp.data(), bytes);
    message_long(in.ecp.data(), bytes, MSG_CHAR, 0, 'b');
  }
}

void mbf_free_atom_orbitals(const mbf_free_atom_blocks& t, const mbf_class_tables& cls,
                            const mbf_free_atom_system& in, int compute) {
  const int* const* n = cls.n.data();
  const int* lmax = cls.lmax.data();
  mbf_alloc_element_blocks(t.X, n, lmax, in.K, 1);
  mbf_alloc_element_blocks(t.S, n, lmax, in.K, 0);
  mbf_alloc_element_blocks(t.H, n, lmax, in.K, 0);
  mbf_alloc_element_blocks(t.e, n, lmax, in.K, -1);
  mbf_alloc_element_blocks(t.r, n, lmax, in.K, -1);
  // Processes that leave here hold zero-filled tables of the same layout as the master's.
  if (!compute) return;
  std::vector<const shell_set_rec*> sets(in.basis->sets, in.basis->sets + in.K);
  mbf_atom_shell_overlap(*t.S, sets.data(), in.K);
  mbf_atom_model_hamiltonian(*t.H, sets.data(), in.Z, in.mol->nuc_exponent, in.ecp, in.K,
                             in.basis->c137);
  // The solver takes the model Hamiltonian as A and the shell overlaps as B, so both must be
  // filled first.
  mbf_natural_blocks_args nb;
  nb.X = t.X;
  nb.e = t.e;
  nb.A = t.H;
  nb.B = t.S;
  nb.n_l = n;
  nb.lmax = lmax;
  nb.count = in.K;
  mbf_atom_natural_blocks(nb);
}

void mbf_free_atom_moments(const mbf_free_atom_blocks& t, const mbf_class_tables& cls,
                           const mbf_free_atom_system& in) {
  for (int A = 0; A < in.K; ++A) {
    const int lm = cls.lmax[A];
    if (lm < 0) continue;
    std::vector<double*> coef, rad;
    for (int l = 0; l <= lm; ++l) {
      // These point into the tables, so the sign fix acts on X itself and the moments land in r.
      // Signs come first so that moments and printout use the same orbitals.
      coef.push_back(t.X->at(A, l));
      rad.push_back(t.r->at(A, l));
    }
    scf_atom_fix_orbital_signs(coef.data(), in.basis->sets[A], cls.n[A], lm);
    scf_atom_radial_moments(rad.data(), coef.data(), in.basis->sets[A], cls.n[A], 1, lm);
  }
  mbf_print_atom_orbitals(*t.X, t.e, t.r, cls.n.data(), cls.c.data(), cls.o.data(),
                          cls.lmax.data(), in.K);
}

} // namespace talvero
