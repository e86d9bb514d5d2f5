// The DMTYPE task: density blocks of a training set in a per-atom basis of
// real solid harmonics, grouped into atom classes (by element) and bond
// classes (by element pair), with the matrices of rotation-invariant block
// distances of every class and a three-dimensional embedding of the bonds.
#include "models/dm_setup/dm_type_setup.hpp"

#include "models/dm_blocks/dm_block_distances.hpp"
#include "models/dm_blocks/dm_block_frame.hpp"
#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference_reader.hpp"
#include "models/model_jobs.hpp"
#include "models/qm_params/qm_valence.hpp"
#include "molecule/atom_typing.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/index_search.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Highest atomic number accepted. The element tables have one place more so that they can be
// indexed by Z directly.
constexpr int DM_TYPE_ELEMENTS = 102;
// Least sum of squared density elements between two atoms for the pair to count as a bond; a value
// equal to it is dropped.
constexpr double DM_TYPE_BOND_THRESHOLD = 0.05;

// What every process holds: the settings, the per-molecule function
// offsets, densities and coordinates; names on the master.
struct dm_type_set {
  // Bit 0 asks for the atom classes and bit 1 for the bond classes, so the default 3 runs both.
  int ab = 3;
  int count = 0;
  // Totals over all molecules: atoms, all atom pairs before the bond threshold, and the doubles
  // needed for the packed densities.
  int atoms = 0, pairs = 0;
  long long nd = 0;
  // Highest angular momentum and valence electron count by atomic number; place 0 belongs to no
  // element.
  int l[DM_TYPE_ELEMENTS + 1] = {};
  int o[DM_TYPE_ELEMENTS + 1] = {};
  std::vector<char> names, paths;
  std::vector<molecule_rec*> mols; // master
  std::vector<int> natom;          // per molecule
  // Offsets restart at 0 for each molecule, so they index that molecule's own density, not the
  // joined array.
  std::vector<int> offsets;        // N + 1 per molecule, one after another
  // Not owned here: it points into the block that dm_type_run allocates and keeps alive for the
  // whole job.
  double* density = nullptr;       // packed Nf per molecule (a memory-stack block)
  std::vector<double> coords;      // 3N per molecule
  // Running starts of each molecule's part in the joined arrays, with one extra place for the end.
  // They are valid only after locate().
  std::vector<int> offset_at, coord_at;
  std::vector<long long> density_at;
  std::vector<dm_atom_entry_rec> atom_entries;
  std::vector<dm_bond_entry_rec> bond_entries;

  const char* name(int m) const { return names.data() + static_cast<long long>(m) * fit_name_bytes; }
  const char* path(int m) const { return paths.data() + static_cast<long long>(m) * fit_path_bytes; }
  const int* offsets_of(int m) const { return offsets.data() + offset_at[m]; }
  const double* density_of(int m) const { return density + density_at[m]; }
  // The closing offset of a molecule is its number of functions.
  int nf(int m) const { return offsets_of(m)[natom[m]]; }

  // Where each molecule's data lie, from the atom counts and offsets.
  void locate() {
    // Molecules of 3 and 2 atoms give offset_at 0, 4, 7 and coord_at 0, 9, 15. The offset lists
    // carry one closing value each, hence the + 1.
    offset_at.assign(count + 1, 0);
    coord_at.assign(count + 1, 0);
    density_at.assign(count + 1, 0);
    for (int m = 0; m < count; ++m) {
      offset_at[m + 1] = offset_at[m] + natom[m] + 1;
      coord_at[m + 1] = coord_at[m] + 3 * natom[m];
    }
    for (int m = 0; m < count; ++m) {
      // The function count is read through offset_at, so the first loop must be complete and
      // offsets filled before this one.
      const long long f = offsets[offset_at[m] + natom[m]];
      density_at[m + 1] = density_at[m] + f * (f + 1) / 2;
    }
  }
};

template <class T> void dm_type_bcast(std::vector<T>& v, int type, long long n) {
  // The receiving processes get their room here. n has to be the same on all processes, and on the
  // master it must equal the present size or data would be cut or padded.
  v.resize(static_cast<std::size_t>(n));
  if (n > 0) message_long(v.data(), n, type, 0, 'b');
}

void dm_type_bcast_bytes(void* p, long long bytes) {
  // Records are sent as plain bytes, so their types must hold no pointers or owning members.
  if (bytes > 0) message_long(p, bytes, MSG_CHAR, 0, 'b');
}

constexpr InpKeySpec kDmtypeKeys[] = {
    inp_int("ab").def("3").means(
        "bit flags: bit 0 (1) the atom classes, bit 1 (2) the bond classes; the other bits are"
        " not read"),
};

// The key accepts l up to 9, but dm_type_read_molecules stops at an element with l above 3 once it
// occurs in a molecule.
constexpr InpKeySpec kAtomsDmtypeKeys[] = {
    inp_int("l", DM_TYPE_ELEMENTS).in(inp_span(0, 9)).def("the QM model's").means(
        "the valence angular momentum of each element, from Z = 1"),
    inp_int("o", DM_TYPE_ELEMENTS).in(inp_span(0, 120)).def("the QM model's").means(
        "the valence electrons of each element, from Z = 1"),
};

// Master: the settings, the element tables and the training list.
void dm_type_read_settings(std::FILE* input, dm_type_set& s) {
  std::printf("\n DM Type");
  if (inp_read_group(input, inp_table_dmtype, {{"ab", &s.ab}}) != 0) {
    std::printf("ab?\n");
    run_abort();
  }
  std::printf(" ab=%d\n", s.ab);
  // The model's tables are loaded first so that elements the input group leaves out keep these
  // defaults.
  qm_copy_valence_lmax(s.l, DM_TYPE_ELEMENTS);
  qm_copy_valence_electrons(s.o, DM_TYPE_ELEMENTS);
  // The input lists start at Z = 1, so they are read from place 1 of the tables.
  if (inp_read_group(input, inp_table_atoms_dmtype, {{"l", s.l + 1}, {"o", s.o + 1}}) != 0) {
    std::printf("atoms?\n");
    run_abort();
  }
  // Without buffers the call returns the number of entries. The buffers are then sized from it and
  // a second call fills them.
  const int n = qm_fit_read_file_group(input, nullptr, nullptr, nullptr, -1);
  if (n < 0) {
    std::printf("\n DM Type: the training list (group file) is missing or cannot be read\n");
    run_abort();
  }
  s.names.assign(static_cast<std::size_t>(std::max(n, 1)) * fit_name_bytes, '\0');
  s.paths.assign(static_cast<std::size_t>(std::max(n, 1)) * fit_path_bytes, '\0');
  std::vector<fit_weight_rec> weights(static_cast<std::size_t>(std::max(n, 1)));
  // The second pass must find exactly the number of molecules the buffers were made for.
  if (n > 0 && qm_fit_read_file_group(input, s.names.data(), s.paths.data(), weights.data(), n) != n) {
    std::printf("\n DM Type: the training list (group file) is missing or cannot be read\n");
    run_abort();
  }
  s.count = n;
  std::printf("\n %4d molecules\n", n);
  if (n == 0) {
    std::printf("\n DM Type: the training list (group file) names no molecule\n");
    run_abort();
  }
}

// Master: the molecules, their sizes and the totals.
void dm_type_read_molecules(dm_type_set& s, dm_molecule_file_reader read) {
  s.natom.assign(s.count, 0);
  for (int m = 0; m < s.count; ++m) {
    // The reader puts the molecule group into the text record, mol_load builds the molecule from
    // it, and the text is freed before the next one is read.
    if (read(rec::Molecule.text, s.path(m)) != 0) {
      std::printf("'%s'\n", s.path(m));
      std::printf("\n DM Type: molecule %d of group file (%s): its molecule file '%s' is missing"
                  " or holds no readable $molecule group\n",
                  m + 1, s.name(m), s.path(m));
      run_abort();
    }
    molecule_rec* mol = mol_load(0, rec::Molecule);
    rec_free(rec::Molecule.text);
    // Molecules are kept in list order. The first one matters at the end of the job, when its
    // address is used to release them.
    s.mols.push_back(mol);
    const int N = mol->natom;
    for (int a = 0; a < N; ++a) {
      const int Z = mol->z[a];
      // The range of Z is tested first, because l is indexed by it. Later loops use both element
      // tables without a further test.
      if (Z < 1 || Z > DM_TYPE_ELEMENTS || s.l[Z] < 0 || s.l[Z] > 3) {
        std::printf("\n DM Type: %s: atom %d (atomic number %d) needs an element of 1..%d with"
                    " l from 0 to 3\n",
                    s.name(m), a + 1, Z, DM_TYPE_ELEMENTS);
        run_abort();
      }
    }
    // The charge is subtracted from the valence electrons: atoms with 6, 1 and 1 electrons and
    // charge 1 leave ne = 7.
    int ne = -mol->frag_charge[0];
    for (int a = 0; a < N; ++a) ne += s.o[mol->z[a]];
    const int nf = dm_function_offsets(mol->z, s.l, N, nullptr);
    s.natom[m] = N;
    s.atoms += N;
    s.pairs += N * (N - 1) / 2;
    // A symmetric density of nf functions is packed into nf (nf + 1) / 2 doubles. The sum is kept
    // in 64 bits because it grows with the square of the molecule size.
    s.nd += static_cast<long long>(nf) * (nf + 1) / 2;
    std::printf(" %-24s %-16s N=%2d Ne=%3d Nf=%3d\n", s.name(m), bm_formula_text(mol->z, N), N, ne,
                nf);
  }
  std::printf(" %5d atoms\n %5d bonds\n", s.atoms, s.pairs);
  std::printf(" ND = %lld\n", s.nd);
}

// Master: the density of every molecule from the orbitals of its data file.
void dm_type_read_densities(dm_type_set& s) {
  s.offsets.clear();
  s.coords.clear();
  // Start of the current molecule's density. It advances just as locate() later computes
  // density_at, so both describe the same layout.
  long long at = 0;
  for (int m = 0; m < s.count; ++m) {
    const molecule_rec* mol = s.mols[m];
    const int N = mol->natom;
    std::vector<int> off(static_cast<std::size_t>(N) + 1);
    const int nf = dm_function_offsets(mol->z, s.l, N, off.data());
    int ne = -mol->frag_charge[0];
    for (int a = 0; a < N; ++a) ne += s.o[mol->z[a]];
    const int M = mol->frag_mult[0];
    // Whole electron counts of both spins within the functions.
    if (M < 1 || (ne + M - 1) % 2 != 0 || ne - M + 1 < 0 || (ne + M - 1) / 2 > nf) {
      std::printf(" %-24s multiplicity %d does not fit %d electrons in %d functions\n", s.name(m),
                  M, ne, nf);
      run_abort();
    }
    // na - nb = M - 1 and na + nb = ne. Nine electrons with M = 2 give na = 5 and nb = 4; the test
    // above has ensured that the halves are whole, not negative and no larger than nf.
    const int na = (ne + M - 1) / 2, nb = na - M + 1;
    fit_ref_rec ref;
    // The occupation numbers are set before the reader is called with the record.
    ref.n_alpha = na;
    ref.n_beta = nb;
    const int nfr = qm_fit_read_reference(s.path(m), &ref, mol, nullptr, nullptr, s.l, 0.0, 0);
    // The loops below step through the orbitals by nf, so a file with another basis size cannot be
    // used.
    if (nfr != nf) {
      std::printf(" %-24s Nf=%d|%d\n", s.name(m), nfr, nf);
      run_abort();
    }
    // Without a beta matrix the orbitals are those of a closed shell: an
    // open shell cannot be formed from them.
    if (ref.single && M != 1) {
      std::printf(" %-24s multiplicity %d needs the beta matrix fb of group mbf (all zero or"
                  " absent)\n",
                  s.name(m), M);
      run_abort();
    }
    const long long np = static_cast<long long>(nf) * (nf + 1) / 2;
    double* D = s.density + at;
    std::fill(D, D + np, 0.0);
    at += np;
    // Adds the outer product of each occupied orbital with itself, lower triangle only. Orbitals
    // lie one after another with nf coefficients each.
    auto add = [&](const double* vectors, int occupied) {
      for (int k = 0; k < occupied; ++k) {
        const double* c = vectors + static_cast<long long>(k) * nf;
        for (int r = 0; r < nf; ++r)
          for (int q = 0; q <= r; ++q) D[r * (r + 1) / 2 + q] += c[r] * c[q];
      }
    };
    add(ref.eigenvectors.data(), na);
    // A closed shell has equal spins, so doubling the alpha density stands for adding beta.
    // Otherwise the beta orbitals follow the nf x nf alpha block.
    if (ref.single)
      for (long long k = 0; k < np; ++k) D[k] *= 2.0;
    else
      add(ref.eigenvectors.data() + static_cast<long long>(nf) * nf, nb);
    // Offsets and coordinates are appended in molecule order, the order locate() assumes.
    s.offsets.insert(s.offsets.end(), off.begin(), off.end());
    s.coords.insert(s.coords.end(), mol->coords, mol->coords + 3 * N);
    std::printf(" %-24s Nf=%3d\n", s.name(m), nf);
  }
}

// Master: the atom and bond entries, sorted, with their listings.
void dm_type_entries(dm_type_set& s) {
  s.atom_entries.resize(static_cast<std::size_t>(s.atoms));
  int at = 0;
  for (int m = 0; m < s.count; ++m) {
    const molecule_rec* mol = s.mols[m];
    // Each call fills the next stretch of the array, and m is stored in the entries so that they
    // can be traced to their molecule after sorting.
    at += dm_atom_entries(s.atom_entries.data() + at, s.density_of(m), s.offsets_of(m), mol->z,
                          s.l, mol->natom, m);
    std::printf(" %-24s %3d\n", s.name(m), mol->natom);
  }
  auto sort_entries = [](auto& v, int (*cmp)(const void*, const void*)) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const int n = static_cast<int>(v.size());
    std::vector<int> idx(static_cast<std::size_t>(n)), work(idx.size());
    // The sort orders indices, and the records are then copied once into their final places.
    vec_sort_index_cmp(v.data(), idx.data(), work.data(), cmp, static_cast<int>(sizeof(T)), n);
    std::vector<T> sorted(v.size());
    for (int i = 0; i < n; ++i) sorted[i] = v[idx[i]];
    v.swap(sorted);
  };
  // The class starts are found from changes between neighbours, so both entry lists have to be
  // sorted before they are sent out.
  sort_entries(s.atom_entries, dm_compare_atom_entries);
  for (const dm_atom_entry_rec& e : s.atom_entries)
    std::printf(" %-24s %2s %2d %9.6lf\n", s.name(e.molecule), mol_element_symbol(e.z), e.atom,
                e.population);

  s.bond_entries.clear();
  for (int m = 0; m < s.count; ++m) {
    const molecule_rec* mol = s.mols[m];
    const int N = mol->natom;
    // Room for every pair of the molecule, the most that can be kept. The extra element keeps the
    // array non-empty for a single atom.
    std::vector<dm_bond_entry_rec> e(static_cast<std::size_t>(N) * (N - 1) / 2 + 1);
    const double* x = s.coords.data() + s.coord_at[m];
    const int kept = dm_bond_entries(e.data(), s.density_of(m), x, s.offsets_of(m), mol->z, s.l,
                                     DM_TYPE_BOND_THRESHOLD, N, m);
    // Only the kept entries are taken over; the rest of the temporary array is unused room.
    s.bond_entries.insert(s.bond_entries.end(), e.begin(), e.begin() + kept);
    std::printf(" %-24s %3d\n", s.name(m), kept);
  }
  sort_entries(s.bond_entries, dm_compare_bond_entries);
  for (const dm_bond_entry_rec& e : s.bond_entries)
    std::printf(" %-24s %2s %2s %2d %2d %9.6lf\n", s.name(e.molecule), mol_element_symbol(e.z_a),
                mol_element_symbol(e.z_b), e.a, e.b, e.value);
  // This bond count is the number above the threshold, unlike the count of all pairs printed when
  // the molecules were read.
  std::printf(" %5d atoms\n %5d bonds\n", s.atoms, static_cast<int>(s.bond_entries.size()));
}

// Collective: stops every process when the master's smallest distance is
// negative (a search that did not converge).
void dm_type_check_distances(const std::vector<double>& R) {
  // Only the master judges the distances. The verdict is then broadcast, so all processes leave
  // together instead of some waiting in a later collective call.
  int bad = 0;
  if (run_state.master && !R.empty() && *std::min_element(R.begin(), R.end()) < 0.0) bad = 1;
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) {
    if (run_state.master) std::printf(" error!\n");
    run_stop_all();
  }
}

// Master: "R:" with the strictly packed matrix, then each object's row.
template <class Label> void dm_type_print_rows(const std::vector<double>& R, int n, Label label) {
  std::printf("R:\n");
  // Row i of the strict triangle has i values, which is row i - 1 of an ordinary packed matrix of
  // order n - 1. Three objects have pairs (1,0), (2,0), (2,1), printed as a matrix of order 2.
  if (n > 1) out_print_matrix(R.data(), n - 1, 0, 0);
  for (int i = 0; i < n; ++i) {
    label(i);
    for (int j = 0; j < i; ++j) std::printf(" %12.8lf", R[static_cast<long long>(i) * (i - 1) / 2 + j]);
    std::printf("\n");
  }
}

// The strictly packed distances of n blocks of size doubles, pair (i, j)
// at i (i - 1) / 2 + j as distance(block j, block i); the pairs are dealt
// round the processes and summed, so every process holds all of them.
template <class Distance>
std::vector<double> dm_type_pair_distances(const double* blocks, int n, int size, Distance distance) {
  const long long np = static_cast<long long>(n) * (n - 1) / 2;
  std::vector<double> R(static_cast<std::size_t>(np), 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const long long p = static_cast<long long>(i) * (i - 1) / 2 + j;
      // With three processes, rank 1 takes pairs 1, 4, 7 and so on. Pairs left to others stay
      // zero, so the sum below yields each distance unchanged.
      if (p % run_state.nproc != run_state.rank) continue;
      // The lower index is passed first, and callers that print or compare must expect that order.
      R[p] = distance(j, i, blocks + static_cast<long long>(j) * size, blocks + static_cast<long long>(i) * size);
    }
  // Every process must take part, even one that was dealt no pair. A class with a single member
  // has no pairs and skips the call everywhere.
  if (np > 0) message_long(R.data(), np, MSG_DOUBLE, 0, '+');
  return R;
}

void dm_type_atom_classes(const dm_type_set& s, const std::vector<int>& starts) {
  const int K = static_cast<int>(starts.size()) - 1;
  for (int c = 0; c < K; ++c) {
    const int first = starts[c], n = starts[c + 1] - first;
    const dm_atom_entry_rec& e0 = s.atom_entries[first];
    // All entries of a class share one element and so one L, and the first entry gives the block
    // size for all. L = 1 means w = 4 functions and wp = 10 packed values.
    const int L = e0.L, w = (L + 1) * (L + 1), wp = w * (w + 1) / 2;
    const MemDoubles blocks(static_cast<long long>(n) * wp);
    for (int i = 0; i < n; ++i) {
      const dm_atom_entry_rec& e = s.atom_entries[first + i];
      // Each process cuts the blocks out of its own copy of the densities, so none have to be
      // sent.
      dm_extract_atom_block(blocks.data() + static_cast<long long>(i) * wp, s.density_of(e.molecule),
                            s.offsets_of(e.molecule), e.atom);
    }
    if (run_state.master) {
      std::printf("\n q=%3d L=%d\n", e0.z, L);
      for (int i = 0; i < n; ++i) {
        const dm_atom_entry_rec& e = s.atom_entries[first + i];
        std::printf(" %-24s %2d\n", s.name(e.molecule), e.atom + 1);
        out_print_matrix(blocks.data() + static_cast<long long>(i) * wp, w, 0, 0);
      }
    }
    const std::vector<double> R =
        dm_type_pair_distances(blocks.data(), n, wp, [&](int j, int i, const double* bj, const double* bi) {
          // Both modes of the block distance are computed and printed, and the smaller one becomes
          // the distance of the pair.
          const double r0 = dm_atom_block_distance(nullptr, bj, bi, 0, L);
          const double r1 = dm_atom_block_distance(nullptr, bj, bi, 1, L);
          std::printf("i=%3d j=%3d r=%12.10lf,%12.10lf\n", j + 1, i + 1, r0, r1);
          return std::min(r0, r1);
        });
    if (run_state.master)
      dm_type_print_rows(R, n, [&](int i) {
        const dm_atom_entry_rec& e = s.atom_entries[first + i];
        std::printf(" %-24s %2d :", s.name(e.molecule), e.atom + 1);
      });
    // The check comes after the printout, so the table is available when a negative distance stops
    // the job. It stands outside the master branch because all processes must call it.
    dm_type_check_distances(R);
  }
}

void dm_type_bond_classes(const dm_type_set& s, const std::vector<int>& starts) {
  const int K = static_cast<int>(starts.size()) - 1;
  for (int c = 0; c < K; ++c) {
    const int first = starts[c], n = starts[c + 1] - first;
    const dm_bond_entry_rec& e0 = s.bond_entries[first];
    // The block has wa rows for atom a and wb columns for atom b. The smaller atomic number is a,
    // so both dimensions are the same throughout the class.
    const int La = e0.L_a, Lb = e0.L_b, wa = (La + 1) * (La + 1), wb = (Lb + 1) * (Lb + 1);
    const int size = wa * wb;
    const MemDoubles blocks(static_cast<long long>(n) * size);
    for (int i = 0; i < n; ++i) {
      const dm_bond_entry_rec& e = s.bond_entries[first + i];
      double* b = blocks.data() + static_cast<long long>(i) * size;
      dm_extract_bond_block(b, s.density_of(e.molecule), s.offsets_of(e.molecule), e.a, e.b);
      // Blocks are turned to the axis of their own bond before they are compared, so the
      // orientation of the molecule in space drops out of the distance.
      dm_rotate_block_to_axis(b, e.r, La, Lb);
    }
    if (run_state.master) {
      std::printf("\n q=%3d,%3d L=%d,%d\n", e0.z_a, e0.z_b, La, Lb);
      for (int i = 0; i < n; ++i) {
        const dm_bond_entry_rec& e = s.bond_entries[first + i];
        std::printf(" %-24s %2d %2d\n", s.name(e.molecule), e.a + 1, e.b + 1);
        out_print_matrix(blocks.data() + static_cast<long long>(i) * size, wa, wb, 0);
      }
    }
    // With two equal elements the choice of a and b rests on the atom index alone, so two more
    // modes are tried; different elements have a fixed order and need just modes 0 and 1.
    const int modes = e0.z_a == e0.z_b ? 4 : 2;
    const std::vector<double> R =
        dm_type_pair_distances(blocks.data(), n, size, [&](int, int, const double* bj, const double* bi) {
          double r = dm_bond_block_distance(nullptr, bj, bi, 0, La, Lb);
          // The distance is the smallest over the allowed modes, starting from mode 0.
          for (int mode = 1; mode < modes; ++mode)
            r = std::min(r, dm_bond_block_distance(nullptr, bj, bi, mode, La, Lb));
          return r;
        });
    if (run_state.master)
      dm_type_print_rows(R, n, [&](int i) {
        const dm_bond_entry_rec& e = s.bond_entries[first + i];
        std::printf(" %-24s %2d %2d :", s.name(e.molecule), e.a + 1, e.b + 1);
      });
    // The embedding reads the distances as squared lengths, so negative ones are stopped before
    // it.
    dm_type_check_distances(R);

    std::vector<double> X(static_cast<std::size_t>(3) * n, 0.0);
    // Called on all processes because its eigen-solver is collective. The coordinates stay zero
    // away from the master, which alone goes on to print.
    dm_mds_embedding(X.data(), R.data(), n, 3);
    if (!run_state.master) continue;
    std::printf("\n");
    for (int i = 1; i < n; ++i) {
      for (int j = 0; j < i; ++j) {
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k) d2 += (X[3 * i + k] - X[3 * j + k]) * (X[3 * i + k] - X[3 * j + k]);
        // The residual compares the distance with the squared length between the embedded points.
        // Zero means that three dimensions reproduce the pair; a distance of 4 embedded at length
        // 1.9 leaves 4 - 3.61 = 0.39.
        std::printf(" %9.6lf", R[static_cast<long long>(i) * (i - 1) / 2 + j] - d2);
      }
      std::printf("\n");
    }
    // The points are written as a molecule group, one line per bond, with coordinates enlarged by
    // 100 and a label naming the molecule and its two atoms from 1.
    std::printf("$molecule\n cart\n");
    for (int i = 0; i < n; ++i) {
      const dm_bond_entry_rec& e = s.bond_entries[first + i];
      std::printf("2 %12.8lf %12.8lf %12.8lf type=%s_%d_%d\n", 100.0 * X[3 * i], 100.0 * X[3 * i + 1],
                  100.0 * X[3 * i + 2], s.name(e.molecule), e.a + 1, e.b + 1);
    }
    std::printf("$end\n");
  }
}

} // namespace

// The master reads and sorts while the other processes receive the results by broadcast; the
// distance work is then shared. All processes must pass through the same sequence of broadcasts,
// with sizes sent before the arrays that depend on them.
void dm_type_run(std::FILE* input, dm_molecule_file_reader read) {
  dm_type_set s;
  const bool master = run_state.master != 0;
  run_master_alone();
  if (master) dm_type_read_settings(input, s);
  run_master_done();
  int head[2] = {s.ab, s.count};
  message(head, 2, MSG_INT, 0, 'b');
  s.ab = head[0];
  s.count = head[1];
  // The count sizes everything below, so the job stops on all processes when there is no molecule.
  if (s.count < 1) run_stop_all();

  // The molecules stay on the memory stack below every later block of the
  // job and go last.
  struct molecules_release {
    const dm_type_set& s;
    ~molecules_release() {
      // Locals are destroyed in reverse order: the density block, declared later, is already
      // released here, while s, declared earlier, still holds the list. Processes other than the
      // master have an empty list and do nothing.
      if (!s.mols.empty()) mem(s.mols.front(), 0, -1);
    }
  } release_molecules{s};
  run_master_alone();
  if (master) dm_type_read_molecules(s, read);
  run_master_done();
  // Sent as 64-bit values because nd may exceed an int; atoms and pairs travel along and are
  // narrowed again.
  long long totals[3] = {s.atoms, s.pairs, s.nd};
  message(totals, 3, MSG_LONG, 0, 'b');
  s.atoms = static_cast<int>(totals[0]);
  s.pairs = static_cast<int>(totals[1]);
  s.nd = totals[2];
  // All processes allocate the full density array. It has to exist before the master fills it
  // through s.density.
  const MemDoubles density(s.nd);
  s.density = density.data();
  run_master_alone();
  if (master) dm_type_read_densities(s);
  run_master_done();
  dm_type_bcast(s.natom, MSG_INT, s.count);
  // Every molecule adds one closing offset, so molecules of 3 and 2 atoms send 5 + 2 = 7 values.
  dm_type_bcast(s.offsets, MSG_INT, s.atoms + s.count);
  if (s.nd > 0) message_long(s.density, s.nd, MSG_DOUBLE, 0, 'b');
  dm_type_bcast(s.coords, MSG_DOUBLE, 3LL * s.atoms);
  // Possible only now that all processes have the atom counts and offsets. The entry listing and
  // the class routines find their data through these positions.
  s.locate();

  if (master) dm_type_entries(s);
  // The number of kept bonds is known to the master alone, so it is sent before the other
  // processes size their lists.
  int counts[2] = {s.atoms, static_cast<int>(s.bond_entries.size())};
  message(counts, 2, MSG_INT, 0, 'b');
  s.atom_entries.resize(static_cast<std::size_t>(counts[0]));
  s.bond_entries.resize(static_cast<std::size_t>(counts[1]));
  dm_type_bcast_bytes(s.atom_entries.data(), static_cast<long long>(counts[0]) * sizeof(dm_atom_entry_rec));
  dm_type_bcast_bytes(s.bond_entries.data(), static_cast<long long>(counts[1]) * sizeof(dm_bond_entry_rec));

  // The first pass counts the classes and the second fills arrays of that size plus the closing
  // entry. Each process repeats this on identical lists and gets identical classes.
  const int Ka = dm_atom_class_starts(s.atom_entries.data(), counts[0], nullptr);
  const int Kb = dm_bond_class_starts(s.bond_entries.data(), counts[1], nullptr);
  std::vector<int> atom_starts(static_cast<std::size_t>(Ka) + 1), bond_starts(static_cast<std::size_t>(Kb) + 1);
  dm_atom_class_starts(s.atom_entries.data(), counts[0], atom_starts.data());
  dm_bond_class_starts(s.bond_entries.data(), counts[1], bond_starts.data());
  if (master) {
    std::printf(" Ka=%d Kb=%d\n", Ka, Kb);
    out_print_int_matrix(atom_starts.data(), 1, -(Ka + 1), 0);
    out_print_int_matrix(bond_starts.data(), 1, -(Kb + 1), 0);
  }
  // Both routines contain collective calls; ab was broadcast, so all processes take the same
  // branches.
  if (s.ab & 1) dm_type_atom_classes(s, atom_starts);
  if (s.ab & 2) dm_type_bond_classes(s, bond_starts);
}

// The job form of the run, with its input groups taken from standard input.
void dm_type_job(dm_molecule_file_reader read) { dm_type_run(stdin, read); }

const InpGroupTable inp_table_dmtype = inp_group_table("dmtype", "dmtype", "DMTYPE", kDmtypeKeys);
const InpGroupTable inp_table_atoms_dmtype =
    inp_group_table("atoms", "atoms-dmtype", "DMTYPE: the element tables", kAtomsDmtypeKeys);

} // namespace talvero
