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
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
MOLECULES = sys.argv[2:] or ['caffeine']
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}
BOHR = 0.52917721067
STAGES = ['isodensity', 'electrostatic potential']


def atoms_of(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    return [(Z[a[0]], float(a[1]), float(a[2]), float(a[3]))
            for a in (l.split() for l in lines[2:2 + n])]


def run(name, np):
    atoms = atoms_of(name)
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=hf basis=cc-pVDZ print=isodensity $end\n'
            '$scf convergence=1e-6 $end\n$espmap n=302 $end\n$molecule\n cartesian\n' +
            ''.join(' %d %.8f %.8f %.8f\n' % a for a in atoms) + '$end\n')
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    os.unlink(f.name)
    if '\nsum=' not in out:
        sys.exit('no charges for %s:\n%s' % (name, out[-2000:]))
    esp = 0.0
    for stage in STAGES:
        found = re.findall(r' time: %s\s*:\s*\S+\s+\S+\s+(\S+)' % re.escape(stage), out)
        esp += float(found[-1]) if found else 0.0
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
