// Timing of point-group detection and symmetrisation on symmetric clusters.
//
//   point_group_bench [max_atoms]
//
// Clusters of 10 to 300 atoms (default limit 300), all of one element unless
// said: shells of icosahedral and octahedral point sets, fullerene-like cages
// and stacks of regular polygons. Each cluster is turned by a random rotation,
// its atoms renumbered and moved by up to 1e-5 bohr, then
//   detect     = sym_find_point_group (t = 0.01, largest axis order 20);
//   symmetrise = frame rotation, generators, closure, elements, orbits
//                (sym_unique_atoms) and the projection/expansion of the
//                coordinates, as the molecule reader runs them.
// Times are the best of repeated runs (each figure covers >= 0.2 s, at least
// one run). For the largest clusters the detection is split into its searches
// (three-fold axes, the k-fold scan from 20 down to 4, two-fold axes, mirror
// planes, one accepted operation test) to show where the time goes; the
// k-fold scan runs only for groups without several three-fold axes, the
// two-fold and plane searches with their caps of the group's branch.
#include "molecule/point_group_detection.hpp"
#include "molecule/point_group_operations.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvero;

constexpr double phi = 1.6180339887498949;
constexpr double tol = 0.01;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best time of fn in seconds over repeats covering at least 0.2 s.
double best_time(const std::function<void()>& fn) {
  double best = 1e300, total = 0;
  int runs = 0;
  while (runs < 1 || (total < 0.2 && runs < 1000)) {
    const double t0 = now();
    fn();
    const double dt = now() - t0;
    best = std::min(best, dt);
    total += dt;
    ++runs;
  }
  return best;
}

struct Cluster {
  std::string name;
  std::vector<int> z;
  std::vector<double> xyz;
  int n() const { return static_cast<int>(z.size()); }
};

// Adds the distinct images of p under the group (letter, order, suffix).
void add_orbit(Cluster& c, int letter, int order, int suffix, const double* p, int type) {
  double gens[27];
  int origin_only = 0;
  const int ng = sym_group_generators(gens, origin_only, letter, order, suffix);
  std::vector<double> ops(9 * sym_max_operations);
  const int m = sym_group_closure(ops.data(), gens, ng);
  const std::size_t first = c.z.size();
  for (int k = 0; k < m; ++k) {
    const double* M = &ops[9 * k];
    const double q[3] = {M[0] * p[0] + M[3] * p[1] + M[6] * p[2],
                         M[1] * p[0] + M[4] * p[1] + M[7] * p[2],
                         M[2] * p[0] + M[5] * p[1] + M[8] * p[2]};
    bool seen = false;
    for (std::size_t j = first; j < c.z.size() && !seen; ++j) {
      const double dx = q[0] - c.xyz[3 * j], dy = q[1] - c.xyz[3 * j + 1],
                   dz = q[2] - c.xyz[3 * j + 2];
      seen = dx * dx + dy * dy + dz * dz < 1e-12;
    }
    if (seen) continue;
    c.z.push_back(type);
    c.xyz.insert(c.xyz.end(), q, q + 3);
  }
}

void scale_to(double* p, const double* dir, double r) {
  const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (int k = 0; k < 3; ++k) p[k] = r * dir[k] / len;
}

// Direction of a point whose orbit under the group has `size` points: on
// an axis or in a plane of the group with that orbit size, or general.
// `variant` picks another general point for repeated orbits.
void orbit_direction(double* d, int letter, int suffix, int size, int variant) {
  double gens[27];
  int origin_only = 0;
  const int ng = sym_group_generators(gens, origin_only, letter, 0, suffix);
  std::vector<double> ops(9 * sym_max_operations);
  const int m = sym_group_closure(ops.data(), gens, ng);
  std::vector<double> el(3 * m);
  std::vector<int> kinds(m), class_of(m), ckind(m + 2), csize(m + 2), cnu(m + 2);
  const int ne = sym_group_elements(el.data(), ops.data(), kinds.data(), class_of.data(),
                                    ckind.data(), csize.data(), cnu.data(), m);
  const double general[3] = {0.61, 0.27 + 0.11 * variant, 0.83};
  for (int e = 0; e < ne; ++e) {
    if (cnu[class_of[e]] != size) continue;
    const double* a = &el[3 * e];
    if (kinds[e] >= 2) {
      for (int k = 0; k < 3; ++k) d[k] = a[k];
    } else {
      // A generic direction projected into the plane.
      const double p = general[0] * a[0] + general[1] * a[1] + general[2] * a[2];
      for (int k = 0; k < 3; ++k) d[k] = general[k] - p * a[k];
    }
    return;
  }
  for (int k = 0; k < 3; ++k) d[k] = general[k];
}

// Shells of orbits of the given sizes around the origin, one element.
Cluster shells(const std::string& name, int letter, const std::vector<int>& sizes, double r0,
               double step) {
  Cluster c;
  c.name = name;
  double radius = r0;
  int variant = 0;
  for (int size : sizes) {
    double d[3], p[3];
    orbit_direction(d, letter, 'h', size, variant++);
    scale_to(p, d, radius);
    add_orbit(c, letter, 0, 'h', p, 6);
    radius += step;
  }
  return c;
}

// Icosahedral shells: orbits of 12, 20, 30 (axes), 60 (mirror plane) and
// 120 atoms.
Cluster icosahedral(const std::string& name, const std::vector<int>& sizes, double step = 2.3) {
  return shells(name, 'I', sizes, 4.0, step);
}

// Octahedral shells: orbits of 6, 8, 12 (axes), 24 (mirror plane) and 48.
Cluster octahedral(const std::string& name, const std::vector<int>& sizes) {
  return shells(name, 'O', sizes, 3.0, 2.1);
}

// Truncated icosahedron (C60) with edge 2.7 bohr; optional inner cages.
Cluster fullerene(const std::string& name, bool with_core) {
  Cluster c;
  c.name = name;
  const double s = 2.7 / 2.0;
  const double base[3][3] = {{0, 1, 3 * phi}, {1, 2 + phi, 2 * phi}, {phi, 2, phi * phi * phi}};
  for (const auto& b : base)
    for (int sx = -1; sx <= 1; sx += 2)
      for (int sy = -1; sy <= 1; sy += 2)
        for (int sz = -1; sz <= 1; sz += 2)
          for (int rot = 0; rot < 3; ++rot) {
            const double v[3] = {sx * b[0] * s, sy * b[1] * s, sz * b[2] * s};
            const double q[3] = {v[rot % 3], v[(rot + 1) % 3], v[(rot + 2) % 3]};
            bool seen = false;
            for (int j = 0; j < c.n() && !seen; ++j) {
              const double dx = q[0] - c.xyz[3 * j], dy = q[1] - c.xyz[3 * j + 1],
                           dz = q[2] - c.xyz[3 * j + 2];
              seen = dx * dx + dy * dy + dz * dz < 1e-12;
            }
            if (seen) continue;
            c.z.push_back(6);
            c.xyz.insert(c.xyz.end(), q, q + 3);
          }
  if (with_core) {
    // Endohedral core of another element in the same orientation: an
    // icosahedron (0, +-1, +-phi) and a dodecahedron (+-1, +-1, +-1),
    // (0, +-phi, +-1/phi), each with its cyclic permutations.
    const double core[3][3] = {{0, 1.2, 1.2 * phi}, {2.4, 2.4, 2.4}, {0, 2.4 * phi, 2.4 / phi}};
    for (int b = 0; b < 3; ++b)
      for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2)
          for (int sz = -1; sz <= 1; sz += 2)
            for (int rot = 0; rot < 3; ++rot) {
              const double v[3] = {sx * core[b][0], sy * core[b][1], sz * core[b][2]};
              const double q[3] = {v[rot % 3], v[(rot + 1) % 3], v[(rot + 2) % 3]};
              bool seen = false;
              for (int j = 0; j < c.n() && !seen; ++j) {
                const double dx = q[0] - c.xyz[3 * j], dy = q[1] - c.xyz[3 * j + 1],
                             dz = q[2] - c.xyz[3 * j + 2];
                seen = dx * dx + dy * dy + dz * dz < 1e-12;
              }
              if (seen) continue;
              c.z.push_back(5);
              c.xyz.insert(c.xyz.end(), q, q + 3);
            }
  }
  return c;
}

// Stack of regular k-gons along z, layers 2.5 bohr apart, centred; each layer
// turned by `twist` of the polygon's angle relative to the one below.
Cluster polygon_stack(const std::string& name, int k, int layers, double twist) {
  Cluster c;
  c.name = name;
  const double r = 1.5 + 0.45 * k;
  for (int l = 0; l < layers; ++l) {
    const double zl = 2.5 * (l - 0.5 * (layers - 1));
    for (int i = 0; i < k; ++i) {
      const double a = 2 * M_PI * (i + twist * l) / k;
      c.z.push_back(6);
      c.xyz.insert(c.xyz.end(), {r * std::cos(a), r * std::sin(a), zl});
    }
  }
  return c;
}

void centre(std::vector<double>& xyz, int n) {
  double c[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += xyz[3 * i + k] / n;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) xyz[3 * i + k] -= c[k];
}

// Random rotation, renumbering and a displacement of up to 1e-5 bohr.
Cluster scramble(const Cluster& c, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_real_distribution<double> u(-1e-5, 1e-5);
  double q[4], len = 0;
  for (double& v : q) {
    v = g(rng);
    len += v * v;
  }
  for (double& v : q) v /= std::sqrt(len);
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  std::vector<int> perm(c.n());
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  Cluster r;
  r.name = c.name;
  for (int i = 0; i < c.n(); ++i) {
    const double* p = &c.xyz[3 * perm[i]];
    r.z.push_back(c.z[perm[i]]);
    for (int a = 0; a < 3; ++a)
      r.xyz.push_back(R[a][0] * p[0] + R[a][1] * p[1] + R[a][2] * p[2] + u(rng));
  }
  centre(r.xyz, r.n());
  return r;
}

struct SymResult {
  int orbits = -1;
  double error = 0;
};

// Symmetrisation as the molecule reader runs it, after detection.
SymResult symmetrise(const Cluster& c, const double* frame, int letter, int order, int suffix) {
  const int n = c.n();
  std::vector<double> xyz(3 * n);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      xyz[3 * i + a] = frame[3 * a] * c.xyz[3 * i] + frame[3 * a + 1] * c.xyz[3 * i + 1] +
                       frame[3 * a + 2] * c.xyz[3 * i + 2];
  double gens[27];
  int origin_only = 0;
  const int ng = sym_group_generators(gens, origin_only, letter, order, suffix);
  std::vector<double> ops(9 * sym_max_operations);
  const int m = sym_group_closure(ops.data(), gens, ng);
  std::vector<double> elements(3 * m);
  std::vector<int> kinds(m), class_of(m), ckind(m + 2), csize(m + 2), cnu(m + 2);
  const int ne = sym_group_elements(elements.data(), ops.data(), kinds.data(), class_of.data(),
                                    ckind.data(), csize.data(), cnu.data(), m);
  std::vector<double> maps(9 * n);
  std::vector<int> unique(n), offsets(n + 1);
  SymResult r;
  r.orbits = sym_unique_atoms(tol, maps.data(), unique.data(), offsets.data(), xyz.data(),
                              c.z.data(), ops.data(), elements.data(), kinds.data(),
                              class_of.data(), cnu.data(), m, ne, origin_only, n);
  if (r.orbits < 0) return r;
  std::vector<double> params(offsets[r.orbits], 0.0);
  sym_project_unique(params.data(), xyz.data(), maps.data(), unique.data(), offsets.data(), n);
  for (double& v : xyz) v = -v;
  sym_expand_unique(xyz.data(), params.data(), maps.data(), unique.data(), offsets.data(), n);
  for (int i = 0; i < n; ++i)
    r.error =
        std::max(r.error, std::sqrt(xyz[3 * i] * xyz[3 * i] + xyz[3 * i + 1] * xyz[3 * i + 1] +
                                    xyz[3 * i + 2] * xyz[3 * i + 2]));
  std::fill(xyz.begin(), xyz.end(), 0.0);
  sym_expand_unique(xyz.data(), params.data(), maps.data(), unique.data(), offsets.data(), n);
  return r;
}

// Times of the searches that make up the detection.
void breakdown(const Cluster& c) {
  const int n = c.n();
  const int* z = c.z.data();
  const double* p = c.xyz.data();
  std::vector<double> out(3 * 32);
  int c3 = 0, scan = 0, c2 = 0, planes = 0;
  const double t3 =
      best_time([&] { c3 = sym_find_rotation_axes(tol, out.data(), z, p, nullptr, 3, n, 11); });
  const double tk = best_time([&] {
    scan = 0;
    for (int k = 20; k >= 4; --k)
      scan += sym_find_rotation_axes(tol, out.data(), z, p, nullptr, k, n, 2);
  });
  const double t2 =
      best_time([&] { c2 = sym_find_rotation_axes(tol, out.data(), z, p, nullptr, 2, n, 16); });
  const double tp =
      best_time([&] { planes = sym_find_mirror_planes(tol, out.data(), z, p, nullptr, n, 16); });
  double M[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  const double top = best_time([&] { sym_is_symmetry_op(tol, z, p, M, n); });
  std::printf("   %-22s 3-fold %8.2f ms (%2d)  k=20..4 scan %8.2f ms (%2d)  2-fold %8.2f ms (%2d)"
              "  planes %8.2f ms (%2d)  inversion test %6.3f ms\n",
              c.name.c_str(), 1e3 * t3, c3, 1e3 * tk, scan, 1e3 * t2, c2, 1e3 * tp, planes,
              1e3 * top);
}

} // namespace

int main(int argc, char** argv) {
  const int limit = argc > 1 ? std::atoi(argv[1]) : 300;
  std::vector<Cluster> clusters = {
      icosahedral("icosahedron", {12}),
      icosahedral("ico 12+20", {12, 20}),
      icosahedral("ico 12+20+30", {12, 20, 30}),
      icosahedral("ico 12+20+30+60", {12, 20, 30, 60}),
      icosahedral("ico 120+60", {120, 60}),
      icosahedral("ico 120+60+30+20+12", {120, 60, 30, 20, 12}),
      icosahedral("ico 120+120+60", {120, 120, 60}),
      icosahedral("ico 120+120+60 1 sphere", {120, 120, 60}, 0.0),
      octahedral("octa 6+8", {6, 8}),
      octahedral("octa 6+8+12+24", {6, 8, 12, 24}),
      octahedral("octa 48+24+12+8+6", {48, 24, 12, 8, 6}),
      octahedral("octa 48x2+24+12+8+6", {48, 48, 24, 12, 8, 6}),
      octahedral("octa 48x5+24+12+8+6", {48, 48, 48, 48, 48, 24, 12, 8, 6}),
      fullerene("C60", false),
      fullerene("C60 + B32 core", true),
      polygon_stack("5-gon x2 (D5h)", 5, 2, 0.0),
      polygon_stack("6-gon x10 (D6h)", 6, 10, 0.0),
      polygon_stack("12-gon x10 (D12d)", 12, 10, 0.5),
      polygon_stack("20-gon x6 (D20h)", 20, 6, 0.0),
      polygon_stack("10-gon x30 (D10h)", 10, 30, 0.0),
      polygon_stack("20-gon x14 stagg. (D20d)", 20, 14, 0.5),
      polygon_stack("20-gon x15 stagg. (D20h)", 20, 15, 0.5),
  };
  std::printf("point-group detection and symmetrisation, t = %g, largest axis order 20\n", tol);
  std::printf("%-24s %5s %6s %6s %12s %14s %7s %10s\n", "cluster", "atoms", "group", "frames",
              "detect[ms]", "symmetrise[ms]", "unique", "d[bohr]");
  std::vector<Cluster> large;
  for (const Cluster& base : clusters) {
    if (base.n() > limit) continue;
    const Cluster c = scramble(base, 7u + static_cast<unsigned>(base.n()));
    int letter = 0, order = 0, suffix = 0, nf = 0;
    double frames[54];
    const double td = best_time([&] {
      nf = sym_find_point_group(tol, letter, order, suffix, frames, c.z.data(), c.xyz.data(), c.n(),
                                20);
    });
    SymResult sr;
    double ts = 0;
    if (nf > 0) ts = best_time([&] { sr = symmetrise(c, frames, letter, order, suffix); });
    std::printf("%-24s %5d %6s %6d %12.3f %14.3f %7d %10.2e\n", c.name.c_str(), c.n(),
                sym_point_group_name(letter, order, suffix), nf, 1e3 * td, 1e3 * ts, sr.orbits,
                sr.error);
    std::fflush(stdout);
    if (c.n() >= 240) large.push_back(c);
  }
  if (!large.empty()) {
    std::printf("\nsearches inside the detection (largest clusters):\n");
    for (const Cluster& c : large) breakdown(c);
  }
  return 0;
}
