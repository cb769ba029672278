# The state files on failing file systems and of another account (label
# "system").
kavro_suite(state/system)
