# Fails when a source file of SRC outside db/ includes an engine's header or
# names an engine's catalogue: only the table engine knows which engine it
# talks to. Lists every offending line.
set(patterns
    "#include[ \t]*[\"<]db/sqlite\\.h[\">]"
    "#include[ \t]*[\"<]db/postgres\\.h[\">]"
    "#include[ \t]*[\"<]sqlite3\\.h[\">]"
    "#include[ \t]*[\"<]db/libpq\\.h[\">]"
    "#include[ \t]*[\"<]libpq-fe\\.h[\">]"
    "sqlite_master"
    "pg_catalog")
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${SRC} ${SRC}/*)
set(checked 0)
set(offenders "")
foreach(source ${sources})
  if(source MATCHES "^db/" OR NOT source MATCHES "\\.(h|cpp)$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SRC}/${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(pattern ${patterns})
      if(line MATCHES "${pattern}")
        string(APPEND offenders "\n  src/${source}:${number}: ${line}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SRC}")
endif()
if(offenders)
  message(FATAL_ERROR "engine names outside db/:${offenders}")
endif()
message(STATUS "${checked} files outside db/, none naming an engine")
