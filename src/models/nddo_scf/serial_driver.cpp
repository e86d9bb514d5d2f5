#include "models/nddo_scf/serial_driver.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/many_body.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "dft/functionals/functional_names.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "models/nddo_scf/rotation_scf.hpp"
#include "models/nddo_scf/second_order.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

inline i64 pk(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The largest supermatrix the serial job takes (doubles): 2 GiB.
constexpr i64 kMaxSupermatrix = i64{1} << 28;

// What one run needs of the molecule and its functions.
struct Setup {
  Setup(const nddo_serial_input& input, nddo_function_layout layout)
      : in(input), f(std::move(layout)) {}
  const nddo_serial_input& in;
  nddo_function_layout f;
  int n_o = 0, n_v = 0, n = 0, na = 0, nb = 0;
  i64 NH = 0, NR = 0;
  std::vector<int> atom_of_function;
};

Setup make_setup(const nddo_serial_input& in) {
  Setup s(in, nddo_layout(in.data, in.Z, in.natom));
  s.n_o = s.f.n_o;
  s.n_v = s.f.n_v;
  s.n = s.f.n();
  nddo_atom_setup_out counts;
  nddo_atom_setup(counts, in.data, in.Z, in.natom);
  const int nel = counts.total_electrons - in.charge;
  nddo_electron_counts(nel, in.charge, in.multiplicity, s.n, &s.na, &s.nb);
  s.NH = i64{s.n} * (s.n + 1) / 2;
  s.NR = s.NH * (s.NH + 1) / 2;
  s.atom_of_function.resize(static_cast<std::size_t>(s.n));
  for (int a = 0; a < in.natom; ++a) {
    for (int k = s.f.first_o[a]; k < s.f.first_o[a + 1]; ++k)
      s.atom_of_function[static_cast<std::size_t>(k)] = a;
    for (int k = s.f.first_v[a]; k < s.f.first_v[a + 1]; ++k)
      s.atom_of_function[static_cast<std::size_t>(s.n_o + k)] = a;
  }
  return s;
}

// Occupation of every o function: ne[l]/(2l+1) on the functions of shell l.
Vec spherical_occupations(const Setup& s) {
  Vec occ(static_cast<std::size_t>(s.n), 0.0);
  nddo_spherical_occupations_z(occ.data(), s.in.Z, s.in.data, s.in.natom);
  return occ;
}

void print_orbitals(const double* e, const double* C, int n) {
  std::printf("e:\n");
  out_print_matrix(e, 1, n, 0);
  std::printf("C:\n");
  out_print_matrix(C, n, n, 0);
}

// Fitted one-shot: the eigenvalues of H over all functions, unit metric.
void one_shot(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const int n = s.n;
  Vec H(static_cast<std::size_t>(s.NH)), C(static_cast<std::size_t>(n) * n), e(static_cast<std::size_t>(n));
  nddo_one_electron_matrix(H.data(), in.coords, in.Z, in.data, in.natom);
  eig_sym(H.data(), C.data(), e.data(), n);
  double E = r.energy;
  for (int k = 0; k < s.nb; ++k) E += 2.0 * e[static_cast<std::size_t>(k)];
  for (int k = s.nb; k < s.na; ++k) E += e[static_cast<std::size_t>(k)];
  r.energy = E;
  Vec P(static_cast<std::size_t>(s.NH), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int k = 0; k < s.na; ++k)
        v += (k < s.nb ? 2.0 : 1.0) * C[static_cast<std::size_t>(i64{k} * n + i)] *
             C[static_cast<std::size_t>(i64{k} * n + j)];
      P[static_cast<std::size_t>(pk(i, j))] = v;
    }
  if (in.print) print_orbitals(e.data(), C.data(), n);
  nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_gradient(P.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
}

// Dense n x n of a packed symmetric matrix.
Vec dense(const double* A, int n) {
  Vec D(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) D[static_cast<std::size_t>(i + i64{n} * j)] = A[pk(i, j)];
  return D;
}

void mm(double* C, const double* A, const double* B, int n, double alpha = 1.0,
        double beta = 0.0) {
  mat_mult_blocked(A, B, C, n, n, n, alpha, beta, 1, 1, 1);
}

// The matrices of the fitted SCF variants: S, H and V over all functions,
// the orthonormalising C(S) (all functions as one set, or the o set and
// the v set against it), H' = C^T H C and the reference P0 = C^T S N S C / 2.
struct FittedMatrices {
  int n = 0, n_first = 0, split_v = 0;
  Vec occ, S, H, V, X, Hp, P0;
};

FittedMatrices fitted_matrices(const Setup& s, int split_v) {
  const nddo_serial_input& in = s.in;
  FittedMatrices m;
  m.n = s.n;
  m.split_v = split_v;
  m.n_first = s.n - split_v;
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                s.n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(s.n) * s.n;
  m.occ = spherical_occupations(s);
  m.S.resize(nh);
  m.H.resize(nh);
  m.V.resize(static_cast<std::size_t>(s.NR));
  m.X.resize(nn);
  m.Hp.resize(nh);
  m.P0.resize(nh);
  nddo_overlap_matrix(m.S.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_matrix(m.H.data(), in.coords, in.Z, in.data, in.natom);
  nddo_eri_supermatrix(m.V.data(), in.coords, in.Z, in.data, in.natom);
  nddo_orthonormalise_sets(m.X.data(), m.S.data(), m.n_first, split_v, s.atom_of_function.data());
  nddo_to_orthonormal_basis(m.Hp.data(), m.P0.data(), m.S.data(), m.H.data(), m.occ.data(),
                            m.X.data(), s.n);
  return m;
}

// Eigenvectors of the leading n0 x n0 block of H' (orbital k at C + k ld),
// embedded in the unit matrix when ld > n0.
void starting_orbitals(double* C, double* e, const Vec& Hp, int n0, int ld) {
  Vec A(static_cast<std::size_t>(i64{n0} * (n0 + 1) / 2));
  std::copy(Hp.begin(), Hp.begin() + static_cast<i64>(A.size()), A.begin());
  Vec U(static_cast<std::size_t>(n0) * n0);
  eig_sym(A.data(), U.data(), e, n0);
  for (int k = 0; k < ld; ++k)
    for (int i = 0; i < ld; ++i)
      C[i64{k} * ld + i] =
          k < n0 ? (i < n0 ? U[static_cast<std::size_t>(i64{k} * n0 + i)] : 0.0) : (i == k ? 1.0 : 0.0);
}

nddo_rotation_scf_args scf_args(const Setup& s, FittedMatrices& m, nddo_serial_result& r,
                                double* Pp, double* G, double* C, double* e, int n) {
  nddo_rotation_scf_args a;
  a.V = m.V.data();
  a.H = m.Hp.data();
  a.P0 = m.P0.data();
  a.P_total = Pp;
  a.G_total = G;
  a.C = C;
  a.e = e;
  a.E = &r.energy;
  a.first = s.f.first_o.data();
  a.unconverged = &r.unconverged;
  a.na = s.na;
  a.nb = s.nb;
  a.n = n;
  a.natom = s.in.natom;
  a.coulomb_only = s.in.data->atom_type[s.f.type[0]].df;
  a.limit = s.in.limit;
  a.final_outputs = 1;
  a.print = s.in.print;
  return a;
}

// The nuclear gradient of E = E0 + tr(P' C^T H C) + E2 over V (the
// two-particle density Gamma stands in V) with P0 = C^T S N S C / 2, for a
// density P' and G = dE/dP0 (negated) that make E stationary in the
// orbitals: the derivatives through H, V, C(S) and S.
void fitted_gradient(const Setup& s, const FittedMatrices& m, const Vec& Pp, const Vec& G,
                     nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const int n = m.n;
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(n) * n;
  const Vec Pd = dense(Pp.data(), n), Gd = dense(G.data(), n), Hd = dense(m.H.data(), n),
            Sd = dense(m.S.data(), n);
  const Vec& X = m.X;
  const Vec& occ = m.occ;
  Vec T1(nn), T2(nn), dEdX(nn), P(nh);
  mm(T1.data(), X.data(), Pd.data(), n);               // X P'
  mm(dEdX.data(), Hd.data(), T1.data(), n, 2.0);       // 2 H X P'
  for (int i = 0; i < n; ++i)                          // P = X P' X^T
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int k = 0; k < n; ++k)
        v += T1[static_cast<std::size_t>(i + i64{n} * k)] * X[static_cast<std::size_t>(j + i64{n} * k)];
      P[static_cast<std::size_t>(pk(i, j))] = v;
    }
  // dE/dP0 = -G: through C, -S N S C G; directly through S,
  // -1/2 (N S C G C^T + C G C^T S N).
  mm(T1.data(), Sd.data(), X.data(), n);               // S C
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) T1[static_cast<std::size_t>(i + i64{n} * j)] *= occ[static_cast<std::size_t>(i)];
  mm(T2.data(), Sd.data(), T1.data(), n);              // S N S C
  mm(dEdX.data(), T2.data(), Gd.data(), n, -1.0, 1.0);
  Vec WS(nh), XG(nn), XGXt(nn), SM(nn);
  nddo_orthonormalise_sets_adjoint(WS.data(), m.S.data(), dEdX.data(), m.n_first, m.split_v,
                                   s.atom_of_function.data());
  mm(XG.data(), X.data(), Gd.data(), n);
  mat_mult_blocked(XG.data(), X.data(), XGXt.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  mm(SM.data(), Sd.data(), XGXt.data(), n);            // S (C G C^T)
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // N S M + M S N at (i, j), M = C G C^T symmetric.
      const double a1 = occ[static_cast<std::size_t>(i)] * SM[static_cast<std::size_t>(i + i64{n} * j)];
      const double a2 = SM[static_cast<std::size_t>(j + i64{n} * i)] * occ[static_cast<std::size_t>(j)];
      WS[static_cast<std::size_t>(pk(i, j))] -= 0.5 * (a1 + a2);
    }
  nddo_overlap_gradient(WS.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_gradient(P.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  nddo_eri_supermatrix_gradient(m.V.data(), r.gradient.data(), in.coords, in.Z, in.data,
                                in.natom);
}

// Fitted SCF in the orthonormal basis: split_v = 0 orthonormalises all
// functions as one set (variant 3), split_v = n_v the o functions first and
// the v functions against them (variant 5).
void fitted_scf(const Setup& s, nddo_serial_result& r, int split_v) {
  const nddo_serial_input& in = s.in;
  const int n = s.n;
  FittedMatrices m = fitted_matrices(s, split_v);
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0), Pp(nh), G(nh);
  starting_orbitals(C.data(), e.data(), m.Hp, split_v > 0 ? s.n_o : n, n);
  nddo_rotation_scf_args a = scf_args(s, m, r, Pp.data(), G.data(), C.data(), e.data(), n);
  if (in.natom == 1 && split_v == 0) a.limit = 1;
  nddo_scf_rotation_orthonormal(a);
  nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  if (in.level >= 2) fitted_gradient(s, m, Pp, G, r);
}

// Fitted SCF over the o functions with the v functions to second order
// (variant 4): the SCF, the second-order energy, and for the gradient the
// orbital response that makes the sum stationary.
void fitted_scf_second_order(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const int n = s.n, n_o = s.n_o;
  FittedMatrices m = fitted_matrices(s, s.n_v);
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec C(static_cast<std::size_t>(n_o) * n_o, 0.0), e(static_cast<std::size_t>(n), 0.0);
  Vec Pp(nh, 0.0), G(nh, 0.0);
  starting_orbitals(C.data(), e.data(), m.Hp, n_o, n_o);
  nddo_rotation_scf_args a = scf_args(s, m, r, Pp.data(), G.data(), C.data(), e.data(), n_o);
  a.final_outputs = 0;
  if (in.natom == 1) a.limit = 1;
  nddo_scf_rotation_orthonormal(a);
  Vec Da(nh), Db(nh), D2(nh), Lc(static_cast<std::size_t>(n_o) * n_o);
  nddo_second_order_args p;
  p.V = m.V.data();
  p.H = m.Hp.data();
  p.P0 = m.P0.data();
  p.C = C.data();
  p.Da = Da.data();
  p.Db = Db.data();
  p.D2 = D2.data();
  p.Lc = Lc.data();
  p.E = &r.energy;
  p.counter = &r.unsafe_denominators;
  p.na = s.na;
  p.nb = s.nb;
  p.n_o = n_o;
  p.n_v = s.n_v;
  p.coulomb_only = a.coulomb_only;
  p.print = in.print;
  nddo_pt2_extra_ortho(p);
  nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  if (in.level < 2) return;
  nddo_zvector_args z;
  z.V = m.V.data();
  z.H = m.Hp.data();
  z.P0 = m.P0.data();
  z.P_total = Pp.data();
  z.Da = Da.data();
  z.Db = Db.data();
  z.G_total = G.data();
  z.A = Lc.data();
  z.C = C.data();
  z.e = e.data();
  z.na = s.na;
  z.nb = s.nb;
  z.n = n_o;
  z.ne = s.n_v;
  z.coulomb_only = a.coulomb_only;
  z.print = in.print;
  nddo_zvector_orthonormal(z);
  for (std::size_t k = 0; k < nh; ++k) Pp[k] += D2[k];
  fitted_gradient(s, m, Pp, G, r);
}

// SCF with the exact integrals over the Gaussian atom functions: over the o
// and v functions (variant 9, with_v 1) or over the o functions alone
// (variant 14, which refuses a record with v functions): Hartree-Fock in
// the atom functions, the constant energies E0 and the core repulsion
// added. With df not 0 the PBE expansion about the atomic densities joins
// the Coulomb-only model.
void gaussian_scf(const Setup& s, nddo_serial_result& r, int with_v) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  if (!with_v && s.n_v > 0) {
    std::printf("\n NDDO: the SCF over the o functions (variant 14) takes no v functions;"
                " the data file gives %d\n",
                s.n_v);
    run_abort();
  }
  const int n = s.n;
  const bool xc = atoms[0]->df != 0;
  if (xc && !with_v && atoms[0]->nr[1] != 0)
    run_not_available_alone("many-body exchange-correlation expansion of the SCF over the o "
                            "functions (nddo_many_body_sum)");
  functional_rec pbe;
  if (xc) nddo_xc_pbe_functional(&pbe);
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec S(nh), H(nh, 0.0), V(static_cast<std::size_t>(s.NR)), D(3 * nh), P(nh, 0.0), Ws(nh, 0.0);
  nddo_core_repulsion_energy(&r.energy, in.coords, in.field, atoms, in.natom);
  const int k = with_v ? 4 : 0;
  nddo_gauss_overlap_matrix(S.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_kinetic_matrix(H.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_potential_matrix(H.data(), in.coords, atoms, in.natom, with_v);
  nddo_eri_full_packed(V.data(), in.coords, atoms, in.natom, k);
  if (xc) {
    // PBE expanded to second order about the atomic densities; the model
    // is then Coulomb-only, the functional standing in for exchange.
    nddo_xc_grid_integrate(&r.energy, H.data(), V.data(), in.coords, atoms, &pbe, 1e-8, in.natom);
  }
  nddo_gauss_dipole_matrices(D.data(), in.coords, atoms, in.natom, with_v);
  if (in.field)
    for (int c = 0; c < 3; ++c)
      for (std::size_t q = 0; q < nh; ++q) H[q] -= in.field[c] * D[c * nh + q];
  // Unit start over the atom functions, taken into the S^-1/2 basis.
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0);
  for (int q = 0; q < n; ++q) C[static_cast<std::size_t>(i64{q} * n + q)] = 1.0;
  nddo_guess_orthonormalize(C.data(), C.data(), S.data(), s.n_o, s.n_v);
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.S = S.data();
  a.Ws = Ws.data();
  a.P_total = P.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &r.energy;
  a.first = s.f.first_o.data();
  a.unconverged = &r.unconverged;
  a.na = s.na;
  a.nb = s.nb;
  a.n = n;
  a.natom = in.natom;
  a.coulomb_only = xc ? 1 : 0;
  a.limit = in.limit;
  a.final_outputs = 1;
  a.print = in.print;
  nddo_scf_rotation_overlap(a);
  // Core moments and gradient, then the electronic dipole from traces.
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  for (int c = 0; c < 3; ++c) {
    double t = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        t += (i == j ? 1.0 : 2.0) * P[static_cast<std::size_t>(pk(i, j))] *
             D[c * nh + static_cast<std::size_t>(pk(i, j))];
    r.moments[c] -= t;
  }
  if (in.level < 2) return;
  nddo_gauss_overlap_gradient(Ws.data(), r.gradient.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_kinetic_gradient(P.data(), r.gradient.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_potential_matrix_grad(P.data(), r.gradient.data(), in.coords, atoms, in.natom,
                                   with_v);
  nddo_eri_full_packed_grad(V.data(), r.gradient.data(), in.coords, atoms, in.natom, k);
  if (xc)
    nddo_xc_grid_gradient(P.data(), V.data(), r.gradient.data(), in.coords, atoms, &pbe, 1e-8,
                          in.natom);
}

// SCF with a unit metric on the many-body expansion of the orthogonalised
// subset Hamiltonians (order nr[0]) over the o and v functions (variant 8,
// with_v 1) or over the o functions alone (variant 17, which refuses a
// record with v functions). The core repulsion of the expansion is exact
// from order 2 on, so its gradient is taken whole; the expansion gradient
// adds the electronic part. The electronic dipole takes the blocks whose
// column atom is not before the row atom (over the o functions alone the
// one-centre blocks); the second moments stay nuclear, as in the exact SCF.
void gaussian_mbe_scf(const Setup& s, nddo_serial_result& r, int order, int with_v) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  if (!with_v && s.n_v > 0) {
    std::printf("\n NDDO: the many-body SCF over the o functions (variant 17) takes no v"
                " functions; the data file gives %d\n",
                s.n_v);
    run_abort();
  }
  if (in.field && (in.field[0] != 0.0 || in.field[1] != 0.0 || in.field[2] != 0.0)) {
    std::printf("\n NDDO: the many-body SCF (variant %d) takes no homogeneous field\n",
                with_v ? 8 : 17);
    run_abort();
  }
  const int n = s.n;
  if (atoms[0]->df != 0)
    run_not_available_alone("exchange-correlation expansion of the many-body SCF "
                            "(nddo_subset_xc_terms)");
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec S(nh, 0.0), H(nh, 0.0), V(static_cast<std::size_t>(s.NR)), D(3 * nh), P(nh, 0.0);
  for (int q = 0; q < n; ++q) S[static_cast<std::size_t>(pk(q, q))] = 1.0;
  nddo_mbe_args mb;
  mb.coords = in.coords;
  mb.atoms = atoms;
  mb.n = in.natom;
  mb.k = order;
  mb.vlimit = with_v ? 4 : 0;
  mb.mode = 0;
  nddo_mbe_hamiltonian(&r.energy, H.data(), V.data(), mb);
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0);
  for (int q = 0; q < n; ++q) C[static_cast<std::size_t>(i64{q} * n + q)] = 1.0;
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.S = S.data();
  a.P_total = P.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &r.energy;
  a.first = s.f.first_o.data();
  a.unconverged = &r.unconverged;
  a.na = s.na;
  a.nb = s.nb;
  a.n = n;
  a.natom = in.natom;
  a.limit = in.limit;
  a.final_outputs = 1;
  a.print = in.print;
  nddo_scf_rotation_overlap(a);
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  nddo_gauss_dipole_matrices(D.data(), in.coords, atoms, in.natom, 1);
  for (int c = 0; c < 3; ++c) {
    double t = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        if (s.atom_of_function[static_cast<std::size_t>(j)] >= s.atom_of_function[static_cast<std::size_t>(i)])
          t += (i == j ? 1.0 : 2.0) * P[static_cast<std::size_t>(pk(i, j))] *
               D[c * nh + static_cast<std::size_t>(pk(i, j))];
    r.moments[c] -= t;
  }
  if (in.level < 2) return;
  nddo_mbe_gradient(P.data(), V.data(), r.gradient.data(), mb);
}

[[noreturn]] void variant_not_available(int variant) {
  static const char* const kOwner[18] = {
      "nddo_serial_driver",       "",
      "nddo_overlap_gaussian",    "",
      "nddo_pt2_extra_ortho",     "",
      "nddo_overlap_gaussian",    "nddo_many_body_sum",
      "nddo_many_body_sum",       "nddo_eri_full_packed",
      "nddo_many_body_sum",       "nddo_eri_full_packed",
      "nddo_eri_full_packed",     "nddo_many_body_sum",
      "nddo_eri_full_packed",     "nddo_eri_atom_blocks",
      "nddo_many_body_sum",       "nddo_many_body_sum"};
  char text[160];
  if (variant == 0)
    std::snprintf(text, sizeof text,
                  "NDDO model of these switches (no variant takes them) (nddo_serial_driver)");
  else if (variant == 2)
    std::snprintf(text, sizeof text,
                  "NDDO model variant 2, the fitted matrices against the Gaussian ones (%s)",
                  kOwner[variant]);
  else
    std::snprintf(text, sizeof text, "NDDO model variant %d over %s (%s)", variant,
                  variant >= 6 ? "the Gaussian functions" : "second-order v functions",
                  kOwner[variant]);
  run_not_available_alone(text);
}

} // namespace

int nddo_select_variant(int bf, int eq, int s, int vo, int nr0) {
  if (bf == 0 && eq == 0) {
    if (s == 0) return 1;
    if (s == 1) return 2;
    if (nr0 == 2 && vo == 0) return 3;
    if (nr0 == 2 && vo == 1) return 4;
    if (nr0 == 2 && vo == 4) return 5;
    return 6;
  }
  if (eq == 0) return s != 0 ? 6 : 7;
  if (s != 0 && bf == 0 && nr0 == 2) {
    if (vo == 0) return 3;
    if (vo == 1) return 4;
    if (vo == 4) return 5;
  }
  const bool nr23 = nr0 == 3 || (nr0 == 2 && bf != 0);
  if (vo == 4) {
    if (s == 0 && nr0 >= 2) return 8;
    if (s != 0 && nr0 == 4) return 9;
    if (s != 0 && nr23) return 10;
    return 0;
  }
  if (s != 0 && nr0 == 4 && (vo == 2 || vo == 3 || vo >= 5)) return 11;
  if (vo == 1 && s != 0) {
    if (nr0 == 4) return 12;
    if (nr23) return 13;
    return 0;
  }
  if (vo == 0) {
    if (s != 0 && nr0 == 4) return 14;
    if (nr0 == -3) return 15;
    if (s != 0 && nr23) return 16;
    if (s == 0 && nr0 >= 2) return 17;
  }
  return 0;
}

void nddo_electron_counts(int nel, int charge, int multiplicity, int n, int* na, int* nb) {
  const int unpaired = multiplicity - 1;
  if (nel < 0 || multiplicity < 1 || (nel - unpaired) % 2 != 0 || nel < unpaired ||
      (nel + unpaired) / 2 > n) {
    std::printf("\n NDDO: %d electrons (charge %d) do not fit multiplicity %d over %d functions\n",
                nel, charge, multiplicity, n);
    run_abort();
  }
  *nb = (nel - unpaired) / 2;
  *na = unpaired + *nb;
}

nddo_serial_result nddo_serial_driver(const nddo_serial_input& in) {
  nddo_serial_result r;
  r.gradient.assign(static_cast<std::size_t>(3 * in.natom), 0.0);
  const Setup s = make_setup(in);
  const nddo_atom_type_rec& sw = in.data->atom_type[s.f.type[0]];
  if (in.print) {
    std::printf("\n Natom=%d\n", in.natom);
    std::printf(" Na=%d Nb=%d Nf=%d+%d NH=%lld NR=%lld\n", s.na, s.nb, s.n_o, s.n_v,
                static_cast<long long>(s.NH), static_cast<long long>(s.NR));
    std::fflush(stdout);
  }
  if (in.level == 0) {
    if (sw.bf != 0) variant_not_available(6);
    r.energy = nddo_core_energy_fitted(in.coords, in.Z, in.data, in.natom);
    return r;
  }
  r.variant = nddo_select_variant(sw.bf, sw.eq, sw.s, sw.vo, sw.nr[0]);
  r.energy = nddo_core_energy_fitted(in.coords, in.Z, in.data, in.natom);
  switch (r.variant) {
  case 1: one_shot(s, r); break;
  case 3: fitted_scf(s, r, 0); break;
  case 4: fitted_scf_second_order(s, r); break;
  case 5: fitted_scf(s, r, s.n_v); break;
  case 8: gaussian_mbe_scf(s, r, sw.nr[0], 1); break;
  case 9: gaussian_scf(s, r, 1); break;
  case 14: gaussian_scf(s, r, 0); break;
  case 17: gaussian_mbe_scf(s, r, sw.nr[0], 0); break;
  default: variant_not_available(r.variant);
  }
  if (in.level < 2) std::fill(r.gradient.begin(), r.gradient.end(), 0.0);
  return r;
}

void nddo_run_serial_job(int mode) {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n NDDO1 runs on one process: start it without mpiexec\n");
    std::fflush(stdout);
    run_stop_all();
  }
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto data = std::make_unique<nddo_data_rec>();
  rec_read_as(rec::nddo_data, data.get(), 1);
  nddo_serial_input in;
  in.natom = mol->natom;
  in.coords = mol->coords;
  in.Z = mol->z;
  in.charge = mol->frag_charge[0];
  in.multiplicity = mol->frag_mult[0];
  in.data = data.get();
  in.level = mode == 0 ? 1 : 2;
  in.print = mode == 0 ? 2 : 1;
  // The homogeneous field of the job (record "field"), which the exact
  // Gaussian SCFs take.
  double field[3] = {0.0, 0.0, 0.0};
  if (rec_exists(rec::field)) rec_read_as(rec::field, field, 3);
  in.field = field;
  const nddo_serial_result r = nddo_serial_driver(in);
  bool finite = std::isfinite(r.energy);
  for (double g : r.gradient) finite = finite && std::isfinite(g);
  if (!finite) {
    std::printf("\n NDDO: the energy or gradient is not finite; no result is stored\n");
    run_abort();
  }
  if (r.unconverged > 0)
    std::printf("\n NDDO: the SCF did not converge (largest orbital gradient above 1e-6)\n");
  if (r.unsafe_denominators > 0)
    std::printf("\n NDDO: a v level lies at or below an occupied level; the second-order"
                " energy is doubtful\n");
  rec_write_as(rec::Energy, &r.energy, 1);
  rec_write_as(rec::Dipole, r.moments, 9);
  rec_write_as(rec::Gradient, r.gradient.data(), static_cast<std::int64_t>(r.gradient.size()));
  std::fflush(stdout);
  mem_stack(mol, 0, -1);
}

} // namespace talvero
