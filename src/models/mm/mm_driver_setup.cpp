// Set-up of the MM drivers.
#include "models/mm/mm_driver_setup.hpp"

#include "models/mm/mm_sites.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

// Fills the set-up in order of dependence: the site types come first, because the ranks, the
// owners, the neighbour radii and the bond codes are worked out from them. The near and bond lists
// take two calls apiece, one with null partner output that returns the size and one that fills the
// arrays. The near list is complete before mm_exclude_bonded works on it with the bond slots of
// the molecule.
void mm_driver_setup_build(mm_driver_setup& s, const mm_molecule_view& m, mmdata_rec* record,
                           bool parallel) {
  const int n = m.n;
  // At least one entry, so that data() points to storage for a molecule without atoms too; the
  // calls still get the true n.
  const std::size_t N = static_cast<std::size_t>(std::max(n, 1));
  s.n = n;
  s.type.assign(N, 0);
  s.formal.assign(N, 0);
  s.L.assign(N, 0);
  s.L1.assign(N, 0);
  s.Lt.assign(N, 0);
  if (n > 0) mm_assign_site_types(s.type.data(), s.formal.data(), m.z, m.type_names, record, n);
  mm_site_ranks(s.L.data(), s.L1.data(), s.Lt.data(), &s.Q, &s.Q1, &s.Qt, &s.St, s.type.data(),
                record, n);
  if (parallel) {
    s.Lm_plus.assign(N, 0);
    s.L_plus.assign(N, 0);
    s.owner.assign(N, 0);
    mm_rank_max_plus(s.Lm_plus.data(), s.L.data(), s.L1.data(), 1, n);
    mm_rank_max_plus(s.L_plus.data(), s.L.data(), s.L.data(), 1, n);
    mm_owner_by_type(s.owner.data(), s.type.data(), std::max(record->ntype, 1), n,
                     run_state.nproc);
  }
  // A missing fa entry is named by the radii themselves; a small radius here.
  std::vector<double> R(N, 1.0);
  // A nonzero return ends the run whether or not the loop finds a radius to name; the first small
  // one is printed, with atoms counted from 1.
  if (mm_neighbour_radii(R.data(), s.type.data(), record, n) != 0) {
    for (int i = 0; i < n; ++i)
      if (R[i] < 0.5) {
        std::printf(" mm: atom %d: neighbour radius (fa r0 / 2) %g bohr is below 0.5\n", i + 1,
                    R[i]);
        break;
      }
    run_abort();
  }
  s.near_offsets.assign(N + 1, 0);
  // Both passes must use the same search, or the size found here would not fit the partners
  // written below.
  const int total = parallel ? mol_neighbour_list_cells(nullptr, s.near_offsets.data(), m.coords,
                                                        R.data(), n, 0)
                             : mol_neighbour_list_pairs(nullptr, s.near_offsets.data(), m.coords,
                                                        R.data(), n);
  s.near_partner.assign(static_cast<std::size_t>(std::max(total, 1)), 0);
  if (parallel)
    mol_neighbour_list_cells(s.near_partner.data(), s.near_offsets.data(), m.coords, R.data(), n,
                             0);
  else
    mol_neighbour_list_pairs(s.near_partner.data(), s.near_offsets.data(), m.coords, R.data(), n);
  s.bond_offsets.assign(N + 1, 0);
  const int nb = n > 0 ? mm_bond_lists(nullptr, nullptr, nullptr, nullptr, m.klist, m.kmult, m.K, n)
                       : 0;
  s.bond_partner.assign(static_cast<std::size_t>(std::max(nb, 1)), 0);
  s.bond_code.assign(static_cast<std::size_t>(std::max(nb, 1)), 0);
  if (n > 0) {
    mm_bond_lists(s.bond_partner.data(), s.bond_code.data(), s.bond_offsets.data(), nullptr,
                  m.klist, m.kmult, m.K, n);
    mm_exclude_bonded(s.near_partner.data(), s.near_offsets.data(), m.klist, m.K, n);
    mm_bond_codes(s.bond_code.data(), s.bond_partner.data(), s.bond_offsets.data(),
                  s.type.data(), record, n);
  }
}

} // namespace talvero
