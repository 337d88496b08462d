# Installs the build tree KOLT_BUILD into WORK/prefix, then configures, builds
# and runs the consumer project CONSUMER against it, and runs the installed
# program once.
file(REMOVE_RECURSE ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install ${KOLT_BUILD} --prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${WORK}/prefix
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/consumer)
if(NOT out STREQUAL "[kolt    ] 0.125 2 0 read_nexus: file no-such-scan.hdf not found\n")
  message(FATAL_ERROR "unexpected consumer output: '${out}'")
endif()
execute_process(COMMAND ${WORK}/prefix/bin/kts2hkl RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 1 OR NOT out STREQUAL "    Fatal error: A kts filename must be given!\n")
  message(FATAL_ERROR "installed program: status ${rc}, output '${out}'")
endif()
file(REMOVE_RECURSE ${WORK})
