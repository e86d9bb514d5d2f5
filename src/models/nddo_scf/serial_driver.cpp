#include "models/nddo_scf/serial_driver.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_blocks.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/many_body.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "dft/functionals/functional_names.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "models/nddo_scf/fock_builds.hpp"
#include "models/nddo_scf/rotation_scf.hpp"
#include "models/nddo_scf/second_order.hpp"
#include "models/record_names.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

inline i64 pk_serial_driver(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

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
      P[static_cast<std::size_t>(pk_serial_driver(i, j))] = v;
    }
  if (in.print) print_orbitals(e.data(), C.data(), n);
  nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_gradient(P.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
}

// Refuses a nonzero homogeneous field in the variants that do not take one
// (a caller of the driver; the job refuses it before the evaluation).
void refuse_field(const nddo_serial_input& in, int variant) {
  if (nddo_variant_reads_field(variant)) return;
  if (in.field && (in.field[0] != 0.0 || in.field[1] != 0.0 || in.field[2] != 0.0)) {
    std::printf("\n NDDO: model variant %d takes no homogeneous field\n", variant);
    run_abort();
  }
}

// Refuses a record with v functions in the variants built over the o
// functions alone.
// A many-body sum over subsets smaller than the molecule is an
// approximation with no lower bound: nothing keeps an optimisation from
// folding the atoms into geometries the truncated sum favours. Every run
// says so in its report.
void report_truncated_order(int order, int natom, int variant) {
  if (order >= natom) return;
  std::printf("\n NDDO: many-body sum of order %d over %d atoms (variant %d): truncated,"
              " an approximation to the exact SCF without a lower bound\n",
              order, natom, variant);
  std::fflush(stdout);
}

void refuse_v_functions(const Setup& s, int variant, const char* what) {
  if (s.n_v > 0) {
    std::printf("\n NDDO: %s (variant %d) takes no v functions; the data file gives %d\n", what,
                variant, s.n_v);
    run_abort();
  }
}

// Dense n x n of a packed symmetric matrix.
Vec dense_serial_driver(const double* A, int n) {
  Vec D(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) D[static_cast<std::size_t>(i + i64{n} * j)] = A[pk_serial_driver(i, j)];
  return D;
}

void mm(double* C, const double* A, const double* B, int n, double alpha = 1.0,
        double beta = 0.0) {
  mat_mult_blocked(A, B, C, n, n, n, alpha, beta, 1, 1, 1);
}

// The matrices of the SCF variants in the orthonormal basis (fitted, or
// over the Gaussian functions with the many-body supermatrix): S, H and V
// over all functions, the orthonormalising C(S) (all functions as one set,
// or the o set and the v set against it), H' = C^T H C and the reference
// P0 = C^T S N S C / 2.
struct FittedMatrices {
  int n = 0, n_first = 0, split_v = 0;
  Vec occ, S, H, V, X, Hp, P0;
  // Gaussian many-body source (variants 10, 13, 16): S over the Gaussian
  // functions, H over the atomic potentials, V the many-body sum.
  bool gaussian = false;
  int with_v = 0, all_centres = 1, order = 2, vlevel = 4;
  double x = 1.0;
  bool xc = false;
  int xc_order = 0;  // 0: the exchange-correlation expansion on H over the grid; else many-body
  functional_rec pbe;
  // The fitted supermatrix is kept by atom pairs (V in that layout).
  bool blocked = false;
  nddo_eri_blocks eri;
  // With a gradient to come: the pair blocks' bond-frame terms and their
  // R-derivatives (2 eri.size), kept so that the gradient does not form
  // them again; empty otherwise.
  Vec eri_kept;
  const nddo_eri_blocks* blocks() const { return blocked ? &eri : nullptr; }
  // With a gradient to come (level 2, the only level that calls
  // fitted_gradient): the factors of X = C(S), kept for its adjoint.
  std::optional<nddo_orthonormal_factors> factors;
};

// The orthonormal set-up shared by both sources: C(S), H' and P0.
void orthonormal_setup(const Setup& s, FittedMatrices& m) {
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(s.n) * s.n;
  m.X.resize(nn);
  m.Hp.resize(nh);
  m.P0.resize(nh);
  nddo_orthonormal_factors f(m.S.data(), m.n_first, m.split_v, s.atom_of_function.data());
  f.assemble(m.X.data());
  if (s.in.level >= 2) m.factors = std::move(f);
  nddo_to_orthonormal_basis(m.Hp.data(), m.P0.data(), m.S.data(), m.H.data(), m.occ.data(),
                            m.X.data(), s.n);
}

FittedMatrices fitted_matrices(const Setup& s, int split_v) {
  const nddo_serial_input& in = s.in;
  FittedMatrices m;
  m.n = s.n;
  m.split_v = split_v;
  m.n_first = s.n - split_v;
  m.blocked = true;
  m.eri = nddo_eri_block_layout(in.data, in.Z, in.natom);
  if (m.eri.size > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles in"
                " atom-pair blocks; the serial job takes at most %lld\n",
                s.n, static_cast<long long>(m.eri.size), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(s.n) * s.n;
  m.occ = spherical_occupations(s);
  m.S.resize(nh);
  m.H.resize(nh);
  m.V.resize(static_cast<std::size_t>(m.eri.size));
  m.X.resize(nn);
  m.Hp.resize(nh);
  m.P0.resize(nh);
  nddo_overlap_matrix(m.S.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_matrix(m.H.data(), in.coords, in.Z, in.data, in.natom);
  // Kept up to 512 MiB (a 1000-atom H chain takes 48 MB); larger sets form
  // the terms again in the gradient rather than hold them.
  constexpr i64 kMaxKept = i64{1} << 26;
  if (in.level >= 2 && 2 * m.eri.size <= kMaxKept)
    m.eri_kept.resize(static_cast<std::size_t>(2 * m.eri.size));
  nddo_eri_supermatrix_blocks(m.V.data(), m.eri, in.coords, in.Z, in.data, in.natom,
                              m.eri_kept.empty() ? nullptr : m.eri_kept.data());
  orthonormal_setup(s, m);
  return m;
}

// The many-body sum of order `order` of the subsets' exchange-correlation
// terms alone (laid over arrays built before).
nddo_mbe_args xc_terms_args(const Setup& s, const functional_rec* f, int order) {
  nddo_mbe_args mb;
  mb.coords = s.in.coords;
  mb.atoms = s.f.element.data();
  mb.functional = f;
  mb.tol = s.in.xc_tol;
  mb.n = s.in.natom;
  mb.k = order;
  mb.vlimit = 4;
  mb.mode = -1;
  return mb;
}

// The exchange-correlation expansion about the atomic densities laid over
// E and H (and V when given) of a model in the Gaussian atom functions:
// on the molecule's grid (order 0; first order without V) or as the
// many-body sum of order `order` of the subset expansions.
void xc_on_hamiltonian(const Setup& s, const functional_rec* f, int order, double* E, double* H,
                       double* V) {
  if (order == 0)
    nddo_xc_grid_integrate(E, H, V, s.in.coords, s.f.element.data(), f, s.in.xc_tol, s.in.natom);
  else
    nddo_mbe_hamiltonian(E, H, V, xc_terms_args(s, f, order));
}

// Its gradient for the atomic-basis density P (and two-particle density G
// when V took the quadratic term).
void xc_on_hamiltonian_gradient(const Setup& s, const functional_rec* f, int order,
                                const double* P, const double* G, double* grad) {
  if (order == 0)
    nddo_xc_grid_gradient(P, G, grad, s.in.coords, s.f.element.data(), f, s.in.xc_tol, s.in.natom);
  else
    nddo_mbe_gradient(P, G, grad, xc_terms_args(s, f, order));
}

nddo_mbe_args mbe_args(const Setup& s, const FittedMatrices& m, int order, int vlevel, int mode) {
  nddo_mbe_args mb;
  mb.coords = s.in.coords;
  mb.atoms = s.f.element.data();
  mb.n = s.in.natom;
  mb.k = order;
  mb.vlimit = vlevel;
  mb.mode = mode;
  mb.functional = m.xc ? &m.pbe : nullptr;
  mb.tol = s.in.xc_tol;
  return mb;
}

// The matrices of the many-body SCF variants in the orthonormal basis:
// the constant energy of the cores less the interactions of the atomic
// model densities (into E0), S over the Gaussian functions, H over the
// atomic potentials (with the exchange-correlation expansion about the
// atomic densities when df is set), V the many-body sum of order nr[0] of
// the subset supermatrices.
FittedMatrices gaussian_mbe_matrices(const Setup& s, nddo_serial_result& r, int variant,
                                     int split_v, int vlevel, int all_centres) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  FittedMatrices m;
  m.gaussian = true;
  m.n = s.n;
  m.split_v = split_v;
  m.n_first = s.n - split_v;
  m.with_v = s.n_v > 0 ? 1 : 0;
  m.all_centres = all_centres;
  m.order = atoms[0]->nr[0];
  report_truncated_order(m.order, in.natom, variant);
  m.vlevel = m.with_v ? vlevel : 0;
  m.xc = atoms[0]->df != 0;
  m.x = m.xc ? 0.0 : 1.0;
  m.xc_order = atoms[0]->nr[1];
  if (m.xc) nddo_xc_pbe_functional(&m.pbe);
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                s.n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  nddo_core_repulsion_energy(&r.energy, in.coords, nullptr, atoms, in.natom);
  nddo_atomic_density_energy(&r.energy, in.coords, atoms, in.natom, m.x);
  m.occ.assign(static_cast<std::size_t>(s.n), 0.0);
  nddo_spherical_occupations(m.occ.data(), atoms, in.natom);
  m.S.resize(nh);
  m.H.resize(nh);
  m.V.resize(static_cast<std::size_t>(s.NR));
  nddo_gauss_overlap_matrix(m.S.data(), in.coords, atoms, in.natom, m.with_v);
  nddo_core_hamiltonian(m.H.data(), in.coords, atoms, all_centres, in.natom, m.with_v, m.x);
  if (m.xc) xc_on_hamiltonian(s, &m.pbe, m.xc_order, &r.energy, m.H.data(), nullptr);
  // The expansion's one-electron part and constant are replaced by the
  // matrices above; its supermatrix alone is kept (with the functional its
  // quadratic term about the atomic densities).
  const nddo_mbe_args mb = mbe_args(s, m, m.order, m.vlevel, 0);
  nddo_mbe_hamiltonian(nullptr, nullptr, m.V.data(), mb);
  orthonormal_setup(s, m);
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

// The job's input orbitals over the atom functions, n_o x n_o (orbital j
// at Co + j n_o): each atom's minimal-basis coefficients at its o functions,
// unit orbitals on the o functions beyond its minimal set. False when the
// job gives no table or every value of it is zero.
bool input_orbitals(const Setup& s, Vec& Co) {
  const nddo_serial_input& in = s.in;
  if (!in.guess || in.guess_count <= 0 ||
      std::all_of(in.guess, in.guess + in.guess_count, [](double v) { return v == 0.0; }))
    return false;
  Co.assign(static_cast<std::size_t>(s.n_o) * s.n_o, 0.0);
  nddo_guess_from_minimal(Co.data(), in.guess, in.guess_size, s.f.element.data(), in.Z,
                          in.natom);
  return true;
}

// C (n x n) := the unit matrix with Co (n_o x n_o) as its leading block.
void embed_orbitals(double* C, const Vec& Co, int n_o, int n) {
  std::fill(C, C + i64{n} * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      if (k < n_o && i < n_o) C[i64{k} * n + i] = Co[static_cast<std::size_t>(i64{k} * n_o + i)];
      else if (i == k) C[i64{k} * n + i] = 1.0;
}

// Starting orbitals of the SCF over all n atom functions: the eigenvectors
// of the Fock matrix of the atoms' spherical densities (each element's
// shell occupations spread over its o functions), taken into the basis
// the overlap scheme works in. Occupied in order of energy they lie near
// the SCF answer: a unit start over the atom functions begins hundreds of
// hartree above it for a few waters and takes many capped steps down.
void atomic_density_start(const Setup& s, const double* S, const double* H, const double* V,
                          bool coulomb_only, double* C, double* e) {
  const int n = s.n;
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(n) * n;
  Vec occ(static_cast<std::size_t>(n), 0.0), Pa(nh, 0.0), F(H, H + nh), J(nh), K(nh);
  nddo_spherical_occupations(occ.data(), s.f.element.data(), s.in.natom);
  for (int q = 0; q < n; ++q)
    Pa[static_cast<std::size_t>(pk_serial_driver(q, q))] = 0.5 * occ[static_cast<std::size_t>(q)];
  if (coulomb_only) {
    for (double& p : Pa) p *= 2.0;
    nddo_fock_j_supermatrix(J.data(), Pa.data(), V, n);
    std::fill(K.begin(), K.end(), 0.0);
  } else {
    nddo_fock_jk_supermatrix(J.data(), K.data(), K.data(), Pa.data(), Pa.data(), V, n);
  }
  for (std::size_t q = 0; q < nh; ++q) F[q] += J[q] + K[q];
  Vec X(nn), U(nn);
  nddo_orthonormalise_sets(X.data(), S, s.n_o, s.n_v, s.atom_of_function.data());
  nddo_congruence_transform(F.data(), X.data(), n);
  eig_sym(F.data(), U.data(), e, n);
  mm(C, X.data(), U.data(), n);
  nddo_guess_orthonormalize(C, C, S, s.n_o, s.n_v);
}

nddo_rotation_scf_args scf_args(const Setup& s, FittedMatrices& m, nddo_serial_result& r,
                                double* Pp, double* G, double* C, double* e, int n) {
  nddo_rotation_scf_args a;
  a.V = m.V.data();
  a.blocks = m.blocks();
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
  const Vec Pd = dense_serial_driver(Pp.data(), n), Gd = dense_serial_driver(G.data(), n), Hd = dense_serial_driver(m.H.data(), n),
            Sd = dense_serial_driver(m.S.data(), n);
  const Vec& X = m.X;
  const Vec& occ = m.occ;
  Vec T1(nn), T2(nn), dEdX(nn), P(nh);
  mm(T1.data(), X.data(), Pd.data(), n);               // X P'
  mm(dEdX.data(), Hd.data(), T1.data(), n, 2.0);       // 2 H X P'
  mat_mult_blocked(T1.data(), X.data(), P.data(), n, n, n, 1.0, 0.0, 1, -1, 0); // P = X P' X^T
  // dE/dP0 = -G: through C, -S N S C G; directly through S,
  // -1/2 (N S C G C^T + C G C^T S N).
  mm(T1.data(), Sd.data(), X.data(), n);               // S C
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) T1[static_cast<std::size_t>(i + i64{n} * j)] *= occ[static_cast<std::size_t>(i)];
  mm(T2.data(), Sd.data(), T1.data(), n);              // S N S C
  mm(dEdX.data(), T2.data(), Gd.data(), n, -1.0, 1.0);
  Vec WS(nh), XG(nn), XGXt(nn), SM(nn);
  m.factors->adjoint(WS.data(), dEdX.data());
  mm(XG.data(), X.data(), Gd.data(), n);
  mat_mult_blocked(XG.data(), X.data(), XGXt.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  mm(SM.data(), Sd.data(), XGXt.data(), n);            // S (C G C^T)
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // N S M + M S N at (i, j), M = C G C^T symmetric.
      const double a1 = occ[static_cast<std::size_t>(i)] * SM[static_cast<std::size_t>(i + i64{n} * j)];
      const double a2 = SM[static_cast<std::size_t>(j + i64{n} * i)] * occ[static_cast<std::size_t>(j)];
      WS[static_cast<std::size_t>(pk_serial_driver(i, j))] -= 0.5 * (a1 + a2);
    }
  if (m.gaussian) {
    const nddo_atom_type_rec* const* atoms = s.f.element.data();
    nddo_gauss_overlap_gradient(WS.data(), r.gradient.data(), in.coords, atoms, in.natom, m.with_v);
    nddo_core_hamiltonian_gradient(m.x, P.data(), r.gradient.data(), in.coords, atoms,
                                   m.all_centres, in.natom, m.with_v);
    if (m.xc) xc_on_hamiltonian_gradient(s, &m.pbe, m.xc_order, P.data(), nullptr, r.gradient.data());
    nddo_mbe_gradient(nullptr, m.V.data(), r.gradient.data(), mbe_args(s, m, m.order, m.vlevel, 0));
    return;
  }
  nddo_overlap_gradient(WS.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  nddo_one_electron_gradient(P.data(), r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  // The fitted source keeps V by atom pairs (fitted_matrices).
  nddo_eri_supermatrix_gradient_blocks(m.V.data(), m.eri, r.gradient.data(), in.coords, in.Z,
                                       in.data, in.natom,
                                       m.eri_kept.empty() ? nullptr : m.eri_kept.data());
}

// Core moments and gradient of the many-body variants: the cores' moments,
// the core repulsion less the model densities' interactions, and the
// electronic moments of all blocks of P (o and v) or, over the o functions
// alone, the one-centre moments of the density change P' - 2 P0.
void gaussian_mbe_moments(const Setup& s, const FittedMatrices& m, const Vec& Pp,
                          nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  const int n = s.n;
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  nddo_atomic_density_gradient(r.gradient.data(), in.coords, atoms, in.natom, m.x);
  if (m.split_v == 0) {
    Vec dP(nh);
    for (std::size_t q = 0; q < nh; ++q) dP[q] = Pp[q] - 2.0 * m.P0[q];
    std::fill(r.moments, r.moments + 9, 0.0);
    nddo_gauss_density_moments(dP.data(), r.moments, in.coords, atoms, in.natom, 0, 0);
    return;
  }
  // P = X P' X^T over all functions.
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const Vec Pd = dense_serial_driver(Pp.data(), n);
  Vec T1(nn), P(nh);
  mm(T1.data(), m.X.data(), Pd.data(), n);
  mat_mult_blocked(T1.data(), m.X.data(), P.data(), n, n, n, 1.0, 0.0, 1, -1, 0);
  nddo_gauss_density_moments(P.data(), r.moments, in.coords, atoms, in.natom, m.with_v, 1);
}

// SCF in the orthonormal basis: split_v = 0 orthonormalises all functions
// as one set (variants 3 and 16), split_v = n_v the o functions first and
// the v functions against them (variants 5 and 10). The matrices are the
// fitted ones unless given.
void fitted_scf(const Setup& s, nddo_serial_result& r, int split_v,
                FittedMatrices* given = nullptr) {
  const nddo_serial_input& in = s.in;
  const int n = s.n;
  FittedMatrices m = given ? std::move(*given) : fitted_matrices(s, split_v);
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0), Pp(nh), G(nh);
  Vec Co;
  if (m.gaussian && input_orbitals(s, Co)) {
    // Atom-function orbitals c in the orthonormal basis: X^-1 c = X^T S c.
    Vec T(static_cast<std::size_t>(n) * n);
    embed_orbitals(T.data(), Co, s.n_o, n);
    Vec SC(T.size());
    mat_mult_blocked(m.S.data(), T.data(), SC.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(m.X.data(), SC.data(), C.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  } else {
    starting_orbitals(C.data(), e.data(), m.Hp, split_v > 0 ? s.n_o : n, n);
  }
  nddo_rotation_scf_args a = scf_args(s, m, r, Pp.data(), G.data(), C.data(), e.data(), n);
  if (in.natom == 1 && split_v == 0) a.limit = 1;
  nddo_scf_rotation_orthonormal(a);
  if (m.gaussian) gaussian_mbe_moments(s, m, Pp, r);
  else nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  if (in.level >= 2) fitted_gradient(s, m, Pp, G, r);
}

// SCF over the o functions with the v functions to second order in the
// orthonormal basis (variants 4 and 13): the SCF, the second-order energy,
// and for the gradient the orbital response that makes the sum stationary.
// The matrices are the fitted ones unless given.
void fitted_scf_second_order(const Setup& s, nddo_serial_result& r,
                             FittedMatrices* given = nullptr) {
  const nddo_serial_input& in = s.in;
  const int n = s.n, n_o = s.n_o;
  FittedMatrices m = given ? std::move(*given) : fitted_matrices(s, s.n_v);
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec C(static_cast<std::size_t>(n_o) * n_o, 0.0), e(static_cast<std::size_t>(n), 0.0);
  Vec Pp(nh, 0.0), G(nh, 0.0);
  if (m.gaussian && input_orbitals(s, C))
    nddo_guess_orthonormalize(C.data(), C.data(), m.S.data(), n_o, 0);
  else
    starting_orbitals(C.data(), e.data(), m.Hp, n_o, n_o);
  nddo_rotation_scf_args a = scf_args(s, m, r, Pp.data(), G.data(), C.data(), e.data(), n_o);
  a.final_outputs = 0;
  if (in.natom == 1) a.limit = 1;
  nddo_scf_rotation_orthonormal(a);
  Vec Da(nh), Db(nh), D2(nh), Lc(static_cast<std::size_t>(n_o) * n_o);
  nddo_second_order_args p;
  p.V = m.V.data();
  p.blocks = m.blocks();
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
  if (!m.gaussian) nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
  if (in.level < 2 && !m.gaussian) return;
  nddo_zvector_args z;
  z.V = m.V.data();
  z.blocks = m.blocks();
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
  if (m.gaussian) gaussian_mbe_moments(s, m, Pp, r);
  if (in.level >= 2) fitted_gradient(s, m, Pp, G, r);
}

// SCF with the exact integrals over the Gaussian atom functions: over the o
// and v functions (variant 9, with_v 1) or over the o functions alone
// (variant 14, which refuses a record with v functions): Hartree-Fock in
// the atom functions, the constant energies E0 and the core repulsion
// added. With df not 0 the PBE expansion about the atomic densities joins
// the Coulomb-only model.
// The arguments of an overlap-scheme SCF over all n functions of the job
// that every caller shares; outputs, print and counters are the caller's.
nddo_rotation_scf_args overlap_scf_args(const Setup& s, Vec& V, const Vec& H, const Vec& S, Vec& P,
                                        Vec& C, Vec& e, double* E, bool coulomb_only) {
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.S = S.data();
  a.P_total = P.data();
  a.C = C.data();
  a.e = e.data();
  a.E = E;
  a.na = s.na;
  a.nb = s.nb;
  a.n = s.n;
  a.natom = s.in.natom;
  a.coulomb_only = coulomb_only ? 1 : 0;
  a.limit = s.in.limit;
  return a;
}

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
  // Over the o functions (variant 14) the expansion may be the many-body
  // sum of order nr[1]; variant 9 takes the molecule's grid.
  const int xc_order = with_v ? 0 : atoms[0]->nr[1];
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
    xc_on_hamiltonian(s, &pbe, xc_order, &r.energy, H.data(), V.data());
  }
  nddo_gauss_dipole_matrices(D.data(), in.coords, atoms, in.natom, with_v);
  if (in.field)
    for (int c = 0; c < 3; ++c)
      for (std::size_t q = 0; q < nh; ++q) H[q] -= in.field[c] * D[c * nh + q];
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0);
  Vec Co;
  if (input_orbitals(s, Co)) {
    embed_orbitals(C.data(), Co, s.n_o, n);
    nddo_guess_orthonormalize(C.data(), C.data(), S.data(), s.n_o, n - s.n_o);
  } else {
    atomic_density_start(s, S.data(), H.data(), V.data(), xc, C.data(), e.data());
  }
  nddo_rotation_scf_args a = overlap_scf_args(s, V, H, S, P, C, e, &r.energy, xc);
  a.Ws = Ws.data();
  a.first = s.f.first_o.data();
  a.unconverged = &r.unconverged;
  a.final_outputs = 1;
  a.print = in.print;
  nddo_scf_rotation_overlap(a);
  // Core moments and gradient, then the electronic dipole from traces.
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  for (int c = 0; c < 3; ++c) {
    double t = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        t += (i == j ? 1.0 : 2.0) * P[static_cast<std::size_t>(pk_serial_driver(i, j))] *
             D[c * nh + static_cast<std::size_t>(pk_serial_driver(i, j))];
    r.moments[c] -= t;
  }
  if (in.level < 2) return;
  nddo_gauss_overlap_gradient(Ws.data(), r.gradient.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_kinetic_gradient(P.data(), r.gradient.data(), in.coords, atoms, in.natom, with_v);
  nddo_gauss_potential_matrix_grad(P.data(), r.gradient.data(), in.coords, atoms, in.natom,
                                   with_v);
  nddo_eri_full_packed_grad(V.data(), r.gradient.data(), in.coords, atoms, in.natom, k);
  if (xc) xc_on_hamiltonian_gradient(s, &pbe, xc_order, P.data(), V.data(), r.gradient.data());
}

// Starting orbitals of the SCF over the o functions: the eigenvectors of
// X H X over the o functions, X = S^-1/2 (orbital k at C + k n_o, in the
// basis the overlap scheme of the SCF works in).
void core_start(const Setup& s, const double* S, const double* H, double* C, double* e) {
  const int n_o = s.n_o;
  const std::size_t nh_o = static_cast<std::size_t>(i64{n_o} * (n_o + 1) / 2);
  Vec X(static_cast<std::size_t>(n_o) * n_o), A(H, H + nh_o);
  nddo_orthonormalise_sets(X.data(), S, n_o, 0, s.atom_of_function.data());
  nddo_congruence_transform(A.data(), X.data(), n_o);
  if (s.in.natom == 1) eig_jacobi(A.data(), C, e, n_o, 0);
  else eig_sym(A.data(), C, e, n_o);
}

// Packed trace tr(P D) over both triangles.
double packed_trace(const double* P, const double* D, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * P[pk_serial_driver(i, j)] * D[pk_serial_driver(i, j)];
  return t;
}

// SCF over the o functions with the exact integrals over the Gaussian atom
// functions, then the v functions to second order (variants 11 and 12):
// the v functions enter the integrals up to vlevel at a time (2 or 1), the
// second-order energy couples the occupied orbitals to the empty o orbitals
// and the v functions (vo = 3 and above 4: open-shell form), to the v
// functions with spin-averaged Fock levels (vo = 2), or to the v functions
// with levels of the one-electron matrix over the atomic potentials
// (variant 12). The gradient runs through the orbital response of the SCF
// to the second-order energy and the derivatives through S^-1/2 of the o
// functions and the projection of the v functions.
void gaussian_scf_second_order(const Setup& s, nddo_serial_result& r, int variant) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  const int n = s.n, n_o = s.n_o, n_v = s.n_v;
  const int vo = atoms[0]->vo;
  const int vlevel = variant == 12 ? 1 : 2;
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(n) * n;
  Vec S(nh), H(nh, 0.0), V(static_cast<std::size_t>(s.NR)), D(3 * nh), Hc;
  nddo_core_repulsion_energy(&r.energy, in.coords, in.field, atoms, in.natom);
  nddo_gauss_overlap_matrix(S.data(), in.coords, atoms, in.natom, 1);
  nddo_gauss_kinetic_matrix(H.data(), in.coords, atoms, in.natom, 1);
  nddo_gauss_potential_matrix(H.data(), in.coords, atoms, in.natom, 1);
  if (variant == 12) {
    Hc.assign(nh, 0.0);
    nddo_core_hamiltonian(Hc.data(), in.coords, atoms, 1, in.natom, 1, 1.0);
  }
  nddo_eri_full_packed(V.data(), in.coords, atoms, in.natom, vlevel);
  nddo_gauss_dipole_matrices(D.data(), in.coords, atoms, in.natom, 1);
  if (in.field)
    for (int c = 0; c < 3; ++c)
      for (std::size_t q = 0; q < nh; ++q) H[q] -= in.field[c] * D[c * nh + q];
  Vec X(nn);
  nddo_orthonormalise_sets(X.data(), S.data(), n_o, n_v, s.atom_of_function.data());
  Vec C(static_cast<std::size_t>(n_o) * n_o, 0.0), e(static_cast<std::size_t>(n), 0.0);
  if (input_orbitals(s, C)) nddo_guess_orthonormalize(C.data(), C.data(), S.data(), n_o, 0);
  else core_start(s, S.data(), H.data(), C.data(), e.data());
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.S = S.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &r.energy;
  a.first = s.f.first_o.data();
  a.unconverged = &r.unconverged;
  a.na = s.na;
  a.nb = s.nb;
  a.n = n_o;
  a.natom = in.natom;
  a.limit = in.natom == 1 ? 1 : in.limit;
  a.final_outputs = 0;
  a.print = in.print;
  nddo_scf_rotation_overlap(a);
  Vec Da(nh, 0.0), Db(nh, 0.0), D2(nh, 0.0), Wx(nn, 0.0), Lc(static_cast<std::size_t>(n_o) * n_o, 0.0);
  nddo_second_order_args p;
  p.V = V.data();
  p.H = H.data();
  p.X = X.data();
  p.Wx = Wx.data();
  p.P = variant == 12 ? Hc.data() : nullptr;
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
  p.n_v = n_v;
  p.print = in.print;
  if (variant == 12) nddo_pt2_extra_nonorth(p);
  else if (vo == 2) nddo_pt2_extra_spin(p);
  else nddo_pt2_open(p);
  // The orbital response of the SCF to the second-order energy: relaxed
  // densities, the energy-weighted terms through X, the pair density in V.
  Vec P(nh, 0.0);
  nddo_zvector_args z;
  z.V = V.data();
  z.H = H.data();
  z.P_total = P.data();
  z.Da = Da.data();
  z.Db = Db.data();
  z.A = Lc.data();
  z.M = X.data();
  z.W = Wx.data();
  z.C = C.data();
  z.e = e.data();
  z.na = s.na;
  z.nb = s.nb;
  z.n = n_o;
  z.ne = n_v;
  z.print = in.print;
  nddo_zvector_overlap(z);
  Vec Ws(nh, 0.0);
  nddo_orthonormalise_sets_adjoint(Ws.data(), S.data(), Wx.data(), n_o, n_v,
                                   s.atom_of_function.data());
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  for (int c = 0; c < 3; ++c) r.moments[c] -= packed_trace(P.data(), D.data() + c * nh, n);
  if (in.level < 2) return;
  nddo_gauss_overlap_gradient(Ws.data(), r.gradient.data(), in.coords, atoms, in.natom, 1);
  nddo_gauss_kinetic_gradient(P.data(), r.gradient.data(), in.coords, atoms, in.natom, 1);
  nddo_gauss_potential_matrix_grad(P.data(), r.gradient.data(), in.coords, atoms, in.natom, 1);
  if (variant == 12)
    nddo_core_hamiltonian_gradient(1.0, D2.data(), r.gradient.data(), in.coords, atoms, 1,
                                   in.natom, 1);
  nddo_eri_full_packed_grad(V.data(), r.gradient.data(), in.coords, atoms, in.natom, vlevel);
}

// The first start of the unit-metric many-body SCF (n x n, orbital k at
// C + k n): the input orbitals when the job gives them, else the
// eigenvectors of the Hueckel-type matrix over the o functions (bf not 0)
// or the unit matrix, embedded in the unit matrix over all functions.
void mbe_first_start(const Setup& s, Vec& C, const char** name) {
  const int n = s.n, n_o = s.n_o;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  Vec Co;
  if (input_orbitals(s, Co)) {
    *name = "input orbitals";
  } else if (atoms[0]->bf != 0 && n_o > 0) {
    *name = "Hueckel orbitals";
    Vec A(static_cast<std::size_t>(i64{n_o} * (n_o + 1) / 2), 0.0), w(static_cast<std::size_t>(n_o));
    nddo_huckel_matrix(A.data(), s.in.coords, atoms, s.in.natom);
    Co.assign(static_cast<std::size_t>(n_o) * n_o, 0.0);
    if (s.in.natom == 1) eig_jacobi(A.data(), Co.data(), w.data(), n_o, 0);
    else eig_sym(A.data(), Co.data(), w.data(), n_o);
  } else {
    *name = "unit matrix";
    Co.assign(static_cast<std::size_t>(n_o) * n_o, 0.0);
    for (int q = 0; q < n_o; ++q) Co[static_cast<std::size_t>(i64{q} * n_o + q)] = 1.0;
  }
  C.resize(static_cast<std::size_t>(n) * n);
  embed_orbitals(C.data(), Co, n_o, n);
}

// Starting orbitals (C, n x n) of the unit-metric many-body SCF that lead
// to its lowest state. An SCF state can be a minimum over every orbital
// rotation and still lie above the ground state (a distorted H4 in four
// functions has one 8 mhartree up), so which minimum a descent reaches
// depends on its start and no curvature test at the end finds it. The
// SCF therefore descends silently from the first start and from the
// atoms' densities, and the orbitals of the lower end start the run that
// gives the result, which then ends in a step or two.
void lowest_mbe_start(const Setup& s, const Vec& S, const Vec& H, Vec& V, bool coulomb_only,
                      double E0, Vec& C) {
  const int n = s.n;
  const nddo_serial_input& in = s.in;
  struct Trial {
    const char* name;
    Vec C;
    double E;
  };
  Trial trials[2];
  mbe_first_start(s, trials[0].C, &trials[0].name);
  trials[1].name = "atoms' densities";
  trials[1].C.assign(static_cast<std::size_t>(n) * n, 0.0);
  Vec e(static_cast<std::size_t>(n), 0.0), P(static_cast<std::size_t>(s.NH), 0.0);
  atomic_density_start(s, S.data(), H.data(), V.data(), coulomb_only, trials[1].C.data(), e.data());
  for (Trial& t : trials) {
    t.E = E0;
    nddo_rotation_scf_args a = overlap_scf_args(s, V, H, S, P, t.C, e, &t.E, coulomb_only);
    a.final_outputs = 0;
    a.print = 0;
    nddo_scf_rotation_overlap(a);
  }
  const Trial& best = trials[1].E < trials[0].E ? trials[1] : trials[0];
  if (in.print)
    for (const Trial& t : trials)
      std::printf(" SCF from the %s: E=%18.12lf%s\n", t.name, t.E,
                  &t == &best ? " (kept)" : "");
  C = best.C;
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
  report_truncated_order(order, in.natom, with_v ? 8 : 17);
  const int n = s.n;
  const int df = atoms[0]->df;
  functional_rec pbe;
  if (df) nddo_xc_pbe_functional(&pbe);
  if (s.NR > kMaxSupermatrix) {
    std::printf("\n NDDO: %d functions need a two-electron supermatrix of %lld doubles;"
                " the serial job takes at most %lld\n",
                n, static_cast<long long>(s.NR), static_cast<long long>(kMaxSupermatrix));
    run_abort();
  }
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  Vec S(nh, 0.0), H(nh, 0.0), V(static_cast<std::size_t>(s.NR)), D(3 * nh), P(nh, 0.0);
  for (int q = 0; q < n; ++q) S[static_cast<std::size_t>(pk_serial_driver(q, q))] = 1.0;
  nddo_mbe_args mb;
  mb.coords = in.coords;
  mb.atoms = atoms;
  mb.n = in.natom;
  mb.k = order;
  mb.vlimit = with_v ? 4 : 0;
  mb.mode = 0;
  mb.functional = df ? &pbe : nullptr;
  mb.tol = in.xc_tol;
  nddo_mbe_hamiltonian(&r.energy, H.data(), V.data(), mb);
  Vec C(static_cast<std::size_t>(n) * n, 0.0), e(static_cast<std::size_t>(n), 0.0);
  lowest_mbe_start(s, S, H, V, df != 0, r.energy, C);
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
  a.coulomb_only = df ? 1 : 0;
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
          t += (i == j ? 1.0 : 2.0) * P[static_cast<std::size_t>(pk_serial_driver(i, j))] *
               D[c * nh + static_cast<std::size_t>(pk_serial_driver(i, j))];
    r.moments[c] -= t;
  }
  if (in.level < 2) return;
  nddo_mbe_gradient(P.data(), V.data(), r.gradient.data(), mb);
}

// Packed one-shot density 2 C_d C_d^T + C_s C_s^T (orbital k at C + k n).
Vec one_shot_density(const double* C, int n, int na, int nb) {
  Vec P(static_cast<std::size_t>(i64{n} * (n + 1) / 2), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int k = 0; k < na; ++k)
        v += (k < nb ? 2.0 : 1.0) * C[i64{k} * n + i] * C[i64{k} * n + j];
      P[static_cast<std::size_t>(pk_serial_driver(i, j))] = v;
    }
  return P;
}

double orbital_sum(const double* e, int na, int nb) {
  double E = 0.0;
  for (int k = 0; k < nb; ++k) E += 2.0 * e[k];
  for (int k = nb; k < na; ++k) E += e[k];
  return E;
}

// Gaussian one-shot with overlap (variant 6): the orbital energies of the
// one-electron matrix over the atomic potentials in the S^-1/2 basis of
// the o functions, the interaction of the atomic model densities taken
// out of the constant energy. The moments are the one-centre moments of
// the density change against the atomic densities.
void gaussian_one_shot(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  refuse_v_functions(s, 6, "the one-shot model with overlap");
  const int n = s.n;
  const int df = atoms[0]->df, nr1 = atoms[0]->nr[1];
  const double x = df != 0 ? 0.0 : 1.0;
  const int all_centres = df == 0 || nr1 != 2 ? 1 : 0;
  functional_rec pbe;
  if (df) nddo_xc_pbe_functional(&pbe);
  const std::size_t nh = static_cast<std::size_t>(s.NH), nn = static_cast<std::size_t>(n) * n;
  nddo_core_repulsion_energy(&r.energy, in.coords, nullptr, atoms, in.natom);
  nddo_atomic_density_energy(&r.energy, in.coords, atoms, in.natom, x);
  Vec occ(static_cast<std::size_t>(n), 0.0), S(nh), H(nh), X(nn), Hp(nh), P0(nh);
  nddo_spherical_occupations(occ.data(), atoms, in.natom);
  nddo_gauss_overlap_matrix(S.data(), in.coords, atoms, in.natom, 0);
  nddo_core_hamiltonian(H.data(), in.coords, atoms, all_centres, in.natom, 0, x);
  if (df) xc_on_hamiltonian(s, &pbe, nr1, &r.energy, H.data(), nullptr);
  nddo_orthonormalise_sets(X.data(), S.data(), n, 0, s.atom_of_function.data());
  nddo_to_orthonormal_basis(Hp.data(), P0.data(), S.data(), H.data(), occ.data(), X.data(), n);
  Vec A = Hp, C(nn), e(static_cast<std::size_t>(n));
  if (in.natom == 1) eig_jacobi(A.data(), C.data(), e.data(), n, 0);
  else eig_sym(A.data(), C.data(), e.data(), n);
  r.energy += orbital_sum(e.data(), s.na, s.nb);
  const Vec Pp = one_shot_density(C.data(), n, s.na, s.nb);
  if (in.print) print_orbitals(e.data(), C.data(), n);
  // P = X P' X^T and dE/dX = 2 H X P' (G = 0: the reference density does
  // not enter a one-shot energy).
  Vec P(nh), W(nn, 0.0), Ws(nh, 0.0), zero(nh, 0.0);
  nddo_from_orthonormal_basis(P.data(), S.data(), H.data(), W.data(), X.data(), Pp.data(),
                              P0.data(), zero.data(), n);
  nddo_orthonormalise_sets_adjoint(Ws.data(), S.data(), W.data(), n, 0, s.atom_of_function.data());
  nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, atoms, in.natom);
  nddo_atomic_density_gradient(r.gradient.data(), in.coords, atoms, in.natom, x);
  Vec dP(nh);
  for (std::size_t q = 0; q < nh; ++q) dP[q] = Pp[q] - 2.0 * P0[q];
  std::fill(r.moments, r.moments + 9, 0.0);
  nddo_gauss_density_moments(dP.data(), r.moments, in.coords, atoms, in.natom, 0, 0);
  if (in.level < 2) return;
  nddo_gauss_overlap_gradient(Ws.data(), r.gradient.data(), in.coords, atoms, in.natom, 0);
  nddo_core_hamiltonian_gradient(x, P.data(), r.gradient.data(), in.coords, atoms, all_centres,
                                 in.natom, 0);
  if (df) xc_on_hamiltonian_gradient(s, &pbe, nr1, P.data(), nullptr, r.gradient.data());
}

// Gaussian one-shot over the two-body expansion with a unit metric
// (variant 7): the orbital energies of the one-electron matrix of the
// subset Hamiltonians of all atom pairs, shifted to the atomic reference
// densities. Moments stay zero.
void gaussian_two_body_one_shot(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  const int n = s.n;
  functional_rec pbe;
  nddo_mbe_args mb;
  mb.coords = in.coords;
  mb.atoms = atoms;
  mb.n = in.natom;
  mb.k = 2;
  mb.vlimit = 4;
  mb.mode = 1;
  if (atoms[0]->df != 0) {
    nddo_xc_pbe_functional(&pbe);
    mb.functional = &pbe;
    mb.tol = in.xc_tol;
  }
  Vec H(static_cast<std::size_t>(s.NH), 0.0), C(static_cast<std::size_t>(n) * n),
      e(static_cast<std::size_t>(n));
  nddo_mbe_hamiltonian(&r.energy, H.data(), nullptr, mb);
  eig_sym(H.data(), C.data(), e.data(), n);
  r.energy += orbital_sum(e.data(), s.na, s.nb);
  const Vec P = one_shot_density(C.data(), n, s.na, s.nb);
  if (in.print) print_orbitals(e.data(), C.data(), n);
  if (in.level < 2) return;
  nddo_mbe_gradient(P.data(), nullptr, r.gradient.data(), mb);
}

// SCF over the o functions with the atom-block two-electron model (variant
// 15): its integral builder is not part of this version, so the variant
// stops there with the builder's message.
void gaussian_atom_block_scf(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  nddo_core_repulsion_energy(&r.energy, in.coords, in.field, atoms, in.natom);
  std::printf("\n NDDO: the SCF over the atom-block model (variant 15) needs its two-electron"
              " rows\n");
  std::fflush(stdout);
  nddo_eri_onecentre_rows(nullptr, in.coords, atoms, in.natom);
  run_abort(); // not reached: the builder stops the run
}

void print_packed(const double* A, int n) {
  const Vec D = dense_serial_driver(A, n);
  out_print_matrix(D.data(), n, n, 0);
}

// The fitted overlap and one-electron matrices against those over the
// Gaussian functions (variant 2): prints the Gaussian matrix and the
// difference with its largest element for each. The comparison forms no
// energy, moments or gradient (all zero).
void compare_fitted_gaussian(const Setup& s, nddo_serial_result& r) {
  const nddo_serial_input& in = s.in;
  const nddo_atom_type_rec* const* atoms = s.f.element.data();
  const int n = s.n;
  const std::size_t nh = static_cast<std::size_t>(s.NH);
  const double x = atoms[0]->df != 0 ? 0.0 : 1.0;
  Vec A(nh), B(nh);
  auto difference = [&] {
    double big = 0.0;
    for (std::size_t q = 0; q < nh; ++q) {
      B[q] -= A[q];
      big = std::max(big, std::fabs(B[q]));
    }
    std::printf("max=%12.10lf:\n", big);
    print_packed(B.data(), n);
    return big;
  };
  nddo_gauss_overlap_matrix(A.data(), in.coords, atoms, in.natom, 1);
  std::printf("S:\n");
  print_packed(A.data(), n);
  nddo_overlap_matrix(B.data(), in.coords, in.Z, in.data, in.natom);
  r.comparison[0] = difference();
  // Over all functions, like the fitted matrix it is compared with.
  nddo_core_hamiltonian(A.data(), in.coords, atoms, 1, in.natom, 1, x);
  std::printf("H:\n");
  print_packed(A.data(), n);
  nddo_one_electron_matrix(B.data(), in.coords, in.Z, in.data, in.natom);
  r.comparison[1] = difference();
  std::printf("\n NDDO: variant 2 compares matrices only and computes no energy\n");
  r.energy = 0.0;
}

// Switches of the data file that select none of the model variants.
[[noreturn]] void no_variant(const nddo_atom_type_rec& sw) {
  std::printf("\n NDDO: the switches eq=%d vo=%d bf=%d nr=%d,%d s=%d of the group $nddo select no model"
              " variant (docs/models.md lists them)\n",
              sw.eq, sw.vo, sw.bf, sw.nr[0], sw.nr[1], sw.s);
  std::fflush(stdout);
  run_abort();
}

} // namespace

namespace {

// Every element's electrons of each l must fit the functions of that l
// the SCF spans: the o functions alone in the variants that add the v
// functions only to second order (4, 11, 12, 13), else the o and v
// functions. An element whose electrons spill over (say oxygen with its 1s
// as the o function and its 2s pair in the v function under a second-order
// variant) would leave occupied shells to the second-order energy, which
// then runs far below the variational answer.
void require_electrons_fit(const Setup& s, int variant) {
  const bool v_in_scf = variant != 4 && variant != 11 && variant != 12 && variant != 13;
  for (int a = 0; a < s.in.natom; ++a) {
    const nddo_atom_type_rec* e = s.f.element[static_cast<std::size_t>(a)];
    for (int l = 0; l <= std::min(e->L, 3); ++l) {
      const int sets = 1 + (v_in_scf && l <= e->Lv ? 1 : 0);
      const int room = 2 * (2 * l + 1) * sets;
      if (e->ne[l] <= room) continue;
      std::printf("\n NDDO: element %s puts %d electrons of l=%d into %s that hold %d"
                  " (variant %d)\n",
                  mol_element_symbol(e->Z), e->ne[l], l,
                  sets == 2 ? "its o and v functions" : "its o functions", room, variant);
      run_abort();
    }
  }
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

bool nddo_variant_reads_field(int variant) {
  return variant == 9 || variant == 11 || variant == 12 || variant == 14 || variant == 15;
}

bool nddo_variant_gives_moments(int variant) {
  return variant >= 6 && variant != 7;
}

bool nddo_stored_switches(int z, nddo_switches* out) {
  if (z < 0 || z > NDDO_MAX_Z ||
      rec_size(rec::nddo_data) < static_cast<i64>(sizeof(nddo_data_rec)))
    return false;
  int type = -1;
  rec_read(rec::nddo_data, static_cast<i64>(offsetof(nddo_data_rec, type_of_Z) + sizeof(int) * z),
           &type, sizeof type);
  if (type < 0 || type >= NDDO_MAX_TYPES) return false;
  const i64 block = static_cast<i64>(offsetof(nddo_data_rec, atom_type) +
                                     sizeof(nddo_atom_type_rec) * static_cast<std::size_t>(type));
  // eq, df, vo, bf, nr[0], nr[1] and s lie one after another.
  static_assert(offsetof(nddo_atom_type_rec, s) ==
                offsetof(nddo_atom_type_rec, eq) + 6 * sizeof(int));
  int v[7] = {};
  rec_read(rec::nddo_data, block + static_cast<i64>(offsetof(nddo_atom_type_rec, eq)), v, sizeof v);
  out->eq = v[0];
  out->df = v[1];
  out->vo = v[2];
  out->bf = v[3];
  out->nr[0] = v[4];
  out->nr[1] = v[5];
  out->s = v[6];
  out->variant = nddo_select_variant(out->bf, out->eq, out->s, out->vo, out->nr[0]);
  return true;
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
    // The core terms alone: fitted, or the point cores with their moments.
    if (sw.bf != 0) {
      nddo_core_repulsion_energy(&r.energy, in.coords, nullptr, s.f.element.data(), in.natom);
      nddo_core_repulsion_gradient(r.gradient.data(), r.moments, in.coords, s.f.element.data(),
                                   in.natom);
    } else {
      r.energy = nddo_core_energy_fitted(in.coords, in.Z, in.data, in.natom);
      nddo_core_gradient_fitted(r.gradient.data(), in.coords, in.Z, in.data, in.natom);
    }
    return r;
  }
  r.variant = nddo_select_variant(sw.bf, sw.eq, sw.s, sw.vo, sw.nr[0]);
  if (r.variant != 0) refuse_field(in, r.variant);
  require_electrons_fit(s, r.variant);
  // The fitted variants start from the fitted core energy; the Gaussian
  // ones set their own constant energy.
  if (r.variant >= 1 && r.variant <= 5)
    r.energy = nddo_core_energy_fitted(in.coords, in.Z, in.data, in.natom);
  switch (r.variant) {
  case 1: one_shot(s, r); break;
  case 2: compare_fitted_gaussian(s, r); break;
  case 3: fitted_scf(s, r, 0); break;
  case 4: fitted_scf_second_order(s, r); break;
  case 5: fitted_scf(s, r, s.n_v); break;
  case 6: gaussian_one_shot(s, r); break;
  case 7: gaussian_two_body_one_shot(s, r); break;
  case 8: gaussian_mbe_scf(s, r, sw.nr[0], 1); break;
  case 9: gaussian_scf(s, r, 1); break;
  case 10: {
    FittedMatrices m = gaussian_mbe_matrices(s, r, 10, s.n_v, 4, 1);
    fitted_scf(s, r, s.n_v, &m);
    break;
  }
  case 11: gaussian_scf_second_order(s, r, 11); break;
  case 12: gaussian_scf_second_order(s, r, 12); break;
  case 13: {
    FittedMatrices m = gaussian_mbe_matrices(s, r, 13, s.n_v, 1, 1);
    fitted_scf_second_order(s, r, &m);
    break;
  }
  case 14: gaussian_scf(s, r, 0); break;
  case 15: gaussian_atom_block_scf(s, r); break;
  case 16: {
    refuse_v_functions(s, 16, "the many-body SCF over the o functions with overlap");
    const int all_centres = sw.df == 0 || sw.nr[1] != 2 ? 1 : 0;
    FittedMatrices m = gaussian_mbe_matrices(s, r, 16, 0, 0, all_centres);
    fitted_scf(s, r, 0, &m);
    break;
  }
  case 17: gaussian_mbe_scf(s, r, sw.nr[0], 0); break;
  default: no_variant(sw);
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
  // Read in place from a store in memory, else copied out of the files.
  const nddo_data_rec* data = rec_view_as(rec::nddo_data, 1);
  std::unique_ptr<nddo_data_rec> copy;
  if (!data) {
    copy = std::make_unique_for_overwrite<nddo_data_rec>();
    rec_read_as(rec::nddo_data, copy.get(), 1);
    data = copy.get();
  }
  nddo_serial_input in;
  in.natom = mol->natom;
  in.coords = mol->coords;
  in.Z = mol->z;
  in.charge = mol->frag_charge[0];
  in.multiplicity = mol->frag_mult[0];
  in.data = data;
  in.level = mode == 0 ? 1 : 2;
  in.print = mode == 0 ? 2 : 1;
  // The homogeneous field of the job (record "field"), which the exact
  // Gaussian SCFs take.
  double field[3] = {0.0, 0.0, 0.0};
  if (rec_exists(rec::field)) rec_read_as(rec::field, field, 3);
  in.field = field;
  // The input orbitals (group `ce`) over the minimal basis: the leading m x m
  // values of the nc x nc table, read only where a self-consistent Gaussian
  // variant takes a start (the default table of (16 N)^2 zeros is large).
  std::vector<double> guess;
  const nddo_function_layout layout = nddo_layout(data, mol->z, mol->natom);
  if (mol->natom > 0 && data->atom_type[layout.type[0]].eq != 0 && rec_exists(rec::guess_nc) &&
      rec_exists(rec::guess_Ca)) {
    int nc = 0;
    rec_read_as(rec::guess_nc, &nc, 1);
    i64 m = 0;
    for (int a = 0; a < mol->natom; ++a) {
      const i64 t = nddo_minimal_lmax(mol->z[a]);
      m += (t + 1) * (t + 1);
    }
    if (nc > 0) {
      guess.resize(static_cast<std::size_t>(std::min(m * m, i64{nc} * nc)));
      rec_read_as(rec::guess_Ca, guess.data(), static_cast<i64>(guess.size()));
      in.guess = guess.data();
      in.guess_count = static_cast<long long>(guess.size());
      in.guess_size = nc;
    }
  }
  const nddo_serial_result r = nddo_serial_driver(in);
  // The comparison variant forms no energy, moments or gradient: it leaves
  // no result records, and a derivative task stops rather than step on
  // zeros.
  if (r.variant == 2) {
    if (mode != 0) {
      std::printf("\n NDDO: the switches bf=0 eq=0 s=1 select the comparison of the fitted and"
                  " Gaussian matrices, which computes no gradient: use task=energy, or a data"
                  " file whose switches select an SCF variant (docs/models.md)\n");
      std::fflush(stdout);
      run_abort();
    }
    std::fflush(stdout);
    mem_stack(mol, 0, -1);
    return;
  }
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
  // Variants that form no moments leave no dipole (their zeros would be
  // reported as one).
  if (nddo_variant_gives_moments(r.variant)) rec_write_as(rec::Dipole, r.moments, 9);
  rec_write_as(rec::Gradient, r.gradient.data(), static_cast<std::int64_t>(r.gradient.size()));
  std::fflush(stdout);
  mem_stack(mol, 0, -1);
}

} // namespace talvero
