# The start-up benchmark measures the launcher against a bare WebKitGTK window.
if(TARGET cubrel)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.cpp)
  target_link_libraries(startup_baseline PRIVATE PkgConfig::BENCH_WEBKIT)
endif()

# A benchmark that runs the launcher beside the bare window (window_bench.h); without the
# shell it is left out of the build.
function(cubrel_window_bench name)
  if(TARGET cubrel)
    target_link_libraries(${name} PRIVATE PkgConfig::BENCH_WEBKIT)
    target_compile_definitions(${name} PRIVATE
      CUBREL_BINARY="$<TARGET_FILE:cubrel>" BASELINE_BINARY="$<TARGET_FILE:startup_baseline>")
    add_dependencies(${name} cubrel startup_baseline)
  else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

cubrel_window_bench(startup_bench)
