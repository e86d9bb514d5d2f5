// Closed- and open-shell Hartree-Fock over the full model arrays and the
// derivatives of their energy with respect to the arrays.
#include "correlation/model_methods/model_reference.hpp"

#include "correlation/incore_kernels/products_updates.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

// The whole of a record of doubles.
std::vector<double> mcm_read_all(record_name<double> name, std::int64_t count) {
  // Sized before the read, which fills it in place; count has to be the number of doubles the
  // caller means to use, n^4 for a four-index array.
  std::vector<double> x(static_cast<std::size_t>(count));
  rec_read_as(name, x.data(), count);
  return x;
}

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// The length is taken from x, so y must be at least as long. For two full symmetric matrices this
// is the trace of their product.
double dot_reference(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

double norm(const Vec& x) { return std::sqrt(dot_reference(x, x)); }

// Lower triangle of a full symmetric n x n matrix, row by row.
Vec packed_reference(const double* A, int n) {
  Vec p(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
  i64 k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p[k++] = A[i64(i) * n + j];
  return p;
}

// Gram-Schmidt of the n orbitals in the metric S; a start that is not of
// full rank stops the run.
void orthonormalise(const Vec& S, Vec& C, int n) {
  // The routine takes the metric packed. It returns the number of orbitals it kept, and anything
  // short of n means a dropped row.
  const Vec Sp = packed_reference(S.data(), n);
  // The orbitals are of unit norm: a remainder below 1e-8 after projection
  // is a dependent one. A zero bound would keep an exact repeat by its
  // rounding remainder (about 1e-16) and scale that up to garbage.
  if (orth_gram_schmidt_drop(Sp.data(), C.data(), n, n, 1e-8) != n) {
    std::printf("\n model Hartree-Fock: the starting orbitals are linearly dependent\n");
    run_abort();
  }
}

// Eigenvectors of the m x m block B (full) rotate the m orbital rows from
// `rows`; the eigenvalues, ascending, go to eps.
void diagonalise_block(const Vec& B, double* rows, double* eps, int m, int n) {
  // Reached with m = 0 when a space is empty, for example no singly occupied orbitals.
  if (m <= 0) return;
  Vec p = packed_reference(B.data(), m);
  eig_jacobi(p.data(), rows, eps, m, n);
}

// D = sum of c c^T over `count` rows of C from row `first`, added.
void add_density(Vec& D, const Vec& C, int first, int count, int n) {
  // D is not cleared here. Callers rely on that to put the singly occupied rows on top of a doubly
  // occupied density.
  for (int i = first; i < first + count; ++i) {
    const double* c = C.data() + i64(i) * n;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) D[i64(p) * n + q] += c[p] * c[q];
  }
}

// Block X F Y^T of the orbital rows x (nx of them) and y (ny).
Vec block_reference(const Vec& F, const double* x, int nx, const double* y, int ny, int n) {
  // Padded to one zero element when a space is empty, so b.size() can exceed nx * ny; copies out
  // of a block must count nx * ny themselves.
  Vec B(static_cast<std::size_t>(std::max<i64>(i64(nx) * ny, 1)), 0.0);
  if (nx > 0 && ny > 0) mcm_matrix_triple_product(B.data(), F.data(), y, x, n, ny, nx, 0);
  return B;
}

// The open-shell Fock operators: Db over nd orbitals, Da adding ns more;
// Fs = H + J[Da] + J[Db] - K[Ds].
struct Fock {
  Vec Da, Db, Fa, Fb;
};

// c holds n orbital rows in the order doubly, singly occupied, virtual, and must be orthonormal in
// the metric for the densities to mean what they say.
Fock fock_of(const double* H, const double* V, const double* c, int n, int nd, int ns) {
  const i64 n2 = i64(n) * n;
  Fock f{Vec(n2, 0.0), Vec(n2, 0.0), Vec(H, H + n2), Vec(H, H + n2)};
  const Vec C(c, c + n2);
  add_density(f.Db, C, 0, nd, n);
  // Beta is complete at this point. Copying it before the singles are added makes Da = Db + Ds
  // without summing the doubly occupied rows twice.
  f.Da = f.Db;
  add_density(f.Da, C, nd, ns, n);
  Vec J(n2, 0.0);
  mcm_coulomb_contract(J.data(), f.Da.data(), V, n, 1.0);
  mcm_coulomb_contract(J.data(), f.Db.data(), V, n, 1.0);
  // The Coulomb field of both densities is common to the two spins, so it is formed once; the
  // exchange after it is separate.
  for (i64 k = 0; k < n2; ++k) {
    f.Fa[k] += J[k];
    f.Fb[k] += J[k];
  }
  mcm_exchange_contract(f.Fa.data(), f.Da.data(), V, n, 1.0);
  mcm_exchange_contract(f.Fb.data(), f.Db.data(), V, n, 1.0);
  return f;
}

// Three rotation blocks as one vector: ds (nd x ns), dv (nd x nv), sv
// (ns x nv).
struct Rotation {
  // The blocks lie end to end in x, so one dot product covers a whole rotation. With nd = 2, ns =
  // 1, nv = 3 they start at 0, 2 and 8 and x has 11 elements. When all three are empty x keeps a
  // single 0, which adds nothing to a dot product.
  int nd, ns, nv;
  Vec x;
  double* ds() { return x.data(); }
  double* dv() { return x.data() + i64(nd) * ns; }
  double* sv() { return x.data() + i64(nd) * ns + i64(nd) * nv; }
  i64 size_ds() const { return i64(nd) * ns; }
  i64 size_dv() const { return i64(nd) * nv; }
  i64 size_sv() const { return i64(ns) * nv; }
  Rotation(int d, int s, int v) : nd(d), ns(s), nv(v), x(std::max<i64>(i64(d) * s + i64(d) * v + i64(s) * v, 1), 0.0) {}
};

double block_norm(const double* x, i64 m) {
  double s = 0.0;
  for (i64 k = 0; k < m; ++k) s += x[k] * x[k];
  return std::sqrt(s);
}

} // namespace

// Each pass builds F from the occupied rows, makes its two diagonal blocks diagonal and rotates
// occupied against virtual rows by a first-order step. *energy holds the latest value, enuc
// included. Orbitals and energies are written back on convergence; otherwise the run stops with
// the records as they were.
void mcm_hf_closed(const mcm_model_records& r, double* energy, double enuc, int n, int nocc) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nocc;
  const Vec S = mcm_read_all(r.S, n2), H = mcm_read_all(r.H, n2), V = mcm_read_all(r.V, n2 * n2);
  Vec C = mcm_read_all(r.orbitals, n2);
  orthonormalise(S, C, n);
  double* Co = C.data();
  double* Cv = C.data() + i64(nocc) * n;
  Vec eps(n, 0.0), D(n2), F(n2), X(std::max<i64>(i64(nocc) * nv, 1));
  bool converged = false;
  double g = 0.0;
  for (int it = 0; it < 64; ++it) {
    // add_density accumulates, so the density of the previous orbitals has to go first.
    std::fill(D.begin(), D.end(), 0.0);
    add_density(D, C, 0, nocc, n);
    F = H;
    // D counts an orbital once, hence 2J - K. With this F the energy 2 H.D + D.(2J - K)[D] is
    // simply H.D + F.D.
    mcm_coulomb_contract(F.data(), D.data(), V.data(), n, 2.0);
    mcm_exchange_contract(F.data(), D.data(), V.data(), n, 1.0);
    *energy = dot_reference(H, D) + dot_reference(F, D) + enuc;
    // Rotations inside the occupied or the virtual space leave D, and so F and the energy just
    // computed, unchanged. They make the blocks diagonal, which the denominators of the step need.
    diagonalise_block(block_reference(F, Co, nocc, Co, nocc, n), Co, eps.data(), nocc, n);
    diagonalise_block(block_reference(F, Cv, nv, Cv, nv, n), Cv, eps.data() + nocc, nv, n);
    // Formed again because Co and Cv have just been rotated; blocks of the old rows would not
    // match Fvo.
    const Vec Foo = block_reference(F, Co, nocc, Co, nocc, n), Fvv = block_reference(F, Cv, nv, Cv, nv, n);
    const Vec Fvo = block_reference(F, Co, nocc, Cv, nv, n);
    // The occupied-virtual block is the orbital gradient up to a factor. With no occupied or no
    // virtual rows there is nothing to rotate and the first pass converges.
    g = nocc > 0 && nv > 0 ? norm(Fvo) : 0.0;
    std::printf(" It=%2d: E=%17.12lf g=%12.10lf\n", it, *energy, g);
    std::fflush(stdout);
    // Tested before the rotation, so the orbitals and eps that get written belong to the F just
    // examined.
    if (g < 1e-9) {
      converged = true;
      break;
    }
    std::fill(X.begin(), X.end(), 0.0);
    ick_t1_update_denominators(X.data(), Fvo.data(), Foo.data(), Fvv.data(), nocc, nv, 0.0);
    // A rotation by angles keeps the rows orthonormal, so the Gram-Schmidt at the start is not
    // repeated.
    vec_rotate_by_angles(Co, Cv, X.data(), n, nocc, nv);
  }
  if (!converged) {
    std::printf("\n model Hartree-Fock: no convergence in 64 iterations (g=%.3e)\n", g);
    run_abort();
  }
  rec_write_as(r.orbitals, C.data(), n2);
  rec_write_as(r.energies, eps.data(), n);
}

namespace {

// A = Co^T Co - M/2 and B = 2 J(A).
struct DensityFitTerms {
  Vec A, B;
};

// M is compared at half weight because the density counts an orbital once: where M is 2 and Co^T
// Co is 1, A is 1 - 0.5 * 2 = 0. A vanishes when the orbitals reproduce M exactly.
DensityFitTerms density_fit_terms(const double* V, const double* M, const double* C, int n,
                                  int nocc) {
  const i64 n2 = i64(n) * n;
  const Vec rows(C, C + n2);
  DensityFitTerms t{Vec(n2, 0.0), Vec(n2, 0.0)};
  add_density(t.A, rows, 0, nocc, n);
  for (i64 k = 0; k < n2; ++k) t.A[k] -= 0.5 * M[k];
  mcm_coulomb_contract(t.B.data(), t.A.data(), V, n, 2.0);
  return t;
}

// The first-order change of the orbital rows under the rotation z
// (nocc x nv): dCo = z Cv and dCv = -z^T Co.
void rotated_rows(Vec& dCo, Vec& dCv, const double* C, const double* z, int n, int nocc) {
  const int nv = n - nocc;
  const double* Co = C;
  const double* Cv = C + i64(nocc) * n;
  std::fill(dCo.begin(), dCo.end(), 0.0);
  std::fill(dCv.begin(), dCv.end(), 0.0);
  for (int i = 0; i < nocc; ++i)
    for (int a = 0; a < nv; ++a) {
      // Each angle moves an occupied and a virtual row by opposite amounts, which keeps them
      // orthogonal: for x = 0.01 the overlap of the new pair is 0.01 - 0.01 = 0, while the norms
      // change by terms of order 1e-4.
      const double x = z[i64(i) * nv + a];
      if (x == 0.0) continue;
      double* o = dCo.data() + i64(i) * n;
      double* v = dCv.data() + i64(a) * n;
      const double* co = Co + i64(i) * n;
      const double* cv = Cv + i64(a) * n;
      for (int p = 0; p < n; ++p) {
        o[p] += x * cv[p];
        v[p] -= x * co[p];
      }
    }
}

// Takes the length separately, because the gradient vector is padded to one element when there are
// no rotations.
double dot_of(const Vec& x, const Vec& y, i64 m) {
  double s = 0.0;
  for (i64 k = 0; k < m; ++k) s += x[k] * y[k];
  return s;
}

// Conjugate directions for H x = -G (H the product of
// mcm_density_fit_hessian_product at the orbitals C): at most 128 steps,
// each printed with the norm of the residual r = G + H x, until |r| <=
// 1e-10. A direction without curvature ends the solve with the x so far.
Vec density_fit_newton_step(const double* V, const double* M, const double* C, const Vec& G,
                            int n, int nocc) {
  const i64 m = i64(nocc) * (n - nocc);
  Vec x(G.size(), 0.0), r = G, z(G.size()), Hz(G.size()), p, Hp;
  for (int it = 0; it < 128; ++it) {
    const double rn = std::sqrt(dot_of(r, r, m));
    // Starts from the normalised residual; its sign does not matter, since alpha carries the sign
    // of the step.
    for (i64 k = 0; k < m; ++k) z[k] = r[k] / rn;
    if (!p.empty()) {
      // Removes the part of z along p so that z . H p = 0. p is empty on the first step, which
      // goes straight along the residual.
      const double c = dot_of(z, Hp, m) / dot_of(p, Hp, m);
      for (i64 k = 0; k < m; ++k) z[k] -= c * p[k];
    }
    mcm_density_fit_hessian_product(V, M, C, Hz.data(), z.data(), n, nocc);
    const double zHz = dot_of(z, Hz, m);
    if (zHz == 0.0) break;
    // Makes the new residual orthogonal to z. With z . r = 0.2 and z . Hz = 4, alpha is -0.05 and
    // z . r becomes 0.2 - 0.05 * 4 = 0.
    const double alpha = -dot_of(z, r, m) / zHz;
    for (i64 k = 0; k < m; ++k) {
      x[k] += alpha * z[k];
      // Updating r with the Hz at hand keeps r = G + H x without a second Hessian product, each of
      // which needs new Coulomb contractions.
      r[k] += alpha * Hz[k];
    }
    const double g = std::sqrt(dot_of(r, r, m));
    std::printf(" it=%2d: g=%14.12lf\n", it, g);
    if (g <= 1e-10) break;
    // Hp must be the product belonging to p, so the two are saved together.
    p = z;
    Hp = Hz;
  }
  return x;
}

} // namespace

// f = A.B with B = 2 J(A), the Coulomb energy of the density difference up to scale. G = Co B Cv^T
// is a quarter of df/dz for symmetric V; the Hessian product differentiates this same G, so the
// factor cancels in the Newton step. G is left untouched when either space is empty.
void mcm_density_fit_value_gradient(const double* V, const double* M, const double* C, double* f,
                                    double* G, int n, int nocc) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nocc;
  const DensityFitTerms t = density_fit_terms(V, M, C, n, nocc);
  *f = dot_of(t.B, t.A, n2);
  if (nocc > 0 && nv > 0)
    mcm_matrix_triple_product(G, t.B.data(), C + i64(nocc) * n, C, n, nv, nocc, 0);
}

// Derivative of G = Co B Cv^T along the rotation z, by the product rule: one term each from Cv, Co
// and B. The orbitals stay as they are. Z is left untouched when there is nothing to rotate.
void mcm_density_fit_hessian_product(const double* V, const double* M, const double* C,
                                     double* Z, const double* z, int n, int nocc) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nocc;
  if (nocc < 1 || nv < 1) return;
  const double* Co = C;
  const double* Cv = C + i64(nocc) * n;
  const DensityFitTerms t = density_fit_terms(V, M, C, n, nocc);
  Vec dCo(i64(nocc) * n), dCv(i64(nv) * n);
  rotated_rows(dCo, dCv, C, z, n, nocc);
  // dD = dCo^T Co + Co^T dCo and B' = 2 J(dD).
  Vec dD(n2, 0.0), dB(n2, 0.0);
  // M does not depend on the orbitals, so the change of A is the change of Co^T Co alone.
  for (int i = 0; i < nocc; ++i) {
    const double* o = dCo.data() + i64(i) * n;
    const double* c = Co + i64(i) * n;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) dD[i64(p) * n + q] += o[p] * c[q] + c[p] * o[q];
  }
  mcm_coulomb_contract(dB.data(), dD.data(), V, n, 2.0);
  // The first call passes 0 and starts Z afresh, the next two pass 1 and add to it; the order
  // matters because the solver hands in the same buffer at every step.
  mcm_matrix_triple_product(Z, t.B.data(), dCv.data(), Co, n, nv, nocc, 0);
  mcm_matrix_triple_product(Z, t.B.data(), Cv, dCo.data(), n, nv, nocc, 1);
  mcm_matrix_triple_product(Z, dB.data(), Cv, Co, n, nv, nocc, 1);
}

// Up to 8 Newton steps, each solving H x = -G by conjugate directions and then rotating the
// working copy of the orbitals.
void mcm_density_fit_newton(const mcm_density_fit_records& r, int n, int nocc) {
  // nocc = 0 and nocc = n pass this test: m is then 0, the gradient norm is 0 and the loop ends at
  // its first step.
  if (n < 1 || nocc < 0 || nocc > n) {
    std::printf("\n density fit: %d occupied orbitals do not fit %d functions\n", nocc, n);
    run_abort();
  }
  const i64 n2 = i64(n) * n;
  const int nv = n - nocc;
  const i64 m = i64(nocc) * nv;
  (void)mcm_read_all(r.metric, n2);
  const Vec V = mcm_read_all(r.V, n2 * n2), M = mcm_read_all(r.M, n2);
  Vec C = mcm_read_all(r.orbitals, n2);
  Vec G(std::max<i64>(m, 1), 0.0);
  for (int step = 0; step < 8; ++step) {
    double f = 0.0;
    mcm_density_fit_value_gradient(V.data(), M.data(), C.data(), &f, G.data(), n, nocc);
    const double g = std::sqrt(dot_of(G, G, m));
    std::printf(" It=%2d: f=%14.12lf g=%12.10lf\n", step, f, g);
    std::fflush(stdout);
    // Leaving before the solve also keeps a zero residual out of it.
    if (g <= 1e-10) break;
    const Vec x = density_fit_newton_step(V.data(), M.data(), C.data(), G, n, nocc);
    std::printf(" x=%14.12lf\n", std::sqrt(dot_of(x, x, m)));
    // x is a first-order angle set; applying it as rotations keeps the rows orthonormal, and the
    // remaining higher-order error shows up in the next gradient.
    vec_rotate_by_angles(C.data(), C.data() + i64(nocc) * n, x.data(), n, nocc, nv);
  }
}

// Each gradient block uses the spins whose occupation changes: d to s is a beta move only, s to v
// an alpha move only, d to v both. The blocks are half the derivative of the energy with respect
// to the angles, the scale the Hessian product follows. F_dd, F_ss and F_vv come from the average
// of Fa and Fb. No nuclear term is included.
void icc_model_rohf_energy_gradient(double* energy, double* g_ds, double* g_dv, double* g_sv,
                                    double* F_dd, double* F_ss, double* F_vv, const double* H,
                                    const double* V, const double* c, int n, int nd, int ns) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nd - ns;
  const Fock f = fock_of(H, V, c, n, nd, ns);
  double e = 0.0;
  // Half of (H + Fs) . Ds summed over the spins: Fs holds the two-electron part in full, and the
  // half counts each pair once.
  for (i64 k = 0; k < n2; ++k)
    e += H[k] * (f.Da[k] + f.Db[k]) + f.Fa[k] * f.Da[k] + f.Fb[k] * f.Db[k];
  *energy = 0.5 * e;
  const double* cd = c;
  const double* cs = c + i64(nd) * n;
  const double* cv = cs + i64(ns) * n;
  Vec Fab(n2), Favg(n2);
  for (i64 k = 0; k < n2; ++k) {
    Fab[k] = f.Fa[k] + f.Fb[k];
    Favg[k] = 0.5 * Fab[k];
  }
  // Copies m elements and not b.size(), since an empty block carries one padding element and the
  // caller's buffer may have no room for it.
  auto put = [](double* out, const Vec& b, i64 m) { std::copy(b.begin(), b.begin() + m, out); };
  put(g_ds, block_reference(f.Fb, cd, nd, cs, ns, n), i64(nd) * ns);
  put(g_dv, block_reference(Fab, cd, nd, cv, nv, n), i64(nd) * nv);
  put(g_sv, block_reference(f.Fa, cs, ns, cv, nv, n), i64(ns) * nv);
  put(F_dd, block_reference(Favg, cd, nd, cd, nd, n), i64(nd) * nd);
  put(F_ss, block_reference(Favg, cs, ns, cs, ns, n), i64(ns) * ns);
  put(F_vv, block_reference(Favg, cv, nv, cv, nv, n), i64(nv) * nv);
}

// First-order change of the gradient blocks of icc_model_rohf_energy_gradient along p: the
// fixed-Fock terms plus the response of Fa and Fb to the changed densities. The outputs are
// overwritten. Fock matrices and blocks are rebuilt from c on every call, so nothing has to be
// prepared beforehand.
void icc_model_rohf_hessian_product(double* s_ds, double* s_dv, double* s_sv, const double* p_ds,
                                    const double* p_dv, const double* p_sv, const double* H,
                                    const double* V, const double* c, int n, int nd, int ns) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nd - ns;
  const Fock f = fock_of(H, V, c, n, nd, ns);
  const double* cd = c;
  const double* cs = c + i64(nd) * n;
  const double* cv = cs + i64(ns) * n;
  const Vec a_dd = block_reference(f.Fa, cd, nd, cd, nd, n), b_dd = block_reference(f.Fb, cd, nd, cd, nd, n);
  const Vec a_ds = block_reference(f.Fa, cd, nd, cs, ns, n), b_ds = block_reference(f.Fb, cd, nd, cs, ns, n);
  const Vec a_dv = block_reference(f.Fa, cd, nd, cv, nv, n), b_dv = block_reference(f.Fb, cd, nd, cv, nv, n);
  const Vec a_ss = block_reference(f.Fa, cs, ns, cs, ns, n), b_ss = block_reference(f.Fb, cs, ns, cs, ns, n);
  const Vec a_sv = block_reference(f.Fa, cs, ns, cv, nv, n), b_sv = block_reference(f.Fb, cs, ns, cv, nv, n);
  const Vec a_vv = block_reference(f.Fa, cv, nv, cv, nv, n), b_vv = block_reference(f.Fb, cv, nv, cv, nv, n);

  // First-order changes of the occupied orbitals.
  Vec Ud(std::max<i64>(i64(nd) * n, 1), 0.0), Us(std::max<i64>(i64(ns) * n, 1), 0.0);
  // A doubly occupied row gains singly occupied and virtual parts.
  for (int i = 0; i < nd; ++i) {
    double* u = Ud.data() + i64(i) * n;
    for (int k = 0; k < ns; ++k)
      for (int m = 0; m < n; ++m) u[m] += p_ds[i64(i) * ns + k] * cs[i64(k) * n + m];
    for (int a = 0; a < nv; ++a)
      for (int m = 0; m < n; ++m) u[m] += p_dv[i64(i) * nv + a] * cv[i64(a) * n + m];
  }
  // The d-s part enters with the opposite sign here, as a rotation requires, and the virtual part
  // comes from p_sv. The change of the virtual rows needs no array, because they are in no
  // density.
  for (int k = 0; k < ns; ++k) {
    double* u = Us.data() + i64(k) * n;
    for (int i = 0; i < nd; ++i)
      for (int m = 0; m < n; ++m) u[m] -= p_ds[i64(i) * ns + k] * cd[i64(i) * n + m];
    for (int a = 0; a < nv; ++a)
      for (int m = 0; m < n; ++m) u[m] += p_sv[i64(k) * nv + a] * cv[i64(a) * n + m];
  }
  Vec dDb(n2, 0.0);
  auto add_pair = [n](Vec& D, const double* U, const double* C, int m) {
    for (int i = 0; i < m; ++i)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          D[i64(p) * n + q] += U[i64(i) * n + p] * C[i64(i) * n + q] +
                               C[i64(i) * n + p] * U[i64(i) * n + q];
  };
  add_pair(dDb, Ud.data(), cd, nd);
  // Copied before the singles are added: the alpha density changes with both sets of rows, the
  // beta density with the doubly occupied ones.
  Vec dDa = dDb;
  add_pair(dDa, Us.data(), cs, ns);
  Vec Ga(n2, 0.0);
  mcm_coulomb_contract(Ga.data(), dDa.data(), V, n, 1.0);
  mcm_coulomb_contract(Ga.data(), dDb.data(), V, n, 1.0);
  Vec Gb = Ga;
  mcm_exchange_contract(Ga.data(), dDa.data(), V, n, 1.0);
  mcm_exchange_contract(Gb.data(), dDb.data(), V, n, 1.0);
  Vec Gab(n2);
  for (i64 k = 0; k < n2; ++k) Gab[k] = Ga[k] + Gb[k];
  // The response is projected with the same spin choice as the gradient: beta for d-s, the sum for
  // d-v, alpha for s-v.
  const Vec gb_ds = block_reference(Gb, cd, nd, cs, ns, n), gab_dv = block_reference(Gab, cd, nd, cv, nv, n);
  const Vec ga_sv = block_reference(Ga, cs, ns, cv, nv, n);

  auto at = [](const Vec& m, int cols, int i, int j) { return m[i64(i) * cols + j]; };
  for (int i = 0; i < nd; ++i)
    for (int k = 0; k < ns; ++k) {
      double s = at(gb_ds, ns, i, k);
      for (int l = 0; l < ns; ++l) s += at(b_ss, ns, k, l) * p_ds[i64(i) * ns + l];
      for (int j = 0; j < nd; ++j) s -= at(b_dd, nd, i, j) * p_ds[i64(j) * ns + k];
      for (int a = 0; a < nv; ++a) {
        // Where two rotation types mix, differentiating the gradient gives a different Fock factor
        // in each order: b_sv from the d-s side and a_sv + b_sv from the d-v side. Their mean,
        // b_sv + a_sv / 2, is used on both sides to keep the matrix symmetric: for a_sv = 0.2 and
        // b_sv = 0.3, the mean of 0.3 and 0.5 is 0.4. At a stationary point a_sv is 0 and the two
        // orders agree.
        s += (at(b_sv, nv, k, a) + 0.5 * at(a_sv, nv, k, a)) * p_dv[i64(i) * nv + a];
        // Mean of b_dv and -a_dv by the same rule; they coincide once a_dv + b_dv = 0.
        s += 0.5 * (at(b_dv, nv, i, a) - at(a_dv, nv, i, a)) * p_sv[i64(k) * nv + a];
      }
      s_ds[i64(i) * ns + k] = s;
    }
  for (int i = 0; i < nd; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = at(gab_dv, nv, i, a);
      for (int b = 0; b < nv; ++b)
        s += (at(a_vv, nv, a, b) + at(b_vv, nv, a, b)) * p_dv[i64(i) * nv + b];
      for (int j = 0; j < nd; ++j)
        s -= (at(a_dd, nd, i, j) + at(b_dd, nd, i, j)) * p_dv[i64(j) * nv + a];
      for (int k = 0; k < ns; ++k) {
        // The transpose of the factor in the d-s loop; the two have to be changed together.
        s += (at(b_sv, nv, k, a) + 0.5 * at(a_sv, nv, k, a)) * p_ds[i64(i) * ns + k];
        // Mean of a_ds + b_ds and a_ds, equal to both when b_ds = 0.
        s -= (at(a_ds, ns, i, k) + 0.5 * at(b_ds, ns, i, k)) * p_sv[i64(k) * nv + a];
      }
      s_dv[i64(i) * nv + a] = s;
    }
  for (int k = 0; k < ns; ++k)
    for (int a = 0; a < nv; ++a) {
      double s = at(ga_sv, nv, k, a);
      for (int b = 0; b < nv; ++b) s += at(a_vv, nv, a, b) * p_sv[i64(k) * nv + b];
      for (int l = 0; l < ns; ++l) s -= at(a_ss, ns, k, l) * p_sv[i64(l) * nv + a];
      for (int i = 0; i < nd; ++i) {
        // This line and the next repeat the mixed factors of the d-s and d-v loops, transposed.
        s += 0.5 * (at(b_dv, nv, i, a) - at(a_dv, nv, i, a)) * p_ds[i64(i) * ns + k];
        s -= (at(a_ds, ns, i, k) + 0.5 * at(b_ds, ns, i, k)) * p_dv[i64(i) * nv + a];
      }
      s_sv[i64(k) * nv + a] = s;
    }
}

// Builds the Hessian column by column from unit rotations and prints it, followed by A minus its
// transpose. The second matrix should be zero up to rounding, so it exposes a mixed factor changed
// on one side only. The cost is one full Hessian product per rotation.
std::vector<double> icc_model_rohf_hessian_check(const double* H, const double* V,
                                                 const double* c, int n, int nd, int ns) {
  const int nv = n - nd - ns;
  Rotation e(nd, ns, nv), s(nd, ns, nv);
  const i64 N = e.size_ds() + e.size_dv() + e.size_sv();
  Vec A(std::max<i64>(N * N, 1), 0.0), B(A.size());
  for (i64 m = 0; m < N; ++m) {
    std::fill(e.x.begin(), e.x.end(), 0.0);
    e.x[m] = 1.0;
    icc_model_rohf_hessian_product(s.ds(), s.dv(), s.sv(), e.ds(), e.dv(), e.sv(), H, V, c, n, nd,
                                   ns);
    // Copies N elements, leaving out the padding that s.x has when N is 0.
    std::copy(s.x.begin(), s.x.begin() + N, A.begin() + m * N);
  }
  for (i64 i = 0; i < N; ++i)
    for (i64 j = 0; j < N; ++j) B[i * N + j] = A[i * N + j] - A[j * N + i];
  std::printf("A:\n");
  out_print_matrix(A.data(), int(N), int(N), 0);
  std::printf("A:\n");
  out_print_matrix(B.data(), int(N), int(N), 0);
  std::fflush(stdout);
  return A;
}

// Newton iterations on all three rotation types at once, each linear system solved by
// preconditioned conjugate directions. *energy is the electronic energy plus enuc. The records are
// written after convergence; a run that fails to converge stops before that.
void icc_model_rohf_optimize(const mcm_model_records& r, double* energy, double enuc, int n,
                             int nd, int ns) {
  const i64 n2 = i64(n) * n;
  const int nv = n - nd - ns;
  const Vec S = mcm_read_all(r.S, n2), H = mcm_read_all(r.H, n2), V = mcm_read_all(r.V, n2 * n2);
  Vec C = mcm_read_all(r.orbitals, n2);
  orthonormalise(S, C, n);
  double* cd = C.data();
  double* cs = cd + i64(nd) * n;
  double* cv = cs + i64(ns) * n;
  Vec Fdd(std::max<i64>(i64(nd) * nd, 1)), Fss(std::max<i64>(i64(ns) * ns, 1)),
      Fvv(std::max<i64>(i64(nv) * nv, 1));
  Rotation g(nd, ns, nv), x(nd, ns, nv), z(nd, ns, nv), q(nd, ns, nv), p_prev(nd, ns, nv),
      q_prev(nd, ns, nv);
  bool converged = false;
  double gn = 0.0;
  for (int it = 0; it < 64; ++it) {
    double e = 0.0;
    icc_model_rohf_energy_gradient(&e, g.ds(), g.dv(), g.sv(), Fdd.data(), Fss.data(), Fvv.data(),
                                   H.data(), V.data(), C.data(), n, nd, ns);
    *energy = e + enuc;
    const double g1 = block_norm(g.ds(), g.size_ds()), g2 = block_norm(g.dv(), g.size_dv()),
                 g3 = block_norm(g.sv(), g.size_sv());
    gn = std::sqrt(g1 * g1 + g2 * g2 + g3 * g3);
    std::printf(" It=%2d: E=%17.12lf g=%12.10lf,%12.10lf,%12.10lf\n", it, *energy, g1, g2, g3);
    std::fflush(stdout);
    // Leaving before any rotation means Fdd, Fss and Fvv still belong to the orbitals in C, which
    // the diagonalisation at the end relies on.
    if (gn <= 1e-10) {
      converged = true;
      break;
    }
    // A x = -g by preconditioned conjugate directions; g becomes the
    // residual.
    std::fill(x.x.begin(), x.x.end(), 0.0);
    // The solver overwrites the gradient through this alias; that is allowed because the next pass
    // computes g afresh.
    Rotation& res = g;
    for (int j = 0; j < 32; ++j) {
      std::fill(z.x.begin(), z.x.end(), 0.0);
      ick_t1_update_denominators(z.ds(), res.ds(), Fdd.data(), Fss.data(), nd, ns, 0.0);
      ick_t1_update_denominators(z.dv(), res.dv(), Fdd.data(), Fvv.data(), nd, nv, 0.0);
      // The leading d-v curvature is the gap in Fa + Fb, twice the gap of the averaged blocks used
      // as denominators: an average gap of 1 means a curvature of 2, so the step is halved. The
      // d-s and s-v curvatures involve one spin and take no factor.
      for (i64 k = 0; k < z.size_dv(); ++k) z.dv()[k] *= 0.5;
      ick_t1_update_denominators(z.sv(), res.sv(), Fss.data(), Fvv.data(), ns, nv, 0.0);
      if (j > 0) {
        // Chosen so that the new direction satisfies z . A p = 0 with the previous one; q_prev is
        // A p_prev from the last step, so no further product is needed.
        const double beta = -dot_reference(z.x, q_prev.x) / dot_reference(p_prev.x, q_prev.x);
        for (std::size_t k = 0; k < z.x.size(); ++k) z.x[k] += beta * p_prev.x[k];
      }
      icc_model_rohf_hessian_product(q.ds(), q.dv(), q.sv(), z.ds(), z.dv(), z.sv(), H.data(),
                                     V.data(), C.data(), n, nd, ns);
      const double kappa = dot_reference(z.x, q.x);
      // Minimises along z: afterwards z . residual is 0. The minus sign belongs to a residual
      // defined as g + A x.
      const double alpha = -dot_reference(z.x, res.x) / kappa;
      for (std::size_t k = 0; k < x.x.size(); ++k) {
        x.x[k] += alpha * z.x[k];
        res.x[k] += alpha * q.x[k];
      }
      const double r1 = block_norm(res.ds(), res.size_ds()),
                   r2 = block_norm(res.dv(), res.size_dv()),
                   r3 = block_norm(res.sv(), res.size_sv());
      std::printf(" it=%2d:                     g=%12.10lf,%12.10lf,%12.10lf\n", j, r1, r2, r3);
      std::fflush(stdout);
      // Tighter than the outer bound of 1e-10, so the error of the linear solve does not by itself
      // hold up the outer convergence.
      if (std::sqrt(r1 * r1 + r2 * r2 + r3 * r3) <= 0.5e-10) break;
      p_prev.x = z.x;
      q_prev.x = q.x;
    }
    // The three angle sets are applied one pair of spaces after another. This agrees with a joint
    // rotation to first order, and the difference is picked up by the next gradient.
    vec_rotate_by_angles(cd, cs, x.ds(), n, nd, ns);
    vec_rotate_by_angles(cd, cv, x.dv(), n, nd, nv);
    vec_rotate_by_angles(cs, cv, x.sv(), n, ns, nv);
  }
  if (!converged) {
    std::printf("\n model open-shell Hartree-Fock: no convergence in 64 iterations (g=%.3e)\n",
                gn);
    run_abort();
  }
  Vec eps(n, 0.0);
  // Mixing rows inside one occupation class changes neither density, so the energy stands while
  // the rows become eigenvectors of the averaged Fock blocks. eps is ascending within each class,
  // not across all n values.
  diagonalise_block(Fdd, cd, eps.data(), nd, n);
  diagonalise_block(Fss, cs, eps.data() + nd, ns, n);
  diagonalise_block(Fvv, cv, eps.data() + nd + ns, nv, n);
  rec_write_as(r.orbitals, C.data(), n2);
  rec_write_as(r.energies, eps.data(), n);
}

// Writes the derivatives of the energy with respect to S (W), H (D) and V (P). W covers the
// orthonormality response alone, which is complete when the energy is stationary in the orbitals,
// so the records should hold converged ones.
void icc_model_rohf_densities(record_name<double> W, record_name<double> D,
                              record_name<double> P, const mcm_model_records& r, int n, int nd,
                              int ns) {
  const i64 n2 = i64(n) * n;
  const Vec H = mcm_read_all(r.H, n2), V = mcm_read_all(r.V, n2 * n2),
            C = mcm_read_all(r.orbitals, n2);
  const Fock f = fock_of(H.data(), V.data(), C.data(), n, nd, ns);
  Vec Dt(n2);
  for (i64 k = 0; k < n2; ++k) Dt[k] = f.Da[k] + f.Db[k];
  rec_write_as(D, Dt.data(), n2);

  // E2 = Dt.J[Dt]/2 - (Da.K[Da] + Db.K[Db])/2.
  Vec Pv(n2 * n2, 0.0);
  // The halves follow the energy expression: total density for the Coulomb part, each spin with
  // itself for exchange.
  mcm_coulomb_density_add(Dt.data(), Dt.data(), Pv.data(), n, 0.5);
  mcm_exchange_density_add(f.Da.data(), f.Da.data(), Pv.data(), n, 0.5);
  mcm_exchange_density_add(f.Db.data(), f.Db.data(), Pv.data(), n, 0.5);
  mcm_symmetrise_eightfold(Pv.data(), n);
  rec_write_as(P, Pv.data(), n2 * n2);

  // dE/dc_p = 2 (Fa + Fb) c_p (doubly), 2 Fa c_p (singly), 0 (virtual);
  // M[p][q] = c_q . dE/dc_p, and under S -> S + dS the orbitals move by
  // -C dS C^T C / 2.
  const Vec A = block_reference(f.Fa, C.data(), n, C.data(), n, n), B = block_reference(f.Fb, C.data(), n, C.data(), n, n);
  Vec M(n2, 0.0), Wv(n2, 0.0);
  // Rows of virtual orbitals stay 0, since the energy does not depend on them.
  for (int p = 0; p < nd + ns; ++p)
    for (int q = 0; q < n; ++q) {
      const i64 qp = i64(q) * n + p;
      // The 2.0 is from dE/dc and the -0.5 from the orbital response, a net factor of -1: for a
      // doubly occupied p with A + B = -1.5 the element is 1.5.
      M[i64(p) * n + q] = -0.5 * 2.0 * (p < nd ? A[qp] + B[qp] : A[qp]);
    }
  // Brings M back to the basis of S and symmetrises it, as dS is symmetric.
  mcm_symmetric_product_add(M.data(), Wv.data(), C.data(), C.data(), n, n, n);
  rec_write_as(W, Wv.data(), n2);
}

} // namespace talvero
