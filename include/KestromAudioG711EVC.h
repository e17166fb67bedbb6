/*
 * KestromAudioG711EVC - G.711 A-law file conversion and sound recording.
 *
 * The library exports four functions with plain C names. Paths are NUL-terminated
 * wide-character strings. Every call runs synchronously on the calling thread.
 *
 *   G711Encoder   raw 16-bit little-endian PCM file -> raw A-law file (one byte per sample)
 *   G711Decoder   raw A-law file -> WAV file, 16-bit mono PCM at 8000 Hz
 *   G711SoundRecorderStart / G711SoundRecorderStop
 *                 record the default audio input into such a WAV file, in whole seconds
 *
 * The conversions print one progress line per 1000-byte chunk of input on standard output
 * (several chunks' lines may go out in one write).
 *
 * A failed call never destroys a file that existed: an output is emptied only once the
 * input is open (a new output is still created, empty), and a recording replaces an
 * older file only once its device has been opened.
 *
 * When a call fails, errno holds the value the step that failed set (ENOENT, EACCES,
 * EISDIR, ENOSPC, ...), so a host can tell the user why. A path that cannot be converted
 * gives EILSEQ, one too long ENAMETOOLONG, and an output that is the input EINVAL.
 */
#ifndef KESTROM_AUDIO_G711_EVC_H
#define KESTROM_AUDIO_G711_EVC_H

#include <wchar.h>

#if defined(G711_BUILDING_LIBRARY)
#  if defined(_WIN32)
#    define G711_API /* names and ordinals come from the module definition file */
#  else
#    define G711_API __attribute__((visibility("default")))
#  endif
#elif defined(_WIN32) && !defined(G711_STATIC)
#  define G711_API __declspec(dllimport)
#else
#  define G711_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Hosts compare against these values; they never change. */
#define G711_SUCCESS        999 /* encoder, decoder, recorder start: done */
#define G711_FILE_FAILED      0 /* encoder, decoder, recorder start: a file could not be
                                   opened, read or written; nothing was reported as done */
#define G711_DEVICE_FAILED    1 /* recorder start: the input device cannot be opened, or a
                                   recording is already running */
#define G711_QUEUE_FAILED     2 /* recorder start: the capture buffer cannot be queued */
#define G711_START_FAILED     3 /* recorder start: capture cannot be started */

/* The audio format of every WAV file the library writes: 16-bit mono PCM at 8000 Hz after
 * a 44-byte header. A recording grows by G711_BYTES_PER_SECOND at a time. */
#define G711_SAMPLE_RATE       8000
#define G711_BYTES_PER_SECOND 16000
#define G711_WAV_HEADER_BYTES    44

/* Encodes a raw PCM file (signed 16-bit little-endian samples, no header) into raw
 * A-law codes. An odd trailing byte is ignored. The input file is never modified:
 * an output that names the same file as the input is refused.
 * Returns G711_SUCCESS or G711_FILE_FAILED. */
G711_API int G711Encoder(const wchar_t *input_path, const wchar_t *output_path);

/* Decodes a raw A-law file into a 44-byte-header WAV file (PCM, mono, 8000 Hz, 16 bit).
 * An output that cannot be sized (a pipe, FIFO, socket or character device) gets the
 * header of a stream, both sizes 0xFFFFFFFF. After a failed read or write the output
 * still ends self-consistent: its header covers the whole samples it holds. Calls from
 * several threads run side by side.
 * Returns G711_SUCCESS or G711_FILE_FAILED. */
G711_API int G711Decoder(const wchar_t *input_path, const wchar_t *output_path);

/* Starts recording the default audio input into a WAV file at output_path, one second
 * at a time. Returns at once: G711_SUCCESS while capture runs, G711_FILE_FAILED when the
 * file cannot be created, G711_DEVICE_FAILED, G711_QUEUE_FAILED or G711_START_FAILED
 * when the device refuses. One recording per process.
 * A file that did not exist is created with a 44-byte placeholder header at once, and
 * after a failed start a stop leaves it a valid WAV with no samples. A file that existed
 * is left byte for byte as it was when it cannot be opened (G711_FILE_FAILED) or the
 * device cannot be opened or queued (G711_DEVICE_FAILED, G711_QUEUE_FAILED), and a stop
 * then closes it unwritten; G711_START_FAILED has already replaced it with the
 * placeholder, which a stop turns into a valid WAV with no samples.
 * Only the process that started a recording can stop or finish it: in a child forked
 * meanwhile, start returns G711_DEVICE_FAILED, stop returns 0 and exit finishes nothing,
 * all without touching the file or the device. */
G711_API int G711SoundRecorderStart(const wchar_t *output_path);

/* Stops the recording, finalises the WAV header and closes the file. Returns the number
 * of whole seconds in the file (a partly captured last second is dropped), or 0 when no
 * recording was started. Returns within about two seconds even when the audio device or
 * its sound server stalls. A recording that the host leaves running is finished the same
 * way when the process exits or the library is unloaded. */
G711_API int G711SoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTROM_AUDIO_G711_EVC_H */
