// Redundant internal coordinates from the bond graph of one geometry, or of
// two geometries of the same atoms (union of the bonds, every geometric test
// applied to both).
#include "geometry/coordinates/ic_generation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "runtime/run.hpp"

namespace talvero {
namespace {

constexpr int kMaxNeighbours = 64;
// A kept bond stays while it is at most this much longer than it was: a
// bond that grows past its length limit on the way to a minimum stays, one
// that breaks (a chain falling apart) leaves the graph.
constexpr double kKeptBondStretch = 1.25;

struct Generator {
  const double* x1;
  const double* x2; // null for one geometry
  int natom;
  int max_k;
  int* list;
  int count = 0;
  std::vector<int> nb;  // natom x 64
  std::vector<int> cnt; // natom

  const int* neighbours(int a) const { return nb.data() + kMaxNeighbours * a; }
  bool bonded(int a, int b) const {
    for (int p = 0; p < cnt[a]; ++p)
      if (neighbours(a)[p] == b)
        return true;
    return false;
  }
  // a-b-c nearly straight (sine at most t) in either geometry.
  bool collinear(int a, int b, int c, double t) const {
    auto test = [&](const double* x) {
      return vec_linear_angle_test(x + 3 * a, x + 3 * b, x + 3 * c, t) != 0;
    };
    return test(x1) || (x2 && test(x2));
  }
  // Normalised triple product of a..d above t in either geometry.
  bool flat_test_fails(int a, int b, int c, int d, double t) const {
    auto test = [&](const double* x) {
      return vec_planarity_test(x + 3 * a, x + 3 * b, x + 3 * c, x + 3 * d, t) == 0;
    };
    return test(x1) || (x2 && test(x2));
  }
  void append(int kind, int i, int j, int k, int l) {
    int* r = list + 5 * count;
    r[0] = kind;
    r[1] = i;
    r[2] = j;
    r[3] = k;
    r[4] = l;
    ++count;
    if (count > max_k) {
      std::printf("MaxK=%d\n", max_k);
      std::fflush(stdout);
      run_abort();
    }
  }
  bool centre(int a) const {
    if (cnt[a] != 2)
      return false;
    const int c = neighbours(a)[0], d = neighbours(a)[1];
    return collinear(c, a, d, 0.25) && !bonded(c, d);
  }
  // The chain atom after cur when coming from prev.
  int next_in_chain(int cur, int prev) const {
    return neighbours(cur)[0] == prev ? neighbours(cur)[1] : neighbours(cur)[0];
  }

  void bonds() {
    for (int j = 0; j < natom; ++j)
      for (int p = 0; p < cnt[j]; ++p)
        if (neighbours(j)[p] < j)
          append(1, neighbours(j)[p], j, -1, -1);
  }

  void angles(double t) {
    for (int j = 0; j < natom; ++j)
      for (int p = 0; p < cnt[j]; ++p)
        for (int q = 0; q < p; ++q) {
          const int c = neighbours(j)[p], d = neighbours(j)[q];
          if (!collinear(d, j, c, t))
            append(2, d, j, c, -1);
        }
  }

  void bond_torsions() {
    for (int j = 0; j < natom; ++j)
      for (int p = 0; p < cnt[j]; ++p) {
        const int c = neighbours(j)[p];
        if (c >= j)
          continue;
        for (int q = 0; q < cnt[j]; ++q) {
          const int d = neighbours(j)[q];
          if (d == c || collinear(c, j, d, 0.25))
            continue;
          for (int r = 0; r < cnt[c]; ++r) {
            const int e = neighbours(c)[r];
            if (e == j || e == d)
              continue;
            if (collinear(e, c, j, 0.25) || bonded(d, e))
              continue;
            append(3, e, c, j, d);
          }
        }
      }
  }

  void out_of_plane() {
    for (int j = 0; j < natom; ++j)
      for (int p = 0; p < cnt[j]; ++p)
        for (int q = 0; q < cnt[j]; ++q) {
          const int c = neighbours(j)[p], d = neighbours(j)[q];
          if (p == q || collinear(d, j, c, 0.25))
            continue;
          for (int r = 0; r < cnt[j]; ++r) {
            const int f = neighbours(j)[r];
            if (r == p || r == q)
              continue;
            if (collinear(f, j, c, 0.25) || flat_test_fails(f, j, c, d, 0.5))
              continue;
            append(3, f, j, c, d);
          }
        }
  }

  void bend_pair(int o, int e, int c, int n) {
    append(4, o, e, c, n);
    append(5, o, e, c, n);
  }

  void linear_chains() {
    std::vector<char> visited(static_cast<std::size_t>(natom), 0);
    std::vector<int> chain;
    for (int s = 0; s < natom; ++s) {
      if (visited[s] || !centre(s))
        continue;
      // Walk to one end of the chain.
      int prev = s, cur = neighbours(s)[0];
      for (int guard = 0; centre(cur) && guard < natom; ++guard) {
        const int next = next_in_chain(cur, prev);
        prev = cur;
        cur = next;
      }
      const int e1 = cur;
      // Walk back to the other end, recording the centres.
      chain.assign(1, e1);
      cur = prev;
      prev = e1;
      for (int guard = 0; centre(cur) && guard < natom; ++guard) {
        visited[cur] = 1;
        chain.push_back(cur);
        const int next = next_in_chain(cur, prev);
        prev = cur;
        cur = next;
      }
      const int e2 = cur;
      chain.push_back(e2);
      const int m = static_cast<int>(chain.size()) - 2;
      if (m < 1) {
        visited[s] = 1;
        continue;
      }
      // Torsions across the chain.
      for (int p = 0; p < cnt[e2]; ++p) {
        const int f = neighbours(e2)[p];
        if (collinear(e1, e2, f, 0.25))
          continue;
        for (int q = 0; q < cnt[e1]; ++q) {
          const int g = neighbours(e1)[q];
          if (g == f || collinear(g, e1, e2, 0.25))
            continue;
          append(3, g, e1, e2, f);
        }
      }
      // Bend pairs referred to the neighbours of either end.
      for (int k = 1; k <= m; ++k)
        for (int p = 0; p < cnt[e1]; ++p) {
          const int o = neighbours(e1)[p];
          if (!collinear(o, e1, chain[k], 0.25))
            bend_pair(o, e1, chain[k], chain[k + 1]);
        }
      for (int k = m; k >= 1; --k)
        for (int p = 0; p < cnt[e2]; ++p) {
          const int o = neighbours(e2)[p];
          if (!collinear(o, e2, chain[k], 0.25))
            bend_pair(o, e2, chain[k], chain[k - 1]);
        }
      // The whole molecule is the chain: fixed reference axis.
      if (cnt[e1] <= 1 && cnt[e2] <= 1)
        for (int k = 1; k <= m; ++k)
          bend_pair(e1, e1, chain[k], chain[k + 1]);
    }
  }

  // Three mutually bonded atoms with no other partner that lie (nearly) on a
  // line: their angles are all skipped as collinear and the middle atom is
  // no chain centre (its neighbours are bonded), so the three bonds would
  // leave the bend without any coordinate (t: the angle threshold, so this
  // happens exactly where the angle at the middle atom is left out). The
  // middle atom gets a bend pair about a fixed reference axis, as a
  // whole-molecule linear chain does.
  void flat_triangles(double t) {
    for (int j = 0; j < natom; ++j) {
      if (cnt[j] != 2)
        continue;
      const int c = neighbours(j)[0], d = neighbours(j)[1];
      if (cnt[c] != 2 || cnt[d] != 2 || !bonded(c, d) || !collinear(c, j, d, t))
        continue;
      // j is the middle atom when the two bonds point apart.
      double dot = 0.0;
      for (int a = 0; a < 3; ++a)
        dot += (x1[3 * c + a] - x1[3 * j + a]) * (x1[3 * d + a] - x1[3 * j + a]);
      if (dot < 0.0)
        bend_pair(c, c, j, d);
    }
  }

  // The bonds of the geometry kept that are stretched in x1 by at most
  // kKeptBondStretch, in their table order.
  void keep_bonds(const int* Z, const double* kept) {
    mol_connect(nb.data(), cnt.data(), kept, Z, natom, kMaxNeighbours);
    auto distance = [](const double* x, int a, int b) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k)
        s += (x[3 * a + k] - x[3 * b + k]) * (x[3 * a + k] - x[3 * b + k]);
      return std::sqrt(s);
    };
    for (int a = 0; a < natom; ++a) {
      int* row = nb.data() + kMaxNeighbours * a;
      int m = 0;
      for (int p = 0; p < cnt[a]; ++p)
        if (distance(x1, a, row[p]) <= kKeptBondStretch * distance(kept, a, row[p]))
          row[m++] = row[p];
      std::fill(row + m, row + cnt[a], -1);
      cnt[a] = m;
    }
  }

  // kept: a geometry whose bonds join the bond graph before those of x1
  // (no geometric test is applied to it); null for none.
  int run(const int* Z, const double* kept = nullptr) {
    nb.assign(static_cast<std::size_t>(natom) * kMaxNeighbours, -1);
    cnt.assign(static_cast<std::size_t>(natom), 0);
    if (kept)
      keep_bonds(Z, kept);
    mol_connect(nb.data(), cnt.data(), x1, Z, natom, kMaxNeighbours);
    if (x2)
      mol_connect(nb.data(), cnt.data(), x2, Z, natom, kMaxNeighbours);
    bonds();
    angles(x2 ? 0.001 : 0.1);
    bond_torsions();
    out_of_plane();
    linear_chains();
    flat_triangles(x2 ? 0.001 : 0.1);
    list[5 * count] = 0;
    for (int s = 1; s < 5; ++s)
      list[5 * count + s] = -1;
    return count;
  }
};

} // namespace

int ic_generate_coordinates(int* list, const double* coords, const int* Z, int N, int max_k) {
  Generator g{coords, nullptr, N, max_k, list, 0, {}, {}};
  return g.run(Z);
}

int ic_generate_coordinates_keeping_bonds(int* list, const double* coords, const double* kept,
                                          const int* Z, int N, int max_k) {
  Generator g{coords, nullptr, N, max_k, list, 0, {}, {}};
  return g.run(Z, kept);
}

int ic_generate_coordinates_two_structures(int* list, const double* coords1, const double* coords2,
                                           const int* Z, int N, int max_k) {
  Generator g{coords1, coords2, N, max_k, list, 0, {}, {}};
  return g.run(Z);
}

} // namespace talvero
