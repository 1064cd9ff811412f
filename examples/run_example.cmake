# Runs the example on a small file with its right CRC, a wrong one, and a
# missing file, and checks what a user would see.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/digits.txt "123456789")

function(run expectedStatus expectedOutput)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(STRIP "${output}" output)
  if(NOT status EQUAL expectedStatus OR NOT output STREQUAL expectedOutput)
    message(FATAL_ERROR "verify_file ${ARGN}: status ${status}, output '${output}', errors '${errors}'")
  endif()
endfunction()

run(0 "digits.txt: OK" digits.txt E3069283)
run(1 "digits.txt: FAILED" digits.txt E3069282)
run(1 "missing.txt: FAILED" missing.txt 0)
run(2 "" digits.txt not-hex)
