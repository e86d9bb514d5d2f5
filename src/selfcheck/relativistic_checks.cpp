// Developer checks of the relativistic one-electron matrices and of the
// two-component Fock and fitted-Coulomb routines.
#include "selfcheck/relativistic_checks.hpp"

#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/relativistic/dirac_spinor_eigen.hpp"
#include "selfcheck/loaded_system.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr double kThreshold = 1e-30;

i64 packed(i64 n) { return n * (n + 1) / 2; }

// Master-only storage: sized on the master, empty (null) elsewhere.
Vec master_vec(i64 n) {
  return run_state.master ? Vec(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0) : Vec();
}
double* ptr(Vec& v) { return v.empty() ? nullptr : v.data(); }

// Exchanges the halves of the n values e and of the n vectors (len doubles
// each) in V, so that the upper half of the spectrum comes first.
void swap_halves(double* e, double* V, int n, i64 len) {
  const int h = n / 2;
  std::rotate(e, e + h, e + n);
  std::rotate(V, V + h * len, V + n * len);
}

// The relativistic one-electron set over N functions: S_L, S_S (packed),
// the dense coupling block T, and V, W, Wz, Wx, Wy (packed; the last three
// antisymmetric).
struct DiracMatrices {
  Vec S, T, V;
};

DiracMatrices dirac_matrices(const basis_rec* basis, const molecule_rec* mol) {
  const i64 N = basis->nf, t = packed(N);
  DiracMatrices m{master_vec(2 * t), master_vec(N * N), master_vec(5 * t)};
  int1e_overlap_rel(ptr(m.S), basis, 2, kThreshold);
  int1e_kinetic_rel(ptr(m.T), basis, 2, kThreshold);
  int1e_nuclear_attraction_rel(ptr(m.V), basis, mol, 5, kThreshold);
  return m;
}

// Spin-free stage: the orthogonaliser X of diag(S_L, S_S) (printing the
// metric ratio), then the solutions C (n vectors of n) and energies e of
// the matrix with blocks V, W - 2 c^2 S_S and T, the upper half first.
void spin_free_solutions(const DiracMatrices& m, int N, double c, Vec& C, Vec& e) {
  const int n = 2 * N;
  const i64 t = packed(N);
  Vec M(static_cast<std::size_t>(packed(n)), 0.0), H(M.size(), 0.0);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = packed(i) + j, qs = packed(N + i) + N + j;
      M[packed(i) + j] = m.S[q];
      M[qs] = m.S[t + q];
      H[packed(i) + j] = m.V[q];
      H[qs] = m.V[t + q] - 2.0 * c * c * m.S[t + q];
    }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) H[packed(N + i) + j] = m.T[j + static_cast<i64>(N) * i];

  C.assign(static_cast<std::size_t>(n) * n, 0.0);
  e.assign(static_cast<std::size_t>(n), 0.0);
  Vec s(static_cast<std::size_t>(n));
  eig_jacobi(M.data(), C.data(), s.data(), n, 0);
  std::printf("s=%6.1e\n", s[0] / s[n - 1]);
  mat_scale_rows_pow(C.data(), s.data(), n, n, 1);

  Vec HX(static_cast<std::size_t>(n) * n), Hp(static_cast<std::size_t>(packed(n)));
  mat_mult_blocked(H.data(), C.data(), HX.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(C.data(), HX.data(), Hp.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_jacobi(Hp.data(), C.data(), e.data(), n, n);
  swap_halves(e.data(), C.data(), n, n);
  std::printf("e:\n");
  out_print_matrix(e.data(), 1, n, 0);
  std::printf("C:\n");
  out_print_matrix(C.data(), n, n, 0);
  std::fflush(stdout);
}

// C^T O C (dense n x n) for the n x n matrix O that holds the packed
// antisymmetric W in its lower-right block.
Vec spin_orbit_block(const double* W, const Vec& C, int N) {
  const int n = 2 * N;
  Vec CS(static_cast<std::size_t>(N) * n), WC(CS.size()), R(static_cast<std::size_t>(n) * n);
  for (int k = 0; k < n; ++k)
    std::copy_n(C.data() + static_cast<i64>(k) * n + N, N, CS.data() + static_cast<i64>(k) * N);
  mat_mult_blocked(W, CS.data(), WC.data(), N, N, n, 1.0, 0.0, 2, 1, 1);
  mat_mult_blocked(CS.data(), WC.data(), R.data(), n, N, n, 1.0, 0.0, -1, 1, 1);
  return R;
}

// The spinor problem of order 2n over the spin-free solutions with spin:
// energies e on both spin diagonals, the z block on the like-spin blocks,
// x and y on the spin-flip block. Vk(j, b) is read in row j and column b of
// the dense blocks (column-major): with this reading a p shell splits into
// the lower j = 1/2 pair and the upper j = 3/2 quartet.
Vec spinor_hamiltonian(const Vec& e, const Vec& Vz, const Vec& Vx, const Vec& Vy, int n) {
  Vec H(static_cast<std::size_t>(2 * packed(2 * n)), 0.0);
  auto at = [&](i64 r, i64 col) { return H.data() + r * (r + 1) + 2 * col; };
  for (int i = 0; i < n; ++i) {
    at(i, i)[0] = e[i];
    at(n + i, n + i)[0] = e[i];
  }
  for (int j = 0; j < n; ++j)
    for (int b = 0; b < n; ++b) {
      const i64 q = static_cast<i64>(b) * n + j;
      if (b < j) {
        at(j, b)[1] = -Vz[q];
        at(n + j, n + b)[1] = Vz[q];
      }
      at(n + j, b)[0] = -Vy[q];
      at(n + j, b)[1] = -Vx[q];
    }
  return H;
}

// a <- max(a, b), a NaN in b kept.
void raise(double& a, double b) {
  if (!(b <= a)) a = b;
}

// The largest magnitude of a packed complex matrix's elements, and of its
// deviation from the real diagonal e.
double diagonal_deviation(const double* F, const double* e, int m, double* largest) {
  double dev = 0.0, big = 0.0;
  for (i64 i = 0; i < m; ++i)
    for (i64 k = 0; k <= i; ++k) {
      const double* z = F + 2 * (packed(i) + k);
      const double re = z[0] - (k == i ? e[i] : 0.0);
      raise(dev, std::hypot(re, z[1]));
      big = std::max(big, std::hypot(z[0], z[1]));
    }
  *largest = big;
  return dev;
}

// Master: Y (packed) = A^H F A for packed Hermitian F and the m vectors of
// A (column k at 2 m k).
void congruence(const double* F, const double* A, double* Y, int m) {
  Vec FA(2 * static_cast<std::size_t>(m) * m);
  mat_cmult_blocked(F, A, FA.data(), m, m, m, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  mat_cmult_blocked(A, FA.data(), Y, m, m, m, 1.0, 0.0, 0.0, 0.0, -1, 1, 0);
}

// Master prints the largest deviation; every process gets 1 when it
// exceeds the tolerance (relative to max(1, scale)), else 0. Collective.
int verdict(double dev, double scale, double tolerance) {
  int status = 0;
  if (run_state.master) {
    std::printf("max=%5.0e\n", dev);
    std::fflush(stdout);
    status = dev <= tolerance * std::max(1.0, scale) ? 0 : 1;  // NaN fails
  }
  message(&status, 1, MSG_INT, 0, 'b');
  return status;
}

} // namespace

void test_dirac_one_electron_spectrum() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const int N = basis->nf, n = 2 * N;
  const DiracMatrices m = dirac_matrices(basis, mol);
  if (run_state.master && N > 0) {
    const i64 t = packed(N);
    Vec C, e;
    spin_free_solutions(m, N, basis->c137, C, e);
    const char* labels[3] = {"Vz:", "Vx:", "Vy:"};
    Vec Vk[3];
    for (int k = 0; k < 3; ++k) {
      Vk[k] = spin_orbit_block(m.V.data() + (2 + k) * t, C, N);
      std::printf("%s\n", labels[k]);
      out_print_matrix(Vk[k].data(), n, n, 0);
    }
    Vec H = spinor_hamiltonian(e, Vk[0], Vk[1], Vk[2], n);
    const int n2 = 2 * n;
    Vec U(2 * static_cast<std::size_t>(n2) * n2, 0.0), w(static_cast<std::size_t>(n2));
    for (int k = 0; k < n; ++k)
      for (int r = 0; r < n; ++r) {
        const double x = C[static_cast<i64>(k) * n + r];
        U[2 * (static_cast<i64>(k) * n2 + r)] = x;
        U[2 * (static_cast<i64>(n + k) * n2 + n + r)] = x;
      }
    eig_jacobi_hermitian(H.data(), U.data(), w.data(), n2, n2);
    swap_halves(w.data(), U.data(), n2, 2 * static_cast<i64>(n2));
    for (int i = 0; i < n2; ++i) {
      std::printf("e(%3d)=%15.8lf\n", i + 1, w[i]);
      mat_cprint(U.data() + 2 * static_cast<i64>(i) * n2, n2, 1, 0);
    }
    std::fflush(stdout);
  }
  mem(mol, 0, -1);
}

int test_spinor_fock_check(double tolerance) {
  const loaded_system sys(rec::Molecule, rec::Basis, rec::Basis2);
  basis_rec* const basis = sys.basis;
  basis_rec* const fit = sys.fit;
  const int m = 2 * basis->nf, nfit = fit->nf;
  const i64 f = packed(m);
  Vec fa = master_vec(nfit), F = master_vec(2 * f), X = master_vec(2 * i64{m} * m),
      e = master_vec(m);
  // The fit coefficients come from an earlier step of the run; without them
  // every process stops here together.
  int present = run_state.master ? rec_exists(rec::fa) : 0;
  message(&present, 1, MSG_INT, 0, 'b');
  if (!present) {
    if (run_state.master)
      std::printf("\n spinor Fock check: no fit coefficients \"%s\" in this run\n",
                  rec::fa.text);
    run_stop_all();
  }
  if (run_state.master && nfit > 0) rec_read_as(rec::fa, fa.data(), nfit);
  int1e_spinor_matrix(basis, ptr(F), kThreshold);
  if (run_state.master) {
    eig_jacobi_hermitian(F.data(), X.data(), e.data(), m, 0);
    mat_cscale_rows_pow(X.data(), e.data(), m, m, 1);
    std::fill(F.begin(), F.end(), 0.0);
  }
  int1e_spinor_matrix2(basis, ptr(F), kThreshold);
  int1e_spinor_potential(ptr(F), basis, sys.mol, kThreshold);
  int2e_coulomb_fit_jmat_spinor(basis, fit, ptr(F), ptr(fa), 1, kThreshold);
  double dev = 0.0, largest = 0.0;
  if (run_state.master) {
    std::printf("F:\n");
    mat_cprint(F.data(), m, 0, 0);
    Vec Fp(2 * static_cast<std::size_t>(f)), G, Fpp(Fp.size());
    congruence(F.data(), X.data(), Fp.data(), m);
    G = Fp;
    eig_hermitian(G.data(), X.data(), e.data(), m);
    congruence(Fp.data(), X.data(), Fpp.data(), m);
    std::printf("F:\n");
    mat_cprint(Fpp.data(), m, 0, 0);
    std::printf("e:\n");
    out_print_matrix(e.data(), m, 1, 0);
    dev = diagonal_deviation(Fpp.data(), e.data(), m, &largest);
  }
  return verdict(dev, largest, tolerance);
}

int scf_df4_run(double tolerance) {
  scf_two_component_test();
  return test_spinor_fock_check(tolerance);
}

int test_spinor_coulomb_fit_check(double tolerance) {
  const loaded_system sys(rec::Molecule, rec::Basis, rec::Basis2);
  basis_rec* const basis = sys.basis;
  basis_rec* const fit = sys.fit;
  const int m = 2 * basis->nf, nfit = fit->nf;
  const i64 f = packed(m);
  Vec unit = master_vec(i64{nfit} * nfit), J = master_vec(2 * f * nfit);
  if (run_state.master)
    for (int P = 0; P < nfit; ++P) unit[static_cast<i64>(P) * nfit + P] = 1.0;
  int2e_coulomb_fit_jmat_spinor(basis, fit, ptr(J), ptr(unit), nfit, kThreshold);

  Vec D = master_vec(4 * f), d = master_vec(2 * i64{nfit}), rows = master_vec(4 * i64{nfit});
  double dev = 0.0, largest = 0.0;
  for (int a = 0; a < std::min(m, 15); ++a)
    for (int j = 0; j <= a; ++j) {
      const i64 q = packed(a) + j;
      const double x = j == a ? 1.0 : 0.5;
      if (run_state.master) {
        std::fill(D.begin(), D.end(), 0.0);
        D[2 * q] = x;
        D[2 * (f + q) + 1] = x;
      }
      int2e_coulomb_fit_rhs_spinor(basis, fit, ptr(D), ptr(d), 2, kThreshold);
      if (!run_state.master) continue;
      for (int P = 0; P < nfit; ++P) {
        const double* JP = J.data() + 2 * f * P;
        for (int s = 0; s < 2; ++s) {
          const double value = d[static_cast<i64>(s) * nfit + P];
          const double ref = mat_cpacked_trace_product(D.data() + 2 * f * s, JP, m);
          raise(dev, std::fabs(value - ref));
          largest = std::max(largest, std::fabs(ref));
          rows[static_cast<i64>(s) * nfit + P] = value;
        }
        rows[2 * i64{nfit} + P] = JP[2 * q];
        rows[3 * i64{nfit} + P] = JP[2 * q + 1];
      }
      std::printf("i,j=%d,%d:\n", j, a);
      out_print_matrix(rows.data(), nfit, 4, 0);
    }
  return verdict(dev, largest, tolerance);
}

} // namespace talvero
