# The JavaScript package's tests, under Node's test runner. Included from js/CMakeLists.txt
# once the package is built.

# The C library's answers for every input, for the package to be compared with.
add_executable(js_vectors ${CMAKE_CURRENT_SOURCE_DIR}/tools/vectors.cpp)
target_link_libraries(js_vectors PRIVATE g711_codec g711_core)
set(js_vectors_file ${CMAKE_CURRENT_BINARY_DIR}/vectors.bin)
add_test(NAME js_vectors COMMAND js_vectors ${js_vectors_file})
set_tests_properties(js_vectors PROPERTIES FIXTURES_SETUP js_vectors)

# alawmulaw and g711 from the npm registry, into the build tree.
set(js_peers ${CMAKE_CURRENT_BINARY_DIR}/peers)
add_test(NAME js_peers COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/install-peers.sh ${js_peers})
set_tests_properties(js_peers PROPERTIES FIXTURES_SETUP js_peers TIMEOUT 240)

set(js_test_env G711_JS_PACKAGE=${G711_JS_PACKAGE} G711_JS_VECTORS=${js_vectors_file} G711_JS_PEERS=${js_peers}
  G711_WASM_VARIANT=)
set(js_tests ${CMAKE_CURRENT_SOURCE_DIR}/test)
add_test(NAME js_node COMMAND ${G711_NODE} --test ${js_tests}/codec.test.mjs ${js_tests}/errors.test.mjs
  ${js_tests}/consumers.test.mjs)
set_tests_properties(js_node PROPERTIES ENVIRONMENT "${js_test_env}" FIXTURES_REQUIRED js_vectors TIMEOUT 300)
add_test(NAME js_alawmulaw COMMAND ${G711_NODE} --test ${js_tests}/alawmulaw.test.mjs)
set_tests_properties(js_alawmulaw PROPERTIES ENVIRONMENT "${js_test_env}" FIXTURES_REQUIRED "js_vectors;js_peers"
  SKIP_REGULAR_EXPRESSION "SKIP: alawmulaw is not installed" TIMEOUT 300)
set(js_pack_env ${js_test_env})
if(G711_NPM)
  list(APPEND js_pack_env G711_NPM=${G711_NPM})
endif()
add_test(NAME js_pack_install COMMAND ${G711_NODE} --test ${js_tests}/pack.test.mjs)
set_tests_properties(js_pack_install PROPERTIES ENVIRONMENT "${js_pack_env}" SKIP_REGULAR_EXPRESSION "SKIP: no npm"
  TIMEOUT 300)
add_test(NAME js_types COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tools/check-types.sh ${js_peers} ${G711_JS_PACKAGE})
set_tests_properties(js_types PROPERTIES FIXTURES_REQUIRED js_peers SKIP_REGULAR_EXPRESSION "SKIP: " TIMEOUT 120)
