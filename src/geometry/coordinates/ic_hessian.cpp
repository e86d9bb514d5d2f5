// Hessian operations over redundant internal coordinates with the Hessian
// kept Cartesian: internal Hessian-vector products, transport of the
// Cartesian Hessian between geometries, model force constants and the
// projection of Cartesian matrices onto coordinate pairs.
#include "geometry/coordinates/ic_hessian.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/model_hessian/empirical_hessian.hpp"
#include "molecule/geometry_helpers.hpp"

namespace talvero {
namespace {

using Vec = std::vector<double>;

// Index into a lower triangle packed row by row, where either order of the pair gives the same
// element: (2,1) and (1,2) both give 2*3/2 + 1 = 4. The cast to long comes before the product,
// because i * (i + 1) in int would overflow for i above 46340.
inline long packed_hessian(int i, int j) {
  return i >= j ? static_cast<long>(i) * (i + 1) / 2 + j : static_cast<long>(j) * (j + 1) / 2 + i;
}

double distance_hessian(const double* x, int a, int b) {
  const double dx = x[3 * a] - x[3 * b], dy = x[3 * a + 1] - x[3 * b + 1],
               dz = x[3 * a + 2] - x[3 * b + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// y = P x for a packed symmetric P.
void packed_times(double* y, const double* P, const double* x, int n) {
  // Row i is contiguous up to the diagonal; by symmetry the rest of it is read down column i of
  // the triangle. y is written while x is still being read, so the two must not overlap.
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    const double* row = P + static_cast<long>(i) * (i + 1) / 2;
    for (int j = 0; j <= i; ++j)
      s += row[j] * x[j];
    for (int j = i + 1; j < n; ++j)
      s += P[static_cast<long>(j) * (j + 1) / 2 + i] * x[j];
    y[i] = s;
  }
}

// Internal vector B x (count) and Cartesian vector B^T q (n); Y holds 12
// values per coordinate in the layout of B.
Vec times_b(const double* Y, const double* x, const int* list, int count) {
  Vec q(count, 0.0);
  ic_bmatrix_multiply(Y, const_cast<double*>(x), q.data(), list, 0);
  return q;
}
// Adds to x instead of overwriting it: callers either start from a zeroed vector or pile several
// terms onto u. The last argument of ic_bmatrix_multiply picks the direction, and the const_cast
// covers the vector that is input for that direction.
void add_bt(double* x, const double* Y, const Vec& q, const int* list) {
  ic_bmatrix_multiply(Y, x, const_cast<double*>(q.data()), list, 1);
}

// The Cartesian metric solve, or the product with a packed inverse.
void solve_hessian(double* x, const double* b, const double* inverse_metric, const double* coords,
           const double* B, const double* W, const int* list, int n, int count) {
  if (inverse_metric) {
    // packed_times cannot work in place; copying b first allows x and b to be the same array.
    Vec t(b, b + n);
    packed_times(x, inverse_metric, t.data(), n);
  } else {
    ic_metric_solve(x, b, coords, B, W, list, n, count);
  }
}

// Dense row-major n x n matrix sum_c W_c P_c(i) Q_c(j).
Vec dense_btwb(const double* P, const double* Q, const double* W, const int* list, int n,
               int count) {
  Vec M(static_cast<std::size_t>(n) * n, 0.0);
  // The full form stores column i contiguously: swapping the arguments
  // gives the row-major layout of P^T W Q.
  ic_cartesian_metric_btwb(M.data(), Q, P, W, list, n, count, 1);
  return M;
}

// C = A^T B for row-major n x n matrices.
Vec at_b(const Vec& A, const Vec& B, int n) {
  Vec C(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      // Computes sum_k A(k,i) B(k,j) with k outermost, so B and C are walked along their rows. For
      // a symmetric A the result is the plain product A B, which ic_hessian_transform_test relies
      // on.
      const double a = A[static_cast<long>(k) * n + i];
      if (a == 0.0)
        continue;
      const double* b = B.data() + static_cast<long>(k) * n;
      double* c = C.data() + static_cast<long>(i) * n;
      for (int j = 0; j < n; ++j)
        c[j] += a * b[j];
    }
  return C;
}

// Row-major dense from packed symmetric, and row-major X times dense.
Vec unpack(const double* P, int n) {
  Vec D(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      D[static_cast<long>(i) * n + j] = P[packed_hessian(i, j)];
  return D;
}

} // namespace

// Walks five-integer records (kind, then up to four atom indices) until a kind of 0, so the list
// must be terminated and out needs one slot per record before the terminator.
void ic_model_force_constants(const int* list, const double* coords, const int* Z, double* out) {
  for (int c = 0; list[5 * c] != 0; ++c) {
    const int* r = list + 5 * c;
    const int kind = r[0], i = r[1], j = r[2], k = r[3], l = r[4];
    double f = 0.0;
    if (kind == 1) {
      f = ic_empirical_force_constant(Z[i], Z[j], 0, 0, 1, distance_hessian(coords, i, j), 0, 0);
    } else if (kind == 2) {
      f = ic_empirical_force_constant(Z[i], Z[j], Z[k], 0, 2, distance_hessian(coords, i, j),
                                      distance_hessian(coords, j, k), 0);
    } else if (kind == 3) {
      const double rij = distance_hessian(coords, i, j), rjk = distance_hessian(coords, j, k),
                   rkl = distance_hessian(coords, k, l), rjl = distance_hessian(coords, j, l),
                   rik = distance_hessian(coords, i, k);
      // A kind 3 record may be a chain or an out-of-plane arrangement, and distances decide which.
      // If i is nearer to j than to k, and l is nearer to k than to j, it is a chain and gets type
      // 3. With r_ij = 2, r_ik = 4, r_jl = 4 and r_kl = 2 that holds; swapping the last two puts l
      // on j and gives type -3, with r_jl passed as the third distance instead of r_kl.
      if (rik > rij) {
        const bool chain = rjl > rkl;
        f = ic_empirical_force_constant(Z[i], Z[j], Z[k], Z[l], chain ? 3 : -3, rij, rjk,
                                        chain ? rkl : rjl);
      } else {
        const bool chain = rkl > rjl;
        f = ic_empirical_force_constant(Z[l], Z[k], Z[j], Z[i], chain ? 3 : -3, chain ? rjl : rkl,
                                        rjk, rik);
      }
    } else {
      // The remaining kinds take a tenth of the type 1 constant for the pair k, l, so only the
      // last two atoms of the record matter.
      f = 0.1 * ic_empirical_force_constant(Z[k], Z[l], 0, 0, 1, distance_hessian(coords, k, l), 0, 0);
    }
    out[c] = f;
  }
}

// Applies the operator that ic_hessian_transform_test builds explicitly, but to one vector and
// without an n x n or count x count matrix. With X the inverse metric, v goes to the Cartesian
// vector t = X B^T W v, the corrected Hessian acts on t to give u, and y = W (B X u + m t).
// Without inverse_metric the three solves each go through ic_metric_solve.
void ic_hessian_vector_product(double* y, const double* v, const double* Hx, const double* gx,
                               const double* inverse_metric, const double* coords, const double* B,
                               const double* D2, const double* W, const int* list, int n,
                               int count) {
  Vec h(n), t(n), u(n), o(n), wv(count), m(12 * static_cast<std::size_t>(count), 0.0),
      d2t(12 * static_cast<std::size_t>(count), 0.0);
  solve_hessian(h.data(), gx, inverse_metric, coords, B, W, list, n, count);
  Vec f = times_b(B, h.data(), list, count); // internal gradient
  for (int c = 0; c < count; ++c)
    f[c] *= W[c];
  // m holds D2_c h for coordinate c in the layout of B, so times_b and add_bt accept it in place
  // of B. It depends on the gradient and geometry, not on v.
  ic_second_derivative_product(D2, h.data(), m.data(), list);
  // t: Cartesian image of v.
  for (int c = 0; c < count; ++c)
    wv[c] = W[c] * v[c];
  Vec rhs(n, 0.0);
  add_bt(rhs.data(), B, wv, list);
  solve_hessian(t.data(), rhs.data(), inverse_metric, coords, B, W, list, n, count);
  packed_times(u.data(), Hx, t.data(), n);
  Vec bt = times_b(B, t.data(), list, count);
  Vec mt = times_b(m.data(), t.data(), list, count);
  Vec coef(count);
  // One pass carries two terms: W v belongs to the coupling of m with v, and -W (B t) to the
  // Hessian correction. They cancel when v = B t, that is when v is a displacement the atoms can
  // make exactly.
  for (int c = 0; c < count; ++c)
    coef[c] = wv[c] - W[c] * bt[c];
  add_bt(u.data(), m.data(), coef, list); // - (W.(B t)) m + (W.v) m
  for (int c = 0; c < count; ++c)
    coef[c] = -W[c] * mt[c];
  add_bt(u.data(), B, coef, list);
  // The curvature term sum_c f_c D2_c t is formed by contracting D2 with t first and weighting by
  // -f afterwards, which avoids building the n x n curvature matrix.
  ic_second_derivative_product(D2, t.data(), d2t.data(), list);
  for (int c = 0; c < count; ++c)
    coef[c] = -f[c];
  add_bt(u.data(), d2t.data(), coef, list);
  solve_hessian(o.data(), u.data(), inverse_metric, coords, B, W, list, n, count);
  const Vec bo = times_b(B, o.data(), list, count);
  // m t enters a second time here as the transpose partner of the (W.v) m term added to u; without
  // it the operator would not be symmetric.
  for (int c = 0; c < count; ++c)
    y[c] = W[c] * (bo[c] + mt[c]);
}

// Carries the Hessian over by way of internal coordinates without forming the internal Hessian
// H_q. A' equals B_new^T H_q B_new written out in n x n products, the internal gradient is moved
// to first order by H_q dq, and the curvature of the new geometry is then added with that moved
// gradient. X must belong to the old geometry, as do H_old and gx.
void ic_hessian_transport(double* H_new, const double* H_old, const double* gx, const double* X,
                          const ic_geometry_derivs& old_geometry,
                          const ic_geometry_derivs& new_geometry, const double* W, const int* list,
                          int n, int count) {
  const double* Bo = old_geometry.B;
  const double* D2o = old_geometry.D2;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  // Projected gradient, its internal image and the curvature vectors.
  Vec m(n), S(12 * static_cast<std::size_t>(count), 0.0);
  packed_times(m.data(), X, gx, n);
  Vec v = times_b(Bo, m.data(), list, count);
  for (int c = 0; c < count; ++c)
    v[c] *= W[c];
  ic_second_derivative_product(D2o, m.data(), S.data(), list);
  // A = H_old - (B^T W S + S^T W B + sum_c v_c D2_c), dense row-major.
  Vec A = unpack(H_old, n);
  {
    // K1 is B^T W S and its transpose is S^T W B, so one build serves both terms through ij and
    // ji. The enclosing block releases K1 and curv, n x n each, before the later matrices are
    // allocated.
    const Vec K1 = dense_btwb(Bo, S.data(), W, list, n, count);
    Vec curv(nn, 0.0);
    ic_curvature_term(curv.data(), D2o, v.data(), list, n, count, 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const long ij = static_cast<long>(i) * n + j, ji = static_cast<long>(j) * n + i;
        A[ij] -= K1[ij] + K1[ji] + curv[ij];
      }
  }
  // R = X (B_old^T W B_new) maps new Cartesian displacements to old ones.
  const Vec Xd = unpack(X, n);
  const Vec C = dense_btwb(Bo, new_geometry.B, W, list, n, count);
  Vec R(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double x = Xd[static_cast<long>(i) * n + k];
      if (x == 0.0)
        continue;
      for (int j = 0; j < n; ++j)
        R[static_cast<long>(i) * n + j] += x * C[static_cast<long>(k) * n + j];
    }
  // A' = R^T A R + R^T L + L^T R with L = S^T W B_new.
  Vec AR(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double a = A[static_cast<long>(i) * n + k];
      if (a == 0.0)
        continue;
      for (int j = 0; j < n; ++j)
        AR[static_cast<long>(i) * n + j] += a * R[static_cast<long>(k) * n + j];
    }
  Vec Ap = at_b(R, AR, n);
  const Vec L = dense_btwb(S.data(), new_geometry.B, W, list, n, count);
  const Vec RL = at_b(R, L, n);
  // R^T L is computed once and L^T R is read as its transpose.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      Ap[static_cast<long>(i) * n + j] +=
          RL[static_cast<long>(i) * n + j] + RL[static_cast<long>(j) * n + i];
  // The internal gradient carried over the step.
  Vec dq(count), a(count);
  for (int c = 0; c < count; ++c)
    dq[c] = new_geometry.q[c] - old_geometry.q[c];
  // Torsions are periodic, so a plain difference can be off by a full turn: going from 3.1 to -3.1
  // gives -6.2 although the turn is about 0.083. This has to happen before the differences are
  // weighted and used as a displacement.
  mol_wrap_torsions(dq.data(), list);
  for (int c = 0; c < count; ++c)
    a[c] = W[c] * dq[c];
  Vec bta(n, 0.0), t(n), u(n), d2t(12 * static_cast<std::size_t>(count), 0.0);
  add_bt(bta.data(), Bo, a, list);
  packed_times(t.data(), X, bta.data(), n);
  // From here to the update of v runs the same product as in ic_hessian_vector_product, with dq as
  // the vector. It starts from H_old and not from A, because the corrections already inside A are
  // added separately below and would otherwise count twice.
  packed_times(u.data(), H_old, t.data(), n);
  const Vec bt = times_b(Bo, t.data(), list, count);
  const Vec st = times_b(S.data(), t.data(), list, count);
  Vec coef(count);
  for (int c = 0; c < count; ++c)
    coef[c] = a[c] - W[c] * bt[c];
  add_bt(u.data(), S.data(), coef, list);
  for (int c = 0; c < count; ++c)
    coef[c] = -W[c] * st[c];
  add_bt(u.data(), Bo, coef, list);
  ic_second_derivative_product(D2o, t.data(), d2t.data(), list);
  // v must still be the old internal gradient here; it is updated only once H_q dq is complete,
  // and the curvature term of the new geometry needs the updated one.
  for (int c = 0; c < count; ++c)
    coef[c] = -v[c];
  add_bt(u.data(), d2t.data(), coef, list);
  Vec mm(n);
  packed_times(mm.data(), X, u.data(), n);
  const Vec bm = times_b(Bo, mm.data(), list, count);
  for (int c = 0; c < count; ++c)
    v[c] += W[c] * (bm[c] + st[c]);
  // H_new = A' + sum_c v_c D2_new,c.
  Vec curv(nn, 0.0);
  ic_curvature_term(curv.data(), new_geometry.D2, v.data(), list, n, count, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const long ij = static_cast<long>(i) * n + j, ji = static_cast<long>(j) * n + i;
      // Ap is symmetric up to rounding, since R^T (A R) is formed as a general product; averaging
      // its two halves makes the packed result independent of which triangle is read.
      H_new[packed_hessian(i, j)] = 0.5 * (Ap[ij] + Ap[ji]) + curv[ij];
    }
}

// Adds to out, so the caller clears it first. Only pairs with q <= p are filled; when Q and P
// differ, the sum is not symmetric in p and q, and a symmetric result needs a second call with
// them exchanged.
void ic_project_cartesian_matrix(double* out, const double* A, const double* Q, const double* P,
                                 const double* w, const int* list, int n, int count) {
  (void)n;
  auto atoms = [&](int c, int* at) {
    const int kind = list[5 * c];
    // Unused atom slots of a record are never visited, so a pair of bonds costs 2*2*9 = 36 terms
    // and a pair of torsions 4*4*9 = 144, whatever the size of the molecule.
    const int na = kind == 1 ? 2 : kind == 2 ? 3 : 4;
    for (int s = 0; s < na; ++s)
      at[s] = list[5 * c + 1 + s];
    return na;
  };
  for (int p = 0; p < count; ++p) {
    int ap[4];
    const int np = atoms(p, ap);
    for (int q = 0; q <= p; ++q) {
      int aq[4];
      const int nq = atoms(q, aq);
      double sum = 0.0;
      for (int sa = 0; sa < np; ++sa)
        for (int sb = 0; sb < nq; ++sb)
          for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s)
              sum += Q[12 * q + 3 * sb + r] * A[packed_hessian(3 * aq[sb] + r, 3 * ap[sa] + s)] *
                     P[12 * p + 3 * sa + s];
      out[packed_hessian(p, q)] += w[p] * w[q] * sum;
    }
  }
}

// Builds H_q = W (B X A X B^T + B X S^T + S X B^T) W, where A is the Cartesian Hessian less its
// metric and curvature corrections, and row c of S is D2_c X gx. The internal gradient W B X gx is
// computed first because the curvature correction is weighted by it.
void ic_hessian_transform_test(double* Hq, double* gq, const double* Hx, const double* gx,
                               const double* X, const double* B, const double* D2, const double* W,
                               const int* list, int n, int count) {
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  Vec e(n), S(12 * static_cast<std::size_t>(count), 0.0);
  packed_times(e.data(), X, gx, n);
  const Vec be = times_b(B, e.data(), list, count);
  for (int c = 0; c < count; ++c)
    gq[c] = W[c] * be[c];
  ic_second_derivative_product(D2, e.data(), S.data(), list);
  Vec A = unpack(Hx, n);
  const Vec K1 = dense_btwb(B, S.data(), W, list, n, count);
  Vec curv(nn, 0.0);
  Vec g(gq, gq + count);
  ic_curvature_term(curv.data(), D2, g.data(), list, n, count, 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const long ij = static_cast<long>(i) * n + j, ji = static_cast<long>(j) * n + i;
      A[ij] -= K1[ij] + K1[ji] + curv[ij];
    }
  // A = X A X, packed.
  const Vec Xd = unpack(X, n);
  const Vec XA = at_b(Xd, A, n); // X symmetric: X^T A = X A
  Vec XAX(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double a = XA[static_cast<long>(i) * n + k];
      if (a == 0.0)
        continue;
      for (int j = 0; j < n; ++j)
        XAX[static_cast<long>(i) * n + j] += a * Xd[static_cast<long>(k) * n + j];
    }
  Vec Ap(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      Ap[packed_hessian(i, j)] =
          0.5 * (XAX[static_cast<long>(i) * n + j] + XAX[static_cast<long>(j) * n + i]);
  // The three projections below accumulate, so the triangle is cleared once before the first.
  std::fill(Hq, Hq + static_cast<long>(count) * (count + 1) / 2, 0.0);
  ic_project_cartesian_matrix(Hq, Ap.data(), B, B, W, list, n, count);
  // These two calls are transposes of each other. Both are needed although only the lower triangle
  // is stored, since one alone gives B_q^T X S_p for a pair and leaves out S_q^T X B_p.
  ic_project_cartesian_matrix(Hq, X, B, S.data(), W, list, n, count);
  ic_project_cartesian_matrix(Hq, X, S.data(), B, W, list, n, count);
}

} // namespace talvero
