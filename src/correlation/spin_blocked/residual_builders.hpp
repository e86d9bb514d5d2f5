// Residual builders of the spin-blocked doubles methods: the residual G of
// the current amplitudes T, written over the G records. The same-spin blocks
// come out antisymmetric in (a, b) and in (i, j). CID has the terms linear in
// T; CCD adds the quadratic ones. Every builder is collective.
#pragma once

namespace talvero {

// The active orbital counts of the two spins.
struct sbcc_counts {
  int oa, ob, va, vb;
};

// The records a doubles builder reads and writes (the Q intermediates are
// work records of the CCD builder; the Rvvvv records are read only when the
// builder forms the particle-particle ladder itself).
struct sbcc_doubles_records {
  const char *eoa, *eob, *eva, *evb;
  const char *Rooooaa, *Roooobb, *Rooooab;
  const char *Rvvooaa, *Rvvoobb, *Rvvooab;
  const char *Rvovoaa, *Rvovobb, *Rvovoba, *Rvovoab;
  const char *Rvvvvaa, *Rvvvvbb, *Rvvvvab;
  const char *Tvvooaa, *Tvvoobb, *Tvvooab, *Tvvooba;
  const char *Gvvooaa, *Gvvoobb, *Gvvooab;
  const char *Qooooaa, *Qoooobb, *Qooooab;
  const char *Qvovoaaaa, *Qvovobbbb, *Qvovoaabb, *Qvovobbaa, *Qvovoabab, *Qvovobaba;
  const char *Qooa, *Qoob, *Qvva, *Qvvb;
};

// The terms linear in T2 added to G: with energy_term the orbital-energy
// term (e_a + e_b - e_j - e_i) T, then the hole-hole ladder, the rings and,
// with ladder set, the particle-particle ladder from the Rvvvv records.
// The same-spin blocks still need the antisymmetriser.
void sbcc_doubles_linear_terms(const sbcc_doubles_records& r, const sbcc_counts& n,
                               int energy_term, int ladder);

// The four spin blocks of a pair quantity (ba may be null where unused).
struct sbcc_pair_set {
  const char *aa, *bb, *ab, *ba;
};

// The records of the quadratic doubles terms.
struct sbcc_quadratic_records {
  sbcc_pair_set X1, X2, A, G;
  const char *Qooooaa, *Qoooobb, *Qooooab;
  const char *Qvovoaaaa, *Qvovobbbb, *Qvovoaabb, *Qvovobbaa, *Qvovoabab, *Qvovobaba;
  const char *Qooa, *Qoob, *Qvva, *Qvvb;
};

// The quadratic doubles terms added to G: the ring intermediates and their
// traces from (X1, X2), the hole-hole intermediate from (X2, X1), applied
// to A (the CCD residual: X1 = V, X2 = A = T; its transposed Jacobian and
// the CCD density take other roles). X2.ba and A.ba must be current.
void sbcc_doubles_quadratic_terms(const sbcc_quadratic_records& q, const sbcc_counts& n);

// The ring intermediates of (X1, X2) with the factor alpha, overwriting the
// six Qvovo records of q; X2.ba must be current.
void sbcc_ring_intermediates(const sbcc_quadratic_records& q, const sbcc_counts& n,
                             double alpha);

// The further records of the singles-and-doubles builders.
struct sbcc_singles_records {
  const char *Fvoa, *Fvob;
  const char *Rvoooaa, *Rvooobb, *Rvoooba, *Rvoooab;
  const char *Rvvvoaa, *Rvvvobb, *Rvvvoba, *Rvvvoab;
  const char *Tvoa, *Tvob;
  const char *Gvoa, *Gvob;
};

// The terms linear in the amplitudes of the singles residual and the
// doubles terms linear in T1 (no orbital-energy term), added to G1 and G2.
void sbcc_singles_linear_terms(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                               const sbcc_counts& n);

// The CISD residual: singles G1 and doubles G2 of the linear terms, the
// particle-particle ladder from the Rvvvv records.
void sbcc_cisd_residual(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                        const sbcc_counts& n);

// The further work records of the CCSD builder.
struct sbcc_ccsd_records {
  const char *Avvooaa, *Avvoobb, *Avvooab, *Avvooba;
  const char *Qvoooaa, *Qvooobb, *Qvoooab, *Qvoooba;
  const char *Qvoa, *Qvob;
};

// The CCSD residual: the CISD terms, the terms of the products of T1 with
// T2 and with itself (through A = T2 - 2/3 T1 T1) and the quadratic doubles
// terms; ladder as for the doubles builders.
void sbcc_ccsd_residual(const sbcc_doubles_records& d, const sbcc_singles_records& s,
                        const sbcc_ccsd_records& c, const sbcc_counts& n, int ladder);

// The CCSD terms of the two-sided products T1 R T1 (R the Rvvoo records of
// d) and of T1 T1 with the traces of their hole-hole intermediates (d.Qoooo,
// d.Qooa, d.Qoob, c.Qvoa, c.Qvob), added to the G pair records of d.
void sbcc_ccsd_singles_square_terms(const sbcc_doubles_records& d, const sbcc_singles_records& s,
                                    const sbcc_ccsd_records& c, const sbcc_counts& n);

// ladder != 0: the builder adds the particle-particle ladder from the Rvvvv
// records; 0: it does not open them (the caller adds the ladder).
void sbcc_cid_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder);
void sbcc_ccd_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder);

} // namespace talvero
