// Molecular records derived from the atomic solutions in the shell sets.
#include "scf/atom/atomic_records.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Column boundaries b0 .. b4 of one atom's orbital classes. b2 is kept
// inside [0, b3] so that a class never has a negative width.
void class_bounds(const shell_set_rec* set, int bound[5]) {
  const int lv = set->l_star + 1;
  bound[0] = 0;
  bound[1] = set->nf_core;
  bound[3] = set->nf_active;
  bound[2] = std::clamp(set->nf_active - lv * lv, 0, set->nf_active);
  bound[4] = set->nf;
}

// Angular momentum of an orbital column: that of the shell holding its
// largest coefficient (a stored atomic orbital lives in the shells of one l).
int column_l(const shell_set_rec* set, const double* column) {
  int best = 0;
  for (int r = 1; r < set->nf; ++r)
    if (std::fabs(column[r]) > std::fabs(column[best])) best = r;
  int s = 0;
  while (s + 1 < set->ns && set->shell_first[s + 1] <= best) ++s;
  return set->ns > 0 ? set->shell_l[s] : 0;
}

// Valence columns [first, first + count) of the atom in the order
// l = 0 .. l*, each l keeping its columns in stored order. Stops the run
// when they are not one complete shell (2l + 1 columns) per l.
std::vector<int> valence_order(const shell_set_rec* set, int atom, int first, int count) {
  const i64 nf = set->nf;
  std::vector<int> l_of(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    l_of[static_cast<std::size_t>(k)] = column_l(set, set->work + (first + k) * nf);
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(count));
  for (int l = 0; l <= set->l_star; ++l) {
    int found = 0;
    for (int k = 0; k < count; ++k)
      if (l_of[static_cast<std::size_t>(k)] == l) {
        order.push_back(first + k);
        ++found;
      }
    if (found != 2 * l + 1) {
      std::printf("\n atom %d: the valence orbitals are not one shell per l (l = %d: %d)\n",
                  atom + 1, l, found);
      run_abort();
    }
  }
  if (static_cast<int>(order.size()) != count) {
    std::printf("\n atom %d: the valence orbitals are not one shell per l (%d of %d placed)\n",
                atom + 1, static_cast<int>(order.size()), count);
    run_abort();
  }
  return order;
}

// Master-side copies shared by the records: loaded molecule and basis.
// Collective: every process loads the molecule and the basis; the callers'
// work on them is the master's, inside run_master_only, so that its stops
// end every process.
struct Loaded {
  molecule_rec* mol;
  basis_rec* basis;
  Loaded(const char* molecule, const char* basis_name)
      : mol(mol_load(1, molecule)), basis(bas_load(1, basis_name, mol)) {}
  ~Loaded() { mem(mol, 0, -1); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

} // namespace

int scf_atomic_orbital_blocks(double* matrix, double* energies, const basis_rec* basis, int a,
                              int b) {
  const i64 nbf = basis->nf;
  int column = 0;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    int bound[5];
    class_bounds(set, bound);
    const int first = bound[a], count = std::max(0, bound[b] - bound[a]);
    std::vector<int> cols;
    if (a == 2 && b == 3) {
      cols = valence_order(set, i, first, count);
    } else {
      cols.resize(static_cast<std::size_t>(count));
      for (int k = 0; k < count; ++k) cols[static_cast<std::size_t>(k)] = first + k;
    }
    const i64 nf = set->nf, row0 = basis->atom_first[i];
    for (int c : cols) {
      double* out = matrix + column * nbf;
      vec_fill(out, nbf, 0.0);
      vec_copy(out + row0, set->work + c * nf, nf);
      if (energies) energies[column] = set->work_v1[c];
      ++column;
    }
  }
  return column;
}

int scf_atomic_orbital_spinor_blocks(double* matrix, double* energies, const basis_rec* basis,
                                     int a, int b) {
  const i64 rows = 2 * static_cast<i64>(basis->nf);
  int column = 0;
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* set = basis->sets[i];
    int bound[5];
    class_bounds(set, bound);
    const i64 d = 2 * static_cast<i64>(set->nf), row0 = 2 * static_cast<i64>(basis->atom_first[i]);
    const int first = 2 * bound[a], count = std::max(0, 2 * (bound[b] - bound[a]));
    for (int k = 0; k < count; ++k) {
      double* out = matrix + 2 * column * rows;
      vec_fill(out, 2 * rows, 0.0);
      const double* src = set->work + (first + k) * d;
      for (i64 r = 0; r < d; ++r) out[2 * (row0 + r)] = src[r];
      if (energies) energies[column] = set->work_v1[first + k];
      ++column;
    }
  }
  return column;
}

void scf_store_core_orbitals(const char* molecule, const char* basis, const char* name) {
  Loaded in(molecule, basis);
  run_master_only([&] {
    const i64 n = static_cast<i64>(in.basis->nf) * in.basis->nf_core;
    double* c = mem_take_doubles(std::max<i64>(n, 1));
    scf_atomic_orbital_blocks(c, nullptr, in.basis, 0, 1);
    rec_write(name, 0, c, 8 * n);
  });
}

void scf_store_core_spinors(const char* molecule, const char* basis, const char* name) {
  Loaded in(molecule, basis);
  run_master_only([&] {
    // (2 nbf) x (2 core) complex numbers, two doubles each.
    const i64 n = 8 * static_cast<i64>(in.basis->nf) * in.basis->nf_core;
    double* c = mem_take_doubles(std::max<i64>(n, 1));
    scf_atomic_orbital_spinor_blocks(c, nullptr, in.basis, 0, 1);
    rec_write(name, 0, c, 8 * n);
  });
}

void scf_store_atomic_orbital_blocks(const char* molecule, const char* basis, const char* name,
                                     int* inner, int* valence) {
  Loaded in(molecule, basis);
  const basis_rec* bas = in.basis;
  const int v = bas->lstar_sum, i = bas->nf_active - v;
  *inner = i;
  *valence = v;
  run_master_only([&] {
    const i64 nbf = bas->nf;
    double* c = mem_take_doubles(std::max<i64>(nbf * nbf, 1));
    // Each class must fill exactly the columns the totals give it.
    std::vector<double> part(static_cast<std::size_t>(std::max<i64>(nbf * nbf, 1)));
    const int starts[3] = {0, i, i + v}, ends[3] = {i, i + v, static_cast<int>(nbf)};
    const int ranges[3][2] = {{0, 2}, {2, 3}, {3, 4}};
    for (int k = 0; k < 3; ++k) {
      const int written = scf_atomic_orbital_blocks(part.data(), nullptr, bas, ranges[k][0], ranges[k][1]);
      if (written != ends[k] - starts[k]) {
        std::printf("\n atomic orbital classes: %d columns of class (%d, %d), %d expected\n", written,
                    ranges[k][0], ranges[k][1], ends[k] - starts[k]);
        run_abort();
      }
      vec_copy(c + starts[k] * nbf, part.data(), static_cast<i64>(written) * nbf);
    }
    rec_write(name, 0, c, 8 * nbf * nbf);
  });
}

void scf_store_function_classes(const char* molecule, const char* basis, const char* n_cov,
                                const char* n_o1) {
  Loaded in(molecule, basis);
  run_master_only([&] {
    const basis_rec* bas = in.basis;
    const int nbf = bas->nf;
    std::vector<int> index(static_cast<std::size_t>(std::max(nbf, 1)));
    int* core = index.data();
    int* active = core + bas->nf_core;
    int* rest = core + bas->nf_active;
    i64 pc = 0, pa = 0, pr = 0;
    for (int i = 0; i < bas->natom; ++i) {
      const shell_set_rec* set = bas->sets[i];
      const int first = bas->atom_first[i];
      // Functions that the per-l counts class as core and as active.
      int nc = 0, na = 0;
      for (int l = 0; l <= set->lmax; ++l)
        for (int r = 0; r < set->l_count[l]; ++r) {
          if (r < set->l_core[l])
            nc += 2 * l + 1;
          else if (r < set->l_active[l])
            na += 2 * l + 1;
        }
      if (nc == set->nf_core && nc + na == set->nf_active) {
        bas_shell_class_lists(core + pc, active + pa, rest + pr, set, first);
        pc += nc;
        pa += na;
        pr += set->nf - set->nf_active;
      } else if (set->nf_core == 0 && set->nf_active == 0) {
        // An atom without atomic orbitals (atomic number stored negative): all
        // its functions are in the rest, where the totals leave room for them.
        for (int f = 0; f < set->nf; ++f) rest[pr++] = first + f;
      } else {
        std::printf("\n atom %d: shell classes (%d core, %d active functions) disagree with its "
                    "counts (%d, %d)\n",
                    i + 1, nc, nc + na, set->nf_core, set->nf_active);
        run_abort();
      }
    }
    rec_write(n_cov, 0, index.data(), 4LL * nbf);
    std::vector<double> occ(static_cast<std::size_t>(std::max(nbf, 1)));
    bas_atomic_occupations(occ.data(), bas->sets, bas->natom);
    rec_write(n_o1, 0, occ.data(), 8LL * nbf);
  });
}

void scf_store_atomic_density(const char* molecule, const char* basis, const char* name) {
  Loaded in(molecule, basis);
  run_master_only([&] {
    const basis_rec* bas = in.basis;
    const i64 nbf = bas->nf, npk = nbf * (nbf + 1) / 2;
    double* D = mem_take_doubles(std::max<i64>(npk, 1));
    vec_fill(D, npk, 0.0);
    double* B = mem_take_doubles(std::max<i64>(static_cast<i64>(bas->nf_max) * (bas->nf_max + 1) / 2, 1));
    int s = 0;
    for (int i = 0; i < bas->natom; ++i) {
      const shell_set_rec* set = bas->sets[i];
      const int nf = set->nf;
      vec_fill(B, static_cast<i64>(nf) * (nf + 1) / 2, 0.0);
      for (int j = 0; j < set->nf_active; ++j) {
        const double* cj = set->work + static_cast<i64>(j) * nf;
        mat_rank_update(B, cj, cj, nf, nf, 0, set->work_v2[j], 1.0);
      }
      mat_packed_sub_block_copy(D, B, s, nf, 0);
      s += nf;
    }
    rec_write(name, 0, D, 8 * npk);
  });
}

} // namespace talvero
