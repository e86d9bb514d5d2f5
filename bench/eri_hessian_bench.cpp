// Four-centre second nuclear derivatives against the first derivatives of
// the same terms in the same run (one process), water, ammonia and benzene
// (or the molecules named on the command line) in cc-pVDZ at the SCF's
// default threshold 1e-10, with the overlap matrix S as a model density:
// - Coulomb: gint_coulomb_4c_hessian against gint_coulomb_4c_gradient;
// - exchange over (atom, L) groups: gint_eri_hessian against
//   scf_grad_exchange_lblocks (both with the primitive threshold of the
//   exchange stages, 1e-3 times the cut);
// and, as the unit of an SCF iteration, one integral-direct Fock build
// (gint_coulomb_4c_matrix and gint_direct_exchange).
// Printed: wall and processor seconds and the ratios Hessian / gradient and
// Hessian / Fock build.
// Run: build/bench/eri_hessian_bench [geometry directory] [basis library]
//      [molecule names ...]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "input/record_names.hpp"
#include "integrals/eri/direct_coulomb.hpp"
#include "integrals/eri/direct_exchange.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/gradient/two_electron_gradient.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

void print_line(const char* what, const Timing& t, const char* routine) {
  std::printf("    %-22s %9.3f s  (processor %8.3f s)  %s\n", what, t.wall, t.cpu, routine);
}

void print_ratio(const char* what, const Timing& a, const Timing& b) {
  std::printf("    %-40s %7.2f  (processor %7.2f)\n", what, a.wall / b.wall, a.cpu / b.cpu);
}

void run(const std::string& name, const std::string& xyz, const std::string& library) {
  void* mark = nullptr;
  basis_rec* basis = store_xyz_basis(name, xyz, library, &mark);
  if (!basis) return;
  const int S = basis->nshell;
  const int n = basis->nf;
  const int n3 = 3 * basis->natom;
  std::printf("\n%s in cc-pVDZ: %d atoms, %d shells, %d functions\n", name.c_str(), basis->natom, S,
              n);
  const double thr = 1e-10;
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> overlap(U);
  int1e_overlap(overlap.data(), basis, 0.0);
  const ExchangeWalkInputs w = exchange_walk_inputs(basis, overlap.data(), thr);
  std::vector<double> Karea(w.Darea.size());

  std::vector<double> J(U), g(n3), H(static_cast<std::size_t>(n3) * (n3 + 1) / 2);
  const Timing fock_j = timed([&] {
    std::fill(J.begin(), J.end(), 0.0);
    gint_coulomb_4c_matrix(J.data(), overlap.data(), basis, 1, thr);
  });
  const Timing fock_k = timed([&] {
    std::fill(Karea.begin(), Karea.end(), 0.0);
    gint_direct_exchange(Karea.data(), w.Darea.data(), nullptr, basis, w.boff.data(),
                         w.owner.data(), thr, 1);
  });
  const Timing fock{fock_j.wall + fock_k.wall, fock_j.cpu + fock_k.cpu};
  const Timing j_grad = timed([&] { gint_coulomb_4c_gradient(g.data(), overlap.data(), basis, thr); });
  const Timing j_hess = timed([&] { gint_coulomb_4c_hessian(H.data(), overlap.data(), basis, thr); });
  const Timing k_grad = timed([&] {
    scf_grad_exchange_lblocks(g.data(), w.Darea.data(), basis, w.boff.data(), w.owner.data(),
                              nullptr, 1.0, 1e-3 * thr, 1);
  });
  const Timing k_hess = timed([&] {
    gint_eri_hessian(H.data(), w.Darea.data(), nullptr, basis, w.boff.data(), w.owner.data(),
                     1.0, 1e-3 * thr, 1);
  });
  std::printf("  integral-direct Fock build\n");
  print_line("Coulomb matrix", fock_j, "gint_coulomb_4c_matrix");
  print_line("exchange matrix", fock_k, "gint_direct_exchange");
  std::printf("  Coulomb\n");
  print_line("gradient", j_grad, "gint_coulomb_4c_gradient");
  print_line("Hessian", j_hess, "gint_coulomb_4c_hessian");
  print_ratio("Hessian / gradient", j_hess, j_grad);
  std::printf("  exchange over (atom, L) groups\n");
  print_line("gradient", k_grad, "scf_grad_exchange_lblocks");
  print_line("Hessian", k_hess, "gint_eri_hessian");
  print_ratio("Hessian / gradient", k_hess, k_grad);
  const Timing both{j_hess.wall + k_hess.wall, j_hess.cpu + k_hess.cpu};
  print_ratio("Coulomb + exchange Hessian / Fock build", both, fock);
  mem(mark, 0, -1);
}

} // namespace

int main(int argc, char** argv) {
  return run_over_geometries(argc, argv, {"water", "ammonia", "benzene"}, run);
}
