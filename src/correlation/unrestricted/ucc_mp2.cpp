#include "correlation/unrestricted/ucc_mp2.hpp"

#include "correlation/incore_kernels/amplitude_products.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Denominators closer to zero than this leave the first-order amplitudes
// undefined (an occupied and a virtual orbital energy meet).
constexpr double kSmallestDenominator = 1e-10;

struct Mp2Blocks {
  const double *Fooa, *Foob, *Fvva, *Fvvb;
  double *Raa, *Rbb, *Rab, *Taa, *Tbb, *Tab;
};

// t(a, b, i, j) = R(a, b, i, j) / (f_ii + f_jj - f_aa - f_bb) over one
// block, i and a of the first spin, j and b of the second. The same-spin
// amplitudes inherit the antisymmetry of their integrals.
void first_order_doubles(double* T, const double* R, const double* Foo1, const double* Foo2,
                         const double* Fvv1, const double* Fvv2, int o1, int o2, int v1, int v2) {
  i64 k = 0;
  for (int j = 0; j < o2; ++j)
    for (int i = 0; i < o1; ++i)
      for (int b = 0; b < v2; ++b)
        for (int a = 0; a < v1; ++a, ++k) {
          const double D = Foo1[i + i64(o1) * i] + Foo2[j + i64(o2) * j] -
                           Fvv1[a + i64(v1) * a] - Fvv2[b + i64(v2) * b];
          if (std::fabs(D) < kSmallestDenominator && R[k] != 0.0) {
            std::printf("\n MP2 of the U_ family: the denominator of occupied %d, %d and"
                        " virtual %d, %d is %.3e; the first-order amplitudes are undefined\n",
                        i, j, a, b, D);
            run_abort();
          }
          T[k] = R[k] == 0.0 ? 0.0 : R[k] / D;
        }
}

struct Components {
  double aa = 0.0, bb = 0.0, ab = 0.0;
};

// Reads the seven blocks into the work block w and forms the first-order
// amplitudes and the spin components of E2.
Components mp2_common(const ucc_dims& d, double* w, Mp2Blocks& b) {
  const ucc_record_set& r = ucc_records();
  const i64 noa = i64(d.oa) * d.oa, nob = i64(d.ob) * d.ob, nva = i64(d.va) * d.va,
            nvb = i64(d.vb) * d.vb;
  const i64 naa = nva * noa, nbb = nvb * nob, nab = i64(d.va) * d.vb * d.oa * d.ob;
  double* p = w;
  auto take = [&p](i64 n) {
    double* q = p;
    p += n;
    return q;
  };
  double* Fooa = take(noa);
  double* Foob = take(nob);
  double* Fvva = take(nva);
  double* Fvvb = take(nvb);
  b = {Fooa, Foob, Fvva, Fvvb, take(naa), take(nbb), take(nab), take(naa), take(nbb), take(nab)};
  rec_read_as(r.F[int(ucc_pair::oo)][0], Fooa, noa);
  rec_read_as(r.F[int(ucc_pair::oo)][1], Foob, nob);
  rec_read_as(r.F[int(ucc_pair::vv)][0], Fvva, nva);
  rec_read_as(r.F[int(ucc_pair::vv)][1], Fvvb, nvb);
  const int vvoo = int(ucc_class::vvoo);
  rec_read_as(r.R[vvoo][int(ucc_spin::aa)], b.Raa, naa);
  rec_read_as(r.R[vvoo][int(ucc_spin::bb)], b.Rbb, nbb);
  rec_read_as(r.R[vvoo][int(ucc_spin::ab)], b.Rab, nab);
  first_order_doubles(b.Taa, b.Raa, Fooa, Fooa, Fvva, Fvva, d.oa, d.oa, d.va, d.va);
  first_order_doubles(b.Tbb, b.Rbb, Foob, Foob, Fvvb, Fvvb, d.ob, d.ob, d.vb, d.vb);
  first_order_doubles(b.Tab, b.Rab, Fooa, Foob, Fvva, Fvvb, d.oa, d.ob, d.va, d.vb);
  Components e;
  e.aa = 0.25 * vec_dot(b.Taa, b.Raa, naa);
  e.bb = 0.25 * vec_dot(b.Tbb, b.Rbb, nbb);
  e.ab = vec_dot(b.Tab, b.Rab, nab);
  return e;
}

i64 common_doubles(const ucc_dims& d) {
  const i64 naa = i64(d.va) * d.va * d.oa * d.oa, nbb = i64(d.vb) * d.vb * d.ob * d.ob,
            nab = i64(d.va) * d.vb * d.oa * d.ob;
  return i64(d.oa) * d.oa + i64(d.ob) * d.ob + i64(d.va) * d.va + i64(d.vb) * d.vb +
         2 * (naa + nbb + nab);
}

} // namespace

std::int64_t ucc_mp2_work_doubles(const ucc_dims& d, bool pair_analysis) {
  const i64 p = i64(d.oa) * d.va;
  return common_doubles(d) + (pair_analysis ? 2 * p * p + p : 0) + 16;
}

double ucc_mp2_energy(const ucc_dims& d) {
  MemDoubles w(common_doubles(d));
  Mp2Blocks b{};
  const Components e = mp2_common(d, w.data(), b);
  const double e2 = (e.aa + e.bb) + e.ab;
  std::printf("\n E2=%12.8lf\n\n", e2);
  std::fflush(stdout);
  return e2;
}

double ucc_mp2_pair_energies(const ucc_dims& d) {
  MemDoubles w(common_doubles(d));
  Mp2Blocks b{};
  const Components e = mp2_common(d, w.data(), b);
  std::printf(" Eaa=%22.15e\n", e.aa);
  std::printf(" Ebb=%22.15e\n", e.bb);
  std::printf(" Eab=%22.15e\n", e.ab);
  std::fflush(stdout);

  // The pair matrix, packed inside the room of the second d^2 values.
  const int n = d.oa * d.va;
  const i64 n2 = i64(n) * n;
  MemDoubles pairs(2 * n2 + n);
  double* V = pairs.data();
  double* P = V + n2;
  double* ev = P + n2;
  ick_pack_ovov_lower(P, b.Taa, d.oa, d.va);
  eig_sym(P, V, ev, n);
  eig_sort_vectors(V, ev, n, n, -2);
  std::printf("t:\n");
  out_print_matrix(ev, n, 1, 0);
  std::printf("t:\n");
  out_print_matrix(ev, 1, n, 0);
  std::printf("X:\n");
  out_print_matrix(V, n, n, 0);
  std::fflush(stdout);
  return (e.aa + e.bb) + e.ab;
}

} // namespace talvero
