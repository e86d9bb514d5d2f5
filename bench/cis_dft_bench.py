#!/usr/bin/env python3
"""CIS-DFT excited states against the ground-state DFT of the same molecule:
benzene cc-pVDZ PBE with the default fit set and the plain fit metric
(invert=0, which CIS-DFT needs), the first 5 states. Two runs per case: the
DFT energy alone and the CIS-DFT run (which repeats the SCF); the state
step's wall time is the "CIS-DFT Energies" timer, the ground state's the
whole DFT run (ratio step/DFT; also the whole CIS-DFT run against the DFT
run).

Figures (1 process, machine under load from parallel builds): benzene DFT
39.2 s, CIS-DFT step 200.3 s (ratio 5.11, whole run 5.87); the step is
mostly the fitted density and potential on the grid for the 2k+1 densities
of every iteration.

Usage: bench/cis_dft_bench.py [build/talvero] [processes ...] [--caffeine]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = os.path.abspath(ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero'))
PROCS = [int(p) for p in ARGS[1:]] or [1]
MOLECULES = ['benzene'] + (['caffeine'] if '--caffeine' in sys.argv else [])
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}


def molecule_group(name):
    lines = open(os.path.join(GEOMETRIES, name + '.xyz')).read().split('\n')
    n = int(lines[0])
    atoms = [l.split() for l in lines[2:2 + n]]
    return ('$molecule\n cartesian\n' +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3]) for a in atoms) + '$end\n')


def stage_wall(out, stage):
    m = re.search(r' time: %s\s*:\s*(\S+).*?(\S+)\n' % re.escape(stage), out)
    return float(m.group(2)) if m else 0.0


def run(theory, name, np, extra, tmp):
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=cc-pVDZ %s $end\n'
            '$integral invert=0 $end\n'
            '$dft functional=pbe $end\n'
            '$scf convergence=1e-8 $end\n' % (theory, extra)) + molecule_group(name)
    path = os.path.join(tmp, 'cis.inp')
    with open(path, 'w') as f:
        f.write(text)
    cmd = ([] if np == 1 else ['mpiexec', '-n', str(np)]) + [EXE, path]
    env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
    start = time.time()
    out = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=tmp).stdout
    wall = time.time() - start
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (theory, name, out[-3000:]))
    return wall, out


def main():
    print('%-10s %3s %9s %9s %9s %7s %7s  %s' % ('molecule', 'np', 'DFT wall', 'CIS wall',
                                                 'CIS step', 'ratio', 'CIS/DFT', 'lowest state'))
    with tempfile.TemporaryDirectory() as tmp:
        for name in MOLECULES:
            for np in PROCS:
                dft, _ = run('dft', name, np, '', tmp)
                wall, out = run('dfcis', name, np, 'state=0,5', tmp)
                step = stage_wall(out, 'CIS-DFT Energies')
                m = re.search(r'\n state +1: E = +\S+, DE = +(\S+)', out)
                print('%-10s %3d %9.2f %9.2f %9.2f %7.2f %7.2f  %s' % (
                    name, np, dft, wall, step, step / dft, wall / dft, m.group(1) if m else '?'))
                sys.stdout.flush()


main()
