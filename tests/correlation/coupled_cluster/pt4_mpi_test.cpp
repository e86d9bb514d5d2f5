// The fourth-order sequence with its own zeroth-order orbital energies
// against Rayleigh-Schroedinger perturbation theory written out in the
// determinant space of a random closed-shell system: H0 is the sum of the
// zeroth-order energies of the occupied spin orbitals, V = H - H0, and
// E(2), E(3) and E(4) follow from the plain recursion of the wave-function
// corrections; E(4) without its triples drops the triples of the second-
// order function. Canonical orbitals with the Fock diagonal as H0 give
// MP4; orbitals whose occupied and virtual Fock blocks are full, with other
// zeroth-order energies, give the fourth-order energies of that partition.
// Any process count.
#include "correlation/coupled_cluster/mp_solvers.hpp"
#include "correlation/coupled_cluster/pt4_checks.hpp"

#include "cc_molecule_support.hpp"
#include "cc_system_support.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "scf/record_names.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::pt4_tests {
namespace pt4_mpi_test {
namespace {

namespace di = test::dense_incore;
using test::cc::Tensor;

struct dense_orders {
  double e2 = 0.0, e3 = 0.0, e4 = 0.0, e4_no_triples = 0.0;
};

// Rayleigh-Schroedinger orders 2-4 with H0 = sum of eps over the occupied
// spin orbitals (relative to the reference), eps[p] over the n orbitals.
dense_orders dense_rs(const di::System& s, const std::vector<double>& eps) {
  const di::DeterminantSpace d = di::determinant_space(s);
  const std::size_t F = d.F();
  const int n = d.n;
  const std::size_t ref = std::size_t(d.basis.index.at(d.reference));
  std::vector<double> D(F, 0.0);
  std::vector<int> level(F, 0);
  for (std::size_t I = 0; I < F; ++I) {
    const std::uint64_t x = d.basis.bits[I];
    for (int sp = 0; sp < 2; ++sp)
      for (int p = 0; p < n; ++p) {
        const bool in_x = (x >> (p + sp * n)) & 1u, in_ref = (d.reference >> (p + sp * n)) & 1u;
        if (in_x) D[I] += eps[std::size_t(p)];
        if (in_ref) D[I] -= eps[std::size_t(p)];
        if (in_x && p >= s.o) ++level[I];
      }
  }
  // V = (H - E0) - H0.
  auto apply_v = [&](const di::Vec& x) {
    di::Vec y = di::apply_h(d, x);
    for (std::size_t I = 0; I < F; ++I) y[I] -= D[I] * x[I];
    return y;
  };
  auto resolve = [&](di::Vec r) { // -Q r / D
    for (std::size_t I = 0; I < F; ++I) r[I] = I == ref ? 0.0 : -r[I] / D[I];
    return r;
  };
  di::Vec psi0 = di::reference_vector(d);
  const di::Vec psi1 = resolve(apply_v(psi0));
  dense_orders e;
  e.e2 = apply_v(psi1)[ref];
  const di::Vec psi2 = resolve(apply_v(psi1)); // E(1) = 0
  e.e3 = apply_v(psi2)[ref];
  auto fourth = [&](const di::Vec& p2) {
    di::Vec r = apply_v(p2);
    for (std::size_t I = 0; I < F; ++I) r[I] -= e.e2 * psi1[I];
    return apply_v(resolve(r))[ref];
  };
  e.e4 = fourth(psi2);
  di::Vec p2 = psi2;
  for (std::size_t I = 0; I < F; ++I)
    if (level[I] == 3) p2[I] = 0.0;
  e.e4_no_triples = fourth(p2);
  return e;
}

// The work and output records of the solver over put_system, created and
// freed in reverse order.
constexpr const char* kMade[] = {rec::dcc_Tvvoo, rec::dcc_Zvvoo, rec::dcc_Tvo,  rec::dcc_do,
                                 rec::dcc_dv,    rec::dcc_Pvvvo, rec::dcc_Pvooo};
void create_work(int o, int v) {
  drec_create(rec::dcc_Tvvoo, v, v, o, o, 1);
  drec_create(rec::dcc_Zvvoo, v, v, o, o, 1);
  drec_create(rec::dcc_Tvo, v, o, 0, 0, 1);
  drec_create(rec::dcc_do, 1, o, 0, 0, 1);
  drec_create(rec::dcc_dv, 1, v, 0, 0, 1);
  drec_create(rec::dcc_Pvvvo, v, v, v, o, 1);
  drec_create(rec::dcc_Pvooo, v, o, o, o, 1);
}
void free_work() {
  for (int k = 6; k >= 0; --k) rec_free(kMade[k]);
}

// The solver's records over put_system (stored four-virtual ladder), energy
// only; with fock the Fock blocks enter.
dcc_mp_records solver_records(bool fock) {
  dcc_mp_records m;
  m.eo = rec::dcc_eo;
  m.ev = rec::dcc_ev;
  m.oooo = rec::dcc_Roooo;
  m.vooo = rec::dcc_Rvooo;
  m.vvoo = rec::dcc_Rvvoo;
  m.vovo = rec::dcc_Rvovo;
  m.vvvo = rec::dcc_Rvvvo;
  m.vvvv = rec::dcc_Rvvvv;
  m.Tvo = rec::dcc_Tvo;
  m.T = rec::dcc_Tvvoo;
  m.Z = rec::dcc_Zvvoo;
  m.Qoooo = rec::dcc_Qoooo;
  m.Qvvoo = rec::dcc_Qvvoo;
  m.Qoo = rec::dcc_Qoo;
  m.Qvv = rec::dcc_Qvv;
  m.do_ = rec::dcc_do;
  m.dv = rec::dcc_dv;
  m.d_vvvo = rec::dcc_Pvvvo;
  m.d_vooo = rec::dcc_Pvooo;
  if (fock) {
    m.Foo = rec::dcc_Foo;
    m.Fvv = rec::dcc_Fvv;
  }
  m.energy_only = true;
  return m;
}

// The solver over the records of put_system, energies on every process.
dcc_mp_energies run_solver(dcc_mp_order order, int o, int v, bool fock) {
  create_work(o, v);
  const double reference = 0.0;
  double total = 0.0;
  dcc_mp_energies e = dcc_solve_mp(order, solver_records(fock), {0, 0, o, v, 0}, &reference,
                                   &total);
  free_work();
  double x[8] = {e.e2, e.e3, e.e41, e.e42, e.e43, e.e44, e.e4, e.ec};
  message(x, 8, MSG_DOUBLE, 0, 'b');
  return {x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]};
}

TEST(Pt4Mpi, OrdersAreThoseOfTheDeterminantSpacePartition) {
  test::init_runtime(32, 32);
  constexpr int o = 2, v = 3;
  for (const bool canonical : {true, false}) {
    SCOPED_TRACE(canonical ? "canonical, H0 the Fock diagonal" : "full Fock blocks, other H0");
    const di::System base = di::make_system(o, v, 31, true, 0.5);
    const di::System s = canonical ? di::canonical_system(base) : base;
    // Zeroth-order energies: the Fock diagonal, shifted unless canonical.
    std::vector<double> eps(std::size_t(o + v));
    Tensor eo({o}), ev({v});
    for (int i = 0; i < o; ++i)
      eps[std::size_t(i)] = eo(i) = s.Foo[std::size_t(i) * o + i] - (canonical ? 0.0 : 0.07 * (i + 1));
    for (int a = 0; a < v; ++a)
      eps[std::size_t(o + a)] = ev(a) =
          s.Fvv[std::size_t(a) * v + a] + (canonical ? 0.0 : 0.05 * (a + 2));
    const dense_orders ref = dense_rs(s, eps);
    test::ccsolve::put_system(s, canonical);
    if (!canonical) {
      test::cc::put_rep(rec::dcc_eo, eo);
      test::cc::put_rep(rec::dcc_ev, ev);
    }
    const dcc_mp_energies sdtq = run_solver(dcc_mp_order::mp4sdtq, o, v, !canonical);
    const dcc_mp_energies sdq = run_solver(dcc_mp_order::mp4sdq, o, v, !canonical);
    if (!canonical) {
      rec_free(rec::dcc_ev);
      rec_free(rec::dcc_eo);
    }
    test::ccsolve::free_system(canonical);
    EXPECT_NEAR(sdtq.e2, ref.e2, 1e-11);
    EXPECT_NEAR(sdtq.e3, ref.e3, 1e-11);
    EXPECT_NEAR(sdtq.e4, ref.e4, 1e-11);
    EXPECT_NEAR(sdq.e4, ref.e4_no_triples, 1e-11);
    EXPECT_NE(sdtq.e43, 0.0);
  }
}

// The occupied and virtual densities of the solver are the derivatives of
// its energy by the full Fock blocks: the check routine's central
// differences by the pairs F(j,i) = F(i,j) of the occupied block, and those
// of the virtual block taken here the same way.
TEST(Pt4Mpi, OneParticleDensitiesAreFockBlockDerivatives) {
  test::init_runtime(32, 32);
  constexpr int o = 2, v = 3;
  const di::System s = di::make_system(o, v, 47, true, 0.5);
  Tensor eo({o}), ev({v});
  for (int i = 0; i < o; ++i) eo(i) = s.Foo[std::size_t(i) * o + i] - 0.06 * (i + 1);
  for (int a = 0; a < v; ++a) ev(a) = s.Fvv[std::size_t(a) * v + a] + 0.04 * (a + 1);
  test::ccsolve::put_system(s, false);
  test::cc::put_rep(rec::dcc_eo, eo);
  test::cc::put_rep(rec::dcc_ev, ev);
  create_work(o, v);
  drec_create(rec::dcc_Doo, o, o, 0, 0, 1);
  drec_create(rec::dcc_Dvv, v, v, 0, 0, 1);
  const dcc_mp_sizes sizes{0, 0, o, v, 0};
  dcc_mp_records m = solver_records(true);
  const double reference = 0.0;
  const std::vector<double> doo = dcc_pt4_check_doo(m, sizes, &reference);
  // Virtual pairs, b <= a.
  const double h = 1e-4;
  std::vector<double> dvv;
  const Tensor Fvv = test::cc::get_rep(rec::dcc_Fvv, {v, v});
  auto energy_with = [&](int b, int a, double x) {
    Tensor F = Fvv;
    F(a, b) = F(b, a) = x;
    if (run_state.master) rec_write(rec::dcc_Fvv, 0, F.v.data(), 8 * std::int64_t(v) * v);
    double total = 0.0;
    return dcc_solve_mp(dcc_mp_order::mp4sdtq, m, sizes, &reference, &total).ec;
  };
  for (int a = 0; a < v; ++a)
    for (int b = 0; b <= a; ++b) {
      const double x = Fvv(a, b);
      const double d = (energy_with(b, a, x + h) - energy_with(b, a, x - h)) / (2 * h);
      dvv.push_back(a == b ? d : 0.5 * d);
    }
  if (run_state.master) rec_write(rec::dcc_Fvv, 0, Fvv.v.data(), 8 * std::int64_t(v) * v);
  // The analytic densities; the integral records take the two-particle
  // blocks in place.
  m.energy_only = false;
  m.Doo = rec::dcc_Doo;
  m.Dvv = rec::dcc_Dvv;
  m.d_oooo = rec::dcc_Roooo;
  m.d_vvoo = rec::dcc_Rvvoo;
  m.d_vovo = rec::dcc_Rvovo;
  m.d_vvvv = rec::dcc_Rvvvv;
  double total = 0.0;
  dcc_solve_pt4(m, sizes, &reference, &total);
  const Tensor Doo = test::cc::get_rep(rec::dcc_Doo, {o, o});
  const Tensor Dvv = test::cc::get_rep(rec::dcc_Dvv, {v, v});
  rec_free(rec::dcc_Dvv);
  rec_free(rec::dcc_Doo);
  free_work();
  rec_free(rec::dcc_ev);
  rec_free(rec::dcc_eo);
  test::ccsolve::free_system(false);
  if (!run_state.master) return;
  ASSERT_EQ(doo.size(), std::size_t(o * (o + 1) / 2));
  std::size_t k = 0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      EXPECT_NEAR(doo[k], Doo(j, i), 1e-7) << "Doo(" << j << "," << i << ")";
      EXPECT_NEAR(Doo(i, j), Doo(j, i), 1e-13);
    }
  k = 0;
  for (int a = 0; a < v; ++a)
    for (int b = 0; b <= a; ++b, ++k) EXPECT_NEAR(dvv[k], Dvv(b, a), 1e-7) << "Dvv(" << b << "," << a << ")";
  EXPECT_GT(std::abs(Doo(0, 1)), 1e-5);
}

// Canonical orbitals with Fock blocks equal to the diagonal zeroth order:
// the amplitudes are those of MP4SDTQ, whose diagonal densities do, dv hold
// the whole diagonal; the PT4 run moves the part of Z = T + 2 T22 into Doo
// and Dvv, so that do + diag(Doo) and dv + diag(Dvv) are those diagonals.
TEST(Pt4Mpi, DiagonalsSplitBetweenTheFockBlockDensitiesAndTheRest) {
  test::init_runtime(32, 32);
  constexpr int o = 2, v = 3;
  const di::System s = di::canonical_system(di::make_system(o, v, 53, true, 0.5));
  const dcc_mp_sizes sizes{0, 0, o, v, 0};
  const double reference = 0.0;
  // Each run on freshly written integrals: the two-particle densities go
  // over them.
  auto diagonals = [&](bool fock) {
    test::ccsolve::put_system(s, true);
    const Tensor eo = test::cc::get_rep(rec::dcc_eo, {o}), ev = test::cc::get_rep(rec::dcc_ev, {v});
    Tensor Foo({o, o}), Fvv({v, v});
    for (int i = 0; i < o; ++i) Foo(i, i) = eo(i);
    for (int a = 0; a < v; ++a) Fvv(a, a) = ev(a);
    test::cc::put_rep(rec::dcc_Foo, Foo);
    test::cc::put_rep(rec::dcc_Fvv, Fvv);
    drec_create(rec::dcc_Doo, o, o, 0, 0, 1);
    drec_create(rec::dcc_Dvv, v, v, 0, 0, 1);
    drec_create(rec::dcc_Pvvoo, v, v, o, o, 1);
    create_work(o, v);
    dcc_mp_records m = solver_records(fock);
    m.energy_only = false;
    m.Doo = rec::dcc_Doo;
    m.Dvv = rec::dcc_Dvv;
    m.d_oooo = rec::dcc_Roooo;
    m.d_vvoo = rec::dcc_Pvvoo;
    m.d_vovo = rec::dcc_Rvovo;
    m.d_vvvv = rec::dcc_Rvvvv;
    double total = 0.0;
    dcc_solve_mp(dcc_mp_order::mp4sdtq, m, sizes, &reference, &total);
    Tensor d = test::cc::get_rep(rec::dcc_do, {o});
    const Tensor dv = test::cc::get_rep(rec::dcc_dv, {v});
    d.v.insert(d.v.end(), dv.v.begin(), dv.v.end());
    if (fock) {
      const Tensor Doo = test::cc::get_rep(rec::dcc_Doo, {o, o});
      const Tensor Dvv = test::cc::get_rep(rec::dcc_Dvv, {v, v});
      for (int i = 0; i < o; ++i) d.v[std::size_t(i)] += Doo(i, i);
      for (int a = 0; a < v; ++a) d.v[std::size_t(o + a)] += Dvv(a, a);
    }
    free_work();
    for (const char* name : {rec::dcc_Pvvoo.text, rec::dcc_Dvv.text, rec::dcc_Doo.text,
                             rec::dcc_Fvv.text, rec::dcc_Foo.text})
      rec_free(name);
    test::ccsolve::free_system(true);
    return d;
  };
  const Tensor mp4 = diagonals(false), pt4 = diagonals(true);
  if (!run_state.master) return;
  EXPECT_LT(test::cc::max_abs_diff(mp4, pt4), 1e-12);
  EXPECT_GT(test::cc::max_abs(mp4), 1e-3);
}

// The orbital Lagrangian of the PT4 densities (the two-particle blocks
// taken back along the transformation chain plus the Fock-block part of Doo
// and Dvv) is the derivative of the energy by the coefficients at fixed
// zeroth-order energies: the check routine's central differences by every
// active coefficient of water STO-3G with one frozen core orbital, the
// zeroth-order energies shifted off the Fock diagonals so that the Fock
// blocks enter the energy.
TEST(Pt4Mpi, OrbitalLagrangianIsTheCoefficientDerivative) {
  namespace mol = test::ccmol;
  const mol::molecule_system w = mol::prepare(test::incore::kWater, "STO-3G", 5, 1);
  const int n = w.n, nc = w.nc, o = w.No, v = w.Nv;
  const dcc_transformation_records tr =
      dcc_standard_transformation_records(rec::VNNNN, mol::kFock, mol::kCoef);
  // Zeroth-order energies: the Fock diagonals, occupied ones lowered and
  // virtual ones raised by a few hundredths.
  const Tensor eo = test::cc::get_rep(rec::dcc_eo, {o}), ev = test::cc::get_rep(rec::dcc_ev, {v});
  Tensor ea({n});
  for (int i = 0; i < o; ++i) ea(nc + i) = eo(i) - 0.03 * (i + 1);
  for (int a = 0; a < v; ++a) ea(nc + o + a) = ev(a) + 0.05 * (a + 1);
  test::cc::put_rep(rec::ea, ea);
  if (run_state.master) {
    rec_write(rec::dcc_eo, 0, ea.v.data() + nc, 8 * std::int64_t(o));
    rec_write(rec::dcc_ev, 0, ea.v.data() + nc + o, 8 * std::int64_t(v));
  }
  create_work(o, v);
  drec_create(rec::dcc_Pvvoo, v, v, o, o, 1);
  drec_create(rec::dcc_Doo, o, o, 0, 0, 1);
  drec_create(rec::dcc_Dvv, v, v, 0, 0, 1);
  drec_create(rec::dcc_Wno, n, n, 0, 0, 1);
  const std::int64_t np = std::int64_t(n) * (n + 1) / 2;
  rec_alloc(rec::dcc_D0nn, run_state.master ? 8 * np : 8);
  const dcc_mp_sizes sizes{n, nc, o, v, 0};
  const double reference = 0.0;
  // The analytic Lagrangian first: the density run overwrites integral
  // records, which every step of the check makes again.
  dcc_mp_records m = solver_records(true);
  m.energy_only = false;
  m.Doo = rec::dcc_Doo;
  m.Dvv = rec::dcc_Dvv;
  m.d_oooo = rec::dcc_Roooo;
  m.d_vvoo = rec::dcc_Pvvoo;
  m.d_vovo = rec::dcc_Rvovo;
  m.d_vvvv = rec::dcc_Rvvvv;
  dcc_density_transform_records d;
  d.quartets = rec::VNNNN;
  d.coef = mol::kCoef;
  d.W = rec::dcc_Wno;
  d.Fno = tr.Fno;
  d.Fnv = tr.Fnv;
  d.dao = rec::dcc_D0nn;
  d.Doo = rec::dcc_Doo;
  d.Dvv = rec::dcc_Dvv;
  d.Rnnno = tr.Rnnno;
  d.Rnnnv = tr.Rnnnv;
  d.Rnnoo = tr.Rnnoo;
  d.Rnono = tr.Rnono;
  d.Rnvno = tr.Rnvno;
  d.Rnvnv = tr.Rnvnv;
  d.Rnooo = tr.Rnooo;
  d.Rnvoo = tr.Rnvoo;
  d.Rnovo = tr.Rnovo;
  d.Rnvvo = tr.Rnvvo;
  d.Rnvvv = tr.Rnvvv;
  d.Roooo = rec::dcc_Roooo;
  d.Rvooo = rec::dcc_Pvooo;
  d.Rvvoo = rec::dcc_Pvvoo;
  d.Rvovo = rec::dcc_Rvovo;
  d.Rvvvo = rec::dcc_Pvvvo;
  d.Rvvvv = rec::dcc_Rvvvv;
  test::capture_stdout([&] {
    double total = 0.0;
    dcc_solve_pt4(m, sizes, &reference, &total);
    dcc_density_transform(d, n, nc, o, v, 1, 4);
  });
  const Tensor W = test::cc::get_rep(rec::dcc_Wno, {n, n});
  std::vector<double> yno;
  test::capture_stdout([&] {
    yno = dcc_pt4_check_yno(solver_records(true), sizes, {tr, rec::ea}, &reference);
  });
  rec_free(rec::dcc_D0nn);
  for (const char* name : {rec::dcc_Wno.text, rec::dcc_Dvv.text, rec::dcc_Doo.text,
                           rec::dcc_Pvvoo.text})
    rec_free(name);
  free_work();
  if (!run_state.master) return;
  ASSERT_EQ(yno.size(), std::size_t(n) * (n - nc));
  double largest = 0.0;
  for (int p = nc; p < n; ++p)
    for (int mu = 0; mu < n; ++mu) {
      const double y = yno[std::size_t(p - nc) * n + mu];
      EXPECT_NEAR(y, W(mu, p), 1e-7) << "Yno(" << mu << "," << p << ")";
      largest = std::max(largest, std::abs(y));
    }
  EXPECT_GT(largest, 1e-2);
}

} // namespace
}  // namespace pt4_mpi_test
} // namespace talvero::pt4_tests
