veltrane_test(base_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/ValueTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueTextTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventTextsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideStringTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseSyncObjectsTest.cpp)
target_link_libraries(base_core_tests PRIVATE veltrane_base)
