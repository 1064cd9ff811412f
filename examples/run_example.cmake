# Runs one example on a small file with its right CRC, a wrong one, and
# whatever else can go wrong for it, and checks what a user would see.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/digits.txt "123456789")

# The first program of a wine session starts the server, whose helpers keep
# that program's streams open for seconds after it exits, so that every run
# captured here would wait for them. A server that stays up, started with no
# streams of ours, ends on its own a minute after the last program.
if(WINESERVER)
  set(settings ${EMULATOR})
  list(POP_BACK settings)
  set(quiet INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${settings} ${WINESERVER} -p60 ${quiet})
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${quiet})
endif()

# Where dlopen finds libtamvorn.so.1; on Windows the DLL is beside the program.
set(ENV{LD_LIBRARY_PATH} ${LIBRARY_DIR})

function(run expectedStatus expectedOutput)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(STRIP "${output}" output)
  if(NOT status EQUAL expectedStatus OR NOT output STREQUAL expectedOutput)
    message(FATAL_ERROR "${EXAMPLE} ${ARGN}: status ${status}, output '${output}', errors '${errors}'")
  endif()
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# Each name exists, or not, as the last run should have left it.
function(expect_files)
  cmake_parse_arguments(PARSE_ARGV 0 expect "" "" "PRESENT;ABSENT")
  foreach(name ${expect_PRESENT})
    if(NOT EXISTS ${WORK}/${name})
      message(FATAL_ERROR "${EXAMPLE}: ${name} is gone")
    endif()
  endforeach()
  foreach(name ${expect_ABSENT})
    if(EXISTS ${WORK}/${name})
      message(FATAL_ERROR "${EXAMPLE}: ${name} is there")
    endif()
  endforeach()
endfunction()

if(EXAMPLE STREQUAL "verify_file")
  run(0 "digits.txt: OK" digits.txt E3069283)
  run(1 "digits.txt: FAILED" digits.txt E3069282)
  run(1 "missing.txt: FAILED" missing.txt 0)
  run(2 "" digits.txt not-hex)
elseif(EXAMPLE STREQUAL "load_at_run_time")
  run(1 "digits.txt: FAILED" digits.txt E3069282 checked.txt)
  expect_files(PRESENT digits.txt ABSENT checked.txt)
  run(0 "digits.txt: OK, moved to checked.txt" digits.txt E3069283 checked.txt)
  expect_files(PRESENT checked.txt ABSENT digits.txt)
  file(READ ${WORK}/checked.txt moved)
  if(NOT moved STREQUAL "123456789")
    message(FATAL_ERROR "${EXAMPLE}: checked.txt holds '${moved}'")
  endif()
  # The destination is never replaced.
  file(WRITE ${WORK}/digits.txt "123456789")
  run(1 "digits.txt: OK, but not moved to checked.txt" digits.txt E3069283 checked.txt)
  expect_files(PRESENT digits.txt checked.txt)
  run(1 "missing.txt: FAILED" missing.txt 0 moved.txt)
  run(2 "" digits.txt E3069283)
  run(2 "" digits.txt not-hex checked.txt)

  # Without the library beside it or on the search path it says so.
  get_filename_component(name ${PROGRAM} NAME)
  file(COPY ${PROGRAM} DESTINATION ${WORK}/alone)
  set(PROGRAM ${WORK}/alone/${name})
  unset(ENV{LD_LIBRARY_PATH})
  run(3 "" digits.txt E3069283 moved.txt)
  if(NOT errors MATCHES "^cannot load (Tamvorn\\.dll|libtamvorn\\.so\\.1) \\(")
    message(FATAL_ERROR "${EXAMPLE} without the library: errors '${errors}'")
  endif()
  expect_files(PRESENT digits.txt ABSENT moved.txt)
else()
  message(FATAL_ERROR "no runs for the example ${EXAMPLE}")
endif()
