# vorn_embed(target name1 file1 [name2 file2 ...]) builds a static library that defines, for
# each pair, `const unsigned char vorn::embedded::<name>[]` and `<name>_size`.
function(vorn_embed target)
    set(args ${ARGN})
    set(outputs)
    while(args)
        list(POP_FRONT args name file)
        set(out ${CMAKE_BINARY_DIR}/embedded/${name}.cpp)
        add_custom_command(
            OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${file} -DOUT=${out} -DNAME=${name}
                    -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
            DEPENDS ${CMAKE_SOURCE_DIR}/${file} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
            VERBATIM)
        list(APPEND outputs ${out})
    endwhile()
    add_library(${target} STATIC ${outputs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
