# The idle background benchmark runs the launcher beside the start-up benchmark's bare window.
if(TARGET cubrel)
  target_link_libraries(background_cpu_bench PRIVATE PkgConfig::BENCH_WEBKIT)
  target_compile_definitions(background_cpu_bench PRIVATE
    CUBREL_BINARY="$<TARGET_FILE:cubrel>" BASELINE_BINARY="$<TARGET_FILE:startup_baseline>")
  add_dependencies(background_cpu_bench cubrel startup_baseline)
else()
  set_target_properties(background_cpu_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
