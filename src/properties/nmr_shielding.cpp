// NMR shielding tensors with London orbitals.
#include "properties/nmr_shielding.hpp"
#include "properties/property_jobs.hpp"

#include "integrals/coulomb_fit/fit_angular.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "properties/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ri/ri_hf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kShieldingMaxPoints = 10000;
constexpr int kReferenceSize = 100; // by atomic number; entries 1 ... 99 from the input
constexpr double kPointMarker = 8.636168040338686e-78;
constexpr double kAngstromToBohr = 1.8897259885789233;
constexpr int kAntisymmetric = 2;
constexpr int kResponseIterations = 100;
constexpr double kResponseTolerance = 1e-9;

// Centres of the tensors (atoms first, then the extra points) and the
// reference shieldings; filled on the master, npts on every process.
struct Centres {
  int nat = 0, npts = 0;
  std::vector<double> xyz;    // 3 npts, bohr
  std::vector<double> values; // npts: nuclear exponents of the atoms, 0 for points
  std::vector<int> z;         // nat
  std::vector<double> reference = std::vector<double>(kReferenceSize, 0.0);
};

constexpr InpKeySpec kNmrKeys[] = {
    inp_real("standard", kReferenceSize - 1).in(inp_span(-1e5, 1e5)).def("0").unit("ppm").means(
        "the reference shielding of each element, listed from Z = 1: `standard=31 0 0 0 0 0 0 330`"
        " gives H 31 and O 330; the shifts are printed against them"),
    inp_real("points", 3 * kShieldingMaxPoints).in(inp_span(-1e4, 1e4)).def("-").unit("angstrom").means(
        "extra points x, y, z, ... with their shielding tensors"),
};

// The group `nmr`: reference shieldings by atomic number and the extra
// points (angstrom, the unused slots hold the marker).
void read_nmr_group(std::vector<double>& reference, std::vector<double>& points) {
  points.assign(3 * kShieldingMaxPoints, kPointMarker);
  if (inp_read_group(stdin, inp_table_nmr,
                     {{"standard", reference.data() + 1}, {"points", points.data()}}) != 0)
    run_abort(); // the reader has printed the fault
}

Centres read_centres(const molecule_rec* mol) {
  Centres c;
  c.nat = mol->natom;
  if (run_state.master) {
    std::vector<double> points;
    read_nmr_group(c.reference, points);
    int extra = 0;
    while (extra < kShieldingMaxPoints && points[3 * extra] != kPointMarker) ++extra;
    if (extra > 0) {
      std::printf("\n additional points:\n");
      for (int k = 0; k < extra; ++k)
        std::printf(" %12.8lf %12.8lf %12.8lf\n", points[3 * k], points[3 * k + 1],
                    points[3 * k + 2]);
    }
    c.npts = c.nat + extra;
    c.xyz.assign(mol->coords, mol->coords + 3 * c.nat);
    for (int k = 0; k < 3 * extra; ++k) c.xyz.push_back(points[k] * kAngstromToBohr);
    c.values.assign(c.npts, 0.0);
    for (int a = 0; a < c.nat; ++a)
      c.values[a] = mol->nuc_exponent ? mol->nuc_exponent[a] : 0.0;
    c.z.assign(mol->z, mol->z + c.nat);
  }
  message(&c.npts, 1, MSG_INT, 0, 'b');
  if (!run_state.master) {
    c.xyz.assign(3 * c.npts, 0.0);
    c.values.assign(c.npts, 0.0);
  }
  return c;
}

// Orbital data on the master: X (nbf x nbf, column-major, occupied first),
// energies and the packed closed-shell density D = 2 X_o X_o^T.
struct Orbitals {
  int nbf = 0, nocc = 0, nvirt = 0;
  std::vector<double> X, e, D;
  const double* Xo() const { return X.data(); }
  const double* Xv() const { return X.data() + i64(nbf) * nocc; }
};

Orbitals read_orbitals(const char* orbitals, const char* energies, int nbf, int nocc) {
  Orbitals o;
  o.nbf = nbf;
  o.nocc = nocc;
  o.nvirt = nbf - nocc;
  o.X.assign(i64(nbf) * nbf, 0.0);
  o.e.assign(nbf, 0.0);
  o.D.assign(i64(nbf) * (nbf + 1) / 2, 0.0);
  if (run_state.master) {
    rec_read(orbitals, 0, o.X.data(), 8 * i64(nbf) * nbf);
    rec_read(energies, 0, o.e.data(), 8 * i64(nbf));
  }
  mat_mult(o.Xo(), o.Xo(), o.D.data(), nbf, nocc, nbf, 2.0, 0.0, 1, -1, 0);
  return o;
}

// The tensors of every centre: diamagnetic and paramagnetic, element (i, j)
// at 9k + i + 3j.
struct Tensors {
  std::vector<double> dia, para;
};

void diamagnetic_part(Tensors& t, const Centres& c, const Orbitals& o, const basis_rec* basis,
                      double threshold) {
  std::vector<double> raw(9 * i64(c.npts), 0.0);
  int1e_nmr_diamagnetic_trace(o.D.data(), raw.data(), basis, c.xyz.data(), c.values.data(),
                              c.npts, threshold);
  // The integrals give element (i, j) at 9k + 3i + j: transposed into the
  // layout of the paramagnetic part.
  t.dia.assign(9 * i64(c.npts), 0.0);
  for (int k = 0; k < c.npts; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t.dia[9 * k + i + 3 * j] = raw[9 * k + 3 * i + j];
}

// First-order quantities of the three field components: A_k (nocc x nocc),
// the static right-hand sides B_k (nvirt x nocc) and the amplitudes U_k.
struct Response {
  int nbf, nocc, nvirt;
  std::vector<double> A, B, U;
  double* a(int k) { return A.data() + i64(k) * nocc * nocc; }
  double* b(int k) { return B.data() + i64(k) * nvirt * nocc; }
  double* u(int k) { return U.data() + i64(k) * nvirt * nocc; }
};

Response make_response(const Orbitals& o) {
  Response r{o.nbf, o.nocc, o.nvirt, {}, {}, {}};
  r.A.assign(3 * i64(o.nocc) * o.nocc, 0.0);
  r.B.assign(3 * i64(o.nvirt) * o.nocc, 0.0);
  r.U.assign(3 * i64(o.nvirt) * o.nocc, 0.0);
  return r;
}

// A_k = -X_o^T L_k X_o and B_k = -X_v^T L_k X_o diag(e_o) from the three
// angular matrices L (code 2).
void overlap_terms(Response& r, const Orbitals& o, const double* L) {
  const int n = o.nbf, no = o.nocc, nv = o.nvirt;
  const i64 NN = i64(n) * (n + 1) / 2;
  std::vector<double> T(i64(n) * no);
  for (int k = 0; k < 3; ++k) {
    mat_mult(L + k * NN, o.Xo(), T.data(), n, n, no, 1.0, 0.0, kAntisymmetric, 1, 1);
    mat_mult(o.Xo(), T.data(), r.a(k), no, n, no, -1.0, 0.0, -1, 1, 1);
    if (run_state.master)
      for (int i = 0; i < no; ++i)
        for (int m = 0; m < n; ++m) T[m + i64(n) * i] *= o.e[i];
    if (nv > 0) mat_mult(o.Xv(), T.data(), r.b(k), nv, n, no, -1.0, 0.0, -1, 1, 1);
  }
}

// B_k += X_v^T M_k X_o for three matrices M in storage code `code` (code 2:
// packed, N(N+1)/2 apart; code 1: dense, N^2 apart).
void add_fock_terms(double* B, const Orbitals& o, const double* M, int code) {
  const int n = o.nbf, no = o.nocc, nv = o.nvirt;
  if (nv == 0) return;
  const i64 stride = code == 1 ? i64(n) * n : i64(n) * (n + 1) / 2;
  std::vector<double> T(i64(n) * no);
  for (int k = 0; k < 3; ++k) {
    mat_mult(M ? M + k * stride : nullptr, o.Xo(), T.data(), n, n, no, 1.0, 0.0, code, 1, 1);
    mat_mult(o.Xv(), T.data(), B + i64(k) * nv * no, nv, n, no, 1.0, 1.0, -1, 1, 1);
  }
}

// First-order densities P_k = R X_o^T - X_o R^T, R = -X_o A_k + 2 X_v U_k
// (without the A_k term when `overlap` is false), for the amplitudes U
// (three nvirt x nocc blocks), as three dense antisymmetric matrices (N^2
// apart).
void first_order_densities(double* P, Response& r, const double* U, const Orbitals& o,
                           bool overlap) {
  const int n = o.nbf, no = o.nocc, nv = o.nvirt;
  const i64 nocc_cols = i64(n) * no;
  std::vector<double> left(2 * nocc_cols), right(2 * nocc_cols);
  for (int k = 0; k < 3; ++k) {
    double* R = left.data();
    mat_mult(o.Xo(), r.a(k), R, n, no, no, overlap ? -1.0 : 0.0, 0.0, 1, 1, 1);
    if (nv > 0)
      mat_mult(o.Xv(), U ? U + i64(k) * nv * no : nullptr, R, n, nv, no, 2.0, 1.0, 1, 1, 1);
    if (run_state.master) {
      std::copy_n(o.Xo(), nocc_cols, left.data() + nocc_cols);
      std::copy_n(o.Xo(), nocc_cols, right.data());
      for (i64 q = 0; q < nocc_cols; ++q) right[nocc_cols + q] = -R[q];
    }
    mat_mult(left.data(), right.data(), P + i64(k) * n * n, n, 2 * no, n, 1.0, 0.0, 1, -1, 1);
  }
}

// Exchange response of first-order densities: C = X_v^T (1/2 K[P]) X_o for
// the P of the amplitudes U (three blocks). Collective.
void exchange_response(double* C, Response& r, const double* U, const Orbitals& o, bool overlap,
                       const nmr_stored_records& rn) {
  const int n = o.nbf;
  const i64 N2 = i64(n) * n;
  std::vector<double> P(3 * N2, 0.0);
  first_order_densities(P.data(), r, U, o, overlap);
  if (rn.fitted) {
    std::vector<double> K(run_state.master ? 3 * N2 : 0);
    ri_tensor_exchange_dense(*rn.fitted, P.data(), 3, K.data());
    if (run_state.master)
      for (i64 x = 0; x < 3 * N2; ++x) P[x] = 0.5 * K[x];
  } else {
    if (run_state.master) rec_write_as(rec::nmr_P1, P.data(), 3 * N2);
    gint_stored_exchange_general(rec::nmr_K1, rec::nmr_P1, rn.integrals, n, 3);
    if (run_state.master) {
      rec_read_as(rec::nmr_K1, P.data(), 3 * N2);
      for (double& v : P) v *= -0.5; // the driver gives -K[P]
    }
  }
  if (run_state.master) std::fill(C, C + 3 * i64(o.nvirt) * o.nocc, 0.0);
  add_fock_terms(C, o, P.data(), 1);
}

// Solves (e_v - e_o) U - C(U) = B + C_A for the three components together
// by conjugate gradients preconditioned with the orbital-energy
// differences (the matrix is the symmetric magnetic orbital Hessian);
// C_A is the exchange response of the overlap part of the density. Stops
// the run when it does not converge.
void solve_response(Response& r, const Orbitals& o, const nmr_stored_records& rn) {
  const int no = o.nocc, nv = o.nvirt;
  const i64 len = i64(nv) * no, total = 3 * len;
  const bool master = run_state.master;
  // Full-size arrays on every process: the products read them on the master.
  std::vector<double> d(total), res(total), z(total), p(total), q(total);
  if (master)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) d[k * len + a + i64(nv) * i] = o.e[no + a] - o.e[i];
  // Start from the uncoupled amplitudes; the residual of the full equation.
  if (master)
    for (i64 x = 0; x < total; ++x) r.U[x] = r.B[x] / d[x];
  exchange_response(q.data(), r, r.U.data(), o, true, rn);
  double rz[3] = {0.0, 0.0, 0.0};
  if (master)
    for (int k = 0; k < 3; ++k)
      for (i64 x = k * len; x < (k + 1) * len; ++x) {
        res[x] = r.B[x] + q[x] - d[x] * r.U[x];
        z[x] = res[x] / d[x];
        p[x] = z[x];
        rz[k] += res[x] * z[x];
      }
  double size = 0.0;
  int iteration = 0;
  for (; iteration < kResponseIterations; ++iteration) {
    size = 0.0;
    if (master)
      for (i64 x = 0; x < total; ++x) size = std::max(size, std::fabs(z[x]));
    message(&size, 1, MSG_DOUBLE, 0, 'b');
    if (master) std::printf(" magnetic response %3d: largest step %10.3e\n", iteration, size);
    if (size < kResponseTolerance) break;
    exchange_response(q.data(), r, p.data(), o, false, rn);
    if (!master) continue;
    for (int k = 0; k < 3; ++k) {
      const i64 x0 = k * len, x1 = (k + 1) * len;
      double pq = 0.0;
      for (i64 x = x0; x < x1; ++x) {
        q[x] = d[x] * p[x] - q[x];
        pq += p[x] * q[x];
      }
      if (!(pq > 0.0)) continue; // this component has converged
      const double alpha = rz[k] / pq;
      double rz_new = 0.0;
      for (i64 x = x0; x < x1; ++x) {
        r.U[x] += alpha * p[x];
        res[x] -= alpha * q[x];
        z[x] = res[x] / d[x];
        rz_new += res[x] * z[x];
      }
      const double beta = rz[k] != 0.0 ? rz_new / rz[k] : 0.0;
      rz[k] = rz_new;
      for (i64 x = x0; x < x1; ++x) p[x] = z[x] + beta * p[x];
    }
  }
  if (master && !rn.fitted) {
    rec_free(rec::nmr_K1);
    rec_free(rec::nmr_P1);
  }
  if (!(size < kResponseTolerance)) {
    if (master)
      std::printf("\n magnetic response not converged after %d iterations\n", kResponseIterations);
    run_abort();
  }
}

// Dense antisymmetric matrices to code 2 (slot (r, s), s < r, holds (s, r)).
void pack_antisymmetric(double* out, const double* P, int n, int count) {
  const i64 NN = i64(n) * (n + 1) / 2;
  for (int k = 0; k < count; ++k) {
    const double* p = P + i64(k) * n * n;
    double* q = out + k * NN;
    for (i64 r = 0; r < n; ++r) {
      for (i64 s = 0; s < r; ++s) q[r * (r + 1) / 2 + s] = p[s + n * r];
      q[r * (r + 1) / 2 + r] = 0.0;
    }
  }
}

void paramagnetic_part(Tensors& t, const Centres& c, const double* P_packed,
                       const basis_rec* basis, double threshold) {
  t.para.assign(9 * i64(c.npts), 0.0);
  int1e_nmr_paramagnetic_trace(P_packed, t.para.data(), basis, c.xyz.data(), c.values.data(),
                               c.npts, threshold);
}

void print_all(const Tensors& t, const Centres& c, double light) {
  if (!run_state.master) return;
  std::vector<double> iso(c.npts), total(t.dia.size());
  std::printf("\n Diamagnetic  Contribution:\n");
  prop_print_shielding_tensors(t.dia.data(), iso.data(), c.z.data(), c.nat, c.npts, light);
  std::printf("\n Paramagnetic Contribution:\n");
  prop_print_shielding_tensors(t.para.data(), iso.data(), c.z.data(), c.nat, c.npts, light);
  for (std::size_t x = 0; x < total.size(); ++x) total[x] = t.dia[x] + t.para[x];
  std::printf("\n NMR Shielding Tensors:\n");
  prop_print_shielding_shifts(total.data(), iso.data(), c.reference.data(), c.z.data(), c.nat,
                              c.npts, light);
}

} // namespace

void prop_print_shielding_tensors(const double* tensors, double* iso, const int* z, int nat,
                                  int npts, double c) {
  const double unit = 1e6 / (c * c);
  for (int k = 0; k < npts; ++k) {
    double s[9];
    for (int x = 0; x < 9; ++x) s[x] = tensors[9 * k + x] * unit;
    // Symmetric part, packed, and its principal axes (columns of V).
    double A[6];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) A[i * (i + 1) / 2 + j] = 0.5 * (s[i + 3 * j] + s[j + 3 * i]);
    double V[9], w[3];
    eig_jacobi(A, V, w, 3, 0);
    iso[k] = (s[0] + s[4] + s[8]) / 3.0;
    if (k < nat)
      std::printf(" Atom %3d %2s:", k + 1, mol_element_symbol(z[k]));
    else
      std::printf(" Point %4d :", k - nat + 1);
    std::printf(" isotropic=%10.4lf  principal=%10.4lf%10.4lf%10.4lf\n", iso[k], w[0], w[1],
                w[2]);
    for (int r = 0; r < 3; ++r)
      std::printf("  %10.4lf %10.4lf %10.4lf          %c=%10.4lf%10.4lf%10.4lf\n", s[r],
                  s[r + 3], s[r + 6], "XYZ"[r], V[r], V[3 + r], V[6 + r]);
  }
  std::printf("\n");
}

void prop_print_shielding_shifts(const double* tensors, double* iso, const double* reference,
                                 const int* z, int nat, int npts, double c) {
  prop_print_shielding_tensors(tensors, iso, z, nat, npts, c);
  for (int k = 0; k < nat; ++k) {
    // Elements beyond the table have no reference value.
    const double ref = z[k] >= 1 && z[k] < kReferenceSize ? reference[z[k]] : 0.0;
    std::printf(" Atom %3d %2s: isotropic=%10.4lf  shift=%10.4lf\n", k + 1,
                mol_element_symbol(z[k]), iso[k], ref - iso[k]);
  }
}

void prop_nmr_shielding(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<basis_rec> fit_basis,
                        record_name<double> orbitals, record_name<double> energies, record_name<double> fit_coefficients,
                        const scf_data_rec& settings) {
  if (run_state.master)
    std::printf("\n Calculation of NMR Chemical Shifts\n (shielding tensors, isotropic and principal"
                " values and shifts in ppm)\n");
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const Centres c = read_centres(mol);
  const int n = basis->nf;
  const double threshold = settings.cutij[0];
  const Orbitals o = read_orbitals(orbitals, energies, n, settings.na);
  const i64 NN = i64(n) * (n + 1) / 2, nfit = fit->nf;
  std::vector<double> f(run_state.master ? nfit : 0);
  if (run_state.master) rec_read(fit_coefficients, 0, f.data(), 8 * nfit);

  Tensors t;
  diamagnetic_part(t, c, o, basis, threshold);

  // Field derivatives of the overlap, then of the Kohn-Sham matrix: core
  // terms and the London term of the fitted potential. The fitted potential
  // carries the exchange-correlation part as well, so its angular term is
  // the whole two-electron derivative of the matrix the orbitals
  // diagonalise.
  Response r = make_response(o);
  std::vector<double> M(3 * NN, 0.0);
  int1e_angmom(run_state.master ? M.data() : nullptr, basis, threshold);
  overlap_terms(r, o, M.data());
  std::fill(M.begin(), M.end(), 0.0);
  int1e_angmom_deriv(run_state.master ? M.data() : nullptr, basis, threshold);
  int1e_nuclear_angular(run_state.master ? M.data() : nullptr, basis, mol, threshold);
  int2e_coulomb_fit_angular(run_state.master ? M.data() : nullptr, f.data(), basis, fit, 1,
                            threshold);
  add_fock_terms(r.b(0), o, M.data(), kAntisymmetric);

  // A closed shell has no first-order change of the density or of a
  // local potential, so the amplitudes follow without iterations.
  if (run_state.master)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < o.nocc; ++i)
        for (int a = 0; a < o.nvirt; ++a) {
          const i64 x = a + i64(o.nvirt) * i;
          r.u(k)[x] = r.b(k)[x] / (o.e[o.nocc + a] - o.e[i]);
        }
  const i64 N2 = i64(n) * n;
  std::vector<double> P(3 * N2, 0.0);
  first_order_densities(P.data(), r, r.U.data(), o, true);
  std::vector<double> Pp(3 * NN, 0.0);
  if (run_state.master) pack_antisymmetric(Pp.data(), P.data(), n, 3);
  paramagnetic_part(t, c, Pp.data(), basis, threshold);
  print_all(t, c, basis->c137);
  mem(mol, 0, -1);
}

void prop_nmr_shielding_stored(const nmr_stored_records& rn, int nbf, int nocc, double threshold,
                               double* totals) {
  if (run_state.master)
    std::printf("\n Calculation of NMR Chemical Shifts\n (shielding tensors, isotropic and principal"
                " values and shifts in ppm)\n");
  molecule_rec* mol = mol_load(1, rn.molecule);
  basis_rec* basis = bas_load(1, rn.basis, mol);
  const Centres c = read_centres(mol);
  const Orbitals o = read_orbitals(rn.orbitals, rn.energies, nbf, nocc);
  const int n = nbf;
  const i64 NN = i64(n) * (n + 1) / 2, N2 = i64(n) * n;

  Tensors t;
  diamagnetic_part(t, c, o, basis, threshold);

  // Static first-order terms: the angular (overlap) matrices, then the
  // magnetic core Hamiltonian and the two-electron part of the unperturbed
  // density.
  Response r = make_response(o);
  std::vector<double> M(3 * NN, 0.0);
  int1e_angmom(run_state.master ? M.data() : nullptr, basis, threshold);
  overlap_terms(r, o, M.data());
  if (run_state.master) {
    std::vector<double> F(3 * NN);
    rec_read(rn.magnetic_h, 0, M.data(), 8 * 3 * NN);
    rec_read(rn.magnetic_f, 0, F.data(), 8 * 3 * NN);
    for (i64 x = 0; x < 3 * NN; ++x) M[x] += F[x];
  }
  add_fock_terms(r.b(0), o, M.data(), kAntisymmetric);

  // Coupled response: the first-order density changes the exchange part of
  // the Fock matrix by 1/2 K[P_k] (its Coulomb part vanishes).
  timer_op("Magnetic Response", '-');
  solve_response(r, o, rn);
  timer_op("Magnetic Response", '+');
  std::vector<double> P(3 * N2, 0.0);
  first_order_densities(P.data(), r, r.U.data(), o, true);
  std::vector<double> Pp(3 * NN, 0.0);
  if (run_state.master) pack_antisymmetric(Pp.data(), P.data(), n, 3);
  paramagnetic_part(t, c, Pp.data(), basis, threshold);
  print_all(t, c, basis->c137);
  if (run_state.master && totals)
    for (std::size_t x = 0; x < t.dia.size(); ++x) totals[x] = t.dia[x] + t.para[x];
  mem(mol, 0, -1);
}

void prop_check_nmr_input() {
  std::vector<double> reference(kReferenceSize, 0.0), points;
  read_nmr_group(reference, points);
}

const InpGroupTable inp_table_nmr =
    inp_group_table("nmr", "nmr", "task NMR (the shielding report)", kNmrKeys);

} // namespace talvero
