// One evaluation of the parametrisation objective with gradient and
// Gauss-Newton Hessian over 50 small IM molecules (2 or 3 instances each,
// 3 parameters, reactions and functions) and over 50 small molecules of the
// synthetic one-electron QM set (4 or 6 atoms, 2 parameters by central
// differences), the molecules dealt out by their measured costs as the
// driver deals them. Prints the wall time of the
// evaluation, each process's busy time (the CPU seconds of its molecules)
// and the parallel efficiency sum(busy) / (P wall). Run:
// build/bench/fit_objective_bench [molecules], or under mpiexec -n P.
#include "models/model_fit/fit_helpers.hpp"
#include "models/model_fit/fit_objective.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include "bench_support.hpp"
#include "fit_im_case.hpp"
#include "models/qm_params/qm_names.hpp"
#include "qm_sections.hpp"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace talvero;

// n molecules of C2H2 or C2H4 shape, perturbed by k, for the QM set q.
test::fit_im_case make_qm_case(int n, qmdata_rec* q) {
  test::fit_im_case c;
  c.model_code = 8;
  c.model = q;
  for (int k = 0; k < n; ++k) {
    auto m = std::make_unique<test::fit_im_molecule>();
    const double s = 0.05 * std::sin(1.7 * k);
    std::vector<double> xyz = {0.0, 0.0, 0.0, 1.2 + s, 0.9, 0.1, -0.8, 1.1 - s, -0.4, 0.3, -0.5 + s, 2.1};
    std::vector<int> z = {6, 1, 1, 6};
    if (k % 2) {
      const double more[6] = {1.1, -1.2 + s, 2.6, -0.6, -0.9, 2.9 - s};
      xyz.insert(xyz.end(), more, more + 6);
      z.insert(z.end(), {1, 1});
    }
    m->atoms.xyz = xyz;
    m->atoms.z = z;
    m->atoms.N = static_cast<int>(z.size());
    m->frag_charge = {0, 0};
    m->frag_mult = {1, 1};
    molecule_rec& mol = m->mol;
    mol.natom = m->atoms.N;
    mol.z = m->atoms.z.data();
    mol.coords = m->atoms.xyz.data();
    mol.frag_charge = m->frag_charge.data();
    mol.frag_mult = m->frag_mult.data();
    fit_ref_rec ref;
    ref.N = mol.natom;
    ref.deriv_level = 1;
    ref.bond_count = ref.N * (ref.N - 1) / 2;
    c.refs.push_back(ref);
    fit_weight_rec w = fit_weight_defaults();
    for (double& v : w.w) v = 0.0;
    w.w[0] = 1.0, w.w[1] = 0.5, w.w[2] = 0.3, w.w[9] = 0.2, w.w[12] = 0.1;
    c.weights.push_back(w);
    c.name_text.push_back("qm" + std::to_string(k));
    c.storage.push_back(std::move(m));
  }
  for (auto& m : c.storage) c.molecules.push_back(&m->mol);
  for (const std::string& t : c.name_text) c.names.push_back(t.c_str());
  const char* names[3] = {"fa:6:1", "fa:1:0", "eb:1:6:a"};
  c.params.assign(3, fit_param_rec{});
  for (int i = 0; i < 3; ++i) std::strcpy(c.params[i].name, names[i]);
  qm_resolve_param_names(c.params.data(), q, 3);
  c.index = {1, -2, 2};
  c.lists = {0, 1, 3};
  c.nf = 2;
  c.x0 = {*c.params[0].value, -*c.params[1].value};
  c.owners.assign(n, 0);
  c.nreact = 1;
  for (int k = 0; k < n; ++k) c.reaction_coefs.push_back(k % 2 ? 1.0 : -0.5);
  c.reaction_weights = {2.0};
  return c;
}

// The evaluation at a point off x0 on P processes, after the deal by the
// costs of a first evaluation.
void measure(const char* what, test::fit_im_case& c, const std::vector<double>& x1) {
  const int n = static_cast<int>(c.molecules.size()), P = run_state.nproc;
  test::fit_im_reference_at_x0(c);
  test::fit_im_result first = test::fit_im_objective(c, x1, 2);
  std::vector<double> loads(P);
  if (run_state.master) qm_fit_balance(loads.data(), first.seconds.data(), c.owners.data(), n, P);
  message(c.owners.data(), n, MSG_INT, 0, 'b');

  // Best of 5, with the busy times of that run.
  test::fit_im_result r;
  double wall = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    double dt = 0;
    test::fit_im_result now;
    dt = bench::collective_seconds([&] { now = test::fit_im_objective(c, x1, 2); }, 1);
    if (dt < wall) wall = dt, r = now;
  }
  if (run_state.master) {
    std::vector<double> busy(P, 0.0);
    for (int k = 0; k < n; ++k) busy[c.owners[k]] += r.seconds[k];
    double sum = 0, top = 0;
    for (double b : busy) sum += b, top = std::max(top, b);
    std::printf(" %s objective with gradient and Hessian: %d molecules, %d processes\n", what, n, P);
    std::printf(" wall %.4f s (best of 5), F = %.10f\n", wall, r.F);
    for (int p = 0; p < P; ++p) std::printf(" process %d busy %.4f s\n", p, busy[p]);
    std::printf(" load balance max/mean %.3f, efficiency sum(busy)/(P wall) %.3f\n", top / (sum / P),
                sum / (P * wall));
  }
}

} // namespace

int main(int argc, char** argv) {
  using namespace talvero;
  run_mpi_start(&argc, &argv);
  test::init_runtime(64, 64);
  const int n = argc > 1 ? std::atoi(argv[1]) : 50;
  {
    test::fit_im_case c = test::fit_im_make_case(n, 4, 2);
    measure("IM", c, {c.x0[0] + 0.05, c.x0[1] - 0.04, c.x0[2] + 0.03});
  }
  {
    test::fit_im_case c = make_qm_case(n, test::qm_section_set());
    measure("QM", c, {c.x0[0] + 0.05, c.x0[1] - 0.04});
  }
  run_mpi_stop();
  return 0;
}
