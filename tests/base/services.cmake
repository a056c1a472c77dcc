# version info, interface registry, logger, folders, Format
set(_veltrane_services_tests
  ${CMAKE_CURRENT_LIST_DIR}/FormatTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseInterfacesTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseLoggerTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugLogTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerInfTest.cpp)
if(WIN32)
  # The test executable carries the DLL's version resource, so the module that holds the code
  # answers the real block through the real API.
  list(APPEND _veltrane_services_tests ${PROJECT_SOURCE_DIR}/src/bridge/Veltrane_Native.rc)
endif()
veltrane_test(base_services_tests ${_veltrane_services_tests})
target_link_libraries(base_services_tests PRIVATE veltrane_base)
if(NOT WIN32)
  # The module's own version block, as the bridge's target makes it.
  target_sources(base_services_tests PRIVATE $<TARGET_OBJECTS:veltrane_version_block>)
endif()
