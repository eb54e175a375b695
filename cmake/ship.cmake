# The executables the Windows zip ships leave the link as they ship: without the symbols and
# the debug sections the static runtime brings along (two thirds of a downloader as linked), so
# the Wine tests run the very bytes the zip holds. They go to <exe>.debug beside it, which the
# exe names in a .gnu_debuglink section for a debugger to find.
#
# -p keeps the PE time stamp the linker wrote (none), not the time the step ran: splitting the
# same link again gives the same bytes. The stripped exe still ends where its headers say (the
# debuglink's name sits in the COFF string table they point at), so an unsealed downloader
# is still seen as a template as built.
function(nerio_ship_executable)
  if(NOT WIN32)
    return()
  endif()
  foreach(target ${ARGN})
    set(exe $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -p --only-keep-debug ${exe} ${exe}.debug
      COMMAND ${CMAKE_STRIP} -p --strip-all ${exe}
      COMMAND ${CMAKE_OBJCOPY} -p --add-gnu-debuglink=${exe}.debug ${exe}
      COMMENT "Shipping $<TARGET_FILE_NAME:${target}>: debug information to its .debug file"
      VERBATIM)
  endforeach()
endfunction()
