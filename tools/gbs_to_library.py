#!/usr/bin/env python3
"""Convert Gaussian94-format basis files into Talvero basis library groups.

A Talvero basis library is a text file of dollar groups.  The orbital basis is
read from the group "basis", the fit and ESP bases from the group "basis2" and
effective core potentials from the group "ecp".  Inside a group,
" default = NAME" names the set that atoms without a set name take, and
" set = NAME" starts the element blocks of another set.  This tool writes such
groups, in the segmented form, for the non-relativistic Hamiltonian (one
contraction coefficient per primitive):

    Z n                     atomic number, number of shells
    L p                     angular momentum, number of primitives
    exponent coefficient    p lines, coefficients of normalised primitives

SP shells are written as an S and a P shell with the same exponents.  A shell
scale factor other than 1 is carried as " s = factor" after "L p".  ECP blocks
are written as

    Z Ncore Lmax
    count, then count lines "c n a" of the local channel (c r^(n-2) exp(-a r^2))
    for l = 0 .. Lmax-1: count, then count lines "c n a"

Talvero's shells are always spherical (2L+1 functions); a source that declares
Cartesian functions is converted all the same and the fact is noted in the
comment that precedes the group.  Comments stand outside the groups, where the
reader passes over them; they never contain a dollar sign.

Each SET=FILE argument converts one source file under the set name SET (the
name a chemist types, e.g. cc-pVDZ or 6-31G*).  The first becomes the group's
default set, the others " set = " sections.  With --into the sets are added to
the group of an existing library file (created at its end when absent).
"""

import argparse
import math
import os
import re
import sys

SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn "
    "Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce "
    "Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn "
    "Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl "
    "Mc Lv Ts Og"
).split()
Z_OF = {s.lower(): z for z, s in enumerate(SYMBOLS, start=1)}

# Angular labels of Gaussian94 shells (the letter J is not used).
L_OF = {"S": 0, "P": 1, "D": 2, "F": 3, "G": 4, "H": 5, "I": 6, "K": 7, "L": 8, "M": 9}

# Limits of the library reader: shells per element, primitives per shell,
# ECP channels and terms per channel.
MAX_SHELLS = 512
MAX_PRIMITIVES = 192
MAX_ECP_CHANNELS = 4
MAX_ECP_TERMS = 12
# Width of an atom's set name in the molecule record, terminating zero included.
NAME_WIDTH = 32


class ConvertError(Exception):
    pass


def element_number(symbol):
    z = Z_OF.get(symbol.lstrip("-").lower())
    if z is None:
        raise ConvertError("unknown element symbol '%s'" % symbol)
    return z


def parse_number(text, where):
    """A Fortran-style real (D or E exponent) as a finite float."""
    try:
        value = float(text.replace("D", "E").replace("d", "e"))
    except ValueError:
        raise ConvertError("%s: '%s' is not a number" % (where, text)) from None
    if not math.isfinite(value):
        raise ConvertError("%s: '%s' is not finite" % (where, text))
    return value


def parse_int(text, where):
    if not re.fullmatch(r"[+-]?\d+", text):
        raise ConvertError("%s: '%s' is not an integer" % (where, text))
    return int(text)


def fmt(x):
    """Shortest text that reads back as the same double."""
    s = repr(float(x))
    return "0.0" if s == "-0.0" else s


class Source:
    """The contents of one Gaussian94 file."""

    def __init__(self, path):
        self.path = path
        self.harmonic = None          # "spherical", "cartesian" or None
        self.notes = []               # the file's own comment lines
        self.shells = {}              # Z -> [(L, scale, [exponents], [coefficients])]
        self.ecps = {}                # Z -> (ncore, lmax, [terms of local, l=0, l=1, ...])
        self.skipped = []             # lines outside element blocks that were not understood
        self._read()

    def _read(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            raw = f.read().splitlines()
        lines = []
        for number, line in enumerate(raw, start=1):
            text = line.strip()
            if text.startswith("!"):
                self.notes.append(text[1:].strip())
                continue
            if text.startswith("#"):
                continue
            if text:
                lines.append((number, text))
        i = 0
        z = None  # element of the open block
        while i < len(lines):
            number, text = lines[i]
            where = "%s:%d" % (self.path, number)
            tokens = text.split()
            low = text.lower()
            if low in ("spherical", "cartesian"):
                self.harmonic = low
                i += 1
            elif text.startswith("****"):
                z = None
                i += 1
            elif (len(tokens) == 2 and tokens[1] == "0"
                  and tokens[0].lstrip("-").lower() in Z_OF):
                z = element_number(tokens[0])
                i += 1
                if i < len(lines) and re.fullmatch(r"\S+-ECP\s+\d+\s+\d+", lines[i][1], re.I):
                    i = self._read_ecp(lines, i, z)
                    z = None
            elif z is not None and tokens[0].upper() in ("SP",) + tuple(L_OF):
                i = self._read_shell(lines, i, z)
            else:
                self.skipped.append("%s: %s" % (where, text))
                i += 1

    def _read_shell(self, lines, i, z):
        number, text = lines[i]
        where = "%s:%d" % (self.path, number)
        tokens = text.split()
        if len(tokens) < 2:
            raise ConvertError("%s: shell line '%s' lacks the primitive count" % (where, text))
        label = tokens[0].upper()
        p = parse_int(tokens[1], where)
        scale = parse_number(tokens[2], where) if len(tokens) > 2 else 1.0
        if p < 1:
            raise ConvertError("%s: shell with %d primitives" % (where, p))
        if not scale > 0.0:
            raise ConvertError("%s: scale factor %s" % (where, tokens[2]))
        ls = [0, 1] if label == "SP" else [L_OF[label]]
        exps = []
        coefs = [[] for _ in ls]
        for k in range(p):
            if i + 1 + k >= len(lines):
                raise ConvertError("%s: shell ends after %d of %d primitives" % (where, k, p))
            pnum, ptext = lines[i + 1 + k]
            pwhere = "%s:%d" % (self.path, pnum)
            values = ptext.split()
            if len(values) != 1 + len(ls):
                raise ConvertError("%s: expected %d numbers, found '%s'" % (pwhere, 1 + len(ls), ptext))
            a = parse_number(values[0], pwhere)
            if not a > 0.0:
                raise ConvertError("%s: exponent %s is not positive" % (pwhere, values[0]))
            exps.append(a)
            for c, value in zip(coefs, values[1:]):
                c.append(parse_number(value, pwhere))
        for l, c in zip(ls, coefs):
            self.shells.setdefault(z, []).append((l, scale, exps, c))
        return i + 1 + p

    def _read_ecp(self, lines, i, z):
        number, text = lines[i]
        where = "%s:%d" % (self.path, number)
        tokens = text.split()
        lmax = parse_int(tokens[1], where)
        ncore = parse_int(tokens[2], where)
        if z in self.ecps:
            raise ConvertError("%s: second ECP for %s" % (where, SYMBOLS[z - 1]))

        def next_line():
            nonlocal i
            i += 1
            if i >= len(lines):
                raise ConvertError("%s: ECP of %s ends early" % (where, SYMBOLS[z - 1]))
            return "%s:%d" % (self.path, lines[i][0]), lines[i][1]

        channels = []  # the local channel (l = lmax) first, then l = 0 .. lmax-1
        for _ in range(lmax + 1):
            next_line()  # title such as "f-ul potential"
            cwhere, ctext = next_line()
            count = parse_int(ctext.split()[0], cwhere)
            terms = []
            for _ in range(count):
                twhere, ttext = next_line()
                values = ttext.split()
                if len(values) != 3:
                    raise ConvertError("%s: ECP term '%s'" % (twhere, ttext))
                n = parse_int(values[0], twhere)
                a = parse_number(values[1], twhere)
                c = parse_number(values[2], twhere)
                if a < 0.0:
                    raise ConvertError("%s: negative ECP exponent" % twhere)
                terms.append((c, n, a))
            channels.append(terms)
        self.ecps[z] = (ncore, lmax, channels)
        return i + 1


class MergedSource:
    """Several Gaussian94 files read as one: each element from the first file
    that has it (FILE given as a.gbs+b.gbs)."""

    def __init__(self, paths):
        parts = [Source(p) for p in paths]
        self.path = "+".join(paths)
        self.harmonic = parts[0].harmonic
        self.notes = []
        self.shells = {}
        self.ecps = {}
        self.skipped = []
        for part in parts:
            for z, shells in part.shells.items():
                self.shells.setdefault(z, shells)
            for z, ecp in part.ecps.items():
                self.ecps.setdefault(z, ecp)
            self.skipped.extend(part.skipped)
            if part.notes:
                self.notes.append("from %s:" % os.path.basename(part.path))
                self.notes.extend(part.notes)


def open_source(path):
    paths = path.split("+")
    return Source(paths[0]) if len(paths) == 1 else MergedSource(paths)


def parse_elements(text):
    """'all', or a comma list of symbols, numbers and ranges such as H-Kr or 1-36."""
    if text is None or text.lower() == "all":
        return None
    result = []
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        m = re.fullmatch(r"([A-Za-z]+|\d+)(?:-([A-Za-z]+|\d+))?", item)
        if not m:
            raise ConvertError("bad element item '%s'" % item)
        ends = []
        for part in m.groups():
            if part is None:
                continue
            if part.isdigit():
                z = int(part)
                if not 1 <= z <= len(SYMBOLS):
                    raise ConvertError("atomic number %d out of range" % z)
            else:
                z = element_number(part)
            ends.append(z)
        lo, hi = ends[0], ends[-1]
        if hi < lo:
            raise ConvertError("empty element range '%s'" % item)
        result.extend(range(lo, hi + 1))
    return sorted(set(result))


def check_name(name):
    if not name or len(name) > NAME_WIDTH - 1 or re.search(r"[\s|&$=]", name):
        raise ConvertError("set name '%s': 1 to %d characters without blanks, '|', '&', '=' or '$'"
                           % (name, NAME_WIDTH - 1))


def element_list(zs):
    return " ".join(SYMBOLS[z - 1] for z in zs)


def comment_block(group, name, source, zs, is_default):
    """Comment lines that describe one converted set."""
    role = {"basis": "orbital basis", "basis2": "fit basis", "ecp": "effective core potentials"}
    what = role.get(group, "group " + group)
    lines = ["# %s %s (%s)" % (what, name, "default set: atoms without a set name take it"
                               if is_default else "chosen through an atom's set name")]
    lines.append("#   converted by tools/gbs_to_library.py from %s"
                 % "+".join(os.path.basename(p) for p in source.path.split("+")))
    if group != "ecp":
        harmonic = source.harmonic or "not stated"
        lines.append("#   functions of the source: %s; the program's shells are spherical" % harmonic)
    lines.append("#   elements (%d): %s" % (len(zs), element_list(zs)))
    notes = [n for n in source.notes if n and not set(n) <= set("-! ")]
    if notes:
        lines.append("#   notes of the source file:")
        lines.extend("#   | " + n for n in notes)
    return [line.replace("$", "") for line in lines]


def basis_blocks(source, zs):
    out = []
    for z in zs:
        shells = source.shells[z]
        if len(shells) > MAX_SHELLS:
            raise ConvertError("%s: %d shells, more than %d" % (SYMBOLS[z - 1], len(shells), MAX_SHELLS))
        out.append("")
        out.append(" %d %d" % (z, len(shells)))
        for l, scale, exps, coefs in shells:
            if len(exps) > MAX_PRIMITIVES:
                raise ConvertError("%s: shell of %d primitives, more than %d"
                                   % (SYMBOLS[z - 1], len(exps), MAX_PRIMITIVES))
            head = " %d %d" % (l, len(exps))
            if scale != 1.0:
                head += " s = %s" % fmt(scale)
            out.append(head)
            w = max(len(fmt(a)) for a in exps)
            out.extend("   %*s  %s" % (w, fmt(a), fmt(c)) for a, c in zip(exps, coefs))
    return out


def ecp_blocks(source, zs):
    out = []
    for z in zs:
        ncore, lmax, channels = source.ecps[z]
        if lmax > MAX_ECP_CHANNELS:
            raise ConvertError("%s: ECP with %d semi-local channels, more than %d"
                               % (SYMBOLS[z - 1], lmax, MAX_ECP_CHANNELS))
        out.append("")
        out.append(" %d %d %d" % (z, ncore, lmax))
        for terms in channels:  # local channel first, then l = 0 .. lmax-1
            if len(terms) > MAX_ECP_TERMS:
                raise ConvertError("%s: ECP channel of %d terms, more than %d"
                                   % (SYMBOLS[z - 1], len(terms), MAX_ECP_TERMS))
            out.append(" %d" % len(terms))
            out.extend("   %s %d %s" % (fmt(c), n, fmt(a)) for c, n, a in terms)
    return out


def select(source, group, wanted, name):
    """Elements of the source to convert for this group."""
    have = source.ecps if group == "ecp" else source.shells
    if not have:
        raise ConvertError("%s holds no %s" % (source.path, "ECPs" if group == "ecp" else "basis functions"))
    if wanted is None:
        return sorted(have)
    missing = [z for z in wanted if z not in have]
    if missing and group != "ecp":
        print("gbs_to_library: %s (%s) has no data for %s" % (name, source.path, element_list(missing)),
              file=sys.stderr)
    return [z for z in wanted if z in have]


def set_section(group, name, source, zs, is_default):
    """(comment lines, group lines) of one set."""
    body = ecp_blocks(source, zs) if group == "ecp" else basis_blocks(source, zs)
    head = [" default = %s" % name] if is_default else [" set = %s" % name]
    return comment_block(group, name, source, zs, is_default), head + body


def convert(group, pairs, wanted, into_text=None):
    """Library text: a new group, or into_text with the sets added to its group."""
    new_group = into_text is None or find_group(into_text, group) is None
    sections = []
    for k, (name, source) in enumerate(pairs):
        zs = select(source, group, wanted, name)
        if not zs:
            raise ConvertError("%s: no element to convert" % name)
        sections.append(set_section(group, name, source, zs, k == 0 and new_group))
        for line in source.skipped:
            print("gbs_to_library: skipped line %s" % line, file=sys.stderr)
    comments = [c for s in sections for c in s[0]]
    body = [b for s in sections for b in s[1]]
    if into_text is None:
        return "\n".join(comments + ["$" + group] + body + ["$end"]) + "\n"
    return insert_into(into_text, group, comments, body, [name for name, _ in pairs])


def find_group(text, group):
    """(start, end-of-'$end') of the first group, or None."""
    for m in re.finditer(r"\$(\S+)", text):
        if m.group(1).lower() == group:
            end = re.compile(r"\$end(?=\s|$)", re.I).search(text, m.end())
            if not end:
                raise ConvertError("group '%s' of the library has no end" % group)
            return m.start(), end.start()
    return None


def insert_into(text, group, comments, body, names):
    span = find_group(text, group)
    if span is None:
        sep = "" if not text else "\n" if text.endswith("\n") else "\n\n"
        lines = comments + ["$" + group] + body + ["$end"]
        return text + sep + "\n".join(lines) + "\n"
    start, end = span
    existing = text[start:end]
    present = set(re.findall(r"(?:^|\s)(?:default|set)\s*=\s*(\S+)", existing))
    present = {n for item in present for n in item.split("|")}
    for name in names:
        if name in present:
            raise ConvertError("the group '%s' already holds a set '%s'" % (group, name))
    head = text[:start].rstrip("\n")
    head = (head + "\n" if head else "") + "\n".join(comments) + "\n"
    inner = existing.rstrip() + "\n" + "\n".join(body) + "\n"
    return head + inner + text[end:]


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Convert Gaussian94-format basis files (.gbs) into a Talvero basis library group.",
        epilog="Examples:\n"
               "  gbs_to_library.py -g basis cc-pVDZ=cc-pvdz.gbs > lib\n"
               "  gbs_to_library.py -g basis2 cc-pVDZ-JKFIT=cc-pvdz-jkfit.gbs cc-pVDZ-RI=cc-pvdz-ri.gbs >> lib\n"
               "  gbs_to_library.py -g ecp def2-SVP=def2-svp.gbs >> lib\n"
               "  gbs_to_library.py -g basis2 --into lib def2-SVP-RI=def2-svp-ri.gbs\n"
               "FILE may join several files with '+': each element is taken from the first\n"
               "file that has it.\n"
               "The first SET=FILE is the group's default set, taken by atoms without a set\n"
               "name; the others are selected by an atom's set name, whose alternatives\n"
               "joined by '&' serve the orbital, fit and ESP bases (molecule group:\n"
               "set = cc-pVDZ&cc-pVDZ-RI).",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sets", nargs="+", metavar="SET=FILE",
                        help="set name as the user types it, and the Gaussian94 file to convert")
    parser.add_argument("-g", "--group", default="basis",
                        help="library group: basis (orbital, default), basis2 (fit and ESP) or ecp")
    parser.add_argument("-e", "--elements", default="all",
                        help="elements to convert: all (default) or a list such as H-Kr,Rb,I or 1-36")
    target = parser.add_mutually_exclusive_group()
    target.add_argument("-o", "--output", help="write the group to this file (default: standard output)")
    target.add_argument("--into", metavar="LIBRARY",
                        help="add the sets as 'set =' sections to the group of this library file")
    args = parser.parse_args(argv)
    try:
        group = args.group.lower()
        if not re.fullmatch(r"[a-z0-9_]+", group) or group == "end":
            raise ConvertError("bad group name '%s'" % args.group)
        wanted = parse_elements(args.elements)
        pairs = []
        for item in args.sets:
            name, sep, path = item.partition("=")
            if not sep:
                raise ConvertError("'%s': give SET=FILE" % item)
            check_name(name)
            pairs.append((name, open_source(path)))
        if len({name for name, _ in pairs}) != len(pairs):
            raise ConvertError("a set name is given twice")
        if args.into:
            with open(args.into, encoding="utf-8") as f:
                text = convert(group, pairs, wanted, f.read())
            with open(args.into, "w", encoding="utf-8") as f:
                f.write(text)
        else:
            text = convert(group, pairs, wanted)
            if args.output:
                with open(args.output, "w", encoding="utf-8") as f:
                    f.write(text)
            else:
                sys.stdout.write(text)
    except (ConvertError, OSError) as err:
        print("gbs_to_library: %s" % err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
