// Uncoupled polarisabilities of localised orbitals from the dipole
// integrals and orbital-energy denominators.
#include "properties/local_orbital_polarizabilities.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

void prop_local_orbital_polarizabilities(const prop_local_polarizability_input& in) {
  if (!run_state.master) return;
  using i64 = std::int64_t;
  const int n = in.nbf, no = in.no, nv = in.nbf - in.nc - in.no;
  if (no <= 0) return;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> eo(no), ev(nv > 0 ? nv : 0), D(3 * np), Cl(static_cast<i64>(n) * no),
      Cv(static_cast<i64>(n) * (nv > 0 ? nv : 0));
  rec_read(in.local_energies, 0, eo.data(), 8 * static_cast<i64>(no));
  rec_read(in.dipoles, 0, D.data(), 8 * 3 * np);
  // Record offsets count bytes, so the core vectors are skipped as 8 nc n: two core orbitals in
  // ten functions give 160.
  rec_read(in.local_orbitals, 8 * static_cast<i64>(in.nc) * n, Cl.data(),
           8 * static_cast<i64>(n) * no);
  if (nv > 0) {
    rec_read(in.energies, 8 * static_cast<i64>(in.nc + no), ev.data(), 8 * static_cast<i64>(nv));
    rec_read(in.orbitals, 8 * static_cast<i64>(in.nc + no) * n, Cv.data(),
             8 * static_cast<i64>(n) * nv);
  }
  // M_k (nv x no) and Z_k.
  std::vector<double> M(3 * static_cast<i64>(nv) * no), Z(M.size()), DC(static_cast<i64>(n) * no);
  for (int k = 0; k < 3 && nv > 0; ++k) {
    double* Mk = M.data() + static_cast<i64>(k) * nv * no;
    // The dipole matrix is applied to the few localised orbitals first; the second product then
    // projects that n x no intermediate on the virtual orbitals.
    mat_mult_blocked(D.data() + k * np, Cl.data(), DC.data(), n, n, no, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Cv.data(), DC.data(), Mk, nv, n, no, 1.0, 0.0, -1, 1, 1);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // The virtual index runs fastest, so each orbital owns a contiguous stretch: nv = 5, i =
        // 2, a = 3 gives 13.
        const i64 x = static_cast<i64>(i) * nv + a;
        Z[static_cast<i64>(k) * nv * no + x] = Mk[x] / (ev[a] - eo[i]);
      }
  }
  // Six tensor elements per orbital come first, then the b values; with no = 4 these start at
  // index 24.
  std::vector<double> out(7 * static_cast<i64>(no), 0.0);
  const i64 blk = static_cast<i64>(nv) * no;
  for (int i = 0; i < no; ++i) {
    auto dot = [&](const std::vector<double>& A, int p, const std::vector<double>& B, int q) {
      double t = 0.0;
      for (int a = 0; a < nv; ++a) {
        const i64 x = static_cast<i64>(i) * nv + a;
        t += A[p * blk + x] * B[q * blk + x];
      }
      return t;
    };
    double* alpha = out.data() + 6 * static_cast<i64>(i);
    int m = 0;
    // The lower triangle suffices: Z is M divided by a gap that does not depend on the direction,
    // so swapping p and q leaves the sum unchanged.
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) alpha[m++] = dot(M, p, Z, q);
    const double num = dot(M, 0, Z, 0) + dot(M, 1, Z, 1) + dot(M, 2, Z, 2);
    const double den = dot(Z, 0, Z, 0) + dot(Z, 1, Z, 1) + dot(Z, 2, Z, 2);
    // Since M equals Z times the gap, the ratio averages the gaps with weights Z squared: gaps 0.5
    // and 1.0 with weights 3 and 1 give 2.5 / 4 = 0.625. The test also covers a basis without
    // virtual orbitals, where both sums are empty.
    const double b = den > 0.0 ? num / den : 0.0;
    out[6 * static_cast<i64>(no) + i] = b;
    std::printf("b(%d)=%12.8lf\n", i, b);
    out_print_matrix(alpha, 3, 0, 0);
  }
  rec_write(in.out, 0, out.data(), 8 * static_cast<i64>(out.size()));
  std::fflush(stdout);
}

} // namespace talvero
