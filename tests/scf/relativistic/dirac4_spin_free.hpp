// Spinor integrals of a spin-free Hamiltonian for tests of the
// four-component SCF: the real non-relativistic matrices in a basis of spin
// orbitals turned by a different random spin rotation on every function, so
// that every matrix is genuinely complex; and water (STO-3G, PBE, plain fit
// metric) run by the program's non-relativistic Kohn-Sham job, with the
// core-Hamiltonian spinors of the rotated basis as starting spinors.
#pragma once

#include "scf/relativistic/dirac4_kernels.hpp"
#include "scf/relativistic/dirac4_scf.hpp"

#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/scf_data.hpp"
#include "test_support.hpp"
#include "dft/record_names.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace talvero::test::dc4 {

using cd = std::complex<double>;
using Vec = std::vector<double>;

// The 2 x 2 spin rotation u_f of every basis function f.
inline std::vector<cd> g_u;

// Position of element (i, j) in a packed triangle, valid only for j <= i; the arguments are not
// swapped here. pk(2, 1) = 4, and pk(n, 0) = n(n+1)/2 doubles as the length of the whole triangle.
inline std::size_t pk(int i, int j) { return static_cast<std::size_t>(i) * (i + 1) / 2 + j; }

// Spinor matrix M' = U^H (M x 1) U of the packed real matrix M (packed
// Hermitian, position i(i+1)/2 + k holding M'(k, i)).
inline void add_spinor_matrix(double* out, const Vec& M, int n) {
  for (int i = 0; i < 2 * n; ++i)
    for (int k = 0; k <= i; ++k) {
      // Spin orbital k is spin k % 2 of function k / 2, so k = 5 is spin 1 of function 2. As k <=
      // i, f never exceeds g.
      const int f = k / 2, t = k % 2, g = i / 2, s = i % 2;
      const double m = f >= g ? M[pk(f, g)] : M[pk(g, f)];
      cd z = 0.0;
      // Element (t, s) of u_f^H u_g, with u_f(a, t) stored at 4f + 2t + a. For f = g the rotations
      // cancel to the unit matrix, so the diagonal keeps the real M(f, f); complex values arise
      // only between different functions.
      for (int a = 0; a < 2; ++a) z += std::conj(g_u[4 * f + 2 * t + a]) * g_u[4 * g + 2 * s + a];
      z *= m;
      // Adds to what is there, so that several operators can be summed into one matrix; a caller
      // that wants the bare matrix must clear it first.
      out[2 * pk(i, k)] += z.real();
      out[2 * pk(i, k) + 1] += z.imag();
    }
}
// Packed real density Re sum_t (U D' U^H)(ft, gt) of a spinor density D'.
inline Vec real_density(const double* D, int n) {
  // Element D'(p, q) in either order: only p <= q is stored, the other half is its conjugate.
  auto d = [&](int p, int q) {
    return p <= q ? cd(D[2 * pk(q, p)], D[2 * pk(q, p) + 1])
                  : std::conj(cd(D[2 * pk(p, q)], D[2 * pk(p, q) + 1]));
  };
  Vec R(pk(n, 0), 0.0);
  for (int f = 0; f < n; ++f)
    for (int g = 0; g <= f; ++g) {
      // Rotates back with the full U on both sides and traces over the original spin t. The trace
      // is what a spin-free operator sees, so contracting R with M gives the same number as D'
      // with M'.
      cd z = 0.0;
      for (int t = 0; t < 2; ++t)
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b)
            z += g_u[4 * f + 2 * a + t] * d(2 * f + a, 2 * g + b) *
                 std::conj(g_u[4 * g + 2 * b + t]);
      // The imaginary part is antisymmetric in f and g and would cancel against any real symmetric
      // matrix, so dropping it loses nothing.
      R[pk(f, g)] = z.real();
    }
  return R;
}
inline basis_rec* mut(const basis_rec* b) { return const_cast<basis_rec*>(b); }
// Matrices exist on the master only; elsewhere the vector is empty and ptr() turns it into a null
// pointer.
inline Vec master_vec(std::size_t n) { return run_state.master ? Vec(n, 0.0) : Vec(); }
inline double* ptr(Vec& v) { return v.empty() ? nullptr : v.data(); }

// Collective, like the wrappers below: every process enters the integral routine, but only the
// master rotates the result. Overwrites out, which holds 2n(2n+1) doubles for n functions.
inline void overlap(const basis_rec* basis, double* out, double thr) {
  Vec S = master_vec(pk(basis->nf, 0));
  int1e_overlap(ptr(S), mut(basis), thr);
  if (run_state.master) {
    std::fill(out, out + 2 * pk(2 * basis->nf, 0), 0.0);
    add_spinor_matrix(out, S, basis->nf);
  }
}
// Overwrites out as overlap does, so it has to come before potential when a core Hamiltonian is
// summed.
inline void kinetic(const basis_rec* basis, double* out, double thr) {
  Vec T = master_vec(pk(basis->nf, 0));
  int1e_kinetic(ptr(T), basis, thr);
  if (run_state.master) {
    std::fill(out, out + 2 * pk(2 * basis->nf, 0), 0.0);
    add_spinor_matrix(out, T, basis->nf);
  }
}
// Adds to out without clearing it, unlike overlap and kinetic.
inline void potential(double* out, const basis_rec* basis, const molecule_rec* mol, double thr) {
  Vec V = master_vec(pk(basis->nf, 0));
  int1e_nuclear_attraction(ptr(V), basis, mol, thr);
  if (run_state.master) add_spinor_matrix(out, V, basis->nf);
}
// The fit functions carry no spin, so only the density is rotated back and b needs no
// transformation.
inline void fit_rhs(const basis_rec* basis, const basis_rec* fit, const double* D, double* b,
                    int, double thr) {
  Vec R = run_state.master ? real_density(D, basis->nf) : Vec();
  int2e_coulomb_fit_rhs(ptr(R), b, basis, fit, 1, 0.0, thr);
}
inline void fit_jmat(const basis_rec* basis, const basis_rec* fit, double* J, const double* c,
                     int, double thr) {
  Vec M = master_vec(pk(basis->nf, 0));
  int2e_coulomb_fit_jmat(ptr(M), c, basis, fit, 1, 0.0, thr);
  if (run_state.master) add_spinor_matrix(J, M, basis->nf);
}
// The rotations do not depend on the nuclear positions, so the derivative matrices turn with the
// same U. The real density therefore gives the full gradient, here and in the three wrappers
// below.
inline void overlap_grad(double* G, const double* W, const basis_rec* basis, double thr) {
  Vec R = run_state.master ? real_density(W, basis->nf) : Vec();
  int1e_overlap_grad(G, ptr(R), mut(basis), thr);
}
inline void kinetic_grad(double* G, const double* D, const basis_rec* basis, double thr) {
  Vec R = run_state.master ? real_density(D, basis->nf) : Vec();
  int1e_kinetic_grad(G, ptr(R), basis, thr);
}
inline void potential_grad(double* G, const double* D, const basis_rec* basis,
                           const molecule_rec* mol, double thr) {
  Vec R = run_state.master ? real_density(D, basis->nf) : Vec();
  Vec scratch = master_vec(3 * static_cast<std::size_t>(mol->natom));
  int1e_potential_grad_nr(G, ptr(scratch), ptr(R), basis, mol, thr);
}
inline void fit_grad(double* G, const double* D, const double* c, const basis_rec* basis,
                     const basis_rec* fit, int, double thr) {
  Vec R = run_state.master ? real_density(D, basis->nf) : Vec();
  int2e_coulomb_fit_grad(G, ptr(R), c, basis, fit, 1, 0.0, thr);
}

// Filled by position. Some neighbours, such as overlap and kinetic, have identical signatures, so
// a swapped pair would still compile.
inline const scf_dc4_spinor_integrals kSpinFree{
    overlap, kinetic, potential, fit_rhs, fit_jmat, overlap_grad, kinetic_grad, potential_grad,
    fit_grad};

inline const scf_dc4_records kRecords{rec::Molecule, rec::Basis, rec::Basis2, rec::test::C4, rec::test::e4,
                                      rec::df4_D,    rec::df4_W, rec::d,      rec::fa};

// The converged non-relativistic run and the four-component set-up.
struct SpinFreeWater {
  double energy = 0.0;  // master
  Vec gradient;         // master
  scf_data_rec scf{};
  functional_rec functional{};
  // ns = 2n counts the spin orbitals: 7 functions and 14 spinors for water in STO-3G.
  int n = 0, ns = 0;

  // Collective.
  SpinFreeWater() {
    test::init_runtime(64, 64);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(
        "$control task=gradient theory=dft basis=STO-3G $end\n"
        "$dft functional=pbe $end\n$scf convergence=1e-9 $end\n$grid accuracy=1e-6 $end\n"
        "$integral invert=0 $end\n"
        "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
        " 1 0 -1.4309 -0.8867\n$end\n");
    test::capture_stdout([] { job_run_task(); });
    if (run_state.master) {
      energy = test::value<double>(rec::Energy);
      gradient = test::read_doubles(rec::Gradient, 9);
      scf = test::values<scf_data_rec>(rec::scf_data, 1)[0];
      functional = test::values<functional_rec>(rec::functional, 1)[0];
    }
    // Read on the master only, but every process needs nbasis for the rotations below and the
    // other fields for the collective SCF calls.
    message(&scf, static_cast<int>(sizeof scf), MSG_CHAR, 0, 'b');
    message(&functional, static_cast<int>(sizeof functional), MSG_CHAR, 0, 'b');
    n = scf.nbasis;
    ns = 2 * n;
    // The fixed seed gives every process the same rotations without sending them.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    g_u.assign(4 * static_cast<std::size_t>(n), 0.0);
    for (int f = 0; f < n; ++f) {
      const double a = angle(rng), b = angle(rng), c = angle(rng);
      // With unit phases p and q the columns (cos a p, -sin a q*) and (sin a q, cos a p*) are
      // orthonormal, so u_f is unitary for any angles.
      const cd p = std::polar(1.0, b), q = std::polar(1.0, c);
      g_u[4 * f + 0] = std::cos(a) * p;
      g_u[4 * f + 1] = -std::sin(a) * std::conj(q);
      g_u[4 * f + 2] = std::sin(a) * q;
      g_u[4 * f + 3] = std::cos(a) * std::conj(p);
    }
    if (run_state.master) {
      // Bytes of a packed Hermitian matrix: ns(ns+1)/2 elements of 16 bytes, 1680 for ns = 14.
      const std::int64_t P = 8 * ns * (ns + 1);
      rec_alloc(rec::test::t_S, P);
      rec_alloc(rec::test::t_H, P);
      rec_alloc(rec::test::C4, 16 * ns * ns);
      rec_alloc(rec::test::e4, 8 * ns);
    }
    // Must come last: it uses the rotations and fills the records allocated above.
    start_spinors();
  }
  // Starting spinors: the core-Hamiltonian spinors of the rotated basis.
  void start_spinors() {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* basis = bas_load(1, rec::Basis, mol);
    // ns(ns+1) doubles are the ns(ns+1)/2 complex elements of the packed triangle.
    Vec S = master_vec(static_cast<std::size_t>(ns) * (ns + 1)), H = master_vec(S.size());
    overlap(basis, ptr(S), 1e-14);
    kinetic(basis, ptr(H), 1e-14);
    potential(ptr(H), basis, mol, 1e-14);
    mem(mol, 0, -1);
    if (run_state.master) {
      test::write_doubles(rec::test::t_S, S);
      test::write_doubles(rec::test::t_H, H);
    }
    test::capture_stdout([&] { scf_dc4_diagonalize_orth(rec::test::t_H, rec::test::t_S, "C4", rec::test::e4, ns); });
  }
  // Collective: converges the four-component SCF; output of the master.
  std::string iterate(int maxit) const {
    // Starts from the spinors in "C4", so a second call continues from where the first ended. A
    // spinor holds one electron, hence na + nb occupied ones, 10 for water.
    return test::capture_stdout([&] {
      scf_dc4_iterate(kRecords, scf.cutij[0], 1e-8, functional, scf.na + scf.nb, ns, maxit,
                      kSpinFree);
    });
  }
  // Collective; the gradient on the master.
  Vec four_component_gradient() const {
    // Takes the densities and fit coefficients from the records that iterate() leaves, so it must
    // follow a converged call.
    const scf_dc4_gradient_records g{rec::Molecule, rec::Basis,   rec::Basis2, rec::Grid,
                                     rec::df4_D,    rec::df4_W,   rec::d,      rec::fa,
                                     rec::atomic_d, rec::test::G4};
    test::capture_stdout([&] { scf_dc4_gradient(g, scf.cutij[0], functional, kSpinFree); });
    return run_state.master ? test::read_doubles(rec::test::G4, 9) : Vec();
  }
};

} // namespace talvero::test::dc4
