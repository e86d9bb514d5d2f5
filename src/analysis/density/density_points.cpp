// Density kernels over a value block: the block is transposed to
// component-major order, the products w_c = D v_c of the density matrix
// restricted to the listed functions are formed touching each packed element
// once (one gather per row), and the derivatives are assembled from dot
// products of components with those products.
#include "analysis/density/density_points.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Component of the second derivative (a, b) in a value row.
constexpr int kSecond[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Component of the third derivative with nx, ny, nz powers.
int third_component(int a, int b, int c) {
  int p[3] = {0, 0, 0};
  ++p[a];
  ++p[b];
  ++p[c];
  if (p[0] == 3) return 10;
  if (p[1] == 3) return 11;
  if (p[2] == 3) return 12;
  if (p[0] == 2) return p[1] == 1 ? 13 : 14;
  if (p[1] == 2) return p[0] == 1 ? 15 : 16;
  if (p[2] == 2) return p[0] == 1 ? 17 : 18;
  return 19;
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Work space of one kernel call: the transposed block (nc_read components)
// and the products of nw components, plus one gathered row.
struct KernelWork {
  double* vt;
  double* w;
  double* row;
};

KernelWork kernel_work(const double* v, int s, int nc_read, int nw, int n) {
  KernelWork k;
  k.vt = mem_take_doubles(static_cast<i64>(nc_read + nw + 1) * n + 1);
  k.w = k.vt + static_cast<i64>(nc_read) * n;
  k.row = k.w + static_cast<i64>(nw) * n;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < nc_read; ++c) k.vt[static_cast<i64>(c) * n + i] = v[static_cast<i64>(i) * s + c];
  return k;
}

// w_c = D v_c for components 0 .. nw-1 of the transposed block.
void restricted_products(KernelWork& k, const double* D, const int* idx, int nw, int n) {
  for (int c = 0; c < nw; ++c)
    for (int i = 0; i < n; ++i) k.w[static_cast<i64>(c) * n + i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const i64 fi = idx[i];
    const double* Drow = D + fi * (fi + 1) / 2;
    for (int j = 0; j <= i; ++j) k.row[j] = Drow[idx[j]];
    for (int c = 0; c < nw; ++c) {
      const double* vc = k.vt + static_cast<i64>(c) * n;
      double* wc = k.w + static_cast<i64>(c) * n;
      double s = 0.0;
      for (int j = 0; j <= i; ++j) s += k.row[j] * vc[j];
      wc[i] += s;
      const double vi = vc[i];
      for (int j = 0; j < i; ++j) wc[j] += vi * k.row[j];
    }
  }
}

// Assembles rho and the derivatives up to the given order from the products.
void assemble(double* rho, double* g, double* H, double* T, const KernelWork& k, int order, int n) {
  const double* v = k.vt;
  const double* w0 = k.w;
  auto comp = [&](int c) { return v + static_cast<i64>(c) * n; };
  auto wd = [&](int a) { return k.w + static_cast<i64>(a + 1) * n; };
  *rho = dot(v, w0, n);
  if (order < 1) return;
  for (int a = 0; a < 3; ++a) g[a] = 2.0 * dot(comp(1 + a), w0, n);
  if (order < 2) return;
  int h = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      H[h++] = 2.0 * dot(comp(kSecond[a][b]), w0, n) + 2.0 * dot(comp(1 + a), wd(b), n);
  if (order < 3) return;
  int t = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= b; ++c)
        T[t++] = 2.0 * dot(comp(third_component(a, b, c)), w0, n) +
                 2.0 * (dot(comp(kSecond[a][b]), wd(c), n) + dot(comp(kSecond[a][c]), wd(b), n) +
                        dot(comp(kSecond[b][c]), wd(a), n));
}

void density_kernel(double* rho, double* g, double* H, double* T, const double* D,
                    const double* v, const int* idx, int s, int n, int order) {
  static constexpr int kRead[4] = {1, 4, 10, 20};
  const int nw = order >= 2 ? 4 : 1;
  if (n <= 0) {
    *rho = 0.0;
    for (int a = 0; a < 3 && order >= 1; ++a) g[a] = 0.0;
    for (int a = 0; a < 6 && order >= 2; ++a) H[a] = 0.0;
    for (int a = 0; a < 10 && order >= 3; ++a) T[a] = 0.0;
    return;
  }
  KernelWork k = kernel_work(v, s, kRead[order], nw, n);
  restricted_products(k, D, idx, nw, n);
  assemble(rho, g, H, T, k, order, n);
  mem(k.vt, 0, -1);
}

// Every atom of the basis, closed by -1, in a memory-stack block.
int* all_atoms(const basis_rec* basis) {
  int* list = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(2 * basis->natom + 2), 1));
  for (int a = 0; a < basis->natom; ++a) list[a] = a;
  list[basis->natom] = -1;
  return list;
}

} // namespace

void prop_density_values_d0(double* rho, const double* D, const double* v, const int* idx, int s,
                            int n) {
  density_kernel(rho, nullptr, nullptr, nullptr, D, v, idx, s, n, 0);
}

void prop_density_values_d1(double* rho, double* g, const double* D, const double* v,
                            const int* idx, int s, int n) {
  density_kernel(rho, g, nullptr, nullptr, D, v, idx, s, n, 1);
}

void prop_density_values_d2(double* rho, double* g, double* H, const double* D, const double* v,
                            const int* idx, int s, int n) {
  density_kernel(rho, g, H, nullptr, D, v, idx, s, n, 2);
}

void prop_density_values_d3(double* rho, double* g, double* H, double* T, const double* D,
                            const double* v, const int* idx, int s, int n) {
  density_kernel(rho, g, H, T, D, v, idx, s, n, 3);
}

namespace {

// y = D x for the packed symmetric D of order n.
void packed_times(double* y, const double* D, const double* x, int n) {
  for (int i = 0; i < n; ++i) y[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* row = D + static_cast<i64>(i) * (i + 1) / 2;
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      s += row[j] * x[j];
      y[j] += row[j] * x[i];
    }
    y[i] += s + row[i] * x[i];
  }
}

// The density of the overlaps S_i(p) of the basis functions with
// exp(-a |r - p|^2): rho = S . D S, with its gradient and Hessian in p.
void projected_density(double* rho, double* g, double* H, const double* p, const basis_rec* basis,
                       const double* D, double a) {
  const int n = basis->nf;
  const double one = 1.0;
  const int nd = H ? 10 : 4;
  double* S = mem_take_doubles(static_cast<i64>(nd + 4) * n + 1);
  double* Sa = S + n;
  double* Sab = Sa + 3 * static_cast<i64>(n);
  double* w = S + static_cast<i64>(nd) * n;
  int1e_point_overlap_vec(S, basis, p, &a, &one, 1, 1e-16);
  int1e_point_overlap_vec_d1(Sa, basis, p, &a, &one, 1, 1e-16);
  if (H) int1e_point_overlap_vec_d2(Sab, basis, p, &a, &one, 1, 1e-16);
  packed_times(w, D, S, n);
  *rho = dot(S, w, n);
  for (int c = 0; c < 3; ++c) g[c] = 2.0 * dot(Sa + static_cast<i64>(c) * n, w, n);
  if (H) {
    double* wa = w + n;
    for (int c = 0; c < 3; ++c)
      packed_times(wa + static_cast<i64>(c) * n, D, Sa + static_cast<i64>(c) * n, n);
    for (int c = 0, k = 0; c < 3; ++c)
      for (int d = 0; d <= c; ++d, ++k)
        H[k] = 2.0 * dot(Sab + static_cast<i64>(k) * n, w, n) +
               2.0 * dot(Sa + static_cast<i64>(c) * n, wa + static_cast<i64>(d) * n, n);
  }
  mem(S, 0, -1);
}

} // namespace

void prop_density_at_point(double* rho, double* g, double* H, const double* p,
                           const basis_rec* basis, const double* D, double a) {
  if (a > 0.0) {
    projected_density(rho, g, H, p, basis, D, a);
    return;
  }
  const int stride = H ? 10 : 4;
  int* list = all_atoms(basis);
  int* numbers = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(basis->nf + 1), 1));
  double* values = mem_take_doubles(static_cast<i64>(stride) * basis->nf + 1);
  const int n = H ? bfg_basis_values_d2(basis, p, list, values, numbers, list + basis->natom + 1)
                  : bfg_basis_values_d1(basis, p, list, values, numbers, list + basis->natom + 1);
  if (H)
    prop_density_values_d2(rho, g, H, D, values, numbers, stride, n);
  else
    prop_density_values_d1(rho, g, D, values, numbers, stride, n);
  mem(list, 0, -1);
}

void prop_small_density_at_point(double* rho, double* g, const double* p, const basis_rec* small,
                                 const double* D, double a) {
  const int nf = small->nf;
  if (a > 0.0) {
    // The overlaps of d_c S_m with the Gaussian are the derivatives in p_c
    // of those of S_m: rho = 1/4 sum_c s_c . D s_c.
    const double one = 1.0;
    double* s1 = mem_take_doubles(10 * static_cast<i64>(nf) + 1);
    double* s2 = s1 + 3 * static_cast<i64>(nf);
    double* w = s2 + 6 * static_cast<i64>(nf);
    int1e_point_overlap_vec_d1(s1, small, p, &a, &one, 1, 1e-16);
    int1e_point_overlap_vec_d2(s2, small, p, &a, &one, 1, 1e-16);
    for (int c = 0; c < 3; ++c) {
      const double* sc = s1 + static_cast<i64>(c) * nf;
      packed_times(w, D, sc, nf);
      *rho += 0.25 * dot(sc, w, nf);
      for (int d = 0; d < 3; ++d) {
        const int k = c >= d ? c * (c + 1) / 2 + d : d * (d + 1) / 2 + c;
        g[d] += 0.5 * dot(s2 + static_cast<i64>(k) * nf, w, nf);
      }
    }
    mem(s1, 0, -1);
    return;
  }
  // 1/4 sum_c D_mn d_c S_m d_c S_n: per direction c the density of the rows
  // (d_c S, d_c d_x S, d_c d_y S, d_c d_z S).
  int* list = all_atoms(small);
  int* numbers = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(nf + 1), 1));
  double* values = mem_take_doubles(14 * static_cast<i64>(nf) + 1);
  double* rows = values + 10 * static_cast<i64>(nf);
  const int n = bfg_basis_values_d2(small, p, list, values, numbers, list + small->natom + 1);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < n; ++i) {
      const double* v = values + 10 * static_cast<i64>(i);
      double* r = rows + 4 * static_cast<i64>(i);
      r[0] = v[1 + c];
      for (int d = 0; d < 3; ++d) r[1 + d] = v[kSecond[c][d]];
    }
    double rc = 0.0, gc[3];
    prop_density_values_d1(&rc, gc, D, rows, numbers, 4, n);
    *rho += 0.25 * rc;
    for (int d = 0; d < 3; ++d) g[d] += 0.25 * gc[d];
  }
  mem(list, 0, -1);
}

void prop_density_d3_at_point(double* rho, double* g, double* H, double* T, const double* p,
                              const basis_rec* basis, const double* D) {
  int* list = all_atoms(basis);
  int* numbers = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(basis->nf + 1), 1));
  double* values = mem_take_doubles(20 * static_cast<i64>(basis->nf) + 1);
  const int n = bfg_basis_values_d3(basis, p, list, values, numbers, list + basis->natom + 1);
  prop_density_values_d3(rho, g, H, T, D, values, numbers, 20, n);
  mem(list, 0, -1);
}

} // namespace talvero
