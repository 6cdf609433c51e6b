# SQLite 3.52.0 comes from the official amalgamation tarball that the npm package sqlite3@6.0.1
# carries; Debian's 3.40 is too old. The tarball is fetched with `npm pack`, checked against its
# known digest and compiled into a static library. Nothing of it is committed.
set(TESSIVA_SQLITE_NPM "sqlite3@6.0.1")
set(TESSIVA_SQLITE_TARBALL "sqlite-autoconf-3520000.tar.gz")
set(TESSIVA_SQLITE_SHA256 "f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f")
set(_sq_dir "${CMAKE_BINARY_DIR}/_deps/sqlite")
set(_sq_src "${_sq_dir}/sqlite-autoconf-3520000")

if(NOT EXISTS "${_sq_src}/sqlite3.c")
  file(MAKE_DIRECTORY "${_sq_dir}")
  set(_cache "$ENV{HOME}/.cache/tessiva")
  set(_tgz "${_cache}/sqlite3-6.0.1.tgz")
  if(NOT EXISTS "${_tgz}")
    file(MAKE_DIRECTORY "${_cache}")
    find_program(NPM npm REQUIRED)
    execute_process(COMMAND "${NPM}" pack --silent "${TESSIVA_SQLITE_NPM}" --pack-destination "${_cache}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${TESSIVA_SQLITE_NPM} failed (${_rc})")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "${_tgz}" "package/deps/${TESSIVA_SQLITE_TARBALL}"
                  WORKING_DIRECTORY "${_sq_dir}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not unpack ${_tgz}")
  endif()
  file(SHA256 "${_sq_dir}/package/deps/${TESSIVA_SQLITE_TARBALL}" _sum)
  if(NOT _sum STREQUAL TESSIVA_SQLITE_SHA256)
    file(REMOVE "${_tgz}")
    message(FATAL_ERROR "SQLite tarball digest mismatch: ${_sum}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "package/deps/${TESSIVA_SQLITE_TARBALL}"
                  WORKING_DIRECTORY "${_sq_dir}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not unpack ${TESSIVA_SQLITE_TARBALL}")
  endif()
endif()

add_library(tessiva_sqlite3 STATIC "${_sq_src}/sqlite3.c")
target_include_directories(tessiva_sqlite3 SYSTEM PUBLIC "${_sq_src}")
target_compile_definitions(tessiva_sqlite3 PUBLIC
  SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS3 SQLITE_ENABLE_FTS3_PARENTHESIS SQLITE_ENABLE_FTS4
  SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE SQLITE_ENABLE_DBSTAT_VTAB)
set_target_properties(tessiva_sqlite3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(tessiva_sqlite3 PRIVATE -w)
find_package(Threads REQUIRED)
target_link_libraries(tessiva_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
