// Two-centre fit kernel: one Boys sequence and one R table per primitive
// couple; the ket blocks (odd orders negated, copied) are gathered against
// the table shifted by each derivative component, and every integral is then
// a fixed-length dot product with a bra block.
#include "integrals/coulomb_fit/fit2c_kernel.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

constexpr double kInv2Pi52Fit2cKernel = 0.028582178201868143; // 1/(2 pi^(5/2))
constexpr double kInv4Pi2 = 0.025330295910584444;  // 1/(4 pi^2)

// R-table shift of each derivative component: value; x, y, z; xx, xy, yy,
// xz, yz, zz (the order of the system's second-derivative sextets, which is
// not the Cartesian table order of the second-order triples).
constexpr int kDerivShift[10] = {0, 1, 41, 1681, 2, 42, 82, 1682, 1722, 3362};

} // namespace

void int2e_fit2c_deriv_kernel(double* out, const prim_centre_rec* rec1,
                              const prim_centre_rec* rec2, int mode, int nd, int c1, double w,
                              int c2) {
  using i64 = std::int64_t;
  const int L1 = rec1->Lsum, L2 = rec2->Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2), nk = gint_ncomp(nd);
  const int m = nd + L1 + L2;
  const double PQ[3] = {rec1->P[0] - rec2->P[0], rec1->P[1] - rec2->P[1],
                        rec1->P[2] - rec2->P[2]};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  const double q1 = rec1->p, q2 = rec2->p;
  const double mu = q1 * q2 / (q1 + q2);
  const double u = rec1->K * rec2->K;

  // Work: Boys values and R table, one negated ket block, the accumulators.
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + n2 + static_cast<i64>(nk) * c2 * n1);
  double* seq = work;
  double* table = work + 41;
  double* ket = work + HERMITE_WORK_DOUBLES;
  double* acc = ket + n2;

  if (w <= 0.0)
    gint_boys(seq, m, R2, mu, u * kInv2Pi52Fit2cKernel);
  else if (mode < 0)
    gint_boys_range_separated(seq, m, R2, mu, w, u * kInv2Pi52Fit2cKernel, -u * kInv2Pi52Fit2cKernel);
  else
    gint_laplace_aux(seq, m, mode, R2, mu * w, 1.0 / w, u * kInv4Pi2);
  irec_hermite_r(table, seq, PQ, m);

  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  std::memset(acc, 0, sizeof(double) * static_cast<std::size_t>(nk) * c2 * n1);
  for (int j = 0; j < c2; ++j) {
    std::memcpy(ket, rec2->buf + static_cast<i64>(j) * n2, sizeof(double) * n2);
    irec_negate_odd(ket, L2);
    for (int k = 0; k < nk; ++k)
      irec_gather_dot(acc + (static_cast<i64>(k) * c2 + j) * n1, table + kDerivShift[k], ket, codes, n1,
                      n2);
  }

  const irec_dot_fn dot = irec_dot_kernels[L1];
  for (int k = 0; k < nk; ++k)
    for (int j = 0; j < c2; ++j) {
      const double* a = acc + (static_cast<i64>(k) * c2 + j) * n1;
      double* o = out + (static_cast<i64>(k) * c2 + j) * c1;
      for (int i = 0; i < c1; ++i) o[i] = dot(rec1->buf + static_cast<i64>(i) * n1, a);
    }
  mem(work, 0, -1);
}

} // namespace talvero
