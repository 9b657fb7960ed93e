// The MPRIS player over sd-bus (libsystemd): the object /org/mpris/MediaPlayer2 with the
// interfaces org.mpris.MediaPlayer2 (who we are) and org.mpris.MediaPlayer2.Player (the
// transport and what plays). Contract: mpris.h.
//
// Every method that a button has goes through transport(), the buttons' own code path, so
// the tune table's wraps, the pause rules and the highlight follow as they do for a click.
// PlayPause is the pause button while music plays and the play button otherwise. Seeking
// and opening other files are not offered (CanSeek false; OpenUri answers an error).
#include "mpris.h"

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bass.h"
#include "player.h"
#include "tune_table.h"
#include "winapi.h"

namespace {

// One object path carries both interfaces: mpris_open adds the root and player vtables at this
// same path.
const char OBJECT_PATH[] = "/org/mpris/MediaPlayer2";
const char ROOT_INTERFACE[] = "org.mpris.MediaPlayer2";
const char PLAYER_INTERFACE[] = "org.mpris.MediaPlayer2.Player";
// The name asked for on the user's bus once both vtables are in place.
const char BUS_NAME[] = "org.mpris.MediaPlayer2.quillbox";

// Null whenever there is no connection. mpris_pass and mpris_fd test it first, and mpris_close
// sets it back to null through the unref's return value.
sd_bus* bus = nullptr;
// Each slot holds one vtable registration. Closing unrefs both and stores the null that the unref
// returns, so a second close, or one after a half-finished open, touches nothing.
sd_bus_slot* root_slot = nullptr;
sd_bus_slot* player_slot = nullptr;
// What the desktop was last told, so that a pass announces only changes.
const char* told_status = nullptr;
// Stays -1 until mpris_open succeeds and sets both told values. mpris_pass runs only with a bus,
// so told_status is never null when it is compared.
int told_tune = -1;

// The track of row N is /org/quillbox/tune/N.
void track_id(int row, char* out, size_t size) {
  // Row 3 gives "/org/quillbox/tune/3". That is at most 30 characters for any int, so the 48-byte
  // buffer of property_metadata holds it whole.
  std::snprintf(out, size, "/org/quillbox/tune/%d", row);
}

// Converts a byte position of the current music to microseconds: 2.5 seconds gives 2500000. An
// invalid position, or a negative result from the library, gives 0.
int64_t microseconds(uint64_t bytes) {
  const double seconds = BASS_ChannelBytes2Seconds(player.current_music, bytes);
  return bytes == BASS_POS_INVALID || seconds < 0 ? 0 : int64_t(seconds * 1e6);
}

// Methods ---------------------------------------------------------------------------------

int act(sd_bus_message* call, TransportAction action) {
  // The transport runs before the reply, so a caller that waits for the answer then sees the new
  // state. A negative result from building the reply goes back to sd-bus as the handler's failure.
  transport(action);
  return sd_bus_reply_method_return(call, "");
}
int method_next(sd_bus_message* m, void*, sd_bus_error*) { return act(m, TRANSPORT_NEXT); }
int method_previous(sd_bus_message* m, void*, sd_bus_error*) { return act(m, TRANSPORT_PREVIOUS); }
int method_play(sd_bus_message* m, void*, sd_bus_error*) { return act(m, TRANSPORT_PLAY); }
int method_pause(sd_bus_message* m, void*, sd_bus_error*) { return act(m, TRANSPORT_PAUSE); }
int method_stop(sd_bus_message* m, void*, sd_bus_error*) { return act(m, TRANSPORT_STOP); }
// "Playing" means neither the pause flag nor the stop flag is set. This is the same choice
// act_on_key makes for the play/pause media key.
int method_play_pause(sd_bus_message* m, void*, sd_bus_error*) {
  const bool playing = std::strcmp(playback_status(), "Playing") == 0;
  return act(m, playing ? TRANSPORT_PAUSE : TRANSPORT_PLAY);
}
// Raise, Seek and SetPosition all end here. Their arguments are not read, and the answer is
// success with no effect.
int method_ignored(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}
// sd_bus_error_set fills `error` and returns a negative value. That makes sd-bus answer the call
// with this error instead of a reply.
int method_open_uri(sd_bus_message*, void*, sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "Quillbox plays its own tunes only");
}
// The reply goes out at once. The window and the bus are taken down only after the loop has ended.
int method_quit(sd_bus_message* m, void*, sd_bus_error*) {
  // As Escape: the loop ends at its next pass.
  PostQuitMessage(0);
  return sd_bus_reply_method_return(m, "");
}

// Properties ------------------------------------------------------------------------------

int property_true(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}
int property_false(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 0);
}
int property_one(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "d", 1.0);
}
// sd-bus hands a property's getter the object's userdata plus the property's offset: here
// the address of one of Texts' members.
int property_text(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* text,
                  sd_bus_error*) {
  // For LoopStatus, `text` is the address of texts.loop_status, so this appends "Track". Identity
  // and DesktopEntry work the same way through their own offsets.
  return sd_bus_message_append(reply, "s", *static_cast<const char* const*>(text));
}
int property_no_texts(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  // A count of 0 appends an empty array of strings.
  return sd_bus_message_append(reply, "as", 0);
}
int property_status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "s", playback_status());
}
int property_position(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  // A stopped player reports position 0 without asking the channel.
  const bool stopped = std::strcmp(playback_status(), "Stopped") == 0;
  const int64_t at =
      stopped ? 0 : microseconds(BASS_ChannelGetPosition(player.current_music, BASS_POS_BYTE));
  return sd_bus_message_append(reply, "x", at);
}
int property_metadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                      sd_bus_error*) {
  char track[48];
  track_id(player.current_tune, track, sizeof track);
  // A length of 0, whether unknown or invalid, leaves "mpris:length" out of the dictionary.
  const int64_t length = microseconds(BASS_ChannelGetLength(player.current_music, BASS_POS_BYTE));
  // Each entry is appended only while every step before it succeeded. The first negative result is
  // returned, and the container must be closed for the reply to be complete.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", track);
  // current_tune indexes tune_titles directly, so it must be a row of the table.
  if (r >= 0)
    r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", tune_titles[player.current_tune]);
  if (r >= 0) r = sd_bus_message_append(reply, "{sv}", "xesam:album", "s", "Quillbox");
  if (r >= 0 && length > 0) r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", length);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

// The userdata of both vtables. The text getters reach its members by offset.
struct Texts {
  const char* identity;
  const char* desktop_entry;
  const char* loop_status;
};
// Both registrations keep its address for as long as they last, which static storage covers.
Texts texts = {"Quillbox", "quillbox", "Track" /* every tune loops for ever */};

// Raise is accepted but does nothing, which is why CanRaise is false.
const sd_bus_vtable ROOT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", method_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", method_quit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanRaise", "b", property_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("HasTrackList", "b", property_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Identity", "s", property_text, offsetof(Texts, identity),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("DesktopEntry", "s", property_text, offsetof(Texts, desktop_entry),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", property_no_texts, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", property_no_texts, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Only PlaybackStatus and Metadata are marked to emit changes. These are the two names mpris_pass
// announces.
const sd_bus_vtable PLAYER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", method_next, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", method_previous, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", method_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", method_play_pause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", method_stop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", method_play, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", method_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", method_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", method_open_uri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("PlaybackStatus", "s", property_status, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LoopStatus", "s", property_text, offsetof(Texts, loop_status),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Rate", "d", property_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Shuffle", "b", property_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Metadata", "a{sv}", property_metadata, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Volume", "d", property_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // The position moves by itself: it is read, never announced.
    SD_BUS_PROPERTY("Position", "x", property_position, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", property_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("MaximumRate", "d", property_one, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoNext", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanGoPrevious", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPlay", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanPause", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanSeek", "b", property_false, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("CanControl", "b", property_true, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

}  // namespace

// A second call on an open connection does nothing. Any failure leaves no bus, and the player goes
// on without media controls.
bool mpris_open() {
  if (bus) return true;
  // The pointer is reset by hand so that a failed open never leaves a half-made connection behind.
  if (sd_bus_open_user(&bus) < 0) {
    bus = nullptr;
    return false;
  }
  int r =
      sd_bus_add_object_vtable(bus, &root_slot, OBJECT_PATH, ROOT_INTERFACE, ROOT_VTABLE, &texts);
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, &player_slot, OBJECT_PATH, PLAYER_INTERFACE, PLAYER_VTABLE,
                                 &texts);
  // With no flags, the request fails when another process already owns the name. The whole
  // connection is then closed again.
  if (r >= 0) r = sd_bus_request_name(bus, BUS_NAME, 0);
  if (r < 0) {
    mpris_close();
    return false;
  }
  // play_tune(0) has already run, so the state at open is the baseline, and the first pass
  // announces nothing that was already true.
  told_status = playback_status();
  told_tune = player.current_tune;
  // A request on the bus wakes the player loop's wait, as input does.
  winapi_wake_on_input(sd_bus_get_fd(bus));
  return true;
}

// Returns -1 while there is no connection.
int mpris_fd() { return bus ? sd_bus_get_fd(bus) : -1; }

void mpris_pass() {
  if (!bus) return;
  // Each call handles at most one message; 0 says nothing more is waiting.
  for (int i = 0; i < 64; ++i) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      // The bus went away (the session ended): go on without it, as without a bus.
      mpris_close();
      return;
    }
    if (r == 0) break;
  }
  const char* status = playback_status();
  // told_status points at one of playback_status's literals, but the comparison is by content.
  const bool status_changed = std::strcmp(status, told_status) != 0;
  const bool tune_changed = player.current_tune != told_tune;
  if (status_changed || tune_changed) {
    told_status = status;
    told_tune = player.current_tune;
    // One signal names both changed properties, or only the one that changed. The nullptr ends the
    // list of names.
    if (status_changed && tune_changed)
      sd_bus_emit_properties_changed(bus, OBJECT_PATH, PLAYER_INTERFACE, "PlaybackStatus",
                                     "Metadata", nullptr);
    else
      sd_bus_emit_properties_changed(bus, OBJECT_PATH, PLAYER_INTERFACE,
                                     status_changed ? "PlaybackStatus" : "Metadata", nullptr);
    // Sends the signal now instead of leaving it queued until the next sd_bus_process.
    sd_bus_flush(bus);
  }
}

void mpris_close() {
  // Undoes the watch that mpris_open set on the bus's descriptor, before that descriptor is closed
  // below.
  winapi_wake_on_input(-1);
  root_slot = sd_bus_slot_unref(root_slot);
  player_slot = sd_bus_slot_unref(player_slot);
  if (bus) bus = sd_bus_flush_close_unref(bus);
}
