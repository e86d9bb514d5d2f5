// The spin-blocked integral transformation, class by class: the first AO
// index from the stored integrals, then the unpacked and packed-block steps
// of the closed-shell transformation, then the first-index and exchange
// steps that antisymmetrise the same-spin blocks.
#include "correlation/spin_blocked/integral_transform.hpp"

#include <cstdio>
#include <initializer_list>

#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/record_names.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

// Turns stored AO integrals into spin-blocked MO records, one index at a time. This function
// gathers the record names, and sbcc_integral_transform walks through the classes, each reading
// records that an earlier class wrote. Two local kernels do the last index: one multiplies by the
// coefficients and can antisymmetrise, the other subtracts an exchange part taken from a different
// half-transformed record. Both work slice by slice on the slices a process owns. The class_set
// given here must match the one given to the transformation, because the vvvv-type names are null
// unless it is 4.
sbcc_transform_records sbcc_standard_transform_records(const char* eri, const char* Fa,
                                                       const char* Fb, const char* Ca,
                                                       const char* Cb, int class_set) {
  const bool v4 = class_set == 4;
  sbcc_transform_records r{};
  r.eri = eri;
  r.Fa = Fa;
  r.Fb = Fb;
  r.Ca = Ca;
  r.Cb = Cb;
  r.Fnoa = rec::sb_Fnoa;
  r.Fnob = rec::sb_Fnob;
  r.Fnva = rec::sb_Fnva;
  r.Fnvb = rec::sb_Fnvb;
  r.Fooa = rec::sb_Fooa;
  r.Foob = rec::sb_Foob;
  r.Fvoa = rec::sb_Fvoa;
  r.Fvob = rec::sb_Fvob;
  r.Fvva = rec::sb_Fvva;
  r.Fvvb = rec::sb_Fvvb;
  r.eoa = rec::sb_eoa;
  r.eob = rec::sb_eob;
  r.eva = rec::sb_eva;
  r.evb = rec::sb_evb;
  r.Rnnnoa = rec::sb_Rnnnoa;
  r.Rnnnob = rec::sb_Rnnnob;
  r.Rnnnva = v4 ? static_cast<const char*>(rec::sb_Rnnnva) : nullptr;
  r.Rnnnvb = v4 ? static_cast<const char*>(rec::sb_Rnnnvb) : nullptr;
  r.Rnonoa = rec::sb_Rnonoa;
  r.Rnonob = rec::sb_Rnonob;
  r.Rnvnoa = rec::sb_Rnvnoa;
  r.Rnvnob = rec::sb_Rnvnob;
  r.Rnvnva = v4 ? static_cast<const char*>(rec::sb_Rnvnva) : nullptr;
  r.Rnvnvb = v4 ? static_cast<const char*>(rec::sb_Rnvnvb) : nullptr;
  r.Rnoooaa = rec::sb_Rnoooaa;
  r.Rnooobb = rec::sb_Rnooobb;
  r.Rnoooab = rec::sb_Rnoooab;
  r.Rnoooba = rec::sb_Rnoooba;
  r.Rnvooaa = rec::sb_Rnvooaa;
  r.Rnvoobb = rec::sb_Rnvoobb;
  r.Rnvooab = rec::sb_Rnvooab;
  r.Rnovoaa = rec::sb_Rnovoaa;
  r.Rnovobb = rec::sb_Rnovobb;
  r.Rnovoab = rec::sb_Rnovoab;
  r.Rnovoba = rec::sb_Rnovoba;
  r.Rnvvoaa = rec::sb_Rnvvoaa;
  r.Rnvvobb = rec::sb_Rnvvobb;
  r.Rnvvoab = rec::sb_Rnvvoab;
  r.Rnvvoba = rec::sb_Rnvvoba;
  r.Rnvvvaa = v4 ? static_cast<const char*>(rec::sb_Rnvvvaa) : nullptr;
  r.Rnvvvbb = v4 ? static_cast<const char*>(rec::sb_Rnvvvbb) : nullptr;
  r.Rnvvvab = v4 ? static_cast<const char*>(rec::sb_Rnvvvab) : nullptr;
  r.Rooooaa = rec::sb_Rooooaa;
  r.Roooobb = rec::sb_Roooobb;
  r.Rooooab = rec::sb_Rooooab;
  r.Rvoooaa = rec::sb_Rvoooaa;
  r.Rvooobb = rec::sb_Rvooobb;
  r.Rvoooab = rec::sb_Rvoooab;
  r.Rvoooba = rec::sb_Rvoooba;
  r.Rvvooaa = rec::sb_Rvvooaa;
  r.Rvvoobb = rec::sb_Rvvoobb;
  r.Rvvooab = rec::sb_Rvvooab;
  r.Rvovoaa = rec::sb_Rvovoaa;
  r.Rvovobb = rec::sb_Rvovobb;
  r.Rvovoab = rec::sb_Rvovoab;
  r.Rvovoba = rec::sb_Rvovoba;
  r.Rvvvoaa = rec::sb_Rvvvoaa;
  r.Rvvvobb = rec::sb_Rvvvobb;
  r.Rvvvoab = rec::sb_Rvvvoab;
  r.Rvvvoba = rec::sb_Rvvvoba;
  r.Rvvvvaa = v4 ? static_cast<const char*>(rec::sb_Rvvvvaa) : nullptr;
  r.Rvvvvbb = v4 ? static_cast<const char*>(rec::sb_Rvvvvbb) : nullptr;
  r.Rvvvvab = v4 ? static_cast<const char*>(rec::sb_Rvvvvab) : nullptr;
  return r;
}

// Transforms the last AO index of every slice this process owns. The sizes describe the output: b
// new orbitals by c by h, with count slices. For N=10, b=3, c=4, h=5 a slice shrinks from 200 to
// 60 values, and the buffer holds 30 + 200 + 60 = 290. Input and output records must differ in
// layout, since their slice lengths are N*c*h and b*c*h.
void sbcc_transform_block_first_index(const char* out, const char* in, const char* coef, int N,
                                      int first, int b, int c, int h, int count, int sign) {
  // X - X^T exists only for a square block, so the sizes are checked before any record is touched.
  // Only the master prints, but every process reaches the stop.
  if (sign == -1 && b != c) {
    if (cck::master())
      std::printf("\n spin-blocked integral transformation: an antisymmetrised block must be"
                  " square (%d x %d asked for '%s')\n",
                  b, c, out);
    run_stop_all();
  }
  // The first factor is widened so the whole product is formed in 64 bits: N=2000 with c=h=1100
  // gives 2.42e9 values, beyond a 32-bit int.
  const i64 s_in = i64(N) * c * h, s_out = i64(b) * c * h;
  MemDoubles buf(i64(N) * b + s_in + s_out);
  double* C = buf.data();
  double* x = C + i64(N) * b;
  double* y = x + s_in;
  // Skips the N*first values of the columns before the block. The call stands outside the slice
  // loop because all processes take part in it, including one that owns no slice.
  cck::read_broadcast(coef, C, i64(N) * b, i64(N) * first);
  const slices In{in, s_in, count}, Out{out, s_out, count};
  for (int t = 0; t < count; ++t) {
    if (!drec_owns(t)) continue;
    In.read(t, x);
    // The h blocks lie one after another, so they are treated as a single N x (c*h) matrix and
    // transformed by one product. The factor 0.0 overwrites y, which still holds the previous
    // slice.
    cck::mm(C, x, y, b, N, i64(c) * h, 1.0, 0.0, -1, 1, 1);
    // With X(1,2)=0.3 and X(2,1)=0.1 the block becomes 0.2 and -0.2 there, and zero on the
    // diagonal. This yields the exchange term without a second record, because the two swapped
    // indices run over the same orbitals.
    if (sign == -1) cck::combine_transpose(y, b, h, 1.0, -1.0);
    Out.write(t, y);
  }
}

// Supplies the exchange term where the swapped indices span different spaces, so that a transpose
// within the block cannot give it. The transformed index ends up second in the output block, not
// first as in sbcc_transform_block_first_index. The direct integrals must already be in inout, and
// a second run would subtract the exchange twice.
void sbcc_subtract_exchange_blocks(const char* inout, const char* in, const char* coef, int N,
                                   int first, int b, int g, int h, int count) {
  const i64 s_out = i64(b) * g * h, s_in = i64(N) * b * h;
  MemDoubles buf(i64(N) * g + s_out + s_in);
  double* C = buf.data();
  double* y = C + i64(N) * g;
  double* x = y + s_out;
  cck::read_broadcast(coef, C, i64(N) * g, i64(N) * first);
  const slices Out{inout, s_out, count}, In{in, s_in, count};
  for (int t = 0; t < count; ++t) {
    if (!drec_owns(t)) continue;
    // The slice is read back first because the products below update it in place with the factors
    // -1.0 and 1.0.
    Out.read(t, y);
    In.read(t, x);
    // Out_j (b x g, column-major) -= In_j^T C.
    for (int j = 0; j < h; ++j)
      cck::mm(x + i64(j) * N * b, C, y + i64(j) * b * g, b, N, g, -1.0, 1.0, -1, 1, 1);
    Out.write(t, y);
  }
}

namespace {

// A class under its timer: started, the calls, stopped and reported.
template <class F>
void timed_class(const char* name, F calls) {
  timer_op(name, '-');
  calls();
  timer_op(name, '+');
  timer_op(name, 'r');
}

// The Fock blocks and orbital energies of one spin (master).
void fock_blocks(const char* F, const char* C, const char* Fno, const char* Fnv, const char* Foo,
                 const char* Fvo, const char* Fvv, const char* eo, const char* ev, int N, int Nc,
                 int No, int Nv) {
  // Fno and Fnv are half-transformed matrices that the later steps reuse: Foo and Fvo both come
  // from Fno, Fvv from Fnv. The orbital energies are diagonals of the finished Foo and Fvv, so
  // they must come last. Starting at column Nc leaves the first Nc orbitals out of every block.
  dcc_packed_times_mo_columns(Fno, F, C, N, Nc, No);
  dcc_packed_times_mo_columns(Fnv, F, C, N, Nc + No, Nv);
  dcc_mo_columns_transpose_times(Foo, Fno, C, N, Nc, No, No);
  dcc_mo_columns_transpose_times(Fvo, Fno, C, N, Nc + No, Nv, No);
  dcc_mo_columns_transpose_times(Fvv, Fnv, C, N, Nc + No, Nv, Nv);
  dcc_matrix_diagonal(eo, Foo, No);
  dcc_matrix_diagonal(ev, Fvv, Nv);
}

} // namespace

// Runs the classes in dependency order: the first AO index, the second, then the two remaining
// ones. Every process must call it with the same arguments, as the kernels broadcast coefficients.
// All target records must exist beforehand.
void sbcc_integral_transform(const sbcc_transform_records& r, int N, int Nc, int No_a, int No_b,
                             int Nv_a, int Nv_b, int class_set) {
  const bool all = class_set == 4;
  if (cck::master()) {
    std::printf("\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d,%2d, Nv=%3d,%3d\n", N, Nc,
                No_a, No_b, Nv_a, Nv_b);
    std::fflush(stdout);
  }
  for (const char* t : {"integral transformation (nn|no)", "integral transformation (nn|nv)",
                        "integral transformation (no|no)", "integral transformation (nn|oo)",
                        "integral transformation (nn|vo)", "integral transformation (nn|vv)"})
    timer_op(t, '0');

  if (cck::master()) {
    fock_blocks(r.Fa, r.Ca, r.Fnoa, r.Fnva, r.Fooa, r.Fvoa, r.Fvva, r.eoa, r.eva, N, Nc, No_a, Nv_a);
    fock_blocks(r.Fb, r.Cb, r.Fnob, r.Fnvb, r.Foob, r.Fvob, r.Fvvb, r.eob, r.evb, N, Nc, No_b, Nv_b);
  }

  // Column starts of the occupied and virtual blocks of each spin.
  const int oa = Nc, ob = Nc, va = Nc + No_a, vb = Nc + No_b;
  // With Nc=2, No_a=5 and No_b=4, both occupied blocks start at column 2, while the virtual ones
  // start at 7 and 6. Column counts are zero-based.
  const char* Ca = r.Ca;
  const char* Cb = r.Cb;

  timed_class("integral transformation (nn|no)", [&] {
    dcc_transform_ao_eri_first_index(r.Rnnnoa, r.eri, Ca, N, oa, No_a);
    dcc_transform_ao_eri_first_index(r.Rnnnob, r.eri, Cb, N, ob, No_b);
  });
  if (all)
    timed_class("integral transformation (nn|nv)", [&] {
      dcc_transform_ao_eri_first_index(r.Rnnnva, r.eri, Ca, N, va, Nv_a);
      dcc_transform_ao_eri_first_index(r.Rnnnvb, r.eri, Cb, N, vb, Nv_b);
    });
  timed_class("integral transformation (nn|oo)", [&] {
    // The kept orbital index stays the dealt one, so its count is the last argument here and in
    // the later steps.
    dcc_transform_unpacked_index(r.Rnonoa, r.Rnnnoa, Ca, N, oa, No_a, No_a);
    dcc_transform_unpacked_index(r.Rnonob, r.Rnnnob, Cb, N, ob, No_b, No_b);
  });
  timed_class("integral transformation (nn|vo)", [&] {
    // Reads the same first-index records as the previous class, now with the virtual columns.
    dcc_transform_unpacked_index(r.Rnvnoa, r.Rnnnoa, Ca, N, va, Nv_a, No_a);
    dcc_transform_unpacked_index(r.Rnvnob, r.Rnnnob, Cb, N, vb, Nv_b, No_b);
  });
  if (all)
    timed_class("integral transformation (nn|vv)", [&] {
      dcc_transform_unpacked_index(r.Rnvnva, r.Rnnnva, Ca, N, va, Nv_a, Nv_a);
      dcc_transform_unpacked_index(r.Rnvnvb, r.Rnnnvb, Cb, N, vb, Nv_b, Nv_b);
    });
  timed_class("integral transformation (no|oo)", [&] {
    dcc_transform_packed_blocks(r.Rnoooaa, r.Rnonoa, Ca, N, oa, No_a, No_a, No_a);
    // The remaining AO pair carries no spin yet, so either coefficient set can be applied to it.
    // The spin of the coefficients comes first in the name: Cb on the record dealt over spin a
    // orbitals gives "ba".
    dcc_transform_packed_blocks(r.Rnoooba, r.Rnonoa, Cb, N, ob, No_a, No_b, No_a);
    dcc_transform_packed_blocks(r.Rnoooab, r.Rnonob, Ca, N, oa, No_b, No_a, No_b);
    dcc_transform_packed_blocks(r.Rnooobb, r.Rnonob, Cb, N, ob, No_b, No_b, No_b);
  });
  timed_class("integral transformation (nv|oo)", [&] {
    dcc_transform_packed_blocks_inner(r.Rnovoaa, r.Rnonoa, Ca, N, va, Nv_a, No_a, No_a);
    dcc_transform_packed_blocks_inner(r.Rnovoba, r.Rnonoa, Cb, N, vb, Nv_b, No_a, No_a);
    dcc_transform_packed_blocks_inner(r.Rnovoab, r.Rnonob, Ca, N, va, Nv_a, No_b, No_b);
    dcc_transform_packed_blocks_inner(r.Rnovobb, r.Rnonob, Cb, N, vb, Nv_b, No_b, No_b);
  });
  timed_class("integral transformation (no|vo)", [&] {
    dcc_transform_packed_blocks(r.Rnvooaa, r.Rnvnoa, Ca, N, oa, Nv_a, No_a, No_a);
    // The mixed-spin class is made once, as "ab"; its "ba" counterpart would hold the same
    // integrals with the two electrons exchanged.
    dcc_transform_packed_blocks(r.Rnvooab, r.Rnvnob, Ca, N, oa, Nv_b, No_a, No_b);
    dcc_transform_packed_blocks(r.Rnvoobb, r.Rnvnob, Cb, N, ob, Nv_b, No_b, No_b);
  });
  timed_class("integral transformation (nv|vo)", [&] {
    dcc_transform_packed_blocks(r.Rnvvoaa, r.Rnvnoa, Ca, N, va, Nv_a, Nv_a, No_a);
    dcc_transform_packed_blocks(r.Rnvvoba, r.Rnvnoa, Cb, N, vb, Nv_a, Nv_b, No_a);
    dcc_transform_packed_blocks(r.Rnvvoab, r.Rnvnob, Ca, N, va, Nv_b, Nv_a, No_b);
    dcc_transform_packed_blocks(r.Rnvvobb, r.Rnvnob, Cb, N, vb, Nv_b, Nv_b, No_b);
  });
  if (all)
    timed_class("integral transformation (nv|vv)", [&] {
      dcc_transform_packed_blocks(r.Rnvvvaa, r.Rnvnva, Ca, N, va, Nv_a, Nv_a, Nv_a);
      dcc_transform_packed_blocks(r.Rnvvvab, r.Rnvnvb, Ca, N, va, Nv_b, Nv_a, Nv_b);
      dcc_transform_packed_blocks(r.Rnvvvbb, r.Rnvnvb, Cb, N, vb, Nv_b, Nv_b, Nv_b);
    });
  timed_class("integral transformation (oo|oo)", [&] {
    // Both leading indices are occupied orbitals of one spin, so the exchange comes from the
    // transpose, sign -1. The mixed-spin block keeps sign 1 and stays plain.
    sbcc_transform_block_first_index(r.Rooooaa, r.Rnoooaa, Ca, N, oa, No_a, No_a, No_a, No_a, -1);
    sbcc_transform_block_first_index(r.Roooobb, r.Rnooobb, Cb, N, ob, No_b, No_b, No_b, No_b, -1);
    sbcc_transform_block_first_index(r.Rooooab, r.Rnoooab, Ca, N, oa, No_a, No_b, No_a, No_b, 1);
  });
  timed_class("integral transformation (vo|oo)", [&] {
    sbcc_transform_block_first_index(r.Rvoooaa, r.Rnoooaa, Ca, N, va, Nv_a, No_a, No_a, No_a, 1);
    // Here the leading indices are a virtual and an occupied orbital, so the exchange needs its
    // own source: <a j||k i> = <a j|k i> - <j a|k i>, the second term being Rnvoo with its AO
    // index turned occupied. The call above must run first, since it overwrites the record.
    sbcc_subtract_exchange_blocks(r.Rvoooaa, r.Rnvooaa, Ca, N, oa, Nv_a, No_a, No_a, No_a);
    sbcc_transform_block_first_index(r.Rvooobb, r.Rnooobb, Cb, N, vb, Nv_b, No_b, No_b, No_b, 1);
    sbcc_subtract_exchange_blocks(r.Rvooobb, r.Rnvoobb, Cb, N, ob, Nv_b, No_b, No_b, No_b);
    sbcc_transform_block_first_index(r.Rvoooba, r.Rnoooba, Cb, N, vb, Nv_b, No_a, No_b, No_a, 1);
    sbcc_transform_block_first_index(r.Rvoooab, r.Rnoooab, Ca, N, va, Nv_a, No_b, No_a, No_b, 1);
  });
  timed_class("integral transformation (vo|vo)", [&] {
    sbcc_transform_block_first_index(r.Rvvooaa, r.Rnvooaa, Ca, N, va, Nv_a, Nv_a, No_a, No_a, -1);
    sbcc_transform_block_first_index(r.Rvvoobb, r.Rnvoobb, Cb, N, vb, Nv_b, Nv_b, No_b, No_b, -1);
    sbcc_transform_block_first_index(r.Rvvooab, r.Rnvooab, Ca, N, va, Nv_a, Nv_b, No_a, No_b, 1);
  });
  timed_class("integral transformation (vv|oo)", [&] {
    sbcc_transform_block_first_index(r.Rvovoaa, r.Rnovoaa, Ca, N, va, Nv_a, Nv_a, No_a, No_a, 1);
    // The exchange of <b j|a i> equals <a b|j i>, which is Rnvoo with its AO index turned virtual.
    // Its slices are ordered b, a, j after the product, matching the direct term.
    sbcc_subtract_exchange_blocks(r.Rvovoaa, r.Rnvooaa, Ca, N, va, Nv_a, Nv_a, No_a, No_a);
    sbcc_transform_block_first_index(r.Rvovobb, r.Rnovobb, Cb, N, vb, Nv_b, Nv_b, No_b, No_b, 1);
    sbcc_subtract_exchange_blocks(r.Rvovobb, r.Rnvoobb, Cb, N, vb, Nv_b, Nv_b, No_b, No_b);
    sbcc_transform_block_first_index(r.Rvovoba, r.Rnovoba, Cb, N, vb, Nv_b, Nv_b, No_a, No_a, 1);
    sbcc_transform_block_first_index(r.Rvovoab, r.Rnovoab, Ca, N, va, Nv_a, Nv_a, No_b, No_b, 1);
  });
  timed_class("integral transformation (vv|vo)", [&] {
    // The two leading virtuals share a space again, so the same-spin blocks go back to the
    // transpose form and need no exchange record.
    sbcc_transform_block_first_index(r.Rvvvoaa, r.Rnvvoaa, Ca, N, va, Nv_a, Nv_a, Nv_a, No_a, -1);
    sbcc_transform_block_first_index(r.Rvvvobb, r.Rnvvobb, Cb, N, vb, Nv_b, Nv_b, Nv_b, No_b, -1);
    sbcc_transform_block_first_index(r.Rvvvoba, r.Rnvvoba, Cb, N, vb, Nv_b, Nv_a, Nv_b, No_a, 1);
    sbcc_transform_block_first_index(r.Rvvvoab, r.Rnvvoab, Ca, N, va, Nv_a, Nv_b, Nv_a, No_b, 1);
  });
  if (all)
    timed_class("integral transformation (vv|vv)", [&] {
      // Reads the (nv|vv) records, which exist only under the same class_set condition. These
      // slices grow with the third power of the virtual count: Nv_a=100 gives 1,000,000 values for
      // each dealt orbital.
      sbcc_transform_block_first_index(r.Rvvvvaa, r.Rnvvvaa, Ca, N, va, Nv_a, Nv_a, Nv_a, Nv_a, -1);
      sbcc_transform_block_first_index(r.Rvvvvbb, r.Rnvvvbb, Cb, N, vb, Nv_b, Nv_b, Nv_b, Nv_b, -1);
      sbcc_transform_block_first_index(r.Rvvvvab, r.Rnvvvab, Ca, N, va, Nv_a, Nv_b, Nv_a, Nv_b, 1);
    });
}

} // namespace talvero
