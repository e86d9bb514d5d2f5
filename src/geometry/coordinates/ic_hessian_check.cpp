/*
 * Builds the internal Hessian of the stored molecule explicitly and tests it along two independent
 * routes. Geometry, gradient and Cartesian Hessian come from records; the coordinate list,
 * weights, B and D2 are derived from them, and the non-redundant directions give the
 * pseudo-inverse X that the explicit transformation needs. The columns of the result are then
 * compared with Hessian-vector products that solve the metric instead of using X. Last, the
 * elements are compared with second differences of the quadratic Cartesian model, which involve
 * neither X nor D2 directly. Only this last comparison enters the returned number.
 */
#include "geometry/coordinates/ic_hessian_check.hpp"

#include "geometry/coordinates/ic_directions.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;

inline i64 hcheck_packed(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// g . dx + 1/2 dx . H dx for the packed H.
double hcheck_quadratic_model(const dvec& g, const dvec& H, const dvec& dx) {
  // Runs over the full square of index pairs, so an off-diagonal element is met twice and the
  // factor 1/2 holds for diagonal and off-diagonal terms alike. The energy at dx = 0 is left out,
  // as it cancels in the second difference.
  const i64 n = static_cast<i64>(dx.size());
  double e = 0.0;
  for (i64 i = 0; i < n; ++i) {
    e += g[i] * dx[i];
    for (i64 j = 0; j < n; ++j) e += 0.5 * dx[i] * H[hcheck_packed(i, j)] * dx[j];
  }
  return e;
}

} // namespace

double test_internal_hessian_check() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int natom = mol->natom, nx = 3 * natom;
  const i64 hx_len = i64{nx} * (nx + 1) / 2;
  // Room for 128 coordinates per Cartesian component: three atoms give nx = 9, max_k = 1152 and 5
  // * 1154 = 5770 integers, including the two spare records the generator asks for.
  const int max_k = 128 * nx;
  std::vector<int> list(5 * static_cast<std::size_t>(max_k + 2));
  const int nr = ic_generate_coordinates(list.data(), mol->coords, mol->z, natom, max_k);
  const dvec x0(mol->coords, mol->coords + nx);
  dvec g(nx), H(hx_len);
  rec_read_as(rec::Gradient, g.data(), nx);
  rec_read_as(rec::Hessian, H.data(), hx_len);
  std::printf("gx:\n");
  out_print_matrix(g.data(), 3, natom, 0);
  std::printf("Hx:\n");
  out_print_matrix(H.data(), nx, 0, 0);

  // Weights by kind, values and derivatives, the coordinate table.
  dvec W(nr), q(nr), B(12 * static_cast<std::size_t>(nr)), D2(78 * static_cast<std::size_t>(nr));
  ic_set_per_kind_values(list.data(), W.data(), 1.0, 0.25, 0.0625);
  ic_evaluate(q.data(), B.data(), D2.data(), x0.data(), list.data());
  const ic_table_column value{"Value", q.data(), 1};
  out_print_internal_coords(list.data(), nr, 1, &value);

  // Non-redundant directions V (nx x nv) and V V^T, the pseudo-inverse of
  // the metric B^T W B.
  dvec V(static_cast<std::size_t>(nx) * nx, 0.0), X(hx_len, 0.0);
  int nv = 0;
  ic_independent_coordinates(V.data(), B.data(), W.data(), nullptr, list.data(), &nv, nx, nr, 0);
  // Direction k occupies nx consecutive values of V. V is allocated for nx directions, but only
  // the first nv are filled and summed.
  for (int k = 0; k < nv; ++k)
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j <= i; ++j) X[hcheck_packed(i, j)] += V[k * i64{nx} + i] * V[k * i64{nx} + j];
  std::printf(" Nx=%3d, Nr=%4d, Nv=%3d\n", nx, nr, nv);
  std::printf("vx:\n");
  out_print_matrix(V.data(), nx, nv, 0);
  std::printf("xx:\n");
  out_print_matrix(X.data(), nx, 0, 0);

  dvec Hr(static_cast<std::size_t>(nr) * (nr + 1) / 2), gr(nr);
  ic_hessian_transform_test(Hr.data(), gr.data(), H.data(), g.data(), X.data(), B.data(),
                            D2.data(), W.data(), list.data(), nx, nr);
  std::printf("Hr:\n");
  out_print_matrix(Hr.data(), nr, 0, 0);

  // Columns against the back-and-forth Hessian-vector products.
  dvec e(nr), y(nr), col(nr);
  for (int i = 0; i < nr; ++i) {
    std::fill(e.begin(), e.end(), 0.0);
    e[i] = 1.0;
    // A unit vector picks out column i. The null inverse makes the product solve the metric
    // itself, so a difference can come from X as well as from the transformation.
    ic_hessian_vector_product(y.data(), e.data(), H.data(), g.data(), nullptr, x0.data(),
                              B.data(), D2.data(), W.data(), list.data(), nx, nr);
    double r = 0.0;
    for (int k = 0; k < nr; ++k) {
      col[k] = Hr[hcheck_packed(k, i)];
      y[k] -= col[k];
      r = std::max(r, std::fabs(y[k]));
    }
    std::printf(" hr(%4d)=%20.15lf\n", i, r);
    std::printf("Hdr(%4d):\n", i);
    out_print_matrix(y.data(), 1, nr, 0);
    out_print_matrix(col.data(), 1, nr, 0);
  }

  // Second differences of the quadratic model along back-transformed
  // displacements of two coordinates.
  constexpr double step = 0.001;
  double worst = 0.0;
  dvec target(nr), x(nx), dx(nx);
  for (int v = 0; v < nr; ++v)
    for (int j = 0; j <= v; ++j) {
      double E[4];
      int at = 0;
      // Fills E in the order (+,+), (+,-), (-,+), (-,-), which the signs of the difference formula
      // depend on.
      for (const double sv : {1.0, -1.0})
        for (const double sj : {1.0, -1.0}) {
          target = q;
          // For v == j both shifts land on the same coordinate, giving +2, 0, 0 and -2 steps; the
          // formula then becomes the ordinary second difference with step 0.002, so the diagonal
          // needs no case of its own.
          target[v] += sv * step;
          target[j] += sj * step;
          // The back-transformation updates x in place, so it has to restart from the reference
          // geometry for every displacement.
          x = x0;
          ic_backtransform_to_cartesian(x.data(), target.data(), W.data(), list.data(), nx, nr, 0);
          for (int k = 0; k < nx; ++k) dx[k] = x[k] - x0[k];
          E[at++] = hcheck_quadratic_model(g, H, dx);
        }
      // The divisor is 4e-6, so an error of 1e-12 in one energy already shifts fd by 2.5e-7; the
      // differences are not expected to reach machine precision.
      const double fd = (E[0] - E[1] - E[2] + E[3]) / (4.0 * step * step);
      const double h = Hr[hcheck_packed(v, j)];
      worst = std::max(worst, std::fabs(h - fd));
      std::printf(" H(%3d,%3d)=%16.12lf (%16.12lf)\n", j, v, h, h - fd);
    }
  std::fflush(stdout);
  mem(mol, 0, -1);
  return worst;
}

} // namespace talvero
