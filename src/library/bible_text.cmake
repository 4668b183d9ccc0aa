# Prints the King James Bible, one verse a line, with Debian's bible-kjv (its data comes from
# bible-kjv-text) into OUT. Run at build time, so a missing package fails the build with a
# message rather than leaving the program without its Bible.
set(missing "The sample library needs the King James Bible from Debian's bible-kjv and bible-kjv-text packages. Install them with tools/setup.")
find_program(bible_program bible PATHS /usr/bin /usr/games NO_CACHE)
if(NOT bible_program)
  message(FATAL_ERROR "bible-kjv is not installed (no `bible` program). ${missing}")
endif()
# A line width wider than the longest verse keeps each verse on one line.
execute_process(COMMAND ${bible_program} -l10000 gen1:1-rev22:21
  OUTPUT_FILE ${OUT}.part ERROR_VARIABLE errors RESULT_VARIABLE result)
file(SIZE ${OUT}.part size)
if(NOT result EQUAL 0 OR size LESS 1000000)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "bible-kjv did not print the Bible (${result}): ${errors} ${missing}")
endif()
file(RENAME ${OUT}.part ${OUT})
