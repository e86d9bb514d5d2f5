// MM0 model timings on one process: throughput of the Coulomb interaction
// tensors per order 0..8 (tensors per second), and the energy plus gradient
// of water clusters of 30 to 300 atoms with the bond-order variant (model
// 3) and the charge equilibration (model 8), with synthetic parameter sets
// that switch every term of the two models on, and the growth exponent
// between the smallest and the largest cluster. The charge equilibration
// diagonalises an N x N matrix, so its time grows as N^3. Then the atom
// typing of water clusters of 10^3 to 10^5 atoms: the distance bonds by the
// cell list (counting and filling), the plain all-pairs distance test they
// replace (up to 10^4 atoms; its N^2 cost is what dominated the typing),
// and the embedding and claiming of a water template over the bond graph.
// Last the default model (charge equilibration with induced multipoles up
// to octupoles on O and dipoles on H, pair charge transfer): energy plus
// gradient and the full Hessian (with dipole derivatives and field
// Hessian) of water clusters of 30 to 300 atoms, with the process's
// resident-memory high-water after each size.
// Run: build/bench/mm0_models_bench
#include "models/mm/mm_typing.hpp"
#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "runtime/memory_stack.hpp"

#include <sys/resource.h>

#include "bench_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace talvero;

std::unique_ptr<mm0data_rec> params(const char* body) {
  auto r = std::make_unique<mm0data_rec>();
  mm0_params_init(r.get());
  std::FILE* f = std::tmpfile();
  std::fprintf(f, "$mm0data\n%s$end\n", body);
  std::rewind(f);
  mm0_read_params(f, "mm0data", r.get());
  std::fclose(f);
  return r;
}

const char* const kBondOrderSet = "model eq 3\ntype\n O = @8\n H = @1\n"
                                  "atom { r0 } O 3.6  H 2.4\n"
                                  "bo { rbo0 abo0 rbo1 abo1 } O 0 H 1.8 1.5 2.2 0.7  H 0 H 1.4 "
                                  "2.0 0 0  O 0 O 2.6 1.0 0 0\n";
const char* const kQeqSet = "model eq 8 nv 3\ntype\n O = @8\n H = @1\n"
                            "atom { e uq vq a0 r0 } O -0.2 0.30 1.1 1.8 3.0  H -0.05 -0.10 0.9 "
                            "1.2 2.0\n";

const char* const kDefaultSet =
    "model eq 0 nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
    "atom { e q0 uq vq v3q v4q avq a0 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 cq avh ovh r0 }\n"
    " O -75.0 -0.4 0.30 2.0 0.05 0 0 1.8 1.4 1.2 1.0 2.0 3.0 4.0 1.0 1.0 1.5 2.5 1.5 0.8 3.6\n"
    " H -0.5 0.2 -0.10 1.6 0.02 0.03 0.5 1.2 1.3 0 0 0.8 0 0 0.3 0 0 1.8 0 0 2.4\n"
    "bond { roo aoo rq0 aq0 q0r hq0r biqr bjqr }\n O 0 H 1.8 0.9 1.9 1.0 0.02 0.3 1.0 1.0\n"
    " H 0 H 2.8 0.7 2.0 0.8 0.0 0.2 1.0 1.0\n"
    "pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 }\n"
    " O 0 H 1.0 0.8 0.05 0.10 0.30 0.40 0.50 0.20 0.30 0.40 0.10 0.10 0.10 1.5 1.6 1.7\n"
    " H 0 O 0.9 0.7 -0.04 0.08 0.20 0 0 0.15 0 0 0.05 0 0 1.4 0 0\n";

// Water molecules on a cubic grid of 5.6 bohr, each turned a little.
void water_cluster(std::vector<int>& z, std::vector<double>& x, int molecules) {
  z.clear();
  x.clear();
  const int side = static_cast<int>(std::ceil(std::cbrt(molecules)));
  for (int m = 0; m < molecules; ++m) {
    const double o[3] = {5.6 * (m % side), 5.6 * ((m / side) % side), 5.6 * (m / (side * side))};
    const double t = 0.37 * m;
    const double c = std::cos(t), s = std::sin(t);
    z.insert(z.end(), {8, 1, 1});
    x.insert(x.end(), {o[0], o[1], o[2]});
    x.insert(x.end(), {o[0] + 1.43 * c, o[1] + 1.43 * s, o[2] + 1.11});
    x.insert(x.end(), {o[0] - 1.43 * c, o[1] - 1.43 * s, o[2] + 1.11});
  }
}

// The all-pairs distance test of the bonds, for comparison: the number of
// directed bonds.
int all_pairs_bonds(const std::vector<int>& z, const std::vector<double>& x,
                    const double* pair_radius) {
  const int n = static_cast<int>(z.size());
  int total = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double R = pair_radius[mm_element_pair(z[i], z[j])];
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double d = x[3 * i + k] - x[3 * j + k];
        r2 += d * d;
      }
      if (R > 0.0 && r2 <= R * R) total += 2;
    }
  return total;
}

void typing_times(double& sink) {
  mem_stack(nullptr, std::int64_t{256} << 20, 0); // work space of the template matching
  auto t = std::make_unique<mmfrag_rec>();
  std::FILE* f = std::tmpfile();
  std::fprintf(f, "$mmfrag\n a 1 0.8\n a 8 0.9\n"
                  " @ water 0 3 4 0\n 8 2 3 0 : OW 1 1\n 1 1 0 : HW 1\n 1 1 0 : HW 1\n$end\n");
  std::rewind(f);
  mm_read_fragments(f, "mmfrag", t.get());
  std::fclose(f);
  std::printf("\natom typing of water clusters (s)\n"
              "   atoms  cell bonds  all-pairs   templates  per atom\n");
  double first = 0.0, last = 0.0;
  int n_first = 0, n_last = 0;
  for (int molecules : {333, 3333, 33333}) {
    std::vector<int> z;
    std::vector<double> x;
    water_cluster(z, x, molecules);
    const int n = static_cast<int>(z.size());
    std::vector<int> offsets(n + 1), counts(n), partner;
    const double cell = bench::best_seconds(
        [&] {
          const int total = mm_distance_bonds(nullptr, offsets.data(), counts.data(), z.data(),
                                              x.data(), t->pair_radius, n);
          partner.resize(total);
          mm_distance_bonds(partner.data(), offsets.data(), nullptr, z.data(), x.data(),
                            t->pair_radius, n);
        },
        3);
    double pairs = -1.0;
    if (n <= 10000)
      pairs = bench::best_seconds([&] { sink += all_pairs_bonds(z, x, t->pair_radius); }, 1);
    const mm_bond_graph g{z.data(), counts.data(), partner.data(), offsets.data(), n};
    const double match = bench::best_seconds(
        [&] { sink += static_cast<double>(mm_match_fragments(g, x.data(), *t, false).nmatch[0]); },
        3);
    if (pairs >= 0.0)
      std::printf(" %7d  %10.2e  %9.2e  %10.2e  %8.2e\n", n, cell, pairs, match, (cell + match) / n);
    else
      std::printf(" %7d  %10.2e  %9s  %10.2e  %8.2e\n", n, cell, "-", match, (cell + match) / n);
    if (n_first == 0) {
      n_first = n;
      first = cell + match;
    }
    n_last = n;
    last = cell + match;
  }
  std::printf("typing growth exponent %.2f\n",
              std::log(last / first) / std::log(static_cast<double>(n_last) / n_first));
}

} // namespace

int main() {
  // Tensors of every order at a spread of separations.
  std::printf("Coulomb tensors (standard layout)\n order   tensors/s\n");
  std::vector<double> T(729);
  double series[9], sink = 0.0;
  for (int L = 0; L <= 8; ++L) {
    const int count = 200000;
    const double sec = bench::best_seconds(
        [&] {
          for (int k = 0; k < count; ++k) {
            const double R[3] = {1.1 + 1e-6 * k, -0.7, 0.4 + 1e-6 * k};
            mm0_coulomb_radial_series(series, L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
            mm0_coulomb_tensor(T.data(), series, R, L);
            sink += T[0];
          }
        },
        3);
    std::printf(" %5d  %10.3e\n", L, count / sec);
  }
  const auto bo = params(kBondOrderSet);
  const auto qeq = params(kQeqSet);
  std::printf("\nwater clusters: energy plus gradient (s)\n  atoms    model 3    model 8\n");
  double first[2] = {0.0, 0.0}, last[2] = {0.0, 0.0};
  int n_first = 0, n_last = 0;
  for (int molecules : {10, 25, 50, 100}) {
    std::vector<int> z;
    std::vector<double> x;
    water_cluster(z, x, molecules);
    const int n = static_cast<int>(z.size());
    std::vector<double> g(3 * n);
    double E = 0.0, dipole[3];
    double times[2];
    for (int which = 0; which < 2; ++which) {
      mm0_model_call c;
      c.energy = &E;
      c.dipole = dipole;
      c.gradient = g.data();
      c.coords = x.data();
      c.z = z.data();
      c.params = which == 0 ? bo.get() : qeq.get();
      c.n = n;
      times[which] = bench::best_seconds([&] { mm0_model_dispatch(c); }, 3);
      sink += E;
    }
    std::printf(" %6d  %9.2e  %9.2e\n", n, times[0], times[1]);
    if (n_first == 0) {
      n_first = n;
      first[0] = times[0];
      first[1] = times[1];
    }
    n_last = n;
    last[0] = times[0];
    last[1] = times[1];
  }
  const double span = std::log(static_cast<double>(n_last) / n_first);
  std::printf("growth exponents: model 3 %.2f, model 8 %.2f\n", std::log(last[0] / first[0]) / span,
              std::log(last[1] / first[1]) / span);
  typing_times(sink);
  const auto eem = params(kDefaultSet);
  std::printf("\ndefault model: energy plus gradient, Hessian (s), memory high-water (MB)\n"
              "  atoms   gradient    hessian   high-water\n");
  for (int molecules : {10, 25, 50, 100}) {
    std::vector<int> z;
    std::vector<double> x;
    water_cluster(z, x, molecules);
    const int n = static_cast<int>(z.size());
    const std::size_t n3 = 3 * static_cast<std::size_t>(n);
    std::vector<double> g(n3), H(n3 * (n3 + 1) / 2), DX(3 * n3);
    double E = 0.0, dipole[3], pol[6];
    mm0_model_call c;
    c.energy = &E;
    c.dipole = dipole;
    c.gradient = g.data();
    c.coords = x.data();
    c.z = z.data();
    c.params = eem.get();
    c.n = n;
    const double tg = bench::best_seconds([&] { mm0_model_dispatch(c); }, molecules > 50 ? 1 : 3);
    c.hessian = H.data();
    c.dipole_derivs = DX.data();
    c.polarisability = pol;
    const double th = bench::best_seconds([&] { mm0_model_dispatch(c); }, 1);
    sink += E + H[0];
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf(" %6d  %9.2e  %9.2e  %9.1f\n", n, tg, th, u.ru_maxrss / 1024.0);
  }
  std::printf("(checksum %.6e)\n", sink);
  return 0;
}
