# cmake -P script: turns every file under TREE into read-only bytes of the program.
# Writes ASM (one .incbin per file) and TABLE (the paths, in byte order, with their sizes).
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files RELATIVE "${TREE}" "${TREE}/*")
list(SORT files COMPARE STRING)

set(asm "/* Generated: the served tree's bytes. */\n.section .rodata\n")
set(decls "")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  file(SIZE "${TREE}/${rel}" size)
  string(APPEND asm ".balign 16\n.globl zolk_tree_${index}\nzolk_tree_${index}:\n.incbin \"${TREE}/${rel}\"\n.byte 0\n")
  string(APPEND decls "extern \"C\" const char zolk_tree_${index}[];\n")
  string(APPEND rows "    {\"${rel}\", {zolk_tree_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")

file(WRITE "${ASM}.tmp" "${asm}")
file(WRITE "${TABLE}.tmp" "// Generated: the served tree's paths and sizes.
#include \"embedded_files.hpp\"

#include <array>

${decls}
namespace zolk {
namespace {
constexpr std::array<EmbeddedFile, ${index}> files{{
${rows}}};
}  // namespace

std::span<const EmbeddedFile> embeddedFiles() { return files; }
}  // namespace zolk
")
# Rewriting unchanged outputs would rebuild everything that depends on them.
file(COPY_FILE "${ASM}.tmp" "${ASM}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${TABLE}.tmp" "${TABLE}" ONLY_IF_DIFFERENT)
file(REMOVE "${ASM}.tmp" "${TABLE}.tmp")
