# version info, interface registry, logger, folders
target_sources(veltrane_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseInterfaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseLogger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DebugLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerInf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BaseServices.cpp)

if(WIN32)
  target_sources(veltrane_base PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugLog_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VerInf_win.cpp)
  target_link_libraries(veltrane_base PUBLIC version shell32)
else()
  # No version resources here: the DLL's own block, taken from the same resource script, is
  # compiled in as data.
  find_program(VELTRANE_WINDRES NAMES x86_64-w64-mingw32-windres windres REQUIRED)
  set(_veltrane_rc ${PROJECT_SOURCE_DIR}/src/bridge/Veltrane_Native.rc)
  set(_veltrane_res ${CMAKE_CURRENT_BINARY_DIR}/Veltrane_Native.res)
  set(_veltrane_block ${CMAKE_CURRENT_BINARY_DIR}/ModuleVersionBlock.cpp)
  add_custom_command(
    OUTPUT ${_veltrane_block}
    COMMAND ${VELTRANE_WINDRES} -O res ${_veltrane_rc} ${_veltrane_res}
    COMMAND ${CMAKE_COMMAND} -DRES=${_veltrane_res} -DOUT=${_veltrane_block}
            -P ${CMAKE_CURRENT_LIST_DIR}/ExtractVersionBlock.cmake
    DEPENDS ${_veltrane_rc} ${CMAKE_CURRENT_LIST_DIR}/ExtractVersionBlock.cmake
    COMMENT "Embedding the version block of Veltrane_Native.rc"
    VERBATIM)
  target_sources(veltrane_base PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BaseFoldersWin_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DebugLog_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VerInf_posix.cpp
    ${_veltrane_block})
  target_link_libraries(veltrane_base PUBLIC ${CMAKE_DL_LIBS})
endif()
