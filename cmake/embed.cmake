# Embedding a folder of files into the executable.
#
# mlq_embed_folder(<target> <folder> [PREFIX <p>] [COMPRESS brotli|none])
# A static library holding every file under <folder> (stored Brotli-compressed, or as they are)
# and the table `<target>_entries` / `<target>_count` of mlq::EmbeddedFile, each entry named by
# <p> followed by the file's path relative to <folder> ("/" separators). Declare it in C++ with
# MLQ_EMBEDDED_TABLE(<target>) from the application's "lib/embedded.hpp", whose entry layout the
# table follows. The files are compressed at build time by the host tool `mlq_embed` (a build
# tool, never linked into the product) and pulled in with .incbin.

set(MLQ_EMBED_DIR "${CMAKE_CURRENT_LIST_DIR}/../tools/embed")

function(mlq_embed_tool)
  if(TARGET mlq_embed)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MLQ_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
  add_executable(mlq_embed "${MLQ_EMBED_DIR}/embed.cpp")
  target_link_libraries(mlq_embed PRIVATE PkgConfig::MLQ_BROTLIENC)
  target_compile_options(mlq_embed PRIVATE ${MLQ_WARNINGS})
endfunction()

function(mlq_embed_folder name folder)
  cmake_parse_arguments(ARG "" "PREFIX;COMPRESS" "" ${ARGN})
  if(NOT ARG_COMPRESS)
    set(ARG_COMPRESS none)
  endif()
  mlq_embed_tool()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.S")
  set(blobs "${CMAKE_CURRENT_BINARY_DIR}/${name}.blobs")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND mlq_embed --symbol ${name} --prefix "${ARG_PREFIX}" --compress ${ARG_COMPRESS}
            --blobs "${blobs}" --out "${out}" "${folder}"
    DEPENDS mlq_embed ${files}
    COMMENT "Embedding ${folder} as ${name}"
    VERBATIM)
  add_library(${name} STATIC "${out}")
endfunction()
