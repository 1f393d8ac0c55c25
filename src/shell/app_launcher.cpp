// FIXME: the launcher arrives with the window mode.
