# cmake -DFILE=<path> -DLIMIT=<bytes> -P CheckSize.cmake
#
# Fails when the file is larger than LIMIT bytes; a build step, so that a
# program with a size goal cannot outgrow it unnoticed.
file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} has ${size} bytes, more than its limit of ${LIMIT}")
endif()
