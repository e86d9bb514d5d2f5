#!/usr/bin/env python3
"""Writes the reference files of the QM fit test: water, ammonia and methane
at ten distorted geometries each, with the PBE/cc-pVDZ energy, dipole and
gradient computed by the built program.

Usage: tools/make_fit_references.py [program] [output directory]
(defaults: build/talvero and tests/data/fit_references).
"""
import os
import random
import subprocess
import sys
import tempfile

# Near-equilibrium geometries in bohr.
MOLECULES = {
    "water": [(8, 0.0, 0.0, 0.2216), (1, 0.0, 1.43, -0.886), (1, 0.0, -1.43, -0.886)],
    "ammonia": [(7, 0.0, 0.0, 0.127), (1, 1.77, 0.0, -0.59),
                (1, -0.885, 1.5329, -0.59), (1, -0.885, -1.5329, -0.59)],
    "methane": [(6, 0.0, 0.0, 0.0), (1, 1.186, 1.186, 1.186), (1, -1.186, -1.186, 1.186),
                (1, -1.186, 1.186, -1.186), (1, 1.186, -1.186, -1.186)],
}
COUNT = 10
SIGMA = 0.05  # bohr, per coordinate
SEED = 20261230


def molecule_group(atoms, sets=True):
    lines = ["$molecule units=b mult=1", " cartesian"]
    if sets:
        lines.append(" set = cc-pVDZ&cc-pVDZ-JKFIT")
    for z, x, y, w in atoms:
        lines.append(" %d %.12f %.12f %.12f" % (z, x, y, w))
    lines.append("$end")
    return "\n".join(lines) + "\n"


def energy_section(output):
    # The "$Energy" section printed under the "eng>" tag, tag stripped.
    lines = [l[4:] for l in output.splitlines() if l.startswith("eng>")]
    start = lines.index("$Energy")
    end = lines.index("$end", start)
    return "\n".join(lines[start:end + 1]) + "\n"


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/talvero"
    out_dir = sys.argv[2] if len(sys.argv) > 2 else "tests/data/fit_references"
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(SEED)
    for name, atoms in MOLECULES.items():
        for k in range(1, COUNT + 1):
            moved = [(z, x + rng.gauss(0.0, SIGMA), y + rng.gauss(0.0, SIGMA), w + rng.gauss(0.0, SIGMA))
                     for z, x, y, w in atoms]
            text = ("$system memory=64 disk=-64 $end\n"
                    "$control task=gradient theory=dft basis=cc-pVDZ $end\n"
                    "$dft functional=PBE $end\n$scf convergence=1e-8 $end\n" + molecule_group(moved))
            with tempfile.NamedTemporaryFile("w", suffix=".inp", delete=False) as f:
                f.write(text)
                path = f.name
            try:
                run = subprocess.run([program, path], capture_output=True, text=True, check=True)
            finally:
                os.unlink(path)
            with open(os.path.join(out_dir, "%s_%02d.inp" % (name, k)), "w") as f:
                f.write(molecule_group(moved, sets=False) + energy_section(run.stdout))


if __name__ == "__main__":
    main()
