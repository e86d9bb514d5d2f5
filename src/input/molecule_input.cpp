/*
 * Turns one molecule group of the input into a molecule record on the memory stack, and stops the
 * run on input it cannot use. Control runs through mol_read_input: it parses the atoms, builds a
 * record sized for all replicated cells, then calls helpers that fill or check that same record in
 * place. Their order matters, because images, connectivity lists, electron counts and distance
 * checks read header values or coordinates stored before them. Orientation and symmetrisation come
 * last, since they move the atoms, and the coordinates printed at the end are the moved ones.
 */
#include "input/molecule_input.hpp"

#include "input/molecule_group.hpp"
#include "molecule/bond_lists.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_reader.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "molecule/periodic_images.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/text_files.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

// Work space on the memory stack, released in reverse order of taking.
template <class T>
T* take_molecule_input(std::int64_t count) {
  // The count is already 64 bits wide here, so the byte size of a large block is not cut to the
  // range of int.
  return static_cast<T*>(mem(nullptr, count * static_cast<std::int64_t>(sizeof(T)), 1));
}

void release_molecule_input(void* p) { mem(p, 0, -1); }

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Replicates the c input atoms over the m cells: cell k gets the atoms
// moved by the k-th shortest translation.
void replicate_cell(molecule_rec* mol, int m) {
  // Needs cell, cell_repeat and natom_cell set, and coords with room for c * m atoms, of which the
  // first c hold the input.
  const int c = mol->natom_cell;
  mol_cell_vectors(mol->cell_vectors, mol->cell);
  int* triples = take_molecule_input<int>(3 * static_cast<std::int64_t>(m));
  mol_cell_list(triples, mol->cell_repeat[0], mol->cell_repeat[1], mol->cell_repeat[2]);
  mol_cell_sort(triples, mol->cell_vectors, m);
  double* home = take_molecule_input<double>(3 * static_cast<std::int64_t>(c));
  // coords is both the source and the target of the images, so the input atoms are copied aside
  // before it is overwritten.
  std::memcpy(home, mol->coords, 3 * sizeof(double) * static_cast<std::size_t>(c));
  mol_cell_images(mol->coords, home, mol->cell_vectors, triples, c, m);
  // home was taken last, so it goes back first.
  release_molecule_input(home);
  release_molecule_input(triples);
}

// The line under an illegal charge or multiplicity: the electrons these
// nuclei and this charge leave, and the multiplicities that go with them.
void print_allowed_counts(const int* z, int n, int charge, int multiplicity) {
  // For water the nuclear charges sum to 8 + 1 + 1 = 10. With charge 1 that leaves e = 9
  // electrons, and the line offers the multiplicities 2, 4, ..., 10: an odd count allows even
  // multiplicities, an even count odd ones, up to e + 1 with all spins parallel.
  long long nuclear = 0;
  for (int i = 0; i < n; ++i)
    if (z[i] > 0) nuclear += z[i];
  // Computed in 64 bits, so an extreme charge gives a value outside 0..INT_MAX instead of a
  // wrapped count. Charge 11 on water gives e = -1 and the first message.
  const long long e = nuclear - charge;
  if (e < 0 || e > INT_MAX)
    std::printf(" charge %d: the nuclear charges sum to %lld, so the charge must lie between %lld"
                " and %lld\n", charge, nuclear, nuclear - INT_MAX, nuclear);
  else if (e <= 1)
    std::printf(" charge %d, multiplicity %d: %lld electron%s allow%s only multiplicity %lld\n",
                charge, multiplicity, e, e == 1 ? "" : "s", e == 1 ? "s" : "", e + 1);
  else
    std::printf(" charge %d, multiplicity %d: %lld electrons allow the multiplicities %s%lld\n",
                charge, multiplicity, e, e == 2 ? "1 and " : e == 3 ? "2 and " : e % 2 == 0 ? "1, 3, ..., " : "2, 4, ..., ", e + 1);
}

// Coordinates in another unit than the group says (bohr read as angstrom
// or the other way) put bonded atoms 1.89 times too far apart or too close.
// Two signs, each a warning: a pair of atoms closer than 0.65 times their
// covalent bond length (the sum of their covalent radii), or a hydrogen
// atom with no atom within 1.55 times that length (a hydrogen is bound to
// something in ordinary molecules, transition states and complexes alike).
void warn_coordinate_unit(const molecule_rec* mol) {
  const int n = mol->natom;
  const double* x = mol->coords;
  // Elements beyond 104 share the entry at index 104, which keeps the index inside the table. The
  // lambda is used for atoms with Z > 0.
  auto radius = [&](int a) { return covalent_radius_table[std::min(mol->z[a], 104)]; };
  std::vector<int> order;
  double largest = 0.0;
  for (int a = 0; a < n; ++a)
    if (mol->z[a] > 0) {
      // Dummy atoms have no covalent length to compare with, so they stay out of the pair search.
      order.push_back(a);
      largest = std::max(largest, radius(a));
    }
  // A single real atom has no distance to judge, so one hydrogen atom alone draws no warning.
  if (order.size() < 2) return;
  std::sort(order.begin(), order.end(), [x](int a, int b) { return x[3 * a] < x[3 * b]; });
  // No covalent length exceeds twice the largest radius, so a pair further apart than this lies
  // beyond 1.55 times its own length and can neither be close nor clear a hydrogen.
  const double reach = 1.55 * 2.0 * largest;
  constexpr double kAngstromPerBohr = 0.52917721090380;
  // The limits sit between a normal bond and a unit mix-up: a pair near ratio 1 comes out near
  // 1.89, above 1.55, or near 1 / 1.89 = 0.53, below 0.65.
  int close = 0, lone = 0, close_a = -1, close_b = -1, lone_h = -1;
  double close_d = 0.0, close_s = 0.0;
  // The least d/s of each atom and the atom it belongs to.
  std::vector<double> nearest(static_cast<std::size_t>(n), -1.0);
  // -1 stays for an atom that met no other atom within the search window.
  std::vector<int> partner(static_cast<std::size_t>(n), -1);
  for (std::size_t p = 0; p < order.size(); ++p)
    for (std::size_t q = p + 1; q < order.size(); ++q) {
      const int a = order[p], b = order[q];
      // The atoms are sorted by x and a distance is at least its x difference, so all later q are
      // out of reach too and the inner loop can end.
      if (x[3 * b] - x[3 * a] > reach) break;
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += (x[3 * a + k] - x[3 * b + k]) * (x[3 * a + k] - x[3 * b + k]);
      const double d = std::sqrt(d2), s = radius(a) + radius(b), ratio = d / s;
      // a + b - c is the other atom of the pair: for a = 4 and b = 7, atom 4 gets partner 7 and
      // atom 7 gets partner 4.
      for (int c : {a, b})
        if (nearest[c] < 0.0 || ratio < nearest[c]) nearest[c] = ratio, partner[c] = a + b - c;
      // close counts all such pairs, while the first one found supplies the atoms and the distance
      // of the message.
      if (ratio < 0.65 && close++ == 0) {
        close_a = std::min(a, b), close_b = std::max(a, b), close_d = d, close_s = s;
      }
    }
  // A hydrogen whose nearest is still -1 counts as lone, as does one whose least ratio exceeds
  // 1.55.
  for (int a = 0; a < n; ++a)
    if (mol->z[a] == 1 && !(nearest[a] >= 0.0 && nearest[a] <= 1.55) && lone++ == 0) lone_h = a;
  if (close > 0)
    std::printf("\n warning: atoms %d (%s) and %d (%s) are %.3f angstrom apart, %.2f times their"
                " covalent bond length (%d such pair%s): are the coordinates in the unit that"
                " `units` names (a angstrom, b bohr)?\n",
                close_a + 1, mol_element_symbol(mol->z[close_a]), close_b + 1,
                mol_element_symbol(mol->z[close_b]), close_d * kAngstromPerBohr, close_d / close_s,
                close, close == 1 ? "" : "s");
  if (lone > 0) {
    std::printf("\n warning: hydrogen atom %d has no atom within 1.55 times their covalent bond"
                " length", lone_h + 1);
    if (partner[lone_h] >= 0)
      std::printf(" (the nearest, atom %d (%s), is %.2f times it away)", partner[lone_h] + 1,
                  mol_element_symbol(mol->z[partner[lone_h]]), nearest[lone_h]);
    std::printf(", %d such hydrogen%s: are the coordinates in the unit that `units` names (a"
                " angstrom, b bohr)?\n", lone, lone == 1 ? "" : "s");
  }
}

// Stops when two atoms lie closer than MOL_MIN_SEPARATION (one atom given
// twice). Dummy atoms (Z = 0) count too: a centre on top of another leaves
// the distances between them undefined.
void check_separation(const molecule_rec* mol) {
  int a = 0, b = 0;
  const double d = mol_pair_closer_than(mol->coords, mol->natom, MOL_MIN_SEPARATION, &a, &b);
  // A negative result means that no pair lies below the limit.
  if (d < 0.0) return;
  std::printf("\n atoms %d and %d coincide: %.6f bohr apart\n", a + 1, b + 1, d);
  std::printf(" atoms must be at least %.1f bohr apart (an atom line given twice?)\n",
              MOL_MIN_SEPARATION);
  if (mol->z[a] == 0 || mol->z[b] == 0)
    std::printf(" a dummy atom (Z = 0) too keeps that distance from every other atom\n");
  run_abort();
}

// How a fragment gets its own charge and multiplicity, under the refusal of
// a fragment's counts or of their sums.
void print_fragment_rule() {
  std::printf(" a fragment takes its charge and multiplicity from `charge = n` and `multiplicity ="
              " n` lines among its atoms (fragment 1 starts with the header's, a fragment after"
              " `/` with 0 and 1); the fragments' charges add up to the molecule's, and their"
              " unpaired electrons (multiplicity - 1 each) to the molecule's\n");
}

// Electrons of the molecule and of each fragment; stops on any mismatch.
void count_electrons(molecule_rec* mol, int print) {
  // Index 0 of frag_charge and frag_mult belongs to the whole molecule and index f + 1 to fragment
  // f, while frag_natom, frag_na and frag_nb are indexed by f itself.
  const int n = mol->natom;
  if (mol_count_electrons(&mol->na, &mol->nb, mol->z, n, mol->frag_charge[0],
                          mol->frag_mult[0]) != 0) {
    std::puts(" illegal charge/multiplicity");
    print_allowed_counts(mol->z, n, mol->frag_charge[0], mol->frag_mult[0]);
    run_abort();
  }
  if (print) {
    if (mol->ncell == 1)
      std::printf(" %d atoms, %d electrons\n", n, mol->na + mol->nb);
    else
      std::printf(" %d * %d = %d atoms, %d electrons\n", mol->natom_cell, mol->ncell, n,
                  mol->na + mol->nb);
  }
  // Fragments are consecutive runs of atoms, so a running offset finds their nuclei. With
  // fragments of 3 and 4 atoms the second starts at index 3.
  int start = 0;
  int sum_a = 0;
  int sum_b = 0;
  for (int f = 0; f < mol->nfrag; ++f) {
    const int count = mol->frag_natom[f];
    if (mol_count_electrons(&mol->frag_na[f], &mol->frag_nb[f], mol->z + start, count,
                            mol->frag_charge[f + 1], mol->frag_mult[f + 1]) != 0) {
      std::puts("  illegal charge/multiplicity");
      out_print_int_matrix(mol->z + start, count, 1, 0);
      if (count == 1)
        std::printf(" fragment %d of %d (atom %d):", f + 1, mol->nfrag, start + 1);
      else
        std::printf(" fragment %d of %d (atoms %d to %d):", f + 1, mol->nfrag, start + 1,
                    start + count);
      print_allowed_counts(mol->z + start, count, mol->frag_charge[f + 1], mol->frag_mult[f + 1]);
      print_fragment_rule();
      run_abort();
    }
    if (print && mol->nfrag > 1)
      std::printf(" fragment %2d: %d atoms, %d electrons\n", f + 1, count,
                  mol->frag_na[f] + mol->frag_nb[f]);
    sum_a += mol->frag_na[f];
    sum_b += mol->frag_nb[f];
    start += count;
  }
  // Comparing the alpha and beta sums separately catches a wrong spin as well as a wrong charge.
  // Two hydrogen atoms of multiplicity 2 give 2 alpha and 0 beta electrons, which fits a molecule
  // of multiplicity 3 but not one of multiplicity 1, which has 1 and 1.
  if (sum_a != mol->na || sum_b != mol->nb) {
    std::puts(" charge/multiplicity???");
    long long charges = 0;
    for (int f = 0; f < mol->nfrag; ++f) charges += mol->frag_charge[f + 1];
    std::printf(" the %d fragments hold %d alpha and %d beta electrons (their charges add up to"
                " %lld), the molecule %d and %d (charge %d, multiplicity %d)\n",
                mol->nfrag, sum_a, sum_b, charges, mol->na, mol->nb, mol->frag_charge[0],
                mol->frag_mult[0]);
    print_fragment_rule();
    run_abort();
  }
}

// Changes the coordinates of the record in place. A count of unique atoms below 1 means that no
// group could be applied; that does not stop the run, which goes on with the molecule as C1.
void symmetrize(molecule_rec* mol, int print) {
  const int n = mol->natom;
  int* orbit = take_molecule_input<int>(n);
  // used starts at the requested tolerance and comes back smaller when the group was found with a
  // tighter one, which the report then mentions.
  double displacement = 0.0, used = mol->sym_tolerance;
  int order = 0;
  const char* name = "?";
  const int unique = mol_symmetrize(mol->orientation, &displacement, orbit, &mol->pg_letter,
                                    &order, &name, mol->sym_tolerance, mol->z, mol->coords, n,
                                    &used);
  // The symmetrisation moves atoms by up to the tolerance: none may come
  // closer to another than the input allows.
  int a = 0, b = 0;
  const double d = mol_pair_closer_than(mol->coords, n, MOL_MIN_SEPARATION, &a, &b);
  if (d >= 0.0) {
    std::printf("\n symmetrising within %g bohr brings atoms %d and %d to %.6f bohr apart\n",
                mol->sym_tolerance, a + 1, b + 1, d);
    std::printf(" `$molecule symmetry = %d, %g`: atoms must stay at least %.1f bohr apart; give a"
                " tolerance below the distances of the atoms it should make equivalent\n",
                mol->sym_level, mol->sym_tolerance, MOL_MIN_SEPARATION);
    run_abort();
  }
  if (print) {
    if (unique < 1) {
      std::puts(" symmetry: ?");
      // What the molecule is taken as, and where it was moved.
      if (std::strcmp(name, "?") == 0)
        std::printf(" no point group fits the symmetry elements found within %g bohr: the"
                    " molecule is taken as C1, moved so that its centroid lies at the origin"
                    " (the coordinates below)\n",
                    mol->sym_tolerance);
      else
        std::printf(" the atoms do not map onto each other under the group %s found within %g"
                    " bohr: the molecule is taken as C1, turned into that group's frame with its"
                    " centroid at the origin (the coordinates below)\n",
                    name, mol->sym_tolerance);
    } else {
      std::printf(" symmetry: %-4s %3d, unique: %4d, d = %10.8lf\n", name, order, unique,
                  displacement);
      if (used < mol->sym_tolerance)
        std::printf(" the symmetry elements found within %g bohr fit no point group: %s is the"
                    " group found within %.3g bohr\n",
                    mol->sym_tolerance, name, used);
      if (mol->sym_level > 1) {
        int highest = -1;
        for (int i = 0; i < n; ++i) {
          // Prints one atom per orbit, relying on orbit numbers that grow with first appearance.
          // For the numbers 0, 1, 1 the atoms 0 and 1 are printed and atom 2 is skipped.
          if (orbit[i] <= highest) continue;
          highest = orbit[i];
          const double* x = &mol->coords[3 * i];
          std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->z[i], x[0], x[1], x[2]);
        }
      }
    }
    out_write_molecule_group(stdout, mol, "<", 0);
  }
  release_molecule_input(orbit);
}

} // namespace

// Bad input ends the run instead of returning, so null has the single meaning that the group is
// absent.
molecule_rec* mol_read_input(const char* file, const char* group, int occurrence, int print) {
  if (print) std::printf("\n molecule input: '%s'\n", file);
  std::FILE* in = stdin;
  if (file && *file) {
    in = run_open_text_file_or_stop(file, "molecule file");
    if (!in) {
      std::printf(" '%s': error!\n", file);
      run_abort();
    }
  }
  atom_input_rec* records = nullptr;
  mol_group_header h;
  const int c = inp_parse_molecule_group(in, group, &records, &h, occurrence);
  // Standard input stays open, because other groups are read from it as well.
  if (in != stdin) std::fclose(in);
  if (c < 0) run_abort();
  if (c == 0) return nullptr;

  // With a null list the call just gives the number of cells, which is needed before the record
  // can be sized.
  const int m = mol_cell_list(nullptr, h.cell_repeat[0], h.cell_repeat[1], h.cell_repeat[2]);
  if (m < 1) {
    std::printf("\n periodic cell: %d x %d x %d cells?\n", h.cell_repeat[0], h.cell_repeat[1],
                h.cell_repeat[2]);
    run_abort();
  }
  // The record's size is held in 32 bits.
  const long long natom = static_cast<long long>(c) * m;
  // The size is tested in 64 bits before natom is narrowed to int for the record.
  if (mol_record_size(natom, natom) > INT_MAX) {
    std::printf("\n %lld atoms: molecule too large\n", natom);
    run_abort();
  }
  molecule_rec* mol = mol_build_from_atoms(records, c, static_cast<int>(natom));
  const int n = mol->natom;

  mol->frag_charge[0] = h.charge;
  mol->frag_mult[0] = h.multiplicity;
  mol->ncell = m;
  mol->report_bohr = h.report_bohr;
  mol->sym_level = h.sym_level;
  // Symmetry asked for without a positive tolerance gets 0.01 bohr; with symmetry off the header
  // value is kept as it is.
  mol->sym_tolerance = h.sym_level != 0 && h.sym_tolerance <= 0.0 ? 0.01 : h.sym_tolerance;
  std::memcpy(mol->cell, h.cell, sizeof h.cell);
  std::memcpy(mol->cell_repeat, h.cell_repeat, sizeof h.cell_repeat);

  // Must follow the copies of cell and cell_repeat, and precede whatever reads the coordinates of
  // all n atoms.
  if (m > 1) replicate_cell(mol, m);

  mol->connect[0] = h.connect[0];
  mol->connect[1] = h.connect[1];
  inp_symmetrize_connectivity(mol->bond_list, mol->bond_mult, mol->list_width, n);
  // A header value of -5 asks for lists built from the distances and radii, so the images must
  // already be in place.
  if (h.connect[0] == -5)
    mol_bond_lists_from_radii(mol->bond_list, mol->bond_mult, mol->coords, mol->z,
                              mol->list_width, n);

  for (int i = 0; i < n; ++i) {
    // A dummy atom (Z = 0) gets no nuclear charge.
    mol->charge[i] = mol->z[i] > 0 ? mol->z[i] : 0.0;
    mol->nuc_coef[i] = 0.0;
  }
  mol->nuc_model = 0;

  count_electrons(mol, print);
  check_separation(mol);
  if (print) warn_coordinate_unit(mol);

  const bool zmatrix = mol->zmatrix[0] != 0;
  // Without symmetry, z-matrix input alone is turned here; Cartesian input keeps the frame the
  // user gave.
  if (zmatrix)
    mol_standard_orientation(mol->coords, mol->coords, nullptr, nullptr, nullptr, nullptr, n);

  mol->pg_letter = 'C';
  mol->pg_order = 1;
  mol->pg_suffix = 0;
  // The identity stands for a molecule that has not been turned, and remains when symmetry is off.
  std::memcpy(mol->orientation, kIdentity, sizeof kIdentity);

  // symmetrize writes the molecule group itself when printing, so the z-matrix branch below writes
  // it just for runs without symmetry.
  if (mol->sym_level != 0) {
    symmetrize(mol, print);
    if (!print) return mol;
  } else if (!print) {
    return mol;
  } else if (zmatrix) {
    out_write_molecule_group(stdout, mol, "<", 0);
  }
  out_print_molecule(mol->z, mol->coords, n, n < 128);
  return mol;
}

} // namespace talvero
