// Reader of a reference molecule's data file. The master reads the groups
// and derives the gradient metric and the minimal-basis vectors; the other
// processes receive the sizes first, then the values the evaluations need.
#include "models/model_fit/fit_reference_reader.hpp"

#include "models/model_fit/fit_helpers.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/text_files.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace talvero {
namespace {

// Reads a reference file in two passes: fitref_scan finds the sizes, fitref_layout_arrays lays out
// zeroed arrays from them, and fitref_read_master fills these and derives metric, vectors and
// populations. With broadcast on, sizes travel between the passes and selected values after the
// second, so array lengths agree on every process before any array is sent. Input that cannot be
// used ends the run through run_abort; no error code reaches the caller. The one state kept
// between calls is the set of internal-coordinate services, which must be installed before a file
// that lists fixed coordinates is read.
std::size_t fitref_sz(long long v) { return static_cast<std::size_t>(v); }

// The function-local static is shared by qm_fit_set_ic_services, which replaces it, and
// fitref_gradient_metric, which calls through it. Each process has its own copy, so it must be set
// on the process that reads.
fit_ic_services& fitref_ic_services() {
  static fit_ic_services installed;
  return installed;
}

// Sizes the master decides and the other processes receive before the
// arrays are laid out.
struct fitref_sizes {
  // The order of these fields is also the order of the eight integers broadcast by
  // qm_fit_read_reference, which rebuilds the struct by position. A field added or moved here has
  // to be changed there as well.
  int esp_mode = 1;
  int n = 0;
  int n_x = 0;
  // Used only as a switch: with n > 0, a value of at least 1 gives the r and z blocks their size.
  int m = 0;
  int M = 0;
  // Packed size of M when "u" holds a nonzero value, otherwise 0.
  int pairs = 0;
  int bonds = 0;
  int G = 0;
};

// A group read; any read error (message printed by the reader, then the
// file named) stops the run.
void fitref_group(std::FILE* f, const char* group, std::initializer_list<InpKey> given) {
  // A reference value beyond the bound of the model data leaves no digit
  // of the objective (1e308 makes it inf).
  std::vector<InpKey> rows(given);
  // The ranges are only narrowed, never widened: a "w" key with lower bound 0 keeps it, and
  // integer keys are left as given. The copy is needed because the elements of an initializer list
  // are const.
  for (InpKey& row : rows)
    if (row.type == INP_DOUBLE) {
      row.lo = std::max(row.lo, -DATA_MAGNITUDE);
      row.hi = std::min(row.hi, DATA_MAGNITUDE);
    }
  if (inp_read_group(f, group, rows.data(), static_cast<int>(rows.size())) == 0) return;
  std::printf(" %s: group '$%s' refused\n", data_file_shown().c_str(), group);
  run_abort();
}

// The values of one key of a reference group: all of them or none. The
// vector is filled with NaN before the group is read; a key the group does
// not give leaves zeros, and one that gives only some values is refused (a
// gradient of two of three atoms would be zero-filled and fitted).
struct fitref_whole {
  const char* key;
  std::vector<double>* values;
  const char* what; // "3 per atom" and the like, for the refusal
};

// Has to run after the arrays are sized and just before their group is read, since
// fitref_check_whole takes every remaining NaN for a value that was not given.
void fitref_mark_unread(std::initializer_list<fitref_whole> keys) {
  for (const fitref_whole& k : keys)
    std::fill(k.values->begin(), k.values->end(), std::numeric_limits<double>::quiet_NaN());
}

void fitref_check_whole(const char* group, std::initializer_list<fitref_whole> keys) {
  for (const fitref_whole& k : keys) {
    std::vector<double>& v = *k.values;
    const auto unread = std::count_if(v.begin(), v.end(), [](double x) { return std::isnan(x); });
    // An empty vector also ends here, with 0 unread of 0, so a block of size zero passes without a
    // message.
    if (unread == static_cast<long>(v.size())) {
      std::fill(v.begin(), v.end(), 0.0);
      continue;
    }
    if (unread == 0) continue;
    // Example: a gradient for two of three atoms leaves 3 of 9 entries NaN, so the message reads 6
    // of 9 values given, expected all 9 (3 per atom).
    std::printf("\n %s, group '$%s', record '%s': %ld of %zu values given, expected all %zu (%s)\n",
                data_file_shown().c_str(), group, k.key, static_cast<long>(v.size()) - unread,
                v.size(), v.size(), k.what);
    run_abort();
  }
}

// Packed size k(k+1)/2, refused when it does not fit an int.
int fitref_packed_size(long long k, const char* path, const char* what) {
  // Computed in 64 bits so that the test sees the true size. The largest k that passes is 65535,
  // with 2147450880 values; 65536 would need 2147516416, which is above INT_MAX.
  const long long size = k * (k + 1) / 2;
  if (size > INT_MAX) {
    std::printf(" %s: %s of %lld values is too large\n", path, what, size);
    run_abort();
  }
  return static_cast<int>(size);
}

// Element of an atomic number (negative: a centre without nuclear charge).
int fitref_element(int z) { return std::min(std::abs(z), 102); }

// Steps 1-3 of the master: which groups hold data and how large they are.
fitref_sizes fitref_scan(std::FILE* f, const char* path, int N, const fit_weight_rec* weights) {
  fitref_sizes s;
  int steric = 0;
  // Keys with a null target are listed here without storage; their values are fetched in the
  // second pass, once the arrays have their size.
  fitref_group(f, "steric",
               {{"n", INP_INT, 1, &steric, 0, 65535},
                {"e", INP_DOUBLE, 1, nullptr},
                {"r", INP_DOUBLE, 1, nullptr},
                {"w", INP_DOUBLE, 1, nullptr},
                {"v", INP_DOUBLE, 1, nullptr},
                {"g", INP_DOUBLE, 1, nullptr}});
  // Steric data take precedence over all other groups. Returning here leaves n, G, bonds and pairs
  // at zero, so the layout makes those blocks empty, and fitref_read_master takes its steric
  // branch from the same esp_mode.
  if (steric >= 1) {
    s.esp_mode = -1;
    s.M = steric;
    return s;
  }
  // Without a weight record the points count as wanted. With both weights zero the group is not
  // looked at, M stays 0 and no point arrays are laid out.
  const bool esp_wanted = !weights || weights->w[7] != 0.0 || weights->w[8] != 0.0;
  if (esp_wanted) {
    fitref_group(f, "esp",
                 {{"n", INP_INT, 1, &s.M, 0, 65535},
                  {"r", INP_DOUBLE, 1, nullptr},
                  {"w", INP_DOUBLE, 1, nullptr},
                  {"v", INP_DOUBLE, 1, nullptr},
                  {"u", INP_DOUBLE, 1, nullptr}});
    if (s.M >= 1) {
      // The group is read twice because the length of "u" depends on "n". This copy only serves to
      // decide whether pairs exist; fitref_read_values reads them again into the record.
      std::vector<double> u(fitref_sz(fitref_packed_size(s.M, path, "'u'")), 0.0);
      fitref_group(f, "esp",
                   {{"n", INP_INT, 1, nullptr},
                    {"r", INP_DOUBLE, 1, nullptr},
                    {"w", INP_DOUBLE, 1, nullptr},
                    {"v", INP_DOUBLE, 1, nullptr},
                    {"u", INP_DOUBLE, int(u.size()), u.data()}});
      // A missing or all-zero "u" keeps mode 1 with no pair block, so its M(M+1)/2 values are
      // neither stored nor fitted.
      if (vec_max_abs(u.data(), static_cast<std::int64_t>(u.size())) > 0.0) {
        s.esp_mode = 2;
        s.pairs = int(u.size());
      }
    }
  }
  int nn[2] = {0, 0};
  // The upper bound 46340 is the largest n whose square fits an int (2147395600), which also keeps
  // the packed size of "fa" within an int.
  fitref_group(f, "mbf",
               {{"n", INP_INT, 2, nn, 0, 46340},
                {"m", INP_INT, 1, &s.m},
                {"fa", INP_DOUBLE, 1, nullptr},
                {"fb", INP_DOUBLE, 1, nullptr},
                {"r", INP_DOUBLE, 1, nullptr},
                {"z", INP_DOUBLE, 1, nullptr},
                {"o", INP_DOUBLE, 1, nullptr},
                {"kw", INP_INT, 1, nullptr},
                {"ew", INP_DOUBLE, 1, nullptr},
                {"q", INP_DOUBLE, 1, nullptr},
                {"order", INP_INT, 1, nullptr}});
  s.n = nn[0];
  s.n_x = nn[1];
  // The results are dropped, as only the size check matters: r and z are packed over pairs that
  // are themselves packed. n = 361 gives t = 65341 and passes, while n = 362 gives t = 65703 and
  // is refused. The cast of r_size in fitref_layout_arrays relies on this.
  if (s.n > 0 && s.m >= 1) fitref_packed_size(fitref_packed_size(s.n, path, "'fa'"), path, "'r'");
  if (N >= 2) {
    std::vector<double> o(fitref_sz(N) * fitref_sz(N - 1) / 2, 0.0);
    // The program's own "$bond" section also gives its row count n.
    fitref_group(f, "bond", {{"o", INP_DOUBLE, int(o.size()), o.data()}, {"n", INP_INT, 1, nullptr}});
    // Bond orders that are all zero count as absent: the size stays 0, and fitref_read_master then
    // skips the group.
    if (vec_max_abs(o.data(), static_cast<std::int64_t>(o.size())) > 0.0) s.bonds = int(o.size());
  }
  // An atom without an entry keeps -1 and adds (-1 + 1)^2 = 0 functions. Orders 1, 0 and -1 give G
  // = 4 + 1 + 0 = 5.
  std::vector<int> l(fitref_sz(N), -1);
  fitref_group(f, "mdf",
               {{"l", INP_INT, N, l.data(), -1, 20},
                {"n", INP_INT, 1, nullptr},
                {"d", INP_DOUBLE, 1, nullptr},
                {"v", INP_DOUBLE, 1, nullptr},
                {"w", INP_DOUBLE, 1, nullptr}});
  long long G = 0;
  for (int a : l) G += (a + 1LL) * (a + 1LL);
  // Called for the check alone, while G is still 64 bits wide; once it passes, G is at most 65535
  // and the cast below loses nothing.
  fitref_packed_size(G, path, "the mdf pair block");
  s.G = int(G);
  return s;
}

// Step 5: every array sized, the values zero.
void fitref_layout_arrays(fit_ref_rec& ref, const fitref_sizes& s, int N) {
  // Sizes are formed in size_t to keep the products from overflowing an int. With n = 0, t is 0 as
  // well, so all minimal-basis arrays come out empty.
  const std::size_t n3 = 3 * fitref_sz(N);
  const std::size_t t = fitref_sz(s.n) * fitref_sz(s.n + 1) / 2;
  const std::size_t G = fitref_sz(s.G);
  const std::size_t M = fitref_sz(s.M);
  ref.N = N;
  ref.M = s.M;
  ref.esp_mode = s.esp_mode;
  ref.n = s.n;
  ref.n_x = s.n_x;
  ref.G = s.G;
  ref.bond_count = s.bonds;
  // For n = 2 the packed size t is 3 and r_size is 6. z_size follows r_size, so both blocks are
  // present or both absent.
  ref.r_size = s.n > 0 && s.m >= 1 ? int(t * (t + 1) / 2) : 0;
  ref.z_size = ref.r_size;
  // Fields are reset one by one, not by assigning a fresh record, because n_alpha, n_beta and the
  // other values set by the driver must survive the read.
  ref.single = 1;
  ref.energy = 0.0;
  ref.c6 = 0.0;
  ref.kw = 0;
  ref.ew = -1.0;
  ref.q = 0.0;
  std::fill(ref.dipole, ref.dipole + 3, 0.0);
  std::fill(ref.polarisability, ref.polarisability + 6, 0.0);
  // assign discards what a reused record held and sets zeros. Those zeros are what a key missing
  // from the file, or a process that does not read, ends up with.
  auto lay = [](std::vector<double>& v, std::size_t size) { v.assign(size, 0.0); };
  lay(ref.gradient, n3);
  lay(ref.dipole_derivs, 3 * n3);
  lay(ref.hessian, n3 * (n3 + 1) / 2);
  lay(ref.mode_eigenvalues, n3);
  lay(ref.gradient_metric, n3 * (n3 + 1) / 2);
  lay(ref.charges, fitref_sz(N));
  lay(ref.mdf_values, G);
  lay(ref.mdf_pairs, G * (G + 1) / 2);
  lay(ref.mdf_metric, G * (G + 1) / 2);
  lay(ref.bond_orders, fitref_sz(s.bonds));
  lay(ref.points, 3 * M);
  lay(ref.point_weights, M);
  lay(ref.point_values, M);
  lay(ref.esp_pairs, fitref_sz(s.pairs));
  lay(ref.steric_gradients, s.esp_mode < 0 ? 3 * M : 0);
  lay(ref.fa, t);
  lay(ref.fb, t);
  lay(ref.r4, fitref_sz(ref.r_size));
  lay(ref.z4, fitref_sz(ref.z_size));
  // Two sets of n vectors: the second starts at n^2 and its eigenvalues at n. It stays zero when
  // the molecule has no "fb".
  lay(ref.eigenvectors, 2 * fitref_sz(s.n) * fitref_sz(s.n));
  lay(ref.eigenvalues, 2 * fitref_sz(s.n));
  lay(ref.o_values, fitref_sz(s.n));
  // N entries even when G is 0, because the broadcast sends N orders in either case. The offsets
  // exist only with n > 0, and their broadcast has the same condition.
  ref.mdf_orders.assign(fitref_sz(N), -1);
  ref.basis_offsets.assign(s.n > 0 ? fitref_sz(N) + 1 : 0, 0);
}

// Step 6: the reference values of a molecule that is not a steric reference.
// The "$Energy" section the program writes itself carries 27 third-order
// polarisability values after the 6 of a, and 27 values per coordinate after
// the 6 per coordinate of ax; they are taken and left unused.
void fitref_read_values(std::FILE* f, fit_ref_rec& ref, const char* charge_group) {
  const int N = ref.N, M = ref.M;
  // Room for the longer form of both keys: 6 + 27 = 33 values for "a", and 33 for each of the 3N
  // coordinates, or 99N, for "ax".
  std::vector<double> a(33, 0.0), ax(99 * fitref_sz(N), 0.0);
  std::vector<double> dipole(3);
  // Only these three must be complete. "a", "ax" and "h" are not marked, so values the file leaves
  // out stay zero. The dipole goes through a temporary vector because the check works on vectors
  // and the record holds a plain array.
  const std::initializer_list<fitref_whole> whole = {
      {"d", &dipole, "3 components"},
      {"g", &ref.gradient, "3 per atom"},
      {"dx", &ref.dipole_derivs, "9 per atom"}};
  fitref_mark_unread(whole);
  fitref_group(f, "energy",
               {{"e", INP_DOUBLE, 1, &ref.energy},
                {"d", INP_DOUBLE, 3, dipole.data()},
                {"a", INP_DOUBLE, int(a.size()), a.data()},
                {"g", INP_DOUBLE, int(ref.gradient.size()), ref.gradient.data()},
                {"dx", INP_DOUBLE, int(ref.dipole_derivs.size()), ref.dipole_derivs.data()},
                {"ax", INP_DOUBLE, int(ax.size()), ax.data()},
                {"h", INP_DOUBLE, int(ref.hessian.size()), ref.hessian.data()}});
  fitref_check_whole("energy", whole);
  std::copy(dipole.begin(), dipole.end(), ref.dipole);
  std::copy(a.begin(), a.begin() + 6, ref.polarisability);
  // M > 0 means the scan found points in this file, so the arrays have their size. A negative
  // point weight is refused by the lower bound 0.
  if (M > 0) {
    const std::initializer_list<fitref_whole> points = {
        {"r", &ref.points, "3 per point"},
        {"w", &ref.point_weights, "1 per point"},
        {"v", &ref.point_values, "1 per point"}};
    fitref_mark_unread(points);
    fitref_group(f, "esp",
                 {{"n", INP_INT, 1, nullptr},
                  {"r", INP_DOUBLE, 3 * M, ref.points.data()},
                  {"w", INP_DOUBLE, M, ref.point_weights.data(), 0.0},
                  {"v", INP_DOUBLE, M, ref.point_values.data()},
                  {"u", INP_DOUBLE, int(ref.esp_pairs.size()),
                   ref.esp_pairs.empty() ? nullptr : ref.esp_pairs.data()}});
    fitref_check_whole("esp", points);
  }
  double e6 = 0.0;
  fitref_group(f, "e2r6", {{"e", INP_DOUBLE, 1, &e6}});
  // The absolute value makes the sign of the energy irrelevant: -4 gives 2. Without the group the
  // result is 0.
  ref.c6 = std::sqrt(std::fabs(e6));
  // A name reads the charges from that group. An empty name leaves zeros here for
  // fitref_read_minimal_basis to fill with populations, and a null pointer leaves them zero for
  // good.
  if (charge_group && charge_group[0]) {
    const std::initializer_list<fitref_whole> charges = {{"q", &ref.charges, "1 per atom"}};
    fitref_mark_unread(charges);
    fitref_group(f, charge_group, {{"q", INP_DOUBLE, N, ref.charges.data()}});
    fitref_check_whole(charge_group, charges);
  }
  // G is 0 exactly when every order is -1, the value mdf_orders already has from the layout, so
  // skipping the group loses nothing.
  if (ref.G > 0)
    fitref_group(f, "mdf",
                 {{"l", INP_INT, N, ref.mdf_orders.data(), -1, 20},
                  {"n", INP_INT, 1, nullptr},
                  {"d", INP_DOUBLE, ref.G, ref.mdf_values.data()},
                  {"v", INP_DOUBLE, int(ref.mdf_metric.size()), ref.mdf_metric.data()},
                  {"w", INP_DOUBLE, int(ref.mdf_pairs.size()), ref.mdf_pairs.data()}});
}

// Eigenvectors of the packed matrix F into set (n vectors of n values) and
// its eigenvalues, vector j being number order[j] (1-based) of the
// ascending set.
void fitref_ordered_vectors(const std::vector<double>& F, const std::vector<int>& order, int n,
                            double* vectors, double* values) {
  // The diagonalisation works on a copy, so the packed reference matrix stays in the record
  // unchanged.
  std::vector<double> A(F), V(fitref_sz(n) * fitref_sz(n)), w(fitref_sz(n));
  eig_jacobi(A.data(), V.data(), w.data(), n, 0);
  for (int j = 0; j < n; ++j) {
    // With order 2, 1, 3 the first stored vector is the second lowest. The eigenvalue moves with
    // its vector, so the stored values need not ascend.
    const int k = order[fitref_sz(j)] - 1;
    std::copy_n(V.data() + fitref_sz(k) * n, n, vectors + fitref_sz(j) * n);
    values[j] = w[fitref_sz(k)];
  }
}

// Step 7: the minimal-basis reference, its vectors, the basis offsets and,
// with an empty charge-group name, the atomic populations.
void fitref_read_minimal_basis(std::FILE* f, const char* path, fit_ref_rec& ref,
                               const molecule_rec* mol, const char* charge_group,
                               const int* valence_l) {
  const int n = ref.n, N = ref.N;
  if (!valence_l) {
    std::printf(" %s: minimal-basis data without the table of valence shells\n", path);
    run_abort();
  }
  std::vector<int> order(fitref_sz(n));
  // The identity is the default, so a file without "order" keeps the ascending sequence.
  for (int j = 0; j < n; ++j) order[fitref_sz(j)] = j + 1;
  const int t = int(ref.fa.size());
  fitref_group(f, "mbf",
               {{"n", INP_INT, 1, nullptr},
                {"m", INP_INT, 1, nullptr},
                {"fa", INP_DOUBLE, t, ref.fa.data()},
                {"fb", INP_DOUBLE, t, ref.fb.data()},
                {"r", INP_DOUBLE, ref.r_size, ref.r_size > 0 ? ref.r4.data() : nullptr},
                {"z", INP_DOUBLE, ref.z_size, ref.z_size > 0 ? ref.z4.data() : nullptr},
                {"o", INP_DOUBLE, n, ref.o_values.data()},
                {"kw", INP_INT, 1, &ref.kw},
                {"ew", INP_DOUBLE, 1, &ref.ew},
                {"q", INP_DOUBLE, 1, &ref.q},
                {"order", INP_INT, n, order.data(), 1, double(n)}});
  // With each entry held to 1..n by the key's range, the absence of repeats makes the list a
  // permutation. A partial list overlays the identity: for n = 3, a lone 2 gives 2, 2, 3 and is
  // refused, while 2, 1 gives 2, 1, 3 and passes.
  std::vector<int> seen(fitref_sz(n), 0);
  for (int k : order)
    if (seen[fitref_sz(k - 1)]++) {
      std::printf(" %s: 'order' in '$mbf' lists %d twice; it takes each of 1 to %d once\n", path,
                  k, n);
      run_abort();
    }
  // The densities are formed from the first n_alpha and n_beta vectors.
  for (int c : {ref.n_alpha, ref.n_beta})
    if (c < 0 || c > n) {
      std::printf(" %s: %d electrons of one spin in %d minimal-basis functions\n", path, c, n);
      run_abort();
    }
  // A running sum of (l + 1)^2 functions per atom: valence l of 1, 0, 0 gives offsets 0, 4, 5, 6,
  // and atom a owns the functions from offset a up to offset a + 1.
  ref.basis_offsets[0] = 0;
  for (int a = 0; a < N; ++a) {
    // The index lies between 0 and 102, so the caller's table needs 103 entries.
    const int l = valence_l[fitref_element(mol->z[a])];
    ref.basis_offsets[fitref_sz(a) + 1] = ref.basis_offsets[fitref_sz(a)] + (l + 1) * (l + 1);
  }
  // Only an excess is refused. When n is larger, the functions past the last offset belong to no
  // atom.
  if (ref.basis_offsets[fitref_sz(N)] > n) {
    std::printf(" %s: the atoms' valence shells take %d functions, '$mbf' gives n=%d\n", path,
                ref.basis_offsets[fitref_sz(N)], n);
    run_abort();
  }
  const std::size_t nn = fitref_sz(n) * fitref_sz(n);
  fitref_ordered_vectors(ref.fa, order, n, ref.eigenvectors.data(), ref.eigenvalues.data());
  // Decided from the data: an absent or all-zero "fb" means one set of vectors, and the second set
  // is then not computed.
  ref.single = vec_max_abs(ref.fb.data(), t) == 0.0 ? 1 : 0;
  if (!ref.single)
    fitref_ordered_vectors(ref.fb, order, n, ref.eigenvectors.data() + nn,
                           ref.eigenvalues.data() + n);
  // Goes on only for an empty name. The charges still hold the zeros of the layout then, which the
  // sums below start from.
  if (!charge_group || charge_group[0]) return;
  const int counts[2] = {ref.n_alpha, ref.single ? 0 : ref.n_beta};
  // Vectors one at a time: a vector of n values may end in functions of no
  // atom (the extra ones).
  std::vector<double> second(fitref_sz(N), 0.0);
  for (int k = 0; k < counts[0]; ++k)
    qm_fit_block_norms(ref.charges.data(), ref.eigenvectors.data() + fitref_sz(k) * n, mol->z,
                       valence_l, 1, N);
  for (int k = 0; k < counts[1]; ++k)
    qm_fit_block_norms(second.data(), ref.eigenvectors.data() + nn + fitref_sz(k) * n, mol->z,
                       valence_l, 1, N);
  for (int a = 0; a < N; ++a) {
    double& q = ref.charges[fitref_sz(a)];
    // With a single set, each vector stands for both spins: 0.9 becomes 1.8. With two sets the
    // spins are added, for example 0.9 + 0.4 = 1.3.
    q = ref.single ? 2.0 * q : q + second[fitref_sz(a)];
  }
}

// The coordinates listed in group "geometry" as an internal-coordinate list
// (0-based atoms, ended by a record of kind 0).
std::vector<int> fitref_fixed_coordinates(std::FILE* f, const char* path, int N) {
  // Room for 3N records of five integers: the kind, then up to four 1-based atoms. The zero fill
  // makes the first record not given end the loop below.
  std::vector<int> fix(15 * fitref_sz(N), 0);
  fitref_group(f, "geometry", {{"fix", INP_INT, int(fix.size()), fix.data()}});
  std::vector<int> list;
  for (std::size_t c = 0; c < fix.size() / 5 && fix[5 * c] != 0; ++c) {
    const int* rec = fix.data() + 5 * c;
    const int kind = rec[0];
    const int atoms = kind == 1 ? 2 : kind == 2 ? 3 : 4;
    bool ok = kind >= 1 && kind <= 5;
    // Only the slots the kind uses are checked, which is two atoms for kind 1, three for kind 2
    // and four for kinds 3 to 5. Anything in the other slots is ignored and replaced by -1.
    for (int s = 0; ok && s < atoms; ++s) ok = rec[1 + s] >= 1 && rec[1 + s] <= N;
    if (!ok) {
      std::printf(" %s: '$geometry' fix record %d (%d %d %d %d %d) is not a coordinate of the"
                  " %d atoms\n",
                  path, int(c) + 1, rec[0], rec[1], rec[2], rec[3], rec[4], N);
      run_abort();
    }
    list.push_back(kind);
    // Record 1 3 1 0 0 becomes 1, 2, 0, -1, -1: atoms turn 0-based and unused slots are marked.
    for (int s = 0; s < 4; ++s) list.push_back(s < atoms ? rec[1 + s] - 1 : -1);
  }
  // The closing record is added even to an empty list, which is why the caller subtracts one from
  // the number of records.
  for (int s = 0; s < 5; ++s) list.push_back(0);
  return list;
}

// Step 10: the gradient metric P from the reference Hessian (delta > 0) or
// the projector onto internal motions (delta <= 0), with the directions of
// the listed coordinates removed.
void fitref_gradient_metric(std::FILE* f, const char* path, fit_ref_rec& ref,
                            const molecule_rec* mol, double delta) {
  const int N = ref.N, n3 = 3 * N;
  const std::size_t np = ref.hessian.size();
  // The projector branch adds to the diagonal of P, so P must start from zero. A single atom
  // returns with this zero metric, and the eigenvalues stay zero unless delta > 0.
  std::fill(ref.gradient_metric.begin(), ref.gradient_metric.end(), 0.0);
  std::fill(ref.mode_eigenvalues.begin(), ref.mode_eigenvalues.end(), 0.0);
  // A gradient with no component above 1e-9 is taken as exactly zero, so rounding noise at a
  // stationary point is not fitted.
  if (vec_max_abs(ref.gradient.data(), n3) <= 1e-9)
    std::fill(ref.gradient.begin(), ref.gradient.end(), 0.0);
  if (N == 1) {
    std::fill(ref.hessian.begin(), ref.hessian.end(), 0.0);
    return;
  }
  std::vector<double> rigid(6 * fitref_sz(n3));
  // There is room for six modes, but the returned count is the one to use, as it sets both the
  // projection and the number of internal modes.
  const int n_rigid = mol_rigid_body_modes(rigid.data(), mol->coords, n3);
  double* P = ref.gradient_metric.data();
  if (delta > 0.0) {
    std::vector<double> K(ref.hessian);
    if (vec_max_abs(K.data(), static_cast<std::int64_t>(np)) == 0.0) {
      std::printf(" %s: H?\n", path);
      run_abort();
    }
    // The loop below takes the first n3 - n_rigid eigenvectors as internal motions. That depends
    // on the rigid motions, treated here with the value 1000, sorting last in ascending order; for
    // three atoms with six rigid modes, 9 - 6 = 3 are kept.
    orth_householder_metric(K.data(), rigid.data(), n3, n_rigid, 1000.0);
    std::vector<double> V(fitref_sz(n3) * fitref_sz(n3));
    eig_jacobi(K.data(), V.data(), ref.mode_eigenvalues.data(), n3, 0);
    const int modes = n3 - n_rigid;
    std::vector<double> s(fitref_sz(modes));
    for (int k = 0; k < modes; ++k) {
      const double l = ref.mode_eigenvalues[fitref_sz(k)];
      // The delta term keeps the scale from falling to zero for a mode without curvature: l = 0.3
      // and delta = 0.4 give 0.25, and l = 0 still gives 0.16.
      s[fitref_sz(k)] = l * l + delta * delta;
    }
    mat_scale_rows_pow(V.data(), s.data(), n3, modes, 2);
    mat_mult_blocked(V.data(), V.data(), P, n3, modes, n3, 1.0, 0.0, 1, -1, 0);
  } else {
    // Starts from the unit matrix and removes the rigid motions. No Hessian is needed in this
    // branch, so a reference file without "h" is accepted when delta <= 0.
    mat_add_diag_scalar(P, n3, 0, 1.0);
    orth_householder_metric(P, rigid.data(), n3, n_rigid, 0.0);
  }
  const std::vector<int> list = fitref_fixed_coordinates(f, path, N);
  const int count = int(list.size() / 5) - 1;
  if (count == 0) return;
  const fit_ic_services& ic = fitref_ic_services();
  // Checked only when coordinates are listed, so a run without "fix" records needs no services
  // installed.
  if (!ic.evaluate || !ic.bmatrix_multiply) {
    std::printf(" %s: '$geometry' fix: the internal-coordinate evaluator is not installed\n", path);
    run_abort();
  }
  // Twelve first derivatives per coordinate: three Cartesian components for each of up to four
  // atoms.
  std::vector<double> values(fitref_sz(count)), first(12 * fitref_sz(count));
  std::vector<double> dirs(fitref_sz(count) * fitref_sz(n3), 0.0), unit(fitref_sz(count));
  ic.evaluate(values.data(), first.data(), nullptr, mol->coords, list.data());
  for (int c = 0; c < count; ++c) {
    std::fill(unit.begin(), unit.end(), 0.0);
    // A unit vector selects one coordinate at a time, so its Cartesian direction lands in its own
    // row of 3N values in dirs.
    unit[fitref_sz(c)] = 1.0;
    ic.bmatrix_multiply(first.data(), dirs.data() + fitref_sz(c) * n3, unit.data(), list.data(), 1);
  }
  // Must come before the projection, where one infinite or NaN component would spread into the
  // metric.
  for (double d : dirs)
    if (!std::isfinite(d)) {
      std::printf(" %s: a coordinate of '$geometry' fix has no direction at this geometry\n", path);
      run_abort();
    }
  orth_householder_metric(P, dirs.data(), n3, count, 0.0);
}

// Steps 6-10 on the master.
void fitref_read_master(std::FILE* f, const char* path, fit_ref_rec& ref, const molecule_rec* mol,
                        const char* charge_group, const int* valence_l, double delta) {
  // A steric reference consists of this one group. The metric, charges and moments keep the zeros
  // of the layout.
  if (ref.esp_mode < 0) {
    const std::initializer_list<fitref_whole> points = {
        {"r", &ref.points, "3 per point"},
        {"w", &ref.point_weights, "1 per point"},
        {"v", &ref.point_values, "1 per point"},
        {"g", &ref.steric_gradients, "3 per point"}};
    fitref_mark_unread(points);
    fitref_group(f, "steric",
                 {{"n", INP_INT, 1, nullptr},
                  {"e", INP_DOUBLE, 1, &ref.energy},
                  {"r", INP_DOUBLE, 3 * ref.M, ref.points.data()},
                  {"w", INP_DOUBLE, ref.M, ref.point_weights.data(), 0.0},
                  {"v", INP_DOUBLE, ref.M, ref.point_values.data()},
                  {"g", INP_DOUBLE, 3 * ref.M, ref.steric_gradients.data()}});
    fitref_check_whole("steric", points);
    return;
  }
  // The values come first: the populations need the charges left at zero by this call, and the
  // metric needs the gradient and Hessian it reads.
  fitref_read_values(f, ref, charge_group);
  if (ref.n > 0) fitref_read_minimal_basis(f, path, ref, mol, charge_group, valence_l);
  if (ref.bond_count > 0)
    fitref_group(f, "bond", {{"o", INP_DOUBLE, ref.bond_count, ref.bond_orders.data()}, {"n", INP_INT, 1, nullptr}});
  fitref_gradient_metric(f, path, ref, mol, delta);
}

// Both ends must hold vectors of equal length, which follows from laying out the arrays from the
// broadcast sizes. An empty block is skipped on every process alike.
void fitref_bcast(std::vector<double>& v) {
  if (!v.empty()) message_long(v.data(), static_cast<std::int64_t>(v.size()), MSG_DOUBLE, 0, 'b');
}

} // namespace

// Returns the set it replaces, so a caller can put the former services back afterwards.
fit_ic_services qm_fit_set_ic_services(const fit_ic_services& services) {
  const fit_ic_services replaced = fitref_ic_services();
  fitref_ic_services() = services;
  return replaced;
}

// Returns the minimal-basis size n, 0 when the file has none. With broadcast set the call is
// collective and every process must make it; without it, each caller reads the file itself and no
// messages are sent.
int qm_fit_read_reference(const char* path, fit_ref_rec* ref, const molecule_rec* molecule,
                          const fit_weight_rec* weights, const char* charge_group,
                          const int* valence_l, double delta, int broadcast) {
  const int N = molecule->natom;
  const bool reads = run_state.master || !broadcast;
  std::FILE* f = nullptr;
  fitref_sizes s;
  const DataFileScope named(path);
  // With the broadcast the master reads while the others wait: a fault of
  // the file ends every process after the master's message.
  if (broadcast) run_master_alone();
  if (reads) {
    f = run_open_text_file_or_stop(path, "reference file");
    if (!f) {
      std::printf("\n reference data '%s' cannot be opened for reading\n", path);
      run_abort();
    }
    s = fitref_scan(f, path, N, weights);
  }
  // The section is closed before the sizes are sent, because the waiting processes have to be
  // released to take part in the broadcast.
  if (broadcast) run_master_done();
  if (broadcast) {
    // Same order as the fields of fitref_sizes. The array, the count 8 and the initialiser below
    // must change together.
    int v[8] = {s.esp_mode, s.n, s.n_x, s.m, s.M, s.pairs, s.bonds, s.G};
    message(v, 8, MSG_INT, 0, 'b');
    s = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
  }
  // Runs on every process, readers or not, so that all arrays have their final length before the
  // values are broadcast.
  fitref_layout_arrays(*ref, s, N);
  if (broadcast) run_master_alone();
  if (reads) {
    fitref_read_master(f, path, *ref, molecule, charge_group, valence_l, delta);
    std::fclose(f);
  }
  if (broadcast) run_master_done();
  // Energy, gradient, Hessian, charges, bond orders, "fa", "fb" and the r and z blocks are not
  // sent: they stay zero on the other processes, so code there must not use them as reference
  // values.
  if (broadcast) {
    fitref_bcast(ref->gradient_metric);
    fitref_bcast(ref->mdf_metric);
    message(ref->mdf_orders.data(), N, MSG_INT, 0, 'b');
    message(&ref->c6, 1, MSG_DOUBLE, 0, 'b');
    fitref_bcast(ref->points);
    fitref_bcast(ref->point_weights);
    fitref_bcast(ref->point_values);
    message(&ref->single, 1, MSG_INT, 0, 'b');
    // The offsets have no storage when n is 0, so this condition has to match the one in
    // fitref_layout_arrays.
    if (ref->n > 0) {
      fitref_bcast(ref->eigenvectors);
      fitref_bcast(ref->eigenvalues);
      fitref_bcast(ref->o_values);
      message(ref->basis_offsets.data(), N + 1, MSG_INT, 0, 'b');
      message(&ref->kw, 1, MSG_INT, 0, 'b');
      double d[2] = {ref->ew, ref->q};
      message(d, 2, MSG_DOUBLE, 0, 'b');
      ref->ew = d[0];
      ref->q = d[1];
    }
  }
  return ref->n;
}

} // namespace talvero
