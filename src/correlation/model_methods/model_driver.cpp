// The model correlated driver: the record set, the integral fill, the
// method dispatch and the hand-over of the energy derivatives.
#include "correlation/model_methods/model_driver.hpp"

#include "correlation/model_methods/model_integral_tests.hpp"
#include "correlation/model_methods/model_local.hpp"
#include "correlation/model_methods/model_oo_doubles.hpp"
#include "correlation/model_methods/model_reference.hpp"
#include "correlation/model_methods/stored_eri_arrays.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Runs one method word over full in-core integral arrays and returns its energy. mcm_rn_run
// allocates six scratch records, zeroes the three derivative ones, fills the overlap, core
// Hamiltonian and two-electron arrays, and dispatches on the word. The methods exchange data
// through those records, not through return values, so they must exist from before the integral
// fill until the derivative densities have been packed. Test words end the process inside the
// dispatch; the other words fall through to the optional hand-over of densities and the release of
// the records.
[[noreturn]] void refuse(std::string_view word, const char* why) {
  if (run_state.master)
    std::printf("\n theory RN_%.*s %s\n", int(word.size()), word.data(), why);
  run_stop_all();
}

// Full symmetric n x n from the packed lower triangle.
Vec expanded(record_name<double> packed_name, int n) {
  const i64 np = i64(n) * (n + 1) / 2;
  Vec p(np), full(i64(n) * n);
  rec_read_as(packed_name, p.data(), np);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      full[i64(i) * n + j] = full[i64(j) * n + i] = p[i64(i) * (i + 1) / 2 + j];
  return full;
}

// The symmetric pairs of the full matrix, packed.
Vec packed_symmetrised(record_name<double> full_name, int n) {
  Vec full(i64(n) * n), p(i64(n) * (n + 1) / 2);
  rec_read_as(full_name, full.data(), i64(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      p[i64(i) * (i + 1) / 2 + j] = 0.5 * (full[i64(i) * n + j] + full[i64(j) * n + i]);
  return p;
}

// Allocated in this order and freed in reverse by mcm_rn_run, whose free loop starts at the
// literal index 5: a record added here needs that bound raised as well.
const record_name<double> kRecordSet[] = {rec::ci_Snn, rec::ci_Hnn, rec::ci_Vnnnn,
                                          rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn};

// Size in doubles, not bytes. The two four-index records are recognised by name; anything else
// counts as n x n, so a new four-index record must be added to the test.
i64 record_doubles(record_name<double> r, int n) {
  const i64 n2 = i64(n) * n;
  return r.text == rec::ci_Vnnnn.text || r.text == rec::ci_Pnnnn.text ? n2 * n2 : n2;
}

// Ends a test word with status 0 from inside the dispatch, so mcm_rn_run neither returns to its
// caller nor reaches its own record release on this path.
[[noreturn]] void end_test_word() {
  std::fflush(stdout);
  run_mpi_stop();
  std::exit(0);
}

} // namespace

bool mcm_word_is_coupling(std::string_view word) { return word == "01CIS"; }

// The comparisons are exact, so a lower-case word is unknown. The tests on ns and gradient run one
// after another and rely on refuse not returning; the unknown-word test comes first so that the
// later ones deal with known words only.
void mcm_check_method_word(std::string_view word, int ns, bool gradient) {
  const bool oo_doubles = word == "CC02" || word == "CC0D";
  const bool known = word == "HF" || word == "MP2" || word == "CIS" || word == "01CIS" ||
                     oo_doubles || word == "PRINT" || word == "ATLOC" || word == "RLOCAL" ||
                     word == "S12";
  if (!known) {
    if (run_state.master)
      std::printf("\n theory RN_%.*s: the model correlated family has no method \"%.*s\"; its"
                  " methods are HF MP2 CIS 01CIS CC02 CC0D and the test words PRINT ATLOC RLOCAL S12"
                  " (upper case,"
                  " after \"RN_\")\n",
                  int(word.size()), word.data(), int(word.size()), word.data());
    run_stop_all();
  }
  if (word == "MP2" && ns == 0)
    refuse(word, "is the open-shell MP2 of the model family: it needs singly occupied orbitals"
                 " (use R_MP2 or MP2 for closed shells)");
  if (word == "01CIS" && ns != 0)
    refuse(word, "couples a closed-shell reference with its CIS state: it takes no singly"
                 " occupied orbitals");
  if (word == "S12" && ns != 0)
    refuse(word, "runs closed-shell model SCFs: it takes no singly occupied orbitals");
  if (word == "ATLOC" && ns != 0)
    refuse(word, "builds local orbitals of a closed-shell determinant: it takes no singly"
                 " occupied orbitals");
  if (oo_doubles && ns != 0)
    refuse(word, "is an orbital-optimised doubles model of a closed-shell determinant: it takes"
                 " no singly occupied orbitals");
  if (gradient && word != "HF" && word != "01CIS" && !oo_doubles) {
    if (word == "PRINT" || word == "ATLOC" || word == "RLOCAL" || word == "S12")
      refuse(word, "is a test word that prints its analysis: it has no derivatives");
    // Only MP2 and CIS can get this far, which is why the second branch of the choice speaks of
    // CIS without testing for it.
    run_not_available(word == "MP2" ? "analytic derivatives of the model open-shell MP2 (RN_MP2):"
                                      " it gives energies (task=energy); theory=mp2 has"
                                      " gradients (restrict=0 for open shells)"
                                    : "analytic derivatives of the model singles matrix (RN_CIS):"
                                      " it prints the matrix (task=energy); theory=cis has"
                                      " gradients of the CI singles states");
  }
}

// ci_Vnnnn serves twice: it first receives the packed integrals, which are read back and expanded,
// and is then overwritten with the full array. It must therefore already be allocated with n^4
// doubles; for n = 2 the packed form takes 6 of the 16.
void mcm_load_model_integrals(record_name<double> overlap, record_name<double> hamiltonian,
                              record_name<mixed_layout> eri, int n) {
  const i64 n2 = i64(n) * n;
  rec_write_as(rec::ci_Snn, expanded(overlap, n).data(), n2);
  rec_write_as(rec::ci_Hnn, expanded(hamiltonian, n).data(), n2);
  mcm_load_packed_eri(rec::ci_Vnnnn, eri, 1);
  const i64 npair = i64(n) * (n + 1) / 2;
  Vec packed(npair * (npair + 1) / 2), V(n2 * n2);
  rec_read_as(rec::ci_Vnnnn, packed.data(), i64(packed.size()));
  auto at = [n](i64 p, i64 q, i64 r, i64 s) { return ((p * n + q) * n + r) * n + s; };
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j)
      for (i64 k = 0; k < n; ++k)
        for (i64 l = 0; l <= k; ++l) {
          // P and Q number the pairs (i, j) and (k, l). For n = 2 and (10|00), P = 1 and Q = 0, so
          // the value comes from packed[1] and goes to positions 8, 4, 2 and 1 of V.
          const i64 P = i * (i + 1) / 2 + j, Q = k * (k + 1) / 2 + l;
          // k runs over the whole basis, so both orders of two pairs turn up; keeping Q <= P
          // visits one of them and stays inside the packed triangle.
          if (Q > P) continue;
          const double v = packed[P * (P + 1) / 2 + Q];
          // With equal indices some of the eight positions coincide. That does no harm here, as
          // the same value is assigned again, unlike in the sum of mcm_store_derivative_densities.
          for (i64 x : {at(i, j, k, l), at(j, i, k, l), at(i, j, l, k), at(j, i, l, k),
                        at(k, l, i, j), at(l, k, i, j), at(k, l, j, i), at(l, k, j, i)})
            V[x] = v;
        }
  rec_write_as(rec::ci_Vnnnn, V.data(), n2 * n2);
}

// Call this after the method has filled the W, D and P records and before they are freed. It
// replaces the values of the stored integral record, so nothing may need the integrals from eri
// afterwards.
void mcm_store_derivative_densities(record_name<double> w_out, record_name<double> d_out,
                                    record_name<mixed_layout> eri, int n) {
  const i64 n2 = i64(n) * n, np = i64(n) * (n + 1) / 2;
  rec_write_as(w_out, packed_symmetrised(rec::ci_Wnn, n).data(), np);
  rec_write_as(d_out, packed_symmetrised(rec::ci_Dnn, n).data(), np);
  Vec P(n2 * n2), G(np * (np + 1) / 2);
  rec_read_as(rec::ci_Pnnnn, P.data(), n2 * n2);
  auto at = [n](i64 p, i64 q, i64 r, i64 s) { return ((p * n + q) * n + r) * n + s; };
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j)
      for (i64 k = 0; k < n; ++k)
        for (i64 l = 0; l <= k; ++l) {
          const i64 A = i * (i + 1) / 2 + j, B = k * (k + 1) / 2 + l;
          if (B > A) continue;
          // The derivative with respect to the one stored integral: the
          // sum over its eight positions, coinciding ones counted each time.
          double s = 0.0;
          for (i64 x : {at(i, j, k, l), at(j, i, k, l), at(i, j, l, k), at(j, i, l, k),
                        at(k, l, i, j), at(l, k, i, j), at(k, l, j, i), at(l, k, j, i)})
            s += P[x];
          // For i = j = k = l the eight positions are one element, and the slot receives 8 P. The
          // packed index matches the one used when the integrals were loaded.
          G[A * (A + 1) / 2 + B] = s;
        }
  // The packed densities go through a temporary record because icc_eri_record_fill_density is
  // given a record name, not an array; it is freed once the values have been transferred.
  rec_write_as(rec::P_tmp, G.data(), i64(G.size()));
  icc_eri_record_fill_density(rec::P_tmp, eri, 0);
  rec_free(rec::P_tmp);
}

void mcm_print_model_integrals(int n) {
  const i64 n2 = i64(n) * n;
  Vec S(n2), H(n2), V(n2 * n2);
  rec_read_as(rec::ci_Snn, S.data(), n2);
  rec_read_as(rec::ci_Hnn, H.data(), n2);
  rec_read_as(rec::ci_Vnnnn, V.data(), n2 * n2);
  std::printf("   i   j   S                H\n");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const double s = S[i64(i) * n + j], h = H[i64(i) * n + j];
      if (std::fabs(s) > 1e-10 || std::fabs(h) > 1e-10)
        std::printf(" %3d %3d %13.10lf %16.10lf\n", j + 1, i + 1, s, h);
    }
  std::printf("   i   j   k   l      R\n");
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l) {
          // The bound on l lists a distinct integral once: for k < i it runs to k, for k = i only
          // to j. With i = k = 1 and j = 0 only l = 0 is printed, since (10|11) appears as
          // (11|10).
          const double v = V[((i64(i) * n + j) * n + k) * n + l];
          if (std::fabs(v) > 1e-10)
            std::printf(" %3d %3d %3d %3d %16.10lf\n", l + 1, k + 1, j + 1, i + 1, v);
        }
  std::fflush(stdout);
}

double mcm_rn_run(const mcm_rn_run_args& a, double e_reference) {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n the model correlated family runs on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  // ns is not subtracted, so nv includes the singly occupied orbitals: n = 10, nc = 1, no = 3 and
  // ns = 1 give nd = 4 and nv = 6.
  const int n = a.n, nd = a.nc + a.no, nv = a.n - a.nc - a.no;
  std::printf(" Nc=%d No=%d Ns=%d Nv=%d N=%d\n", a.nc, a.no, a.ns, nv, n);
  // Two n^4 records and the n^4 arrays of the method in memory.
  const i64 n4 = i64(n) * n * n * n;
  // Compared in bytes before anything is allocated. For n = 100 the two arrays take 1.6e9 bytes,
  // printed as 1525.9 MiB.
  if (8 * 2 * n4 > rec_free_space()) {
    std::printf("\n the model correlated family needs %.1f MiB of scratch space for %d basis"
                " functions (two arrays of n^4 doubles); raise disk= in $system\n",
                16.0 * double(n4) / 1048576.0, n);
    run_abort();
  }
  for (record_name<double> r : kRecordSet) rec_alloc(r, 8 * record_doubles(r, n));
  {
    // The derivative records start at zero, so one that a method leaves alone reads as zero. The
    // enclosing block releases this n^4 buffer before the integral fill allocates its own.
    const Vec zeros(n4, 0.0);
    rec_write_as(rec::ci_Wnn, zeros.data(), i64(n) * n);
    rec_write_as(rec::ci_Dnn, zeros.data(), i64(n) * n);
    rec_write_as(rec::ci_Pnnnn, zeros.data(), n4);
  }
  mcm_load_model_integrals(a.overlap, a.hamiltonian, a.eri, n);
  // PRINT is served before mcm_check_method_word, so here it does not depend on ns or on the
  // derivatives flag.
  if (a.word == "PRINT") {
    mcm_print_model_integrals(n);
    end_test_word();
  }
  mcm_check_method_word(a.word, a.ns, a.derivatives);
  if (a.word == "RLOCAL") {
    mcm_boys_local_basis(a.overlap, a.dipoles, n);
    end_test_word();
  }
  if (a.word == "S12") {
    double e = e_reference;
    mcm_model_integral_tests({.S = rec::ci_Snn, .H = rec::ci_Hnn, .V = rec::ci_Vnnnn,
                              .kinetic = a.kinetic, .attraction = a.attraction,
                              .density = a.atomic_density, .offsets = a.offsets,
                              .orbitals = a.orbitals, .enuc = a.enuc, .natoms = a.natoms, .n = n,
                              .nocc = nd},
                             &e);
    end_test_word();
  }
  if (a.word == "ATLOC") {
    mcm_atomic_local_orbitals({.co_out = rec::Co, .cv_out = rec::Cv, .no_out = rec::loc_no,
                               .nv_out = rec::loc_nv, .orbitals = a.orbitals, .overlap = a.overlap,
                               .offsets = a.offsets, .n = n, .nc = a.nc, .no = a.no,
                               .natoms = a.natoms});
    // Reads the local orbitals and the per-atom counts that mcm_atomic_local_orbitals has just
    // written to the same four records, so the two calls cannot be swapped.
    const mcm_local_mp2_result r = mcm_atomic_local_mp2(
        {.S = rec::ci_Snn, .H = rec::ci_Hnn, .V = rec::ci_Vnnnn, .orbitals = a.orbitals,
         .co = rec::Co, .cv = rec::Cv, .no = rec::loc_no, .nv = rec::loc_nv, .n = n, .nc = a.nc,
         .no_active = a.no, .natoms = a.natoms});
    // An unconverged run aborts instead of ending with status 0 as a finished test word does.
    if (!r.converged) run_abort();
    end_test_word();
  }

  const mcm_model_records m{rec::ci_Snn, rec::ci_Hnn, rec::ci_Vnnnn, a.orbitals, a.energies};
  // Starts at the reference energy because CIS is given no pointer to e: for that word the value
  // returned is e_reference unchanged.
  double e = e_reference;
  if (a.word == "HF") {
    if (a.ns == 0)
      mcm_hf_closed(m, &e, a.enuc, n, nd);
    else
      icc_model_rohf_optimize(m, &e, a.enuc, n, nd, a.ns);
    icc_model_rohf_densities(rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn, m, n, nd, a.ns);
  } else if (a.word == "MP2") {
    // MP2 needs the optimised open-shell orbitals, so the optimisation runs first and its energy
    // is passed on in e.
    icc_model_rohf_optimize(m, &e, a.enuc, n, nd, a.ns);
    icc_model_rohf_mp2(m, &e, n, a.nc, a.no, a.ns);
  } else if (a.word == "CIS") {
    icc_model_rohf_cis(m, n, a.nc, a.no, a.ns);
  } else if (a.word == "01CIS") {
    const std::vector<double> T =
        mcm_cis01_coupling(m, rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn, &e, n, a.nc, a.no);
    // The orbitals are the job's SCF orbitals: their response enters the
    // nuclear gradient.
    if (a.derivatives)
      mcm_cis01_orbital_response(m, T, rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn, n, a.nc, a.no);
  } else if (a.word == "CC02" || a.word == "CC0D") {
    const mcm_oo_solve_args s{.model = m, .W = rec::ci_Wnn, .D = rec::ci_Dnn, .P = rec::ci_Pnnnn,
                              .densities = true, .enuc = a.enuc, .n = n, .nc = a.nc, .no = a.no};
    if (a.word == "CC02")
      mcm_cc02_solve(s, &e);
    else
      mcm_cc0d_solve(s, &e);
  }
  // Has to precede the release below, since it reads W, D and P back from the scratch records.
  if (a.derivatives) mcm_store_derivative_densities(a.w_out, a.d_out, a.eri, n);
  for (int k = 5; k >= 0; --k) rec_free(kRecordSet[k]);
  return e;
}

} // namespace talvero
