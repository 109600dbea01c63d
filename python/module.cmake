# The extension module pillar._pillar, and the package staged around it in PILLAR_PYTHON_STAGE
# (build/python by default): the Python files of python/src/pillar and a dist-info whose entry
# points register the xarray engine, as pip installs them.
set(PILLAR_PYTHON_STAGE ${CMAKE_CURRENT_BINARY_DIR}/python CACHE PATH "Where the Python package is staged")
# The module is a shared object: the layers beneath it are compiled position-independent, which
# with their hidden visibility costs the programs nothing measurable.
foreach(layer runtime packing units fieldio sets api)
  set_property(TARGET pillar_${layer} PROPERTY POSITION_INDEPENDENT_CODE ON)
endforeach()
pybind11_add_module(_pillar ${CMAKE_CURRENT_LIST_DIR}/src/_pillar.cpp)
target_link_libraries(_pillar PRIVATE pillar_api)
target_compile_definitions(_pillar PRIVATE PILLAR_VERSION="${PROJECT_VERSION}")
set_target_properties(_pillar PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PILLAR_PYTHON_STAGE}/pillar)
file(GLOB PILLAR_PY_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/pillar/*.py)
add_custom_command(TARGET _pillar POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PILLAR_PY_FILES} ${PILLAR_PYTHON_STAGE}/pillar/)
set(PILLAR_DIST_INFO ${PILLAR_PYTHON_STAGE}/pillar-${PROJECT_VERSION}.dist-info)
file(WRITE ${PILLAR_DIST_INFO}/METADATA "Metadata-Version: 2.1\nName: pillar\nVersion: ${PROJECT_VERSION}\n")
file(WRITE ${PILLAR_DIST_INFO}/entry_points.txt "[xarray.backends]\nfieldfile = pillar.backend:FieldFileBackendEntrypoint\n")
if(BUILD_TESTING AND PILLAR_TSAN)
  # The tests of objects shared by threads, with the interpreter given ThreadSanitizer's run-time
  # library first: the module's locks and the GIL's are seen, and the first race reported fails
  # the run.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
                  OUTPUT_VARIABLE PILLAR_TSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_test(NAME python_threads COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PILLAR_TSAN_RUNTIME}
           TSAN_OPTIONS=halt_on_error=1 PYTHONPATH=${PILLAR_PYTHON_STAGE}
           FIELDFILE=$<TARGET_FILE:fieldfile> PILLAR=$<TARGET_FILE:pillar>
           ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
           ${CMAKE_CURRENT_LIST_DIR}/tests/test_safety.py -k threads)
  set_tests_properties(python_threads PROPERTIES TIMEOUT 600)
elseif(BUILD_TESTING AND NOT PILLAR_PYTHON_PACKAGE)
  # pytest over the staged package, with the programs the tests compare against; skipped with a
  # message (status 77) where pytest or numpy is missing.
  add_test(NAME python COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PILLAR_PYTHON_STAGE}
           FIELDFILE=$<TARGET_FILE:fieldfile> PILLAR=$<TARGET_FILE:pillar>
           bash ${CMAKE_CURRENT_LIST_DIR}/tests/run.sh ${Python3_EXECUTABLE})
  set_tests_properties(python PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
