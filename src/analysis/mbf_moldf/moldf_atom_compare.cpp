// Comparison of the fitted atomic densities of all atoms of one element.
#include "analysis/mbf_moldf/moldf_atom_compare.hpp"

#include "molecule/elements.hpp"
#include "numeric/kernels/index_search.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/ri/ri_atom_fits.hpp"
#include "scf/ri/ri_fit_rotations.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// Fits the density of every atom in a set of molecules and prints, for each run of like atoms, a
// matrix of distances between them. The atom records are laid out in two passes, fitted
// collectively, and sorted into an order taken from the master. The sorted list is cut into runs,
// and the runs are compared one after another by all processes, with only the master printing. The
// coefficients stay in one block that the records point into, so it must outlive them.
std::size_t moldf_cmp_sz(std::int64_t a) { return static_cast<std::size_t>(a); }

int moldf_cmp_order(const void* x, const void* y) {
  return ri_atom_order(static_cast<const ri_atom_fit_rec*>(x),
                       static_cast<const ri_atom_fit_rec*>(y));
}

// Master: the number of runs, one line per run, then every atom with its
// molecule, number and charge.
void moldf_cmp_print_atoms(const std::vector<ri_atom_fit_rec>& r, const std::vector<int>& bounds,
                           int runs, const std::vector<std::string>& names) {
  std::printf("\n %3d\n", runs);
  for (int g = 0; g < runs; ++g) {
    // Run g covers entries bounds[g] up to but not including bounds[g + 1], so bounds {0, 3, 5}
    // means runs of 3 and 2 atoms. The heading takes z and L from the run's first record.
    const ri_atom_fit_rec& first = r[moldf_cmp_sz(bounds[moldf_cmp_sz(g)])];
    std::printf("  %2s %d %5d\n", mol_element_symbol(first.z), first.L,
                bounds[moldf_cmp_sz(g + 1)] - bounds[moldf_cmp_sz(g)]);
  }
  for (int g = 0; g < runs; ++g) {
    std::printf("\n");
    for (int k = bounds[moldf_cmp_sz(g)]; k < bounds[moldf_cmp_sz(g + 1)]; ++k) {
      const ri_atom_fit_rec& a = r[moldf_cmp_sz(k)];
      std::printf(" %2s %-24s %2d %10.6lf\n", mol_element_symbol(a.z),
                  names[moldf_cmp_sz(a.molecule)].c_str(), a.atom + 1, a.population);
    }
  }
}

// Collective: the distance matrix of one run of k atoms; the master prints
// it and, per atom, its distances to the atoms before it.
void moldf_cmp_run(const ri_atom_fit_rec* r, int k, const std::vector<std::string>& names) {
  const bool master = run_state.master != 0;
  const char* sym = mol_element_symbol(r[0].z);
  if (master) {
    std::printf("\n\n  %2s %5d\n", sym, k);
    std::fflush(stdout);
  }
  // Packed lower triangle with entry (i, j), j <= i, at i(i+1)/2 + j: k = 3 needs 6 values and
  // pair (2, 1) is at 4. The product is formed in 64 bits so that a large k does not overflow int.
  std::vector<double> R(moldf_cmp_sz(std::int64_t(k) * (k + 1) / 2), 0.0);
  ri_group_distance_matrix(R.data(), r, k);
  if (!master) return;
  std::printf("R:\n");
  out_print_matrix(R.data(), k, 0, 0);
  for (int i = 0; i < k; ++i) {
    std::printf(" %2s %-24s %2d", sym, names[moldf_cmp_sz(r[i].molecule)].c_str(), r[i].atom + 1);
    for (int j = 0; j < i; ++j)
      std::printf(" %10.6lf", R[moldf_cmp_sz(std::int64_t(i) * (i + 1) / 2 + j)]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace

void mbf_moldf_compare_atoms(const mbf_moldf_compare_input& in) {
  const mbf_moldf_set& s = *in.set;
  const bool master = run_state.master != 0;
  const int nmol = s.n_mol;
  std::vector<const int*> z_lists(moldf_cmp_sz(nmol));
  std::vector<int> natoms(moldf_cmp_sz(nmol));
  for (int i = 0; i < nmol; ++i) {
    const mbf_molecule mol = s.molecule(i);
    // mol is a local that ends with this pass, so its atom list must point to storage that
    // outlives it; the layout calls below still read it.
    z_lists[moldf_cmp_sz(i)] = mol.atoms;
    natoms[moldf_cmp_sz(i)] = mol.natom;
  }
  std::int64_t nc = 0, np = 0;
  // Sizing pass: without records it yields only the atom count and the two lengths that make up
  // the coefficient block.
  const int count = ri_atom_fit_records(nullptr, &nc, &np, z_lists.data(), natoms.data(),
                                        in.counts, s.c.lmax, nmol);
  if (master) {
    std::printf("\n\n %d atoms\n N=%d,%d\n", count, static_cast<int>(nc), static_cast<int>(np));
    std::fflush(stdout);
  }
  if (count < 1) return;
  std::vector<double> block(moldf_cmp_sz(nc + np), 0.0);
  std::vector<ri_atom_fit_rec> rec(moldf_cmp_sz(count));
  // The first record must carry the block's start before the second pass, which lays out the
  // records.
  rec[0].coef = block.data();
  ri_atom_fit_records(rec.data(), nullptr, nullptr, z_lists.data(), natoms.data(), in.counts,
                      s.c.lmax, nmol);
  ri_molecule_fit_inputs fi{in.a.data(),       in.v.data(), in.s.data(), natoms.data(),
                            in.electrons.data(), s.owner,   nmol,        nc + np};
  ri_fit_molecules(rec.data(), fi);

  // The master's order, so that every process walks the same runs.
  std::vector<int> idx(moldf_cmp_sz(count)), work(moldf_cmp_sz(count));
  if (master)
    vec_sort_index_cmp(rec.data(), idx.data(), work.data(), moldf_cmp_order,
                       static_cast<int>(sizeof(ri_atom_fit_rec)), count);
  message(idx.data(), count, MSG_INT, 0, 'b');
  std::vector<ri_atom_fit_rec> sorted(moldf_cmp_sz(count));
  // idx lists source positions, so idx = {2, 0, 1} puts rec[2] first. The copies share the
  // coefficient storage of rec.
  for (int k = 0; k < count; ++k) sorted[moldf_cmp_sz(k)] = rec[moldf_cmp_sz(idx[moldf_cmp_sz(k)])];

  // One more than the atom count, enough for every atom to form its own run plus the closing
  // bound.
  std::vector<int> bounds(moldf_cmp_sz(count) + 1);
  const int runs = ri_element_groups(sorted.data(), bounds.data(), count);
  if (master) {
    moldf_cmp_print_atoms(sorted, bounds, runs, *in.names);
    std::fflush(stdout);
  }
  for (int g = 0; g < runs; ++g)
    moldf_cmp_run(sorted.data() + bounds[moldf_cmp_sz(g)],
                  bounds[moldf_cmp_sz(g + 1)] - bounds[moldf_cmp_sz(g)], *in.names);
}

} // namespace talvero
