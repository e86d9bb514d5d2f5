# Read by CTest after the discovered tests (TEST_INCLUDE_FILES): the longest
# single-core tests, with their run time in seconds on one core as COST. A
# fresh tree has no timing data of earlier runs, and CTest starts the tests
# of higher COST first, so that on a small machine none of these is left to
# run alone at the end while the other cores wait. Names that a build does
# not have are passed over.
foreach(entry
    "QuasiNewtonDft.GradientMatchesCentralDifferencesOfTheEnergy=46"
    "DiracCoulombDft.GradientMatchesDifferences=35"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_ammonia  # GetParam() = PBE ammonia=24"
    "RestrictedOpenDftHessian.SecondDerivativesMatchDifferencesOfGradients=22"
    "QuasiNewtonDftHessian.SecondDerivativesMatchDifferencesOfGradients=20"
    "IncoreEnergy.TotalEnergiesAgainstReferenceProgram=20"
    "RiDftEnergy.NonlocalCorrelationAsInTheFittedDft=18"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/local_fit_PBE_water_fitted_nuclei_default_cut  # GetParam() = local-fit PBE water fitted nuclei default cut=14"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/RI_DFT_UKS_LPBE_NH2__range_separated_  # GetParam() = RI-DFT UKS LPBE NH2 (range-separated)=14"
    "Cases/GradientFiniteDifference.MatchesCentralDifferencesOfTheEnergy/PBE_water  # GetParam() = PBE water=13"
    "TddftJob.RelaxedExcitedStateDipoleIsTheFieldDerivativeOfTheEnergy=13"
    "QuasiNewtonDft.FieldDerivativeOfTheEnergyIsTheDipole=12")
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
