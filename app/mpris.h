// The desktop's media controls: the player on the session bus as an MPRIS player
// ("org.mpris.MediaPlayer2.quillbox"), so that the panel's controls, the keyboard's media
// keys (through the desktop) and playerctl work it.
//
// No thread of its own: the player loop calls mpris_pass() once a pass; it answers what
// the bus asked meanwhile (a method acts through the transport buttons' code path) and
// announces what changed since the last pass. Without a session bus every call does
// nothing and the player runs as before. On Windows the calls are empty.
#pragma once

// Connects to the session bus and takes the player's name; false (silently) without a bus.
bool mpris_open();
// The bus connection's file descriptor, for a wait on input; -1 when not connected.
int mpris_fd();
// Handles every pending request without waiting, then sends PropertiesChanged for the
// playback status and the current tune if either changed.
void mpris_pass();
// Leaves the bus.
void mpris_close();
