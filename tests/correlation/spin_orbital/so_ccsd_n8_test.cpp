// Spin-orbital CCSD through stored triples and quadruples: its projections
// at random amplitudes are the CCSD residual plus the unlinked energy term
// (with the doubles rearranged to t2 + T1^T1); the driver takes one pass
// from the first-order amplitudes, prints its quotient energy (the CCSD
// residual at those amplitudes gives it), says that it is not a CCSD energy
// and leaves the energy slot alone; the densities formed again from unit
// perturbations of the non-linear terms are the analytic ones (the
// two-particle blocks once antisymmetrised), to the eight printed decimals.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::so_ccsd_n8_tests {
namespace so_ccsd_n8_test {
namespace {

using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalCcsdN8, ProjectionsAreTheCcsdResidual) {
  test::init_runtime(64, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 4}}) {
    SCOPED_TRACE(d.no);
    const test::so::System s = test::so::random_system(d.no, d.nv, 161, 0.1);
    const so_blocks_view b = test::so::blocks_view(s);
    const Tensor T1 = test::cc::scaled(0.2, test::cc::random_tensor({d.nv, d.no}, 162));
    const Tensor t2 = test::so::random_doubles(d, 163, 0.3);
    const Tensor T2 = lin(1.0, t2, 1.0, test::so::pair_product(T1, d));
    Tensor R1({d.nv, d.no}), R2({d.nv, d.nv, d.no, d.no}), U1(R1.dims), U2(R2.dims);
    double e = 0.0, E = 0.0;
    so_ccsd_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), t2.v.data(), b, d);
    const std::int64_t K = d.vo(), M = d.vvoo();
    {
      MemDoubles X2(M), T3(K * K * K), T4(M * M);
      so_ccsd_n8_residual(&E, U1.v.data(), U2.v.data(), T1.v.data(), T2.v.data(), b,
                          {X2.data(), T3.data(), T4.data()}, d);
    }
    const Tensor S1 = lin(1.0, R1, e, T1), S2 = lin(1.0, R2, e, T2);
    EXPECT_LT(max_abs_diff(U1, S1), 1e-12 * max_abs(S1));
    EXPECT_LT(max_abs_diff(U2, S2), 1e-12 * max_abs(S2));
  }
}

double run(const test::so::System& s, void (*driver)(const so_call&), std::string* out) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  double e = 12345.0;
  so_call c;
  c.records = r;
  c.energy = &e;
  c.dims = s.d;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  *out = testing::internal::GetCapturedStdout();
  return e;
}

// The numbers of the printed block after the n-th line that is the label.
std::vector<double> printed_block(const std::string& out, const std::string& label, int n,
                                  std::size_t count) {
  std::size_t at = 0;
  for (int k = 0; k <= n; ++k) at = out.find("\n" + label + "\n", at) + label.size() + 2;
  std::istringstream in(out.substr(at));
  std::vector<double> v(count);
  for (double& x : v) in >> x;
  return v;
}

// The lines of the output that start with the text.
int count_lines(const std::string& out, const std::string& start) {
  int n = 0;
  for (std::size_t at = out.find("\n" + start); at != std::string::npos;
       at = out.find("\n" + start, at + 1))
    ++n;
  return n;
}

// (<Fvo, T1> + 1/4 <V, T2> + <U, T>_w) / (1 + <T, T>_w) with U the CCSD
// residual plus the CCSD energy times T, at the first-order amplitudes
// T1 = Fvo / D1 and T2 = V / D2 (the coefficient form, t2 = T2 - T1^T1).
double first_pass_energy(const test::so::System& s) {
  const so_dims d = s.d;
  Tensor T1({d.nv, d.no}), T2({d.nv, d.nv, d.no, d.no});
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a) T1(a, i) = s.Fvo(a, i) / (s.Foo(i, i) - s.Fvv(a, a));
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a)
          T2(a, b, i, j) =
              s.Rvvoo(a, b, i, j) / (s.Foo(i, i) + s.Foo(j, j) - s.Fvv(a, a) - s.Fvv(b, b));
  const Tensor t2 = lin(1.0, T2, -1.0, test::so::pair_product(T1, d));
  Tensor R1(T1.dims), R2(T2.dims);
  double e = 0.0;
  so_ccsd_residual(&e, R1.v.data(), R2.v.data(), T1.v.data(), t2.v.data(), test::so::blocks_view(s), d);
  const Tensor U1 = lin(1.0, R1, e, T1), U2 = lin(1.0, R2, e, T2);
  auto w = [](const Tensor& A1, const Tensor& A2, const Tensor& B1, const Tensor& B2) {
    double x = 0.0;
    for (std::size_t k = 0; k < A1.v.size(); ++k) x += A1.v[k] * B1.v[k];
    for (std::size_t k = 0; k < A2.v.size(); ++k) x += A2.v[k] * B2.v[k] / 4;
    return x;
  };
  return (w(s.Fvo, s.Rvvoo, T1, T2) + w(U1, U2, T1, T2)) / (1.0 + w(T1, T2, T1, T2));
}

TEST(SpinOrbitalCcsdN8, OnePassItsEnergyAndItsDensities) {
  test::init_runtime(64, 32);
  for (const so_dims d : {so_dims{2, 4}, so_dims{4, 4}}) {
    SCOPED_TRACE(d.no);
    const test::so::System s = test::so::random_system(d.no, d.nv, 170 + unsigned(d.no), 0.1);
    std::string n8;
    const double e8 = run(s, so_ccsd_n8_run, &n8);
    EXPECT_EQ(e8, 12345.0) << n8; // the slot is left alone
    // The first-order line and the pass line; one pass of the left vector.
    EXPECT_EQ(count_lines(n8, " E ="), 2) << n8;
    EXPECT_EQ(count_lines(n8, " G ="), 1) << n8;
    const std::size_t pass = n8.find("\n E =", n8.find("\n E =") + 1);
    ASSERT_NE(pass, std::string::npos) << n8;
    EXPECT_NEAR(std::stod(n8.substr(pass + 5)), first_pass_energy(s), 6e-9) << n8;
    EXPECT_NE(n8.find("\n E above is one amplitude pass, not a converged CCSD energy: it is not"
                      " stored\n"),
              std::string::npos)
        << n8;
    struct Block {
      const char* label;
      std::size_t count;
    } blocks[] = {{"Dvo:", std::size_t(d.vo())},
                  {"Pvooo:", std::size_t(d.vooo())},
                  {"Pvvvo:", std::size_t(d.vvvo())},
                  {"Pvvoo:", std::size_t(d.vvoo())}};
    // With two electrons the non-linear terms of these blocks vanish.
    for (const Block& b : blocks) {
      if (d.no < 4) break;
      SCOPED_TRACE(b.label);
      const std::vector<double> analytic = printed_block(n8, b.label, 0, b.count);
      const std::vector<double> probed =
          printed_block(n8, b.label, b.label[0] == 'D' ? 1 : 2, b.count);
      double diff = 0.0, size = 0.0;
      for (std::size_t k = 0; k < b.count; ++k) {
        diff = std::max(diff, std::abs(analytic[k] - probed[k]));
        size = std::max(size, std::abs(analytic[k]));
      }
      EXPECT_LT(diff, 2e-8) << n8;
      EXPECT_GT(size, 1e-5);
    }
    so_free_records(so_default_records());
  }
}

} // namespace
}  // namespace so_ccsd_n8_test
} // namespace talvero::so_ccsd_n8_tests
