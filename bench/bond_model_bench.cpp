// Bond-model energy, energy-plus-gradient and Hessian times for alkane
// chains and water clusters of about 10 to 120 atoms with the synthetic
// parameter sets of the tests, the Hessian memory, and the growth exponent
// between the smallest and the largest system (one process). Run: build/bench/bond_model_bench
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
        s.xyz.insert(
            s.xyz.end(),
            {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a), c[1] + 1.43 * std::sin(a), c[2] + 1.11,
             c[0] - 1.43 * std::cos(a), c[1] - 1.43 * std::sin(a), c[2] + 1.11});
      }
  return s;
}

// Energy and energy+gradient times of every system, Hessian times of those
// up to hessian_atoms atoms (3N gradient passes of the dual scalar), and the
// growth exponents between the first and the last system.
void measure(const char* name, const std::vector<System>& systems, const bmdata_rec* r,
             int hessian_atoms) {
  std::printf("\n%s\n  atoms   energy (s)   energy+gradient (s)   Hessian (s)   Hessian (MB)\n",
              name);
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
    std::printf("  %5d   %10.5f   %10.5f", na, te, tg);
    if (na <= hessian_atoms) {
      const std::size_t n3 = 3 * static_cast<std::size_t>(na);
      std::vector<double> H(n3 * (n3 + 1) / 2);
      const double th = bench::best_seconds(
          [&] {
            bm_energy({.energy = &E, .gradient = g.data(), .hessian = H.data()}, s.xyz.data(),
                      s.z.data(), r, 0, na, 0);
          },
          1);
      // The packed result and the full 3N x 3N matrix it is symmetrised from.
      std::printf("   %10.4f   %10.3f", th, (H.size() + n3 * n3) * 8 / 1048576.0);
    }
    std::printf("\n");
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
  // valence angles added, then every term (the four-body term visits all
  // quadruples: the small systems only).
  const std::string sets[3] = {test::kBmPairTerms, test::kBmPairTerms + test::kBmAngleTerms,
                               test::kBmPairTerms + test::kBmAngleTerms + test::kBmEveryTerm};
  const char* names[3] = {"pair terms", "pair terms and angles", "every term"};
  const int hessian_atoms[3] = {62, 32, 12};
  for (int k = 0; k < 3; ++k) {
    std::FILE* f = test::text_file(test::bm_group(sets[k]));
    bmdata_rec* r = bm_read_params(f, "bmdata", 0);
    std::fclose(f);
    if (!r) return 1;
    std::printf("\n== %s", names[k]);
    const std::size_t keep = k == 2 ? 3 : 4;
    measure("alkanes CnH2n+2", {alkanes.begin(), alkanes.begin() + keep}, r, hessian_atoms[k]);
    measure("water clusters", {waters.begin(), waters.begin() + keep}, r, hessian_atoms[k]);
    mem(r, 0, -1);
  }
  return 0;
}
