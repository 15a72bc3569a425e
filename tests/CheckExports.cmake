# The library defines exactly the 24 OMRUCM_ functions and nothing else.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(expected
  OMRUCM_ClearEntireTable OMRUCM_ClearResourceHandlersFromTable OMRUCM_Close
  OMRUCM_CreateHandler OMRUCM_DeleteHandler OMRUCM_DeleteHandlerByGUID
  OMRUCM_DeleteResourceByIndex OMRUCM_FindChosenHandler OMRUCM_FlushConflictFile
  OMRUCM_GetConflictTableFilename OMRUCM_GetInstalledOmru OMRUCM_GetInstalledOmruCount
  OMRUCM_GetIsDirty OMRUCM_GetOmruEnabled OMRUCM_GetOmruPreferred OMRUCM_GetResourceCount
  OMRUCM_GetStoreConflictsOnly OMRUCM_Initialize OMRUCM_QueryResource
  OMRUCM_QueryResourceHandler OMRUCM_ReloadFile OMRUCM_SetOmruEnabled
  OMRUCM_SetOmruPreferred OMRUCM_SetStoreConflictsOnly)
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ:\n found: ${found}\n expected: ${expected}")
endif()
