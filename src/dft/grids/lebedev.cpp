// Lebedev rules from their orbit parameters. Point order inside an orbit:
// sign triples run (+,+,+), (+,+,-), ..., (-,-,-) with the last sign
// fastest, sign pairs (+,+), (+,-), (-,+), (-,-).
#include "dft/grids/lebedev.hpp"

#include <cmath>

namespace talvero {

namespace {

struct LebedevOrbit {
  int cls;
  double a, b, v;
};

struct LebedevRule {
  int points, order, first, count;
};

#include "dft/grids/lebedev_tables.inc"

constexpr double kS = 0.7071067811865475; // 1/sqrt(2), the literal of the rules
constexpr double kT = 0.5773502691896258; // 1/sqrt(3), the literal of the rules

inline double sgn(double x, int negative) {
  return negative ? -x : x;
}

inline void put(double* xyz, int p, double x, double y, double z) {
  xyz[3 * p] = x;
  xyz[3 * p + 1] = y;
  xyz[3 * p + 2] = z;
}

// Four points: the sign pairs on the two non-zero positions (zero at
// position `zero`, u before v).
int put_pairs(double* xyz, int p, int zero, double u, double v) {
  for (int q = 0; q < 4; ++q) {
    const double su = sgn(u, q & 2), sv = sgn(v, q & 1);
    if (zero == 0)
      put(xyz, p + q, 0.0, su, sv);
    else if (zero == 1)
      put(xyz, p + q, su, 0.0, sv);
    else
      put(xyz, p + q, su, sv, 0.0);
  }
  return p + 4;
}

// Eight points: the sign triples on the three positions.
int put_triples(double* xyz, int p, double x, double y, double z) {
  for (int q = 0; q < 8; ++q) put(xyz, p + q, sgn(x, q & 4), sgn(y, q & 2), sgn(z, q & 1));
  return p + 8;
}

} // namespace

int grid_lebedev_orbit(double* xyz, double* w, int cls, double a, double b, double v) {
  int n = 0;
  switch (cls) {
    case 1:
      put(xyz, 0, 1.0, 0.0, 0.0);
      put(xyz, 1, -1.0, 0.0, 0.0);
      put(xyz, 2, 0.0, 1.0, 0.0);
      put(xyz, 3, 0.0, -1.0, 0.0);
      put(xyz, 4, 0.0, 0.0, 1.0);
      put(xyz, 5, 0.0, 0.0, -1.0);
      n = 6;
      break;
    case 2:
      for (int zero = 0; zero < 3; ++zero) n = put_pairs(xyz, n, zero, kS, kS);
      break;
    case 3:
      n = put_triples(xyz, 0, kT, kT, kT);
      break;
    case 4: {
      const double c = std::sqrt(1.0 - (a + a) * a);
      // The signs stay with the first a, the second a and c.
      for (int q = 0; q < 8; ++q) put(xyz, q, sgn(a, q & 4), sgn(a, q & 2), sgn(c, q & 1));
      for (int q = 0; q < 8; ++q) put(xyz, 8 + q, sgn(a, q & 4), sgn(c, q & 1), sgn(a, q & 2));
      for (int q = 0; q < 8; ++q) put(xyz, 16 + q, sgn(c, q & 1), sgn(a, q & 4), sgn(a, q & 2));
      n = 24;
      break;
    }
    case 5: {
      const double c = std::sqrt(1.0 - a * a);
      n = put_pairs(xyz, n, 2, a, c);
      n = put_pairs(xyz, n, 2, c, a);
      n = put_pairs(xyz, n, 1, a, c);
      n = put_pairs(xyz, n, 1, c, a);
      n = put_pairs(xyz, n, 0, a, c);
      n = put_pairs(xyz, n, 0, c, a);
      break;
    }
    case 6: {
      const double c = std::sqrt((1.0 - a * a) - b * b);
      n = put_triples(xyz, n, a, b, c);
      n = put_triples(xyz, n, a, c, b);
      n = put_triples(xyz, n, b, a, c);
      n = put_triples(xyz, n, b, c, a);
      n = put_triples(xyz, n, c, a, b);
      n = put_triples(xyz, n, c, b, a);
      break;
    }
    default:
      return 0;
  }
  for (int p = 0; p < n; ++p) w[p] = v;
  return n;
}

int grid_lebedev_points(double* xyz, double* w, int n) {
  const LebedevRule* rule = nullptr;
  for (const LebedevRule& r : kLebedevRules) {
    if (r.points == n) {
      rule = &r;
      break;
    }
  }
  if (rule == nullptr) return 0;
  int p = 0;
  for (int k = rule->first; k < rule->first + rule->count; ++k) {
    const LebedevOrbit& o = kLebedevOrbits[k];
    p += grid_lebedev_orbit(xyz + 3 * p, w + p, o.cls, o.a, o.b, o.v);
  }
  return p;
}

int grid_lebedev_next_count(int order) {
  // Orders below 3 all end at the first rule; starting there saves the walk
  // up from a large negative order.
  int o = order | 1;
  if (o < 3) o = 3;
  for (; o <= GRID_LEBEDEV_MAX_ORDER; o += 2) {
    if (grid_lebedev_count(o) > 0) return grid_lebedev_count(o);
  }
  return 0;
}

} // namespace talvero
