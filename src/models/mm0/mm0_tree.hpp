// Tree multipole sum of the bare Coulomb energy of point charges: Cartesian
// moments and local (Taylor) expansions about box centres, their
// translations, the upward and downward passes over a binary tree of boxes,
// the dual walk that couples separated boxes by two-way translations and
// sums the rest directly, and the self-test that compares the tree sum with
// the direct sum.
//
// Components of order L: the (L+1)(L+2)(L+3)/6 exponent triples of
// spf_cart_powers_list, by degree. Moments M_abc = sum q dx^a dy^b dz^c /
// (a! b! c!), d = position - centre; a local expansion L_abc stands for
// phi(r) = sum L_abc d^abc / (a! b! c!), d = r - centre.
//
// Tree: nlev levels, level k has 2^k boxes; box j of level k has the heap
// number 2^k - 1 + j, its children are boxes 2j, 2j + 1 of level k + 1.
// Offset table: level k's 2^k + 1 offsets start at index 2^k - 1 + k; box j
// of level k owns the points offset[j] .. offset[j + 1] - 1 of that level.
#pragma once

#include <cstdint>

namespace talvero {

constexpr int mm0_tree_leaf_size = 128;
constexpr int mm0_tree_max_order = 16;

// Overwrites M with the moments of the n charges about centre.
void mm0_cartesian_moments(double* M, const int* triples, const double* q, const double* pos,
                           const double* centre, int L, int n);
// grad_i += q_i grad phi(pos_i), phi the local expansion coef about centre.
void mm0_local_expansion_gradient(double* grad, const double* coef, const int* triples,
                                  const double* q, const double* pos, const double* centre,
                                  int L, int n);
// One axis of a translation: index is the (L+1)^3 position table, the
// strides step the axis exponent and the two other exponents through it.
void mm0_translate_axis(double delta, double* X, const int* index, int axis_stride,
                        int line_stride, int plane_stride, int L, int dir);
// Moves moments (dir > 0, delta = old centre - new centre) or a local
// expansion (dir <= 0, delta = new centre - old centre) in place.
void mm0_translate_expansion(double* X, const double* delta, const int* triples, int L, int dir);
// Moments of every box (nbox x ncomp(L)) from the finest level up.
void mm0_tree_upward_moments(double* M, const double* centres, const double* pos,
                             const double* q, const int* ranges, int L, int nlev);
// Local expansions pushed from the root to the leaves, then the gradient of
// the leaves' expansions at their points added to grad.
void mm0_tree_downward_locals(double* grad, double* coef, const double* centres,
                              const double* pos, const double* q, const int* ranges, int L,
                              int nlev);
// Negates every component of odd degree.
void mm0_moments_negate_odd(double* X, int L);
// Z_k = (re_k, im_k) at even degree, (-re_k, im_k) at odd degree.
void mm0_moments_pack_complex(double* Z, const double* re, const double* im, int L);
// re_k += Z_k.re; im_k += Z_k.im at even degree, -= at odd degree.
void mm0_moments_unpack_complex(const double* Z, double* re, double* im, int L);
// Orders labels and positions together by the projection of the positions
// on the direction of largest extent (stable).
void mm0_sort_along_principal_axis(int* label, double* pos, int n);

// Levels of a tree with at most leaf points per box; with a table it also
// fills and prints the offsets (the first child takes the larger half).
int mm0_tree_levels(int* offsets, int leaf, int n);
// Sorts the points of every box along its principal axis, level by level.
void mm0_tree_sort_points(double* pos, int* labels, const int* offsets, int n, int nlev);
// Centroid and enclosing radius of every box; prints the radii per level.
void mm0_tree_box_spheres(double* radius, double* centre, const double* pos, const int* offsets,
                          int nlev);

// Counts of a dual walk: direct box pairs and their point pairs, translations
// and the point pairs they replace.
struct mm0_tree_counts {
  int Nn = 0, Nm = 0;
  std::int64_t NNn = 0, NNm = 0;
};
// The dual walk over box pairs (positions, charges and gradient in tree
// order): direct sums into energy and grad, two-way translations into the
// local expansions. Prints the two count lines and returns the counts.
mm0_tree_counts mm0_tree_dual_walk(double* energy, double* grad, double* locals,
                                   const double* q, const double* pos, const double* moments,
                                   double f, const double* radius, const double* centre,
                                   const int* offsets, const double* a, int nlev, int L);
// Two-way translation of order p between boxes A and B (moments of B into
// the local expansion of A and the reverse).
void mm0_tree_m2l_pair(double* LA, double* LB, const double* MA, const double* MB,
                       const double* cA, const double* cB, int p);

// Bare Coulomb energy of the pairs j < i of m points (gradient optional).
void mm0_coulomb_direct_within(double* energy, double* grad, const double* pos, const double* q,
                               int m);
// Bare Coulomb energy between two point sets (gradients optional, both or
// none).
void mm0_coulomb_direct_between(double* energy, double* gradA, double* gradB,
                                const double* posA, const double* posB, const double* qA,
                                const double* qB, int mA, int mB);

// Result of the self-test, also printed.
struct mm0_tree_test_result {
  double E = 0.0, E0 = 0.0, g = 0.0, dg = 0.0;
  mm0_tree_counts counts;
  int nlev = 0;
};
// Tree sum (order 16, f = 0.25) against the direct sum of the charges q at
// the positions; prints the stages and the differences. Runs on the calling
// process alone.
mm0_tree_test_result mm0_n2_fast_coulomb_test(const double* q, const double* pos, int n);

} // namespace talvero
