/*
 * Corrects the energies of the reference and its single excitations to second order, in two ways.
 * The effective-Hamiltonian path forms first-order doubles, diagonalises the CIS matrix beside an
 * uncoupled reference, applies the product routine to each eigenvector and diagonalises the
 * resulting matrix. The doubles-and-triples path diagonalises the CIS matrix alone and gives each
 * requested state its own energy sum, with denominators shifted by that state's excitation energy.
 * Both handlers load the blocks once and cut one work array into doubles sets and matrices; the
 * scratch sets are overwritten from state to state.
 */
#include "correlation/unrestricted/ucc_cis_corrections.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

i64 singles_count(const ucc_dims& d) { return i64(d.va) * d.oa + i64(d.vb) * d.ob; }

// A doubles-only set over n.doubles() doubles at p.
ucc_sd doubles_at(double* p, const ucc_sd_sizes& n) {
  // The three spin blocks lie back to back from p in the order aa, bb, ab. Routines here clear or
  // offset a whole set through its aa pointer and n.doubles(), so a set passed to them must keep
  // this contiguous layout.
  return {nullptr, nullptr, p, p + n.aa, p + n.aa + n.bb};
}

// Weighted doubles dot (1/4 same spin, 1 mixed) of two three-array sets.
double doubles_dot(const double* xaa, const double* xbb, const double* xab, const ucc_sd& y,
                   const ucc_sd_sizes& n) {
  // Same-spin arrays store all orderings of a, b and of i, j, so a distinct double occurs four
  // times with signs that cancel in the product. With x = 0.2 and y = 0.1 the four places give 4 *
  // 0.02, and the factor 0.25 brings that back to 0.02.
  return 0.25 * vec_dot(xaa, y.aa, n.aa) + 0.25 * vec_dot(xbb, y.bb, n.bb) +
         vec_dot(xab, y.ab, n.ab);
}

[[noreturn]] void stop_states_cis_corrections(const char* method, int N, i64 singles) {
  if (singles == 0) {
    std::printf("\n %s: the reference has no single excitation: there is no CIS state to"
                " correct\n",
                method);
    run_abort();
  }
  // The reference counts as one of the N states, so 8 singles allow N = 2 to 9, for which 1 to 8
  // CIS states are corrected.
  std::printf("\n %s: `$control state=` asks for %d states; it treats the N - 1 lowest CIS"
              " states of N and takes 2 to %lld states (1 + the %lld single excitations)\n",
              method, N, static_cast<long long>(singles + 1), static_cast<long long>(singles));
  run_abort();
}

// Zero denominator of a triple excitation under a nonzero numerator.
[[noreturn]] void stop_denominator(int a, int b, int c, int i, int j, int k, const char* spins) {
  std::printf("\n CIS(DT): zero denominator of the %s triple excitation (%d,%d,%d <- %d,%d,%d)"
              " at the CIS energy\n",
              spins, a, b, c, i, j, k);
  run_abort();
}

// Triples components of H_N on the CIS state (the vvoo part raising the
// singles twice), each divided by its shifted denominator and contracted with
// itself, summed with the weights that count every distinct triple once.
struct triples_view {
  // The view only borrows its pointers: the singles vector and the blocks must outlive it. It is
  // built by position in ucc_cis_dt_correction, so the order of the fields must match that list.
  int oa, ob, va, vb;
  const double *Ta, *Tb;             // singles (a + v i)
  const double *Daa, *Dbb, *Dab;     // vvoo integrals
  const double *ooa, *oob, *vva, *vvb; // Fock blocks
  double omega;

  double ta(int a, int i) const { return Ta[a + i64(va) * i]; }
  double tb(int a, int i) const { return Tb[a + i64(vb) * i]; }
  // The first index runs fastest. With va = 3 and oa = 2, the element (a, b, i, j) = (1, 2, 0, 1)
  // lies at 1 + 3 * (2 + 3 * (0 + 2 * 1)) = 25.
  double daa(int a, int b, int i, int j) const {
    return Daa[a + i64(va) * (b + i64(va) * (i + i64(oa) * j))];
  }
  double dbb(int a, int b, int i, int j) const {
    return Dbb[a + i64(vb) * (b + i64(vb) * (i + i64(ob) * j))];
  }
  double dab(int a, int b, int i, int j) const {
    return Dab[a + i64(va) * (b + i64(vb) * (i + i64(oa) * j))];
  }
  // The denominators take just the diagonal of each Fock block; off-diagonal elements play no part
  // in the triples sum.
  double foa(int i) const { return ooa[i + i64(oa) * i]; }
  double fob(int i) const { return oob[i + i64(ob) * i]; }
  double fva(int a) const { return vva[a + i64(va) * a]; }
  double fvb(int a) const { return vvb[a + i64(vb) * a]; }
};

// Same-spin triples of one spin: nine products of a single with a pair.
template <class T1, class D2, class Fo, class Fv>
double same_spin_triples(int o, int v, T1 t, D2 dd, Fo fo, Fv fv, double omega,
                         const char* spins) {
  // The loops run over all ordered index triples, not just the distinct ones, so the cost grows as
  // o^3 v^3 times nine products. Terms with a repeated orbital need no test of their own, because
  // their products cancel in pairs through the antisymmetry of the integrals.
  double e = 0.0;
  for (int k = 0; k < o; ++k)
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int c = 0; c < v; ++c)
          for (int b = 0; b < v; ++b)
            for (int a = 0; a < v; ++a) {
              // p and q rotate the virtual and occupied labels cyclically: p = 0 pairs (a, b) and
              // leaves c to the single, p = 1 pairs (b, c) and leaves a, p = 2 pairs (c, a) and
              // leaves b. Cyclic rotations are even permutations, so all nine products enter with
              // a plus sign.
              const int x[3] = {a, b, c}, l[3] = {i, j, k};
              double r = 0.0;
              for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                  r += t(x[(p + 2) % 3], l[(q + 2) % 3]) *
                       dd(x[p], x[(p + 1) % 3], l[q], l[(q + 1) % 3]);
              // Tested before the denominator, so that a triple with no coupling neither forms 0 /
              // 0 nor stops the run when its denominator happens to vanish.
              if (r == 0.0) continue;
              // This is omega minus the excitation energy of the triple. With three occupied
              // energies of -0.5, three virtual ones of 0.3 and omega = 0.4 it is -1.5 - 0.9 + 0.4
              // = -2.0, so r = 0.2 contributes 0.04 / -2.0 = -0.02.
              const double den = fo(i) + fo(j) + fo(k) - fv(a) - fv(b) - fv(c) + omega;
              if (den == 0.0) stop_denominator(a, b, c, i, j, k, spins);
              e += r * r / den;
            }
  // Each distinct triple was met in 3! orders of its virtual and 3! orders of its occupied
  // orbitals, with the same r * r and denominator each time.
  return e / 36.0;
}

double triples_energy(const triples_view& w) {
  const auto& W = w;
  // The index labels passed to the kernel carry no spin; the spin comes from the lambdas, which
  // select the alpha or beta singles, integrals and Fock diagonals.
  double e = same_spin_triples(
      w.oa, w.va, [&](int a, int i) { return W.ta(a, i); },
      [&](int a, int b, int i, int j) { return W.daa(a, b, i, j); },
      [&](int i) { return W.foa(i); }, [&](int a) { return W.fva(a); }, w.omega, "aaa");
  e += same_spin_triples(
      w.ob, w.vb, [&](int a, int i) { return W.tb(a, i); },
      [&](int a, int b, int i, int j) { return W.dbb(a, b, i, j); },
      [&](int i) { return W.fob(i); }, [&](int a) { return W.fvb(a); }, w.omega, "bbb");
  // a, b, i, j alpha; c, k beta.
  double aab = 0.0;
  for (int k = 0; k < w.ob; ++k)
    for (int j = 0; j < w.oa; ++j)
      for (int i = 0; i < w.oa; ++i)
        for (int c = 0; c < w.vb; ++c)
          for (int b = 0; b < w.va; ++b)
            for (int a = 0; a < w.va; ++a) {
              // Either the beta single (c, k) goes with an alpha pair, or one of the four alpha
              // singles goes with a mixed pair. Exchanging a with b or i with j flips the sign,
              // hence the minus on the two products that differ from (b, j) by one exchange.
              const double r = w.tb(c, k) * w.daa(a, b, i, j) + w.ta(b, j) * w.dab(a, c, i, k) -
                               w.ta(a, j) * w.dab(b, c, i, k) - w.ta(b, i) * w.dab(a, c, j, k) +
                               w.ta(a, i) * w.dab(b, c, j, k);
              if (r == 0.0) continue;
              const double den = w.foa(i) + w.foa(j) + w.fob(k) - w.fva(a) - w.fva(b) -
                                 w.fvb(c) + w.omega;
              if (den == 0.0) stop_denominator(a, b, c, i, j, k, "aab");
              aab += r * r / den;
            }
  // a, i alpha; b, c, j, k beta.
  double abb = 0.0;
  for (int k = 0; k < w.ob; ++k)
    for (int j = 0; j < w.ob; ++j)
      for (int i = 0; i < w.oa; ++i)
        for (int c = 0; c < w.vb; ++c)
          for (int b = 0; b < w.vb; ++b)
            for (int a = 0; a < w.va; ++a) {
              // The mirror case: the one alpha single goes with a beta pair, and the antisymmetry
              // is now in b, c and in j, k.
              const double r = w.ta(a, i) * w.dbb(b, c, j, k) + w.tb(b, j) * w.dab(a, c, i, k) +
                               w.tb(c, k) * w.dab(a, b, i, j) - w.tb(b, k) * w.dab(a, c, i, j) -
                               w.tb(c, j) * w.dab(a, b, i, k);
              if (r == 0.0) continue;
              const double den = w.foa(i) + w.fob(j) + w.fob(k) - w.fva(a) - w.fvb(b) -
                                 w.fvb(c) + w.omega;
              if (den == 0.0) stop_denominator(a, b, c, i, j, k, "abb");
              abb += r * r / den;
            }
  // In each mixed class only the two like-spin virtuals and the two like-spin occupied orbitals
  // can be exchanged, so a distinct triple was counted 2 * 2 = 4 times.
  return e + 0.25 * aab + 0.25 * abb;
}

} // namespace

std::int64_t ucc_cis2_work_doubles(const ucc_dims& d) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 u = 1 + singles_count(d);
  // The terms follow the cuts made in ucc_cis2: three doubles sets, the vectors c and sigma, three
  // U x U matrices and the U energies.
  return ucc_blocks_doubles(d) + 3 * n.doubles() + 2 * u + 3 * u * u + u + 64;
}

std::int64_t ucc_cis2dt_work_doubles(const ucc_dims& d) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 n1 = singles_count(d);
  return ucc_blocks_doubles(d) + 2 * n.doubles() + n1 * (n1 + 1) / 2 + n1 * n1 + n1 + 64;
}

void ucc_cis2_first_order_doubles(const ucc_blocks& b, const ucc_sd& t) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  vec_fill(t.aa, n.doubles(), 0.0);
  // The 0.0 is the energy shift: the reference lies at zero, so the denominators stay plain
  // orbital-energy differences. The CIS(DT) path passes omega in the same place.
  ucc_t2_update_denominators(t.aa, t.bb, t.ab, b.r(C::vvoo, S::aa), b.r(C::vvoo, S::bb),
                             b.r(C::vvoo, S::ab), 0.0, b.f(P::oo, 0), b.f(P::oo, 1),
                             b.f(P::vv, 0), b.f(P::vv, 1), d.oa, d.ob, d.va, d.vb);
}

// The order of the steps matters: q must hold the doubles from both the reference and the singles
// before it is divided into u, and u must be complete before it is contracted back. The amplitudes
// t are only read, so one set serves all products, while q and u lose their contents on each call.
void ucc_cis2_product(const ucc_blocks& b, const ucc_sd& t, const double* c, double* sigma,
                      const ucc_sd& q, const ucc_sd& u) {
  const ucc_dims& d = b.d;
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const double c0 = c[0];
  const double* c1a = c + 1;
  const double* c1b = c1a + n.a;
  double* s1a = sigma + 1;
  double* s1b = s1a + n.a;
  const double *voa = b.f(P::vo, 0), *vob = b.f(P::vo, 1);
  const double *Raa = b.r(C::vvoo, S::aa), *Rbb = b.r(C::vvoo, S::bb), *Rab = b.r(C::vvoo, S::ab);
  const double* vooo[4] = {b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                           b.r(C::vooo, S::ba)};
  const double* vvvo[4] = {b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                           b.r(C::vvvo, S::ba)};
  // The kernels below and the axpy calls accumulate, so the result is right only from a cleared
  // sigma. Its length is 1 + singles, as there are no doubles elements in this space.
  vec_fill(sigma, 1 + n.singles(), 0.0);
  // Within the space: the reference row and column through Fvo, the CIS block.
  sigma[0] += vec_dot(voa, c1a, n.a) + vec_dot(vob, c1b, n.b);
  vec_axpy(s1a, voa, n.a, c0);
  vec_axpy(s1b, vob, n.b, c0);
  ucc_t1_residual_t1_linear(s1a, s1b, c1a, c1b, b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0),
                            b.f(P::vv, 1), b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), Rab, oa, ob,
                            va, vb);
  // The doubles of H c, divided by the zeroth-order denominators.
  vec_fill(q.aa, n.doubles(), 0.0);
  vec_axpy(q.aa, Raa, n.aa, c0);
  vec_axpy(q.bb, Rbb, n.bb, c0);
  vec_axpy(q.ab, Rab, n.ab, c0);
  ucc_t2_residual_from_t1(q.aa, q.bb, q.ab, c1a, c1b, voa, vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], oa, ob, va, vb);
  vec_fill(u.aa, n.doubles(), 0.0);
  ucc_t2_update_denominators(u.aa, u.bb, u.ab, q.aa, q.bb, q.ab, 0.0, b.f(P::oo, 0),
                             b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1), oa, ob, va, vb);
  // Back into the space through the same couplings.
  sigma[0] += doubles_dot(Raa, Rbb, Rab, u, n);
  ucc_t1_residual_from_t2(s1a, s1b, u.aa, u.bb, u.ab, voa, vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], oa, ob, va, vb);
  // The singles coupled to the first-order doubles, half in each order.
  ucc_t1_residual_nonlinear(s1a, s1b, c1a, c1b, t.aa, t.bb, 0.5, t.ab, Raa, Rbb, Rab, oa, ob, va,
                            vb);
  // The same kernel runs a second time with amplitudes and integrals exchanged; with one order
  // alone the effective matrix would not be symmetric in general, while the solver below is given
  // a single triangle.
  ucc_t1_residual_nonlinear(s1a, s1b, c1a, c1b, Raa, Rbb, 0.5, Rab, t.aa, t.bb, t.ab, oa, ob, va,
                            vb);
}

void ucc_cis2(const ucc_dims& d) {
  // The banner of the effective-Hamiltonian handlers, with the method named.
  std::printf("\n CCSDSD: CIS2\n");
  std::fflush(stdout);
  const ucc_loaded_blocks loaded(d);
  const ucc_blocks& b = loaded.blocks();
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 n1 = n.singles();
  const i64 U = 1 + n1;
  MemDoubles work(3 * n.doubles() + 2 * U + 3 * U * U + U);
  const ucc_sd t = doubles_at(work.data(), n);
  // Each set starts where the previous one ends, since aa is the first block of a set and
  // n.doubles() its full length.
  const ucc_sd q = doubles_at(t.aa + n.doubles(), n);
  const ucc_sd u = doubles_at(q.aa + n.doubles(), n);
  double* c = u.aa + n.doubles();
  double* sigma = c + U;
  double* H = sigma + U; // packed U x U, then W
  double* V = H + U * U;
  double* Sig = V + U * U;
  double* E = Sig + U * U;
  ucc_cis2_first_order_doubles(b, t);

  // Zeroth order: the reference uncoupled, the CIS matrix over the singles.
  double* cis = V; // packed N1 x N1, before V is formed
  // The packed singles matrix borrows the front of V. It must be copied into H before the
  // eigenvectors are written over it.
  ucc_cis_matrix_packed(cis, b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1),
                        b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa,
                        d.ob, d.va, d.vb);
  // The cleared row 0 keeps the reference out of the singles, which puts an eigenvalue of zero
  // among the E0 values.
  vec_fill(H, U * (U + 1) / 2, 0.0);
  // Both triangles are packed by rows, with indices shifted by one for the reference: r = 3, s = 2
  // copies element 1 + 3 = 4 of the singles matrix to element 2 + 6 = 8 of H.
  for (i64 r = 1; r < U; ++r)
    for (i64 s = 1; s <= r; ++s) H[s + r * (r + 1) / 2] = cis[(s - 1) + (r - 1) * r / 2];
  eig_sym(H, V, E, int(U));
  std::printf("E0:\n");
  out_print_matrix(E, 1, int(U), 8);

  for (i64 k = 0; k < U; ++k) {
    vec_copy(c, V + k * U, U);
    ucc_cis2_product(b, t, c, sigma, q, u);
    vec_copy(Sig + k * U, sigma, U);
    std::printf(".");
    std::fflush(stdout);
  }
  // W = V^T Sigma in the basis of the reference and the singles; the lower
  // triangle is formed and taken as the symmetric matrix.
  for (i64 p = 0; p < U; ++p)
    for (i64 r = 0; r <= p; ++r) {
      // Column k of Sig is the effective Hamiltonian applied to column k of V. Because the
      // eigenvectors are orthonormal and complete, the sum over k removes them again and x is the
      // element (r, p) of that Hamiltonian in the original basis.
      double x = 0.0;
      for (i64 k = 0; k < U; ++k) x += V[k * U + p] * Sig[k * U + r];
      H[r + p * (p + 1) / 2] = x;
    }
  // Sig has served its purpose by now and gives its space to the eigenvectors, which are not
  // printed.
  eig_sym(H, Sig, E, int(U));
  std::printf("E:\n");
  out_print_matrix(E, 1, int(U), 8);
}

double ucc_cis_dt_correction(const ucc_blocks& b, const double* c1, double omega,
                             const ucc_sd& r2, const ucc_sd& t2) {
  const ucc_dims& d = b.d;
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const double* c1a = c1;
  const double* c1b = c1 + n.a;
  // No reference term is added to r2: a CIS state has no reference component, so its doubles come
  // from the singles alone.
  vec_fill(r2.aa, n.doubles(), 0.0);
  ucc_t2_residual_from_t1(r2.aa, r2.bb, r2.ab, c1a, c1b, b.f(P::vo, 0), b.f(P::vo, 1),
                          b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                          b.r(C::vooo, S::ba), b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb),
                          b.r(C::vvvo, S::ab), b.r(C::vvvo, S::ba), oa, ob, va, vb);
  vec_fill(t2.aa, n.doubles(), 0.0);
  ucc_t2_update_denominators(t2.aa, t2.bb, t2.ab, r2.aa, r2.bb, r2.ab, omega, b.f(P::oo, 0),
                             b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1), oa, ob, va, vb);
  // r2 holds the couplings and t2 the same couplings over omega - Delta, so the product is the sum
  // of squares over denominators. A coupling of 0.1 with omega = 0.4 and Delta = 1.4 adds 0.01 /
  // -1.0 = -0.01.
  const double e2 = ucc_dot_doubles(r2, t2, n);
  const triples_view w{oa,
                       ob,
                       va,
                       vb,
                       c1a,
                       c1b,
                       b.r(C::vvoo, S::aa),
                       b.r(C::vvoo, S::bb),
                       b.r(C::vvoo, S::ab),
                       b.f(P::oo, 0),
                       b.f(P::oo, 1),
                       b.f(P::vv, 0),
                       b.f(P::vv, 1),
                       omega};
  return e2 + triples_energy(w);
}

void ucc_check_cis2dt_states(const ucc_dims& d, int N) {
  // The lower limit is 2 because N = 1 would leave only the reference and no CIS state to correct.
  const i64 n1 = singles_count(d);
  if (N < 2 || N - 1 > n1) stop_states_cis_corrections("U_CIS2DT", N, n1);
}

void ucc_cis2dt(const ucc_dims& d, int N) {
  ucc_check_cis2dt_states(d, N);
  const i64 n1 = singles_count(d);
  std::printf("\n CIS(DT):\n");
  std::fflush(stdout);
  const ucc_loaded_blocks loaded(d);
  const ucc_blocks& b = loaded.blocks();
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  MemDoubles work(2 * n.doubles() + n1 * (n1 + 1) / 2 + n1 * n1 + n1);
  const ucc_sd r2 = doubles_at(work.data(), n);
  const ucc_sd t2 = doubles_at(r2.aa + n.doubles(), n);
  double* H = t2.aa + n.doubles();
  double* V = H + n1 * (n1 + 1) / 2;
  double* e = V + n1 * n1;
  ucc_cis_matrix_packed(H, b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1),
                        b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa,
                        d.ob, d.va, d.vb);
  eig_sym(H, V, e, int(n1));
  std::printf(" E:\n");
  out_print_matrix(e, 1, N - 1, 0);
  std::printf(" C:\n");
  out_print_matrix(V, int(n1), N - 1, 0);
  // k counts the reference as state 0, so CIS state k has its energy at e[k - 1] and its vector in
  // column k - 1 of V. The two scratch sets are reused for every state.
  for (int k = 1; k < N; ++k) {
    const double omega = e[k - 1];
    const double e2 = ucc_cis_dt_correction(b, V + i64(k - 1) * n1, omega, r2, t2);
    std::printf(" E1=%12.8lf, E2=%12.8lf\n", omega, e2);
    std::fflush(stdout);
  }
}

} // namespace talvero
