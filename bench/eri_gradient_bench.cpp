// Four-centre gradient pass against one Fock build in the same run (one
// process), benzene (or the molecules named on the command line) in
// cc-pVDZ at the SCF's default threshold 1e-10, with the overlap matrix S
// as a model density (it decays with distance as a molecular density
// does):
// - integral-direct Fock build: Coulomb matrix over pair lists and
//   exchange matrix over (atom, L) groups;
// - per grouping of the stored integrals ((atom, L) groups, the default
//   integral routine, and shell pairs): the integral pass that stores them,
//   one J/K build from the stored record (the work of one conventional SCF
//   iteration), and the gradient pass over a density record in the same
//   layout holding G_abcd = 4 S_ab S_cd - S_ac S_bd - S_ad S_bc.
// Printed: wall and processor seconds and the ratios of the gradient pass
// to the Fock builds.
// Run: build/bench/eri_gradient_bench [geometry directory] [basis library]
//      [molecule names ...]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "input/record_names.hpp"
#include "integrals/eri/direct_coulomb.hpp"
#include "integrals/eri/direct_exchange.hpp"
#include "integrals/eri/eri_drivers.hpp"
#include "integrals/eri/eri_gradient_drivers.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

// The benchmark's own records: Coulomb and exchange matrices and the
// two-particle density in the layout of the integral record.
constexpr record_name<double> kBenchJ{"bench_J"};
constexpr record_name<double> kBenchK{"bench_K"};
constexpr record_name<mixed_layout> kBenchG{"bench_G"};

// Record `out` in the layout of record `in`, each value replaced by the
// density element of its function quartet.
void write_density_record(const char* out, const char* in, const std::vector<double>& S) {
  const auto at = [&](int i, int j) {
    return i >= j ? S[static_cast<std::size_t>(i) * (i + 1) / 2 + j]
                  : S[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
  };
  eri_record_reader r{};
  eri_record_open(&r, in);
  std::vector<int> first(r.shell_first, r.shell_first + r.nshell + 1);
  const int maxblock = r.maxblock;
  std::vector<double> values(static_cast<std::size_t>(std::max(maxblock, 1)));
  eri_record_writer w{};
  eri_record_create(&w, out, maxblock, r.nshell, first.data(), r.nblocks, r.nvalues);
  while (eri_record_next(&r)) {
    std::size_t x = 0;
    for (int i = first[r.a]; i < first[r.a + 1]; ++i)
      for (int j = first[r.b]; j < first[r.b + 1]; ++j)
        for (int k = first[r.c]; k < first[r.c + 1]; ++k)
          for (int l = first[r.d]; l < first[r.d + 1]; ++l)
            values[x++] = 4.0 * at(i, j) * at(k, l) - at(i, k) * at(j, l) - at(i, l) * at(j, k);
    eri_record_append(&w, r.a, r.b, r.c, r.d, values.data(), r.n);
  }
  eri_record_finish(&w);
  // The writer's buffer was taken after the reader's: release it first.
  eri_record_release(&w);
  eri_record_close(&r);
}

// Seconds of the fastest of two runs of f (the first also pays for the
// first touch of its pages).
template <class F> Timing best_of_two(F&& f) {
  const Timing a = timed(f), b = timed(f);
  return a.wall <= b.wall ? a : b;
}

void print_line(const char* what, const Timing& t, const char* routine) {
  std::printf("    %-30s %9.3f s  (processor %8.3f s)  %s\n", what, t.wall, t.cpu, routine);
}

void run(const std::string& name, const std::string& xyz, const std::string& library) {
  void* mark = nullptr;
  basis_rec* basis = store_xyz_basis(name, xyz, library, &mark);
  if (!basis) return;
  const int S = basis->nshell;
  const int n = basis->nf;
  std::printf("\n%s in cc-pVDZ: %d atoms, %d shells, %d functions\n", name.c_str(), basis->natom, S,
              n);
  const double thr = 1e-10;
  std::vector<double> grad(3 * basis->natom);
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> overlap(U);
  int1e_overlap(overlap.data(), basis, 0.0);

  // Integral-direct Fock build on the model density: Coulomb matrix over
  // pair lists and exchange over (atom, L) groups.
  const ExchangeWalkInputs w = exchange_walk_inputs(basis, overlap.data(), thr);
  const std::vector<double>& Q = w.Q;
  const double qmax = *std::max_element(Q.begin(), Q.end());
  std::vector<double> Karea(w.Darea.size());
  std::vector<double> J(U);
  const Timing direct_j = best_of_two([&] {
    std::fill(J.begin(), J.end(), 0.0);
    gint_coulomb_4c_matrix(J.data(), overlap.data(), basis, 1, thr);
  });
  const Timing direct_k = best_of_two([&] {
    std::fill(Karea.begin(), Karea.end(), 0.0);
    gint_direct_exchange(Karea.data(), w.Darea.data(), nullptr, basis, w.boff.data(),
                         w.owner.data(), thr, 1);
  });
  std::printf("  integral-direct Fock build\n");
  print_line("Coulomb matrix", direct_j, "gint_coulomb_4c_matrix");
  print_line("exchange matrix", direct_k, "gint_direct_exchange");
  const Timing direct_fock{direct_j.wall + direct_k.wall, direct_j.cpu + direct_k.cpu};

  for (const bool lblock : {true, false}) {
    std::vector<int> groups;
    if (lblock)
      groups = w.groups;
    else
      groups.assign(basis->atom_first_shell, basis->atom_first_shell + basis->natom + 1);
    const int G = static_cast<int>(groups.size()) - 1;
    std::vector<int> owner(static_cast<std::size_t>(G) * (G + 1) / 2);
    std::int64_t blocks[2], values[2];
    gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks, values,
                      thr, S, G, 1);
    const std::int64_t bytes = 8 * (blocks[0] + basis->nshell + 5 + values[0]);
    // A store for the integral and density records (and the model density
    // that the J/K build reads).
    rec_open("", -static_cast<int>(2 * bytes / (1 << 20) + 64));
    rec_write_as(rec::D, overlap.data(), static_cast<std::int64_t>(U));
    const Timing store = best_of_two([&] {
      if (rec_exists(rec::VNNNN)) rec_free(rec::VNNNN);
      std::int64_t b[2] = {blocks[0], blocks[1]}, v[2] = {values[0], values[1]};
      if (lblock)
        int2e_eri_store_lblock(rec::VNNNN, basis, owner.data(), v, b, thr, thr / (8 * qmax));
      else
        int2e_eri_store_shellpair(rec::VNNNN, basis, Q.data(), owner.data(), v, b, thr,
                                  thr / (8 * qmax));
      blocks[1] = b[1];
      values[1] = v[1];
    });
    const Timing stored_jk =
        best_of_two([&] { int2e_stored_jk(kBenchJ, kBenchK, rec::D, rec::VNNNN, n); });
    write_density_record(kBenchG, rec::VNNNN, overlap);
    std::fill(grad.begin(), grad.end(), 0.0);
    const Timing gradient = timed([&] {
      if (lblock)
        int2e_grad_stored_lblock(kBenchG, grad.data(), basis, thr);
      else
        int2e_grad_stored_shellpair(kBenchG, grad.data(), basis, thr);
    });
    for (const char* r : {kBenchG.text, kBenchK.text, kBenchJ.text, rec::VNNNN.text}) rec_free(r);
    std::printf("  %s: %lld blocks, %lld integrals\n", lblock ? "(atom, L) groups" : "shell pairs",
                static_cast<long long>(blocks[1]), static_cast<long long>(values[1]));
    print_line("integral pass", store,
               lblock ? "int2e_eri_store_lblock" : "int2e_eri_store_shellpair");
    print_line("stored J/K (one iteration)", stored_jk, "int2e_stored_jk");
    print_line("gradient pass", gradient,
               lblock ? "int2e_grad_stored_lblock" : "int2e_grad_stored_shellpair");
    // Ratios of wall and of processor seconds (the latter steadier on a
    // shared machine).
    const auto ratio = [&](const char* what, const Timing& t) {
      std::printf("    gradient / %-32s %7.2f  (processor %7.2f)\n", what, gradient.wall / t.wall,
                  gradient.cpu / t.cpu);
    };
    ratio("integral-direct Fock build", direct_fock);
    ratio("(integral pass + stored J/K)", {store.wall + stored_jk.wall, store.cpu + stored_jk.cpu});
    ratio("stored J/K", stored_jk);
  }
  mem(mark, 0, -1);
}

} // namespace

int main(int argc, char** argv) { return run_over_geometries(argc, argv, {"benzene"}, run); }
