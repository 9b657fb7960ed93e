# Writes the tune table's source from res/tunes.tsv, the one table that the tune
# generator, the skin painter, the archive build and the program follow.
#   cmake -DTSV=res/tunes.tsv -DOUT=tune_table.cpp -P gen_tune_table.cmake
file(STRINGS ${TSV} lines)
set(rows "")
set(titles "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 7)
    message(FATAL_ERROR "${TSV}: a row needs 7 tab-separated fields: ${line}")
  endif()
  list(GET fields 0 row)
  list(GET fields 1 left)
  list(GET fields 2 top)
  list(GET fields 3 right)
  list(GET fields 4 bottom)
  list(GET fields 5 path)
  list(GET fields 6 title)
  if(NOT row EQUAL count)
    message(FATAL_ERROR "${TSV}: rows must be numbered 0, 1, ... in order; found ${row}")
  endif()
  string(APPEND rows "    {${left}, ${top}, ${right}, ${bottom}, \"${path}\"},  // ${title}\n")
  string(REPLACE "\\" "\\\\" title "${title}")
  string(REPLACE "\"" "\\\"" title "${title}")
  string(APPEND titles "    \"${title}\",\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUT}
  "// Generated from res/tunes.tsv by app/gen_tune_table.cmake; do not edit.\n"
  "#include \"tune_table.h\"\n\n"
  "const TuneSlot tune_table[] = {\n${rows}};\n"
  "const int tune_count = ${count};\n\n"
  "const char* const tune_titles[] = {\n${titles}};\n")
