// Stored local-fit three-centre records of alkane chains (C2 ... C16) in
// cc-pVDZ with the file's default fit basis, one process: seconds of the
// significance lists, of the L-block and atom-triple writers and of the
// half-transformation with 20 orbitals, the stored share of nbf^2 nfit, and
// the growth exponent of the L-block writer between successive sizes.
// Run: build/bench/local_fit_bench [basis library file]
// (C16, 1 process: about 15 s for the L-block writer; the cost grows near
// N^2.7, every row atom meeting every fit atom.)
#include "bench_support.hpp"
#include "integrals/local_fit/local_fit_halftrans.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;
using i64 = std::int64_t;

double run_case(int nc, const std::string& library, double* previous_t, int* previous_n) {
  void* mark = mem(nullptr, 8, 1);
  store_molecule(alkane(nc));
  inp_read_basis(library.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  inp_read_basis(library.c_str(), "basis2", "Basis2", "Molecule", "Nbasis2", nullptr, 0.0, nullptr,
                 0, 1, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* ob = bas_load(0, "Basis", mol);
  basis_rec* fb = bas_load(0, "Basis2", mol);
  const int nS = ob->nshell, natom = ob->natom;
  const double thr = 1e-10;
  std::vector<double> E(static_cast<std::size_t>(nS) * (nS + 1) / 2);
  std::vector<int> Kpr(natom), Krr(static_cast<std::size_t>(natom) * natom);
  std::vector<i64> blocks(2), integrals(2);
  const double tl = best_seconds(
      [&] {
        gint_schwarz_estimates(ob, E.data(), thr);
        int2e_sparsity_lists(E.data(), ob->shell_first, ob->atom_first_shell, Krr.data(),
                             Kpr.data(), blocks.data(), thr, integrals.data(), nS, natom);
      },
      1);
  const std::vector<i64> predicted = integrals;
  auto writer = [&](auto fn) {
    return best_seconds(
        [&] {
          integrals = predicted;
          fn("VMNN", "IMNN", ob, fb, Kpr.data(), Krr.data(), thr, integrals.data(), blocks.data(),
             0);
          rec_free("VMNN");
          rec_free("IMNN");
        },
        2);
  };
  const double tw = writer(int2e_fit3c_store_lblock);
  const i64 stored = integrals[1];
  const double tt = writer(int2e_fit3c_store_atomtriple);
  const int no = 20;
  std::vector<double> C(static_cast<std::size_t>(ob->nf) * no, 0.01);
  rec_alloc("Cb", 8 * static_cast<i64>(C.size()));
  rec_write("Cb", 0, C.data(), 8 * static_cast<i64>(C.size()));
  const double th = best_seconds(
      [&] {
        int2e_fit3c_half_transform("Xh", "Cb", ob, fb, Kpr.data(), Krr.data(), thr, 0, no, 0);
        rec_free("Xh");
      },
      2);
  rec_free("Cb");
  const double share = static_cast<double>(stored) / (static_cast<double>(ob->nf) * ob->nf * fb->nf);
  std::printf("C%-3d %4d atoms %5d nbf %6d nfit  lists %7.3f s  L-block %8.3f s  atom-triple "
              "%8.3f s  half-transform %8.3f s  stored %5.3f of nbf^2 nfit",
              nc, natom, ob->nf, fb->nf, tl, tw, tt, th, share);
  if (*previous_n > 0)
    std::printf("  exponent %4.2f", std::log(tw / *previous_t) / std::log(double(ob->nf) / *previous_n));
  std::printf("\n");
  *previous_t = tw;
  *previous_n = ob->nf;
  mem(mark, 0, -1);
  for (const char* r : {"Basis2", "Nbasis2", "Basis", "Nbasis", "Molecule"})
    if (rec_exists(r)) rec_free(r);
  return tw;
}

} // namespace

int main(int argc, char** argv) {
  const std::string library = library_argument(argc, argv, 1);
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  rec_open("", -4096);
  double t = 0.0;
  int n = 0;
  for (int nc : {2, 4, 8, 16}) run_case(nc, library, &t, &n);
  return 0;
}
