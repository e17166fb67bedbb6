// A scripted wave-input device for the recorder's tests, linked in place of the
// platform's layer. The test decides when a buffer completes, with which bytes, and
// which operation fails with which status. Handler calls run on the script's own
// "audio thread", as they would on a real device.
#ifndef G711_TESTS_WAVE_IN_SCRIPT_H
#define G711_TESTS_WAVE_IN_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave_in.h"

namespace script {

struct Failures {
  wavein::MMRESULT open = 0;
  wavein::MMRESULT first_add = 0;  // the queue call that start makes
  wavein::MMRESULT start = 0;
};

// Forgets everything; the next device opens with these failures.
void Reset(const Failures &failures = {});

// Fills the queued buffer with fill bytes and completes it; returns once the handler has
// returned. false when no buffer is queued.
bool CompleteBuffer(uint8_t fill);

// How many bytes waveInStop reports for the buffer it hands back part-filled.
void SetPartialBytes(uint32_t bytes);

// Completes each queued buffer at once, as fast as it is queued again, for the next
// buffers buffers. Bounded, so that a test a busy machine holds back cannot fill the disk.
void FreeRun(int buffers);

// Operation names in call order: "open", "prepare", "add", "start", "stop", "unprepare",
// "close".
std::vector<std::string> Calls();

wavein::WAVEFORMATEX LastFormat();
bool DeviceOpen();

}  // namespace script

#endif
