// The spin-blocked density-matrix transformation on any process count: for
// random density blocks (antisymmetric in the two fastest indices where the
// integrals are) over a random AO tensor with the eight-fold symmetry and
// different alpha and beta orbitals, the Lagrangians W equal twice the
// derivative of E(C) = sum w <D, R(C)> by the coefficients, the integrals
// R(C) re-transformed at displaced coefficients. E is a polynomial of degree
// four in any one coefficient, so the five-point central difference is exact
// up to rounding.
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/density_transform.hpp"
#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/record_set.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace talvero::sb_density_transform_tests {
namespace density_transform_mpi_test {
namespace {

using namespace test::cc;

constexpr int Nc = 1, Noa = 3, Nob = 2;

// One density class: its record, the record's extents, the weight of the
// energy convention, whether it is antisymmetric in its two fastest indices
// and the switch it needs ('S' singles, '4' class set 4, ' ' none).
struct density_class {
  const char* name;
  std::vector<int> dims;
  double w;
  bool antisymmetric;
  char needs;
};

std::vector<density_class> classes(const sbcc_transform_records& r, int Nva, int Nvb) {
  const int a = Noa, b = Nob;
  return {
      {r.Rooooaa, {a, a, a, a}, 1.0, true, ' '},        {r.Roooobb, {b, b, b, b}, 1.0, true, ' '},
      {r.Rooooab, {a, b, a, b}, 4.0, false, ' '},       {r.Rvvooaa, {Nva, Nva, a, a}, 1.0, true, ' '},
      {r.Rvvoobb, {Nvb, Nvb, b, b}, 1.0, true, ' '},    {r.Rvvooab, {Nva, Nvb, a, b}, 4.0, false, ' '},
      {r.Rvovoaa, {Nva, Nva, a, a}, 1.0, false, ' '},   {r.Rvovobb, {Nvb, Nvb, b, b}, 1.0, false, ' '},
      {r.Rvovoab, {Nva, Nva, b, b}, 1.0, false, ' '},   {r.Rvovoba, {Nvb, Nvb, a, a}, 1.0, false, ' '},
      {r.Rvoooaa, {Nva, a, a, a}, 1.0, false, 'S'},     {r.Rvooobb, {Nvb, b, b, b}, 1.0, false, 'S'},
      {r.Rvoooab, {Nva, b, a, b}, 1.0, false, 'S'},     {r.Rvoooba, {Nvb, a, b, a}, 1.0, false, 'S'},
      {r.Rvvvoaa, {Nva, Nva, Nva, a}, 1.0, true, 'S'},  {r.Rvvvobb, {Nvb, Nvb, Nvb, b}, 1.0, true, 'S'},
      {r.Rvvvoab, {Nva, Nvb, Nva, b}, 1.0, false, 'S'}, {r.Rvvvoba, {Nvb, Nva, Nvb, a}, 1.0, false, 'S'},
      {r.Rvvvvaa, {Nva, Nva, Nva, Nva}, 1.0, true, '4'},
      {r.Rvvvvbb, {Nvb, Nvb, Nvb, Nvb}, 1.0, true, '4'},
      {r.Rvvvvab, {Nva, Nvb, Nva, Nvb}, 4.0, false, '4'},
  };
}

bool active(const density_class& c, int singles, int class_set) {
  return c.needs == ' ' || (c.needs == 'S' && singles != 0) || (c.needs == '4' && class_set == 4);
}

// A random density of the class: D - D^T over the two fastest indices where
// the integrals are antisymmetrised.
Tensor random_density(const density_class& c, unsigned seed) {
  Tensor D = random_tensor(c.dims, seed);
  if (!c.antisymmetric) return D;
  return lin(1.0, D, -1.0, einsum("pqrs->qprs", D));
}

struct transform_run {
  test::SymTensor eri = test::make_sym_tensor({1, 3, 1, 3, 1}, 29);
  int N = eri.N;
  sbcc_dims dims{N, Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob};
  Tensor Ca = random_tensor({N, N}, 51), Cb = random_tensor({N, N}, 52);
  Tensor F = random_tensor({N * (N + 1) / 2}, 53);

  sbcc_transform_records records(int class_set) const {
    return sbcc_standard_transform_records(rec::test::t_eri, rec::test::t_F, rec::test::t_F,
                                           rec::test::t_C, rec::test::t_D, class_set);
  }
  // The forward transformation at the coefficients (A, B).
  void transform(const Tensor& A, const Tensor& B, int class_set) const {
    put_rep(rec::test::t_C, A);
    put_rep(rec::test::t_D, B);
    sbcc_integral_transform(records(class_set), N, Nc, Noa, Nob, dims.Nv_a, dims.Nv_b, class_set);
  }
  // E at the coefficients (A, B).
  double energy(const Tensor& A, const Tensor& B, const std::vector<density_class>& cls,
                const std::vector<Tensor>& D, int singles, int class_set) const {
    transform(A, B, class_set);
    double e = 0.0;
    for (std::size_t k = 0; k < cls.size(); ++k) {
      if (!active(cls[k], singles, class_set)) continue;
      const Tensor R = get_dist(cls[k].name, cls[k].dims);
      double s = 0.0;
      for (std::size_t x = 0; x < R.size(); ++x) s += R.v[x] * D[k].v[x];
      e += cls[k].w * s;
    }
    return e;
  }
};

TEST(SpinBlockedDensityTransformMpi, LagrangianIsTwiceTheCoefficientDerivative) {
  const transform_run run;
  const int N = run.N, P = run_state.nproc, me = run_state.rank;
  struct switch_case {
    int singles, class_set;
  };
  // (spin, AO row, MO column): a core column (W = 0), occupied and virtual
  // columns of both spins.
  struct coordinate {
    int spin, mu, p;
  };
  const coordinate coords[] = {{0, 2, 0}, {0, 0, 1}, {0, 5, 3}, {0, 3, 4}, {0, 8, 8},
                               {1, 1, 1}, {1, 6, 2}, {1, 4, 3}, {1, 7, 8}};
  for (const switch_case sw : {switch_case{1, 4}, switch_case{1, 3}, switch_case{0, 4}}) {
    test::write_sym_record(rec::test::t_eri, run.eri, [&](int n) { return n % P == me; });
    put_rep(rec::test::t_F, run.F);
    put_rep(rec::test::t_C, run.Ca);
    put_rep(rec::test::t_D, run.Cb);
    sbcc_switches s;
    s.stored_ladder = sw.class_set == 3;
    sbcc_create_start_records(run.dims, s);
    const sbcc_transform_records r = run.records(sw.class_set);
    const std::vector<density_class> cls = classes(r, run.dims.Nv_a, run.dims.Nv_b);
    std::vector<Tensor> D;
    for (std::size_t k = 0; k < cls.size(); ++k) D.push_back(random_density(cls[k], 70 + unsigned(k)));

    std::vector<double> want;
    for (const coordinate& c : coords) {
      const double h = 0.05;
      double f[4];
      const double steps[4] = {-2 * h, -h, h, 2 * h};
      for (int k = 0; k < 4; ++k) {
        Tensor A = run.Ca, B = run.Cb;
        (c.spin == 0 ? A : B)(c.mu, c.p) += steps[k];
        f[k] = run.energy(A, B, cls, D, sw.singles, sw.class_set);
      }
      want.push_back(2.0 * (f[0] - 8.0 * f[1] + 8.0 * f[2] - f[3]) / (12.0 * h));
    }

    run.transform(run.Ca, run.Cb, sw.class_set);
    for (std::size_t k = 0; k < cls.size(); ++k) {
      if (active(cls[k], sw.singles, sw.class_set)) put_dist(cls[k].name, D[k]);
      else if (cls[k].needs == 'S') put_dist(cls[k].name, garbage(cls[k].dims)); // never read
    }
    sbcc_density_transform(r, sbcc_density_roles(r, false), rec::sb_Wnoa, rec::sb_Wnob, run.dims,
                           sw.singles, sw.class_set);
    const Tensor Wa = get_rep(rec::sb_Wnoa, {N, N}), Wb = get_rep(rec::sb_Wnob, {N, N});
    for (std::size_t k = 0; k < std::size(coords); ++k) {
      const coordinate& c = coords[k];
      const double got = (c.spin == 0 ? Wa : Wb)(c.mu, c.p);
      EXPECT_NEAR(got, want[k], 1e-9 * (1.0 + std::fabs(want[k])))
          << "spin " << c.spin << ", W(" << c.mu << ", " << c.p << "), singles " << sw.singles
          << ", class set " << sw.class_set;
    }
    // The core column of both spins is zero.
    for (int mu = 0; mu < N; ++mu) {
      EXPECT_EQ(Wa(mu, 0), 0.0);
      EXPECT_EQ(Wb(mu, 0), 0.0);
    }
    sbcc_free_start_records(run.dims, s);
    for (const char* n : {rec::test::t_D, rec::test::t_C, rec::test::t_F, rec::test::t_eri})
      rec_free(n);
  }
}

} // namespace
}  // namespace density_transform_mpi_test
} // namespace talvero::sb_density_transform_tests
