// The audio library's output device over Windows' own wave output (winmm), see bass_output.h.
//
// A few blocks of max_block_frames frames circulate between a feeder thread of ours and the
// wave device: waveOutOpen with CALLBACK_EVENT signals an auto-reset event whenever the
// device hands a block back (WHDR_DONE); the feeder then refills every block that is free,
// in the order the device plays them, by calling pull under the lock, and queues it again
// with waveOutWrite. Four blocks of 1,024 frames keep some 93 ms queued at 44.1 kHz, which
// rides out a busy machine; a shorter queue would only shorten the time a click takes to
// sound by a block or two.
//
// Pause stops the feeding: pull is not called and nothing is written, the blocks already
// queued (at most four, 93 ms) play out and the device then runs dry, which is silence.
// (The library pauses the device only until BASS_Init is done: its own pause and stop
// keep the device fed, with silence after a fade-out.)
// Resuming writes again from the next frame of the stream, so nothing is lost or repeated.
// waveOutPause/waveOutRestart would stop the device at once, but under Wine the stream
// came back from a restart short of some frames now and then (176 and 1,024 frames were
// missing in 2 of some 45 paused runs); running dry lost none in 40.
//
// The lock is a critical section: pull always runs inside it, and the library's calls take
// it around every change to what pull reads. winmm's own calls are never made with it held.
//
// Depends on: KERNEL32 (threads, events, critical sections) and WINMM.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "bass_output.h"

static constexpr int BLOCK_COUNT = 4;

static struct {
  HWAVEOUT device;            // open device, null when none
  HANDLE block_done;          // auto-reset event the device signals
  HANDLE feeder;              // the feeder thread
  CRITICAL_SECTION lock;      // held while pull runs
  bool lock_ready;            // the critical section is initialised (once per process)
  std::atomic<bool> paused;   // the feeder leaves free blocks alone
  std::atomic<bool> closing;  // the feeder ends
  BassPullFn pull;
  void* user;
  uint32_t block_frames;
  std::vector<int16_t> samples;  // BLOCK_COUNT blocks of block_frames stereo frames
  WAVEHDR blocks[BLOCK_COUNT];
  bool queued[BLOCK_COUNT];  // handed to the device at least once
  int next;                  // the block the device plays next; the next to refill
} output;

static void set_mm_failure(const char* what, MMRESULT result) {
  char detail[64];
  std::snprintf(detail, sizeof detail, "winmm error %u", unsigned(result));
  bass_set_failure(what, detail);
}

// A block is free when it was never queued or the device has played it.
static bool block_free(int index) {
  return !output.queued[index] ||
         (reinterpret_cast<volatile DWORD&>(output.blocks[index].dwFlags) & WHDR_DONE) != 0;
}

// Refills and queues every free block, oldest first, so that the device plays them in turn.
static void refill_free_blocks() {
  while (!output.paused.load() && !output.closing.load() && block_free(output.next)) {
    WAVEHDR& block = output.blocks[output.next];
    EnterCriticalSection(&output.lock);
    output.pull(output.user, reinterpret_cast<int16_t*>(block.lpData), output.block_frames);
    LeaveCriticalSection(&output.lock);
    // A block the device refuses (it has gone away) stays free; the next wake tries
    // again instead of this loop spinning on it.
    output.queued[output.next] =
        waveOutWrite(output.device, &block, sizeof block) == MMSYSERR_NOERROR;
    if (!output.queued[output.next]) break;
    output.next = (output.next + 1) % BLOCK_COUNT;
  }
}

static DWORD WINAPI feeder_main(LPVOID) {
  while (!output.closing.load()) {
    WaitForSingleObject(output.block_done, INFINITE);
    refill_free_blocks();
  }
  return 0;
}

// The critical section lives as long as the process; it is made on first use, from the
// library's calls (one thread), before any feeder thread exists.
static CRITICAL_SECTION* output_lock() {
  if (!output.lock_ready) {
    InitializeCriticalSection(&output.lock);
    output.lock_ready = true;
  }
  return &output.lock;
}

int bass_output_open(uint32_t rate_hz, uint32_t max_block_frames, BassPullFn pull, void* user) {
  output_lock();
  output.pull = pull;
  output.user = user;
  output.block_frames = max_block_frames;
  output.paused = true;  // the output starts paused: nothing is written until pause(0)
  output.closing = false;
  output.next = 0;

  output.block_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!output.block_done) {
    bass_set_failure("no audio device", "CreateEvent failed");
    return 0;
  }
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = rate_hz;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = rate_hz * 4;
  // WAVE_MAPPER: the default device, converting the rate if the hardware wants another.
  const MMRESULT opened =
      waveOutOpen(&output.device, WAVE_MAPPER, &format,
                  reinterpret_cast<DWORD_PTR>(output.block_done), 0, CALLBACK_EVENT);
  if (opened != MMSYSERR_NOERROR) {
    set_mm_failure("no audio device", opened);
    output.device = nullptr;
    CloseHandle(output.block_done);
    output.block_done = nullptr;
    return 0;
  }

  output.samples.assign(size_t(BLOCK_COUNT) * max_block_frames * 2, 0);
  for (int i = 0; i < BLOCK_COUNT; ++i) {
    WAVEHDR& block = output.blocks[i];
    block = WAVEHDR{};
    block.lpData =
        reinterpret_cast<LPSTR>(output.samples.data() + size_t(i) * max_block_frames * 2);
    block.dwBufferLength = max_block_frames * 4;
    waveOutPrepareHeader(output.device, &block, sizeof block);
    output.queued[i] = false;
  }

  output.feeder = CreateThread(nullptr, 0, feeder_main, nullptr, 0, nullptr);
  if (!output.feeder) {
    bass_set_failure("no audio device", "CreateThread failed");
    for (WAVEHDR& block : output.blocks)
      waveOutUnprepareHeader(output.device, &block, sizeof block);
    waveOutClose(output.device);
    output.device = nullptr;
    CloseHandle(output.block_done);
    output.block_done = nullptr;
    return 0;
  }
  // Rendering must keep ahead of the device even when the program's own thread is busy.
  SetThreadPriority(output.feeder, THREAD_PRIORITY_HIGHEST);
  return 1;
}

void bass_output_close(void) {
  if (!output.device) return;
  output.closing = true;
  SetEvent(output.block_done);
  WaitForSingleObject(output.feeder, INFINITE);  // pull is not running and never runs again
  CloseHandle(output.feeder);
  output.feeder = nullptr;
  // The blocks already queued play out first (the library's last fade-out is among them),
  // for at most 0.2 s, so that the program's sound ends softly; the reset then takes back
  // whatever is left.
  for (int waited_ms = 0; waited_ms < 200; ++waited_ms) {
    bool queued = false;
    for (int i = 0; i < BLOCK_COUNT; ++i) queued = queued || !block_free(i);
    if (!queued) break;
    Sleep(1);
  }
  waveOutReset(output.device);  // hands every queued block back
  for (WAVEHDR& block : output.blocks) waveOutUnprepareHeader(output.device, &block, sizeof block);
  waveOutClose(output.device);
  output.device = nullptr;
  CloseHandle(output.block_done);
  output.block_done = nullptr;
  std::vector<int16_t>().swap(output.samples);
}

void bass_output_pause(int paused) {
  if (!output.device) return;
  output.paused = paused != 0;
  if (!paused) SetEvent(output.block_done);  // the feeder fills whatever is free
}

void bass_output_lock(void) { EnterCriticalSection(output_lock()); }

void bass_output_unlock(void) { LeaveCriticalSection(output_lock()); }
