// The quadratic functional of the factored triples fit through a stored
// triples array: its value, its gradient pair, its operator pair and a
// finite-difference check of the gradient. The reference for the factored
// kernels that never store the triples.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Length of one full vvvooo array, with no packing of antisymmetric indices: nv = 4 and no = 2
// give 128 * 4 = 512 doubles, and StoredTriples takes twice that.
i64 triples_count(so_dims d) { return d.vvvo() * d.oo(); }

// T = L(A, B) and FT = F3 T in one block of two triples arrays.
struct StoredTriples {
  // Must stay declared ahead of T and FT, because members are initialised in declaration order and
  // both pointers are taken from it. They are valid only as long as this object lives.
  MemDoubles block;
  double *T, *FT;
  i64 n;
  StoredTriples(const double* Foo, const double* Fvv, const double* T2, const double* Avooo,
                const double* Avvvo, so_dims d)
      : block(2 * triples_count(d)), T(block.data()), FT(block.data() + triples_count(d)),
        n(triples_count(d)) {
    // The product kernels add into their target, so T is cleared once and then collects the vooo
    // and the vvvo part. FT can be formed only after both are in.
    vec_fill(T, n, 0.0);
    so_vvvooo_add_t2_vooo_product(T, T2, Avooo, d);
    so_vvvooo_add_t2_vvvo_product(T, T2, Avvvo, d);
    vec_fill(FT, n, 0.0);
    so_t3_add_oo_vv_terms(FT, T, Foo, Fvv, d);
  }
};

} // namespace

// Value (T.FT + 2 B.T) / 36, with B a full triples array. Both stored arrays are rebuilt on each
// call, so a changed factor is picked up without further steps.
double so_mp4t_functional(const double* Foo, const double* Fvv, const double* B, const double* T2,
                          const double* Avooo, const double* Avvvo, so_dims d) {
  const StoredTriples s(Foo, Fvv, T2, Avooo, Avvvo, d);
  return vec_dot(s.FT, s.T, s.n) / 36 + vec_dot(B, s.T, s.n) / 18;
}

double so_mp4t_functional_gradient(double* Gvooo, double* Gvvvo, const double* Foo,
                                   const double* Fvv, const double* B, const double* T2,
                                   const double* Avooo, const double* Avvvo, so_dims d) {
  const StoredTriples s(Foo, Fvv, T2, Avooo, Avvvo, d);
  // Has to be taken before B is added to FT below; afterwards T.FT would already contain B.T and
  // the linear term would count three times instead of twice.
  const double e = vec_dot(s.FT, s.T, s.n) / 36 + vec_dot(B, s.T, s.n) / 18;
  vec_axpy(s.FT, B, s.n, 1.0);
  vec_fill(Gvooo, d.vooo(), 0.0);
  vec_fill(Gvvvo, d.vvvo(), 0.0);
  so_vvvooo_project_vooo(s.FT, nullptr, Gvooo, T2, Avooo, d);
  so_vvvooo_project_vvvo(s.FT, nullptr, Gvvvo, T2, Avvvo, d);
  return e;
}

// Same projections as the gradient but with B left out, so the result is the operator acting on
// the pair, without the constant part that B contributes.
void so_mp4t_operator_stored(double* Gvooo, double* Gvvvo, const double* Foo, const double* Fvv,
                             const double* T2, const double* Avooo, const double* Avvvo,
                             so_dims d) {
  const StoredTriples s(Foo, Fvv, T2, Avooo, Avvvo, d);
  vec_fill(Gvooo, d.vooo(), 0.0);
  vec_fill(Gvvvo, d.vvvo(), 0.0);
  so_vvvooo_project_vooo(s.FT, nullptr, Gvooo, T2, Avooo, d);
  so_vvvooo_project_vvvo(s.FT, nullptr, Gvvvo, T2, Avvvo, d);
}

// Prints the analytic pair first and then the numerical one for comparison by eye; nothing is
// returned. The factors are shifted in place and put back up to rounding, and every pair of
// elements costs two full evaluations of the functional.
void so_mp4t_gradient_check(const double* Foo, const double* Fvv, const double* B,
                            const double* T2, double* Avooo, double* Avvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  constexpr double h = 1e-4;
  MemDoubles block(d.vooo() + d.vvvo());
  double* Gvooo = block.data();
  double* Gvvvo = Gvooo + d.vooo();
  so_mp4t_functional_gradient(Gvooo, Gvvvo, Foo, Fvv, B, T2, Avooo, Avvvo, d);
  auto print = [&](const char* label, const double* G, i64 rows, i64 cols) {
    std::printf("%s\n", label);
    out_print_matrix(G, int(rows), int(cols), 0);
    std::fflush(stdout);
  };
  print("Gvooo:", Gvooo, d.vo(), d.oo());
  print("Gvvvo:", Gvvvo, d.vv(), d.vo());
  // Central differences along each antisymmetric pair move e1 += s, e2 -= s.
  auto pair_step = [&](double* X, i64 p1, i64 p2, double* G) {
    auto move = [&](double s) {
      X[p1] += s;
      X[p2] -= s;
    };
    // Evaluates at +h/2 and -h/2, then returns to the start. The slope (e1 - e2) / h belongs to a
    // move of two elements with opposite signs, so each gets half: a difference of 4e-4 with h =
    // 1e-4 gives G[p1] = 2 and G[p2] = -2. For a quadratic functional the central difference has
    // no truncation error.
    move(h / 2);
    const double e1 = so_mp4t_functional(Foo, Fvv, B, T2, Avooo, Avvvo, d);
    move(-h);
    const double e2 = so_mp4t_functional(Foo, Fvv, B, T2, Avooo, Avvvo, d);
    move(h / 2);
    G[p1] = (e1 - e2) / (2 * h);
    G[p2] = (e2 - e1) / (2 * h);
  };
  // The range j <= i reaches both orders of each pair. At j = i the two positions coincide, the
  // step cancels and the element comes out as zero up to rounding. The analytic values in Gvooo
  // are overwritten here, which is why they are printed earlier.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          pair_step(Avooo, ix.vooo(a, k, j, i), ix.vooo(a, k, i, j), Gvooo);
  print("Gvooo:", Gvooo, d.vo(), d.oo());
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a)
          pair_step(Avvvo, ix.vvvo(a, b, c, i), ix.vvvo(b, a, c, i), Gvvvo);
  print("Gvvvo:", Gvvvo, d.vv(), d.vo());
}

} // namespace talvero
