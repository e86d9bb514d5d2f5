// Empirical force constants and the model Cartesian Hessian built from them.
#include "geometry/model_hessian/empirical_hessian.hpp"

#include "geometry/coordinates/ic_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reference homonuclear bond length (Angstrom) and bond stiffness
// (hartree/bohr^2) of atomic numbers 0 ... 105.
struct bond_reference {
  double r_angstrom, k;
};
constexpr bond_reference kBondReference[106] = {
    {0.0, 0.0},
    {0.75, 0.355}, {1.00, 0.1}, {2.75, 0.015}, {2.14, 0.07},
    {1.62, 0.201}, {1.53, 0.278}, {1.45, 0.32}, {1.47, 0.286},
    {1.42, 0.36}, {2.60, 0.004}, {3.09, 0.01}, {2.91, 0.03},
    {2.60, 0.059}, {2.35, 0.102}, {2.25, 0.115}, {2.09, 0.16},
    {2.04, 0.186}, {2.73, 0.021}, {4.00, 0.006}, {3.85, 0.015},
    {2.60, 0.038}, {2.45, 0.053}, {2.52, 0.06}, {2.74, 0.039},
    {2.27, 0.1}, {2.01, 0.177}, {1.99, 0.172}, {2.11, 0.118},
    {2.25, 0.08}, {2.44, 0.063}, {2.46, 0.07}, {2.44, 0.093},
    {2.50, 0.089}, {2.37, 0.126}, {2.33, 0.148}, {2.82, 0.033},
    {4.33, 0.005}, {4.28, 0.011}, {2.94, 0.051}, {2.67, 0.088},
    {2.69, 0.076}, {2.97, 0.041}, {2.43, 0.113}, {2.27, 0.175},
    {2.34, 0.118}, {2.54, 0.071}, {2.66, 0.051}, {2.80, 0.05},
    {2.85, 0.054}, {2.84, 0.069}, {2.90, 0.066}, {2.76, 0.095},
    {2.73, 0.107}, {3.09, 0.041}, {4.70, 0.005}, {4.50, 0.01},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {4.70, 0.1}, {4.50, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1}, {3.00, 0.1},
    {3.00, 0.1},
};

constexpr double kExponent = 5.64;
constexpr double kAngleScale = 0.1;
constexpr double kTorsionScale = 0.025;
constexpr double kFloor = 0.001;

// Table index of an atomic number; numbers beyond the table take its ends.
inline int table_index(int z) { return z < 0 ? 0 : (z > 105 ? 105 : z); }

// Reference length in bohr (stored in Angstrom, divided by 0.529).
inline double reference_length(int z) { return kBondReference[table_index(z)].r_angstrom / 0.529; }

// Damping (R_XY / r)^5.64 of a pair at distance r.
double pair_damping(int zx, int zy, double r) {
  const double rx = reference_length(zx);
  const double ry = reference_length(zy);
  const double s = rx + ry;
  if (s == 0.0) return 0.0;  // two atoms without table entries: no stiffness
  const double d = rx - ry;
  const double rxy = 0.5 * (s - 0.25 * d * d / s);
  return std::pow(rxy / r, kExponent);
}

inline i64 packed_index_empirical_hessian(i64 i, i64 j) { return i * (i + 1) / 2 + j; }

constexpr double kDiagonal = 0.001;   // diagonal of the model Cartesian Hessian
constexpr double kMaxDistance = 10.0; // bohr; longer pairs add no term
constexpr double kLinearSine = 0.1;   // angles with a smaller sine use linear bends

// f g g^T of one coordinate over its m atoms (g: one gradient triple each).
void add_rank_one(double* H, const int* atoms, const double (*g)[3], int m, double f) {
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) opt_hessian_add_outer(H, g[p], g[q], atoms[p], atoms[q], f);
}

} // namespace

double ic_empirical_force_constant(int zi, int zj, int zk, int zl, int type, double a, double b,
                                   double c) {
  double raw = 0.0;
  switch (type) {
  case 1:
    raw = std::sqrt(kBondReference[table_index(zi)].k * kBondReference[table_index(zj)].k) *
          pair_damping(zi, zj, a);
    break;
  case 2:
    raw = kAngleScale * std::min(pair_damping(zi, zj, a) * pair_damping(zk, zj, b), 1.0);
    break;
  case 3:
    raw = kTorsionScale *
          std::min(pair_damping(zi, zj, a) * pair_damping(zj, zk, b) * pair_damping(zk, zl, c), 1.0);
    break;
  case -3:
    raw = kTorsionScale *
          std::min(pair_damping(zi, zj, a) * pair_damping(zj, zk, b) * pair_damping(zj, zl, c), 1.0);
    break;
  default:
    break;
  }
  // A value that is not a number passes the floor unchanged.
  return raw < kFloor ? kFloor : raw;
}

void opt_hessian_add_outer(double* H, const double* u, const double* v, int a, int b, double x) {
  if (a == b) {
    const i64 r0 = 3 * static_cast<i64>(a);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c <= r; ++c) H[packed_index_empirical_hessian(r0 + r, r0 + c)] += x * u[r] * u[c];
  } else if (a > b) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) H[packed_index_empirical_hessian(3 * i64{a} + r, 3 * i64{b} + c)] += x * u[r] * v[c];
  } else {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) H[packed_index_empirical_hessian(3 * i64{b} + r, 3 * i64{a} + c)] += x * v[r] * u[c];
  }
}

void opt_model_hessian(double* H, const double* coords, const int* z, int n) {
  if (n < 1) return;
  const i64 n3 = 3 * static_cast<i64>(n);
  vec_fill(H, n3 * (n3 + 1) / 2, 0.0);
  for (i64 p = 0; p < n3; ++p) H[packed_index_empirical_hessian(p, p)] = kDiagonal;
  auto X = [coords](int a) { return coords + 3 * a; };
  auto dist = [&X](int a, int b) {
    const double* u = X(a);
    const double* v = X(b);
    return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                     (u[2] - v[2]) * (u[2] - v[2]));
  };

  // Bonds: every pair within the distance limit.
  for (int j = 1; j < n; ++j)
    for (int k = 0; k < j; ++k) {
      const double r = dist(k, j);
      if (r > kMaxDistance) continue;
      const double f = ic_empirical_force_constant(z[k], z[j], 0, 0, 1, r, 0.0, 0.0);
      double g[2][3];
      ic_bond_gradient(X(k), X(j), g[0], g[1]);
      const int atoms[2] = {k, j};
      add_rank_one(H, atoms, g, 2, f);
    }

  // Angles k-v-b (k < b) at every vertex v; nearly linear ones become the
  // two linear-bend components of the chain, with the fixed reference axis.
  for (int v = 0; v < n; ++v)
    for (int b = 1; b < n; ++b) {
      if (b == v) continue;
      const double rvb = dist(v, b);
      if (rvb > kMaxDistance) continue;
      for (int k = 0; k < b; ++k) {
        if (k == v) continue;
        const double rkv = dist(k, v);
        if (rkv > kMaxDistance) continue;
        const double f = ic_empirical_force_constant(z[k], z[v], z[b], 0, 2, rkv, rvb, 0.0);
        const int atoms[3] = {k, v, b};
        double g[3][3];
        const double theta = ic_angle_gradient(X(k), X(v), X(b), g[0], g[1], g[2]);
        if (std::sin(theta) > kLinearSine) {
          add_rank_one(H, atoms, g, 3, f);
          continue;
        }
        // Slots 1 and 2 share the position and the gradient storage.
        ic_linbend_normal_gradient(X(k), X(k), X(v), X(b), g[0], g[0], g[1], g[2]);
        add_rank_one(H, atoms, g, 3, f);
        ic_linbend_inplane_gradient(X(k), X(k), X(v), X(b), g[0], g[0], g[1], g[2]);
        add_rank_one(H, atoms, g, 3, f);
      }
    }
}

} // namespace talvero
