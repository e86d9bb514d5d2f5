// Basis records: building, normalising, laying out, storing and loading
// shell sets and molecular bases, and the small utilities that walk them.
#include "molecule/basis_record.hpp"

#include "molecule/molecule_record.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/sorting.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Advances the cursor by count elements and hands out the old position. It neither aligns nor
// clears, so callers place their doubles before their ints.
template <class T>
T* take_basis_record(char*& at, i64 count) {
  T* p = reinterpret_cast<T*>(at);
  at += count * static_cast<i64>(sizeof(T));
  return p;
}

// Work dimension of a set: nf, doubled for the Dirac-Coulomb Hamiltonians.
i64 work_dim(int four, int nf) { return four > 1 ? 2 * static_cast<i64>(nf) : nf; }

// Rounds up to a multiple of 8: 796 becomes 800, and 800 stays.
i64 round8(i64 bytes) { return (bytes + 7) / 8 * 8; }

// Table slots of n + 1 shell-set pointers, rounded up to an even count.
i64 table_slots(int n) { return (static_cast<i64>(n) + 2) / 2 * 2; }

shell_set_rec* set_at(char* p) { return reinterpret_cast<shell_set_rec*>(p); }

// Sets every pointer of a basis block whose header (natom, nshell) and
// shell sets (their size fields) are in place: the table, the sets' own
// pointers, the per-atom doubles and the integer tables.
void lay_out(basis_rec* b) {
  char* base = reinterpret_cast<char*>(b);
  const int n = b->natom;
  b->sets = reinterpret_cast<shell_set_rec**>(base + sizeof(basis_rec));
  // The table has n + 1 pointers padded to an even count, so n = 2 and n = 3 both take 4 slots.
  // bas_build copies the sets to this same offset, so both places must agree.
  char* at = base + sizeof(basis_rec) + 8 * table_slots(n);
  for (int a = 0; a < n; ++a) {
    b->sets[a] = set_at(at);
    bas_shell_set_pointers(b->sets[a]);
    // The size field, already a multiple of 8, leads to the next set and keeps its doubles
    // aligned. It has to be valid before this loop runs.
    at += b->sets[a]->size;
  }
  // The last entry marks the end of the sets and is not a set itself; the per-atom doubles begin
  // at that address.
  b->sets[n] = set_at(at);
  b->atom_radius2 = take_basis_record<double>(at, n);
  b->atom_first = take_basis_record<int>(at, n + 1);
  b->atom_active = take_basis_record<int>(at, n + 1);
  b->atom_nf2 = take_basis_record<int>(at, n + 1);
  b->atom_first_shell = take_basis_record<int>(at, n + 1);
  b->shell_first = take_basis_record<int>(at, static_cast<i64>(b->nshell) + 1);
}

} // namespace

int bas_shell_set_size(int four, int lmax, int ne, int ns, int nf) {
  // Counted in 4-byte words and in 64 bits, since the products can exceed an int. The terms follow
  // the arrays of bas_shell_set_pointers: 9 * ne * ns is four double matrices and one int table, 7
  // * ne two double and three int arrays. An array added there needs its term here.
  const i64 d = work_dim(four, nf);
  const i64 words = 67 + 2 * d * d + 4 * d + 7 * static_cast<i64>(ne) +
                    9 * static_cast<i64>(ne) * ns + 2 * static_cast<i64>(ns) + 5 * lmax;
  const i64 bytes = round8(4 * words);
  // The size is kept in an int field of the record, so anything larger stops the run instead of
  // being cut.
  if (bytes > INT_MAX) {
    std::printf("\n shell set too large: %d exponents, %d shells, %d functions\n", ne, ns, nf);
    run_abort();
  }
  return static_cast<int>(bytes);
}

i64 bas_record_size(int n, int nshell, i64 set_bytes) {
  // Has to cover everything lay_out places; set_bytes is the sum of the sets' own size fields.
  return static_cast<i64>(sizeof(basis_rec)) + 8 * table_slots(n) + 8 * static_cast<i64>(n) +
         4 * (static_cast<i64>(nshell) + 5 * static_cast<i64>(n) + 6) + set_bytes;
}

void bas_shell_set_pointers(shell_set_rec* set) {
  // The array lengths come from the header, so lmax, ne, ns, nf and four must be set first. After
  // a set is copied, its pointers still refer to the source until this has run.
  const i64 ne = set->ne, ns = set->ns, l1 = set->lmax + 1;
  const i64 d = work_dim(set->four, set->nf);
  char* at = reinterpret_cast<char*>(set) + sizeof(shell_set_rec);
  set->exponent = take_basis_record<double>(at, ne);
  set->c1 = take_basis_record<double>(at, ne * ns);
  set->c2 = take_basis_record<double>(at, ne * ns);
  set->c3 = take_basis_record<double>(at, ne * ns);
  set->c4 = take_basis_record<double>(at, ne * ns);
  // These two are aliases of matrices 1 and 2, not storage of their own, and each call sets them
  // back to those matrices.
  set->coef_a = set->c1;
  set->coef_b = set->c2;
  set->exp_radius2 = take_basis_record<double>(at, ne);
  set->work = take_basis_record<double>(at, d * d);
  set->work_v1 = take_basis_record<double>(at, d);
  set->work_v2 = take_basis_record<double>(at, d);
  set->exp_lmax = take_basis_record<int>(at, ne);
  set->exp_lmin = take_basis_record<int>(at, ne);
  set->shell_l = take_basis_record<int>(at, ns);
  set->shell_first = take_basis_record<int>(at, ns + 1);
  set->exp_nshell = take_basis_record<int>(at, ne);
  set->exp_shells = take_basis_record<int>(at, ne * ns);
  set->l_count = take_basis_record<int>(at, l1);
  set->l_first = take_basis_record<int>(at, l1 + 1);
  set->l_active = take_basis_record<int>(at, l1);
  set->l_core = take_basis_record<int>(at, l1);
  set->l_electrons = take_basis_record<int>(at, l1);
}

shell_set_rec* bas_shell_set_build(const shell_input_rec* shells, int count, int four) {
  // Counts and the distinct exponents in order of first appearance.
  int nf = 0, lmax = -1;
  i64 nprim = 0;
  // The sum over all shells is an upper bound for the distinct exponents, enough to avoid
  // regrowing the vector.
  for (int k = 0; k < count; ++k) nprim += shells[k].n;
  std::vector<double> distinct;
  distinct.reserve(static_cast<std::size_t>(nprim));
  for (int k = 0; k < count; ++k) {
    nf += 2 * shells[k].L + 1;
    lmax = std::max(lmax, shells[k].L);
    for (int p = 0; p < shells[k].n; ++p) {
      const double a = shells[k].exponent[p];
      // A search result equal to the length means not found, so an exponent shared by several
      // shells is stored once.
      if (vec_find_double(distinct.data(), static_cast<i64>(distinct.size()), a) ==
          static_cast<i64>(distinct.size()))
        distinct.push_back(a);
    }
  }
  const int ne = static_cast<int>(distinct.size());
  const int ns = count;
  const int size = bas_shell_set_size(four, lmax, ne, ns, nf);

  auto* set = static_cast<shell_set_rec*>(mem(nullptr, size, 1));
  // The zeros carry meaning: a matrix entry no shell fills must read as 0, which the loops below
  // take as "exponent not in this shell". Tables not filled here, such as l_electrons, start at 0
  // as well.
  std::memset(static_cast<void*>(set), 0, static_cast<std::size_t>(size));
  set->size = size;
  set->four = four;
  set->lmax = lmax;
  set->ne = ne;
  set->ns = ns;
  set->nf = nf;
  set->nf_active = nf;
  set->nf_core = 0;
  set->l_star = 0;
  // Must follow both the clearing, which would wipe the pointers, and the counts, which determine
  // the array lengths.
  bas_shell_set_pointers(set);

  // Exponents ascending: repeated selection of the first smallest remaining.
  double* x = set->exponent;
  std::copy(distinct.begin(), distinct.end(), x);
  // Sorting has to be finished before the coefficients are placed, because their row is the
  // exponent's position in the sorted array.
  for (int i = 0; i + 1 < ne; ++i) {
    const int k = i + vec_index_min(x + i, ne - i);
    std::swap(x[i], x[k]);
  }

  // Shells by L, within L in input order; coefficients at (exponent, shell).
  double* mat[4] = {set->c1, set->c2, set->c3, set->c4};
  int s = 0, f = 0;
  // Input shells with L = 1, 0, 0 are stored as the second, the third, then the first: shell_l is
  // 0, 0, 1, shell_first is 0, 1, 2, 5 and l_first is 0, 2, 3.
  for (int L = 0; L <= lmax; ++L) {
    set->l_first[L] = s;
    for (int k = 0; k < count; ++k) {
      if (shells[k].L != L) continue;
      set->shell_l[s] = L;
      set->shell_first[s] = f;
      f += 2 * L + 1;
      for (int p = 0; p < shells[k].n; ++p) {
        // The exponent was collected above, so the search finds it. The matrices have one row per
        // exponent and one column per shell.
        const i64 e = vec_find_double(x, ne, shells[k].exponent[p]);
        for (int m = 0; m < 4; ++m) mat[m][e * ns + s] = shells[k].coef[m][p];
      }
      ++s;
    }
    set->l_count[L] = s - set->l_first[L];
    // A new set has all shells active and none in the core, in agreement with nf_active = nf and
    // nf_core = 0 above.
    set->l_active[L] = set->l_count[L];
    set->l_core[L] = 0;
  }
  // The closing entries let shells l_first[L] .. l_first[L + 1] - 1 be walked for every L; an L
  // without shells gives an empty range.
  set->l_first[lmax + 1] = s;
  set->shell_first[ns] = f;

  // Per exponent: the shells with a nonzero matrix-1 coefficient.
  int pairs = 0;
  for (int e = 0; e < ne; ++e) {
    int lo = INT_MAX, hi = 0, used = 0;
    for (int t = 0; t < ns; ++t) {
      if (set->c1[static_cast<i64>(e) * ns + t] == 0.0) continue;
      const int L = set->shell_l[t];
      lo = std::min(lo, L);
      hi = std::max(hi, L);
      // Row e is ns entries wide, but just its first exp_nshell[e] entries are filled, in
      // ascending shell order.
      set->exp_shells[static_cast<i64>(e) * ns + used++] = t;
    }
    // An exponent whose matrix-1 coefficients are all zero gets 0 for both limits instead of the
    // INT_MAX start value.
    set->exp_lmin[e] = used ? lo : 0;
    set->exp_lmax[e] = hi;
    set->exp_nshell[e] = used;
    pairs += used;
  }
  set->npairs = pairs;
  return set;
}

basis_rec* bas_build(int n, const int* set_index, const shell_set_rec* const* sets,
                     double* coords) {
  i64 set_bytes = 0;
  int nshell = 0;
  for (int a = 0; a < n; ++a) {
    // Atoms may name the same set, yet each one receives its own copy, so its size is counted once
    // per atom.
    set_bytes += sets[set_index[a]]->size;
    nshell += sets[set_index[a]]->ns;
  }
  const i64 size = bas_record_size(n, nshell, set_bytes);
  if (size > INT_MAX) {
    std::printf("\n basis record too large: %d atoms, %d shells\n", n, nshell);
    run_abort();
  }
  auto* b = static_cast<basis_rec*>(mem(nullptr, size, 1));
  std::memset(static_cast<void*>(b), 0, static_cast<std::size_t>(size));
  b->size = static_cast<int>(size);
  b->natom = n;
  b->nshell = nshell;
  // Only the pointer is kept, so the coordinates must stay in place as long as the basis uses
  // them.
  b->coords = coords;

  // Copy the sets back to back after the even-rounded pointer table.
  char* at = reinterpret_cast<char*>(b) + sizeof(basis_rec) + 8 * table_slots(n);
  for (int a = 0; a < n; ++a) {
    const shell_set_rec* src = sets[set_index[a]];
    // This also copies the size fields lay_out needs to step through the sets, along with pointers
    // into the source that lay_out then replaces.
    std::memcpy(at, src, static_cast<std::size_t>(src->size));
    at += src->size;
  }
  lay_out(b);

  // Totals and offset tables.
  int f = 0, active = 0, shell = 0, nf2 = 0;
  // Starts below any real L so that the maximum works; the other totals start from the zeros of
  // the memset.
  b->lmax = -1;
  // Every table holds the running total before the atom, and the entry after the last atom holds
  // the sum. Two atoms with 5 and 9 functions give atom_first 0, 5, 14 and atom_nf2 0, 25, 106.
  for (int a = 0; a < n; ++a) {
    const shell_set_rec* set = b->sets[a];
    b->atom_first[a] = f;
    b->atom_active[a] = active;
    b->atom_nf2[a] = nf2;
    b->atom_first_shell[a] = shell;
    // Turns the offset within the set into one within the whole basis.
    for (int s = 0; s < set->ns; ++s) b->shell_first[shell + s] = f + set->shell_first[s];
    f += set->nf;
    active += set->nf_active;
    nf2 += set->nf * set->nf;
    shell += set->ns;
    b->nf_core += set->nf_core;
    b->lstar_sum += (set->l_star + 1) * (set->l_star + 1);
    b->lmax = std::max(b->lmax, set->lmax);
    b->nf_max = std::max(b->nf_max, set->nf);
  }
  b->atom_first[n] = f;
  b->atom_active[n] = active;
  b->atom_nf2[n] = nf2;
  b->atom_first_shell[n] = shell;
  b->shell_first[nshell] = f;
  b->nf = f;
  b->nf_active = active;
  return b;
}

void bas_set_pointers(basis_rec* basis) { lay_out(basis); }

void bas_store(const char* name, const basis_rec* basis) {
  const int size = basis->size;
  // The record is the 4-byte size followed by the raw image of the block. Pointers inside it are
  // stored as they are and mean nothing until bas_load rebuilds them.
  rec_alloc(name, static_cast<i64>(size) + 4);
  rec_write(name, 0, &size, 4);
  rec_write(name, 4, basis, size);
}

basis_rec* bas_load(int broadcast, const char* name, const molecule_rec* mol) {
  int size = 0;
  // A collective load reads while the others wait: a record that is not
  // there stops every process.
  const auto read_size = [&] { rec_read(name, 0, &size, 4); };
  if (broadcast) run_master_only(read_size);
  else if (run_state.master) read_size();
  // The size travels first, because the receiving processes must allocate the block before the
  // image can arrive.
  if (broadcast) message(&size, 1, MSG_INT, 0, 'b');
  auto* b = static_cast<basis_rec*>(mem(nullptr, size, 1));
  if (run_state.master) rec_read(name, 4, b, size);
  if (broadcast) message(b, size, MSG_CHAR, 0, 'b');
  lay_out(b);
  // lay_out does not touch coords, and the loaded value is an address from the time of storing, so
  // it is replaced here, by null without a molecule.
  b->coords = mol ? mol->coords : nullptr;
  return b;
}

// With params null this only counts, so a first call can size the arrays for a second one. The
// entries point into the basis itself, and writing through them changes it. matching must be given
// whenever params is.
void bas_fit_parameters(basis_rec* basis, double* exp_like, double* coef_like, double** params,
                        double** matching, int* n_exponents, int* n_coef_slots, int* n_params) {
  int count = 0, total_ne = 0, total_nens = 0;
  // Exponents, atom by atom.
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    for (int e = 0; e < set->ne; ++e, ++count) {
      if (params) {
        params[count] = set->exponent + e;
        // exp_like holds the exponents of all atoms one after another; coef_like below holds the
        // full ne * ns matrices in the same way, zero entries included.
        matching[count] = exp_like + total_ne + e;
      }
    }
    total_ne += set->ne;
  }
  // Coefficients after the first nonzero one of every shell.
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    const int ns = set->ns;
    for (int s = 0; s < ns; ++s) {
      bool first = true;
      for (int e = 0; e < set->ne; ++e) {
        const i64 k = static_cast<i64>(e) * ns + s;
        if (set->c1[k] == 0.0) continue;
        // The first nonzero coefficient of a shell is no parameter, so a shell with three
        // contributes two. With ne = 3 and two shells having 2 and 1 nonzero coefficients,
        // n_params is 3 + 1 + 0 = 4 while n_coef_slots is 6.
        if (first) {
          first = false;
          continue;
        }
        if (params) {
          params[count] = set->c1 + k;
          matching[count] = coef_like + total_nens + k;
        }
        ++count;
      }
      // Still set when the shell had no nonzero coefficient at all, which stops the run.
      if (first) {
        std::printf(" zero c");
        run_abort();
      }
    }
    total_nens += set->ne * ns;
  }
  if (n_exponents) *n_exponents = total_ne;
  if (n_coef_slots) *n_coef_slots = total_nens;
  if (n_params) *n_params = count;
}

int bas_shell_offsets(int* out, const basis_rec* basis) {
  int shells = 0, f = 0;
  if (out) out[0] = 0;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int s = 0; s < set->ns; ++s) {
      // Shells with L = 0, 1, 2 give the offsets 0, 1, 4, 9. A non-null out needs one entry more
      // than the returned count.
      f += 2 * set->shell_l[s] + 1;
      if (out) out[shells + s + 1] = f;
    }
    shells += set->ns;
  }
  return shells;
}

int bas_block_offsets(int* out, const shell_set_rec* const* sets, int n) {
  int blocks = 0;
  if (out) out[0] = 0;
  for (int a = 0; a < n; ++a) {
    const shell_set_rec* set = sets[a];
    // Offsets count shells, not functions, with one block per L of each atom. An L without shells
    // still takes a block, so l_count 3, 0, 2 gives 0, 3, 3, 5.
    for (int L = 0; L <= set->lmax; ++L, ++blocks)
      if (out) out[blocks + 1] = out[blocks] + set->l_count[L];
  }
  return blocks;
}

void bas_shell_class_lists(int* core, int* valence, int* virt, const shell_set_rec* set,
                           int first) {
  int nc = 0, nv = 0, nx = 0;
  for (int L = 0; L <= set->lmax; ++L) {
    for (int r = 0; r < set->l_count[L]; ++r) {
      const int s = set->l_first[L] + r;
      int* list;
      int* pos;
      // The rank within L decides: with 4 shells, l_core 1 and l_active 2, the first is core, the
      // second valence and the last two virtual. This relies on l_core not exceeding l_active.
      if (r < set->l_core[L]) {
        list = core;
        pos = &nc;
      } else if (r < set->l_active[L]) {
        list = valence;
        pos = &nv;
      } else {
        list = virt;
        pos = &nx;
      }
      for (int m = 0; m < 2 * L + 1; ++m) list[(*pos)++] = first + set->shell_first[s] + m;
    }
  }
}

void bas_shell_classes(int* core, int* valence, int* virt, const shell_set_rec* const* sets,
                       int n) {
  int first = 0;
  i64 pc = 0, pv = 0, px = 0;
  for (int a = 0; a < n; ++a) {
    const shell_set_rec* set = sets[a];
    // Each atom's part starts where the previous one ended, and first shifts the indices to the
    // whole basis. The steps below come from the set totals, so these must agree with the per-L
    // counts or the parts would overlap or leave gaps.
    bas_shell_class_lists(core + pc, valence + pv, virt + px, set, first);
    pc += set->nf_core;
    pv += set->nf_active - set->nf_core;
    px += set->nf - set->nf_active;
    first += set->nf;
  }
}

void bas_shell_occupations(double* out, const shell_set_rec* set) {
  for (int L = 0; L <= set->lmax; ++L) {
    const int width = 2 * L + 1;
    int left = set->l_electrons[L];
    for (int s = set->l_first[L]; s < set->l_first[L + 1]; ++s) {
      // Fills shells in order, each with at most two electrons per function. For L = 1 and 8
      // electrons the first shell takes 6, or 2.0 per function, and the second 2, or 0.667; later
      // shells get 0. Electrons left after the last shell are dropped.
      const int take_basis_record = std::clamp(left, 0, 2 * width);
      left -= take_basis_record;
      const double per_function = static_cast<double>(take_basis_record) / width;
      for (int m = 0; m < width; ++m) out[set->shell_first[s] + m] = per_function;
    }
  }
}

void bas_atomic_occupations(double* out, const shell_set_rec* const* sets, int n) {
  i64 f = 0;
  for (int a = 0; a < n; ++a) {
    bas_shell_occupations(out + f, sets[a]);
    // Advances by all functions of the atom, not just the active ones, matching the order of
    // atom_first.
    f += sets[a]->nf;
  }
}

} // namespace talvero
