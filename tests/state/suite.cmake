# The state files on failing file systems (label "system").
kavro_suite(state/system)
