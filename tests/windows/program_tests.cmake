# The Windows program as its users get it, used under Wine in a display of its own, label
# "windows". Included by tests/CMakeLists.txt, which builds the bundle (windows_program_dir) and the
# installer (windows_setup) and sets WINE64 and windows_tests_dir, the Windows programs of
# tests/windows.

set(windows_scripts ${PROJECT_SOURCE_DIR}/tests/windows)
set(with_display ${PROJECT_SOURCE_DIR}/tests/display/run_with_display)

# Real videos made by this machine's FFmpeg, converted by the bundle's own FFmpeg through the
# window, the MP3s compared with this machine's FFmpeg's from the same command.
add_test(NAME windows_conversion_under_wine
  COMMAND ${with_display} ${windows_scripts}/conversion_under_wine ${WINE64} ${windows_program_dir}/bundle)

# Sound beyond the common codecs and as cameras write it, in videos made by this machine's FFmpeg,
# converted through the window; and the two FFmpegs' audio decoders compared for every codec that
# MP4/MOV, Matroska and AVI files carry.
add_test(NAME windows_sound_formats_under_wine
  COMMAND ${with_display} ${windows_scripts}/sound_formats_under_wine ${WINE64} ${windows_program_dir}/bundle)
add_test(NAME windows_decoders_under_wine
  COMMAND ${windows_scripts}/decoders_under_wine ${WINE64} ${windows_program_dir}/bundle)

# The first window at 96, 144 and 192 dpi on screens tall enough for its content and its frame,
# 16:10 laptops' (1280x800, 1920x1200, 2560x1600): its last row of buttons shows without scrolling.
foreach(screen 96:1280x800 144:1920x1200 192:2560x1600)
  string(REPLACE ":" ";" screen ${screen})
  list(GET screen 0 dpi)
  list(GET screen 1 size)
  add_test(NAME windows_first_window_under_wine_${dpi}dpi
    COMMAND ${with_display} --screen ${size} ${windows_scripts}/first_window_under_wine ${WINE64}
      ${windows_program_dir}/bundle ${windows_tests_dir} ${dpi})
  set_tests_properties(windows_first_window_under_wine_${dpi}dpi PROPERTIES LABELS windows TIMEOUT 300)
endforeach()

# Files dropped onto the program by the drag source of the window's own drop tests.
add_executable(drop_files ${windows_scripts}/drop_files.cpp)
target_link_libraries(drop_files PRIVATE trelvane_app_fixture)
add_test(NAME windows_drops_under_wine
  COMMAND ${with_display} ${windows_scripts}/drops_under_wine ${WINE64} ${windows_program_dir}/bundle
    ${windows_tests_dir} $<TARGET_FILE:drop_files>)

# The installer: its window's title, footer and picture, its version information, and the program
# installed, used and uninstalled again without a window of its own.
add_test(NAME windows_installer_under_wine
  COMMAND ${with_display} ${windows_scripts}/installer_under_wine ${WINE64} ${windows_setup}
    ${windows_tests_dir})

# While Trelvane runs from its folder: installed and uninstalled silently, each waiting 30 seconds,
# and through their windows.
add_test(NAME windows_installer_while_running_under_wine
  COMMAND ${with_display} ${windows_scripts}/installer_while_running_under_wine ${WINE64} ${windows_setup}
    ${windows_tests_dir})

set_tests_properties(windows_conversion_under_wine windows_sound_formats_under_wine windows_decoders_under_wine
  windows_drops_under_wine windows_installer_under_wine PROPERTIES LABELS windows TIMEOUT 300)
set_tests_properties(windows_installer_while_running_under_wine PROPERTIES LABELS windows TIMEOUT 600)
