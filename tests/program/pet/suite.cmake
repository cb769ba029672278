# The mascot window in the client's run loop under a virtual X server with
# a private session bus: the test program with --setup pet (the program's
# pages and commands, a DNS backend that only records) driven by
# pet_desktop_test.py.  resize starts at 1920x1080, the largest size the
# server can take through RandR afterwards.  The label asan-desktop puts
# them into the address-sanitizer pass beside the unit programs.
set(pet_desktop_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(scenario_screen window:1280x1024x24 scale2:2560x2048x24 resize:1920x1080x24 moved:1280x1024x24)
  string(REPLACE ":" ";" parts ${scenario_screen})
  list(GET parts 0 scenario)
  list(GET parts 1 screen)
  add_test(NAME program.pet.${scenario}
    COMMAND dbus-run-session -- ${KAVRO_XSERVER} --screen ${screen}
      /usr/bin/python3 ${pet_desktop_dir}/pet_desktop_test.py ${scenario} --app $<TARGET_FILE:kavro_test_program>)
  set_tests_properties(program.pet.${scenario} PROPERTIES LABELS "desktop;asan-desktop" TIMEOUT 240
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()

# Under a headless Wayland compositor of its own, with a panel at the top
# and no X server: weston (program.pet.wayland) and mutter, whose window
# for the mascot is a maximized one, and sway, where it is a layer surface.
# No client can take a screenshot of mutter's: its row tells the test the
# panel's height.
foreach(compositor weston sway mutter)
  set(name ${compositor})
  set(panel)
  if(compositor STREQUAL "weston")
    set(name wayland)
  elseif(compositor STREQUAL "mutter")
    set(panel --panel 32)
  endif()
  add_test(NAME program.pet.${name}
    COMMAND dbus-run-session -- /usr/bin/python3 ${pet_desktop_dir}/../common/wayland_session.py --desktop
      --compositor ${compositor} --size 1280x800 -- /usr/bin/python3 ${pet_desktop_dir}/pet_desktop_test.py wayland
      ${panel} --app $<TARGET_FILE:kavro_test_program>)
  set_tests_properties(program.pet.${name} PROPERTIES LABELS "desktop;asan-desktop" TIMEOUT 240
    PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
    ENVIRONMENT "NO_AT_BRIDGE=1")
endforeach()

# On X11 through the same compositor's Xwayland and its window manager.
add_test(NAME program.pet.xwayland
  COMMAND dbus-run-session -- /usr/bin/python3 ${pet_desktop_dir}/../common/wayland_session.py --xwayland
    --size 1280x800 -- /usr/bin/python3 ${pet_desktop_dir}/pet_desktop_test.py xwayland
    --app $<TARGET_FILE:kavro_test_program>)
set_tests_properties(program.pet.xwayland PROPERTIES LABELS "desktop;asan-desktop" TIMEOUT 240
  PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  ENVIRONMENT "NO_AT_BRIDGE=1")

# Two monitors of different heights over one 3200x1080 screen, a dock at
# the foot of the right one, under openbox.
add_test(NAME program.pet.monitors
  COMMAND dbus-run-session -- ${KAVRO_XSERVER} --screen 3200x1080x24
    /usr/bin/python3 ${pet_desktop_dir}/pet_desktop_test.py monitors --app $<TARGET_FILE:kavro_test_program>)
set_tests_properties(program.pet.monitors PROPERTIES LABELS "desktop;asan-desktop" TIMEOUT 240
  PROCESSORS ${KAVRO_DESKTOP_PROCESSORS}
  ENVIRONMENT "NO_AT_BRIDGE=1")
