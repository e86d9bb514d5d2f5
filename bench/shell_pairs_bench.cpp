// Primitive-pair construction: records per second of the pair-list builders
// (by distinct exponent, by contracted shell pair, by angular-momentum pair)
// for two atoms with triple-zeta-sized even-tempered shell sets at several
// distances, best of several timed batches; then the five-operator pair
// expansion kernels, microseconds per primitive pair by (la, lb).
// Run: build/bench/shell_pairs_bench
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/hermite/pair_expansion_kernels.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace talvero;

// Runs the batch five times and returns the shortest wall time in seconds, since other load on the
// machine can only lengthen a run. The time covers the whole batch, so callers divide by their own
// repeat count.
template <class F>
double best_seconds(F&& batch) {
  double best = 1e30;
  for (int b = 0; b < 5; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    batch();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

// Even-tempered set: ns s exponents, np p, nd d, nf f; contracted shells
// over the tighter primitives plus single-primitive shells for the diffuse
// ones (a general-contraction-like pattern).
shell_set_rec* make_set(double scale, int ns, int np, int nd, int nf) {
  std::vector<shell_input_rec> shells;
  const auto add_l = [&](int L, int n, double a0, double ratio) {
    // Exponents run from tightest to most diffuse: with n = 3, a0 = 0.3, ratio = 2.5 and scale = 1
    // they are 1.875, 0.75, 0.3. The loops below rely on this order, taking the last two as the
    // diffuse ones.
    std::vector<double> e(n);
    for (int k = 0; k < n; ++k) e[k] = scale * a0 * std::pow(ratio, n - 1 - k);
    // One contracted shell over all but the two most diffuse exponents, then
    // the two diffuse ones alone.
    shell_input_rec c{};
    c.L = L;
    for (int k = 0; k < n - 2; ++k) {
      c.exponent[c.n] = e[k];
      c.coef[0][c.n++] = 0.1 + 0.05 * k;
    }
    // With n = 2 the loop above adds nothing, as for the heavy f and the light d exponents, and an
    // empty contracted shell must not enter the set.
    if (c.n > 0) shells.push_back(c);
    // The lower bound of 0 keeps the index valid when n is 1.
    for (int k = std::max(0, n - 2); k < n; ++k) {
      shell_input_rec s{};
      s.L = L;
      s.n = 1;
      s.exponent[0] = e[k];
      s.coef[0][0] = 1.0;
      shells.push_back(s);
    }
  };
  add_l(0, ns, 0.12, 3.2);
  add_l(1, np, 0.10, 2.9);
  add_l(2, nd, 0.3, 2.5);
  if (nf > 0) add_l(3, nf, 0.8, 2.0);
  return bas_shell_set_build(shells.data(), static_cast<int>(shells.size()), 0);
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  // The heavy set is built from 3 + 3 + 3 + 2 = 11 shells (s, p, d, f), the light one from 3 + 3 +
  // 2 = 8.
  const shell_set_rec* heavy = make_set(1.0, 10, 5, 3, 2);
  const shell_set_rec* light = make_set(0.3, 5, 3, 2, 0);
  std::printf("shell sets: heavy %d exponents / %d shells, light %d exponents / %d shells\n",
              heavy->ne, heavy->ns, light->ne, light->ns);

  const double A[3] = {0.0, 0.0, 0.0};
  // Each run builds its list for the second atom at the given position, counts the records and
  // releases the list before returning, so thousands of repeats do not pile up memory.
  struct Builder {
    const char* name;
    std::function<int(const double*)> run; // returns records built
  };
  const double threshold = 1e-12;
  const std::vector<Builder> builders = {
      {"by_exponent (1 block)",
       [&](const double* B) {
         prim_pair_rec* list = nullptr;
         int n = 0;
         gint_pairs_by_exponent(&list, &n, A, B, heavy, light, threshold, 0, 1, 0, 1);
         if (list) mem(list, 0, -1);
         return n;
       }},
      {"by_shell (1 copy)",
       [&](const double* B) {
         prim_pair_rec** table = nullptr;
         int* counts = nullptr;
         gint_pairs_by_shell(&table, &counts, heavy, light, A, B, threshold, 0, 1);
         // The slot after the last shell pair marks the end of the records, so the total is a
         // pointer difference. It has to be taken before the table is released.
         const int n = static_cast<int>(table[heavy->ns * light->ns] - table[0]);
         mem(table, 0, -1);
         return n;
       }},
      {"by_l (7 copies)",
       [&](const double* B) {
         // Indexed as 10 * L2 + L1, so the pair L1 = 2, L2 = 1 sits in slot 12; the sum below
         // visits just the slots up to each set's lmax.
         prim_pair_rec* table[100];
         int counts[100];
         gint_pairs_by_l(table, counts, heavy, light, A, B, threshold, 1, 7);
         int n = 0;
         for (int L2 = 0; L2 <= light->lmax; ++L2)
           for (int L1 = 0; L1 <= heavy->lmax; ++L1) n += counts[10 * L2 + L1];
         if (table[0]) mem(table[0], 0, -1);
         return n;
       }},
  };

  std::printf("\nprimitive-pair construction, million records per second (records per list)\n");
  std::printf("%-24s", "builder");
  const double distances[] = {0.0, 2.0, 5.0, 9.0};
  for (double d : distances) std::printf("    R=%4.1f bohr     ", d);
  std::printf("\n");
  for (const Builder& b : builders) {
    std::printf("%-24s", b.name);
    for (double d : distances) {
      // The direction (0.6, 0.8, 0) has unit length, so the atoms are exactly d apart: d = 5 gives
      // (3, 4, 0).
      const double B[3] = {d * 0.6, d * 0.8, 0.0};
      // An untimed call supplies the list length for the rate below.
      const int per_list = b.run(B);
      const int reps = 2000;
      // Storing the sum in a volatile keeps the record counts in use, so the optimiser cannot
      // discard them.
      volatile long total = 0;
      const double sec = best_seconds([&] {
        long t = 0;
        for (int r = 0; r < reps; ++r) t += b.run(B);
        total = total + t;
      });
      std::printf("  %7.2f (%5d)   ", per_list * static_cast<double>(reps) / sec * 1e-6,
                  per_list);
    }
    std::printf("\n");
  }

  // Five-operator kernels per primitive pair.
  const int* const* per_L = nullptr;
  const int* lookup = nullptr;
  gint_cart_tables(&per_L, &lookup, nullptr);
  std::vector<double> tab(11 * 3 * static_cast<std::size_t>(kHermiteTable), 0.0);
  // Table of one derivative set along one axis; T(2, 1) starts at table 7 of the 33.
  const auto T = [&](int set, int axis) { return tab.data() + (set * 3 + axis) * kHermiteTable; };
  std::vector<double> out(7 * 7 * 56 * 1540);
  std::printf("\nfive-operator pair-expansion kernels, microseconds per primitive pair\n");
  std::printf("%-10s %12s %12s %12s %12s %12s\n", "(la,lb)", "stl_sph", "st_sph", "stl_grad",
              "st_grad", "st_hess");
  for (int l = 0; l <= 3; ++l) {
    const int la = l, lb = l;
    const double a = 1.3, b = 0.7, xa[3] = {0.1, -0.2, 0.3}, xb[3] = {-0.5, 0.4, 0.9};
    for (int k = 0; k < 3; ++k) {
      const double p = a + b, P = (a * xa[k] + b * xb[k]) / p;
      // Set 0 must come first, because all ten derivative sets below are formed from it. Its range
      // reaches three above la and lb, since each derivative raises the angular momentum by one
      // and the highest order on one centre is three.
      irec_hermite_e1d(T(0, k), lb + 3, la + 3, xb[k] - P, xa[k] - P, p);
      // Derivatives on j take exponent b and those on i take a; the mixed ones take b before a.
      irec_deriv_j(T(1, k), T(0, k), lb, la, b);
      irec_deriv_i(T(2, k), T(0, k), lb, la, a);
      irec_deriv_jj(T(3, k), T(0, k), lb, la, b);
      irec_deriv_ii(T(4, k), T(0, k), lb, la, a);
      irec_deriv_ij(T(5, k), T(0, k), lb, la, b, a);
      irec_deriv_ijj(T(6, k), T(0, k), lb, la, b, a);
      irec_deriv_iij(T(7, k), T(0, k), lb, la, b, a);
      irec_deriv_ijjj(T(8, k), T(0, k), lb, la, b, a);
      irec_deriv_iiij(T(9, k), T(0, k), lb, la, b, a);
      irec_deriv_iijj(T(10, k), T(0, k), lb, la, b, a);
    }
    const auto S3 = [&](int n) { return xyz_tables{T(n, 0), T(n, 1), T(n, 2)}; };
    const int n2 = gint_ncomp(la + lb + 2), n3 = gint_ncomp(la + lb + 3),
              n4 = gint_ncomp(la + lb + 4);
    // Fewer repeats for the costlier high shells; dividing by reps keeps the rows comparable.
    const int reps = l < 2 ? 4000 : l == 2 ? 400 : 60;
    const auto time = [&](auto&& call) {
      return best_seconds([&] {
               for (int r = 0; r < reps; ++r) call();
             }) /
             reps * 1e6;
    };
    const double t1 = time([&] {
      irec_pairexp_stl_sph(out.data(), S3(0), S3(1), S3(2), S3(5), lookup, per_L, n2, lb, la);
    });
    const double t2 = time([&] {
      irec_pairexp_st_sph(out.data(), S3(0), S3(1), S3(2), S3(5), lookup, per_L, n2, lb, la);
    });
    const double t3 = time([&] {
      // The sets go by position, not by number: 5 stands before 4 here. Unlike st_grad, this
      // kernel also takes the pure second derivatives, sets 3 and 4.
      irec_pairexp_stl_sph_grad(out.data(), S3(0), S3(1), S3(2), S3(3), S3(5), S3(4), S3(6),
                                S3(7), lookup, per_L, n3, lb, la);
    });
    const double t4 = time([&] {
      irec_pairexp_st_sph_grad(out.data(), S3(0), S3(1), S3(2), S3(5), S3(6), S3(7), lookup,
                               per_L, n3, lb, la);
    });
    const double t5 = time([&] {
      // The one kernel that needs the fourth-order sets 8 to 10, with the component count two
      // steps above that of the plain kernels.
      irec_pairexp_st_sph_hess(out.data(), S3(0), S3(1), S3(2), S3(3), S3(4), S3(5), S3(6), S3(7),
                               S3(8), S3(9), S3(10), lookup, per_L, n4, lb, la);
    });
    char tag[16];
    std::snprintf(tag, sizeof tag, "(%d,%d)", la, lb);
    std::printf("%-10s %12.2f %12.2f %12.2f %12.2f %12.2f\n", tag, t1, t2, t3, t4, t5);
  }
  return 0;
}
