// FORCECONST task: the stored Cartesian Hessian as force constants over the
// internal coordinates of the input group `coord`, with what those
// coordinates cannot represent. With B the Cartesian derivatives of the
// coordinates (column i = dq_i/dx), A = B^T H B and S = B^T B, the force
// constants are F = S+ A S+ (S+ the pseudo-inverse of S without eigenvalues
// up to 0.01), and the residual H - B F B^T is printed with its squared norm.
#include "geometry/geometry_jobs.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kIntsPerAtom = 240;      // room of the `index` list per atom
constexpr double kMetricFloor = 0.01;  // metric eigenvalues dropped from S+

// Atoms a coordinate kind uses (0 for a kind outside 1 ... 5).
int atoms_of_kind(int kind) {
  switch (kind) {
  case 1: return 2;
  case 2: return 3;
  case 3: case 4: case 5: return 4;
  default: return 0;
  }
}

// Counts the records before the end record, checks kinds and atom numbers
// (1-based, 1 ... N in the used slots) and makes the atoms 0-based (-1 in
// unused slots). Returns the count; stops the run on a bad list.
int checked_coordinate_list(int* list, int natom, int room) {
  int m = 0;
  for (; m < room && list[5 * m] != 0; ++m) {
    int* c = list + 5 * m;
    const int used = atoms_of_kind(c[0]);
    if (used == 0) {
      std::printf("\n FORCECONST: coordinate %d has kind %d (1 to 5 expected)\n `$coord index=` lists kind i j k l per coordinate\n", m + 1, c[0]);
      run_abort();
    }
    for (int s = 1; s <= 4; ++s) {
      if (s > used) {
        c[s] = -1;
        continue;
      }
      if (c[s] < 1 || c[s] > natom) {
        std::printf("\n FORCECONST: coordinate %d names atom %d (1 to %d expected)\n `$coord index=` lists kind i j k l per coordinate\n", m + 1,
                    c[s], natom);
        run_abort();
      }
      c[s] -= 1;
    }
  }
  if (m == room) {
    std::printf("\n FORCECONST: the coordinate list must end with a kind-0 record within %d "
                "coordinates\n",
                room - 1);
    run_abort();
  }
  return m;
}

void print_label(const char* label) { std::printf("%s\n", label); }

// The job makes no evaluation: the Hessian is the one of the input's
// `energy` group (which counts only with its energy and gradient). Without
// it the record holds zeros, and every table would be zero. Collective:
// the master prints, every process stops.
void require_given_hessian() {
  int have[3] = {0, 0, 0};
  if (run_state.master && rec_exists(rec::haveE)) rec_read_as(rec::haveE, have, 3);
  message(&have[2], 1, MSG_INT, 0, 'b');
  if (have[2] != 0) return;
  if (run_state.master)
    std::printf("\n FORCECONST converts a given Cartesian Hessian, and the input has none: give"
                " the group $energy with e=, g= and h= (the $Energy section that a task=hessian"
                " run prints, without its tags)\n");
  run_stop_all();
}

constexpr InpKeySpec kCoordKeys[] = {
    inp_int("index").sized("240 N").limits("kinds 1 to 5, atoms 1 to N").def("-").means(
        "`index=kind i j k l ... 0 0 0 0 0`: the internal coordinates (1-based atoms)"),
};

} // namespace

const InpGroupTable inp_table_coord = inp_group_table("coord", "coord", "FORCECONST", kCoordKeys);

void opt_forceconst_job() {
  require_given_hessian();
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int natom = mol->natom;
  const int n = 3 * natom;
  const i64 nints = static_cast<i64>(kIntsPerAtom) * (natom > 0 ? natom : 1);
  auto* list = static_cast<int*>(mem(nullptr, nints * 4, 1));
  vec_fill_int(list, 0, static_cast<int>(nints));
  if (inp_read_group(stdin, inp_table_coord,
                     {{"index", list, static_cast<int>(nints)}}) != 0)
    run_abort();
  const int m = checked_coordinate_list(list, natom, static_cast<int>(nints / 5));

  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const i64 mp = static_cast<i64>(m) * (m + 1) / 2;
  const i64 nm = static_cast<i64>(n) * m;
  const i64 mm = static_cast<i64>(m) * m;
  // q, first derivatives, B, H B (then B F), A (then F), S, S+, eigenvectors,
  // eigenvalues, A S+, the unit vector, and H.
  double* q = mem_take_doubles(m + 1);
  double* first = mem_take_doubles(12 * static_cast<i64>(m) + 1);
  double* B = mem_take_doubles(nm + 1);
  double* HB = mem_take_doubles(nm + 1);
  double* A = mem_take_doubles(mp + 1);
  double* S = mem_take_doubles(mp + 1);
  double* Sp = mem_take_doubles(mp + 1);
  double* C = mem_take_doubles(mm + 1);
  double* s = mem_take_doubles(m + 1);
  double* AS = mem_take_doubles(mm + 1);
  double* e = mem_take_doubles(m + 1);
  double* H = mem_take_doubles(np + 1);

  ic_evaluate(q, first, nullptr, mol->coords, list);
  const ic_table_column column{"r", q, 1};
  out_print_internal_coords(list, m, 1, &column);
  rec_read_as(rec::Hessian, H, np);

  // Column i of B is B^T e_i.
  vec_fill(B, nm, 0.0);
  vec_fill(e, m, 0.0);
  for (int i = 0; i < m; ++i) {
    e[i] = 1.0;
    ic_bmatrix_multiply(first, B + static_cast<i64>(i) * n, e, list, 1);
    e[i] = 0.0;
  }
  print_label("B:");
  out_print_matrix(B, n, m, 0);
  print_label("H:");
  out_print_matrix(H, n, 0, 0);

  vec_fill(A, mp, 0.0);
  vec_fill(S, mp, 0.0);
  vec_fill(Sp, mp, 0.0);
  if (m > 0) {
    mat_mult_blocked(H, B, HB, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(B, HB, A, m, n, m, 1.0, 0.0, -1, 1, 0);
    mat_mult_blocked(B, B, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  }
  print_label("A:");
  out_print_matrix(A, m, 0, 0);
  print_label("S:");
  out_print_matrix(S, m, 0, 0);

  // Metric eigenvectors (vector j at C + j m) with ascending eigenvalues.
  eig_jacobi(S, C, s, m, 0);
  print_label("s:");
  out_print_matrix(s, 1, -m, 0);
  print_label("C:");
  out_print_matrix(C, m, m, 0);
  int m0 = 0;
  while (m0 < m && s[m0] <= kMetricFloor) ++m0;
  std::printf("m=%d\n", m0);
  if (m0 < m) {
    mat_scale_rows_pow(C + static_cast<i64>(m0) * m, s + m0, m, m - m0, 1);
    mat_mult_blocked(C + static_cast<i64>(m0) * m, C + static_cast<i64>(m0) * m, Sp, m, m - m0, m,
                     1.0, 0.0, 1, -1, 0);
  }
  print_label("S:");
  out_print_matrix(Sp, m, 0, 0);

  // F = S+ (A S+), in place of A; then H -= (B F) B^T.
  if (m > 0) {
    mat_mult_blocked(A, Sp, AS, m, m, m, 1.0, 0.0, 0, 0, 1);
    mat_mult_blocked(Sp, AS, A, m, m, m, 1.0, 0.0, 0, 1, 0);
  }
  print_label("A:");
  out_print_matrix(A, m, 0, 0);
  if (m > 0) {
    mat_mult_blocked(B, A, HB, n, m, m, 1.0, 0.0, 1, 0, 1);
    mat_mult_blocked(HB, B, H, n, m, n, -1.0, 1.0, 1, -1, 0);
  }
  print_label("H:");
  out_print_matrix(H, n, 0, 0);
  std::printf("hh=%10.7lf\n", mat_trace_product(H, H, n, 0, 0));
  std::fflush(stdout);
  mem(mol, 0, -1);
}

} // namespace talvero
