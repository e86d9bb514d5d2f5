// Non-redundant Cartesian directions of a redundant internal-coordinate
// list: eigenvectors of the metric B^T W B with the constraint directions
// decoupled from the others and sorted last, and the rigid-body motions left
// out where linear bends about a fixed axis would otherwise carry them.
#include "geometry/coordinates/ic_directions.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/rigid_frame.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

namespace talvero {
namespace {

inline long packed_directions(int i, int j) {
  return i >= j ? static_cast<long>(i) * (i + 1) / 2 + j : static_cast<long>(j) * (j + 1) / 2 + i;
}

// Orthonormal Cartesian basis T (n x nc, column k at T + k n) of the
// constraint directions s_j = B^T c_j; dependent directions print the
// diagnostic and give zero columns.
std::vector<double> constraint_basis(const double* B, const double* constraints, const int* list,
                                     int n, int count, int nc) {
  std::vector<double> S(static_cast<std::size_t>(n) * nc, 0.0);
  for (int j = 0; j < nc; ++j)
    ic_bmatrix_multiply(B, S.data() + static_cast<long>(j) * n,
                        const_cast<double*>(constraints + static_cast<long>(j) * count), list, 1);
  std::vector<double> O(static_cast<std::size_t>(nc) * (nc + 1) / 2), V(nc * nc), w(nc);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int p = 0; p < n; ++p)
        s += S[static_cast<long>(i) * n + p] * S[static_cast<long>(j) * n + p];
      O[packed_directions(i, j)] = s;
    }
  eig_sym(O.data(), V.data(), w.data(), nc);
  if (w[0] <= 1e-8) {
    std::printf("\n Constraints are not independent!\n");
    std::printf("s:\n");
    out_print_matrix(w.data(), 1, -nc, 0);
    std::printf("c:\n");
    out_print_matrix(V.data(), nc, -nc, 0);
  }
  std::vector<double> T(static_cast<std::size_t>(n) * nc, 0.0);
  for (int k = 0; k < nc; ++k) {
    if (w[k] <= 1e-8)
      continue;
    const double f = 1.0 / std::sqrt(w[k]);
    double* t = T.data() + static_cast<long>(k) * n;
    for (int j = 0; j < nc; ++j) {
      const double a = V[k * nc + j] * f;
      const double* s = S.data() + static_cast<long>(j) * n;
      for (int p = 0; p < n; ++p)
        t[p] += a * s[p];
    }
  }
  return T;
}

// G' = (1 - P) G (1 - P) + P G P with P = T T^T, on the packed G.
void decouple(double* G, const std::vector<double>& T, int n, int nc) {
  std::vector<double> GT(static_cast<std::size_t>(n) * nc, 0.0); // column k: G t_k
  for (int k = 0; k < nc; ++k) {
    const double* t = T.data() + static_cast<long>(k) * n;
    double* g = GT.data() + static_cast<long>(k) * n;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j)
        s += G[packed_directions(i, j)] * t[j];
      g[i] = s;
    }
  }
  std::vector<double> C(static_cast<std::size_t>(nc) * nc); // T^T G T
  for (int a = 0; a < nc; ++a)
    for (int b = 0; b < nc; ++b) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s += T[static_cast<long>(a) * n + i] * GT[static_cast<long>(b) * n + i];
      C[a * nc + b] = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double d = 0.0;
      for (int k = 0; k < nc; ++k) {
        const double ti = T[static_cast<long>(k) * n + i], tj = T[static_cast<long>(k) * n + j];
        d -= ti * GT[static_cast<long>(k) * n + j] + GT[static_cast<long>(k) * n + i] * tj;
        for (int l = 0; l < nc; ++l)
          d += 2.0 * ti * C[k * nc + l] * T[static_cast<long>(l) * n + j];
      }
      G[packed_directions(i, j)] += d;
    }
}

// Rotations whose pivot in the rotation metric (bohr^2) is below the square
// of this are left out: only a chain straight to rounding has no turn about
// its own axis. A larger guard would keep that turn of a nearly straight
// chain, which its fixed-axis bends see, among the directions.
constexpr double kRigidGuard = 1e-7;

// A linear bend about a fixed axis carries its vertex in both leading slots.
bool has_fixed_axis_bend(const int* list) {
  for (const int* r = list; r[0] != 0; r += 5)
    if ((r[0] == 4 || r[0] == 5) && r[1] == r[2])
      return true;
  return false;
}

// G <- Q G Q on the packed metric, Q = 1 - sum_v v v^T over the orthonormal
// rigid-body vectors at coords: for each unit v, with t = G v,
// (1 - v v^T) G (1 - v v^T) = G - t v^T - v t^T + (v.t) v v^T.
void remove_rigid_motions(double* G, const double* coords, int n) {
  std::vector<double> V(6 * static_cast<std::size_t>(n), 0.0), t(n);
  path_rigid_frame(kRigidGuard, V.data(), V.data() + 3 * static_cast<std::size_t>(n), nullptr,
                   nullptr, coords, nullptr, nullptr, n / 3, 0);
  for (int k = 0; k < 6; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    double vt = 0.0;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j)
        s += G[packed_directions(i, j)] * v[j];
      t[i] = s;
      vt += v[i] * s;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        G[packed_directions(i, j)] += vt * v[i] * v[j] - t[i] * v[j] - v[i] * t[j];
  }
}

} // namespace

void ic_independent_coordinates(double* U, const double* B, const double* W,
                                const double* constraints, const int* list, int* m, int n,
                                int count, int nc, const double* coords) {
  std::vector<double> G(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  ic_cartesian_metric_btwb(G.data(), B, B, W, list, n, count, 0);
  if (coords && has_fixed_axis_bend(list))
    remove_rigid_motions(G.data(), coords, n);
  std::vector<double> T;
  if (nc > 0) {
    T = constraint_basis(B, constraints, list, n, count, nc);
    decouple(G.data(), T, n, nc);
  }
  std::vector<double> V(static_cast<std::size_t>(n) * n), w(n);
  eig_sym(G.data(), V.data(), w.data(), n);
  int skip = 0;
  while (skip < n && w[skip] <= 1e-8)
    ++skip;
  const int kept = n - skip;
  for (int r = 0; r < kept; ++r) {
    const double f = 1.0 / std::sqrt(w[skip + r]);
    const double* v = V.data() + static_cast<long>(skip + r) * n;
    double* u = U + static_cast<long>(r) * n;
    for (int i = 0; i < n; ++i)
      u[i] = f * v[i];
  }
  *m = kept;
  if (nc <= 0)
    return;
  // Sort by ascending overlap with the constraint basis: free directions
  // first, constrained last.
  std::vector<double> overlap(kept);
  for (int r = 0; r < kept; ++r) {
    double s2 = 0.0;
    for (int k = 0; k < nc; ++k) {
      double s = 0.0;
      for (int i = 0; i < n; ++i)
        s += T[static_cast<long>(k) * n + i] * U[static_cast<long>(r) * n + i];
      s2 += s * s;
    }
    overlap[r] = std::sqrt(s2);
  }
  for (int r = 0; r < kept; ++r) {
    int best = r;
    for (int s = r + 1; s < kept; ++s)
      if (overlap[s] < overlap[best])
        best = s;
    if (best == r)
      continue;
    std::swap(overlap[r], overlap[best]);
    for (int i = 0; i < n; ++i)
      std::swap(U[static_cast<long>(r) * n + i], U[static_cast<long>(best) * n + i]);
  }
}

} // namespace talvero
