# The shell's tests read the packaging icons that the build drew.
target_compile_definitions(kavro_shell_tests PRIVATE KAVRO_ICON_DIR="${KAVRO_ICON_DIR}")
