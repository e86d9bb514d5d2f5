// SCF step algebra over named records. Every process enters the collective
// products with the same dimensions; only the master reads and writes
// records and holds operands (the other processes pass null pointers).
#include "scf/steps/scf_step_algebra.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/steps/scf_records.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Offset that keeps the null operands of the other processes null.
double* at(double* base, i64 offset) { return base ? base + offset : nullptr; }

// Compares at most the first 16 characters. A null name matches nothing, not even another null.
bool same_record(const char* a, const char* b) {
  return a && b && std::strncmp(a, b, 16) == 0;
}

// Offset and count are in doubles and become bytes here. A count of 0 makes no store call, so an
// empty vector needs no record.
void read(const char* rec, i64 offset_doubles, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset_doubles, buf, 8 * n);
}

void write(const char* rec, i64 offset_doubles, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset_doubles, buf, 8 * n);
}

// Z (m x n) = beta Z + alpha op(A) op(B) through the collective product.
void mult(const double* A, const double* B, double* Z, int m, int k, int n, double alpha,
          double beta, int codeA, int codeB, int codeZ) {
  // In the calls below, code 0 marks a packed symmetric matrix, 1 a full column-major one and -1
  // the transpose of a full one.
  mat_mult(A, B, Z, m, k, n, alpha, beta, codeA, codeB, codeZ);
}

} // namespace

void scf_density_build(const char* D_rec, const char* dD_rec, const char* C_rec, int n, int k) {
  const i64 pk = scf_packed_size(n);
  const i64 nk = static_cast<i64>(n) * std::max(k, 0);
  // One allocation serves all operands. D is its head, so handing back D at the end releases C
  // too.
  double* D = mem_take_doubles_master(pk + nk);
  double* C = at(D, pk);
  if (run_state.master) scf_read_columns(C_rec, C, n, 0, k);
  mult(C, C, D, n, k, n, 1.0, 0.0, 1, -1, 0);
  if (run_state.master) {
    if (dD_rec) {
      // The old density has to be fetched before D_rec is overwritten below. The difference is
      // formed in place, so one extra packed matrix is enough.
      double* old = mem_take_doubles(pk);
      read(D_rec, 0, old, pk);
      for (i64 q = 0; q < pk; ++q) old[q] = D[q] - old[q];
      write(dD_rec, 0, old, pk);
      mem(old, 0, -1);
    }
    write(D_rec, 0, D, pk);
  }
  mem_give_master(D);
}

void scf_weighted_density(const char* D_rec, const char* C_rec, const char* w_rec, int n, int m) {
  const i64 pk = scf_packed_size(n);
  const i64 nm = static_cast<i64>(n) * std::max(m, 0);
  double* D = mem_take_doubles_master(pk + 2 * nm + std::max(m, 0));
  double* C = at(D, pk);
  double* CW = at(C, nm);
  double* w = at(CW, nm);
  if (run_state.master) {
    scf_read_columns(C_rec, C, n, 0, m);
    read(w_rec, 0, w, m);
    // Only one factor carries the weights: (C diag(w)) C^T is still symmetric and fits packed
    // storage, and with no square root taken, negative weights work as well.
    for (int j = 0; j < m; ++j) {
      const i64 col = static_cast<i64>(n) * j;
      for (int mu = 0; mu < n; ++mu) CW[col + mu] = C[col + mu] * w[j];
    }
  }
  mult(CW, C, D, n, m, n, 1.0, 0.0, 1, -1, 0);
  if (run_state.master) write(D_rec, 0, D, pk);
  mem_give_master(D);
}

void scf_assemble_fock_and_energy(record_name<double> H_rec, record_name<double> X_rec, record_name<double> J_rec,
                                  record_name<double> Ka_rec, record_name<double> Kb_rec, record_name<double> Fa_rec,
                                  double x, record_name<double> Fb_rec, record_name<double> Da_rec,
                                  record_name<double> Db_rec, record_name<double> Dt_rec, double e_const,
                                  double* e_one, double* e_coul, double* e_exch, double* e_total,
                                  int n, int closed) {
  // The other processes leave here with the energy outputs unset.
  if (!run_state.master) return;
  const i64 pk = scf_packed_size(n);
  const bool open = closed == 0;
  // H, J (later H + J), Da, Db, Fa, Fb, one work matrix.
  double* H = mem_take_doubles(7 * pk);
  // The seven packed matrices lie back to back, so the single release of H at the end covers them
  // all.
  double* J = H + pk;
  double* Da = J + pk;
  double* Db = Da + pk;
  double* Fa = Db + pk;
  double* Fb = Fa + pk;
  double* T = Fb + pk;
  read(H_rec, 0, H, pk);
  read(J_rec, 0, J, pk);
  read(Da_rec, 0, Da, pk);
  if (open) read(Db_rec, 0, Db, pk);

  // Exchange matrices x Ka (x Kb), zero when x is exactly 0.
  vec_fill(Fa, pk, 0.0);
  // Fb is cleared even for a closed shell, where nothing reads it afterwards.
  vec_fill(Fb, pk, 0.0);
  if (x != 0.0) {
    read(Ka_rec, 0, Fa, pk);
    vec_scale(Fa, pk, x);
    if (open) {
      read(Kb_rec, 0, Fb, pk);
      vec_scale(Fb, pk, x);
    }
  }

  // The traces must come before the sums below: J still has to be the bare Coulomb matrix and Fa,
  // Fb the bare scaled exchange, or H would be counted in the Coulomb energy and H + J in the
  // exchange energy.
  double one = 0.0, coul = 0.0, exch = 0.0;
  if (!open) {
    // These factors are the open-shell formulas with Db = Da: H is traced twice, and the two
    // halves of the Coulomb and exchange terms add up to one.
    one = 2.0 * mat_trace_product(H, Da, n, 0, 0);
    coul = mat_trace_product(J, Da, n, 0, 0);
    exch = mat_trace_product(Fa, Da, n, 0, 0);
  } else {
    one = mat_trace_product(H, Da, n, 0, 0) + mat_trace_product(H, Db, n, 0, 0);
    coul = 0.5 * mat_trace_product(J, Da, n, 0, 0) + 0.5 * mat_trace_product(J, Db, n, 0, 0);
    exch = 0.5 * mat_trace_product(Fa, Da, n, 0, 0) + 0.5 * mat_trace_product(Fb, Db, n, 0, 0);
  }

  // H + J back into J_rec; F = (H + J) + x K.
  vec_axpy(J, H, pk, 1.0);
  // J_rec changes meaning here, from J to H + J. A second call needs a fresh J in the record,
  // otherwise H enters twice.
  write(J_rec, 0, J, pk);
  vec_axpy(Fa, J, pk, 1.0);
  if (open) vec_axpy(Fb, J, pk, 1.0);

  // Spin-difference one-electron term: +X/2 on alpha, -X/2 on beta.
  if (open && X_rec) {
    // T is shared scratch: it holds X here, then the total density, then the old Fock content, and
    // each use is finished before the next one loads it.
    read(X_rec, 0, T, pk);
    one += 0.5 * mat_trace_product(T, Da, n, 0, 0) - 0.5 * mat_trace_product(T, Db, n, 0, 0);
    vec_axpy(Fa, T, pk, 0.5);
    vec_axpy(Fb, T, pk, -0.5);
  }

  if (Dt_rec) {
    if (open) {
      vec_copy(T, Da, pk);
      vec_axpy(T, Db, pk, 1.0);
    } else {
      vec_copy(T, Da, pk);
      vec_scale(T, pk, 2.0);
    }
    write(Dt_rec, 0, T, pk);
  }

  // Whatever the Fock records held before (an exchange-correlation potential,
  // say) is added unless they are the exchange records themselves.
  if (!same_record(Ka_rec, Fa_rec)) {
    // With a shared record this addition would count the exchange a second time, and unscaled. The
    // alpha names decide for both spins, so Kb_rec and Fb_rec must be shared or separate in the
    // same way as Ka_rec and Fa_rec.
    read(Fa_rec, 0, T, pk);
    vec_axpy(Fa, T, pk, 1.0);
    if (open) {
      read(Fb_rec, 0, T, pk);
      vec_axpy(Fb, T, pk, 1.0);
    }
  }
  // The Fock records are written only now because their old content, or the exchange stored in
  // them, was needed above.
  write(Fa_rec, 0, Fa, pk);
  if (open) write(Fb_rec, 0, Fb, pk);

  *e_one = one;
  *e_coul = coul;
  *e_exch = exch;
  *e_total = one + e_const + coul + exch;
  mem(H, 0, -1);
}

void scf_orbital_gradient_blocks(record_name<double> G_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                                 record_name<double> Ca_rec, record_name<double> Cb_rec, double* g_max, int n,
                                 int first, int nmo, int Na, int Nb, int restricted) {
  // The layout is computed on every process, since the products below need the block dimensions
  // everywhere and not just on the master.
  const scf_rotation_layout lay = scf_rotation_layout_of(nmo, Na, Nb, restricted);
  const i64 pk = scf_packed_size(n);
  const i64 nc = static_cast<i64>(n) * nmo;
  const i64 L = lay.length;
  // Sized for Na columns and used for both half-transformed blocks; FCb fits because Nb <= Na.
  const i64 no = static_cast<i64>(n) * Na;
  // F (packed), orbitals of the window, F C_o for both spins, the gradient.
  double* F = mem_take_doubles_master(pk + nc + 2 * no + L);
  double* C = at(F, pk);
  double* FCa = at(C, nc);
  double* FCb = at(FCa, no);
  double* G = at(FCb, no);
  const int v = nmo - Na;

  if (lay.occupation == scf_occupation::closed_shell) {
    if (run_state.master) {
      read(Fa_rec, 0, F, pk);
      scf_read_columns(Ca_rec, C, n, first, nmo);
    }
    mult(F, C, FCa, n, n, Na, 1.0, 0.0, 0, 1, 1);
    // Column Na of the window is the first virtual orbital, hence the offset no = n*Na into C.
    mult(at(C, no), FCa, G, v, n, Na, 1.0, 0.0, -1, 1, 1);
  } else if (lay.occupation == scf_occupation::restricted_open) {
    const int c = Nb, s = Na - Nb;
    const i64 ncl = static_cast<i64>(n) * c;
    if (run_state.master) {
      read(Fa_rec, 0, F, pk);
      scf_read_columns(Ca_rec, C, n, first, nmo);
    }
    mult(F, C, FCa, n, n, Na, 1.0, 0.0, 0, 1, 1); // Fa C_c, Fa C_s
    // Fb may replace Fa in F now: the product above already covered closed and open columns, so
    // every later use of Fa goes through FCa.
    if (run_state.master) read(Fb_rec, 0, F, pk);
    mult(F, C, FCb, n, n, c, 1.0, 0.0, 0, 1, 1); // Fb C_c
    double* G1 = at(G, lay.block[0].offset);
    double* G2 = at(G, lay.block[1].offset);
    double* G3 = at(G, lay.block[2].offset);
    mult(at(C, ncl), FCb, G1, s, n, c, 1.0, 0.0, -1, 1, 1);
    // Beta 0 sets the block from fresh work space and the next product adds to it with beta 1, so
    // these two calls cannot be swapped as they stand. Together they give the average of the alpha
    // and beta gradients.
    mult(at(C, no), FCa, G2, v, n, c, 0.5, 0.0, -1, 1, 1);
    mult(at(C, no), FCb, G2, v, n, c, 0.5, 1.0, -1, 1, 1);
    // The first Nb columns of FCa belong to closed orbitals, so the offset ncl selects Fa C_s.
    mult(at(C, no), at(FCa, ncl), G3, v, n, s, 1.0, 0.0, -1, 1, 1);
  } else {
    const int vb = nmo - Nb;
    const i64 nob = static_cast<i64>(n) * Nb;
    if (run_state.master) {
      read(Fa_rec, 0, F, pk);
      scf_read_columns(Ca_rec, C, n, first, nmo);
    }
    mult(F, C, FCa, n, n, Na, 1.0, 0.0, 0, 1, 1);
    mult(at(C, no), FCa, G, v, n, Na, 1.0, 0.0, -1, 1, 1);
    // F and C are reloaded for beta once the alpha block is finished. This avoids a second set of
    // orbitals in memory.
    if (run_state.master) {
      read(Fb_rec, 0, F, pk);
      scf_read_columns(Cb_rec, C, n, first, nmo);
    }
    mult(F, C, FCb, n, n, Nb, 1.0, 0.0, 0, 1, 1);
    mult(at(C, nob), FCb, at(G, lay.block[1].offset), vb, n, Nb, 1.0, 0.0, -1, 1, 1);
  }

  if (run_state.master) {
    *g_max = vec_max_abs(G, L);
    write(G_rec, 0, G, L);
  }
  mem_give_master(F);
}

void scf_rotation_step(const char* out_rec, const char* G_rec, const char* ea_rec,
                       const char* eb_rec, int e_first, int nmo, double min_denominator, int Na,
                       int Nb, int restricted, int slot) {
  if (!run_state.master) return;
  const scf_rotation_layout lay = scf_rotation_layout_of(nmo, Na, Nb, restricted);
  const i64 L = lay.length;
  const bool two_sets = lay.occupation == scf_occupation::unrestricted;
  // ea is the head of the whole work space, followed by eb, the denominators d and the vector g.
  // The extra double keeps the request positive when nmo and L are both 0.
  double* ea = mem_take_doubles(2 * static_cast<i64>(nmo) + 2 * L + 1);
  double* eb = ea + nmo;
  double* d = eb + nmo;
  double* g = d + L;
  read(ea_rec, e_first, ea, nmo);
  // eb stays unset for restricted cases, which is fine because only blocks of spin 1 look at it.
  if (two_sets) read(eb_rec, e_first, eb, nmo);

  // Denominators e_upper - e_lower per block; the restricted open-shell
  // virtual x closed block is halved.
  for (int b = 0; b < lay.nblocks; ++b) {
    const scf_rotation_block& k = lay.block[b];
    const double* e = k.spin == 0 ? ea : eb;
    const double f =
        (lay.occupation == scf_occupation::restricted_open && b == 1) ? 0.5 : 1.0;
    double* out = d + k.offset;
    // The upper orbital runs fastest, matching the gradient, so d and g can be divided element by
    // element.
    for (int i = 0; i < k.lower_count; ++i)
      for (int a = 0; a < k.upper_count; ++a)
        out[a + static_cast<i64>(k.upper_count) * i] =
            f * (e[k.upper_first + a] - e[k.lower_first + i]);
  }

  double shift = 0.0;
  // d[0] exists only for a nonempty vector; with L = 0 the shift stays 0.
  if (L > 0) {
    double dmin = d[0];
    for (i64 q = 1; q < L; ++q) dmin = std::min(dmin, d[q]);
    // The same shift goes to every element. With a smallest denominator of -0.1 and a minimum of
    // 0.2 it is 0.3, which lifts that element to exactly 0.2; with a smallest denominator of 0.5
    // it is 0.
    shift = std::max(0.0, min_denominator - dmin);
  }
  if (G_rec) {
    read(G_rec, L * slot, g, L);
    // The sign turns the gradient into a downhill step, as the shifted denominators are positive
    // for a positive minimum.
    for (i64 q = 0; q < L; ++q) g[q] = -g[q];
  } else {
    vec_fill(g, L, 1.0);
  }
  vec_div_shifted(g, g, d, L, shift);
  write(out_rec, L * slot, g, L);
  mem(ea, 0, -1);
}

void scf_subspace_append(const char* step_rec, const char* grad_rec, const char* hist_rec,
                         double* max_step, int* n_pairs, int L, int update) {
  if (!run_state.master) return;
  const i64 len = L > 0 ? L : 0;
  double* g = mem_take_doubles(6 * len + 1);
  double* r = g + len;
  double* u = r + len;
  double* v = u + len;
  double* y = v + len;
  double* z = y + len;

  // r = H g with H = diag(h0) + sum_k (u_k u_k^T + u_k v_k^T + v_k u_k^T).
  auto apply_pair = [&](const double* uk, const double* vk) {
    // For one pair, H g gains u (u.g + v.g) + v (u.g), that is u times (a + b) plus v times a.
    // Both products use g and not the growing r, so the pairs may be applied in any order.
    const double a = vec_dot(uk, g, len), b = vec_dot(vk, g, len);
    vec_axpy(r, uk, len, a + b);
    vec_axpy(r, vk, len, a);
  };
  read(grad_rec, 0, g, len);
  read(hist_rec, 0, r, len);
  // Slot 0 of the history is the diagonal h0, so r starts as the diagonal part of H g.
  for (i64 q = 0; q < len; ++q) r[q] *= g[q];
  for (int k = 0; k < *n_pairs; ++k) {
    read(hist_rec, len * (2 * k + 1), u, len);
    read(hist_rec, len * (2 * k + 2), v, len);
    apply_pair(u, v);
  }

  if (update != 0) {
    // y' = g_old - g, z = (H g)_old - H g; s the previous step.
    read(grad_rec, len, y, len);
    // The stored H g came from the same diagonal and pairs as r does now, so z is H applied to the
    // gradient difference y'. This holds only while the caller keeps h0 and the pairs unchanged
    // between calls.
    read(grad_rec, 2 * len, z, len);
    for (i64 q = 0; q < len; ++q) {
      y[q] -= g[q];
      z[q] -= r[q];
    }
    write(grad_rec, len, y, len);
    write(grad_rec, 2 * len, z, len);
    // step_rec still holds the step of the previous call, after its length limit; it is replaced
    // only at the end.
    read(step_rec, 0, u, len);
    const double sy = vec_dot(u, y, len);
    // A vanishing s.y' would make rho infinite: the update is skipped then,
    // as for a curvature term that is not positive.
    if (sy != 0.0) {
      // y' has the opposite sign of the usual gradient change, hence the minus in rho. Example
      // with L = 1, h0 = 1, old gradient 4, step -1, new gradient 2: y' = z = 2, s.y' = -2, rho =
      // 0.5, c = 1.5. The new inverse Hessian is 1 + 1.5 - 2 = 0.5, the step divided by the
      // gradient change.
      const double rho = -1.0 / sy;
      const double c = (1.0 + rho * vec_dot(z, y, len)) * rho;
      // c goes under a square root and then into a division, so it must be positive and finite;
      // NaN fails the test too. A rejected update leaves r, the history and *n_pairs as they were.
      if (c > 0.0 && std::isfinite(c)) {
        const double sc = std::sqrt(c);
        // Splitting c this way makes u u^T equal c s s^T and u v^T equal rho s z^T, so two vectors
        // hold the whole update.
        vec_scale(u, len, sc);
        vec_copy(v, z, len);
        vec_scale(v, len, rho / sc);
        write(hist_rec, len * (2 * *n_pairs + 1), u, len);
        write(hist_rec, len * (2 * *n_pairs + 2), v, len);
        *n_pairs += 1;
        // The new pair must enter r before r is saved below, so that the stored H g matches the
        // pairs the next call will read.
        apply_pair(u, v);
      }
    }
  }

  // Both vectors are saved before r is negated and scaled; the next update needs the unmodified H
  // g.
  write(grad_rec, len, g, len);
  write(grad_rec, 2 * len, r, len);

  // Step -H g, its largest element limited to max_step.
  for (i64 q = 0; q < len; ++q) r[q] = -r[q];
  // *max_step is both limit and result. After a short step it holds that smaller size, so a caller
  // that wants the old limit has to set it again.
  const double m = vec_max_abs(r, len);
  if (m > *max_step)
    vec_scale(r, len, *max_step / m);
  else
    *max_step = m;
  write(step_rec, 0, r, len);
  mem(g, 0, -1);
}

void scf_rotate_orbitals(const char* step_rec, const char* Ca_rec, const char* Cb_rec, int n,
                         int first, int nmo, int Na, int Nb, int restricted) {
  const scf_rotation_layout lay = scf_rotation_layout_of(nmo, Na, Nb, restricted);
  const i64 L = lay.length;
  const i64 nc = static_cast<i64>(n) * nmo;
  double* t = mem_take_doubles_master(L + nc + 1);
  double* C = at(t, L);
  if (run_state.master) {
    read(step_rec, 0, t, L);
    scf_read_columns(Ca_rec, C, n, first, nmo);
    if (lay.occupation == scf_occupation::restricted_open) {
      const scf_rotation_block& b = lay.block[1];
      // Only the copy in memory is halved. step_rec keeps the full vector, in the form the
      // quasi-Newton update reads back as the previous step.
      vec_scale(t + b.offset, static_cast<i64>(b.upper_count) * b.lower_count, 0.5);
    }
  }
  // Each block acts on the columns left by the blocks before it. Such rotations do not commute in
  // general, so the layout order is part of the result.
  for (int k = 0; k < lay.nblocks; ++k) {
    const scf_rotation_block& b = lay.block[k];
    if (b.spin == 1) {
      // Unrestricted: the alpha set is done; the beta set takes its place.
      if (run_state.master) {
        // The beta block is present even when it is empty, so the rotated alpha orbitals are
        // written for Nb = 0 too.
        scf_write_columns(Ca_rec, C, n, first, nmo);
        scf_read_columns(Cb_rec, C, n, first, nmo);
      }
    }
    mat_rotate_by_angles(at(C, static_cast<i64>(n) * b.upper_first),
                         at(C, static_cast<i64>(n) * b.lower_first), at(t, b.offset), n,
                         b.upper_count, b.lower_count);
  }
  // C now holds the set rotated last, which is beta in the unrestricted case and the single shared
  // set otherwise.
  if (run_state.master)
    scf_write_columns(lay.occupation == scf_occupation::unrestricted ? Cb_rec : Ca_rec, C, n,
                      first, nmo);
  mem_give_master(t);
}

void scf_energy_weighted_density(record_name<double> W_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                                 record_name<double> Ca_rec, record_name<double> Cb_rec, int n, int Na, int Nb,
                                 int restricted) {
  const scf_occupation occ = scf_occupation_case(Na, Nb, restricted);
  const i64 pk = scf_packed_size(n);
  // Work space for Na columns also serves the beta pass, given Nb <= Na.
  const i64 no = static_cast<i64>(n) * Na;
  const i64 pe = scf_packed_size(Na);
  double* W = mem_take_doubles_master(2 * pk + 2 * no + pe);
  double* F = at(W, pk);
  double* C = at(F, pk);
  double* T = at(C, no);
  double* E = at(T, no);

  // W (beta) -= C_k (C_k^T F C_k) C_k^T over k columns.
  auto add_spin = [&](int k, double beta) {
    mult(F, C, T, n, n, k, 1.0, 0.0, 0, 1, 1);
    // E is the packed k x k Fock matrix among the occupied orbitals. Once it is formed, F C is no
    // longer needed and T is reused for C E.
    mult(C, T, E, k, n, k, 1.0, 0.0, -1, 1, 0);
    mult(C, E, T, n, k, k, 1.0, 0.0, 1, 0, 1);
    mult(T, C, W, n, k, n, -1.0, beta, 1, -1, 0);
  };
  if (run_state.master) {
    read(Fa_rec, 0, F, pk);
    scf_read_columns(Ca_rec, C, n, 0, Na);
  }
  // Beta 0 initialises W, so this pass has to come first; the beta pass then adds with beta 1.
  add_spin(Na, 0.0);
  if (occ == scf_occupation::closed_shell) {
    if (run_state.master) vec_scale(W, pk, 2.0);
  } else {
    if (run_state.master) {
      read(Fb_rec, 0, F, pk);
      // In the restricted open case C keeps the orbitals of Ca_rec, whose first Nb columns are the
      // closed ones.
      if (occ == scf_occupation::unrestricted) scf_read_columns(Cb_rec, C, n, 0, Nb);
    }
    add_spin(Nb, 1.0);
  }
  if (run_state.master) write(W_rec, 0, W, pk);
  mem_give_master(W);
}

void scf_transform_packed_to_mo(const char* out_rec, const char* diag_rec, const char* A_rec,
                                const char* C_rec, int n, int m) {
  const i64 pk = scf_packed_size(n);
  const i64 pm = scf_packed_size(m);
  const i64 nm = static_cast<i64>(n) * std::max(m, 0);
  double* A = mem_take_doubles_master(pk + 2 * nm + pm + std::max(m, 0));
  double* C = at(A, pk);
  double* T = at(C, nm);
  double* M = at(T, nm);
  double* e = at(M, pm);
  if (run_state.master) {
    read(A_rec, 0, A, pk);
    scf_read_columns(C_rec, C, n, 0, m);
  }
  mult(A, C, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  // The result is stored packed, which relies on A being symmetric.
  mult(C, T, M, m, n, m, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    write(out_rec, 0, M, pm);
    if (diag_rec) {
      // Diagonal element i of a packed matrix sits at i(i+1)/2 + i: 0, 2, 5 for i = 0, 1, 2.
      for (int i = 0; i < m; ++i) e[i] = M[static_cast<i64>(i) * (i + 1) / 2 + i];
      write(diag_rec, 0, e, m);
    }
  }
  mem_give_master(A);
}

void scf_rec_block_product(const char* P_rec, const char* B_rec, const char* R_rec, int n, int m,
                           double alpha, double beta) {
  const i64 pk = scf_packed_size(n);
  const i64 nm = static_cast<i64>(n) * std::max(m, 0);
  double* P = mem_take_doubles_master(pk + 2 * nm);
  double* B = at(P, pk);
  double* R = at(B, nm);
  if (run_state.master) {
    read(P_rec, 0, P, pk);
    read(B_rec, 0, B, nm);
    // With beta 0 the buffer R stays unset, and R_rec need not exist yet.
    if (beta != 0.0) read(R_rec, 0, R, nm);
  }
  mult(P, B, R, n, n, m, alpha, beta, 0, 1, 1);
  if (run_state.master) write(R_rec, 0, R, nm);
  mem_give_master(P);
}

void scf_exchange_from_occ_block(const char* K_rec, const char* S_rec, const char* Y_rec,
                                 const char* C_rec, int n, int m) {
  const i64 pk = scf_packed_size(n);
  const i64 pm = scf_packed_size(m);
  const i64 nm = static_cast<i64>(n) * std::max(m, 0);
  double* K = mem_take_doubles_master(2 * pk + 3 * nm + pm);
  double* S = at(K, pk);
  double* Y = at(S, pk);
  double* C = at(Y, nm);
  double* SC = at(C, nm);
  double* M = at(SC, nm);
  if (run_state.master) {
    read(S_rec, 0, S, pk);
    read(Y_rec, 0, Y, nm);
    scf_read_columns(C_rec, C, n, 0, m);
  }
  // M needs the original Y, so it must be formed before Y is overwritten by Y' two lines below.
  mult(C, Y, M, m, n, m, 1.0, 0.0, -1, 1, 0);   // C^T Y (symmetric)
  mult(S, C, SC, n, n, m, 1.0, 0.0, 0, 1, 1);   // S C
  // The half keeps the occupied part from counting twice. For orthonormal C, K C = S C (M - M/2) +
  // Y - 1/2 S C M = Y, so the finished K reproduces the given block.
  mult(SC, M, Y, n, m, m, -0.5, 1.0, 1, 0, 1);  // Y' = Y - 1/2 S C (C^T Y)
  mult(SC, Y, K, n, m, n, 1.0, 0.0, 1, -1, 0);  // S C Y'^T
  // This term is the transpose of the one before. Only their sum is symmetric, so K is complete
  // after both calls.
  mult(Y, SC, K, n, m, n, 1.0, 1.0, 1, -1, 0);  // + Y' C^T S
  if (run_state.master) write(K_rec, 0, K, pk);
  mem_give_master(K);
}

void scf_rohf_effective_fock(record_name<double> out_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                             record_name<double> S_rec, record_name<double> C_rec, int c, int s, int nmo) {
  // The orbital record is square here: as many functions as orbitals.
  const int n = nmo;
  const int v = nmo - c - s;
  const i64 pk = scf_packed_size(n);
  const i64 sq = static_cast<i64>(n) * n;
  // Fa, Fb, F_mo (packed), C, two n x n work matrices, the block buffer.
  double* Fa = mem_take_doubles_master(3 * pk + 3 * sq + static_cast<i64>(n) * n);
  double* Fb = at(Fa, pk);
  double* Fm = at(Fb, pk);
  double* C = at(Fm, pk);
  double* T = at(C, sq);
  double* U = at(T, sq);
  double* blk = at(U, sq);
  if (run_state.master) {
    read(Fa_rec, 0, Fa, pk);
    read(Fb_rec, 0, Fb, pk);
    scf_read_columns(C_rec, C, n, 0, n);
    // 1/2 (Fa + Fb) in the work block U (as packed).
    for (i64 q = 0; q < pk; ++q) U[q] = 0.5 * (Fa[q] + Fb[q]);
  }
  // U still holds the packed average here; this is its last use before it becomes a full work
  // matrix.
  mult(U, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mult(C, T, Fm, n, n, n, 1.0, 0.0, -1, 1, 0);

  // Open x closed: C_s^T Fb C_c.
  mult(Fb, C, T, n, n, c, 1.0, 0.0, 0, 1, 1);
  // With c = 2, s = 1, nmo = 5 this block covers row 2, columns 0 and 1, and the virtual x open
  // block below covers rows 3 and 4, column 2. The remaining blocks of Fm keep the average.
  mult(at(C, static_cast<i64>(n) * c), T, blk, s, n, c, 1.0, 0.0, -1, 1, 1);
  if (run_state.master) mat_block_copy(Fm, blk, n, n, 0, c, 0, s, c, 0);
  // Virtual x open: C_v^T Fa C_s.
  mult(Fa, at(C, static_cast<i64>(n) * c), T, n, n, s, 1.0, 0.0, 0, 1, 1);
  mult(at(C, static_cast<i64>(n) * (c + s)), T, blk, v, n, s, 1.0, 0.0, -1, 1, 1);
  // Upper orbitals have the larger index, so both replaced blocks lie in the lower triangle that
  // packed storage keeps; no mirrored copy is needed.
  if (run_state.master) mat_block_copy(Fm, blk, n, n, 0, c + s, c, v, s, 0);

  // S C F_mo C^T S.
  if (run_state.master) read(S_rec, 0, Fa, pk);
  mult(Fa, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);  // S C
  mult(T, Fm, U, n, n, n, 1.0, 0.0, 1, 0, 1);  // S C F_mo
  // Fb is free by now and receives the result. For orthonormal C, transforming it with C^T and C
  // returns F_mo, since C^T S C is the unit matrix.
  mult(U, T, Fb, n, n, n, 1.0, 0.0, 1, -1, 0); // (S C F_mo) (S C)^T, packed
  if (run_state.master) write(out_rec, 0, Fb, pk);
  mem_give_master(Fa);
}

} // namespace talvero
