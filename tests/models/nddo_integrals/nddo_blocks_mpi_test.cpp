// The collective NDDO block builders against the serial whole-matrix forms:
// the distributed overlap blocks for several ways of dealing the atoms, the
// block orthonormalisation, and the block transformation into the
// orthonormal basis with its reference density.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"

#include "dense_reference.hpp"
#include "nddo_records.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace nddo_blocks_mpi_test {
namespace {

using Vec = std::vector<double>;

struct Blocks {
  int n_o, n_v;
  Vec S, oo, vo, vv;  // S packed over all; oo, vv packed; vo dense (o a, v b) at a n_v + b
};

Blocks split(const Vec& S, int n_o, int n_v) {
  Blocks b{n_o, n_v, S, {}, {}, {}};
  for (int i = 0; i < n_o; ++i)
    for (int j = 0; j <= i; ++j) b.oo.push_back(S[test::packed_at(i, j)]);
  for (int a = 0; a < n_o; ++a)
    for (int v = 0; v < n_v; ++v) b.vo.push_back(S[test::packed_at(a, n_o + v)]);
  for (int i = 0; i < n_v; ++i)
    for (int j = 0; j <= i; ++j) b.vv.push_back(S[test::packed_at(n_o + i, n_o + j)]);
  return b;
}

TEST(NddoBlocksMpi, DistributedOverlapBlocksEqualTheSerialMatrix) {
  const auto data = test::nddo_test_record();
  // The test molecule and a copy with a second O (homonuclear pairs).
  test::NddoTestMolecule m = test::nddo_test_molecule();
  for (const bool extra : {false, true}) {
    if (extra) {
      m.Z.push_back(8);
      for (double x : {1.9, -1.2, 0.4}) m.xyz.push_back(x);
    }
    const int natom = m.natom();
    const nddo_function_layout f = nddo_layout(data.get(), m.Z.data(), natom);
    Vec S(static_cast<std::size_t>(f.n()) * (f.n() + 1) / 2);
    nddo_overlap_matrix(S.data(), m.xyz.data(), m.Z.data(), data.get(), natom);
    const Blocks ref = split(S, f.n_o, f.n_v);
    const int P = run_state.nproc;
    std::vector<std::vector<int>> deals = {std::vector<int>(natom, P - 1), {}};
    for (int a = 0; a < natom; ++a) deals[1].push_back(a % P);
    for (const auto& owner : deals)
      for (int kind : {NDDO_KIND_OO, NDDO_KIND_VO, NDDO_KIND_VV}) {
        const Vec& want = kind == NDDO_KIND_OO ? ref.oo : kind == NDDO_KIND_VO ? ref.vo : ref.vv;
        Vec got(want.size(), -7.0);
        nddo_overlap_block_matrix_dist(got.data(), m.xyz.data(), m.Z.data(), data.get(),
                                       owner.data(), natom, kind);
        if (run_state.master) {
          EXPECT_EQ(got, want) << "kind " << kind << " extra " << extra;
        }
      }
  }
}

TEST(NddoBlocksMpi, BlockOrthonormalisationAndTransformation) {
  const int no = 7, nv = 5, n = no + nv;
  const Vec S = test::dense_to_packed(test::random_positive_definite(n, 41), n);
  const Vec H = test::random_symmetric(n, 42);
  const Blocks s = split(S, no, nv), h = split(H, no, nv);
  Vec C(static_cast<std::size_t>(n) * n);
  nddo_orthonormalise_sets(C.data(), S.data(), no, nv);
  Vec Coo(no * no), Cov(no * nv), Cvv(nv * nv);
  nddo_orthonormalise_blocks_mpi(Coo.data(), Cov.data(), Cvv.data(), s.oo.data(), s.vo.data(),
                                 s.vv.data(), no, nv);
  if (run_state.master)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double c = C[test::dense_at(i, j, n)];
        if (i < no && j < no) {
          EXPECT_NEAR(Coo[i + no * j], c, 1e-13);
        } else if (i < no) {
          EXPECT_NEAR(Cov[i + no * (j - no)], c, 1e-13);
        } else if (j >= no) {
          EXPECT_NEAR(Cvv[(i - no) + nv * (j - no)], c, 1e-13);
        }
      }
  // F = C^T H C by blocks; R0_oo the o-o block of the reference density.
  Vec occ(n, 0.0), half(no);
  for (int i = 0; i < no; ++i) half[i] = (occ[i] = 0.25 * (i % 4 + 1)) / 2;
  Vec Hp(H.size()), R0(H.size());
  nddo_to_orthonormal_basis(Hp.data(), R0.data(), S.data(), H.data(), occ.data(), C.data(), n);
  Vec Foo(no * (no + 1) / 2), Fvo(nv * no), Fvv(nv * (nv + 1) / 2), Doo(Foo.size());
  std::string out = test::capture_stdout([&] {
    nddo_to_orthonormal_blocks_mpi(Foo.data(), Fvo.data(), Fvv.data(), Doo.data(), h.oo.data(),
                                   h.vo.data(), h.vv.data(), s.oo.data(), half.data(),
                                   Coo.data(), Cov.data(), Cvv.data(), no, nv);
  });
  if (run_state.master) {
    const Blocks f = split(Hp, no, nv), d = split(R0, no, nv);
    EXPECT_LT(test::dense_max_diff(Foo, f.oo), 1e-12);
    EXPECT_LT(test::dense_max_diff(Fvv, f.vv), 1e-12);
    EXPECT_LT(test::dense_max_diff(Doo, d.oo), 1e-12);
    // F_vo dense n_v x n_o: element (v b, o a) at b + n_v a.
    for (int a = 0; a < no; ++a)
      for (int b = 0; b < nv; ++b) EXPECT_NEAR(Fvo[b + nv * a], f.vo[a * nv + b], 1e-12);
    for (const char* tag : {"Foo:", "Fvo:", "Fvv:", "Doo:"})
      EXPECT_NE(out.find(tag), std::string::npos) << tag;
  }
}

// Without v functions, and so few o functions that a process of three or
// four gets no columns of the dealt products.
TEST(NddoBlocksMpi, OnlyOFunctionsWithEmptyShares) {
  const int n = 2;
  const Vec S = test::dense_to_packed(test::random_positive_definite(n, 43), n);
  const Vec H = test::random_symmetric(n, 44);
  Vec C(static_cast<std::size_t>(n) * n), occ{0.5, 2.0}, half{0.25, 1.0};
  nddo_orthonormalise_sets(C.data(), S.data(), n, 0);
  Vec Hp(H.size()), R0(H.size()), Foo(H.size(), -7.0), Doo(H.size(), -7.0);
  nddo_to_orthonormal_basis(Hp.data(), R0.data(), S.data(), H.data(), occ.data(), C.data(), n);
  nddo_to_orthonormal_blocks_mpi(Foo.data(), nullptr, nullptr, Doo.data(), H.data(), nullptr,
                                 nullptr, S.data(), half.data(), C.data(), nullptr, nullptr, n, 0);
  if (run_state.master) {
    EXPECT_LT(test::dense_max_diff(Foo, Hp), 1e-13);
    EXPECT_LT(test::dense_max_diff(Doo, R0), 1e-13);
  }
}

} // namespace
}  // namespace nddo_blocks_mpi_test
} // namespace talvero
