// Three-centre fits of several triples dealt over the processes (grid lines,
// then the elements of a batch from one pool): the fitted records and the
// errors equal, bit for bit, those of the same triples fitted by one
// process alone, with blocks of every kind (o and v sets) and more fit jobs
// than processes.
#include "models/nddo_fit/threecentre_terms.hpp"

#include "nddo_gauss_elements.hpp"
#include "one_process.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace talvero {
namespace threecentre_terms_mpi_test {
namespace {

using Triples = std::vector<std::unique_ptr<nddo_triple_rec>>;

Triples blank_triples(int n) {
  Triples t;
  for (int k = 0; k < n; ++k) {
    t.push_back(std::make_unique<nddo_triple_rec>());
    std::memset(static_cast<void*>(t.back().get()), 0, sizeof(nddo_triple_rec));
  }
  return t;
}

TEST(NddoThreeCentreTermsMpi, DistributedFitsEqualThoseOfOneProcess) {
  const auto el = test::nddo_gauss_elements();
  const nddo_atom_type_rec &H = *el.H, &C = *el.C;
  nddo_threecentre_grid grid;
  grid.nt = 4;
  grid.ns = 6;
  grid.nR = 6;
  const double target = 1.0 / 4;
  // (H,C|H): four blocks of several elements; (H,H|C): one element each.
  struct Atoms {
    const nddo_atom_type_rec *A, *B, *K;
  };
  const Atoms atoms[] = {{&H, &C, &H}, {&H, &H, &C}};
  const int n = 2;
  auto set_of = [&](Triples& t) {
    std::vector<nddo_threecentre_triple> s;
    for (int k = 0; k < n; ++k) s.push_back({atoms[k].A, atoms[k].B, atoms[k].K, t[k].get(), ""});
    return s;
  };
  Triples shared = blank_triples(n), alone = blank_triples(n);
  const std::vector<nddo_threecentre_errors> e_shared =
      nddo_fit_threecentre_set(set_of(shared), 1, target, grid);
  std::vector<nddo_threecentre_errors> e_alone;
  test::as_one_process([&] { e_alone = nddo_fit_threecentre_set(set_of(alone), 1, target, grid); });
  ASSERT_EQ(e_shared.size(), static_cast<std::size_t>(n));
  int jobs = 0;
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    // Errors on every process, records on the master.
    EXPECT_EQ(e_shared[k].em, e_alone[k].em);
    EXPECT_EQ(e_shared[k].ew, e_alone[k].ew);
    jobs += static_cast<int>(e_alone[k].em.size());
    if (!run_state.master) continue;
    const nddo_triple_rec &a = *shared[k], &b = *alone[k];
    EXPECT_EQ(a.nfoo, b.nfoo);
    EXPECT_EQ(a.nfvo, b.nfvo);
    EXPECT_EQ(a.nfov, b.nfov);
    EXPECT_EQ(a.nfvv, b.nfvv);
    const std::pair<const nddo_triple_term_rec*, const nddo_triple_term_rec*> blocks[] = {
        {a.fooij, b.fooij}, {a.fvoij, b.fvoij}, {a.fovij, b.fovij}, {a.fvvij, b.fvvij}};
    for (const auto& [x, y] : blocks)
      EXPECT_EQ(std::memcmp(x, y, sizeof(a.fooij)), 0);
  }
  EXPECT_GT(jobs, 3 * 3); // several jobs per process (up to three), across triples
  EXPECT_GT(alone[0]->nfvv, 0);         // every block kind is fitted
}

} // namespace
} // namespace threecentre_terms_mpi_test
} // namespace talvero
