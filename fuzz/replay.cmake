# Regression replay for the ordinary builds: every fuzz/*_fuzz.cpp is built a
# second time with a plain main (replay_main.cpp) that runs the target on
# saved inputs, and ctest replays, per target NAME_fuzz.cpp, the findings kept
# in fuzz/regressions/NAME/ and the seed corpus fuzz/corpus/NAME/; a target
# with no input in either fails.
# Included from the top-level CMakeLists.txt. The fuzz build has the fuzzers
# themselves and skips this.
if(TAGROVE_FUZZ)
    return()
endif()

set(tagrove_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB tagrove_fuzz_sources CONFIGURE_DEPENDS ${tagrove_fuzz_dir}/*_fuzz.cpp)
foreach(src IN LISTS tagrove_fuzz_sources)
    get_filename_component(target ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${target})
    add_executable(${target}_replay ${src} ${tagrove_fuzz_dir}/replay_main.cpp)
    target_link_libraries(${target}_replay PRIVATE tagrove_cli tagrove_mounttree)
    set_target_properties(${target}_replay PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-replay)
    add_test(NAME fuzz_replay_${name}
        COMMAND ${target}_replay ${tagrove_fuzz_dir}/regressions/${name}
                ${tagrove_fuzz_dir}/corpus/${name})
endforeach()
# grep's target writes its data files with datgen.
target_link_libraries(grep_fuzz_replay PRIVATE datgen)
