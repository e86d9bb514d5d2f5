// Point-group operations, symmetry elements by class, orbits of atoms with
// their free parameters, and the maps between atoms and parameters.
#include "molecule/point_group_operations.hpp"

#include "molecule/point_group_detection.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

constexpr double pi_point_group_operations = 3.14159265358979323846;
constexpr double same_eps = 1e-8; // operations and directions that agree to this are equal

inline double dot3_point_group_operations(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The three components are held in locals until all are known, so c may be the same array as a or
// b.
inline void cross3_point_group_operations(double* c, const double* a, const double* b) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  c[0] = x;
  c[1] = y;
  c[2] = z;
}

// q = M p (M by columns).
inline void apply3(double* q, const double* M, const double* p) {
  // The product is finished in locals before q is written, so q may be the same array as p.
  const double x = M[0] * p[0] + M[3] * p[1] + M[6] * p[2];
  const double y = M[1] * p[0] + M[4] * p[1] + M[7] * p[2];
  const double z = M[2] * p[0] + M[5] * p[1] + M[8] * p[2];
  q[0] = x;
  q[1] = y;
  q[2] = z;
}

// C = A B for 3x3 matrices by columns.
inline void mult33(double* C, const double* A, const double* B) {
  // Entries go straight into C while A and B are still being read, so C must not overlap either
  // factor.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      C[3 * j + i] = A[i] * B[3 * j] + A[3 + i] * B[3 * j + 1] + A[6 + i] * B[3 * j + 2];
}

// Sum of the absolute differences of two arrays of length len.
inline double abs_diff(const double* a, const double* b, int len) {
  double s = 0.0;
  for (int i = 0; i < len; ++i) s += std::fabs(a[i] - b[i]);
  return s;
}

// The arguments come row by row, as a matrix is written on paper, and are stored by columns: a01
// (row 0, column 1) lands in M[3].
inline void set_matrix(double* M, double a00, double a01, double a02, double a10, double a11,
                       double a12, double a20, double a21, double a22) {
  M[0] = a00;
  M[3] = a01;
  M[6] = a02;
  M[1] = a10;
  M[4] = a11;
  M[7] = a12;
  M[2] = a20;
  M[5] = a21;
  M[8] = a22;
}

// Rotation by angle about z, followed by z -> -z when improper.
void z_rotation(double* M, double angle, bool improper) {
  const double c = std::cos(angle), s = std::sin(angle);
  set_matrix(M, c, -s, 0, s, c, 0, 0, 0, improper ? -1.0 : 1.0);
}

// Index of element (p, q) of a symmetric matrix stored as one packed triangle. The order of p and
// q does not matter: (1, 2) and (2, 1) both give 2 * 3 / 2 + 1 = 4. The arguments are 64-bit so
// that the square of a large index does not overflow int.
inline std::int64_t packed_index(std::int64_t p, std::int64_t q) {
  return p <= q ? q * (q + 1) / 2 + p : p * (p + 1) / 2 + q;
}

} // namespace

// Writes up to three generators (9 doubles each, so gens needs room for 27) in the symmetry frame
// and returns their number, 0 for C1, or -1 when letter, order and suffix name no supported group.
// origin_only becomes 0 for C1, Cs, Cn and Cnv, whose operations leave all of space, a plane or
// the z axis in place; otherwise it is 1.
int sym_group_generators(double* gens, int& origin_only, int letter, int order, int suffix) {
  origin_only = 1;
  // An infinite axis is represented by its two-fold subgroup, so C*v is generated as C2v and D*h
  // as D2h.
  if (order < 0) order = 2;
  double* g0 = gens;
  double* g1 = gens + 9;
  double* g2 = gens + 18;
  const auto sigma_xy = [](double* M) { set_matrix(M, 1, 0, 0, 0, 1, 0, 0, 0, -1); };
  const auto sigma_xz = [](double* M) { set_matrix(M, 1, 0, 0, 0, -1, 0, 0, 0, 1); };
  const auto inversion = [](double* M) { set_matrix(M, -1, 0, 0, 0, -1, 0, 0, 0, -1); };
  // Images of x, y, z are the columns.
  const auto c3_111 = [](double* M) { set_matrix(M, 0, 0, 1, 1, 0, 0, 0, 1, 0); };
  // Sends x to -y, y to -z and z to x: a three-fold rotation about (1, -1, 1). Together with the
  // one about (1, 1, 1) it generates the 12 rotations of T.
  const auto c3_prime = [](double* M) { set_matrix(M, 0, 0, 1, -1, 0, 0, 0, -1, 0); };
  const auto c4_z = [](double* M) { set_matrix(M, 0, -1, 0, 1, 0, 0, 0, 0, 1); };
  // Sends x to -y and y to -x, so it is the mirror plane with normal (1, 1, 0).
  const auto sigma_d = [](double* M) { set_matrix(M, 0, -1, 0, -1, 0, 0, 0, 0, 1); };
  const auto c5_z = [](double* M) {
    const double c = 0.30901699437494745, s = 0.9510565162951535;
    set_matrix(M, c, -s, 0, s, c, 0, 0, 0, 1);
  };
  // The trace 0.8618 + 0.3090 + 0.4472 = 1.6180 equals 1 + 2 cos 72 degrees, so this is a second
  // five-fold rotation. Its axis (2, 0, 1) / sqrt(5) is inclined to z by the angle between
  // neighbouring five-fold axes of an icosahedron, and with c5_z it generates the 60 rotations of
  // I.
  const auto g_ico = [](double* M) {
    const double cols[9] = {0.8618033988749895,   0.42532540417601994, 0.276393202250021,
                            -0.42532540417601994, 0.30901699437494745, 0.8506508083520399,
                            0.276393202250021,    -0.8506508083520399, 0.447213595499958};
    for (int i = 0; i < 9; ++i) M[i] = cols[i];
  };

  switch (letter) {
  case 'C':
    if (order == 1 && suffix == 0) {
      origin_only = 0;
      return 0;
    }
    if (order == 0 && suffix == 's') {
      origin_only = 0;
      sigma_xy(g0);
      return 1;
    }
    if (order == 0 && suffix == 'i') {
      inversion(g0);
      return 1;
    }
    if (order > 1) {
      z_rotation(g0, 2.0 * pi_point_group_operations / order, false);
      if (suffix == 0) {
        origin_only = 0;
        return 1;
      }
      if (suffix == 'h') {
        sigma_xy(g1);
        return 2;
      }
      if (suffix == 'v') {
        origin_only = 0;
        sigma_xz(g1);
        return 2;
      }
    }
    // Reached by combinations such as order 1 with suffix 'h' or order 0 without a suffix.
    return -1;
  case 'S':
    if (order > 1 && order % 2 == 0 && suffix == 0) {
      // The order of an S group is already the doubled number: S4 arrives as 4 and gives a quarter
      // turn with z -> -z. Odd orders are rejected above.
      z_rotation(g0, 2.0 * pi_point_group_operations / order, true);
      return 1;
    }
    return -1;
  case 'D':
    if (order <= 1) return -1;
    if (suffix == 0) {
      z_rotation(g0, 2.0 * pi_point_group_operations / order, false);
      // Two-fold rotation about x, which turns the cyclic group of the first generator into Dn.
      set_matrix(g1, 1, 0, 0, 0, -1, 0, 0, 0, -1);
      return 2;
    }
    if (suffix == 'h') {
      z_rotation(g0, 2.0 * pi_point_group_operations / order, false);
      // The product of the two mirrors is diag(1, -1, -1), the two-fold rotation about x, so that
      // axis needs no generator of its own.
      sigma_xz(g1);
      sigma_xy(g2);
      return 3;
    }
    if (suffix == 'd') {
      // Half the angle of the n-fold rotation, since Dnd contains S2n: for D2d it is 90 degrees,
      // and the square of this generator is the two-fold rotation about z.
      z_rotation(g0, pi_point_group_operations / order, true);
      sigma_xz(g1);
      return 2;
    }
    return -1;
  case 'T':
    if (order != 0) return -1;
    c3_111(g0);
    c3_prime(g1);
    if (suffix == 0) return 2;
    if (suffix == 'h') {
      inversion(g2);
      return 3;
    }
    if (suffix == 'd') {
      sigma_d(g2);
      return 3;
    }
    return -1;
  case 'O':
    if (order != 0) return -1;
    if (suffix == 0) {
      c3_111(g0);
      c3_prime(g1);
      c4_z(g2);
      return 3;
    }
    if (suffix == 'h') {
      // The mirror z -> -z and its images under the three-fold rotation give all sign changes, the
      // rotation gives the cyclic permutations of the axes, and sigma_d adds the exchange of two
      // axes: 8 * 3 * 2 = 48 operations.
      c3_111(g0);
      sigma_d(g1);
      sigma_xy(g2);
      return 3;
    }
    return -1;
  case 'I':
    if (order != 0) return -1;
    c5_z(g0);
    g_ico(g1);
    if (suffix == 0) return 2;
    if (suffix == 'h') {
      inversion(g2);
      return 3;
    }
    return -1;
  default:
    return -1;
  }
}

// Multiplies out the group from m generators. Every listed operation is multiplied from the left
// by each generator, and unlisted products are appended; since count grows inside the loop, they
// get their own turn. Inverses need no extra step because in a finite group they are powers.
// Operation 0 is the identity, and m = 0 returns it alone. For C3 the list grows as E, C3, C3
// squared, and the next product is E again.
int sym_group_closure(double* ops, const double* gens, int m) {
  set_matrix(ops, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  int count = 1;
  for (int i = 0; i < count; ++i) {
    for (int g = 0; g < m; ++g) {
      double P[9];
      mult33(P, gens + 9 * g, ops + 9 * i);
      bool listed = false;
      for (int k = 0; k < count && !listed; ++k) listed = abs_diff(P, ops + 9 * k, 9) < same_eps;
      if (listed) continue;
      // ops has room for sym_max_operations matrices. Generators that do not close within that
      // number end here instead of writing past the array.
      if (count >= sym_max_operations) return -1;
      for (int e = 0; e < 9; ++e) ops[9 * count + e] = P[e];
      ++count;
    }
  }
  return count;
}

// The result points to one static buffer, so the next call overwrites it; copy the text to keep
// it. Order 0 prints no number and a negative order prints '*': ('D', -1, 'h') gives D*h and ('T',
// 0, 'd') gives Td.
const char* sym_point_group_name(int letter, int order, int suffix) {
  static char name[32];
  int len = 0;
  if (letter >= 0) name[len++] = static_cast<char>(letter);
  if (order > 0)
    len += std::snprintf(name + len, sizeof name - static_cast<std::size_t>(len), "%d", order);
  else if (order < 0)
    name[len++] = '*';
  if (suffix != 0) name[len++] = static_cast<char>(suffix);
  name[len] = '\0';
  return name;
}

// Number of proper rotations in the group, which is the order of its rotational subgroup: D3h
// gives 6, S4 gives 2 and C*v gives 1.
int sym_rotational_symmetry_number(int letter, int order) {
  // Mirror planes and improper axes add no rotation: the suffix plays no part.
  switch (letter) {
  case 'C': return order > 1 ? order : 1;
  case 'D': return order > 0 ? 2 * order : 2;  // D*h: the two-fold axes
  case 'S': return order >= 2 ? order / 2 : 1;  // S2n holds the rotations of Cn
  case 'T': return 12;
  case 'O': return 24;
  case 'I': return 60;
  default: return 1;
  }
}

// Finds the group of the molecule and returns its operations as matrices about centre in the
// molecule's own axes, identity first. Identity, zero centre and name C1 are set before anything
// else, so each early return leaves a usable C1 result. name may point to the static buffer of
// sym_point_group_name and then lasts until its next call.
int sym_molecule_operations(double* ops, double* centre, const char** name, const int* types,
                            const double* coords, int n, double t) {
  static constexpr double kIdentityOperation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy_n(kIdentityOperation, 9, ops);
  centre[0] = centre[1] = centre[2] = 0.0;
  *name = "C1";
  if (n < 1) return 1;
  // The centre is the plain mean of the positions, with no weighting by mass. Operations permute
  // equal atoms, so this mean is a fixed point of each of them.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) centre[k] += coords[3 * i + k] / n;
  std::vector<double> points(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) points[3 * i + k] = coords[3 * i + k] - centre[k];
  int letter = '?', order = 0, suffix = 0;
  // Room for the six frames that detection may write; only the first is used below.
  double frames[54];
  if (n < 2 || sym_find_point_group(t, letter, order, suffix, frames, types, points.data(), n,
                                    20) < 1)
    return 1;
  double gens[27];
  int origin_only = 1;
  const int ngen = sym_group_generators(gens, origin_only, letter, order < 0 ? 2 : order, suffix);
  std::vector<double> frame_ops(9 * static_cast<std::size_t>(sym_max_operations));
  const int m = ngen < 0 ? -1 : sym_group_closure(frame_ops.data(), gens, ngen);
  if (m < 1) return 1;
  // M = F M_frame F^T, F the frame axes as columns; only operations that
  // carry the atoms onto atoms of their type are kept (an infinite axis is
  // built from its two-fold subgroup, whose operations all do).
  int kept = 0;
  for (int g = 0; g < m; ++g) {
    const double* A = frame_ops.data() + 9 * g;
    double M[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // frames[3a + i] is component i of frame axis a and A[3b + a] is element (a, b), so the
        // sum is F A F^T.
        double v = 0.0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) v += frames[3 * a + i] * A[3 * b + a] * frames[3 * b + j];
        M[3 * j + i] = v;
      }
    if (g == 0) std::copy_n(kIdentityOperation, 9, M); // exact, not F F^T
    if (!sym_is_symmetry_op(t, types, points.data(), M, n)) continue;
    std::copy_n(M, 9, ops + 9 * kept);
    ++kept;
  }
  if (kept < 1) {
    std::copy_n(kIdentityOperation, 9, ops);
    return 1;
  }
  *name = sym_point_group_name(letter, order, suffix);
  // kept can be smaller than the order of the named group, as for an infinite axis: C*v comes with
  // at most the 4 operations of C2v.
  return kept;
}

// Writes one line of text for an operation, cut to len characters including the terminator. It
// takes the kind and axis from sym_operation_axis and derives the angle from the trace.
void sym_describe_operation(char* text, int len, const double* M) {
  double axis[3];
  const int kind = sym_operation_axis(axis, M);
  // The sign of an axis is arbitrary, so it is turned to make its largest component positive. The
  // small margin lets the earlier component win a tie, so that rounding does not flip the printed
  // direction.
  int big = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(axis[k]) > std::fabs(axis[big]) + 1e-12) big = k;
  if (axis[big] < 0.0)
    for (double& v : axis) v = -v;
  // Components that would round to zero in four decimals are cleared, which keeps -0.0000 out of
  // the text.
  for (double& v : axis)
    if (std::fabs(v) < 5e-5) v = 0.0;
  const double trace = M[0] + M[4] + M[8];
  if (kind == 1) {
    std::snprintf(text, static_cast<std::size_t>(len), "identity");
  } else if (kind == 0) {
    std::snprintf(text, static_cast<std::size_t>(len), "inversion centre");
  } else if (kind == -1) {
    std::snprintf(text, static_cast<std::size_t>(len),
                  "mirror plane normal to (%7.4lf, %7.4lf, %7.4lf)", axis[0], axis[1], axis[2]);
  } else {
    // Proper: trace 1 + 2 cos(angle); improper (a rotation and the mirror
    // perpendicular to it): -1 + 2 cos(angle).
    const double c = std::clamp(0.5 * (trace + (kind == 2 ? -1.0 : 1.0)), -1.0, 1.0);
    // A proper rotation with trace 0 has c = -0.5 and an angle of 120 degrees, printed as C3. An
    // improper one with trace -1 has c = 0, 90 degrees, printed as S4.
    const double angle = std::acos(c);
    const int fold = angle > 1e-6 ? static_cast<int>(std::lround(2.0 * std::numbers::pi / angle)) : 1;
    std::snprintf(text, static_cast<std::size_t>(len), "%c%d axis along (%7.4lf, %7.4lf, %7.4lf)",
                  kind == 2 ? 'C' : 'S', fold, axis[0], axis[1], axis[2]);
  }
}

// Classifies M and finds its axis or plane normal. Returns 1 for the identity, 0 for the inversion
// (axis is zero for both), -1 for a mirror plane, 2 for a proper rotation and -2 for an improper
// one. The sign of the axis is not fixed, so callers compare directions by |u . v|.
int sym_operation_axis(double* axis, const double* M) {
  const double det = M[0] * (M[4] * M[8] - M[7] * M[5]) - M[3] * (M[1] * M[8] - M[7] * M[2]) +
                     M[6] * (M[1] * M[5] - M[4] * M[2]);
  const bool proper = det >= 0.0;
  const double s = proper ? -1.0 : 1.0;
  double A[9];
  for (int i = 0; i < 9; ++i) A[i] = M[i];
  A[0] += s;
  A[4] += s;
  A[8] += s;
  // Rows are the stored triples; the one holding the largest entry goes first.
  int big = 0;
  double bigv = -1.0;
  for (int i = 0; i < 9; ++i)
    if (std::fabs(A[i]) > bigv) {
      bigv = std::fabs(A[i]);
      big = i / 3;
    }
  double r0[3] = {A[3 * big], A[3 * big + 1], A[3 * big + 2]};
  const double n0 = dot3_point_group_operations(r0, r0);
  // A vanishes when M is the identity or the inversion, and there is no direction to find.
  if (n0 < 1e-8) {
    axis[0] = axis[1] = axis[2] = 0.0;
    return proper ? 1 : 0;
  }
  for (int c = 0; c < 3; ++c) r0[c] /= std::sqrt(n0);
  double rest[2][3];
  int k = 0;
  // The part along r0 is removed from the other two triples. The larger remainder is used because
  // one of them may be zero or nearly so, and normalising it would fail or magnify rounding.
  for (int r = 0; r < 3; ++r) {
    if (r == big) continue;
    const double p = dot3_point_group_operations(A + 3 * r, r0);
    for (int c = 0; c < 3; ++c) rest[k][c] = A[3 * r + c] - p * r0[c];
    ++k;
  }
  const auto largest = [](const double* v) {
    return std::max(std::fabs(v[0]), std::max(std::fabs(v[1]), std::fabs(v[2])));
  };
  double* r1 = largest(rest[1]) > largest(rest[0]) ? rest[1] : rest[0];
  const double n1 = std::sqrt(dot3_point_group_operations(r1, r1));
  for (int c = 0; c < 3; ++c) r1[c] /= n1;
  cross3_point_group_operations(axis, r0, r1);
  double Mr0[3];
  apply3(Mr0, M, r0);
  // r0 is perpendicular to the axis. A mirror plane contains r0 and leaves it in place, so the
  // product is 1; a rotation turns it and gives the cosine of the angle instead.
  if (std::fabs(dot3_point_group_operations(r0, Mr0) - 1.0) < same_eps) return proper ? 1 : -1;
  return proper ? 2 : -2;
}

// Counts the distinct images of v under the m operations and, when first_op is non-null, stores
// the first operation that produces each. In plane mode v is a plane normal and the images are
// those of a pair of in-plane vectors. Only the identity and the mirror itself fix that pair, so a
// full group of m operations gives m / 2, the orbit size of a general point in the plane.
int sym_orbit_count(int* first_op, const double* ops, const double* v, int plane_mode, int m) {
  // Images of v (3 numbers) or of the in-plane pair (6 numbers).
  const int len = plane_mode ? 6 : 3;
  double base[6];
  if (plane_mode)
    sym_frame_from_axis(base, base + 3, v);
  else
    for (int c = 0; c < 3; ++c) base[c] = v[c];
  std::vector<double> images(static_cast<std::size_t>(len) * (m > 0 ? m : 1));
  int count = 0;
  for (int k = 0; k < m; ++k) {
    double* img = images.data() + static_cast<std::size_t>(len) * count;
    apply3(img, ops + 9 * k, base);
    if (plane_mode) apply3(img + 3, ops + 9 * k, base + 3);
    bool seen = false;
    for (int e = 0; e < count && !seen; ++e)
      seen = abs_diff(img, images.data() + static_cast<std::size_t>(len) * e, len) < same_eps;
    if (seen) continue;
    if (first_op != nullptr) first_op[count] = k;
    ++count;
  }
  return count;
}

// Lists the rotation axes and mirror planes of the group, grouped into classes of elements that
// the operations carry into each other. Members of a class are adjacent and classes are numbered
// from 1. Entries 0 and nc + 1 of the class arrays stand for the origin and the general position,
// so these arrays need nc + 2 places. Returns the number of elements, or -1 when an image of an
// element is missing from its class.
int sym_group_elements(double* elements, const double* ops, int* kinds, int* class_of,
                       int* class_kind, int* class_size, int* class_nu, int m) {
  // 1. Distinct axes of the rotations and normals of the mirror planes.
  int ne = 0;
  for (int k = 0; k < m; ++k) {
    double u[3];
    const int code = sym_operation_axis(u, ops + 9 * k);
    // Identity, inversion and improper rotations define no element of their own here.
    if (code != -1 && code != 2) continue;
    const bool rotation = code == 2;
    bool found = false;
    for (int e = 0; e < ne && !found; ++e) {
      if ((kinds[e] > 0) != rotation) continue;
      if (std::fabs(std::fabs(dot3_point_group_operations(u, elements + 3 * e)) - 1.0) < same_eps) {
        found = true;
        // kinds ends as the fold of the axis: an n-fold axis has n - 1 rotations, the first sets 2
        // and each further one adds 1. C4, C2 and C4 cubed give 2, 3, 4.
        if (rotation) ++kinds[e];
      }
    }
    if (found) continue;
    for (int c = 0; c < 3; ++c) elements[3 * ne + c] = u[c];
    kinds[ne] = rotation ? 2 : -1;
    ++ne;
  }

  const auto swap_elements = [&](int a, int b) {
    if (a == b) return;
    for (int c = 0; c < 3; ++c) std::swap(elements[3 * a + c], elements[3 * b + c]);
    std::swap(kinds[a], kinds[b]);
    std::swap(class_of[a], class_of[b]);
  };

  // 2. Rotation axes before mirror planes.
  int front = 0;
  for (int e = 0; e < ne; ++e)
    if (kinds[e] >= 2) swap_elements(e, front++);

  // 3. Classes: the images of an element under every operation.
  for (int e = 0; e < ne; ++e) class_of[e] = -1;
  int nc = 0;
  for (int start = 0; start < ne;) {
    const int c = ++nc;
    class_of[start] = c;
    int size = 1;
    // The pointer stays valid during the swaps below, which exchange elements at start + size and
    // beyond, never the one at start.
    const double* u = elements + 3 * start;
    for (int k = 0; k < m; ++k) {
      double w[3];
      apply3(w, ops + 9 * k, u);
      int j = -1;
      for (int e = 0; e < ne && j < 0; ++e) {
        if ((kinds[e] > 0) != (kinds[start] > 0)) continue;
        if (std::fabs(std::fabs(dot3_point_group_operations(w, elements + 3 * e)) - 1.0) < same_eps) j = e;
      }
      // A closed group maps each element onto one of its own class, so an image that is not listed
      // or belongs to an earlier class means that ops is not a group.
      if (j < 0 || j < start) return -1;
      if (j >= start + size) {
        swap_elements(j, start + size);
        class_of[start + size] = c;
        ++size;
      }
    }
    class_kind[c] = kinds[start];
    class_size[c] = size;
    // Orbit size of an atom on the element. For an axis the sign of u counts: in C2v the axis
    // direction has 1 image, while in D2 it is also reversed and has 2.
    class_nu[c] = sym_orbit_count(nullptr, ops, u, kinds[start] < 0 ? 1 : 0, m);
    start += size;
  }

  // 4. Alignment of each class with the coordinate axes.
  std::vector<int> align(static_cast<std::size_t>(nc) + 1, 4);
  std::vector<int> first(static_cast<std::size_t>(nc) + 1, 0);
  // Running downwards leaves the lowest index of each class in first.
  for (int e = ne - 1; e >= 0; --e) first[class_of[e]] = e;
  for (int c = 1; c <= nc; ++c) {
    double big[3] = {0.0, 0.0, 0.0};
    for (int e = first[c]; e < first[c] + class_size[c]; ++e)
      for (int i = 0; i < 3; ++i) big[i] = std::max(big[i], std::fabs(elements[3 * e + i]));
    // The alignment is a rank in which smaller sorts earlier: axes prefer z, x, y and then other
    // directions, while plane normals prefer y, x, z and then others.
    const double on = 0.99999999;
    if (class_kind[c] >= 2)
      align[c] = big[2] >= on ? 1 : big[0] >= on ? 2 : big[1] >= on ? 3 : 4;
    else
      align[c] = big[2] >= on ? 3 : big[1] >= on ? 1 : big[0] >= on ? 2 : 4;
  }

  // 5. Axis classes by ascending orbit size, class size and alignment; then
  //    plane classes by descending size and ascending alignment.
  std::vector<int> order(static_cast<std::size_t>(nc));
  for (int c = 0; c < nc; ++c) order[c] = c + 1;
  // For C2v this puts the z axis first, then the plane with normal y (xz), then the one with
  // normal x (yz). The two planes are classes of size 1, so alignment decides between them.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const bool axa = class_kind[a] >= 2, axb = class_kind[b] >= 2;
    if (axa != axb) return axa;
    if (axa) {
      if (class_nu[a] != class_nu[b]) return class_nu[a] < class_nu[b];
      if (class_size[a] != class_size[b]) return class_size[a] < class_size[b];
      return align[a] < align[b];
    }
    if (class_size[a] != class_size[b]) return class_size[a] > class_size[b];
    return align[a] < align[b];
  });
  // The reordering writes into the arrays it reads from, so it works from copies.
  std::vector<double> el(elements, elements + 3 * ne);
  std::vector<int> kd(kinds, kinds + ne);
  std::vector<int> ck(class_kind, class_kind + nc + 1), cs(class_size, class_size + nc + 1),
      cn(class_nu, class_nu + nc + 1);
  int pos = 0;
  for (int s = 0; s < nc; ++s) {
    const int c = order[s];
    for (int e = first[c]; e < first[c] + cs[c]; ++e) {
      for (int i = 0; i < 3; ++i) elements[3 * pos + i] = el[3 * e + i];
      kinds[pos] = kd[e];
      class_of[pos] = s + 1;
      ++pos;
    }
    class_kind[s + 1] = ck[c];
    class_size[s + 1] = cs[c];
    class_nu[s + 1] = cn[c];
  }
  class_kind[0] = 0;
  class_size[0] = 0;
  class_nu[0] = 1;
  class_kind[nc + 1] = 0;
  class_size[nc + 1] = 0;
  // A general position has as many images as there are operations.
  class_nu[nc + 1] = m;
  return ne;
}

// Finds the first element within t of p and moves p exactly onto it. Returns its index, -3 for the
// origin when origin_only is set, or -1 for a general position, which leaves p unchanged.
int sym_site_element(double t, double* p, const double* elements, const int* kinds, int m,
                     int origin_only) {
  const double t2 = t * t;
  const double pp = dot3_point_group_operations(p, p);
  if (origin_only && pp <= t2) {
    p[0] = p[1] = p[2] = 0.0;
    return -3;
  }
  // The order of the elements matters: a point on an axis also lies in the planes through that
  // axis, so the axes must come first, as sym_group_elements arranges them.
  for (int e = 0; e < m; ++e) {
    const double* a = elements + 3 * e;
    const double pa = dot3_point_group_operations(p, a);
    if (kinds[e] < 0) {
      if (pa * pa <= t2) {
        for (int c = 0; c < 3; ++c) p[c] -= pa * a[c];
        return e;
      }
    } else if (pp - pa * pa <= t2) {
      // The point keeps its distance from the origin and its side of it, rather than being
      // projected: p = (0.01, 0, -2) near the z axis goes to z = -sqrt(4.0001).
      const double r = std::sqrt(pp) * (pa < 0.0 ? -1.0 : 1.0);
      for (int c = 0; c < 3; ++c) p[c] = r * a[c];
      return e;
    }
  }
  return -1;
}

// Splits the atoms into orbits and returns their number, or -1 with a printed diagnostic.
// unique[i] is the orbit of atom i, offsets[u] the first parameter of orbit u (the array needs one
// more entry than there are orbits), and maps holds up to three row vectors per atom that link its
// coordinates to the orbit's parameters.
int sym_unique_atoms(double t, double* maps, int* unique, int* offsets, const double* points,
                     const int* types, const double* ops, const double* elements, const int* kinds,
                     const int* class_of, const int* class_nu, int m, int n_elements,
                     int origin_only, int n) {
  const double t2 = t * t;
  for (int i = 0; i < n; ++i) unique[i] = -1;
  for (int i = 0; i < 9 * n; ++i) maps[i] = 0.0;
  offsets[0] = 0;
  std::vector<double> images(3 * static_cast<std::size_t>(m > 0 ? m : 1));
  std::vector<int> image_op(static_cast<std::size_t>(m > 0 ? m : 1));
  std::vector<int> image_atom(image_op.size());
  std::vector<double> best(image_op.size());
  int u = 0;
  for (int start = 0; start < n; ++start) {
    if (unique[start] >= 0) continue;
    // 1. Site of the atom and the free directions of its orbit.
    double p[3] = {points[3 * start], points[3 * start + 1], points[3 * start + 2]};
    const int site = sym_site_element(t, p, elements, kinds, n_elements, origin_only);
    // d is the number of free parameters of the orbit (0 at the origin, 1 on an axis, 2 in a
    // plane, 3 elsewhere) and nu the number of atoms it must have.
    int d, nu;
    double dirs[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (site == -3) {
      d = 0;
      nu = 1;
    } else if (site < 0) {
      d = 3;
      nu = m;
    } else {
      nu = class_nu[class_of[site]];
      const double* a = elements + 3 * site;
      if (kinds[site] < 0) {
        d = 2;
        double b1[3];
        cross3_point_group_operations(b1, p, a);
        const double len = std::sqrt(dot3_point_group_operations(b1, b1));
        if (len > 1e-12 * (1.0 + std::sqrt(dot3_point_group_operations(p, p)))) {
          for (int c = 0; c < 3; ++c) b1[c] /= len;
          // With p in the plane, a x (p x a) = p, so the first direction points along p and the
          // second is perpendicular to it within the plane.
          cross3_point_group_operations(dirs, a, b1);
          for (int c = 0; c < 3; ++c) dirs[3 + c] = b1[c];
        } else {
          // A point at the origin: any in-plane pair serves.
          sym_frame_from_axis(dirs, dirs + 3, a);
        }
      } else {
        d = 1;
        for (int c = 0; c < 3; ++c) dirs[c] = a[c];
      }
    }

    // 2. Distinct images of the point moved onto its element.
    int found = 0;
    for (int k = 0; k < m; ++k) {
      double q[3];
      apply3(q, ops + 9 * k, p);
      bool seen = false;
      for (int e = 0; e < found && !seen; ++e) {
        const double* r = images.data() + 3 * e;
        const double dx = q[0] - r[0], dy = q[1] - r[1], dz = q[2] - r[2];
        seen = dx * dx + dy * dy + dz * dz <= t2;
      }
      if (seen) continue;
      for (int c = 0; c < 3; ++c) images[3 * found + c] = q[c];
      image_op[found] = k;
      ++found;
    }
    // The images counted within t must agree with the orbit size known from the group. They
    // differ, for example, when an atom is so close to an element that two of its images merge.
    if (found != nu) {
      std::printf(" nu=%d,%d\n", nu, found);
      return -1;
    }

    // 3. Each image gets its nearest like atom; atoms of earlier orbits are
    //    not taken again, so that the orbits stay disjoint.
    for (int e = 0; e < nu; ++e) {
      image_atom[e] = -1;
      best[e] = 18446744073709551616.0; // (2^32)^2: squared distances
    }
    for (int b = 0; b < n; ++b) {
      if (unique[b] >= 0) continue;
      if (types != nullptr && types[b] != types[start]) continue;
      const double* r = points + 3 * b;
      int pick = -1;
      double pick_d = 0.0;
      for (int e = 0; e < nu; ++e) {
        const double* q = images.data() + 3 * e;
        const double dx = q[0] - r[0], dy = q[1] - r[1], dz = q[2] - r[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        // An atom may take an image from an earlier atom that was farther away. The earlier atom
        // is not matched again in this pass and stays without an orbit for now.
        if (d2 < best[e] && (pick < 0 || d2 < pick_d)) {
          pick = e;
          pick_d = d2;
        }
      }
      if (pick >= 0) {
        best[pick] = pick_d;
        image_atom[pick] = b;
      }
    }
    bool complete = true;
    for (int e = 0; e < nu; ++e) complete = complete && image_atom[e] >= 0;
    if (!complete) {
      std::printf("ir:");
      for (int e = 0; e < nu; ++e) std::printf(" %d", image_atom[e]);
      std::printf("\n");
      return -1;
    }

    // 4. Orbit index and map of every atom of the orbit.
    const double scale = 1.0 / std::sqrt(static_cast<double>(nu));
    for (int e = 0; e < nu; ++e) {
      const int b = image_atom[e];
      unique[b] = u;
      for (int r = 0; r < d; ++r) {
        double* out = maps + 9 * b + 3 * r;
        // The operation that made the image also carries the free directions of the first point to
        // this atom, so one parameter moves all atoms of the orbit together.
        apply3(out, ops + 9 * image_op[e], dirs + 3 * r);
        for (int c = 0; c < 3; ++c) out[c] *= scale;
      }
    }
    offsets[u + 1] = offsets[u] + d;
    ++u;
  }

  // 5. Every atom must belong to an orbit.
  for (int i = 0; i < n; ++i) {
    // The main loop does not return to a start atom whose image went to a nearer one, so an atom
    // can still be without an orbit here.
    if (unique[i] >= 0) continue;
    std::printf("m:");
    for (int k = 0; k < n; ++k) std::printf(" %d", unique[k]);
    std::printf("\n");
    return -1;
  }
  return u;
}

// Adds the projection of per-atom vectors onto the parameters, so params must be zeroed first when
// only the projection is wanted. Atoms without an orbit are skipped.
void sym_project_unique(double* params, const double* points, const double* maps, const int* unique,
                        const int* offsets, int n) {
  for (int i = 0; i < n; ++i) {
    const int u = unique[i];
    if (u < 0) continue;
    const int d = offsets[u + 1] - offsets[u];
    for (int r = 0; r < d; ++r)
      params[offsets[u] + r] += dot3_point_group_operations(maps + 9 * i + 3 * r, points + 3 * i);
  }
}

// The reverse of sym_project_unique, using the same orthonormal rows. It adds to points: start
// from zeros to obtain coordinates, or from existing ones to apply a displacement.
void sym_expand_unique(double* points, const double* params, const double* maps, const int* unique,
                       const int* offsets, int n) {
  for (int i = 0; i < n; ++i) {
    const int u = unique[i];
    if (u < 0) continue;
    const int d = offsets[u + 1] - offsets[u];
    for (int r = 0; r < d; ++r) {
      const double q = params[offsets[u] + r];
      const double* a = maps + 9 * i + 3 * r;
      for (int c = 0; c < 3; ++c) points[3 * i + c] += q * a[c];
    }
  }
}

// Transforms a packed Cartesian Hessian to the parameters as the sum of A_j H_ji A_i^T over atom
// pairs. The result is added to hparams, also a packed triangle, which the caller must clear
// beforehand.
void sym_symmetrize_hessian(double* hparams, const double* hcart, const double* maps,
                            const int* unique, const int* offsets, int n) {
  for (int i = 0; i < n; ++i) {
    const int ui = unique[i];
    if (ui < 0) continue;
    const int di = offsets[ui + 1] - offsets[ui];
    // An atom fixed at the origin has no parameters and contributes nothing.
    if (di == 0) continue;
    const double* Ai = maps + 9 * i;
    for (int j = 0; j <= i; ++j) {
      const int uj = unique[j];
      if (uj < 0) continue;
      const int dj = offsets[uj + 1] - offsets[uj];
      if (dj == 0) continue;
      const double* Aj = maps + 9 * j;
      // H_ji: rows of atom j, columns of atom i.
      double H[9];
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) H[3 * b + a] = hcart[packed_index(3 * j + a, 3 * i + b)];
      // B = A_j H_ji A_i^T (dj x di), B(r, s) at 3r + s.
      double B[9];
      for (int r = 0; r < dj; ++r) {
        double row[3];
        for (int b = 0; b < 3; ++b)
          row[b] =
              Aj[3 * r] * H[3 * b] + Aj[3 * r + 1] * H[3 * b + 1] + Aj[3 * r + 2] * H[3 * b + 2];
        for (int s = 0; s < di; ++s) B[3 * r + s] = dot3_point_group_operations(row, Ai + 3 * s);
      }
      if (ui == uj) {
        if (i != j)
          for (int r = 0; r < dj; ++r)
            for (int s = r; s < di; ++s) {
              // Each pair i != j is visited once, but both (i, j) and (j, i) belong to the block
              // of a shared orbit, so the transpose is added. A diagonal entry is thereby doubled,
              // as it should be. Only the upper triangle is overwritten, so the entries read from
              // below are still the original ones.
              const double v = B[3 * r + s] + B[3 * s + r];
              B[3 * r + s] = v;
            }
        // Only the upper triangle of a diagonal orbit block is stored.
        for (int r = 0; r < dj; ++r)
          for (int s = r; s < di; ++s)
            hparams[packed_index(offsets[uj] + r, offsets[ui] + s)] += B[3 * r + s];
      } else {
        // Between different orbits each atom pair occurs once in the block, so nothing is doubled.
        // packed_index accepts either order of the two orbits.
        for (int r = 0; r < dj; ++r)
          for (int s = 0; s < di; ++s)
            hparams[packed_index(offsets[uj] + r, offsets[ui] + s)] += B[3 * r + s];
      }
    }
  }
}

// Replaces the packed symmetric matrix a by its inverse square root, built from its eigenvectors.
// All eigenvalues must be positive: zero would give an infinite factor and a negative one NaN.
void mol_matrix_inverse_sqrt(double* a, int n) {
  if (n < 1) return;
  std::vector<double> V, w;
  if (run_state.master) {
    V.resize(static_cast<std::size_t>(n) * n);
    w.resize(static_cast<std::size_t>(n));
    eig_sym(a, V.data(), w.data(), n);
    for (int k = 0; k < n; ++k) {
      // The product of V with itself applies the factor twice, hence the power -1/4: an eigenvalue
      // of 16 gives 0.5, and 0.5 * 0.5 = 1 / sqrt(16).
      const double f = std::pow(w[k], -0.25);
      for (int i = 0; i < n; ++i) V[static_cast<std::size_t>(k) * n + i] *= f;
    }
  }
  // a = sum_k v_k v_k^T / sqrt(lambda_k), only the packed triangle formed.
  mat_mult(V.data(), V.data(), a, n, n, n, 1.0, 0.0, 1, -1, 0);
}

} // namespace talvero
