// Term kernels of the model Hessian (stretch, bend, out-of-plane, torsion),
// the block adders into packed matrices and the eigen-analysis printouts of
// single terms.
#include "geometry/model_hessian/model_hessian.hpp"

#include "numeric/kernels/damping_functions.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Needs i >= j: (4, 2) gives 10 + 2 = 12, while a swapped pair would land on some other element
// without notice. The 64-bit arguments keep i (i + 1) from overflowing for large molecules.
inline i64 packed_index_hessian_kernels(i64 i, i64 j) { return i * (i + 1) / 2 + j; }

inline void sub3(double* d, const double* a, const double* b) {
  d[0] = a[0] - b[0];
  d[1] = a[1] - b[1];
  d[2] = a[2] - b[2];
}
inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void cross3(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// S = k g g^T as six values of the lower triangle.
inline void sym_outer(double* S, const double* g, double k) {
  S[0] = k * g[0] * g[0];
  S[1] = k * g[1] * g[0];
  S[2] = k * g[1] * g[1];
  S[3] = k * g[2] * g[0];
  S[4] = k * g[2] * g[1];
  S[5] = k * g[2] * g[2];
}
// M = k r c^T, row-major (rows of r).
inline void outer(double* M, const double* r, const double* c, double k) {
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) M[3 * p + q] = k * r[p] * c[q];
}

// All ten blocks of the rank-one matrix k g g^T over four atoms.
void rank_one_blocks4(mh_blocks4& out, const double g[4][3], double k) {
  // Writes every block, so out may come in uninitialised. With k >= 0 the matrix has no negative
  // eigenvalue, and the sign of g does not matter because g enters twice.
  sym_outer(out.s11, g[0], k);
  outer(out.m21, g[1], g[0], k);
  sym_outer(out.s22, g[1], k);
  outer(out.m31, g[2], g[0], k);
  outer(out.m32, g[2], g[1], k);
  sym_outer(out.s33, g[2], k);
  outer(out.m41, g[3], g[0], k);
  outer(out.m42, g[3], g[1], k);
  outer(out.m43, g[3], g[2], k);
  sym_outer(out.s44, g[3], k);
}

// Full symmetric 3 x 3 from six packed values.
inline double sym_at(const double* S, int p, int q) {
  // Indices above the diagonal are mirrored: (0, 2) reads S[3], the same value as (2, 0).
  return p >= q ? S[p * (p + 1) / 2 + q] : S[q * (q + 1) / 2 + p];
}

// The centre's blocks of a bend from the end-atom blocks, by translation
// invariance: S33 = S11 + S22 + M21 + M21^T, M31 = -(S11 + M21),
// M32 = -(S22 + M21^T).
void bend_centre_blocks(mh_blocks3& b) {
  // Reads s11, m21 and s22, which must be complete before the call. Moving all three atoms
  // together leaves the bend unchanged, so the blocks of each block column sum to zero, and that
  // fixes the centre's share.
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) {
      b.m31[3 * p + q] = -(sym_at(b.s11, p, q) + b.m21[3 * p + q]);
      // Here m21 is read transposed, because column atom 2 needs the block with rows of atom 1 and
      // columns of atom 2.
      b.m32[3 * p + q] = -(sym_at(b.s22, p, q) + b.m21[3 * q + p]);
    }
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q <= p; ++q)
      b.s33[p * (p + 1) / 2 + q] = sym_at(b.s11, p, q) + sym_at(b.s22, p, q) +
                                   b.m21[3 * p + q] + b.m21[3 * q + p];
}

// k times every block of a term of m atoms into a packed n x n matrix
// (atom a at rows 3a .. 3a+2). blocks: the lower-triangle blocks in kernel
// order (six values for diagonal blocks, nine for the others).
void add_term_dense(double* A, const double* const* blocks, int m, double k) {
  // idx walks the block triangle row by row, so the caller's array must have that order: r = 2, c
  // = 1 is block 4, which is M32. Three atoms need 6 blocks, four need 10.
  int idx = 0;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c, ++idx) {
      const double* B = blocks[idx];
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          // Diagonal blocks store only six values. Without the skip, p = 0, q = 2 of the first
          // atom would be added at packed position 2, which belongs to element (1, 1).
          if (r == c && q > p) continue;
          const double v = r == c ? B[p * (p + 1) / 2 + q] : B[3 * p + q];
          A[packed_index_hessian_kernels(3 * r + p, 3 * c + q)] += k * v;
        }
    }
}

// Prints positions, the term matrix and its eigen-decomposition.
void print_term_analysis(const double* const* x, const double* const* blocks, int m, double k) {
  const int n = 3 * m;
  // The arrays are sized for four atoms at most: order 12 has 12 x 13 / 2 = 78 packed values and
  // 144 eigenvector components. A starts at zero because the blocks are added into it.
  double A[78] = {};
  double V[144];
  double w[12];
  double xs[12];
  add_term_dense(A, blocks, m, k);
  for (int a = 0; a < m; ++a)
    for (int p = 0; p < 3; ++p) xs[3 * a + p] = x[a][p];
  if (run_state.master) std::printf("x:\n");
  out_print_matrix(xs, m, -3, 0);
  if (run_state.master) std::printf("H:\n");
  out_print_matrix(A, n, 0, 0);
  // For a rank-one term at most one eigenvalue differs from zero beyond rounding, namely k times
  // the term's prefactor times the squared length of g. More of them point to the
  // second-derivative branch of the bend or to an inconsistent block.
  eig_jacobi(A, V, w, n, 0);
  if (run_state.master) std::printf("h:\n");
  out_print_matrix(w, 1, -n, 0);
  if (run_state.master) std::printf("C:\n");
  out_print_matrix(V, n, n, 0);
  if (run_state.master) std::fflush(stdout);
}

} // namespace

// The order of a and b makes no difference, since a symmetric block equals its transpose.
void path_mh_add_sym_block(double* H, const double* S, int a, int b, double x) {
  if (a == b) {
    const i64 r = 3 * static_cast<i64>(a);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) H[packed_index_hessian_kernels(r + p, r + q)] += x * S[p * (p + 1) / 2 + q];
    return;
  }
  const i64 r = 3 * static_cast<i64>(a > b ? a : b);
  const i64 c = 3 * static_cast<i64>(a > b ? b : a);
  for (int p = 0; p < 3; ++p) {
    // Within a packed row the three columns lie side by side, but rows differ in length, so the
    // start is computed anew for each. For atoms 1 and 0 the rows start at 6, 10 and 15.
    double* row = H + packed_index_hessian_kernels(r + p, c);
    for (int q = 0; q < 3; ++q) row[q] += x * sym_at(S, p, q);
  }
}

// Requires a > b, which is not checked here; otherwise the packed index would point at unrelated
// elements. M has its rows on atom b, so storing it below the diagonal means storing its
// transpose.
void path_mh_add_block_lower(double* H, const double* M, int a, int b, double x) {
  // Rows of a, columns of b: element (3a+q, 3b+p) receives M[p][q].
  const i64 r = 3 * static_cast<i64>(a);
  const i64 c = 3 * static_cast<i64>(b);
  for (int q = 0; q < 3; ++q) {
    double* row = H + packed_index_hessian_kernels(r + q, c);
    for (int p = 0; p < 3; ++p) row[p] += x * M[3 * p + q];
  }
}

// The row atom of M is b whichever atom is larger, so the caller need not sort the pair: for a < b
// the block goes in as it stands, for a > b transposed.
void path_mh_add_block(double* H, const double* M, int a, int b, double x) {
  if (a > b) {
    path_mh_add_block_lower(H, M, a, b, x);
  } else if (a < b) {
    const i64 r = 3 * static_cast<i64>(b);
    const i64 c = 3 * static_cast<i64>(a);
    for (int p = 0; p < 3; ++p) {
      double* row = H + packed_index_hessian_kernels(r + p, c);
      for (int q = 0; q < 3; ++q) row[q] += x * M[3 * p + q];
    }
  } else {
    // With both atoms equal, M and its transpose fall on the same block, so a diagonal element
    // receives 2 x M[p][p].
    const i64 r = 3 * static_cast<i64>(a);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q)
        H[packed_index_hessian_kernels(r + p, r + q)] += x * (M[3 * p + q] + M[3 * q + p]);
  }
}

// R <= 0 turns the cut-off off: alpha = 2.019009 and d = 1 then give about 0.133. With a cut-off,
// distances beyond R return before the damping function is called, which takes distance and
// cut-off both scaled by alpha.
double path_mh_damped_exp(double d, double alpha, double R) {
  if (R <= 0.0) return std::exp(-alpha * d);
  if (d > R) return 0.0;
  double w;
  spf_exp_cutoff_short(&w, 0, alpha * d, alpha * R);
  return w;
}

// Exchanging x1 and x2 leaves S unchanged. As the term depends on x1 - x2 alone, S serves both
// diagonal blocks and -S the block between the atoms. Since d keeps its length, the stiffness
// along the bond is w r^2: d = (0, 0, 2) gives S[5] = 4 w.
void path_mh_stretch_block(double* S, const double* x1, const double* x2, double alpha, double R) {
  double d[3];
  sub3(d, x1, x2);
  const double w = path_mh_damped_exp(std::sqrt(dot3(d, d)), alpha, R);
  sym_outer(S, d, w);
}

// Both ends must lie apart from the centre, because r1 and r2 are divisors. Only the blocks of the
// two ends are worked out here; those of the centre follow from them at the end.
void path_mh_bend_blocks(mh_blocks3& out, double alpha1, double alpha2, double R1, double R2,
                         const double* x1, const double* x2, const double* x3) {
  double u[3], v[3];
  sub3(u, x1, x3);
  sub3(v, x2, x3);
  const double r1 = std::sqrt(dot3(u, u));
  const double r2 = std::sqrt(dot3(v, v));
  const double cs = dot3(u, v) / (r1 * r2);
  const double w = path_mh_damped_exp(r1, alpha1, R1) * path_mh_damped_exp(r2, alpha2, R2);
  const double s2 = 1.0 - cs * cs;
  // The gradient of the cosine is -sin times that of the angle, so dividing by sin^2 leaves the
  // outer product of angle gradients. At 0 or 180 degrees this becomes 0/0, hence the other
  // branch, taken within about 0.001 rad of either.
  if (s2 > 1e-6) {
    // Rank one over the gradient of the cosine.
    double g1[3], g2[3];
    for (int p = 0; p < 3; ++p) {
      // Derivative of u.v / (r1 r2) for end 1; the second term comes from the change of r1. For u
      // = (2, 0, 0) and v = (0, 1, 0) it is (0, 0.5, 0), so the yy value of s11 becomes 0.25 w.
      g1[p] = v[p] / (r1 * r2) - cs * u[p] / (r1 * r1);
      g2[p] = u[p] / (r1 * r2) - cs * v[p] / (r2 * r2);
    }
    const double k = w / s2;
    sym_outer(out.s11, g1, k);
    outer(out.m21, g2, g1, k);
    sym_outer(out.s22, g2, k);
  } else {
    // Near-linear or folded: w times the second derivatives of the cosine.
    const double r1s = r1 * r1, r2s = r2 * r2;
    const double a11 = 1.0 / (r1s * r1 * r2), a22 = 1.0 / (r1 * r2s * r2);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) {
        const double cross = u[p] * v[q] + u[q] * v[p];
        const double dpq = p == q ? 1.0 : 0.0;
        // For a straight bend along z (cs = -1) this gives w / r1^2 across the axis and -3 + 2 + 1
        // = 0 along it, so both transverse directions are stiff, which a single rank-one term
        // could not provide.
        out.s11[p * (p + 1) / 2 + q] =
            w * (3.0 * cs * u[p] * u[q] / (r1s * r1s) - cross * a11 - cs * dpq / r1s);
        out.s22[p * (p + 1) / 2 + q] =
            w * (3.0 * cs * v[p] * v[q] / (r2s * r2s) - cross * a22 - cs * dpq / r2s);
      }
    // M21[p][q] = d2cos / du_q dv_p.
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) {
        const double dpq = p == q ? 1.0 : 0.0;
        out.m21[3 * p + q] = w * (dpq / (r1 * r2) - u[q] * u[p] * a11 - v[q] * v[p] * a22 +
                                  cs * u[q] * v[p] / (r1s * r2s));
      }
  }
  // Shared by both branches, which have each set s11, m21 and s22 by now.
  bend_centre_blocks(out);
}

void path_mh_oop_blocks(mh_blocks4& out, double alpha1, double alpha2, double alpha3, double R1,
                        double R2, double R3, const double* x1, const double* x2,
                        const double* x3, const double* x4) {
  double p[3][3];
  sub3(p[0], x1, x4);
  sub3(p[1], x2, x4);
  sub3(p[2], x3, x4);
  const double n1 = std::sqrt(dot3(p[0], p[0]));
  const double n2 = std::sqrt(dot3(p[1], p[1]));
  const double n3 = std::sqrt(dot3(p[2], p[2]));
  const double L = n1 * n2 * n3;
  double c23[3], c31[3], c12[3];
  cross3(c23, p[1], p[2]);
  cross3(c31, p[2], p[0]);
  cross3(c12, p[0], p[1]);
  // P is 0 when the centre lies in a plane with its three neighbours and +1 or -1 when the three
  // bonds are mutually perpendicular. The cyclic order of the cross products gives all three
  // gradients the same sign convention. The bond lengths must not be zero.
  const double P = dot3(p[0], c23) / L;
  const double w = path_mh_damped_exp(n1, alpha1, R1) * path_mh_damped_exp(n2, alpha2, R2) *
                   path_mh_damped_exp(n3, alpha3, R3);
  double g[4][3];
  for (int c = 0; c < 3; ++c) {
    // Gradient of P: the cross product of the other two bonds is the derivative of the triple
    // product, and the second term accounts for this bond's length in L.
    g[0][c] = c23[c] / L - P * p[0][c] / (n1 * n1);
    g[1][c] = c31[c] / L - P * p[1][c] / (n2 * n2);
    g[2][c] = c12[c] / L - P * p[2][c] / (n3 * n3);
    // The centre takes the negative sum, so that a common shift of all four atoms costs nothing.
    g[3][c] = -(g[0][c] + g[1][c] + g[2][c]);
  }
  // Fades the term as the bonds become perpendicular: the factor f^2 is 1 at P = 0, 0.5625 at P =
  // 0.5 and 0 at P = 1 or -1.
  const double f = 1.0 - P * P;
  rank_one_blocks4(out, g, w * f * f);
}

// The middle atoms of the chain are arguments 3 and 4, not 2 and 3. The weights follow the bonds:
// (alpha1, R1) belongs to 1-3, (alpha2, R2) to 2-4 and (alpha3, R3) to the middle bond 3-4.
void path_mh_torsion_blocks(mh_blocks4& out, double alpha1, double alpha2, double alpha3,
                            double R1, double R2, double R3, const double* x1, const double* x2,
                            const double* x3, const double* x4) {
  double a[3], b[3], e[3], q1[3], q2[3];
  sub3(a, x1, x3);
  sub3(b, x3, x4);
  sub3(e, x2, x4);
  // Normals of the planes 1-3-4 and 2-4-3; each vanishes when its three atoms are in line.
  cross3(q1, a, b);
  cross3(q2, e, b);
  const double la = std::sqrt(dot3(a, a));
  const double lb = std::sqrt(dot3(b, b));
  const double le = std::sqrt(dot3(e, e));
  const double cos1 = dot3(a, b) / (la * lb);
  const double cos2 = dot3(e, b) / (le * lb);
  // Squared sines of the two bond angles, not the sines themselves.
  const double s1 = 1.0 - cos1 * cos1;
  const double s2 = 1.0 - cos2 * cos2;
  const double w = path_mh_damped_exp(la, alpha1, R1) * path_mh_damped_exp(le, alpha2, R2) *
                   path_mh_damped_exp(lb, alpha3, R3);
  // The plain dihedral gradient divides by s1 or s2, which is zero for a straight angle.
  // Multiplying by s1 s2 cancels that divisor, so the term goes smoothly to zero as either angle
  // straightens.
  const double f1 = s2 / (la * la * lb);
  const double f2 = s1 / (le * le * lb);
  const double f31 = -(f1 + cos1 * s2 / (la * lb * lb));
  const double f32 = cos2 * s1 / (le * lb * lb);
  double g[4][3];
  for (int c = 0; c < 3; ++c) {
    // With unit bonds and right angles f1 = f2 = 1, f31 = -1 and f32 = 0, so the four rows are q1,
    // -q2, -q1 and q2, which sum to zero.
    g[0][c] = f1 * q1[c];
    g[1][c] = -f2 * q2[c];
    g[2][c] = f31 * q1[c] + f32 * q2[c];
    g[3][c] = -(g[0][c] + g[1][c] + g[2][c]);
  }
  rank_one_blocks4(out, g, w);
}

void path_mh_check_bend(const double* x1, const double* x2, const double* x3, double alpha1,
                        double alpha2, double R1, double R2, double k) {
  mh_blocks3 b;
  path_mh_bend_blocks(b, alpha1, alpha2, R1, R2, x1, x2, x3);
  const double* x[3] = {x1, x2, x3};
  // Listed by rows of the block triangle, as the dense assembly expects; the order must also match
  // that of the positions in x.
  const double* blocks[6] = {b.s11, b.m21, b.s22, b.m31, b.m32, b.s33};
  print_term_analysis(x, blocks, 3, k);
}

void path_mh_check_oop(const double* x1, const double* x2, const double* x3, const double* x4,
                       double alpha1, double alpha2, double alpha3, double R1, double R2,
                       double R3, double k) {
  mh_blocks4 b;
  path_mh_oop_blocks(b, alpha1, alpha2, alpha3, R1, R2, R3, x1, x2, x3, x4);
  const double* x[4] = {x1, x2, x3, x4};
  const double* blocks[10] = {b.s11, b.m21, b.s22, b.m31, b.m32,
                              b.s33, b.m41, b.m42, b.m43, b.s44};
  print_term_analysis(x, blocks, 4, k);
}

void path_mh_check_torsion(const double* x1, const double* x2, const double* x3,
                           const double* x4, double alpha1, double alpha2, double alpha3,
                           double R1, double R2, double R3, double k) {
  mh_blocks4 b;
  path_mh_torsion_blocks(b, alpha1, alpha2, alpha3, R1, R2, R3, x1, x2, x3, x4);
  // Kernel order, not chain order: the middle atoms appear as the third and fourth rows of the
  // printed positions and eigenvectors' components.
  const double* x[4] = {x1, x2, x3, x4};
  const double* blocks[10] = {b.s11, b.m21, b.s22, b.m31, b.m32,
                              b.s33, b.m41, b.m42, b.m43, b.s44};
  print_term_analysis(x, blocks, 4, k);
}

} // namespace talvero
