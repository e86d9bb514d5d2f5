// Molecules of known point group for the point-group tests: published
// structures (angstrom, or bond lengths and angles) and symmetric point sets,
// with helpers to centre, rotate and renumber them.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace talvero::test {

// Mol::add multiplies coordinates by this factor unless its caller passes another unit, so tables
// in angstrom end up in bohr; point sets already in bohr must pass 1.0.
constexpr double bohr_per_angstrom = 1.8897259885789233;
constexpr double deg = 0.017453292519943295;
constexpr double phi = 1.6180339887498949; // golden ratio

// The two arrays run in parallel: atom i has atomic number z[i] and position xyz[3i] to xyz[3i+2].
// Code that appends to one array directly must append to the other as well, as rotate_and_permute
// does.
struct Mol {
  std::vector<int> z;
  std::vector<double> xyz; // bohr
  int n() const { return static_cast<int>(z.size()); }
  void add(int atomic, double x, double y, double w, double unit = bohr_per_angstrom) {
    z.push_back(atomic);
    xyz.insert(xyz.end(), {x * unit, y * unit, w * unit});
  }
};

// Subtracts the plain mean of the positions, not the centre of mass. The sum has to be complete
// before an atom moves, hence two passes; an empty molecule skips both loops, so there is no
// division by zero.
inline void centre(Mol& m) {
  double c[3] = {0, 0, 0};
  for (int i = 0; i < m.n(); ++i)
    for (int k = 0; k < 3; ++k) c[k] += m.xyz[3 * i + k] / m.n();
  for (int i = 0; i < m.n(); ++i)
    for (int k = 0; k < 3; ++k) m.xyz[3 * i + k] -= c[k];
}

// Published geometries (angstrom, or bond lengths and angles).
inline Mol water() {
  Mol m;
  m.add(8, 0.0, 0.0, 0.1173);
  m.add(1, 0.0, 0.7572, -0.4692);
  m.add(1, 0.0, -0.7572, -0.4692);
  return m;
}

inline Mol ammonia() {
  // r(NH) = 1.0124 angstrom, HNH = 106.67 deg.
  const double rho = 2 * 1.0124 * std::sin(0.5 * 106.67 * deg) / std::sqrt(3.0);
  // rho is the distance of H from the threefold axis: the HH distance 1.6242 divided by sqrt(3)
  // gives 0.9377. Pythagoras with r(NH) then gives the height h = 0.3816.
  const double h = std::sqrt(1.0124 * 1.0124 - rho * rho);
  Mol m;
  m.add(7, 0.0, 0.0, 0.0);
  for (int k = 0; k < 3; ++k)
    m.add(1, rho * std::cos(k * 120 * deg), rho * std::sin(k * 120 * deg), -h);
  return m;
}

inline Mol methane() {
  // The hydrogens take alternate corners of a cube of half-edge a, those whose signs multiply to
  // +1, so r(CH) = a sqrt(3) = 1.0870 angstrom.
  const double a = 0.62757974;
  Mol m;
  m.add(6, 0, 0, 0);
  m.add(1, a, a, a);
  m.add(1, -a, -a, a);
  m.add(1, -a, a, -a);
  m.add(1, a, -a, -a);
  return m;
}

inline Mol benzene() {
  // r(CC) = 1.3914, r(CH) = 1.0802 angstrom.
  Mol m;
  // A regular hexagon's side equals its circumradius, so r(CC) serves directly as the ring radius.
  for (int k = 0; k < 6; ++k)
    m.add(6, 1.3914 * std::cos(k * 60 * deg), 1.3914 * std::sin(k * 60 * deg), 0);
  // The hydrogens use the same angles as the carbons, so the CH bonds point outwards and the radii
  // add: 1.3914 + 1.0802 = 2.4716.
  for (int k = 0; k < 6; ++k)
    m.add(1, 2.4716 * std::cos(k * 60 * deg), 2.4716 * std::sin(k * 60 * deg), 0);
  return m;
}

inline Mol ethylene() {
  // r(CC) = 1.339, r(CH) = 1.086 angstrom, HCH = 117.6 deg.
  const double h = 0.5 * 117.6 * deg;
  // h is the angle between a CH bond and the CC axis, 58.8 degrees. It gives yh = 0.9289 and zh =
  // 0.6695 + 0.5626 = 1.2321 angstrom.
  const double c = 0.5 * 1.339, yh = 1.086 * std::sin(h), zh = c + 1.086 * std::cos(h);
  Mol m;
  m.add(6, 0, 0, c);
  m.add(6, 0, 0, -c);
  m.add(1, 0, yh, zh);
  m.add(1, 0, -yh, zh);
  m.add(1, 0, yh, -zh);
  m.add(1, 0, -yh, -zh);
  return m;
}

inline Mol nitrogen() {
  Mol m;
  m.add(7, 0, 0, -0.54885);
  m.add(7, 0, 0, 0.54885);
  return m;
}

inline Mol hcn() {
  // r(CH) = 1.0655, r(CN) = 1.1532 angstrom.
  Mol m;
  m.add(1, 0, 0, -1.0655);
  m.add(6, 0, 0, 0);
  m.add(7, 0, 0, 1.1532);
  return m;
}

inline Mol sf6() {
  const double r = 1.561;
  Mol m;
  m.add(16, 0, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (int s = -1; s <= 1; s += 2) {
      double p[3] = {0, 0, 0};
      p[k] = s * r;
      m.add(9, p[0], p[1], p[2]);
    }
  return m;
}

// C20 dodecahedron, edge 1.45 angstrom.
inline Mol dodecahedron() {
  // With unit scale the vertices used below have edge 2/phi = 1.2361, so s = 1.1731 stretches the
  // edge to 1.45.
  const double s = 1.45 / (2.0 / phi);
  Mol m;
  for (int a = -1; a <= 1; a += 2)
    for (int b = -1; b <= 1; b += 2) {
      // These are the 8 cube corners; the three lines below add 4 vertices each over the sign
      // pairs, which makes 20.
      for (int c = -1; c <= 1; c += 2) m.add(6, s * a, s * b, s * c);
      m.add(6, 0, s * a / phi, s * b * phi);
      m.add(6, s * a / phi, s * b * phi, 0);
      m.add(6, s * a * phi, 0, s * b / phi);
    }
  return m;
}

// B12H12-like cluster: icosahedron of B (B-B 1.78 angstrom), H 1.19 angstrom out.
inline Mol closo_borane() {
  // Vertices of the form (0, 1, phi) have edge 2 and circumradius sqrt(1 + phi^2) = 1.9021, so rb
  // = 0.89 * 1.9021 = 1.6929 angstrom.
  const double rb = 1.78 / 2.0 * std::sqrt(1 + phi * phi);
  const double rh = rb + 1.19;
  Mol m;
  for (int a = -1; a <= 1; a += 2)
    for (int b = -1; b <= 1; b += 2) {
      // Three cyclic orders times four sign pairs give the 12 vertices. B and H share a direction,
      // so both shells keep the same symmetry.
      const double v[3][3] = {{0, 1.0 * a, phi * b}, {1.0 * a, phi * b, 0}, {phi * b, 0, 1.0 * a}};
      for (const auto& p : v) {
        const double len = std::sqrt(1 + phi * phi);
        m.add(5, rb * p[0] / len, rb * p[1] / len, rb * p[2] / len);
        m.add(1, rh * p[0] / len, rh * p[1] / len, rh * p[2] / len);
      }
    }
  return m;
}

inline Mol ethane_staggered() {
  // r(CC) = 1.535, r(CH) = 1.094 angstrom, HCC = 111.2 deg.
  const double c = 0.5 * 1.535;
  // 180 - 111.2 = 68.8 degrees is the angle between CH and the outward CC axis, giving rad =
  // 1.0200 and zh = 0.7675 + 0.3956 = 1.1631.
  const double rad = 1.094 * std::sin((180 - 111.2) * deg);
  const double zh = c + 1.094 * std::cos((180 - 111.2) * deg);
  Mol m;
  m.add(6, 0, 0, c);
  m.add(6, 0, 0, -c);
  for (int k = 0; k < 3; ++k) {
    // The 60 degree offset staggers the two ends: inversion takes the angle a to a + 180, which is
    // again one of the angles b.
    const double a = k * 120 * deg, b = a + 60 * deg;
    m.add(1, rad * std::cos(a), rad * std::sin(a), zh);
    m.add(1, rad * std::cos(b), rad * std::sin(b), -zh);
  }
  return m;
}

// Inversion-symmetric set with no other element (bohr).
inline Mol inversion_only() {
  // Each pair gets its own atomic number, 1 to 3, so a symmetry operation can only map a pair onto
  // itself.
  const double p[3][3] = {{1.0, 0.3, -0.4}, {-0.2, 1.1, 0.5}, {0.7, -0.6, 0.9}};
  Mol m;
  for (int k = 0; k < 3; ++k) {
    m.add(k + 1, p[k][0], p[k][1], p[k][2], 1.0);
    m.add(k + 1, -p[k][0], -p[k][1], -p[k][2], 1.0);
  }
  return m;
}

// The radius is in bohr, because the points are added with unit 1.0. The first vertex lies on the
// x axis, and k = 0 gives an empty molecule.
inline Mol regular_polygon(int k, double radius) {
  Mol m;
  for (int i = 0; i < k; ++i)
    m.add(6, radius * std::cos(2 * M_PI * i / k), radius * std::sin(2 * M_PI * i / k), 0, 1.0);
  return m;
}

// Random rotation (from a random unit quaternion) and random atom order.
inline Mol rotate_and_permute(const Mol& m, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  double q[4];
  double len = 0;
  for (double& v : q) {
    v = g(rng);
    len += v * v;
  }
  // len still holds the sum of squares here. R below is orthogonal only for a unit quaternion, so
  // this division must come first.
  for (double& v : q) v /= std::sqrt(len);
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // This quaternion has its scalar part first and R is indexed [row][column], unlike the
  // scalar-last, column-stored convention of the point-set routines.
  const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  std::vector<int> perm(m.n());
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  Mol r;
  // Atom i of the result is atom perm[i] of the input, for both number and position. The rotation
  // is about the origin, so a centred molecule stays centred.
  for (int i = 0; i < m.n(); ++i) {
    const double* p = &m.xyz[3 * perm[i]];
    r.z.push_back(m.z[perm[i]]);
    for (int a = 0; a < 3; ++a) r.xyz.push_back(R[a][0] * p[0] + R[a][1] * p[1] + R[a][2] * p[2]);
  }
  return r;
}

} // namespace talvero::test
