# The host's portable part; native test builds compile it without the Windows loader.
set(VELTRANE_TESTHOST_PORTABLE
  ${CMAKE_CURRENT_LIST_DIR}/HostObjects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostComponent.cpp)
