// Zeroth-order operators H = (Hoo, Hvv) for fourth order with a general
// zeroth-order operator: the objectives that choose H (the Hylleraas-type
// functional of the linear doubles equations at the first-order amplitudes
// T = D(H)^-1 K, and two fits of those amplitudes to CCD), their gradients
// by the elements of H and their exact Hessian products, and a difference
// check of the density-fit gradient.
//
// D(H)^-1 Y is the T with Y + W(Hoo, Hvv) T = 0, W the action of
// ick_t2_fock_action. Gradients are the symmetric matrices G = df/dH over
// all elements of the blocks; a Hessian product is the derivative of G
// along a symmetric direction (Xoo, Xvv). Arrays are dense, last index
// fastest (doubles [i][j][a][b], blocks [p][q]).
#pragma once

namespace talvero {

// The blocks an objective reads: block 0 of the Fock records, the integral
// blocks of the linear doubles terms (K the "ci_Rvvoo" layout), and for the
// fits the CCD amplitudes and its oo and vv density blocks. Blocks an
// objective does not read may be null.
struct icc_mmp2_inputs {
  const double* Foo = nullptr;
  const double* Fvv = nullptr;
  const double* Roooo = nullptr;
  const double* K = nullptr;
  const double* Rvovo = nullptr;
  const double* Rvvvv = nullptr;
  const double* Tccd = nullptr;
  const double* Dref_oo = nullptr;
  const double* Dref_vv = nullptr;
  int no = 0, nv = 0;
};

// The objective value f at H; when Goo is not null, G = df/dH into Goo, Gvv.
using icc_mmp2_objective = double (*)(const icc_mmp2_inputs& in, const double* Hoo,
                                      const double* Hvv, double* Goo, double* Gvv);
// Y = the derivative of G along (Xoo, Xvv), overwritten.
using icc_mmp2_hessian = void (*)(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                                  const double* Xoo, const double* Xvv, double* Yoo, double* Yvv);

// f = 2 <K, T> + <L(T), T> at T = D(H)^-1 K (L the linear doubles terms with
// the Fock blocks), solved iteratively; prints its E2, GT, E and GA lines.
double icc_mmp2_functional(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                           double* Goo, double* Gvv);
void icc_mmp2_hessian_product(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                              const double* Xoo, const double* Xvv, double* Yoo, double* Yvv);
// f = -<W, D(F)^-1 W> with W the CCD residual of T less E2 T (E2 = <K, T>);
// prints its lines. No method word selects it.
double icc_mmp2_residual_norm_functional(const icc_mmp2_inputs& in, const double* Hoo,
                                         const double* Hvv, double* Goo, double* Gvv);

// f = |dens(T, T) - Dref|^2 over the oo and vv blocks (direct solution in
// the eigenbases of H).
double icc_mmp2_density_fit(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                            double* Goo, double* Gvv);
void icc_mmp2_density_fit_hessian_product(const icc_mmp2_inputs& in, const double* Hoo,
                                          const double* Hvv, const double* Xoo,
                                          const double* Xvv, double* Yoo, double* Yvv);
// f = <T - Tccd, W(Foo, Fvv)(T - Tccd)>.
double icc_mmp2_amplitude_fit(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                              double* Goo, double* Gvv);
void icc_mmp2_amplitude_fit_hessian_product(const icc_mmp2_inputs& in, const double* Hoo,
                                            const double* Hvv, const double* Xoo,
                                            const double* Xvv, double* Yoo, double* Yvv);

// Central differences (step 1e-4) of the density fit by every element pair
// of both blocks into Goo, Gvv, each printed ("Goo(%2d,%2d)=", "Gvv(..)="),
// then both numerical blocks and the analytic ones printed; on return Goo,
// Gvv hold the analytic gradient. H is left as it was found.
void icc_mmp2_ccd_gradient_check(const icc_mmp2_inputs& in, double* Hoo, double* Hvv,
                                 double* Goo, double* Gvv);

// The two occupied directions of the amplitude fit of MMP2C(CCD): B1 the
// unit matrix (a shift of the occupied levels against the virtual ones) and
// B2 the traceless part of Foo (a scaling of the spread of the occupied
// levels about their mean), each scaled to unit element norm (B2 is zero
// for one occupied orbital); o x o each.
void icc_mmp2c_basis(const double* Foo, int o, double* B1, double* B2);

} // namespace talvero
