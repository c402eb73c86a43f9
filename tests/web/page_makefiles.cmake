# A fresh build folder with CMake's default generator (Unix Makefiles) builds and embeds the
# page. Unlike Ninja, Makefiles make no folder for a command's output, so the page's
# commands must make their own. The page is embedded at a low brotli quality: what is checked
# is the build steps, not the compression, and quality 11 takes many times longer.
# Run as: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P <this>
foreach(name SOURCE_DIR BUILD_DIR)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${name} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

file(REMOVE_RECURSE ${BUILD_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G "Unix Makefiles" -DCUBREL_TESTING=OFF
    -DCUBREL_PAGE_QUALITY=1)
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target cubrel_page --parallel 2)
if(NOT EXISTS ${BUILD_DIR}/src/shell/generated/web_assets.cpp)
  message(FATAL_ERROR "the embedded page was not written")
endif()
file(REMOVE_RECURSE ${BUILD_DIR})
