# cmake -DBUILD_DIR=<build tree> -DDESTDIR=<folder> -P install_into_destdir.cmake
# A fresh `cmake --install` of the build tree below DESTDIR, for the tests
# of the installed program.
file(REMOVE_RECURSE "${DESTDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${DESTDIR}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
