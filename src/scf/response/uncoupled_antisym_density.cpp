// Uncoupled first-order density for antisymmetric perturbations.
#include "scf/response/uncoupled_antisym_density.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/steps/scf_records.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kAntisymmetric = 2;  // packed antisymmetric with a diagonal slot

double* at_uncoupled_antisym_density(double* base, i64 offset) { return base ? base + offset : nullptr; }

} // namespace

// Per perturbation, R is reused three times: for -S1 C_o, for the right-hand side in the AO basis,
// and for the half-transformed density. The order of the steps below is fixed by this reuse.
void scf_uncoupled_antisym_density(record_name<double> out_rec, record_name<double> S1_rec, record_name<double> H1_rec,
                                   record_name<double> C_rec, record_name<double> e_rec, int nbf, int nocc,
                                   int count) {
  const int nvirt = nbf - nocc;
  const i64 N2 = scf_packed_size(nbf);
  const i64 nn = static_cast<i64>(nbf) * nbf;
  const i64 no = static_cast<i64>(nbf) * nocc;
  // S1, H1, D1; the orbitals and energies; M, U, R and the pair [R C_o],
  // [C_o -R] of the antisymmetric product.
  double* S1 = mem_take_doubles_master(3 * N2 + nn + nbf + static_cast<i64>(nocc) * nocc +
                                       static_cast<i64>(nvirt) * nocc + 5 * no + 1);
  double* H1 = at_uncoupled_antisym_density(S1, N2);
  double* D1 = at_uncoupled_antisym_density(H1, N2);
  double* C = at_uncoupled_antisym_density(D1, N2);
  double* e = at_uncoupled_antisym_density(C, nn);
  double* M = at_uncoupled_antisym_density(e, nbf);
  double* U = at_uncoupled_antisym_density(M, static_cast<i64>(nocc) * nocc);
  double* R = at_uncoupled_antisym_density(U, static_cast<i64>(nvirt) * nocc);
  double* L = at_uncoupled_antisym_density(R, no);
  double* Rt = at_uncoupled_antisym_density(L, 2 * no);
  if (run_state.master) {
    rec_read(C_rec, 0, C, 8 * nn);
    rec_read(e_rec, 0, e, 8 * static_cast<i64>(nbf));
    // An existing output record is kept as it is, so it must already have room for count matrices.
    if (count > 0 && !rec_exists(out_rec)) rec_alloc(out_rec, 8 * N2 * count);
  }
  const double* Co = C;
  const double* Cv = at_uncoupled_antisym_density(C, no);
  for (int i = 0; i < count; ++i) {
    if (run_state.master) {
      rec_read(S1_rec, 8 * i * N2, S1, 8 * N2);
      rec_read(H1_rec, 8 * i * N2, H1, 8 * N2);
    }
    mat_mult(S1, Co, R, nbf, nbf, nocc, -1.0, 0.0, kAntisymmetric, 1, 1);
    // M needs the unscaled -S1 C_o and so must be formed before the energies are multiplied into
    // R.
    mat_mult(Co, R, M, nocc, nbf, nocc, 1.0, 0.0, -1, 1, 1);
    // Column j of R is multiplied by the occupied energy e(j), giving -S1 C_o diag(e_o).
    if (run_state.master) mat_scale_rows(R, nullptr, e, nbf, nocc);
    // Adds H1 C_o to the scaled overlap term, which completes the right-hand side before
    // projection on the virtual orbitals.
    mat_mult(H1, Co, R, nbf, nbf, nocc, 1.0, 1.0, kAntisymmetric, 1, 1);
    if (nvirt > 0) {
      mat_mult(Cv, R, U, nvirt, nbf, nocc, 1.0, 0.0, -1, 1, 1);
      if (run_state.master) mat_div_orbital_energy_diff(U, U, e, e + nocc, nocc, nvirt, 0.0);
    }
    // Overwrites R, whose content now lives on in U. M is antisymmetric, so this term contributes
    // -2 C_o M C_o^T to D1; without virtual orbitals that is the whole density.
    mat_mult(Co, M, R, nbf, nocc, nocc, -1.0, 0.0, 1, 1, 1);
    if (nvirt > 0) mat_mult(Cv, U, R, nbf, nvirt, nocc, 2.0, 1.0, 1, 1, 1);
    // D1 = R C_o^T - C_o R^T as the product of [R C_o] and [C_o -R].
    if (run_state.master) {
      std::copy_n(R, no, L);
      std::copy_n(Co, no, L + no);
      std::copy_n(Co, no, Rt);
      // The sign makes the product antisymmetric by construction, which is what allows the packed
      // antisymmetric result format.
      for (i64 q = 0; q < no; ++q) Rt[no + q] = -R[q];
    }
    // The inner dimension is 2 nocc because both terms of D1 are formed in a single product.
    mat_mult(L, Rt, D1, nbf, 2 * nocc, nbf, 1.0, 0.0, 1, -1, kAntisymmetric);
    if (run_state.master) rec_write(out_rec, 8 * i * N2, D1, 8 * N2);
  }
  mem_give_master(S1);
}

} // namespace talvero
