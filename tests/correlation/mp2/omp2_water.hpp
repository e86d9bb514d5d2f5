// Water for the tests of MP2 with an optimised virtual space: the in-core
// closed-shell reference with its AO Fock matrix, the in-core space of any
// orbitals of it, and a run of the record driver.
#pragma once

#include "../small_reference.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <cstdint>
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
