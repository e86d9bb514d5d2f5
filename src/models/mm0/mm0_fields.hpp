// The field table of the "$mm0data" text: the model line, the distances of
// the model Hessian and the columns of every block, in the order of the
// blocks' column lists (the reader builds its lists from it), with the
// values each takes, unit and meaning. The reader (mm0_params.cpp) checks
// every value through its row. Exponents, steepnesses, radii and
// polarisabilities take no negative value.
#pragma once

#include "runtime/data_tables.hpp"

namespace talvero {

// Two constant tables describe the parameter text as data: one row for each kind of record, then
// one row for each value inside a record. A field row is tied to its record by the record name it
// repeats, so "atom" in the first table owns the rows that start with "atom" in the second. Rows
// add an accepted range, a unit and a meaning through chained calls, and all of it is fixed at
// compile time. Code that uses the parameters addresses columns by number, so the order of rows
// within a block is part of the data layout.
inline constexpr DataRecordSpec kMm0Records[] = {
    {"model", "", "the model line: model eq N nv N vmm N (a part left out keeps its value)"},
    {"r0", "", "the distance parameters of the model Hessian: stretch, bend, torsion"},
    {"type", "", "opens the type block: one type per name, further names after '='"},
    {"atom", "{ columns } T", "per type: atom energy, charge model, charge cloud, polarisabilities, radii"},
    {"bond", "{ columns } T1 m T2", "per bond (T1 m T2; a multiplicity above 0 gives the bond an entry of its own)"},
    {"pair", "{ columns } T1 m T2",
     "per ordered pair (T1 m T2): charge-transfer shifts and neighbour polarisabilities"},
    {"bo", "{ columns } T1 0 T2", "per type pair (T1 0 T2): the bond orders of model 3"},
    {"ec", "{ columns } T1 m1 T2 m2 T3", "per angle (T1 m1 T2 m2 T3, centre T2): the angle terms"},
    {"uc", "{ columns } T1 m1 T2 m2 T3", "per angle: the charge-coupled angle terms"},
    {"vc", "{ columns } T1 m1 T2 m2 T3", "per angle: the second charge-coupled angle terms"},
    {"qc", "{ columns } T1 m1 T2 m2 T3", "per angle: the three-centre charge flow"},
    {"et", "{ columns } T1 m1 T2 m2 T3 m3 T4", "per centre T4 with three neighbours: the out-of-plane terms"},
    {"ut", "{ columns } T1 m1 T2 m2 T3 m3 T4",
     "per centre with three neighbours: the charge-coupled out-of-plane terms"},
    {"ez", "{ columns } T1 m1 T2 m2 T3 m3 T4", "per chain T1 m1 T2 m2 T3 m3 T4: the torsion terms"},
    {"uz", "{ columns } T1 m1 T2 m2 T3 m3 T4", "per chain: the charge-coupled torsion terms"},
};

// Moving or inserting a row shifts the column numbers used elsewhere: counted from 0 among the
// atom rows, cq is 2, a0 is 10, vh11 is 17, avh is 21 and r0 is 23, the constants in
// mm0_model.cpp. The bond constants there count the real columns alone, without kvb and keb, so
// aq0 is 10, q0r 11 and hq0r 12. A range covers one value on its own: eq takes 0 and above or -2,
// so -1 is refused. Conditions between two columns, such as aq0 above 0 with q0r, stand here as
// limits text and are tested by mm0_entries_consistent.
inline constexpr DataFieldSpec kMm0Fields[] = {
    data_int("model", "eq")
        .in(inp_from(0))
        .or_(inp_only(-2), "the model Hessian")
        .means("model variant: 2 the response model, 3 bond orders, 8 charge equilibration, -2 the model Hessian,"
               " any other the default model"),
    data_int("model", "nv").in(inp_span(0, 3)).means("order of the penetration polynomial (0 and 1 alike)"),
    data_int("model", "vmm").in(inp_from(0)).means("1 or more: the multipole-multipole interaction matrix is built"),
    data_real("r0", "distance", 3)
        .in(inp_above(0))
        .unit("bohr")
        .means("stretch increment, bend and torsion cut-offs of the model Hessian"),
    data_real("atom", "e").unit("hartree").means("atom energy at the reference charge"),
    data_real("atom", "co").means("carried column, read by no term"),
    data_real("atom", "cq")
        .limits("any finite number; not 0 with vh11, vh22, vh33 or avh")
        .means("charge factor of the penetration pair term; charge at which the charge-dependent polarisabilities "
               "vanish; out-of-plane factor of the model Hessian"),
    data_real("atom", "c6").means("dispersion factor (the product of the two atoms')"),
    data_real("atom", "q0").unit("e").means("reference charge"),
    data_real("atom", "uq").unit("hartree").means("linear charge coefficient (electronegativity)"),
    data_real("atom", "vq")
        .unit("hartree")
        .means("quadratic charge coefficient (hardness; the derivatives need the hardness and Coulomb matrix positive "
               "definite)"),
    data_real("atom", "v3q").means("third-order charge coefficient"),
    data_real("atom", "v4q").means("fourth-order charge coefficient (not 0: the Gaussian form)"),
    data_real("atom", "avq").in(inp_from(0)).means("width of the Gaussian charge form exp(-g q^2)"),
    data_real("atom", "a0")
        .in(inp_from(0))
        .unit("1/bohr")
        .means("exponent of the charge cloud (Slater exponent of the damped Coulomb terms, harmonic mean over the "
               "pair; stretch exponent of the model Hessian); the models with charges take it above 0"),
    data_real("atom", "a1").in(inp_from(0)).unit("1/bohr").means("damping exponent of the dipoles"),
    data_real("atom", "a2").in(inp_from(0)).unit("1/bohr").means("damping exponent of the quadrupoles"),
    data_real("atom", "a3").in(inp_from(0)).unit("1/bohr").means("damping exponent of the octupoles"),
    data_real("atom", "h11")
        .in(inp_from(0))
        .means("polarisability of order 1 at charge 0 (above 0 switches the induced dipoles on); stretch factor of the "
               "model Hessian"),
    data_real("atom", "h22").in(inp_from(0)).means("polarisability of order 2; bend factor of the model Hessian"),
    data_real("atom", "h33").in(inp_from(0)).means("polarisability of order 3; torsion factor of the model Hessian"),
    data_real("atom", "vh11").means("charge-dependence amplitude of the order-1 polarisability"),
    data_real("atom", "vh22").means("charge-dependence amplitude of the order-2 polarisability"),
    data_real("atom", "vh33").means("charge-dependence amplitude of the order-3 polarisability"),
    data_real("atom", "ovh").unit("e").means("centre of the charge dependence"),
    data_real("atom", "avh").in(inp_from(0)).means("steepness of the charge dependence"),
    data_real("atom", "ra")
        .in(inp_from(0))
        .unit("bohr")
        .means("radius of the model Hessian (the mean of two is the reference bond length)"),
    data_real("atom", "r0")
        .in(inp_from(0))
        .unit("bohr")
        .means("radius: the pair cut-off is the mean of two (MM0_N2 takes 0.5 or more)"),
    data_int("bond", "kvb").means("valence bond order of a bond with its own entry"),
    data_int("bond", "keb").means("kind of the bond energy"),
    data_real("bond", "bn").means("bond count added to each atom's sum"),
    data_real("bond", "ro").in(inp_from(0)).unit("bohr").means("reference distance of the bond energy"),
    data_real("bond", "ar").in(inp_from(0)).unit("1/bohr").means("steepness of the bond energy (sech form)"),
    data_real("bond", "b0").unit("hartree").means("bond energy coefficient of order 0"),
    data_real("bond", "b1").unit("hartree").means("bond energy coefficient of order 1"),
    data_real("bond", "b2").unit("hartree").means("bond energy coefficient of order 2"),
    data_real("bond", "roo")
        .in(inp_from(0))
        .unit("bohr")
        .means("reference distance of the radial weight of angles, torsions and polarisation"),
    data_real("bond", "aoo").in(inp_from(0)).unit("1/bohr").means("exponent of that radial weight"),
    data_real("bond", "qb").unit("e").means("charge moved along a bond with its own entry"),
    data_real("bond", "rq0").in(inp_from(0)).unit("bohr").means("switch radius of the pair charge flow"),
    data_real("bond", "aq0")
        .in(inp_from(0))
        .limits("0 or more; above 0 with q0r or hq0r")
        .unit("1/bohr")
        .means("switch exponent of the pair charge flow"),
    data_real("bond", "q0r").unit("e").means("charge flow magnitude (sign by the type order)"),
    data_real("bond", "hq0r").means("conductance of the pair charge flow"),
    data_real("bond", "biqr").means("first threshold of the charge flow"),
    data_real("bond", "bjqr").means("second threshold of the charge flow"),
    data_real("pair", "aru")
        .in(inp_from(0))
        .limits("0 or more; above 0 with ur")
        .unit("1/bohr")
        .means("switch exponent of the charge-transfer shift"),
    data_real("pair", "arv")
        .in(inp_from(0))
        .limits("0 or more; above 0 with vr")
        .unit("1/bohr")
        .means("switch exponent of the hardness shift"),
    data_real("pair", "ur").means("scale of the charge-transfer shift"),
    data_real("pair", "vr").means("scale of the hardness shift"),
    data_real("pair", "c1").means("bond-field scale of order 1"),
    data_real("pair", "c2").means("bond-field scale of order 2"),
    data_real("pair", "c3").means("bond-field scale of order 3"),
    data_real("pair", "d1").in(inp_from(0)).unit("bohr").means("bond-field radius of order 1"),
    data_real("pair", "d2").in(inp_from(0)).unit("bohr").means("bond-field radius of order 2"),
    data_real("pair", "d3").in(inp_from(0)).unit("bohr").means("bond-field radius of order 3"),
    data_real("pair", "bh1").means("isotropic neighbour polarisability amplitude of order 1"),
    data_real("pair", "bh2").means("isotropic neighbour polarisability amplitude of order 2"),
    data_real("pair", "bh3").means("isotropic neighbour polarisability amplitude of order 3"),
    data_real("pair", "ch1").means("anisotropic neighbour amplitude of order 1"),
    data_real("pair", "ch2").means("anisotropic neighbour amplitude of order 2"),
    data_real("pair", "ch3").means("anisotropic neighbour amplitude of order 3"),
    data_real("pair", "cvh1").means("charge dependence of the anisotropic amplitude of order 1"),
    data_real("pair", "cvh2").means("charge dependence of the anisotropic amplitude of order 2"),
    data_real("pair", "cvh3").means("charge dependence of the anisotropic amplitude of order 3"),
    data_real("pair", "dh1")
        .in(inp_from(0))
        .unit("bohr")
        .means("second parameter of the anisotropic radial function of order 1"),
    data_real("pair", "dh2")
        .in(inp_from(0))
        .unit("bohr")
        .means("second parameter of the anisotropic radial function of order 2"),
    data_real("pair", "dh3")
        .in(inp_from(0))
        .unit("bohr")
        .means("second parameter of the anisotropic radial function of order 3"),
    data_real("bo", "rbo0")
        .in(inp_from(0))
        .unit("bohr")
        .means("reference distance of the sigma bond order (0: no term)"),
    data_real("bo", "abo0").in(inp_from(0)).unit("1/bohr").means("exponent of the sigma bond order"),
    data_real("bo", "rbo1").in(inp_from(0)).unit("bohr").means("reference distance of the pi bond order (0: no term)"),
    data_real("bo", "abo1").in(inp_from(0)).unit("1/bohr").means("exponent of the pi bond order"),
    data_real("ec", "h0s").means("coefficient of the angle polynomial P0"),
    data_real("ec", "h1s").means("coefficient of the angle polynomial P1"),
    data_real("ec", "h2s").means("coefficient of the angle polynomial P2"),
    data_real("ec", "h3s").means("coefficient of the angle polynomial P3"),
    data_real("ec", "h0rrs").means("stretch-coupling coefficient of P0"),
    data_real("ec", "h1rrs").means("stretch-coupling coefficient of P1"),
    data_real("ec", "h2rrs").means("stretch-coupling coefficient of P2"),
    data_real("ec", "h3rrs").means("stretch-coupling coefficient of P3"),
    data_real("uc", "u0s").means("coefficient of the angle polynomial P0"),
    data_real("uc", "u1s").means("coefficient of the angle polynomial P1"),
    data_real("uc", "u2s").means("coefficient of the angle polynomial P2"),
    data_real("uc", "u3s").means("coefficient of the angle polynomial P3"),
    data_real("uc", "u0rrs").means("stretch-coupling coefficient of P0"),
    data_real("uc", "u1rrs").means("stretch-coupling coefficient of P1"),
    data_real("uc", "u2rrs").means("stretch-coupling coefficient of P2"),
    data_real("uc", "u3rrs").means("stretch-coupling coefficient of P3"),
    data_real("uc", "dus").means("charge-flow share of the angle (sign by the outer types' order)"),
    data_real("uc", "cus").means("charge-flow constant of the angle"),
    data_real("vc", "v0s").means("coefficient of the angle polynomial P0"),
    data_real("vc", "v1s").means("coefficient of the angle polynomial P1"),
    data_real("vc", "v2s").means("coefficient of the angle polynomial P2"),
    data_real("vc", "v3s").means("coefficient of the angle polynomial P3"),
    data_real("vc", "v0rrs").means("stretch-coupling coefficient of P0"),
    data_real("vc", "v1rrs").means("stretch-coupling coefficient of P1"),
    data_real("vc", "v2rrs").means("stretch-coupling coefficient of P2"),
    data_real("vc", "v3rrs").means("stretch-coupling coefficient of P3"),
    data_real("qc", "q0s").means("coefficient of the angle polynomial P0"),
    data_real("qc", "q1s").means("coefficient of the angle polynomial P1"),
    data_real("qc", "q2s").means("coefficient of the angle polynomial P2"),
    data_real("qc", "q3s").means("coefficient of the angle polynomial P3"),
    data_real("qc", "q0rrs").means("stretch-coupling coefficient of P0"),
    data_real("qc", "q1rrs").means("stretch-coupling coefficient of P1"),
    data_real("qc", "q2rrs").means("stretch-coupling coefficient of P2"),
    data_real("qc", "q3rrs").means("stretch-coupling coefficient of P3"),
    data_real("qc", "dqs").unit("e").means("three-centre charge flow (sign by the outer types' order)"),
    data_real("qc", "cqs").means("its constant"),
    data_real("qc", "biqc").means("weight of the first outer atom"),
    data_real("qc", "bkqc").means("weight of the centre"),
    data_real("qc", "bjqc").means("weight of the second outer atom"),
    data_real("et", "h0t").unit("hartree").means("out-of-plane coefficient of order 0"),
    data_real("et", "h2t").unit("hartree").means("out-of-plane coefficient of order 2"),
    data_real("ut", "u0t").means("charge-coupled out-of-plane coefficient of order 0"),
    data_real("ut", "u2t").means("charge-coupled out-of-plane coefficient of order 2"),
    data_real("ut", "cut").means("its phase"),
    data_real("ez", "h0z").unit("hartree").means("torsion coefficient of order 0"),
    data_real("ez", "h1z").unit("hartree").means("torsion coefficient of order 1"),
    data_real("ez", "h2z").unit("hartree").means("torsion coefficient of order 2"),
    data_real("ez", "h3z").unit("hartree").means("torsion coefficient of order 3"),
    data_real("ez", "h0rz").means("stretch coupling of order 0"),
    data_real("ez", "h1rz").means("stretch coupling of order 1"),
    data_real("ez", "h2rz").means("stretch coupling of order 2"),
    data_real("ez", "h3rz").means("stretch coupling of order 3"),
    data_real("uz", "u0z").means("charge-coupled torsion coefficient of order 0"),
    data_real("uz", "u1z").means("charge-coupled torsion coefficient of order 1"),
    data_real("uz", "u2z").means("charge-coupled torsion coefficient of order 2"),
    data_real("uz", "u3z").means("charge-coupled torsion coefficient of order 3"),
    data_real("uz", "u0rz").means("its stretch coupling of order 0"),
    data_real("uz", "u1rz").means("its stretch coupling of order 1"),
    data_real("uz", "u2rz").means("its stretch coupling of order 2"),
    data_real("uz", "u3rz").means("its stretch coupling of order 3"),
    data_real("uz", "buz").means("phase b (sign by the chain's orientation)"),
    data_real("uz", "cuz").means("phase c (sign by the chain's orientation)"),
    data_real("uz", "duz").means("phase d"),
};

// The columns of a block in the order of its list: the fields of the table
// after the model line and the distances.
extern const DataFormatTable data_table_mm0data;

} // namespace talvero
