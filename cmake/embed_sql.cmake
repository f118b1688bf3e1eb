# stavkomir_embed_sql(TARGET FILE HEADER NAME): makes FILE (an SQL text beside
# the calling CMakeLists.txt) the constant char array NAME in the generated
# HEADER (included as "HEADER"), visible to TARGET's own sources, at configure
# time; editing FILE configures again.
function(stavkomir_embed_sql target file header name)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  file(READ ${source} STAVKOMIR_SQL)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/${header}
       CONTENT "#pragma once\n// Generated from ${shown}; edit that file instead.\ninline constexpr char ${name}[] = R\"stavkomir_schema(@STAVKOMIR_SQL@)stavkomir_schema\";\n"
       @ONLY)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
