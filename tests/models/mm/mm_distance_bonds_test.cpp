// Distance bonds of the atom typing: the cell-list lists equal those of the
// plain all-pairs test (partners in increasing order) on a random cluster, a
// lattice whose neighbours sit exactly at the pair radius on cell faces, two
// far-apart groups, coincident atoms and a single atom.
#include "models/mm/mm_typing.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace talvero::mm_distance_bonds_test {
namespace {

struct Cluster {
  std::vector<int> z;
  std::vector<double> x;
  void add(int e, double a, double b, double c) {
    z.push_back(e);
    x.insert(x.end(), {a, b, c});
  }
  int n() const { return static_cast<int>(z.size()); }
};

struct Lists {
  std::vector<int> offsets, counts, partner;
  int total = 0;
  bool operator==(const Lists&) const = default;
};

// The all-pairs reference: i > j bonded when r^2 <= R^2 (R > 0).
Lists all_pairs(const Cluster& c, const double* pair_radius) {
  const int n = c.n();
  std::vector<std::vector<int>> adj(n);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double R = pair_radius[mm_element_pair(c.z[i], c.z[j])];
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double d = c.x[3 * i + k] - c.x[3 * j + k];
        r2 += d * d;
      }
      if (R > 0.0 && r2 <= R * R) {
        adj[j].push_back(i);
        adj[i].push_back(j);
      }
    }
  Lists l;
  l.offsets.push_back(0);
  for (int i = 0; i < n; ++i) {
    for (int j : adj[i]) l.partner.push_back(j);
    l.counts.push_back(static_cast<int>(adj[i].size()));
    l.offsets.push_back(static_cast<int>(l.partner.size()));
  }
  l.total = static_cast<int>(l.partner.size());
  return l;
}

Lists distance_bonds(const Cluster& c, const double* pair_radius) {
  const int n = c.n();
  Lists l;
  l.offsets.assign(n + 1, -7);
  l.counts.assign(n, -7);
  l.total = mm_distance_bonds(nullptr, l.offsets.data(), l.counts.data(), c.z.data(), c.x.data(),
                              pair_radius, n);
  l.partner.assign(l.total, -7);
  EXPECT_EQ(mm_distance_bonds(l.partner.data(), l.offsets.data(), nullptr, c.z.data(), c.x.data(),
                              pair_radius, n),
            l.total);
  return l;
}

std::unique_ptr<mmfrag_rec> radii() {
  auto t = std::make_unique<mmfrag_rec>();
  const struct {
    int a, b;
    double R;
  } pairs[] = {{1, 1, 1.5}, {1, 6, 2.1}, {1, 8, 1.9}, {6, 6, 2.0}, {6, 8, 1.75}, {8, 8, 1.25}};
  for (const auto& p : pairs) t->pair_radius[mm_element_pair(p.a, p.b)] = p.R;
  return t; // helium (2) has no radius: it bonds to nothing
}

TEST(MmDistanceBonds, CellListEqualsAllPairs) {
  const auto t = radii();
  std::mt19937 gen(78);
  std::uniform_real_distribution<double> box(-15.0, 15.0);
  const int elements[] = {1, 1, 6, 8, 2};
  Cluster random;
  for (int i = 0; i < 3000; ++i)
    random.add(elements[gen() % 5], box(gen), box(gen), box(gen));

  // Carbon lattice of spacing 2 (the largest radius): every neighbour at
  // exactly the radius, on the faces of cells of that edge.
  Cluster lattice;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 6; ++c) lattice.add(6, 2.0 * a - 3.25, 2.0 * b, 2.0 * c + 0.5);

  Cluster far;
  for (int i = 0; i < 40; ++i) {
    const double s = i < 20 ? 0.0 : 1.0e6;
    far.add(i % 2 ? 1 : 6, s + box(gen) / 5, box(gen) / 5, s - box(gen) / 5);
  }
  Cluster same;
  for (int i = 0; i < 30; ++i) same.add(i % 3 ? 1 : 8, 1.5, -2.0, 0.25);
  Cluster single;
  single.add(8, 0.0, 0.0, 0.0);
  Cluster none;

  const struct {
    const char* name;
    const Cluster& c;
    int total; // -1: as the reference finds
  } cases[] = {{"random", random, -1},
               {"lattice", lattice, 2 * 3 * 6 * 6 * 5},
               {"far", far, -1},
               {"same point", same, 30 * 29},
               {"single", single, 0},
               {"empty", none, 0}};
  for (const auto& k : cases) {
    const Lists ref = all_pairs(k.c, t->pair_radius);
    const Lists got = distance_bonds(k.c, t->pair_radius);
    EXPECT_EQ(got, ref) << k.name;
    if (k.total >= 0) {
      EXPECT_EQ(got.total, k.total) << k.name;
    }
  }
  // The random cluster has bonds of every kind (the test is not empty).
  EXPECT_GT(all_pairs(random, t->pair_radius).total, 3000);
}

} // namespace
} // namespace talvero::mm_distance_bonds_test
