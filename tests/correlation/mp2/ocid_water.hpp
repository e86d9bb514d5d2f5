// Water for the tests of CID with an optimised virtual space: the space of
// any orbitals of the in-core reference and a run of the record driver.
#pragma once

#include "../small_reference.hpp"
#include "correlation/mp2/ocid.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test::ocid {

using i64 = std::int64_t;
namespace ic = test::incore;

inline i64 ao_pair(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// The space of water over the orbitals C (the in-core SCF's or rotations of
// them within the occupied and within the virtual block): the Fock blocks
// of the SCF density and the window integrals by a plain four-index
// transformation.
inline corr_ocid_space water_space(const ic::Reference& p, const std::vector<double>& Cm, int nc,
                            int nva) {
  const int n = p.n, na = 5, w = n - nc;
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> D(np, 0.0), J(np), K(np);
  for (int c = 0; c < na; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[ao_pair(x, y)] += Cm[i64{c} * n + x] * Cm[i64{c} * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  corr_ocid_space s;
  s.no = na - nc;
  s.nvir = n - na;
  s.nva = nva;
  auto f = [&](int k, int l) {
    double v = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        v += Cm[i64{k} * n + x] * (p.H[ao_pair(x, y)] + J[ao_pair(x, y)] + K[ao_pair(x, y)]) *
             Cm[i64{l} * n + y];
    return v;
  };
  for (int l = nc; l < na; ++l)
    for (int k = nc; k < na; ++k) s.foo.push_back(f(k, l));
  for (int l = na; l < n; ++l)
    for (int k = na; k < n; ++k) s.fvv0.push_back(f(k, l));
  // (pq|rs) = sum C(mu,p) C(nu,q) C(la,r) C(si,s) (mu nu|la si), index by index.
  auto C = [&](int mu, int q) { return Cm[i64{nc + q} * n + mu]; };
  std::vector<double> a(i64{n} * n * n * n);
  for (int m = 0; m < n; ++m)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t)
          a[((i64{m} * n + q) * n + r) * n + t] = p.eri[ao_pair(ao_pair(m, q), ao_pair(r, t))];
  // Each pass transforms the last index and moves it to the front.
  std::vector<double> x = a;
  for (int k = 0; k < 4; ++k) {
    std::vector<double> y(i64{n} * n * n * n, 0.0);
    const i64 rest = i64{n} * n * n;
    for (i64 r = 0; r < rest; ++r)
      for (int t = 0; t < w; ++t) {
        double v = 0.0;
        for (int m = 0; m < n; ++m) v += x[r * n + m] * C(m, t);
        y[i64{t} * rest + r] = v;
      }
    x.swap(y);
  }
  s.g0.assign(i64{w} * w * w * w, 0.0);
  for (int P = 0; P < w; ++P)
    for (int Q = 0; Q < w; ++Q)
      for (int R = 0; R < w; ++R)
        for (int S = 0; S < w; ++S)
          s.g0[((i64{P} * w + Q) * w + R) * w + S] = x[((i64{P} * n + Q) * n + R) * n + S];
  return s;
}

// The driver over the stored AO integral record rec::VNNNN (written before)
// from the orbitals C0 and the packed AO Fock matrix F (both the master's; n
// the basis size on every process); returns the total (reference energy 0),
// the printout and, on the master, the orbitals it writes.
struct DriverRun {
  double total = 0.0;
  std::string out;
  std::vector<double> C;
};
inline DriverRun run_driver(const std::vector<double>& F, const std::vector<double>& C0, int n,
                            int nc, int nva, double threshold) {
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  const std::vector<double> e0(n, 0.0);
  rec_alloc(rec::Fa, 8 * np);
  rec_alloc(rec::Ca, 8 * nn);
  rec_alloc(rec::ea, 8 * i64{n});
  if (run_state.master) {
    rec_write(rec::Fa, 0, F.data(), 8 * np);
    rec_write(rec::Ca, 0, C0.data(), 8 * nn);
    rec_write(rec::ea, 0, e0.data(), 8 * i64{n});
  }
  corr_ocid_args a;
  a.integrals = rec::VNNNN;
  a.Fa = rec::Fa;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.nc = nc;
  a.na = 5;
  a.nh = 5 + nva;
  a.n = n;
  a.threshold = threshold;
  a.iterations = 200;
  DriverRun r;
  r.out = test::capture_stdout([&] { r.total = corr_ocid_driver(a); });
  if (run_state.master) {
    r.C.resize(nn);
    rec_read(rec::Ca, 0, r.C.data(), 8 * nn);
  }
  rec_free(rec::ea);
  rec_free(rec::Ca);
  rec_free(rec::Fa);
  return r;
}

// The number of cycle lines of a printout.
inline int cycle_lines(const std::string& out) {
  int k = 0;
  for (std::size_t p = out.find(" Cycle "); p != std::string::npos; p = out.find(" Cycle ", p + 1))
    ++k;
  return k;
}

} // namespace talvero::test::ocid
