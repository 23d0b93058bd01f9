# embed_file(<target> <file> <namespace>): compiles <file> into <target> as
# `const unsigned char <namespace>::PNG[]` and `const std::size_t <namespace>::PNG_SIZE`.
function(embed_file target file ns)
  set(out ${CMAKE_BINARY_DIR}/generated/${ns}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNS=${ns} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFileRun.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/EmbedFileRun.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
