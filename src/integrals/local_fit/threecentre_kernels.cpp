// Single-set three-centre primitive kernels: the fit side is gathered once
// per fit component into a potential on the pair's Hermite functions; the
// weighted kernels fold the density of each pair component into one
// potential, so every derivative block costs one fixed-length dot product.
#include "integrals/local_fit/threecentre_kernels.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// out[k] += sum_j (sum_i D[j cf + i] acc_i) . block(nb j + first + k).
int density_sums(const double* D, double* out, const prim_centre_rec* fit,
                 const prim_pair_rec* pair, int cf, int cp, double thr, int nb, int first,
                 int nk) {
  double* acc = coulomb3c_fit_potentials(fit, pair, cf, thr);
  if (!acc) return 1;
  const int h = gint_ncomp(pair->Lsum);
  double* W = mem_take_doubles(h);
  const irec_dot_fn dot = irec_dot_kernels[pair->Lsum];
  for (int j = 0; j < cp; ++j) {
    std::memset(W, 0, sizeof(double) * h);
    bool any = false;
    for (int i = 0; i < cf; ++i) {
      const double w = D[static_cast<i64>(j) * cf + i];
      if (w == 0.0) continue;
      vec_axpy(W, acc + static_cast<i64>(i) * h, h, w);
      any = true;
    }
    if (!any) continue;
    const double* blocks = pair->buf + (static_cast<i64>(j) * nb + first) * h;
    for (int k = 0; k < nk; ++k) out[k] += dot(W, blocks + static_cast<i64>(k) * h);
  }
  mem(acc, 0, -1);
  return 0;
}

// out[k cp cf + j cf + i] = acc_i . block(nb j + k), k < nk.
int stored_values(double* out, const prim_centre_rec* fit, const prim_pair_rec* pair, int cf,
                  int cp, double thr, int nb, int nk) {
  double* acc = coulomb3c_fit_potentials(fit, pair, cf, thr);
  if (!acc) return 1;
  const int h = gint_ncomp(pair->Lsum);
  const irec_dot_fn dot = irec_dot_kernels[pair->Lsum];
  for (int j = 0; j < cp; ++j)
    for (int k = 0; k < nk; ++k) {
      const double* block = pair->buf + (static_cast<i64>(j) * nb + k) * h;
      double* o = out + (static_cast<i64>(k) * cp + j) * cf;
      for (int i = 0; i < cf; ++i) o[i] = dot(acc + static_cast<i64>(i) * h, block);
    }
  mem(acc, 0, -1);
  return 0;
}

} // namespace

int int2e_coulomb3c_single_value_kernel(double* out, const prim_centre_rec* fit,
                                        const prim_pair_rec* pair, int cf, int cp, double thr) {
  return stored_values(out, fit, pair, cf, cp, thr, 1, 1);
}

int int2e_coulomb3c_single_grad_kernel(const double* D, double* out6, const prim_centre_rec* fit,
                                       const prim_pair_rec* pair, int cf, int cp, double thr) {
  return density_sums(D, out6, fit, pair, cf, cp, thr, 7, 1, 6);
}

int int2e_coulomb3c_single_grad7_kernel(double* out, const prim_centre_rec* fit,
                                        const prim_pair_rec* pair, int cf, int cp, double thr) {
  return stored_values(out, fit, pair, cf, cp, thr, 7, 7);
}

int int2e_coulomb3c_single_hess_kernel(const double* D, double* out21, const prim_centre_rec* fit,
                                       const prim_pair_rec* pair, int cf, int cp, double thr) {
  return density_sums(D, out21, fit, pair, cf, cp, thr, 28, 7, 21);
}

} // namespace talvero
