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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tddft_bench  # noqa: E402  (the shared runs, columns and timer parsing)


def main():
    # CIS-DFT needs the plain fit metric; the ground state runs with it too.
    tddft_bench.compare('dfcis', 'state=0,5', 'CIS-DFT Energies',
                        r'\n state +1: E = +\S+, DE = +(\S+)', short='CIS',
                        groups='$integral invert=0 $end\n', file_name='cis.inp')


main()
