#!/usr/bin/env python3
"""Wall time of the analytic gradient step against the SCF energy of the same
run: benzene and caffeine, HF and PBE (fitted Coulomb) in cc-pVDZ, on 1 and 2
processes. The step's time is the sum of the gradient stage timers of the
report ("One-Electron", "Two-Electron", "Coulomb-type", "Ex. - Corr."
Gradient); the SCF time is the run's wall time without them.

Usage: bench/gradient_job_bench.py [build/talvero] [molecule ...]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
MOLECULES = sys.argv[2:] or ['benzene', 'caffeine']
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}
STAGES = ['One-Electron Gradient', 'Two-Electron Gradient', 'Coulomb-type Gradient',
          'Ex. - Corr.  Gradient']


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return '$molecule\n cartesian\n' + ''.join(
        ' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n'


def run(theory, name, np):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=gradient theory=%s basis=cc-pVDZ $end\n'
            '$scf convergence=1e-6 $end\n' % theory) + molecule_group(name)
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, f.name]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env).stdout
    wall = time.time() - start
    cpu = sum(float(x) for x in re.findall(r' CPU  time =\s*(\S+) sec', out))
    os.unlink(f.name)
    if 'eng> G=' not in out:
        sys.exit('no gradient for %s %s:\n%s' % (theory, name, out[-2000:]))
    grad = grad_cpu = 0.0
    for stage in STAGES:
        m = re.search(r' time: %s\s*:\s*(\S+)\s+\S+\s+(\S+)' % re.escape(stage), out)
        if m:
            grad_cpu += float(m.group(1))
            grad += float(m.group(2))
    return wall, grad, cpu, grad_cpu


print('%-9s %-4s %3s %9s %9s %7s %9s %9s %7s' % ('molecule', 'SCF', 'np', 'SCF wall', 'grad wall',
                                                 'ratio', 'SCF cpu', 'grad cpu', 'ratio'))
for name in MOLECULES:
    for theory, label in (('hf', 'HF'), ('dft', 'PBE')):
        for np in (1, 2):
            wall, grad, cpu, grad_cpu = run(theory, name, np)
            scf, scf_cpu = wall - grad, cpu - grad_cpu
            print('%-9s %-4s %3d %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f' %
                  (name, label, np, scf, grad, grad / scf, scf_cpu, grad_cpu, grad_cpu / scf_cpu))
            sys.stdout.flush()
