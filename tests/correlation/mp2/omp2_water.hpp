// Water for the tests of MP2 with an optimised virtual space: the in-core
// closed-shell reference with its AO Fock matrix, the in-core space of any
// orbitals of it, and a run of the record driver.
#pragma once

#include "../small_reference.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace talvero::test::omp2 {

using i64 = std::int64_t;
namespace ic = test::incore;

inline i64 at(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// The AO Fock matrix (packed) of the closed-shell reference orbitals.
inline std::vector<double> ao_fock(const ic::Reference& p, int na) {
  const int n = p.n;
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> D(np, 0.0), J(np), K(np), F(np);
  for (int c = 0; c < na; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[at(x, y)] += p.Ca[i64{c} * n + x] * p.Ca[i64{c} * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  for (i64 k = 0; k < np; ++k) F[k] = p.H[k] + J[k] + K[k];
  return F;
}

struct Water {
  ic::Reference p;
  std::vector<double> F;
};

inline Water water(const char* basis) {
  Water w{ic::scf_reference(ic::kWater, basis, 5, 5, 1), {}};
  w.F = ao_fock(w.p, 5);
  return w;
}

// Runs work on the master as if it ran alone (the in-core SCF and the
// serial references of the process-count tests).
inline void on_master_alone(const std::function<void()>& work) {
  if (!run_state.master) return;
  const int nproc = run_state.nproc;
  run_state.nproc = 1;
  work();
  run_state.nproc = nproc;
}

// Collective: the stored AO integrals of the molecule and basis records
// dealt over the processes; returns the master's basis size n on every
// process.
inline int stored_integrals_everywhere(int n) {
  test::capture_stdout([] {
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  message(&n, 1, MSG_INT, 0, 'b');
  return n;
}

// The space of the orbitals C (5 occupied) as the driver builds it.
inline corr_omp2_space space_of(const Water& w, std::vector<double> C, int nc, int nva) {
  const int n = w.p.n, na = 5;
  corr_omp2_space s;
  s.no = na - nc;
  s.nvir = n - na;
  s.nva = nva;
  corr_omp2_fock_blocks(w.F.data(), C.data(), n, nc, na, s.eo, s.fvv0);
  s.K0 = corr_omp2_integrals(w.p.eri.data(), C.data(), n, nc, na);
  return s;
}

inline std::vector<double> unit(int m) {
  std::vector<double> U(i64{m} * m, 0.0);
  for (int x = 0; x < m; ++x) U[x * (m + 1)] = 1.0;
  return U;
}

// A (r x k) times B (k x c), column-major.
inline std::vector<double> times(const std::vector<double>& A, const std::vector<double>& B, int r,
                                 int k, int c) {
  std::vector<double> X(i64{r} * c, 0.0);
  for (int j = 0; j < c; ++j)
    for (int l = 0; l < k; ++l)
      for (int i = 0; i < r; ++i) X[i + i64{j} * r] += A[i + i64{l} * r] * B[l + i64{j} * k];
  return X;
}

// A random rotation between the nva correlated and the other of m virtual
// orbitals: K(v, u) = -K(u, v) for u correlated, v not (m x m).
inline std::vector<double> random_rotation(int m, int nva, unsigned seed) {
  std::vector<double> K(i64{m} * m, 0.0);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int a = 0; a < nva; ++a)
    for (int v = nva; v < m; ++v) {
      K[v + i64{a} * m] = u(gen);
      K[a + i64{v} * m] = -K[v + i64{a} * m];
    }
  return K;
}

// The first-order orbitals of the rotation K of the virtual orbitals of C
// (columns na..n-1; zero elsewhere): c1_q = sum_p c_p K(p, q).
inline std::vector<double> first_order_orbitals(const std::vector<double>& C,
                                                const std::vector<double>& K, int n, int na) {
  const int m = n - na;
  std::vector<double> C1(i64{n} * n, 0.0);
  const std::vector<double> Cv(C.begin() + i64{na} * n, C.begin() + i64{n} * n);
  const std::vector<double> Cv1 = times(Cv, K, n, m, m);
  std::copy(Cv1.begin(), Cv1.end(), C1.begin() + i64{na} * n);
  return C1;
}

// The projections c_p . Y(., na + e) of the nva correlated columns of
// "Y1p" onto the virtual orbitals p of C (master), at p + e (n - na).
inline std::vector<double> virtual_projections(const std::vector<double>& C, int n, int na,
                                               int nva) {
  const int m = n - na;
  std::vector<double> Y(i64{n} * nva), out(i64{m} * nva, 0.0);
  rec_read(rec::Y1p, 8 * i64{n} * na, Y.data(), 8 * i64{n} * nva);
  for (int e = 0; e < nva; ++e)
    for (int p = 0; p < m; ++p)
      for (int mu = 0; mu < n; ++mu) out[p + i64{e} * m] += C[mu + i64{na + p} * n] * Y[mu + i64{e} * n];
  return out;
}

// The driver's orbitals, energies and AO Fock matrix of water in records
// (written by the master, whose w and C0 they are; n the basis size on
// every process); returns the driver's total (reference energy e_ref), its
// printout and, on the master, the orbitals it writes.
struct DriverRun {
  double total = 0.0;
  std::string out;
  std::vector<double> C;
};
inline DriverRun run_driver(const Water& w, const std::vector<double>& C0, int nc, int nva,
                            bool stored, double e_ref, int n_all = 0) {
  const int n = n_all > 0 ? n_all : w.p.n;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  const std::vector<double> e0(n, 0.0);
  const bool master = run_state.master;
  rec_alloc(rec::Fa, 8 * np);
  rec_alloc(rec::Ca, 8 * nn);
  rec_alloc(rec::ea, 8 * i64{n});
  if (master) {
    rec_write(rec::Fa, 0, w.F.data(), 8 * np);
    rec_write(rec::Ca, 0, C0.data(), 8 * nn);
    rec_write(rec::ea, 0, e0.data(), 8 * i64{n});
  }
  corr_omp2_args a;
  a.integrals = stored ? static_cast<const char*>(rec::VNNNN) : nullptr;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.Fa = rec::Fa;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.nc = nc;
  a.na = 5;
  a.nh = 5 + nva;
  a.n = n;
  a.threshold = 1e-8;
  a.e_ref = e_ref;
  DriverRun r;
  r.out = test::capture_stdout([&] { r.total = corr_omp2_driver(a); });
  if (master) {
    r.C.resize(nn);
    rec_read(rec::Ca, 0, r.C.data(), 8 * nn);
  }
  rec_free(rec::ea);
  rec_free(rec::Ca);
  rec_free(rec::Fa);
  return r;
}

} // namespace talvero::test::omp2
