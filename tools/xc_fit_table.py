#!/usr/bin/env python3
"""Fitted-XC error of every fit set of the basis library, per orbital basis.

For each orbital basis file of the library and each fit set found in any
library file, runs a PBE energy of each molecule with build/tools/xc_fit_error
(the fit set is the default set of a temporary library file that holds the
orbital basis and all fit sets, the chosen one first) and prints one line
per run:

    orbital-basis fit-set molecule Nfit error(Eh) E_exact_xc(Eh) cpu(s)

error = Exc(fitted density) - Exc(exact density of the converged orbitals,
small-density cut-offs 1e-12); E_exact_xc is the energy with the exact
density's XC term (comparable with programs that fit only the Coulomb
density).
A fit set without functions for some atom prints "-". Then a summary: per
orbital basis and fit set the largest |error| over the molecules and the
CPU time relative to the file's default fit set.

Usage: tools/xc_fit_table.py [--bases B1,B2] [--fits F1,F2] [--np N]
                             [--functional PBE] MOLECULE.xyz...
(XYZ files in angstrom; run from the source tree after building.)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LIBRARY = os.path.join(ROOT, "data", "basis")
TOOL = os.path.join(ROOT, "build", "tools", "xc_fit_error")
SYMBOLS = ["X", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si",
           "P", "S", "Cl", "Ar"]


def groups(path):
    """The file split into (text before $basis2, fit sets, text after)."""
    lines = open(path).read().split("\n")
    start = lines.index("$basis2")
    end = start + lines[start:].index("$end")
    sets, name, body = [], None, []
    for line in lines[start + 1:end]:
        m = re.match(r"^ (default|set) = (\S+)\s*$", line)
        if m:
            if name:
                sets.append((name, body))
            name, body = m.group(2), []
        elif name:
            body.append(line)
    sets.append((name, body))
    return lines[:start], sets, lines[end + 1:]


def all_fit_sets():
    found = {}
    for f in sorted(os.listdir(LIBRARY)):
        for name, body in groups(os.path.join(LIBRARY, f))[1]:
            found.setdefault(name, body)
    return found


def merged_library(orbital, fits, folder, first):
    """Writes the library file with the fit sets, `first` as the default;
    returns the file's own default fit set."""
    head, own, tail = groups(os.path.join(LIBRARY, orbital))
    out = head + ["$basis2"]
    order = [first] + [n for n in fits if n != first]
    for i, name in enumerate(order):
        body = fits[name]
        out += [(" default = " if i == 0 else " set = ") + name] + body
    out += ["$end"] + tail
    path = os.path.join(folder, orbital)
    open(path, "w").write("\n".join(out))
    return own[0][0]


def read_xyz(path):
    lines = open(path).read().split("\n")
    n = int(lines[0])
    atoms = []
    for line in lines[2:2 + n]:
        s, x, y, z = line.split()[:4]
        atoms.append((SYMBOLS.index(s), x, y, z))
    return os.path.splitext(os.path.basename(path))[0], atoms


def run(orbital, atoms, folder, np, functional):
    text = ("$system memory=256 disk=-256 $end\n"
            f"$control task=energy theory=dft basis={orbital} $end\n"
            f"$dft functional={functional} $end\n$scf convergence=1e-8 $end\n"
            "$molecule\n cartesian\n" +
            "".join(f" {z} {x} {y} {w}\n" for z, x, y, w in atoms) + "$end\n")
    job = os.path.join(folder, "job.inp")
    open(job, "w").write(text)
    env = dict(os.environ, basis=folder)
    cmd = ["mpiexec", "-n", str(np), TOOL, job] if np > 1 else [TOOL, job]
    out = subprocess.run(cmd, env=env, capture_output=True, text=True).stdout
    m = re.search(r"xfe> E=(\S+) Exc_fit=(\S+) Exc_exact=(\S+) error=(\S+) E_exact_xc=(\S+)", out)
    if not m:
        return None
    nfit = re.search(r"Dimension of   auxiliary  basis +(\d+)", out)
    cpu = re.search(r"CPU  time = +(\S+) sec", out)
    return (int(nfit.group(1)) if nfit else 0, float(m.group(4)), float(m.group(5)),
            float(cpu.group(1)) if cpu else float("nan"))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("molecules", nargs="+")
    p.add_argument("--bases", default="")
    p.add_argument("--fits", default="")
    p.add_argument("--np", type=int, default=1)
    p.add_argument("--functional", default="PBE")
    a = p.parse_args()
    fits = all_fit_sets()
    if a.fits:
        fits = {k: v for k, v in fits.items() if k in a.fits.split(",")}
    bases = a.bases.split(",") if a.bases else sorted(os.listdir(LIBRARY))
    molecules = [read_xyz(m) for m in a.molecules]
    summary = {}
    with tempfile.TemporaryDirectory() as folder:
        every = all_fit_sets()
        for orbital in bases:
            for fit in fits:
                default = merged_library(orbital, every, folder, fit)
                for name, atoms in molecules:
                    r = run(orbital, atoms, folder, a.np, a.functional)
                    if r is None:
                        print(f"{orbital} {fit} {name} -", flush=True)
                        summary.setdefault((orbital, fit), None)
                        continue
                    nfit, err, exact, cpu = r
                    print(f"{orbital} {fit} {name} {nfit} {err:.3e} {exact:.8f} {cpu:.1f}",
                          flush=True)
                    s = summary.setdefault((orbital, fit), [0.0, 0.0, default])
                    if s is not None:
                        s[0] = max(s[0], abs(err))
                        s[1] += cpu
    print("\n# orbital-basis fit-set max|error|(mEh) cpu-relative-to-default")
    for orbital in bases:
        rows = {f: s for (o, f), s in summary.items() if o == orbital}
        base = next((s[1] for f, s in rows.items() if s and f == s[2]), None)
        for f, s in rows.items():
            if s is None:
                print(f"{orbital} {f} -")
            else:
                rel = s[1] / base if base else float("nan")
                print(f"{orbital} {f} {1000 * s[0]:.3f} {rel:.2f}")


if __name__ == "__main__":
    sys.exit(main())
