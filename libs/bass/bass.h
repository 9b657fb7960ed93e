// bass: the audio library the player talks to. Seven flat calls: open the output, load a
// tracker module (.it, .xm, .mod and whatever else libopenmpt reads) from memory, play it,
// and start, stop or pause the output. Modules are rendered by libopenmpt and pulled by the
// output device (SDL2 audio here) in small blocks.
//
// Contract
//   Every call returns 0 on failure and nonzero on success; none throws. Calls come from one
//   thread (the player's); the output device renders on a thread of its own, and every change
//   a call makes to what that thread reads is made under the device's lock.
//
//   BASS_Init(device, freq, flags, window)
//     device  -1: the default output device (the only one supported; any other value fails).
//     freq    output rate in Hz, 8000 to 192000. The device is opened at exactly this rate,
//             stereo, 16-bit signed, in blocks of 1,024 frames.
//     flags, window  accepted and unused (the window is an opaque pointer; the player passes
//             its main window).
//     Returns 1 with the output running (silence until a music plays); 0 when the library is
//     already initialised, `device` or `freq` is not supported, or no device can be opened.
//   BASS_Free()
//     Stops the output (with the fade-out below, which the device is given up to 0.1 s to
//     take), closes the device and releases every music. Returns 0 when the library is not
//     initialised. BASS_Init works again afterwards.
//   BASS_Start()  resumes the output; a paused music goes on where it stopped, fading in.
//   BASS_Stop()   stops the output and ends the current music: a later BASS_Start gives
//                 silence until BASS_MusicPlay. The music itself stays loaded.
//   BASS_Pause()  pauses the output; the music keeps its position.
//     Each returns 1, or 0 when the library is not initialised.
//
//   No call cuts the sound: Stop, Pause and a MusicPlay while a music sounds end what
//   sounds with a fade-out of 5 ms, from where the output is when the call is made (the
//   next frames the device takes), down to silence; a music that starts, or goes on after
//   Pause and Start, fades in from silence over 5 ms. So silence, or the new music, begins
//   5 ms after the moment a cut would have made it begin; after that fade-in every frame is
//   libopenmpt's own. A paused music goes on after the frames of its fade-out.
//   BASS_MusicLoad(mem, file, offset, length, flags)
//     mem     nonzero: `file` points at the module in memory (loading from a named file is
//             not supported: mem = 0 fails).
//     file, offset, length  the module is the `length` bytes at (const char*)file + offset;
//             a null `file` or a `length` of 0 fails.
//     flags   BASS_MUSIC_LOOP, BASS_MUSIC_RAMP; every other bit is accepted and has no effect.
//     The bytes are parsed at once and are not read again: the caller may release its buffer
//     as soon as the call returns. libopenmpt's messages are kept quiet (set the environment
//     variable QUILLBOX_AUDIO_LOG=1 before BASS_Init to have them on standard error).
//     Returns a music handle, nonzero and never reused within the process; 0 when the library
//     is not initialised, an argument is refused, or libopenmpt cannot read the data.
//   BASS_MusicPlay(handle)
//     Starts that music from its beginning (it becomes the one the output plays, after the
//     fade-out of what sounded; the output's own state, running, paused or stopped, is not
//     changed) and releases every other music, whose handles then fail. Returns 0 for an unknown or released handle, or when the
//     library is not initialised.
#pragma once

#include <cstdint>

typedef uint32_t HMUSIC;  // a loaded music; 0 is never a handle

// BASS_MusicLoad flags.
#define BASS_MUSIC_LOOP 0x4       // loop forever, back to the module's restart position, no gap
#define BASS_MUSIC_RAMP 0x200     // volume ramping on (libopenmpt's default strength); off without
#define BASS_MUSIC_MONO 0x2       // accepted, no effect: the output is always stereo
#define BASS_MUSIC_SOFTWARE 0x10  // accepted, no effect: all mixing is done in software

int BASS_Init(int device, uint32_t freq, uint32_t flags, void* window);
int BASS_Free(void);
int BASS_Start(void);
int BASS_Stop(void);
int BASS_Pause(void);
HMUSIC BASS_MusicLoad(int mem, const void* file, uint32_t offset, uint32_t length, uint32_t flags);
int BASS_MusicPlay(HMUSIC handle);

// Length and position of a loaded music, for the desktop's media controls.
//   BASS_ChannelGetLength(handle, BASS_POS_BYTE)
//     one pass of the music (up to where it loops), in bytes of the output: 16-bit stereo
//     at BASS_Init's rate, 4 bytes a frame. The length is known at load: no scan flag needed.
//   BASS_ChannelGetPosition(handle, BASS_POS_BYTE)
//     where the music is now, in the same bytes (back near 0 after a loop or a new start).
//   BASS_ChannelBytes2Seconds(handle, bytes)  those bytes as seconds.
//   The first two give BASS_POS_INVALID (all ones) and the last a negative value for an unknown
//   handle, another mode, or when the library is not initialised.
#define BASS_POS_BYTE 0
#define BASS_POS_INVALID UINT64_MAX
uint64_t BASS_ChannelGetLength(HMUSIC handle, uint32_t mode);
uint64_t BASS_ChannelGetPosition(HMUSIC handle, uint32_t mode);
double BASS_ChannelBytes2Seconds(HMUSIC handle, uint64_t bytes);
