// The field table of the "$bmdata" text: every record with its fields in
// the order of the record's line, the values each takes, unit and meaning.
// The reader (bm_text.cpp) reads every number through its row.
#pragma once

#include "runtime/data_tables.hpp"

#include <string>

namespace talvero {

// The bond-order Gaussians exp(-w (b - c)^2) are summed over every pair,
// angle or chain of atoms, however far apart, where the bond order b is 0:
// far apart molecules add only when exp(-w c^2) is negligible. A Gaussian
// takes w c^2 of at least this figure, -ln(1e-6) to the digits the table
// states (a weight of about 1e-6 at a far pair; the means over two types
// keep it when both types do). The reader refuses a Gaussian below it; one
// of centre and width 0 (the writer's form of a type without the record)
// is refused where a term of the molecule uses it.
inline constexpr double kBmFarGaussian = 13.8155;
// Whether the Gaussian of centre c and width w leaves far pairs apart.
inline bool bm_far_gaussian(double c, double w) { return w * c * c >= kBmFarGaussian; }
// The refusal's text: "the bond-order Gaussian exp(-w (b - c)^2) of fields
// 'centre' (c = 0) and 'width' (w = 16) weighs every far pair (bond order
// 0) by exp(-w c^2) = 1, expected w c^2 of at least 13.8155 (a weight of
// about 1e-6)".
std::string bm_far_gaussian_refusal(const char* centre, double c, const char* width, double w);

// One row per kind of line in the text: the record's name, the type labels that index it, and its
// meaning. An empty index column marks a record that carries no L labels: m, n and c0. L2 is the
// centre in the three-label records ec and ey, so the outer types are L1 and L3. The names here
// are the keys in the first column of kBmFields, so a record renamed or added in one table needs
// the same change in the other. A pair term can draw on two records: ua holds per-type values that
// are combined, and a nonzero ub field replaces the combination.
inline constexpr DataRecordSpec kBmRecords[] = {
    {"m", "", "opens the group: the carried integer and the number of types"},
    {"n", "", "one type: its label, flags and the integers of its bond-order sums"},
    {"oa", "L", "per type: bond-order correction, then the default bond radii"},
    {"ob", "L1 L2", "per type pair: the raw bond order exp(-k (r/r0)^p) of each channel"},
    {"ua", "L", "per type: charge model Eq and the E0 pair term"},
    {"ea", "L", "per type: atom energy E0 and the one-centre terms Ep and Es"},
    {"ac", "L", "per type: valence-angle term Ec and the two angle sums after it"},
    {"az", "L", "per type: torsion term Ez (means over a bond's two types)"},
    {"eb", "L1 L2", "per type pair: bond energy Eb and the bond stabilisation"},
    {"ub", "L1 L2", "per type pair: overrides of the E0 pair term (0 takes the types' combination)"},
    {"c0", "", "the smoothing width of the cosine-to-angle conversion of Ec"},
    {"ec", "L1 L2 L3", "per centre type L2 and outer pair: valence angles"},
    {"ey", "L1 L2 L3", "per ordered triple, centre L2: three-body term Ey"},
    {"ez", "L1 L2 L3 L4", "per chain of types: torsion term Ez"},
};

// Rows of one record stand in the order of the numbers on its line, so moving a row changes which
// number is read as which field. A trailing count covers consecutive values, and "3 or 1" follows
// the channels of the types. A row without a range admits negative values. The Gaussian limits
// bind two rows together: centre 1 with width 14 gives 14 and passes, while centre 0.5 with width
// 16 gives 4 and is refused. Their texts spell out 13.8155, so a change of kBmFarGaussian must be
// repeated in them by hand.
inline constexpr DataFieldSpec kBmFields[] = {
    data_int("m", "me").in(inp_from(0)).means("carried and written back, read by no term"),
    data_int("m", "types").in(inp_span(0, 1000)).means("number of types (n records)"),
    data_int("n", "label").in(inp_from(0)).means("the type's label (the atomic number)"),
    data_int("n", "channels").in(inp_span(0, 1)).means("1: the type forms pi bonds (three-channel records)"),
    data_int("n", "stair").in(inp_from(0)).means("threshold c of the staircase form"),
    data_int("n", "reference").in(inp_from(0)).means("reference value V of the per-atom bond-order sums"),
    data_real("oa", "reference").means("reference subtracted from the raw sum in the logistic correction"),
    data_real("oa", "window").means("per-atom reference of the coordination windows of Ec and Ez"),
    data_real("oa", "a").in(inp_from(0)).means("offset of the logistic correction (geometric mean over the pair)"),
    data_real("oa", "b").in(inp_from(0)).means("slope of the logistic correction (geometric mean over the pair)"),
    data_real("oa", "c").in(inp_from(0)).means("weight of the squared raw bond order (geometric mean over the pair)"),
    data_real("oa", "lambda", 2).means("the two valence factors of the correction (means over the pair)"),
    data_real("oa", "radius")
        .sized("3 or 1")
        .in(inp_from(0))
        .unit("bohr")
        .means("default radii of the sigma, pi and double-pi channels (sigma only for a one-channel type)"),
    data_int("ob", "flag").means("not 0: the valence factors of the correction are on"),
    data_real("ob", "radius")
        .sized("3 or 1")
        .in(inp_from(0))
        .unit("bohr")
        .means("per channel (radius, decay, exponent): r0, 0 for the mean of the types' default radii"),
    data_real("ob", "decay").sized("3 or 1").in(inp_from(0)).means("per channel: decay constant k"),
    data_real("ob", "exponent").sized("3 or 1").in(inp_from(0)).means("per channel: exponent p"),
    data_real("ua", "chi").unit("hartree").means("electronegativity of the charge model"),
    data_real("ua", "eta").in(inp_from(0)).unit("hartree").means("hardness of the charge model"),
    data_real("ua", "gamma").in(inp_from(0)).means("shielding of the charge model (geometric mean over the pair)"),
    data_real("ua", "depth").in(inp_from(0)).unit("hartree").means("E0 pair term: well depth D (geometric mean)"),
    data_real("ua", "half")
        .in(inp_from(0))
        .unit("bohr")
        .means("E0 pair term: half the well distance h (geometric mean)"),
    data_real("ua", "stiffness").in(inp_from(0)).means("E0 pair term: stiffness a (geometric mean)"),
    data_real("ua", "shield").in(inp_from(0)).unit("bohr").means("E0 pair term: shielding length w (geometric mean)"),
    data_real("ua", "power").in(inp_from(0)).means("E0 pair term: shielding exponent p (mean)"),
    data_real("ua", "cutoff").in(inp_from(0)).unit("bohr").means("taper radius of the E0 pair term and of Eq (mean)"),
    data_real("ea", "e0").unit("hartree").means("constant energy of an atom of the type"),
    data_real("ea", "ramp").means("amplitude of the ramp of Ep"),
    data_real("ea", "steepness").in(inp_from(0)).means("steepness p of the staircase"),
    data_real("ea", "rate").means("rate of the ramp of Ep"),
    data_real("ea", "amplitude").means("amplitude of the exponential form of Es"),
    data_real("ea", "switch").means("rate of the logistic switches of Es"),
    data_real("ea", "growth").means("rate of the exponential form of Es"),
    data_real("ea", "b1").in(inp_from(0)).means("weight b of the first logistic form 1/(1 + b exp(c x)) of Es"),
    data_real("ea", "c1").means("rate c of the first logistic form of Es"),
    data_real("ea", "b2").in(inp_from(0)).means("weight b of the second logistic form of Es"),
    data_real("ea", "c2").means("rate c of the second logistic form of Es"),
    data_real("ac", "damping").in(inp_from(0)).means("rate of the bond-order damping 1 - exp(-k b^p) of Ec"),
    data_real("ac", "window", 2).means("the coordination window of Ec (offset, rate)"),
    data_real("ac", "stair").means("weight of the staircase in the angle environment"),
    data_real("ac", "power").in(inp_from(0)).means("exponent of the reference angle"),
    data_real("ac", "rate").means("rate of the reference angle"),
    data_real("ac", "centre")
        .in(inp_from(0))
        .limits("0 or more; with the width, w c^2 at least 13.8155 (both 0: refused where the molecule's angle"
                " sums use it)")
        .means("centre c of the bond-order Gaussian exp(-w (b - c)^2) of the first angle sum"),
    data_real("ac", "rates", 2).means("the rates of the coordination window of the first angle sum"),
    data_real("ac", "width").in(inp_from(0)).means("width w of the bond-order Gaussian of the first angle sum"),
    data_real("ac", "centre2")
        .in(inp_from(0))
        .limits("0 or more; with the second width, w c^2 at least 13.8155 (both 0: refused where the molecule's"
                " angle sums use it)")
        .means("centre of the bond-order Gaussian of the second angle sum"),
    data_real("ac", "fermi").means("rate of the logistic amplitude of the second angle sum"),
    data_real("ac", "width2", 2)
        .in(inp_from(0))
        .means("widths of the Gaussians of the second angle sum (in the order difference, then the bond order)"),
    data_real("az", "window", 2).means("the window of the torsion weight (offset, rate)"),
    data_real("az", "damping").in(inp_from(0)).means("rate of the bond-order damping 1 - exp(-k b)"),
    data_real("az", "centre")
        .in(inp_from(0))
        .limits("0 or more; with the width, w c^2 at least 13.8155 (both 0: refused where the molecule's torsion"
                " chains use it)")
        .means("centre of the Gaussian bond-order weight"),
    data_real("az", "width").in(inp_from(0)).means("width of the Gaussian bond-order weight"),
    data_real("eb", "rate").means("rate k of the sigma form -D b exp(k (b^p - 1))"),
    data_real("eb", "power").in(inp_from(0)).means("exponent p of the sigma form"),
    data_real("eb", "weight").means("weight factor of the weighted sum sb"),
    data_real("eb", "energy")
        .sized("3 or 1")
        .unit("hartree")
        .means("bond energies of the sigma, pi and double-pi channels (sigma only unless both types have three)"),
    data_real("eb", "stabilisation")
        .unit("hartree")
        .means("amplitude of the bond stabilisation (three channels only; 0: none)"),
    data_real("eb", "centre")
        .in(inp_from(0))
        .limits("0 or more; with the width, w c^2 at least 13.8155")
        .means("centre x0 of the stabilisation Gaussian"),
    data_real("eb", "width").in(inp_from(0)).means("width of the stabilisation Gaussian"),
    data_real("eb", "m").means("rate of the exponentials of the sums"),
    data_real("eb", "l").in(inp_from(0)).means("weight of the logistic denominator"),
    data_real("eb", "e").means("rate of the logistic denominator"),
    data_real("ub", "depth").unit("hartree").means("well depth D of the pair (0: the types' combination)"),
    data_real("ub", "half").in(inp_from(0)).unit("bohr").means("half the well distance h (0: the combination)"),
    data_real("ub", "stiffness").in(inp_from(0)).means("stiffness a (0: the combination)"),
    data_real("c0", "width").in(inp_from(0)).means("0: the plain arc cosine"),
    data_real("ec", "amplitude").unit("hartree").means("amplitude of the angle well of Ec (0 skips the triple in Ec)"),
    data_real("ec", "sums", 2).unit("hartree").means("amplitudes of the two angle sums"),
    data_real("ec", "angle").means("amplitude of the reference angle"),
    data_real("ec", "steepness").in(inp_from(0)).means("steepness of the angle well"),
    data_real("ec", "window").means("rate of the coordination window"),
    data_real("ec", "power")
        .in(inp_from(0))
        .limits("0 or more; above 0 with an amplitude")
        .means("exponent p of the bond damping 1 - exp(-k b^p)"),
    data_real("ey", "amplitude").unit("hartree").means("amplitude (0: the triple is skipped)"),
    data_real("ey", "distance")
        .in(inp_from(0))
        .limits("0 or more; above 0 with an amplitude")
        .unit("bohr")
        .means("reference distance r0"),
    data_real("ey", "width")
        .in(inp_from(0))
        .limits("0 or more; above 0 with an amplitude")
        .means("width exponent of the distance form exp(w (2 - r/r0 - r0/r))"),
    data_real("ey", "damping").in(inp_from(0)).means("rate of the bond-order factor 1 - exp(-k b)"),
    data_real("ez", "amplitude", 3).unit("hartree").means("the one-, two- and three-fold torsion amplitudes"),
    data_real("ez", "width").in(inp_from(0)).means("width of the window Gaussian"),
    data_real("ez", "sine").unit("hartree").means("amplitude of the sine-squared form"),
};

// The table as the documentation and the tests walk it.
extern const DataFormatTable data_table_bmdata;

} // namespace talvero
