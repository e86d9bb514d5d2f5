// Theory MM0_N2: lists, bonded and near-pair terms, charges, electrostatics
// and the driver over all processes.
#include "models/mm0/mm0_n2.hpp"

#include "models/mm/mm_sites.hpp"
#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_response_terms.hpp"
#include "models/mm0/mm0_tree.hpp"
#include "models/mm0/mm0_valence.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "molecule/molecule_record.hpp"
#include "report/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Columns of the atom and bond entries.
constexpr int kCqN2 = 2, kUqN2 = 5, kA0N2 = 10, kR0N2 = 23;
// kB0N2 starts a run of columns: the sech term gets a pointer to it and the stretch term reads
// kB0N2 + 1 as well, so the columns behind it must stay in place.
constexpr int kRoN2 = 1, kArN2 = 2, kB0N2 = 3, kRooN2 = 6, kAooN2 = 7, kQbN2 = 8, kRq0N2 = 9, kAq0N2 = 10,
              kQ0rN2 = 11;
constexpr int kDqsN2 = 8; // column of the three-centre charge entries

// Deals the atoms out in turn. A term belongs to the process that owns its atom i, yet it also
// adds to the gradient, charge or potential of its other atoms, so every array is a partial sum
// until a '+' message. With 3 processes, atom 7 belongs to rank 1.
bool owned(int i) { return i % run_state.nproc == run_state.rank; }

const double* xyz_n2(const mm0_n2_system& s, int i) { return s.coords + 3 * i; }

double r0_of(const mm0_n2_system& s, int i) { return s.params->atom[s.type[i]][kR0N2]; }

double cut_off(const mm0_n2_system& s, int i, int j) { return 0.5 * (r0_of(s, i) + r0_of(s, j)); }

// Twice the product over the sum, so the smaller exponent dominates: 1 and 3 give 1.5. Two
// exponents of 0 would divide by zero; mm0_n2_build_lists stops the run first for a type whose a0
// is not above 0.
double mixed_exponent(const mm0_n2_system& s, int i, int j) {
  const double a = s.params->atom[s.type[i]][kA0N2], b = s.params->atom[s.type[j]][kA0N2];
  return 2.0 * a * b / (a + b);
}

// Packed lower triangle, the same for (a, b) and (b, a): types 2 and 4 give 2 + 4 * 5 / 2 = 12.
// Because the entry knows no direction, directed quantities such as the charge flow must take
// their sign from the order of the types.
int type_pair_entry(int a, int b) {
  const int hi = std::max(a, b), lo = std::min(a, b);
  return lo + hi * (hi + 1) / 2;
}

// Arm slot of the centre c and partner j with order k (-1: none).
int arm_slot(const mm0_n2_system& s, int c, int j, int k) {
  const mm0data_rec* p = s.params;
  if (k < 0 || k >= p->multiplicity_limit) return -1;
  // The slot is directed: it belongs to the type of c and is looked up by the partner's type and
  // the order. With 5 types and a multiplicity limit of 4, centre type 2, partner type 3 and order
  // 1 read element (5 * 2 + 3) * 4 + 1 = 53.
  return p->slot_map[(p->type_count * s.type[c] + s.type[j]) * p->multiplicity_limit + k];
}

// The order-specific bond entry of an arm, -1 when there is none.
int special_entry(const mm0_n2_system& s, int c, int j, int k) {
  // Order 0 marks a near partner, which has no entry of its own by definition.
  return k == 0 ? -1 : mm0_bond_entry_index(s.params, s.type[c], s.type[j], k);
}

// Bond entry of a two-centre term: the order-specific entry, else the
// type-pair entry.
int pair_entry(const mm0_n2_system& s, int c, int j, int k) {
  const int e = special_entry(s, c, j, k);
  return e >= 0 ? e : type_pair_entry(s.type[c], s.type[j]);
}

// Bond entry of an arm of a three- or four-centre term (-1: the term drops).
int arm_entry(const mm0_n2_system& s, int c, int j, int k) {
  // Unlike pair_entry there is no fallback for a nonzero order: a bonded arm without its own entry
  // drops the whole term, while a near arm (order 0) uses the type-pair entry.
  return k == 0 ? type_pair_entry(s.type[c], s.type[j]) : special_entry(s, c, j, k);
}

// Adds to what is there, so terms can be accumulated in any order; w = -1 gives the opposite force
// on the partner of a pair.
void add3(double* gradient, int i, const double* g, double w = 1.0) {
  for (int c = 0; c < 3; ++c) gradient[3 * i + c] += w * g[c];
}

// Charge penetration plus bond energy of a pair (gradient by x_j).
void penetration_bond_energy(double* U, double* g, const mm0_n2_system& s, int i, int j,
                             const mm0_bond_entry& e) {
  const mm0data_rec* p = s.params;
  const double rc = cut_off(s, i, j);
  // The cloud-charge product enters with a minus sign, in the value here and in the gradient
  // below, which must use the same factor.
  const double cc = -p->atom[s.type[i]][kCqN2] * p->atom[s.type[j]][kCqN2];
  double V, gV[3];
  // Atom j is passed first, so the derivative is by x_j; callers give atom i the negative, as the
  // term depends on the difference of the positions only.
  mm0_pair_slater_potential(&V, gV, nullptr, xyz_n2(s, j), xyz_n2(s, i), p->nv, mixed_exponent(s, i, j),
                            rc, 0);
  double U2, g2[3];
  mm0_bond_sech(&U2, g2, nullptr, xyz_n2(s, j), xyz_n2(s, i), e.v + kB0N2, e.v[kArN2], e.v[kRoN2], rc);
  *U = cc * V + U2;
  for (int c = 0; c < 3; ++c) g[c] = cc * gV[c] + g2[c];
}

// The value and gradients (l, j, i) of the three-centre kernel at centre i
// with arms l and j and the given entry.
void bend_value(double* U, double* gl, double* gj, double* gi, const mm0_n2_system& s, int l,
                int j, int i, const mm0_bond_entry& el, const mm0_bond_entry& ej,
                const double* entry) {
  // Only first derivatives are requested; the nulls are the second-derivative blocks. The arm
  // parameters and cut-offs follow the order l, j of the positions, and swapping one without the
  // others would pair an arm with the wrong entry.
  mm0_angle_kernel(U, gl, gj, gi, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, xyz_n2(s, l),
                   xyz_n2(s, j), xyz_n2(s, i), entry, el.v[kAooN2], ej.v[kAooN2], el.v[kRooN2], ej.v[kRooN2],
                   cut_off(s, i, l), cut_off(s, i, j));
}

} // namespace

// Returns a view that owns nothing: it points into the vectors of this object and at the caller's
// coordinates and record. It is valid only while those live and the lists are not rebuilt.
mm0_n2_system mm0_n2_lists::system(const double* coords, const mm0data_rec* params) const {
  mm0_n2_system s;
  s.coords = coords;
  s.type = type.data();
  s.bond_partner = bond_partner.data();
  s.bond_order = bond_order.data();
  s.bond_offsets = bond_offsets.data();
  s.near_partner = near_partner.data();
  s.near_offsets = near_offsets.data();
  s.params = params;
  s.n = static_cast<int>(type.size());
  return s;
}

// Fills every radius even after a bad one, so that the caller can search the array for the atom to
// name.
int mm0_atom_radii(double* radii, const int* type, const mm0data_rec* params, int n) {
  int status = 0;
  for (int i = 0; i < n; ++i) {
    radii[i] = params->atom[type[i]][kR0N2];
    // Written as a negated comparison so that a NaN radius fails too.
    if (!(radii[i] >= 0.5)) status = -1;
  }
  return status;
}

// The order matters: types come first because the parameter checks, the radii and the slots depend
// on them, and the bonded partners are taken out of the near lists last. All processes run it on
// the same input and reach the same decisions, so a stop is taken by all together.
void mm0_n2_build_lists(mm0_n2_lists& L, const double* coords, const int* z,
                        const char* type_names, const int* klist, const int* kmult,
                        const mm0data_rec* p, int K, int n) {
  L.type.assign(n, 0);
  L.colon.assign(n, 0);
  // Every process types the same atoms: an untyped one stops them together.
  if (const int k = mm0_untyped_atom(z, type_names, p, n); k >= 0) {
    if (run_state.master) mm0_print_untyped_atom(z, type_names, k);
    run_stop_all();
  }
  if (n > 0) mm0_assign_types(L.type.data(), L.colon.data(), nullptr, z, type_names, p, n);
  // Every process decides (the master alone prints why).
  const bool ready = mm0_charge_model_ready(L.type.data(), p, n, "MM0_N2", run_state.master);
  if (!ready) run_stop_all();
  // Bonded partners with a nonzero multiplicity.
  L.bond_offsets.assign(n + 1, 0);
  // The call with null outputs only counts; the one below fills. Sizing the vectors to at least 1
  // keeps data() from being null, which would look like another request to count.
  const int nb = n > 0 ? mm_bond_lists(nullptr, nullptr, nullptr, nullptr, klist, kmult, K, n) : 0;
  L.bond_partner.assign(std::max(nb, 1), 0);
  L.bond_order.assign(std::max(nb, 1), 0);
  if (n > 0)
    mm_bond_lists(L.bond_partner.data(), L.bond_order.data(), L.bond_offsets.data(), nullptr,
                  klist, kmult, K, n);
  // Radii, checked on every process (all hold the same record).
  std::vector<double> radii(std::max(n, 1), 0.0);
  if (mm0_atom_radii(radii.data(), L.type.data(), p, n) < 0) {
    if (run_state.master)
      for (int i = 0; i < n; ++i)
        if (!(radii[i] >= 0.5)) {
          std::printf(" MM0_N2: atom %d (type %s) has r0 = %g bohr (record 'atom %s', field 'r0'), below 0.5\n",
                      i + 1, p->type_name[L.type[i]][0], radii[i], p->type_name[L.type[i]][0]);
          break;
        }
    run_stop_all();
  }
  // The cell search is strict (distance < R_i + R_j): searched with radii a
  // little larger, the pairs are then kept at distance <= the mean r0.
  std::vector<double> search(std::max(n, 1));
  // Half of each r0, so the sum of two search radii is the mean r0: 10 and 12 bohr search to 5 + 6
  // = 11. The tiny enlargement keeps pairs exactly at the limit, which the strict search would
  // lose.
  for (int i = 0; i < n; ++i) search[i] = 0.5 * radii[i] * (1.0 + 1e-9);
  L.near_offsets.assign(n + 1, 0);
  // First pass for the size and the offsets, second pass for the partners, both with the same
  // radii so that the counts agree.
  const int total = mol_neighbour_list_cells(nullptr, L.near_offsets.data(), coords,
                                             search.data(), n, 0);
  L.near_partner.assign(std::max(total, 1), 0);
  mol_neighbour_list_cells(L.near_partner.data(), L.near_offsets.data(), coords, search.data(), n,
                           0);
  // Squeezes the list in place. out never runs ahead of e, so no partner is overwritten before it
  // is read. Step i reads offsets i and i + 1 before it rewrites offset i, hence the next atom
  // still finds its old start. If atom 0 had entries 0 to 2 and loses one, atom 1 starts at 2
  // instead of 3.
  int out = 0;
  for (int i = 0; i < n; ++i) {
    const int begin = L.near_offsets[i], end = L.near_offsets[i + 1];
    L.near_offsets[i] = out;
    for (int e = begin; e < end; ++e) {
      const int j = L.near_partner[e];
      const double* a = coords + 3 * i;
      const double* b = coords + 3 * j;
      const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
      if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.5 * (radii[i] + radii[j]))
        L.near_partner[out++] = j;
    }
  }
  if (n > 0) {
    // The end offset has to be closed before the bonded partners are removed, since that call
    // walks the squeezed lists. Without the removal a bonded pair would be counted in the bonded
    // and the near loops.
    L.near_offsets[n] = out;
    mm_exclude_bonded(L.near_partner.data(), L.near_offsets.data(), klist, K, n);
  }
}

// Takes each pair once, at its atom of higher index, on the owner of that atom. Bonded pairs use
// their order-specific entry where there is one; near pairs always use the type-pair entry.
void mm0_n2_pair_terms(double* energy, double* gradient, const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    for (int e = s.bond_offsets[i]; e < s.bond_offsets[i + 1]; ++e) {
      const int j = s.bond_partner[e];
      if (j >= i) continue;
      const mm0_bond_entry& b = p->bond[pair_entry(s, i, j, s.bond_order[e])];
      double U, g[3];
      // An entry with keb equal to 1 replaces both penetration and sech energy by the stretch
      // term; it does not add to them.
      if (b.keb == 1)
        mm0_bond_stretch(&U, g, nullptr, xyz_n2(s, j), xyz_n2(s, i), b.v[kB0N2], b.v[kB0N2 + 1], b.v[kRoN2]);
      else
        penetration_bond_energy(&U, g, s, i, j, b);
      *energy += U;
      add3(gradient, j, g);
      add3(gradient, i, g, -1.0);
    }
    for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e) {
      const int j = s.near_partner[e];
      if (j >= i) continue;
      const mm0_bond_entry& b = p->bond[type_pair_entry(s.type[i], s.type[j])];
      double U, g[3];
      penetration_bond_energy(&U, g, s, i, j, b);
      *energy += U;
      add3(gradient, j, g);
      add3(gradient, i, g, -1.0);
    }
  }
}

// Sums the three-centre energy with i as the centre, on the owner of i. The centre is unique to a
// term, so no test on the order of atom indices is needed.
void mm0_n2_bend_terms(double* energy, double* gradient, const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  const int M = p->slot_limit;
  auto term = [&](int i, int l, int kl, int j, int kj) {
    const int sl = arm_slot(s, i, l, kl), sj = arm_slot(s, i, j, kj);
    if (sl < 0 || sj < 0) return;
    // Row by centre type, then the slot of j, then the slot of l: with M = 6, centre type 2, sj =
    // 3 and sl = 1 the element is 72 + 18 + 1 = 91. A missing slot is caught before, as -1 would
    // read a neighbouring element.
    const int c = p->three_body_map[M * M * s.type[i] + M * sj + sl];
    if (c < 0 || !p->ec[c].present) return;
    const int el = arm_entry(s, i, l, kl), ej = arm_entry(s, i, j, kj);
    if (el < 0 || ej < 0) return;
    double U, gl[3], gj[3], gi[3];
    bend_value(&U, gl, gj, gi, s, l, j, i, p->bond[el], p->bond[ej], p->ec[c].v);
    *energy += U;
    add3(gradient, l, gl);
    add3(gradient, j, gj);
    add3(gradient, i, gi);
  };
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    const int b0 = s.bond_offsets[i], b1 = s.bond_offsets[i + 1];
    // Unordered pairs of bonds, each once: four bonds give six angles.
    for (int q = b0; q < b1; ++q)
      for (int pp = b0; pp < q; ++pp)
        term(i, s.bond_partner[pp], s.bond_order[pp], s.bond_partner[q], s.bond_order[q]);
    // One near and one bonded arm. The two come from different lists, so every combination is a
    // distinct angle; two near arms form no term.
    for (int q = b0; q < b1; ++q)
      for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e)
        term(i, s.near_partner[e], 0, s.bond_partner[q], s.bond_order[q]);
  }
}

void mm0_n2_torsion_terms(double* energy, double* gradient, const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  // Held as size_t because the products below run through four factors: with M = 200 and type 300,
  // M3 times the type is 2.4e9, beyond a 32-bit int.
  const std::size_t M = p->slot_limit, M2 = M * M, M3 = M2 * M;
  // Shared by both kinds of term: a kernel call fills U and G, and accumulate must run before the
  // next kernel call replaces them. G is ordered l, m, j, i, as are the kernels' position
  // arguments.
  double U, G[4][3];
  auto accumulate = [&](int l, int m, int j, int i) {
    *energy += U;
    add3(gradient, l, G[0]);
    add3(gradient, m, G[1]);
    add3(gradient, j, G[2]);
    add3(gradient, i, G[3]);
  };
  // Torsion l-j-i-m about the central pair i-j.
  auto torsion = [&](int i, int j, int kij, int m, int kim, int l, int kjl) {
    // Drops chains that return on themselves. The partner lists of i contain j and those of j
    // contain i, and in a three-membered ring the two end atoms coincide, which leaves no dihedral
    // angle.
    if (m == j || l == i || l == m) return;
    // Two slots are seen from i and one from j. The type of j is not an index of its own in the
    // map; it enters through the slot sij.
    const int sij = arm_slot(s, i, j, kij), sim = arm_slot(s, i, m, kim),
              sjl = arm_slot(s, j, l, kjl);
    if (sij < 0 || sim < 0 || sjl < 0) return;
    const int c = p->torsion_map[M3 * s.type[i] + M2 * sij + M * sim + sjl];
    if (c < 0 || !p->ez[c].present) return;
    const int eij = arm_entry(s, i, j, kij), eim = arm_entry(s, i, m, kim),
              ejl = arm_entry(s, j, l, kjl);
    if (eij < 0 || eim < 0 || ejl < 0) return;
    const double *JL = p->bond[ejl].v, *IM = p->bond[eim].v, *IJ = p->bond[eij].v;
    mm0_torsion_kernel(&U, G[0], G[1], G[2], G[3], nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, xyz_n2(s, l), xyz_n2(s, m),
                       xyz_n2(s, j), xyz_n2(s, i), p->ez[c].v, JL[kAooN2], IM[kAooN2], IJ[kAooN2], JL[kRooN2],
                       IM[kRooN2], IJ[kRooN2], cut_off(s, j, l), cut_off(s, i, m), cut_off(s, i, j));
    accumulate(l, m, j, i);
  };
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    const int b0 = s.bond_offsets[i], b1 = s.bond_offsets[i + 1];
    // Tripods: three bonded arms at positions pl < pm < pj.
    for (int pj = b0; pj < b1; ++pj)
      for (int pm = b0; pm < pj; ++pm)
        for (int pl = b0; pl < pm; ++pl) {
          const int l = s.bond_partner[pl], m = s.bond_partner[pm], j = s.bond_partner[pj];
          const int kl = s.bond_order[pl], km = s.bond_order[pm], kj = s.bond_order[pj];
          const int sl = arm_slot(s, i, l, kl), sm = arm_slot(s, i, m, km),
                    sj = arm_slot(s, i, j, kj);
          if (sl < 0 || sm < 0 || sj < 0) continue;
          const int c = p->centre_map[M3 * s.type[i] + M2 * sj + M * sm + sl];
          if (c < 0 || !p->et[c].present) continue;
          const int el = arm_entry(s, i, l, kl), em = arm_entry(s, i, m, km),
                    ej = arm_entry(s, i, j, kj);
          if (el < 0 || em < 0 || ej < 0) continue;
          const double *IL = p->bond[el].v, *IM = p->bond[em].v, *IJ = p->bond[ej].v;
          mm0_out_of_plane_kernel(&U, G[0], G[1], G[2], G[3], nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, xyz_n2(s, l),
                                  xyz_n2(s, m), xyz_n2(s, j), xyz_n2(s, i), p->et[c].v, IL[kAooN2],
                                  IM[kAooN2], IJ[kAooN2], IL[kRooN2], IM[kRooN2], IJ[kRooN2],
                                  cut_off(s, i, l), cut_off(s, i, m), cut_off(s, i, j), 0);
          accumulate(l, m, j, i);
        }
    // Central bond i-j (j < i), m a bonded arm of i, l a bonded arm of j.
    for (int ej = b0; ej < b1; ++ej) {
      const int j = s.bond_partner[ej], kij = s.bond_order[ej];
      // With bonded arms at both ends, the chain seen from j is the same torsion read backwards,
      // so only the higher-index atom of the central bond takes it.
      if (j >= i) continue;
      for (int em = b0; em < b1; ++em)
        for (int el = s.bond_offsets[j]; el < s.bond_offsets[j + 1]; ++el)
          torsion(i, j, kij, s.bond_partner[em], s.bond_order[em], s.bond_partner[el],
                  s.bond_order[el]);
    }
    // Central bond i-j (both directions), far arm l a near partner of j.
    for (int ej = b0; ej < b1; ++ej) {
      const int j = s.bond_partner[ej], kij = s.bond_order[ej];
      for (int em = b0; em < b1; ++em)
        for (int el = s.near_offsets[j]; el < s.near_offsets[j + 1]; ++el)
          torsion(i, j, kij, s.bond_partner[em], s.bond_order[em], s.near_partner[el], 0);
    }
    // Central near pair i-j (j < i).
    for (int ej = s.near_offsets[i]; ej < s.near_offsets[i + 1]; ++ej) {
      const int j = s.near_partner[ej];
      // Both arms are bonded again, so each central near pair is taken from one side only.
      if (j >= i) continue;
      for (int em = b0; em < b1; ++em)
        for (int el = s.bond_offsets[j]; el < s.bond_offsets[j + 1]; ++el)
          torsion(i, j, 0, s.bond_partner[em], s.bond_order[em], s.bond_partner[el],
                  s.bond_order[el]);
    }
  }
}

// Works in two passes chosen by gradient. When it is null, qv holds charges and the flows are
// added to it. Otherwise qv holds the finished potentials dE/dq, is only read, and the chain-rule
// forces go to gradient. Both passes must visit the same pairs with the same entries, or the
// forces no longer match the energy.
void mm0_n2_charge_pairs(double* qv, double* gradient, const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  auto transfer = [&](int i, int j, const mm0_bond_entry& b) {
    const int ti = s.type[i], tj = s.type[j];
    // Equal types have no preferred direction, so nothing flows between them.
    if (ti == tj) return;
    // The sign ties the flow to the types and not to the atom numbering. With types 1 and 3 and
    // q0r = 0.1, j of type 3 gets c = 0.1; if j is the type 1 atom, c = -0.1 and i of type 3 gains
    // the same amount.
    const double c = ti < tj ? b.v[kQ0rN2] : -b.v[kQ0rN2];
    double dq, g[3];
    mm0_radial_pair(&dq, gradient ? g : nullptr, nullptr, xyz_n2(s, j), xyz_n2(s, i), b.v[kAq0N2],
                    b.v[kRq0N2], cut_off(s, i, j), c, 0.0);
    if (!gradient) {
      // What one atom gains the other loses, so flows leave the total charge unchanged.
      qv[j] += dq;
      qv[i] -= dq;
      return;
    }
    // Atom j changes by dq and atom i by -dq, so the energy changes by (V_j - V_i) dq.
    const double w = qv[j] - qv[i];
    add3(gradient, j, g, w);
    add3(gradient, i, g, -w);
  };
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    for (int e = s.bond_offsets[i]; e < s.bond_offsets[i + 1]; ++e) {
      const int j = s.bond_partner[e];
      if (j >= i) continue;
      const int special = special_entry(s, i, j, s.bond_order[e]);
      const mm0_bond_entry& b =
          p->bond[special >= 0 ? special : type_pair_entry(s.type[i], s.type[j])];
      // A constant shift of both ends, so it has no force and is left out of the gradient pass,
      // where it would also corrupt the potentials in qv. Unlike a flow it changes the total
      // charge, by 2 qb a bond.
      if (special >= 0 && !gradient) {
        qv[j] += b.v[kQbN2];
        qv[i] += b.v[kQbN2];
      }
      transfer(i, j, b);
    }
    for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e) {
      const int j = s.near_partner[e];
      if (j >= i) continue;
      transfer(i, j, p->bond[type_pair_entry(s.type[i], s.type[j])]);
    }
  }
}

// The same two passes as mm0_n2_charge_pairs, for charges that depend on an angle. Only pairs of
// bonded arms take part. The weights depend on the entry alone, so the geometry enters through the
// kernel value only.
void mm0_n2_charge_triples(double* qv, double* gradient, const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  const int M = p->slot_limit;
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    const int b0 = s.bond_offsets[i], b1 = s.bond_offsets[i + 1];
    for (int pq = b0; pq < b1; ++pq)
      for (int pp = b0; pp < pq; ++pp) {
        const int l = s.bond_partner[pp], kl = s.bond_order[pp];
        const int j = s.bond_partner[pq], kj = s.bond_order[pq];
        const int sl = arm_slot(s, i, l, kl), sj = arm_slot(s, i, j, kj);
        if (sl < 0 || sj < 0) continue;
        const int c = p->three_body_map[M * M * s.type[i] + M * sj + sl];
        if (c < 0 || !p->qc[c].present) continue;
        const int el = arm_entry(s, i, l, kl), ej = arm_entry(s, i, j, kj);
        if (el < 0 || ej < 0) continue;
        const int tl = s.type[l], tj = s.type[j];
        const double dqs = p->qc[c].v[kDqsN2];
        double wl, wj, wi;
        if (tj == tl && kj == kl) {
          // Arms of one type and order give the entry no direction: the
          // mean of both orientations, so that nothing depends on the order
          // of the bonds in the lists.
          double a[3], b[3];
          mm0_angle_charge_weights(&a[0], &a[1], &a[2], dqs);
          mm0_angle_charge_weights(&b[0], &b[1], &b[2], -dqs);
          wl = 0.5 * (a[0] + b[0]);
          wj = 0.5 * (a[1] + b[1]);
          wi = 0.5 * (a[2] + b[2]);
        } else {
          // Orients the entry towards the arm of higher type, or of higher order when the types
          // agree, so that exchanging l and j in the bond list changes the sign of x along with
          // the roles of the arms.
          const double x = (tj > tl || (tj == tl && kj > kl)) ? dqs : -dqs;
          mm0_angle_charge_weights(&wl, &wj, &wi, x);
        }
        double value, gl[3], gj[3], gi[3];
        if (!gradient) {
          bend_value(&value, nullptr, nullptr, nullptr, s, l, j, i, p->bond[el], p->bond[ej],
                     p->qc[c].v);
          qv[l] += wl * value;
          qv[j] += wj * value;
          qv[i] += wi * value;
          continue;
        }
        bend_value(&value, gl, gj, gi, s, l, j, i, p->bond[el], p->bond[ej], p->qc[c].v);
        // The three charges share one kernel value, so a single factor, the potentials weighted by
        // the charge shares, multiplies all of its gradients.
        const double D = qv[l] * wl + qv[j] * wj + qv[i] * wi;
        add3(gradient, l, gl, D);
        add3(gradient, j, gj, D);
        add3(gradient, i, gi, D);
      }
  }
}

// Adds only the corrections for listed pairs; the bare 1/r of all pairs comes from
// mm0_n2_coulomb_all_pairs, and the two are complete only together. V collects dE/dq beside the
// energy, for the forces of the moving charges.
void mm0_n2_near_coulomb(double* energy, double* gradient, double* V, const double* q,
                         const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  auto add = [&](int i, int j, double K, const double* gK) {
    const double Q = q[i] * q[j];
    *energy += Q * K;
    V[j] += q[i] * K;
    V[i] += q[j] * K;
    add3(gradient, j, gK, Q);
    add3(gradient, i, gK, -Q);
  };
  auto penetration = [&](int i, int j) {
    double K, gK[3];
    mm0_pair_slater_potential(&K, gK, nullptr, xyz_n2(s, j), xyz_n2(s, i), p->nv,
                              mixed_exponent(s, i, j), cut_off(s, i, j), 0);
    add(i, j, K, gK);
  };
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    for (int e = s.bond_offsets[i]; e < s.bond_offsets[i + 1]; ++e) {
      const int j = s.bond_partner[e];
      if (j >= i) continue;
      const int special = special_entry(s, i, j, s.bond_order[e]);
      if (special >= 0 && p->bond[special].kvb < 0) {
        // A bond whose entry has a negative kvb carries no Coulomb term. The all-pairs sum cannot
        // tell and includes it, so its 1/r is taken away again here.
        double K, gK[3];
        mm0_pair_coulomb(&K, gK, nullptr, xyz_n2(s, j), xyz_n2(s, i));
        K = -K;
        for (double& g : gK) g = -g;
        add(i, j, K, gK);
      } else {
        penetration(i, j);
      }
    }
    for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e) {
      const int j = s.near_partner[e];
      if (j < i) penetration(i, j);
    }
  }
}

// Every atom of A with every atom of B, with no pair left out, so the blocks must not share atoms.
// All outputs are added to; the sums for b are kept in locals and written once after the inner
// loop.
void mm0_coulomb_block_pair(double* energy, double* gradA, double* gradB, double* VA, double* VB,
                            const double* posA, const double* posB, const double* qA,
                            const double* qB, int nA, int nB) {
  if (nA < 1 || nB < 1) return;
  double e = 0.0;
  for (int b = 0; b < nB; ++b) {
    const double xb = posB[3 * b], yb = posB[3 * b + 1], zb = posB[3 * b + 2], qb = qB[b];
    double gx = 0.0, gy = 0.0, gz = 0.0, vb = 0.0;
    for (int a = 0; a < nA; ++a) {
      const double dx = posA[3 * a] - xb, dy = posA[3 * a + 1] - yb, dz = posA[3 * a + 2] - zb;
      const double w = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
      const double qq = qA[a] * qb;
      e += qq * w;
      VA[a] += qb * w;
      vb += qA[a] * w;
      // The gradient factor -q q'/r^3, multiplied by A - B. Two unit charges 2 bohr apart along x
      // give w = 0.5, f = -0.125 and a gradient of -0.25 on A, the derivative of 1/x at 2.
      const double f = -qq * w * w * w;
      gradA[3 * a] += f * dx;
      gradA[3 * a + 1] += f * dy;
      gradA[3 * a + 2] += f * dz;
      gx -= f * dx;
      gy -= f * dy;
      gz -= f * dz;
    }
    VB[b] += vb;
    gradB[3 * b] += gx;
    gradB[3 * b + 1] += gy;
    gradB[3 * b + 2] += gz;
  }
  *energy += e;
}

void mm0_coulomb_block_self(double* energy, double* gradient, double* V, const double* pos,
                            const double* q, int n) {
  if (n < 2) return;
  double e = 0.0;
  // Starts at 1 because atom 0 has no partner below it; with j < i each pair inside the block
  // counts once and no atom meets itself.
  for (int i = 1; i < n; ++i) {
    const double xi = pos[3 * i], yi = pos[3 * i + 1], zi = pos[3 * i + 2], qi = q[i];
    double gx = 0.0, gy = 0.0, gz = 0.0, vi = 0.0;
    for (int j = 0; j < i; ++j) {
      const double dx = pos[3 * j] - xi, dy = pos[3 * j + 1] - yi, dz = pos[3 * j + 2] - zi;
      const double w = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
      const double qq = qi * q[j];
      e += qq * w;
      V[j] += qi * w;
      vi += q[j] * w;
      const double f = -qq * w * w * w;
      gradient[3 * j] += f * dx;
      gradient[3 * j + 1] += f * dy;
      gradient[3 * j + 2] += f * dz;
      gx -= f * dx;
      gy -= f * dy;
      gz -= f * dz;
    }
    V[i] += vi;
    gradient[3 * i] += gx;
    gradient[3 * i + 1] += gy;
    gradient[3 * i + 2] += gz;
  }
  *energy += e;
}

// Splits the pair triangle into blocks and deals them out. Every process counts all block pairs
// alike, so they agree on the shares without messages. Three blocks on two processes: pairs (1,0),
// (2,0), (2,1) go to ranks 0, 1, 0, and the blocks' own triangles likewise to 0, 1, 0.
void mm0_n2_coulomb_all_pairs(double* energy, double* gradient, double* V, const double* q,
                              const double* coords, int n) {
  const int B = mm0_n2_block, P = run_state.nproc, rank = run_state.rank;
  const int nblock = (n + B - 1) / B;
  long long counter = 0;
  for (int b = 0; b < nblock; ++b) {
    const int ob = B * b, nb = std::min(B, n - ob);
    for (int g = 0; g < b; ++g, ++counter) {
      if (counter % P != rank) continue;
      // Block g lies below b and is therefore full, so B is passed as its size; only the last
      // block can be shorter, with nb atoms.
      const int og = B * g;
      mm0_coulomb_block_pair(energy, gradient + 3 * og, gradient + 3 * ob, V + og, V + ob,
                             coords + 3 * og, coords + 3 * ob, q + og, q + ob, B, nb);
    }
    if (b % P == rank)
      mm0_coulomb_block_self(energy, gradient + 3 * ob, V + ob, coords + 3 * ob, q + ob, nb);
  }
}

// Treats each pair j < i in one step instead of a bare sum plus corrections: unlisted pairs get
// 1/r, listed ones the damped potential, asked for in full by the last argument 1, and excluded
// ones nothing.
void mm0_n2_coulomb_one_pass(double* energy, double* gradient, double* V, const double* q,
                             const mm0_n2_system& s) {
  const mm0data_rec* p = s.params;
  // mark[j]: 0 unlisted, 1 listed (damped), 2 excluded.
  std::vector<char> mark(std::max(s.n, 1), 0);
  for (int i = 0; i < s.n; ++i) {
    if (!owned(i)) continue;
    for (int e = s.bond_offsets[i]; e < s.bond_offsets[i + 1]; ++e) {
      const int j = s.bond_partner[e];
      if (j >= i) continue;
      const int special = special_entry(s, i, j, s.bond_order[e]);
      mark[j] = special >= 0 && p->bond[special].kvb < 0 ? 2 : 1;
    }
    // Runs after the bonded marks and would overwrite a 2, so it relies on the near lists holding
    // no bonded partner.
    for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e)
      if (s.near_partner[e] < i) mark[s.near_partner[e]] = 1;
    for (int j = 0; j < i; ++j) {
      if (mark[j] == 2) continue;
      double K, gK[3];
      if (mark[j] == 1)
        mm0_pair_slater_potential(&K, gK, nullptr, xyz_n2(s, j), xyz_n2(s, i), p->nv,
                                  mixed_exponent(s, i, j), cut_off(s, i, j), 1);
      else
        mm0_pair_coulomb(&K, gK, nullptr, xyz_n2(s, j), xyz_n2(s, i));
      const double Q = q[i] * q[j];
      *energy += Q * K;
      V[j] += q[i] * K;
      V[i] += q[j] * K;
      add3(gradient, j, gK, Q);
      add3(gradient, i, gK, -Q);
    }
    // Clears only the marks set for this i, which costs the length of its lists and not n; a mark
    // left behind would damp or drop a pair of the next atom.
    for (int e = s.bond_offsets[i]; e < s.bond_offsets[i + 1]; ++e)
      if (s.bond_partner[e] < i) mark[s.bond_partner[e]] = 0;
    for (int e = s.near_offsets[i]; e < s.near_offsets[i + 1]; ++e)
      if (s.near_partner[e] < i) mark[s.near_partner[e]] = 0;
  }
}

// The same bare sum as the blocked version, without blocks: whole rows of the triangle are shared
// out by the owner of i, and results are partial until summed.
void mm0_coulomb_all_pairs_plain(double* energy, double* gradient, double* V, const double* q,
                                 const double* coords, int n) {
  for (int i = 1; i < n; ++i) {
    if (!owned(i)) continue;
    for (int j = 0; j < i; ++j) {
      double w, g[3];
      mm0_pair_coulomb(&w, g, nullptr, coords + 3 * j, coords + 3 * i);
      const double Q = q[i] * q[j];
      *energy += Q * w;
      V[j] += q[i] * w;
      V[i] += q[j] * w;
      add3(gradient, j, g, Q);
      add3(gradient, i, g, -Q);
    }
  }
}

// Fixed terms first, then charges, then potentials, then the forces of the charges: each stage
// needs the finished result of the one before on every process. Energy and gradient are complete
// on the master only, the charges everywhere.
void mm0_n2_driver(double* energy, double* gradient, const mm0_n2_input& in, double* charges) {
  const int n = in.n;
  const mm0data_rec* p = in.params;
  mm0_n2_lists lists;
  mm0_n2_build_lists(lists, in.coords, in.z, in.type_names, in.klist, in.kmult, p, in.K, n);
  const mm0_n2_system s = lists.system(in.coords, p);
  const bool master = run_state.master != 0;

  *energy = 0.0;
  // Cleared on every process, since the partial sums are added up at the end. For the same reason
  // the reference energy is added by the master alone; otherwise it would count once per process.
  std::fill(gradient, gradient + 3 * static_cast<std::size_t>(n), 0.0);
  // The master's while the others wait: its stop ends every process.
  if (n > 0) run_master_only([&] { mm0_atom_reference_energy(energy, lists.type.data(), p, n); });
  mm0_n2_pair_terms(energy, gradient, s);
  mm0_n2_bend_terms(energy, gradient, s);
  mm0_n2_torsion_terms(energy, gradient, s);

  // Charges: reference charges and uq on the master, flow on the owners.
  std::vector<double> q(std::max(n, 1), 0.0), V(std::max(n, 1), 0.0);
  // Only the master fills these, as the sum below would multiply the reference charges by the
  // number of processes.
  if (master && n > 0)
    mm0_atom_charge_params(q.data(), V.data(), nullptr, lists.type.data(), lists.colon.data(), p,
                           n);
  mm0_n2_charge_pairs(q.data(), nullptr, s);
  mm0_n2_charge_triples(q.data(), nullptr, s);
  // Sum, then broadcast: each process holds a share of the flows, but the Coulomb loops need the
  // full charges of all atoms.
  message(q.data(), n, MSG_DOUBLE, 0, '+');
  message(q.data(), n, MSG_DOUBLE, 0, 'b');
  // V still holds uq here. It is deliberately not cleared afterwards: uq is the derivative of this
  // linear energy by the charge, and the Coulomb potentials are added on top, so V ends as the
  // whole dE/dq.
  if (master)
    for (int i = 0; i < n; ++i) *energy += q[i] * V[i];
  // The tree self-test reads the finished charges; the master alone runs it.
  if (in.mode < 0 && master) mm0_n2_fast_coulomb_test(q.data(), in.coords, n);

  mm0_n2_near_coulomb(energy, gradient, V.data(), q.data(), s);
  mm0_n2_coulomb_all_pairs(energy, gradient, V.data(), q.data(), in.coords, n);
  // The potentials are spread over the processes as well, and the chain-rule passes below use
  // those of atoms other processes worked on, so they need the sum everywhere.
  message(V.data(), n, MSG_DOUBLE, 0, '+');
  message(V.data(), n, MSG_DOUBLE, 0, 'b');
  // The charges move with the geometry: their forces sum V_i dq_i/dx.
  mm0_n2_charge_pairs(V.data(), gradient, s);
  mm0_n2_charge_triples(V.data(), gradient, s);
  // No broadcast follows: mm0_n2_run uses the energy and the gradient on the master only.
  message(energy, 1, MSG_DOUBLE, 0, '+');
  message(gradient, 3 * n, MSG_DOUBLE, 0, '+');
  if (charges) std::copy(q.begin(), q.begin() + n, charges);
}

// Refuses second derivatives before any work is done; a negative mode runs the normal evaluation
// and the tree self-test inside the driver. Records are written only after the charge check has
// passed.
void mm0_n2_run(int mode, const molecule_rec* mol, const mm0data_rec* params) {
  if (mode >= 2) {
    if (run_state.master)
      std::printf(" MM0_N2 gives energies and gradients only: no second derivatives;"
                  " derivative=numeric\n takes differences of its gradients, theory=mm0 has"
                  " them analytically\n");
    run_stop_all();
  }
  const int n = mol->natom;
  std::vector<double> gradient(3 * static_cast<std::size_t>(std::max(n, 1)), 0.0);
  double energy = 0.0;
  mm0_n2_input in;
  in.coords = mol->coords;
  in.z = mol->z;
  in.type_names = mol->type_name;
  in.klist = mol->bond_list;
  in.kmult = mol->bond_mult;
  in.params = params;
  in.K = mol->list_width;
  in.n = n;
  in.mode = mode;
  std::vector<double> charges(std::max(n, 1), 0.0);
  mm0_n2_driver(&energy, gradient.data(), in, charges.data());
  // Every process holds the charges: a sum other than the molecule's charge
  // stops them all.
  double sum = 0.0;
  // All processes add the same broadcast charges in the same order, so they reach the same verdict
  // and stop together.
  for (int i = 0; i < n; ++i) sum += charges[i];
  if (!mm0_charges_match(sum, mol->frag_charge[0], "MM0_N2")) run_stop_all();
  if (!run_state.master) return;
  // The dipole of the fixed charges (the model has no induced moments).
  double dipole[3] = {0.0, 0.0, 0.0};
  // Taken about the origin of the coordinates, so for a molecule with a net charge the value
  // depends on where that origin lies.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) dipole[k] += charges[i] * in.coords[3 * i + k];
  rec_write(rec::Energy, 0, &energy, sizeof energy);
  rec_write(rec::Dipole, 0, dipole, sizeof dipole);
  // Three doubles of 8 bytes an atom; the long long factor keeps the byte count from overflowing
  // an int.
  rec_write(rec::Gradient, 0, gradient.data(), 24LL * n);
}

} // namespace talvero
