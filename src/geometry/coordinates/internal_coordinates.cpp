// Internal-coordinate set: evaluation of a coordinate list through the
// kernels of each kind, and the sparse products with the first and second
// derivatives on which the Cartesian-internal transformations are built.
#include "geometry/coordinates/internal_coordinates.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "molecule/geometry_helpers.hpp"
#include "runtime/run.hpp"

#include "geometry/coordinates/ic_kernels.hpp"

namespace talvero {
namespace {

// Indexed by s(s+1)/2 + t for atom slots s >= t. A diagonal block takes 6 values and an
// off-diagonal one 9, so the pair (2,1) has index 4 and starts at 30, and the last pair (3,3)
// fills 72 to 77.
constexpr int kBlockOffset[10] = {0, 6, 15, 21, 30, 39, 45, 54, 63, 72};

// Every kind other than 1 and 2 counts as four atoms; this number bounds the slot loops of the
// products below.
int atoms_of_kind_internal_coordinates(int kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

// The 12 x 12 second-derivative matrix (row-major, first 3na rows and
// columns used) of one coordinate from its block-packed 78 values.
void expand_second(const double* d2, double* full, int na) {
  const int m = 3 * na;
  // Keeping q <= p gives s >= t, the pairs for which a block is stored; the mirror element is
  // written in the same pass. Row 4, column 2 gives s = 1, r = 1, t = 0, c = 2, hence d2[6 + 5],
  // copied to full[50] and full[28]. The row stride is 12 for two or three atoms too.
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      const int s = p / 3, r = p % 3, t = q / 3, c = q % 3;
      const double* block = d2 + kBlockOffset[s * (s + 1) / 2 + t];
      const double v =
          s == t ? block[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r] : block[3 * r + c];
      full[12 * p + q] = v;
      full[12 * q + p] = v;
    }
}

// Cartesian offsets of the coordinate's atom slots.
int slot_offsets(const int* rec, int* off) {
  const int na = atoms_of_kind_internal_coordinates(rec[0]);
  for (int s = 0; s < na; ++s)
    off[s] = 3 * rec[1 + s];
  // Entries of off past this count stay unset, so callers loop only below it.
  return na;
}

// Adds to the n x n matrix (packed lower triangle when full is 0, else full
// with column i contiguous) the entry (i, j) += value for the element of
// column i, row j of a matrix, where the packed form keeps only j <= i.
inline void add_entry(double* out, int n, int full, int row, int col, double value) {
  if (full) {
    out[static_cast<long>(col) * n + row] += value;
  } else if (row <= col) {
    // Row 1 of column 3 lands at 6 + 1 = 7. Elements with row > col are dropped, not folded in, so
    // the packed form describes the whole matrix only when that is symmetric.
    out[static_cast<long>(col) * (col + 1) / 2 + row] += value;
  }
}

} // namespace

int ic_list_length(const int* list) {
  int count = 0;
  // Only the kind slot is read, so the list must end with a 0 there; an empty list gives 0.
  while (list[5 * count] != 0)
    ++count;
  return count;
}

int ic_evaluate(double* values, double* first, double* second, const double* coords,
                const int* list) {
  for (int c = 0; list[5 * c] != 0; ++c) {
    const int* rec = list + 5 * c;
    const int kind = rec[0];
    double* g = first ? first + 12 * c : nullptr;
    // Second derivatives are filled only together with first ones: with first null, second is left
    // untouched.
    double* h = first && second ? second + 78 * c : nullptr;
    // A bond's kernel receives only the first two slots and an angle's the first three; clearing
    // all 12 and 78 values leaves zeros for the slots without an atom.
    if (g)
      std::fill(g, g + 12, 0.0);
    if (h)
      std::fill(h, h + 78, 0.0);
    const double* xi = coords + 3 * rec[1];
    const double* xj = coords + 3 * rec[2];
    double* gs[4] = {g, g ? g + 3 : nullptr, g ? g + 6 : nullptr, g ? g + 9 : nullptr};
    double* hb[10];
    for (int b = 0; b < 10; ++b)
      hb[b] = h ? h + kBlockOffset[b] : nullptr;
    double v = 0.0;
    if (kind == 1) {
      v = ic_bond_hessian(xi, xj, gs[0], gs[1], hb[0], hb[1], hb[2]);
    } else if (kind == 2) {
      v = ic_angle_hessian(xi, xj, coords + 3 * rec[3], gs[0], gs[1], gs[2], hb[0], hb[1], hb[2],
                           hb[3], hb[4], hb[5]);
    } else {
      const double* xk = coords + 3 * rec[3];
      const double* xl = coords + 3 * rec[4];
      // A reference atom equal to the chain atom selects the fixed axis:
      // the kernel recognises it by the same position storage.
      if (kind >= 4 && rec[1] == rec[2])
        xi = xj;
      auto kernel = kind == 3   ? ic_torsion_hessian
                    : kind == 4 ? ic_linbend_normal_hessian
                                : ic_linbend_inplane_hessian;
      v = kernel(xi, xj, xk, xl, gs[0], gs[1], gs[2], gs[3], hb[0], hb[1], hb[2], hb[3], hb[4],
                 hb[5], hb[6], hb[7], hb[8], hb[9]);
    }
    values[c] = v;
  }
  return 0;
}

void ic_bmatrix_multiply(const double* first, double* x, double* q, const int* list,
                         int direction) {
  for (int c = 0; list[5 * c] != 0; ++c) {
    int off[4];
    const int na = slot_offsets(list + 5 * c, off);
    const double* g = first + 12 * c;
    // Both directions accumulate, so a caller that wants the plain product clears the output
    // first. An atom standing in two slots of one record gets both contributions, as the chain
    // rule requires.
    if (direction == 0) {
      double sum = 0.0;
      for (int s = 0; s < na; ++s)
        for (int k = 0; k < 3; ++k)
          sum += g[3 * s + k] * x[off[s] + k];
      q[c] += sum;
    } else {
      for (int s = 0; s < na; ++s)
        for (int k = 0; k < 3; ++k)
          x[off[s] + k] += q[c] * g[3 * s + k];
    }
  }
}

void ic_second_derivative_product(const double* second, const double* x, double* out,
                                  const int* list) {
  double full[144];
  for (int c = 0; list[5 * c] != 0; ++c) {
    int off[4];
    const int na = slot_offsets(list + 5 * c, off);
    expand_second(second + 78 * c, full, na);
    // Gathering x into slot order makes this a dense product of at most 12 x 12 whatever the size
    // of the molecule. The result has the layout of the first derivatives and so fits P or Q of
    // ic_cartesian_metric_btwb.
    double xs[12];
    for (int s = 0; s < na; ++s)
      for (int k = 0; k < 3; ++k)
        xs[3 * s + k] = x[off[s] + k];
    for (int p = 0; p < 3 * na; ++p) {
      double sum = 0.0;
      for (int q = 0; q < 3 * na; ++q)
        sum += full[12 * p + q] * xs[q];
      out[12 * c + p] += sum;
    }
  }
}

void ic_set_per_kind_values(const int* list, double* out, double a, double b, double c) {
  for (int i = 0; list[5 * i] != 0; ++i) {
    const int kind = list[5 * i];
    if (kind == 1)
      out[i] = a;
    else if (kind == 2)
      out[i] = b;
    else if (kind >= 3 && kind <= 5)
      out[i] = c;
  }
}

void ic_cartesian_metric_btwb(double* out, const double* P, const double* Q, const double* W,
                              const int* list, int n, int count, int full) {
  // Column i of P^T diag(W) Q is sum_c W_c Q_c(i) P_c.
  for (int c = 0; c < count && list[5 * c] != 0; ++c) {
    int off[4];
    const int na = slot_offsets(list + 5 * c, off);
    const double* p = P + 12 * c;
    const double* q = Q + 12 * c;
    for (int s = 0; s < na; ++s)
      for (int a = 0; a < 3; ++a) {
        // The factor common to a column is formed once, and a zero skips its up to 12 products.
        // With P different from Q the packed form keeps just the triangle row <= col of an
        // unsymmetric matrix, with no averaging.
        const double wq = W[c] * q[3 * s + a];
        if (wq == 0.0)
          continue;
        const int col = off[s] + a;
        for (int t = 0; t < na; ++t)
          for (int b = 0; b < 3; ++b)
            add_entry(out, n, full, off[t] + b, col, wq * p[3 * t + b]);
      }
  }
}

void ic_curvature_term(double* out, const double* second, const double* g, const int* list, int n,
                       int count, int full) {
  double block[144];
  for (int c = 0; c < count && list[5 * c] != 0; ++c) {
    if (g[c] == 0.0)
      continue;
    int off[4];
    const int na = slot_offsets(list + 5 * c, off);
    expand_second(second + 78 * c, block, na);
    // Both (p,q) and (q,p) are visited. The packed form keeps one of them off the diagonal, but
    // when two slots hold the same atom, equal components put both on one diagonal element, as its
    // second derivative needs.
    for (int p = 0; p < 3 * na; ++p)
      for (int q = 0; q < 3 * na; ++q)
        add_entry(out, n, full, off[q / 3] + q % 3, off[p / 3] + p % 3, g[c] * block[12 * p + q]);
  }
}

int ic_list_lookup(int* list, int kind, int i, int j, int k, int l) {
  const int want = std::abs(kind);
  if (want == 0 || want >= 6)
    return -1;
  const int count = ic_list_length(list);
  int found = -1;
  for (int c = 0; c < count && found < 0; ++c) {
    const int* r = list + 5 * c;
    if (r[0] != want)
      continue;
    bool match = false;
    if (want == 1) {
      match = (r[1] == i && r[2] == j) || (r[1] == j && r[2] == i);
    } else if (want == 2) {
      match = r[2] == j && ((r[1] == i && r[3] == k) || (r[1] == k && r[3] == i));
    } else if (want == 3) {
      match = (r[1] == i && r[2] == j && r[3] == k && r[4] == l) ||
              (r[1] == l && r[2] == k && r[3] == j && r[4] == i);
    } else {
      match = r[1] == i && r[2] == j && r[3] == k && r[4] == l;
    }
    if (match)
      found = c;
  }
  if (found >= 0) {
    // Shifts the later records down by one, end record included: with count 3 and found 1, ints 10
    // to 19 move to 5 to 14. All five ints of the end record must therefore be readable. Copying
    // forward suits this overlap because the target lies before the source.
    if (kind < 0)
      std::copy(list + 5 * (found + 1), list + 5 * (count + 1), list + 5 * found);
    return found;
  }
  // To tell removal from absence, compare the result with the length before the call: a removed
  // record has a smaller index.
  if (kind < 0)
    return count;
  // The new record overwrites the old end record and r[5] becomes the new end, so the array needs
  // room for six ints from here.
  int* r = list + 5 * count;
  r[0] = want;
  r[1] = i;
  r[2] = j;
  r[3] = want >= 2 ? k : -1;
  r[4] = want >= 3 ? l : -1;
  r[5] = 0;
  return count;
}

void ic_print_coordinate_list(const int* list) {
  const int count = ic_list_length(list);
  int largest = 0;
  for (int c = 0; c < count; ++c)
    for (int s = 1; s <= 4; ++s)
      largest = std::max(largest, list[5 * c + s] + 1);
  // Digits of the largest 1-based atom number, plus one blank: 12 has 2 digits and gives width 3.
  // Unused slots hold -1 and print as 0.
  int width = 1;
  for (int v = largest; v >= 10; v /= 10)
    ++width;
  ++width;
  // Group key of a record within its section: the larger bond atom, the
  // vertex of an angle, the larger central atom of kinds 3 to 5.
  auto section = [](int kind) { return kind == 1 ? 0 : kind == 2 ? 1 : 2; };
  auto key = [](const int* r) {
    return r[0] == 1 ? std::max(r[1], r[2]) : r[0] == 2 ? r[2] : std::max(r[2], r[3]);
  };
  int natom = 0;
  for (int c = 0; c < count; ++c)
    natom = std::max(natom, key(list + 5 * c) + 1);
  std::printf(" coord=\n");
  for (int sec = 0; sec < 3; ++sec)
    for (int a = 0; a < natom; ++a) {
      int printed = 0;
      for (int c = 0; c < count; ++c) {
        const int* r = list + 5 * c;
        if (section(r[0]) != sec || key(r) != a)
          continue;
        std::printf("  %1d,%*d,%*d,%*d,%*d,", r[0], width, r[1] + 1, width, r[2] + 1, width,
                    r[3] + 1, width, r[4] + 1);
        if (++printed % 6 == 0)
          std::printf("\n");
      }
      // Closes only a partly filled line: 8 records print as 6 and 2, 6 records already ended with
      // a newline, and an empty group prints nothing.
      if (printed % 6 != 0)
        std::printf("\n");
    }
}

void ic_require_holdable(const int* e, int number, double value, bool from_geometry,
                         const char* key) {
  constexpr double kDegreesPerRadian = 57.29577951308232;
  constexpr double kAngstromPerBohr = 0.529177249;
  const char* origin = from_geometry ? " (its value in the input geometry)" : "";
  // The negated comparison also stops on NaN, which fails every ordering test.
  if (e[0] == 1 && !(value >= MOL_MIN_SEPARATION)) {
    std::printf("\n held coordinate %d (stretch %d-%d): %.6f angstrom%s?\n a bond held in %s"
                " keeps its two atoms at least %.4f angstrom (%.1f bohr)\n apart, as the input"
                " does\n", number, e[1] + 1, e[2] + 1, value * kAngstromPerBohr, origin, key,
                MOL_MIN_SEPARATION * kAngstromPerBohr, MOL_MIN_SEPARATION);
    run_abort();
  }
  const double degrees = value * kDegreesPerRadian;
  // Written so that NaN stops here too; the margin is 1e-9 degrees at either end. Kinds 3 to 5
  // pass both tests.
  if (e[0] == 2 && !(degrees > 1e-9 && degrees < 180.0 - 1e-9)) {
    std::printf("\n held coordinate %d (bend %d-%d-%d): %.6f degrees%s?\n a bend held in %s"
                " takes values between 0 and 180 degrees, not these two:\n there it has no"
                " derivative, and no step can hold it\n", number, e[1] + 1, e[2] + 1, e[3] + 1,
                degrees, origin, key);
    run_abort();
  }
}

} // namespace talvero
