# The language files and the manual travel with the programs: copied beside every built program
# (the programs look for them there first) and installed under share/quorvane.
set(QV_LANGUAGES_SOURCE ${PROJECT_SOURCE_DIR}/Languages)
set(QV_MANUAL_SOURCE ${PROJECT_SOURCE_DIR}/docs/manual)

set(QV_RESOURCE_COMMANDS)
foreach(program quorvane quorvane-batch)
  if(TARGET ${program})
    list(APPEND QV_RESOURCE_COMMANDS
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_LANGUAGES_SOURCE}
              $<TARGET_FILE_DIR:${program}>/Languages
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${QV_MANUAL_SOURCE}
              $<TARGET_FILE_DIR:${program}>/manual)
  endif()
endforeach()
add_custom_target(qv_resources ALL ${QV_RESOURCE_COMMANDS}
  COMMENT "Copying the language files and the manual beside the programs")
# Building any one program alone brings its files along.
foreach(program quorvane quorvane-batch quorvane-screenshot)
  if(TARGET ${program})
    add_dependencies(${program} qv_resources)
  endif()
endforeach()

install(DIRECTORY ${QV_LANGUAGES_SOURCE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/Languages)
install(DIRECTORY ${QV_MANUAL_SOURCE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvane/manual)
