// The density-fitted integral transformation of the closed-shell family:
// the same Fock blocks, orbital energies and MO integral records (names,
// shapes and slice layouts of correlation/cc_kernels/integral_transformation.hpp)
// as the conventional transformation, with every four-index integral
// assembled from metric-multiplied three-index quantities,
//   (p x|q y) = sum_K B(K|p x) B(K|q y),  B = M (P|pq),  M M = V^-1,
// so that the closed-shell solvers run unchanged over either.
#pragma once

namespace talvero {

struct ri_fit_tensor;

// Record names of one call. The five intermediates (half-transformed
// "ci.Rmno"/"ci.Rmnv", and the distributed K-row slices B(K|j i) in Rmoo,
// B(K|a i) in Rmvo, both dealt over i, and B(K|b a) in Rmvv, dealt over a)
// are created by the call and stay on the record stack for the caller to
// free in the reverse order (Rmvv, Rmvo, Rmoo, Rmnv, Rmno). The Fock blocks
// and the integral records must exist.
struct dcc_ri_transformation_records {
  const char* layout = nullptr; // three-index block layout (per process)
  const char* values = nullptr; // three-index values (per process)
  const char* metric = nullptr; // two packed K x K blocks, the second M (master)
  const char* fock = nullptr;   // packed AO Fock matrix
  const char* coef = nullptr;   // N x N MO coefficients
  const char *Fno, *Fnv, *Foo, *Fvo, *Fvv, *eo, *ev;
  const char *Rmno, *Rmnv, *Rmoo, *Rmvo, *Rmvv;
  const char *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
};

// The standard names: "ci.Fno" ... "ci.Rvvvv" with the given sources.
dcc_ri_transformation_records dcc_ri_standard_records(const char* layout, const char* values,
                                                      const char* metric, const char* fock,
                                                      const char* coef);

// Collective. The metric record out (created by the master): block 0 the
// packed inverse metric V^-1 copied from inverse_metric, block 1 its
// symmetric square root M (eigenvalues of V^-1 below zero, from rounding,
// count as zero), so that M M = V^-1 in whatever inversion mode V^-1 was
// made. Returns nothing; only the master holds the record.
void dcc_ri_metric_record(const char* out, const char* inverse_metric, int K);

// Collective. singles != 0 also makes "ci.Fvo", "ci.Rvooo" and "ci.Rvvvo".
// The four stage timers are reported on every call.
void dcc_ri_transformation(const dcc_ri_transformation_records& r, int K, int N, int Nc, int No,
                           int Nv, int singles);

// Collective. The Fock blocks and integral records of dcc_ri_transformation
// from the rows of a fitted tensor t, B_Q = sum_P W_QP (P|mn) with
// W^T W = V^-1, rows dealt over the processes (the fitted reference's):
// each process takes its own rows to the orbital pairs and the factors are
// summed onto every process in one exchange; K = t.naux. The three-index
// records, the metric record and the five intermediates of r are neither
// read nor created. Stage timers "transform. (m|nn) ->  (m|no)" (the rows)
// and "transform. (m|oo) -> (oo|oo)" (the assembly).
void dcc_ri_tensor_transformation(const dcc_ri_transformation_records& r, const ri_fit_tensor& t,
                                  int N, int Nc, int No, int Nv, int singles);

} // namespace talvero
