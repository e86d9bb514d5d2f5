// Two-spinor RI-MP2 over the three-index records of the Dirac-Coulomb
// stage, on several processes, for random orbitals and orbital energies:
// the virtual-occupied fitted quantities equal the contraction of the dense
// three-index array, with one orbital per pass as with all of them, and E2
// equals the antisymmetrised MP2 sum over the fitted four-index integrals
// (pq|rs) = sum_PQ B(P; q, p) Vinv(P, Q) B(Q; s, r) transformed to the
// spinors; one occupied spinor (fewer than the processes) gives E2 = 0.
#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_ri.hpp"
#include "correlation/spinor/spinor_rimp2.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/integral_stages.hpp"
#include "../../integrals/stage_test_support.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_rimp2_mpi_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

// The test runs the RI-MP2 steps one by one and checks their results against plain loops over the
// dense three-index array. Every process holds that array, the inverted fitting metric and the
// orbitals, so each can check the fitted quantities it owns, while the energy reference is built
// on the master alone. The stages hand their data on through named records: the half-transformed
// Rmon feeds Rmvo, the metric turns Rmvo into Qmvo, and both enter the pair energies. A last call
// runs the whole driver for a single occupied spinor.
TEST(SpinorRimp2Mpi, FittedPairEnergyMatchesTheFittedIntegrals) {
  const bool master = run_state.master != 0;
  const int P = run_state.nproc, me = run_state.rank;
  void* mark = mem(nullptr, 8, 1);
  test::store_stage_inputs({{1, 0.0, 0.0, 0.0}, {1, 0.3, -0.2, 1.4}, {1, -1.1, 0.4, 0.3}},
                           "STO-3G");
  if (master) {
    const std::string file = test::write_temp_file(test::SPINOR_RI_LIBRARY, "spinor_rimp2_library.inp");
    test::capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr,
                     137.0, nullptr, 2, 0, 0, -1);
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0,
                     nullptr, 0, 1, 1, -1);
    });
  }
  test::capture_stdout([] {
    gint_stage_coulomb3c_spinor(rec::Molecule, rec::Basis, rec::Basis2, rec::test::Qmn, no_record,
                                no_record, 1e-14, no_record, rec::Imnn, rec::Vmnn);
  });
  test::dense_three_index b = test::read_three_index(rec::Imnn, rec::Vmnn);
  const int N = b.N, M = b.M;
  // With 24 spinor basis functions and 15 fitting functions, the reference loops over N to the
  // fourth power below stay affordable.
  ASSERT_EQ(N, 24);
  ASSERT_EQ(M, 15);
  // The '+' call adds up the processes' arrays on process 0 and the 'b' call hands the sum back,
  // so the dense array is complete everywhere. The count is doubled because a complex element is
  // sent as two doubles.
  message_long(b.B.data(), 2 * static_cast<i64>(b.B.size()), MSG_DOUBLE, 0, '+');
  message_long(b.B.data(), 2 * static_cast<i64>(b.B.size()), MSG_DOUBLE, 0, 'b');
  // The metric is kept as a packed lower triangle: 15 fitting functions give 15 * 16 / 2 = 120
  // doubles, or 960 bytes.
  const i64 mm = static_cast<i64>(M) * (M + 1) / 2, n = N;
  if (master) rec_alloc(rec::Vmm, 8 * mm);
  test::capture_stdout([&] {
    ri_coulomb_metric_integrals(rec::Vmm, rec::Molecule, rec::Basis2, 0);
    // Input and output are the same record, so from here on Vmm holds the inverse and no longer
    // the metric itself.
    ri_invert_coulomb_metric(rec::Vmm, rec::Vmm, 0, M, 0, 1e-12);
  });
  std::vector<double> Vp(static_cast<std::size_t>(mm));
  if (master) rec_read(rec::Vmm, 0, Vp.data(), 8 * mm);
  message_long(Vp.data(), mm, MSG_DOUBLE, 0, 'b');
  // The larger index must select the row of the packed triangle: (2, 1) and (1, 2) both read
  // element 2 * 3 / 2 + 1 = 4.
  const auto vinv = [&](int p, int q) {
    return p >= q ? Vp[static_cast<i64>(p) * (p + 1) / 2 + q] : Vp[static_cast<i64>(q) * (q + 1) / 2 + p];
  };

  // The columns of C run core, occupied, virtual: spinors 0-1, 2-5 and 6-23. Core spinors are
  // transformed too, but the energy leaves them out.
  const int Nc = 2, No = 4, Nocc = Nc + No, Nv = N - Nocc;
  // The orbitals need not be orthonormal, since both sides of the comparison are the same
  // multilinear contraction over C. The fixed seed stands in for a broadcast of C.
  const std::vector<double> C = test::random_vec(static_cast<std::size_t>(2 * n * n), 31);
  std::vector<double> e(static_cast<std::size_t>(N));
  // Occupied energies run from -2.0 to -1.5 and virtual ones from 0.8 to 1.65, so each pair
  // denominator is at most -3.0 - 1.6 = -4.6 and never comes near zero.
  for (int k = 0; k < N; ++k) e[k] = k < Nocc ? -2.0 + 0.1 * k : 0.5 + 0.05 * k;
  if (master) {
    rec_alloc(rec::Ca, 16 * n * n);
    rec_alloc(rec::ea, 8 * n);
    test::write_doubles(rec::Ca, C);
    test::write_doubles(rec::ea, e);
  }
  const auto c = [&](i64 p, i64 k) { return cplx(C[2 * (p + n * k)], C[2 * (p + n * k) + 1]); };

  // R_i(P, a) = sum_mu,nu B(P; mu, nu) conj(C(nu, i)) C(mu, Nocc + a).
  std::vector<cplx> R(static_cast<std::size_t>(M) * Nv * Nocc);
  // The fitting index runs fastest, then the virtual, then the occupied one. Within one i this is
  // the element order of a slot of Rmvo, which the comparison below relies on.
  const auto r = [&](int p, int a, int i) -> cplx& { return R[(static_cast<i64>(i) * Nv + a) * M + p]; };
  for (int i = 0; i < Nocc; ++i)
    for (int p = 0; p < M; ++p) {
      // Contracting nu with the occupied spinor first lets x serve all 18 virtuals, so the second
      // sum runs over mu alone.
      std::vector<cplx> x(static_cast<std::size_t>(N), 0.0);
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu < N; ++nu) x[mu] += b(p, mu, nu) * std::conj(c(nu, i));
      for (int a = 0; a < Nv; ++a)
        for (int mu = 0; mu < N; ++mu) r(p, a, i) += x[mu] * c(mu, Nocc + a);
    }
  double big = 0.0;
  for (const cplx& z : R) big = std::max(big, std::abs(z));
  // The largest element scales the tolerance below; requiring it to be sizeable keeps arrays of
  // zeros from passing.
  ASSERT_GT(big, 0.1);

  mcm_ri_transform_mno(rec::Imon, rec::Rmon, rec::Imnn, rec::Vmnn, rec::Ca, 0, Nocc);
  // Rmon is made once and serves both batch sizes. The record of the first pass is freed before it
  // is made again, and the break keeps the last one for the metric step.
  for (int batch : {1, Nocc}) {
    mcm_rimp2_transform_mvo(rec::Rmvo, rec::Imon, rec::Rmon, rec::Ca, 0, Nocc, Nv, batch);
    double worst = 0.0;
    const i64 mv = static_cast<i64>(M) * Nv;
    std::vector<double> slot(static_cast<std::size_t>(2 * mv));
    // Occupied spinors are dealt in turn: spinor i belongs to process i % P at slot i / P. With
    // four processes, process 1 holds i = 1 and 5, the latter at byte 16 * 15 * 18 = 4320. A
    // process with no spinor skips the loop and keeps worst at zero.
    for (int i = me; i < Nocc; i += P) {
      rec_read(rec::Rmvo, 16 * mv * (i / P), slot.data(), 16 * mv);
      for (int a = 0; a < Nv; ++a)
        for (int p = 0; p < M; ++p) {
          const i64 k = 2 * (p + static_cast<i64>(M) * a);
          worst = std::max(worst, std::abs(r(p, a, i) - cplx(slot[k], slot[k + 1])));
        }
    }
    EXPECT_LT(worst, 1e-12 * big) << batch;
    if (batch == Nocc) break;
    rec_free(rec::Rmvo);
  }
  mcm_rimp2_metric_apply(rec::Qmvo, rec::Rmvo, rec::Vmm, Nc, No, Nv, M);
  double e2 = 0.0;
  mcm_rimp2_pair_energies(rec::Rmvo, rec::Qmvo, rec::ea, &e2, Nc, No, Nv, M);
  rec_free(rec::Qmvo);
  rec_free(rec::Rmvo);

  if (master) {
    // The fitted (pq|rs), then (aj|bi) one index at a time.
    std::vector<cplx> V(static_cast<std::size_t>(n * n * n * n));
    std::vector<cplx> bv(static_cast<std::size_t>(M));
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) {
        // Folding the inverse metric into the (p, q) side first leaves a single sum over Q for
        // each (r, s).
        for (int Q = 0; Q < M; ++Q) {
          bv[Q] = 0.0;
          for (int Pf = 0; Pf < M; ++Pf) bv[Q] += b(Pf, q, p) * vinv(Pf, Q);
        }
        for (int s = 0; s < N; ++s)
          for (int rr = 0; rr < N; ++rr) {
            cplx v = 0.0;
            for (int Q = 0; Q < M; ++Q) v += bv[Q] * b(Q, s, rr);
            V[p + n * (q + n * (rr + n * s))] = v;
          }
      }
    // T(p, q, r, i) = sum_s V(p, q, r, s) C(s, i); U(p, q, b, i); then (aj|bi).
    std::vector<cplx> T(static_cast<std::size_t>(n * n * n * No)), U(static_cast<std::size_t>(n * n * Nv * No));
    for (int i = 0; i < No; ++i)
      for (i64 rr = 0; rr < n; ++rr)
        for (i64 q = 0; q < n; ++q)
          for (i64 p = 0; p < n; ++p) {
            cplx s = 0.0;
            for (i64 t = 0; t < n; ++t) s += V[p + n * (q + n * (rr + n * t))] * c(t, Nc + i);
            T[p + n * (q + n * (rr + n * i))] = s;
          }
    for (int i = 0; i < No; ++i)
      for (int bb = 0; bb < Nv; ++bb)
        for (i64 q = 0; q < n; ++q)
          for (i64 p = 0; p < n; ++p) {
            cplx s = 0.0;
            for (i64 rr = 0; rr < n; ++rr) s += std::conj(c(rr, Nocc + bb)) * T[p + n * (q + n * (rr + n * i))];
            U[p + n * (q + n * (bb + static_cast<i64>(Nv) * i))] = s;
          }
    std::vector<cplx> mo(static_cast<std::size_t>(Nv) * No * Nv * No);
    const auto at = [&](int a, int j, int bb, int i) {
      return ((static_cast<i64>(a) * No + j) * Nv + bb) * No + i;
    };
    for (int i = 0; i < No; ++i)
      for (int bb = 0; bb < Nv; ++bb)
        for (int j = 0; j < No; ++j)
          for (int a = 0; a < Nv; ++a) {
            cplx s = 0.0;
            for (i64 q = 0; q < n; ++q) {
              cplx t = 0.0;
              for (i64 p = 0; p < n; ++p)
                t += std::conj(c(p, Nocc + a)) * U[p + n * (q + n * (bb + static_cast<i64>(Nv) * i))];
              s += c(q, Nc + j) * t;
            }
            mo[at(a, j, bb, i)] = s;
          }
    double ref = 0.0;
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int bb = 0; bb < Nv; ++bb) {
            // The difference vanishes for a = b, and by the pair symmetry of the integrals for i =
            // j. The loops visit both orders of i, j and of a, b, so each distinct quadruple
            // enters four times, which the factor 0.25 undoes.
            const cplx d = mo[at(a, j, bb, i)] - mo[at(bb, j, a, i)];
            ref += 0.25 * std::norm(d) / (e[Nc + i] + e[Nc + j] - e[Nocc + a] - e[Nocc + bb]);
          }
    EXPECT_LT(ref, -1e-3);
    EXPECT_NEAR(e2, ref, 1e-11 * std::fabs(ref));
  }
  // The driver below is given the same record names, so the records of the stepwise run are
  // dropped first.
  rec_free(rec::Rmon);
  rec_free(rec::Imon);

  // One occupied spinor and no core: only the pair (i, i); the driver
  // adds nothing to E0.
  double one = -1.5;
  test::capture_stdout([&] {
    mcm_spinor_rimp2({rec::Vmnn, rec::Imnn, rec::Vmm, rec::Ca, rec::ea, rec::Rmon, rec::Imon,
                      rec::Rmvo, rec::Qmvo},
                     &one, 0, 1, N, M);
  });
  if (master) {
    EXPECT_NEAR(one, -1.5, 1e-14);
    rec_free(rec::ea);
    rec_free(rec::Ca);
    rec_free(rec::Vmm);
  }
  rec_free(rec::Vmnn);
  rec_free(rec::Imnn);
  if (rec_exists(rec::test::Qmn)) rec_free(rec::test::Qmn);
  mem(mark, 0, -1);
}

} // namespace
}  // namespace spinor_rimp2_mpi_test
} // namespace talvero
