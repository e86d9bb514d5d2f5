// Atomic orbitals of the spherical-atom solution stored in the shell set.
#include "scf/atom/atom_orbitals.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

// Active counts capped at the shells of l, core counts at the active ones,
// so that the three placement ranges never overlap or pass the matrix.
void capped_counts(const shell_set_rec* S, const int* v, const int* g, int* vv, int* gg) {
  for (int l = 0; l <= S->lmax; ++l) {
    const int n = S->l_count[l];
    vv[l] = std::clamp(v[l], 0, n);
    gg[l] = std::clamp(g[l], 0, vv[l]);
  }
}

// Selection sort of the positions [begin, end) by energy: at each position
// the first smallest energy of the rest is exchanged in, with its occupation
// and its coefficient column of length d.
void sort_range(double* C, double* e, double* occ, i64 d, int begin, int end) {
  for (int p = begin; p + 1 < end; ++p) {
    const int k = p + vec_index_min(e + p, end - p);
    if (k == p) continue;
    std::swap(e[p], e[k]);
    std::swap(occ[p], occ[k]);
    vec_swap(C + p * d, C + k * d, d);
  }
}

} // namespace

void scf_atom_store_orbitals(shell_set_rec* S, const double* const* coef,
                             const double* const* energy, const double* const* occ, const int* v,
                             const int* g) {
  const int nf = S->nf;
  const i64 d = nf;
  vec_fill(S->work, d * d, 0.0);
  if (S->lmax < 0) {
    S->nf_core = 0;
    S->nf_active = 0;
    return;
  }
  int vv[BAS_MAX_L + 1], gg[BAS_MAX_L + 1];
  capped_counts(S, v, g, vv, gg);

  int counter[3] = {0, 0, 0};
  for (int l = 0; l <= S->lmax; ++l) {
    counter[1] += (2 * l + 1) * gg[l];
    counter[2] += (2 * l + 1) * vv[l];
  }

  int first = 0; // first function of the shells of l
  for (int l = 0; l <= S->lmax; ++l) {
    const int n = S->l_count[l], w = 2 * l + 1;
    S->l_core[l] = gg[l];
    S->l_active[l] = vv[l];
    for (int k = 0; k < n; ++k) {
      const int group = k < gg[l] ? 0 : (k < vv[l] ? 1 : 2);
      const int q = counter[group];
      counter[group] += w;
      const double ek = energy[l][k];
      const double* ck = coef[l] + static_cast<i64>(k) * n;
      for (int m = 0; m < w; ++m) {
        const i64 col = q + m;
        S->work_v1[col] = ek + std::fabs(ek) * 1e-13 * m;
        S->work_v2[col] = occ[l][k];
        double* column = S->work + col * d;
        for (int s = 0; s < n; ++s) column[first + s * w + m] = ck[s];
      }
    }
    first += n * w;
  }
  S->nf_core = counter[0];
  S->nf_active = counter[1];

  sort_range(S->work, S->work_v1, S->work_v2, d, 0, counter[0]);
  sort_range(S->work, S->work_v1, S->work_v2, d, counter[0], counter[1]);
  sort_range(S->work, S->work_v1, S->work_v2, d, counter[1], nf);
}

void scf_atom_store_orbitals_dirac(shell_set_rec* S, const double* const* coef,
                                   const double* const* energy, const double* const* occ,
                                   const int* v, const int* g) {
  const i64 d = 2 * static_cast<i64>(S->nf);
  vec_fill(S->work, d * d, 0.0);
  if (S->lmax < 0) {
    S->nf_core = 0;
    S->nf_active = 0;
    return;
  }
  int vv[BAS_MAX_L + 1], gg[BAS_MAX_L + 1];
  capped_counts(S, v, g, vv, gg);

  int counter[3] = {0, 0, 0};
  for (int l = 0; l <= S->lmax; ++l) {
    counter[1] += (4 * l + 2) * gg[l];
    counter[2] += (4 * l + 2) * vv[l];
  }

  // Each shell of l owns 4l + 2 spinor functions: the 2l of j = l - 1/2
  // (block 2l - 1), then the 2l + 2 of j = l + 1/2 (block 2l; block 0 for
  // l = 0). Every spinor carries one electron at most, so it takes half the
  // occupation of a spatial component.
  int first = 0;
  for (int l = 0; l <= S->lmax; ++l) {
    const int n = S->l_count[l], w = 4 * l + 2;
    for (int k = 0; k < n; ++k) {
      const int group = k < gg[l] ? 0 : (k < vv[l] ? 1 : 2);
      const int q = counter[group];
      counter[group] += w;
      const double o = 0.5 * occ[l][k];
      for (int half = 0; half < 2; ++half) {
        if (l == 0 && half == 0) continue;
        const int block = half == 0 ? 2 * l - 1 : 2 * l;
        const int offset = half == 0 ? 0 : 2 * l;   // first spinor of this j
        const int count = half == 0 ? 2 * l : 2 * l + 2;
        const double ek = energy[block][k];
        const double* ck = coef[block] + static_cast<i64>(k) * n;
        for (int m = 0; m < count; ++m) {
          const i64 col = q + offset + m;
          S->work_v1[col] = ek;
          S->work_v2[col] = o;
          double* column = S->work + col * d;
          for (int s = 0; s < n; ++s) column[first + s * w + offset + m] = ck[s];
        }
      }
    }
    first += n * w;
  }
  S->nf_core = counter[0] / 2;
  S->nf_active = counter[1] / 2;

  sort_range(S->work, S->work_v1, S->work_v2, d, 0, counter[0]);
  sort_range(S->work, S->work_v1, S->work_v2, d, counter[0], counter[1]);
  sort_range(S->work, S->work_v1, S->work_v2, d, counter[1], static_cast<int>(d));
}

} // namespace talvero
