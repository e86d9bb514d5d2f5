// Bond-model energy and energy-plus-gradient times for alkane chains and
// water clusters of about 10 to 120 atoms with the synthetic parameter set of
// the tests, and the growth exponent between the smallest and the largest
// system (one process). Run: build/bench/bond_model_bench
#include "models/bond_model/bm_energy.hpp"
#include "models/model_parameters.hpp"
#include "runtime/memory_stack.hpp"

#include "bench_support.hpp"
#include "bond_model_data.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace talvero;

struct System {
  std::vector<int> z;
  std::vector<double> xyz;
};

System from_atoms(const std::vector<bench::Atom>& atoms) {
  System s;
  for (const bench::Atom& a : atoms) {
    s.z.push_back(a.z);
    s.xyz.insert(s.xyz.end(), {a.x, a.y, a.zc});
  }
  return s;
}

// Waters on a cubic lattice of 5.6 bohr, turned a little each.
System water_cluster(int count) {
  System s;
  int k = 0;
  for (int i = 0; k < count; ++i)
    for (int j = 0; j < 4 && k < count; ++j)
      for (int l = 0; l < 4 && k < count; ++l, ++k) {
        const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
        s.z.insert(s.z.end(), {8, 1, 1});
        s.xyz.insert(s.xyz.end(), {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a),
                                   c[1] + 1.43 * std::sin(a), c[2] + 1.11, c[0] - 1.43 * std::cos(a),
                                   c[1] - 1.43 * std::sin(a), c[2] + 1.11});
      }
  return s;
}

void measure(const char* name, const std::vector<System>& systems, const bmdata_rec* r) {
  std::printf("\n%s\n  atoms   energy (s)   energy+gradient (s)\n", name);
  double tE[2] = {0, 0}, tG[2] = {0, 0};
  int n[2] = {0, 0};
  for (std::size_t k = 0; k < systems.size(); ++k) {
    const System& s = systems[k];
    const int na = static_cast<int>(s.z.size());
    std::vector<double> g(3 * na);
    double E = 0;
    const double te = bench::best_seconds(
        [&] { bm_energy({.energy = &E}, s.xyz.data(), s.z.data(), r, 0, na, 0); }, 3);
    const double tg = bench::best_seconds(
        [&] {
          bm_energy({.energy = &E, .gradient = g.data()}, s.xyz.data(), s.z.data(), r, 0, na, 0);
        },
        3);
    std::printf("  %5d   %10.5f   %10.5f\n", na, te, tg);
    const int at = k == 0 ? 0 : 1;
    if (k == 0 || k + 1 == systems.size()) tE[at] = te, tG[at] = tg, n[at] = na;
  }
  const double span = std::log(double(n[1]) / n[0]);
  std::printf("  growth exponent: energy %.2f, energy+gradient %.2f\n",
              std::log(tE[1] / tE[0]) / span, std::log(tG[1] / tG[0]) / span);
}

} // namespace

int main() {
  test::init_runtime(64, 8);
  std::vector<System> alkanes, waters;
  for (int nc : {3, 10, 20, 40}) alkanes.push_back(from_atoms(bench::alkane(nc)));
  for (int nw : {4, 10, 20, 40}) waters.push_back(water_cluster(nw));
  // The pair and one-centre terms with the charge model, then with the
  // valence angles added.
  const std::string sets[2] = {test::kBmPairTerms, test::kBmPairTerms + test::kBmAngleTerms};
  const char* names[2] = {"pair terms", "pair terms and angles"};
  for (int k = 0; k < 2; ++k) {
    std::FILE* f = test::text_file(test::bm_group(sets[k]));
    bmdata_rec* r = bm_read_params(f, "bmdata", 0);
    std::fclose(f);
    if (!r) return 1;
    std::printf("\n== %s", names[k]);
    measure("alkanes CnH2n+2", alkanes, r);
    measure("water clusters", waters, r);
    mem(r, 0, -1);
  }
  return 0;
}
