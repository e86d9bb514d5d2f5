// Dipole operator matrices of the QM model.
#include "models/qm_kernels/qm_dipole.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "models/qm_model/qm_setup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

constexpr double SQRT3 = 1.7320508075688772;
// Functions of one atom with shells up to l = 3, (3 + 1)^2 = 16. It sizes the stack blocks below,
// so no atom may carry a higher angular momentum.
constexpr int MAXF_dipole = 16;

std::size_t packed_index_dipole(long long r, long long c) {
  const long long hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi * (hi + 1) / 2 + lo);
}

int entry_of_dipole(const qmdata_rec* q, int z) { return q->entry_of_z[z]; }

// Writes the three blocks (rows r0.., columns c0..) into the packed
// matrices, negated, with the position term on the diagonal when asked.
void put_packed(double* X, long long step, const double* blocks, int nr, int nc, long long r0, long long c0,
                const double* pos, bool diagonal) {
  for (int k = 0; k < 3; ++k) {
    // Component order of the blocks: x, y, z; pos in the same order.
    const double* b = blocks + k * nr * nc;
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nr; ++i) {
        // On a diagonal block (i, j) and (j, i) share one packed entry, so the upper half is
        // skipped and the entry is written once.
        if (diagonal && i < j) continue;
        double v = b[i + nr * j];
        // The position goes in before the sign change, so the stored diagonal is -(moment + pos).
        if (diagonal && i == j) v += pos[k];
        X[k * step + static_cast<long long>(packed_index_dipole(r0 + i, c0 + j))] = -v;
      }
  }
}

} // namespace

// Clears the three blocks, then writes the shell pairs with |l1 - l2| = 1 from Gaunt coefficients
// of L = 1 scaled by the pair's moment. Shell l starts at row or column l * l, so l = 2 begins at
// index 4.
void qm_dipole_shell_blocks(double* out, const double* mu, int la, int lb, int rect) {
  const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1);
  std::fill(out, out + 3 * na * nb, 0.0);
  // Room for 2 * 3 + 1 = 7 components on either side and three of L = 1, which again limits l to
  // 3.
  double g[7 * 7 * 3];
  int first = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (rect ? la : l2); ++l1) {
      if (std::abs(l1 - l2) == 1) {
        gint_gaunt_block(g, l1, l2, 1);
        const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1;
        const double f = SQRT3 * mu[first];
        // Slices of the L = 1 components z, x, y go to the matrices z, x, y.
        const int target[3] = {2, 0, 1};
        for (int c = 0; c < 3; ++c) {
          double* m = out + target[c] * na * nb;
          for (int j = 0; j < n2; ++j)
            for (int i = 0; i < n1; ++i) {
              const double v = f * g[i + n1 * j + n1 * n2 * c];
              m[(l1 * l1 + i) + na * (l2 * l2 + j)] = v;
              // The square form visits l1 <= l2 and mirrors the value here. The mirrored index
              // uses na as the column length, which is right because la = lb in this form.
              if (!rect) m[(l2 * l2 + j) + na * (l1 * l1 + i)] = v;
            }
        }
      }
      // Advances for skipped pairs too, since they occupy places in mu. For la = lb = 1 in the
      // square form the groups have 1, 1 and 2 values, so the s-p moment is mu[1]; in the
      // rectangular form the two moments are mu[1] and mu[2].
      first += std::min(l1, l2) + 1;
    }
}

// Assigns the atoms' own diagonal blocks and leaves entries between atoms untouched, so the caller
// has to clear X beforehand if they are to be zero.
void qm_dipole_first(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                     int natoms) {
  double blocks[3 * MAXF_dipole * MAXF_dipole];
  long long o = 0;
  for (int a = 0; a < natoms; ++a) {
    const int e = entry_of_dipole(q, z[a]), L = q->l1[e], n = (L + 1) * (L + 1);
    qm_dipole_shell_blocks(blocks, qm_entry_doubles(q, QS_QA)[e], L, L, 0);
    put_packed(X, step, blocks, n, n, o, o, pos + 3 * a, true);
    o += n;
  }
}

void qm_dipole_mixed(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                     int natoms, int rect) {
  double blocks[3 * MAXF_dipole * MAXF_dipole];
  int n1 = 0, n2 = 0;
  qm_function_layout layout;
  layout.nfirst = &n1;
  layout.nsecond = &n2;
  // Delivers the function counts n1 and n2 through the layout's pointers; they are needed before
  // the loop as leading dimension and row offset.
  qm_function_offsets(layout, z, q, natoms);
  long long o1 = 0, o2 = 0;
  for (int a = 0; a < natoms; ++a) {
    const int e = entry_of_dipole(q, z[a]), la = q->l2[e], lb = q->l1[e];
    const int na = la < 0 ? 0 : (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1);
    // A negative l2 marks an atom without a second set. It writes nothing, but its first-set
    // functions still move o1 on below.
    if (na > 0) {
      qm_dipole_shell_blocks(blocks, qm_entry_doubles(q, QS_Q1A)[e], la, lb, 1);
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < nb; ++j)
          for (int i = 0; i < na; ++i) {
            // No position term appears here: pos multiplies the unit matrix, which has no elements
            // between different functions.
            const double v = -blocks[k * na * nb + i + na * j];
            // The dense matrices are column-major with n2 rows and lie n2 * n1 apart, so step
            // plays no part in this branch.
            if (rect)
              X[static_cast<long long>(k) * n2 * n1 + (o2 + i) + static_cast<long long>(n2) * (o1 + j)] = v;
            else
              X[k * step + static_cast<long long>(packed_index_dipole(n1 + o2 + i, o1 + j))] = v;
          }
    }
    o1 += nb;
    o2 += na;
  }
}

void qm_dipole_second(double* X, const double* pos, const int* z, const qmdata_rec* q, long long step,
                      int natoms) {
  double blocks[3 * MAXF_dipole * MAXF_dipole];
  int n1 = 0;
  qm_function_layout layout;
  layout.nfirst = &n1;
  qm_function_offsets(layout, z, q, natoms);
  // Second-set functions are numbered behind the n1 first-set ones; atoms without a second set do
  // not move this offset.
  long long o = n1;
  for (int a = 0; a < natoms; ++a) {
    const int e = entry_of_dipole(q, z[a]), L = q->l2[e];
    if (L < 0) continue;
    const int n = (L + 1) * (L + 1);
    qm_dipole_shell_blocks(blocks, qm_entry_doubles(q, QS_Q2A)[e], L, L, 0);
    put_packed(X, step, blocks, n, n, o, o, pos + 3 * a, true);
    o += n;
  }
}

void qm_dipole_matrices(double* X, const double* pos, const int* z, const qmdata_rec* q, int natoms) {
  int n1 = 0, n2 = 0;
  qm_function_layout layout;
  layout.nfirst = &n1;
  layout.nsecond = &n2;
  qm_function_offsets(layout, z, q, natoms);
  const long long n = n1 + n2, T = n * (n + 1) / 2;
  // The three writers below assign atom-local blocks, so the elements between different atoms get
  // their zeros here. For 5 functions T is 15 and X holds 45 doubles.
  std::fill(X, X + 3 * T, 0.0);
  qm_dipole_first(X, pos, z, q, T, natoms);
  qm_dipole_mixed(X, pos, z, q, T, natoms, 0);
  qm_dipole_second(X, pos, z, q, T, natoms);
}

// Subtracts from vec without clearing it, so contributions of several calls add up. With mixed
// nonzero the rectangular block is summed once and no factor for its transpose is applied.
void qm_dipole_sparse(const double* const* blocks, double* vec, const double* pos, const int* z,
                      const qmdata_rec* q, int mixed, int natoms) {
  double X[3 * MAXF_dipole * MAXF_dipole];
  for (int a = 0; a < natoms; ++a) {
    const int e = entry_of_dipole(q, z[a]), l1 = q->l1[e], l2 = q->l2[e];
    if (mixed && l2 < 0) continue;
    const int nr = mixed ? (l2 + 1) * (l2 + 1) : (l1 + 1) * (l1 + 1), nc = (l1 + 1) * (l1 + 1), m = nr * nc;
    if (mixed) {
      qm_dipole_shell_blocks(X, qm_entry_doubles(q, QS_Q1A)[e], l2, l1, 1);
    } else {
      qm_dipole_shell_blocks(X, qm_entry_doubles(q, QS_QA)[e], l1, l1, 0);
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < nr; ++i) X[k * m + i + nr * i] += pos[3 * a + k];
    }
    const double* b = blocks[a];
    for (int k = 0; k < 3; ++k) {
      const double* Xk = X + k * m;
      double s = 0.0;
      // Runs over the whole block including both triangles of a square one, so blocks[a] must be
      // full and not packed.
      for (int i = 0; i < m; ++i) s += Xk[i] * b[i];
      vec[k] -= s;
    }
  }
}

} // namespace talvero
