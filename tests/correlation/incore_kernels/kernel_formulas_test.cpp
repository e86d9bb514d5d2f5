// Every in-core contraction kernel against the literal contraction of its
// formula (tests/support/dense_incore_contractions.hpp), on random arrays
// without any symmetry and on outputs that already hold values, for
// occupied and virtual counts that differ.
#include "correlation/incore_kernels/incore_kernels.hpp"

#include "dense_incore_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Helpers sit in a namespace of their own: test sources are compiled in
// groups, and file-scope names of two sources must not meet.
namespace talvero::incore_kernel_formulas_test {
namespace kernel_formulas_test {
namespace {

using namespace test::dense_incore;

// Random blocks and amplitudes of one shape (no symmetry anywhere).
struct Arrays {
  int o, v;
  // The letters name the spaces, but the vectors carry only a total length. Rvvoo and Rvovo have
  // the same size, 36 elements for o = 2 and v = 3, so passing one for the other compiles and
  // stays in bounds; only the numbers tell them apart.
  Vec Foo, Fvv, Fvo, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv;
  // X, Y, T and U are interchangeable inputs of equal size for the same digit: 1 means o * v
  // elements, 2 means (o * v) squared, 3 means (o * v) cubed. A kernel that needs several
  // amplitudes gets different ones, so exchanged arguments show in the result.
  Vec X1, Y1, T1, X2, Y2, T2, U2, T3;
  Arrays(int o_, int v_, unsigned seed) : o(o_), v(v_) {
    const size_t ov = size_t(o) * v, oo = size_t(o) * o, vv = size_t(v) * v;
    unsigned k = seed;
    // The seed goes up before each draw, so no two arrays of one object share a seed: with seed
    // 203, Foo is drawn from 204 and T3, the last, from 220. Inserting or reordering a draw
    // changes the data of the arrays after it.
    auto r = [&](size_t n) { return random_array(n, ++k, 0.5); };
    Foo = r(oo), Fvv = r(vv), Fvo = r(ov), Roooo = r(oo * oo), Rvooo = r(oo * ov), Rvvoo = r(ov * ov),
    Rvovo = r(ov * ov), Rvvvo = r(ov * vv), Rvvvv = r(vv * vv);
    X1 = r(ov), Y1 = r(ov), T1 = r(ov), X2 = r(ov * ov), Y2 = r(ov * ov), T2 = r(ov * ov), U2 = r(ov * ov);
    T3 = r(oo * o * vv * v);
  }
};

// One kernel: run(arrays, outputs, reference?) adds into the outputs.
struct Case {
  // Appears in the failure messages, where it is the way to tell apart two entries that run the
  // same kernel with different arguments.
  std::string name;
  // Functions rather than numbers, so that one table serves any shape; the tests call them once o
  // and v are known. Their order is the order of out[0], out[1] and so on inside run.
  std::vector<size_t (*)(int, int)> outputs; // sizes of the outputs
  // The flag picks the side: false calls the kernel, true the literal contraction. Both receive
  // the same arguments, so an entry cannot feed them different inputs.
  std::function<void(const Arrays&, std::vector<Vec>&, bool)> run;
};

// The size functions share one signature to fit Case::outputs, which is why those of a single
// space still take both counts and leave one unnamed. The cast on the first factor makes the whole
// product size_t.
size_t n_ov(int o, int v) { return size_t(o) * v; }
// Serves any block with two occupied and two virtual indices, whatever their order, since only the
// length counts here.
size_t n_oovv(int o, int v) { return size_t(o) * o * v * v; }
size_t n_oo(int o, int) { return size_t(o) * o; }
size_t n_vv(int, int v) { return size_t(v) * v; }
size_t n_oooo(int o, int) { return size_t(o) * o * o * o; }
size_t n_ooov(int o, int v) { return size_t(o) * o * o * v; }
size_t n_ovvv(int o, int v) { return size_t(o) * v * v * v; }
size_t n_vvvv(int, int v) { return size_t(v) * v * v * v; }

// Expects the Arrays parameter of the enclosing lambda to be called a. It is undefined again right
// after the table.
#define PTR(x) a.x.data()
// In each entry the conditional operator chooses between two functions, which compiles only while
// the kernel and its reference have the same signature. The bool named ref does not hide the
// namespace ref, because a name before :: is looked up among namespaces and types only.
std::vector<Case> cases() {
  // A prefactor other than 1 exposes a term that misses it or applies it twice (0.7 against 1 or
  // 0.49). The lambdas capture it by value because they outlive this function.
  const double s = 0.7;
  // Entries named "without" repeat a kernel with null Fock pointers, so the path that skips those
  // terms is compared too. The coulomb entry likewise passes null in the place where
  // t1_residual_t1_linear takes Rvvoo. To cover a new kernel, add an entry here; both table-driven
  // tests pick it up.
  return {
      {"t1_residual_t1_linear", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_t1_linear : ick_t1_residual_t1_linear)(out[0].data(), PTR(X1), PTR(Foo), PTR(Fvv),
                                                                        PTR(Rvovo), PTR(Rvvoo), a.o, a.v);
       }},
      {"t1_residual_t1_linear without Fock", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_t1_linear : ick_t1_residual_t1_linear)(out[0].data(), PTR(X1), nullptr, nullptr,
                                                                        PTR(Rvovo), PTR(Rvvoo), a.o, a.v);
       }},
      {"t1_residual_t1_linear_coulomb", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_t1_linear_coulomb : ick_t1_residual_t1_linear_coulomb)(
             out[0].data(), PTR(X1), PTR(Foo), PTR(Fvv), PTR(Rvovo), nullptr, a.o, a.v);
       }},
      {"t1_fock_action", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_fock_action : ick_t1_fock_action)(out[0].data(), PTR(X1), PTR(Foo), PTR(Fvv), a.o, a.v);
       }},
      {"t1_residual_from_t2", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_from_t2 : ick_t1_residual_from_t2)(out[0].data(), PTR(T2), PTR(Fvo), PTR(Rvooo),
                                                                    PTR(Rvvvo), a.o, a.v);
       }},
      {"t1_residual_from_t2_ints", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_from_t2_ints : ick_t1_residual_from_t2_ints)(out[0].data(), PTR(T2), PTR(Rvooo),
                                                                              PTR(Rvvvo), a.o, a.v);
       }},
      {"t2_residual_from_t1", {n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_from_t1 : ick_t2_residual_from_t1)(out[0].data(), PTR(X1), PTR(Fvo), PTR(Rvooo),
                                                                    PTR(Rvvvo), a.o, a.v);
       }},
      {"t2_residual_from_t1_ints", {n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_from_t1_ints : ick_t2_residual_from_t1_ints)(out[0].data(), PTR(X1), PTR(Rvooo),
                                                                              PTR(Rvvvo), a.o, a.v);
       }},
      {"t2_residual_t2_linear", {n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_t2_linear : ick_t2_residual_t2_linear)(
             out[0].data(), PTR(T2), PTR(Foo), PTR(Fvv), PTR(Roooo), PTR(Rvovo), PTR(Rvvoo), PTR(Rvvvv), a.o, a.v);
       }},
      {"t2_residual_t2_linear without Foo", {n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_t2_linear : ick_t2_residual_t2_linear)(
             out[0].data(), PTR(T2), nullptr, PTR(Fvv), PTR(Roooo), PTR(Rvovo), PTR(Rvvoo), PTR(Rvvvv), a.o, a.v);
       }},
      {"t2_fock_action", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_fock_action : ick_t2_fock_action)(out[0].data(), PTR(T2), PTR(Foo), PTR(Fvv), a.o, a.v, s);
       }},
      {"t2_residual_quadratic_ccd", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_quadratic_ccd : ick_t2_residual_quadratic_ccd)(out[0].data(), PTR(X2), PTR(Y2),
                                                                                PTR(U2), a.o, a.v, s);
       }},
      {"t1_residual_nonlinear", {n_ov, n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_nonlinear : ick_t1_residual_nonlinear)(out[0].data(), out[1].data(), PTR(Y1), PTR(T2),
                                                                        PTR(X1), PTR(U2), a.o, a.v, s);
       }},
      {"t2_oo_vv_intermediates", {n_ov}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_oo_vv_intermediates : ick_t2_oo_vv_intermediates)(out[0].data(), PTR(X1), PTR(T2), PTR(U2),
                                                                          a.o, a.v, s);
       }},
      {"t1_residual_from_t3", {n_ov}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_residual_from_t3 : ick_t1_residual_from_t3)(out[0].data(), PTR(T3), PTR(U2), a.o, a.v);
       }},
      {"t2_residual_quadratic_general", {n_ov, n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_quadratic_general : ick_t2_residual_quadratic_general)(
             out[0].data(), out[1].data(), PTR(Y1), PTR(T2), PTR(U2), PTR(Fvo), PTR(Rvooo), PTR(Rvvvo), a.o, a.v, s);
       }},
      {"t2_residual_nonlinear", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_residual_nonlinear : ick_t2_residual_nonlinear)(out[0].data(), PTR(X1), PTR(T2), PTR(Fvo),
                                                                        PTR(Rvooo), PTR(Rvvvo), a.o, a.v, s);
       }},
      {"t2_terms_from_two_singles", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_terms_from_two_singles : ick_t2_terms_from_two_singles)(out[0].data(), PTR(X1), PTR(Y1),
                                                                                PTR(U2), a.o, a.v, s);
       }},
      {"sd_residual_t1_terms", {n_ov, n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::sd_residual_t1_terms : ick_sd_residual_t1_terms)(
             out[0].data(), out[1].data(), PTR(X1), PTR(X2), PTR(T1), PTR(T2), PTR(Foo), PTR(Fvv), PTR(Roooo),
             PTR(Rvovo), PTR(Rvvoo), PTR(Rvvvv), a.o, a.v);
       }},
      {"sd_residual_t1_terms without Fock", {n_ov, n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::sd_residual_t1_terms : ick_sd_residual_t1_terms)(
             out[0].data(), out[1].data(), PTR(X1), PTR(X2), PTR(T1), PTR(T2), nullptr, nullptr, PTR(Roooo),
             PTR(Rvovo), PTR(Rvvoo), PTR(Rvvvv), a.o, a.v);
       }},
      {"sd_overlap_terms", {n_ov, n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::sd_overlap_terms : ick_sd_overlap_terms)(out[0].data(), out[1].data(), PTR(Y1), PTR(Y2),
                                                              PTR(X1), PTR(X2), a.o, a.v);
       }},
      {"t1_from_t2_fock_ov", {n_ov}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_from_t2_fock_ov : ick_t1_from_t2_fock_ov)(out[0].data(), PTR(X1), PTR(T2), a.o, a.v, s);
       }},
      {"t2_ring_product", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_ring_product : ick_t2_ring_product)(out[0].data(), PTR(X2), PTR(Y2), a.o, a.v, s);
       }},
      {"t1_contract_spin_adapted", {n_ov, n_ooov, n_ovvv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_contract_spin_adapted : ick_t1_contract_spin_adapted)(
             PTR(X1), PTR(T2), out[0].data(), out[1].data(), out[2].data(), a.o, a.v);
       }},
      {"densities_from_t2_pair",
       {n_oo, n_vv, n_oooo, n_oovv, n_oovv, n_vvvv},
       [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::densities_from_t2_pair : ick_densities_from_t2_pair)(
             PTR(X2), PTR(Y2), out[0].data(), out[1].data(), out[2].data(), out[3].data(), out[4].data(),
             out[5].data(), a.o, a.v);
       }},
      {"densities_from_t1_pair", {n_oo, n_vv, n_oovv, n_oovv}, [](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::densities_from_t1_pair : ick_densities_from_t1_pair)(
             PTR(X1), PTR(Y1), out[0].data(), out[1].data(), out[2].data(), out[3].data(), a.o, a.v);
       }},
      {"t2_terms_t1_pair", {n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t2_terms_t1_pair : ick_t2_terms_t1_pair)(PTR(X1), PTR(Y1), PTR(T2), out[0].data(), s, a.o, a.v);
       }},
      {"density_t1_t2_terms", {n_ov, n_ooov, n_ovvv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::density_t1_t2_terms : ick_density_t1_t2_terms)(PTR(T2), PTR(X1), PTR(U2), out[0].data(),
                                                                    out[1].data(), out[2].data(), s, a.o, a.v);
       }},
      {"t1_terms_t1_squared", {n_ov}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::t1_terms_t1_squared : ick_t1_terms_t1_squared)(out[0].data(), PTR(Y1), PTR(X1), PTR(T2),
                                                                    PTR(U2), s, a.o, a.v);
       }},
      {"sd_oooo_product_terms", {n_ov, n_oovv}, [s](const Arrays& a, std::vector<Vec>& out, bool ref) {
         (ref ? ref::sd_oooo_product_terms : ick_sd_oooo_product_terms)(out[0].data(), out[1].data(), PTR(X1),
                                                                        PTR(T2), PTR(U2), s, a.o, a.v);
       }},
  };
}
#undef PTR

TEST(IncoreKernelFormulas, EveryKernelEqualsItsLiteralContraction) {
  test::init_runtime(64, 16);
  // The first element fixes the type of the list, and the plain braces after it convert to that
  // pair. (2, 3) and (3, 2) make each space the larger one once.
  for (auto [o, v] : {std::pair{1, 1}, {2, 3}, {3, 2}}) {
    // Gives seeds 101, 203 and 302. Each object uses the 17 seeds after its own, so the three
    // shapes do not share random arrays.
    const Arrays a(o, v, 100u * o + v);
    for (const Case& c : cases()) {
      std::vector<Vec> mine, theirs;
      unsigned seed = 7;
      // Outputs start from random values instead of zeros, with a new seed for each output of the
      // case.
      for (auto size : c.outputs) mine.push_back(random_array(size(o, v), ++seed));
      // Copied before either run, so both sides add to the same start. A kernel that assigned
      // instead of adding would lose those values and differ from the reference.
      theirs = mine;
      c.run(a, mine, false);
      c.run(a, theirs, true);
      for (size_t k = 0; k < mine.size(); ++k) {
        // The bound is relative for large results and absolute for small ones: a largest element
        // of 50 allows 5.1e-11, one near zero about 1e-12.
        const double scale = 1.0 + max_abs(theirs[k]);
        EXPECT_LT(max_abs_diff(mine[k], theirs[k]), 1e-12 * scale)
            << c.name << " output " << k << " (o=" << o << ", v=" << v << ")";
      }
    }
  }
}

// An empty occupied or virtual space leaves every output as it was.
TEST(IncoreKernelFormulas, EmptySpacesLeaveTheOutputs) {
  test::init_runtime(16, 16);
  // One empty space does not make each output empty: for (0, 2) the vv block still has 4 elements
  // and the vvvv block 16, and these must survive. For (0, 0) there is nothing to compare, and the
  // run shows that the kernels accept empty arrays.
  for (auto [o, v] : {std::pair{0, 2}, {2, 0}, {0, 0}}) {
    const Arrays a(o, v, 11u);
    for (const Case& c : cases()) {
      std::vector<Vec> out;
      unsigned seed = 3;
      for (auto size : c.outputs) out.push_back(random_array(size(o, v), ++seed));
      const std::vector<Vec> before = out;
      c.run(a, out, false);
      // Exact comparison with the copy taken before the run; no tolerance is needed when nothing
      // but zero may be added.
      EXPECT_EQ(out, before) << c.name << " (o=" << o << ", v=" << v << ")";
    }
  }
}

// Outputs that a kernel overwrites, and the scalar products.
TEST(IncoreKernelFormulas, ProductsPackingAndTheSinglesMatrix) {
  test::init_runtime(16, 16);
  for (auto [o, v] : {std::pair{1, 1}, {2, 3}, {3, 2}}) {
    const Arrays a(o, v, 7u * o + v);
    double e = -1.0;
    EXPECT_NEAR(ick_energy_t1_closed(a.X1.data(), a.Y1.data(), &e, o, v),
                ref::energy_t1_closed(a.X1.data(), a.Y1.data(), o, v), 1e-13);
    EXPECT_NEAR(ick_energy_t2_closed(a.X2.data(), a.Y2.data(), &e, o, v),
                ref::energy_t2_closed(a.X2.data(), a.Y2.data(), o, v), 1e-12);
    // The product delivers its value twice, as the return value and through e, and the two must be
    // exactly equal.
    EXPECT_EQ(e, ick_energy_t2_closed(a.X2.data(), a.Y2.data(), &e, o, v));

    // Order of the singles matrix, one row for each occupied-virtual pair. Its packed lower
    // triangle has n * (n + 1) / 2 elements, 21 for o = 2 and v = 3.
    const int n = o * v;
    Vec M(size_t(n) * (n + 1) / 2);
    // M is not cleared between the two flags, so the second pass also shows that the kernel
    // overwrites it. The reference takes a factor in place of the flag: 2.0 for flag 0 and 0.0 for
    // flag 3.
    for (int flag : {0, 3}) {
      ick_cis_matrix_packed(M.data(), a.Foo.data(), a.Fvv.data(), a.Rvovo.data(), a.Rvvoo.data(), o, v, flag);
      double off = 0.0;
      for (int i = 0; i < o; ++i)
        for (int x = 0; x < v; ++x)
          for (int j = 0; j < o; ++j)
            for (int y = 0; y < v; ++y) {
              // The virtual index runs fastest. For v = 3, i = 1, x = 2 gives I = 5 and j = 0, y =
              // 1 gives J = 1, stored at 5 * 6 / 2 + 1 = 16.
              const int I = i * v + x, J = j * v + y;
              const double ref = ref::cis_element(a.Foo.data(), a.Fvv.data(), a.Rvovo.data(), a.Rvvoo.data(), o,
                                                  v, i, x, j, y, flag == 0 ? 2.0 : 0.0);
              // Elements above the diagonal have no place in the packed matrix, so they are
              // skipped here but still enter the sum below.
              if (J <= I) {
                EXPECT_DOUBLE_EQ(M[size_t(I) * (I + 1) / 2 + J], ref);
              }
              if (I != J && flag == 0) off += ref * ref;
            }
      if (flag == 0) {
        // off runs over both triangles, hence the half. The input arrays have no symmetry, so
        // mirrored elements may differ: 3 and 1 contribute (9 + 1) / 2 = 5, not the 9 of the lower
        // one alone.
        ick_cis_offdiagonal_sum_squares(&e, a.Foo.data(), a.Fvv.data(), a.Rvovo.data(), a.Rvvoo.data(), o, v);
        EXPECT_NEAR(e, 0.5 * off, 1e-12 * (1.0 + off));
      }
    }

    // Packing: a round trip keeps a pair-symmetric array and symmetrises any other.
    const Vec S = pair_symmetric(a.X2, o, v);
    // The fill of 9.0 makes an element that unpacking skipped stand out in the comparison with S.
    Vec P(size_t(n) * (n + 1) / 2), back(S.size(), 9.0);
    ick_pack_ovov_lower(P.data(), S.data(), o, v);
    ick_unpack_ovov_lower(back.data(), P.data(), o, v);
    // Exact equality holds because a round trip has to move values without doing arithmetic on
    // them.
    EXPECT_EQ(back, S);
    // P and back still hold the first round trip, so this one also relies on both calls
    // overwriting their output.
    ick_pack_ovov_lower(P.data(), a.X2.data(), o, v);
    ick_unpack_ovov_lower(back.data(), P.data(), o, v);
    const Ix x{o, v};
    for (int i = 0; i < o; ++i)
      for (int k = 0; k < o; ++k)
        for (int p = 0; p < v; ++p)
          for (int q = 0; q < v; ++q) {
            // Symmetrising here means copying the lower triangle, not averaging. For v = 3, i = 0,
            // p = 2 has pair index 2 and k = 1, q = 0 has 3; since 3 > 2, the element (0, 1, 2, 0)
            // comes back as X2 at (1, 0, 0, 2).
            const bool lower = k * v + q <= i * v + p;
            EXPECT_EQ(back[x.oovv(i, k, p, q)], lower ? a.X2[x.oovv(i, k, p, q)] : a.X2[x.oovv(k, i, q, p)]);
          }
  }
}

} // namespace
}  // namespace kernel_formulas_test
} // namespace talvero::incore_kernel_formulas_test
