// Helpers of the parametrisation around the objective; all run on the master.
#include "models/model_fit/fit_helpers.hpp"

#include "models/qm_model/qm_blocks.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/result_writers.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace talvero {
namespace {

// Packs reference data into the flat vector described by qm_fit_layout, sums energy-like terms per
// weight category over that same layout, and writes plot files from vectors that join the
// molecules' layouts end to end. The packing, summing and plotting functions each rebuild the
// layout from the reference record, flag_c and level, so one vector must be handled with the same
// two values throughout. The remaining routines stand apart: pattern expansion, an element-range
// test, load balancing, a distance table and sums over atom blocks.
std::size_t fithelp_sz(long long v) { return static_cast<std::size_t>(v); }

// Weight categories of the blocks.
enum : int {
  // These values index the terms array of qm_fit_molecule_terms, so each must stay below
  // fit_weight_count.
  fithelp_e = 0, fithelp_g = 1, fithelp_r = 2, fithelp_h = 3, fithelp_q = 4, fithelp_a = 5,
  fithelp_c6 = 6, fithelp_v = 7, fithelp_u = 8, fithelp_p = 9, fithelp_c = 10, fithelp_cc = 11,
  fithelp_b = 12, fithelp_f = 13, fithelp_d = 14, fithelp_ff = 15, fithelp_zz = 16
};

// One block of the layout: offset (-1 absent), length and category.
struct fithelp_block {
  int offset;
  int length;
  int category;
};

// The blocks of the layout in order, the two-index minimal-basis block split
// into its Fock-like and density parts.
std::vector<fithelp_block> fithelp_blocks(const fit_layout& L, const fit_ref_rec& ref) {
  // Number of packed Fock-like triangles, one per spin channel; they come first in the block and
  // the densities take the rest. With n = 3, single set and level 2, t is 6 and the 12 values
  // split into 6 for fithelp_f and 6 for fithelp_d. Below level 2 the density length comes out as
  // zero and the summation skips it.
  const int fock = L.mbf2_blocks > 0 ? (ref.single ? 1 : 2) : 0;
  const int t = ref.n * (ref.n + 1) / 2;
  return {{L.energy, 1, fithelp_e},
          {L.gradient, L.n_gradient, fithelp_g},
          {L.dipole_derivs, L.n_dipole_derivs, fithelp_q},
          {L.hessian, L.n_hessian, fithelp_h},
          {L.dipole, 3, fithelp_r},
          {L.polarisability, 6, fithelp_a},
          {L.c6, 1, fithelp_c6},
          {L.charges, L.n_charges, fithelp_p},
          {L.mdf, L.n_mdf, fithelp_c},
          {L.mdf_pairs, L.n_mdf_pairs, fithelp_cc},
          {L.bonds, L.n_bonds, fithelp_b},
          {L.mbf2, fock * t, fithelp_f},
          {L.mbf2 < 0 ? -1 : L.mbf2 + fock * t, L.n_mbf2 - fock * t, fithelp_d},
          {L.mbf_r, L.n_mbf_r, fithelp_ff},
          {L.mbf_z, L.n_mbf_z, fithelp_zz},
          {L.esp, L.n_esp, fithelp_v},
          {L.esp_pairs, L.n_esp_pairs, fithelp_u}};
}

// Packed density Y Y^T of the first count vectors (n values each), shaped
// by the d order.
void fithelp_density(double* out, const double* vectors, int count, const fit_ref_rec& ref) {
  const int n = ref.n;
  // Without vectors the product is skipped, so the packed triangle has to be cleared explicitly.
  if (count > 0)
    mat_mult_blocked(vectors, vectors, out, n, count, n, 1.0, 0.0, 1, -1, 0);
  else
    std::fill(out, out + fithelp_sz(n) * fithelp_sz(n + 1) / 2, 0.0);
  // Order 0 clears the same-atom blocks, order 3 passes the matrix through qm_block_cube in place,
  // and other orders keep the plain product.
  if (ref.d_order == 0)
    qm_zero_diag_blocks(out, ref.basis_offsets.data(), ref.N);
  else if (ref.d_order == 3)
    qm_block_cube(out, out, ref.basis_offsets.data(), ref.N);
}

} // namespace

// Replaces each %s and %d and copies other characters, a lone percent sign included. For example,
// "%s_%d.cub" with name "h2o" and number 1 gives "h2o_1.cub".
std::string qm_fit_pattern_name(const char* pattern, const char* name, int number) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += name;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(number);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

int qm_fit_pack_reference(double* out, const fit_ref_rec& ref, int flag_c, int level) {
  const fit_layout L = qm_fit_layout(ref, flag_c, level);
  // Absent or empty blocks are not written, so out keeps whatever it held there.
  auto put = [out](int offset, const double* values, int length) {
    if (offset >= 0 && length > 0) std::copy_n(values, length, out + offset);
  };
  put(L.energy, &ref.energy, 1);
  put(L.gradient, ref.gradient.data(), L.n_gradient);
  put(L.dipole_derivs, ref.dipole_derivs.data(), L.n_dipole_derivs);
  put(L.hessian, ref.hessian.data(), L.n_hessian);
  put(L.dipole, ref.dipole, 3);
  put(L.polarisability, ref.polarisability, 6);
  put(L.c6, &ref.c6, 1);
  put(L.charges, ref.charges.data(), L.n_charges);
  put(L.mdf, ref.mdf_values.data(), L.n_mdf);
  put(L.mdf_pairs, ref.mdf_pairs.data(), L.n_mdf_pairs);
  put(L.bonds, ref.bond_orders.data(), L.n_bonds);
  // Order inside this block is fa, fb, alpha density, beta density, the beta parts only when
  // single is not set. With n = 2 and two channels t is 3, so the parts start at 0, 3, 6 and 9.
  // This order must match the split in fithelp_blocks.
  if (L.mbf2 >= 0) {
    const int t = ref.n * (ref.n + 1) / 2;
    double* at = out + L.mbf2;
    put(L.mbf2, ref.fa.data(), t);
    if (!ref.single) put(L.mbf2 + t, ref.fb.data(), t);
    at += (ref.single ? 1 : 2) * t;
    if (level >= 2 && ref.n > 0) {
      // The beta vectors follow a full n x n alpha set, whatever n_alpha is.
      fithelp_density(at, ref.eigenvectors.data(), ref.n_alpha, ref);
      if (!ref.single)
        fithelp_density(at + t, ref.eigenvectors.data() + fithelp_sz(ref.n) * ref.n, ref.n_beta,
                        ref);
    }
  }
  put(L.mbf_r, ref.r4.data(), L.n_mbf_r);
  put(L.mbf_z, ref.z4.data(), L.n_mbf_z);
  put(L.esp, ref.point_values.data(), L.n_esp);
  put(L.esp_pairs, ref.esp_pairs.data(), L.n_esp_pairs);
  return L.count;
}

int qm_fit_molecule_terms(double* total, double* terms, const double* r, const double* s,
                          const fit_ref_rec& ref, [[maybe_unused]] int N, int flag_c, int level) {
  const fit_layout L = qm_fit_layout(ref, flag_c, level);
  // Categories whose block is absent keep this zero, so the total can run over the whole array.
  std::fill(terms, terms + fit_weight_count, 0.0);
  for (const fithelp_block& b : fithelp_blocks(L, ref)) {
    if (b.offset < 0 || b.length <= 0) continue;
    double sum = 0.0;
    // Each term is half the sum of r times s: a single element with r = 2 and s = 6 contributes 6.
    for (int i = b.offset; i < b.offset + b.length; ++i) sum += r[i] * s[i];
    terms[b.category] += 0.5 * sum;
  }
  *total = 0.0;
  for (int k = 0; k < fit_weight_count; ++k) *total += terms[k];
  return L.count;
}

void qm_fit_write_esp_files(const char* pattern, const double* residuals, const double* reference,
                            const molecule_rec* const* molecules, const fit_ref_rec* refs,
                            const char* names, int n, int flag_c, int level) {
  if (!pattern || !pattern[0] || n < 1) return;
  // With %d in the pattern, number 0 names the reference file and number 1 the residual file;
  // otherwise both sets go one after the other into a single file.
  const bool two_files = std::strstr(pattern, "%d") != nullptr;
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) {
    const fit_ref_rec& ref = refs[i];
    const fit_layout L = qm_fit_layout(ref, flag_c, level);
    const std::size_t at = start + fithelp_sz(L.esp);
    // Advanced before the skip below, so molecules without points still take up their share of the
    // joined vectors.
    start += fithelp_sz(L.count);
    if (ref.M <= 0) continue;
    const molecule_rec* mol = molecules[i];
    const char* name = names + fithelp_sz(i) * fit_name_bytes;
    std::string path = qm_fit_pattern_name(pattern, name, 0);
    std::printf("esp: %s", path.c_str());
    std::optional<OutputFile> file(std::in_place, path, " plot file '%s'?");
    out_write_atomic_coordinates(file->stream(), mol->z, mol->coords, ref.points.data(),
                                 reference + at, mol->natom, ref.M);
    if (two_files) {
      file->close();
      path = qm_fit_pattern_name(pattern, name, 1);
      std::printf(" %s", path.c_str());
      file.emplace(path, " plot file '%s'?");
    }
    out_write_atomic_coordinates(file->stream(), mol->z, mol->coords, ref.points.data(),
                                 residuals + at, mol->natom, ref.M);
    std::printf(" n=%d\n", ref.M);
    file->close();
  }
}

// q holds four inclusive ranges of z. Each atom strikes out the first range it fits, and the
// result is 1 once all eight entries are -1, so a pair given as -1, -1 asks for nothing. With
// ranges 1-1 and 6-8, atoms 8 and 1 give 1, while atoms 1 and 1 give 0.
int qm_fit_param_touches(const int* z, const int* q, int N) {
  int r[8];
  std::copy_n(q, 8, r);
  for (int a = 0; a < N; ++a)
    for (int k = 0; k < 4; ++k)
      if (r[2 * k] <= z[a] && z[a] <= r[2 * k + 1]) {
        r[2 * k] = r[2 * k + 1] = -1;
        // One atom may satisfy only one range, so two equal ranges need two atoms.
        break;
      }
  return std::all_of(r, r + 8, [](int v) { return v == -1; }) ? 1 : 0;
}

// Greedy distribution: the costliest item goes first, each to the least loaded process, the lowest
// number winning ties. Costs 3, 1, 4, 2 on two processes give owners 1, 0, 0, 1 and loads 5 and 5.
// With no processes every owner is 0 and loads is left untouched.
void qm_fit_balance(double* loads, const double* costs, int* owner, int n, int processes) {
  std::vector<int> order(fithelp_sz(std::max(n, 0)));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [costs](int a, int b) { return costs[a] < costs[b]; });
  std::fill(loads, loads + std::max(processes, 0), 0.0);
  for (int k = n - 1; k >= 0; --k) {
    const int i = order[fithelp_sz(k)];
    int best = 0;
    for (int p = 1; p < processes; ++p)
      if (loads[p] < loads[best]) best = p;
    owner[i] = best;
    if (processes > 0) loads[best] += costs[i];
  }
}

void qm_fit_print_distances(const molecule_rec* const* molecules, const char* names, int n,
                            double cutoff) {
  struct entry {
    double r;
    int z_lo, z_hi, molecule;
  };
  std::vector<entry> table;
  for (int m = 0; m < n; ++m) {
    const molecule_rec* mol = molecules[m];
    for (int i = 0; i < mol->natom; ++i)
      for (int j = 0; j < i; ++j) {
        const double* a = mol->coords + 3 * i;
        const double* b = mol->coords + 3 * j;
        const double r = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                   (a[2] - b[2]) * (a[2] - b[2]));
        table.push_back({r, std::min(mol->z[i], mol->z[j]), std::max(mol->z[i], mol->z[j]), m});
      }
  }
  // Sorting by the larger z, then the smaller, then distance brings equal element pairs of all
  // molecules together, shortest first.
  std::stable_sort(table.begin(), table.end(), [](const entry& x, const entry& y) {
    if (x.z_hi != y.z_hi) return x.z_hi < y.z_hi;
    if (x.z_lo != y.z_lo) return x.z_lo < y.z_lo;
    return x.r < y.r;
  });
  int last_lo = 0, last_hi = 0;
  for (const entry& e : table) {
    // Tested before the group change, so a pair type wholly beyond the cutoff leaves no blank
    // line.
    if (e.r > cutoff) continue;
    if (e.z_lo != last_lo || e.z_hi != last_hi) std::printf("\n");
    last_lo = e.z_lo;
    last_hi = e.z_hi;
    std::printf(" %3d %3d %9.6lf %-24s\n", e.z_lo, e.z_hi, e.r,
                names + fithelp_sz(e.molecule) * fit_name_bytes);
  }
}

// Adds to out without clearing it, so the caller sets the starting values. The vectors lie back to
// back, each divided into atom blocks of (l + 1)^2 coefficients, for example 4 for l = 1.
void qm_fit_block_norms(double* out, const double* vectors, const int* z, const int* valence_l,
                        int count, int natom) {
  if (count < 1 || natom < 1) return;
  const double* v = vectors;
  for (int k = 0; k < count; ++k)
    for (int a = 0; a < natom; ++a) {
      // The sign of z is dropped and its size capped at 102, so valence_l needs entries 0 to 102.
      const int l = valence_l[std::min(std::abs(z[a]), 102)];
      const int size = (l + 1) * (l + 1);
      double sum = 0.0;
      for (int i = 0; i < size; ++i) sum += v[i] * v[i];
      out[a] += sum;
      v += size;
    }
}

// Row j, column k with k <= j sits at j(j + 1)/2 + k, and offsets needs count + 1 entries. Offsets
// 0, 1, 3 clear positions 0, 2, 4 and 5 and leave the inter-atom values at 1 and 3. The long long
// indices keep the product from overflowing int.
void qm_zero_diag_blocks(double* packed, const int* offsets, int count) {
  for (int i = 0; i < count; ++i)
    for (long long j = offsets[i]; j < offsets[i + 1]; ++j)
      for (long long k = offsets[i]; k <= j; ++k) packed[j * (j + 1) / 2 + k] = 0.0;
}

} // namespace talvero
