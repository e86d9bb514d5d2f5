// Unrestricted CISD of NH2 (doublet) in cc-pVTZ: the in-core integrals, the
// small UHF from core-Hamiltonian orbitals and the integral transformation
// on the master, then the level solver (collective) and one sigma of the
// CISD space, timed on every process count it is started with.
// Run: build/bench/uci_bench [K [sigma]]  (K: excitation level, default 2;
//      sigma: time the sigma alone)
//      mpiexec -n 4 build/bench/uci_bench
#include "bench_support.hpp"
#include "correlation/uci/uci_block_sigma.hpp"
#include "correlation/uci/uci_solver.hpp"
#include "correlation/uci/uci_space.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/small_scf.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

std::filesystem::path source_root() {
  return std::filesystem::path(TALVERO_SOURCE_DIR);
}

// Master only: the operands of NH2 cc-pVTZ from its UHF orbitals.
uci_operands_rec master_operands(int& nbf) {
  const std::vector<bench::Atom> atoms = {
      {7, 0.0, 0.0, 0.0}, {1, 0.0, 1.5370, 1.1090}, {1, 0.0, -1.5370, 1.1090}};
  const int Na = 5, Nb = 4;
  bench::store_molecule(atoms);
  const std::string file = (source_root() / "data/basis/cc-pVTZ").string();
  inp_read_basis(file.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 0, 0, 0, -1);
  molecule_rec* mol = mol_load(0, "Molecule");
  basis_rec* basis = bas_load(0, "Basis", mol);
  const int n = nbf = basis->nf;
  const i64 np = i64{n} * (n + 1) / 2;
  std::vector<double> S(np), T(np), H(np), eri(np * (np + 1) / 2);
  double enuc = 0.0;
  int1e_stv_incore(mol, basis, &enuc, S.data(), T.data(), H.data(), eri.data());
  mem(mol, 0, -1);
  // Core-Hamiltonian orbitals, the beta ones with the frontier pair swapped.
  std::vector<double> U(i64{n} * n, 0.0), X(i64{n} * n), Hp(np), V(i64{n} * n), e(n);
  for (int k = 0; k < n; ++k) U[k * (n + 1)] = 1.0;
  orth_gram_schmidt_drop(S.data(), U.data(), n, n, 0.0);
  mat_mult_blocked(H.data(), U.data(), X.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U.data(), X.data(), Hp.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym(Hp.data(), V.data(), e.data(), n);
  std::vector<double> Ca(i64{n} * n), Cb, ea(n), eb(n);
  mat_mult_blocked(U.data(), V.data(), Ca.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  Cb = Ca;
  for (int m = 0; m < n; ++m) std::swap(Cb[i64{Nb - 1} * n + m], Cb[i64{Nb} * n + m]);
  double eel = 0.0, last = 1.0;
  for (int round = 0; round < 4 && std::fabs(eel - last) > 1e-10; ++round) {
    last = eel;
    scf_small_loop(S.data(), H.data(), eri.data(), Ca.data(), Cb.data(), ea.data(), eb.data(),
                   &eel, n, Na, Nb, 0);
  }
  std::printf(" UHF energy %.10f\n", eel + enuc);
  uci_transform_args a;
  a.energy_nuc = enuc;
  a.Ca = Ca.data();
  a.Cb = Cb.data();
  a.H = H.data();
  a.eri = eri.data();
  a.nocc_a = Na;
  a.nocc_b = Nb;
  a.nbf = n;
  a.print = false;
  return uci_integral_transform(a);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int K = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("/tmp", -1024);
  uci_operands_rec op;
  int head[4] = {};
  const auto t0 = std::chrono::steady_clock::now();
  if (run_state.master) {
    // The in-core path serves one process: the master runs it as if alone,
    // its tables hidden.
    const int nproc = run_state.nproc;
    run_state.nproc = 1;
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* log = std::tmpfile();
    dup2(fileno(log), 1);
    op = master_operands(head[3]);
    std::fflush(stdout);
    dup2(saved, 1);
    run_state.nproc = nproc;
    head[0] = op.n;
    head[1] = op.noa;
    head[2] = op.nob;
  }
  message(head, 4, MSG_INT, 0, 'b');
  op.n = head[0];
  op.noa = head[1];
  op.nob = head[2];
  message(&op.energy, 1, MSG_DOUBLE, 0, 'b');
  const i64 g = i64{op.n} * (op.n + 1) / 2;
  op.fock_a.resize(g);
  op.fock_b.resize(g);
  op.eri_aa.resize(g * (g + 1) / 2);
  op.eri_bb.resize(g * (g + 1) / 2);
  op.eri_ab.resize(g * g);
  for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
    for (i64 at = 0; at < i64(v->size()); at += i64{1} << 26)
      message(v->data() + at, int(std::min<i64>(i64{1} << 26, i64(v->size()) - at)), MSG_DOUBLE, 0,
              'b');
  const double t_setup = seconds_since(t0);

  const uci_space_rec sp = uci_space(op.noa, op.nob, op.n - op.noa, op.n - op.nob, K);
  std::vector<double> v(sp.NK), s(sp.NK);
  for (i64 x = 0; x < sp.NK; ++x) v[x] = std::sin(0.37 * double(x + 1));
  const double t_sigma =
      bench::best_seconds([&] { uci_block_sigma(op, sp, s.data(), v.data(), K); }, 2);
  // Processor seconds of one sigma on each process (the waiting of the
  // summation included, as the message layer polls): largest and sum.
  const double c0 = run_cpu_seconds();
  uci_block_sigma(op, sp, s.data(), v.data(), K);
  double cpu[2] = {run_cpu_seconds() - c0, 0.0};
  cpu[1] = cpu[0];
  message(&cpu[0], 1, MSG_DOUBLE, 0, '>');
  message(&cpu[1], 1, MSG_DOUBLE, 0, '+');

  double e = 0.0, t_solve = 0.0;
  if (argc < 3) { // the solver's tables go to a scratch file
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* log = std::tmpfile();
    dup2(fileno(log), 1);
    const auto t1 = std::chrono::steady_clock::now();
    e = corr_uci_level_solver(op, K, 1, 1e-6)[0];
    t_solve = seconds_since(t1);
    std::fflush(stdout);
    dup2(saved, 1);
  }
  if (run_state.master)
    std::printf(
        "NH2 cc-pVTZ (%d functions) UCI(%d): %lld determinants, %d processes: setup %.2f s, "
        "one sigma %.3f s (processor s: largest %.3f, sum %.3f), solver %.2f s, "
        "E = %.10f\n",
        head[3], K, static_cast<long long>(sp.NK), run_state.nproc, t_setup, t_sigma, cpu[0],
        cpu[1], t_solve, e);
  run_mpi_stop();
  return 0;
}
