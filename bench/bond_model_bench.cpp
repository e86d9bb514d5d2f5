// Bond-model energy, energy-plus-gradient and Hessian times for alkane
// chains and water clusters of about 10 to 120 atoms (alkanes to 194 atoms
// with narrow four-body and angle-sum weights) with the synthetic parameter
// sets of the tests (and one with those narrow weights), the Hessian memory,
// the number of bond-order evaluations, the time of each term and the
// growth exponents between the smallest and the largest system (one
// process). The Hessian is timed with the analytic kernels (the whole
// evaluation) and, for comparison, the bond-order terms' Hessian by the
// dual-scalar reference that the program used before (3N directional
// passes over the analytic gradient; the 62-atom alkane with the pair terms
// took 4.8 s that way).
// Run: build/bench/bond_model_bench (or with "long": the 194-atom alkane
// alone, with and without the null-bond skips). At load 8-9 on the shared
// 15-core machine: 0.39 s with the skips against 98.7 s without, the same
// energy and gradient to the last digit (0.88 s before the angle sums
// skipped too, their share 0.50 s). Again at load 7.7-10.6: 0.385 s
// against 99.8 s.
#include "models/bond_model/bm_bond_order.hpp"
#include "models/bond_model/bm_energy.hpp"
#include "models/bond_model/bm_terms.hpp"
#include "models/model_parameters.hpp"
#include "runtime/memory_stack.hpp"

#include "bench_support.hpp"
#include "bond_model_data.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdint>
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

// Energy and gradient time of each term alone (its energy kernel with the
// adjoints, its direct gradient kernel) at fixed per-atom sums.
struct TermTimes {
  double t[6] = {0, 0, 0, 0, 0, 0}; // sums, Eb, Ec, Eu, Ey, Ez
};
constexpr const char* kTermNames[6] = {"sums", "Eb", "Ec", "Eu", "Ey", "Ez"};

TermTimes time_terms(const System& s, const bmdata_rec* r) {
  const int n = static_cast<int>(s.z.size());
  std::vector<int> type(n);
  bm_map_types(type.data(), s.z.data(), r, n);
  const bm_system m{s.xyz.data(), type.data(), r, n};
  std::vector<double> w(13 * static_cast<std::size_t>(n) + 3 * n, 0.0);
  double* q = w.data();
  double *S = q, *so = q + n, *sa = q + 2 * n, *sb = q + 3 * n, *sc = q + 4 * n, *s8 = q + 5 * n;
  double *ds = q + 6 * n, *dso = q + 7 * n, *dsa = q + 8 * n, *ds8 = q + 9 * n, *g = q + 13 * n;
  TermTimes tt;
  tt.t[0] = bench::best_seconds(
      [&] {
        for (int k = 0; k < 6 * n; ++k) q[k] = 0;
        bm_raw_bo_sums(S, m);
        bm_bo_sums(so, sa, S, m);
        bm_weighted_bo_sums(sb, sc, so, S, m);
        bm_bo8_sums(s8, S, m);
      },
      3);
  const bm_sums_view v{S, so, sa, s8};
  double E1 = 0, E2 = 0;
  tt.t[1] = bench::best_seconds(
      [&] {
        bm_eb_energy(ds, S, m);
        bm_eb_stab_energy(dso, ds, so, S, m);
        bm_eb_gradient(g, S, m);
        bm_eb_stab_gradient(g, so, S, m);
      },
      3);
  tt.t[2] = bench::best_seconds(
      [&] {
        bm_ec_energy(ds8, dsa, dso, ds, v, m);
        bm_ec_gradient(g, v, m);
      },
      3);
  tt.t[3] = bench::best_seconds(
      [&] {
        bm_ec_extra_energy(&E1, &E2, dso, ds, so, S, m);
        bm_ec_extra_gradient(g, so, S, m);
      },
      3);
  tt.t[4] = bench::best_seconds(
      [&] {
        bm_ey_energy(ds, S, m);
        bm_ey_gradient(g, S, m);
      },
      3);
  tt.t[5] = bench::best_seconds(
      [&] {
        bm_ez_energy(&E1, &E2, dso, ds, so, S, m);
        bm_ez_gradient(g, so, S, m);
      },
      3);
  return tt;
}

// Energy and energy+gradient times of every system with the number of
// bm_bond_order calls of one energy+gradient evaluation, Hessian times and
// memory of those up to hessian_atoms atoms, the time of each term, and the
// growth exponents (slopes of log time against log N) between the first and
// the last system.
void measure(const char* name, const std::vector<System>& systems, const bmdata_rec* r,
             int hessian_atoms, int dual_atoms) {
  std::printf("\n%s\n  atoms   energy (s)   E+gradient (s)   bond orders   Hessian (s)   "
              "Hessian (MB)   dual reference (s)\n",
              name);
  double tE[2] = {0, 0}, tG[2] = {0, 0};
  TermTimes tt[2];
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
    const std::uint64_t calls0 = bm_bond_order_calls();
    bm_energy({.energy = &E, .gradient = g.data()}, s.xyz.data(), s.z.data(), r, 0, na, 0);
    const std::uint64_t calls = bm_bond_order_calls() - calls0;
    std::printf("  %5d   %10.5f   %14.5f   %11llu", na, te, tg,
                static_cast<unsigned long long>(calls));
    if (na <= hessian_atoms) {
      const std::size_t n3 = 3 * static_cast<std::size_t>(na);
      std::vector<double> H(n3 * (n3 + 1) / 2);
      const double th = bench::best_seconds(
          [&] {
            bm_energy({.energy = &E, .gradient = g.data(), .hessian = H.data()}, s.xyz.data(),
                      s.z.data(), r, 0, na, 0);
          },
          1);
      // The packed result, the six derivative and six chain column arrays
      // (3N x N each), the Hessian by the sums (6N x 6N), the 3N x 3N
      // product of the chain assembly and the two 3N x N charge-response
      // arrays: 87 N^2 doubles beside the result.
      const std::size_t N = static_cast<std::size_t>(na);
      const std::size_t doubles = H.size() + 87 * N * N;
      std::printf("   %11.4f   %12.3f", th, doubles * 8 / 1048576.0);
      if (na <= dual_atoms) {
        const double td = bench::best_seconds(
            [&] {
              for (double& x : H) x = 0;
              bm_bonded_hessian(H.data(), s.xyz.data(), s.z.data(), r, na, kBmAllTerms, true);
            },
            1);
        std::printf("   %18.4f", td);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
    const int at = k == 0 ? 0 : 1;
    if (k == 0 || k + 1 == systems.size()) {
      tE[at] = te, tG[at] = tg, n[at] = na;
      tt[at] = time_terms(s, r);
    }
  }
  const double span = std::log(double(n[1]) / n[0]);
  std::printf("  growth exponent: energy %.2f, energy+gradient %.2f\n",
              std::log(tE[1] / tE[0]) / span, std::log(tG[1] / tG[0]) / span);
  std::printf("  term (energy+gradient at fixed sums): time at %d and %d atoms (s), exponent\n",
              n[0], n[1]);
  for (int t = 0; t < 6; ++t) {
    const double a = tt[0].t[t], b = tt[1].t[t];
    std::printf("    %-5s %11.6f %11.6f   %6.2f\n", kTermNames[t], a, b,
                a > 0 && b > 0 ? std::log(b / a) / span : 0.0);
  }
}

} // namespace

// The 194-atom alkane with every term on and narrow weights: energy and
// gradient time with the null-bond skips of Ez and the angle sums and
// without them (all quadruples and angles), and the largest differences of
// energy and gradient between the two.
void measure_long_alkane(const bmdata_rec* r) {
  const System s = from_atoms(bench::alkane(64));
  const int na = static_cast<int>(s.z.size());
  std::vector<double> g[2] = {std::vector<double>(3 * na), std::vector<double>(3 * na)};
  double E[2] = {0, 0}, t[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    bm_ez_skip_enabled() = k == 0;
    t[k] = bench::best_seconds(
        [&] {
          bm_energy({.energy = &E[k], .gradient = g[k].data()}, s.xyz.data(), s.z.data(), r, 0,
                    na, 0);
        },
        k == 0 ? 3 : 1);
  }
  bm_ez_skip_enabled() = true;
  double dg = 0;
  for (int i = 0; i < 3 * na; ++i) dg = std::fmax(dg, std::fabs(g[0][i] - g[1][i]));
  std::printf("\n%d-atom alkane, every term, narrow weights: energy+gradient %.4f s with the"
              " null-bond skips, %.4f s without; |dE| = %.1e, max |dg| = %.1e\n",
              na, t[0], t[1], std::fabs(E[0] - E[1]), dg);
}

// With the argument "long" only the 194-atom alkane is measured.
int main(int argc, char** argv) {
  test::init_runtime(64, 8);
  const bool only_long = argc > 1 && std::string(argv[1]) == "long";
  std::vector<System> alkanes, waters;
  for (int nc : {3, 10, 20, 40}) alkanes.push_back(from_atoms(bench::alkane(nc)));
  // With the narrow four-body weights Ez visits the chains along bonded
  // neighbours alone, so the chain grows to 194 atoms (C64H130).
  std::vector<System> long_alkanes = alkanes;
  long_alkanes.push_back(from_atoms(bench::alkane(64)));
  for (int nw : {4, 10, 20, 40}) waters.push_back(water_cluster(nw));
  // The pair and one-centre terms with the charge model, then with the
  // valence angles added, then every term.
  // The last set is every term with physically shaped weights: the
  // Gaussians of Ez and of the angle sums centred at BO 1 with a narrow
  // width (G(0) = exp(-60)), so that both skip what runs through vanishing
  // bonds.
  const std::string every = test::kBmPairTerms + test::kBmAngleTerms + test::kBmEveryTerm;
  const std::string sets[4] = {test::kBmPairTerms, test::kBmPairTerms + test::kBmAngleTerms, every,
                               every};
  const char* names[4] = {"pair terms", "pair terms and angles", "every term",
                          "every term, narrow four-body and angle-sum weights"};
  const int hessian_atoms[4] = {122, 122, 32, 32}, dual_atoms[4] = {62, 62, 32, 32};
  for (int k = only_long ? 3 : 0; k < 4; ++k) {
    std::FILE* f = test::text_file(test::bm_group(sets[k]));
    bmdata_rec* r = bm_read_params(f, "bmdata", 0);
    std::fclose(f);
    if (!r) return 1;
    if (k == 3)
      for (int t = 0; t < r->ntypes; ++t) {
        r->az[t][3] = 1.0, r->az[t][4] = 60;
        r->ac[t][6] = r->ac[t][10] = 1.0, r->ac[t][9] = r->ac[t][13] = 60;
      }
    if (only_long) {
      measure_long_alkane(r);
      mem(r, 0, -1);
      return 0;
    }
    std::printf("\n== %s", names[k]);
    measure("alkanes CnH2n+2", k == 3 ? long_alkanes : alkanes, r, hessian_atoms[k], dual_atoms[k]);
    measure("water clusters", waters, r, hessian_atoms[k], dual_atoms[k]);
    mem(r, 0, -1);
  }
  return 0;
}
