// The collective SCF step operations on every process count: records on the
// master only, dimensions large enough for the products to be split over
// the processes, results against the dense reference; the master-only
// operations return at once on the other processes.
#include "scf/steps/scf_step_algebra.hpp"

#include "../scf_step_algebra_reference.hpp"
#include "runtime/run.hpp"
#include "scf/steps/scf_records.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace scf_step_algebra_mpi_test {
namespace {

using test::cols;
using test::Mat;
using test::max_diff;
using test::mul;
using test::pack;
using test::transpose;
using test::unpack;

bool master() { return run_state.master != 0; }

void put(const char* name, const Mat& v) {
  if (master()) test::put(name, v);
}

TEST(ScfStepAlgebraMpi, CollectiveOperationsMatchTheDenseReference) {
  const int n = 136, na = 9, nb = 5;
  std::mt19937 rng(77);
  const Mat Q = test::random_orthogonal(rng, n);
  const Mat Fa = test::random_packed(rng, n), Fb = test::random_packed(rng, n);
  const Mat K = test::random_packed(rng, n);
  const Mat Ca = test::random_matrix(rng, n, n);
  std::vector<const char*> made;
  auto record = [&](const char* name, const Mat& v) {
    put(name, v);
    made.push_back(name);
  };
  record(rec::Fa, Fa);
  record(rec::Fb, Fb);
  record(rec::Ca, Ca);
  record(rec::test::Q, Q);
  record(rec::S1, pack(mul(Q, transpose(Q, n, n), n, n, n), n)); // unit overlap
  const double tol = 1e-10;

  // Density of the first na columns.
  scf_density_build(rec::Da, nullptr, rec::Ca, n, na);
  made.push_back(rec::Da);
  const Mat Co = cols(Ca, n, 0, na);
  if (master()) {
    const Mat ref = pack(mul(Co, transpose(Co, n, na), n, na, n), n);
    EXPECT_LT(max_diff(test::get(rec::Da, test::pk(n)), ref), tol);
  }

  // Restricted open-shell gradient over the whole space.
  double gmax = 0.0;
  scf_orbital_gradient_blocks(rec::test::G, rec::Fa, rec::Fb, rec::Ca, rec::Ca, &gmax, n, 0, n, na, nb, 1);
  made.push_back("G");
  const scf_rotation_layout lay = scf_rotation_layout_of(n, na, nb, 1);
  if (master()) {
    const Mat fa = unpack(Fa, n), fb = unpack(Fb, n);
    const int v = n - na, s = na - nb;
    // C_upper^T F C_lower.
    auto block = [&](const Mat& f, int u0, int nu, int l0, int nl) {
      return mul(transpose(cols(Ca, n, u0, nu), n, nu), mul(f, cols(Ca, n, l0, nl), n, n, nl), nu,
                 n, nl);
    };
    Mat ref = block(fb, nb, s, 0, nb);
    const Mat a2 = block(fa, na, v, 0, nb), b2 = block(fb, na, v, 0, nb);
    for (std::size_t i = 0; i < a2.size(); ++i) ref.push_back(0.5 * a2[i] + 0.5 * b2[i]);
    const Mat b3 = block(fa, na, v, nb, s);
    ref.insert(ref.end(), b3.begin(), b3.end());
    ASSERT_EQ(static_cast<std::int64_t>(ref.size()), lay.length);
    EXPECT_LT(max_diff(test::get(rec::test::G, ref.size()), ref), tol);
  }

  // Unrestricted rotation of two orthonormal sets keeps them orthonormal.
  record(rec::test::Cq, Q);
  record(rec::test::Cr, Q);
  const std::int64_t L = scf_rotation_length(n, na, nb, 0);
  Mat t = test::random_matrix(rng, static_cast<int>(L), 1);
  for (double& a : t) a *= 0.05;
  record(rec::X, t);
  scf_rotate_orbitals(rec::X, rec::test::Cq, rec::test::Cr, n, 0, n, na, nb, 0);
  if (master()) {
    for (const char* r : {"Cq", "Cr"}) {
      const Mat C = test::get(r, static_cast<std::size_t>(n) * n);
      const Mat O = mul(transpose(C, n, n), C, n, n, n);
      double dev = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) dev = std::max(dev, std::fabs(O[i + n * j] - (i == j)));
      EXPECT_LT(dev, 1e-12) << r;
    }
  }

  // Energy-weighted density of canonical orbitals: Tr W = -2 sum e_occ.
  Mat e(n), Qe = Q;
  for (int j = 0; j < n; ++j) {
    e[j] = -3.0 + 0.05 * j;
    for (int i = 0; i < n; ++i) Qe[i + n * j] *= e[j];
  }
  record(rec::test::Fc, pack(mul(Qe, transpose(Q, n, n), n, n, n), n));
  scf_energy_weighted_density(rec::W, rec::test::Fc, rec::test::Fc, rec::test::Q, rec::test::Q, n, na, na, 1);
  made.push_back(rec::W);
  if (master()) {
    const Mat W = test::get(rec::W, test::pk(n));
    double tr = 0.0, ref = 0.0;
    for (int i = 0; i < n; ++i) tr += W[static_cast<std::size_t>(i) * (i + 1) / 2 + i];
    for (int i = 0; i < na; ++i) ref -= 2.0 * e[i];
    EXPECT_NEAR(tr, ref, 1e-11);
  }

  // Transformation to the orbital basis: canonical orbitals give the
  // orbital energies on the diagonal.
  scf_transform_packed_to_mo(rec::test::Fmo, rec::test::emo, rec::test::Fc, rec::test::Q, n, n);
  made.push_back("Fmo");
  made.push_back("emo");
  if (master()) {
    EXPECT_LT(max_diff(test::get(rec::test::emo, n), e), 1e-12);
  }

  // Exchange from its occupied block with unit overlap.
  record(rec::Y, mul(unpack(K, n), cols(Q, n, 0, na), n, n, na));
  scf_exchange_from_occ_block(rec::test::K, rec::S1, rec::Y, rec::test::Q, n, na);
  made.push_back("K");
  if (master()) {
    const Mat Kn = unpack(test::get(rec::test::K, test::pk(n)), n);
    EXPECT_LT(max_diff(mul(Kn, cols(Q, n, 0, na), n, n, na),
                       mul(unpack(K, n), cols(Q, n, 0, na), n, n, na)),
              tol);
  }

  // Effective Fock matrix with canonical Fa = Fb: S = 1 gives F itself.
  scf_rohf_effective_fock(rec::test::R, rec::test::Fc, rec::test::Fc, rec::S1, rec::test::Q, nb, na - nb, n);
  made.push_back("R");
  if (master()) {
    EXPECT_LT(max_diff(test::get(rec::test::R, test::pk(n)), test::get(rec::test::Fc, test::pk(n))), tol);
  }

  // Master-only operations return at once elsewhere (no records there).
  double e1 = 0, e2 = 0, e3 = 0, et = 0;
  record(rec::test::J, Fb);
  scf_assemble_fock_and_energy(rec::Fa, no_record, rec::test::J, rec::test::Fx, rec::test::Fy, rec::test::Fx, 0.0, rec::test::Fy, rec::Da, rec::Db,
                               no_record, 0.0, &e1, &e2, &e3, &et, n, 1);
  made.push_back("Fx");
  if (master()) {
    const Mat fa = unpack(Fa, n), da = unpack(test::get(rec::Da, test::pk(n)), n);
    double tr = 0.0;
    for (std::size_t i = 0; i < fa.size(); ++i) tr += fa[i] * da[i];
    EXPECT_NEAR(e1, 2.0 * tr, 1e-10);
    EXPECT_EQ(max_diff(test::get(rec::test::Fx, test::pk(n)), test::get(rec::test::J, test::pk(n))), 0.0);
  } else {
    EXPECT_EQ(et, 0.0);
  }

  if (master()) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) rec_free(*it);
  }
}

} // namespace
}  // namespace scf_step_algebra_mpi_test
} // namespace talvero
