# values, text, lock, format settings
target_sources(veltrane_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventTexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Exceptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideString.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseUnit.cpp)
if(WIN32)
  target_sources(veltrane_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ValueText_win.cpp)
  target_link_libraries(veltrane_base PUBLIC oleaut32 ole32)
else()
  target_sources(veltrane_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ValueText_posix.cpp)
endif()
