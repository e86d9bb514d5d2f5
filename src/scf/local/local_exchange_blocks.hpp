// Pair-fit block builders of the local-exchange SCF: the pair-local fit
// coefficients C^P_mn (m on atom A, n on atom B, P on A or B only) turned
// into fitted densities, Coulomb-type matrices, half-transformed
// coefficients and back, and the metric applied to fit vectors.
//
// Pair-fit layout record (int32, per process): nA, nOwn, aoOff (nA + 1),
// fitOff (nA + 1), own (nA slots, the first nOwn used), partners (nA x nA,
// row B ascending, ended by a negative entry unless full; symmetric and
// holding B itself). Values record (doubles, per process, in sequence):
// per own row B, per partner A in list order, block (A; A, B) =
// C^P_mn for P on A, [n on B][m on A][P], then, when A != B, block
// (B; A, B) = C^P_mn for P on B in the same order.
//
// Block-row record (per process): int32 nA, nA, aoOff, fitOff, nOwn, own
// (nA slots); per own row B: int32 count and list (nA slots, as in the
// layout), then doubles [n on B][orbital i][domain of B], the domain being
// the fit functions of B's partners in list order.
//
// Densities are packed n x n matrices; orbital records dense n x n with
// column k at k n. All steps but lri_metric_times_vectors are collective;
// shared inputs are read by the master and results written by it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct lri_pair_fit_layout {
  int nA = 0, nOwn = 0, n = 0, M = 0;
  std::vector<int> aoOff, fitOff, own, partners;
  // Partners of atom B (up to the first negative entry or nA of them).
  int partner_count(int B) const;
  int partner(int B, int q) const { return partners[static_cast<std::size_t>(B) * nA + q]; }
  int nao(int A) const { return aoOff[A + 1] - aoOff[A]; }
  int nfit(int A) const { return fitOff[A + 1] - fitOff[A]; }
  int domain(int B) const; // F(B)
};

lri_pair_fit_layout lri_read_pair_fit_layout(const char* name);

void lri_fit_density_pair_fit(const char* layout, const char* values, const char* densities,
                              const char* output, int count);
void lri_coulomb_from_pair_fit(const char* layout, const char* values, const char* output,
                               const char* vectors, int count);
void lri_half_transform_pair_fit(const char* output, const char* layout, const char* values,
                                 const char* orbitals, int first, int count);
void lri_back_transform_pair_fit(const char* blockrow, const char* layout, const char* values,
                                 const char* orbitals, int first, int count, int accumulate);
void lri_three_index_density_pair_fit(const char* layout, const char* values,
                                      const char* densities, const char* vectors, int count);
// Master only: w_k := alpha V x_k + beta w_k, V the third packed M x M block
// of the metric record.
void lri_metric_times_vectors(const char* metric, const char* input, const char* output, int M,
                              int count, double alpha, double beta);

// -K (packed, written by the master), K_mn = sum_i sum_PQ C^P_mi V_PQ
// C^Q_ni over the No orbitals of the block-row record, symmetrised.
void lri_exchange_local(const char* output, const char* blockrow, const char* metric, int No);

// Robust form, -K written by the master: K_mn = sum_i [C_mi . (P|n i) +
// (P|m i) . C_ni - C_mi^T V C_ni] over the No orbitals, the pair-fit
// coefficients from the block-row record and the integrals from the
// first-index transform of the stored three-index records (ri_half3.hpp),
// both over the same owned atoms. Collective.
void lri_exchange_robust(const char* output, const char* blockrow, const char* half,
                         const char* metric, int No);

// Exchange parts of the gradient densities over occupied-pair slice
// records: slice i (an M x width block, fit index fastest) lives on process
// i mod nproc at element offset (i div nproc) M width. PMM: packed M x M,
// read and rewritten by the master. Collective.
// Plain local fit: PMM += -(b/2) sum_i C_i C_i^T; Gamma_i += -b V C_i.
void lri_exchange_grad_density_local(record_name<double> Gamma, record_name<double> PMM, record_name<double> C,
                                     record_name<double> metric, int nslices, int width, double b,
                                     int M);
// Robust local fit: PMM += (b/2) sum_i C_i C_i^T; Gamma_i += -b C_i;
// Phi_i += -b R_i + b V C_i.
void lri_exchange_grad_density_robust(double b, record_name<double> Gamma, record_name<double> Phi,
                                      record_name<double> PMM, record_name<double> R, record_name<double> C,
                                      record_name<double> metric, int nslices, int width, int M);

// Reads the owned row blocks of a block-row record whose header h (int32,
// as at the start of the record) has been read, and copies the domain
// values of local function l (the owned atoms' functions in order) and
// orbital j < na to row_of(l, j), a row indexed by fit function.
template <class RowOf>
void lri_blockrow_scatter(const char* name, const std::vector<std::int32_t>& h, int na,
                          RowOf&& row_of) {
  using i64 = std::int64_t;
  const int nA = h[0];
  const int* aoOff = h.data() + 2;
  const int* fitOff = aoOff + nA + 1;
  const int nOwn = fitOff[nA + 1];
  const int* own = fitOff + nA + 2;
  i64 at = 4 * static_cast<i64>(h.size());
  std::vector<std::int32_t> list(static_cast<std::size_t>(nA) + 1);
  std::vector<double> buf;
  int l0 = 0;
  for (int r = 0; r < nOwn; ++r) {
    const int B = own[r], nB = aoOff[B + 1] - aoOff[B];
    rec_read(name, at, list.data(), 4 * static_cast<i64>(list.size()));
    at += 4 * static_cast<i64>(list.size());
    int F = 0;
    for (int q = 0; q < list[0]; ++q) F += fitOff[list[q + 1] + 1] - fitOff[list[q + 1]];
    const i64 n = i64{nB} * na * F;
    buf.resize(static_cast<std::size_t>(std::max<i64>(n, 1)));
    if (n > 0) rec_read(name, at, buf.data(), 8 * n);
    at += 8 * n;
    for (int m = 0; m < nB; ++m)
      for (int j = 0; j < na; ++j) {
        const double* src = buf.data() + (i64{m} * na + j) * F;
        double* dst = row_of(l0 + m, j);
        for (int q = 0; q < list[0]; ++q) {
          const int X = list[q + 1], w = fitOff[X + 1] - fitOff[X];
          std::copy_n(src, w, dst + fitOff[X]);
          src += w;
        }
      }
    l0 += nB;
  }
}

} // namespace talvero
