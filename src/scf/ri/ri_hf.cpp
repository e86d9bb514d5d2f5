// Fitted Coulomb and exchange matrices as blocked dense products over the
// in-memory tensor, each process over its own fitted rows, summed onto the
// master.
#include "scf/ri/ri_hf.hpp"

#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Doubles of the half-transformed block (B_Q C for a batch of rows).
constexpr i64 kBatchDoubles = i64{1} << 21;

// Sums n doubles onto the master (which keeps them in a).
void sum_onto_master_hf(double* a, i64 n) {
  // Message counts are ints, so long arrays go in pieces of 2^28 doubles. The number of messages
  // follows from n, so all processes must pass the same n; n = 0 sends nothing.
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, '+');
}

// Every process receives the master's n doubles.
void broadcast_hf(double* a, i64 n) {
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, 'b');
}

} // namespace

// Each process computes J = B (B^T D) for its own fitted rows q0 ... q1 - 1. D must therefore be
// present on each process that has rows, while J is written on the master only and may be null
// elsewhere.
void ri_tensor_coulomb_matrix(ri_fit_tensor& t, const double* D, double* J) {
  timer_op("Coulomb Matrix", '-');
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  std::vector<double> j(static_cast<std::size_t>(np), 0.0);
  if (nq > 0 && np > 0) {
    // Off-diagonal density elements count twice in the packed trace.
    std::vector<double> Dw(D, D + np);
    // Row m starts at m(m+1)/2 and its diagonal is the last of its m + 1 elements, so scaling m
    // elements leaves the diagonal alone. For m = 2, elements 3 and 4 are doubled and element 5 is
    // kept.
    for (int m = 0; m < t.nbf; ++m) {
      double* row = Dw.data() + static_cast<i64>(m) * (m + 1) / 2;
      vec_scale(row, m, 2.0);
    }
    std::vector<double> gamma(static_cast<std::size_t>(nq));
    const int npi = static_cast<int>(np);
    // B as column-major np x nq: gamma = B^T Dw, j = B gamma.
    mat_mult_blocked(t.B.data(), Dw.data(), gamma.data(), nq, npi, 1, 1.0, 0.0, -1, 1, 1);
    // gamma is not exchanged between processes: the element of a fitted row multiplies that same
    // row only, so each process finishes its share of J alone and just the np sums travel.
    mat_mult_blocked(t.B.data(), gamma.data(), j.data(), npi, nq, 1, 1.0, 0.0, 1, 1, 1);
  }
  // Outside the test on nq, because the sum is collective: a process without fitted rows still has
  // to join it, with zeros.
  sum_onto_master_hf(j.data(), np);
  if (run_state.master) std::copy(j.begin(), j.end(), J);
  timer_op("Coulomb Matrix", '+');
}

// K = sum_Q (B_Q C)(B_Q C)^T over the first o columns of C, as a packed triangle without sign or
// occupation factor. C (n x o, column-major) is needed on each process with rows; K is written on
// the master only.
void ri_tensor_exchange_matrix(ri_fit_tensor& t, const double* C, int o, double* K) {
  timer_op("Exchange Matrix", '-');
  const int n = t.nbf;
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  std::vector<double> k(static_cast<std::size_t>(np), 0.0);
  if (nq > 0 && o > 0 && n > 0) {
    const i64 slice = static_cast<i64>(n) * o;
    // Rows per batch such that X stays near 2^21 doubles. With n = 1000 and o = 100 a slice is
    // 100000 doubles and a batch holds 20 rows. A slice larger than 2^21 gives 0, which the clamp
    // raises to 1; the clamp needs nq >= 1, tested above.
    const int batch = static_cast<int>(std::clamp<i64>(kBatchDoubles / slice, 1, nq));
    // The work array only grows and stays with the tensor for later calls. X is taken after the
    // resize, which may move the storage.
    if (static_cast<i64>(t.work.size()) < batch * slice)
      t.work.resize(static_cast<std::size_t>(batch * slice));
    double* X = t.work.data();
    // The first product overwrites k and later batches add to it.
    double beta = 0.0;
    for (int b0 = 0; b0 < nq; b0 += batch) {
      const int nb = std::min(batch, nq - b0);
      // X_Q = B_Q C (n x o), the batch side by side: column Q o + i.
      for (int q = 0; q < nb; ++q)
        mat_mult_blocked(t.B.data() + static_cast<i64>(b0 + q) * np, C, X + q * slice, n,
                         n, o, 1.0, 0.0, 0, 1, 1);
      // K += X X^T, the packed triangle only.
      const int kk = static_cast<int>(nb * static_cast<i64>(o));
      // One product over nb * o columns replaces nb separate ones. This works because the
      // half-transformed blocks lie side by side without gaps, so X is a single n x kk matrix.
      mat_mult_blocked(X, X, k.data(), n, kk, n, 1.0, beta, 1, -1, 0);
      beta = 1.0;
    }
  }
  sum_onto_master_hf(k.data(), np);
  if (run_state.master) std::copy(k.begin(), k.end(), K);
  timer_op("Exchange Matrix", '+');
}

// Exchange for `count` full n x n matrices that need not come from orbitals: K_c = sum_Q B_Q P_c
// B_Q. P is read and K written on the master only, both as full squares one after another. Without
// an occupied factor it costs two n^3 products per fitted row and matrix.
void ri_tensor_exchange_dense(ri_fit_tensor& t, const double* P, int count, double* K) {
  const int n = t.nbf;
  const i64 N2 = static_cast<i64>(n) * n, np = t.npair;
  std::vector<double> Pall(static_cast<std::size_t>(count * N2), 0.0),
      k(static_cast<std::size_t>(count * N2), 0.0);
  if (run_state.master) std::copy_n(P, count * N2, Pall.data());
  for (i64 s = 0; s < count * N2; s += i64{1} << 28)
    message(Pall.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, count * N2 - s)),
            MSG_DOUBLE, 0, 'b');
  std::vector<double> S(static_cast<std::size_t>(N2)), T(static_cast<std::size_t>(N2));
  for (int q = 0; q < t.q1 - t.q0; ++q) {
    const double* bq = t.B.data() + static_cast<i64>(q) * np;
    // The packed row is spread over both triangles, since the general products below read the full
    // square. S is symmetric, so its storage order does not matter.
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c)
        S[r + static_cast<i64>(n) * c] = S[c + static_cast<i64>(n) * r] =
            bq[static_cast<i64>(r) * (r + 1) / 2 + c];
    for (int c = 0; c < count; ++c) {
      mat_mult_blocked(S.data(), Pall.data() + c * N2, T.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
      // Adds to k (factor 1.0), which gathers all fitted rows, whereas T above is overwritten each
      // time.
      mat_mult_blocked(T.data(), S.data(), k.data() + c * N2, n, n, n, 1.0, 1.0, 1, 1, 1);
    }
  }
  sum_onto_master_hf(k.data(), count * N2);
  if (run_state.master) std::copy(k.begin(), k.end(), K);
}

// Coulomb and exchange in a single pass over the fitted rows, so that each row is fetched once for
// both. D, Ca and Cb are needed on each process; J, Ka and Kb are written on the master only. A
// null Cb means one spin: ob is then ignored and Kb is not touched.
void ri_tensor_jk(ri_fit_tensor& t, const double* D, const double* Ca, int oa, const double* Cb,
                  int ob, double* J, double* Ka, double* Kb) {
  timer_op("Coulomb Matrix", '-');
  const int n = t.nbf;
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  const int spins = Cb ? 2 : 1;
  const int o[2] = {oa, ob};
  std::vector<double> j(static_cast<std::size_t>(np), 0.0);
  std::vector<double> k(static_cast<std::size_t>(spins * np), 0.0);
  std::vector<double> Dw(D, D + np);
  for (int m = 0; m < n; ++m) vec_scale(Dw.data() + static_cast<i64>(m) * (m + 1) / 2, m, 2.0);
  const int omax = std::max(oa, spins == 2 ? ob : 0);
  if (nq > 0 && n > 0) {
    // Per batch of fitted rows: gamma_Q and J from the packed row while it
    // is in cache, the row unpacked to a square, B_Q C for each spin side by
    // side, then K += X X^T.
    const i64 slice = static_cast<i64>(n) * std::max(omax, 1);
    // The batch is sized with the larger occupied count, so the blocks of both spins fit. The
    // max(omax, 1) above keeps the division valid when nothing is occupied.
    const int batch = static_cast<int>(std::clamp<i64>(kBatchDoubles / slice, 1, nq));
    // Work layout: the n x n square S, then one block of batch * slice doubles per spin. With n =
    // 100, oa = 50, ob = 40 and nq >= 419, a slice is 5000, the batch 419, X[1] starts at 2105000
    // and 4200000 doubles are needed.
    const i64 need = static_cast<i64>(n) * n + static_cast<i64>(spins) * batch * slice;
    if (static_cast<i64>(t.work.size()) < need) t.work.resize(static_cast<std::size_t>(need));
    double* S = t.work.data();
    double* X[2] = {S + static_cast<i64>(n) * n, S + static_cast<i64>(n) * n + batch * slice};
    double beta[2] = {0.0, 0.0};
    for (int b0 = 0; b0 < nq; b0 += batch) {
      const int nb = std::min(batch, nq - b0);
      for (int q = 0; q < nb; ++q) {
        const double* bq = t.B.data() + static_cast<i64>(b0 + q) * np;
        // A single dot product gives the complete gamma of this row, so its contribution to J can
        // be added at once, without a second pass over the rows.
        const double gamma = vec_dot(bq, Dw.data(), np);
        vec_axpy(j.data(), bq, np, gamma);
        for (int r = 0; r < n; ++r) {
          const double* row = bq + static_cast<i64>(r) * (r + 1) / 2;
          for (int c = 0; c <= r; ++c) S[r + static_cast<i64>(c) * n] = S[c + static_cast<i64>(r) * n] = row[c];
        }
        // The offset uses o[s], not the common slice size: the columns of one spin must be
        // contiguous for the single X X^T product below, even when the other spin has more
        // columns.
        for (int s = 0; s < spins; ++s)
          if (o[s] > 0)
            mat_mult_blocked(S, s == 0 ? Ca : Cb, X[s] + q * static_cast<i64>(n) * o[s], n, n,
                             o[s], 1.0, 0.0, 1, 1, 1);
      }
      // The Coulomb clock runs on entry and is handed over only for the X X^T products, so B_Q C
      // counts as Coulomb time. The exchange clock hands back at the end of each batch, which
      // leaves the Coulomb clock running for the stop after the loop.
      timer_op("Coulomb Matrix", '+');
      timer_op("Exchange Matrix", '-');
      for (int s = 0; s < spins; ++s) {
        // A spin without electrons is skipped, and its part of k keeps the zeros it was created
        // with.
        if (o[s] <= 0) continue;
        const int kk = static_cast<int>(nb * static_cast<i64>(o[s]));
        mat_mult_blocked(X[s], X[s], k.data() + s * np, n, kk, n, 1.0, beta[s], 1, -1, 0);
        beta[s] = 1.0;
      }
      timer_op("Exchange Matrix", '+');
      timer_op("Coulomb Matrix", '-');
    }
  }
  timer_op("Coulomb Matrix", '+');
  sum_onto_master_hf(j.data(), np);
  sum_onto_master_hf(k.data(), spins * np);
  if (run_state.master) {
    std::copy(j.begin(), j.end(), J);
    std::copy(k.begin(), k.begin() + np, Ka);
    if (spins == 2) std::copy(k.begin() + np, k.end(), Kb);
  }
}

// Writes the Coulomb matrix of the total density to FJ and minus the exchange matrix of each spin
// to Fa and Fb; nothing else enters these records here. Records are touched on the master only,
// but the call is collective. n must match the dimension of the tensor, as np sizes the buffers
// the tensor routine fills.
void ri_fock_jk(ri_fit_tensor& t, record_name<double> FJ, record_name<double> Fa, record_name<double> Fb,
                record_name<double> Da, record_name<double> Db, record_name<double> Ca, record_name<double> Cb, int n, int Na,
                int Nb, int closed) {
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> D(static_cast<std::size_t>(np)), W(static_cast<std::size_t>(np));
  // Total density (Da + Db; a closed shell uses Da and doubles J).
  if (run_state.master) {
    rec_read(Da, 0, D.data(), 8 * np);
    if (!closed) {
      rec_read(Db, 0, W.data(), 8 * np);
      vec_axpy(D.data(), W.data(), np, 1.0);
    }
  }
  broadcast_hf(D.data(), np);
  // The occupied columns of each spin (the first Nb of Ca when restricted
  // open-shell).
  const int spins = closed ? 1 : 2;
  std::vector<double> C[2];
  for (int s = 0; s < spins; ++s) {
    const int o = s == 0 ? Na : Nb;
    C[s].resize(static_cast<std::size_t>(n) * o);
    if (run_state.master && o > 0) rec_read(s == 0 ? Ca : Cb, 0, C[s].data(), 8 * C[s].size());
    broadcast_hf(C[s].data(), static_cast<i64>(C[s].size()));
  }
  // Starts as zeros, and that matters for Nb = 0: C[1] is then empty, its data pointer may be
  // null, and the call below may treat the case as one spin. The second half of K then stays zero
  // and is still written to Fb.
  std::vector<double> K(static_cast<std::size_t>(spins * np));
  // W, done with as the buffer for Db, is reused to receive J.
  ri_tensor_jk(t, D.data(), C[0].data(), Na, spins == 2 ? C[1].data() : nullptr, Nb, W.data(),
               K.data(), K.data() + np);
  if (run_state.master) {
    // D held Da alone, half of the closed-shell density, and J is linear in the density. Exchange
    // is not doubled, since K is kept per spin.
    if (closed) vec_scale(W.data(), np, 2.0);
    rec_write(FJ, 0, W.data(), 8 * np);
    // The sign is put in here, so that the Fock assembly can simply add these records.
    vec_scale(K.data(), spins * np, -1.0);
    rec_write(Fa, 0, K.data(), 8 * np);
    if (spins == 2) rec_write(Fb, 0, K.data() + np, 8 * np);
  }
}

// The counterpart of ri_fock_jk that recomputes the integrals instead of using an in-memory
// tensor. The exchange pass also leaves gamma in dJ; the master turns it into fit coefficients,
// and the second pass contracts those into FJ. The records DJ and dJ exist only during the call.
void ri_fock_jk_direct(const ri_direct_records& d, record_name<double> FJ, record_name<double> Fa,
                       record_name<double> Fb, record_name<double> Da, record_name<double> Db, record_name<double> Ca,
                       record_name<double> Cb, int n, int Na, int Nb, int closed) {
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const int M = d.nfit;
  // Primitive pairs are screened 1000 times tighter than the integral
  // threshold, as for the stored fitted integrals.
  const double thr = 1e-3 * d.threshold;
  if (run_state.master) {
    std::vector<double> D(static_cast<std::size_t>(np)), W(static_cast<std::size_t>(np));
    rec_read(Da, 0, D.data(), 8 * np);
    if (closed) {
      // Here the density is doubled before the integrals, not J afterwards. The exchange is
      // unaffected, because it is built from the orbital columns.
      vec_scale(D.data(), np, 2.0);
    } else {
      rec_read(Db, 0, W.data(), 8 * np);
      vec_axpy(D.data(), W.data(), np, 1.0);
    }
    rec_alloc(d.DJ, 8 * np);
    rec_write(d.DJ, 0, D.data(), 8 * np);
    // Used twice: first for the projection gamma, then overwritten with the fit coefficients that
    // the Coulomb pass reads.
    rec_alloc(d.dJ, 8 * std::max(M, 1));
  }

  // One pass of the integrals for the projection gamma = (P|mn) DJ_mn and
  // the exchange over the occupied columns (the restricted open shell takes
  // both spins from the first Na columns of Ca); a second for the Coulomb
  // matrix FJ = (mn|P) dJ_P of dJ = W^T (W gamma), which needs all of gamma.
  ri_density_exchange_rows_args x;
  x.fit_vector_rec = d.dJ;
  x.density_rec = d.DJ;
  if (closed) {
    x.sets.push_back({Fa, nullptr, Ca, Na, 0});
  } else if (std::string_view(Cb) == Ca.text) {
    // The comparison is by the text of the record names. Passing the same name for Ca and Cb
    // selects the combined set; a copy of the orbitals under another name would be treated as a
    // separate spin with its own transformation.
    x.sets.push_back({Fa, Fb, Ca, Na, Nb});
  } else {
    x.sets.push_back({Fa, nullptr, Ca, Na, 0});
    x.sets.push_back({Fb, nullptr, Cb, Nb, 0});
  }
  x.molecule = d.Molecule;
  x.basis = d.Basis;
  x.fit_basis = d.Basis2;
  x.owners = d.owners;
  x.atom_pairs = d.pairs;
  x.threshold = thr;
  x.W = d.W.data();
  x.naux = d.naux;
  x.dual = d.dual;
  timer_op("Exchange Matrix", '-');
  ri_fit_density_exchange_rows(x);
  timer_op("Exchange Matrix", '+');

  timer_op("Coulomb Matrix", '-');
  if (run_state.master) {
    std::vector<double> g(static_cast<std::size_t>(M)), t(static_cast<std::size_t>(d.naux)),
        c(static_cast<std::size_t>(M), 0.0);
    rec_read(d.dJ, 0, g.data(), 8 * i64{M});
    // With no fit functions or no columns in W the products are skipped, c stays zero, and the
    // Coulomb pass runs with zero coefficients.
    if (d.naux > 0 && M > 0) {
      // The first product goes from M to naux elements, the second back to M, so c = W W^T g with
      // W stored as M x naux by columns. M = 500 and naux = 480 give 500 -> 480 -> 500.
      mat_mult_blocked(d.W.data(), g.data(), t.data(), d.naux, M, 1, 1.0, 0.0, -1, 1, 1);
      mat_mult_blocked(d.W.data(), t.data(), c.data(), M, d.naux, 1, 1.0, 0.0, 1, 1, 1);
    }
    rec_write(d.dJ, 0, c.data(), 8 * i64{M});
  }
  // Called by all processes, and only after the master has replaced gamma by c in dJ.
  ri_coulomb_matrix_rows(FJ, d.dJ, d.Molecule, d.Basis, d.Basis2, d.owners, thr,
                         d.pairs, d.dual);
  timer_op("Coulomb Matrix", '+');
  if (run_state.master) {
    rec_free(d.dJ);
    rec_free(d.DJ);
  }
}

namespace {

// Length of the DIIS history. From the ninth pass on, the newest Fock matrix and error replace the
// oldest.
constexpr int kDiisSlots = 8;

// One spin's DIIS records.
struct DiisSpin {
  record_name<double> F;    // the Fock matrix stored (Fa, Fb or the effective one)
  record_name<double> C;    // orbitals
  record_name<double> e{};    // orbital energies
  record_name<double> Fh{};   // Fock slots
  record_name<double> Gh;   // error slots
  record_name<double> Cref; // reference orbitals of the error metric
  int nocc;         // occupied columns of the density in the error
  // Occupation used when the extrapolated matrix is diagonalized. Closed-shell and unrestricted
  // spins have nopen = 0. A restricted open shell with Na = 5 and Nb = 3 has nocc = 5, nclosed = 3
  // and nopen = 2.
  int nclosed;
  int nopen;
};

} // namespace

// Each pass builds densities, Fock matrices and energy from the current orbitals, stores the Fock
// matrix and its error in a slot, and gets new orbitals from the weighted sum of the slots.
// Convergence or the limit triggers one last pass without mixing. The DIIS records are freed at
// the end; the densities, Fock matrices, orbital energies and W stay for the caller. All processes
// return the same result.
scf_hf_result ri_scf_solver_diis(const scf_hf_records& r, const scf_hf_settings& s,
                                 ri_fit_tensor& t) {
  const bool master = run_state.master != 0;
  const int n = s.n, Na = s.Na, Nb = s.Nb;
  // Equal counts alone are not enough: an unrestricted run with Na = Nb still carries two
  // independent spins.
  const int closed = (s.restricted && Na == Nb) ? 1 : 0;
  const bool rohf = s.restricted && !closed;
  const i64 pk = static_cast<i64>(n) * (n + 1) / 2;
  for (const char* name : {"SCF Equations", "Fock Matrix", "Coulomb Matrix", "Exchange Matrix"})
    timer_op(name, '0');
  timer_op("SCF Equations", '-');

  std::vector<DiisSpin> spins;
  if (closed) {
    spins.push_back({r.Fa, r.Ca, r.ea, rec::diisFa, rec::diisGa, rec::diisCa, Na, Na, 0});
  } else if (rohf) {
    // One set of orbitals, so one DIIS entry. Its Fock matrix is FJ, which receives the effective
    // matrix in each pass, and its error uses the Na columns of Ca.
    spins.push_back({r.FJ, r.Ca, r.ea, rec::diisFa, rec::diisGa, rec::diisCa, Na, Nb, Na - Nb});
  } else {
    spins.push_back({r.Fa, r.Ca, r.ea, rec::diisFa, rec::diisGa, rec::diisCa, Na, Na, 0});
    spins.push_back({r.Fb, r.Cb, r.eb, rec::diisFb, rec::diisGb, rec::diisCb, Nb, Nb, 0});
  }
  if (master) {
    std::printf("\n Hartree-Fock Equations (density-fitted Coulomb and exchange, DIIS):\n");
    for (const char* name : {r.ea, r.Da, r.Fa, r.D, r.W, r.FJ}) rec_alloc(name, name == r.ea ? 8 * i64{n} : 8 * pk);
    if (!closed) {
      rec_alloc(r.Db, 8 * pk);
      rec_alloc(r.Fb, 8 * pk);
      if (!s.restricted) rec_alloc(r.eb, 8 * i64{n});
    }
    for (const DiisSpin& sp : spins) {
      rec_alloc(sp.Fh, kDiisSlots * 8 * pk);
      rec_alloc(sp.Gh, kDiisSlots * 8 * pk);
      rec_alloc(sp.Cref, 8 * i64{n} * n);
    }
  }
  orth_rec_orthogonalize(r.S, r.Ca, n);
  if (!s.restricted) orth_rec_orthogonalize(r.S, r.Cb, n);
  if (master) {
    // Must follow the orthogonalization. The reference orbitals are then left alone, so errors
    // from different passes are expressed in the same basis and their overlaps can be compared.
    for (const DiisSpin& sp : spins) rec_copy(sp.Cref, sp.C, 0, 0, 8 * i64{n} * n);
    std::printf(" it.       energy       energy change    gradient     time\n");
    std::fflush(stdout);
  }

  const record_name<double> Cb_work = s.restricted ? r.Ca : r.Cb;
  // Overlaps of the stored errors, indexed by slot. They persist between passes, and a pass renews
  // only the row and column of its own slot.
  std::vector<double> B(static_cast<std::size_t>(kDiisSlots) * kDiisSlots, 0.0);
  double e_prev = 0.0, e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_exch = 0.0;
  int final_pass = 0, converged = 0;
  const int limit = s.maxit < 1 ? 1 : s.maxit;
  // The loop ends only through the final pass, so at most limit + 1 passes run. With maxit = 1,
  // pass 0 sets the flag and pass 1 is the final one.
  for (int it = 0;; ++it) {
    scf_density_build(r.Da, nullptr, r.Ca, n, Na);
    if (!closed) scf_density_build(r.Db, nullptr, Cb_work, n, Nb);
    timer_op("Fock Matrix", '-');
    ri_fock_jk(t, r.FJ, r.Fa, r.Fb, r.Da, r.Db, r.Ca, Cb_work, n, Na, Nb, closed);
    timer_op("Fock Matrix", '+');
    scf_assemble_fock_and_energy(r.H, no_record, r.FJ, r.Fa, closed ? no_record : r.Fb, r.Fa, 1.0,
                                 r.Fb, r.Da, r.Db, r.D, s.e_nuc, &e_one, &e_coul, &e_exch,
                                 &e_total, n, closed);
    // Comes after the assembly, which takes FJ as the Coulomb matrix. From here to the end of the
    // pass FJ is the effective Fock matrix.
    if (rohf) scf_rohf_effective_fock(r.FJ, r.Fa, r.Fb, r.S, r.Ca, Nb, Na - Nb, n);

    // Slot, error row and weights.
    const int slot = it % kDiisSlots;
    // Number of slots filled so far. Pass 2 uses slot 2 of 3; pass 9 writes slot 1 and uses all 8.
    const int count = std::min(it + 1, kDiisSlots);
    std::vector<double> row(static_cast<std::size_t>(kDiisSlots), 0.0), sum(row);
    for (const DiisSpin& sp : spins) {
      if (master) rec_copy(sp.Fh, sp.F, 8 * pk * slot, 0, 8 * pk);
      diis_residual_row(sp.Gh, sp.F, r.S, sp.C, sp.Cref, row.data(), sp.nocc, n, slot, count);
      // The error overlaps of both spins are summed, so alpha and beta are extrapolated with one
      // common set of weights.
      for (int k = 0; k < count; ++k) sum[k] += row[k];
    }
    double err = 0.0;
    std::vector<double> w(static_cast<std::size_t>(count), 0.0);
    if (master) {
      for (int k = 0; k < count; ++k) B[slot * kDiisSlots + k] = B[k * kDiisSlots + slot] = sum[k];
      // Norm of the newest error over all spins, the quantity tested against the threshold. The
      // absolute value keeps the root real if rounding makes a vanishing diagonal slightly
      // negative.
      err = std::sqrt(std::fabs(B[slot * kDiisSlots + slot]));
      if (final_pass) {
        // The final pass takes the newest Fock matrix alone, so the orbitals and energies left
        // behind belong to one actual Fock matrix and not to a mixture.
        w[slot] = 1.0;
      } else {
        std::vector<double> packed;
        // Packed in slot order, not in order of age; the weights come back in the same order and
        // so fit the slots of Fh directly.
        for (int i = 0; i < count; ++i)
          for (int j = 0; j <= i; ++j) packed.push_back(B[i * kDiisSlots + j]);
        diis_coefficients(packed.data(), w.data(), count);
      }
      diis_print(w.data(), slot, count);
    }
    for (const DiisSpin& sp : spins)
      diis_fock_extrapolate_diag(sp.Fh, sp.C, sp.e, w.data(), sp.nclosed, sp.nopen, n, count);
    const double cpu = timer_op("SCF Equations", 't');
    if (master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, e_total, it > 0 ? e_total - e_prev : 0.0,
                  err, cpu);
      std::fflush(stdout);
    }
    e_prev = e_total;
    if (final_pass) {
      // The pass after the limit counts as converged when it meets the
      // threshold, as any other pass does.
      int met = master && !converged && s.threshold > err ? 1 : 0;
      if (met) std::printf(" converged!\n");
      message(&met, 1, MSG_INT, 0, 'b');
      if (met) converged = 1;
      break;
    }
    // First flag: the next pass is the final one. Second flag: converged. Reaching the limit sets
    // only the first.
    int flags[2] = {0, 0};
    if (master) {
      if (s.threshold > err) {
        std::printf(" converged!\n");
        flags[0] = flags[1] = 1;
      } else if (it + 1 >= limit) {
        flags[0] = 1;
      }
    }
    // The master alone decides and shares the decision, so that all processes leave the loop in
    // the same pass. Otherwise their collective calls would no longer match.
    message(flags, 2, MSG_INT, 0, 'b');
    final_pass = flags[0];
    converged = flags[1];
  }
  // Takes the spin Fock matrices Fa and Fb, not the effective one in FJ, with the orbitals of the
  // final pass.
  scf_energy_weighted_density(r.W, r.Fa, r.Fb, r.Ca, Cb_work, n, Na, Nb, s.restricted);
  if (master) {
    // Freed in the reverse of the order in which they were allocated.
    for (auto sp = spins.rbegin(); sp != spins.rend(); ++sp) {
      rec_free(sp->Cref);
      rec_free(sp->Gh);
      rec_free(sp->Fh);
    }
    if (!converged) {
      std::printf(" SCF not converged after %d iterations\n", limit);
      std::fflush(stdout);
    }
  }
  timer_op("SCF Equations", '+');
  for (const char* name : {"Fock Matrix", "Coulomb Matrix", "Exchange Matrix", "SCF Equations"})
    timer_op(name, 'r');
  // The values printed come from the master; sharing them gives all processes the same result.
  double e[4] = {e_total, e_one, e_coul, e_exch};
  message(e, 4, MSG_DOUBLE, 0, 'b');
  int status = converged;
  message(&status, 1, MSG_INT, 0, 'b');
  scf_hf_result result;
  result.status = status ? SCF_HF_CONVERGED : SCF_HF_NOT_CONVERGED;
  result.e_total = e[0];
  result.e_one = e[1];
  result.e_coul = e[2];
  result.e_exch = e[3];
  return result;
}

namespace {

// Slices of a distributed record of n slices held by this process.
i64 own_slices(int n) {
  const int p = run_state.nproc, r = run_state.rank;
  // Slices are dealt out in turn, slice i to process i mod p. With n = 10 and p = 4 the ranks hold
  // 3, 3, 2 and 2 slices; a rank of n or more holds none.
  return n > r ? (n - r - 1) / p + 1 : 0;
}

i64 slice_offset(int i, int M, int width) {
  // Byte offset of slice i in the record of the process that owns it; i / nproc is its local
  // position. With 4 processes, M = 100 and width 10, slice 9 is the third on rank 1 and starts at
  // byte 16000.
  return 8 * static_cast<i64>(i / run_state.nproc) * M * width;
}

// The packed inverse metric as a full M x M matrix: unpacked from the
// master's record (master only), or on every process.
std::vector<double> unpack_inverse_metric(const std::vector<double>& packed, int M) {
  std::vector<double> V(static_cast<std::size_t>(M) * M);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      V[i64{P} * M + Q] = V[i64{Q} * M + P] = packed[i64{P} * (P + 1) / 2 + Q];
  return V;
}

std::vector<double> full_inverse_metric_master(const char* Vinv, int M) {
  std::vector<double> packed(static_cast<std::size_t>(i64{M} * (M + 1) / 2));
  rec_read(Vinv, 0, packed.data(), 8 * static_cast<i64>(packed.size()));
  return unpack_inverse_metric(packed, M);
}

// Collective, unlike the master variant above, which can be called inside a master-only block.
std::vector<double> full_inverse_metric(const char* Vinv, int M) {
  std::vector<double> packed(static_cast<std::size_t>(i64{M} * (M + 1) / 2));
  if (run_state.master) rec_read(Vinv, 0, packed.data(), 8 * static_cast<i64>(packed.size()));
  broadcast_hf(packed.data(), static_cast<i64>(packed.size()));
  return unpack_inverse_metric(packed, M);
}

// Master: adds the symmetric part of the full M x M matrix T to the packed
// record (over it when add is false).
void add_to_packed(const char* name, const std::vector<double>& T, int M, bool add) {
  // Each off-diagonal pair is stored once, as the mean of its two elements and not their sum: T_01
  // = 3 and T_10 = 1 give 2. Diagonal elements go in unchanged.
  const i64 mp = i64{M} * (M + 1) / 2;
  std::vector<double> packed(static_cast<std::size_t>(mp), 0.0);
  if (add) rec_read(name, 0, packed.data(), 8 * mp);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      packed[i64{P} * (P + 1) / 2 + Q] += 0.5 * (T[i64{P} * M + Q] + T[i64{Q} * M + P]);
  rec_write(name, 0, packed.data(), 8 * mp);
}

// One spin's slices for the Coulomb part: record, slice count and width
// (both the occupied count), and the number of doubly occupied slices.
struct CoulombSpin {
  const char* Vmoo;
  // Written by coulomb_sliced, which also allocates it; freeing it is left to the caller.
  const char* Pmoo;
  int n;
  int doubly;
};

// Forms gamma_P = sum_i f_i (P|ii) with occupations f_i, c = V^-1 gamma and the energy 1/2
// gamma.c. It leaves the derivatives of that energy: f_i c_P in the diagonal columns of Pmoo and
// -1/2 c c^T in PMM. Collective; the energy reaches all processes.
void coulomb_sliced(const std::vector<CoulombSpin>& spins, const char* Vinv, const char* PMM,
                    double* ej, int M) {
  std::vector<double> gamma(static_cast<std::size_t>(M), 0.0), slice;
  for (const CoulombSpin& sp : spins) {
    slice.resize(static_cast<std::size_t>(i64{M} * sp.n));
    for (int i = run_state.rank; i < sp.n; i += run_state.nproc) {
      rec_read(sp.Vmoo, slice_offset(i, M, sp.n), slice.data(), 8 * static_cast<i64>(slice.size()));
      // Column i of slice i holds the diagonal integrals (P|ii). With Na = 5 and Nb = 3 in the
      // restricted case, slices 0 to 2 count twice and 3 and 4 once, 8 electrons in all.
      vec_axpy(gamma.data(), slice.data() + i64{M} * i, M, i < sp.doubly ? 2.0 : 1.0);
    }
  }
  sum_onto_master_hf(gamma.data(), M);
  std::vector<double> c(static_cast<std::size_t>(M), 0.0);
  double e = 0.0;
  if (run_state.master) {
    const std::vector<double> V = full_inverse_metric_master(Vinv, M);
    if (M > 0) mat_mult_blocked(V.data(), gamma.data(), c.data(), M, M, 1, 1.0, 0.0, 1, 1, 1);
    e = 0.5 * vec_dot(gamma.data(), c.data(), M);
    std::vector<double> T(static_cast<std::size_t>(M) * M);
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q < M; ++Q) T[i64{P} * M + Q] = -0.5 * c[P] * c[Q];
    // Writes over PMM instead of adding. The Coulomb part therefore has to run before the exchange
    // part, which adds to the record.
    add_to_packed(PMM, T, M, false);
  }
  broadcast_hf(c.data(), M);
  broadcast_hf(&e, 1);
  if (ej) *ej = e;
  for (const CoulombSpin& sp : spins) {
    rec_alloc(sp.Pmoo, 8 * std::max<i64>(1, i64{M} * sp.n * own_slices(sp.n)));
    slice.assign(static_cast<std::size_t>(i64{M} * sp.n), 0.0);
    for (int i = run_state.rank; i < sp.n; i += run_state.nproc) {
      double* col = slice.data() + i64{M} * i;
      const double w = i < sp.doubly ? 2.0 : 1.0;
      for (int P = 0; P < M; ++P) col[P] = w * c[P];
      rec_write(sp.Pmoo, slice_offset(i, M, sp.n), slice.data(), 8 * static_cast<i64>(slice.size()));
      // The buffer is reused for the next slice, which may have only its own diagonal column
      // filled.
      std::fill(col, col + M, 0.0);
    }
  }
}

} // namespace

void ri_coulomb_energy_sliced(const char* Vmoo, const char* Vinv, const char* Pmoo,
                              const char* PMM, double* ej, int Na, int Nb, int M) {
  // The first Nb of the Na slices are doubly occupied, which requires Na >= Nb; for a closed shell
  // that is all of them.
  coulomb_sliced({{Vmoo, Pmoo, Na, Nb}}, Vinv, PMM, ej, M);
}

void ri_coulomb_energy_sliced_uhf(record_name<double> VmooA, record_name<double> VmooB, record_name<double> Vinv,
                                  record_name<double> PmooA, record_name<double> PmooB, record_name<double> PMM,
                                  double* ej, int Na, int Nb, int M) {
  // Both spins go into one call because gamma must be summed over them before the energy is
  // formed; two separate calls would miss the Coulomb repulsion between the spins.
  coulomb_sliced({{VmooA, PmooA, Na, 0}, {VmooB, PmooB, Nb, 0}}, Vinv, PMM, ej, M);
}

// For each slice W = -V^-1 B, which gives the energy 1/2 B.W, adds x W to Pmoo and adds x times a
// metric term to PMM. `form` selects that term: 1/2 W W^T when nonzero, -1/2 B B^T when zero.
// ncols and nslices limit the orbitals used, while width is the number of columns stored per
// slice.
void ri_exchange_energy_sliced(const char* Vmoo, const char* Vinv, const char* Pmoo,
                               const char* PMM, double* acc, int accumulate, double x, int form,
                               int ncols, int nslices, int width, int M) {
  const std::vector<double> V = full_inverse_metric(Vinv, M);
  // Without accumulate the record is created here and filled with zeros, since the loop reads
  // before it writes. With accumulate it must already exist. PMM is added to in both cases.
  if (!accumulate) {
    rec_alloc(Pmoo, 8 * std::max<i64>(1, i64{M} * width * own_slices(nslices)));
    const std::vector<double> zero(static_cast<std::size_t>(i64{M} * width), 0.0);
    for (int i = run_state.rank; i < nslices; i += run_state.nproc)
      rec_write(Pmoo, slice_offset(i, M, width), zero.data(), 8 * static_cast<i64>(zero.size()));
  }
  const i64 block = i64{M} * ncols;
  std::vector<double> B(static_cast<std::size_t>(block)), W(B), old(B),
      T(static_cast<std::size_t>(M) * M, 0.0);
  double e = 0.0;
  for (int i = run_state.rank; i < nslices; i += run_state.nproc) {
    // Leaves only the loop, so the collective sums below are still reached.
    if (block == 0) break;
    rec_read(Vmoo, slice_offset(i, M, width), B.data(), 8 * block);
    mat_mult_blocked(V.data(), B.data(), W.data(), M, M, ncols, -1.0, 0.0, 1, 1, 1);
    e += 0.5 * vec_dot(B.data(), W.data(), block);
    const double* F = form ? W.data() : B.data();
    mat_mult_blocked(F, F, T.data(), M, ncols, M, form ? 0.5 : -0.5, 1.0, 1, -1, 1);
    // Scaled only after the energy and T have used W, because both are multiplied by x once at the
    // end; scaling earlier would give T a factor x^2.
    vec_scale(W.data(), block, x);
    rec_read(Pmoo, slice_offset(i, M, width), old.data(), 8 * block);
    vec_axpy(W.data(), old.data(), block, 1.0);
    // Only the first ncols columns of the slice are rewritten; the rest keep their earlier
    // content.
    rec_write(Pmoo, slice_offset(i, M, width), W.data(), 8 * block);
  }
  sum_onto_master_hf(&e, 1);
  sum_onto_master_hf(T.data(), static_cast<i64>(T.size()));
  if (run_state.master) {
    if (acc) *acc += x * e;
    vec_scale(T.data(), static_cast<i64>(T.size()), x);
    add_to_packed(PMM, T, M, true);
  }
}

namespace {

// The sparse three-index records over the set-up's owners and partner
// atoms (the lists the gradient engine checks the records against).
void write_gradient_records(const ri_gradient_prep_args& a) {
  timer_op("Coulomb-type Integrals", '0');
  timer_op("Coulomb-type Integrals", '-');
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* orbital = bas_load(1, a.basis, mol);
  basis_rec* fit = bas_load(1, a.fit_basis, mol);
  const int natom = mol->natom;
  std::vector<int> owner(static_cast<std::size_t>(natom)),
      partners(static_cast<std::size_t>(natom) * natom);
  if (run_state.master) {
    rec_read(a.owners, 0, owner.data(), 4 * i64{natom});
    rec_read(a.pairs, 0, partners.data(), 4 * i64{natom} * natom);
  }
  message(owner.data(), natom, MSG_INT, 0, 'b');
  message(partners.data(), natom * natom, MSG_INT, 0, 'b');
  ri_sparse3_write(a.layout, a.values, orbital, fit, a.threshold, owner.data(), partners.data(),
                   a.dual);
  mem(mol, 0, -1);
  timer_op("Coulomb-type Integrals", '+');
  timer_op("Coulomb-type Integrals", 'r');
}

} // namespace

// Transforms the stored integrals to occupied pairs, forms the Coulomb and exchange derivatives
// there and transforms them back over the integrals. The layout, value and PMM records stay for
// the gradient; the intermediate records are freed. Returns the Coulomb energy.
double ri_scf_gradient_intermediates(const ri_gradient_prep_args& a) {
  const int M = a.nfit, Na = a.Na, Nb = a.Nb;
  const bool closed = a.restricted && Na == Nb;
  const bool uhf = !a.restricted;
  write_gradient_records(a);
  // The two-index term outlives the slice records: created first.
  if (run_state.master) rec_alloc(a.PMM, 8 * std::max<i64>(1, i64{M} * (M + 1) / 2));

  timer_op("Transformation (m|nn) -> (m|no)", '0');
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  ri_transform_first_index(rec::VmnoA, a.layout, a.values, a.Ca, 0, Na);
  if (uhf) ri_transform_first_index(rec::VmnoB, a.layout, a.values, a.Cb, 0, Nb);
  timer_op("Transformation (m|nn) -> (m|no)", '+');
  timer_op("Transformation (m|nn) -> (m|no)", 'r');
  timer_op("Transformation (m|no) -> (m|oo)", '0');
  timer_op("Transformation (m|no) -> (m|oo)", '-');
  ri_transform_second_index(rec::VmooA, rec::VmnoA, a.Ca, 0, Na, Na);
  if (uhf) ri_transform_second_index(rec::VmooB, rec::VmnoB, a.Cb, 0, Nb, Nb);
  timer_op("Transformation (m|no) -> (m|oo)", '+');
  timer_op("Transformation (m|no) -> (m|oo)", 'r');

  // Coulomb and exchange parts; the exchange energy accumulated here is not
  // reported (the SCF's is).
  double ej = 0.0, ek = 0.0;
  if (uhf) {
    // The Coulomb call comes first in each branch: it creates the Pmoo records and sets PMM, and
    // the exchange calls (accumulate = 1) add to both.
    ri_coulomb_energy_sliced_uhf(rec::VmooA, rec::VmooB, a.Vinv, rec::PmooA, rec::PmooB, a.PMM,
                                 &ej, Na, Nb, M);
    ri_exchange_energy_sliced(rec::VmooA, a.Vinv, rec::PmooA, a.PMM, &ek, 1, 1.0, 1, Na, Na, Na, M);
    ri_exchange_energy_sliced(rec::VmooB, a.Vinv, rec::PmooB, a.PMM, &ek, 1, 1.0, 1, Nb, Nb, Nb, M);
  } else {
    ri_coulomb_energy_sliced(rec::VmooA, a.Vinv, rec::PmooA, a.PMM, &ej, Na, Nb, M);
    if (closed) {
      // Both spins have the same exchange, so one call with factor 2 covers them.
      ri_exchange_energy_sliced(rec::VmooA, a.Vinv, rec::PmooA, a.PMM, &ek, 1, 2.0, 1, Na, Na, Na, M);
    } else {
      ri_exchange_energy_sliced(rec::VmooA, a.Vinv, rec::PmooA, a.PMM, &ek, 1, 1.0, 1, Na, Na, Na, M);
      // The beta electrons occupy the first Nb alpha orbitals, so the second call takes a part of
      // the same slices, while width stays Na to find them in the record. With Na = 5 and Nb = 3
      // the calls cover 5 x 5 and 3 x 3 pairs.
      ri_exchange_energy_sliced(rec::VmooA, a.Vinv, rec::PmooA, a.PMM, &ek, 1, 1.0, 1, Nb, Nb, Na, M);
    }
  }

  // Back to the orbital basis: the value record becomes the gradient
  // quantity in the layout of the set-up's records.
  timer_op("Transformation (m|oo) -> (m|no)", '0');
  timer_op("Transformation (m|oo) -> (m|no)", '-');
  // Also takes the half-transformed integrals VmnoA, so that record cannot be freed before this
  // step.
  ri_back_transform_second_index(rec::PmooA, rec::PmnoA, rec::VmnoA, a.Ca, 0, Na, Na, 0);
  if (uhf) ri_back_transform_second_index(rec::PmooB, rec::PmnoB, rec::VmnoB, a.Cb, 0, Nb, Nb, 0);
  timer_op("Transformation (m|oo) -> (m|no)", '+');
  timer_op("Transformation (m|oo) -> (m|no)", 'r');
  timer_op("Transformation (m|no) -> (m|nn)", '0');
  timer_op("Transformation (m|no) -> (m|nn)", '-');
  // The value record still holds the integrals here, and the forward transformations must be
  // finished before it is replaced. The last argument is 0 for alpha and 1 for beta, whose
  // contribution goes on top of alpha's.
  ri_back_transform_first_index(rec::PmnoA, a.layout, a.values, a.Ca, 0, Na, 0);
  if (uhf) ri_back_transform_first_index(rec::PmnoB, a.layout, a.values, a.Cb, 0, Nb, 1);
  timer_op("Transformation (m|no) -> (m|nn)", '+');
  timer_op("Transformation (m|no) -> (m|nn)", 'r');

  // All eight intermediates are released in the reverse order of their creation.
  if (uhf) rec_free(rec::PmnoB);
  rec_free(rec::PmnoA);
  if (uhf) rec_free(rec::PmooB);
  rec_free(rec::PmooA);
  if (uhf) rec_free(rec::VmooB);
  rec_free(rec::VmooA);
  if (uhf) rec_free(rec::VmnoB);
  rec_free(rec::VmnoA);
  return ej;
}

} // namespace talvero
