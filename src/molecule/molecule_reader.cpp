// Molecule input reader, periodic-cell helpers, electron counts and the
// symmetrisation of the input geometry.
#include "molecule/molecule_reader.hpp"

#include "input/matrix_printers.hpp"
#include "input/molecule_group.hpp"
#include "input/result_writers.hpp"
#include "input/report_printers.hpp"
#include "molecule/bond_lists.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "molecule/periodic_images.hpp"
#include "molecule/point_group_detection.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/sorting.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// Work space on the memory stack, released in reverse order of taking.
template <class T>
T* take(std::int64_t count) {
  return static_cast<T*>(mem(nullptr, count * static_cast<std::int64_t>(sizeof(T)), 1));
}

void release(void* p) { mem(p, 0, -1); }

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Replicates the c input atoms over the m cells: cell k gets the atoms
// moved by the k-th shortest translation.
void replicate_cell(molecule_rec* mol, int m) {
  const int c = mol->natom_cell;
  mol_cell_vectors(mol->cell_vectors, mol->cell);
  int* triples = take<int>(3 * static_cast<std::int64_t>(m));
  mol_cell_list(triples, mol->cell_repeat[0], mol->cell_repeat[1], mol->cell_repeat[2]);
  mol_cell_sort(triples, mol->cell_vectors, m);
  double* home = take<double>(3 * static_cast<std::int64_t>(c));
  std::memcpy(home, mol->coords, 3 * sizeof(double) * static_cast<std::size_t>(c));
  mol_cell_images(mol->coords, home, mol->cell_vectors, triples, c, m);
  release(home);
  release(triples);
}

// Electrons of the molecule and of each fragment; stops on any mismatch.
void count_electrons(molecule_rec* mol, int print) {
  const int n = mol->natom;
  if (mol_count_electrons(&mol->na, &mol->nb, mol->z, n, mol->frag_charge[0],
                          mol->frag_mult[0]) != 0) {
    std::puts(" illegal charge/multiplicity");
    run_abort();
  }
  if (print) {
    if (mol->ncell == 1)
      std::printf(" %d atoms, %d electrons\n", n, mol->na + mol->nb);
    else
      std::printf(" %d * %d = %d atoms, %d electrons\n", mol->natom_cell, mol->ncell, n,
                  mol->na + mol->nb);
  }
  int start = 0;
  int sum_a = 0;
  int sum_b = 0;
  for (int f = 0; f < mol->nfrag; ++f) {
    const int count = mol->frag_natom[f];
    if (mol_count_electrons(&mol->frag_na[f], &mol->frag_nb[f], mol->z + start, count,
                            mol->frag_charge[f + 1], mol->frag_mult[f + 1]) != 0) {
      std::puts("  illegal charge/multiplicity");
      out_print_int_matrix(mol->z + start, count, 1, 0);
      run_abort();
    }
    if (print && mol->nfrag > 1)
      std::printf(" fragment %2d: %d atoms, %d electrons\n", f + 1, count,
                  mol->frag_na[f] + mol->frag_nb[f]);
    sum_a += mol->frag_na[f];
    sum_b += mol->frag_nb[f];
    start += count;
  }
  if (sum_a != mol->na || sum_b != mol->nb) {
    std::puts(" charge/multiplicity???");
    run_abort();
  }
}

void symmetrize(molecule_rec* mol, int print) {
  const int n = mol->natom;
  int* orbit = take<int>(n);
  double displacement = 0.0;
  int order = 0;
  const char* name = "?";
  const int unique = mol_symmetrize(mol->orientation, &displacement, orbit, &mol->pg_letter,
                                    &order, &name, mol->sym_tolerance, mol->z, mol->coords, n);
  if (print) {
    if (unique < 1) {
      std::puts(" symmetry: ?");
    } else {
      std::printf(" symmetry: %-4s %3d, unique: %4d, d = %10.8lf\n", name, order, unique,
                  displacement);
      if (mol->sym_level > 1) {
        int highest = -1;
        for (int i = 0; i < n; ++i) {
          if (orbit[i] <= highest) continue;
          highest = orbit[i];
          const double* x = &mol->coords[3 * i];
          std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->z[i], x[0], x[1], x[2]);
        }
      }
    }
    out_write_molecule_group(stdout, mol, "<", 0);
  }
  release(orbit);
}

} // namespace

int mol_count_electrons(int* na, int* nb, const int* z, int n, int charge, int multiplicity) {
  long long e = -static_cast<long long>(charge);
  for (int i = 0; i < n; ++i)
    if (z[i] > 0) e += z[i];
  const long long b = (e - multiplicity + 1) / 2;
  const long long a = multiplicity - 1 + b;
  *na = static_cast<int>(a);
  *nb = static_cast<int>(b);
  return static_cast<int>(e - a - b);
}

int mol_cell_list(int* out, int p, int q, int r) {
  if (p < 1) p = 1;
  if (q < 1) q = 1;
  if (r < 1) r = 1;
  const std::int64_t P = p, Q = q, R = r;
  // Beyond 2^31 cells neither the count nor the ellipsoid test fits.
  if (P * Q * R > (std::int64_t{1} << 31)) return -1;
  const std::int64_t pqr2 = (P * Q * R) * (P * Q * R);
  int count = 0;
  for (std::int64_t z = 1 - R; z <= R - 1; z += 2) {
    for (std::int64_t y = 1 - Q; y <= Q - 1; y += 2) {
      for (std::int64_t x = 1 - P; x <= P - 1; x += 2) {
        const std::int64_t tx = Q * R * x, ty = P * R * y, tz = P * Q * z;
        if (tx * tx + ty * ty + tz * tz > pqr2) continue;
        if (out) {
          out[3 * count] = static_cast<int>((x + 1) >> 1);
          out[3 * count + 1] = static_cast<int>((y + 1) >> 1);
          out[3 * count + 2] = static_cast<int>((z + 1) >> 1);
        }
        ++count;
      }
    }
  }
  return count;
}

void mol_cell_vectors(double* out, const double* cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3]), cb = std::cos(cell[4]), cg = std::cos(cell[5]);
  const double sg = std::sin(cell[5]);
  out[0] = a;
  out[1] = 0.0;
  out[2] = 0.0;
  out[3] = b * cg;
  out[4] = b * sg;
  out[5] = 0.0;
  out[6] = c * cb;
  out[7] = c * (ca - cb * cg) / sg;
  out[8] = c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg) / sg;
}

void mol_cell_lengths(double* out, const double* vectors, const int* triples, int count) {
  for (int k = 0; k < count; ++k) {
    const int* t = &triples[3 * k];
    double s = 0.0;
    for (int x = 0; x < 3; ++x) {
      const double v = t[0] * vectors[x] + t[1] * vectors[3 + x] + t[2] * vectors[6 + x];
      s += v * v;
    }
    out[k] = std::sqrt(s);
  }
}

void mol_cell_sort(int* triples, const double* vectors, int count) {
  if (count < 2) return;
  double* length = take<double>(count);
  int* idx = take<int>(count);
  int* work = take<int>(count);
  int* copy = take<int>(3 * static_cast<std::int64_t>(count));
  mol_cell_lengths(length, vectors, triples, count);
  vec_sort_index_double(length, idx, work, count);
  std::memcpy(copy, triples, 3 * sizeof(int) * static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    for (int x = 0; x < 3; ++x) triples[3 * k + x] = copy[3 * idx[k] + x];
  release(copy);
  release(work);
  release(idx);
  release(length);
}

int mol_symmetrize(double* orientation, double* displacement, int* orbit, int* pg,
                   int* group_order, const char** group_name, double tolerance, const int* z,
                   double* coords, int n) {
  *displacement = 0.0;
  *group_order = 0;
  mol_centroid(nullptr, coords, n);
  std::memcpy(orientation, kIdentity, sizeof kIdentity);

  double frames[54];
  int letter = '?', order = 0, suffix = 0;
  if (sym_find_point_group(tolerance, letter, order, suffix, frames, z, coords, n, 20) < 1) {
    pg[0] = 'C';
    pg[1] = 1;
    pg[2] = 0;
    *group_name = "?";
    return -1;
  }
  std::memcpy(orientation, frames, 9 * sizeof(double));
  pg[0] = letter;
  pg[1] = order;
  pg[2] = suffix;
  *group_name = sym_point_group_name(letter, order, suffix);

  constexpr int kOps = sym_max_operations;
  double gens[27];
  int origin_only = 1;
  const int ngen = sym_group_generators(gens, origin_only, letter, order < 0 ? 2 : order, suffix);
  double* ops = take<double>(9 * kOps);
  double* elements = take<double>(3 * kOps);
  int* ints = take<int>(kOps + 4 * (kOps + 2));
  int* kinds = ints;
  int* class_of = kinds + kOps;
  int* class_kind = class_of + kOps;
  int* class_size = class_kind + kOps + 2;
  int* class_nu = class_size + kOps + 2;
  const int m = ngen < 0 ? -1 : sym_group_closure(ops, gens, ngen);
  const int n_elements =
      m < 1 ? -1 : sym_group_elements(elements, ops, kinds, class_of, class_kind, class_size,
                                       class_nu, m);
  int unique = -1;
  if (n_elements >= 0) {
    *group_order = m;
    // Coordinates in the symmetry frame.
    for (int i = 0; i < n; ++i) {
      double* p = &coords[3 * i];
      const double x[3] = {p[0], p[1], p[2]};
      for (int k = 0; k < 3; ++k)
        p[k] = frames[3 * k] * x[0] + frames[3 * k + 1] * x[1] + frames[3 * k + 2] * x[2];
    }
    double* maps = take<double>(9 * static_cast<std::int64_t>(n));
    int* offsets = take<int>(static_cast<std::int64_t>(n) + 1);
    unique = sym_unique_atoms(tolerance, maps, orbit, offsets, coords, z, ops, elements, kinds,
                              class_of, class_nu, m, n_elements, origin_only, n);
    if (unique < 0) {
      std::puts(" symmetry error!");
    } else {
      // params from the input positions; their expansion minus the input gives
      // the displacement of every atom; then the symmetric positions.
      const int nparam = offsets[unique];
      double* params = take<double>(nparam > 0 ? nparam : 1);
      for (int k = 0; k < nparam; ++k) params[k] = 0.0;
      sym_project_unique(params, coords, maps, orbit, offsets, n);
      for (std::int64_t k = 0; k < 3 * static_cast<std::int64_t>(n); ++k) coords[k] = -coords[k];
      sym_expand_unique(coords, params, maps, orbit, offsets, n);
      double largest = 0.0;
      for (int i = 0; i < n; ++i) {
        const double* d = &coords[3 * i];
        const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (norm > largest) largest = norm;
      }
      *displacement = largest;
      for (std::int64_t k = 0; k < 3 * static_cast<std::int64_t>(n); ++k) coords[k] = 0.0;
      sym_expand_unique(coords, params, maps, orbit, offsets, n);
      release(params);
    }
    release(offsets);
    release(maps);
  }
  release(ints);
  release(elements);
  release(ops);
  return unique;
}

molecule_rec* mol_read_input(const char* file, const char* group, int occurrence, int print) {
  if (print) std::printf("\n molecule input: '%s'\n", file);
  std::FILE* in = stdin;
  if (file && *file) {
    in = std::fopen(file, "r");
    if (!in) {
      std::printf(" '%s': error!\n", file);
      run_abort();
    }
  }
  atom_input_rec* records = nullptr;
  mol_group_header h;
  const int c = inp_parse_molecule_group(in, group, &records, &h, occurrence);
  if (in != stdin) std::fclose(in);
  if (c < 0) run_abort();
  if (c == 0) return nullptr;

  const int m = mol_cell_list(nullptr, h.cell_repeat[0], h.cell_repeat[1], h.cell_repeat[2]);
  if (m < 1) {
    std::printf("\n periodic cell: %d x %d x %d cells?\n", h.cell_repeat[0], h.cell_repeat[1],
                h.cell_repeat[2]);
    run_abort();
  }
  // The record's size is held in 32 bits.
  const long long natom = static_cast<long long>(c) * m;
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
  mol->sym_tolerance = h.sym_level != 0 && h.sym_tolerance <= 0.0 ? 0.01 : h.sym_tolerance;
  std::memcpy(mol->cell, h.cell, sizeof h.cell);
  std::memcpy(mol->cell_repeat, h.cell_repeat, sizeof h.cell_repeat);

  if (m > 1) replicate_cell(mol, m);

  mol->connect[0] = h.connect[0];
  mol->connect[1] = h.connect[1];
  inp_symmetrize_connectivity(mol->bond_list, mol->bond_mult, mol->list_width, n);
  if (h.connect[0] == -5)
    mol_bond_lists_from_radii(mol->bond_list, mol->bond_mult, mol->coords, mol->z,
                              mol->list_width, n);

  for (int i = 0; i < n; ++i) {
    mol->charge[i] = mol->z[i] > 0 ? mol->z[i] : 0.0;
    mol->nuc_coef[i] = 0.0;
  }
  mol->nuc_model = 0;

  count_electrons(mol, print);

  const bool zmatrix = mol->zmatrix[0] != 0;
  if (zmatrix)
    mol_standard_orientation(mol->coords, mol->coords, nullptr, nullptr, nullptr, nullptr, n);

  mol->pg_letter = 'C';
  mol->pg_order = 1;
  mol->pg_suffix = 0;
  std::memcpy(mol->orientation, kIdentity, sizeof kIdentity);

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
