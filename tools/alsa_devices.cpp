#include "alsa_devices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <alsa/asoundlib.h>
#include <unistd.h>

namespace {

extern "C" void DropAlsaMessage(const char *, int, const char *, int, const char *, ...) {}

// A string in ALSA's configuration syntax.
std::string Quoted(const std::string &s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The files ALSA would read for this process: ALSA_CONFIG_PATH's (separated by colons or
// spaces, as ALSA reads it), else its top-level alsa.conf.
std::vector<std::string> AlsaConfigFiles() {
  std::vector<std::string> files;
  const char *env = std::getenv("ALSA_CONFIG_PATH");
  if (env && *env) {
    std::string all = env;
    size_t start = 0;
    while (start <= all.size()) {
      const size_t end = all.find_first_of(": ", start);
      const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!one.empty()) files.push_back(one);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    files.push_back(std::string(snd_config_topdir()) + "/alsa.conf");
  }
  return files;
}

bool WriteFile(const std::string &path, const std::string &text) {
  std::FILE *f = std::fopen(path.c_str(), "we");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void QuietAlsa() { snd_lib_error_set_handler(DropAlsaMessage); }

bool UseDevice(const std::string &device, std::string *folder, std::string *error) {
  for (unsigned char c : device) {
    if (c < 0x20 || c == 0x7F) {
      *error = "a device name has no control characters";
      return false;
    }
  }
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/g711-alsa.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    *error = std::string("cannot make a private ALSA configuration: ") + std::strerror(errno);
    return false;
  }
  *folder = name.data();
  // The system's files load the user's own (~/.asoundrc and the conf.d folders) from a
  // hook, which runs after plain definitions; a hook of ours after theirs has the last
  // word on "default".
  std::string main_conf = "# g711 record --device: ALSA's configuration, then \"default\" redefined.\n";
  for (const std::string &f : AlsaConfigFiles()) main_conf += "<" + f + ">\n";
  const std::string device_conf_path = *folder + "/device.conf";
  main_conf += "@hooks [ { func load files [ " + Quoted(device_conf_path) + " ] errors false } ]\n";
  const std::string device_conf = "pcm.!default " + Quoted(device) + "\n";
  const std::string main_path = *folder + "/alsa.conf";
  if (!WriteFile(device_conf_path, device_conf) || !WriteFile(main_path, main_conf)) {
    *error = std::string("cannot write a private ALSA configuration: ") + std::strerror(errno);
    ForgetDevice(*folder);
    return false;
  }
  setenv("ALSA_CONFIG_PATH", main_path.c_str(), 1);
  return true;
}

void ForgetDevice(const std::string &folder) {
  if (folder.empty()) return;
  unlink((folder + "/alsa.conf").c_str());
  unlink((folder + "/device.conf").c_str());
  rmdir(folder.c_str());
}

namespace {

struct DeviceEntry {
  std::string name;
  std::string description;
};

void PrintEntry(std::FILE *out, const DeviceEntry &e) {
  std::fprintf(out, "%s\n", e.name.c_str());
  size_t start = 0;
  while (start < e.description.size()) {
    size_t end = e.description.find('\n', start);
    if (end == std::string::npos) end = e.description.size();
    std::fprintf(out, "    %s\n", e.description.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// The capture devices of ALSA's card list: hw: and plughw: names for each, described by
// the card's and the device's own names.
std::vector<DeviceEntry> CaptureHardware() {
  std::vector<DeviceEntry> found;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t *ctl = nullptr;
    if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0) continue;
    snd_ctl_card_info_t *card_info = nullptr;
    snd_pcm_info_t *pcm_info = nullptr;
    snd_ctl_card_info_malloc(&card_info);
    snd_pcm_info_malloc(&pcm_info);
    if (card_info != nullptr && pcm_info != nullptr && snd_ctl_card_info(ctl, card_info) == 0) {
      const std::string id = snd_ctl_card_info_get_id(card_info);
      const std::string card_name = snd_ctl_card_info_get_name(card_info);
      int device = -1;
      while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcm_info, 0);
        snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_CAPTURE);
        if (snd_ctl_pcm_info(ctl, pcm_info) < 0) continue;  // no capture on this device
        const std::string where = "CARD=" + id + ",DEV=" + std::to_string(device);
        const std::string text = card_name + ", " + snd_pcm_info_get_name(pcm_info) + "\ncapture hardware";
        found.push_back({"hw:" + where, text + ", as it is"});
        found.push_back({"plughw:" + where, text + ", any format through ALSA's conversions"});
      }
    }
    snd_pcm_info_free(pcm_info);
    snd_ctl_card_info_free(card_info);
    snd_ctl_close(ctl);
  }
  return found;
}

}  // namespace

int ListCaptureDevices(std::FILE *out, std::string *error) {
  void **hints = nullptr;
  const int err = snd_device_name_hint(-1, "pcm", &hints);
  if (err < 0) {
    *error = snd_strerror(err);
    return -1;
  }
  const std::vector<DeviceEntry> hardware = CaptureHardware();
  std::vector<DeviceEntry> plugins;
  for (void **h = hints; *h; ++h) {
    char *name = snd_device_name_get_hint(*h, "NAME");
    char *desc = snd_device_name_get_hint(*h, "DESC");
    char *ioid = snd_device_name_get_hint(*h, "IOID");
    // No IOID means the device works both ways.
    if (name && (!ioid || std::strcmp(ioid, "Input") == 0)) {
      const std::string n = name;
      bool listed = false;
      for (const DeviceEntry &e : hardware) listed = listed || e.name == n;
      // "default" first: it is what record uses without --device.
      if (!listed) plugins.insert(n == "default" ? plugins.begin() : plugins.end(), {n, desc ? desc : ""});
    }
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  // A "default" without a hint still heads the list where the configuration defines it.
  snd_config_t *node = nullptr;
  if ((plugins.empty() || plugins.front().name != "default") && snd_config_update() >= 0 &&
      snd_config_search(snd_config, "pcm.default", &node) == 0) {
    plugins.insert(plugins.begin(), {"default", "ALSA's default device: what record uses without --device"});
  }
  for (const DeviceEntry &e : plugins) PrintEntry(out, e);
  for (const DeviceEntry &e : hardware) PrintEntry(out, e);
  if (hardware.empty() && !plugins.empty()) {
    std::fprintf(stderr, "g711: ALSA's card list has no capture hardware; the devices above are its plugins\n");
  }
  return static_cast<int>(plugins.size() + hardware.size());
}
