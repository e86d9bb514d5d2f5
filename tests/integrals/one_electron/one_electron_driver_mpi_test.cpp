// One-electron stage under several processes: the master's records equal
// the builders' serial matrices, the other processes write nothing, and the
// potential record is broadcast without disturbing the stage.
#include "integrals/one_electron/one_electron_driver.hpp"

#include "../stage_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "runtime/message.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace one_electron_driver_mpi_test {
namespace {

// Runs the one-electron stage once on all processes and judges the result separately on each rank.
// Inputs go into the record store first, then the stage runs with its output captured, then the
// serial builders recompute the matrices from the same stored molecule and basis. Each rank counts
// mismatches instead of asserting at once, so all of them reach the closing message calls, where
// the counts are combined.
constexpr double kThreshold = 1e-12;

TEST(OneElectronStageMpi, MasterRecordsEqualTheSerialMatrices) {
  const std::vector<test::StageAtom> atoms = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867},
      {6, 3.1, 0.4, -0.5},   {1, 4.2, 1.9, 0.3}};
  test::store_stage_inputs(atoms, "cc-pVDZ", nullptr, rec::test::oe_Molecule, rec::test::oe_Basis, rec::test::oe_Nbasis);
  if (run_state.master) {
    // Effective core potentials on no atom: the record is broadcast only.
    std::vector<ecp_atom_rec> ecp(atoms.size());
    for (ecp_atom_rec& e : ecp) ecp_atom_clear(&e);
    rec_write(rec::test::oe_ECP, 0, ecp.data(), static_cast<std::int64_t>(ecp.size() * sizeof(ecp_atom_rec)));
  }
  // The repulsion of these nuclei is positive, so -7.0 cannot pass for a computed energy; ranks
  // other than the master must still hold it afterwards.
  double enuc = -7.0, moments[9] = {};
  const double field[3] = {0.002, 0.0, -0.001};
  const std::string out = test::capture_stdout([&] {
    int1e_stv_driver(rec::test::oe_Molecule, rec::test::oe_ECP, rec::test::oe_Basis, rec::test::oe_S, no_record, no_record, kThreshold,
                     rec::test::oe_Sxyz, no_record, no_record, rec::test::oe_nr_b, rec::test::oe_nn_b, &enuc, field, moments, 0);
  });

  // The serial builders: every process calls them, only the master computes.
  molecule_rec* mol = mol_load(1, rec::test::oe_Molecule);
  basis_rec* basis = bas_load(1, rec::test::oe_Basis, mol);
  // U is the length of one packed lower triangle: the five atoms give n = 14 + 5 + 5 + 14 + 5 =
  // 43, so U = 43 * 44 / 2 = 946.
  const std::int64_t n = basis->nf, U = n * (n + 1) / 2;
  std::vector<double> S, X, Q;
  // On the other ranks the vectors stay empty, so the builders get no storage there and must not
  // write through these pointers.
  if (run_state.master) S.resize(U), X.resize(3 * U), Q.resize(6 * U);
  int1e_overlap(S.data(), basis, kThreshold);
  int1e_dipole(X.data(), basis, kThreshold);
  int1e_second_moments(basis, Q.data(), kThreshold);

  int failures = 0;
  if (run_state.master) {
    std::vector<double> M = X;
    M.insert(M.end(), Q.begin(), Q.end());
    failures += out != "\n S,T,V Integrals:\n";
    // Exact equality needs the builders to run with the same threshold as the stage.
    failures += test::read_doubles(rec::test::oe_S, U) != S;
    failures += test::read_doubles(rec::test::oe_Sxyz, 9 * U) != M;
    std::vector<int> first(basis->atom_first, basis->atom_first + basis->natom + 1);
    failures += test::read_ints(rec::test::oe_nr_b, basis->natom + 1) != first;
    failures += test::read_ints(rec::test::oe_nn_b, basis->nshell + 1).back() != n;
    double e = 0.0, term = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      // Here z is the charge and z_coord the position. With this field the sum over the five
      // nuclei is about 0.0483.
      term += atoms[i].z * (field[0] * atoms[i].x + field[1] * atoms[i].y +
                            field[2] * atoms[i].z_coord);
      for (std::size_t j = 0; j < i; ++j) {
        const double dx = atoms[i].x - atoms[j].x, dy = atoms[i].y - atoms[j].y,
                     dz = atoms[i].z_coord - atoms[j].z_coord;
        e += atoms[i].z * atoms[j].z / std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
    failures += std::fabs(enuc - (e + term)) > 1e-12;
  } else {
    // Records and the repulsion belong to the master alone.
    failures += rec_exists(rec::test::oe_S) + rec_exists(rec::test::oe_Sxyz) + rec_exists(rec::test::oe_nr_b);
    failures += enuc != -7.0;
    failures += !out.empty();
  }
  mem(mol, 0, -1);
  double f = failures;
  message(&f, 1, MSG_DOUBLE, 0, '+');
  // Sharing the total makes every rank pass or fail together; the message still shows which rank
  // counted the mismatches.
  message(&f, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(f, 0.0) << "rank " << run_state.rank << " local failures " << failures;
  if (run_state.master) {
    for (const char* name : {"oe_Sxyz", "oe_S", "oe_nn_b", "oe_nr_b", "oe_ECP", "oe_Basis", "oe_Nbasis",
                             "oe_Molecule"})
      rec_free(name);
  }
}

} // namespace
}  // namespace one_electron_driver_mpi_test
} // namespace talvero
