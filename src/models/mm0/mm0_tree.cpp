// Tree multipole Coulomb sum: expansion arithmetic, tree passes, dual walk
// and the self-test against the direct sum.
#include "models/mm0/mm0_tree.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

// Computes the Coulomb energy and gradient of point charges over a binary tree of boxes and
// compares them with the direct pair sum. Points are sorted so that a box owns one contiguous
// range, then moments are gathered from the leaves up to the root. The dual walk sums near box
// pairs directly and turns far pairs into local expansions, which the downward pass carries to the
// leaves and differentiates. Level k starts at box 2^k - 1, box b has children 2b + 1 and 2b + 2,
// and centres, radii, moments and locals share this numbering.
constexpr int ncomp(int L) { return mm0_cart_count(L); }

// Level offsets of level k within the offset table.
inline const int* level_offsets(const int* offsets, int k) { return offsets + (1 << k) - 1 + k; }

// Power table of one point: t[3k + c] = d_c^k / k! (the charge on z).
void power_table(double* t, const double* d, double q, int L) {
  // The charge seeds the z column alone, so a product of one entry per axis carries q exactly
  // once. With d_z = 3 and q = 2 the z column reads 2, 6, 9 for k = 0, 1, 2.
  t[0] = 1.0;
  t[1] = 1.0;
  t[2] = q;
  for (int k = 1; k <= L; ++k) {
    const double inv = 1.0 / k;
    t[3 * k] = t[3 * k - 3] * d[0] * inv;
    t[3 * k + 1] = t[3 * k - 2] * d[1] * inv;
    t[3 * k + 2] = t[3 * k - 1] * d[2] * inv;
  }
}

// Scratch of the two-way translation, grown to the largest order asked.
struct m2l_work {
  // Starts below zero so that even a first request for order 0 allocates.
  int order = -1;
  std::vector<int> triples, codes;
  std::vector<double> series, tensor, packed, out;
  void reserve(int L) {
    if (L <= order) return;
    order = L;
    // Coupling two expansions of order L needs tensor orders up to 2L, hence 2L + 1 powers per
    // axis. The packed and out arrays hold two values per component, one for each direction of the
    // coupling.
    const std::size_t s = 2 * L + 1;
    triples.resize(3 * ncomp(L));
    codes.resize(ncomp(L));
    series.resize(2 * L + 1);
    tensor.resize(s * s * s);
    packed.resize(2 * ncomp(L));
    out.resize(2 * ncomp(L));
  }
};

// All calls share this one static buffer, so two translations must not run at the same time.
// Reserving at least the maximum tree order on the first call means later calls up to that order
// do not reallocate.
m2l_work& shared_m2l_work(int p) {
  static m2l_work work;
  work.reserve(std::max(p, mm0_tree_max_order));
  return work;
}

} // namespace

// M_k becomes the sum over points of q d^a / a! with d = pos - centre, a being the three powers in
// triples. M is overwritten, and n = 0 leaves it zero.
void mm0_cartesian_moments(double* M, const int* triples, const double* q, const double* pos,
                           const double* centre, int L, int n) {
  const int nc = ncomp(L);
  std::vector<int> idx(3 * nc);
  // Turns the powers into direct positions in the interleaved power table, once for all points.
  for (int k = 0; k < nc; ++k) {
    idx[3 * k] = 3 * triples[3 * k];
    idx[3 * k + 1] = 3 * triples[3 * k + 1] + 1;
    idx[3 * k + 2] = 3 * triples[3 * k + 2] + 2;
  }
  std::fill(M, M + nc, 0.0);
  std::vector<double> t(3 * (L + 1));
  for (int i = 0; i < n; ++i) {
    const double d[3] = {pos[3 * i] - centre[0], pos[3 * i + 1] - centre[1],
                         pos[3 * i + 2] - centre[2]};
    power_table(t.data(), d, q[i], L);
    for (int k = 0; k < nc; ++k) M[k] += t[idx[3 * k]] * t[idx[3 * k + 1]] * t[idx[3 * k + 2]];
  }
}

// Adds the gradient of q_i times the expansion sum_k coef_k d^a / a! at each point. The derivative
// of d^a / a! is d^(a-1) / (a-1)!, so one axis at a time takes its factor from the shifted table
// u.
void mm0_local_expansion_gradient(double* grad, const double* coef, const int* triples,
                                  const double* q, const double* pos, const double* centre,
                                  int L, int n) {
  const int nc = ncomp(L);
  // t: d^a / a!; u: the same shifted by one degree (d^(a-1) / (a-1)!, 0 at a = 0).
  std::vector<double> t(3 * (L + 1)), u(3 * (L + 1));
  for (int i = 0; i < n; ++i) {
    const double d[3] = {pos[3 * i] - centre[0], pos[3 * i + 1] - centre[1],
                         pos[3 * i + 2] - centre[2]};
    power_table(t.data(), d, q[i], L);
    // Power 0 has a zero derivative. The z column of u is copied from t and so already includes
    // the charge, which keeps q in all three gradient components.
    u[0] = u[1] = u[2] = 0.0;
    for (int k = 1; k <= L; ++k)
      for (int c = 0; c < 3; ++c) u[3 * k + c] = t[3 * (k - 1) + c];
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int k = 0; k < nc; ++k) {
      const int a = 3 * triples[3 * k], b = 3 * triples[3 * k + 1] + 1,
                c = 3 * triples[3 * k + 2] + 2;
      const double Lk = coef[k];
      gx += Lk * u[a] * t[b] * t[c];
      gy += Lk * t[a] * u[b] * t[c];
      gz += Lk * t[a] * t[b] * u[c];
    }
    grad[3 * i] += gx;
    grad[3 * i + 1] += gy;
    grad[3 * i + 2] += gz;
  }
}

// Shifts the expansion along one axis, line by line, with the factors delta^m / m!. For dir > 0
// (moments) an entry collects lower powers, e.g. X2 becomes X2 + delta X1 + delta^2/2 X0;
// otherwise (locals) it collects higher ones, e.g. X0 becomes X0 + delta X1 + delta^2/2 X2 for L =
// 2.
void mm0_translate_axis(double delta, double* X, const int* index, int axis_stride,
                        int line_stride, int plane_stride, int L, int dir) {
  std::vector<double> t(L + 1), buffer(L + 1);
  double *tp = t.data(), *bp = buffer.data();
  tp[0] = 1.0;
  for (int m = 1; m <= L; ++m) tp[m] = tp[m - 1] * delta / m;
  for (int s2 = 0; s2 <= L; ++s2)
    for (int s1 = 0; s1 <= L - s2; ++s1) {
      // J is the highest power left on this axis once the other two have used s1 + s2, so index is
      // read only where the total order is at most L.
      const int J = L - s1 - s2, base = s1 * line_stride + s2 * plane_stride;
      // The line is copied first because the update is in place and each new entry needs the old
      // values of its neighbours.
      for (int a = 0; a <= J; ++a) bp[a] = X[index[base + a * axis_stride]];
      for (int a = 0; a <= J; ++a) {
        double v = 0.0;
        if (dir > 0)
          for (int m = 0; m <= a; ++m) v += tp[m] * bp[a - m];
        else
          for (int m = 0; m <= J - a; ++m) v += tp[m] * bp[a + m];
        X[index[base + a * axis_stride]] = v;
      }
    }
}

// A three-dimensional shift factorises into one shift per axis, which avoids a full double sum
// over components. In both directions delta is the child centre minus the parent centre.
void mm0_translate_expansion(double* X, const double* delta, const int* triples, int L, int dir) {
  const int d = L + 1;
  std::vector<int> index(static_cast<std::size_t>(d) * d * d);
  spf_cart_powers_index(index.data(), triples, d, L);
  mm0_translate_axis(delta[0], X, index.data(), 1, d, d * d, L, dir);
  mm0_translate_axis(delta[1], X, index.data(), d, 1, d * d, L, dir);
  mm0_translate_axis(delta[2], X, index.data(), d * d, 1, d, L, dir);
}

// Fills the moments of every box, deepest level first, because a parent is the sum of its two
// children shifted to its own centre. Only leaves read the points; centres must already be set and
// the points sorted to match ranges.
void mm0_tree_upward_moments(double* M, const double* centres, const double* pos,
                             const double* q, const int* ranges, int L, int nlev) {
  const int nc = ncomp(L);
  std::vector<int> triples(3 * nc);
  spf_cart_powers_list(triples.data(), L);
  std::vector<double> copy(nc);
  for (int k = nlev - 1; k >= 0; --k) {
    const int first = (1 << k) - 1;
    const int* off = level_offsets(ranges, k);
    for (int j = 0; j < (1 << k); ++j) {
      const int box = first + j;
      double* Mb = M + static_cast<std::size_t>(box) * nc;
      if (k == nlev - 1) {
        mm0_cartesian_moments(Mb, triples.data(), q + off[j], pos + 3 * off[j], centres + 3 * box,
                              L, off[j + 1] - off[j]);
        continue;
      }
      std::fill(Mb, Mb + nc, 0.0);
      for (int c = 0; c < 2; ++c) {
        const int child = 2 * box + 1 + c;
        // The shift works in place, so it runs on a copy and the child keeps its moments about its
        // own centre for the dual walk.
        std::copy(M + static_cast<std::size_t>(child) * nc,
                  M + static_cast<std::size_t>(child + 1) * nc, copy.begin());
        const double delta[3] = {centres[3 * child] - centres[3 * box],
                                 centres[3 * child + 1] - centres[3 * box + 1],
                                 centres[3 * child + 2] - centres[3 * box + 2]};
        mm0_translate_expansion(copy.data(), delta, triples.data(), L, 1);
        for (int i = 0; i < nc; ++i) Mb[i] += copy[i];
      }
    }
  }
}

// Adds each parent's local expansion to its children from the root down, so a box has received
// everything from its ancestors before it passes its own on. This changes coef: afterwards a child
// also contains its ancestors' share. The gradient is added to grad at the leaves only.
void mm0_tree_downward_locals(double* grad, double* coef, const double* centres,
                              const double* pos, const double* q, const int* ranges, int L,
                              int nlev) {
  const int nc = ncomp(L);
  std::vector<int> triples(3 * nc);
  spf_cart_powers_list(triples.data(), L);
  std::vector<double> copy(nc);
  for (int k = 0; k < nlev - 1; ++k) {
    const int first = (1 << k) - 1;
    for (int j = 0; j < (1 << k); ++j) {
      const int box = first + j;
      for (int c = 0; c < 2; ++c) {
        const int child = 2 * box + 1 + c;
        std::copy(coef + static_cast<std::size_t>(box) * nc,
                  coef + static_cast<std::size_t>(box + 1) * nc, copy.begin());
        const double delta[3] = {centres[3 * child] - centres[3 * box],
                                 centres[3 * child + 1] - centres[3 * box + 1],
                                 centres[3 * child + 2] - centres[3 * box + 2]};
        mm0_translate_expansion(copy.data(), delta, triples.data(), L, -1);
        double* Lc = coef + static_cast<std::size_t>(child) * nc;
        for (int i = 0; i < nc; ++i) Lc[i] += copy[i];
      }
    }
  }
  const int k = nlev - 1, first = (1 << k) - 1;
  const int* off = level_offsets(ranges, k);
  for (int j = 0; j < (1 << k); ++j) {
    const int box = first + j;
    mm0_local_expansion_gradient(grad + 3 * off[j], coef + static_cast<std::size_t>(box) * nc,
                                 triples.data(), q + off[j], pos + 3 * off[j], centres + 3 * box,
                                 L, off[j + 1] - off[j]);
  }
}

void mm0_moments_negate_odd(double* X, int L) {
  // Order j occupies components ncomp(j - 1) to ncomp(j) - 1, so order 1 is 1..3 and order 3 is
  // 10..19.
  for (int j = 1; j <= L; j += 2)
    for (int k = ncomp(j - 1); k < ncomp(j); ++k) X[k] = -X[k];
}

// Interleaves two moment sets so that one real tensor contraction serves both directions. The sign
// (-1)^j goes on the first set here, while the second set gets its sign on the output side when
// unpacked.
void mm0_moments_pack_complex(double* Z, const double* re, const double* im, int L) {
  for (int j = 0; j <= L; ++j) {
    const double s = (j & 1) ? -1.0 : 1.0;
    for (int k = j == 0 ? 0 : ncomp(j - 1); k < ncomp(j); ++k) {
      Z[2 * k] = s * re[k];
      Z[2 * k + 1] = im[k];
    }
  }
}

// Adds to re and im rather than overwriting, since a box gathers contributions from many partners.
void mm0_moments_unpack_complex(const double* Z, double* re, double* im, int L) {
  for (int j = 0; j <= L; ++j) {
    const double s = (j & 1) ? -1.0 : 1.0;
    for (int k = j == 0 ? 0 : ncomp(j - 1); k < ncomp(j); ++k) {
      re[k] += Z[2 * k];
      im[k] += s * Z[2 * k + 1];
    }
  }
}

// Reorders the points by their projection on the direction of largest extent, moving labels and
// positions together. Splitting the range in the middle afterwards gives two halves separated
// along that direction.
void mm0_sort_along_principal_axis(int* label, double* pos, int n) {
  if (n < 2) return;
  double c[3], inertia[6], V[9], w[3];
  mol_centroid(c, pos, n);
  mol_inertia_unit(inertia, c, pos, n);
  eig_jacobi(inertia, V, w, 3, 0);
  const double* v = V; // smallest eigenvalue: the direction of largest extent
  std::vector<double> key(n);
  // The centroid is not subtracted, as it would shift all keys equally and leave the order
  // unchanged.
  for (int i = 0; i < n; ++i) key[i] = pos[3 * i] * v[0] + pos[3 * i + 1] * v[1] + pos[3 * i + 2] * v[2];
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[a] < key[b]; });
  std::vector<int> lab(label, label + n);
  std::vector<double> p(pos, pos + 3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    label[i] = lab[order[i]];
    for (int c3 = 0; c3 < 3; ++c3) pos[3 * i + c3] = p[3 * order[i] + c3];
  }
}

// Returns the number of levels; with a null offsets it only counts, so that the caller can size
// the table. The table needs 2^k + 1 entries for level k, in total 2^nlev - 1 + nlev.
int mm0_tree_levels(int* offsets, int leaf, int n) {
  int nlev = 1;
  // Halving rounds up to follow the larger child, so no leaf holds more than leaf points. With n =
  // 100 and leaf = 30, m runs 100, 50, 25 and gives three levels. leaf must be at least 1, since m
  // = 1 halves to itself.
  for (int m = n; m > leaf; m = (m + 1) / 2) ++nlev;
  if (!offsets) return nlev;
  offsets[0] = 0;
  offsets[1] = n;
  for (int k = 0; k + 1 < nlev; ++k) {
    const int* off = level_offsets(offsets, k);
    int* next = offsets + (2 << k) - 1 + k + 1;
    for (int j = 0; j < (1 << k); ++j) {
      const int c = off[j], e = off[j + 1];
      next[2 * j] = c;
      // The left child takes the extra point of an odd range: 5 points split into 3 and 2.
      next[2 * j + 1] = c + (e - c + 1) / 2;
    }
    next[2 << k] = n;
  }
  for (int k = 0; k < nlev; ++k) {
    std::printf("p = %d :", k);
    out_print_int_matrix(level_offsets(offsets, k), 1, -((1 << k) + 1), 0);
  }
  return nlev;
}

// Sorts each box that will be split, from the root down. The ranges depend on counts alone, so
// they exist before the sort, and sorting a child never moves points out of its parent. The order
// inside a leaf does not matter. Afterwards labels[i] is the original index of sorted point i.
void mm0_tree_sort_points(double* pos, int* labels, const int* offsets, int n, int nlev) {
  std::iota(labels, labels + n, 0);
  for (int k = 0; k + 1 < nlev; ++k) {
    const int* off = level_offsets(offsets, k);
    for (int j = 0; j < (1 << k); ++j)
      mm0_sort_along_principal_axis(labels + off[j], pos + 3 * off[j], off[j + 1] - off[j]);
  }
}

void mm0_tree_box_spheres(double* radius, double* centre, const double* pos, const int* offsets,
                          int nlev) {
  std::vector<double> work;
  for (int k = 0; k < nlev; ++k) {
    const int first = (1 << k) - 1;
    const int* off = level_offsets(offsets, k);
    for (int j = 0; j < (1 << k); ++j) {
      const int box = first + j, m = off[j + 1] - off[j];
      work.assign(pos + 3 * off[j], pos + 3 * off[j + 1]);
      mol_centroid(centre + 3 * box, work.data(), m);
      mol_farthest_point(radius + box, centre + 3 * box, pos + 3 * off[j], m);
      // Boxes can be empty: 5 points with leaf = 1 give four levels and thus eight leaves.
      if (m < 1) radius[box] = 0.0;
    }
    std::printf("r = ");
    out_print_matrix(radius + first, 1, -(1 << k), 0);
  }
}

// Adds to LA the local expansion of B's moments about cA, and to LB that of A's moments about cB,
// from a single tensor at cA - cB. Reversing the vector only flips the sign of odd orders, which
// packing and unpacking account for. With p below the tree order only the leading ncomp(p)
// components are touched.
void mm0_tree_m2l_pair(double* LA, double* LB, const double* MA, const double* MB,
                       const double* cA, const double* cB, int p) {
  m2l_work& w = shared_m2l_work(p);
  // The stride exceeds the highest combined power 2p, so the codes of two components add up to the
  // code of their product without spilling into the next axis. For p = 1 the stride is 3, x is 1,
  // y is 3 and xy is 4.
  const int s = 2 * p + 1;
  spf_cart_powers_list(w.triples.data(), p);
  spf_cart_powers_encode(w.codes.data(), w.triples.data(), s, p);
  const double d[3] = {cA[0] - cB[0], cA[1] - cB[1], cA[2] - cB[2]};
  mm0_coulomb_radial_series(w.series.data(), 2 * p, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  mm0_coulomb_tensor_strided(w.tensor.data(), w.series.data(), d, s, 2 * p);
  mm0_moments_pack_complex(w.packed.data(), MB, MA, p);
  mm0_tensor_contract_pairs(w.out.data(), w.packed.data(), w.tensor.data(), w.codes.data(), p, p);
  mm0_moments_unpack_complex(w.out.data(), LA, LB, p);
}

// Adds the energy of each pair once and, if grad is given, its gradient on both points. Points
// must not coincide, because the distance is divided by.
void mm0_coulomb_direct_within(double* energy, double* grad, const double* pos, const double* q,
                               int m) {
  double e = 0.0;
  for (int i = 1; i < m; ++i) {
    const double xi = pos[3 * i], yi = pos[3 * i + 1], zi = pos[3 * i + 2], qi = q[i];
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int j = 0; j < i; ++j) {
      const double dx = pos[3 * j] - xi, dy = pos[3 * j + 1] - yi, dz = pos[3 * j + 2] - zi;
      const double w = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
      const double qq = qi * q[j] * w;
      e += qq;
      if (grad) {
        // This is the derivative of qq with respect to point j, divided by dx, dy or dz. Two unit
        // charges 2 apart on x give w = 0.5, f = -0.125 and a component of size 0.25, opposite in
        // sign on the two points.
        const double f = -qq * w * w;
        grad[3 * j] += f * dx;
        grad[3 * j + 1] += f * dy;
        grad[3 * j + 2] += f * dz;
        gx -= f * dx;
        gy -= f * dy;
        gz -= f * dz;
      }
    }
    if (grad) {
      grad[3 * i] += gx;
      grad[3 * i + 1] += gy;
      grad[3 * i + 2] += gz;
    }
  }
  *energy += e;
}

// Counts every pair of one point from A and one from B, so the two sets must be disjoint. Energy
// and gradients are added to.
void mm0_coulomb_direct_between(double* energy, double* gradA, double* gradB,
                                const double* posA, const double* posB, const double* qA,
                                const double* qB, int mA, int mB) {
  double e = 0.0;
  for (int b = 0; b < mB; ++b) {
    const double xb = posB[3 * b], yb = posB[3 * b + 1], zb = posB[3 * b + 2], qb = qB[b];
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int a = 0; a < mA; ++a) {
      const double dx = posA[3 * a] - xb, dy = posA[3 * a + 1] - yb, dz = posA[3 * a + 2] - zb;
      const double w = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
      const double qq = qA[a] * qb * w;
      e += qq;
      if (gradA) {
        const double f = -qq * w * w;
        gradA[3 * a] += f * dx;
        gradA[3 * a + 1] += f * dy;
        gradA[3 * a + 2] += f * dz;
        gx -= f * dx;
        gy -= f * dy;
        gz -= f * dz;
      }
    }
    if (gradB) {
      gradB[3 * b] += gx;
      gradB[3 * b + 1] += gy;
      gradB[3 * b + 2] += gz;
    }
  }
  *energy += e;
}

// Visits box pairs so that each pair of points is handled exactly once, either directly or by
// expansions. Only direct pairs reach energy and grad here; far pairs go into locals, and the
// caller must add their energy from locals and moments. Moments, radii and centres must be
// complete before the call, and locals must start from zero.
mm0_tree_counts mm0_tree_dual_walk(double* energy, double* grad, double* locals,
                                   const double* q, const double* pos, const double* moments,
                                   double f, const double* radius, const double* centre,
                                   const int* offsets, const double* a, int nlev, int L) {
  const int nc = ncomp(L);
  mm0_tree_counts n;
  struct frame {
    int state, A, B;
  };
  // The stack index is also the tree level, since both boxes of a pair are on the same level and
  // descend together. One frame per level is therefore enough.
  std::vector<frame> stack(nlev);
  int k = 0;
  stack[0] = {0, 0, 0};
  while (k >= 0) {
    frame& fr = stack[k];
    const int* off = level_offsets(offsets, k);
    const int first = (1 << k) - 1;
    const int A = fr.A, B = fr.B;
    const int oA = off[A], oB = off[B];
    const int nA = off[A + 1] - oA, nB = off[B + 1] - oB;
    bool up = false;
    int nextA = 0, nextB = 0;
    if (A == B) {
      if (k == nlev - 1) {
        mm0_coulomb_direct_within(energy, grad + 3 * oA, pos + 3 * oA, q + oA, nA);
        n.Nn += 1;
        n.NNn += static_cast<std::int64_t>(nA) * (nA - 1) / 2;
        up = true;
      } else {
        // A box paired with itself has three child pairs: each child with itself, and the two
        // children together once. Visiting the mirrored pair as well would count its interactions
        // twice.
        switch (fr.state) {
        case 0: nextA = 2 * A, nextB = 2 * A; break;
        case 1: nextA = 2 * A + 1, nextB = 2 * A + 1; break;
        case 2: nextA = 2 * A, nextB = 2 * A + 1; break;
        default: up = true;
        }
      }
    } else if (fr.state == 0) {
      // The acceptance test runs only on the first visit; later states just step through the
      // remaining three child pairs.
      const int bA = first + A, bB = first + B;
      const double dx = centre[3 * bA] - centre[3 * bB], dy = centre[3 * bA + 1] - centre[3 * bB + 1],
                   dz = centre[3 * bA + 2] - centre[3 * bB + 2];
      const double D = std::sqrt(dx * dx + dy * dy + dz * dz);
      // The gap between the spheres is compared with (a - 1) times the larger radius. If radii are
      // 1 and 1 and a = 3, the centres must be at least 4 apart.
      const double gap = D - (radius[bA] + radius[bB]);
      const double rmax = std::max(radius[bA], radius[bB]);
      const std::int64_t pairs = static_cast<std::int64_t>(nA) * nB;
      bool coupled = false;
      if (gap >= (a[L] - 1.0) * rmax) {
        // Lowers the order as long as the next lower one still passes its own, stricter distance
        // limit, so remote pairs use short expansions.
        int p = L;
        while (p > 0 && gap >= (a[p - 1] - 1.0) * rmax) --p;
        const double cost = f * ncomp(p);
        // Expansions are used only if they beat the direct sum by this estimate. With f = 0.25 and
        // p = 3, ncomp is 20 and cost is 5, so at least 25 point pairs are needed; otherwise the
        // pair is split or summed directly.
        if (cost * cost <= static_cast<double>(pairs)) {
          mm0_tree_m2l_pair(locals + static_cast<std::size_t>(bA) * nc,
                            locals + static_cast<std::size_t>(bB) * nc,
                            moments + static_cast<std::size_t>(bA) * nc,
                            moments + static_cast<std::size_t>(bB) * nc, centre + 3 * bA,
                            centre + 3 * bB, p);
          n.Nm += 1;
          n.NNm += pairs;
          coupled = true;
          up = true;
        }
      }
      if (!coupled) {
        if (k == nlev - 1) {
          mm0_coulomb_direct_between(energy, grad + 3 * oA, grad + 3 * oB, pos + 3 * oA,
                                     pos + 3 * oB, q + oA, q + oB, nA, nB);
          n.Nn += 1;
          n.NNn += pairs;
          up = true;
        } else {
          nextA = 2 * A, nextB = 2 * B;
        }
      }
    } else {
      switch (fr.state) {
      case 1: nextA = 2 * A + 1, nextB = 2 * B; break;
      case 2: nextA = 2 * A, nextB = 2 * B + 1; break;
      case 3: nextA = 2 * A + 1, nextB = 2 * B + 1; break;
      default: up = true;
      }
    }
    if (up) {
      --k;
      continue;
    }
    // The state advances before the descent, so that on return this frame goes on with its next
    // child pair. Leaves always set up, which keeps k below nlev.
    fr.state += 1;
    ++k;
    stack[k] = {0, nextA, nextB};
  }
  std::printf(" Nn=%6d NNn=%13" PRId64 "\n", n.Nn, n.NNn);
  std::printf(" Nm=%6d NNm=%13" PRId64 "\n", n.Nm, n.NNm);
  return n;
}

namespace {

// Wall-clock stage timer of the self-test, printed when it stops.
struct stage_clock {
  const char* name;
  double cpu0, wall0;
  explicit stage_clock(const char* n) : name(n), cpu0(run_cpu_seconds()), wall0(run_wall_time()) {}
  void stop() const {
    std::printf(" time %-3s cpu=%10.3lf wall=%10.3lf\n", name, run_cpu_seconds() - cpu0,
                run_wall_time() - wall0);
  }
};

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

} // namespace

// Runs the tree sum and the direct sum on the same charges, prints both with stage timings and
// returns energies, gradient norms and walk counts. The input arrays stay untouched, as sorting
// works on copies.
mm0_tree_test_result mm0_n2_fast_coulomb_test(const double* q, const double* pos, int n) {
  const int L = mm0_tree_max_order, nc = ncomp(L);
  double a[mm0_tree_max_order + 1];
  for (int p = 0; p <= L; ++p) {
    // Chosen so that a[p]^(p + 1) is the same for every p: a higher order accepts closer boxes,
    // e.g. p = 0 gives 2097152 and p = 2 gives 128.
    a[p] = std::pow(2097152.0, 1.0 / (p + 1));
    std::printf(" L=%2d a=%9.5lf\n", p, a[p]);
  }
  mm0_tree_test_result r;
  stage_clock tb("b");
  const int nlev = mm0_tree_levels(nullptr, mm0_tree_leaf_size, n);
  tb.stop();
  r.nlev = nlev;
  const int nbox = (1 << nlev) - 1;
  std::vector<int> labels(n), offsets(nbox + nlev);
  std::vector<double> spos(pos, pos + 3 * static_cast<std::size_t>(n)), sgrad(3 * n, 0.0), sq(n),
      centres(3 * nbox), radii(nbox), moments(static_cast<std::size_t>(nc) * nbox),
      locals(static_cast<std::size_t>(nc) * nbox, 0.0), gtree(3 * n, 0.0), gref(3 * n, 0.0);

  stage_clock td("d");
  mm0_tree_levels(offsets.data(), mm0_tree_leaf_size, n);
  mm0_tree_sort_points(spos.data(), labels.data(), offsets.data(), n, nlev);
  // The sort moved positions and labels only, so the charges are brought into the same order
  // before moments are formed.
  for (int i = 0; i < n; ++i) sq[i] = q[labels[i]];
  mm0_tree_box_spheres(radii.data(), centres.data(), spos.data(), offsets.data(), nlev);
  mm0_tree_upward_moments(moments.data(), centres.data(), spos.data(), sq.data(), offsets.data(),
                          L, nlev);
  td.stop();

  stage_clock tu("U");
  double E = 0.0;
  r.counts = mm0_tree_dual_walk(&E, sgrad.data(), locals.data(), sq.data(), spos.data(),
                                moments.data(), 0.25, radii.data(), centres.data(),
                                offsets.data(), a, nlev, L);
  // Each far pair appears twice in this sum, once through either box, hence the factor one half.
  // It must be taken before the downward pass, which adds ancestor expansions to the children and
  // would count those pairs again.
  double far = 0.0;
  for (std::size_t k = 0; k < locals.size(); ++k) far += locals[k] * moments[k];
  E += 0.5 * far;
  tu.stop();

  stage_clock tdx("dx");
  mm0_tree_downward_locals(sgrad.data(), locals.data(), centres.data(), spos.data(), sq.data(),
                           offsets.data(), L, nlev);
  // Undoes the sort, so that the gradient can be compared point by point with the reference in
  // input order.
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) gtree[3 * labels[i] + c] = sgrad[3 * i + c];
  tdx.stop();
  std::printf("E=%18.12lf\n", E);

  stage_clock tu0("U0");
  double E0 = 0.0;
  mm0_coulomb_direct_within(&E0, gref.data(), pos, q, n);
  tu0.stop();
  std::printf("E=%18.12lf\n", E0);
  const double dE = E - E0;
  std::printf("dE=%17.12lf log2(dE)=%5.1lf\n", dE, std::log(std::fabs(dE)) / 0.6931471805599453);
  r.g = norm(gref);
  std::printf("g=%18.12lf\n", r.g);
  // From here gtree holds the error of the tree gradient, and dg is its norm.
  for (int k = 0; k < 3 * n; ++k) gtree[k] -= gref[k];
  r.dg = norm(gtree);
  std::printf("dg=%17.12lf\n", r.dg);
  std::fflush(stdout);
  r.E = E;
  r.E0 = E0;
  return r;
}

} // namespace talvero
