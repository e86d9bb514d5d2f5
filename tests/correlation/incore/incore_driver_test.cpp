// The in-core driver on the records of a converged water SCF of this test
// (6-31G, stored AO integrals): MP4(SDQ) gives the total energy of the
// reference program (psi4 1.3.2, row water-631g-mp4sdq of values2.tsv);
// fourth order with virtual orbitals rotated into those of H + J works on
// copies, so the caller's orbitals and orbital energies are unchanged and a
// second evaluation gives the same energy; the store holds afterwards what
// it held before.
#include "correlation/incore/incore_driver.hpp"
#include "correlation/record_names.hpp"

#include "../small_reference.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace incore_driver_test {
namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

Vec read(record_name<double> name, i64 n) {
  Vec x(static_cast<std::size_t>(n));
  rec_read_as(name, x.data(), n);
  return x;
}

void write(record_name<double> name, const Vec& x) {
  rec_alloc(name, 8 * i64(x.size()));
  rec_write_as(name, x.data(), i64(x.size()));
}

// The SCF records the job leaves for the in-core family: "Ca", "ea", the
// packed "S", "Fa" (H + J + K of the closed-shell density) and "FJ" (H + J),
// and the stored AO integrals.
int write_scf_records(const test::incore::Reference& p, int nocc) {
  const int n = p.n;
  const i64 np = i64(n) * (n + 1) / 2;
  Vec S(np), T(np), H(np);
  test::capture_stdout([&] {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    double enuc = 0.0;
    int1e_stv_incore(mol, basis, &enuc, S.data(), T.data(), H.data(), nullptr);
    mem(mol, 0, -1);
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-14, 1, 1);
  });
  Vec D(np, 0.0), J(np), K(np), F(np), FJ(np), e(static_cast<std::size_t>(n), 0.0);
  for (int c = 0; c < nocc; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[i64(x) * (x + 1) / 2 + y] += p.Ca[i64(c) * n + x] * p.Ca[i64(c) * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  for (i64 k = 0; k < np; ++k) {
    FJ[k] = H[k] + J[k];
    F[k] = FJ[k] + K[k];
  }
  auto at = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  for (int q = 0; q < n; ++q)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) e[q] += p.Ca[i64(q) * n + x] * F[at(x, y)] * p.Ca[i64(q) * n + y];
  write(rec::S, S);
  write(rec::Fa, F);
  write(rec::FJ, FJ);
  write(rec::Ca, p.Ca);
  write(rec::ea, e);
  return n;
}

TEST(IncoreDriver, RotatedVirtualsWorkOnCopies) {
  const test::incore::Reference p = test::incore::scf_reference(test::incore::kWater, "6-31G", 5, 5, 1);
  const int n = write_scf_records(p, 5);
  icc_run_args a;
  a.orbitals = rec::Ca;
  a.orbital_energies = rec::ea;
  a.fock_j = rec::FJ;
  a.overlap = rec::S;
  a.fock = rec::Fa;
  a.ao_integrals = rec::VNNNN;
  a.natoms = 3;
  a.nbasis = n;
  a.nocc = 5;
  std::string out;
  auto run = [&](const char* word) {
    a.word = word;
    double e = 0.0;
    out = test::capture_stdout([&] { e = icc_run(a); });
    return e;
  };
  EXPECT_NEAR(p.escf + run("MP4SDQ"), -76.11861461696469, 1e-8);
  const Vec C = read(rec::Ca, i64(n) * n), e = read(rec::ea, n);
  const double first = run("PT4SDQ_V");
  EXPECT_EQ(read(rec::Ca, i64(n) * n), C);
  EXPECT_EQ(read(rec::ea, n), e);
  EXPECT_NEAR(run("PT4SDQ_V"), first, 1e-12);
  // The run checks the derivative by the virtual orbital energies.
  EXPECT_NE(out.find("Xvv(diff):\n"), std::string::npos) << out;
  // The rotation changes the zeroth-order operator, and so the energy.
  EXPECT_GT(std::fabs(p.escf + first + 76.11861461696469), 1e-5);
  for (const char* made : {rec::pt_ev.text, rec::pt_Ca.text, rec::pt_ea.text, rec::ci_Xvv.text,
                           rec::ci_Foo.text})
    EXPECT_FALSE(rec_exists(made)) << made;
}

} // namespace
}  // namespace incore_driver_test
} // namespace talvero
