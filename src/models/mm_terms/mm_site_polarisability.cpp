// Site polarisability blocks and their products.
#include "models/mm_terms/mm_site_polarisability.hpp"

#include "models/mm/mm_entries.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

constexpr int kPaH = 8, kPaB = 9, kPaNh = 3; // pa: doubles h, b; int nh
constexpr int kQaCqSitePolarisability = 0;                     // qa: cq

// Places 0, 2 and 5 are xx, yy and zz of the packed order; the off-diagonal places are cleared
// explicitly because the caller's buffer may hold old values.
void put_isotropic(double* block, double v) {
  block[0] = block[2] = block[5] = v;
  block[1] = block[3] = block[4] = 0.0;
}

// y = B x for a packed symmetric block.
inline void block_times(double* y, const double* B, const double* x) {
  y[0] = B[0] * x[0] + B[1] * x[1] + B[3] * x[2];
  y[1] = B[1] * x[0] + B[2] * x[1] + B[4] * x[2];
  y[2] = B[3] * x[0] + B[4] * x[1] + B[5] * x[2];
}

} // namespace

// Output blocks are indexed by p, which advances on polarisable atoms alone, while charges and
// types are indexed by the atom j.
void mm_pol_blocks(double* A, double* dA, double* d2A, const double* q, const int* type,
                   const int* L1, mmdata_rec* r, int n) {
  const mm_kind_desc pa = *mm_param_kind(r, MM_PA), qa = *mm_param_kind(r, MM_QA);
  int p = 0;
  for (int j = 0; j < n; ++j) {
    if (L1[j] <= 0) continue;
    if (L1[j] > 1) {
      std::printf(" mm: atom %d: polarisable rank %d is above 1\n", j + 1, L1[j]);
      run_abort();
    }
    const mm_entry ep = mm_slot_entry(pa, type[j]), eq = mm_slot_entry(qa, type[j]);
    if (!ep || !eq) {
      std::printf(" mm: polarisable atom %d: type %.32s has no %s entry\n", j + 1,
                  mm_type_label(r, type[j]), !ep ? "pa" : "qa");
      run_abort();
    }
    const double a0 = ep.v[kPaH] / 3.0, b = ep.v[kPaB], cq = eq.v[kQaCqSitePolarisability];
    const int nh = ep.i[kPaNh];
    double alpha = a0, d1 = 0.0, d2 = 0.0;
    if (nh == 1) {
      d1 = -a0 / cq;
      alpha = a0 + q[j] * d1;
    } else if (nh != 0) {
      // m is the common factor a0 g^(b-2) of the value and both derivatives. With a0 = 2, cq = 4,
      // q = 2, b = 3: g = 0.5, m = 1, alpha = 0.25, d1 = -0.375, d2 = 0.375. At q = cq with b
      // below 2, m is infinite and the finiteness test stops the run.
      const double g = 1.0 - q[j] / cq, m = a0 * std::pow(g, b - 2.0);
      alpha = g * g * m;
      d1 = -(b / cq) * g * m;
      d2 = m * b * (b - 1.0) / (cq * cq);
    }
    // A charge beyond cq with a fractional exponent, or cq = 0, leaves the
    // law undefined: refuse rather than carry NaN into the energy.
    if (!std::isfinite(alpha) || !std::isfinite(d1) || !std::isfinite(d2)) {
      std::printf(" mm: atom %d: polarisability of type %.32s undefined at charge %.6f"
                  " (qa cq %.6f, pa b %.6f, pa nh %d)\n",
                  j + 1, mm_type_label(r, type[j]), q[j], cq, b, nh);
      run_abort();
    }
    put_isotropic(A + 6 * p, alpha);
    if (dA) put_isotropic(dA + 6 * p, d1);
    if (d2A) put_isotropic(d2A + 6 * p, d2);
    ++p;
  }
}

double mm_pol_apply(const double* blocks, const double* V, const double* W, double* OUT,
                    const int* L1, int n, double x, int ncol, int mode) {
  if (mode < 0) return 0.0;
  if (mode == 0 && !W) {
    std::printf("\n MM site polarisabilities: the product of mode 0 needs the site vector W\n");
    run_abort();
  }
  // The column stride must be known before the loop over columns, because column k of a site
  // vector starts at k c. With L1 = 1, 0, 1 the stride is 6, and in column 1 the third atom has
  // its components from 6 + 3 = 9, while its per-atom entry is 3 + 2 = 5.
  std::size_t c = 0;
  for (int j = 0; j < n; ++j)
    if (L1[j] > 0) c += 3;
  for (int k = 0; k < ncol; ++k) {
    const std::size_t col = static_cast<std::size_t>(k) * c;
    // p restarts with each column, since the blocks are shared by the columns and are not repeated
    // per column.
    std::size_t p = 0;
    for (int j = 0; j < n; ++j) {
      if (L1[j] <= 0) continue;
      const double* B = blocks + 6 * p;
      const std::size_t at = static_cast<std::size_t>(k) * n + j;
      double y[3];
      if (mode > 0) {
        if (W) {
          block_times(y, B, V + 3 * p);
          for (int a = 0; a < 3; ++a) OUT[col + 3 * p + a] += x * W[at] * y[a];
        } else {
          block_times(y, B, V + col + 3 * p);
          for (int a = 0; a < 3; ++a) OUT[col + 3 * p + a] += x * y[a];
        }
      } else {
        // The block is symmetric, so applying it to W and then contracting with v gives the same
        // number as applying it to v first.
        block_times(y, B, W + 3 * p);
        const double* v = V + col + 3 * p;
        OUT[at] += x * (v[0] * y[0] + v[1] * y[1] + v[2] * y[2]);
      }
      ++p;
    }
  }
  return 0.0;
}

} // namespace talvero
