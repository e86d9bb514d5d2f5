// Atom classes of a reference set of molecules: every atom is described by
// the canonical level records of its K-bond neighbourhood, all atoms are
// sorted by that description and runs of equal descriptions are the classes.
// The two drivers print the classes as parameter-file sections, checked
// against the atoms' type names or grouped by a reference value per atom.
#include "molecule/atom_classes.hpp"

#include "molecule/atom_typing.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Absolute tolerance, about 9.5e-7, used both for a molecule's sum of values against its charge
// and for comparing single values, so it does not grow with the atom count.
constexpr double kValueTolerance = 1.0 / 1048576.0; // 2^-20

// pair is a packed triangle with its diagonal, N(N+1)/2 entries for N = BM_RADII_COUNT; K is the
// neighbourhood depth in bonds.
struct BondRadii {
  std::vector<double> atom, pair;
  int K = 2;
};

// One atom's neighbourhood in canonical order: level records (closing
// record included), member labels and bond sub-matrix.
struct AtomEnvironment {
  int mol = 0, atom = 0, n = 0;
  // For n members, the centre counted, these hold 5(n + 1), n and n x n integers: with n = 4, 25,
  // 4 and 16. Entry 0 is the centre, so labels[0] is its atomic number.
  std::vector<int> records, labels, bonds;
};

// The atoms of the set in class order and where each class starts (the
// starts end with the atom count).
struct AtomClasses {
  // The index here is the number of atoms in earlier molecules plus the atom's own index. The
  // drivers index their per-atom type numbers the same way, so this vector must not be reordered;
  // sorting acts on order instead.
  std::vector<AtomEnvironment> atoms; // in input order
  std::vector<int> order;             // atom indices sorted by description
  // Five atoms in runs of two and three give {0, 2, 5}; class k covers positions start[k] up to,
  // not including, start[k + 1].
  std::vector<int> start;             // class starts in order, then the atom count
  // Valid only after form_classes: with start still empty this would return -1.
  int count() const { return static_cast<int>(start.size()) - 1; }
  // The representative of class c. Classes are never empty and the sort is stable, so this is the
  // member that came first in the input.
  const AtomEnvironment& head(int c) const { return atoms[order[start[c]]]; }
};

// Reads and prints the "rb" group of standard input.
BondRadii read_bond_radii() {
  BondRadii r;
  r.atom.resize(BM_RADII_COUNT);
  r.pair.resize(BM_RADII_COUNT * (BM_RADII_COUNT + 1) / 2);
  // The result is the last table index in use, or -1 or -2 when there are no radii; the matrix
  // print below therefore takes largest + 1 rows.
  const int largest = bm_read_rb(stdin, r.atom.data(), r.pair.data(), &r.K, BM_RADII_COUNT);
  if (largest == -2 || largest == -1) {
    std::printf("\n atom classes need bond radii: %s\n",
                largest == -2 ? "no $rb group in the input" : "the $rb group gives none");
    run_abort();
  }
  if (r.K < 1) {
    std::printf("\n atom classes: neighbourhood depth m = %d, at least 1 is needed\n", r.K);
    run_abort();
  }
  std::printf("\n K = %d\n", r.K);
  std::printf("\nrb:\n");
  out_print_matrix(r.pair.data(), largest + 1, 0, 7);
  return r;
}

std::vector<int> bond_matrix(const molecule_rec* mol, const BondRadii& r) {
  const int n = mol->natom;
  std::vector<int> bonds(static_cast<std::size_t>(n) * n);
  bm_bond_matrix(bonds.data(), mol->z, mol->coords, r.pair.data(), n, BM_RADII_COUNT);
  return bonds;
}

AtomEnvironment environment(const std::vector<int>& bonds, const molecule_rec* mol, int mol_index,
                            int atom, int K) {
  const int n = mol->natom;
  AtomEnvironment e;
  e.mol = mol_index;
  e.atom = atom;
  // This call passes null outputs and only yields the member count, which sizes the three arrays;
  // the same call is then repeated to fill them.
  e.n = bm_reach_count(nullptr, mol->z, nullptr, bonds.data(), atom, n, K);
  e.labels.resize(e.n);
  e.bonds.resize(static_cast<std::size_t>(e.n) * e.n);
  e.records.resize(5 * static_cast<std::size_t>(e.n + 1));
  bm_reach_count(e.labels.data(), mol->z, e.bonds.data(), bonds.data(), atom, n, K);
  // Levels are derived from the labels and sub-matrix just filled, and then all three arrays are
  // sorted together. Without the sort, equal neighbourhoods listed in a different atom order would
  // not compare equal.
  bm_bfs_levels(e.records.data(), e.labels.data(), e.bonds.data(), e.n);
  bm_sort_levels(e.records.data(), e.labels.data(), e.bonds.data(), e.n);
  return e;
}

// Neighbourhood descriptions of every atom of every molecule.
AtomClasses describe_atoms(molecule_rec* const* molecules, int count, const BondRadii& r) {
  AtomClasses c;
  for (int m = 0; m < count; ++m) {
    // Built once per molecule and shared by its atoms, since every environment is cut out of the
    // same full matrix.
    const std::vector<int> bonds = bond_matrix(molecules[m], r);
    for (int i = 0; i < molecules[m]->natom; ++i)
      c.atoms.push_back(environment(bonds, molecules[m], m, i, r.K));
  }
  return c;
}

// Sorts the atoms by description and cuts the runs of equal ones.
void form_classes(AtomClasses& c) {
  const int n = static_cast<int>(c.atoms.size());
  c.order.resize(n);
  std::iota(c.order.begin(), c.order.end(), 0);
  // Stability keeps members of one class in input order, which fixes the class head and the order
  // of the printed members.
  std::stable_sort(c.order.begin(), c.order.end(), [&](int a, int b) {
    return bm_cmp_level_lists(c.atoms[a].records.data(), c.atoms[b].records.data()) < 0;
  });
  // After sorting, equal descriptions are neighbours, so comparing each atom with the one before
  // it finds every class start.
  c.start.clear();
  for (int k = 0; k < n; ++k)
    if (k == 0 || bm_cmp_level_lists(c.atoms[c.order[k - 1]].records.data(),
                                     c.atoms[c.order[k]].records.data()) != 0)
      c.start.push_back(k);
  // The closing entry lets start[k + 1] work for the last class; an empty set gives {0} and thus
  // no classes.
  c.start.push_back(n);
  std::printf("\n Nq = %d\n No = %d\n", n, c.count());
}

std::vector<bm_type_entry> class_names(const AtomClasses& c, int K) {
  // These pointers borrow the heads' records, so the classes must stay unchanged until the names
  // are made. Name k belongs to class k.
  std::vector<const int*> heads(c.count());
  for (int k = 0; k < c.count(); ++k) heads[k] = c.head(k).records.data();
  std::vector<bm_type_entry> names(c.count());
  bm_type_names(names.data(), heads.data(), c.count(), K);
  return names;
}

// Counts the members of one head per class, not of every atom: two classes with heads of 5 and 4
// members give 9, however many atoms they hold.
int total_description_size(const AtomClasses& c) {
  int total = 0;
  for (int k = 0; k < c.count(); ++k) total += c.head(k).n;
  return total;
}

// The level records after the centre, " %2d %d %d %d %d" each, then a newline.
void print_further_records(const AtomEnvironment& e) {
  // Callers print the centre themselves, so record 0 is skipped, and the closing record at index n
  // is left out. A lone atom gives just the newline.
  for (int a = 1; a < e.n; ++a) {
    const int* r = e.records.data() + 5 * a;
    std::printf(" %2d %d %d %d %d", r[0], r[1], r[2], r[3], r[4]);
  }
  std::printf("\n");
}

int longest_name(const bm_type_entry* entries, int n) {
  int longest = 0;
  for (int i = 0; i < n; ++i)
    longest = std::max(longest, static_cast<int>(std::strlen(entries[i].name)));
  return longest;
}

// A molecule name that would leave the pattern's folder or name none.
bool unsafe_file_name(const char* name) {
  return name[0] == 0 || std::strchr(name, '/') || std::strcmp(name, ".") == 0 ||
         std::strcmp(name, "..") == 0;
}

// Writes each molecule as a "$molecule" group to the pattern with '*'
// replaced by its name, or to standard output without '*'.
void write_molecule_files(molecule_rec* const* molecules, const char* const* names,
                          const char* pattern, int count) {
  const bool per_name = std::strchr(pattern, '*') != nullptr;
  for (int m = 0; m < count; ++m) {
    if (!per_name) {
      out_write_molecule_group(stdout, molecules[m], "", 0);
      continue;
    }
    std::string path;
    for (const char* p = pattern; *p; ++p)
      path += *p == '*' ? std::string(names[m]) : std::string(1, *p);
    // Tested after the path is built so that the message can show it; only this molecule is
    // skipped and the others are still written.
    if (unsafe_file_name(names[m])) {
      std::printf("'%s' ! the molecule name '%s' is not a file name\n", path.c_str(), names[m]);
      continue;
    }
    OutputFile file(path, "'%s' !");
    out_write_molecule_group(file.stream(), molecules[m], "", 0);
    file.close();
  }
}

} // namespace

void mol_atom_type_classes(molecule_rec* const* molecules, const char* const* names,
                           const char* file_pattern, int count) {
  std::printf("\n AB");
  const BondRadii radii = read_bond_radii();
  long long natom = 0, nn = 0;
  for (int m = 0; m < count; ++m) {
    natom += molecules[m]->natom;
    nn += static_cast<long long>(molecules[m]->natom) * molecules[m]->natom;
  }
  std::printf(" M = %6d\n N = %6lld  NN = %8lld\n", count, natom, nn);

  // Distinct (type name, atomic number) pairs and each atom's entry.
  std::vector<bm_type_entry> types;
  // One entry per atom of the whole set, molecule after molecule, matching the index of
  // classes.atoms.
  std::vector<int> type_of(natom);
  // first is the offset of molecule m in type_of. The loop step must add natom before raising m,
  // or it would add the size of the wrong molecule. All molecules share types, so the numbers hold
  // across the set.
  for (int m = 0, first = 0; m < count; first += molecules[m]->natom, ++m)
    bm_collect_type_names(type_of.data() + first, types, molecules[m]->type_name, molecules[m]->z,
                          molecules[m]->name_width, molecules[m]->natom);
  const int ntype = static_cast<int>(types.size());
  std::printf(" Np = %5d\n", ntype);
  bm_print_type_names(types.data(), ntype);
  for (int m = 0, first = 0; m < count; first += molecules[m]->natom, ++m) {
    std::printf(" %-24s", names[m]);
    for (int i = 0; i < molecules[m]->natom; ++i) std::printf(" %3d", type_of[first + i] + 1);
    std::printf("\n");
  }

  AtomClasses classes = describe_atoms(molecules, count, radii);
  for (std::size_t a = 0; a < classes.atoms.size(); ++a) {
    const AtomEnvironment& e = classes.atoms[a];
    std::printf(" %-24s  %3d %32s %2d\n", names[e.mol], molecules[e.mol]->z[e.atom],
                types[type_of[a]].name, e.n);
  }
  form_classes(classes);
  const std::vector<bm_type_entry> cnames = class_names(classes, radii.K);
  for (const bm_type_entry& c : cnames) std::printf(" \"%-s\"\n", c.name);

  if (file_pattern) {
    std::printf("\n file = %s\n", file_pattern);
    for (int k = 0; k < classes.count(); ++k)
      for (int j = classes.start[k]; j < classes.start[k + 1]; ++j) {
        const AtomEnvironment& e = classes.atoms[classes.order[j]];
        const molecule_rec* mol = molecules[e.mol];
        char* name = mol->type_name + static_cast<std::size_t>(e.atom) * mol->name_width;
        // Names already given are kept. The type numbers in type_of were taken before this loop,
        // so names filled in here do not alter the comparison below.
        if (name[0] != 0) continue;
        // Clearing first and copying at most name_width - 1 bytes leaves a terminating zero: a
        // 10-character class name in a field of 8 is cut to 7. This changes the caller's
        // molecules.
        std::memset(name, 0, mol->name_width);
        std::memcpy(name, cnames[k].name,
                    std::min<std::size_t>(std::strlen(cnames[k].name), mol->name_width - 1));
      }
    write_molecule_files(molecules, names, file_pattern, count);
  }

  // Members of each class; '!' where an atom's type is not that of the first.
  const int wc = longest_name(cnames.data(), classes.count());
  const int wt = longest_name(types.data(), ntype);
  int mismatches = 0;
  for (int k = 0; k < classes.count(); ++k) {
    // Every member is compared with the head's type: types 3, 3, 5, 3 give one '!' and add 1 to
    // mismatches.
    const int t0 = type_of[classes.order[classes.start[k]]];
    for (int j = classes.start[k]; j < classes.start[k + 1]; ++j) {
      const int a = classes.order[j];
      const AtomEnvironment& e = classes.atoms[a];
      const bool differs = type_of[a] != t0;
      mismatches += differs;
      std::printf("%c %*s %3d %*s %3d %-24s %3d |", differs ? '!' : ' ', wc, cnames[k].name, k + 1,
                  wt, types[type_of[a]].name, type_of[a] + 1, names[e.mol], e.atom + 1);
      bm_print_graph_row(e.labels.data(), e.bonds.data(), e.n);
    }
  }
  std::printf("ne=%d\n", mismatches);
  // Each class line below carries a single type name, taken from the head, so the table is printed
  // only when all members agree. Molecule files have been written by this point regardless.
  if (mismatches) return;

  std::printf("\nnt=%d\n", ntype);
  // The last number equals the sum of the member counts on the "k" lines below.
  std::printf("l %d %d %d\n", radii.K, classes.count(), total_description_size(classes));
  for (int t = 0; t < ntype; ++t) std::printf("t %3d %s\n", t + 1, types[t].name);
  bm_print_rb(stdout, radii.atom.data(), radii.pair.data(), BM_RADII_COUNT);
  for (int k = 0; k < classes.count(); ++k) {
    const AtomEnvironment& h = classes.head(k);
    const char* tname = types[type_of[classes.order[classes.start[k]]]].name;
    std::printf("k %3d", h.labels[0]);
    // A head without a type name is listed under its element symbol, so the column is never blank
    // for that reason.
    std::printf(" %2s", tname[0] ? tname : mol_element_symbol(h.labels[0]));
    std::printf(" %d", h.n);
    print_further_records(h);
  }
}

namespace {

// Per molecule: name, total charge ('?' when the values do not add up to
// it) and values.
void print_charge_check(molecule_rec* const* molecules, const double* const* values,
                        const char* const* names, int count) {
  for (int m = 0; m < count; ++m) {
    const molecule_rec* mol = molecules[m];
    // Missing or non-finite values end the run here, because the later steps index and average the
    // values without testing them again.
    if (!values[m]) {
      std::printf("\n atom classes: no values given for molecule %s\n", names[m]);
      run_abort();
    }
    double sum = 0;
    for (int i = 0; i < mol->natom; ++i) {
      if (!std::isfinite(values[m][i])) {
        std::printf("\n atom classes: value of atom %d of molecule %s is not a number\n", i + 1,
                    names[m]);
        run_abort();
      }
      sum += values[m][i];
    }
    const int charge = mol->frag_charge[0];
    // A sum that misses the charge is only marked: values 0.4, 0.4 and -0.8 pass for charge 0 and
    // get '?' for charge 1, and the run goes on.
    std::printf(" %-24s %+2d%c", names[m], charge,
                std::fabs(sum - charge) > kValueTolerance ? '?' : ' ');
    for (int i = 0; i < mol->natom; ++i) std::printf(" %6.3lf", values[m][i]);
    std::printf("\n");
  }
}

// a is an index into atoms, not a position in class order; callers walking a class pass order[j].
double atom_value(const AtomClasses& c, const double* const* values, int a) {
  return values[c.atoms[a].mol][c.atoms[a].atom];
}

// Mean of the values of the class's atoms.
double class_value(const AtomClasses& c, const double* const* values, int k) {
  double sum = 0;
  for (int j = c.start[k]; j < c.start[k + 1]; ++j) sum += atom_value(c, values, c.order[j]);
  return sum / (c.start[k + 1] - c.start[k]);
}

void print_members(const AtomClasses& c, const double* const* values, const char* const* names,
                   int k) {
  for (int j = c.start[k]; j < c.start[k + 1]; ++j) {
    const AtomEnvironment& e = c.atoms[c.order[j]];
    std::printf(" %-24s %3d %6.3lf\n", names[e.mol], e.atom + 1, values[e.mol][e.atom]);
  }
}

// Classes of each atomic number (contiguous in class order) split into
// groups of equal value.
void print_value_groups(const AtomClasses& c, const std::vector<double>& cvalue,
                        const double* const* values, const char* const* names) {
  // Class heads with atomic numbers 1, 1, 6, 8 give {0, 2, 3, 4}. This relies on the class order
  // keeping equal atomic numbers together; otherwise one element would appear as several blocks.
  std::vector<int> zstart; // first class of each atomic number, then the class count
  for (int k = 0; k < c.count(); ++k)
    if (k == 0 || c.head(k).labels[0] != c.head(k - 1).labels[0]) zstart.push_back(k);
  zstart.push_back(c.count());
  const int nz = static_cast<int>(zstart.size()) - 1;
  std::printf(" Mq = %d\n", nz);
  std::vector<std::vector<int>> order(nz), offsets(nz);
  // Running total of groups over the atomic numbers: 2, 1 and 3 groups give {0, 2, 3, 6}.
  std::vector<int> group_start{0};
  for (int q = 0; q < nz; ++q) {
    const int first = zstart[q], nc = zstart[q + 1] - zstart[q];
    order[q].resize(nc);
    // Room for the worst case, each class a group of its own plus the closing entry. It is cut to
    // ng + 1 after grouping because the printing loop takes the number of groups from the size.
    offsets[q].resize(nc + 1);
    std::iota(order[q].begin(), order[q].end(), 0);
    // The values are passed from this element's first class on, so order[q] holds local numbers;
    // zstart[q] must be added to get a class number.
    const int ng = mol_group_values(cvalue.data() + first, order[q].data(), offsets[q].data(), nc,
                                    kValueTolerance);
    offsets[q].resize(ng + 1);
    group_start.push_back(group_start.back() + ng);
    std::printf("\n q = %3d:\n", c.head(first).labels[0]);
    for (int k = 0; k < nc; ++k) std::printf(" %6.3lf", cvalue[first + k]);
    std::printf("\no:");
    for (int k = 0; k < nc; ++k) std::printf(" %d", order[q][k]);
    std::printf("\nn:");
    for (int g = 0; g <= ng; ++g) std::printf(" %d", offsets[q][g]);
    std::printf("\n");
  }
  std::printf("\n Np = %d\nop:", group_start.back());
  for (int s : group_start) std::printf(" %d", s);
  std::printf("\n");
  for (int q = 0; q < nz; ++q)
    for (std::size_t g = 0; g + 1 < offsets[q].size(); ++g) {
      double sum = 0;
      for (int j = offsets[q][g]; j < offsets[q][g + 1]; ++j)
        sum += cvalue[zstart[q] + order[q][j]];
      // A mean of class means: each class counts once, whatever its number of atoms.
      std::printf("  p = %6.3lf:\n\n", sum / (offsets[q][g + 1] - offsets[q][g]));
      for (int j = offsets[q][g]; j < offsets[q][g + 1]; ++j) {
        const int k = zstart[q] + order[q][j];
        const AtomEnvironment& h = c.head(k);
        bm_print_graph_row(h.labels.data(), h.bonds.data(), h.n);
        print_members(c, values, names, k);
      }
    }
}

} // namespace

void mol_atom_value_classes(molecule_rec* const* molecules, const double* const* values,
                            const char* const* names, int count) {
  const BondRadii radii = read_bond_radii();
  // Must come before everything that reads the values, since it stops the run on unusable ones.
  print_charge_check(molecules, values, names, count);
  AtomClasses classes = describe_atoms(molecules, count, radii);
  std::printf(" Nq = %d\n", static_cast<int>(classes.atoms.size()));
  for (int m = 0; m < count; ++m) {
    const molecule_rec* mol = molecules[m];
    const int n = mol->natom;
    std::printf(" %s\n", names[m]);
    for (int i = 0; i < n; ++i) std::printf(" %6.3lf", values[m][i]);
    std::printf("\n");
    for (int i = 0; i < n; ++i) std::printf(" %3d", mol->z[i]);
    std::printf("\n");
    const std::vector<int> bonds = bond_matrix(mol, radii);
    if (n > 0) out_print_int_matrix(bonds.data(), n, -n, 2);
  }
  for (const AtomEnvironment& e : classes.atoms)
    std::printf(" %-24s %2d  %3d %6.3lf  %2d\n", names[e.mol], e.atom + 1,
                molecules[e.mol]->z[e.atom], values[e.mol][e.atom], e.n);
  for (const AtomEnvironment& e : classes.atoms)
    bm_print_graph_row(e.labels.data(), e.bonds.data(), e.n);

  form_classes(classes);
  for (int k = 0; k < classes.count(); ++k)
    for (int j = classes.start[k]; j < classes.start[k + 1]; ++j) {
      const int a = classes.order[j];
      const AtomEnvironment& e = classes.atoms[a];
      // '+' marks the first atom of each class but the first, whose start needs no divider.
      const char lead = j == classes.start[k] && k > 0 ? '+' : ' ';
      // Each member is compared with the one before it, not with the head: 0.10, 0.20, 0.20 marks
      // only the second. The mark is informative, and the class value is still the mean of all
      // members.
      const bool differs =
          j > classes.start[k] &&
          std::fabs(atom_value(classes, values, a) -
                    atom_value(classes, values, classes.order[j - 1])) > kValueTolerance;
      std::printf("%c %6d %-24s %3d %6.3lf%s\n", lead, a + 1, names[e.mol], e.atom + 1,
                  values[e.mol][e.atom], differs ? "!" : "");
    }

  std::vector<double> cvalue(classes.count());
  for (int k = 0; k < classes.count(); ++k) cvalue[k] = class_value(classes, values, k);
  print_value_groups(classes, cvalue, values, names);

  std::printf("l %d %d %d\n", radii.K, classes.count(), total_description_size(classes));
  bm_print_rb(stdout, radii.atom.data(), radii.pair.data(), BM_RADII_COUNT);
  for (int k = 0; k < classes.count(); ++k) {
    const AtomEnvironment& h = classes.head(k);
    // Same layout as the type table, but with the class value in place of the type name, at 9
    // decimals instead of the 3 used in the listings.
    std::printf("k %3d %12.9lf %d", h.labels[0], cvalue[k], h.n);
    print_further_records(h);
  }
}

int mol_group_values(const double* values, int* order, int* offsets, int n, double tolerance) {
  // NaN sorts last, so the order stays a strict weak one.
  std::stable_sort(order, order + n, [&](int a, int b) {
    // A NaN is never less than anything and every number is less than a NaN; plain x < y would
    // break the ordering that the sort requires.
    const double x = values[a], y = values[b];
    if (std::isnan(x)) return false;
    return std::isnan(y) || x < y;
  });
  // Groups are chained through neighbours: with tolerance 0.1 the values 0, 0.07, 0.14 form one
  // group although its ends differ by 0.14. The negated test makes each NaN a group of its own,
  // and a zero tolerance separates even equal values.
  int groups = 0;
  for (int i = 0; i < n; ++i)
    if (i == 0 || !(values[order[i]] - values[order[i - 1]] < tolerance)) offsets[groups++] = i;
  // offsets needs room for n + 1 entries; n = 0 writes a single 0 and returns 0.
  offsets[groups] = n;
  // Values 0.30, 0.25, -0.2 with tolerance 0.1 sort to 2, 1, 0 with offsets 0, 1, 3; this step
  // turns the second group into 0, 1, so the order becomes 2, 0, 1.
  for (int g = 0; g < groups; ++g) std::sort(order + offsets[g], order + offsets[g + 1]);
  return groups;
}

void mol_charge_label(char* buffer, int width, double value) {
  if (width <= 0) return;
  // Zeroes the whole field, so no bytes of an older, longer label remain after the new one.
  std::memset(buffer, 0, width);
  const double twice = 2 * value;
  // Also catches negative zero, which would otherwise be given a sign by the next branch.
  if (value == 0) {
    std::snprintf(buffer, width, "0");
  } else if (std::fabs(value) < 1e9 && value == std::nearbyint(value)) {
    // The magnitude test ahead of this keeps the cast within the range of int; 1.0 gives "+1".
    std::snprintf(buffer, width, "%+d", static_cast<int>(value));
  } else if (std::fabs(twice) < 1e9 && twice == std::nearbyint(twice)) {
    // Whole numbers were handled above, so twice is odd here: 0.5 gives "+1/2" and -1.5 gives
    // "-3/2".
    std::snprintf(buffer, width, "%+d/%d", static_cast<int>(twice), 2);
  } else {
    // Width 9 gives a field of 8 with 4 decimals, so 0.33333 becomes "0.3333" after two blanks.
    // Longer text is cut by snprintf to fit the buffer.
    std::snprintf(buffer, width, "%*.*lf", width - 1, std::max(0, width - 5), value);
  }
}

void mol_charge_labels(molecule_rec* const* molecules, const double* const* values, int count) {
  for (int m = 0; m < count; ++m) {
    molecule_rec* mol = molecules[m];
    const int w = mol->name_width;
    for (int i = 0; i < mol->natom; ++i) {
      char* name = mol->type_name + static_cast<std::size_t>(i) * w;
      // A null entry for one molecule clears just that molecule's names. Since only empty names
      // are labelled, replacing existing ones takes a clearing call first and then a call with
      // values.
      if (!values || !values[m])
        std::memset(name, 0, w);
      else if (name[0] == 0)
        mol_charge_label(name, w, values[m][i]);
    }
  }
}

} // namespace talvero
