# cmake -DUNIT=<installed unit> -DDESTDIR=<folder> -DPREFIX=<install prefix> [-DUSER=ON] -P verify_unit.cmake
# Runs `systemd-analyze verify` on a unit installed below DESTDIR. The unit
# names the launcher by its path under the prefix, where nothing is
# installed yet: that path is pointed below DESTDIR in a copy first, so
# that systemd also checks that the command exists there. Any report
# fails, warnings included.
find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)
string(RANDOM LENGTH 8 tag)
set(work "/tmp/quillarn-unit-${tag}")
file(MAKE_DIRECTORY "${work}/runtime")
file(CHMOD "${work}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(READ "${UNIT}" text)
string(REPLACE "${PREFIX}/bin/" "${DESTDIR}${PREFIX}/bin/" text "${text}")
get_filename_component(name "${UNIT}" NAME)
file(WRITE "${work}/${name}" "${text}")
set(scope)
if(USER)
  set(scope --user)
endif()
# The user manager wants a runtime directory, which a root shell in a
# container may not have.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${work}/runtime"
    "${SYSTEMD_ANALYZE}" verify ${scope} --man=no "${work}/${name}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${name}: status ${status}\n${out}")
endif()
message(STATUS "${name}: verified")
