/*
 * Forms the two-electron supermatrix of a molecule, and its nuclear gradient contracted with a
 * two-particle density, by looping over atom pairs. Each pair correction is evaluated in the bond
 * frame, expanded to a dense four-index array, rotated one index at a time and packed again. The
 * full-matrix routines then scatter the pair block into V, or gather the matching part of Gamma
 * and contract it with the derivatives. All of them share one packed element order and the pair's
 * function order o first, o second, v first, v second, which must agree between evaluation,
 * rotation and scatter.
 */
#include "models/nddo_integrals/eri_supermatrix.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo/packed_subsets.hpp"
#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/eri_transform.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Lower-triangle index that accepts its arguments in either order: (2, 1) and (1, 2) both give 4.
// It serves for function pairs and for pairs of pairs.
inline i64 pair_of_eri_supermatrix(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }
i64 super_size_eri_supermatrix(int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}

// A set with highest l has (l + 1)^2 functions, and a negative value marks an empty set: {1, 0,
// -1, -1} gives 4 + 1 = 5.
int functions_of(const int* ls) {
  int n = 0;
  for (int s = 0; s < 4; ++s) n += ls[s] < 0 ? 0 : (ls[s] + 1) * (ls[s] + 1);
  return n;
}

// Y (n x rows, column-major) = the transpose of X (rows x n): the slowest
// index of the four-index array becomes the fastest.
void advance_index(double* Y, const double* X, int rows, int n) {
  mat_block_copy(const_cast<double*>(X), Y, n, rows, -1, 0, 0, n, rows, 1);
}

// Calls fn(local position, global position) for every element of the
// local supermatrix of a subset.
template <class F>
void walk_subset(const int* start, const int* len, int count, const F& fn) {
  // The local position simply counts up in packed order, while the global one is computed from the
  // list entries. Scatter and gather share this walk, so they agree on which element is which.
  const nddo_subset_list r(start, len, count);
  i64 pos = 0;
  for (int k = 0; k < r.size(); ++k)
    for (int i = 0; i <= k; ++i) {
      const i64 P = pair_of_eri_supermatrix(r[k], r[i]);
      for (int j = 0; j <= k; ++j)
        for (int l = 0; l <= (j < k ? j : i); ++l) fn(pos++, pair_of_eri_supermatrix(P, pair_of_eri_supermatrix(r[j], r[l])));
    }
}

// The pair's ranges in the molecular order.
struct PairRanges {
  int start[4], len[4];
};

// The order of the four ranges must match the pair block written by nddo_pair_eri_molecular;
// swapping two of them would send elements to the wrong functions without any size mismatch.
PairRanges pair_ranges(const nddo_function_layout& f, int a, int b) {
  return {{f.first_o[a], f.first_o[b], f.v_index(a, 0), f.v_index(b, 0)},
          {f.element[a]->no, f.element[b]->no, f.element[a]->nv, f.element[b]->nv}};
}

} // namespace

// Only functions of the same l within the same set mix, so the work is a series of small (2l +
// 1)-wide blocks. The arrays out and in must not overlap, because out is scaled or cleared before
// in is read.
void nddo_rotate_index_blockdiag(double* out, const double* in, const nddo_bond_rotations& rot,
                                 int rows, int L_first, int L_second, int L2_first, int L2_second,
                                 double alpha, double beta, int component) {
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const i64 n = functions_of(ls), r = rows;
  // Zero beta fills instead of multiplying, so out may hold uninitialised scratch, as Y does in
  // the callers.
  if (beta == 0.0) std::fill(out, out + r * n, 0.0);
  else if (beta != 1.0)
    for (i64 k = 0; k < r * n; ++k) out[k] *= beta;
  // The offset of the current l block among the n functions. For sets {1, 0, -1, -1} the blocks
  // start at 0, 1 and 4 with widths 1, 3 and 1; negative sets run no iterations.
  i64 off = 0;
  for (int s = 0; s < 4; ++s)
    for (int l = 0; l <= ls[s]; ++l) {
      const int w = 2 * l + 1;
      const double* D = rot.get(l, component);
      // Row m of the matrix, stored by rows, builds output function m from the input functions a
      // of the same block.
      for (int m = 0; m < w; ++m) {
        double* o = out + r * (off + m);
        for (int a = 0; a < w; ++a) {
          const double f = alpha * D[m * w + a];
          if (f == 0.0) continue;
          const double* x = in + r * (off + a);
          for (i64 k = 0; k < r; ++k) o[k] += f * x[k];
        }
      }
      off += w;
    }
}

void nddo_rotate_supermatrix(double* out, const double* in, const nddo_bond_rotations& rot,
                             int L_first, int L_second, int L2_first, int L2_second) {
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const int n = functions_of(ls), rows = n * n * n;
  // The dense array is far larger than the packed one: n = 5 needs 625 doubles per copy against
  // 120 packed elements.
  const i64 n4 = i64{rows} * n;
  MemDoubles X(n4), Y(n4);
  // The whole input is expanded before out is written, which is what allows out and in to be the
  // same array.
  nddo_eri_to_dense(X.data(), in, n);
  // Each pass rotates the slowest index and then moves it to the front, exposing the next one.
  // Four passes rotate every index once and bring the indices back to their starting order; any
  // other count would leave them permuted.
  for (int pass = 0; pass < 4; ++pass) {
    nddo_rotate_index_blockdiag(Y.data(), X.data(), rot, rows, L_first, L_second, L2_first,
                                L2_second, 1.0, 0.0, 0);
    advance_index(X.data(), Y.data(), rows, n);
  }
  nddo_eri_from_dense(out, X.data(), n);
}

void nddo_rotate_supermatrix_deriv(double* out, const double* in, const nddo_bond_rotations& rot,
                                   int L_first, int L_second, int L2_first, int L2_second) {
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const int n = functions_of(ls), rows = n * n * n;
  const i64 n4 = i64{rows} * n, M = super_size_eri_supermatrix(n);
  MemDoubles X(n4), Y(n4), D(3 * n4);
  nddo_eri_to_dense(X.data(), in, n);
  auto rotate = [&](double* to, const double* from, double beta, int component) {
    nddo_rotate_index_blockdiag(to, from, rot, rows, L_first, L_second, L2_first, L2_second, 1.0,
                                beta, component);
  };
  // Product rule, one index per pass: D_c gets R on the rotated indices and
  // dR/dc on exactly one of them.
  for (int pass = 0; pass < 4; ++pass) {
    // The derivatives must be advanced before X. At this point X carries R on the indices of the
    // earlier passes only, which is the factor that multiplies dR/dc on the current index.
    for (int c = 0; c < 3; ++c) {
      double* Dc = D.data() + c * n4;
      // In the first pass no index has been differentiated yet and D is still unset, so there is
      // no earlier term to carry over.
      if (pass == 0) {
        rotate(Y.data(), X.data(), 0.0, c + 1);
      } else {
        rotate(Y.data(), X.data(), 0.0, c + 1);
        // Beta 1 adds to the term just written: the part already differentiated on an earlier
        // index gets the plain rotation on this one.
        rotate(Y.data(), Dc, 1.0, 0);
      }
      advance_index(Dc, Y.data(), rows, n);
    }
    // X now takes the plain rotation as well, ready for the next pass; it must be transposed in
    // step with D so that both keep the same index order.
    rotate(Y.data(), X.data(), 0.0, 0);
    advance_index(X.data(), Y.data(), rows, n);
  }
  for (int c = 0; c < 3; ++c) nddo_eri_from_dense(out + c * M, D.data() + c * n4, n);
}

namespace {

// The vector points from the second atom to the first, so dR/dx of the first atom is d[c] / R with
// a positive sign. For d = (0, 0, 2), R = 2 and the factors are 0, 0, 1.
struct BondVector {
  double d[3], R;
  BondVector(const double* first, const double* second)
      : d{first[0] - second[0], first[1] - second[1], first[2] - second[2]},
        R(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])) {}
};

} // namespace

// Applies the chain rule to the rotated block: the rotation changes with the bond direction and
// the bond-frame terms change with R. X and dX must be the bond-frame values for these same
// positions, and R must not be zero because it divides.
void nddo_pair_eri_molecular_gradient(double* out, const double* X, const double* dX,
                                      const double* first, const double* second, int L_first,
                                      int L_second, int L2_first, int L2_second) {
  const BondVector b(first, second);
  const int lmax = std::max({L_first, L_second, L2_first, L2_second});
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const i64 M = super_size_eri_supermatrix(functions_of(ls));
  if (lmax == 0) {
    // s functions alone: the bond frame is the molecular frame (the rotation
    // of l = 0 is 1 in every orientation), so only the distance moves.
    for (int c = 0; c < 3; ++c)
      for (i64 k = 0; k < M; ++k) out[c * M + k] = dX[k] * b.d[c] / b.R;
    return;
  }
  // The last argument 1 requests the rotation derivatives that nddo_rotate_supermatrix_deriv reads
  // as components 1 to 3.
  const nddo_bond_rotations rot(b.d, lmax, 1);
  MemDoubles dR(M);
  // Despite its name, dR holds the R-derivative of the block after rotation into the molecular
  // frame. It is scaled by d[c] / R below and added to the part from the turning bond, which the
  // next call writes first.
  nddo_rotate_supermatrix(dR.data(), dX, rot, L_first, L_second, L2_first, L2_second);
  nddo_rotate_supermatrix_deriv(out, X, rot, L_first, L_second, L2_first, L2_second);
  for (int c = 0; c < 3; ++c)
    for (i64 k = 0; k < M; ++k) out[c * M + k] += dR[k] * b.d[c] / b.R;
}

void nddo_pair_eri_molecular_keep(double* out, double* X, double* dX, const double* first,
                                  const double* second, const nddo_onecentre_rec* one_first,
                                  const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                                  int L_first, int L_second, int L2_first, int L2_second) {
  const BondVector b(first, second);
  const int lmax = std::max({L_first, L_second, L2_first, L2_second});
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const i64 M = super_size_eri_supermatrix(functions_of(ls));
  // X and dX stay in the bond frame; only out is rotated. A later gradient call needs them
  // unrotated.
  nddo_pair_eri_orthogonalised(X, dX, one_first, one_second, pair, L_first, b.R, L_second,
                               L2_first, L2_second);
  // With s functions alone the bond-frame values are already the result, but they must still be
  // copied because out is a separate array.
  if (lmax == 0) {
    std::copy(X, X + M, out);
    return;
  }
  const nddo_bond_rotations rot(b.d, lmax, 0);
  nddo_rotate_supermatrix(out, X, rot, L_first, L_second, L2_first, L2_second);
}

void nddo_pair_eri_molecular(double* out, const double* first, const double* second,
                             const nddo_onecentre_rec* one_first,
                             const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                             int L_first, int L_second, int L2_first, int L2_second, int gradient) {
  const BondVector b(first, second);
  const int lmax = std::max({L_first, L_second, L2_first, L2_second});
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const i64 M = super_size_eri_supermatrix(functions_of(ls));
  if (!gradient) {
    // The bond-frame terms go straight into out and are rotated in place; the null pointer stands
    // where the R-derivative would go.
    nddo_pair_eri_orthogonalised(out, nullptr, one_first, one_second, pair, L_first, b.R,
                                 L_second, L2_first, L2_second);
    if (lmax == 0) return; // s functions alone: no rotation
    const nddo_bond_rotations rot(b.d, lmax, 0);
    nddo_rotate_supermatrix(out, out, rot, L_first, L_second, L2_first, L2_second);
    return;
  }
  // In gradient mode out receives 3 M elements, so the terms and their R-derivative need scratch
  // of their own.
  MemDoubles X(M), dX(M);
  nddo_pair_eri_orthogonalised(X.data(), dX.data(), one_first, one_second, pair, L_first, b.R,
                               L_second, L2_first, L2_second);
  nddo_pair_eri_molecular_gradient(out, X.data(), dX.data(), first, second, L_first, L_second,
                                   L2_first, L2_second);
}

void nddo_eri_supermatrix(double* V, const double* coords, const int* Z, const nddo_data_rec* data,
                          int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  const int N = f.n();
  // Everything below adds into V, so it is cleared first.
  std::fill(V, V + super_size_eri_supermatrix(N), 0.0);
  for (int a = 0; a < natom; ++a)
    nddo_onecentre_eri_add(V, N, &data->onecentre[f.type[a]], f.first_o[a], f.v_index(a, 0),
                           f.element[a]->L, f.element[a]->Lv, 1.0);
  for (int h = 1; h < natom; ++h)
    for (int i = 0; i < h; ++i) {
      const int a = nddo_pair_first(h, i, Z), b = a == h ? i : h;
      const nddo_atom_type_rec *ea = f.element[a], *eb = f.element[b];
      // The pair's local size must equal the sum of the four range lengths used by the scatter,
      // since both define the packed block.
      const int n = ea->no + eb->no + ea->nv + eb->nv;
      MemDoubles block(super_size_eri_supermatrix(n));
      nddo_pair_eri_molecular(block.data(), coords + 3 * a, coords + 3 * b,
                              &data->onecentre[f.type[a]], &data->onecentre[f.type[b]],
                              &data->pair[nddo_pair_index(f.type[a], f.type[b])], ea->L, eb->L,
                              ea->Lv, eb->Lv, 0);
      const PairRanges r = pair_ranges(f, a, b);
      // Elements of the pair block with all four functions on one atom land on that atom's
      // one-centre elements and add to them.
      nddo_eri_scatter_add_subset(V, block.data(), r.start, r.len, 4, 1.0);
    }
}

void nddo_eri_supermatrix_gradient(const double* Gamma, double* gradient, const double* coords,
                                   const int* Z, const nddo_data_rec* data, int natom) {
  if (natom < 2) return;
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  for (int h = 1; h < natom; ++h)
    for (int i = 0; i < h; ++i) {
      const int a = nddo_pair_first(h, i, Z), b = a == h ? i : h;
      const nddo_atom_type_rec *ea = f.element[a], *eb = f.element[b];
      const int n = ea->no + eb->no + ea->nv + eb->nv;
      const i64 M = super_size_eri_supermatrix(n);
      // D holds the x, y and z derivative blocks one after another, and G the part of Gamma over
      // the same local functions.
      MemDoubles D(3 * M), G(M);
      nddo_pair_eri_molecular(D.data(), coords + 3 * a, coords + 3 * b,
                              &data->onecentre[f.type[a]], &data->onecentre[f.type[b]],
                              &data->pair[nddo_pair_index(f.type[a], f.type[b])], ea->L, eb->L,
                              ea->Lv, eb->Lv, 1);
      const PairRanges r = pair_ranges(f, a, b);
      nddo_eri_gather_subset(Gamma, G.data(), r.start, r.len, 4);
      for (int c = 0; c < 3; ++c) {
        const double g = nddo_eri_packed_contract(D.data() + c * M, G.data(), n);
        // Equal and opposite contributions, because the pair term depends only on the difference
        // of the two positions.
        gradient[3 * a + c] += g;
        gradient[3 * b + c] -= g;
      }
    }
}

void nddo_eri_scatter_add_subset(double* V, const double* local, const int* start, const int* len,
                                 int count, double x) {
  walk_subset(start, len, count, [&](i64 k, i64 g) { V[g] += x * local[k]; });
}

void nddo_eri_gather_subset(const double* V, double* local, const int* start, const int* len,
                            int count) {
  walk_subset(start, len, count, [&](i64 k, i64 g) { local[k] = V[g]; });
}

// Each stored element stands for up to eight equal index orders, so the packed sum is weighted to
// match the full one. Both matrices are taken to have that symmetry.
double nddo_eri_packed_contract(const double* A, const double* B, int n) {
  double sum = 0.0;
  i64 pos = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l, ++pos) {
          // The weight doubles for k != l, for i != j and for two different pairs. Element (10|00)
          // gets 4, for 10|00, 01|00, 00|10 and 00|01; (10|10) also gets 4, and (00|00) gets 1.
          // For n = 2 the six weights add up to 16 = 2^4.
          double w = 1.0;
          if (k != l) w *= 2;
          if (i != j) w *= 2;
          if (k != i || l != j) w *= 2;
          sum += w * A[pos] * B[pos];
        }
  return sum;
}

// Elements of V outside the (II|JJ) classes are left as they are. The list is read strictly in
// sequence, so whatever fills it must follow the same loop order. For one range of two functions,
// bounds {0, 2}, it takes 6 values.
void nddo_eri_scatter_coulomb_pairs(double* V, const double* list, const int* bounds, int m) {
  i64 next = 0;
  for (int I = 0; I < m; ++I)
    for (int J = 0; J <= I; ++J)
      for (int j = bounds[I]; j < bounds[I + 1]; ++j)
        for (int jj = bounds[I]; jj <= j; ++jj) {
          // The limit pair(l, ll) <= K matters when J = I, where it keeps only one of the two
          // equal orders. With ascending bounds and J < I, every l lies below j and the limit cuts
          // nothing.
          const i64 K = pair_of_eri_supermatrix(j, jj);
          for (int l = bounds[J]; l < bounds[J + 1]; ++l)
            for (int ll = bounds[J]; ll <= l && pair_of_eri_supermatrix(l, ll) <= K; ++ll)
              V[pair_of_eri_supermatrix(K, pair_of_eri_supermatrix(l, ll))] = list[next++];
        }
}

double nddo_check_pair_molecular_gradient(const nddo_onecentre_rec* one_first,
                                          const nddo_onecentre_rec* one_second,
                                          const nddo_pair_rec* pair, const double* first,
                                          const double* second, int L_first, int L_second,
                                          int L2_first, int L2_second) {
  const int ls[4] = {L_first, L_second, L2_first, L2_second};
  const int n = functions_of(ls);
  const i64 M = super_size_eri_supermatrix(n);
  MemDoubles D(3 * M), plus(M), minus(M);
  nddo_pair_eri_molecular(D.data(), first, second, one_first, one_second, pair, L_first, L_second,
                          L2_first, L2_second, 1);
  double worst = 0.0;
  // Only the first atom is displaced, matching the atom the analytic derivatives refer to. Both
  // displaced points start from the original position in every direction, so shifts do not
  // accumulate.
  for (int c = 0; c < 3; ++c) {
    double p[3] = {first[0], first[1], first[2]}, q[3] = {first[0], first[1], first[2]};
    p[c] += 1e-4;
    q[c] -= 1e-4;
    nddo_pair_eri_molecular(plus.data(), p, second, one_first, one_second, pair, L_first, L_second,
                            L2_first, L2_second, 0);
    nddo_pair_eri_molecular(minus.data(), q, second, one_first, one_second, pair, L_first,
                            L_second, L2_first, L2_second, 0);
    double diff = 0.0;
    for (i64 k = 0; k < M; ++k) {
      // The factor 5000 is 1 / (2 * 1e-4), the central difference over the two steps. The result
      // overwrites plus, which from here on holds analytic minus numerical values and is printed
      // as such.
      plus[k] = D[c * M + k] - (plus[k] - minus[k]) * 5000.0;
      diff = std::max(diff, std::fabs(plus[k]));
    }
    worst = std::max(worst, diff);
    std::printf("V%c:\n", "xyz"[c]);
    // The packed block is printed as the lower triangle of a symmetric matrix over function pairs,
    // hence the dimension n (n + 1) / 2.
    out_print_matrix(D.data() + c * M, n * (n + 1) / 2, 0, 0);
    std::printf("max=%12.10lf\n", diff);
    out_print_matrix(plus.data(), n * (n + 1) / 2, 0, 0);
  }
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
