// Second-order energy and the Fock-operator singles matrix of an
// open-shell reference, and the coupling of a closed-shell reference with
// its lowest CIS state, over the full model arrays.
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/model_methods/model_reference.hpp"

#include "correlation/incore_kernels/cis_matrix.hpp"
#include "correlation/incore_kernels/products_updates.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Element (i, j) with j <= i lands at i(i+1)/2 + j, so n = 3 gives the order 00, 10, 11, 20, 21,
// 22. Elements above the diagonal are not read, so A has to be symmetric.
Vec packed_open_shell(const double* A, int n) {
  Vec p(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
  i64 k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[k++] = A[i64(i) * n + j];
  return p;
}

// Block X F Y^T, stored as nx rows of ny elements. The triple product takes the column set y ahead
// of the row set x; exchanging them would transpose the block.
Vec block_open_shell(const Vec& F, const double* x, int nx, const double* y, int ny, int n) {
  // At least one element, so that an empty space still has a valid pointer to hand on; that
  // element stays 0.
  Vec B(static_cast<std::size_t>(std::max<i64>(i64(nx) * ny, 1)), 0.0);
  if (nx > 0 && ny > 0) mcm_matrix_triple_product(B.data(), F.data(), y, x, n, ny, nx, 0);
  return B;
}

// Fa and Fb of the orbitals: Db over the first nb rows, Da over na rows.
void fock_pair(Vec& Fa, Vec& Fb, const Vec& H, const Vec& V, const Vec& C, int n, int nb,
               int na) {
  const i64 n2 = i64(n) * n;
  Vec Da(n2, 0.0), Db(n2, 0.0);
  // Beta is gathered inside the alpha loop, so nb must not exceed na.
  for (int i = 0; i < na; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const double d = C[i64(i) * n + p] * C[i64(i) * n + q];
        Da[i64(p) * n + q] += d;
        if (i < nb) Db[i64(p) * n + q] += d;
      }
  Fa = H;
  mcm_coulomb_contract(Fa.data(), Da.data(), V.data(), n, 1.0);
  mcm_coulomb_contract(Fa.data(), Db.data(), V.data(), n, 1.0);
  // Both spins feel the Coulomb field of the total density. The copy has to come before the
  // exchange, which uses the density of one spin.
  Fb = Fa;
  mcm_exchange_contract(Fa.data(), Da.data(), V.data(), n, 1.0);
  mcm_exchange_contract(Fb.data(), Db.data(), V.data(), n, 1.0);
}

// Rotates the m rows in place until F is diagonal among them. The rows keep their span, so a
// density summed over the whole set, and the F built from it, stay valid.
void diagonalise(const Vec& F, double* rows, double* eps, int m, int n) {
  if (m <= 0) return;
  Vec B = block_open_shell(F, rows, m, rows, m, n);
  Vec p = packed_open_shell(B.data(), m);
  eig_jacobi(p.data(), rows, eps, m, n);
}

// One spin's semicanonical orbitals and blocks: o occupied rows, then v
// virtual ones.
struct Spin {
  int o = 0, v = 0;
  // Foo (o x o) and Fvv (v x v) are diagonal up to rounding once the rows are semicanonical. Fov
  // (o x v) need not vanish, because the orbitals of an open-shell reference do not in general
  // make each spin's own Fock operator block diagonal; it is what drives the singles energy.
  Vec C, Foo, Fvv, Fov;
  const double* occ() const { return C.data(); }
  const double* vir(int n) const { return C.data() + i64(o) * n; }
};

// Copies the o + v active rows, so each spin can rotate them its own way, and diagonalises the
// occupied and virtual parts separately. eps receives o occupied values, then v virtual ones.
Spin semicanonical_open_shell(const Vec& F, const double* active, int o, int v, int n, double* eps) {
  Spin s;
  s.o = o;
  s.v = v;
  s.C.assign(active, active + i64(o + v) * n);
  diagonalise(F, s.C.data(), eps, o, n);
  diagonalise(F, s.C.data() + i64(o) * n, eps + o, v, n);
  // The blocks are formed from the rotated rows, since their diagonals serve as the energy
  // denominators.
  s.Foo = block_open_shell(F, s.occ(), o, s.occ(), o, n);
  s.Fvv = block_open_shell(F, s.vir(n), v, s.vir(n), v, n);
  s.Fov = block_open_shell(F, s.occ(), o, s.vir(n), v, n);
  return s;
}

double singles_energy(const Spin& s) {
  double e = 0.0;
  for (int i = 0; i < s.o; ++i)
    for (int a = 0; a < s.v; ++a) {
      const double f = s.Fov[i64(i) * s.v + a];
      e += f * f / (s.Foo[i64(i) * s.o + i] - s.Fvv[i64(a) * s.v + a]);
    }
  return e;
}

// sum W^2 / D over the block W[i][j][a][b] with i of x, j of y, a of x,
// b of y (first-order amplitudes W / D).
double doubles_energy(const Vec& W, const Spin& x, const Spin& y) {
  double e = 0.0;
  // k runs through W in step with the innermost loop, so W must be contiguous with b fastest: k =
  // ((i * y.o + j) * x.v + a) * y.v + b.
  i64 k = 0;
  for (int i = 0; i < x.o; ++i)
    for (int j = 0; j < y.o; ++j)
      for (int a = 0; a < x.v; ++a)
        for (int b = 0; b < y.v; ++b, ++k) {
          const double d = x.Foo[i64(i) * x.o + i] + y.Foo[i64(j) * y.o + j] -
                           x.Fvv[i64(a) * x.v + a] - y.Fvv[i64(b) * y.v + b];
          e += W[k] * W[k] / d;
        }
  return e;
}

// Integrals for two electrons of one spin, in the order doubles_energy reads. The transform lists
// its orbital sets from the fastest index to the slowest, hence virtuals first.
Vec same_spin_block(const Vec& V, const Spin& s, int n) {
  Vec W(std::max<i64>(i64(s.o) * s.o * s.v * s.v, 1), 0.0);
  mcm_transform_4index(W.data(), V.data(), s.vir(n), s.vir(n), s.occ(), s.occ(), n, s.v, s.v,
                       s.o, s.o, 1, 0);
  return W;
}

} // namespace

// Rebuilds both Fock matrices from the stored orbitals, whose rows must be ordered core, doubly,
// singly occupied, virtual. The nc core rows enter the densities but are not correlated. The
// singles and doubles energies are added to *energy, so it must hold the reference energy on entry
// for the last printed line to be a total.
void icc_model_rohf_mp2(const mcm_model_records& r, double* energy, int n, int nc, int d, int s) {
  const i64 n2 = i64(n) * n;
  const Vec H = mcm_read_all(r.H, n2), V = mcm_read_all(r.V, n2 * n2),
            C = mcm_read_all(r.orbitals, n2);
  Vec Fa, Fb;
  fock_pair(Fa, Fb, H, V, C, n, nc + d, nc + d + s);
  // Active orbitals of one spin, not the alpha occupation that fock_pair calls na.
  const int na = n - nc;
  const double* active = C.data() + i64(nc) * n;
  Vec eps(2 * static_cast<std::size_t>(std::max(na, 1)), 0.0);
  Vec both(2 * static_cast<std::size_t>(std::max(na, 1)), 0.0);
  // Both spins start from the same active rows but cut them differently. With 5 active rows, d = 2
  // and s = 1, alpha has 3 occupied and 2 virtual rows, beta 2 and 3.
  const Spin a = semicanonical_open_shell(Fa, active, d + s, na - d - s, n, eps.data());
  const Spin b = semicanonical_open_shell(Fb, active, d, na - d, n, eps.data() + na);
  // Columns alpha and beta.
  for (int k = 0; k < na; ++k) {
    both[k] = eps[k];
    both[na + k] = eps[na + k];
  }
  std::printf("ea,eb:\n");
  out_print_matrix(both.data(), na, 2, 0);
  const double e1a = singles_energy(a), e1b = singles_energy(b), e1 = e1a + e1b;
  std::printf(" E1a  =%17.10lf\n E1b  =%17.10lf\n E1   =%17.10lf\n", e1a, e1b, e1);
  // The sum runs over ordered i, j and a, b, so each distinct pair of pairs with i < j and a < b
  // turns up four times; 0.25 undoes that. The mixed-spin sum has distinguishable electrons and
  // takes no factor.
  const double e2aa = 0.25 * doubles_energy(same_spin_block(V, a, n), a, a);
  const double e2bb = 0.25 * doubles_energy(same_spin_block(V, b, n), b, b);
  // (IA|jb): I, A beta, j, b alpha.
  Vec Wab(std::max<i64>(i64(b.o) * a.o * b.v * a.v, 1), 0.0);
  // Fastest index first again: alpha virtual, beta virtual, alpha occupied, beta occupied. Read
  // backwards this is the [i][j][a][b] order that doubles_energy expects with b as its first spin
  // and a as its second.
  mcm_transform_4index(Wab.data(), V.data(), a.vir(n), b.vir(n), a.occ(), b.occ(), n, a.v, b.v,
                       a.o, b.o, 0, 0);
  const double e2ab = doubles_energy(Wab, b, a);
  const double e2 = e2aa + e2bb + e2ab;
  *energy += e1 + e2;
  std::printf(" E2aa =%17.10lf\n E2bb =%17.10lf\n E2ab =%17.10lf\n E2   =%17.10lf\n", e2aa, e2bb,
              e2ab, e2);
  // This E2 includes the singles part; the E2 printed just before it is the doubles sum alone.
  std::printf(" E2   =%17.10lf\n E    =%17.10lf\n", e1 + e2, *energy);
  std::fflush(stdout);
}

// Each sigma is F_virtual x - F_occupied x without two-electron terms. The blocks are x1 beta d to
// s, x2 alpha d to v, x3 beta d to v and x4 alpha s to v: the singly occupied rows are virtual for
// beta and occupied for alpha. Results are added to s1 to s4, so the caller clears them first.
void icc_rohf_cis_sigma(double* s1, double* s2, double* s3, double* s4, const double* x1,
                        const double* x2, const double* x3, const double* x4, const double* Fa_dd,
                        const double* Fb_dd, const double* Fa_ds, const double* Fa_ss,
                        const double* Fb_ss, const double* Fb_sv, const double* Fa_vv,
                        const double* Fb_vv, int d, int s, int v) {
  for (int i = 0; i < d; ++i)
    for (int k = 0; k < s; ++k) {
      double t = 0.0;
      for (int j = 0; j < d; ++j) t -= Fb_dd[i64(j) * d + i] * x1[i64(j) * s + k];
      for (int l = 0; l < s; ++l) t += x1[i64(i) * s + l] * Fb_ss[i64(l) * s + k];
      // x1 and x3 excite from the same beta row into different beta virtuals, s or v, and are
      // coupled by Fb_sv. The transposed term stands in the x3 update, which keeps the matrix
      // symmetric.
      for (int a = 0; a < v; ++a) t += Fb_sv[i64(k) * v + a] * x3[i64(i) * v + a];
      s1[i64(i) * s + k] += t;
    }
  for (int i = 0; i < d; ++i)
    for (int a = 0; a < v; ++a) {
      double t2 = 0.0, t3 = 0.0;
      for (int j = 0; j < d; ++j) {
        t2 -= Fa_dd[i64(j) * d + i] * x2[i64(j) * v + a];
        t3 -= Fb_dd[i64(j) * d + i] * x3[i64(j) * v + a];
      }
      for (int b = 0; b < v; ++b) {
        t2 += x2[i64(i) * v + b] * Fa_vv[i64(b) * v + a];
        t3 += x3[i64(i) * v + b] * Fb_vv[i64(b) * v + a];
      }
      for (int k = 0; k < s; ++k) {
        // x2 and x4 share the alpha virtual but leave different alpha rows, so Fa_ds couples them
        // with the minus sign of an occupied index.
        t2 -= Fa_ds[i64(i) * s + k] * x4[i64(k) * v + a];
        t3 += x1[i64(i) * s + k] * Fb_sv[i64(k) * v + a];
      }
      s2[i64(i) * v + a] += t2;
      s3[i64(i) * v + a] += t3;
    }
  for (int k = 0; k < s; ++k)
    for (int a = 0; a < v; ++a) {
      double t = 0.0;
      for (int l = 0; l < s; ++l) t -= Fa_ss[i64(l) * s + k] * x4[i64(l) * v + a];
      for (int b = 0; b < v; ++b) t += x4[i64(k) * v + b] * Fa_vv[i64(b) * v + a];
      for (int i = 0; i < d; ++i) t -= Fa_ds[i64(i) * s + k] * x2[i64(i) * v + a];
      s4[i64(k) * v + a] += t;
    }
}

// Builds the whole matrix by applying icc_rohf_cis_sigma to unit vectors, then prints it with its
// eigenvalues and eigenvectors; nothing is stored or returned.
void icc_model_rohf_cis(const mcm_model_records& r, int n, int nc, int d, int s) {
  const i64 n2 = i64(n) * n;
  const int v = n - nc - d - s;
  const Vec H = mcm_read_all(r.H, n2), V = mcm_read_all(r.V, n2 * n2),
            C = mcm_read_all(r.orbitals, n2);
  Vec Fa, Fb;
  fock_pair(Fa, Fb, H, V, C, n, nc + d, nc + d + s);
  const double* cd = C.data() + i64(nc) * n;
  const double* cs = cd + i64(d) * n;
  const double* cv = cs + i64(s) * n;
  const Vec a_dd = block_open_shell(Fa, cd, d, cd, d, n), b_dd = block_open_shell(Fb, cd, d, cd, d, n);
  const Vec a_ds = block_open_shell(Fa, cd, d, cs, s, n), a_ss = block_open_shell(Fa, cs, s, cs, s, n);
  const Vec b_ss = block_open_shell(Fb, cs, s, cs, s, n), b_sv = block_open_shell(Fb, cs, s, cv, v, n);
  const Vec a_vv = block_open_shell(Fa, cv, v, cv, v, n), b_vv = block_open_shell(Fb, cv, v, cv, v, n);
  const i64 n1 = i64(d) * s, n2v = i64(d) * v, n4 = i64(s) * v;
  // Length of the joined vector in the order x1, x2, x3, x4. For d = 2, s = 1, v = 3 the blocks
  // start at 0, 2, 8 and 14 and N is 17.
  const i64 N = n1 + 2 * n2v + n4;
  if (N == 0) {
    std::printf("\n model singles: no excitation out of this reference\n");
    return;
  }
  Vec A(N * N, 0.0), x(N), sigma(N);
  // The image of unit vector m is column m of the operator but is stored as row m; the operator is
  // symmetric, so both readings agree.
  for (i64 m = 0; m < N; ++m) {
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(sigma.begin(), sigma.end(), 0.0);
    x[m] = 1.0;
    icc_rohf_cis_sigma(sigma.data(), sigma.data() + n1, sigma.data() + n1 + n2v,
                       sigma.data() + n1 + 2 * n2v, x.data(), x.data() + n1,
                       x.data() + n1 + n2v, x.data() + n1 + 2 * n2v, a_dd.data(), b_dd.data(),
                       a_ds.data(), a_ss.data(), b_ss.data(), b_sv.data(), a_vv.data(),
                       b_vv.data(), d, s, v);
    std::copy(sigma.begin(), sigma.end(), A.begin() + m * N);
  }
  std::printf("H:\n");
  out_print_matrix(A.data(), int(N), int(N), 0);
  Vec p = packed_open_shell(A.data(), int(N)), w(N), U(N * N);
  eig_jacobi(p.data(), U.data(), w.data(), int(N), 0);
  std::printf("E:\n");
  out_print_matrix(w.data(), 1, int(N), 0);
  std::printf("C:\n");
  out_print_matrix(U.data(), int(N), int(N), 0);
  std::fflush(stdout);
}


namespace {

// The closed-shell determinant of the orbitals of the coupling: the model
// arrays, the symmetrically orthonormalised orbitals C (rows), the
// occupied density and its Fock matrix.
struct coupling_reference {
  Vec S, H, V, C, Dref, F;
};

// Loads the arrays and makes the orbitals an explicit function of S, which is what gives the
// coupling a derivative with respect to the metric. Orbitals that are orthonormal already come
// back unchanged up to rounding.
coupling_reference coupling_setup(const mcm_model_records& r, int n, int nocc) {
  const i64 n2 = i64(n) * n;
  coupling_reference x;
  x.S = mcm_read_all(r.S, n2);
  x.H = mcm_read_all(r.H, n2);
  x.V = mcm_read_all(r.V, n2 * n2);
  const Vec C0 = mcm_read_all(r.orbitals, n2);
  // Symmetric orthonormalisation: C <- (C S C^T)^(-1/2) C.
  Vec Om(n2), U(n2), lam(n);
  x.C.assign(n2, 0.0);
  mcm_matrix_triple_product(Om.data(), x.S.data(), C0.data(), C0.data(), n, n, n, 0);
  Vec Omp = packed_open_shell(Om.data(), n);
  eig_jacobi(Omp.data(), U.data(), lam.data(), n, 0);
  for (int k = 0; k < n; ++k) {
    // Eigenvector k enters the inverse square root with weight lam^(-1/2): lam = 4 gives 0.5.
    const double f = 1.0 / std::sqrt(std::fabs(lam[k]));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double w = f * U[i64(k) * n + i] * U[i64(k) * n + j];
        for (int p = 0; p < n; ++p) x.C[i64(i) * n + p] += w * C0[i64(j) * n + p];
      }
  }
  x.Dref.assign(n2, 0.0);
  for (int i = 0; i < nocc; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) x.Dref[i64(p) * n + q] += x.C[i64(i) * n + p] * x.C[i64(i) * n + q];
  x.F = x.H;
  // Dref counts each occupied orbital once, core included, so the Coulomb term takes 2 for the two
  // spins and the exchange 1.
  mcm_coulomb_contract(x.F.data(), x.Dref.data(), x.V.data(), n, 2.0);
  mcm_exchange_contract(x.F.data(), x.Dref.data(), x.V.data(), n, 1.0);
  return x;
}

// The derivatives of sum_ia X2[i][a] (Co F Cv^T)[i][a] with respect to S, H
// and V at fixed weights X2, through F and the orthonormalisation: written
// to W, D and P (n^2, n^2, n^4), or added to them when add is set.
void add_coupling_derivatives(const coupling_reference& x, const Vec& X2, record_name<double> W,
                              record_name<double> D, record_name<double> P, int n, int nc,
                              int no, bool add) {
  const i64 n2 = i64(n) * n;
  const int nocc = nc + no, nv = n - nocc;
  const double* Co = x.C.data() + i64(nc) * n;
  const double* Cv = x.C.data() + i64(nocc) * n;
  // With add set, the old record is read into the sum first, so the record must already exist with
  // the same length.
  auto store = [&](record_name<double> name, Vec& v) {
    if (add) {
      const Vec old = mcm_read_all(name, i64(v.size()));
      for (std::size_t k = 0; k < v.size(); ++k) v[k] += old[k];
    }
    rec_write_as(name, v.data(), i64(v.size()));
  };
  Vec G(n2, 0.0), Dx(n2, 0.0), Gx(n2, 0.0);
  // Direct dependence on the orbital rows with F held fixed. G has one row per orbital of C, so
  // the virtual and active occupied parts go in at their own offsets.
  mcm_triple_product_gradient(X2.data(), x.F.data(), Cv, Co, G.data() + i64(nocc) * n,
                              G.data() + i64(nc) * n, n, nv, no);
  // The sum equals F contracted with Dx, so Dx is also the derivative with respect to H.
  mcm_symmetric_product_add(X2.data(), Dx.data(), Cv, Co, n, nv, no);
  mcm_coulomb_contract(Gx.data(), Dx.data(), x.V.data(), n, 2.0);
  mcm_exchange_contract(Gx.data(), Dx.data(), x.V.data(), n, 1.0);
  // F depends on the occupied orbitals through Dref. A change dD of it changes the sum by Gx . dD,
  // which gives 2 Gx c_i for row i. Core rows belong to Dref and are included although X2 has no
  // weights for them.
  for (int i = 0; i < nocc; ++i)
    for (int q = 0; q < n; ++q) {
      const double c = 2.0 * x.C[i64(i) * n + q];
      for (int p = 0; p < n; ++p) G[i64(i) * n + p] += c * Gx[i64(q) * n + p];
    }
  // The metric enters through the orthonormalisation, taken at orthonormal
  // orbitals: W = -1/2 C^T sym(G C^T) C.
  Vec Gc(n2), Wm(n2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int p = 0; p < n; ++p) s += G[i64(i) * n + p] * x.C[i64(j) * n + p];
      Gc[i64(i) * n + j] = -0.5 * s;
    }
  mcm_symmetric_product_add(Gc.data(), Wm.data(), x.C.data(), x.C.data(), n, n, n);
  Vec Pv(n2 * n2, 0.0);
  // Same factors 2 and 1 as in the Fock matrix, because this is the derivative of Dx . (2J -
  // K)[Dref] with respect to V. The symmetrisation then spreads it over the equivalent index
  // orders.
  mcm_coulomb_density_add(Dx.data(), x.Dref.data(), Pv.data(), n, 2.0);
  mcm_exchange_density_add(Dx.data(), x.Dref.data(), Pv.data(), n, 1.0);
  mcm_symmetrise_eightfold(Pv.data(), n);
  store(D, Dx);
  store(W, Wm);
  store(P, Pv);
}

} // namespace

// Returns the l x l CIS eigenvectors, one state per row and scaled by 1/sqrt(2), for
// mcm_cis01_orbital_response to reuse. With no excitation the energy is 0, the result is a single
// 0 and no record is written. A null W.text asks for the energy alone.
std::vector<double> mcm_cis01_coupling(const mcm_model_records& r, record_name<double> W,
                                       record_name<double> D, record_name<double> P,
                                       double* energy, int n, int nc, int no) {
  const int nocc = nc + no, nv = n - nocc;
  const i64 l = i64(no) * nv;
  const coupling_reference x = coupling_setup(r, n, nocc);
  const double* Co = x.C.data() + i64(nc) * n;
  const double* Cv = x.C.data() + i64(nocc) * n;
  const Vec Foo = block_open_shell(x.F, Co, no, Co, no, n),
            Fvo = block_open_shell(x.F, Co, no, Cv, nv, n),
            Fvv = block_open_shell(x.F, Cv, nv, Cv, nv, n);
  Vec X(std::max<i64>(l, 1), 0.0), T(std::max<i64>(l * l, 1), 0.0);
  if (l > 0) {
    Vec Rvovo(l * l), Rvvoo(l * l), A(l * (l + 1) / 2), w(l);
    mcm_transform_4index(Rvovo.data(), x.V.data(), Cv, Co, Cv, Co, n, nv, no, nv, no, 0, 0);
    mcm_transform_4index(Rvvoo.data(), x.V.data(), Cv, Cv, Co, Co, n, nv, nv, no, no, 0, 0);
    ick_cis_matrix_packed(A.data(), Foo.data(), Fvv.data(), Rvovo.data(), Rvvoo.data(), no, nv, 0);
    eig_jacobi(A.data(), T.data(), w.data(), int(l), 0);
    // Each spatial amplitude stands for an alpha and a beta one, so 1/sqrt(2) keeps the state
    // normalised: twice the sum of t^2 over a row is 1.
    for (double& t : T) t *= 0.7071067811865476;
    // The eigenvalues ascend, so the first row is the lowest state.
    std::copy(T.begin(), T.begin() + l, X.begin());
  }
  double e = 0.0;
  *energy = l > 0 ? ick_energy_t1_closed(X.data(), Fvo.data(), &e, no, nv) : 0.0;
  std::printf(" E01 = %15.12lf\n", *energy);
  std::fflush(stdout);
  if (W.text == nullptr || l == 0) return T;
  // E01 = sum X2 . (Co F Cv^T): the derivatives through F and the orbitals.
  Vec X2(l);
  for (i64 k = 0; k < l; ++k) X2[k] = 2.0 * X[k];
  add_coupling_derivatives(x, X2, W, D, P, n, nc, no, false);
  return T;
}

// Run it after mcm_cis01_coupling has written W, D and P, with the T that call returned and the
// same records, since the setup is repeated from them.
void mcm_cis01_orbital_response(const mcm_model_records& r, const std::vector<double>& T,
                                record_name<double> W, record_name<double> D,
                                record_name<double> P, int n, int nc, int no) {
  const int nocc = nc + no, nv = n - nocc;
  const i64 l = i64(no) * nv;
  if (l == 0) return;
  // E01 = sum 2X . F_ov is linear in the occupied-virtual Fock elements,
  // whose vanishing defines the SCF orbitals. The multipliers z of those
  // conditions make E01 + sum z . F_ov stationary in the orbital rotations:
  // (2X + z) . dF_ov/dkappa = 0, and the orbital Hessian dF_ov/dkappa of a
  // stable SCF is nonsingular, so z = -2X. Their terms are those of the
  // fixed-orbital derivatives with the weights z.
  const coupling_reference x = coupling_setup(r, n, nocc);
  Vec z(l);
  // The derivatives are linear in the weights and these are minus the 2X used before. Records that
  // still hold that first contribution therefore end at zero up to rounding, as fits a coupling
  // that vanishes for every converged SCF.
  for (i64 k = 0; k < l; ++k) z[k] = -2.0 * T[std::size_t(k)];
  add_coupling_derivatives(x, z, W, D, P, n, nc, no, true);
}

} // namespace talvero
