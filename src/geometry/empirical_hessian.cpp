// Empirical force constants and the model Cartesian Hessian built from them.
#include "geometry/empirical_hessian.hpp"

#include "numeric/vector_kernels.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reference homonuclear bond length (Angstrom) and bond stiffness
// (hartree/bohr^2) of atomic numbers 0 ... 105.
struct bond_reference {
  // The length is kept in Angstrom and becomes bohr only in reference_length; k is used as stored.
  double r_angstrom, k;
};
// The position in the table is the atomic number, so entries must not be moved or dropped; entry 0
// only fills the slot before the first element.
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

// A steep decay: at twice the reference distance the damping is down to about 0.02.
constexpr double kExponent = 5.64;
constexpr double kAngleScale = 0.1;
constexpr double kTorsionScale = 0.025;
// Smallest constant handed out, so that a coordinate between distant atoms still has some
// stiffness.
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
  const double d = rx - ry;
  // Equal atoms get their own reference length; unequal ones get a little less than the mean.
  // Numbers 6 and 1 have 2.892 and 1.418 bohr, which gives 2.092 instead of 2.155.
  const double rxy = 0.5 * (s - 0.25 * d * d / s);
  return std::pow(rxy / r, kExponent);
}

// Needs i >= j, since only the lower triangle is stored row by row: (2, 1) is at 3 + 1 = 4.
inline i64 packed_index(i64 i, i64 j) { return i * (i + 1) / 2 + j; }

} // namespace

// Scales a stiffness by one damping factor per bonded pair, so at the reference distances the
// factors are 1 and the bare scale remains. Distances a type does not use are ignored.
double ic_empirical_force_constant(int zi, int zj, int zk, int zl, int type, double a, double b,
                                   double c) {
  double raw = 0.0;
  switch (type) {
  case 1:
    // The geometric mean of both stiffnesses: two atoms of number 6 at their reference distance
    // give 0.278.
    raw = std::sqrt(kBondReference[table_index(zi)].k * kBondReference[table_index(zj)].k) *
          pair_damping(zi, zj, a);
    break;
  case 2:
    // Atom j is the vertex, so a is the distance i-j and b the distance k-j.
    raw = kAngleScale * pair_damping(zi, zj, a) * pair_damping(zk, zj, b);
    break;
  case 3:
    raw = kTorsionScale * pair_damping(zi, zj, a) * pair_damping(zj, zk, b) *
          pair_damping(zk, zl, c);
    break;
  case -3:
    // Differs from type 3 in the last pair: c is the distance j-l, with l attached to j instead of
    // k.
    raw = kTorsionScale * pair_damping(zi, zj, a) * pair_damping(zj, zk, b) *
          pair_damping(zj, zl, c);
    break;
  // An unknown type leaves raw at zero and so returns the floor.
  default:
    break;
  }
  // A value that is not a number passes the floor unchanged.
  return raw < kFloor ? kFloor : raw;
}

// Adds x u v^T to the 3 x 3 block of atoms a and b (0-based). For a == b, v is not read and x u
// u^T is added.
void opt_hessian_add_outer(double* H, const double* u, const double* v, int a, int b, double x) {
  if (a == b) {
    // Widened before the arithmetic, because packed positions grow with the square of the atom
    // count.
    const i64 r0 = 3 * static_cast<i64>(a);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c <= r; ++c) H[packed_index(r0 + r, r0 + c)] += x * u[r] * u[c];
  } else if (a > b) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) H[packed_index(3 * i64{a} + r, 3 * i64{b} + c)] += x * u[r] * v[c];
  } else {
    // The block lies above the diagonal here, so its transpose is added: rows belong to the larger
    // atom index and take v.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) H[packed_index(3 * i64{b} + r, 3 * i64{a} + c)] += x * v[r] * u[c];
  }
}

// Reads no argument and leaves the matrix untouched; it only reports its name.
void opt_model_hessian(double*, const double*, const int*, int) {
  run_not_available("model Cartesian Hessian (opt_model_hessian)");
}

} // namespace talvero
