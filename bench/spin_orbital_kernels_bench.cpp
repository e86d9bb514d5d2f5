// Per-call time of the costliest spin-orbital doubles kernels at the sizes
// of water 6-31G* (No = 10, Nv = 26 spin orbitals) and cc-pVDZ (No = 10,
// Nv = 38): the linear doubles terms, the quadratic doubles term, the
// singles-doubles products of the CCSD residual, the left-vector bilinear
// terms and the CC2 Jacobian product; and the three forms of the Fock
// operator on factored triples at small sizes. Random antisymmetric
// operands, at each doubles size also with the spins known and the operands
// conserving spin; best of a few calls.
// Run: build/bench/spin_orbital_kernels_bench [repeats [doubles]]
//
// Figures of 2026-12-29 (one core of a shared machine; seconds per call, No,
// Nv = 10, 26 and 10, 38): so_t2_residual_t2_linear 0.0072, 0.0147;
// so_t2_residual_quadratic 0.0068, 0.0136; so_t2_residual_t1_nonlinear
// 0.0093, 0.0223; so_sd_bilinear_terms_full 0.0144, 0.0364;
// so_cc2_jacobian_product 0.0444, 0.1326. On 2026-12-30 at about twice the
// load (so slower throughout): 0.0113, 0.0207; 0.0094, 0.0224; 0.0126,
// 0.0406; 0.0196, 0.0655; so_cc2_jacobian_product 0.0245, 0.0813 (its
// singles products as matrix products). Factored triples at No, Nv = 4, 6;
// 6, 12; 8, 16: through intermediates 0.0047, 0.132, 0.723 (sixth power);
// one tuple at a time 0.0053, 0.275, 2.48 (seventh); direct sums 0.176 at
// 4, 6 (ninth). Later on 2026-12-31 at (10, 38), base and new builds
// alternating at load 22: so_t2_residual_t1_nonlinear 0.0131 -> 0.0097,
// so_sd_bilinear_terms_full 0.0323 -> 0.0262, so_ccsd_residual_derivative
// 0.068 -> 0.048 (its ring products gathered, three for six). At load 24
// later that day: so_sd_bilinear_terms_full 0.025 at (10, 38), its
// application phase alone (intermediates of T1 and T2 kept, as the left
// passes run it) 0.016; so_ccsd_residual_derivative 0.054 -> 0.051.
// Each size also with the spins known (half of each range alpha) and
// operands conserving spin, as in a closed-shell run, where the products take
// their nonzero spin blocks only: at (10, 38), load 14, spins unknown and
// known: so_t2_residual_t2_linear 0.0082, 0.0047; so_t2_residual_quadratic
// 0.0098, 0.0042; so_t2_residual_t1_nonlinear 0.0100, 0.0065;
// so_sd_bilinear_terms_full 0.0236, 0.0173; so_cc2_jacobian_product 0.0530,
// 0.0527; so_ccsd_residual_derivative 0.0475, 0.0365.
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "bench_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

using bench::random_block;

// v with the elements that do not conserve spin set to zero, for the first
// na of each range of n alpha (ranges fastest first; a two-index array keeps
// one spin, a four-index one as many beta spins in its first pair as in its
// second).
std::vector<double> spin_conserving(std::vector<double> v, std::vector<std::pair<int, int>> r) {
  for (std::size_t n = 0; n < v.size(); ++n) {
    std::size_t rest = n;
    int beta[2] = {0, 0};
    for (std::size_t k = 0; k < r.size(); ++k) {
      const int p = int(rest % std::size_t(r[k].first));
      rest /= std::size_t(r[k].first);
      beta[2 * k / r.size()] += p >= r[k].second ? 1 : 0;
    }
    if (beta[0] != beta[1]) v[n] = 0.0;
  }
  return v;
}

// With spins, half of each range alpha and the operands conserving spin, as
// in a closed-shell run (the products take the nonzero spin blocks).
void measure(int no, int nv, int repeats, bool spins = false) {
  const so_dims d = spins ? so_dims{no, nv, no / 2, nv / 2} : so_dims{no, nv};
  const std::pair<int, int> o{no, no / 2}, v{nv, nv / 2};
  auto make = [&](i64 n, unsigned seed, std::vector<std::pair<int, int>> r) {
    std::vector<double> x = random_block(n, seed);
    return spins ? spin_conserving(x, r) : x;
  };
  std::vector<double> T2 = make(d.vvoo(), 1, {v, v, o, o}), V = make(d.vvoo(), 2, {v, v, o, o}),
                      R2(std::size_t(d.vvoo()));
  so_vvoo_antisymmetrize(T2.data(), d);
  so_vvoo_antisymmetrize(V.data(), d);
  const std::vector<double> Foo = make(d.oo(), 3, {o, o}), Fvv = make(d.vv(), 4, {v, v}),
                            Fvo = make(d.vo(), 5, {v, o}), T1 = make(d.vo(), 6, {v, o}),
                            Roooo = make(d.oooo(), 7, {o, o, o, o}),
                            Rvooo = make(d.vooo(), 8, {v, o, o, o}),
                            Rvovo = make(d.vvoo(), 9, {v, o, v, o}),
                            Rvvvo = make(d.vvvo(), 10, {v, v, v, o}),
                            Rvvvv = make(d.vvvv(), 11, {v, v, v, v});
  std::vector<double> R1(std::size_t(d.vo()));
  std::printf(" No = %d, Nv = %d%s\n", no, nv, spins ? ", spins" : "");
  auto line = [&](const char* what, auto&& call) {
    std::printf("   %-44s %9.4f s\n", what, bench::best_seconds(call, repeats));
  };
  line("so_t2_residual_t2_linear", [&] {
    so_t2_residual_t2_linear(R2.data(), T2.data(), Foo.data(), Fvv.data(), Roooo.data(),
                             Rvovo.data(), Rvvvv.data(), d);
  });
  line("so_t2_residual_quadratic", [&] {
    so_t2_residual_quadratic(R2.data(), T2.data(), T2.data(), V.data(), 1.0, d);
  });
  line("so_t2_residual_t1_nonlinear", [&] {
    so_t2_residual_t1_nonlinear(R2.data(), T1.data(), T2.data(), Fvo.data(), Rvooo.data(),
                                Rvvvo.data(), 1.0, d);
  });
  line("so_sd_bilinear_terms_full", [&] {
    so_sd_bilinear_terms_full(R1.data(), R2.data(), T1.data(), T2.data(), V.data(), Fvo.data(),
                              Rvooo.data(), Rvvvo.data(), 1.0, d);
  });
  // Its application phase alone, as the left-vector passes run it.
  so_sd_bilinear_intermediates q(d);
  so_sd_bilinear_full_form(q, T1.data(), T2.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), d);
  line("so_sd_bilinear_full_apply", [&] {
    so_sd_bilinear_full_apply(R1.data(), R2.data(), q, T1.data(), T2.data(), V.data(), Fvo.data(),
                              Rvooo.data(), Rvvvo.data(), 1.0, d);
  });
  const so_blocks_view b{Foo.data(),   Fvo.data(),   Fvv.data(), Roooo.data(), Rvooo.data(),
                         Rvovo.data(), V.data(),     Rvvvo.data(), Rvvvv.data()};
  std::vector<double> Y1(std::size_t(d.vo())), Y2(std::size_t(d.vvoo()));
  line("so_cc2_jacobian_product", [&] {
    so_cc2_jacobian_product(Y1.data(), Y2.data(), T1.data(), T2.data(), R1.data(), R2.data(), b,
                            d);
  });
  // One derivative step of the CCSD amplitude solver, along (T1, V) at (T1, T2).
  line("so_ccsd_residual_derivative", [&] {
    so_ccsd_residual_derivative(Y1.data(), Y2.data(), T1.data(), T2.data(), T1.data(), V.data(),
                                b, d);
  });
}

// The three forms of the Fock operator on factored triples (intermediates,
// one tuple at a time, direct sums; the last only when asked, its time grows
// as the ninth power).
void measure_triples(int no, int nv, bool direct, int repeats) {
  const so_dims d{no, nv};
  std::vector<double> T2 = random_block(d.vvoo(), 21);
  so_vvoo_antisymmetrize(T2.data(), d);
  const std::vector<double> A = random_block(d.vooo(), 22), B = random_block(d.vvvo(), 23),
                            Foo = random_block(d.oo(), 24), Fvv = random_block(d.vv(), 25);
  std::vector<double> P(std::size_t(d.vooo())), Q(std::size_t(d.vvvo()));
  std::printf(" factored triples, No = %d, Nv = %d\n", no, nv);
  auto line = [&](const char* what, auto&& call) {
    std::printf("   %-44s %9.4f s\n", what, bench::best_seconds(call, repeats));
  };
  line("so_factored_triples_fock_product", [&] {
    so_factored_triples_fock_product(P.data(), Q.data(), A.data(), B.data(), T2.data(),
                                     Foo.data(), Fvv.data(), d);
  });
  line("so_factored_triples_fock_product_by_triple", [&] {
    so_factored_triples_fock_product_by_triple(P.data(), Q.data(), A.data(), B.data(), T2.data(),
                                               Foo.data(), Fvv.data(), d);
  });
  if (direct)
    line("so_factored_triples_fock_product_direct", [&] {
      so_factored_triples_fock_product_direct(P.data(), Q.data(), A.data(), B.data(), T2.data(),
                                              Foo.data(), Fvv.data(), d);
    });
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  measure(10, 26, repeats);
  measure(10, 38, repeats);
  measure(10, 26, repeats, true);
  measure(10, 38, repeats, true);
  // "doubles": the doubles kernels only (the family's CCSD benchmark reads them).
  if (argc > 2 && std::string(argv[2]) == "doubles") {
    run_mpi_stop();
    return 0;
  }
  measure_triples(4, 6, true, repeats);
  measure_triples(6, 12, false, repeats);
  measure_triples(8, 16, false, repeats);
  run_mpi_stop();
  return 0;
}
