# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): the longest
# tests, with their run time in seconds (on the cores they reserve) as COST.
# Parametrised tests need an entry here in any tree: CTest keeps no timing
# data of names with blanks ("  # GetParam() = ..."). A
# fresh tree has no timing data of earlier runs, and CTest starts the tests
# of higher COST first, so that on a small machine none of these is left to
# run alone at the end while the other cores wait. Names that a build does
# not have are passed over.
foreach(entry
    "Docs/DocExample.GivesTheResultLineItsDocumentationPrints/FormaldehydeB3lypRidftFrequencies_38  # GetParam() = docs/runs/formaldehyde_b3lyp_ridft_frequencies.inp: mode   6, freq=2919.68=18"
    "Docs/DocExample.GivesTheResultLineItsDocumentationPrints/FormaldehydeB3lypDftN4Frequencies_37  # GetParam() = docs/runs/formaldehyde_b3lyp_dft_n4_frequencies.inp: mode   6, freq=2917.22=9"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_H2Te_with_an_ECP  # GetParam() = PBE H2Te with an ECP=13"
    "QuasiNewtonDft.GradientMatchesCentralDifferencesOfTheEnergy=13"
    "SpinBlockedGradient.ClosedShellAndProcessCounts=12"
    "QuasiNewtonDftHessian.SecondDerivativesMatchDifferencesOfGradients=10"
    "SpinBlockedGradient.TriplesClosedShellAndProcessCounts=10"
    "CiStateRoots.LowestRootsOfEverySpinAgainstPeers=9"
    "DftEnergy.KeptGridValuesAreBoundedWhateverTheMemoryStack=7"
    "DftGridConvergence.DefaultGridIsWithinAFewTenthsOfAMicrohartree=9"
    "DftHessianField.PolarisabilityMatchesFiniteFieldDipoles=6"
    "DiracCoulombDft.GradientMatchesDifferences=8"
    "PseudospectralGrid.EnergiesOnMediumGridsOfSeveralAtoms=8"
    "Gradient.SameOnOneTwoAndThreeProcesses=7"
    "IncoreEnergy.TotalEnergiesAgainstReferenceProgram=7"
    "QuasiNewtonDft.FieldDerivativeOfTheEnergyIsTheDipole=7"
    "QuasiNewtonScalarRelativistic.LargeSpeedOfLightGivesNonRelativisticEnergy=7"
    "ThreeCentreKernels.DerivativesMatchFiniteDifferencesForShellsUpToF=7"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_ammonia  # GetParam() = PBE ammonia=6"
    "DftEnergy.SameEnergyOnSeveralProcesses=6"
    "ExcitedStateGradient.TddftPlanarMolecules=6"
    "QuasiNewtonDftHessian.NonlocalTermMatchesDifferencesOfGradients=6"
    "Cases/DftHessian.AgreesWithDifferencesOfGradientsOnEveryProcessCount/PBE_water  # GetParam() = PBE water=5"
    "DftNonlocal.WaterVv10AgainstPeerProgram=5"
    "NddoGaussianScf.ExchangeCorrelationInTheExactAndUnitMetricScfs=6"
    "NddoGaussianScf.ExchangeCorrelationOverAmmonia=4"
    "NddoGaussianScf.ExchangeCorrelationInTheOrthonormalManyBodyScfsOverOAndV=4"
    "NddoGaussianScf.ExchangeCorrelationInTheOrthonormalManyBodyScfOverO=3"
    "NddoGaussianScf.ExchangeCorrelationOverWater=3"
    "QuasiNewtonScalarRelativistic.FieldDerivativeOfTheEnergyIsTheDipole=5"
    "SpinBlockedFamily.ClosedShellGivesTheClosedShellFamily=5"
    "RiDftEnergy.IntegralDirectEqualsStored=4"
    "ClosedShellGradient.AgainstEnergyDifferences=3"
    "ModelPotentials.JobInputStepsByTheoryAndTask=3"
    "TddftJob.RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy=3"
    "RestrictedOpenDftHessian.SecondDerivativesMatchDifferencesOfGradients=10"
    "QuasiNewtonDft.AgreesWithUnfittedReferenceEnergies=8"
    "CisDftJob.WaterStatesOnOneAndTwoProcessesAndTheirDistanceFromTda=7"
    "PathChain.InternalCoordinatePathWithExactHessiansClimbsToTheSameSaddle=7"
    "SpinBlockedGradient.AgainstEnergyDifferences=7"
    "DensityFitReport.D1fitDensityColumnIsTheFieldFreeFit=6"
    "Gradient.DerivativeSelfChecksAgree=6"
    "RiDftEnergy.PureFunctionalIsTheFittedDft=6"
    "ExcitedStateGradient.TddftAgainstEnergyDifferences=6"
    "QuasiNewtonScalarRelativistic.ShiftIsThatOfTheFittedScalarRelativisticDft=6"
    "SpinOrbitalFamily.FourFoldCiAgainstReferenceAndFullCi=6"
    "DftEnergy.PeakMemoryStopsGrowingOnceTheGridValuesAreKept=4"
    "RelativisticFitted.LargeSpeedOfLightGivesNonRelativisticResults=6"
    "Optimize.LennardJonesThirteenWithTheModelHessian=6"
    "RiDftEnergy.FieldDerivativeOfTheEnergyIsTheDipole=6"
    "DensityFitReport.D1fitStepsGiveThePolarizabilityAndTheFieldRunDifferences=6"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_water  # GetParam() = PBE water=5"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/RI_DFT_LPBEVVV_hydrogen_fluoride_direct  # GetParam() = RI-DFT LPBEVVV hydrogen fluoride direct=5"
    "QuasiNewtonDft.EnergyAndGradientConvergeWithTheGrid=5"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/UKS_PBE_OH  # GetParam() = UKS PBE OH=5"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/ROKS_PBE_OH  # GetParam() = ROKS PBE OH=4"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/RI_DFT_UKS_LPBE_NH2__range_separated_  # GetParam() = RI-DFT UKS LPBE NH2 (range-separated)=4"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/local_fit_UKS_PBE_OH_fitted_nuclei  # GetParam() = local-fit UKS PBE OH fitted nuclei=3"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/RI_DFT_UKS_PBE0_OH  # GetParam() = RI-DFT UKS PBE0 OH=3"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/local_fit_UKS_PBE_OH_default_cut  # GetParam() = local-fit UKS PBE OH default cut=3"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/local_fit_PBE_water_fitted_nuclei_default_cut  # GetParam() = local-fit PBE water fitted nuclei default cut=3")
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
