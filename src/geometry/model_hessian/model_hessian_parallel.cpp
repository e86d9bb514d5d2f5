// Matrix-free model Hessian over the MPI processes: the shifted operator
// (H + lambda I) X and a conjugate-gradient solve built on it. Terms are
// computed by the process that owns their anchor atom; the atoms are split
// into spatially compact groups so each process's terms touch few atoms.
#include "geometry/model_hessian/model_hessian.hpp"

#include "geometry/model_hessian/model_hessian_terms.hpp"
#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Y_v[r] += K B X_v[c] for a full 3 x 3 block B (row-major, rows of atom r)
// and Y_v[c] += K B^T X_v[r], over m vectors of length n3.
inline void apply_pair_block(double* Y, const double* X, const double* B, int r, int c, double K,
                             int m, i64 n3) {
  for (int v = 0; v < m; ++v) {
    const double* xr = X + v * n3 + 3 * r;
    const double* xc = X + v * n3 + 3 * c;
    double* yr = Y + v * n3 + 3 * r;
    double* yc = Y + v * n3 + 3 * c;
    for (int p = 0; p < 3; ++p) {
      yr[p] += K * (B[3 * p] * xc[0] + B[3 * p + 1] * xc[1] + B[3 * p + 2] * xc[2]);
      yc[p] += K * (B[p] * xr[0] + B[3 + p] * xr[1] + B[6 + p] * xr[2]);
    }
  }
}

// Y_v[a] += K S X_v[a] for a symmetric block S (six values).
inline void apply_sym_block(double* Y, const double* X, const double* S, int a, double K, int m,
                            i64 n3) {
  for (int v = 0; v < m; ++v) {
    const double* x = X + v * n3 + 3 * a;
    double* y = Y + v * n3 + 3 * a;
    y[0] += K * (S[0] * x[0] + S[1] * x[1] + S[3] * x[2]);
    y[1] += K * (S[1] * x[0] + S[2] * x[1] + S[4] * x[2]);
    y[2] += K * (S[3] * x[0] + S[4] * x[1] + S[5] * x[2]);
  }
}

// Applies each term to the vectors at once.
struct apply_sink {
  double* Y;
  const double* X;
  int m;
  i64 n3;
  void stretch(int j, int i, double K, const double* S) {
    for (int v = 0; v < m; ++v) {
      const double* x = X + v * n3;
      double* y = Y + v * n3;
      const double d0 = x[3 * j] - x[3 * i];
      const double d1 = x[3 * j + 1] - x[3 * i + 1];
      const double d2 = x[3 * j + 2] - x[3 * i + 2];
      const double t0 = K * (S[0] * d0 + S[1] * d1 + S[3] * d2);
      const double t1 = K * (S[1] * d0 + S[2] * d1 + S[4] * d2);
      const double t2 = K * (S[3] * d0 + S[4] * d1 + S[5] * d2);
      y[3 * j] += t0;
      y[3 * j + 1] += t1;
      y[3 * j + 2] += t2;
      y[3 * i] -= t0;
      y[3 * i + 1] -= t1;
      y[3 * i + 2] -= t2;
    }
  }
  void bend(int b, int a, int c, double K, const mh_blocks3& t) {
    if (m < 1) return;
    apply_sym_block(Y, X, t.s11, b, K, m, n3);
    apply_sym_block(Y, X, t.s22, a, K, m, n3);
    apply_sym_block(Y, X, t.s33, c, K, m, n3);
    apply_pair_block(Y, X, t.m21, a, b, K, m, n3);
    apply_pair_block(Y, X, t.m31, c, b, K, m, n3);
    apply_pair_block(Y, X, t.m32, c, a, K, m, n3);
  }
  void quad(int a1, int a2, int a3, int a4, double K, const mh_blocks4& t) {
    if (m < 1) return;
    apply_sym_block(Y, X, t.s11, a1, K, m, n3);
    apply_sym_block(Y, X, t.s22, a2, K, m, n3);
    apply_sym_block(Y, X, t.s33, a3, K, m, n3);
    apply_sym_block(Y, X, t.s44, a4, K, m, n3);
    apply_pair_block(Y, X, t.m21, a2, a1, K, m, n3);
    apply_pair_block(Y, X, t.m31, a3, a1, K, m, n3);
    apply_pair_block(Y, X, t.m32, a3, a2, K, m, n3);
    apply_pair_block(Y, X, t.m41, a4, a1, K, m, n3);
    apply_pair_block(Y, X, t.m42, a4, a2, K, m, n3);
    apply_pair_block(Y, X, t.m43, a4, a3, K, m, n3);
  }
};

// Recursive coordinate bisection: the atoms idx[0 .. count) go to the
// processes first ... first + procs - 1, split along the widest extent in
// proportion to the process counts of the two halves.
void bisect_atoms(int* owner, int* idx, int count, int first, int procs, const double* coords) {
  if (procs <= 1 || count <= 1) {
    for (int k = 0; k < count; ++k) owner[idx[k]] = first;
    return;
  }
  double lo[3], hi[3];
  for (int c = 0; c < 3; ++c) lo[c] = hi[c] = coords[3 * idx[0] + c];
  for (int k = 1; k < count; ++k)
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], coords[3 * idx[k] + c]);
      hi[c] = std::max(hi[c], coords[3 * idx[k] + c]);
    }
  int axis = 0;
  for (int c = 1; c < 3; ++c)
    if (hi[c] - lo[c] > hi[axis] - lo[axis]) axis = c;
  const int left = procs / 2;
  const int split = static_cast<int>(static_cast<i64>(count) * left / procs);
  std::nth_element(idx, idx + split, idx + count, [coords, axis](int a, int b) {
    const double xa = coords[3 * a + axis], xb = coords[3 * b + axis];
    return xa < xb || (xa == xb && a < b);
  });
  bisect_atoms(owner, idx, split, first, left, coords);
  bisect_atoms(owner, idx + split, count - split, first + left, procs - left, coords);
}

// Per-call set-up shared by the operator and the solver: coordinates and
// atomic numbers broadcast, element records, owner map and the three
// neighbour lists. Lives on the memory stack until release().
struct operator_setup {
  double* coords = nullptr;  // own copy off the master
  int* z = nullptr;
  const mm_ah** elem = nullptr;
  double* radii = nullptr;
  int* owner = nullptr;
  int* offsets = nullptr;    // three blocks of n + 1
  int* lists = nullptr;
  int n = 0;
  void* first_block = nullptr;
  mh_term_lists lists_view{};

  void build(const double* master_coords, const int* master_z, int natom) {
    n = natom;
    const i64 nn = n;
    const bool master = run_state.master != 0;
    // Copies of coordinates and atomic numbers off the master.
    if (master) {
      coords = const_cast<double*>(master_coords);
      z = const_cast<int*>(master_z);
    } else {
      coords = mem_take_doubles(3 * nn > 0 ? 3 * nn : 1);
      z = static_cast<int*>(mem(nullptr, (nn > 0 ? nn : 1) * 4, 1));
      first_block = coords;
    }
    message(coords, 3 * n, MSG_DOUBLE, 0, 'b');
    message(z, n, MSG_INT, 0, 'b');

    elem = static_cast<const mm_ah**>(mem(nullptr, (nn > 0 ? nn : 1) * sizeof(mm_ah*), 1));
    if (!first_block) first_block = elem;
    radii = mem_take_doubles(3 * nn > 0 ? 3 * nn : 1);
    path_model_hessian_params(elem, radii, z, n);

    owner = static_cast<int*>(mem(nullptr, (2 * nn > 0 ? 2 * nn : 1) * 4, 1));
    if (master) {
      int* idx = owner + nn;
      for (int a = 0; a < n; ++a) idx[a] = a;
      bisect_atoms(owner, idx, n, 0, run_state.nproc, coords);
    }
    message(owner, n, MSG_INT, 0, 'b');

    offsets = static_cast<int*>(mem(nullptr, 3 * (nn + 1) * 4, 1));
    int total[3];
    for (int k = 0; k < 3; ++k)
      total[k] = mol_neighbour_list_cells(nullptr, offsets + k * (nn + 1), coords, radii + k * nn,
                                          n, 1);
    const i64 all = static_cast<i64>(total[0]) + total[1] + total[2];
    lists = static_cast<int*>(mem(nullptr, (all > 0 ? all : 1) * 4, 1));
    int* at = lists;
    for (int k = 0; k < 3; ++k) {
      mol_neighbour_list_cells(at, offsets + k * (nn + 1), coords, radii + k * nn, n, 1);
      lists_view.list[k] = at;
      lists_view.offsets[k] = offsets + k * (nn + 1);
      at += total[k];
    }
    lists_view.owner = owner;
  }

  void release() { mem(first_block, 0, -1); }
};

// Partial (H X) of this process summed into the master's Y; the master adds
// lambda X.
void apply_collective(double* Y, const double* X, const operator_setup& s, int m, double lambda) {
  const i64 len = 3 * static_cast<i64>(s.n) * m;
  vec_fill(Y, len, 0.0);
  path_model_hessian_apply_local(Y, X, s.coords, s.elem, s.lists_view, s.n, m);
  message(Y, static_cast<int>(len), MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (i64 k = 0; k < len; ++k) Y[k] += lambda * X[k];
}

} // namespace

void path_model_hessian_apply_local(double* Y, const double* X, const double* coords,
                                    const mm_ah* const* elem, const mh_term_lists& lists, int n,
                                    int m) {
  if (n < 1) return;
  const mh_detail::term_lists tl{{lists.list[0], lists.list[1], lists.list[2]},
                                 {lists.offsets[0], lists.offsets[1], lists.offsets[2]},
                                 lists.owner,
                                 run_state.rank};
  apply_sink sink{Y, X, m, 3 * static_cast<i64>(n)};
  mh_detail::enumerate_terms(coords, elem, tl, n, sink);
}

void path_model_hessian_apply(double* Y, const double* X, const double* coords, const int* z,
                              int n, int m, double lambda) {
  message(&n, 1, MSG_INT, 0, 'b');
  message(&m, 1, MSG_INT, 0, 'b');
  if (n < 1) return;
  operator_setup s;
  s.build(coords, z, n);
  const i64 len = 3 * static_cast<i64>(n) * (m > 0 ? m : 0);
  const bool master = run_state.master != 0;
  double* x = master ? const_cast<double*>(X) : mem_take_doubles(len > 0 ? len : 1);
  double* y = master ? Y : mem_take_doubles(len > 0 ? len : 1);
  message(x, static_cast<int>(len), MSG_DOUBLE, 0, 'b');
  apply_collective(y, x, s, m > 0 ? m : 0, lambda);
  s.release();
}

void path_model_hessian_solve(double* x, const double* g, const double* coords, const int* z,
                              int n, int maxit, double lambda, double tol) {
  message(&n, 1, MSG_INT, 0, 'b');
  message(&maxit, 1, MSG_INT, 0, 'b');
  if (n < 1) return;
  operator_setup s;
  s.build(coords, z, n);
  const bool master = run_state.master != 0;
  const i64 n3 = 3 * static_cast<i64>(n);
  // r, p, p_old, q; x lives in the caller's array on the master.
  double* w = mem_take_doubles(4 * n3);
  double* r = w;
  double* p = w + n3;
  double* p_old = w + 2 * n3;
  double* q = w + 3 * n3;
  if (master) {
    vec_copy(r, g, n3);
    vec_fill(x, n3, 0.0);
  }
  double den = 0.0;
  for (int i = 0; i < maxit; ++i) {
    if (master) {
      vec_copy(p, r, n3);
      if (i > 0) {
        // Keep the new direction conjugate to the previous one.
        const double beta = vec_dot(p, q, n3) / den;
        for (i64 k = 0; k < n3; ++k) p[k] -= beta * p_old[k];
      }
    }
    message(p, static_cast<int>(n3), MSG_DOUBLE, 0, 'b');
    apply_collective(q, p, s, 1, lambda);
    int converged = 0;
    if (master) {
      const double a = vec_dot(r, p, n3);
      den = vec_dot(p, q, n3);
      const double alpha = den > 0.0 ? -a / den : 0.0;
      for (i64 k = 0; k < n3; ++k) {
        x[k] += alpha * p[k];
        r[k] += alpha * q[k];
      }
      vec_copy(p_old, p, n3);
      const double gmax = vec_max_block_norm(r, n3, 3);
      const double d = std::fabs(alpha) * vec_max_block_norm(p, n3, 3);
      converged = d <= tol ? 1 : 0;
      if (converged || i + 1 >= maxit) {
        std::printf("i=%4d%c g=%14.12lf d=%14.12lf\n", i, converged ? '+' : ':', gmax, d);
        std::fflush(stdout);
      }
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  mem(w, 0, -1);
  s.release();
}

} // namespace talvero
