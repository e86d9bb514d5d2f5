// Nonlocal C6 terms of the analytic second derivatives.
#include "scf/response/hessian_c6.hpp"

#include "dft/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ks/c6_terms.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

scf_c6_records c6_records(const scf_hessian_records& r, const scf_data_rec& scf) {
  scf_c6_records c;
  c.molecule = r.molecule;
  c.basis = r.basis;
  c.grid = r.grid;
  c.density_a = r.Da;
  c.density_b = r.Db;
  c.closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  return c;
}

// The stored functional on every process.
functional_rec stored_functional() {
  // A zero np is the mark for "no C6 term" that the callers test. Broadcasting the whole record as
  // bytes makes every process take the same branch, which the collective calls after it need.
  functional_rec f{};  // no record: no C6 term
  if (run_state.master && rec_exists(rec::functional)) rec_read_as(rec::functional, &f, 1);
  message(&f, sizeof f, MSG_CHAR, 0, 'b');
  return f;
}

void zero_record(const char* name, i64 n) {
  rec_alloc(name, 8 * n);
  const std::vector<double> z(static_cast<std::size_t>(n), 0.0);
  rec_write(name, 0, z.data(), 8 * n);
}

// Packed D += C C1^T + C1 C^T over no columns of n (column-major).
void first_order_density(double* D, const double* C, const double* C1, int n, int no) {
  for (int m = 0; m < n; ++m)
    for (int l = 0; l <= m; ++l) {
      // Both orders of the product are summed, so the result is symmetric and l <= m is enough. On
      // the diagonal the two terms are equal: C = 1 and C1 = 3 add 6. No occupation factor is
      // applied here.
      double s = 0.0;
      for (int i = 0; i < no; ++i)
        s += C[i * n + m] * C1[i * n + l] + C1[i * n + m] * C[i * n + l];
      D[m * (m + 1) / 2 + l] += s;
    }
}

// Y (n x no) += F C, F packed symmetric.
void packed_times(double* Y, const double* F, const double* C, int n, int no) {
  for (int i = 0; i < no; ++i)
    for (int m = 0; m < n; ++m) {
      // Only the triangle with row >= column is stored, so max and min pick the stored partner of
      // (m, l).
      double s = 0.0;
      for (int l = 0; l < n; ++l)
        s += F[std::max(m, l) * (std::max(m, l) + 1) / 2 + std::min(m, l)] * C[i * n + l];
      Y[i * n + m] += s;
    }
}

} // namespace

void scf_hess_c6_setup(const scf_hessian_records& r, const scf_data_rec& scf,
                       const functional_rec& functional) {
  if (functional.np == 0) return;
  scf_c6_second_derivatives(r.hessian, c6_records(r, scf), functional);
}

std::vector<double> scf_hess_c6_deriv_matrices(const scf_hessian_records& r,
                                               const scf_data_rec& scf) {
  const functional_rec f = stored_functional();
  if (f.np == 0) return {};
  // One packed matrix per nuclear coordinate: 2 atoms and 4 basis functions give 6 * 10 = 60
  // doubles.
  const i64 n = 3 * static_cast<i64>(scf.natom) * scf.nbasis * (scf.nbasis + 1) / 2;
  // A record of this call only, the newest of the store.
  if (run_state.master) zero_record(rec::c6_Fx, n);
  scf_c6_first_derivatives(rec::c6_Fx, nullptr, c6_records(r, scf), f);
  std::vector<double> F;
  if (run_state.master) {
    F.resize(static_cast<std::size_t>(n));
    rec_read(rec::c6_Fx, 0, F.data(), 8 * n);
    rec_free(rec::c6_Fx);
  }
  return F;
}

void scf_hess_c6_deriv_add(double* M, const std::vector<double>& F, int p0, int b, int nspin,
                           std::int64_t np) {
  // F is empty without the term and also on the processes other than the master, so M is not
  // touched there.
  if (F.empty()) return;
  for (int j = 0; j < b; ++j) {
    const double* f = F.data() + (p0 + j) * np;
    for (int s = 0; s < nspin; ++s) {
      // Both spins receive the same matrix. Spin blocks are b matrices long, so with b = 3, spin 1
      // and j = 2 reach matrix 5 of M.
      double* m = M + (static_cast<i64>(s) * b + j) * np;
      for (i64 q = 0; q < np; ++q) m[q] += f[q];
    }
  }
}

void scf_hess_c6_response(const scf_hessian_records& r, const scf_data_rec& scf, int count) {
  if (count <= 0) return;
  const functional_rec f = stored_functional();
  if (f.np == 0) return;
  const scf_c6_records c = c6_records(r, scf);
  const int n = scf.nbasis, na = scf.na, nb = scf.nb;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  // One pass covers at most as many perturbations as the full set of nuclear and field ones. This
  // bounds the work records and arrays; a larger count takes further passes.
  const int chunk = 3 * scf.natom + 3;
  const bool master = run_state.master != 0;
  std::vector<double> Ca, Cb, C1, D, B, Y;
  if (master) {
    Ca.resize(static_cast<std::size_t>(n) * n);
    rec_read(r.Ca, 0, Ca.data(), 8 * static_cast<i64>(n) * n);
    if (!c.closed) {
      Cb.resize(static_cast<std::size_t>(n) * n);
      rec_read(r.Cb, 0, Cb.data(), 8 * static_cast<i64>(n) * n);
    }
    // Records of this call only, freed newest first at its end.
    for (const char* name : {rec::c6_Dax.text, rec::c6_Dbx.text, rec::c6_Bx.text})
      rec_alloc(name, 8 * chunk * np);
  }
  for (int k0 = 0; k0 < count; k0 += chunk) {
    const int K = std::min(chunk, count - k0);
    if (master) {
      const auto densities = [&](const char* C1_rec, const std::vector<double>& C, int no,
                                 const char* out) {
        const i64 blk = static_cast<i64>(n) * no;
        C1.resize(static_cast<std::size_t>(blk));
        D.assign(static_cast<std::size_t>(K * np), 0.0);
        for (int j = 0; j < K; ++j) {
          // The orbitals are addressed by the overall index k0 + j, but the densities are packed
          // from 0 within the chunk, as the records hold one chunk only.
          rec_read(C1_rec, 8 * (k0 + j) * blk, C1.data(), 8 * blk);
          first_order_density(D.data() + j * np, C.data(), C1.data(), n, no);
        }
        rec_write(out, 0, D.data(), 8 * K * np);
      };
      densities(r.Ca1, Ca, na, rec::c6_Dax);
      if (!c.closed) densities(r.Cb1, Cb, nb, rec::c6_Dbx);
      const std::vector<double> z(static_cast<std::size_t>(K * np), 0.0);
      // The response record is cleared for each chunk, so nothing of the chunk before carries
      // over.
      rec_write(rec::c6_Bx, 0, z.data(), 8 * K * np);
    }
    scf_c6_response(rec::c6_Bx, nullptr, rec::c6_Dax, rec::c6_Dbx, c, f, K);
    // The other processes only join the response call. They run the same number of passes because
    // the loop bounds do not depend on the master's data.
    if (!master) continue;
    B.resize(static_cast<std::size_t>(K * np));
    rec_read(rec::c6_Bx, 0, B.data(), 8 * K * np);
    const auto add = [&](const char* FC_rec, const std::vector<double>& C, int no) {
      const i64 blk = static_cast<i64>(n) * no;
      Y.resize(static_cast<std::size_t>(blk));
      for (int j = 0; j < K; ++j) {
        // This is a read, add and write back, so F1Ca and F1Cb must already hold the other
        // response terms; a product step that overwrites them has to run earlier.
        rec_read(FC_rec, 8 * (k0 + j) * blk, Y.data(), 8 * blk);
        packed_times(Y.data(), B.data() + j * np, C.data(), n, no);
        rec_write(FC_rec, 8 * (k0 + j) * blk, Y.data(), 8 * blk);
      }
    };
    add(r.F1Ca, Ca, na);
    if (!c.closed) add(r.F1Cb, Cb, nb);
  }
  if (master)
    for (const char* name : {rec::c6_Bx.text, rec::c6_Dbx.text, rec::c6_Dax.text}) rec_free(name);
}

} // namespace talvero
