/*
 * Builds the second-, third- and fourth-order energies from one set of spin blocks, printing the
 * terms as they are found. The integrals over the orbital denominators give the first-order
 * amplitudes t; the residual kernels turn t into w, and w over the same denominators gives u. The
 * energies are then dot products between these sets, apart from the triples, which have their own
 * kernel, and the renormalisation term. The order of the steps matters, because w is cleared and
 * reused for the quadruples.
 */
#include "correlation/unrestricted/ucc_mp4.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdio>

namespace talvero {

namespace {
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

// The format must take exactly one double. Flushing per line keeps finished terms visible while a
// long step such as the triples runs.
void line(const char* format, double x) {
  std::printf(format, x);
  std::fflush(stdout);
}
} // namespace

std::int64_t ucc_mp4_work_doubles(const ucc_dims& d) {
  // The factor 3 matches the sets t, w and u allocated in ucc_mp4_terms, so a further set there
  // needs a larger factor here.
  return ucc_blocks_doubles(d) + 3 * ucc_sd_sizes_of(d).total() + 64;
}

ucc_mp4_energies ucc_mp4_terms(const ucc_blocks& b) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  MemDoubles work(3 * n.total());
  // w is filled by two kernels for the singles and two for the doubles, whose contributions add
  // up, so it has to start from zero.
  vec_fill(work.data(), 3 * n.total(), 0.0);
  const ucc_sd t = ucc_sd_at(work.data(), n);
  const ucc_sd w = ucc_sd_at(work.data() + n.total(), n);
  const ucc_sd u = ucc_sd_at(work.data() + 2 * n.total(), n);
  const double *ooa = b.f(P::oo, 0), *oob = b.f(P::oo, 1), *voa = b.f(P::vo, 0),
               *vob = b.f(P::vo, 1), *vva = b.f(P::vv, 0), *vvb = b.f(P::vv, 1);
  // Presents the vo Fock and vvoo integral blocks as an amplitude set, so that the dot products
  // accept them. The casts only satisfy the member types: v points into the caller's blocks and
  // serves here purely as a source.
  const ucc_sd v{const_cast<double*>(voa), const_cast<double*>(vob),
                 const_cast<double*>(b.r(C::vvoo, S::aa)), const_cast<double*>(b.r(C::vvoo, S::bb)),
                 const_cast<double*>(b.r(C::vvoo, S::ab))};
  const double* vooo[4] = {b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                           b.r(C::vooo, S::ba)};
  const double* vvvo[4] = {b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                           b.r(C::vvvo, S::ba)};
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  ucc_mp4_energies e;

  std::printf("\n MP4:\n");
  std::fflush(stdout);
  // First order.
  ucc_t1_update_denominators(t.a, t.b, v.a, v.b, ooa, oob, 0.0, vva, vvb, oa, ob, va, vb);
  ucc_t2_update_denominators(t.aa, t.bb, t.ab, v.aa, v.bb, v.ab, 0.0, ooa, oob, vva, vvb, oa, ob,
                             va, vb);
  e.S = ucc_dot_singles(t, t, n) + ucc_dot_doubles(t, t, n);
  e.e2_1 = ucc_dot_singles(v, t, n);
  e.e2_2 = ucc_dot_doubles(v, t, n);
  e.e2 = e.e2_1 + e.e2_2;
  line(" E(2)1=%14.10lf\n", e.e2_1);
  line(" E(2)2=%14.10lf\n", e.e2_2);
  line(" E(2) =%14.10lf\n", e.e2);

  // The perturbation acting on the first-order wavefunction.
  ucc_t1_residual_t1_linear(w.a, w.b, t.a, t.b, nullptr, nullptr, nullptr, nullptr,
                            b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), oa, ob,
                            va, vb);
  ucc_t1_residual_from_t2(w.a, w.b, t.aa, t.bb, t.ab, voa, vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], oa, ob, va, vb);
  ucc_t2_residual_from_t1(w.aa, w.bb, w.ab, t.a, t.b, voa, vob, vooo[0], vooo[1], vooo[2],
                          vooo[3], vvvo[0], vvvo[1], vvvo[2], vvvo[3], oa, ob, va, vb);
  ucc_t2_residual_t2_linear(w.aa, w.bb, w.ab, t.aa, t.bb, t.ab, nullptr, nullptr, nullptr,
                            nullptr, b.r(C::oooo, S::aa), b.r(C::oooo, S::bb),
                            b.r(C::oooo, S::ab), b.r(C::vovo, S::aa), b.r(C::vovo, S::bb),
                            b.r(C::vovo, S::ab), b.r(C::vovo, S::ba), b.r(C::vvoo, S::ab),
                            b.r(C::vvvv, S::aa), b.r(C::vvvv, S::bb), b.r(C::vvvv, S::ab), oa,
                            ob, va, vb);
  e.e3_1 = ucc_dot_singles(w, t, n);
  e.e3_2 = ucc_dot_doubles(w, t, n);
  e.e3 = e.e3_1 + e.e3_2;
  line(" E(3)1=%14.10lf\n", e.e3_1);
  line(" E(3)2=%14.10lf\n", e.e3_2);
  line(" E(3) =%14.10lf\n", e.e3);

  // Second-order singles and doubles.
  ucc_t1_update_denominators(u.a, u.b, w.a, w.b, ooa, oob, 0.0, vva, vvb, oa, ob, va, vb);
  ucc_t2_update_denominators(u.aa, u.bb, u.ab, w.aa, w.bb, w.ab, 0.0, ooa, oob, vva, vvb, oa, ob,
                             va, vb);
  // Since u is w divided by the denominators, these are sums of w * w / D, and w must still hold
  // the residual of t at this point.
  e.e4_1 = ucc_dot_singles(w, u, n);
  e.e4_2 = ucc_dot_doubles(w, u, n);
  line(" E(4)1=%14.10lf\n", e.e4_1);
  line(" E(4)2=%14.10lf\n", e.e4_2);

  ucc_mp4_triples_energy(t.a, t.b, t.aa, t.bb, t.ab, voa, vob, ooa, oob, vva, vvb, v.aa, v.bb,
                         v.ab, vooo[0], vooo[1], vooo[2], vooo[3], vvvo[0], vvvo[1], vvvo[2],
                         vvvo[3], &e.e4_3, oa, ob, va, vb);
  line(" E(4)3=%14.10lf\n", e.e4_3);

  // Quadruples, the unlinked part removed by the renormalisation term.
  vec_fill(w.aa, n.doubles(), 0.0);
  // The single fill above starts at w.aa and spans n.doubles(), which relies on aa, bb and ab
  // lying back to back. The singles of w keep their old values, harmless because only the doubles
  // are read below.
  ucc_t2_residual_quadratic(w.aa, w.bb, w.ab, t.aa, t.bb, t.ab, 1.0, t.aa, t.bb, t.ab, v.aa, v.bb,
                            v.ab, oa, ob, va, vb);
  e.e4_4 = ucc_dot_doubles(w, t, n);
  // With E(2) = -0.3 and S = 0.1 this is +0.03: a negative E(2) makes the term raise the energy.
  e.e4_r = -e.e2 * e.S;
  line(" E(4)4=%14.10lf\n", e.e4_4);
  line(" E(4)r=%14.10lf\n", e.e4_r);
  // The last product is the renormalisation term again, written out instead of e4_r, so the two
  // expressions must stay equal.
  e.e4 = ((e.e4_1 + e.e4_2) + e.e4_3) + e.e4_4 - e.e2 * e.S;
  line(" E(4) =%14.10lf\n", e.e4);
  return e;
}

double ucc_mp4(const ucc_dims& d) {
  const ucc_loaded_blocks blocks(d);
  return ucc_mp4_terms(blocks.blocks()).total();
}

} // namespace talvero
