/*
 * Closes the converged CCSD amplitudes with first-order ones, giving one overlap and one
 * Hamiltonian coupling, each by two routes. The first-order set u is built from the blocks; a
 * single set r is then filled by one projection kernel after the other and dotted with u, singles
 * and doubles apart. The values are printed and returned, but nothing here compares the two routes
 * or stops the run.
 */
#include "correlation/unrestricted/ucc_cc.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdio>

namespace talvero {

std::int64_t ucc_ccsd_checks_work_doubles(const ucc_dims& d) {
  // The sets r and u allocated below, plus the scratch count reported for the Hamiltonian
  // projections.
  return 2 * ucc_sd_sizes_of(d).total() + ucc_sd_hamiltonian_scratch(d.oa, d.ob, d.va, d.vb).n;
}

ucc_ccsd_checks ucc_ccsd_closing_checks(const ucc_blocks& b, const double* t_data) {
  using C = ucc_class;
  using S = ucc_spin;
  using P = ucc_pair;
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  MemDoubles work(2 * n.total());
  const ucc_sd r = ucc_sd_at(work.data(), n);
  const ucc_sd u = ucc_sd_at(work.data() + n.total(), n);
  // The cast only fits the view type; t serves purely as input here.
  const ucc_sd t = ucc_sd_at(const_cast<double*>(t_data), n);
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvva = b.f(P::vv, 0),
               *Fvvb = b.f(P::vv, 1);

  // The first-order amplitudes: the vo Fock blocks and the vvoo integrals
  // over their denominators.
  vec_fill(u.a, n.total(), 0.0);
  // The updates add the quotients to u, so u has to be zero beforehand.
  ucc_t1_update_denominators(u.a, u.b, b.f(P::vo, 0), b.f(P::vo, 1), Fooa, Foob, 0.0, Fvva, Fvvb,
                             d.oa, d.ob, d.va, d.vb);
  ucc_t2_update_denominators(u.aa, u.bb, u.ab, b.r(C::vvoo, S::aa), b.r(C::vvoo, S::bb),
                             b.r(C::vvoo, S::ab), 0.0, Fooa, Foob, Fvva, Fvvb, d.oa, d.ob, d.va,
                             d.vb);

  ucc_ccsd_checks c;
  vec_fill(r.a, n.total(), 0.0);
  ucc_sd_overlap_projections(r.a, r.b, r.aa, r.bb, r.ab, u.a, u.b, u.aa, u.bb, u.ab, t.a, t.b,
                             t.aa, t.bb, t.ab, d.oa, d.ob, d.va, d.vb);
  c.s12t12_singles = ucc_dot_singles(r, u, n);
  c.s12t12_doubles = ucc_dot_doubles(r, u, n);
  std::printf("S12T12=%15.12lf\n", c.s12t12_singles);
  std::printf("S12T12=%15.12lf\n", c.s12t12_doubles);

  // r is reused; without this reset the overlap projections would leak into the E12T12 values.
  vec_fill(r.a, n.total(), 0.0);
  ucc_sd_hamiltonian_projections(
      r.a, r.b, r.aa, r.bb, r.ab, u.a, u.b, u.aa, u.bb, u.ab, t.a, t.b, t.aa, t.bb, t.ab, Fooa,
      Foob, Fvva, Fvvb, b.r(C::oooo, S::aa), b.r(C::oooo, S::bb), b.r(C::oooo, S::ab),
      b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vovo, S::ab), b.r(C::vovo, S::ba),
      b.r(C::vvoo, S::ab), b.r(C::vvvv, S::aa), b.r(C::vvvv, S::bb), b.r(C::vvvv, S::ab), d.oa,
      d.ob, d.va, d.vb);
  c.e12t12_singles = ucc_dot_singles(r, u, n);
  c.e12t12_doubles = ucc_dot_doubles(r, u, n);
  std::printf("E12T12=%15.12lf\n", c.e12t12_singles);
  std::printf("E12T12=%15.12lf\n", c.e12t12_doubles);
  std::fflush(stdout);
  return c;
}

} // namespace talvero
