// The tool's side of ALSA (Linux): ALSA's own diagnostics kept off the terminal, a
// private configuration that points "default" at another capture device for this
// process only, and the list of capture devices ALSA knows. The library opens "default"
// and reads no settings of its own, so this is how the tool chooses a device.
#ifndef G711_TOOLS_ALSA_DEVICES_H
#define G711_TOOLS_ALSA_DEVICES_H

#include <cstdio>
#include <string>

// Installs an error handler that drops ALSA's messages; the tool says what failed itself.
void QuietAlsa();

// Writes a private configuration (ALSA's own files, as ALSA_CONFIG_PATH or ALSA's default
// names them, then "default" redefined as device) and points ALSA_CONFIG_PATH at it.
// On failure returns false with the reason in *error. *folder is what ForgetDevice removes.
bool UseDevice(const std::string &device, std::string *folder, std::string *error);
void ForgetDevice(const std::string &folder);

// Prints each capture device ALSA knows, its name then its description indented;
// returns the count, or -1 (with the reason in *error) when ALSA gives no list.
int ListCaptureDevices(std::FILE *out, std::string *error);

#endif
