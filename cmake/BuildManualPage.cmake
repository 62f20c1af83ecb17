# cmake -DSCDOC=... -DGZIP=... -DSOURCE=... -DPAGE=... -DEPOCH=... -P BuildManualPage.cmake
# Builds a manual page from its scdoc source (scdoc reads standard input and writes
# standard output) dated EPOCH, and its compressed copy (gzip -9n: no name or time inside).
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc could not build ${PAGE} from ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9nkf ${PAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
