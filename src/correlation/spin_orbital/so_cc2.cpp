/*
 * Solves the spin-orbital CC2 ground state by iterating on the amplitudes T1 and T2. The driver
 * loads the integral blocks, forms first amplitudes from Fvo and V, and then repeats residual,
 * norm test, DIIS and denominator update until the norm is small enough. The residual is rebuilt
 * from nothing on each pass by adding one contraction after another into R1 and R2. Its scratch
 * arrays are refilled for successive terms, so a block that fills one must stay ahead of the loop
 * that reads it and behind the last reader of the old contents.
 */
#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_cc2_terms.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

using Ix = so_index;

} // namespace

void so_cc2_residual(double* E, double* R1, double* R2, const double* T1, const double* T2,
                     const so_blocks_view& bl, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  const i64 K = d.vo(), M = d.vvoo();
  const double *Foo = bl.Foo, *Fvo = bl.Fvo, *Fvv = bl.Fvv, *Roooo = bl.Roooo,
               *Rvooo = bl.Rvooo, *V = bl.V, *Rvovo = bl.Rvovo, *Rvvvo = bl.Rvvvo,
               *Rvvvv = bl.Rvvvv;
  auto t1 = [&](int a, int i) { return T1[ix.vo(a, i)]; };
  // Woo, Wvv, Wvooo and Woooo hold several different intermediates in turn. Wvo is filled once and
  // read by two separate singles terms.
  MemDoubles Woo(d.oo()), Wvo(K), Wvv(d.vv()), Wvooo(d.vooo()), Wvvvo(d.vvvo()),
      Woooo(d.oooo()), Wvovo(M);
  // The sum runs over all a, b, i, j, so it meets each distinct pair a < b, i < j four times with
  // equal products, because V and T2 are both antisymmetric. Hence the quarter.
  double e = vec_dot(Fvo, T1, K) + vec_dot(V, T2, M) / 4;
  double pair = 0.0;
  // The factor applied to this sum is a half, not a quarter: the antisymmetrised product T1(a,i)
  // T1(b,j) - T1(b,i) T1(a,j) gives two equal contributions against V.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) pair += V[ix.vvoo(a, b, i, j)] * t1(a, i) * t1(b, j);
  e += 0.5 * pair;
  *E = e;
  // These copies overwrite the last pass's residual and supply the terms free of amplitudes. They
  // must come first, since all later terms add to R1 and R2.
  vec_copy(R1, Fvo, K);
  vec_copy(R2, V, M);
  // Singles: the CCSD singles equations.
  so_t1_residual_t1_linear(R1, T1, Foo, Fvv, Rvovo, d);
  so_cc2_oo_from_fvo_vooo(Woo.data(), Fvo, Rvooo, T1, ix, d);
  so_cc2_vv_from_vvvo(Wvv.data(), Rvvvo, T1, ix, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += Wvv[ix.vv(c, a)] * t1(c, i);
      for (int k = 0; k < no; ++k) s -= Woo[ix.oo(k, i)] * t1(a, k);
      R1[ix.vo(a, i)] += s;
    }
  // Wvo = V T1 stays in use down to the T2 Wvo sum below. Woo is overwritten on the next call,
  // which is possible only because the loop above has finished with the Fvo and Rvooo form.
  so_cc2_vo_from_vvoo(Wvo.data(), V, T1, ix, d);
  so_cc2_oo_from_vo_vo(Woo.data(), Wvo.data(), T1, ix, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += Woo[ix.oo(k, i)] * t1(a, k);
      R1[ix.vo(a, i)] -= s;
    }
  // Singles from the doubles: Fvo T2 and the vvvo and vooo halves.
  so_t1_residual_from_t2(R1, T2, Fvo, Rvooo, Rvvvo, d);
  // Woo and Wvv change meaning again: they now hold V contracted with T2, and both enter with a
  // minus sign.
  so_cc2_oo_vv_from_vvoo(Woo.data(), Wvv.data(), V, T2, ix, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s -= Woo[ix.oo(k, i)] * t1(a, k);
      for (int c = 0; c < nv; ++c) s -= Wvv[ix.vv(c, a)] * t1(c, i);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += T2[ix.vvoo(a, c, i, k)] * Wvo[ix.vo(c, k)];
      R1[ix.vo(a, i)] += s;
    }

  // Doubles: the integrals dressed by the singles.
  auto each = [&](auto f) {
    // Nothing antisymmetrises R2 afterwards, so each f has to return a value that already changes
    // sign under a <-> b and under i <-> j.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) R2[ix.vvoo(a, b, i, j)] += f(a, b, i, j);
  };
  // In each sum the second product is the first with (a,i) and (b,j) exchanged. The swapped
  // leading pair of Rvvvo supplies the minus sign of the i <-> j partner, so both are added.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int c = 0; c < nv; ++c)
      s += Rvvvo[ix.vvvo(a, b, c, j)] * t1(c, i) + Rvvvo[ix.vvvo(b, a, c, i)] * t1(c, j);
    for (int k = 0; k < no; ++k)
      s -= Rvooo[ix.vooo(a, k, i, j)] * t1(b, k) + Rvooo[ix.vooo(b, k, j, i)] * t1(a, k);
    return s;
  });
  // Wvvvo(a,b,c,j) = Rvvvv(a,b,c,d) T1(d,j): Rvvvv as the (abc, d) matrix.
  so_matmul(Rvvvv, false, T1, false, Wvvvo.data(), d.vv() * nv, nv, no, 1.0, 0.0);
  // No factor of a half appears: the two orderings of the T1 pair contribute equally through the
  // antisymmetry of Rvvvv. The Roooo term below follows the same rule.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int c = 0; c < nv; ++c) s += Wvvvo[ix.vvvo(a, b, c, j)] * t1(c, i);
    return s;
  });
  // Wvooo(a,l,i,j) = T1(a,k) Roooo(k,l,i,j).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int k = 0; k < no; ++k) s += t1(a, k) * Roooo[ix.oooo(k, l, i, j)];
          Wvooo[ix.vooo(a, l, i, j)] = s;
        }
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int l = 0; l < no; ++l) s += Wvooo[ix.vooo(a, l, i, j)] * t1(b, l);
    return s;
  });
  // Wvooo(a,k,i,j) = -Rvovo(a,k,c,j) T1(c,i).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s -= Rvovo[ix.vovo(a, k, c, j)] * t1(c, i);
          Wvooo[ix.vooo(a, k, i, j)] = s;
        }
  // Here neither exchange is built into the integrals, so all four partners are written out. For i
  // = j both brackets cancel to zero.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k)
      s += t1(a, k) * (Wvooo[ix.vooo(b, k, j, i)] - Wvooo[ix.vooo(b, k, i, j)]) +
           t1(b, k) * (Wvooo[ix.vooo(a, k, i, j)] - Wvooo[ix.vooo(a, k, j, i)]);
    return s;
  });
  // Wvovo(a,k,c,i) = Rvvvo(d,c,a,k) T1(d,i); Wvooo(a,k,i,j) = Wvovo(a,k,c,i) T1(c,j).
  // Rvvvo as the (d, cak) matrix: the products land at (c, a, k, i) and are
  // sorted to (a, k, c, i).
  {
    MemDoubles P(M);
    so_matmul(Rvvvo, true, T1, false, P.data(), d.vv() * no, nv, no, 1.0, 0.0);
    // P has c running fastest, then a, k, i. With nv = 3 and no = 2, the element c = 1, a = 2, k =
    // 1, i = 1 is at 1 + 3 (2 + 3 (1 + 2)) = 34 of 36. The i64 cast keeps the offset from
    // overflowing int for large blocks.
    for (int i = 0; i < no; ++i)
      for (int c = 0; c < nv; ++c)
        for (int k = 0; k < no; ++k)
          for (int a = 0; a < nv; ++a)
            Wvovo[ix.vovo(a, k, c, i)] = P[c + nv * (a + nv * (k + i64(no) * i))];
  }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += Wvovo[ix.vovo(a, k, c, i)] * t1(c, j);
          Wvooo[ix.vooo(a, k, i, j)] = s;
        }
  // Only a <-> b is written out. The i <-> j sign comes from the leading pair of Rvvvo, whose two
  // indices are contracted with T1 at i and j.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k)
      s += t1(a, k) * Wvooo[ix.vooo(b, k, i, j)] - t1(b, k) * Wvooo[ix.vooo(a, k, i, j)];
    return s;
  });
  // Woooo(i,k,l,m) = T1(c,i) Rvooo(c,k,l,m); Wvooo(a,k,i,j) = T1(a,m) Woooo(i,j,m,k).
  for (int m = 0; m < no; ++m)
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k)
        for (int i = 0; i < no; ++i) {
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += t1(c, i) * Rvooo[ix.vooo(c, k, l, m)];
          Woooo[ix.oooo(i, k, l, m)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += t1(a, m) * Woooo[ix.oooo(i, j, m, k)];
          Wvooo[ix.vooo(a, k, i, j)] = s;
        }
  // The mirror case: a <-> b is carried by the last pair of Rvooo, so only i <-> j needs an
  // explicit difference.
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k)
      s += t1(b, k) * (Wvooo[ix.vooo(a, k, i, j)] - Wvooo[ix.vooo(a, k, j, i)]);
    return s;
  });
  // Wvooo(a,j,k,l) = Rvvoo(a,c,k,l) T1(c,j); Woooo(j,k,l,m) = Wvooo(a,k,l,m)
  // T1(a,j); Wvooo(a,j,k,l) = T1(a,m) Woooo(k,l,m,j).
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a) {
          // The term with four T1 factors is built one factor at a time, so no loop nest exceeds
          // five indices, where a direct sum would run over eight.
          double s = 0.0;
          for (int c = 0; c < nv; ++c) s += V[ix.vvoo(a, c, k, l)] * t1(c, j);
          Wvooo[ix.vooo(a, j, k, l)] = s;
        }
  for (int m = 0; m < no; ++m)
    for (int l = 0; l < no; ++l)
      for (int k = 0; k < no; ++k)
        for (int j = 0; j < no; ++j) {
          double s = 0.0;
          for (int a = 0; a < nv; ++a) s += Wvooo[ix.vooo(a, k, l, m)] * t1(a, j);
          Woooo[ix.oooo(j, k, l, m)] = s;
        }
  // Wvooo can be refilled here because Woooo already holds everything taken from its earlier
  // contents.
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += t1(a, m) * Woooo[ix.oooo(k, l, m, j)];
          Wvooo[ix.vooo(a, j, k, l)] = s;
        }
  each([&](int a, int b, int i, int j) {
    double s = 0.0;
    for (int k = 0; k < no; ++k) s += Wvooo[ix.vooo(a, k, i, j)] * t1(b, k);
    return s;
  });
  // The Fock terms of the doubles.
  each([&](int a, int b, int i, int j) {
    // This is the only place where T2 enters the doubles residual. The diagonal Fock elements are
    // included, so R2 vanishes at the solution.
    double s = 0.0;
    for (int c = 0; c < nv; ++c)
      s += Fvv[ix.vv(a, c)] * T2[ix.vvoo(c, b, i, j)] + Fvv[ix.vv(b, c)] * T2[ix.vvoo(a, c, i, j)];
    for (int k = 0; k < no; ++k)
      s -= Foo[ix.oo(i, k)] * T2[ix.vvoo(a, b, k, j)] + Foo[ix.oo(j, k)] * T2[ix.vvoo(a, b, i, k)];
    return s;
  });
}

void so_cc2_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n CC2:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), T2(M), R1(K), R2(M);
  // At zero amplitudes the residual is just Fvo and V, so one denominator update from zero gives
  // the starting amplitudes.
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  const double e1 = vec_dot(b.Fvo, T1.data(), K), e2 = vec_dot(b.V, T2.data(), M) / 4;
  const double t1 = vec_dot(T1.data(), T1.data(), K), t2 = vec_dot(T2.data(), T2.data(), M) / 4;
  std::printf(" E1=%14.10lf, T1=%12.8lf\n", e1, std::sqrt(t1));
  std::printf(" E2=%14.10lf, T2=%12.8lf\n", e2, std::sqrt(t2));
  std::printf(" E =%14.10lf, T =%12.8lf\n", e1 + e2, std::sqrt(t1 + t2));
  std::fflush(stdout);
  double E = 0.0, G = 0.0;
  bool converged = false;
  // One history covers singles and doubles together, so both are extrapolated with the same
  // coefficients.
  so_diis diis(K + M);
  for (int pass = 0; pass < 128; ++pass) {
    // E, R1 and R2 all belong to the amplitudes passed in. Leaving the loop before the update
    // keeps the stored amplitudes consistent with E.
    so_cc2_residual(&E, R1.data(), R2.data(), T1.data(), T2.data(), b, d);
    const double g1 = vec_dot(R1.data(), R1.data(), K), g2 = vec_dot(R2.data(), R2.data(), M) / 4;
    std::printf(" E=%14.10lf T=%10.8lf,%10.8lf G=%10.8lf,%10.8lf\n", E,
                std::sqrt(vec_dot(T1.data(), T1.data(), K)),
                std::sqrt(vec_dot(T2.data(), T2.data(), M) / 4), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    // The test is on the joint norm: singles and doubles norms of 8e-9 each give about 1.13e-8, so
    // another pass follows. A NaN fails the comparison and never counts as converged.
    G = std::sqrt(g1 + g2);
    if (G <= 1e-8) {
      converged = true;
      break;
    }
    // The weights 1 and 0.25 match those in g1 and g2, so DIIS and the convergence test measure
    // the residual alike.
    diis.extrapolate({{T1.data(), R1.data(), K, 1.0}, {T2.data(), R2.data(), M, 0.25}});
    so_t1_update_denominators(T1.data(), R1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2.data(), R2.data(), b.Foo, b.Fvv, 0.0, d);
  }
  // This check precedes the writes, so amplitudes that missed the threshold do not reach the
  // records.
  if (!converged)
    run_stop_not_converged("CC2 amplitude equations", 128, "passes",
                           "a fixed limit of the S_ family", G);
  // so_cc2_excited_run reads these two records back and adds its excitation energy to the value
  // stored in the energy slot.
  rec_write_as(r.Tvo, T1.data(), K);
  rec_write_as(r.Tvvoo, T2.data(), M);
  *c.energy = E;
}

} // namespace talvero
