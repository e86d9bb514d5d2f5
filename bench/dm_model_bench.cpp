// DM model (standard evaluator) energy-plus-gradient times (and with the
// Hessian up to 120 atoms) for water clusters of 12 to 201 atoms with the
// multipole rank of oxygen 1, 2 and 3
// over the made-up record of the tests, beside the time of a full
// symmetric eigen decomposition of a matrix of the response problem's
// size (the solve the evaluator falls back to when H is not definite; a
// definite H is factorised by Cholesky). One process. Measured here: 201
// atoms with rank 2 (E = 1139) take 0.22 s for energy and gradient, where
// the eigen decomposition alone takes 0.96 s; with the Hessian, 120 atoms
// with rank 2 take 0.40 s. Then the pair-coordinate code -8 for 1 to 8
// waters: 24 atoms take 0.008 s for energy and gradient and 0.32 s with
// the Hessian (72 response solves of the pair coordinates; from 12 to 24
// atoms the Hessian grows as about n^3.2). Last, the pair-coordinate codes
// -3, -9 and -8 for 3 to 36 atoms with the solvers' iterations and their
// time in objective evaluations, Hessian-vector products and L x L
// eigen-solves. Measured here (load average 12 on 15 cores): code -8 energy
// and gradient need no L x L solve (a line-search minimiser and conjugate
// gradients for the response), 0.019 s at 36 atoms; codes -3 and -9 polish
// with Newton steps on the full Hessian, whose eigen-solve (O(L^3), L ~ n^2)
// overtakes the Hessian-vector products near 24 atoms (L = 464 to 640):
// 24 atoms take 1.0 s (-3) and 0.36 s (-9), 36 atoms 5.0 s and 2.3 s, of
// which the eigen-solves take 3.4 s and 1.4 s.
// Run: build/bench/dm_model_bench [pair] (pair: only the pair-coordinate
// codes)
#include "models/dm/dm_evaluator.hpp"
#include "models/dm_pair/dm_solvers.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"

#include "bench_support.hpp"
#include "dm_model_data.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace talvero;

// Waters on a cubic lattice of 5.6 bohr, turned a little each; every atom
// keeps the environment of an isolated water.
void water_cluster(int count, std::vector<int>& z, std::vector<double>& xyz) {
  z.clear();
  xyz.clear();
  int k = 0;
  for (int i = 0; k < count; ++i)
    for (int j = 0; j < 4 && k < count; ++j)
      for (int l = 0; l < 4 && k < count; ++l, ++k) {
        const double c[3] = {5.6 * i, 5.6 * j, 5.6 * l}, a = 0.7 * k;
        z.insert(z.end(), {8, 1, 1});
        xyz.insert(xyz.end(), {c[0], c[1], c[2], c[0] + 1.43 * std::cos(a),
                               c[1] + 1.43 * std::sin(a), c[2] - 0.98, c[0] - 1.43 * std::cos(a),
                               c[1] - 1.43 * std::sin(a), c[2] - 0.98});
      }
}

// The test record with oxygen's multipole rank set to rank.
std::string record_of_rank(int rank) {
  std::string text = test::kDmWaterRecord;
  const std::string from = "n 8 6 1 4 2 1\n";
  text.replace(text.find(from), from.size(), "n 8 6 1 4 " + std::to_string(rank) + " 1\n");
  // Rank 1 drops the rank-2 lines of oxygen.
  for (const char* line : {"va 8 2 ", "vb ow hw 2 "}) {
    const std::size_t at = text.find(line);
    if (rank < 2) text.erase(at, text.find('\n', at) + 1 - at);
  }
  if (rank == 3) text.insert(text.find("vb "), "va 8 3 1.0 0.01 1.0\n");
  return text;
}

// The test record as model code -8, with block, hybrid-angle, Eha and Eda
// weights so that every term of that model takes part.
std::string record_model8() {
  std::string text = test::kDmWaterRecord;
  auto set = [&text](const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  set("\nm 0 ", "\nm -8 ");
  set("oa 1 0 0 ", "oa 1 0.8 0 ");
  set("oa 8 0 0 ", "oa 8 1.1 0.4 ");
  set("ea 1 1 -0.5 0 0 0 0\n", "ea 1 1 -0.5 0.1 0.3 -0.4 0.2\n");
  set("ea 8 6 -75.0 0 0 0 0 0\n", "ea 8 6 -75.0 -0.2 0.5 -1.2 0.15 0.3\n");
  return text;
}

// Code -8 (charge flows, minimised pair coordinates, relaxed derivatives)
// for 1 to 8 waters: energy plus gradient, and with the Hessian (3N
// response solves of the pair coordinates).
int bench_model8() {
  std::FILE* f = test::text_file(record_model8());
  dmdata_rec* r = nullptr;
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  if (!r) {
    std::printf("record of code -8 not read\n");
    return 1;
  }
  std::printf("\ncode -8\n%6s %12s %12s\n", "atoms", "E+G (s)", "E+G+H (s)");
  for (int waters : {1, 2, 4, 6, 8}) {
    std::vector<int> z;
    std::vector<double> xyz;
    water_cluster(waters, z, xyz);
    const int n = static_cast<int>(z.size());
    std::vector<double> grad(3 * static_cast<std::size_t>(n)),
        hess(9 * static_cast<std::size_t>(n) * (3 * n + 1) / 2), dmu(9 * static_cast<std::size_t>(n));
    double energy = 0, dipole[3];
    auto run = [&](bool second) {
      dm_energy({.energy = &energy,
                 .gradient = grad.data(),
                 .dipole = dipole,
                 .hessian = second ? hess.data() : nullptr,
                 .dipole_deriv = second ? dmu.data() : nullptr,
                 .coordinates = xyz.data(),
                 .atomic_numbers = z.data(),
                 .params = r,
                 .n_atoms = n});
    };
    const double t = bench::best_seconds([&] { run(false); }, 2);
    const double th = bench::best_seconds([&] { run(true); }, 1);
    std::printf("%6d %12.4f %12.4f\n", n, t, th);
  }
  mem(r, 0, -1);
  return 0;
}

// The pair-coordinate codes -3, -9 (density and pair orders) and -8
// (energy and gradient) for 1 to 12 waters, with the solvers' iterations and
// the split of their time between objective evaluations, Hessian-vector
// products and L x L eigen-solves (the rest: proposals, the charge
// relaxation, the density and the energy terms).
int bench_pair_codes() {
  std::FILE* f = test::text_file(record_model8());
  dmdata_rec* r = nullptr;
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  if (!r) {
    std::printf("record of the pair-coordinate codes not read\n");
    return 1;
  }
  dm_solver_profile& prof = dm_solver_counters();
  prof.enabled = true;
  std::printf("\npair-coordinate codes (one run each)\n%5s %6s %5s %10s %6s %8s %10s %8s %10s %6s "
              "%10s %10s %7s\n",
              "code", "atoms", "L", "total (s)", "iters", "obj", "obj (s)", "hv", "hv (s)", "eig",
              "eig (s)", "other (s)", "status");
  for (int code : {-3, -9, -8}) {
    r->me = code;
    for (int waters : {1, 2, 4, 6, 8, 10, 12}) {
      std::vector<int> z;
      std::vector<double> xyz;
      water_cluster(waters, z, xyz);
      const int n = static_cast<int>(z.size()), nf = n + 3 * waters;
      std::vector<double> grad(3 * static_cast<std::size_t>(n)), pop(n),
          orders(static_cast<std::size_t>(n) * (n - 1) / 2),
          density(static_cast<std::size_t>(nf) * (nf + 1) / 2);
      double energy = 0, dipole[3];
      int status = 0;
      dm_solver_counters_reset();
      const double t = bench::best_seconds(
          [&] {
            if (code == -8)
              dm_energy({.energy = &energy,
                         .gradient = grad.data(),
                         .dipole = dipole,
                         .coordinates = xyz.data(),
                         .atomic_numbers = z.data(),
                         .status = &status,
                         .params = r,
                         .n_atoms = n});
            else
              dm_energy({.populations = pop.data(),
                         .pair_values = orders.data(),
                         .pair_results = density.data(),
                         .coordinates = xyz.data(),
                         .atomic_numbers = z.data(),
                         .status = &status,
                         .params = r,
                         .n_atoms = n});
          },
          1);
      // Variables: the pair coordinates of the layout (pair-hybrid for code
      // -3) and the atom variables.
      std::vector<int> flags(n);
      for (int a = 0; a < n; ++a) flags[a] = z[a] == 8;
      const int L = dm_variable_count(flags.data(), n, code == -3 ? 1 : 0, code == -3 ? 3 : 11);
      const double rest = t - prof.objective_seconds - prof.hessvec_seconds - prof.solve_seconds;
      std::printf("%5d %6d %5d %10.4f %6ld %8ld %10.4f %8ld %10.4f %6ld %10.4f %10.4f %7d\n", code,
                  n, L, t, prof.iterations, prof.objective_calls, prof.objective_seconds,
                  prof.hessvec_calls, prof.hessvec_seconds, prof.solves, prof.solve_seconds, rest,
                  status);
    }
  }
  prof.enabled = false;
  mem(r, 0, -1);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // "pair": only the pair-coordinate codes.
  if (argc > 1 && std::string(argv[1]) == "pair") {
    test::init_runtime(256, 8);
    const int rc = bench_model8();
    return rc != 0 ? rc : bench_pair_codes();
  }
  test::init_runtime(256, 8);
  std::printf("%6s %5s %6s %12s %12s %12s %8s\n", "atoms", "rank", "E", "E+G (s)", "E+G+H (s)",
              "eig (s)", "E/atom");
  for (int rank : {1, 2, 3}) {
    std::FILE* f = test::text_file(record_of_rank(rank));
    dmdata_rec* r = nullptr;
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    if (!r) {
      std::printf("record of rank %d not read\n", rank);
      return 1;
    }
    for (int waters : {4, 10, 20, 40, 67}) {
      std::vector<int> z;
      std::vector<double> xyz;
      water_cluster(waters, z, xyz);
      const int n = static_cast<int>(z.size());
      std::vector<double> grad(3 * static_cast<std::size_t>(n));
      double energy = 0, dipole[3];
      const double t = bench::best_seconds(
          [&] {
            energy = 0;
            dm_energy({.energy = &energy,
                       .gradient = grad.data(),
                       .dipole = dipole,
                       .coordinates = xyz.data(),
                       .atomic_numbers = z.data(),
                       .params = r,
                       .n_atoms = n});
          },
          2);
      const bool second = waters <= 40;
      std::vector<double> hess(second ? 9 * static_cast<std::size_t>(n) * (3 * n + 1) / 2 : 0);
      auto with_hessian = [&] {
        double e = 0;
        dm_energy({.energy = &e,
                   .gradient = grad.data(),
                   .hessian = hess.data(),
                   .coordinates = xyz.data(),
                   .atomic_numbers = z.data(),
                   .params = r,
                   .n_atoms = n});
      };
      const double th = second ? bench::best_seconds(with_hessian, 1) : std::nan("");
      const int E = n + waters * ((rank + 1) * (rank + 1) - 1) + 2 * waters * 3;
      std::vector<double> A = test::random_symmetric(E, 7), V(static_cast<std::size_t>(E) * E),
                          w(E);
      const double te =
          E <= 1200 ? bench::best_seconds([&] {
            std::vector<double> B = A;
            eig_sym(B.data(), V.data(), w.data(), E);
          }, 1)
                    : std::nan("");
      std::printf("%6d %5d %6d %12.4f %12.4f %12.4f %8.3f\n", n, rank, E, t, th, te, energy / n);
    }
    mem(r, 0, -1);
  }
  const int rc = bench_model8();
  return rc != 0 ? rc : bench_pair_codes();
}
