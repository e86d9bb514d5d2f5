// Atom blocks from the pair coordinates: one walk over the atom pairs that
// calls the pair kernel of the pair's kind and places its result.
#include "models/dm_pair/dm_blocks.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_block_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>

namespace talvero {
namespace {

// One pair as the kernels see it.
struct PairVisit {
  int kind;         // number of flagged atoms
  int i, j;         // outer and inner atom
  int a, b;         // kernel ends: plain a, flagged b (kind 1); a = j, b = i otherwise
  int e;            // index of the pair value in c
  int ang_a, ang_b; // angle indices of flagged ends (-1 for plain)
  int off_a, off_b; // block offsets of the ends
};

// The (cos, sin) table of the hybrid angles, on the memory stack.
class AngleTable {
public:
  // The constructor reads the first b entries of c, where the atom-hybrid layout keeps the angles,
  // so cosine and sine are computed once per flagged atom instead of once per pair.
  AngleTable(const double* c, int b) : cs_(2 * b) { dm_angle_cos_sin(cs_.data(), c, b); }
  // The rank counts flagged atoms only, so rank 2 starts at entry 4. A plain end has rank -1 and
  // gets a null pointer rather than an address before the table. The pointers live only as long as
  // the table, so a caller must keep it alive for its whole walk.
  const double* at(int rank) const { return rank < 0 ? nullptr : cs_.data() + 2 * rank; }

private:
  MemDoubles cs_;
};

// Visits the pairs as (1,0), (2,0), (2,1) and so on, while running counters follow the layouts: e
// the pair coordinates, off_i and off_j the block vector, rank_i and rank_j the angles. With flags
// {1,0,1} the pairs get e = 2, 3 and 7, and the atoms start at offsets 0, 10 and 11. flags[0] is
// read before the loop, so n must be at least 1.
template <class F> void for_each_pair(const int* flags, int n, F&& f) {
  const int b = dm_count_nonzero(flags, n);
  int e = b, off_i = flags[0] ? 10 : 1, rank_i = flags[0] ? 1 : 0;
  for (int i = 1; i < n; ++i) {
    int off_j = 0, rank_j = 0;
    for (int j = 0; j < i; ++j) {
      PairVisit v{};
      v.i = i;
      v.j = j;
      v.e = e;
      const bool fi = flags[i] != 0, fj = flags[j] != 0;
      v.kind = (fi ? 1 : 0) + (fj ? 1 : 0);
      // When the flagged atom of a mixed pair is the inner one, the ends are swapped so that the
      // one-flagged kernels still get the plain end first. As a result a can be larger than b, and
      // code that places results must not assume an order.
      if (v.kind == 1 && fj) {
        v.a = i, v.b = j, v.off_a = off_i, v.off_b = off_j, v.ang_a = -1, v.ang_b = rank_j;
      } else {
        v.a = j, v.b = i, v.off_a = off_j, v.off_b = off_i;
        v.ang_a = fj ? rank_j : -1;
        v.ang_b = fi ? rank_i : -1;
      }
      f(v);
      // Two flagged atoms own four consecutive coordinates, t and the three pi components; other
      // pairs own only t, because the angles are stored in front. A wrong increment would shift
      // the coordinates of every later pair.
      e += v.kind == 2 ? 4 : 1;
      off_j += fj ? 10 : 1;
      rank_j += fj ? 1 : 0;
    }
    off_i += flags[i] ? 10 : 1;
    rank_i += flags[i] ? 1 : 0;
  }
}

const double* pos(const double* R, int k) { return R + 3 * k; }

dm_pair1_coords coords1(const PairVisit& v, const double* c, const AngleTable& cs) {
  return {c[v.e], cs.at(v.ang_b)};
}
dm_pair2_coords coords2(const PairVisit& v, const double* c, const AngleTable& cs) {
  // The pi vector is passed as a pointer straight into c. This holds only for kind 2; for other
  // kinds the entry after t belongs to the next pair or lies past the end.
  return {c[v.e], cs.at(v.ang_a), cs.at(v.ang_b), c + v.e + 1};
}
dm_pair1_step step1(const PairVisit& v, const double* dc) { return {dc[v.e], dc[v.ang_b]}; }
// The angle entries are steps of the angles themselves, not of their cosines and sines. Call this
// for kind 2 only: a plain end has angle index -1 and would read in front of dc.
dm_pair2_step step2(const PairVisit& v, const double* dc) {
  return {dc[v.e], dc[v.ang_a], dc[v.ang_b], dc + v.e + 1};
}

// A 3 x 10 block D (derivative by R_a) into the columns of the block at
// offset col: +D in the rows of atom a, -D in those of atom b.
void place_jacobian(double* J, const double* D, int L, int col, int a, int b) {
  for (int m = 0; m < 3; ++m) {
    // Using -D for atom b relies on the pair depending on the two positions only through their
    // difference. The cast makes the product with L a long, since a row offset of the full
    // Jacobian can outgrow an int.
    vec_axpy(J + static_cast<long>(3 * a + m) * L + col, D + 10 * m, 10, 1.0);
    vec_axpy(J + static_cast<long>(3 * b + m) * L + col, D + 10 * m, 10, -1.0);
  }
}
// The two ends receive equal and opposite amounts, so a pair never changes the sum of the gradient
// over the atoms.
void place_grad(double* g, const double* ga, int a, int b) {
  for (int m = 0; m < 3; ++m) {
    g[3 * a + m] += ga[m];
    g[3 * b + m] -= ga[m];
  }
}
// The sign flips once per derivative taken by atom b, so the (b, b) block is +h again and only the
// mixed block is -h. For a swapped mixed pair a exceeds b, so the (a, b) block can be named from
// either side of the diagonal.
void place_hess(double* H, const double* h, int a, int b) {
  mat_hessian_add_block_sym(H, h, a, a, 1.0);
  mat_hessian_add_block_sym(H, h, b, b, 1.0);
  mat_hessian_add_block_sym(H, h, a, b, -1.0);
}
// A 3-vector G of one column into rows of atoms a (+) and b (-).
void place_column(double* M, const double* G, int row_length, int col, int a, int b) {
  for (int m = 0; m < 3; ++m) {
    M[static_cast<long>(3 * a + m) * row_length + col] += G[m];
    M[static_cast<long>(3 * b + m) * row_length + col] -= G[m];
  }
}
// Column v.e belongs to this pair alone, but column v.ang_b collects a share from every pair of
// that flagged atom. The placement therefore has to add and not assign.
void place_cross1(double* M, const double* Gt, const double* Gth, int row_length,
                  const PairVisit& v) {
  place_column(M, Gt, row_length, v.e, v.a, v.b);
  place_column(M, Gth, row_length, v.ang_b, v.a, v.b);
}
void place_cross2(double* M, const double* Gt, const double* Gtha, const double* Gthb,
                  const double* Gq, int row_length, const PairVisit& v) {
  place_column(M, Gt, row_length, v.e, v.a, v.b);
  place_column(M, Gtha, row_length, v.ang_a, v.a, v.b);
  place_column(M, Gthb, row_length, v.ang_b, v.a, v.b);
  for (int m = 0; m < 3; ++m)
    for (int l = 0; l < 3; ++l) {
      // Gq has the position coordinate as its row and the pi component as its column. A pair with
      // e = 3 fills columns 4 to 6.
      M[static_cast<long>(3 * v.a + m) * row_length + v.e + 1 + l] += Gq[3 * m + l];
      M[static_cast<long>(3 * v.b + m) * row_length + v.e + 1 + l] -= Gq[3 * m + l];
    }
}

// Block outputs: add a kind-1 or kind-2 pair's end blocks.
void add_ends(double* B, const PairVisit& v, const double* Ba, const double* Bb) {
  // The a end of a mixed pair is plain and has a single slot, so adding ten values would spill
  // into the next atom's block. Kind 0 must not come here, because the b end is always treated as
  // a full block.
  if (v.kind == 1)
    B[v.off_a] += Ba[0];
  else
    vec_add(B + v.off_a, Ba, 10);
  vec_add(B + v.off_b, Bb, 10);
}

} // namespace

void dm_angle_cos_sin(double* out, const double* angles, int count) {
  for (int k = 0; k < count; ++k) {
    out[2 * k] = std::cos(angles[k]);
    out[2 * k + 1] = std::sin(angles[k]);
  }
}

int dm_block_length(const int* flags, int n) {
  return n < 1 ? 0 : n + 9 * dm_count_nonzero(flags, n);
}

void dm_blocks(double* B, const double* c, const double* R, const int* flags, int n) {
  if (n < 1) return;
  // The pairs only add, so the output has to be cleared first. With n = 1 there is no pair and the
  // cleared block is the result.
  vec_fill(B, dm_block_length(flags, n), 0.0);
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Ba[10], Bb[10];
    if (v.kind == 0) {
      // Two plain atoms need neither positions nor angles: t = 0.5 adds 0.25 to the value of both
      // atoms.
      const double t2 = c[v.e] * c[v.e];
      B[v.off_a] += t2;
      B[v.off_b] += t2;
      return;
    }
    if (v.kind == 1)
      dm_pair1_blocks(Ba, Bb, coords1(v, c, cs), pos(R, v.a), pos(R, v.b));
    else
      dm_pair2_blocks(Ba, Bb, coords2(v, c, cs), pos(R, v.a), pos(R, v.b));
    add_ends(B, v, Ba, Bb);
  });
}

// Directional derivative of dm_blocks along dc at fixed positions. Walk and placement are the same
// as there; only the kernels differ, taking the step of the pair's own coordinates next to their
// values.
void dm_blocks_dcoord(double* dB, const double* c, const double* dc, const double* R,
                      const int* flags, int n) {
  if (n < 1) return;
  vec_fill(dB, dm_block_length(flags, n), 0.0);
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Ba[10], Bb[10];
    if (v.kind == 0) {
      // Derivative of t^2 along the step: t = 0.5 with a step of 0.1 gives 0.1 for both ends.
      const double d = 2.0 * c[v.e] * dc[v.e];
      dB[v.off_a] += d;
      dB[v.off_b] += d;
      return;
    }
    if (v.kind == 1)
      dm_pair1_dcoord(Ba, Bb, coords1(v, c, cs), step1(v, dc), pos(R, v.a), pos(R, v.b));
    else
      dm_pair2_dcoord(Ba, Bb, coords2(v, c, cs), step2(v, dc), pos(R, v.a), pos(R, v.b));
    add_ends(dB, v, Ba, Bb);
  });
}

void dm_blocks_d2coord(double* d2B, const double* c, const double* dc1, const double* dc2,
                       const double* R, const int* flags, int n) {
  if (n < 1) return;
  vec_fill(d2B, dm_block_length(flags, n), 0.0);
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Ba[10], Bb[10];
    if (v.kind == 0) {
      // The second derivative of t^2 is the constant 2, so c does not enter: steps of 0.1 and 0.2
      // give 0.04.
      const double d = 2.0 * dc1[v.e] * dc2[v.e];
      d2B[v.off_a] += d;
      d2B[v.off_b] += d;
      return;
    }
    if (v.kind == 1)
      dm_pair1_d2coord(Ba, Bb, coords1(v, c, cs), step1(v, dc1), step1(v, dc2), pos(R, v.a),
                       pos(R, v.b));
    else
      dm_pair2_d2coord(Ba, Bb, coords2(v, c, cs), step2(v, dc1), step2(v, dc2), pos(R, v.a),
                       pos(R, v.b));
    add_ends(d2B, v, Ba, Bb);
  });
}

void dm_blocks_dgeom(double* J, const double* c, const double* R, const int* flags, int n) {
  if (n < 1) return;
  const int L = dm_block_length(flags, n);
  // An atom's rows gather shares from several pairs, so the whole matrix is cleared first. The
  // columns of plain atoms receive nothing afterwards and stay zero.
  vec_fill(J, static_cast<long>(3) * n * L, 0.0);
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Da[30], Db[30];
    if (v.kind == 1) {
      dm_pair1_dgeom(Db, coords1(v, c, cs), pos(R, v.a), pos(R, v.b));
    } else if (v.kind == 2) {
      dm_pair2_dgeom(Da, Db, coords2(v, c, cs), pos(R, v.a), pos(R, v.b));
      place_jacobian(J, Da, L, v.off_a, v.a, v.b);
    } else {
      // The share t^2 of two plain atoms does not depend on the positions.
      return;
    }
    // The b end is flagged for both remaining kinds, so its placement is shared. Da is filled and
    // placed for kind 2 only.
    place_jacobian(J, Db, L, v.off_b, v.a, v.b);
  });
}

// Derivative of the dm_blocks_dgeom matrix along dc. A coordinate step moves no atom, so the
// signs, rows and column offsets are the same as there.
void dm_blocks_dgeom_dcoord(double* dJ, const double* c, const double* dc, const double* R,
                            const int* flags, int n) {
  if (n < 1) return;
  const int L = dm_block_length(flags, n);
  vec_fill(dJ, static_cast<long>(3) * n * L, 0.0);
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Da[30], Db[30];
    if (v.kind == 1) {
      dm_pair1_dgeom_dcoord(Db, coords1(v, c, cs), step1(v, dc), pos(R, v.a), pos(R, v.b));
    } else if (v.kind == 2) {
      dm_pair2_dgeom_dcoord(Da, Db, coords2(v, c, cs), step2(v, dc), pos(R, v.a), pos(R, v.b));
      place_jacobian(dJ, Da, L, v.off_a, v.a, v.b);
    } else {
      return;
    }
    place_jacobian(dJ, Db, L, v.off_b, v.a, v.b);
  });
}

// Contracts the block derivatives with W pair by pair, so the 3n x L Jacobian is never formed. A
// mixed pair passes only the weights of its flagged end, matching dm_blocks_dgeom, where the plain
// end has no position derivative.
void dm_blocks_grad(double* g, const double* W, const double* c, const double* R, const int* flags,
                    int n) {
  // A single atom has no pairs, and since this routine only adds, g can be left as it is. The
  // overwriting wrappers return only for n < 1 because they still have to clear their output.
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double ga[3];
    if (v.kind == 1)
      dm_pair1_grad(W + v.off_b, ga, coords1(v, c, cs), pos(R, v.a), pos(R, v.b));
    else if (v.kind == 2)
      dm_pair2_grad(W + v.off_a, W + v.off_b, ga, coords2(v, c, cs), pos(R, v.a), pos(R, v.b));
    else
      return;
    place_grad(g, ga, v.a, v.b);
  });
}

void dm_blocks_grad_dcoord(double* g, const double* W, const double* dc, const double* c,
                           const double* R, const int* flags, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double ga[3];
    if (v.kind == 1)
      dm_pair1_grad_dcoord(W + v.off_b, ga, coords1(v, c, cs), step1(v, dc), pos(R, v.a),
                           pos(R, v.b));
    else if (v.kind == 2)
      dm_pair2_grad_dcoord(W + v.off_a, W + v.off_b, ga, coords2(v, c, cs), step2(v, dc),
                           pos(R, v.a), pos(R, v.b));
    else
      return;
    place_grad(g, ga, v.a, v.b);
  });
}

// A pair touches only the diagonal blocks of its two atoms and the block between them, and all
// three follow from one symmetric 3 x 3 matrix of six values. That is why the kernel returns just
// h.
void dm_blocks_hess(double* H, const double* W, const double* c, const double* R, const int* flags,
                    int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double h[6];
    if (v.kind == 1)
      dm_pair1_hess(W + v.off_b, h, coords1(v, c, cs), pos(R, v.a), pos(R, v.b));
    else if (v.kind == 2)
      dm_pair2_hess(W + v.off_a, W + v.off_b, h, coords2(v, c, cs), pos(R, v.a), pos(R, v.b));
    else
      return;
    place_hess(H, h, v.a, v.b);
  });
}

void dm_blocks_hess_dcoord(double* H, const double* W, const double* dc, const double* c,
                           const double* R, const int* flags, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double h[6];
    if (v.kind == 1)
      dm_pair1_hess_dcoord(W + v.off_b, h, coords1(v, c, cs), step1(v, dc), pos(R, v.a),
                           pos(R, v.b));
    else if (v.kind == 2)
      dm_pair2_hess_dcoord(W + v.off_a, W + v.off_b, h, coords2(v, c, cs), step2(v, dc),
                           pos(R, v.a), pos(R, v.b));
    else
      return;
    place_hess(H, h, v.a, v.b);
  });
}

// Gradient of W . B by the pair coordinates. The kernels get pointers to the pair's slots in gc
// and must add through them: an angle slot is handed out again for every further pair of its atom,
// so assigning would lose earlier shares.
void dm_blocks_coord_grad(const double* W, double* gc, const double* c, const double* R,
                          const int* flags, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    if (v.kind == 0)
      gc[v.e] += 2.0 * c[v.e] * (W[v.off_a] + W[v.off_b]);
    else if (v.kind == 1)
      dm_pair1_coord_grad(W[v.off_a], W + v.off_b, {gc + v.e, gc + v.ang_b}, coords1(v, c, cs),
                          pos(R, v.a), pos(R, v.b));
    else
      dm_pair2_coord_grad(W + v.off_a, W + v.off_b,
                          {gc + v.e, gc + v.ang_a, gc + v.ang_b, gc + v.e + 1}, coords2(v, c, cs),
                          pos(R, v.a), pos(R, v.b));
  });
}

// Product of the second coordinate derivative of W . B with the step dc, laid out like the
// gradient from dm_blocks_coord_grad and using the same slots.
void dm_blocks_coord_hessvec(const double* W, double* gc, const double* c, const double* dc,
                             const double* R, const int* flags, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    // For t^2 the second derivative is 2, so dc simply takes the place of c in the gradient
    // expression.
    if (v.kind == 0)
      gc[v.e] += 2.0 * dc[v.e] * (W[v.off_a] + W[v.off_b]);
    else if (v.kind == 1)
      dm_pair1_coord_hessvec(W[v.off_a], W + v.off_b, {gc + v.e, gc + v.ang_b}, coords1(v, c, cs),
                             step1(v, dc), pos(R, v.a), pos(R, v.b));
    else
      dm_pair2_coord_hessvec(W + v.off_a, W + v.off_b,
                             {gc + v.e, gc + v.ang_a, gc + v.ang_b, gc + v.e + 1},
                             coords2(v, c, cs), step2(v, dc), pos(R, v.a), pos(R, v.b));
  });
}

void dm_blocks_coord_third(const double* W, double* gc, const double* c, const double* dc1,
                           const double* dc2, const double* R, const int* flags, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    // Pairs of plain atoms are left out because the third derivative of t^2 is zero.
    if (v.kind == 1)
      dm_pair1_coord_third(W[v.off_a], W + v.off_b, {gc + v.e, gc + v.ang_b}, coords1(v, c, cs),
                           step1(v, dc1), step1(v, dc2), pos(R, v.a), pos(R, v.b));
    else if (v.kind == 2)
      dm_pair2_coord_third(W + v.off_a, W + v.off_b,
                           {gc + v.e, gc + v.ang_a, gc + v.ang_b, gc + v.e + 1}, coords2(v, c, cs),
                           step2(v, dc1), step2(v, dc2), pos(R, v.a), pos(R, v.b));
  });
}

// Mixed second derivative of W . B by positions (rows) and pair coordinates (columns). row_length
// must cover the largest pair coordinate index; columns beyond the coordinates are not touched.
void dm_blocks_cross(const double* W, double* M, const double* c, const double* R, const int* flags,
                     int row_length, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    // The buffers start uninitialised, so the kernels have to set every entry that is placed. A
    // mixed pair uses only Gt and Gthb, since its single angle belongs to the b end.
    double Gt[3], Gtha[3], Gthb[3], Gq[9];
    if (v.kind == 1) {
      dm_pair1_cross(W + v.off_b, {Gt, Gthb}, coords1(v, c, cs), pos(R, v.a), pos(R, v.b));
      place_cross1(M, Gt, Gthb, row_length, v);
    } else if (v.kind == 2) {
      dm_pair2_cross(W + v.off_a, W + v.off_b, {Gt, Gtha, Gthb, Gq}, coords2(v, c, cs), pos(R, v.a),
                     pos(R, v.b));
      place_cross2(M, Gt, Gtha, Gthb, Gq, row_length, v);
    }
  });
}

// Derivative of the dm_blocks_cross matrix along dc. Only the kernels change; the columns are
// still those of the pair's own coordinates.
void dm_blocks_cross_dcoord(const double* W, double* M, const double* c, const double* dc,
                            const double* R, const int* flags, int row_length, int n) {
  if (n < 2) return;
  const AngleTable cs(c, dm_count_nonzero(flags, n));
  for_each_pair(flags, n, [&](const PairVisit& v) {
    double Gt[3], Gtha[3], Gthb[3], Gq[9];
    if (v.kind == 1) {
      dm_pair1_cross_dcoord(W + v.off_b, {Gt, Gthb}, coords1(v, c, cs), step1(v, dc), pos(R, v.a),
                            pos(R, v.b));
      place_cross1(M, Gt, Gthb, row_length, v);
    } else if (v.kind == 2) {
      dm_pair2_cross_dcoord(W + v.off_a, W + v.off_b, {Gt, Gtha, Gthb, Gq}, coords2(v, c, cs),
                            step2(v, dc), pos(R, v.a), pos(R, v.b));
      place_cross2(M, Gt, Gtha, Gthb, Gq, row_length, v);
    }
  });
}

} // namespace talvero
