#!/usr/bin/env python3
"""The orbital-optimised doubles models of the model family (RN_CC02,
RN_CC0D) against the distributed words of the same models (CC02, CC0D) on
one process, water, all electrons correlated: medians of three runs of the
wall and CPU (user + system) seconds of the whole run, the macro-iterations,
the seconds per macro-iteration (the run less the same job's SCF-only run,
over the macro-iterations; the model words also solve the multiplier
equations and form the densities), the energy, and the ratios of the model
word to the distributed word.

Usage: bench/model_oo_doubles_bench.py [build/talvero] [basis ...]

Figures of 2026-12-30 (shared machine at a load of about 28 on 15 cores:
the times vary by some 30 % between runs; geometry in angstrom, so the
energies differ from the end-to-end tests' bohr geometry in the ninth
decimal). Two runs of the benchmark, medians of three each:

  basis    N word      wall   cpu  macro  cpu/macro    (second run)
  6-31G   13 RN_CC02   0.25  0.08     4    0.0074     0.17  0.08  0.0057
  6-31G    - CC02      0.20  0.07    14    0.0008     0.24  0.07  0.0011
  6-31G   13 RN_CC0D   0.32  0.13     4    0.0194     0.32  0.12  0.0169
  6-31G    - CC0D      0.21  0.08    20    0.0015     0.32  0.08  0.0014
  6-31G*  18 RN_CC02   0.30  0.14     4    0.0221     0.49  0.19  0.0327
  6-31G*   - CC02      0.18  0.07    13    0.0014     0.32  0.09  0.0024
  6-31G*  18 RN_CC0D   0.51  0.37     4    0.0780     0.69  0.46  0.1007
  6-31G*   - CC0D      0.36  0.15    20    0.0046     0.38  0.14  0.0040
  cc-pVDZ 24 RN_CC02   0.60  0.33     4    0.0651     0.54  0.37  0.0755
  cc-pVDZ  - CC02      0.34  0.13    13    0.0044     0.25  0.11  0.0030
  cc-pVDZ 24 RN_CC0D   1.47  1.17     4    0.2752     1.19  1.03  0.2408
  cc-pVDZ  - CC0D      0.64  0.42    20    0.0174     0.49  0.30  0.0117

  whole run, CPU:  6-31G    CC02 1.3x/1.1x  CC0D 1.6x/1.5x
                   6-31G*   CC02 2.0x/2.1x  CC0D 2.5x/3.3x
                   cc-pVDZ  CC02 2.6x/3.4x  CC0D 2.8x/3.4x

Between the two, the same benchmark of the solver as it was before
(orbital integrals by loops, J and K over the basis in every response
step, the pair densities and rings by loops) gave at cc-pVDZ RN_CC02 0.47 s
and RN_CC0D 2.68 s CPU (3.4x and 8.8x the distributed words).

A macro-iteration of the model words is a Newton step: the residuals and
up to sixteen linear-response steps over the integrals over the orbitals
(transformed once per macro-iteration); the distributed words take cheap
first-order steps. The inner iterations stop only at the full convergence
test (norm sum below 1e-9), so the number of response steps is fixed by the
method (about 45 for CC02 at cc-pVDZ) and only their cost can fall.

Later the same day (load about 27 on 15 cores), after the rotated integrals
and the multiplier weights were kept in arrays reused from step to step,
the virtual rows of the CC02 rotated integrals formed only where the CC02
blocks read them, the singles from doubles summed over contiguous rows of
the spin-adapted doubles and the pair densities' occupied and virtual
blocks made one product each. CPU (user + system) and wall seconds of the
whole run, three runs each:

  basis    word      cpu               wall
  6-31G    CC02      0.07 0.06 0.08    0.20 0.17 0.19
  6-31G    RN_CC02   0.09 0.08 0.08    0.27 0.23 0.23
  6-31G    CC0D      0.09 0.08 0.09    0.23 0.24 0.21
  6-31G    RN_CC0D   0.13 0.13 0.12    0.26 0.29 0.27
  6-31G*   CC02      0.09 0.08 0.09    0.36 0.19 0.21
  6-31G*   RN_CC02   0.13 0.13 0.14    0.32 0.24 0.33
  6-31G*   CC0D      0.14 0.14 0.14    0.40 0.31 0.41
  6-31G*   RN_CC0D   0.35 0.36 0.35    0.62 0.55 0.73
  cc-pVDZ  CC02      0.13 0.10 0.12    0.33 0.17 0.32
  cc-pVDZ  RN_CC02   0.31 0.31 0.30    0.42 0.56 0.49
  cc-pVDZ  CC0D      0.29 0.31 0.28    0.47 0.55 0.39
  cc-pVDZ  RN_CC0D   1.00 1.14 1.06    1.29 1.31 1.41

  whole run, CPU (medians):  6-31G    CC02 1.2x  CC0D 1.4x
                             6-31G*   CC02 1.5x  CC0D 2.6x
                             cc-pVDZ  CC02 2.7x  CC0D 3.7x

The same build before and after, side by side (perf stat, task clock,
means of five runs, cc-pVDZ): RN_CC02 0.345 -> 0.286 s against CC02
0.097-0.101 s (3.5x -> 2.8x); RN_CC0D 1.12 -> 1.15 s against CC0D 0.28 s
(unchanged, 4.0x). Per macro-iteration (the run less the SCF-only run of
about 0.07 s): RN_CC02 about 0.054 s against 0.0024 s per CC02 iteration.
What is left of the RN_CC02 run: the matrix products (a third: the rotated
integrals of each response step, the orbital gradient of each multiplier
step, the orbital integrals of each macro-iteration), their panel copies
(a tenth), the multiplier steps (a fifth of the run: 28 Jacobi steps at
cc-pVDZ), the doubles Fock terms and the final density transforms (a tenth
each); the start-up (input, MPI, SCF) is a quarter.

2026-12-31 (load 11 to 14 on 15 cores, one core): the integrals over the
orbitals transformed over the unique members of each pair; the CC02
response blocks and the multiplier orbital gradient as products of the
generator rows or the weights with the integrals each index change reads,
gathered and packed once per set of orbitals (no n^4 rotated array per
step); the response Fock change from the integrals over the orbitals; the
multiplier right-hand side and the densities' orbital gradient from the
integrals over the orbitals, the two-particle weights taken back to the
basis in four blocked products. Task clock (perf stat, means of ten runs,
milliseconds), the same machine state for both builds:

  basis    word      before  after      ratio to the distributed word
  6-31G    RN_CC02     67.8   63.9      1.09x -> 1.07x
  6-31G    CC02        62.1   59.8
  6-31G    RN_CC0D    100.4  102.6      1.31x -> 1.36x
  6-31G    CC0D        76.8   75.2
  6-31G*   RN_CC02    107.6   95.5      1.57x -> 1.43x
  6-31G*   CC02        68.4   66.7
  6-31G*   RN_CC0D    249.6  236.5      2.17x -> 2.07x
  6-31G*   CC0D       114.8  114.5
  cc-pVDZ  RN_CC02    216.5  166.9      2.48x -> 1.88x
  cc-pVDZ  CC02        87.3   88.9
  cc-pVDZ  RN_CC0D    675.3  615.6      3.17x -> 2.91x
  cc-pVDZ  CC0D       213.0  211.4

Per macro-iteration at cc-pVDZ (the run less the SCF-only run, 63 ms, over
four macro-iterations): RN_CC02 38 -> 26 ms, against 2.0 ms per CC02
iteration. This benchmark (medians of three, CPU): cc-pVDZ RN_CC02/CC02
2.47x -> 1.89x, RN_CC0D/CC0D 3.17x -> 2.84x. What is left of the RN_CC02
solver (a third of the run less than before): the response steps (two
fifths: the gathered products, the doubles Fock terms and the singles from
doubles), the multiplier steps (a quarter: the library's singles-doubles
couplings and the gathered products), the orbital integrals of each
macro-iteration (a fifth) and the densities (a tenth).
"""
import os
import re
import resource
import statistics
import sys
import tempfile

from bench_run import DEFAULT_EXE, WATER_XYZ, basis_env, molecule_group, run_input

EXE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_EXE)
BASES = sys.argv[2:] or ['6-31G', '6-31G*', 'cc-pVDZ']
PAIRS = [('RN_CC02', 'CC02'), ('RN_CC0D', 'CC0D')]
REPEAT = 3

WATER = """$system memory=512 disk=-512 $end
$control task=energy theory=%s basis=%s $end
$scf convergence=1e-10 core=0 $end
""" + molecule_group('water', text=WATER_XYZ)


def run_once(tmp, env, word, basis):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    res, wall = run_input(EXE, WATER % (word, basis), env=env, cwd=tmp,
                          path=os.path.join(tmp, 'oo.inp'))
    out = res.stdout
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
    env = basis_env(keep=True)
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
