// Three-centre coupling energy of an atom triple.
#include "models/qm_large/qm_terms_coupling.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

// Contracts three two-centre blocks, M-A, M-B and A-B, with weights on M's functions into one
// energy. The shell maxima are checked first because the block buffers are fixed arrays on the
// stack; then a small wrapper has each block filled column-major, the per-shell weights are
// expanded to one weight per function, and a triple loop sums the products. The result is assigned
// to the output, not added to it.
constexpr int MAXF_coupling = (QM_MAX_L + 1) * (QM_MAX_L + 1);

// Plain two-centre block of atoms X (rows) and Y (columns), column-major.
void element_block_coupling(double* out, const double* pos_x, const double* pos_y, const qm_radial_rec* params,
                            double rc, int lx, int ly) {
  qm_two_centre_args t;
  t.out = out;
  t.pos_a = pos_x;
  t.pos_b = pos_y;
  t.radial = params;
  t.rc = rc;
  t.la = lx;
  t.lb = ly;
  t.full = 1;
  t.code = 1;
  t.order = 0;
  qm_two_centre_element(t);
}

} // namespace

void qm_three_centre_coupling(double* energy, const double* pos_a, const double* pos_b, const double* pos_m,
                              const qm_radial_rec* params_ma, const qm_radial_rec* params_mb,
                              const qm_radial_rec* params_ab, double rc_ab, double rc_ma, double rc_mb,
                              const double* weights_m, int la, int lb, int lm, int order) {
  if (order != 0) return;
  // A maximum l gives (l + 1)^2 functions, 9 for l = 2, and the buffers below hold that only up to
  // QM_MAX_L, so this test must come before they are filled.
  for (int l : {la, lb, lm})
    if (l < 0 || l > QM_MAX_L) {
      std::printf("\n QM model: shell maximum %d of a coupling triple is outside 0..%d\n", l, QM_MAX_L);
      std::fflush(stdout);
      run_abort();
    }
  const int na = (la + 1) * (la + 1), nb = (lb + 1) * (lb + 1), nm = (lm + 1) * (lm + 1);
  double s_ma[MAXF_coupling * MAXF_coupling], s_mb[MAXF_coupling * MAXF_coupling];
  double s_ab[MAXF_coupling * MAXF_coupling], w[MAXF_coupling];
  // M supplies the rows of the first two blocks and A those of the third; the strides nm and na in
  // the sum depend on this argument order.
  element_block_coupling(s_ma, pos_m, pos_a, params_ma, rc_ma, lm, la);
  element_block_coupling(s_mb, pos_m, pos_b, params_mb, rc_mb, lm, lb);
  element_block_coupling(s_ab, pos_a, pos_b, params_ab, rc_ab, la, lb);
  qm_expand_shell_values(w, weights_m, lm);
  // E = sum_{c, a} w_c S_MA(c, a) T(c, a), T = S_MB S_AB^T.
  double e = 0.0;
  for (int a = 0; a < na; ++a)
    for (int c = 0; c < nm; ++c) {
      // t is the single element T(c, a), formed when it is needed, so no array for T is kept.
      double t = 0.0;
      for (int b = 0; b < nb; ++b) t += s_mb[c + nm * b] * s_ab[a + na * b];
      e += w[c] * s_ma[c + nm * a] * t;
    }
  *energy = e;
}

} // namespace talvero
