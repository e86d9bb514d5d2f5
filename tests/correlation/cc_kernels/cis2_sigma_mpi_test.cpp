// The CIS(2) sigma step on any process count against its dense formula on
// random records (n_o = 3, n_v = 4, and n_o = 5, n_v = 3, which on 2 and 3
// processes leaves one and two occupied slices over after dealing): the
// reference vector (h = 1, index 0, which builds Qoo and Qvv) and then an
// excited vector (h = 0), which reads them back, again after Tvvoo is
// overwritten, and with a new Rvvoo and new orbital energies (each seen by
// the reference's pair slices kept between steps); with the records read in
// place from a store in memory (also behind a 4-byte record, which the
// store's 8-byte grid must keep from shifting them) and read from a store
// in files; each with the whole memory stack and with
// only the step's least room (nothing kept, everything read or formed
// again).
#include "correlation/cc_kernels/cis2_sigma.hpp"

#include "correlation/record_names.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvero::cis2_sigma_tests {
namespace cis2_sigma_mpi_test {
namespace {

using namespace test::cc;

// The pair symmetrisation's sizes.
constexpr int no = 3, nv = 4;

// A block size that leaves `keep` to `keep` + 7 doubles of the memory stack
// free once taken (block sizes are whole cache lines).
std::int64_t all_but(std::int64_t keep) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  return (left / 8 - keep) / 8 * 8;
}

// 0.5 (M + M^T) of a square matrix.
Tensor symmetrised(const Tensor& M) { return lin(0.5, M, 0.5, einsum("pq->qp", M)); }

// Everything one step leaves behind.
struct sigma_result {
  Tensor Yvo, Yvvoo, Tvvoo, Qvo, Qoo, Qvv;
  double out = 0.0;
};

struct dense_case {
  int no, nv;
  Tensor eo, ev, F, H, P, R, X3;

  // Elementwise -X / (e_a + e_b - e_i - e_j).
  Tensor divided(const Tensor& X) const {
    Tensor t(X.dims);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            t(a, b, i, j) = -X(a, b, i, j) / (ev(a) + ev(b) - eo(i) - eo(j));
    return t;
  }
  static double dot(const Tensor& A, const Tensor& B) {
    double s = 0.0;
    for (std::size_t k = 0; k < A.size(); ++k) s += A.v[k] * B.v[k];
    return s;
  }
  // Z[a,j] = sum_{b,i} X[a,b,j,i] y[b,i].
  static Tensor times(const Tensor& X, const Tensor& y) { return einsum("abji,bi->aj", X, y); }

  sigma_result sigma(const Tensor& T, int h) const {
    sigma_result s;
    Tensor y(T.dims);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) y(a, i) = h * F(a, i) + (ev(a) - eo(i)) * T(a, i);
    y = lin(1.0, y, 2.0, times(R, T));
    y = lin(1.0, y, -1.0, einsum("baji,bi->aj", P, T));
    Tensor N = lin(h, R, 1.0, einsum("aj,bi->abji", F, T));
    N = lin(1.0, N, 1.0, einsum("aj,bi->abji", T, F));
    N = lin(1.0, N, 2.0, einsum("abcj,ci->abij", X3, T));
    N = lin(1.0, N, -2.0, einsum("akji,bk->abji", H, T));
    s.Yvvoo = lin(0.5, N, 0.5, einsum("abji->baij", N));
    const Tensor t2 = divided(s.Yvvoo);
    s.out = dot(t2, tilde(R));
    y = lin(1.0, y, 1.0, times(tilde(t2), F));
    y = lin(1.0, y, -1.0, einsum("bijk,bajk->ai", H, lin(2.0, t2, -1.0, swap01(t2))));
    y = lin(1.0, y, 1.0, einsum("bcaj,bcij->ai", X3, tilde(t2)));
    s.Tvvoo = divided(R);
    const double e2 = dot(s.Tvvoo, tilde(R));
    s.Qoo = symmetrised(einsum("abik,abjk->ij", R, tilde(s.Tvvoo)));
    s.Qvv = symmetrised(einsum("acij,bcij->ab", R, tilde(s.Tvvoo)));
    y = lin(1.0, y, e2, T);
    y = lin(1.0, y, -1.0, einsum("bc,ci->bi", s.Qvv, T));
    y = lin(1.0, y, -1.0, einsum("ak,ik->ai", T, s.Qoo));
    const Tensor qa = times(tilde(R), T);
    s.Qvo = times(tilde(s.Tvvoo), T);
    y = lin(1.0, y, 0.5, times(tilde(s.Tvvoo), qa));
    s.Yvo = lin(1.0, y, 0.5, times(tilde(R), s.Qvo));
    return s;
  }
};

TEST(Cis2SigmaMpi, StepsOfTheReferenceAndAnExcitedVectorAgainstTheDenseFormula) {
  const struct {
    int no, nv;
  } shapes[] = {{3, 4}, {5, 3}};
  const struct {
    const char* name;
    int files;     // rec_open's count: negative MiB in memory, else files
    bool after_pad; // a 4-byte record first
  } stores[] = {{"in memory", -64, false},
                {"in memory, behind a 4-byte record", -64, true},
                {"in files", 1, false}};
  const struct {
    const char* name;
    bool least;
  } rooms[] = {{"whole stack", false}, {"least room", true}};
  for (const auto& store : stores)
    for (const auto& shape : shapes)
      for (const auto& room : rooms) {
        const int no = shape.no, nv = shape.nv;
        SCOPED_TRACE(std::string(store.name) + ", " + room.name + ", n_o " + std::to_string(no) +
                     ", n_v " + std::to_string(nv));
        rec_cleanup();
        rec_open("/tmp", store.files);
        if (store.after_pad) rec_alloc(rec::test::pad, 4);
        dense_case d{no, nv, Tensor({no}), Tensor({nv}), random_tensor({nv, no}, 1),
                     random_tensor({nv, no, no, no}, 2), random_tensor({nv, nv, no, no}, 3),
                     random_tensor({nv, nv, no, no}, 4), random_tensor({nv, nv, nv, no}, 5)};
        for (int i = 0; i < no; ++i) d.eo(i) = -1.1 + 0.25 * i;
        for (int a = 0; a < nv; ++a) d.ev(a) = 0.4 + 0.3 * a;
        const dcc_cis2_sigma_records r{rec::dcc_eo,  rec::dcc_ev,  rec::dcc_Fvo,   rec::dcc_Rvooo,
                                       rec::dcc_Rvovo, rec::dcc_Rvvoo, rec::dcc_Rvvvo, rec::dcc_Qoo,
                                       rec::dcc_Qvv, rec::dcc_Qvo, rec::dcc_Tvo,   rec::dcc_Yvo,
                                       rec::dcc_Tvvoo, rec::dcc_Yvvoo};
        put_rep(r.eo, d.eo);
        put_rep(r.ev, d.ev);
        put_rep(r.Fvo, d.F);
        put_dist(r.Rvooo, d.H);
        put_dist(r.Rvovo, d.P);
        put_dist(r.Rvvoo, d.R);
        put_dist(r.Rvvvo, d.X3);
        put_rep(r.Qoo, garbage({no, no}));
        put_rep(r.Qvv, garbage({nv, nv}));
        put_rep(r.Qvo, garbage({nv, no}));
        put_rep(r.Tvo, garbage({nv, no}));
        put_rep(r.Yvo, garbage({nv, no}));
        put_dist(r.Tvvoo, garbage({nv, nv, no, no}));
        put_dist(r.Yvvoo, garbage({nv, nv, no, no}));
        // What changes before a step: nothing, Tvvoo overwritten, Rvvoo,
        // the orbital energies (the step keeps what it formed from them).
        enum change { none, t2_spoilt, new_rvvoo, new_energies };
        const struct {
          Tensor T;
          int h, index;
          change before;
        } steps[] = {{Tensor({nv, no}), 1, 0, none},
                     {random_tensor({nv, no}, 6), 0, 1, none},
                     {random_tensor({nv, no}, 6), 0, 1, t2_spoilt},
                     {random_tensor({nv, no}, 8), 0, 0, new_rvvoo},
                     {random_tensor({nv, no}, 8), 0, 0, new_energies}};
        for (const auto& st : steps) {
          if (st.before == t2_spoilt) put_dist(r.Tvvoo, garbage({nv, nv, no, no}));
          if (st.before == new_rvvoo) {
            d.R = random_tensor({nv, nv, no, no}, 9);
            put_dist(r.Rvvoo, d.R);
          }
          if (st.before == new_energies) {
            for (int i = 0; i < no; ++i) d.eo(i) -= 0.05 * (i + 1);
            put_rep(r.eo, d.eo);
          }
          if (run_state.master) rec_write(r.Tvo, 0, st.T.v.data(), 8 * nv * no);
          double out = 0.0;
          {
            const MemDoubles taken(room.least ? all_but(dcc_cis2_sigma_least_doubles(no, nv)) : 1);
            dcc_cis2_sigma(r, &out, st.h, no, nv, st.index);
          }
          message(&out, 1, MSG_DOUBLE, 0, 'b');
          const sigma_result e = d.sigma(st.T, st.h);
          const std::string w = "h " + std::to_string(st.h) + ", index " +
                                std::to_string(st.index) + ", change " + std::to_string(st.before);
          EXPECT_NEAR(out, e.out, 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_rep(r.Yvo, {nv, no}), e.Yvo), 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_rep(r.Qvo, {nv, no}), e.Qvo), 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_rep(r.Qoo, {no, no}), e.Qoo), 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_rep(r.Qvv, {nv, nv}), e.Qvv), 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_dist(r.Tvvoo, {nv, nv, no, no}), e.Tvvoo), 1e-12) << w;
          EXPECT_LT(max_abs_diff(get_dist(r.Yvvoo, {nv, nv, no, no}), e.Yvvoo), 1e-12) << w;
        }
        for (const char* name : {r.Yvvoo, r.Tvvoo, r.Yvo, r.Tvo, r.Qvo, r.Qvv, r.Qoo, r.Rvvvo,
                                 r.Rvvoo, r.Rvovo, r.Rvooo, r.Fvo, r.ev, r.eo})
          rec_free(name);
      }
  rec_cleanup();
  rec_open("/tmp", -64);
}

// The posted pair symmetrisation in batches of 1, 2 and many blocks each
// way: 3 pairs of slices, one per batch, two batches or one.
TEST(Cis2SigmaMpi, PostedPairSymmetrisationInBatches) {
  const Tensor X = random_tensor({nv, nv, no, no}, 7);
  const Tensor half = lin(0.5, X, 0.5, einsum("abji->baij", X));
  for (int room : {1, 2, 64}) {
    std::vector<double> buf(static_cast<std::size_t>(std::max(2 * room, 3) * nv * nv));
    const Tensor got = run_on_records({{rec::dcc_Yvvoo, X}}, 0, [&] {
      drec_symmetrize_pairs_posted(rec::dcc_Yvvoo, no, nv, buf.data(), room);
    });
    EXPECT_LT(max_abs_diff(got, half), 1e-15) << "room " << room;
  }
}

} // namespace
}  // namespace cis2_sigma_mpi_test
} // namespace talvero::cis2_sigma_tests
