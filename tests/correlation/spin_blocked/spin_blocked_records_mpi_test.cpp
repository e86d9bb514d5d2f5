// The spin-blocked records on any process count: the four whole-record
// operations against their dense formulas on random pair records with
// n_j != n_i and n_a != n_b; the start record set of a run (counts by
// method and `v4`, sizes, freeing in reverse order, an empty beta occupied
// space); and the integral transformation from a random AO tensor with the
// eight-fold symmetry and different alpha and beta orbitals, every MO and
// half-transformed four-index record against the dense <pq|rs> (mixed
// spins) or <pq||rs> (same spin), and the Fock blocks against C^T F C.
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::spin_blocked_records_tests {
namespace spin_blocked_records_mpi_test {
namespace {

using namespace test::cc;

constexpr int nj = 2, ni = 3, na = 4, nb = 5;
constexpr sbcc_shape kShape{nj, ni, na, nb};
constexpr const char* kX = rec::test::t_X;
constexpr const char* kY = rec::test::t_Y;
constexpr const char* kZ = rec::test::t_Z;
constexpr const char* kA = rec::test::t_A;
constexpr const char* kB = rec::test::t_B;
constexpr const char* kEo = rec::test::t_eo;
constexpr const char* kEv = rec::test::t_ev;

// A pair record of kShape with `slots` slots, slot k holding T[k].
void put_pair(const char* name, const std::vector<Tensor>& T) {
  const int slots = static_cast<int>(T.size());
  drec_create(name, na, nb, nj, ni, slots);
  const std::int64_t L = std::int64_t(na) * nb * nj;
  for (int k = 0; k < slots; ++k)
    for (int i = 0; i < ni; ++i)
      if (drec_owns(i))
        rec_write(name, 8 * drec_block_offset(i, L, ni, k), T[k].v.data() + L * i, 8 * L);
}

Tensor get_pair(const char* name, int slot) {
  Tensor T({na, nb, nj, ni});
  const std::int64_t L = std::int64_t(na) * nb * nj;
  for (int i = 0; i < ni; ++i)
    if (drec_owns(i))
      rec_read(name, 8 * drec_block_offset(i, L, ni, slot), T.v.data() + L * i, 8 * L);
  message_long(T.v.data(), std::int64_t(T.size()), MSG_DOUBLE, 0, '+');
  message_long(T.v.data(), std::int64_t(T.size()), MSG_DOUBLE, 0, 'b');
  return T;
}

Tensor pair(unsigned seed) { return random_tensor({na, nb, nj, ni}, seed); }

// Slot combinations: s = 0 never reads z (NaN there), zero weights never
// read their slot, and the result lands in the asked slot only.
TEST(SpinBlockedRecordsMpi, CombineFollowsItsFormula) {
  const std::vector<Tensor> Y{pair(1), pair(2), pair(3)};
  struct combine_case {
    double s;
    std::vector<double> w;
    int z_slot, y_slot;
  };
  const combine_case cases[] = {
      {0.0, {0.5, -2.0}, 1, 1},     // z slot 1 is NaN: not read
      {1.5, {0.0, 3.0, 0.25}, 0, 0}, // a zero weight
      {0.0, {0.0, 0.0}, 1, 0},       // zeroes the slot
      {-1.0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    const Tensor Z0 = pair(9);
    put_pair(kY, Y);
    put_pair(kZ, {Z0, garbage({na, nb, nj, ni})});
    sbcc_dist_combine(kZ, kY, c.w.data(), c.z_slot, c.y_slot, int(c.w.size()), c.s, kShape);
    Tensor want = c.z_slot == 0 ? scaled(c.s, Z0) : Tensor({na, nb, nj, ni});
    for (std::size_t k = 0; k < c.w.size(); ++k) want = lin(1.0, want, c.w[k], Y[c.y_slot + k]);
    EXPECT_LT(max_abs_diff(get_pair(kZ, c.z_slot), want), 1e-14) << "s = " << c.s;
    if (c.z_slot == 1) {
      EXPECT_EQ(max_abs_diff(get_pair(kZ, 0), Z0), 0.0);
    }
    rec_free(kZ);
    rec_free(kY);
  }
}

TEST(SpinBlockedRecordsMpi, DotsAreMasterSumsOverEveryBlock) {
  const std::vector<Tensor> X{pair(4), pair(5), pair(6)};
  const Tensor Y = pair(7);
  put_pair(kX, X);
  put_pair(kY, {pair(8), Y});
  double out[2] = {123.0, 456.0};
  sbcc_dist_dots(kX, kY, out, 1, 1, 2, kShape);
  if (run_state.master) {
    for (int k = 0; k < 2; ++k) {
      double want = 0.0;
      for (std::size_t e = 0; e < Y.size(); ++e) want += X[1 + k].v[e] * Y.v[e];
      EXPECT_NEAR(out[k], want, 1e-13);
    }
  } else {
    EXPECT_EQ(out[0], 123.0);
  }
  rec_free(kY);
  rec_free(kX);
}

// The diagonal sums, with different vector records and with the same
// record for the two occupied (and the two virtual) indices.
TEST(SpinBlockedRecordsMpi, DensityDiagonalsSumTheProducts) {
  const Tensor X = pair(10), Y = pair(11);
  const double c = 0.75, s = 2.0;
  Tensor dj({nj}), di({ni}), da({na}), db({nb});
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int b = 0; b < nb; ++b)
        for (int a = 0; a < na; ++a) {
          const double t = c * X(a, b, j, i) * Y(a, b, j, i);
          dj(j) -= t, di(i) -= t, da(a) += t, db(b) += t;
        }
  const Tensor old_j = random_tensor({nj}, 12), old_i = random_tensor({ni}, 13);
  const Tensor old_a = random_tensor({na}, 14), old_b = random_tensor({nb}, 15);
  put_pair(kX, {X});
  put_pair(kY, {Y});
  put_rep(kA, old_j);
  put_rep(kB, old_i);
  put_rep(kEo, old_a);
  put_rep(kEv, old_b);
  sbcc_dist_density_diagonals(kX, kY, kA, kB, kEo,
                              kEv, c, s, kShape);
  EXPECT_LT(max_abs_diff(get_rep(kA, {nj}), lin(s, old_j, 1.0, dj)), 1e-13);
  EXPECT_LT(max_abs_diff(get_rep(kB, {ni}), lin(s, old_i, 1.0, di)), 1e-13);
  EXPECT_LT(max_abs_diff(get_rep(kEo, {na}), lin(s, old_a, 1.0, da)), 1e-13);
  EXPECT_LT(max_abs_diff(get_rep(kEv, {nb}), lin(s, old_b, 1.0, db)), 1e-13);
  for (const char* n : {kEv, kEo, kB, kA, kY, kX})
    rec_free(n);

  // Same spin (n_j = n_i, n_a = n_b): the i and b sums fold into d_j, d_a.
  constexpr int o = 3, v = 4;
  const Tensor S = random_tensor({v, v, o, o}, 16);
  Tensor fo({o}), fv({v});
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const double t = S(a, b, j, i) * S(a, b, j, i);
          fo(j) -= t, fo(i) -= t, fv(a) += t, fv(b) += t;
        }
  put_dist(kX, S);
  put_rep(kA, garbage({o}));
  put_rep(kEo, garbage({v}));
  sbcc_dist_density_diagonals(kX, kX, kA, kA, kEo,
                              kEo, 1.0, 0.0, {o, o, v, v});
  EXPECT_LT(max_abs_diff(get_rep(kA, {o}), fo), 1e-13);
  EXPECT_LT(max_abs_diff(get_rep(kEo, {v}), fv), 1e-13);
  for (const char* n : {kEo, kA, kX}) rec_free(n);
}

// Denominator steps: Z = s Z + c Y / D and s Z + c Y D, and the first-order
// amplitudes T = -R / D of s = 0 over a NaN z.
TEST(SpinBlockedRecordsMpi, DenominatorCombineFollowsItsFormula) {
  Tensor e_j = random_tensor({nj}, 20), e_i = random_tensor({ni}, 21);
  Tensor e_a = random_tensor({na}, 22), e_b = random_tensor({nb}, 23);
  for (double& x : e_j.v) x -= 2.0; // occupied below, virtual above
  for (double& x : e_i.v) x -= 2.0;
  for (double& x : e_a.v) x += 2.0;
  for (double& x : e_b.v) x += 2.0;
  const Tensor Y = pair(24), Z0 = pair(25);
  struct denominator_case {
    double s, c;
    int flag;
  };
  for (const auto& k : {denominator_case{0.0, -1.0, -1}, denominator_case{0.5, 2.0, -1},
                        denominator_case{1.0, 1.0, 1}, denominator_case{1.0, -0.5, 0}}) {
    put_pair(kY, {Y});
    put_pair(kZ, {k.s == 0.0 ? garbage({na, nb, nj, ni}) : Z0});
    put_rep(kA, e_j);
    put_rep(kB, e_i);
    put_rep(kEo, e_a);
    put_rep(kEv, e_b);
    sbcc_dist_denominator_combine(kZ, kY, kA, kB, kEo,
                                  kEv, k.s, k.c, kShape, k.flag);
    Tensor want({na, nb, nj, ni});
    for (int i = 0; i < ni; ++i)
      for (int j = 0; j < nj; ++j)
        for (int b = 0; b < nb; ++b)
          for (int a = 0; a < na; ++a) {
            const double D = e_a(a) + e_b(b) - e_j(j) - e_i(i);
            const double z = k.s == 0.0 ? 0.0 : k.s * Z0(a, b, j, i);
            want(a, b, j, i) = z + k.c * (k.flag < 0 ? Y(a, b, j, i) / D : Y(a, b, j, i) * D);
          }
    EXPECT_LT(max_abs_diff(get_pair(kZ, 0), want), 1e-13) << "flag " << k.flag;
    for (const char* n : {kEv, kEo, kB, kA, kZ, kY})
      rec_free(n);
  }
}

// Start records: counts by method and v4, the stored-ladder and triples
// groups present or absent, the orbital-response work records with the core
// columns, and freeing in exact reverse order (a free that is not of the
// newest record stops the run), also with no beta occupied orbitals.
TEST(SpinBlockedRecordsMpi, StartRecordSetFollowsTheSwitches) {
  struct set_case {
    dcc_method method;
    int v4;
    int count;
    bool ladder_records, vvvv_records, p_records;
  };
  const set_case cases[] = {
      {dcc_method::mp3, 0, 100, false, true, false},
      {dcc_method::cisd, 0, 100, false, true, false},
      {dcc_method::ccsd, 0, 102, true, false, false},
      {dcc_method::cid, 1, 100, false, true, false},
      {dcc_method::ccsd4t, 0, 113, true, false, true},
      {dcc_method::ccsd4t, 1, 111, false, true, true},
      {dcc_method::mp4sdtq, 0, 111, false, true, true},
  };
  for (const sbcc_dims d : {sbcc_dims{7, 1, 3, 2, 3, 4}, sbcc_dims{5, 1, 1, 0, 3, 4}}) {
    for (const auto& c : cases) {
      const sbcc_switches s = sbcc_run_switches(c.method, c.v4);
      EXPECT_EQ(s.class_set(), c.ladder_records ? 3 : 4);
      const std::int64_t free_before = rec_free_space();
      EXPECT_EQ(sbcc_create_start_records(d, s), c.count);
      EXPECT_EQ(rec_exists(rec::sb_Tnnooab) != 0, c.ladder_records);
      EXPECT_EQ(rec_exists(rec::sb_Rvvvvab) != 0, c.vvvv_records);
      EXPECT_EQ(rec_exists(rec::sb_Pvvvoba) != 0, c.p_records);
      EXPECT_NE(rec_exists(rec::sb_F1nnb), 0);
      // "ci.Wvoa": three slots of Nv_a x (Nc + No_a) on the master.
      if (run_state.master) {
        std::vector<double> w(std::size_t(3) * d.Nv_a * (d.Nc + d.No_a), 1.0);
        rec_write(rec::sb_Wvoa, 0, w.data(), 8 * std::int64_t(w.size()));
      }
      sbcc_free_start_records(d, s);
      EXPECT_EQ(rec_exists(rec::sb_Fnoa), 0);
      EXPECT_EQ(rec_free_space(), free_before);
    }
  }
}

// ---- The integral transformation.

constexpr int Nc = 1, Noa = 3, Nob = 2;

struct system_data {
  test::SymTensor t = test::make_sym_tensor({1, 3, 1, 3, 1}, 17);
  int N = t.N;
  int Nva = N - Nc - Noa, Nvb = N - Nc - Nob;
  // [Ca | Cb]: the alpha columns first, then the beta ones.
  Tensor C = random_tensor({t.N, 2 * t.N}, 41);
  Tensor Fa = random_tensor({t.N * (t.N + 1) / 2}, 42), Fb = random_tensor({t.N * (t.N + 1) / 2}, 43);

  Tensor Cspin(int spin) const {
    Tensor out({N, N});
    for (std::size_t e = 0; e < out.size(); ++e) out.v[e] = C.v[e + std::size_t(spin) * N * N];
    return out;
  }
  // The columns of an index letter of a spin in [Ca | Cb].
  cols block(char letter, char spin) const {
    const int base = spin == 'a' ? 0 : N;
    const int no = spin == 'a' ? Noa : Nob;
    if (letter == 'n') return {0, -1};
    if (letter == 'o') return {base + Nc, no};
    return {base + Nc + no, N - Nc - no};
  }
  // <pq|rs> = (pr|qs), element [p, q, r, s].
  Tensor phys(cols p, cols q, cols r, cols s) const {
    return einsum("prqs->pqrs", mo_eri(t.T, N, C.v, p, r, q, s));
  }
  // The expected content of the four-index record "ci.R" + class + spins in
  // its storage order.
  Tensor expected(const std::string& cls, const std::string& spins) const {
    const cols p = block(cls[0], spins[0]), q = block(cls[1], spins[1]);
    const cols r = block(cls[2], spins[0]), s = block(cls[3], spins[1]);
    Tensor x = phys(p, q, r, s);
    if (spins[0] == spins[1] && cls.find('n') == std::string::npos)
      x = lin(1.0, x, -1.0, einsum("pqsr->pqrs", phys(p, q, s, r)));
    // The vovo-type classes are stored (p, r, q, s).
    if (cls == "vovo" || cls == "novo") x = einsum("pqrs->prqs", x);
    return x;
  }
};

Tensor fock_block(const system_data& d, const Tensor& Fp, int spin, cols left, cols right) {
  const int N = d.N;
  Tensor F({N, N});
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) F(p, q) = F(q, p) = Fp.v[std::size_t(p) * (p + 1) / 2 + q];
  const Tensor C = d.Cspin(spin);
  Tensor L({N, left.count}), R({N, right.count});
  for (int mu = 0; mu < N; ++mu) {
    for (int k = 0; k < left.count; ++k) L(mu, k) = C(mu, left.first + k);
    for (int k = 0; k < right.count; ++k) R(mu, k) = C(mu, right.first + k);
  }
  return einsum("mp,mn,nq->pq", L, F, R);
}

TEST(SpinBlockedRecordsMpi, IntegralTransformationGivesTheDenseIntegrals) {
  const system_data d;
  const int P = run_state.nproc, me = run_state.rank;
  for (int class_set : {3, 4}) {
    test::write_sym_record(rec::test::t_eri, d.t, [&](int number) { return number % P == me; });
    put_rep(rec::test::t_C, d.Cspin(0));
    put_rep(rec::test::t_D, d.Cspin(1));
    put_rep(rec::test::t_F, d.Fa);
    put_rep(rec::test::t_G, d.Fb);
    const sbcc_dims dims{d.N, Nc, Noa, Nob, d.Nva, d.Nvb};
    sbcc_switches s;
    s.stored_ladder = class_set == 3;
    sbcc_create_start_records(dims, s);
    const auto r = sbcc_standard_transform_records(rec::test::t_eri, rec::test::t_F,
                                                   rec::test::t_G, rec::test::t_C,
                                                   rec::test::t_D, class_set);
    sbcc_integral_transform(r, d.N, Nc, Noa, Nob, d.Nva, d.Nvb, class_set);

    struct record_case {
      const char* name;
      const char* cls;
      const char* spins;
      bool vvvv_class;
    };
    const record_case cases[] = {
        {r.Rnoooaa, "nooo", "aa", false}, {r.Rnooobb, "nooo", "bb", false},
        {r.Rnoooab, "nooo", "ab", false}, {r.Rnoooba, "nooo", "ba", false},
        {r.Rnvooaa, "nvoo", "aa", false}, {r.Rnvoobb, "nvoo", "bb", false},
        {r.Rnvooab, "nvoo", "ab", false}, {r.Rnovoaa, "novo", "aa", false},
        {r.Rnovobb, "novo", "bb", false}, {r.Rnovoab, "novo", "ab", false},
        {r.Rnovoba, "novo", "ba", false}, {r.Rnvvoaa, "nvvo", "aa", false},
        {r.Rnvvobb, "nvvo", "bb", false}, {r.Rnvvoab, "nvvo", "ab", false},
        {r.Rnvvoba, "nvvo", "ba", false}, {r.Rooooaa, "oooo", "aa", false},
        {r.Roooobb, "oooo", "bb", false}, {r.Rooooab, "oooo", "ab", false},
        {r.Rvoooaa, "vooo", "aa", false}, {r.Rvooobb, "vooo", "bb", false},
        {r.Rvoooab, "vooo", "ab", false}, {r.Rvoooba, "vooo", "ba", false},
        {r.Rvvooaa, "vvoo", "aa", false}, {r.Rvvoobb, "vvoo", "bb", false},
        {r.Rvvooab, "vvoo", "ab", false}, {r.Rvovoaa, "vovo", "aa", false},
        {r.Rvovobb, "vovo", "bb", false}, {r.Rvovoab, "vovo", "ab", false},
        {r.Rvovoba, "vovo", "ba", false}, {r.Rvvvoaa, "vvvo", "aa", false},
        {r.Rvvvobb, "vvvo", "bb", false}, {r.Rvvvoab, "vvvo", "ab", false},
        {r.Rvvvoba, "vvvo", "ba", false}, {r.Rnvvvaa, "nvvv", "aa", true},
        {r.Rnvvvbb, "nvvv", "bb", true},  {r.Rnvvvab, "nvvv", "ab", true},
        {r.Rvvvvaa, "vvvv", "aa", true},  {r.Rvvvvbb, "vvvv", "bb", true},
        {r.Rvvvvab, "vvvv", "ab", true},
    };
    for (const auto& c : cases) {
      if (c.vvvv_class && class_set != 4) {
        EXPECT_EQ(c.name, nullptr);
        continue;
      }
      const Tensor want = d.expected(c.cls, c.spins);
      EXPECT_LT(max_abs_diff(get_dist(c.name, want.dims), want), 1e-12)
          << c.name << ", class set " << class_set;
    }
    // Same-spin oooo: antisymmetric in its first two stored indices.
    const Tensor oo = get_dist(r.Rooooaa, {Noa, Noa, Noa, Noa});
    EXPECT_LT(max_abs_diff(oo, scaled(-1.0, einsum("ljki->jlki", oo))), 1e-14);

    struct fock_case {
      const char* name;
      int spin;
      cols left, right;
    };
    const int va = Nc + Noa, vb = Nc + Nob;
    const fock_case focks[] = {
        {r.Fooa, 0, {Nc, Noa}, {Nc, Noa}},       {r.Foob, 1, {Nc, Nob}, {Nc, Nob}},
        {r.Fvoa, 0, {va, d.Nva}, {Nc, Noa}},     {r.Fvob, 1, {vb, d.Nvb}, {Nc, Nob}},
        {r.Fvva, 0, {va, d.Nva}, {va, d.Nva}},   {r.Fvvb, 1, {vb, d.Nvb}, {vb, d.Nvb}},
    };
    for (const auto& f : focks) {
      const Tensor want = fock_block(d, f.spin == 0 ? d.Fa : d.Fb, f.spin, f.left, f.right);
      EXPECT_LT(max_abs_diff(get_rep(f.name, want.dims), want), 1e-12) << f.name;
    }
    const Tensor Fvv = get_rep(r.Fvvb, {d.Nvb, d.Nvb});
    const Tensor ev = get_rep(r.evb, {d.Nvb});
    for (int a = 0; a < d.Nvb; ++a) EXPECT_EQ(ev(a), Fvv(a, a));

    sbcc_free_start_records(dims, s);
    for (const char* n : {rec::test::t_G, rec::test::t_F, rec::test::t_D, rec::test::t_C,
                          rec::test::t_eri})
      rec_free(n);
  }
}

} // namespace
}  // namespace spin_blocked_records_mpi_test
} // namespace talvero::spin_blocked_records_tests
