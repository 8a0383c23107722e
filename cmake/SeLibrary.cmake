# The flags of every piece of the launcher, set once: no exceptions, no RTTI,
# no unwind tables, and each function and datum in a section of its own so
# that the linker's --gc-sections drops what the launcher never calls.
set(SE_LITE_FLAGS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)

# The Windows launcher is optimised as one program at link time (GCC's LTO,
# one partition): its one platform's virtual calls become direct, code
# called once is inlined where it is called, and the functions lie packed in
# one section instead of each padded in its own. Each function keeps the
# optimisation options of its own library (-O2 for the coder). Worth about
# 1 KiB of selaunch.exe. See SE_NO_LTO_SOURCES in launcher/CMakeLists.txt.
set(SE_LITE_LTO OFF)
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(SE_LITE_LTO ON)
  # Static data at the alignment its type needs, not raised to 32 bytes for
  # every array of 32 bytes or more: that padding alone cost the read-only
  # data of selaunch.exe one more 512-byte block.
  list(APPEND SE_LITE_FLAGS -malign-data=abi)
endif()

# se_add_library(<name> SOURCES <src>... [FULL_SOURCES <src>...] [LINK <lib>...]
#                [LITE] [LITE_SOURCES <src>...] [LITE_OPTIONS <opt>...] [NO_FULL])
#
# Builds the static library <name> from SOURCES and FULL_SOURCES with the
# ordinary flags and, with LITE, its launcher variant <name>_lite from
# SOURCES and LITE_SOURCES with SE_LITE_FLAGS followed by LITE_OPTIONS.
# <name> links each LINK library, <name>_lite the _lite variant of each.
# NO_FULL builds the launcher variant alone. Both variants see the top of the
# tree as their include root.
function(se_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LITE;NO_FULL" "" "SOURCES;FULL_SOURCES;LITE_SOURCES;LITE_OPTIONS;LINK")
  if(NOT arg_NO_FULL)
    add_library(${name} STATIC ${arg_SOURCES} ${arg_FULL_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${arg_LINK})
  endif()
  if(arg_LITE OR arg_NO_FULL)
    add_library(${name}_lite STATIC ${arg_SOURCES} ${arg_LITE_SOURCES})
    target_include_directories(${name}_lite PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name}_lite PRIVATE ${SE_LITE_FLAGS} ${arg_LITE_OPTIONS})
    set_property(TARGET ${name}_lite PROPERTY INTERPROCEDURAL_OPTIMIZATION ${SE_LITE_LTO})
    list(TRANSFORM arg_LINK APPEND _lite)
    target_link_libraries(${name}_lite PUBLIC ${arg_LINK})
  endif()
endfunction()
