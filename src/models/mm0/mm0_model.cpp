// The MM0 model dispatch, typing and neighbour lists, the bond-order variant,
// the derivative check and the driver of theory MM0.
#include "models/mm0/mm0_model.hpp"

#include "models/mm0/mm0_n2.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_qeq_multipoles.hpp"
#include "models/mm0/mm0_response_model.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/data_fields.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace talvero {

namespace {

// Turns a molecule and a parameter set into typed atoms, checks that the set can serve them, and
// hands the call to one of the model variants. Typing comes first, because the checks, the
// neighbour lists and the bond orders index the parameter tables by atom type. The driver loads
// molecule and parameters, lets the master evaluate through the dispatch, and stores energy and
// derivatives as records. The derivative check runs the same dispatch at displaced coordinates and
// fields and compares the differences with the analytic results. Functions that test return an
// index or a flag, and separate ones print, so a caller can probe a set silently.
constexpr int kAtomR0 = 23; // column r0 of the atom block

// Index of an unordered pair in a packed lower triangle with its diagonal: (3, 1) and (1, 3) both
// give 3*4/2 + 1 = 7. The diagonal is needed because two atoms of a pair may share one type.
int pair_index_model(int i, int j) {
  const int hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// Plain distance between two points of three coordinates each, in the unit of the coordinates.
double distance_model(const double* a, const double* b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// The atom's name cut at ':' (into name, 33 bytes) and the integer after it.
int split_name(char* name, const char* names, int k) {
  // A name may fill its 32 bytes without a terminator; the zeroed 33rd byte ends the string for
  // strchr and the printing. Without a name table the name stays empty and the value 0.
  std::memset(name, 0, 33);
  if (names) std::memcpy(name, names + 32 * static_cast<std::size_t>(k), 32);
  int value = 0;
  if (char* c = std::strchr(name, ':')) {
    // "C:2" gives the name "C" and 2, "C:-1" gives -1, and a ':' with no digits after it gives 0.
    // The number must be read before the ':' is overwritten by the terminator.
    value = static_cast<int>(std::strtol(c + 1, nullptr, 10));
    *c = '\0';
  }
  // Stays 0 for a name without ':'.
  return value;
}

// The first type (table order, slots in order) whose name is the atom's or
// whose "@Z" slot is its element; -1 when none.
int type_of(const char* name, int z, const mm0data_rec* p) {
  // Table order decides between matches: a type with the slot "@6" that stands before a type with
  // the name "CA" takes a carbon atom named "CA". Special types therefore have to precede the
  // general ones.
  for (int t = 0; t < p->type_count; ++t)
    for (int s = 0; s < p->names_per_type; ++s) {
      // The first empty slot ends the names of a type, so a name stored after a gap is not found.
      const char* slot = p->type_name[t][s];
      if (slot[0] == '\0') break;
      // A slot starting with '@' is compared by nuclear charge alone, any other by the whole name
      // up to 32 characters. An atom with an empty name can match only through an '@' slot, since
      // empty slots have already ended the loop.
      if (slot[0] == '@' ? std::atoi(slot + 1) == z : std::strncmp(slot, name, 32) == 0) return t;
    }
  // Callers take a negative result as untyped; 0 is a valid type.
  return -1;
}

} // namespace

// Index of the first atom that no type covers, or -1 when every atom has one. It prints and stores
// nothing, so it can be asked before mm0_assign_types, which ends the run on such an atom.
int mm0_untyped_atom(const int* z, const char* names, const mm0data_rec* p, int n) {
  char name[33];
  for (int k = 0; k < n; ++k) {
    split_name(name, names, k);
    if (type_of(name, z[k], p) < 0) return k;
  }
  return -1;
}

// Prints the full name with its ':' part first, then the message with the name as type_of compared
// it. The pieces for the type name and the file are left out when those strings are empty. The
// atom number is printed from 1, while k counts from 0.
void mm0_print_untyped_atom(const int* z, const char* names, int k) {
  char full[33] = {}, name[33];
  if (names) std::memcpy(full, names + 32 * static_cast<std::size_t>(k), 32);
  split_name(name, names, k);
  std::printf("'%s'\n", full);
  const char* file = mm0_data_file();
  std::printf(" MM0: atom %d (Z = %d%s%s%s) has no type in the group '$mm0data'%s%s%s:"
              " no type has its name or '@%d'\n",
              k + 1, z[k], name[0] ? ", type name '" : "", name, name[0] ? "'" : "",
              file[0] ? " of '" : "", file, file[0] ? "'" : "", z[k]);
}

// Index of the first atom whose type has no positive a0, or -1. The types must already be
// assigned, as they index the atom table unchecked.
int mm0_atom_without_cloud(const int* types, const mm0data_rec* p, int n) {
  constexpr int kA0 = 10; // the column a0 of the atom entries
  // Written as a negated comparison so that a NaN is refused together with 0 and negative values.
  for (int k = 0; k < n; ++k)
    if (!(p->atom[types[k]][kA0] > 0)) return k;
  // Also the result for an empty molecule.
  return -1;
}

// Prints the refusal for the atom index that mm0_atom_without_cloud returned; k must be a valid
// index, not -1. The record is labelled with the first name of the type, which can differ from the
// atom's own name when the type lists several or matched by element.
void mm0_print_atom_without_cloud(const int* types, const mm0data_rec* p, int k, const char* model) {
  constexpr int kA0 = 10;
  // Stays in scope to the end of the function, so it is still alive when the refusal is printed.
  const DataFileScope named(mm0_data_file());
  char what[256];
  std::snprintf(what, sizeof what,
                "read %g (atom %d), expected a finite number above 0: %s damps the Coulomb terms of the type's"
                " charges with it (0 would take them out, also between molecules far apart)",
                p->atom[types[k]][kA0], k + 1, model);
  data_refuse_print({"mm0data", std::string("atom ") + p->type_name[types[k]][0], "a0"}, what);
}

namespace {

// A column that needs another of its entry above 0.
bool positive_with(double amplitude, double exponent, const std::string& record, const char* amplitude_name,
                   const char* exponent_name, bool print) {
  // An amplitude of 0 switches the term off, so its exponent may then have any value. Otherwise
  // the exponent must compare above 0, which a NaN does not: amplitude 0.3 with exponent 0 fails,
  // amplitude 0 with exponent 0 passes.
  if (amplitude == 0 || exponent > 0) return true;
  if (print) {
    const DataFileScope named(mm0_data_file());
    char what[320];
    std::snprintf(what, sizeof what,
                  "read %g, expected a finite number above 0 with the %s %g (field '%s') of the entry: with"
                  " exponent 0 the switch weighs pairs at any distance fully",
                  exponent, amplitude_name, amplitude, amplitude_name);
    data_refuse_print({"mm0data", record, exponent_name}, what);
  }
  // The verdict is the same with and without printing; print only decides whether the reason is
  // shown.
  return false;
}

} // namespace

// Tests the conditions between columns that a range on a single value cannot express. It stops at
// the first entry that fails, so at most one message appears for a call. An entry of the plain
// type pairs counts only if both types occur in the molecule, which lets a set carry incomplete
// entries for types that are not used.
bool mm0_entries_consistent(const int* types, const mm0data_rec* p, int n, bool print) {
  const int T = p->type_count;
  // At least one element is allocated, also for a set without types.
  std::vector<char> present(static_cast<std::size_t>(std::max(T, 1)), 0);
  for (int k = 0; k < n; ++k) present[static_cast<std::size_t>(types[k])] = 1;
  // Label of a plain entry as the text writes it, with multiplicity 0 between the first names of
  // the two types.
  auto name = [&](const char* block, int first, int second) {
    return std::string(block) + " " + p->type_name[first][0] + " 0 " + p->type_name[second][0];
  };
  // Positions among the real columns of a bond entry, counted from 0 at bn; the integer columns
  // kvb and keb are not in this array.
  constexpr int kAq0 = 10, kQ0r = 11, kHq0r = 12;
  // Both loops end at the smaller of the type count and MM0_PAIR_TYPES, which keeps the table
  // indices within that limit.
  for (int i = 0; i < T && i < MM0_PAIR_TYPES; ++i)
    for (int j = 0; j < T && j < MM0_PAIR_TYPES; ++j) {
      if (!present[static_cast<std::size_t>(i)] || !present[static_cast<std::size_t>(j)]) continue;
      // Bond entries are symmetric and packed as a lower triangle, so each is looked at once, for
      // j up to i. The pair entries below depend on the order of the types and are read for both
      // (i, j) and (j, i). With three types that makes 6 bond entries and 9 pair entries.
      if (j <= i) {
        const double* b = p->bond[i * (i + 1) / 2 + j].v;
        if (!positive_with(b[kQ0r], b[kAq0], name("bond", j, i), "q0r", "aq0", print) ||
            !positive_with(b[kHq0r], b[kAq0], name("bond", j, i), "hq0r", "aq0", print))
          return false;
      }
      // Columns 0 to 3 of a pair entry are aru, arv, ur and vr: ur needs aru, and vr needs arv.
      const double* e = p->pair[T * i + j];
      if (!positive_with(e[2], e[0], name("pair", j, i), "ur", "aru", print) ||
          !positive_with(e[3], e[1], name("pair", j, i), "vr", "arv", print))
        return false;
    }
  // Entries of a multiplicity above 0 follow the T(T+1)/2 plain bond entries. With three types the
  // first of them is at index 6. They are tested whether or not their types occur in the molecule,
  // and are labelled by their number because no type names are looked up for them here.
  for (int s = 0; s < p->special_bond_count; ++s) {
    const double* b = p->bond[T * (T + 1) / 2 + s].v;
    const std::string record = "bond (entry " + std::to_string(s + 1) + " of a multiplicity above 0)";
    if (!positive_with(b[kQ0r], b[kAq0], record, "q0r", "aq0", print) ||
        !positive_with(b[kHq0r], b[kAq0], record, "hq0r", "aq0", print))
      return false;
  }
  // The same for the pair entries, whose extra ones start after the full T*T square: at index 9
  // with three types.
  for (int s = 0; s < p->special_pair_count; ++s) {
    const double* e = p->pair[T * T + s];
    const std::string record = "pair (entry " + std::to_string(s + 1) + " of a multiplicity above 0)";
    if (!positive_with(e[2], e[0], record, "ur", "aru", print) ||
        !positive_with(e[3], e[1], record, "vr", "arv", print))
      return false;
  }
  // Columns of the atom entry: cq, the first of the three amplitudes vh11, vh22 and vh33, and the
  // steepness avh.
  constexpr int kCq = 2, kVh = 17, kAvh = 21;
  for (int t = 0; t < T; ++t) {
    const double* a = p->atom[t];
    // One nonzero amplitude or a positive steepness is enough to make the type charge-dependent;
    // cq is then a divisor and must not be 0. A type without any of them may keep cq at 0.
    const bool dependent = a[kAvh] > 0 || a[kVh] != 0 || a[kVh + 1] != 0 || a[kVh + 2] != 0;
    if (!present[static_cast<std::size_t>(t)] || !dependent || a[kCq] != 0) continue;
    if (print) {
      const DataFileScope named(mm0_data_file());
      data_refuse_print({"mm0data", std::string("atom ") + p->type_name[t][0], "cq"},
                        "read 0, expected a finite number other than 0 with a charge dependence of the"
                        " polarisabilities (fields 'vh11', 'vh22', 'vh33', 'avh'): it is the charge at"
                        " which they vanish, and divides");
    }
    return false;
  }
  return true;
}

// The one test to make before a model with charges is run. The charge clouds are tested first,
// then the conditions between columns, and a failure of the first leaves the second untested. The
// types must be assigned; with print off the answer comes without a message.
bool mm0_charge_model_ready(const int* types, const mm0data_rec* p, int n, const char* model, bool print) {
  if (const int k = mm0_atom_without_cloud(types, p, n); k >= 0) {
    if (print) mm0_print_atom_without_cloud(types, p, k, model);
    return false;
  }
  return mm0_entries_consistent(types, p, n, print);
}

// Fills types with the type of each atom and, where asked, colon with the integer after ':' and
// lists with the atoms of each type. An untyped atom is reported and ends the run, so callers need
// not test the result. Pass a null colon or lists to leave that part out.
void mm0_assign_types(int* types, int* colon, int** lists, const int* z, const char* names,
                      const mm0data_rec* p, int n) {
  char name[33];
  for (int k = 0; k < n; ++k) {
    const int value = split_name(name, names, k);
    if (colon) colon[k] = value;
    const int found = type_of(name, z[k], p);
    if (found < 0) {
      mm0_print_untyped_atom(z, names, k);
      run_abort();
    }
    // From here on the type is a valid row of the atom table, which the other functions rely on
    // without testing it.
    types[k] = found;
  }
  // On entry lists[0] must point to room for n + type_count integers; the starts of the further
  // lists are set below. Types 0, 1, 0 with two types give 0 2 -1 1 -1, and lists[1] becomes
  // lists[0] + 3. A type without atoms gets a lone -1.
  if (!lists) return;
  for (int t = 0; t < p->type_count; ++t) {
    int* list = lists[t];
    for (int k = 0; k < n; ++k)
      if (types[k] == t) *list++ = k;
    *list++ = -1;
    // The guard keeps the write inside the array of type_count pointers after the last type.
    if (t + 1 < p->type_count) lists[t + 1] = list;
  }
}

// Collects for each atom its listed bonds first and then the atoms within the pair cut-off, and
// returns the largest number found for one atom. With L = 0 nothing is stored, so the usual use is
// two calls: one to learn the width, one with lists of L*n entries to fill. Both calls need the
// same bond list and coordinates, or the width can be too small. If klist is given, kmult must be
// given too.
int mm0_build_neighbours(int* lists, int* mults, const int* klist, const int* kmult,
                         const double* coords, const int* types, const mm0data_rec* p, int L,
                         int K, int n) {
  std::vector<char> marked(n, 0);
  const int T = p->type_count, M = p->multiplicity_limit;
  int largest = 0;
  for (int i = 0; i < n; ++i) {
    std::fill(marked.begin(), marked.end(), 0);
    // Marks the atom itself, so it does not become its own neighbour in the distance search.
    marked[i] = 1;
    if (L > 0) {
      // Unused places hold -1, which ends a row for its readers. A row with exactly L neighbours
      // has no such end, so readers must also stop at L.
      std::fill(lists + L * i, lists + L * (i + 1), -1);
      if (mults) std::fill(mults + L * i, mults + L * (i + 1), 0);
    }
    int count = 0;
    auto append = [&](int j, int m) {
      // Neighbours beyond the width are dropped from the list but still counted. A result larger
      // than L therefore tells the caller that rows were cut.
      if (L > 0 && count < L) {
        lists[L * i + count] = j;
        if (mults) mults[L * i + count] = m;
      }
      ++count;
    };
    if (klist) {
      for (int k = 0; k < K && klist[K * i + k] >= 0; ++k) {
        const int j = klist[K * i + k], m = kmult[K * i + k];
        // A listed bond counts only if its multiplicity is below the limit and the ordered type
        // pair has a slot for it. A rejected one stays unmarked, so the same atom can still enter
        // below by distance, with multiplicity 0. An accepted one is kept at whatever distance.
        if (m < 0 || m >= M || p->slot_map[(T * types[i] + types[j]) * M + m] < 0) continue;
        marked[j] = 1;
        append(j, m);
      }
    }
    for (int j = 0; j < n; ++j) {
      if (marked[j]) continue;
      // The cut-off is the mean of the two radii: 3.0 and 4.0 bohr give 3.5, and an atom at
      // exactly 3.5 is included. When the mean is 0 there is no cut-off and every other atom is a
      // neighbour.
      const double d = 0.5 * (p->atom[types[i]][kAtomR0] + p->atom[types[j]][kAtomR0]);
      if (d <= 0.0 || distance_model(coords + 3 * i, coords + 3 * j) <= d) append(j, 0);
    }
    largest = std::max(largest, count);
  }
  return largest;
}

// Bond order 1 - exp(-h) as a function of the distance r, with h falling as r grows; b is the
// exponent, c the reference distance and d the cut-off. The derivatives are written only for
// non-null pointers, and f2 only together with f1.
void mm0_bond_order_radial(double* f0, double* f1, double* f2, double r, double b, double c,
                           double d) {
  // A request for f2 without f1 is ignored and leaves f2 unwritten.
  const bool d1 = f1 != nullptr, d2 = d1 && f2 != nullptr;
  if (d <= 0.0) {
    // Without a cut-off h is exp(-b (r - c)). At r = c it is 1 and the bond order is 1 - exp(-1),
    // about 0.632; it tends to 1 for short and to 0 for long distances.
    const double e = std::exp(-b * (r - c)), x = std::exp(-e);
    *f0 = 1.0 - x;
    if (d1) *f1 = -b * e * x;
    if (d2) *f2 = b * b * x * (e - e * e);
    return;
  }
  // Beyond the cut-off value and derivatives are exactly 0. The branch below reaches 0 at r = d as
  // well, so the two join without a step.
  if (r > d) {
    *f0 = 0.0;
    if (d1) *f1 = 0.0;
    if (d2) *f2 = 0.0;
    return;
  }
  // With a cut-off h is the fourth power of u, the difference of exp(-b (r - c)/4) and its value
  // at d. For a distant cut-off ed vanishes and u^4 returns to exp(-b (r - c)), the form above.
  // The fourth power makes value, slope and curvature all go to 0 at r = d, because they carry
  // u^4, u^3 and u^2.
  const double e = std::exp(-b * (r - c) / 4.0), ed = std::exp(-b * (d - c) / 4.0);
  const double u = e - ed, h = u * u * u * u, x = std::exp(-h);
  *f0 = 1.0 - x;
  if (d1) *f1 = -b * e * u * u * u * x;
  if (d2) {
    // g is minus the first derivative of h. The second derivative of 1 - exp(-h) is (h'' - h'^2)
    // exp(-h), where h'' = b^2 e (e - ed/4) u^2.
    const double g = b * e * u * u * u;
    *f2 = (b * b * e * (e - ed / 4.0) * u * u - g * g) * x;
  }
}

// The radial function for two points, with the gradient as 3 and the Hessian as 6 values. The
// Hessian is produced only together with the gradient; passing hess with a null grad leaves hess
// untouched. Note the argument order: the reference distance c comes before the exponent b here
// and after it in mm0_bond_order_radial.
void mm0_bond_order_term(double* value, double* grad, double* hess, const double* A,
                         const double* B, double c, double b, double d) {
  // A reference distance of 0 means that the pair has no such term. Requested outputs are still
  // set to 0, so the caller may add them without a test.
  if (c <= 0.0) {
    *value = 0.0;
    if (grad) std::fill(grad, grad + 3, 0.0);
    if (grad && hess) std::fill(hess, hess + 6, 0.0);
    return;
  }
  const double D[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  double f1 = 0.0, f2 = 0.0;
  // Derivatives are computed only when they will be used; f1 and f2 remain 0 otherwise.
  mm0_bond_order_radial(value, grad ? &f1 : nullptr, grad && hess ? &f2 : nullptr, r, b, c, d);
  if (grad) mm0_radial_to_cartesian(grad, hess, D, r, f1, f2);
}

namespace {

// Bond order of two atoms from the entry of their type pair: columns 0 and 1 are distance and
// exponent of the sigma part, 2 and 3 those of the pi part. The result does not depend on which
// atom is given first.
double pair_bond_order(const double* coords, const int* types, const mm0data_rec* p, int i,
                       int j) {
  const double* bo = p->bo[pair_index_model(types[i], types[j])];
  // The same cut-off as in mm0_build_neighbours, so a pair left out of the neighbour lists by
  // distance would have contributed 0. If one rule changes, the other has to follow.
  const double d = 0.5 * (p->atom[types[i]][kAtomR0] + p->atom[types[j]][kAtomR0]);
  double t0 = 0.0, t1 = 0.0;
  mm0_bond_order_term(&t0, nullptr, nullptr, coords + 3 * i, coords + 3 * j, bo[0], bo[1], d);
  mm0_bond_order_term(&t1, nullptr, nullptr, coords + 3 * i, coords + 3 * j, bo[2], bo[3], d);
  // The pi part counts twice, once for each of two pi bonds: parts of 0.9 and 0.4 give 0.9 + 2*0.4
  // = 1.7.
  return t0 + 2.0 * t1;
}

} // namespace

// Fills a packed triangle without diagonal, n(n-1)/2 values, with pair (i, j), i > j, at i(i-1)/2
// + j. The pair (3, 1) is at 4 here, while pair_index_model, which counts the diagonal, gives 7.
// Neighbour lists are not consulted; distant pairs come out as 0 through the cut-off.
void mm0_pair_bond_orders(double* out, const double* coords, const int* types,
                          const mm0data_rec* p, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) out[i * (i - 1) / 2 + j] = pair_bond_order(coords, types, p, i, j);
}

// Sums the bond orders at each atom over the neighbour lists. L must be the width with which the
// lists were built.
void mm0_atom_valences(double* out, const double* coords, const int* types, const int* lists,
                       const mm0data_rec* p, int L, int n) {
  std::fill(out, out + n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < L && lists[L * i + k] >= 0; ++k) {
      const int a = lists[L * i + k];
      // A pair within the cut-off stands in the rows of both atoms. Only the row of the higher
      // index is used, and the value is then added to both sums; without this test each bond would
      // count twice. The lists must therefore be symmetric.
      if (a >= i) continue;
      const double b = pair_bond_order(coords, types, p, i, a);
      out[a] += b;
      out[i] += b;
    }
}

// The variant that yields bond orders and atom valences but no energy. It types the atoms, builds
// distance-only neighbour lists, sums the valences and clears the remaining outputs.
void mm0_bond_order_model(const mm0_model_call& c) {
  const int n = c.n;
  std::vector<int> types(n);
  mm0_assign_types(types.data(), nullptr, nullptr, c.z, c.type_names, c.params, n);
  // First pass with L = 0 to learn the width. The bond list is passed as null in both passes, so K
  // is not used and each neighbour comes from the cut-off.
  const int L = mm0_build_neighbours(nullptr, nullptr, nullptr, nullptr, c.coords, types.data(),
                                     c.params, 0, c.K, n);
  // A molecule without any neighbours gives L = 0; one place per atom is still allocated. The
  // second call then stores nothing, and the valence loop does not enter a row.
  std::vector<int> lists(static_cast<std::size_t>(std::max(L, 1)) * n);
  mm0_build_neighbours(lists.data(), nullptr, nullptr, nullptr, c.coords, types.data(), c.params,
                       L, c.K, n);
  std::vector<double> valence(n);
  mm0_atom_valences(valence.data(), c.coords, types.data(), lists.data(), c.params, L, n);
  if (c.print) {
    std::printf(" c:\n");
    out_print_matrix(valence.data(), n, 1, 0);
  }
  if (c.bond_orders) mm0_pair_bond_orders(c.bond_orders, c.coords, types.data(), c.params, n);
  *c.energy = 0.0;
  // Outputs the caller did not ask for are null and are skipped. The energy has no such test and
  // must be given.
  auto zero = [](double* a, long long m) {
    if (a) std::fill(a, a + m, 0.0);
  };
  // Sizes follow from 3n coordinates: the Hessian is a packed triangle, so two atoms have 6
  // coordinates and 21 elements. The count is formed in long long because it grows with the square
  // of n.
  const long long m3 = 3LL * n;
  zero(c.dipole, 3);
  zero(c.gradient, m3);
  zero(c.polarisability, 6);
  zero(c.dipole_derivs, 9LL * n);
  zero(c.hessian, m3 * (m3 + 1) / 2);
  zero(c.multipoles, 16LL * n);
  zero(c.potentials, c.npoints);
  zero(c.point_response, 1LL * c.npoints * (c.npoints + 1) / 2);
}

// Entry point for every variant: checks the set for this molecule, then calls the model that the
// parameter set names. A set that cannot serve the molecule ends the run with a message.
void mm0_model_dispatch(const mm0_model_call& c) {
  const mm0data_rec* p = c.params;
  // Models 3 and -2 work without charges and skip the check. A molecule with an untyped atom skips
  // it too and goes on to the model, since mm0_assign_types below would otherwise end the run
  // here.
  if (p->model != 3 && p->model != -2 && mm0_untyped_atom(c.z, c.type_names, p, c.n) < 0) {
    std::vector<int> types(static_cast<std::size_t>(std::max(c.n, 1)));
    mm0_assign_types(types.data(), nullptr, nullptr, c.z, c.type_names, p, c.n);
    char model[32];
    std::snprintf(model, sizeof model, "MM0 model %d", p->model);
    if (!mm0_charge_model_ready(types.data(), p, c.n, model, true)) run_abort();
  }
  // A model number without a case of its own, such as 0 or 1, runs the default model.
  switch (c.params->model) {
  case 8: mm0_qeq_model(c); break;
  case -2: mm0_model_hessian_variant(c); break;
  case 2: mm0_model_response(c); break;
  case 3: mm0_bond_order_model(c); break;
  default: mm0_model_eem(c); break;
  }
}

// True for the models with charges. The driver also uses it to decide whether a dipole is stored,
// and mm0_model_dispatch tests the same two numbers, so a further model without charges has to be
// entered in both places.
bool mm0_model_reads_field(int model) { return model != 3 && model != -2; }

// Reads just the model number, without loading the whole parameter record. If the stored record is
// shorter than the structure the result is false and *model is left as it was.
bool mm0_stored_model(int* model) {
  if (rec_size(rec::mm0data) < static_cast<std::int64_t>(sizeof(mm0data_rec))) return false;
  rec_read(rec::mm0data, offsetof(mm0data_rec, model), model, sizeof *model);
  return true;
}

// Compares analytic derivatives with central differences and prints both. Coordinates and field
// are treated as one vector of 3n + 3 variables, with the dipole as the energy gradient for the
// last three. Each variable costs two evaluations: two atoms have 9 variables and need 18 besides
// the analytic one.
void mm0_check_derivatives(const mm0_model_call& c0) {
  const int n3 = 3 * c0.n, nv = n3 + 3;
  std::vector<double> x(nv);
  std::copy(c0.coords, c0.coords + n3, x.begin());
  // A call without a field is checked around field 0.
  for (int a = 0; a < 3; ++a) x[n3 + a] = c0.field ? c0.field[a] : 0.0;
  // The copy gets its own coordinates, field and result arrays, so the caller's energy, gradient
  // and dipole stay as computed. The field and the dipole sit directly behind the coordinates and
  // the gradient, which lets one index k reach both.
  mm0_model_call c = c0;
  c.print = 0;
  c.coords = x.data();
  c.field = x.data() + n3;
  double E = 0.0;
  std::vector<double> g(nv), hc(static_cast<std::size_t>(n3) * (n3 + 1) / 2), dd(9LL * c0.n);
  double pol[6];
  c.energy = &E;
  c.gradient = g.data();
  c.dipole = g.data() + n3;
  c.polarisability = pol;
  c.dipole_derivs = dd.data();
  c.hessian = hc.data();
  mm0_model_dispatch(c);
  // The analytic second derivatives by coordinates and field, packed.
  std::vector<double> H(static_cast<std::size_t>(nv) * (nv + 1) / 2, 0.0);
  // The packed coordinate Hessian is exactly the first 3n rows of the larger packed triangle, so
  // it is copied unchanged; the three field rows are appended after it.
  std::copy(hc.begin(), hc.end(), H.begin());
  for (int a = 0; a < 3; ++a) {
    double* row = H.data() + static_cast<std::size_t>(n3 + a) * (n3 + a + 1) / 2;
    // The dipole derivatives are stored by coordinate, three components each. Row a of the field
    // block gathers component a for all coordinates, and the polarisability fills the corner.
    for (int i = 0; i < n3; ++i) row[i] = dd[3 * i + a];
    for (int b = 0; b <= a; ++b) row[n3 + b] = pol[a * (a + 1) / 2 + b];
  }
  std::vector<double> diff(H.size(), 0.0), gp(nv), gm(nv);
  double gmax = 0.0;
  const char axis[3] = {'x', 'y', 'z'};
  for (int k = 0; k < nv; ++k) {
    const double keep = x[k];
    double Ep = 0.0, Em = 0.0;
    mm0_model_call d = c;
    // The displaced evaluations need only energy, gradient and dipole; null pointers leave out the
    // costlier second derivatives.
    d.polarisability = d.dipole_derivs = d.hessian = nullptr;
    x[k] = keep + 1e-4;
    d.energy = &Ep;
    d.gradient = gp.data();
    d.dipole = gp.data() + n3;
    mm0_model_dispatch(d);
    x[k] = keep - 1e-4;
    d.energy = &Em;
    d.gradient = gm.data();
    d.dipole = gm.data() + n3;
    mm0_model_dispatch(d);
    // Restores the saved value instead of adding the step back, so no rounding error carries over
    // to the next variable.
    x[k] = keep;
    // Step 1e-4 to either side, so the divisor is 2e-4. The factor 5000 further down is the same
    // divisor inverted, 1/2e-4, applied to the gradients.
    const double num = (Ep - Em) / 2e-4;
    // Prints the analytic component and, in brackets, its deviation from the difference quotient.
    // As 3n is a multiple of 3, k % 3 gives the right axis for the field components as well.
    std::printf(" g%c=%13.10lf (%13.10lf)\n", axis[k % 3], g[k], g[k] - num);
    std::fflush(stdout);
    gmax = std::max(gmax, std::fabs(g[k] - num));
    double* row = diff.data() + static_cast<std::size_t>(k) * (k + 1) / 2;
    const double* h = H.data() + static_cast<std::size_t>(k) * (k + 1) / 2;
    // Only the lower triangle j <= k is compared, in the packing of H. For k in the field rows
    // this tests the dipole derivatives and the polarisability.
    for (int j = 0; j <= k; ++j) row[j] = (gp[j] - gm[j]) * 5000.0 - h[j];
  }
  double hmax = 0.0;
  for (double v : diff) hmax = std::max(hmax, std::fabs(v));
  std::printf("H:\n");
  out_print_matrix(H.data(), nv, 0, 0);
  std::printf("d:\n");
  out_print_matrix(diff.data(), nv, 0, 0);
  std::printf("gmax=%14.12lf\n", gmax);
  std::printf("hmax=%14.12lf\n", hmax);
}

// True if the sum of the charges equals the molecule's charge within 1e-6. Otherwise the master
// prints the reason and the result is false; whether to stop is left to the caller. A NaN sum
// fails the comparison and counts as a mismatch.
bool model_charges_match(double sum, int charge, const char* model, const char* sources) {
  if (std::fabs(sum - charge) <= 1e-6) return true;
  if (run_state.master)
    std::printf("\n %s: the atoms' charges sum to %.6f, not to the molecule's charge %d\n"
                " (%s):\n give the molecule the charge of its types and bonds, or a set that"
                " gives it its charge\n",
                model, std::fabs(sum) < 5e-7 ? 0.0 : sum, charge, sources);
  return false;
}

// The same test with the explanation of where the charges of this model come from.
bool mm0_charges_match(double sum, int charge, const char* model) {
  return model_charges_match(sum, charge, model,
                             "the model's charges are each type's q0 (field 'q0' of its 'atom' record)"
                             " with the integer after ':'\n in an atom's type name, moved between atoms,"
                             " and qb (field 'qb' of a 'bond' record) on both atoms\n of every bond with an"
                             " entry of its own");
}

// Runs theory MM0 on the stored molecule and parameters. Mode 0 prints, mode 2 and above adds
// second derivatives, and a negative mode runs the derivative check after the normal evaluation.
// Variant 2 goes to mm0_n2_run, variant 0 is handled here, and any other number stops the run.
void mm0_driver(int mode, int variant) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* p = static_cast<mm0data_rec*>(mem(nullptr, sizeof(mm0data_rec), 1));
  rec_read(rec::mm0data, 0, p, sizeof(mm0data_rec));
  // Called by all processes, before the section in which the master works alone.
  if (variant == 2) {
    mm0_n2_run(mode, mol, p);
    mem(p, 0, -1);
    mem(mol, 0, -1);
    return;
  }
  if (variant != 0) {
    if (run_state.master) std::printf(" MM0 variant %d?\n", variant);
    run_stop_all();
  }
  // The master evaluates alone: a stop of its evaluation ends the waiting
  // processes with it.
  run_master_alone();
  if (run_state.master) {
    const int n = mol->natom;
    const long long n3 = 3LL * n, nh = n3 * (n3 + 1) / 2;
    double field[3] = {0.0, 0.0, 0.0};
    // Without a field record the evaluation uses field 0.
    if (rec_exists(rec::field)) rec_read(rec::field, 0, field, sizeof field);
    double energy = 0.0, dipole[3] = {0.0, 0.0, 0.0};
    const bool second = mode >= 2;
    // One block holds the gradient, then the packed Hessian, then the dipole derivatives. Three
    // atoms need 9 values for the gradient alone, or 9 + 45 + 27 = 81 with second derivatives.
    double* block = mem_take_doubles(n3 + (second ? nh + 9LL * n : 0));
    mm0_model_call c;
    c.energy = &energy;
    c.dipole = dipole;
    c.gradient = block;
    if (second) {
      c.hessian = block + n3;
      c.dipole_derivs = block + n3 + nh;
    }
    c.field = field;
    c.coords = mol->coords;
    c.z = mol->z;
    c.type_names = mol->type_name;
    c.klist = mol->bond_list;
    c.kmult = mol->bond_mult;
    c.params = p;
    c.charge = mol->frag_charge[0];
    c.K = mol->list_width;
    c.n = n;
    c.print = mode == 0 ? 1 : 0;
    // Model 2 takes its charges from the set, not from the molecule: their
    // sum is checked against the molecule's charge.
    std::vector<double> moments(p->model == 2 ? 16 * static_cast<std::size_t>(n) : 0);
    // Sixteen values per atom, of which the first is the charge; the sum below reads entries 0,
    // 16, 32 and so on.
    if (p->model == 2) c.multipoles = moments.data();
    mm0_model_dispatch(c);
    if (p->model == 2) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += moments[16 * static_cast<std::size_t>(i)];
      if (!mm0_charges_match(sum, c.charge, "MM0 model 2")) run_abort();
    }
    // Runs before the records are written, but works on its own arrays for energy, gradient and
    // dipole, so the stored results are those of the undisplaced geometry.
    if (mode < 0) mm0_check_derivatives(c);
    rec_write(rec::Energy, 0, &energy, sizeof energy);
    // The bond-order model (3) and the model Hessian (-2) have no charges:
    // they give no dipole and no dipole derivatives.
    const bool charges = mm0_model_reads_field(p->model);
    // For the models without charges the Dipole record is not written, so one stored earlier is
    // left as it is.
    if (charges) rec_write(rec::Dipole, 0, dipole, sizeof dipole);
    // Record lengths are in bytes: 8 for each double, hence 72 per atom for its nine dipole
    // derivatives.
    rec_write(rec::Gradient, 0, block, 8 * n3);
    // Below mode 2 the two second-derivative records are written empty.
    rec_write(rec::Hessian, 0, second ? c.hessian : block, second ? 8 * nh : 0);
    if (charges || !second) rec_write(rec::DipoleX, 0, second ? c.dipole_derivs : block, second ? 72LL * n : 0);
    mem(block, 0, -1);
  }
  // Reached by every process, after the master has written the records.
  run_master_done();
  // Memory is given back in the reverse order of its taking: the master's block, then the
  // parameters, then the molecule.
  mem(p, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
