// The fifth-order triples energy of the factored triples three ways, timed
// separately on random antisymmetric blocks and factors: through a stored
// triples array (build, integral terms, dot product), through the
// projections of that array onto the factor shapes, and directly from the
// factors (ladders and ring, no triples array). Then the quadruples linear
// terms as stored elements per second, against a variant that stores
// through an explicit table of the 576 signed arrangements. Best of a few
// calls.
// Run: build/bench/so_triples_quadruples_bench [repeats] [largest No]
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "bench_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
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

// One of the 576 signed rearrangements of a quadruples element: the
// positions the virtual and occupied indices are taken from, and the sign.
struct SignedArrangement {
  int v[4], o[4];
  double sign;
};

// The explicit table of the 576 signed arrangements, built once.
const std::vector<SignedArrangement>& arrangement_table() {
  static const std::vector<SignedArrangement> table = [] {
    std::vector<int> p = {0, 1, 2, 3};
    std::vector<std::pair<std::vector<int>, int>> perms;
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        for (int c = 0; c < 4; ++c)
          for (int e = 0; e < 4; ++e) {
            if (a == b || a == c || a == e || b == c || b == e || c == e) continue;
            p = {a, b, c, e};
            int inversions = 0;
            for (int x = 0; x < 4; ++x)
              for (int y = x + 1; y < 4; ++y) inversions += p[x] > p[y] ? 1 : 0;
            perms.emplace_back(p, inversions % 2 == 0 ? 1 : -1);
          }
    std::vector<SignedArrangement> t;
    for (const auto& [pv, sv] : perms)
      for (const auto& [po, so] : perms)
        t.push_back({{pv[0], pv[1], pv[2], pv[3]}, {po[0], po[1], po[2], po[3]}, double(sv * so)});
    return t;
  }();
  return table;
}

// The quadruples linear terms with the same arithmetic as the library
// kernel, but each canonical value stored through the explicit table.
void t4_linear_through_table(double* S4, const double* T4, const double* Foo, const double* Fvv,
                             const double* Roooo, const double* Rvovo, const double* Rvvvv,
                             so_dims d) {
  if (d.no < 4 || d.nv < 4) return;
  const so_index ix(d);
  const std::vector<SignedArrangement>& table = arrangement_table();
  const i64 V = d.nv, O = d.no, V4 = d.vvvv();
  const i64 sv[4] = {1, V, V * V, V * V * V};
  const i64 so[4] = {V4, V4 * O, V4 * O * O, V4 * O * O * O};
  auto at_of = [&](const int* v, const int* o) {
    return v[0] + V * (v[1] + V * (v[2] + V * v[3])) + V4 * (o[0] + O * (o[1] + O * (o[2] + O * o[3])));
  };
  constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  int o[4], v[4];
  for (o[3] = 0; o[3] < d.no; ++o[3])
    for (o[2] = 0; o[2] < o[3]; ++o[2])
      for (o[1] = 0; o[1] < o[2]; ++o[1])
        for (o[0] = 0; o[0] < o[1]; ++o[0])
          for (v[3] = 0; v[3] < d.nv; ++v[3])
            for (v[2] = 0; v[2] < v[3]; ++v[2])
              for (v[1] = 0; v[1] < v[2]; ++v[1])
                for (v[0] = 0; v[0] < v[1]; ++v[0]) {
                  const i64 at = at_of(v, o);
                  double z1 = 0.0;
                  for (int e = 0; e < d.nv; ++e)
                    for (int x = 0; x < 4; ++x) z1 += Fvv[ix.vv(e, v[x])] * T4[at + (e - v[x]) * sv[x]];
                  double zo = 0.0;
                  for (int m = 0; m < d.no; ++m)
                    for (int y = 0; y < 4; ++y) zo += Foo[ix.oo(m, o[y])] * T4[at + (m - o[y]) * so[y]];
                  z1 -= zo;
                  double z2 = 0.0;
                  for (int f = 0; f < d.nv; ++f)
                    for (int e = 0; e < d.nv; ++e)
                      for (const auto& P : kPairs)
                        z2 += Rvvvv[ix.vvvv(e, f, v[P[0]], v[P[1]])] *
                              T4[at + (e - v[P[0]]) * sv[P[0]] + (f - v[P[1]]) * sv[P[1]]];
                  double z3 = 0.0;
                  for (int m = 0; m < d.no; ++m)
                    for (int e = 0; e < d.nv; ++e)
                      for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                          z3 += Rvovo[ix.vovo(e, o[y], v[x], m)] *
                                T4[at + (e - v[x]) * sv[x] + (m - o[y]) * so[y]];
                  double z4 = 0.0;
                  for (int n = 0; n < d.no; ++n)
                    for (int m = 0; m < d.no; ++m)
                      for (const auto& P : kPairs)
                        z4 += Roooo[ix.oooo(m, n, o[P[0]], o[P[1]])] *
                              T4[at + (m - o[P[0]]) * so[P[0]] + (n - o[P[1]]) * so[P[1]]];
                  double w = S4[at];
                  w += z1;
                  w += 0.5 * z2;
                  w -= z3;
                  w += 0.5 * z4;
                  for (const SignedArrangement& s : table) {
                    const int pv[4] = {v[s.v[0]], v[s.v[1]], v[s.v[2]], v[s.v[3]]};
                    const int po[4] = {o[s.o[0]], o[s.o[1]], o[s.o[2]], o[s.o[3]]};
                    S4[at_of(pv, po)] = s.sign * w;
                  }
                }
}

// Stores per second of the quadruples linear terms, the library kernel
// against the table variant; both start from zeros once and must give the
// same array bit for bit.
void quadruples_linear(so_dims d, int repeats) {
  std::mt19937_64 rng(23);
  const i64 n4 = d.vvvv() * d.oooo();
  const Vec T4 = random_vec(n4, rng), Foo = random_vec(d.oo(), rng), Fvv = random_vec(d.vv(), rng),
            Ro = random_vec(d.oooo(), rng), Rr = random_vec(d.vvoo(), rng),
            Rv = random_vec(d.vvvv(), rng);
  Vec S4(std::size_t(n4), 0.0), S4t(std::size_t(n4), 0.0);
  so_t4_residual_t4_linear(S4.data(), T4.data(), Foo.data(), Fvv.data(), Ro.data(), Rr.data(),
                           Rv.data(), d);
  t4_linear_through_table(S4t.data(), T4.data(), Foo.data(), Fvv.data(), Ro.data(), Rr.data(),
                          Rv.data(), d);
  const bool same = std::memcmp(S4.data(), S4t.data(), sizeof(double) * std::size_t(n4)) == 0;
  const double t = bench::best_seconds(
      [&] {
        so_t4_residual_t4_linear(S4.data(), T4.data(), Foo.data(), Fvv.data(), Ro.data(), Rr.data(),
                                 Rv.data(), d);
      },
      repeats);
  const double tt = bench::best_seconds(
      [&] {
        t4_linear_through_table(S4t.data(), T4.data(), Foo.data(), Fvv.data(), Ro.data(),
                                Rr.data(), Rv.data(), d);
      },
      repeats);
  const double tuples = double(d.no) * (d.no - 1) * (d.no - 2) * (d.no - 3) / 24 * d.nv *
                        (d.nv - 1) * (d.nv - 2) * (d.nv - 3) / 24;
  std::printf("quadruples linear terms No=%2d Nv=%2d: kernel %8.4f s, %.3e stores/s; table"
              " %8.4f s, %.3e stores/s; table/kernel time %.3f; arrays %s\n",
              d.no, d.nv, t, 576 * tuples / t, tt, 576 * tuples / tt, tt / t,
              same ? "identical" : "DIFFER");
  if (!same) std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  fifth_order_routes({10, 4}, repeats);
  fifth_order_routes({6, 8}, repeats);
  // (No, Nv) = (n, 2n) up to the limit of the second argument (three
  // quadruples arrays: 6.4 GB at (8, 16)).
  const int max_no = argc > 2 ? std::atoi(argv[2]) : 8;
  for (int no = 4; no <= max_no; ++no) quadruples_linear({no, 2 * no}, repeats);
  run_mpi_stop();
  return 0;
}
