// The fifth-order triples energy of the factored triples three ways, timed
// separately on random antisymmetric blocks and factors: through a stored
// triples array (build, integral terms, dot product), through the
// projections of that array onto the factor shapes, and directly from the
// factors (ladders and ring, no triples array); then the quadruples linear
// terms as stored elements per second. Best of a few calls.
// Run: build/bench/so_triples_quadruples_bench [repeats]
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "bench_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;
using Vec = std::vector<double>;

Vec random_vec(i64 n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(static_cast<std::size_t>(n));
  for (double& x : v) x = u(rng);
  return v;
}

// X antisymmetrised in the index pairs (p, q) of a four-index array with
// extents n0..n3 (pairs given by position): X - X with the pair exchanged.
Vec antisymmetric(Vec x, const int n[4], int p, int q) {
  Vec y = x;
  const i64 st[4] = {1, n[0], i64(n[0]) * n[1], i64(n[0]) * n[1] * n[2]};
  for (int l = 0; l < n[3]; ++l)
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          int id[4] = {i, j, k, l};
          const i64 a = id[0] * st[0] + id[1] * st[1] + id[2] * st[2] + id[3] * st[3];
          std::swap(id[p], id[q]);
          const i64 b = id[0] * st[0] + id[1] * st[1] + id[2] * st[2] + id[3] * st[3];
          y[std::size_t(a)] = 0.5 * (x[std::size_t(a)] - x[std::size_t(b)]);
        }
  return y;
}

void fifth_order_routes(so_dims d, int repeats) {
  std::mt19937_64 rng(17);
  const int vvoo[4] = {d.nv, d.nv, d.no, d.no}, vooo[4] = {d.nv, d.no, d.no, d.no},
            vvvo[4] = {d.nv, d.nv, d.nv, d.no}, oooo[4] = {d.no, d.no, d.no, d.no},
            vvvv[4] = {d.nv, d.nv, d.nv, d.nv};
  const Vec T2 = antisymmetric(antisymmetric(random_vec(d.vvoo(), rng), vvoo, 0, 1), vvoo, 2, 3);
  const Vec A = antisymmetric(random_vec(d.vooo(), rng), vooo, 2, 3);
  const Vec B = antisymmetric(random_vec(d.vvvo(), rng), vvvo, 0, 1);
  const Vec Ro = antisymmetric(antisymmetric(random_vec(d.oooo(), rng), oooo, 0, 1), oooo, 2, 3);
  const Vec Rv = antisymmetric(antisymmetric(random_vec(d.vvvv(), rng), vvvv, 0, 1), vvvv, 2, 3);
  const Vec Rr = random_vec(d.vvoo(), rng);
  const i64 n3 = d.vvvo() * d.oo();
  Vec L(static_cast<std::size_t>(n3)), H(static_cast<std::size_t>(n3));
  Vec V(static_cast<std::size_t>(d.vooo())), W(static_cast<std::size_t>(d.vvvo()));
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  const double t1 = bench::best_seconds(
      [&] {
        vec_fill(L.data(), n3, 0.0);
        so_vvvooo_add_t2_vooo_product(L.data(), T2.data(), A.data(), d);
        so_vvvooo_add_t2_vvvo_product(L.data(), T2.data(), B.data(), d);
        vec_fill(H.data(), n3, 0.0);
        so_t3_residual_t3_linear(H.data(), L.data(), nullptr, nullptr, Ro.data(), Rr.data(),
                                 Rv.data(), d);
        e1 = vec_dot(H.data(), L.data(), n3) / 36;
      },
      repeats);
  const double t2 = bench::best_seconds(
      [&] {
        so_vvvooo_project_vooo(H.data(), nullptr, V.data(), T2.data(), A.data(), d);
        so_vvvooo_project_vvvo(H.data(), nullptr, W.data(), T2.data(), B.data(), d);
        e2 = vec_dot(A.data(), V.data(), d.vooo()) + vec_dot(B.data(), W.data(), d.vvvo());
      },
      repeats);
  const double t3 = bench::best_seconds(
      [&] {
        vec_fill(V.data(), d.vooo(), 0.0);
        vec_fill(W.data(), d.vvvo(), 0.0);
        so_factored_t3_add_oooo_ladder(V.data(), W.data(), A.data(), B.data(), T2.data(), Ro.data(), d);
        so_factored_t3_add_vvvv_ladder(V.data(), W.data(), A.data(), B.data(), T2.data(), Rv.data(), d);
        so_factored_t3_add_vovo_ring(V.data(), W.data(), A.data(), B.data(), T2.data(), Rr.data(), d);
        e3 = vec_dot(A.data(), V.data(), d.vooo()) + vec_dot(B.data(), W.data(), d.vvvo());
      },
      repeats);
  std::printf("E(5)3 No=%2d Nv=%2d: stored %8.4f s, projected (after stored) %8.4f s, direct"
              " %8.4f s; values %.12e %.12e %.12e\n",
              d.no, d.nv, t1, t2, t3, e1, e2, e3);
}

void quadruples_linear(so_dims d, int repeats) {
  std::mt19937_64 rng(23);
  const i64 n4 = d.vvvv() * d.oooo();
  const Vec T4 = random_vec(n4, rng), Foo = random_vec(d.oo(), rng), Fvv = random_vec(d.vv(), rng),
            Ro = random_vec(d.oooo(), rng), Rr = random_vec(d.vvoo(), rng),
            Rv = random_vec(d.vvvv(), rng);
  Vec S4(std::size_t(n4), 0.0);
  const double t = bench::best_seconds(
      [&] {
        so_t4_residual_t4_linear(S4.data(), T4.data(), Foo.data(), Fvv.data(), Ro.data(), Rr.data(),
                                 Rv.data(), d);
      },
      repeats);
  const double tuples = double(d.no) * (d.no - 1) * (d.no - 2) * (d.no - 3) / 24 * d.nv *
                        (d.nv - 1) * (d.nv - 2) * (d.nv - 3) / 24;
  std::printf("quadruples linear terms No=%2d Nv=%2d: %8.4f s, %.3e stores/s\n", d.no, d.nv, t,
              576 * tuples / t);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  fifth_order_routes({10, 4}, repeats);
  fifth_order_routes({6, 8}, repeats);
  quadruples_linear({4, 8}, repeats);
  quadruples_linear({6, 8}, repeats);
  quadruples_linear({6, 12}, repeats);
  run_mpi_stop();
  return 0;
}
