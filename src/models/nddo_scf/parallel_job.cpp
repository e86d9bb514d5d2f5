/*
 * Admits only an energy task with a supported parameter set, then takes the overlap and
 * one-electron blocks through orthonormalisation to one diagonalisation and its printout. The job
 * entry loads the molecule, lets the master read the parameter record and broadcasts it before the
 * driver starts. The driver deals the atoms over the processes and passes packed o-o and v-v
 * blocks and a rectangular v-o block from step to step. The processes exchange data along the way,
 * so they must all make the same calls in the same order; the master branches hold just reading,
 * printing and record writing.
 */
#include "models/nddo_scf/parallel_job.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_fit/data_broadcast.hpp"
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// At least one element, so that data() of a block with no functions (n_v = 0, say) still points at
// storage.
std::size_t size_of(i64 n) { return static_cast<std::size_t>(std::max<i64>(n, 1)); }

// A refusal that every process reaches at the same point.
[[noreturn]] void refuse(const char* text) {
  if (run_state.master) std::printf("\n %s\n", text);
  std::fflush(stdout);
  run_stop_all();
}

// Prints the master's n x n matrix as out_print_matrix does, with the
// formatting dealt over the processes by rows (it is most of the time of a
// large print): the matrix goes to every process, each formats its rows,
// and the master writes the pieces in row order.
void print_square_dealt(const double* a, int n) {
  const int P = run_state.nproc;
  if (P < 2) {
    out_print_matrix(a, n, n, 0);
    return;
  }
  const i64 count = i64{n} * n;
  Vec copy;
  if (!run_state.master) copy.resize(size_of(count));
  double* all = run_state.master ? const_cast<double*>(a) : copy.data();
  message_long(all, count, MSG_DOUBLE, 0, 'b');
  // Consecutive ranges share their boundary and first_row(P) = n, so no row is lost or printed
  // twice: n = 10 over P = 4 starts at 0, 2, 5, 7 and ends at 10. The product is formed in 64 bits
  // before the division.
  auto first_row = [&](int p) { return static_cast<int>(i64{n} * p / P); };
  std::string text;
  const int me = run_state.rank;
  out_format_matrix_rows(text, all, n, n, 0, first_row(me), first_row(me + 1));
  if (!run_state.master) {
    // The length travels ahead of the text because the master must size its string before it can
    // receive the characters.
    i64 length = static_cast<i64>(text.size());
    message(&length, 1, MSG_LONG, 0, 's');
    message_long(text.data(), length, MSG_CHAR, 0, 's');
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Receiving strictly by rank is what keeps the rows in order; the master reuses one string and
  // so holds a single piece at a time.
  for (int p = 1; p < P; ++p) {
    i64 length = 0;
    message(&length, 1, MSG_LONG, p, 'r');
    text.resize(static_cast<std::size_t>(length));
    message_long(text.data(), length, MSG_CHAR, p, 'r');
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  std::fflush(stdout);
}

} // namespace

void nddo_parallel_driver(const double* coords, const int* Z, const nddo_data_rec* data,
                          int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  const int n_o = f.n_o, n_v = f.n_v;
  const bool master = run_state.master;
  if (master) {
    std::printf("\n Nr=%d Nf=%d+%d\n", natom, n_o, n_v);
    std::fflush(stdout);
  }
  std::vector<int> owner(static_cast<std::size_t>(natom)), atom_of(size_of(n_o + n_v));
  // Atoms go round robin: with 3 processes atoms 0..4 belong to 0, 1, 2, 0, 1. In atom_of the v
  // functions follow all o functions, hence the offset n_o.
  for (int a = 0; a < natom; ++a) {
    owner[static_cast<std::size_t>(a)] = a % run_state.nproc;
    for (int k = f.first_o[a]; k < f.first_o[a + 1]; ++k) atom_of[static_cast<std::size_t>(k)] = a;
    for (int k = f.first_v[a]; k < f.first_v[a + 1]; ++k)
      atom_of[static_cast<std::size_t>(n_o + k)] = a;
  }
  // Occupation of a doubly occupied spatial o function: ne[l]/(2(2l+1)).
  Vec half_occ(size_of(n_o), 0.0);
  // Shell l fills the positions l*l to (l+1)*(l+1)-1 of its atom, and its electrons are spread
  // evenly over them: ne[1] = 4 gives 0.5*4/3 = 2/3 for each of positions 1 to 3.
  for (int a = 0; a < natom; ++a) {
    const nddo_atom_type_rec* e = f.element[a];
    for (int l = 0; l <= e->L; ++l)
      for (int m = l * l; m < (l + 1) * (l + 1); ++m)
        half_occ[static_cast<std::size_t>(f.first_o[a] + m)] = 0.5 * e->ne[l] / (2.0 * l + 1.0);
  }
  // Widened before multiplying, since n(n+1) passes the int range from n = 46341 on. The v-o block
  // has no symmetry to exploit and is stored in full.
  const i64 noo = i64{n_o} * (n_o + 1) / 2, nvv = i64{n_v} * (n_v + 1) / 2, nvo = i64{n_o} * n_v;
  Vec S_oo(size_of(noo)), S_vo(size_of(nvo)), S_vv(size_of(nvv));
  Vec H_oo(size_of(noo)), H_vo(size_of(nvo)), H_vv(size_of(nvv));
  const int* own = owner.data();
  nddo_overlap_block_matrix_dist(S_oo.data(), coords, Z, data, own, natom, NDDO_KIND_OO);
  nddo_overlap_block_matrix_dist(S_vo.data(), coords, Z, data, own, natom, NDDO_KIND_VO);
  nddo_overlap_block_matrix_dist(S_vv.data(), coords, Z, data, own, natom, NDDO_KIND_VV);
  nddo_one_electron_blocks_parallel(H_oo.data(), H_vo.data(), H_vv.data(), coords, Z, data, own,
                                    natom);

  Vec C_oo(size_of(i64{n_o} * n_o)), C_ov(size_of(nvo)), C_vv(size_of(i64{n_v} * n_v));
  nddo_orthonormalise_blocks_mpi(C_oo.data(), C_ov.data(), C_vv.data(), S_oo.data(), S_vo.data(),
                                 S_vv.data(), n_o, n_v, atom_of.data());
  Vec F_oo(size_of(noo)), F_vo(size_of(nvo)), F_vv(size_of(nvv)), D_oo(size_of(noo));
  nddo_to_orthonormal_blocks_mpi(F_oo.data(), F_vo.data(), F_vv.data(), D_oo.data(), H_oo.data(),
                                 H_vo.data(), H_vv.data(), S_oo.data(), half_occ.data(),
                                 C_oo.data(), C_ov.data(), C_vv.data(), n_o, n_v);
  Vec A = F_oo, U(size_of(i64{n_o} * n_o)), e(size_of(n_o));
  eig_sym_mpi(A.data(), U.data(), e.data(), n_o);
  if (master) {
    std::printf("eo:\n");
    out_print_matrix(e.data(), 1, n_o, 0);
    std::printf("Coo:\n");
    std::fflush(stdout);
  }
  // Called outside the master branch because it broadcasts the matrix; the heading is flushed
  // before it so that it precedes the rows.
  print_square_dealt(U.data(), n_o);
}

void nddo_run_parallel_job(int mode) {
  if (mode != 0)
    refuse("theories NDDO and NDDO_N1 set up the orthonormal basis once and compute no energy "
           "or gradient: use NDDO1 for gradient, optimisation and Hessian tasks");
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const nddo_data_block data = nddo_data_zeroed();
  if (!data) {
    std::printf("\n no memory for the NDDO parameter record\n");
    std::fflush(stdout);
    run_abort();
  }
  // The broadcast must precede the layout and the switch test below: both read the record on every
  // process, and the refusal needs the same verdict everywhere.
  if (run_state.master) nddo_data_read_used(*data);
  nddo_data_broadcast(*data);
  const nddo_function_layout f = nddo_layout(data.get(), mol->z, mol->natom);
  const nddo_atom_type_rec& sw = *f.element[0];
  if (sw.vo != 1 || sw.bf != 0 || sw.s == 0 || sw.nr[0] != 2)
    refuse("theories NDDO and NDDO_N1 take the fitted terms with vo=1 bf=0 nr=2,.. and s not 0 "
           "in the $nddo group of the data file");
  nddo_parallel_driver(mol->coords, mol->z, data.get(), mol->natom);
  if (run_state.master) {
    const double energy = 0.0, moments[9] = {};
    const Vec gradient(static_cast<std::size_t>(3 * mol->natom), 0.0);
    rec_write_as(rec::Energy, &energy, 1);
    rec_write_as(rec::Dipole, moments, 9);
    rec_write_as(rec::Gradient, gradient.data(), static_cast<i64>(gradient.size()));
  }
  // Releases the molecule record, so it comes after the last use of mol.
  mem_stack(mol, 0, -1);
}

} // namespace talvero
