#!/usr/bin/env python3
"""The orbital-optimised doubles models of the model family (RN_CC02,
RN_CC0D) against the distributed words of the same models (CC02, CC0D) on
one process, water, all electrons correlated: wall seconds of the run,
macro-iterations and wall seconds per macro-iteration (the run less the
same job's SCF-only run, over the macro-iterations; the model words also
solve the multiplier equations and form the densities), and the energy.

Usage: bench/model_oo_doubles_bench.py [build/talvero] [basis ...]

Figures of 2026-12-29 (shared machine, one core pinned, single runs;
geometry in angstrom, so the energies differ from the end-to-end tests'
bohr geometry in the ninth decimal):

  basis        N word       wall  macro  s/macro             energy
  6-31G       13 RN_CC02    0.08      4   0.0046 -7.6113593975213e+01
  6-31G        - CC02       0.07     14  -0.0001 -7.6113593975216e+01
  6-31G       13 RN_CC0D    0.17      4   0.0265 -7.6119234733650e+01
  6-31G        - CC0D       0.08     20   0.0009 -7.6119234733652e+01
  6-31G*      18 RN_CC02    0.16      4   0.0222 -7.6196055609939e+01
  6-31G*       - CC02       0.07     13   0.0005 -7.6196055609942e+01
  6-31G*      18 RN_CC0D    0.54      4   0.1181 -7.6204239846717e+01
  6-31G*       - CC0D       0.13     20   0.0029 -7.6204239846713e+01
  cc-pVDZ     24 RN_CC02    0.38      4   0.0779 -7.6231662585592e+01
  cc-pVDZ      - CC02       0.10     13   0.0018 -7.6231662585591e+01
  cc-pVDZ     24 RN_CC0D    1.73      4   0.4156 -7.6239974606227e+01
  cc-pVDZ      - CC0D       0.23     20   0.0077 -7.6239974606222e+01

A macro-iteration of the model words is a Newton step: the residuals and
up to sixteen linear-response steps over the integrals over the orbitals
(transformed once per macro-iteration); the distributed words take cheap
first-order steps. Per macro-iteration the model CC02 is far above twice
the distributed one (0.078 against 0.002 s at cc-pVDZ); the whole run,
multipliers and densities included, is 4x (CC02) and 7.5x (CC0D). The
costs left: the index changes of the orbital integrals in every response
step (about 20 %), the pair densities of the CC0D multiplier equations
(about 20 %) and the quadratic doubles kernels.
"""
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', 'build', 'talvero'))
BASES = sys.argv[2:] or ['6-31G', '6-31G*', 'cc-pVDZ']
PAIRS = [('RN_CC02', 'CC02'), ('RN_CC0D', 'CC0D')]
REPEAT = 3

WATER = """$system memory=512 disk=-512 $end
$control task=energy theory=%s basis=%s $end
$scf convergence=1e-10 core=0 $end
$molecule
 cartesian
 8 0.0 0.0 0.1173
 1 0.0 0.7572 -0.4692
 1 0.0 -0.7572 -0.4692
$end
"""


def run_once(tmp, env, word, basis):
    path = os.path.join(tmp, 'oo.inp')
    with open(path, 'w') as f:
        f.write(WATER % (word, basis))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    out = subprocess.run([EXE, path], env=env, cwd=tmp, capture_output=True, text=True).stdout
    wall = time.time() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, out


def run(tmp, env, word, basis):
    """Median wall and CPU seconds of REPEAT runs, macro-iterations, N, energy."""
    walls, cpus = [], []
    for _ in range(REPEAT):
        wall, cpu, out = run_once(tmp, env, word, basis)
        walls.append(wall)
        cpus.append(cpu)
    n = re.search(r' N=(\d+)\n', out)
    if word.startswith('RN_'):
        macro = len(re.findall(r'\nit=.. *\d*: E=', out))
    elif word == 'HF':
        macro = 0
    else:
        macro = len(re.findall(r'\n it\. *\d+:', out))
    e = re.search(r'eng> E=(\S+)', out)
    return {'wall': statistics.median(walls), 'cpu': statistics.median(cpus), 'macro': max(macro, 1),
            'n': n.group(1) if n else '-', 'e': e.group(1) if e else 'failed'}


def main():
    env = dict(os.environ)
    env.setdefault('basis', os.path.join(HERE, '..', 'data', 'basis'))
    print('medians of %d runs; per macro-iteration: the run less the SCF-only run' % REPEAT)
    print('%-8s %4s %-8s %6s %6s %6s %9s %9s %18s' %
          ('basis', 'N', 'word', 'wall', 'cpu', 'macro', 'wall/mac', 'cpu/mac', 'energy'))
    ratios = []
    with tempfile.TemporaryDirectory() as tmp:
        for basis in BASES:
            scf = run(tmp, env, 'HF', basis)
            for model, dist in PAIRS:
                r = {}
                for word in (model, dist):
                    x = run(tmp, env, word, basis)
                    x['wmac'] = (x['wall'] - scf['wall']) / x['macro']
                    x['cmac'] = (x['cpu'] - scf['cpu']) / x['macro']
                    r[word] = x
                    print('%-8s %4s %-8s %6.2f %6.2f %6d %9.4f %9.4f %18s' %
                          (basis, x['n'], word, x['wall'], x['cpu'], x['macro'], x['wmac'],
                           x['cmac'], x['e']))
                a, b = r[model], r[dist]
                ratios.append((basis, model, dist, a['wall'] / b['wall'], a['cpu'] / b['cpu'],
                               a['cmac'] / b['cmac'] if b['cmac'] > 0 else float('nan')))
    print('\n%-8s %-8s %-6s %11s %10s %14s' % ('basis', 'model', 'vs', 'run wall', 'run cpu',
                                               'cpu per macro'))
    for basis, model, dist, w, c, m in ratios:
        print('%-8s %-8s %-6s %10.2fx %9.2fx %13.1fx' % (basis, model, dist, w, c, m))


if __name__ == '__main__':
    main()
