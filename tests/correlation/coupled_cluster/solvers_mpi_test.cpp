// The closed-shell amplitude solvers on any process count, over the records
// of the conventional transformation of a converged SCF: water STO-3G with
// all electrons correlated gives the CCD, CISD and CCSD totals of the peer
// program (values2.tsv rows water-sto3g-ccd, -cisd, -ccsd; cc-pVDZ CCSD:
// values.tsv row water-ccpvdz-ccsd), with the ladder
// over the stored vvvv integrals and over the stored AO integrals alike;
// for the two electrons of H2 in cc-pVDZ CCSD equals CISD and CCD equals CID
// (every solver). The refused settings (history length, iteration limit) and
// the not-converged report. The first-order equations of CCD and CCSD give
// the same left vector over either ladder.
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "cc_molecule_support.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"

#include "../small_reference.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/message.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "correlation/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::cc_solver_tests {
namespace solvers_mpi_test {
namespace {

using i64 = std::int64_t;

constexpr const char* kFock = test::ccmol::kFock;
constexpr const char* kCoef = test::ccmol::kCoef;
// A test record name serves as the extra n x n x N x N work record that the CID and CISD solvers
// are handed.
constexpr const char* kZao = rec::test::t_Pnnoo;

using test::ccmol::molecule_system;
using test::ccmol::prepare;

// Every record a solver reads or is handed, created in the dispatcher's way.
void create_amplitude_records(const molecule_system& m) {
  // n counts the basis functions, N the occupied and V the virtual orbitals. Water in STO-3G has n
  // = 7, N = 5 and V = 2, so a vvoo record holds 2 * 2 * 5 * 5 = 100 elements.
  const int n = m.n, N = m.No, V = m.Nv;
  drec_create(rec::dcc_Tvo, V, N, 0, 0, 1);
  drec_create(rec::dcc_Tvvoo, V, V, N, N, 1);
  drec_create(rec::dcc_Zvvoo, V, V, N, N, 1);
  drec_create(rec::dcc_Tnnoo, n, n, N, N, 1);
  drec_create(rec::dcc_Gnnoo, n, n, N, N, 1);
  drec_create(kZao, n, n, N, N, 1);
}

// The names run in the reverse of the order in `create_amplitude_records`, because the store frees
// only its newest record. A record added there must be added here at the mirrored place, and a
// test must free its own later records before calling this.
void free_amplitude_records() {
  for (const char* name : {kZao, rec::dcc_Gnnoo.text, rec::dcc_Tnnoo.text, rec::dcc_Zvvoo.text,
                           rec::dcc_Tvvoo.text, rec::dcc_Tvo.text})
    rec_free(name);
}

// The `_ao` values select the same solver as their plain partners and differ only in the ladder
// flag that `run` passes. CID has two separate solvers instead: `cid` works from the stored AO
// integrals and the orbitals, `cid_stored` from the vvvv record.
enum class solver { cid, cid_stored, ccd, ccd_ao, cisd, cisd_ao, ccsd, ccsd_ao };

// K is the DIIS history length. `run` passes it to the CID, CCD and CCSD solvers but not to CISD,
// which has no such argument here.
struct run_settings {
  int iterations = 60, K = 5;
  double threshold = 1e-10;
};

// Runs one solver from scratch amplitudes; returns the total energy (every
// process) and the solver's result.
double run(solver s, const molecule_system& m, const run_settings& set, dcc_solver_result* result,
           std::string* output = nullptr) {
  const int n = m.n, N = m.No, V = m.Nv;
  double total = 0.0;
  dcc_solver_result res;
  auto call = [&] {
    using namespace rec;
    // The argument structs are filled by position, with the threshold in the middle of the record
    // names. The order must follow the fields of each struct, since many neighbours are record
    // names and an exchanged pair would not stand out.
    switch (s) {
    case solver::cid:
      res = dcc_solve_cid({dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, dcc_Rvovo, dcc_Tvvoo,
                           set.threshold, dcc_Zvvoo, dcc_Gvvoo, dcc_Tnnoo, kZao, dcc_Gnnoo, VNNNN,
                           kCoef, &m.escf, &total, n, 0, N, V, set.iterations, set.K});
      break;
    case solver::cid_stored:
      res = dcc_solve_cid_stored({dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvv,
                                  set.threshold, dcc_Tvvoo, &m.escf, &total, N, V,
                                  set.iterations, set.K});
      break;
    case solver::ccd:
    case solver::ccd_ao:
      // The 1 or 0 after V picks the ladder: 1 for the stored AO integrals, 0 for the vvvv record.
      // Both sources are named in either case, so the two variants differ in nothing else.
      res = dcc_solve_ccd({dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvv,
                           set.threshold, dcc_Tvvoo, dcc_Gvvoo, dcc_Qoooo, dcc_Qvvoo, dcc_Qoo,
                           dcc_Qvv, dcc_Tnnoo, dcc_Gnnoo, VNNNN, kCoef, &m.escf, &total, n, 0, N,
                           V, s == solver::ccd_ao ? 1 : 0, set.iterations, set.K});
      break;
    case solver::cisd:
    case solver::cisd_ao:
      res = dcc_solve_cisd({dcc_eo, dcc_ev, dcc_Fvo, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo,
                            set.threshold, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv, dcc_Tvo, dcc_Tvvoo,
                            dcc_Zvvoo, dcc_Tnnoo, kZao, dcc_Gnnoo, VNNNN, kCoef, &m.escf, &total,
                            n, 0, N, V, s == solver::cisd_ao ? 1 : 0, set.iterations});
      break;
    case solver::ccsd:
    case solver::ccsd_ao:
      res = dcc_solve_ccsd({dcc_eo, dcc_ev, dcc_Fvo, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo,
                            set.threshold, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv, dcc_Tvo, dcc_Tvvoo,
                            dcc_Gvo, dcc_Gvvoo, dcc_Avvoo, dcc_Bvvoo, dcc_Qoooo, dcc_Qvooo,
                            dcc_Qvvoo, dcc_Qoo, dcc_Qvo, dcc_Qvv, dcc_Tnnoo, dcc_Gnnoo, VNNNN,
                            kCoef, &m.escf, &total, n, 0, N, V, s == solver::ccsd_ao ? 1 : 0,
                            set.iterations, set.K});
      break;
    }
  };
  // The solver runs inside the capture, so its iteration table stays out of the test log and can
  // be handed to the caller through `output`.
  const std::string text = test::capture_stdout(call);
  if (output) *output = text;
  // Process 0's total replaces the value on the other processes, so all of them test the same
  // number. `res` is not broadcast and stays each process's own.
  message(&total, 1, MSG_DOUBLE, 0, 'b');
  if (result) *result = res;
  return total;
}

struct reference_case {
  solver s;
  const char* name;
  double total; // values2.tsv
};

// Each word runs over both ladders against one reference value. The solvers converge to 1e-10,
// well below the 1e-8 allowed here, so the iteration error does not use up the tolerance.
TEST(CcSolversMpi, WaterSto3gTotalsEqualThePeerValues) {
  const molecule_system m = prepare(test::incore::kWater, "STO-3G", 5);
  create_amplitude_records(m);
  const double ccd = -75.01221377044861;  // water-sto3g-ccd total energy
  const double cisd = -75.01187316974833; // water-sto3g-cisd total energy
  const double ccsd = -75.01246170161727; // water-sto3g-ccsd total energy
  const reference_case cases[] = {{solver::ccd, "CCD", ccd},        {solver::ccd_ao, "CCD AO", ccd},
                                  {solver::cisd, "CISD", cisd},     {solver::cisd_ao, "CISD AO", cisd},
                                  {solver::ccsd, "CCSD", ccsd},     {solver::ccsd_ao, "CCSD AO", ccsd}};
  for (const reference_case& c : cases) {
    dcc_solver_result r;
    const double e = run(c.s, m, run_settings{}, &r);
    EXPECT_EQ(r.converged, 1) << c.name;
    EXPECT_NEAR(e, c.total, 1e-8) << c.name;
    // The result's energy is the correlation part alone, while the total written through the
    // pointer includes the SCF energy.
    EXPECT_NEAR(r.energy, e - m.escf, 1e-12) << c.name;
  }
  // There is no reference total for CID here, so its two solvers are checked against each other.
  EXPECT_NEAR(run(solver::cid, m, run_settings{}, nullptr),
              run(solver::cid_stored, m, run_settings{}, nullptr), 1e-10);
  free_amplitude_records();
}

// The left vector of the first-order equations at the amplitudes in
// "ci.Tvo"/"ci.Tvvoo" (right-hand side Fvo, vvoo), AO or vvvv ladder.
test::cc::Tensor first_order(bool singles, bool ao, const molecule_system& m) {
  const int n = m.n, N = m.No, V = m.Nv;
  // Created for CCD as well, where it stays unused, so that both branches share one create and
  // free sequence. It is the newest record until the end of this function.
  drec_create(rec::dcc_Zvo, V, N, 0, 0, 1);
  dcc_solver_result res;
  test::capture_stdout([&] {
    // In both calls the Fvo or Rvvoo record appears twice, once among the integrals and once as
    // the right-hand side. The closing 60 and 5 are the iteration limit and the history length,
    // the same values as the defaults of `run_settings`.
    if (singles)
      res = dcc_solve_e1_ccsd({rec::dcc_eo, rec::dcc_ev, rec::dcc_Fvo, rec::dcc_Roooo, rec::dcc_Rvooo, rec::dcc_Rvvoo, 1e-10,
                               rec::dcc_Rvovo, rec::dcc_Rvvvo, rec::dcc_Rvvvv, rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo,
                               rec::dcc_Zvvoo, rec::dcc_Fvo, rec::dcc_Rvvoo, rec::dcc_Gvo, rec::dcc_Gvvoo, rec::dcc_Avvoo,
                               rec::dcc_Bvvoo, rec::dcc_Qoooo, rec::dcc_Qvooo, rec::dcc_Qvvoo, rec::dcc_Qoo, rec::dcc_Qvo,
                               rec::dcc_Qvv, rec::dcc_Tnnoo, rec::dcc_Gnnoo, rec::VNNNN, kCoef, n, 0, N, V, 0,
                               ao ? 1 : 0, 60, 5});
    else
      res = dcc_solve_e1_ccd({rec::dcc_eo, rec::dcc_ev, rec::dcc_Roooo, rec::dcc_Rvvoo, rec::dcc_Rvovo, rec::dcc_Rvvvv, 1e-10,
                              rec::dcc_Tvvoo, rec::dcc_Zvvoo, rec::dcc_Rvvoo, rec::dcc_Gvvoo, rec::dcc_Qoooo, rec::dcc_Qvvoo,
                              rec::dcc_Qoo, rec::dcc_Qvv, rec::dcc_Tnnoo, rec::dcc_Gnnoo, rec::VNNNN, kCoef, n, 0, N, V,
                              ao ? 1 : 0, 60, 5});
  });
  EXPECT_EQ(res.converged, 1);
  test::cc::Tensor Z = test::cc::get_dist(rec::dcc_Zvvoo, {V, V, N, N});
  // The singles part is appended to the flat values, so one tensor carries the whole left vector
  // into the comparison. For water STO-3G that makes 100 doubles and 10 singles. The dimensions
  // still describe the doubles only, so the singles must not be addressed by index.
  if (singles) {
    const test::cc::Tensor Z1 = test::cc::get_rep(rec::dcc_Zvo, {V, N});
    Z.v.insert(Z.v.end(), Z1.v.begin(), Z1.v.end());
  }
  // Freed before returning, since the next call creates the record again under the same name and
  // the caller's amplitude records lie below it.
  rec_free(rec::dcc_Zvo);
  return Z;
}

TEST(CcSolversMpi, FirstOrderEquationsOverTheAoLadderEqualThoseOverVvvv) {
  const molecule_system m = prepare(test::incore::kWater, "STO-3G", 5);
  create_amplitude_records(m);
  for (const bool singles : {false, true}) {
    // This run leaves the converged amplitudes in the Tvo and Tvvoo records, which both calls of
    // `first_order` read. It has to come first, and nothing may change the amplitudes between the
    // two calls.
    run(singles ? solver::ccsd : solver::ccd, m, run_settings{}, nullptr);
    const test::cc::Tensor stored = first_order(singles, false, m), ao = first_order(singles, true, m);
    EXPECT_LT(test::cc::max_abs_diff(stored, ao), 1e-10) << singles;
    // Two vanishing vectors would also agree, so the left vector must be visibly different from
    // zero.
    EXPECT_GT(test::cc::max_abs(stored), 1e-3) << singles;
  }
  free_amplitude_records();
}

TEST(CcSolversMpi, WaterCcPvdzCcsdEqualsThePeerValue) {
  const molecule_system m = prepare(test::incore::kWater, "cc-pVDZ", 5);
  create_amplitude_records(m);
  const double ccsd = -76.2400994802673; // values.tsv water-ccpvdz-ccsd total energy
  for (const solver s : {solver::ccsd, solver::ccsd_ao}) {
    dcc_solver_result r;
    // A failure prints the position in the enumeration: 6 is `ccsd` and 7 is `ccsd_ao`.
    EXPECT_NEAR(run(s, m, run_settings{}, &r), ccsd, 1e-8) << int(s);
    EXPECT_EQ(r.converged, 1);
  }
  free_amplitude_records();
}

// With two electrons nothing above a double excitation exists. The square of the doubles operator
// then gives no determinant, so CCD reduces to CID. In CCSD the products of singles only shift the
// doubles coefficients, so it spans the same space as CISD, and both are exact within the basis.
TEST(CcSolversMpi, TwoElectronLimitsOfHydrogenCcPvdz) {
  const std::vector<test::StageAtom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}};
  const molecule_system m = prepare(h2, "cc-pVDZ", 1);
  create_amplitude_records(m);
  const run_settings set;
  const double cid = run(solver::cid, m, set, nullptr);
  EXPECT_NEAR(run(solver::cid_stored, m, set, nullptr), cid, 1e-10);
  EXPECT_NEAR(run(solver::ccd, m, set, nullptr), cid, 1e-10);
  EXPECT_NEAR(run(solver::ccd_ao, m, set, nullptr), cid, 1e-10);
  const double cisd = run(solver::cisd, m, set, nullptr);
  EXPECT_NEAR(run(solver::cisd_ao, m, set, nullptr), cisd, 1e-10);
  EXPECT_NEAR(run(solver::ccsd, m, set, nullptr), cisd, 1e-10);
  EXPECT_NEAR(run(solver::ccsd_ao, m, set, nullptr), cisd, 1e-10);
  // Adding the singles to the CI space can only lower its lowest root. The margin of 1e-6 shows
  // that they really contribute, so the CCSD comparisons above differ from the CCD ones.
  EXPECT_LT(cisd, cid - 1e-6); // CISD is the full CI here, below CID
  free_amplitude_records();
}

TEST(CcSolversMpi, AnUnconvergedSolverSaysSoAndReturnsTheState) {
  const molecule_system m = prepare(test::incore::kWater, "STO-3G", 5);
  create_amplitude_records(m);
  run_settings few;
  // Two passes are too few to reach the threshold of 1e-10, so the solver stops at its limit. It
  // must return normally, with the number of passes and the last residual.
  few.iterations = 2;
  dcc_solver_result r;
  std::string text;
  run(solver::ccd, m, few, &r, &text);
  EXPECT_EQ(r.converged, 0);
  EXPECT_EQ(r.passes, 2);
  EXPECT_GT(r.residual, few.threshold);
  // The printed report is examined on the master only, while the returned state is tested on every
  // process. One line containing " it." is expected for each pass, hence two.
  if (run_state.master) {
    EXPECT_EQ(test::count_of(text, " it."), 2);
    EXPECT_NE(text.find("CCD: not converged in 2 iterations"), std::string::npos) << text;
  }
  free_amplitude_records();
}

// The MO two-particle density blocks d (over the records of the
// transformation) taken back to the AO basis and written over the stored
// integrals (no separable part): the sum of the rewritten values times the
// integrals they replaced.
double ao_two_particle_sum(const molecule_system& m, const dcc_density_targets& d) {
  const int n = m.n, N = m.No, V = m.Nv;
  // Number of elements in a packed lower triangle, 7 * 8 / 2 = 28 for water STO-3G.
  const i64 np = i64(n) * (n + 1) / 2;
  drec_create(rec::dcc_Wno, n, n, 0, 0, 1);
  // Only the master holds the matrix, 8 * 28 = 224 bytes for water STO-3G. The other processes
  // allocate a single double, so the record exists everywhere and can be freed without a case
  // distinction.
  rec_alloc(rec::dcc_D0nn, run_state.master ? 8 * np : 8);
  if (run_state.master) {
    // The zero matrix stands in for both densities passed below, which removes the separable part
    // and leaves only the two-particle blocks in the rewritten values.
    const std::vector<double> zero(np, 0.0);
    rec_write(rec::dcc_D0nn, 0, zero.data(), 8 * np);
  }
  // The integrals must be read before the transformation, because the same record receives the
  // density values.
  const std::vector<double> v0 = test::stored_integral_values(rec::VNNNN);
  // Only the record names are wanted here: the partly transformed integral records become the work
  // space of the transformation back.
  dcc_transformation_records t = dcc_standard_transformation_records(rec::VNNNN, kFock, kCoef);
  dcc_density_transform_records r;
  r.quartets = rec::VNNNN;
  r.coef = kCoef;
  r.W = rec::dcc_Wno;
  r.Rnnno = t.Rnnno;
  r.Rnnnv = t.Rnnnv;
  r.Rnnoo = t.Rnnoo;
  r.Rnono = t.Rnono;
  r.Rnvno = t.Rnvno;
  r.Rnvnv = t.Rnvnv;
  r.Rnooo = t.Rnooo;
  r.Rnvoo = t.Rnvoo;
  r.Rnovo = t.Rnovo;
  r.Rnvvo = t.Rnvvo;
  r.Rnvvv = t.Rnvvv;
  // The MO blocks come from the density targets. The caller has pointed these at the integral
  // records, so by now they hold densities under the integrals' names.
  r.Roooo = d.oooo;
  r.Rvooo = d.vooo;
  r.Rvvoo = d.vvoo;
  r.Rvovo = d.vovo;
  r.Rvvvo = d.vvvo;
  r.Rvvvv = d.vvvv;
  dcc_stored_density_records q;
  q.quartets = rec::VNNNN;
  q.coef = kCoef;
  q.D0 = q.D1 = rec::dcc_D0nn;
  q.Rnnno = t.Rnnno;
  q.Rnnnv = t.Rnnnv;
  test::capture_stdout([&] {
    // The stored step follows because it is handed the Rnnno and Rnnnv records that the first step
    // also works on. It then writes its result over the quartets record.
    dcc_density_transform(r, n, 0, N, V, 1, 4);
    dcc_density_transform_stored(q, n, 0, N, V, 4, 0, 0);
  });
  const std::vector<double> v1 = test::stored_integral_values(rec::VNNNN);
  double sum = 0.0;
  // Both arrays were read from the same record in the same layout, so equal positions belong to
  // the same integral. Each process sums its own values, and the message adds up the parts.
  for (std::size_t e = 0; e < v0.size(); ++e) sum += v1[e] * v0[e];
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  rec_free(rec::dcc_D0nn);
  rec_free(rec::dcc_Wno);
  return sum;
}

// The MO density blocks of the CI and coupled-cluster words contracted with
// the Fock blocks and the integral blocks (each stored element once) give
// the correlation energy of the solver: the density steps, written over the
// integral records, against the energies of water STO-3G.
TEST(CcSolversMpi, DensitiesRebuildTheCorrelationEnergy) {
  using test::cc::Tensor;
  const molecule_system m = prepare(test::incore::kWater, "STO-3G", 5);
  create_amplitude_records(m);
  const int N = m.No, V = m.Nv;
  // A block of MO integrals with a copy of its values in memory. The copy outlives the density
  // steps, which write over the record of that name.
  struct block {
    const char* name;
    std::vector<int> dims;
    Tensor integrals;
  };
  std::vector<block> blocks = {{rec::dcc_Roooo, {N, N, N, N}, {}}, {rec::dcc_Rvooo, {V, N, N, N}, {}},
                               {rec::dcc_Rvvoo, {V, V, N, N}, {}}, {rec::dcc_Rvovo, {V, V, N, N}, {}},
                               {rec::dcc_Rvvvo, {V, V, V, N}, {}}, {rec::dcc_Rvvvv, {V, V, V, V}, {}}};
  for (block& b : blocks) b.integrals = test::cc::get_dist(b.name, b.dims);
  const Tensor eo = test::cc::get_rep(rec::dcc_eo, {N}), ev = test::cc::get_rep(rec::dcc_ev, {V});
  drec_create(rec::dcc_Doo, N, N, 0, 0, 1);
  drec_create(rec::dcc_Dvv, V, V, 0, 0, 1);
  drec_create(rec::dcc_Dvo, V, N, 0, 0, 1);
  // The two-particle targets are the integral records themselves, while the one-particle blocks
  // have records of their own. After a density step the names starting with R therefore no longer
  // hold integrals.
  dcc_density_targets d;
  d.oo = rec::dcc_Doo;
  d.vv = rec::dcc_Dvv;
  d.vo = rec::dcc_Dvo;
  d.oooo = rec::dcc_Roooo;
  d.vooo = rec::dcc_Rvooo;
  d.vvoo = rec::dcc_Rvvoo;
  d.vovo = rec::dcc_Rvovo;
  d.vvvo = rec::dcc_Rvvvo;
  d.vvvv = rec::dcc_Rvvvv;
  dcc_density_work w;
  w.A = rec::dcc_Avvoo;
  w.Qoooo = rec::dcc_Qoooo;
  w.Qvooo = rec::dcc_Qvooo;
  w.Qvvoo = rec::dcc_Qvvoo;
  w.Qoo = rec::dcc_Qoo;
  w.Qvo = rec::dcc_Qvo;
  w.Qvv = rec::dcc_Qvv;
  drec_create(rec::dcc_Zvo, V, N, 0, 0, 1);
  double ao_density_sum = 0.0, mo_sum = 0.0;
  for (const solver s : {solver::cid_stored, solver::cisd, solver::ccd, solver::ccsd}) {
    // The previous word left its densities in these records, so the integrals are put back before
    // the next solver reads them.
    for (const block& b : blocks) test::cc::put_dist(b.name, b.integrals);
    dcc_solver_result r;
    const double total = run(s, m, run_settings{}, &r);
    const double ec = total - m.escf;
    test::capture_stdout([&] {
      // The CI densities are formed from the amplitudes alone. The coupled-cluster ones also need
      // the left vector, so the first-order equations are solved first, and before the density
      // step overwrites the integrals they use.
      if (s == solver::cid_stored) dcc_cid_density(d, rec::dcc_Tvvoo, N, V, 1);
      if (s == solver::cisd) dcc_cisd_density(d, rec::dcc_Tvo, rec::dcc_Tvvoo, N, V);
      if (s == solver::ccd) {
        dcc_solve_e1_ccd({rec::dcc_eo, rec::dcc_ev, rec::dcc_Roooo, rec::dcc_Rvvoo, rec::dcc_Rvovo,
                          rec::dcc_Rvvvv, 1e-11, rec::dcc_Tvvoo, rec::dcc_Zvvoo, rec::dcc_Rvvoo,
                          rec::dcc_Gvvoo, rec::dcc_Qoooo, rec::dcc_Qvvoo, rec::dcc_Qoo, rec::dcc_Qvv,
                          rec::dcc_Tnnoo, rec::dcc_Gnnoo, rec::VNNNN, kCoef, m.n, 0, N, V, 0, 60, 5});
        dcc_ccd_density(d, rec::dcc_Tvvoo, rec::dcc_Zvvoo, w, N, V, 1, 0);
      }
      if (s == solver::ccsd) {
        dcc_solve_e1_ccsd({rec::dcc_eo, rec::dcc_ev, rec::dcc_Fvo, rec::dcc_Roooo, rec::dcc_Rvooo,
                           rec::dcc_Rvvoo, 1e-11, rec::dcc_Rvovo, rec::dcc_Rvvvo, rec::dcc_Rvvvv,
                           rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo, rec::dcc_Zvvoo, rec::dcc_Fvo,
                           rec::dcc_Rvvoo, rec::dcc_Gvo, rec::dcc_Gvvoo, rec::dcc_Avvoo,
                           rec::dcc_Bvvoo, rec::dcc_Qoooo, rec::dcc_Qvooo, rec::dcc_Qvvoo,
                           rec::dcc_Qoo, rec::dcc_Qvo, rec::dcc_Qvv, rec::dcc_Tnnoo, rec::dcc_Gnnoo,
                           rec::VNNNN, kCoef, m.n, 0, N, V, 0, 0, 60, 5});
        dcc_ccsd_density(d, rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo, rec::dcc_Zvvoo, w, N, V, 1, 0);
      }
    });
    const bool singles = s == solver::cisd || s == solver::ccsd;
    const Tensor Doo = test::cc::get_rep(rec::dcc_Doo, {N, N}), Dvv = test::cc::get_rep(rec::dcc_Dvv, {V, V});
    double one = 0.0, two = 0.0;
    // The orbitals are canonical, so the Fock matrix is diagonal and only the diagonal elements of
    // the one-particle density contribute. The vo block drops out for the same reason.
    for (int i = 0; i < N; ++i) one += Doo(i, i) * eo(i);
    for (int a = 0; a < V; ++a) one += Dvv(a, a) * ev(a);
    for (const block& b : blocks) {
      // Without singles the vooo and vvvo densities vanish, so the two blocks are left out of the
      // sum. The test compares pointers and not text: it works because the block names were taken
      // from these same record constants.
      if (!singles && (b.name == rec::dcc_Rvooo.text || b.name == rec::dcc_Rvvvo.text)) continue;
      const Tensor D = test::cc::get_dist(b.name, b.dims);
      double x = 0.0;
      for (std::size_t k = 0; k < D.v.size(); ++k) x += D.v[k] * b.integrals.v[k];
      two += x;
    }
    if (run_state.master) {
      EXPECT_NEAR(one + two, ec, 1e-10) << int(s);
    }
    // This replaces the stored AO integrals by densities, and nothing puts them back. It therefore
    // runs only for CCSD, the last word of the list; a solver with the AO ladder could not follow
    // it.
    if (s == solver::ccsd) ao_density_sum = ao_two_particle_sum(m, d);
    // Overwritten in each round, so after the loop it holds the CCSD value, the one that belongs
    // to `ao_density_sum`.
    mo_sum = two;
  }
  if (run_state.master) {
    // Carrying a density back to the AO basis must not change its contraction with the integrals,
    // so the AO sum equals the sum over the MO blocks.
    EXPECT_NEAR(ao_density_sum, mo_sum, 1e-10);
  }
  // Reverse order of creation again: these four lie above the amplitude records and must go first.
  for (const char* name : {rec::dcc_Zvo.text, rec::dcc_Dvo.text, rec::dcc_Dvv.text, rec::dcc_Doo.text})
    rec_free(name);
  free_amplitude_records();
}

// CCD is invariant under rotations among the occupied and among the virtual
// orbitals: over water STO-3G orbitals rotated within both spaces (Fock
// blocks no longer diagonal) the local CCD solver gives the peer's CCD total
// (values2.tsv row water-sto3g-ccd), and its amplitudes and multipliers are
// those of the canonical solvers carried into the rotated orbitals.
TEST(CcSolversMpi, LocalCcdInRotatedOrbitalsEqualsTheCanonicalSolution) {
  const molecule_system m = prepare(test::incore::kWater, "STO-3G", 5);
  create_amplitude_records(m);
  const int n = m.n, N = m.No, V = m.Nv;
  run(solver::ccd, m, run_settings{}, nullptr);
  // The canonical amplitudes and multipliers are copied into memory because the local solver later
  // writes to the same records. `first_order` needs the amplitudes of the run above, so it is
  // called before anything else changes.
  const test::cc::Tensor T_canonical = test::cc::get_dist(rec::dcc_Tvvoo, {V, V, N, N});
  const test::cc::Tensor Z_canonical = first_order(false, false, m);
  // U: plane rotations among the occupied and among the virtual columns.
  std::vector<double> U(std::size_t(n) * n, 0.0);
  // U starts as the unit matrix and is stored by columns, with element (q, p) at p * n + q.
  for (int p = 0; p < n; ++p) U[std::size_t(p) * n + p] = 1.0;
  // With N = 5 and n = 7 the first four planes lie within the occupied columns 0 to 4 and the last
  // within the virtual columns 5 and 6. A plane joining the two sets would change the reference
  // determinant, and the energy would no longer be invariant.
  const struct {
    int p, q;
    double angle;
  } planes[] = {{0, 1, 0.3}, {1, 3, 0.5}, {2, 4, -0.4}, {3, 4, 0.2}, {5, 6, 0.6}};
  for (const auto& g : planes)
    for (int r = 0; r < n; ++r) {
      double& a = U[std::size_t(g.p) * n + r];
      double& b = U[std::size_t(g.q) * n + r];
      // Both old values are copied first, since `a` is overwritten before `b` is computed. After
      // the first plane, with angle 0.3, column 0 has 0.955 and -0.296 in rows 0 and 1, and column
      // 1 has 0.296 and 0.955.
      const double x = a, y = b;
      a = std::cos(g.angle) * x - std::sin(g.angle) * y;
      b = std::sin(g.angle) * x + std::cos(g.angle) * y;
    }
  // The new orbitals are C times U. U is orthogonal, so they stay orthonormal, and the coefficient
  // record can simply be replaced on the master.
  if (run_state.master) {
    std::vector<double> C(std::size_t(n) * n), Cr(std::size_t(n) * n, 0.0);
    rec_read(kCoef, 0, C.data(), 8 * i64(n) * n);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int mu = 0; mu < n; ++mu)
          Cr[std::size_t(p) * n + mu] += C[std::size_t(q) * n + mu] * U[std::size_t(p) * n + q];
    rec_write(kCoef, 0, Cr.data(), 8 * i64(n) * n);
  }
  // Running the transformation again brings the MO integrals, the Fock blocks and the orbital
  // energies into the rotated orbitals. Without it the solver would read the canonical ones left
  // from before.
  test::capture_stdout([&] {
    dcc_integral_transformation(dcc_standard_transformation_records(rec::VNNNN, kFock, kCoef), n,
                                0, N, V, 1, 4, 0);
  });
  const test::cc::Tensor Foo = test::cc::get_rep(rec::dcc_Foo, {N, N});
  // Makes sure that the rotation really produced off-diagonal Fock elements; with a diagonal
  // matrix the test would only repeat the canonical case.
  EXPECT_GT(std::fabs(Foo(0, 1)), 1e-2);
  double total = 0.0;
  dcc_solver_result res;
  test::capture_stdout([&] {
    using namespace rec;
    // Unlike the canonical CCD solver, this one is handed the full Foo and Fvv blocks. The one
    // call gives both the amplitudes and the multipliers, which are compared below.
    res = dcc_solve_local_ccd({dcc_Foo, dcc_Fvv, dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, 1e-10,
                               dcc_Rvovo, dcc_Rvvvv, dcc_Tvvoo, dcc_Zvvoo, dcc_Gvvoo, dcc_Qoooo,
                               dcc_Qvvoo, dcc_Qoo, dcc_Qvv, &m.escf, &total, N, V, 64, {}});
  });
  message(&total, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_EQ(res.converged, 1);
  EXPECT_NEAR(total, -75.01221377044861, 1e-8); // water-sto3g-ccd total energy
  // X'(a,b,i,j) = sum U(c,a) U(d,b) U(k,i) U(l,j) X(c,d,k,l) (U(q, p) at p n + q).
  auto rotated = [&](const test::cc::Tensor& X) {
    test::cc::Tensor Y({V, V, N, N});
    // Virtual orbital a is column N + a of U, so a = 1 is column 6 here, while the occupied
    // indices are used unshifted.
    auto u = [&](int q, int p) { return U[std::size_t(p) * n + q]; };
    // The direct eightfold sum takes 2^4 * 5^4 = 10000 terms here, small enough to need no
    // intermediate steps.
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i)
        for (int b = 0; b < V; ++b)
          for (int a = 0; a < V; ++a)
            for (int l = 0; l < N; ++l)
              for (int k = 0; k < N; ++k)
                for (int d = 0; d < V; ++d)
                  for (int c = 0; c < V; ++c)
                    Y(a, b, i, j) += u(N + c, N + a) * u(N + d, N + b) * u(k, i) * u(l, j) *
                                     X(c, d, k, l);
    return Y;
  };
  EXPECT_LT(test::cc::max_abs_diff(test::cc::get_dist(rec::dcc_Tvvoo, {V, V, N, N}), rotated(T_canonical)),
            1e-8);
  EXPECT_LT(test::cc::max_abs_diff(test::cc::get_dist(rec::dcc_Zvvoo, {V, V, N, N}), rotated(Z_canonical)),
            1e-8);
  // Keeps the multiplier comparison from passing on two vanishing tensors.
  EXPECT_GT(test::cc::max_abs(Z_canonical), 1e-3);
  free_amplitude_records();
}

} // namespace
}  // namespace solvers_mpi_test
} // namespace talvero::cc_solver_tests
