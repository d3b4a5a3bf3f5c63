# listpeek under faults: reads that fail part-way, operands that cannot be
# opened, output lost part-way, empty program names.  Included from
# tests/CMakeLists.txt, where the fault runners are defined.
vornkit_add_gtest(listpeek_faults_test ${CMAKE_CURRENT_LIST_DIR}/faults_test.cpp)
target_link_libraries(listpeek_faults_test PRIVATE vornkit_test_faults)
target_compile_definitions(listpeek_faults_test PRIVATE LISTPEEK_PATH="$<TARGET_FILE:listpeek>")
add_dependencies(listpeek_faults_test listpeek)
