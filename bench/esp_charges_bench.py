#!/usr/bin/env python3
"""Potential-derived charges (print option ISODENSITY, 302 surface points)
of Hartree-Fock cc-pVDZ molecules against the SCF energy of the same run, on
1 and 2 processes: the wall time of the isodensity surface, the potential at
its points (in the dispatcher and in the report) and the charge fit (timers
"isodensity" and "electrostatic potential" of the final timer list; the fit
itself takes no measurable time), the rest of the run counted as the SCF.
Also shows how well the unconstrained charges keep the total charge 0 and
the SCF dipole.

Usage: bench/esp_charges_bench.py [build/talvero] [molecule ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import math
import re
import sys

from bench_run import DEFAULT_EXE, Z, run_output, timer, xyz_atoms

EXE = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE
MOLECULES = sys.argv[2:] or ['caffeine']
BOHR = 0.52917721067
STAGES = ['isodensity', 'electrostatic potential']


def atoms_of(name):
    return [(Z[a[0]], float(a[1]), float(a[2]), float(a[3])) for a in xyz_atoms(name)]


def run(name, np):
    atoms = atoms_of(name)
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=hf basis=cc-pVDZ print=isodensity $end\n'
            '$scf convergence=1e-6 $end\n$espmap n=302 $end\n$molecule\n cartesian\n' +
            ''.join(' %d %.8f %.8f %.8f\n' % a for a in atoms) + '$end\n')
    out, wall = run_output(EXE, text, np)
    if '\nsum=' not in out:
        sys.exit('no charges for %s:\n%s' % (name, out[-2000:]))
    esp = sum(timer(out, stage, which='last') for stage in STAGES)
    q = [float(x) for x in out[out.rfind('\nq:\n') + 4:].split('\nsum=')[0].split()]
    mu = [sum(qa * a[1 + c] / BOHR for qa, a in zip(q, atoms)) for c in range(3)]
    dipole = float(re.search(r'\n  dipole = +(\S+) au', out).group(1))
    return wall, esp, sum(q), math.sqrt(sum(x * x for x in mu)), dipole


print('%-9s %3s %9s %9s %7s %10s %10s %10s' % ('molecule', 'np', 'SCF wall', 'ESP wall', 'ratio',
                                               'sum q', 'mu(q) au', 'mu(SCF)'))
for name in MOLECULES:
    for np in (1, 2):
        wall, esp, total, mu, dipole = run(name, np)
        print('%-9s %3d %9.2f %9.2f %7.3f %10.6f %10.6f %10.6f' %
              (name, np, wall - esp, esp, esp / (wall - esp), total, mu, dipole))
