#!/usr/bin/env python3
"""TDDFT excitation step against the ground-state DFT energy of the same
molecule: benzene (and caffeine) cc-pVDZ PBE with the default fit set, the
first 10 singlet states. Two runs per case: the DFT energy alone and the
TDDFT energy (which repeats the SCF); the excitation step's wall time is the
"Excitation Energies" timer of the TDDFT run, the ground state's the whole
DFT run (ratio step/DFT; also the whole TDDFT run against the DFT run).
Goal: at or below 2. Earlier figures (1 process, same machine under load):
benzene DFT 22.1 s, step 40.4 s (ratio 1.82, TD/DFT 2.88) before the kept
grid data and many-vector kernels; 20.0 s, 20.2 s (1.01) with the kept
data; 20.0 s, 17.0 s (0.85, TD/DFT 1.47) with the register-tiled kernels
(2 processes 0.77, 4 processes 0.89); caffeine 139 s, 106 s (0.76).

Usage: bench/tddft_bench.py [build/talvero] [processes ...] [--caffeine]
(geometries: /work/shared/reference/geometries, or TALVERO_GEOMETRIES)."""
import os
import re
import sys
import tempfile

from bench_run import DEFAULT_EXE, molecule_group, run_output, timer

ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = os.path.abspath(ARGS[0] if ARGS else DEFAULT_EXE)
PROCS = [int(p) for p in ARGS[1:]] or [1]
MOLECULES = ['benzene'] + (['caffeine'] if '--caffeine' in sys.argv else [])


def run(theory, name, np, extra, tmp, groups='', file_name='td.inp'):
    """Wall time and output of an energy run; groups: more input groups."""
    text = ('$system memory=2000 disk=-4000 $end\n'
            '$control task=energy theory=%s basis=cc-pVDZ %s $end\n'
            '%s'
            '$dft functional=pbe $end\n'
            '$scf convergence=1e-8 $end\n' % (theory, extra, groups)) + molecule_group(name)
    out, wall = run_output(EXE, text, np, path=os.path.join(tmp, file_name), cwd=tmp)
    if 'eng> E=' not in out:
        sys.exit('no energy for %s %s:\n%s' % (theory, name, out[-3000:]))
    return wall, out


def compare(theory, extra, step_timer, state_pattern, short='TD', groups='', file_name='td.inp'):
    """Per molecule and process count: the DFT run, the run of the theory
    with the keys extra (both with the input groups), the excitation step's
    wall time (the step_timer timer) against the DFT run and the first
    state's excitation energy (group 1 of state_pattern); short names the
    theory in the columns."""
    print('%-10s %3s %9s %9s %9s %7s %7s  %s' % ('molecule', 'np', 'DFT wall', short + ' wall',
                                                 short + ' step', 'ratio', short + '/DFT',
                                                 'lowest state'))
    with tempfile.TemporaryDirectory() as tmp:
        for name in MOLECULES:
            for np in PROCS:
                dft, _ = run('dft', name, np, '', tmp, groups, file_name)
                wall, out = run(theory, name, np, extra, tmp, groups, file_name)
                step = timer(out, step_timer)
                m = re.search(state_pattern, out)
                print('%-10s %3d %9.2f %9.2f %9.2f %7.2f %7.2f  %s' % (
                    name, np, dft, wall, step, step / dft, wall / dft, m.group(1) if m else '?'))
                sys.stdout.flush()


def main():
    compare('tddft', 'state=1,10', 'Excitation Energies', r'\n state +1: E = +\S+, DE = +(\S+),')


if __name__ == '__main__':
    main()
